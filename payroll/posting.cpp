// Posting: each result line of the calculation goes into the pay's list of
// deduction lines (file 14), net pay and its split are stored in the pay
// record, and the record is marked calculated. The doubly linked lists of
// file 14 (fields 6 next and 7 previous, 0 at the ends; first and last in
// pay fields 8/9 for earnings and 10/11 for deductions) are kept here.
//
// The deduction list is in ascending code order (field 280) and, within a
// code, in the order of the 28-byte PostKey, compared as unsigned bytes:
//
//  PostKey
//  OFFSET SIZE  FIELD
//       0    8  tag 281   stored bytes of a line; a result's text, NUL-less,
//       8    6  tag 282   padded with zero bytes
//      14    8  tag 48
//      22    1  result kind   field 400 of a line; low byte of a result's day
//      23    1  class         field 290
//      24    4  reference     field 404, signed 32-bit big-endian as stored
#include "payroll/posting.h"

#include <cstring>
#include <vector>

#include "dialogs/messages.h"
#include "payroll/line_fields.h"
#include "payroll/pay_fields.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"

namespace {

// Employee (file 1).
constexpr uint16_t EMP_HAS_DIRECT = 68;
constexpr uint16_t EMP_DIRECT_AMOUNT = 70;
constexpr uint16_t EMP_DIRECT_RULE = 71;

constexpr int16_t POST_WALK_PLACE = 160;
constexpr int16_t CLEAR_PLACE = 13;

constexpr size_t POST_KEY_SIZE = 28;
constexpr size_t PK_FOLLOW_TAG_A = 0;
constexpr size_t PK_FOLLOW_TAG_B = 8;
constexpr size_t PK_SHARE_TAG = 14;
constexpr size_t PK_KIND = 22;
constexpr size_t PK_CLASS = 23;
constexpr size_t PK_REFERENCE = 24;
constexpr size_t FOLLOW_TAG_A_WIDTH = 8;
constexpr size_t FOLLOW_TAG_B_WIDTH = 6;
constexpr size_t SHARE_TAG_WIDTH = 8;
constexpr size_t LABEL_WIDTH = 6;

struct PostKey {
  uint8_t bytes[POST_KEY_SIZE];
};

void key_text(uint8_t* out, const char* text, size_t width) {
  bytes_fill(out, 0, width);
  bytes_copy(out, text, strnlen(text, width));
}

PostKey result_key(const AccumLine& line) {
  PostKey key{};
  key_text(key.bytes + PK_FOLLOW_TAG_A, line.follow_tag_a, FOLLOW_TAG_A_WIDTH);
  key_text(key.bytes + PK_FOLLOW_TAG_B, line.follow_tag_b, FOLLOW_TAG_B_WIDTH);
  key_text(key.bytes + PK_SHARE_TAG, line.share_tag, SHARE_TAG_WIDTH);
  key.bytes[PK_KIND] = static_cast<uint8_t>(line.day);
  key.bytes[PK_CLASS] = line.line_class;
  put_be32(key.bytes + PK_REFERENCE, static_cast<uint32_t>(line.reference));
  return key;
}

// The key of the line in the file-14 record buffer.
PostKey stored_key() {
  PostKey key{};
  pf_get_bytes(PF_PAY_LINE, LINE_FOLLOW_TAG_A, key.bytes + PK_FOLLOW_TAG_A, FOLLOW_TAG_A_WIDTH);
  pf_get_bytes(PF_PAY_LINE, LINE_FOLLOW_TAG_B, key.bytes + PK_FOLLOW_TAG_B, FOLLOW_TAG_B_WIDTH);
  pf_get_bytes(PF_PAY_LINE, LINE_SHARE_TAG, key.bytes + PK_SHARE_TAG, SHARE_TAG_WIDTH);
  key.bytes[PK_KIND] = static_cast<uint8_t>(pf_get_int(PF_PAY_LINE, LINE_KIND));
  key.bytes[PK_CLASS] = static_cast<uint8_t>(pf_get_int(PF_PAY_LINE, LINE_CLASS));
  put_be32(key.bytes + PK_REFERENCE,
           static_cast<uint32_t>(pf_get_int(PF_PAY_LINE, LINE_REFERENCE)));
  return key;
}

// A text of an accumulation line, terminated within its array.
template <size_t N>
void put_line_text(uint16_t field, const char (&text)[N]) {
  char copy[N + 1] = {};
  bytes_copy(copy, text, strnlen(text, N));
  pf_put_text(PF_PAY_LINE, field, copy);
}

void new_line_fields(const AccumLine& line) {
  pf_put_int(PF_PAY_LINE, LINE_PAY, pay_recno);
  pf_put_int(PF_PAY_LINE, LINE_CODE, line.code);
  pf_put_int(PF_PAY_LINE, LINE_COUNT, 1);
  pf_put_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT, line.quantity);
  pf_put_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT, line.amount);
  put_line_text(LINE_FOLLOW_TAG_A, line.follow_tag_a);
  put_line_text(LINE_FOLLOW_TAG_B, line.follow_tag_b);
  put_line_text(LINE_SHARE_TAG, line.share_tag);
  pf_put_int(PF_PAY_LINE, LINE_REFERENCE, line.reference);
  char employee[FIELD_TEXT_SIZE];
  pf_get_text(PF_PAY, PAY_EMPLOYEE_NO, employee);
  pf_put_text(PF_PAY_LINE, LINE_EMPLOYEE_NO, employee);
  put_line_text(LINE_LABEL, line.label);
  pf_put_int(PF_PAY_LINE, LINE_CLASS, line.line_class);
  pf_put_int(PF_PAY_LINE, LINE_KIND, static_cast<uint8_t>(line.day));
}

void list_fields(int16_t which, uint16_t* first, uint16_t* last) {
  const bool earnings = which == LIST_EARNINGS;
  *first = earnings ? PAY_FIRST_EARNINGS : PAY_FIRST_DEDUCTION;
  *last = earnings ? PAY_LAST_EARNINGS : PAY_LAST_DEDUCTION;
}

}  // namespace

int16_t pay_post() {
  double net = pf_get_double(PF_PAY, PAY_GROSS);
  LineCursor cursor;
  AccumLine line;
  while (line_next(&cursor, &line)) {
    if (line.type != LINE_RESULT) continue;
    if (post_result(line) == 1) return 1;
    net = round_money(net - line.quantity);
  }
  pf_put_double(PF_PAY, PAY_NET, net);
  return 0;
}

int16_t post_result(const AccumLine& line) {
  const PostKey key = result_key(line);
  LineList list{};
  list_read(&list, LIST_DEDUCTIONS);
  list.current = 0;
  ChainWalk walk{PF_PAY_LINE, POST_WALK_PLACE};
  for (int32_t record = list.first; record != 0;) {
    // A list that cannot be read to its place, or that runs in a circle,
    // takes no new line: the pay stays uncalculated and the run ends.
    if (!chain_visit(&walk, record)) return 1;
    if (pf_rec_op(PF_PAY_LINE, record, REC_GET) != 0) return 1;
    const int32_t code = pf_get_int(PF_PAY_LINE, LINE_CODE);
    if (code > line.code) break;
    const PostKey stored = stored_key();
    const int order = bytes_compare(stored.bytes, key.bytes, POST_KEY_SIZE);
    if (code == line.code && order > 0) break;
    list.current = record;
    if (code == line.code && order == 0) {
      pf_put_double(PF_PAY_LINE, LINE_EMPLOYEE_AMOUNT, line.quantity);
      pf_put_double(PF_PAY_LINE, LINE_EMPLOYER_AMOUNT, line.amount);
      if (!text_blank(line.label, LABEL_WIDTH)) put_line_text(LINE_LABEL, line.label);
      pf_rec_op(PF_PAY_LINE, record, REC_PUT);
      return 0;
    }
    record = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  }
  if (line.quantity == 0.0 && line.amount == 0.0) return 0;
  rec_clear(GROUP_DATA, PF_PAY_LINE);
  new_line_fields(line);
  if (list_insert(&list) == 1) return 1;
  list_write(list, LIST_DEDUCTIONS);
  return 0;
}

void pay_split() {
  const double x = pf_get_double(PF_PAY, PAY_NET) - noncash_total;
  double direct = 0.0;
  if (pf_get_int(PF_EMPLOYEE, EMP_HAS_DIRECT) != 0) {
    const double part = pf_get_double(PF_EMPLOYEE, EMP_DIRECT_AMOUNT);
    direct = round_money(pf_get_int(PF_EMPLOYEE, EMP_DIRECT_RULE) == 'D' ? part : x - part);
  }
  // The direct part lies between 0 and the amount paid, on either side of
  // 0: a negative pay takes no positive direct payment.
  if (x >= 0.0 ? (direct < 0.0 || direct > x) : (direct < x || direct > 0.0)) direct = 0.0;
  pf_put_double(PF_PAY, PAY_DIRECT, direct);
  pf_put_double(PF_PAY, PAY_CHEQUE, round_money(x - direct));
}

void pay_mark() {
  pf_put_int(PF_PAY, PAY_MARK, CALCULATED_MARK);
  pf_rec_op(PF_PAY, pay_recno, REC_PUT);
}

void list_read(LineList* list, int16_t which) {
  uint16_t first = 0;
  uint16_t last = 0;
  list_fields(which, &first, &last);
  list->first = pf_get_int(PF_PAY, first);
  list->last = pf_get_int(PF_PAY, last);
}

void list_write(const LineList& list, int16_t which) {
  uint16_t first = 0;
  uint16_t last = 0;
  list_fields(which, &first, &last);
  pf_put_int(PF_PAY, first, list.first);
  pf_put_int(PF_PAY, last, list.last);
  pf_rec_op(PF_PAY, pay_recno, REC_PUT);
}

namespace {

// prev's next becomes after_prev and next's previous before_next; at an end
// of the list, its first or last line.
void join(LineList* list, int32_t prev, int32_t after_prev, int32_t next, int32_t before_next) {
  if (prev != 0)
    link_update(prev, nullptr, &after_prev, nullptr, nullptr);
  else
    list->first = after_prev;
  if (next != 0)
    link_update(next, &before_next, nullptr, nullptr, nullptr);
  else
    list->last = before_next;
}

}  // namespace

int16_t list_insert(LineList* list) {
  const int16_t lines = pay_handle(PF_PAY_LINE);
  const int32_t pred = list->current;
  // The new line's neighbours, so that it is written with its links: after
  // pred, before what followed pred (a failed read of pred leaves none), or
  // first, before the list's first line.
  int32_t next = list->first;
  if (pred != 0) {
    uint8_t* buffer = rec_buffer(lines);
    const uint16_t length = open_record_length(lines);
    if (buffer == nullptr || length == 0) return 1;
    // Kept across calls: an insertion makes no allocation once it has one.
    static std::vector<uint8_t> line;
    line.assign(buffer, buffer + length);
    next = pf_rec_op(PF_PAY_LINE, pred, REC_GET) == 0 ? pf_get_int(PF_PAY_LINE, LINE_NEXT) : 0;
    bytes_copy(buffer, line.data(), length);
  }
  pf_put_int(PF_PAY_LINE, LINE_PREV, pred);
  pf_put_int(PF_PAY_LINE, LINE_NEXT, next);
  int32_t added = 0;
  if (rec_op(GROUP_DATA, &added, lines, REC_ADD) != 0) return 1;
  list->added = added;
  if (list->first == 0 && list->last == 0) {
    list->first = list->last = added;
    return 0;
  }
  join(list, pred, added, next, added);
  return 0;
}

void list_remove(LineList* list) {
  const int32_t record = list->current;
  if (pf_rec_op(PF_PAY_LINE, record, REC_GET) != 0) return;
  const int32_t next = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  const int32_t prev = pf_get_int(PF_PAY_LINE, LINE_PREV);
  pf_rec_op(PF_PAY_LINE, record, REC_DELETE);
  join(list, prev, next, next, prev);
}

int16_t rec_clear(int16_t group, int16_t file) {
  const int16_t handle = pay_handle(file);
  bool any = false;
  FieldDesc* fd = dict_fields(handle);
  for (; fd != nullptr && fd->group != FD_END_GROUP; ++fd) {
    if (fd->group != group) continue;
    any = true;
    uint8_t* value = fd_value(fd);
    if (value != nullptr) bytes_fill(value, fd->type == 'T' ? ' ' : 0, fd->length);
    if (fd->track == 'Y') fd->track = 'N';
  }
  if (any) return 0;
  return report_error(CLEAR_PLACE, REC_NO_GROUP, data_file_name(handle));
}

int16_t link_update(int32_t record, const int32_t* set_prev, const int32_t* set_next,
                    int32_t* get_prev, int32_t* get_next) {
  const int16_t result = pf_rec_op(PF_PAY_LINE, record, REC_GET);
  if (result != 0) return result;
  if (get_prev != nullptr) *get_prev = pf_get_int(PF_PAY_LINE, LINE_PREV);
  if (get_next != nullptr) *get_next = pf_get_int(PF_PAY_LINE, LINE_NEXT);
  if (set_prev != nullptr) pf_put_int(PF_PAY_LINE, LINE_PREV, *set_prev);
  if (set_next != nullptr) pf_put_int(PF_PAY_LINE, LINE_NEXT, *set_next);
  return pf_rec_op(PF_PAY_LINE, record, REC_PUT);
}
