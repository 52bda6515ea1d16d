// Tax tables through stored records: the brackets and their method, the
// adjustment items and their limits, the year-to-date sum and its chain,
// the credits, the employer's wage base, a negative pay, and a published
// withholding table entered as a tax table.
#include "payroll/tax_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "payroll/lines.h"
#include "payroll/pay_state.h"
#include "payroll/testsupport_payroll.h"
#include "records/record_ops.h"
#include "runtime/hooks.h"
#include "screen/window.h"

namespace {

constexpr int16_t kCode = 4;  // the deduction being calculated

// Tax-table fields.
constexpr uint16_t kAnnualItems = 353;
constexpr uint16_t kAnnualCredits = 354;
constexpr uint16_t kSourceA = 199;
constexpr uint16_t kPercent = 161;
constexpr uint16_t kMethod = 201;

// The item fields used below.
constexpr uint16_t kHoursU = 162;
constexpr uint16_t kDaysAddend = 167;
constexpr uint16_t kDaysMinimum = 168;
constexpr uint16_t kDaysMaximum = 169;
constexpr uint16_t kBaseP = 170;
constexpr uint16_t kBaseMaximum = 173;
constexpr uint16_t kSourceAP = 174;
constexpr uint16_t kSourceAMinimum = 176;
constexpr uint16_t kSourceAMaximum = 177;
constexpr uint16_t kCountU = 182;          // item 5: employee field 44 x u
constexpr uint16_t kItemsP = 355;          // item 9: items 0 to 8 x p %
constexpr uint16_t kItemsMaximum = 357;
constexpr uint16_t kTaxCreditP = 212;      // item 12: tax x p %
constexpr uint16_t kSourceACreditP = 216;  // item 13
constexpr uint16_t kCountCreditU = 224;    // item 15: employee field 44 x u

constexpr double kNoLimit = 999999999.0;

using payfix::Fields;

class TaxTableTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    line_clear();
    cur_code = kCode;
    employee(0);
    pay(0);
    deduction("N");
  }

  // Reads a stored record into its file's buffer, where the steps find it.
  void load(int16_t file, int32_t record) {
    ASSERT_GT(record, 0);
    ASSERT_EQ(rec_op(GROUP_DATA, &record, pay_handle(file), REC_GET), 0);
  }

  // The current employee: field 44 and the first year-to-date record.
  void employee(int count44, int32_t ytd_first = 0) {
    load(PF_EMPLOYEE, add_record(PF_EMPLOYEE, {{16, "000001"}, {44, count44}, {8, ytd_first}}));
  }
  void pay(double gross_pay) { load(PF_PAY, add_record(PF_PAY, {{268, gross_pay}})); }
  void deduction(const char* field361) {
    load(PF_DEDUCTION_CODE, add_record(PF_DEDUCTION_CODE, {{361, field361}}));
  }

  // ytd_sum over a chain of two records (10 and 5) whose second leads back to
  // the first: the sum, with the reports counted by the caller.
  double looping_chain_sum() {
    const int32_t first = ytd_chain({{kCode, 10, 0}, {kCode, 5, 0}});
    const int32_t second = static_cast<int32_t>(number(PF_YTD, first, 6));
    set_fields(PF_YTD, second, {{6, first}});
    return reported_sum(first);
  }

  // ytd_sum of kCode for an employee whose chain begins at first, its
  // reports shown (each answered with return) and counted by the caller.
  double reported_sum(int32_t first) {
    employee(0, first);
    message_line_flag = 0;
    fake.feed_keys("\r\r\r\r");
    double sum = -1;
    ytd_sum(kCode, &sum, 0);
    message_line_flag = 1;
    return sum;
  }

  // Year-to-date records of {code, employee, employer}, chained in this
  // order; the number of the first.
  int32_t ytd_chain(const std::vector<std::vector<double>>& rows) {
    int32_t next = 0;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
      next = add_record(PF_YTD, {{294, static_cast<int>((*row)[0])}, {299, (*row)[1]},
                                 {300, (*row)[2]}, {6, next}});
    return next;
  }

  void earnings(double amount, double hours = 0, int32_t day = 0) {
    line_add(LINE_EARNINGS, 0, 0, "", 0, "", "", "", day, hours, amount);
  }

  // A tax table: no brackets, method 'G' at 100 %, per-pay items and
  // credits, then the given fields.
  static Fields table(const Fields& fields) {
    Fields all = {{kMethod, "G"},
                  {kPercent, 100.0},
                  {kAnnualItems, "N"},
                  {kAnnualCredits, "N"},
                  {337, std::vector<double>{kNoLimit}}};
    all.insert(all.end(), fields.begin(), fields.end());
    return all;
  }

  // The table stored and loaded, then one side's amount.
  double calc(const Fields& fields, int16_t side = 0) {
    load(PF_TAX_TABLE, add_record(PF_TAX_TABLE, table(fields)));
    double result = -12345.0;
    tax_table_calc(side, &result, 0, 0, "", "", "");
    return result;
  }

  // Bracket fields for limits and rates (up to 50 of each).
  static Fields brackets(std::vector<double> limits, std::vector<double> rates) {
    limits.resize(50, 0.0);
    rates.resize(50, 0.0);
    Fields f;
    const uint16_t limit_fields[] = {337, 338, 339, 340};
    const uint16_t rate_fields[] = {341, 342, 343, 344};
    const int counts[] = {15, 15, 15, 5};
    for (int part = 0, first = 0; part < 4; first += counts[part], ++part) {
      f.push_back({limit_fields[part], std::vector<double>(limits.begin() + first,
                                                           limits.begin() + first + counts[part])});
      f.push_back({rate_fields[part], std::vector<double>(rates.begin() + first,
                                                          rates.begin() + first + counts[part])});
    }
    return f;
  }

  static Fields join(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // How often the console shows the report of place/code.
  int reports(const char* place_code) {
    int n = 0;
    const std::string& out = fake.console();
    for (size_t at = out.find(place_code); at != std::string::npos;
         at = out.find(place_code, at + 1))
      ++n;
    return n;
  }
};

// ---- Brackets -----------------------------------------------------------------

TEST_F(TaxTableTest, WithoutBracketsTheTaxableAmountIsTheTax) {
  earnings(1234.56);
  EXPECT_DOUBLE_EQ(calc({}), 1234.56);
}

TEST_F(TaxTableTest, BracketsMarginalAndOnTheWholeAmount) {
  struct Case {
    bool whole_amount;
    double taxable;
    double tax;
  };
  const Case cases[] = {
      {false, 3000, 500},  // 100 + 2000 x 20 %
      {true, 3000, 600},   // 20 % of the whole
      {true, 1000, 200},   // a limit itself takes the next bracket's rate
      {false, 1000, 100},  // the same amount, marginal
      {true, 500, 50},
      {false, 6000, 900},  // beyond the last limit nothing more is taxed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taxable);
    line_clear();
    bracket_method = c.whole_amount;
    earnings(c.taxable);
    EXPECT_DOUBLE_EQ(calc(brackets({1000, 5000}, {10, 20})), c.tax);
  }
}

TEST_F(TaxTableTest, AZeroLimitEndsTheBrackets) {
  earnings(3000);
  EXPECT_DOUBLE_EQ(calc(brackets({1000, 0, 5000}, {10, 50, 20})), 100);
}

TEST_F(TaxTableTest, FiftyBracketsReachTheLastField) {
  // Limits 100, 200, ... 5000 at 1 %, 2 %, ... 50 %: the whole brackets
  // below an amount give 100 x (1 + 2 + ... + n) %.
  std::vector<double> limits;
  std::vector<double> rates;
  for (int i = 1; i <= 50; ++i) {
    limits.push_back(100.0 * i);
    rates.push_back(i);
  }
  const double cases[][2] = {
      {1550, 120 + 8},    // 15 brackets of field 337, then 50 at 16 % (field 338)
      {4950, 1225 + 25},  // 49 brackets, then 50 at 50 % (fields 340 and 344)
      {6000, 1275},       // every bracket, nothing beyond the 50th
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    line_clear();
    earnings(c[0]);
    EXPECT_DOUBLE_EQ(calc(brackets(limits, rates)), c[1]);
  }
}

// ---- Adjustment items ----------------------------------------------------

TEST_F(TaxTableTest, ANegativeItemIsLimitedOnItsSizeAndKeepsItsSign) {
  // Item 1 (days x u, here 0) with an addend of -500: taxable = base - item.
  struct Case {
    double minimum, maximum, taxable;
  };
  const Case cases[] = {
      {0, 0, 1500},      // -500
      {0, 300, 1300},    // -300
      {700, 0, 1700},    // -700
      {200, 400, 1400},  // -400
  };
  earnings(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taxable);
    EXPECT_DOUBLE_EQ(
        calc({{kDaysAddend, -500.0}, {kDaysMinimum, c.minimum}, {kDaysMaximum, c.maximum}}),
        c.taxable);
  }
}

TEST_F(TaxTableTest, BasePercentageAgainstTheYearToDateMaximum) {
  // Method 'A': the taxable amount is the adjustment; item 2 is 10 % of a
  // base of 2000 (200), at most 100 a year less what the year already holds.
  struct Case {
    double ytd, tax;
  };
  const Case cases[] = {{0, 100}, {60, 40}, {100, 0}, {150, 0}};
  earnings(2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ytd);
    // Another code's totals before and after this one do not count, nor
    // the employer's.
    employee(0, ytd_chain({{2, 500, 0}, {kCode, c.ytd / 2, 9}, {kCode, c.ytd / 2, 9},
                           {kCode + 1, 500, 0}}));
    EXPECT_DOUBLE_EQ(calc({{kMethod, "A"}, {kBaseP, 10.0}, {kBaseMaximum, 100.0}}), c.tax);
  }
}

TEST_F(TaxTableTest, ItemsOfHoursCountsAndOtherDeductions) {
  // Item 0: 40 hours x 2.5 = 100; item 5: 3 x 50 = 150; item 3: 50 % of
  // deduction 9's employee results (80 + 20) = 50. Taxable 2000 - 300.
  employee(3);
  earnings(2000, 40);
  line_add(LINE_RESULT, 0, 0, "A", 9, "", "", "", 0, 80, 1000);
  line_add(LINE_RESULT, 0, 0, "B", 9, "", "", "", 1, 20, 1000);
  const Fields items = {{kHoursU, 2.5}, {kCountU, 50.0}, {kSourceA, 9}, {kSourceAP, 50.0}};
  EXPECT_DOUBLE_EQ(calc(items), 1700);
  // Item 9 adds 50 % of the items before it (150), at most 120.
  EXPECT_DOUBLE_EQ(calc(join(items, {{kItemsP, 50.0}})), 1550);
  EXPECT_DOUBLE_EQ(calc(join(items, {{kItemsP, 50.0}, {kItemsMaximum, 120.0}})), 1580);
}

TEST_F(TaxTableTest, ABaseInsideItsLimitsUsesThemUp) {
  // Source -2: the item is 10 % of the base when the base lies inside
  // 500..1500, and its limits then do not bound the amount.
  const double cases[][2] = {{400, 400}, {1000, 900}, {1500, 1350}, {1600, 1600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    line_clear();
    earnings(c[0]);
    EXPECT_DOUBLE_EQ(calc({{kSourceA, -2},
                           {kSourceAP, 10.0},
                           {kSourceAMinimum, 500.0},
                           {kSourceAMaximum, 1500.0}}),
                     c[1]);
  }
}

// ---- Credits and the result ----------------------------------------------

TEST_F(TaxTableTest, CreditsComeOffTheTaxButNeverBelowZero) {
  // Tax 10 % of 1000 = 100; item 12: 20 % of the tax; item 15: 2 x u.
  const double cases[][2] = {{10, 60}, {40, 0}, {100, 0}};
  employee(2);
  earnings(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_DOUBLE_EQ(calc(join(brackets({kNoLimit}, {10}),
                               {{kTaxCreditP, 20.0}, {kCountCreditU, c[0]}})),
                     c[1]);
  }
}

TEST_F(TaxTableTest, ANegativePayIsTaxedAsThePositiveOneAndNegatedAtTheEnd) {
  // A base of -1000 taxed as 1000 at 10 % (100), less a credit of 2 x 15
  // that is not negated: -70.
  employee(2);
  pay(-1000);
  earnings(-1000);
  EXPECT_DOUBLE_EQ(calc(join(brackets({kNoLimit}, {10}), {{kCountCreditU, 15.0}})), -70);
}

TEST_F(TaxTableTest, TheEmployerBaseLeavesOutTheSeparateTotalOrTakesInTheMakeUp) {
  separate_total = 200;
  makeup = 50;
  earnings(1000);
  struct Case {
    int16_t side;
    uint8_t kind;
    uint8_t seen;
    const char* field361;
    double result;
  };
  const Case cases[] = {
      {0, 0, 0, "N", 1000}, {1, 0, 0, "N", 800}, {1, 1, 1, "N", 1050},
      {1, 0, 0, "Y", 1000}, {1, 2, 0, "N", 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    cur_kind = c.kind;
    makeup_seen = c.seen;
    deduction(c.field361);
    EXPECT_DOUBLE_EQ(calc({}, c.side), c.result);
  }
}

TEST_F(TaxTableTest, TheSideOfAnotherDeductionsResultsFollowsTheKind) {
  // Item 13 credits 100 % of deduction 9's results: the employer's (30)
  // for the employer side of a kind 0 or 1, else the employee's (10).
  line_add(LINE_RESULT, 0, 0, "A", 9, "", "", "", 0, 10, 30);
  earnings(1000);
  const Fields credit = {{kSourceA, 9}, {kSourceACreditP, 100.0}};
  struct Case {
    int16_t side;
    uint8_t kind;
    double result;
  };
  const Case cases[] = {{0, 0, 990}, {1, 1, 970}, {1, 2, 990}};
  makeup_seen = 1;  // the employer's base is the employee's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    cur_kind = c.kind;
    EXPECT_DOUBLE_EQ(calc(credit, c.side), c.result);
  }
}

TEST_F(TaxTableTest, YearlyAmountsComeBackToOnePay) {
  // 26 pays: an annual table turns 1000 into 26000, taxes it at 10 %
  // (2600) and gives 100 a pay; the per-pay table annualises only for the
  // brackets (taxable 26000, tax 2600 / 26 = 100). A yearly credit of 520
  // is 20 a pay; a per-pay credit of 20 the same.
  annual_factor = 26;
  employee(1);
  earnings(1000);
  const Fields ten = brackets({5000, kNoLimit}, {10, 10});
  EXPECT_DOUBLE_EQ(calc(join(ten, {{kAnnualItems, "Y"}, {kAnnualCredits, "Y"}})), 100);
  EXPECT_DOUBLE_EQ(calc(ten), 100);
  EXPECT_DOUBLE_EQ(
      calc(join(ten, {{kAnnualItems, "Y"}, {kAnnualCredits, "Y"}, {kCountCreditU, 520.0}})),
      80);
  EXPECT_DOUBLE_EQ(calc(join(ten, {{kCountCreditU, 20.0}})), 80);
}

TEST_F(TaxTableTest, AnAnnualFactorOfZeroDividesByNothing) {
  // The tax of the adjustment (method 'A', an addend of 500) with a factor
  // of 0 comes back unchanged instead of as a division by 0.
  annual_factor = 0;
  earnings(1000);
  const Fields adjust = {{kMethod, "A"}, {kAnnualItems, "Y"}, {kDaysAddend, 500.0}};
  EXPECT_DOUBLE_EQ(calc(join(adjust, {{kAnnualCredits, "Y"}})), 500);
  EXPECT_DOUBLE_EQ(calc(join(adjust, {{kAnnualCredits, "N"}})), 500);
}

// ---- The year-to-date sum ------------------------------------------------

TEST_F(TaxTableTest, YearToDateSumOfOneCodeAndSide) {
  employee(0, ytd_chain({{2, 1, 1}, {kCode, 10.005, 1.115}, {kCode, 20.005, 2}, {6, 7, 7},
                         {kCode, 99, 99}}));
  double sum = -1;
  ytd_sum(kCode, &sum, 0);
  EXPECT_DOUBLE_EQ(sum, 30.02);  // 10.01 + 20.005, each addition rounded
  ytd_sum(kCode, &sum, 1);
  EXPECT_DOUBLE_EQ(sum, 3.12);  // the walk ends at code 6
  ytd_sum(3, &sum, 0);
  EXPECT_DOUBLE_EQ(sum, 0);
  employee(0, 0);
  ytd_sum(kCode, &sum, 0);
  EXPECT_DOUBLE_EQ(sum, 0);
}

TEST_F(TaxTableTest, AYearToDateChainThatComesBackOnItselfEndsWithOneReport) {
  const double sum = looping_chain_sum();
  EXPECT_EQ(reports(":163/120"), 1) << fake.console();
  // The file holds these two records only: each was read once.
  EXPECT_DOUBLE_EQ(sum, 15);
}

TEST_F(TaxTableTest, ALoopingYearToDateChainCountsEachRecordOnceHoweverManyTheFileHolds) {
  ytd_chain({{kCode, 1, 0}, {kCode, 1, 0}, {kCode, 1, 0}});  // not on the employee's chain
  const double sum = looping_chain_sum();
  EXPECT_EQ(reports(":163/120"), 1) << fake.console();
  EXPECT_DOUBLE_EQ(sum, 15);
}

TEST_F(TaxTableTest, AYearToDateChainStopsAtAFailedRead) {
  // The second link leads beyond the last record of the file: what was read
  // counts, and the walk does not go on with the stale record's link.
  const int32_t first = ytd_chain({{kCode, 10, 0}, {kCode, 5, 0}});
  set_fields(PF_YTD, static_cast<int32_t>(number(PF_YTD, first, 6)), {{6, 5001}});
  ytd_chain({{kCode, 1, 0}, {kCode, 1, 0}});  // not on the employee's chain
  EXPECT_DOUBLE_EQ(reported_sum(first), 15);
  EXPECT_EQ(reports(":58/"), 1) << fake.console();
  EXPECT_EQ(reports(":163/"), 0) << fake.console();
}

// ---- A published withholding table ---------------------------------------

// The 2024 federal income tax withholding, percentage method for automated
// payroll systems, single or married filing separately, standard schedule,
// a Form W-4 of 2019 or earlier (allowances of 4,300 a year), paid every
// two weeks (26 periods). As a tax table: annual items (field 353 'Y'),
// method 'G' at 100 %, item 5 = allowances (employee field 44) x 4300, the
// brackets at their upper limits with the schedule's rates:
//
//   annual wage over   but not over   withhold
//           0             6,000       0
//       6,000            17,600       10 % of the excess over 6,000
//      17,600            53,150       1,160.00 + 12 % over 17,600
//      53,150           106,525       5,426.00 + 22 % over 53,150
//     106,525           197,950       17,168.50 + 24 % over 106,525
//     197,950           249,725       39,110.50 + 32 % over 197,950
//     249,725           615,350       55,678.50 + 35 % over 249,725
//     615,350                         183,647.25 + 37 % over 615,350
//
// The withholding of a pay is the annual amount / 26 to the cent.
TEST_F(TaxTableTest, PublishedWithholdingTable) {
  struct Case {
    double wage;
    int allowances;
    double withheld;
  };
  const Case cases[] = {
      // 300 x 26 = 7,800; 10 % of 1,800 = 180.00; / 26 = 6.923 -> 6.92
      {300.00, 0, 6.92},
      // 800 x 26 = 20,800 - 2 x 4,300 = 12,200; 10 % of 6,200 = 620.00;
      // / 26 = 23.846 -> 23.85
      {800.00, 2, 23.85},
      // 2,000 x 26 = 52,000 - 4,300 = 47,700; 1,160 + 12 % of 30,100
      // (3,612) = 4,772.00; / 26 = 183.538 -> 183.54
      {2000.00, 1, 183.54},
      // 2,044.23 x 26 = 53,149.98, just below a limit; 1,160 + 12 % of
      // 35,549.98 (4,265.9976) = 5,425.9976 -> 5,426.00; / 26 = 208.692
      // -> 208.69
      {2044.23, 0, 208.69},
      // 4,500 x 26 = 117,000; 17,168.50 + 24 % of 10,475 (2,514) =
      // 19,682.50; / 26 = 757.019 -> 757.02
      {4500.00, 0, 757.02},
      // 30,000 x 26 = 780,000; 183,647.25 + 37 % of 164,650 (60,920.50) =
      // 244,567.75; / 26 = 9,406.452 -> 9,406.45
      {30000.00, 0, 9406.45},
      // 200 x 26 = 5,200 - 4,300 = 900: below the first limit, nothing
      {200.00, 1, 0.00},
  };
  const Fields w4 = join(brackets({6000, 17600, 53150, 106525, 197950, 249725, 615350, kNoLimit},
                                  {0, 10, 12, 22, 24, 32, 35, 37}),
                         {{kAnnualItems, "Y"}, {kCountU, 4300.0}});
  annual_factor = 26;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wage);
    line_clear();
    employee(c.allowances);
    earnings(c.wage, 80);
    EXPECT_DOUBLE_EQ(calc(w4), c.withheld);
  }
}

}  // namespace
