// The payroll dictionary as program 15 opens it, and the shared fixture's
// helpers on it.
#include <gtest/gtest.h>

#include <cstring>

#include "payroll/testsupport_payroll.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"

namespace {

class PayDictionaryTest : public PayrollTest {};

struct Expected {
  int16_t file;
  int16_t group;
  uint16_t field;
  char type;
  uint8_t length;
};

// The fields the calculation reads and writes, with the stored forms their
// values need (a byte is unsigned; a bracket field holds 15 or 5 doubles).
const Expected FIELDS[] = {
    {PF_EMPLOYEE, 1, 18, 'B', 1},   {PF_EMPLOYEE, 1, 29, 'B', 1},   {PF_EMPLOYEE, 1, 19, 'B', 1},
    {PF_EMPLOYEE, 1, 20, 'B', 1},   {PF_EMPLOYEE, 1, 26, 'B', 1},   {PF_EMPLOYEE, 1, 27, 'B', 1},
    {PF_EMPLOYEE, 1, 28, 'D', 8},   {PF_EMPLOYEE, 1, 21, 'B', 1},   {PF_EMPLOYEE, 1, 24, 'B', 1},
    {PF_EMPLOYEE, 1, 370, 'T', 1},  {PF_EMPLOYEE, 1, 371, 'I', 2},  {PF_EMPLOYEE, 1, 390, 'I', 2},
    {PF_EMPLOYEE, 2, 8, 'L', 4},    {PF_EMPLOYEE, 2, 44, 'B', 1},   {PF_EMPLOYEE, 2, 47, 'B', 1},
    {PF_EMPLOYEE, 2, 68, 'B', 1},   {PF_EMPLOYEE, 2, 70, 'D', 8},   {PF_EMPLOYEE, 2, 71, 'T', 1},
    {PF_EMPLOYEE, 2, 72, 'I', 2},   {PF_EMPLOYEE, 2, 73, 'D', 8},   {PF_EMPLOYEE, 2, 76, 'D', 8},
    {PF_EARNINGS_CODE, 2, 146, 'T', 1}, {PF_EARNINGS_CODE, 2, 331, 'B', 1}, {PF_EARNINGS_CODE, 2, 332, 'B', 1},
    {PF_EARNINGS_CODE, 2, 358, 'B', 1}, {PF_EARNINGS_CODE, 2, 116, 'T', 1}, {PF_EARNINGS_CODE, 2, 113, 'T', 1},
    {PF_EARNINGS_CODE, 2, 121, 'I', 2}, {PF_EARNINGS_CODE, 2, 130, 'I', 2}, {PF_EARNINGS_CODE, 2, 364, 'I', 2},
    {PF_EARNINGS_CODE, 2, 369, 'I', 2},
    {PF_DEDUCTION_CODE, 2, 331, 'B', 1}, {PF_DEDUCTION_CODE, 2, 332, 'B', 1}, {PF_DEDUCTION_CODE, 2, 333, 'B', 1},
    {PF_DEDUCTION_CODE, 2, 360, 'T', 1}, {PF_DEDUCTION_CODE, 2, 361, 'T', 1}, {PF_DEDUCTION_CODE, 2, 362, 'T', 1},
    {PF_DEDUCTION_CODE, 2, 149, 'D', 8}, {PF_DEDUCTION_CODE, 2, 158, 'D', 8}, {PF_DEDUCTION_CODE, 2, 148, 'I', 2},
    {PF_DEDUCTION_CODE, 2, 157, 'I', 2},
    {PF_TAX_TABLE, 2, 353, 'T', 1}, {PF_TAX_TABLE, 2, 354, 'T', 1}, {PF_TAX_TABLE, 2, 199, 'I', 2},
    {PF_TAX_TABLE, 2, 200, 'I', 2}, {PF_TAX_TABLE, 2, 161, 'D', 8}, {PF_TAX_TABLE, 2, 201, 'T', 1},
    {PF_TAX_TABLE, 2, 337, 'A', 120}, {PF_TAX_TABLE, 2, 338, 'A', 120}, {PF_TAX_TABLE, 2, 339, 'A', 120},
    {PF_TAX_TABLE, 2, 340, 'A', 40}, {PF_TAX_TABLE, 2, 341, 'A', 120}, {PF_TAX_TABLE, 2, 342, 'A', 120},
    {PF_TAX_TABLE, 2, 343, 'A', 120}, {PF_TAX_TABLE, 2, 344, 'A', 40}, {PF_TAX_TABLE, 2, 162, 'D', 8},
    {PF_TAX_TABLE, 2, 198, 'D', 8}, {PF_TAX_TABLE, 2, 204, 'D', 8}, {PF_TAX_TABLE, 2, 239, 'D', 8},
    {PF_TAX_TABLE, 2, 355, 'D', 8}, {PF_TAX_TABLE, 2, 357, 'D', 8},
    {PF_ASSIGNMENT, 2, 243, 'D', 8}, {PF_ASSIGNMENT, 2, 244, 'D', 8}, {PF_ASSIGNMENT, 2, 245, 'T', 1},
    {PF_ASSIGNMENT, 2, 246, 'D', 8}, {PF_ASSIGNMENT, 2, 259, 'I', 2}, {PF_ASSIGNMENT, 2, 350, 'B', 1},
    {PF_ASSIGNMENT, 2, 351, 'B', 1},
    {PF_PAY, 2, 5, 'L', 4},     {PF_PAY, 2, 8, 'L', 4},     {PF_PAY, 2, 9, 'L', 4},     {PF_PAY, 2, 10, 'L', 4},
    {PF_PAY, 2, 11, 'L', 4},    {PF_PAY, 2, 16, 'T', 6},    {PF_PAY, 2, 263, 'T', 1},   {PF_PAY, 2, 268, 'D', 8},
    {PF_PAY, 2, 269, 'D', 8},   {PF_PAY, 2, 270, 'D', 8},   {PF_PAY, 2, 271, 'D', 8},   {PF_PAY, 2, 272, 'D', 8},
    {PF_PAY, 2, 274, 'D', 8},   {PF_PAY, 2, 275, 'J', 4},   {PF_PAY, 2, 276, 'B', 1},
    {PF_PAY_LINE, 2, 5, 'L', 4},   {PF_PAY_LINE, 2, 6, 'L', 4},   {PF_PAY_LINE, 2, 7, 'L', 4},
    {PF_PAY_LINE, 2, 16, 'T', 6},  {PF_PAY_LINE, 2, 279, 'B', 1}, {PF_PAY_LINE, 2, 280, 'I', 2},
    {PF_PAY_LINE, 2, 281, 'T', 8}, {PF_PAY_LINE, 2, 282, 'T', 6}, {PF_PAY_LINE, 2, 48, 'T', 8},
    {PF_PAY_LINE, 2, 49, 'T', 6},  {PF_PAY_LINE, 2, 290, 'B', 1}, {PF_PAY_LINE, 2, 325, 'J', 4},
    {PF_PAY_LINE, 2, 285, 'D', 8}, {PF_PAY_LINE, 2, 286, 'D', 8}, {PF_PAY_LINE, 2, 287, 'T', 1},
    {PF_PAY_LINE, 2, 288, 'D', 8}, {PF_PAY_LINE, 2, 289, 'D', 8}, {PF_PAY_LINE, 2, 283, 'D', 8},
    {PF_PAY_LINE, 2, 284, 'D', 8}, {PF_PAY_LINE, 2, 291, 'D', 8}, {PF_PAY_LINE, 2, 292, 'D', 8},
    {PF_PAY_LINE, 2, 400, 'B', 1}, {PF_PAY_LINE, 2, 404, 'L', 4},
    {PF_YTD, 2, 6, 'L', 4},     {PF_YTD, 2, 294, 'I', 2},   {PF_YTD, 2, 299, 'D', 8},   {PF_YTD, 2, 300, 'D', 8},
};

TEST_F(PayDictionaryTest, EveryFieldOfTheCalculationHasItsStoredForm) {
  for (const Expected& e : FIELDS) {
    const FieldDesc* fd = fld_find(e.group, e.field, pay_handle(e.file));
    ASSERT_NE(fd, nullptr) << "file " << e.file << " group " << e.group << " field " << e.field;
    EXPECT_EQ(fd->type, e.type) << "file " << e.file << " field " << e.field;
    EXPECT_EQ(fd->length, e.length) << "file " << e.file << " field " << e.field;
  }
}

// The walk of the pay records in index order meets them by pay date, and
// the assignment index finds a 6-character key exactly.
TEST_F(PayDictionaryTest, IndexesOrderPaysByDateAndFindAssignmentKeys) {
  const int32_t emp = add_record(PF_EMPLOYEE, {{16, "000007"}, {73, 15.0}});
  const int32_t late = add_record(PF_PAY, {{5, emp}, {16, "000007"}, {275, 9500}});
  const int32_t early = add_record(PF_PAY, {{5, emp}, {16, "000007"}, {275, 9400}});
  const int32_t middle = add_record(PF_PAY, {{5, emp}, {16, "000002"}, {275, 9450}});
  uint8_t key[KEY_MAX] = {};
  uint16_t length = 0;
  ASSERT_EQ(key_build(key, 0, pay_handle(PF_PAY), pay_handle(PF_PAY_INDEX), &length), 0);
  std::memset(key, 0, sizeof key);
  std::vector<int32_t> walked;
  for (int32_t r; (r = idx_find(key, length, IDX_NEXT, pay_handle(PF_PAY_INDEX))) > 0;) walked.push_back(r);
  EXPECT_EQ(walked, (std::vector<int32_t>{early, middle, late}));

  add_record(PF_ASSIGNMENT, {{241, "~~~007"}, {350, 3}, {351, 2}});
  const int32_t union_dues = add_record(PF_ASSIGNMENT, {{241, "BAKER"}, {243, 1.5}, {245, "H"}, {259, 4}});
  uint8_t k[KEY_MAX] = {};
  std::memcpy(k, "BAKER ", 6);
  EXPECT_EQ(idx_find(k, 6, IDX_FIRST, pay_handle(PF_ASSIGNMENT_INDEX)), union_dues);
  EXPECT_EQ(text(PF_ASSIGNMENT, union_dues, 245), "H");
}

TEST_F(PayDictionaryTest, HelpersChainLinesAndKeepTheControlRecordsHeader) {
  set_control({{28, 11.25}, {21, 26}, {20, 3}, {370, "Y"}, {371, 4}, {372, 16}});
  EXPECT_EQ(pay_control.hourly_minimum, 11.25);
  EXPECT_EQ(pay_control.base_periods, 26);
  EXPECT_EQ(pay_control.decimals[4], 3);
  EXPECT_EQ(pay_control.keep_reductions, 'Y');
  EXPECT_EQ(pay_control.reductions[1], 16);
  EXPECT_EQ(number(PF_EMPLOYEE, 0, 28), 11.25);
  EXPECT_EQ(number(PF_EMPLOYEE, 0, 21), 26);

  const int32_t emp = add_record(PF_EMPLOYEE, {{16, "000003"}, {71, "D"}, {70, 200.0}});
  EXPECT_EQ(emp, 1);
  const int32_t pay = add_record(PF_PAY, {{5, emp}, {16, "000003"}, {275, 9500}});
  const int32_t e1 = add_earnings_line(pay, {{280, 1}, {285, 40.0}, {286, 12.5}, {287, "Y"}});
  const int32_t d1 = add_deduction_line(pay, {{280, 2}, {291, 12.0}});
  const int32_t e2 = add_earnings_line(pay, {{280, 3}, {286, 50.0}, {281, "NIGHT"}});
  EXPECT_EQ(list_records(pay, 0), (std::vector<int32_t>{e1, e2}));
  EXPECT_EQ(list_records(pay, 2), (std::vector<int32_t>{d1}));
  EXPECT_EQ(number(PF_PAY, pay, 9), e2);
  EXPECT_EQ(number(PF_PAY, pay, 11), d1);
  EXPECT_EQ(number(PF_PAY_LINE, e2, 7), e1);
  EXPECT_EQ(number(PF_PAY_LINE, e2, 5), pay);
  EXPECT_EQ(text(PF_PAY_LINE, e2, 16), "000003");
  EXPECT_EQ(text(PF_PAY_LINE, e2, 281), "NIGHT");
  EXPECT_EQ(number(PF_PAY_LINE, e1, 286), 12.5);

  // The control values were written over record 0 without disturbing its
  // header: the employee file still counts one record.
  FileHeader h{};
  ASSERT_EQ(hdr_read(&h, pay_handle(PF_EMPLOYEE)), 0);
  EXPECT_EQ(h.record_count, 1);
  EXPECT_EQ(add_record(PF_EMPLOYEE, {{16, "000004"}}), 2);

  const int32_t table = add_record(PF_TAX_TABLE, {{201, "A"}, {337, std::vector<double>{1000, 5000}},
                                                  {341, std::vector<double>{10, 20}}});
  const std::vector<double> limits = doubles(PF_TAX_TABLE, table, 337);
  ASSERT_EQ(limits.size(), 15u);
  EXPECT_EQ(limits[0], 1000.0);
  EXPECT_EQ(limits[1], 5000.0);
  EXPECT_EQ(limits[2], 0.0);
  EXPECT_EQ(doubles(PF_TAX_TABLE, table, 344).size(), 5u);
}

}  // namespace
