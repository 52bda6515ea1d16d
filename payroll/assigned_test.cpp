// Assigned deductions through stored assignments: the methods, the yearly
// limit against the year to date and this pay's results, negative key
// amounts, the days of method 'D' and the labels of the result lines.
#include "payroll/deductions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payroll/pay_state.h"
#include "payroll/testsupport_deductions.h"
#include "payroll/testsupport_payroll.h"
#include "records/record_ops.h"

namespace {

using dedfix::add_key;
using dedfix::Keys;
using dedfix::results;
using dedfix::trimmed;

class AssignedTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    if (HasFatalFailure()) return;
    line_clear();
    employee = add_record(PF_EMPLOYEE, {{16, "000001"}});
    code = add_record(PF_DEDUCTION_CODE, {{360, "N"}});
  }

  void assign(const char* key, const char* method, double employee_rate, double employer_rate,
              double limit = 0.0) {
    add_record(PF_ASSIGNMENT, {{241, key},
                               {243, employee_rate},
                               {244, employer_rate},
                               {245, method},
                               {246, limit},
                               {259, code}});
  }

  // One year-to-date record of the code for the employee.
  void year_to_date(double employee_amount, double employer_amount) {
    const int32_t ytd =
        add_record(PF_YTD, {{294, code}, {299, employee_amount}, {300, employer_amount}});
    set_fields(PF_EMPLOYEE, employee, {{8, ytd}});
  }

  void run() {
    int32_t n = employee;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_EMPLOYEE), REC_GET), 0);
    EXPECT_EQ(pay_assigned(), 0);
  }

  int32_t employee = 0;
  int32_t code = 0;
};

TEST_F(AssignedTest, OnlyAssignedKeysAddResults) {
  assign("UNION", "A", 0.05, 0.1);
  add_key("NOKEY", {}, 1, 8.0, 100.0);
  add_key("UNION", {}, 1, 8.0, 1000.0);
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, code);
  EXPECT_EQ(r[0].day, 2);
  EXPECT_EQ(trimmed(r[0].label), "UNION");
  EXPECT_DOUBLE_EQ(r[0].quantity, 50.0);
  EXPECT_DOUBLE_EQ(r[0].amount, 100.0);
}

struct MethodCase {
  const char* method;
  double hours;
  double amount;
  uint8_t hours_minutes;
  double want;  // employee side at a rate of 2, employer side at 3
};

TEST_F(AssignedTest, BaseByMethod) {
  const MethodCase cases[] = {
      {"A", 40.0, 1000.0, 0, 2000.0},
      {"W", 40.0, 1000.0, 0, 2000.0},
      {"H", 40.0, 1000.0, 0, 80.0},
      {"H", 7.30, 1000.0, 1, 15.0},
      {"X", 40.0, 1000.0, 0, 0.0},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.hours_minutes != 0 ? " hours.minutes" : ""));
    line_clear();
    pay_control.hours_minutes = c.hours_minutes;
    const std::string key = std::string("KEY") + c.method + (c.hours_minutes != 0 ? "M" : "");
    assign(key.c_str(), c.method, 2.0, 3.0);
    add_key(key, {}, 1, c.hours, c.amount);
    run();
    const std::vector<AccumLine> r = results();
    if (c.want == 0.0) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].quantity, c.want);
    EXPECT_DOUBLE_EQ(r[0].amount, c.want * 1.5);
  }
}

TEST_F(AssignedTest, ResultKeepsTheKeyLinesKeysAndBlanksTagsUnlessFollowed) {
  const int32_t blanking = code;
  assign("BLANK", "A", 0.5, 0.0);
  code = add_record(PF_DEDUCTION_CODE, {{360, "Y"}});
  assign("FOLLOW", "A", 0.5, 0.0);
  add_key("BLANK", {"D1", "E1", "W1", 4, 66}, 1, 8.0, 10.0);
  add_key("FOLLOW", {"D2", "E2", "W2", 5, 67}, 1, 8.0, 10.0);
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, blanking);
  EXPECT_STREQ(r[0].follow_tag_a, "        ");
  EXPECT_STREQ(r[0].follow_tag_b, "      ");
  EXPECT_EQ(trimmed(r[0].share_tag), "W1");
  EXPECT_EQ(r[0].line_class, 4);
  EXPECT_EQ(r[0].reference, 66);
  EXPECT_EQ(r[1].code, code);
  EXPECT_EQ(trimmed(r[1].follow_tag_a), "D2");
  EXPECT_EQ(trimmed(r[1].follow_tag_b), "E2");
  EXPECT_EQ(r[1].line_class, 5);
  EXPECT_EQ(r[1].reference, 67);
}

TEST_F(AssignedTest, OncePerPayMethodTakesItsAmountOnce) {
  assign("PKEY1", "P", 25.0, 0.0);
  assign("PKEY2", "P", 25.0, 0.0);
  add_key("PKEY1", {}, 1, 8.0, 100.0);
  add_key("PKEY2", {}, 1, 8.0, 100.0);
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].quantity, 25.0);
}

// A yearly limit of 500 on each side.
struct LimitCase {
  const char* name;
  double key_amount;
  double ytd_employee;
  double ytd_employer;
  double done;  // already recorded in this pay, each side
  double want_employee;
  double want_employer;
};

TEST_F(AssignedTest, YearlyLimitAgainstYearToDateAndThisPay) {
  const LimitCase cases[] = {
      {"room for all", 1000.0, 100.0, 100.0, 0.0, 50.0, 100.0},
      {"room for part", 1000.0, 480.0, 450.0, 0.0, 20.0, 50.0},
      {"limit passed", 1000.0, 520.0, 600.0, 0.0, 0.0, 0.0},
      {"this pay counts too", 1000.0, 450.0, 300.0, 30.0, 20.0, 100.0},
      {"negative amounts capped on their size", -1000.0, 480.0, 450.0, 0.0, -20.0, -50.0},
      {"negative amount within the limit", -1000.0, 100.0, 100.0, 0.0, -50.0, -100.0},
  };
  assign("LIMIT", "A", 0.05, 0.1, 500.0);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    line_clear();
    year_to_date(c.ytd_employee, c.ytd_employer);
    if (c.done != 0.0) {
      cur_class = 0;
      cur_reference = 0;
      line_add(LINE_RESULT, 0, 0, "", static_cast<int16_t>(code), "", "", "", 0, c.done, c.done);
    }
    add_key("LIMIT", {}, 1, 8.0, c.key_amount);
    run();
    std::vector<AccumLine> r = results();
    if (c.done != 0.0) r.erase(r.begin());
    if (c.want_employee == 0.0 && c.want_employer == 0.0) {
      EXPECT_TRUE(r.empty());
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].quantity, c.want_employee);
    EXPECT_DOUBLE_EQ(r[0].amount, c.want_employer);
  }
}

// Method 'D' at 10 a day, 8 hours a day.
TEST_F(AssignedTest, DaysOfTheKeysHours) {
  struct KeyLine {
    uint8_t line_class;
    int32_t day;
    double hours;
  };
  struct DaysCase {
    const char* name;
    std::vector<KeyLine> lines;
    std::vector<double> want;
  };
  const DaysCase cases[] = {
      {"20 hours on one day", {{0, 1, 20.0}}, {10.0}},
      {"30 hours: 3.75 days rounded up", {{0, 1, 30.0}}, {40.0}},
      {"half the hours, half the days", {{1, 1, 15.0}, {2, 1, 15.0}}, {20.0, 20.0}},
      {"days apart", {{1, 1, 20.0}, {2, 2, 20.0}}, {10.0, 10.0}},
  };
  pay_control.hours_per_day = 8;
  assign("DAYS", "D", 10.0, 0.0);
  for (const DaysCase& c : cases) {
    SCOPED_TRACE(c.name);
    line_clear();
    for (const KeyLine& k : c.lines) {
      Keys keys;
      keys.line_class = k.line_class;
      add_key("DAYS", keys, k.day, k.hours, 100.0);
    }
    run();
    const std::vector<AccumLine> r = results();
    ASSERT_EQ(r.size(), c.want.size());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_DOUBLE_EQ(r[i].quantity, c.want[i]);
  }
}

TEST_F(AssignedTest, ClassKeyGivesAnEmptyLabel) {
  assign("~~~003", "A", 0.1, 0.0);
  Keys keys;
  keys.line_class = 3;
  add_key("~~~003", keys, 1, 8.0, 100.0);
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].label, "");
  EXPECT_EQ(r[0].line_class, 3);
  EXPECT_DOUBLE_EQ(r[0].quantity, 10.0);
}

}  // namespace
