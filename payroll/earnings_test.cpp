// Earnings and gross pay through stored records: pricing, key and class
// lines, the make-up, separate codes, entered deductions, damaged lists.
#include "payroll/earnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payroll/lines.h"
#include "payroll/testsupport_payroll.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/hooks.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

using payfix::Fields;

class EarningsTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    line_clear();
  }
  void TearDown() override {
    line_clear();
    PayrollTest::TearDown();
  }

  // An earnings code; its record number is its code number.
  int16_t code(const Fields& fields) {
    return static_cast<int16_t>(add_record(PF_EARNINGS_CODE, fields));
  }
  // An employee paid by the base code and a pay of theirs.
  int32_t employee_pay(const Fields& employee) {
    emp_ = add_record(PF_EMPLOYEE, employee);
    return add_record(PF_PAY, {{5, emp_}, {16, "000001"}, {275, 9497}});
  }
  // The run has the employee and the pay in their buffers.
  void run(int32_t pay, int16_t hand_entered = 0) {
    int32_t n = emp_;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_EMPLOYEE), REC_GET), 0);
    n = pay;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_PAY), REC_GET), 0);
    pay_earnings(hand_entered);
  }
  // A field of the pay as the step left it in the buffer.
  static double pay_value(uint16_t field) {
    double v = -999.0;
    EXPECT_EQ(fld_get(GROUP_DATA, field, &v, pay_handle(PF_PAY)), 0);
    return v;
  }
  static std::vector<AccumLine> lines_of(uint8_t type) {
    std::vector<AccumLine> out;
    LineCursor cursor;
    AccumLine line;
    while (line_next(&cursor, &line))
      if (line.type == type) out.push_back(line);
    return out;
  }

  int32_t emp_ = 0;
};

TEST_F(EarningsTest, AnHourlyLineWithItsExemptionKeyAndClassLines) {
  const int16_t base = code({{146, "Y"}});
  const int16_t overtime =
      code({{146, "Y"}, {331, 4}, {332, 5}, {121, 7}, {369, 9}});
  add_record(PF_ASSIGNMENT, {{241, "~~~007"}, {350, 3}, {351, 2}});
  const int32_t pay = employee_pay({{72, base}, {73, 20.0}});
  add_earnings_line(pay, {{280, overtime}, {285, 40.0}, {286, 20.0}, {287, "Y"}, {288, 2.0},
                          {289, 5.0}, {49, "KEY001"}, {290, 7}, {325, 9497}, {281, "DEPT"},
                          {404, 12}});
  run(pay);

  EXPECT_EQ(no_earnings_read, 0);
  EXPECT_EQ(no_class, 0);
  EXPECT_EQ(no_tags, 0);
  EXPECT_EQ(no_reference, 0);
  EXPECT_EQ(gross, 810.0);
  EXPECT_EQ(pay_value(268), 810.0);
  EXPECT_EQ(pay_value(269), 810.0);
  EXPECT_EQ(pay_value(274), 0.0);
  EXPECT_EQ(emp_rate, 20.0);

  const auto earnings = lines_of(LINE_EARNINGS);
  ASSERT_EQ(earnings.size(), 1u);
  EXPECT_EQ(earnings[0].amount, 810.0);
  EXPECT_EQ(earnings[0].quantity, 40.0);
  EXPECT_EQ(earnings[0].line_class, 7);
  EXPECT_EQ(earnings[0].class_group, 3);
  EXPECT_EQ(earnings[0].area_a, 4);
  EXPECT_EQ(earnings[0].area_b, 5);
  EXPECT_EQ(earnings[0].exempt[0], 7);
  EXPECT_EQ(earnings[0].exempt[15], 9);
  EXPECT_EQ(earnings[0].reference, 12);
  EXPECT_EQ(earnings[0].day, 9497);
  EXPECT_EQ(earnings[0].flag, 'N');
  EXPECT_STREQ(earnings[0].follow_tag_a, "DEPT    ");

  const auto exemptions = lines_of(LINE_EXEMPTION);
  ASSERT_EQ(exemptions.size(), 2u);
  EXPECT_EQ(exemptions[0].code, 7);
  EXPECT_EQ(exemptions[1].code, 9);
  EXPECT_EQ(exemptions[1].line_class, 0);
  EXPECT_EQ(exemptions[1].amount, 810.0);

  const auto keys = lines_of(LINE_KEY);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(std::string(keys[0].key, 6), "KEY001");
  EXPECT_EQ(keys[0].amount, 810.0);
  EXPECT_EQ(keys[0].line_class, 7);
  EXPECT_EQ(std::string(keys[1].key, 6), "~~~007");
  EXPECT_EQ(keys[1].quantity, 40.0);
}

TEST_F(EarningsTest, OvertimeKeyAmountsFromTheEmployeesHourlyRate) {
  struct {
    const char* what;
    double std_hours;
    double key_amount;
  } cases[] = {{"salary with standard hours 0: no hourly rate, the line amount", 0.0, 150.0},
               {"salary 1000 over 40 standard hours: 25 an hour", 40.0, 250.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line_clear();
    const int16_t salary = code({{146, "N"}});
    const int16_t overtime = code({{146, "Y"}, {358, 1}});
    const int32_t pay = employee_pay({{72, salary}, {73, 1000.0}, {76, c.std_hours}});
    add_earnings_line(pay, {{280, overtime}, {285, 10.0}, {286, 15.0}, {287, "Y"}, {49, "OT"}});
    run(pay);
    EXPECT_EQ(gross, 150.0);
    const auto keys = lines_of(LINE_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].amount, c.key_amount);
  }
}

TEST_F(EarningsTest, MinimumPayMakeUp) {
  set_control({{28, 10.0}});
  struct Line {
    double hours, rate;
    int premium;
    const char* separate;
  };
  struct {
    const char* what;
    std::vector<Line> lines;
    double makeup;
    uint8_t seen;
  } cases[] = {
      {"shortfall 30 against separate 50", {{10, 7, 0, "N"}, {1, 50, 0, "Y"}}, -20.0, 1},
      {"shortfall 80 (two capped lines) against separate 50",
       {{10, 6, 0, "N"}, {10, 6, 0, "N"}, {1, 50, 0, "Y"}}, 0.0, 1},
      // 10 h at 5 with time and a half: minimum 150, shortfall 100 capped at 40.
      {"premium kind 1, capped at 0.4 of the plain minimum", {{10, 5, 1, "N"}, {1, 50, 0, "Y"}},
       -10.0, 1},
      // -10 h at 13: minimum -150, shortfall -20 (not the cap's -40); gross
      // -80 negates the make-up before and after: 20 -> 20 - 50 -> 30.
      {"a negative line keeps its shortfall; negative gross", {{-10, 13, 1, "N"}, {1, 50, 0, "Y"}},
       30.0, 1},
      {"at the minimum: no make-up", {{10, 10, 0, "N"}, {1, 50, 0, "Y"}}, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line_clear();
    makeup_seen = 0;
    const int16_t base = code({{146, "Y"}});
    const int32_t pay = employee_pay({{72, base}, {73, 10.0}});
    for (const Line& l : c.lines) {
      const int16_t own = code({{146, "Y"}, {358, l.premium}, {116, l.separate}});
      add_earnings_line(pay, {{280, own}, {285, l.hours}, {286, l.rate}, {287, "Y"}});
    }
    run(pay);
    EXPECT_DOUBLE_EQ(makeup, c.makeup);
    EXPECT_EQ(makeup_seen, c.seen);
  }
}

TEST_F(EarningsTest, ASeparateCodeIsSummedApartAndHasNoOwnKeyLine) {
  set_control({{28, 10.0}});
  const int16_t base = code({{146, "Y"}});
  const int16_t tips = code({{146, "N"}, {116, "Y"}});
  const int32_t pay = employee_pay({{72, base}, {73, 10.0}});
  add_earnings_line(pay, {{280, base}, {285, 8.0}, {286, 12.5}, {287, "Y"}});
  add_earnings_line(pay, {{280, tips}, {285, 2.0}, {286, 3.0}, {287, "Y"}, {49, "TIPKEY"},
                          {290, 4}});
  run(pay);
  EXPECT_EQ(gross, 106.0);  // 100 + 6
  EXPECT_EQ(separate_total, 6.0);
  EXPECT_EQ(pay_value(274), 6.0);
  EXPECT_EQ(noncash_total, 3.0);  // field 286 of a non-cash separate line, as it stands
  EXPECT_EQ(makeup, 0.0);  // 12.50 is above the minimum; the separate line gives none
  const auto earnings = lines_of(LINE_EARNINGS);
  ASSERT_EQ(earnings.size(), 2u);
  EXPECT_EQ(earnings[0].flag, 'N');
  EXPECT_EQ(earnings[1].flag, 'Y');
  const auto keys = lines_of(LINE_KEY);
  ASSERT_EQ(keys.size(), 1u);  // the class key line only
  EXPECT_EQ(std::string(keys[0].key, 6), "~~~004");
  EXPECT_EQ(keys[0].amount, 6.0);
}

TEST_F(EarningsTest, KeyLinesOfTheExtraPartOnly) {
  const int16_t base = code({{146, "Y"}});
  const int16_t shift = code({{146, "Y"}, {113, "T"}});
  const int32_t pay = employee_pay({{72, base}, {73, 10.0}});
  add_earnings_line(pay, {{280, shift}, {285, 8.0}, {286, 10.0}, {287, "Y"}, {288, 8.0},
                          {289, 1.255}, {49, "SHIFT"}, {290, 2}});
  run(pay);
  EXPECT_EQ(gross, 90.04);  // 80 + 10.04
  const auto keys = lines_of(LINE_KEY);
  ASSERT_EQ(keys.size(), 2u);
  for (const AccumLine& k : keys) {
    EXPECT_EQ(k.amount, 10.04);
    EXPECT_EQ(k.quantity, 0.0);
  }
}

TEST_F(EarningsTest, EnteredDeductionsGiveNetPay) {
  const int16_t base = code({{146, "Y"}});
  const int32_t pay = employee_pay({{72, base}, {73, 10.0}});
  add_earnings_line(pay, {{280, base}, {285, 40.0}, {286, 10.0}, {287, "Y"}});
  add_deduction_line(pay, {{280, 3}, {291, 100.0}});
  add_deduction_line(pay, {{280, 4}, {291, 50.5}});
  run(pay, 1);
  EXPECT_EQ(pay_value(268), 400.0);
  EXPECT_EQ(pay_value(269), 249.5);
  EXPECT_EQ(gross, 400.0);  // read back from the pay
}

TEST_F(EarningsTest, ClassLookup) {
  add_record(PF_ASSIGNMENT, {{241, "~~~007"}, {350, 3}, {351, 2}});
  EXPECT_EQ(class_lookup(7), 0);
  EXPECT_STREQ(scratch_text, "~~~007");
  EXPECT_EQ(cur_group, 3);
  EXPECT_EQ(cur_group_level, 2);
  EXPECT_EQ(class_lookup(8), 0);  // no record: no group
  EXPECT_STREQ(scratch_text, "~~~008");
  EXPECT_EQ(cur_group, 0);
  class_lookup(7);
  EXPECT_EQ(class_lookup(0), 0);  // nothing looked up
  EXPECT_EQ(cur_group, 0);
  EXPECT_EQ(cur_group_level, 0);
}

TEST_F(EarningsTest, PayLoadReadsALiveRecordOnce) {
  const int16_t one = code({{116, "Y"}});
  const int16_t two = code({{116, "N"}});
  const int16_t codes = pay_handle(PF_EARNINGS_CODE);
  EXPECT_FALSE(pay_load(PF_EARNINGS_CODE, 0));
  EXPECT_FALSE(pay_load(PF_EARNINGS_CODE, 77));  // beyond the records in use
  EXPECT_FALSE(pay_load(PF_EARNINGS_CODE, -1));
  ASSERT_TRUE(pay_load(PF_EARNINGS_CODE, one));
  char flag[2] = {};
  ASSERT_EQ(fld_put(GROUP_DATA, 116, "X", codes), 0);
  EXPECT_TRUE(pay_load(PF_EARNINGS_CODE, one));  // the one last read: not read again
  fld_get(GROUP_DATA, 116, flag, codes);
  EXPECT_STREQ(flag, "X");
  EXPECT_TRUE(pay_load(PF_EARNINGS_CODE, two));
  fld_get(GROUP_DATA, 116, flag, codes);
  EXPECT_STREQ(flag, "N");
  EXPECT_EQ(last_read[PF_EARNINGS_CODE], two);
}

TEST_F(EarningsTest, DamagedListsEndTheWalk) {
  const int16_t base = code({{146, "Y"}});
  const int32_t pay = employee_pay({{72, base}, {73, 10.0}});
  const int32_t first = add_earnings_line(pay, {{280, base}, {285, 1.0}, {286, 10.0}, {287, "Y"}});
  const int32_t second = add_earnings_line(pay, {{280, base}, {285, 2.0}, {286, 10.0}, {287, "Y"}});
  const int32_t ded = add_deduction_line(pay, {{280, 3}, {291, 1.0}});

  // The last line links back to the first: each line counted once, reported.
  set_fields(PF_PAY_LINE, second, {{6, first}});
  set_fields(PF_PAY_LINE, ded, {{6, ded}});
  message_line_flag = 0;
  fake.feed_keys("\r\r\r\r");
  run(pay, 1);
  EXPECT_EQ(gross, 30.0);
  EXPECT_EQ(pay_value(269), 29.0);
  EXPECT_NE(fake.console().find(":164/34"), std::string::npos) << fake.console();
  EXPECT_EQ(no_earnings_read, 0);

  // A link to a record that cannot be read ends the walk there.
  line_clear();
  message_line_flag = 1;
  set_fields(PF_PAY_LINE, first, {{6, 99999}});
  run(pay);
  EXPECT_EQ(gross, 10.0);
  EXPECT_NE(no_earnings_read, 0);
  EXPECT_EQ(lines_of(LINE_EARNINGS).size(), 1u);
}

}  // namespace
