// A published withholding table entered as a tax table: the United States
// federal income tax withholding of 2024, IRS Publication 15-T (2024),
// entered bracket by bracket, gives the published amounts to the cent.
//
// Both tables are the STANDARD withholding rate schedules for "Single or
// Married Filing Separately" (Form W-4 box in Step 2 not checked):
//
//  - Section 1, Percentage Method Tables for Automated Payroll Systems
//    (Worksheet 1A), the annual schedule. Adjusted annual wage at least /
//    but less than / tentative amount / plus percentage of the excess over:
//         0     6,000        0.00   0 %
//     6,000    17,600        0.00  10 %
//    17,600    53,150    1,160.00  12 %
//    53,150   106,525    5,426.00  22 %
//   106,525   197,950   17,168.50  24 %
//   197,950   249,725   39,110.50  32 %
//   249,725   615,350   55,678.50  35 %
//   615,350            183,647.25  37 %
//    The worksheet annualises the pay (wage x pay periods), applies the
//    schedule and divides the tentative annual amount by the pay periods.
//
//  - Section 4, Percentage Method Tables for Manual Payroll Systems With
//    Forms W-4 From 2020 or Later, the WEEKLY schedule:
//       0    281      0.00   0 %
//     281    504      0.00  10 %
//     504  1,188     22.30  12 %
//   1,188  2,214    104.38  22 %
//   2,214  3,972    330.10  24 %
//   3,972  4,968    752.02  32 %
//   4,968 11,999  1,070.74  35 %
//  11,999         3,531.59  37 %
//
// A tax table holds the upper limits and the marginal rates; the tentative
// amounts of the published rows are what the marginal brackets add up to
// (1,160.00 = 10 % of 11,600; 5,426.00 = 1,160 + 12 % of 35,550; ...), so
// the table reproduces every row exactly. The open top row becomes a limit
// of 999,999,999.
#include <gtest/gtest.h>

#include <vector>

#include "payroll/pay_main.h"
#include "payroll/pay_state.h"
#include "payroll/testsupport_payroll.h"

namespace {

class WithholdingTest : public PayrollTest {
 protected:
  struct Case {
    double wage;
    double published;
  };

  // One weekly pay per wage: a salary line and the income-tax deduction line
  // (tag 48 shared, so the tax is one result line on the deduction line).
  void check(const std::vector<double>& limits, const std::vector<double>& rates,
             uint8_t periods, const std::vector<Case>& cases) {
    set_control({{21, periods}, {20, 2}});
    bracket_method = false;
    ASSERT_EQ(add_record(PF_EARNINGS_CODE, {{146, "N"}}), 1);
    ASSERT_EQ(add_record(PF_TAX_TABLE, {{201, "G"}, {161, 100.0}, {353, "N"}, {354, "N"},
                                        {337, limits}, {341, rates}}),
              1);
    ASSERT_EQ(add_record(PF_DEDUCTION_CODE, {{148, 1}, {360, "N"}}), 1);
    const int32_t emp = add_record(PF_EMPLOYEE, {{16, "000001"}});
    std::vector<int32_t> lines;
    std::vector<int32_t> pays;
    for (const Case& c : cases) {
      const int32_t pay =
          add_record(PF_PAY, {{5, emp}, {16, "000001"}, {275, 36000}, {272, 1.0}});
      add_earnings_line(pay, {{280, 1}, {286, c.wage}, {287, "N"}, {48, "FED"}});
      lines.push_back(add_deduction_line(pay, {{280, 1}, {48, "FED"}}));
      pays.push_back(pay);
    }
    run_parameters_default();
    run_start = 36000;
    run_end = 36000;
    PayWalk walk;
    ASSERT_EQ(pay_walk(&walk), 0);
    ASSERT_EQ(walk.calculated, static_cast<int32_t>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      EXPECT_DOUBLE_EQ(number(PF_PAY_LINE, lines[k], 291), c.published) << "wage " << c.wage;
      EXPECT_DOUBLE_EQ(number(PF_PAY, pays[k], 269), c.wage - c.published) << "wage " << c.wage;
      EXPECT_EQ(list_records(pays[k], 2).size(), 1u) << "wage " << c.wage;
    }
  }
};

// Weekly pays (52 base periods, period length 1) against the annual
// schedule. By the worksheet, annual wage = weekly x 52:
//     100.00 ->   5,200.00: below 6,000                               -> 0.00
//     500.00 ->  26,000.00: 1,160 + 12 % x  8,400    =  2,168.00 / 52 ->    41.69
//   1,000.00 ->  52,000.00: 1,160 + 12 % x 34,400    =  5,288.00 / 52 ->   101.69
//   1,234.56 ->  64,197.12: 5,426 + 22 % x 11,047.12 =  7,856.37 / 52 ->   151.08
//   2,500.00 -> 130,000.00: 17,168.50 + 24 % x 23,475 = 22,802.50 / 52 ->  438.51
//   5,000.00 -> 260,000.00: 55,678.50 + 35 % x 10,275 = 59,274.75 / 52 -> 1,139.90
//  15,000.00 -> 780,000.00: 183,647.25 + 37 % x 164,650 = 244,567.75 / 52 -> 4,703.23
TEST_F(WithholdingTest, AnnualScheduleOnWeeklyPays) {
  check({6000, 17600, 53150, 106525, 197950, 249725, 615350, 999999999},
        {0, 10, 12, 22, 24, 32, 35, 37}, 52,
        {{100.00, 0.00},
         {500.00, 41.69},
         {1000.00, 101.69},
         {1234.56, 151.08},
         {2500.00, 438.51},
         {5000.00, 1139.90},
         {15000.00, 4703.23}});
}

// The weekly schedule on weekly pays (1 base period, so nothing is
// annualised):
//     250.00: below 281                                 -> 0.00
//     400.00: 10 % x 119                                -> 11.90
//   1,000.00: 22.30 + 12 % x 496      = 22.30 + 59.52   -> 81.82
//   2,000.00: 104.38 + 22 % x 812     = 104.38 + 178.64 -> 283.02
//   4,500.00: 752.02 + 32 % x 528     = 752.02 + 168.96 -> 920.98
//  12,500.00: 3,531.59 + 37 % x 501   = 3,531.59 + 185.37 -> 3,716.96
TEST_F(WithholdingTest, WeeklyScheduleOnWeeklyPays) {
  check({281, 504, 1188, 2214, 3972, 4968, 11999, 999999999}, {0, 10, 12, 22, 24, 32, 35, 37}, 1,
        {{250.00, 0.00},
         {400.00, 11.90},
         {1000.00, 81.82},
         {2000.00, 283.02},
         {4500.00, 920.98},
         {12500.00, 3716.96}});
}

}  // namespace
