// Deduction lines: the employee and employer amounts of every deduction line
// of a pay (a fixed amount of its code, the amount entered on the line, or
// the code's tax table), recorded as result lines, either as one line or
// spread over the pay's earnings lines so that each share carries the tags,
// class and reference of the earnings it belongs to.
//
//  Deduction-code fields (file 6)       Deduction-line fields (file 14)
//   331, 332  area_a, area_b              6    next line, 0 ends the list
//   333       kind                        280  deduction code
//   360  'Y': follows tags 281 and 282    281, 282, 48  tags (8, 6, 8)
//   361  'N': the make-up enters the      49   label (6)
//        employer side's spreading        290  class
//   362  'H': spread by hours             404  reference
//   149, 158  fixed amount per side       291, 292  amount per side
//   148, 157  tax table per side
//
//  Result kinds (day of a result line): 0 and 1 the cancelling pair of a
//  spread amount that was not computed; 2 an amount where it belongs.
#include "payroll/deductions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dialogs/messages.h"
#include "payroll/earnings.h"
#include "payroll/line_fields.h"
#include "payroll/pay_fields.h"
#include "payroll/pay_state.h"
#include "payroll/tax_table.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"

namespace {

// A chain that comes back on itself is a damaged file: reported once with
// the damaged-file message and the file's name.
constexpr int16_t DEDUCTION_CHAIN_PLACE = 166;
constexpr int16_t CHAIN_DAMAGED = 32;

constexpr uint16_t DL_NEXT = 6;
constexpr uint16_t DL_CODE = 280;
constexpr uint16_t DL_FOLLOW_TAG_A = 281;
constexpr uint16_t DL_FOLLOW_TAG_B = 282;
constexpr uint16_t DL_SHARE_TAG = 48;
constexpr uint16_t DL_LABEL = 49;
constexpr uint16_t DL_CLASS = 290;
constexpr uint16_t DL_REFERENCE = 404;

constexpr uint16_t DC_AREA_A = 331;
constexpr uint16_t DC_AREA_B = 332;
constexpr uint16_t DC_KIND = 333;
constexpr uint16_t DC_FOLLOWS_TAGS = 360;
constexpr uint16_t DC_NO_ADJUSTMENT = 361;
constexpr uint16_t DC_SPREAD_BY = 362;

constexpr int16_t KIND_PAIR_PLUS = 0;
constexpr int16_t KIND_PAIR_MINUS = 1;
constexpr int16_t KIND_SHARE = 2;

// Where each side's amount comes from.
struct SideFields {
  uint16_t fixed;   // file 6
  uint16_t line;    // file 14
  uint16_t table;   // file 6
};
constexpr SideFields SIDE_FIELDS[2] = {
    {149, 291, 148},
    {158, 292, 157},
};

double ratio_of(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// The tags, class and reference a result line is filed under.
struct Target {
  char follow_tag_a[9];
  char follow_tag_b[7];
  char share_tag[9];
  uint8_t line_class;
  int32_t reference;
};

// What one deduction line is, as read.
struct DeductionLine {
  int32_t record;
  int16_t code;
  uint8_t area_a;
  uint8_t area_b;
  char follows_tags;  // field 360
  char no_adjustment;  // field 361
  char spread_by;     // field 362
  Target own;
  char label[7];
};

bool text_differs(const char* own, const char* other, size_t n) {
  return !text_blank(own, n) && std::strncmp(own, other, n) != 0;
}

bool exempt_from(const AccumLine& line, int16_t code) {
  for (int16_t c : line.exempt) {
    if (c == code) return true;
  }
  return false;
}

// Whether an earnings line takes a share of the deduction.
bool counts(const DeductionLine& d, const AccumLine& line) {
  if (line.type != LINE_EARNINGS) return false;
  if (exempt_from(line, d.code)) return false;
  if (d.follows_tags == 'Y' && line.reference == 0 &&
      (text_differs(d.own.follow_tag_a, line.follow_tag_a, 8) ||
       text_differs(d.own.follow_tag_b, line.follow_tag_b, 6)))
    return false;
  if (text_differs(d.own.share_tag, line.share_tag, 8)) return false;
  if (d.own.line_class != 0 && d.own.line_class != line.line_class && cur_group_level < 2)
    return false;
  if ((d.area_a != 0 && d.area_a != line.area_a) || (d.area_b != 0 && d.area_b != line.area_b))
    return false;
  if (cur_group != 0 && cur_group != line.class_group) return false;
  return true;
}

bool one_result_line(const DeductionLine& d) {
  if (no_earnings_read != 0) return true;
  const bool has_tag_a = !text_blank(d.own.follow_tag_a, sizeof d.own.follow_tag_a);
  const bool has_tag_b = !text_blank(d.own.follow_tag_b, sizeof d.own.follow_tag_b);
  const bool tags_fit = (has_tag_a && has_tag_b) ||
                        (!has_tag_a && !has_tag_b && (d.follows_tags != 'Y' || no_tags != 0));
  return !text_blank(d.own.share_tag, sizeof d.own.share_tag) && no_reference != 0 &&
         (d.own.line_class != 0 || no_class != 0) && tags_fit;
}

void add_result(const DeductionLine& d, const Target& t, int16_t kind, double employee,
                double employer) {
  cur_class = t.line_class;
  cur_reference = t.reference;
  line_add(LINE_RESULT, d.area_a, d.area_b, d.label, d.code, t.follow_tag_a, t.follow_tag_b,
           t.share_tag, kind, employee, employer);
}

// The amount of one side; *fixed when no tax table gave it and it is not 0.
// A computed side clears the amount entered by hand on the line.
double side_amount(const DeductionLine& d, int16_t side, bool* fixed) {
  const SideFields& f = SIDE_FIELDS[side];
  const int16_t line_handle = pay_handle(PF_PAY_LINE);
  double amount = pf_get_double(PF_DEDUCTION_CODE, f.fixed);
  bool table_in_use = false;
  if (amount != 0.0) {
    const double entered = pf_get_double(PF_PAY_LINE, f.line);
    if (entered != 0.0) amount = entered;
  }
  if (amount == 0.0) {
    const int16_t table = static_cast<int16_t>(pf_get_int(PF_DEDUCTION_CODE, f.table));
    amount = 0.0;
    if (pay_load(PF_TAX_TABLE, table)) {
      tax_table_calc(side, &amount, d.area_a, d.area_b, d.own.follow_tag_a, d.own.follow_tag_b,
                     d.own.share_tag);
      table_in_use = true;
      if (pf_get_double(PF_PAY_LINE, f.line) != 0.0) {
        const double zero = 0.0;
        fld_put(GROUP_DATA, f.line, &zero, line_handle);
        int32_t record = d.record;
        rec_op(GROUP_DATA, &record, line_handle, REC_PUT);
      }
    }
  }
  if (amount == 0.0) amount = pf_get_double(PF_PAY_LINE, f.line);
  if (gross < 0.0 && !table_in_use) amount = -amount;
  *fixed = !table_in_use && amount != 0.0;
  return amount;
}

void spread(const DeductionLine& d, const double amount[2], bool any_fixed, double hours,
            double base) {
  Target own = d.own;
  own.reference = 0;
  if (any_fixed) {
    // The amount was given, not computed from the earnings: the pair keeps
    // it on record as a whole beside its shares.
    add_result(d, own, KIND_PAIR_PLUS, amount[0], amount[1]);
    add_result(d, own, KIND_PAIR_MINUS, -amount[0], -amount[1]);
  }
  double remaining[2] = {amount[0], amount[1]};
  double makeup_left = makeup;
  Target last = d.own;
  LineCursor cursor;
  AccumLine line{};
  while (line_next(&cursor, &line)) {
    if (!counts(d, line)) continue;
    Target target{};
    const bool own_tags = d.follows_tags != 'Y' || line.reference != 0;
    std::memcpy(target.follow_tag_a, own_tags ? d.own.follow_tag_a : line.follow_tag_a,
                sizeof target.follow_tag_a);
    std::memcpy(target.follow_tag_b, own_tags ? d.own.follow_tag_b : line.follow_tag_b,
                sizeof target.follow_tag_b);
    std::memcpy(target.share_tag, line.share_tag, sizeof target.share_tag);
    target.follow_tag_a[8] = '\0';
    target.follow_tag_b[6] = '\0';
    target.share_tag[8] = '\0';
    double share[2] = {0.0, 0.0};
    for (int16_t side = 0; side < 2; ++side) {
      double ratio = 0.0;
      if (d.spread_by == 'H') {
        // Both hour quantities as held (hours.minutes when that form is on).
        ratio = ratio_of(line.quantity, hours);
      } else {
        const bool makeup_side = side == 1 && d.no_adjustment == 'N';
        const double b = makeup_side ? base + makeup : base;
        if (makeup_side && line.flag == 'Y') {
          if (makeup_left == 0.0 && makeup_seen == 0) {
            ratio = 0.0;
          } else if (-makeup_left > line.amount) {
            ratio = 0.0;
            makeup_left += line.amount;
          } else {
            ratio = ratio_of(makeup_left + line.amount, b);
            makeup_left = 0.0;
          }
        } else {
          ratio = ratio_of(line.amount, b);
        }
      }
      share[side] = round_money(amount[side] * ratio);
      remaining[side] = round_money(remaining[side] - share[side]);
    }
    target.line_class = cur_group_level > 1 ? d.own.line_class : line.line_class;
    target.reference = line.reference;
    add_result(d, target, KIND_SHARE, share[0], share[1]);
    last = target;
  }
  // What rounding (or earnings outside the deduction) left over goes with
  // the last share, or stands alone under the line's own keys.
  add_result(d, last, KIND_SHARE, remaining[0], remaining[1]);
}

void deduction_line(int32_t record) {
  DeductionLine d{};
  d.record = record;
  d.code = static_cast<int16_t>(pf_get_int(PF_PAY_LINE, DL_CODE));
  cur_code = d.code;
  pay_load(PF_DEDUCTION_CODE, d.code);
  d.area_a = static_cast<uint8_t>(pf_get_int(PF_DEDUCTION_CODE, DC_AREA_A));
  d.area_b = static_cast<uint8_t>(pf_get_int(PF_DEDUCTION_CODE, DC_AREA_B));
  d.follows_tags = pf_get_char(PF_DEDUCTION_CODE, DC_FOLLOWS_TAGS);
  d.spread_by = pf_get_char(PF_DEDUCTION_CODE, DC_SPREAD_BY);
  d.no_adjustment = pf_get_char(PF_DEDUCTION_CODE, DC_NO_ADJUSTMENT);
  pf_get_text(PF_PAY_LINE, DL_FOLLOW_TAG_A, d.own.follow_tag_a, sizeof d.own.follow_tag_a);
  pf_get_text(PF_PAY_LINE, DL_FOLLOW_TAG_B, d.own.follow_tag_b, sizeof d.own.follow_tag_b);
  pf_get_text(PF_PAY_LINE, DL_SHARE_TAG, d.own.share_tag, sizeof d.own.share_tag);
  pf_get_text(PF_PAY_LINE, DL_LABEL, d.label, sizeof d.label);
  d.own.line_class = static_cast<uint8_t>(pf_get_int(PF_PAY_LINE, DL_CLASS));
  d.own.reference = pf_get_int(PF_PAY_LINE, DL_REFERENCE);

  class_lookup(d.own.line_class);
  cur_side = 0;
  cur_kind = static_cast<uint8_t>(pf_get_int(PF_DEDUCTION_CODE, DC_KIND));

  const LineSums wage = line_sums(LineSumMode::WAGE_BASE, d.code, d.area_a, d.area_b,
                                  d.own.follow_tag_a, d.own.follow_tag_b, d.own.share_tag);
  const double hours = wage.hours;
  const double base = wage.base;

  double amount[2] = {0.0, 0.0};
  bool any_fixed = false;
  for (int16_t side = 0; side < 2; ++side) {
    bool fixed = false;
    amount[side] = side_amount(d, side, &fixed);
    any_fixed = any_fixed || fixed;
  }

  if (one_result_line(d)) {
    Target t = d.own;
    t.reference = 0;
    add_result(d, t, KIND_PAIR_PLUS, amount[0], amount[1]);
  } else {
    spread(d, amount, any_fixed, hours, base);
  }
}

}  // namespace

void pay_deductions() {
  const int16_t line_handle = pay_handle(PF_PAY_LINE);
  int32_t record = pf_get_int(PF_PAY, PAY_FIRST_DEDUCTION);
  gross = pf_get_double(PF_PAY, PAY_GROSS);
  // A list that comes back to a line already done would take its amounts
  // again on every round.
  std::vector<int32_t> visited;
  while (record != 0) {
    if (std::find(visited.begin(), visited.end(), record) != visited.end()) {
      report_error(DEDUCTION_CHAIN_PLACE, CHAIN_DAMAGED, data_file_name(line_handle));
      break;
    }
    visited.push_back(record);
    // The buffer no longer holds what pay_load last read into it.
    last_read[PF_PAY_LINE] = 0;
    // A failed read leaves the buffer of an earlier line, whose link would
    // lead the walk astray.
    if (const int16_t rc = rec_op(GROUP_DATA, &record, line_handle, REC_GET); rc != 0) {
      pay_fault_note(rc);
      break;
    }
    const int32_t next = pf_get_int(PF_PAY_LINE, DL_NEXT);
    deduction_line(record);
    record = next;
  }
}
