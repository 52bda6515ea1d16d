// Helpers of the posting and tidying tests over the payroll fixture: one
// employee and a current pay, lines stored in list order, the lists read
// back with every link checked, and the reports made visible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payroll/testsupport_payroll.h"

class PayPostTest : public PayrollTest {
 protected:
  void SetUp() override;

  // A new pay of the employee, now the current pay (pay_recno and the pay
  // file's buffer).
  int32_t add_pay(double gross_pay = 0.0);
  // The current pay back into the pay file's buffer, as the run holds it
  // while the steps work (the helpers read records into the buffers).
  void hold_pay();
  std::vector<int32_t> add_deductions(const std::vector<payfix::Fields>& lines);
  std::vector<int32_t> add_earnings(const std::vector<payfix::Fields>& lines);

  // The current pay's list (0 earnings, 2 deductions) from its first line
  // along the next links, with every previous link and the last checked.
  std::vector<int32_t> list_of(int which);
  // One field of every line of the list.
  std::vector<double> numbers_of(int which, uint16_t field);
  std::vector<std::string> texts_of(int which, uint16_t field);

  // The file of pay lines can take no further record.
  void fill_line_file();

  // Reports are shown from here on (each acknowledged with a key), and the
  // console is checked for one.
  void show_reports();
  void expect_report(const char* place_and_code);

  int32_t employee = 0;
};
