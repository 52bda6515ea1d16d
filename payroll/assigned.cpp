// Deductions assigned to a key: a 6-character key of the earnings lines, or
// a class key "~~~" and three digits. The earnings step has gathered each
// key's hours and amounts in a key line; an assignment of that key (file 9,
// found through index file 10) turns them into a result line of its
// deduction code, by its method and within its yearly limit.
//
//  Assignment fields (file 9)
//   243  employee rate        245  method: 'A' or 'W' amount, 'H' hours,
//   244  employer rate             'D' days, 'P' once per pay
//   246  yearly limit of each side, 0 none
//   259  deduction code (record number in file 6)
// Before the payroll state, whose key_length would shadow the names of its
// inline helpers.
#include "records/index.h"

#include "payroll/deductions.h"

#include <cstring>

#include "payroll/earnings.h"
#include "payroll/line_fields.h"
#include "payroll/pay_state.h"
#include "payroll/tax_table.h"
#include "records/record_ops.h"
#include "runtime/convert.h"
#include "screen/screen.h"

namespace {

constexpr int KEY_SIZE = 6;
constexpr int16_t KIND_SHARE = 2;
constexpr double DAY_HOURS = 24.0;

constexpr uint16_t AS_EMPLOYEE_RATE = 243;
constexpr uint16_t AS_EMPLOYER_RATE = 244;
constexpr uint16_t AS_METHOD = 245;
constexpr uint16_t AS_LIMIT = 246;
constexpr uint16_t AS_CODE = 259;
constexpr uint16_t DC_FOLLOWS_TAGS = 360;

constexpr char CLASS_KEY_MARK[] = "~~~";


double ratio_of(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// What this pay has already recorded for code, per side.
void done_sums(int16_t code, double* employee, double* employer) {
  const LineSums done = line_sums(LineSumMode::RESULTS, code, 0, 0, "", "", "");
  *employee = done.employee;
  *employer = done.employer;
}

}  // namespace

int16_t pay_assigned() {
  const int16_t index_handle = pay_handle(PF_ASSIGNMENT_INDEX);
  const int16_t assignment_handle = pay_handle(PF_ASSIGNMENT);
  LineCursor cursor;
  AccumLine line{};
  while (line_next(&cursor, &line)) {
    if (line.type != LINE_KEY) continue;
    char key[KEY_SIZE + 1] = {};
    std::memcpy(key, line.key, KEY_SIZE);
    std::memcpy(scratch_text, line.key, KEY_SIZE);
    scratch_text[KEY_SIZE] = '\0';
    uint8_t search[KEY_MAX] = {};
    std::memcpy(search, key, KEY_SIZE);
    int32_t record = idx_find(search, KEY_SIZE, IDX_FIRST, index_handle);
    if (record < 0) continue;
    // Not the record pay_load last read into this buffer.
    last_read[PF_ASSIGNMENT] = 0;
    // A failed read leaves another key's assignment in the buffer.
    if (rec_op(GROUP_DATA, &record, assignment_handle, REC_GET) != 0) continue;
    AccumLine copy = line;
    assigned_calc(key, &copy);
  }
  return 0;
}

int16_t assigned_calc(const char* key, AccumLine* line) {
  const double employee_rate = pf_get_double(PF_ASSIGNMENT, AS_EMPLOYEE_RATE);
  const double employer_rate = pf_get_double(PF_ASSIGNMENT, AS_EMPLOYER_RATE);
  const char method = pf_get_char(PF_ASSIGNMENT, AS_METHOD);
  const double limit = pf_get_double(PF_ASSIGNMENT, AS_LIMIT);
  const int16_t code = static_cast<int16_t>(pf_get_int(PF_ASSIGNMENT, AS_CODE));
  if (!pay_load(PF_DEDUCTION_CODE, code)) return 0;
  const char follows_tags = pf_get_char(PF_DEDUCTION_CODE, DC_FOLLOWS_TAGS);

  double base = 0.0;
  switch (method) {
    case 'A':
    case 'W':
      base = line->amount;
      break;
    case 'H':
      base = hours_from_hm(line->quantity);
      break;
    case 'D':
      days_share(&base, *line);
      break;
    case 'P': {
      double employee_done = 0.0;
      double employer_done = 0.0;
      done_sums(code, &employee_done, &employer_done);
      // Taken once per pay: a second key of the same code finds the first.
      if (employee_done != 0.0 || employer_done != 0.0) return 0;
      base = 1.0;
      break;
    }
    default:
      base = 0.0;
  }
  double employee = round_money(employee_rate * base);
  double employer = round_money(employer_rate * base);

  double ytd_employee = 0.0;
  double ytd_employer = 0.0;
  ytd_sum(code, &ytd_employee, 0);
  ytd_sum(code, &ytd_employer, 1);
  double employee_done = 0.0;
  double employer_done = 0.0;
  done_sums(code, &employee_done, &employer_done);

  // The limit caps the size of a negative amount the same way.
  const bool negative = employee < 0.0 || employer < 0.0;
  if (negative) {
    employee = -employee;
    employer = -employer;
  }
  if (limit != 0.0) {
    if (employee + ytd_employee + employee_done > limit)
      employee = limit - ytd_employee - employee_done;
    if (employer + ytd_employer + employer_done > limit)
      employer = limit - ytd_employer - employer_done;
  }
  if (employee < 0.0) employee = 0.0;
  if (employer < 0.0) employer = 0.0;
  if (negative) {
    employee = -employee;
    employer = -employer;
  }
  employee = round_money(employee);
  employer = round_money(employer);
  if (employee == 0.0 && employer == 0.0) return 0;

  char label[KEY_SIZE + 1] = {};
  if (std::strncmp(key, CLASS_KEY_MARK, sizeof CLASS_KEY_MARK - 1) != 0) {
    std::strncpy(label, key, KEY_SIZE);
    label[KEY_SIZE] = '\0';
  }
  if (follows_tags != 'Y') {
    std::memcpy(line->follow_tag_a, "        ", 9);
    std::memcpy(line->follow_tag_b, "      ", 7);
  }
  cur_group = 0;
  cur_class = line->line_class;
  cur_reference = line->reference;
  line_add(LINE_RESULT, 0, 0, label, code, line->follow_tag_a, line->follow_tag_b, line->share_tag,
           KIND_SHARE, employee, employer);
  return 0;
}

void days_share(double* result, const AccumLine& line) {
  double total = 0.0;
  LineCursor cursor;
  AccumLine other{};
  while (line_next(&cursor, &other)) {
    if (other.type == LINE_KEY && std::memcmp(other.key, line.key, KEY_SIZE) == 0 &&
        other.day == line.day)
      total = time_add(total, other.quantity);
  }
  double days = hours_from_hm(total);
  if (days == 0.0) {
    *result = 0.0;
    return;
  }
  if (days >= DAY_HOURS) {
    days = ratio_of(days, pay_control.hours_per_day);
    // A part of a day counts as a whole one, rounded up a digit at a time.
    for (int16_t decimals = 3; decimals >= 0; --decimals) round_decimal(&days, decimals, ROUND_UP);
  } else {
    days = 1.0;
  }
  // The line's share of the key's hours, both as held.
  *result = ratio_of(line.quantity, total) * days;
}
