// Tidying a pay's stored lines before its amounts are computed: the
// rounding adjustment of rate-priced earnings (one unit of a code's last
// line split off into a line whose rate takes up the rounding difference,
// marked 1 in field 400 so that the next run folds it back first), and the
// merge of deduction lines that describe the same deduction.
//
//  MergeKey (30 bytes, zeroed before the fields are read in)
//  OFFSET SIZE  FIELD
//       0    2  code 280        big-endian as stored
//       2    8  tag 281
//      10    6  tag 282         the first 16 bytes decide whether two lines
//      16    8  tag 48          may merge at all
//      25    4  reference 404   big-endian as stored
#include <cstring>

#include "payroll/earnings.h"
#include "payroll/line_fields.h"
#include "payroll/pay_fields.h"
#include "payroll/posting.h"
#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace {

// Earnings code (file 5).
constexpr uint16_t CODE_FIELD_116 = 116;
constexpr uint16_t CODE_FIELD_113 = 113;

constexpr int32_t ADJUSTMENT_MARK = 1;
constexpr double ONE_UNIT = 1.0;
constexpr int16_t ROUNDING_WALK_PLACE = 161;
constexpr int16_t MERGE_WALK_PLACE = 162;

// The fields that tell whether two earnings lines of one code describe the
// same work, each in an 8-byte slot.
constexpr uint16_t MATCH_FIELDS[] = {280, 281, 282, 48, 49, 290, 325};
constexpr size_t MATCH_SLOT = 8;
constexpr size_t MATCH_AREA = 57;
// The fields an adjustment line does not take over from the line it is
// split from.
constexpr uint16_t CLEAR_FIELDS[] = {6, 7, 283, 284, 285, 288, 289, 291, 292};

constexpr size_t MERGE_KEY_SIZE = 30;
constexpr size_t MK_CODE = 0;
constexpr size_t MK_FOLLOW_TAG_A = 2;
constexpr size_t MK_FOLLOW_TAG_B = 10;
constexpr size_t MK_SHARE_TAG = 16;
constexpr size_t MK_REFERENCE = 25;
constexpr size_t MK_SAME_DEDUCTION = 16;
constexpr size_t FOLLOW_TAG_A_WIDTH = 8;
constexpr size_t FOLLOW_TAG_B_WIDTH = 6;
constexpr size_t SHARE_TAG_WIDTH = 8;

struct MergeKey {
  uint8_t bytes[MERGE_KEY_SIZE];
};

// The earnings code whose run of lines is being looked at.
int32_t run_code = 0;
// A walk of this pay's earnings lines met a line it could not read or came
// back to a line it had passed (reported where met): the step ends.
bool walk_broken = false;

// The next record of a walk, unless the walk must end.
bool step_to(ChainWalk* walk, int32_t record) {
  if (!chain_visit(walk, record) ||
      pf_rec_op(PF_PAY_LINE, record, REC_GET) != 0) {
    walk_broken = true;
    return false;
  }
  return true;
}

struct MatchArea {
  uint8_t bytes[MATCH_AREA];
};

MatchArea match_fields() {
  MatchArea area{};
  size_t offset = 0;
  for (const uint16_t field : MATCH_FIELDS) {
    uint8_t value[FIELD_TEXT_SIZE] = {};
    fld_get(GROUP_DATA, field, value, pay_handle(PF_PAY_LINE));
    bytes_copy(area.bytes + offset, value, MATCH_SLOT);
    offset += MATCH_SLOT;
  }
  return area;
}

bool read_line(int32_t record) { return pf_rec_op(PF_PAY_LINE, record, REC_GET) == 0; }

// The first line of the run from start whose marker is the adjustment's; 0
// when none is.
int32_t find_adjustment(int32_t start) {
  ChainWalk walk{PF_PAY_LINE, ROUNDING_WALK_PLACE};
  for (int32_t record = start; record != 0;) {
    if (!step_to(&walk, record) || !same_code()) return 0;
    if (pf_get_int(PF_PAY_LINE, LINE_KIND) == ADJUSTMENT_MARK) return record;
    record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  }
  return 0;
}

// An adjustment left by an earlier run goes back into the line it was
// split from; with no such line it stays as an ordinary line.
void fold_back(int32_t start) {
  const int32_t adjustment = find_adjustment(start);
  if (adjustment == 0) return;
  const MatchArea own = match_fields();
  int32_t origin = 0;
  ChainWalk walk{PF_PAY_LINE, ROUNDING_WALK_PLACE};
  chain_visit(&walk, adjustment);
  for (int32_t record = pf_get_int(PF_PAY_LINE, LINE_PREV); record != 0;) {
    if (!step_to(&walk, record) || !same_code()) break;
    const MatchArea other = match_fields();
    if (bytes_compare(other.bytes, own.bytes, MATCH_AREA) == 0) {
      origin = record;
      break;
    }
    record = pf_get_int(PF_PAY_LINE, LINE_PREV);
  }
  if (walk_broken) return;
  if (origin == 0) {
    if (!read_line(adjustment)) return;
    pf_put_int(PF_PAY_LINE, LINE_KIND, 0);
    pf_rec_op(PF_PAY_LINE, adjustment, REC_PUT);
    return;
  }
  pf_put_double(PF_PAY_LINE, LINE_HOURS,
                pf_get_double(PF_PAY_LINE, LINE_HOURS) + ONE_UNIT);
  pf_rec_op(PF_PAY_LINE, origin, REC_PUT);
  LineList list{};
  list_read(&list, LIST_EARNINGS);
  list.current = adjustment;
  list_remove(&list);
  list_write(list, LIST_EARNINGS);
}

// Prices the run from start. False when its lines have different rates (or
// the run cannot be read); otherwise its single rate, total time, the sum of
// its lines' amounts and its last line.
bool check_run(int32_t start, double* rate, double* total, double* sum, int32_t* last) {
  *rate = 0.0;
  *total = 0.0;
  *sum = 0.0;
  *last = 0;
  ChainWalk walk{PF_PAY_LINE, ROUNDING_WALK_PLACE};
  for (int32_t record = start; record != 0;) {
    if (!step_to(&walk, record)) return false;
    if (!same_code()) break;
    const double quantity = pf_get_double(PF_PAY_LINE, LINE_HOURS);
    *total = time_add(quantity, *total);
    const double line_rate = pf_get_double(PF_PAY_LINE, LINE_RATE);
    if (line_rate != *rate && *rate != 0.0) return false;
    *rate = line_rate;
    *sum = round_money(*sum + round_money(hours_from_hm(quantity) * *rate));
    *last = record;
    record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  }
  return *last != 0;
}

// One unit of the last line becomes a line of its own whose rate makes the
// run add up to combined. -1 when that line could not be added (the last
// line is given its unit back).
int16_t adjust(int32_t last, double combined, double sum) {
  if (!read_line(last)) return 0;
  const double rate = pf_get_double(PF_PAY_LINE, LINE_RATE);
  const double quantity = pf_get_double(PF_PAY_LINE, LINE_HOURS);
  const double hours = hours_from_hm(quantity);
  sum = round_money(sum - round_money(hours * rate));
  pf_put_double(PF_PAY_LINE, LINE_HOURS, quantity - ONE_UNIT);
  if (pf_rec_op(PF_PAY_LINE, last, REC_PUT) != 0) return 0;
  sum = round_money(sum + round_money((hours - ONE_UNIT) * rate));
  const double difference = round_money(combined - sum);
  const uint8_t zeros[FIELD_TEXT_SIZE] = {};
  for (const uint16_t field : CLEAR_FIELDS)
    fld_put(GROUP_DATA, field, zeros, pay_handle(PF_PAY_LINE));
  pf_put_double(PF_PAY_LINE, LINE_RATE, difference);
  pf_put_double(PF_PAY_LINE, LINE_HOURS, ONE_UNIT);
  pf_put_int(PF_PAY_LINE, LINE_KIND, ADJUSTMENT_MARK);
  LineList list{};
  list_read(&list, LIST_EARNINGS);
  list.current = last;
  if (list_insert(&list) == 1) {
    if (read_line(last)) {
      pf_put_double(PF_PAY_LINE, LINE_HOURS,
                    pf_get_double(PF_PAY_LINE, LINE_HOURS) + ONE_UNIT);
      pf_rec_op(PF_PAY_LINE, last, REC_PUT);
    }
    return -1;
  }
  list_write(list, LIST_EARNINGS);
  return 0;
}

MergeKey merge_key() {
  MergeKey key{};
  put_be16(key.bytes + MK_CODE, static_cast<uint16_t>(pf_get_int(PF_PAY_LINE, LINE_CODE)));
  pf_get_bytes(PF_PAY_LINE, LINE_FOLLOW_TAG_A, key.bytes + MK_FOLLOW_TAG_A, FOLLOW_TAG_A_WIDTH);
  pf_get_bytes(PF_PAY_LINE, LINE_FOLLOW_TAG_B, key.bytes + MK_FOLLOW_TAG_B, FOLLOW_TAG_B_WIDTH);
  pf_get_bytes(PF_PAY_LINE, LINE_SHARE_TAG, key.bytes + MK_SHARE_TAG, SHARE_TAG_WIDTH);
  put_be32(key.bytes + MK_REFERENCE,
           static_cast<uint32_t>(pf_get_int(PF_PAY_LINE, LINE_REFERENCE)));
  return key;
}

bool share_tag_blank(const MergeKey& key) {
  for (size_t i = 0; i < SHARE_TAG_WIDTH; ++i) {
    const uint8_t c = key.bytes[MK_SHARE_TAG + i];
    if (c != ' ' && c != 0) return false;
  }
  return true;
}

int32_t reference_of(const MergeKey& key) {
  return static_cast<int32_t>(get_be32(key.bytes + MK_REFERENCE));
}

// Whether two lines of the same deduction still differ in the earnings
// they belong to.
bool separate(const MergeKey& line, const MergeKey& reference) {
  if (!share_tag_blank(line) && !share_tag_blank(reference) &&
      bytes_compare(line.bytes + MK_SHARE_TAG, reference.bytes + MK_SHARE_TAG,
                    SHARE_TAG_WIDTH) != 0)
    return true;
  const int32_t own = reference_of(line);
  const int32_t other = reference_of(reference);
  return own != 0 && other != 0 && own != other;
}

}  // namespace

bool same_code() { return pf_get_int(PF_PAY_LINE, LINE_CODE) == run_code; }

int16_t pay_rate_rounding() {
  int32_t handled = 0;
  walk_broken = false;
  ChainWalk walk{PF_PAY_LINE, ROUNDING_WALK_PLACE};
  for (int32_t record = pf_get_int(PF_PAY, PAY_FIRST_EARNINGS); record != 0;) {
    if (!step_to(&walk, record)) return 0;
    const int32_t code = pf_get_int(PF_PAY_LINE, LINE_CODE);
    if (code == handled) {
      record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
      continue;
    }
    handled = 0;
    pay_load(PF_EARNINGS_CODE, code);
    const int32_t field116 = pf_get_int(PF_EARNINGS_CODE, CODE_FIELD_116);
    const int32_t field113 = pf_get_int(PF_EARNINGS_CODE, CODE_FIELD_113);
    if (pf_get_int(PF_PAY_LINE, LINE_RATE_PRICED) != 'Y' || field116 == 'Y' || field113 == 'T') {
      handled = code;
      record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
      continue;
    }
    run_code = code;
    fold_back(record);
    if (walk_broken) return 0;
    double rate = 0.0;
    double total = 0.0;
    double sum = 0.0;
    int32_t last = 0;
    const bool single_rate = check_run(record, &rate, &total, &sum, &last);
    if (walk_broken) return 0;
    if (single_rate) {
      const double combined = round_money(hours_from_hm(total) * rate);
      if (combined != sum && adjust(last, combined, sum) != 0) return -1;
    }
    handled = code;
    // On from the run's first line, whose followers of this code are passed
    // over; it is read again since an adjustment may follow it now.
    if (!read_line(record)) return 0;
    record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  }
  return 0;
}

void pay_merge_deductions() {
  LineList list{};
  list_read(&list, LIST_DEDUCTIONS);
  int32_t reference = 0;
  MergeKey reference_key{};
  ChainWalk walk{PF_PAY_LINE, MERGE_WALK_PLACE};
  for (int32_t record = list.first; record != 0;) {
    if (!chain_visit(&walk, record) || !read_line(record)) break;
    // Removing a line leaves a neighbour in the record buffer: the walk goes
    // on from the link read before.
    const int32_t next = pf_get_int(PF_PAY_LINE, LINE_NEXT);
    if (pf_get_int(PF_PAY_LINE, LINE_KIND) != 0) {
      list.current = record;
      list_remove(&list);
      record = next;
      continue;
    }
    const MergeKey key = merge_key();
    // With no reference line yet, the first line becomes it whatever its
    // key: an all-zero key is no reference.
    if (reference == 0 ||
        bytes_compare(key.bytes, reference_key.bytes, MK_SAME_DEDUCTION) != 0 ||
        separate(key, reference_key)) {
      reference = record;
      reference_key = key;
      record = next;
      continue;
    }
    const double employee = pf_get_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT);
    const double employer = pf_get_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT);
    list.current = record;
    list_remove(&list);
    if (read_line(reference)) {
      pf_put_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT,
                    pf_get_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT) + employee);
      pf_put_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT,
                    pf_get_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT) + employer);
      if (!share_tag_blank(key)) {
        char tag[SHARE_TAG_WIDTH + 1] = {};
        bytes_copy(tag, key.bytes + MK_SHARE_TAG, SHARE_TAG_WIDTH);
        pf_put_text(PF_PAY_LINE, LINE_SHARE_TAG, tag);
      }
      if (reference_of(key) != 0) pf_put_int(PF_PAY_LINE, LINE_REFERENCE, reference_of(key));
      pf_rec_op(PF_PAY_LINE, reference, REC_PUT);
    }
    record = next;
  }
  list_write(list, LIST_DEDUCTIONS);
}
