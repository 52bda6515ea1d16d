// Program 15's control values, run parameters and the walk over the pays:
// which pays a run takes, the period factor, and the hold on a pay while it
// is calculated.
#include "payroll/pay_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "payroll/testsupport_payroll.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/company.h"
#include "runtime/convert.h"

namespace {

using payfix::Fields;

class PayMainTest : public PayrollTest {
 protected:
  struct Seen {
    int32_t record;
    std::string employee;
    double factor;
  };

  static void observe(void* context, const PayOutcome& pay) {
    auto* self = static_cast<PayMainTest*>(context);
    self->seen.push_back({pay.record, std::string(pay.employee), annual_factor});
    if (self->while_held) self->while_held(pay.record);
  }

  int32_t employee(const char* number) { return add_record(PF_EMPLOYEE, {{16, number}}); }
  int32_t pay(int32_t emp, const char* number, const char* date, double period = 1.0) {
    return add_record(PF_PAY, {{5, emp}, {16, number}, {275, date_to_days(date)}, {272, period}});
  }

  // One run over the given dates and numbers, unattended.
  PayWalk run(const char* first, const char* last, const char* emp_first = "",
              const char* emp_last = "zzzzzz") {
    run_parameters_default();
    std::snprintf(run_parameters.emp_first, sizeof run_parameters.emp_first, "%s", emp_first);
    std::snprintf(run_parameters.emp_last, sizeof run_parameters.emp_last, "%s", emp_last);
    run_start = date_to_days(first);
    run_end = date_to_days(last);
    seen.clear();
    PayWalk walk;
    walk.observer = observe;
    walk.context = this;
    EXPECT_EQ(pay_walk(&walk), 0);
    return walk;
  }

  std::vector<int32_t> seen_records() const {
    std::vector<int32_t> r;
    for (const Seen& s : seen) r.push_back(s.record);
    return r;
  }

  std::vector<Seen> seen;
  std::function<void(int32_t)> while_held;
};

TEST_F(PayMainTest, ControlDefaultsAndReductions) {
  struct Case {
    Fields fields;
    uint8_t periods, hours;
    int16_t first_reduction;
  };
  const Case cases[] = {
      {{{21, 0}, {24, 0}, {370, "N"}, {371, 7}, {372, 3}}, 52, 8, 0},
      {{{21, 26}, {24, 7}, {370, "Y"}, {371, 7}, {372, 3}}, 26, 7, 7},
      {{{21, 12}, {24, 0}, {370, " "}, {390, 9}}, 12, 8, 0},
  };
  for (const Case& c : cases) {
    set_control(c.fields);
    pay_control = PayControl{};
    pay_control_load();
    EXPECT_EQ(pay_control.base_periods, c.periods);
    EXPECT_EQ(pay_control.hours_per_day, c.hours);
    EXPECT_EQ(pay_control.reductions[0], c.first_reduction);
    if (c.first_reduction != 0) EXPECT_EQ(pay_control.reductions[1], 3);
    else
      for (int16_t r : pay_control.reductions) EXPECT_EQ(r, 0);
  }
}

TEST_F(PayMainTest, ControlDecimalsAndBracketMethod) {
  set_control({{18, 3}, {29, 0}, {19, 4}, {20, 1}, {26, 1}, {28, 12.5}});
  company_record.bytes[CR_SETTING] = ':';
  pay_control = PayControl{};
  pay_control_load();
  const uint8_t expected[DECIMAL_CLASSES] = {3, 0, 4, 2, 1, 2, 2, 0};
  for (int k = 0; k < DECIMAL_CLASSES; ++k) EXPECT_EQ(pay_control.decimals[k], expected[k]) << k;
  EXPECT_EQ(pay_control.hours_minutes, 1);
  EXPECT_EQ(pay_control.hourly_minimum, 12.5);
  EXPECT_TRUE(bracket_method);
  company_record.bytes[CR_SETTING] = ' ';
  pay_control_load();
  EXPECT_FALSE(bracket_method);
}

// The default range ends on the calendar's last day, so that a run accepted
// as it stands takes pays of this century too.
TEST_F(PayMainTest, DefaultsReachTheLastDay) {
  run_parameters_default();
  EXPECT_EQ(run_parameters.first_date, 0.0);
  EXPECT_EQ(run_parameters.last_date, static_cast<double>(DAYS_LAST));
  EXPECT_STREQ(days_to_date(static_cast<int32_t>(run_parameters.last_date)), "12.31.99");
  EXPECT_STREQ(run_parameters.emp_first, "");
  EXPECT_STREQ(run_parameters.emp_last, "zzzzzz");
  EXPECT_STREQ(run_parameters.rate_rounding, "N");

  const int32_t e = employee("000001");
  const int32_t p = pay(e, "000001", "01.31.25");
  run_parameters_default();
  run_start = static_cast<int32_t>(run_parameters.first_date);
  run_end = static_cast<int32_t>(run_parameters.last_date);
  PayWalk walk;
  walk.observer = observe;
  walk.context = this;
  ASSERT_EQ(pay_walk(&walk), 0);
  EXPECT_EQ(seen_records(), std::vector<int32_t>{p});
}

TEST_F(PayMainTest, SelectionByDateEmployeeAndMark) {
  const int32_t e1 = employee("000001");
  const int32_t e2 = employee("000002");
  const int32_t e3 = employee("000003");
  const int32_t before = pay(e1, "000001", "01/14/99");
  const int32_t first_day = pay(e1, "000001", "01/15/99");
  const int32_t low_emp = pay(e1, "000001", "01/20/99");
  const int32_t mid_emp = pay(e2, "000002", "01/20/99");
  const int32_t out_emp = pay(e3, "000003", "01/20/99");
  const int32_t marked = pay(e2, "000002", "01/21/99");
  set_fields(PF_PAY, marked, {{276, 1}});
  const int32_t last_day = pay(e2, "000002", "01/31/99");
  const int32_t after = pay(e1, "000001", "02/01/99");

  PayWalk walk = run("01/15/99", "01/31/99", "000001", "000002");
  EXPECT_EQ(walk.error, 0);
  EXPECT_EQ(walk.calculated, 4);
  EXPECT_EQ(seen_records(), (std::vector<int32_t>{first_day, low_emp, mid_emp, last_day}));
  for (int32_t r : {before, out_emp, after}) EXPECT_EQ(number(PF_PAY, r, 276), 0) << r;
  for (int32_t r : {first_day, low_emp, mid_emp, last_day, marked})
    EXPECT_EQ(number(PF_PAY, r, 276), CALCULATED_MARK) << r;

  // Nothing is left to do over the same range.
  walk = run("01/15/99", "01/31/99", "000001", "000002");
  EXPECT_EQ(walk.calculated, 0);
  EXPECT_TRUE(seen.empty());
}

// The index is in date order: the first pay past the end ends the walk.
TEST_F(PayMainTest, FirstPayPastTheEndEndsTheWalk) {
  const int32_t e = employee("000001");
  pay(e, "000001", "01/10/99");
  pay(e, "000001", "03/10/99");
  pay(e, "000001", "05/10/99");
  const PayWalk walk = run("01/01/99", "02/28/99");
  EXPECT_EQ(walk.calculated, 1);
  EXPECT_EQ(walk.examined, 2);
}

// Employee record 0 is the file's header: a pay naming it (or a free or
// negative record) is passed by, not calculated with whatever the employee
// buffer held last.
TEST_F(PayMainTest, PaysWithoutALiveEmployeeArePassedBy) {
  const int32_t e = employee("000001");
  const int32_t gone = employee("000009");
  int32_t n = gone;
  ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_EMPLOYEE), REC_DELETE), 0);
  const int32_t good = pay(e, "000001", "01/10/99");
  const int32_t header = pay(0, "000002", "01/11/99");
  const int32_t negative = pay(-3, "000003", "01/12/99");
  const int32_t freed = pay(gone, "000009", "01/13/99");
  const int32_t beyond = pay(99999, "000004", "01/14/99");
  const PayWalk walk = run("01/01/99", "12/31/99");
  EXPECT_EQ(seen_records(), std::vector<int32_t>{good});
  for (int32_t r : {header, negative, freed, beyond}) EXPECT_EQ(number(PF_PAY, r, 276), 0) << r;
  EXPECT_EQ(walk.error, 0);
}

TEST_F(PayMainTest, PeriodFactor) {
  struct Case {
    double period;
    uint8_t decimals;
    double factor;
  };
  const Case cases[] = {
      {1.0, 2, 52.0},   {0.0, 2, 52.0},  {-2.0, 2, 26.0}, {3.0, 2, 17.33},
      {3.0, 0, 17.0},   {8.0, 0, 7.0},   // 6.5 rounds half up
      {105.0, 0, 1.0},  // rounds to 0: the tax steps divide by it
      {110.0, 2, 0.47},
  };
  const int32_t e = employee("000001");
  for (const Case& c : cases) {
    const int32_t p = pay(e, "000001", "01/10/99", c.period);
    pay_control.base_periods = 52;
    pay_control.decimals[4] = c.decimals;
    run("01/01/99", "12/31/99");
    ASSERT_EQ(seen.size(), 1u) << c.period;
    EXPECT_EQ(seen[0].record, p);
    EXPECT_DOUBLE_EQ(seen[0].factor, c.factor) << c.period << " " << int{c.decimals};
  }
}

// From its read to its mark a pay is held: another station that reaches it
// meanwhile waits, then finds it marked.
TEST_F(PayMainTest, APayIsHeldWhileItIsCalculated) {
  const int32_t e = employee("000001");
  const int32_t p1 = pay(e, "000001", "01/10/99");
  const int32_t p2 = pay(e, "000001", "01/11/99");
  const std::string name = install_dir() + "data/" + data_file_name(pay_handle(PF_PAY));
  const int32_t length = open_record_length(pay_handle(PF_PAY));
  std::vector<bool> other_got;
  while_held = [&](int32_t record) {
    const bool got = fake.hold_region(name.c_str(), record * length, length);
    other_got.push_back(got);
    if (got) fake.release_region(name.c_str(), record * length, length);
  };
  run("01/01/99", "12/31/99");
  EXPECT_EQ(seen_records(), (std::vector<int32_t>{p1, p2}));
  EXPECT_EQ(other_got, (std::vector<bool>{false, false}));
  while_held = nullptr;
  EXPECT_TRUE(fake.hold_region(name.c_str(), p1 * length, length));
  fake.release_region(name.c_str(), p1 * length, length);
}

TEST_F(PayMainTest, APayHeldElsewhereIsWaitedForAndTakenAsTheOtherLeftIt) {
  const int32_t e = employee("000001");
  const int32_t p1 = pay(e, "000001", "01/10/99");
  const int32_t p2 = pay(e, "000001", "01/11/99");
  const std::string name = install_dir() + "data/" + data_file_name(pay_handle(PF_PAY));
  const int32_t length = open_record_length(pay_handle(PF_PAY));
  ASSERT_TRUE(fake.hold_region(name.c_str(), p1 * length, length));
  // The other station marks p1 while holding it, then lets it go.
  fake.on_idle([&](int count) {
    if (count != 3) return;
    fake.release_region(name.c_str(), p1 * length, length);
    set_fields(PF_PAY, p1, {{276, 1}});
  });
  const PayWalk walk = run("01/01/99", "12/31/99");
  EXPECT_EQ(seen_records(), std::vector<int32_t>{p2});
  EXPECT_EQ(walk.error, 0);
  EXPECT_GE(fake.idles().size(), 3u);
}

}  // namespace
