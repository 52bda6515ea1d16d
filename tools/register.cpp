// The pay register's figures, read from the stored pays and lines.
#include "tools/register.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "payroll/earnings.h"
#include "payroll/line_fields.h"
#include "payroll/lines.h"
#include "payroll/pay_fields.h"
#include "payroll/pay_state.h"
#include "records/dict.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/convert.h"
#include "services/svc.h"
#include "tools/data_walk.h"

namespace tvadm {

namespace {

// Employee (file 1), earnings code (file 5), deduction code (file 6).
constexpr uint16_t EMP_NAME = 17;
constexpr uint16_t EC_DESCRIPTION = 110;
constexpr uint16_t EC_RATE_OR_CASH = 146;
constexpr uint16_t EC_SEPARATE = 116;
constexpr uint16_t DC_DESCRIPTION = 147;

constexpr int32_t INDEX_EMPTY = -5;  // the index file has no header yet

// Takes off trailing blanks only: leading ones stay, and a text of nothing but blanks becomes "".
std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string text_field(int16_t file, uint16_t field) {
  char text[FIELD_TEXT_SIZE];
  pf_get_text(file, field, text, sizeof text);
  return trimmed(text);
}

// Reads line `record` of the pay's list into the line buffer; false (with
// a problem) when it cannot be had.
bool read_line(int32_t record, int32_t pay_record, const char* list, RegisterPay* pay) {
  const int16_t lines = pay_handle(PF_PAY_LINE);
  // Whatever pay_load last read into the line buffer is gone from here on.
  last_read[PF_PAY_LINE] = 0;
  // The probe tells three cases apart: REC_LIVE goes on to read the line, 0 means the record is
  // free, and anything else is kept in rc as the failure code reported below.
  const int16_t probe = probe_waiting(record, lines);
  int16_t rc = probe == REC_LIVE ? get_waiting(record, lines) : probe;
  if (probe == 0) {
    pay->problems.push_back(std::string("the ") + list + " list names line " + std::to_string(record) +
                            ", which is not in use");
    return false;
  }
  if (rc != 0) {
    pay->problems.push_back(std::string("line ") + std::to_string(record) + " of the " + list +
                            " list cannot be read: " + code_words(rc));
    return false;
  }
  // A line naming another pay is reported but still accepted, so the walk goes on along it and its
  // figures count in this pay's totals.
  if (const int32_t owner = pf_get_int(PF_PAY_LINE, LINE_PAY); owner != pay_record)
    pay->problems.push_back(std::string("line ") + std::to_string(record) + " of the " + list +
                            " list belongs to pay " + std::to_string(owner));
  return true;
}

// Walks one list from first along field 6, calling visit with the line in
// the buffer; a list longer than the file has lines loops.
template <typename Visit>
void walk_list(int32_t first, int32_t pay_record, const char* list, RegisterPay* pay, Visit visit) {
  const int16_t lines = pay_handle(PF_PAY_LINE);
  FileHeader header{};
  // The number of records in the line file serves twice: as the highest line number a link may
  // hold, and as the most steps a list without a loop can take.
  const int32_t bound = hdr_read(&header, lines) == 0 ? records_in_file(lines, header.capacity) : 0;
  int32_t steps = 0;
  for (int32_t record = first; record != 0;) {
    if (record < 0 || record > bound) {
      pay->problems.push_back(std::string("the ") + list + " list names line " + std::to_string(record) +
                              ", beyond the line file");
      return;
    }
    // With 5 lines in the file, a sixth step must land on a line already visited, so the walk
    // stops there instead of circling for good.
    if (++steps > bound) {
      pay->problems.push_back(std::string("the ") + list + " list comes back to a line it passed");
      return;
    }
    if (!read_line(record, pay_record, list, pay)) return;
    visit();
    // The next link is read after visit returns, so visit must leave the line buffer alone. It may
    // load records of other files, as read_earnings does with the earnings codes.
    record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  }
}

// Fills the earnings of the pay from its list, adding to its hours, noncash and earnings_total on
// the way; check later holds that total against the stored gross.
void read_earnings(int32_t first, RegisterPay* pay) {
  walk_list(first, pay->record, "earnings", pay, [&] {
    RegisterEarnings e;
    e.code = static_cast<int16_t>(pf_get_int(PF_PAY_LINE, LINE_CODE));
    e.quantity = pf_get_double(PF_PAY_LINE, LINE_HOURS);
    e.rate = pf_get_double(PF_PAY_LINE, LINE_RATE);
    // A line marked 'Y' is worth hours times rate; on any other line the rate field is itself the
    // amount. So 8 hours at 20.00 give 160.00 when marked and 20.00 when not.
    const bool rate_priced = pf_get_char(PF_PAY_LINE, LINE_RATE_PRICED) == 'Y';
    const double extra = pf_get_double(PF_PAY_LINE, LINE_EXTRA_QUANTITY) * pf_get_double(PF_PAY_LINE, LINE_EXTRA_RATE);
    const double hours = hours_from_hm(e.quantity);
    // Priced as the calculation prices it: the line's amount rounded, then
    // its extra added and rounded again.
    const double base = round_money(rate_priced ? hours * e.rate : e.rate);
    e.amount = to_cents(round_money(base + extra));
    pay->hours += hours;
    if (pay_load(PF_EARNINGS_CODE, e.code)) {
      e.name = text_field(PF_EARNINGS_CODE, EC_DESCRIPTION);
      // For such a code it is the line's rate field, not its computed amount, that goes into
      // noncash, which check takes off net before comparing it with direct and cheque.
      if (pf_get_char(PF_EARNINGS_CODE, EC_SEPARATE) == 'Y' && pf_get_char(PF_EARNINGS_CODE, EC_RATE_OR_CASH) == 'N')
        pay->noncash += to_cents(e.rate);
    } else {
      pay->problems.push_back("earnings code " + std::to_string(e.code) + " has no record in the earnings codes");
    }
    pay->earnings_total += e.amount;
    pay->earnings.push_back(std::move(e));
  });
}

void read_deductions(int32_t first, RegisterPay* pay) {
  // Lines of the same code are merged, and the map hands them on in ascending code order. Two
  // lines of one code with 10.00 and 5.50 for the employee become one entry of 15.50 with lines at
  // 2.
  std::map<int16_t, RegisterDeduction> by_code;
  walk_list(first, pay->record, "deduction", pay, [&] {
    const auto code = static_cast<int16_t>(pf_get_int(PF_PAY_LINE, LINE_CODE));
    RegisterDeduction& d = by_code[code];
    d.code = code;
    // Each amount is turned into whole cents before it is added, so the sums are exact and check
    // can compare them with plain equality.
    d.employee += to_cents(pf_get_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT));
    d.employer += to_cents(pf_get_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT));
    ++d.lines;
  });
  for (auto& [code, d] : by_code) {
    // Codes are looked up after the walk, once per code however many lines carry it. A code
    // without a record keeps an empty name, and its amounts still count.
    if (pay_load(PF_DEDUCTION_CODE, code))
      d.name = text_field(PF_DEDUCTION_CODE, DC_DESCRIPTION);
    else
      pay->problems.push_back("deduction code " + std::to_string(code) + " has no record in the deduction codes");
    pay->employee_deductions += d.employee;
    pay->employer_deductions += d.employer;
    pay->deductions.push_back(d);
  }
}

// Needs the totals of both lists, so it runs after them. A pay not yet calculated is passed over,
// and each comparison that fails adds its own problem.
void check(RegisterPay* pay) {
  if (!pay->calculated) return;
  if (pay->earnings_total != pay->gross)
    pay->problems.push_back("the earnings lines add up to " + cents_text(pay->earnings_total) + ", gross is " +
                            cents_text(pay->gross));
  if (pay->gross - pay->employee_deductions != pay->net)
    pay->problems.push_back("gross " + cents_text(pay->gross) + " less the employee's deductions " +
                            cents_text(pay->employee_deductions) + " is " +
                            cents_text(pay->gross - pay->employee_deductions) + ", net is " + cents_text(pay->net));
  // With gross 1000.00, deductions 250.00 and non-cash earnings 50.00, net must be 750.00 and
  // direct plus cheque 700.00.
  if (pay->direct + pay->cheque != pay->net - pay->noncash)
    pay->problems.push_back("direct " + cents_text(pay->direct) + " and cheque " + cents_text(pay->cheque) +
                            " come to " + cents_text(pay->direct + pay->cheque) + ", net less non-cash earnings is " +
                            cents_text(pay->net - pay->noncash));
}

}  // namespace

Cents to_cents(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) > 1e15) return 0;
  return std::llround(amount * 100.0);
}

// The sign is written separately because division drops it for amounts under one unit: -5 has a
// whole part of 0 and must still read "-0.05".
std::string cents_text(Cents cents) {
  const Cents whole = cents < 0 ? -cents : cents;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(whole / 100),
                static_cast<long long>(whole % 100));
  return text;
}

double cents_value(Cents cents) { return static_cast<double>(cents) / 100.0; }

std::string days_to_iso(int32_t days) {
  if (days <= 0 || days > DAYS_LAST) return "";
  const char* text = days_to_date(days);  // MM/DD/YY in the 1900s, MM.DD.YY in the 2000s
  const int month = (text[0] - '0') * 10 + (text[1] - '0');
  const int day = (text[3] - '0') * 10 + (text[4] - '0');
  // The separator alone tells the century: "03/15/04" becomes 1904-03-15 and "03.15.04" becomes
  // 2004-03-15.
  const int year = (text[2] == '.' ? 2000 : 1900) + (text[6] - '0') * 10 + (text[7] - '0');
  char iso[24];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
  return iso;
}

// Returns false only when the pay record itself cannot be read; trouble with lines, codes or sums
// goes into problems and the result stays true. It takes no hold on the pay, which register_walk
// does around the call.
bool register_read_pay(int32_t record, RegisterPay* pay) {
  *pay = RegisterPay{};
  pay->record = record;
  const int16_t pays = pay_handle(PF_PAY);
  last_read[PF_PAY] = 0;
  if (const int16_t rc = get_waiting(record, pays); rc != 0) {
    pay->problems.push_back("the pay record cannot be read: " + code_words(rc));
    return false;
  }
  pay->date = pf_get_int(PF_PAY, PAY_DATE);
  pay->employee = text_field(PF_PAY, PAY_EMPLOYEE_NO);
  pay->calculated = pf_get_int(PF_PAY, PAY_MARK) != 0;
  pay->hand_entered = pf_get_char(PF_PAY, PAY_HAND_ENTERED) == 'Y';
  pay->gross = to_cents(pf_get_double(PF_PAY, PAY_GROSS));
  pay->net = to_cents(pf_get_double(PF_PAY, PAY_NET));
  pay->direct = to_cents(pf_get_double(PF_PAY, PAY_DIRECT));
  pay->cheque = to_cents(pf_get_double(PF_PAY, PAY_CHEQUE));
  const int32_t employee = pf_get_int(PF_PAY, PAY_EMPLOYEE_RECORD);
  const int32_t first_earnings = pf_get_int(PF_PAY, PAY_FIRST_EARNINGS);
  const int32_t first_deduction = pf_get_int(PF_PAY, PAY_FIRST_DEDUCTION);
  // An employee link of 0, or one that cannot be loaded, leaves the name empty without adding a
  // problem.
  if (employee > 0 && pay_load(PF_EMPLOYEE, employee)) pay->name = text_field(PF_EMPLOYEE, EMP_NAME);
  read_earnings(first_earnings, pay);
  read_deductions(first_deduction, pay);
  check(pay);
  return true;
}

// Hands the selected pays to each in index order until each returns false. The result is "" both
// at the normal end and after such a stop; other text means the walk could not go on.
std::string register_walk(const RegisterSelection& selection, const std::function<bool(const RegisterPay&)>& each) {
  const int16_t pays = pay_handle(PF_PAY);
  const int16_t index = pay_handle(PF_PAY_INDEX);
  FileHeader header{};
  if (const int16_t rc = hdr_read(&header, pays); rc != 0) return "the pay file's header cannot be read: " + code_words(rc);
  uint8_t key[KEY_MAX] = {};
  uint16_t length = 0;
  // Called for the key length; the key it builds is then zeroed, so that the search starts from
  // the low end of the index.
  if (key_build(key, 0, pays, index, &length) != 0) return "the pay-date index has no key the pay file gives";
  std::memset(key, 0, sizeof key);
  for (;;) {
    const int32_t found = idx_find(key, length, IDX_NEXT, index);
    if (found > header.capacity || idx_key_damaged(found, key, length))
      return "the pay-date index is damaged: it names record " + std::to_string(found);
    if (found <= 0) {
      if (found == INDEX_EMPTY || found == IDX_FIND_NONE) return "";
      return "the pay-date index cannot be read: " + code_words(-found);
    }
    RegisterPay pay;
    const int16_t held = lock_waiting(found, pays);
    // A pay still held is handed on with only its record number and the problem. Its date and
    // employee were never read, so the selection cannot be applied to it.
    if (held == SVC_LOCKED) {
      pay.record = found;
      pay.problems.push_back("another station held the pay past " + std::to_string(HOLD_WAIT.count()) +
                             " seconds: its figures are not shown");
      if (!each(pay)) return "";
      continue;
    }
    (void)register_read_pay(found, &pay);
    // Only a hold that was gained is given back, and only after the lines too have been read.
    if (held == 0) (void)rec_unlock(found, pays);
    // The index is in date order: no later pay can be in the range.
    if (pay.date > selection.last_date) return "";
    if (pay.date < selection.first_date) continue;
    // Employee numbers are compared as text, both ends included, so "10" comes before "9".
    if (std::strcmp(pay.employee.c_str(), selection.emp_first.c_str()) < 0 ||
        std::strcmp(pay.employee.c_str(), selection.emp_last.c_str()) > 0)
      continue;
    if (!pay.calculated && !selection.all) continue;
    if (!each(pay)) return "";
  }
}

// Adds one pay to the running totals, so each pay must be passed only once. A pay handed on unread
// counts in pays and flagged but adds no money.
void RegisterTotals::add(const RegisterPay& pay) {
  ++pays;
  if (!pay.problems.empty()) ++flagged;
  hours += pay.hours;
  for (const RegisterEarnings& e : pay.earnings) {
    Earnings& t = earnings[e.code];
    // The first name that is not empty stays; a code whose record was missing for one pay can
    // still get its name from a later one.
    if (t.name.empty()) t.name = e.name;
    // Converted line by line as in read_earnings, so the hours per code add up to the overall
    // hours.
    t.hours += hours_from_hm(e.quantity);
    t.amount += e.amount;
  }
  for (const RegisterDeduction& d : pay.deductions) {
    Deduction& t = deductions[d.code];
    if (t.name.empty()) t.name = d.name;
    t.employee += d.employee;
    t.employer += d.employer;
  }
  gross += pay.gross;
  employee_deductions += pay.employee_deductions;
  employer_deductions += pay.employer_deductions;
  net += pay.net;
  noncash += pay.noncash;
  direct += pay.direct;
  cheque += pay.cheque;
}

}  // namespace tvadm
