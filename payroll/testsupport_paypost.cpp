// The posting and tidying helpers (see testsupport_paypost.h).
#include "payroll/testsupport_paypost.h"

#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/hooks.h"
#include "screen/window.h"

void PayPostTest::SetUp() {
  PayrollTest::SetUp();
  if (HasFatalFailure()) return;
  employee = add_record(PF_EMPLOYEE, {{16, "E001"}});
  ASSERT_GT(employee, 0);
}

int32_t PayPostTest::add_pay(double gross_pay) {
  const int32_t pay = add_record(PF_PAY, {{5, employee}, {16, "E001"}, {268, gross_pay}, {275, 9497}});
  EXPECT_GT(pay, 0);
  pay_recno = pay;
  hold_pay();
  return pay;
}

void PayPostTest::hold_pay() {
  int32_t n = pay_recno;
  ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_PAY), REC_GET), 0);
  n = employee;
  ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_EMPLOYEE), REC_GET), 0);
}

std::vector<int32_t> PayPostTest::add_deductions(const std::vector<payfix::Fields>& lines) {
  std::vector<int32_t> out;
  for (const payfix::Fields& f : lines) out.push_back(add_deduction_line(pay_recno, f));
  hold_pay();
  return out;
}

std::vector<int32_t> PayPostTest::add_earnings(const std::vector<payfix::Fields>& lines) {
  std::vector<int32_t> out;
  for (const payfix::Fields& f : lines) out.push_back(add_earnings_line(pay_recno, f));
  hold_pay();
  return out;
}

std::vector<int32_t> PayPostTest::list_of(int which) {
  const uint16_t first_field = which == 0 ? 8 : 10;
  auto next = static_cast<int32_t>(number(PF_PAY, pay_recno, first_field));
  const auto last = static_cast<int32_t>(number(PF_PAY, pay_recno, first_field + 1));
  std::vector<int32_t> out;
  int32_t prev = 0;
  while (next != 0 && out.size() < 200) {
    EXPECT_EQ(rec_probe_open(next, pay_handle(PF_PAY_LINE)), REC_LIVE) << "line " << next;
    EXPECT_EQ(number(PF_PAY_LINE, next, 7), prev) << "previous link of line " << next;
    out.push_back(next);
    prev = next;
    next = static_cast<int32_t>(number(PF_PAY_LINE, next, 6));
  }
  EXPECT_EQ(last, prev) << "last line of the list";
  hold_pay();
  return out;
}

std::vector<double> PayPostTest::numbers_of(int which, uint16_t field) {
  std::vector<double> out;
  for (int32_t r : list_of(which)) out.push_back(number(PF_PAY_LINE, r, field));
  return out;
}

std::vector<std::string> PayPostTest::texts_of(int which, uint16_t field) {
  std::vector<std::string> out;
  for (int32_t r : list_of(which)) out.push_back(text(PF_PAY_LINE, r, field));
  return out;
}

void PayPostTest::fill_line_file() {
  const int16_t h = pay_handle(PF_PAY_LINE);
  FileHeader header{};
  ASSERT_EQ(hdr_lock_wait(h), 0);
  ASSERT_EQ(hdr_read(&header, h), 0);
  header.record_count = header.capacity;
  ASSERT_EQ(hdr_write(&header, h), 0);
}

void PayPostTest::show_reports() {
  message_line_flag = 0;
  fake.console().clear();
  fake.feed_keys("\r\r\r\r\r\r\r\r");
}

void PayPostTest::expect_report(const char* place_and_code) {
  EXPECT_NE(fake.console().find(place_and_code), std::string::npos) << fake.console();
  message_line_flag = 1;
  fake.console().clear();
}
