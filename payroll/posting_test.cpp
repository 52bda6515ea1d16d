// Posting results into the stored deduction lines, net pay and its split,
// the calculated mark, the list operations on file 14 and the buffer clear.
#include "payroll/posting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payroll/line_fields.h"
#include "payroll/testsupport_paypost.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"

namespace {

using payfix::Fields;
using Numbers = std::vector<double>;
using Texts = std::vector<std::string>;

// A result line as the deduction steps leave it: tags as read from a line
// (full width, space padded) or as given.
AccumLine result(int16_t code, const char* follow_tag_a, int32_t kind, double employee,
                 double employer, const char* label = "", const char* share_tag = "        ") {
  AccumLine line{};
  line.type = LINE_RESULT;
  line.code = code;
  std::snprintf(line.follow_tag_a, sizeof line.follow_tag_a, "%-8s", follow_tag_a);
  std::snprintf(line.follow_tag_b, sizeof line.follow_tag_b, "%-6s", "");
  std::snprintf(line.share_tag, sizeof line.share_tag, "%s", share_tag);
  std::snprintf(line.label, sizeof line.label, "%s", label);
  line.day = kind;
  line.quantity = employee;
  line.amount = employer;
  line.flag = 'N';
  return line;
}

class PostingTest : public PayPostTest {};

TEST_F(PostingTest, MatchingLineTakesTheAmountsOfTheLastResultPosted) {
  add_pay(1000.0);
  const auto lines = add_deductions({{{280, 10}, {291, 5.0}, {292, 6.0}, {49, "OLD"}},
                                     {{280, 20}, {291, 1.0}, {292, 2.0}, {49, "KEEP"}}});
  ASSERT_EQ(post_result(result(10, "", 0, 12.5, 7.25, "NEW")), 0);
  ASSERT_EQ(post_result(result(10, "", 0, 13.5, 8.25, "")), 0);
  ASSERT_EQ(post_result(result(20, "", 0, 3.0, 4.0, "      ")), 0);
  EXPECT_EQ(list_of(2), lines);
  EXPECT_EQ(numbers_of(2, 291), (Numbers{13.5, 3.0}));
  EXPECT_EQ(numbers_of(2, 292), (Numbers{8.25, 4.0}));
  // A blank label leaves the one there.
  EXPECT_EQ(texts_of(2, 49), (Texts{"NEW", "KEEP"}));
}

TEST_F(PostingTest, ZeroResultAddsNothingButClearsAMatchingLine) {
  add_pay();
  const auto lines = add_deductions({{{280, 10}, {291, 5.0}, {292, 6.0}}});
  ASSERT_EQ(post_result(result(11, "", 0, 0.0, 0.0)), 0);
  ASSERT_EQ(post_result(result(10, "", 1, 0.0, 0.0)), 0);  // another kind: no match
  EXPECT_EQ(list_of(2), lines);
  ASSERT_EQ(post_result(result(10, "", 0, 0.0, 0.0)), 0);
  EXPECT_EQ(numbers_of(2, 291), (Numbers{0.0}));
  EXPECT_EQ(numbers_of(2, 292), (Numbers{0.0}));
}

TEST_F(PostingTest, NewLinesGoInCodeAndKeyOrderWithTheirFields) {
  add_pay();
  add_deductions({{{280, 10}, {281, "B"}}, {{280, 10}, {281, "D"}}, {{280, 20}}});
  struct Case {
    AccumLine line;
    Numbers codes;
  };
  const Case cases[] = {
      {result(5, "A", 0, 1, 1), {5, 10, 10, 20}},                  // below every code: first
      {result(10, "C", 0, 2, 1), {5, 10, 10, 10, 20}},             // between B and D
      {result(10, "D", 1, 3, 1, "", "T48     "), {5, 10, 10, 10, 10, 20}},  // D, a later kind
      {result(30, "", 2, 4, 1), {5, 10, 10, 10, 10, 20, 30}},      // last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.code);
    ASSERT_EQ(post_result(c.line), 0);
    EXPECT_EQ(numbers_of(2, 280), c.codes);
  }
  EXPECT_EQ(texts_of(2, 281), (Texts{"A", "B", "C", "D", "D", "", ""}));
  EXPECT_EQ(texts_of(2, 48), (Texts{"", "", "", "", "T48", "", ""}));
  EXPECT_EQ(numbers_of(2, 400), (Numbers{0, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(numbers_of(2, 291), (Numbers{1, 0, 2, 0, 3, 0, 4}));
  // A new line belongs to the pay and its employee and counts one.
  const int32_t added = list_of(2)[0];
  EXPECT_EQ(number(PF_PAY_LINE, added, 5), pay_recno);
  EXPECT_EQ(number(PF_PAY_LINE, added, 279), 1);
  EXPECT_EQ(text(PF_PAY_LINE, added, 16), "E001");
}

TEST_F(PostingTest, KeyOrdersByKindThenClassThenReferenceAfterTheTags) {
  add_pay();
  AccumLine kind1 = result(7, "X", 1, 1, 0);
  AccumLine class3 = result(7, "X", 0, 2, 0);
  class3.line_class = 3;
  AccumLine ref256 = result(7, "X", 0, 3, 0);
  ref256.reference = 0x100;
  AccumLine plain = result(7, "X", 0, 4, 0);
  for (const AccumLine& line : {kind1, class3, ref256, plain}) ASSERT_EQ(post_result(line), 0);
  EXPECT_EQ(numbers_of(2, 291), (Numbers{4, 3, 2, 1}));
  EXPECT_EQ(numbers_of(2, 290), (Numbers{0, 0, 3, 0}));
  EXPECT_EQ(numbers_of(2, 404), (Numbers{0, 256, 0, 0}));
  // Posting them again finds every one of them.
  for (AccumLine line : {kind1, class3, ref256, plain}) {
    line.quantity += 10;
    ASSERT_EQ(post_result(line), 0);
  }
  EXPECT_EQ(numbers_of(2, 291), (Numbers{14, 13, 12, 11}));
}

TEST_F(PostingTest, ListThatLoopsOrCannotBeReadTakesNoPost) {
  add_pay();
  const auto lines = add_deductions({{{280, 10}}, {{280, 10}, {281, "Z"}}});
  set_fields(PF_PAY_LINE, lines[1], {{6, lines[0]}});
  hold_pay();
  show_reports();
  EXPECT_EQ(post_result(result(30, "", 0, 1, 1)), 1);
  expect_report("/120");
  set_fields(PF_PAY_LINE, lines[1], {{6, -4}});
  hold_pay();
  show_reports();
  EXPECT_EQ(post_result(result(30, "", 0, 1, 1)), 1);
  expect_report("58/34");
  FileHeader header{};
  ASSERT_EQ(hdr_read(&header, pay_handle(PF_PAY_LINE)), 0);
  EXPECT_EQ(header.record_count, 2);
}

TEST_F(PostingTest, FailedAddEndsThePostingAndLeavesTheList) {
  add_pay(100.0);
  const auto lines = add_deductions({{{280, 10}}});
  fill_line_file();
  line_clear();
  line_add(LINE_RESULT, 0, 0, "", 10, "        ", "      ", "        ", 0, 5.0, 0.0);
  line_add(LINE_RESULT, 0, 0, "", 20, "        ", "      ", "        ", 0, 5.0, 0.0);
  show_reports();
  EXPECT_EQ(pay_post(), 1);
  expect_report("58/31");
  EXPECT_EQ(list_of(2), lines);
  EXPECT_EQ(numbers_of(2, 291), (Numbers{5.0}));  // posted before the failure
  EXPECT_EQ(pf_get_double(PF_PAY, 269), 0.0);
}

TEST_F(PostingTest, NetPayIsGrossLessEveryEmployeeAmount) {
  add_pay(1000.0);
  add_deductions({{{280, 10}, {291, 99.0}}});
  line_clear();
  // A fixed amount that is spread leaves a cancelling pair of kinds 0 and 1.
  line_add(LINE_RESULT, 0, 0, "", 10, "        ", "      ", "        ", 0, 100.0, 10.0);
  line_add(LINE_RESULT, 0, 0, "", 10, "        ", "      ", "        ", 1, -100.0, -10.0);
  line_add(LINE_RESULT, 0, 0, "", 10, "        ", "      ", "        ", 2, 100.0, 10.0);
  line_add(LINE_RESULT, 0, 0, "", 20, "        ", "      ", "        ", 0, 33.33, 0.0);
  line_add(LINE_EARNINGS, 0, 0, "", 0, "        ", "      ", "        ", 0, 8.0, 500.0);
  hold_pay();
  ASSERT_EQ(pay_post(), 0);
  EXPECT_DOUBLE_EQ(pf_get_double(PF_PAY, 269), 866.67);
  EXPECT_EQ(numbers_of(2, 280), (Numbers{10, 10, 10, 20}));
  EXPECT_EQ(numbers_of(2, 400), (Numbers{0, 1, 2, 0}));
  EXPECT_EQ(numbers_of(2, 291), (Numbers{100, -100, 100, 33.33}));
}

struct SplitCase {
  double net;
  double noncash;
  int has_direct;
  double part;
  const char* rule;
  double direct;
  double cheque;
};

TEST_F(PostingTest, SplitBetweenDirectPaymentAndCheque) {
  const SplitCase cases[] = {
      {500, 0, 1, 200, "D", 200, 300},
      {500, 0, 1, 200, "R", 300, 200},
      {500, 0, 1, 600, "D", 0, 500},
      {500, 0, 1, 600, "R", 0, 500},
      {500, 0, 0, 200, "D", 0, 500},
      {500, 100, 1, 200, "D", 200, 200},
      {500, 0, 1, 500, "D", 500, 0},
      {100.01, 0, 1, 33.335, "R", 66.68, 33.33},
      // A negative pay takes no direct part above 0 or below the pay.
      {-100, 0, 1, 200, "D", 0, -100},
      {-100, 0, 1, 50, "R", 0, -100},
      {-100, 0, 1, -40, "D", -40, -60},
      {-100, 0, 1, -140, "D", 0, -100},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.net << " " << c.part << " " << c.rule);
    set_fields(PF_EMPLOYEE, employee, {{68, c.has_direct}, {70, c.part}, {71, c.rule}});
    const int32_t pay = add_pay();
    set_fields(PF_PAY, pay, {{269, c.net}});
    hold_pay();
    noncash_total = c.noncash;
    pay_split();
    ASSERT_EQ(rec_op(GROUP_DATA, &pay_recno, pay_handle(PF_PAY), REC_PUT), 0);
    EXPECT_DOUBLE_EQ(number(PF_PAY, pay, 270), c.direct);
    EXPECT_DOUBLE_EQ(number(PF_PAY, pay, 271), c.cheque);
  }
}

TEST_F(PostingTest, MarkIsStored) {
  const int32_t pay = add_pay();
  EXPECT_EQ(number(PF_PAY, pay, 276), 0);
  hold_pay();
  pay_mark();
  EXPECT_EQ(number(PF_PAY, pay, 276), CALCULATED_MARK);
}

// Inserts and removes keep first, last, next and previous in step.
TEST_F(PostingTest, ListInsertAndRemoveKeepEveryLink) {
  add_pay();
  LineList list{};
  list_read(&list, LIST_DEDUCTIONS);
  const auto insert_after = [&](int32_t pred, int16_t code, int16_t which = LIST_DEDUCTIONS) {
    rec_clear(GROUP_DATA, PF_PAY_LINE);
    pf_put_int(PF_PAY_LINE, 280, code);
    list.current = pred;
    EXPECT_EQ(list_insert(&list), 0);
    list_write(list, which);
    return list.added;
  };
  const auto remove = [&](int32_t record) {
    list.current = record;
    list_remove(&list);
    list_write(list, LIST_DEDUCTIONS);
    EXPECT_EQ(rec_probe_open(record, pay_handle(PF_PAY_LINE)), 0) << "line " << record;
  };
  const int32_t r2 = insert_after(0, 2);  // into the empty list
  EXPECT_EQ(numbers_of(2, 280), (Numbers{2}));
  const int32_t r1 = insert_after(0, 1);  // new head
  EXPECT_EQ(numbers_of(2, 280), (Numbers{1, 2}));
  const int32_t r4 = insert_after(r2, 4);  // new tail
  const int32_t r3 = insert_after(r2, 3);  // middle
  EXPECT_EQ(numbers_of(2, 280), (Numbers{1, 2, 3, 4}));
  remove(r3);
  EXPECT_EQ(numbers_of(2, 280), (Numbers{1, 2, 4}));
  remove(r1);
  EXPECT_EQ(numbers_of(2, 280), (Numbers{2, 4}));
  remove(r4);
  EXPECT_EQ(numbers_of(2, 280), (Numbers{2}));
  remove(r2);
  EXPECT_TRUE(list_of(2).empty());
  EXPECT_EQ(list.first, 0);
  EXPECT_EQ(list.last, 0);
  // The earnings list is the other pair of pay fields.
  list_read(&list, LIST_EARNINGS);
  insert_after(0, 9, LIST_EARNINGS);
  EXPECT_EQ(numbers_of(0, 280), (Numbers{9}));
  EXPECT_TRUE(list_of(2).empty());
}

TEST_F(PostingTest, ClearFillsTextsWithSpacesAndTheRestWithZeros) {
  const int16_t lines = pay_handle(PF_PAY_LINE);
  std::memset(rec_buffer(lines), 0x5A, open_record_length(lines));
  FieldDesc* code = fld_find(GROUP_DATA, 280, lines);
  code->track = 'Y';
  ASSERT_EQ(rec_clear(GROUP_DATA, PF_PAY_LINE), 0);
  const FieldDesc* tag = fld_find(GROUP_DATA, 281, lines);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fd_value(tag)), 8), "        ");
  const FieldDesc* amount = fld_find(GROUP_DATA, 291, lines);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fd_value(amount)), 8), std::string(8, '\0'));
  const FieldDesc* kind = fld_find(GROUP_DATA, 400, lines);
  EXPECT_EQ(*fd_value(kind), 0);
  EXPECT_EQ(code->track, 'N');
  show_reports();
  EXPECT_EQ(rec_clear(3, PF_PAY_LINE), REC_NO_GROUP);
  expect_report("13/36");
}

TEST_F(PostingTest, LinkUpdateGivesTheOldLinksAndStoresTheNewOnes) {
  add_pay();
  const auto lines = add_deductions({{{280, 1}}, {{280, 2}}, {{280, 3}}});
  int32_t prev = -1;
  int32_t next = -1;
  const int32_t new_prev = 0;
  const int32_t new_next = 33;
  ASSERT_EQ(link_update(lines[1], &new_prev, &new_next, &prev, &next), 0);
  EXPECT_EQ(prev, lines[0]);
  EXPECT_EQ(next, lines[2]);
  EXPECT_EQ(number(PF_PAY_LINE, lines[1], 7), 0);
  EXPECT_EQ(number(PF_PAY_LINE, lines[1], 6), 33);
  EXPECT_EQ(number(PF_PAY_LINE, lines[1], 280), 2);
}

}  // namespace
