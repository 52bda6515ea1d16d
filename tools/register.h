// The pay register: what each pay of a selection came to, read back from the
// stored pay and its lines as a payslip shows it, and checked.
//
// Figures are taken from the stored records, not from the calculation's own
// state: the earnings lines are priced again from their fields, a pay's
// deduction lines are summed per code (the reversal and split lines a
// calculation posts, and lines a merge left beside each other, come to one
// amount per code), and the stored gross, net, direct and cheque amounts are
// set against them:
//   - the earnings lines add up to gross;
//   - gross less the employee's deductions is net;
//   - direct plus cheque is net less the non-cash earnings.
// A pay that fails one of them carries the problem in words; it is shown,
// never left out.
//
// The payroll files must be open in pay_handles (pay_file_requests) and the
// control values loaded (pay_control_load).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvadm {

// Money is kept in whole cents from the stored doubles on, so that sums and
// checks are exact.
using Cents = int64_t;
Cents to_cents(double amount);
// "-12.34".
std::string cents_text(Cents cents);
double cents_value(Cents cents);

struct RegisterEarnings {
  int16_t code = 0;
  std::string name;     // the code's description, blank when the code has no record
  double quantity = 0;  // field 285 as stored (hours.minutes when the company keeps them so)
  double rate = 0;      // field 286
  Cents amount = 0;     // priced as the calculation prices the line
};

struct RegisterDeduction {
  int16_t code = 0;
  std::string name;
  Cents employee = 0;
  Cents employer = 0;
  int32_t lines = 0;  // stored lines summed into this code
};

struct RegisterPay {
  int32_t record = 0;
  int32_t date = 0;  // day number
  std::string employee;  // number, trailing blanks cut
  std::string name;      // the employee's name; "" when the employee record cannot be had
  bool calculated = false;
  bool hand_entered = false;
  double hours = 0;  // decimal hours of the earnings lines
  std::vector<RegisterEarnings> earnings;  // in list order
  std::vector<RegisterDeduction> deductions;  // one per code, in code order
  Cents earnings_total = 0;
  Cents gross = 0, net = 0, direct = 0, cheque = 0;
  Cents noncash = 0;  // non-cash earnings, left out of the payment
  Cents employee_deductions = 0, employer_deductions = 0;
  std::vector<std::string> problems;  // empty when the pay checks out
};

// Which pays: dated first..last (day numbers), employee numbers from
// emp_first to emp_last as the run compares them, calculated ones only
// unless all.
struct RegisterSelection {
  int32_t first_date = 0;
  int32_t last_date = 0;
  std::string emp_first;
  std::string emp_last = "zzzzzz";
  bool all = false;
};

// Reads pay record `record` and its lines into *pay; the pay record should
// be held by the caller against stations that change it. False (with
// pay->problems naming why) when the pay record itself cannot be read.
bool register_read_pay(int32_t record, RegisterPay* pay);

// Walks the pay-date index from the first date of the selection on and
// hands each selected pay to each, as soon as it is read (each returns
// false to stop). Each pay is held while it is read; one another station
// holds past HOLD_WAIT is handed on with only its record, date and
// employee and a problem saying so. "" or why the walk could not go on.
std::string register_walk(const RegisterSelection& selection, const std::function<bool(const RegisterPay&)>& each);

// The totals of the pays added, per code and overall.
struct RegisterTotals {
  struct Earnings {
    std::string name;
    double hours = 0;
    Cents amount = 0;
  };
  struct Deduction {
    std::string name;
    Cents employee = 0, employer = 0;
  };
  std::map<int16_t, Earnings> earnings;
  std::map<int16_t, Deduction> deductions;
  int32_t pays = 0, flagged = 0;
  double hours = 0;
  Cents gross = 0, employee_deductions = 0, employer_deductions = 0, net = 0, noncash = 0, direct = 0, cheque = 0;
  void add(const RegisterPay& pay);
};

// ISO 8601 of a day number ("2025-01-10"); "" for 0 or a number the
// calendar does not have.
std::string days_to_iso(int32_t days);

}  // namespace tvadm
