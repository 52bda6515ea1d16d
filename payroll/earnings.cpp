// Earnings and gross pay: each earnings line of the pay priced, its gross
// amount summed, its accumulation lines added (the earnings line, one
// exemption line per exempt deduction, its key lines), the minimum-pay
// make-up worked out and gross pay written to the pay record.
#include "payroll/earnings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dialogs/messages.h"
#include "payroll/line_fields.h"
#include "payroll/lines.h"
#include "payroll/pay_fields.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "screen/screen.h"

namespace {

// Employee (file 1).
constexpr uint16_t EMP_BASE_CODE = 72;
constexpr uint16_t EMP_BASE_RATE = 73;
constexpr uint16_t EMP_STD_HOURS = 76;
// Earnings code (file 5).
constexpr uint16_t EC_RATE_OR_CASH = 146;
constexpr uint16_t EC_AREA_A = 331;
constexpr uint16_t EC_AREA_B = 332;
constexpr uint16_t EC_PREMIUM = 358;
constexpr uint16_t EC_SEPARATE = 116;
constexpr uint16_t EC_KEY_EXTRA_ONLY = 113;
constexpr uint16_t EC_EXEMPT[EXEMPT_CODES] = {121, 122, 123, 124, 125, 126, 127, 128,
                                              129, 130, 364, 365, 366, 367, 368, 369};
// Class record (file 9).
constexpr uint16_t CLASS_GROUP = 350;
constexpr uint16_t CLASS_GROUP_LEVEL = 351;

constexpr uint8_t PREMIUM_TIME_AND_HALF = 1;
constexpr uint8_t PREMIUM_DOUBLE = 2;
// The make-up tops a line up to the minimum, but never by more than this
// share of the plain minimum.
constexpr double MAKEUP_CAP_SHARE = 0.4;
constexpr uint16_t CLASS_KEY_LENGTH = 6;

// A list of pay lines that comes back to a line already walked.
constexpr int16_t EARNINGS_CHAIN_PLACE = 164;
constexpr int16_t CHAIN_BAD_LINK = 34;

bool blank(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text != ' ') return false;
  return true;
}

// Walks a pay's list of file-14 lines from first along field 6, calling
// line_read(result of the read) after each read and visit() after each good
// one. A failed read ends the walk (the buffer would still hold the line
// before it); so does a link back to a line already walked, reported once.
template <typename Read, typename Visit>
void line_chain_walk(int32_t first, Read line_read, Visit visit) {
  const int16_t handle = pay_handle(PF_PAY_LINE);
  std::vector<int32_t> walked;
  for (int32_t record = first; record != 0;) {
    if (std::find(walked.begin(), walked.end(), record) != walked.end()) {
      report_error(EARNINGS_CHAIN_PLACE, CHAIN_BAD_LINK, data_file_name(handle));
      return;
    }
    walked.push_back(record);
    // The buffer no longer holds what pay_load last read into it.
    last_read[PF_PAY_LINE] = 0;
    int32_t n = record;
    const int16_t rc = rec_op(GROUP_DATA, &n, handle, REC_GET);
    line_read(rc);
    if (rc != 0) {
      pay_fault_note(rc);
      return;
    }
    visit();
    int32_t next = 0;
    fld_get(GROUP_DATA, LINE_NEXT, &next, handle);
    record = next;
  }
}

// The fields of an earnings line and of its code.
struct EarningsLine {
  int16_t code = 0;
  char rate_or_cash[2] = {};
  uint8_t area_a = 0;
  uint8_t area_b = 0;
  uint8_t premium = 0;
  char separate[2] = {};
  char key_extra_only[2] = {};
  int16_t exempt[EXEMPT_CODES] = {};
  int32_t day = 0;
  char key[7] = {};
  uint8_t line_class = 0;
  double hours = 0.0;
  double rate = 0.0;
  char rate_priced[2] = {};
  double extra_quantity = 0.0;
  double extra_rate = 0.0;
  char follow_tag_a[9] = {};
  char follow_tag_b[7] = {};
  char share_tag[9] = {};
  int32_t reference = 0;
};

// The line in file 14's buffer and its code, which is in file 5's buffer
// when it is in use and otherwise the code last loaded there.
void read_earnings_line(EarningsLine* e) {
  // Through the payroll field readers: whatever type and length the
  // dictionary gives a field, nothing lands outside these members.
  constexpr int16_t line_file = PF_PAY_LINE;
  constexpr int16_t code_file = PF_EARNINGS_CODE;
  e->code = static_cast<int16_t>(pf_get_int(line_file, LINE_CODE));
  pay_load(code_file, e->code);
  pf_get_text(code_file, EC_RATE_OR_CASH, e->rate_or_cash, sizeof e->rate_or_cash);
  e->area_a = static_cast<uint8_t>(pf_get_int(code_file, EC_AREA_A));
  e->area_b = static_cast<uint8_t>(pf_get_int(code_file, EC_AREA_B));
  e->premium = static_cast<uint8_t>(pf_get_int(code_file, EC_PREMIUM));
  pf_get_text(code_file, EC_SEPARATE, e->separate, sizeof e->separate);
  pf_get_text(code_file, EC_KEY_EXTRA_ONLY, e->key_extra_only, sizeof e->key_extra_only);
  for (int i = 0; i < EXEMPT_CODES; ++i) e->exempt[i] = static_cast<int16_t>(pf_get_int(code_file, EC_EXEMPT[i]));
  e->day = pf_get_int(line_file, LINE_DAY);
  pf_get_text(line_file, LINE_LABEL, e->key, sizeof e->key);
  e->line_class = static_cast<uint8_t>(pf_get_int(line_file, LINE_CLASS));
  e->hours = pf_get_double(line_file, LINE_HOURS);
  e->rate = pf_get_double(line_file, LINE_RATE);
  pf_get_text(line_file, LINE_RATE_PRICED, e->rate_priced, sizeof e->rate_priced);
  e->extra_quantity = pf_get_double(line_file, LINE_EXTRA_QUANTITY);
  e->extra_rate = pf_get_double(line_file, LINE_EXTRA_RATE);
  pf_get_text(line_file, LINE_FOLLOW_TAG_A, e->follow_tag_a, sizeof e->follow_tag_a);
  pf_get_text(line_file, LINE_FOLLOW_TAG_B, e->follow_tag_b, sizeof e->follow_tag_b);
  pf_get_text(line_file, LINE_SHARE_TAG, e->share_tag, sizeof e->share_tag);
  e->reference = pf_get_int(line_file, LINE_REFERENCE);
}

void build_class_key(int16_t class_number) { xsprintf(scratch_text, "~~~%03d", class_number); }

// One earnings line priced and its accumulation lines added.
void earnings_line() {
  EarningsLine e;
  read_earnings_line(&e);
  const bool separate = e.separate[0] == 'Y';
  const bool rate_priced = e.rate_priced[0] == 'Y';
  const double hours = hours_from_hm(e.hours);

  class_lookup(e.line_class);
  if (e.line_class != 0) no_class = 0;
  if (!blank(e.follow_tag_a) || !blank(e.follow_tag_b)) no_tags = 0;
  if (e.reference != 0) no_reference = 0;

  if (separate && e.rate_or_cash[0] == 'N') noncash_total += e.rate;

  double amount = rate_priced ? hours * e.rate : e.rate;
  const bool premium = e.premium == PREMIUM_TIME_AND_HALF || e.premium == PREMIUM_DOUBLE;
  double key_amount = rate_priced && premium && emp_rate != 0.0 ? emp_rate * hours : amount;
  amount = round_money(amount);

  if (separate) {
    key_amount = 0.0;
    separate_total = round_money(separate_total + amount);
  } else if (rate_priced) {
    const double plain_minimum = hours * pay_control.hourly_minimum;
    double minimum = plain_minimum;
    if (e.premium == PREMIUM_TIME_AND_HALF) minimum *= 1.5;
    if (e.premium == PREMIUM_DOUBLE) minimum *= 2.0;
    if ((amount >= 0.0 && amount < minimum) || (amount < 0.0 && amount > minimum)) {
      // The cap bounds the size of the shortfall: for a negative line
      // (negative hours) both are negative, and taking the smaller of the
      // two would turn every shortfall into the whole cap.
      double shortfall = minimum - amount;
      const double cap = std::fabs(plain_minimum * MAKEUP_CAP_SHARE);
      if (std::fabs(shortfall) > cap) shortfall = shortfall < 0.0 ? -cap : cap;
      makeup = round_money(makeup + shortfall);
    }
  }

  const double extra = e.extra_quantity * e.extra_rate;
  amount = round_money(amount + extra);
  key_amount = round_money(key_amount + extra);
  gross = round_money(gross + amount);

  for (int i = 0; i < EXEMPT_CODES; ++i) cur_exempt[i] = e.exempt[i];
  cur_reference = e.reference;
  cur_class = e.line_class;
  // Deduction steps that spread employer amounts treat the line as one of
  // a separate code when its flag is 'Y': the line's own code decides.
  earnings_line_flag = separate ? 'Y' : 'N';
  line_add(LINE_EARNINGS, e.area_a, e.area_b, "", 0, e.follow_tag_a, e.follow_tag_b, e.share_tag,
           e.day, e.hours, amount);

  cur_group = 0;
  for (int i = 0; i < EXEMPT_CODES; ++i) {
    if (e.exempt[i] == 0) continue;
    cur_code = e.exempt[i];
    cur_class = 0;
    line_add(LINE_EXEMPTION, e.area_a, e.area_b, "", e.exempt[i], e.follow_tag_a, e.follow_tag_b,
             e.share_tag, 0, e.hours, amount);
  }

  double key_hours = e.hours;
  if (e.key_extra_only[0] == 'T') {
    amount = round_money(hours_from_hm(e.extra_quantity) * e.extra_rate);
    key_amount = amount;
    key_hours = 0.0;
  }
  cur_class = e.line_class;
  if (!blank(e.key) && !separate)
    line_add(LINE_KEY, 0, 0, e.key, 0, e.follow_tag_a, e.follow_tag_b, e.share_tag, e.day,
             key_hours, key_amount);
  if (e.line_class != 0) {
    build_class_key(e.line_class);
    char class_key[CLASS_KEY_LENGTH + 1];
    bytes_copy(class_key, scratch_text, CLASS_KEY_LENGTH);
    class_key[CLASS_KEY_LENGTH] = '\0';
    cur_class = e.line_class;
    line_add(LINE_KEY, 0, 0, class_key, 0, e.follow_tag_a, e.follow_tag_b, e.share_tag, e.day,
             key_hours, amount);
  }
}

}  // namespace

bool pay_load(int16_t file, int32_t record) {
  const int16_t handle = pay_handle(file);
  if (handle < 0 || record <= 0) return false;
  // The buffer holds it already: still in use, as the memo of the pay's
  // reads knows or the file says.
  if (record == last_read[file]) return rec_memo_holds(record, handle) || rec_probe_open(record, handle) == REC_LIVE;
  // A record not in use leaves the buffer as it was.
  if (rec_get_live(GROUP_DATA, record, handle) != REC_LIVE) return false;
  last_read[file] = record;
  return true;
}

int16_t class_lookup(int16_t class_number) {
  build_class_key(class_number);
  cur_group = 0;
  cur_group_level = 0;
  if (class_number <= 0) return 0;
  uint8_t key[KEY_MAX] = {};
  bytes_copy(key, scratch_text, CLASS_KEY_LENGTH);
  const int32_t found = idx_find(key, CLASS_KEY_LENGTH, IDX_FIRST, pay_handle(PF_ASSIGNMENT_INDEX));
  if (found < 0) return 0;
  const int16_t classes = pay_handle(PF_ASSIGNMENT);
  int32_t n = found;
  // The record read here is not the one pay_load last read into this
  // buffer; forget that one.
  last_read[PF_ASSIGNMENT] = 0;
  if (rec_op(GROUP_DATA, &n, classes, REC_GET) != 0) return 0;
  cur_group = static_cast<uint8_t>(pf_get_int(PF_ASSIGNMENT, CLASS_GROUP));
  cur_group_level = static_cast<uint8_t>(pf_get_int(PF_ASSIGNMENT, CLASS_GROUP_LEVEL));
  return 0;
}

void pay_earnings(int16_t hand_entered) {
  const int16_t pay = pay_handle(PF_PAY);
  const int16_t lines = pay_handle(PF_PAY_LINE);
  makeup = noncash_total = separate_total = gross = 0.0;

  emp_rate = pf_get_double(PF_EMPLOYEE, EMP_BASE_RATE);
  const auto base_code = static_cast<int16_t>(pf_get_int(PF_EMPLOYEE, EMP_BASE_CODE));
  if (pay_load(PF_EARNINGS_CODE, base_code)) {
    const char rate_or_cash = pf_get_char(PF_EARNINGS_CODE, EC_RATE_OR_CASH);
    const double std_hours = hours_from_hm(pf_get_double(PF_EMPLOYEE, EMP_STD_HOURS));
    if (rate_or_cash != 'Y') emp_rate = std_hours == 0.0 ? 0.0 : emp_rate / std_hours;
  }

  int32_t first = 0;
  fld_get(GROUP_DATA, PAY_FIRST_EARNINGS, &first, pay);
  line_chain_walk(
      first, [](int16_t rc) { no_earnings_read = rc; }, earnings_line);

  fld_put(GROUP_DATA, PAY_GROSS, &gross, pay);
  if (hand_entered == 1) {
    fld_get(GROUP_DATA, PAY_FIRST_DEDUCTION, &first, pay);
    line_chain_walk(
        first, [](int16_t) {},
        [lines] {
          double entered = 0.0;
          fld_get(GROUP_DATA, LINE_EMPLOYEE_AMOUNT, &entered, lines);
          gross -= entered;
        });
  }
  fld_put(GROUP_DATA, PAY_NET, &gross, pay);
  fld_get(GROUP_DATA, PAY_GROSS, &gross, pay);
  fld_put(GROUP_DATA, PAY_SEPARATE, &separate_total, pay);

  const bool negative = gross < 0.0;
  if (negative) makeup = -makeup;
  if (makeup != 0.0) {
    makeup_seen = 1;
    if (makeup > separate_total) makeup = separate_total;
    makeup = round_money(makeup - separate_total);
  }
  if (negative) makeup = -makeup;
}
