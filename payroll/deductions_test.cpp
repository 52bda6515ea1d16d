// Deduction lines through stored records: where each side's amount comes
// from, when a deduction stays on one result line, how it is spread over
// the earnings with its remainder, and the walk along the pay's list.
#include "payroll/deductions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payroll/pay_state.h"
#include "payroll/testsupport_deductions.h"
#include "payroll/testsupport_payroll.h"
#include "records/record_ops.h"

namespace {

using dedfix::add_earnings;
using dedfix::Keys;
using dedfix::results;
using dedfix::trimmed;

constexpr double kNoBrackets = 999999999.0;

class DeductionsTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    if (HasFatalFailure()) return;
    line_clear();
    employee = add_record(PF_EMPLOYEE, {{16, "000001"}});
    pay = add_record(PF_PAY, {{5, employee}, {16, "000001"}, {268, 500.0}});
  }

  void set_gross(double value) { set_fields(PF_PAY, pay, {{268, value}}); }

  // A tax table taking percent of the wage base, without brackets.
  int32_t percent_table(double percent) {
    return add_record(PF_TAX_TABLE, {{201, "G"},
                                     {161, percent},
                                     {337, std::vector<double>{kNoBrackets}},
                                     {341, std::vector<double>{0.0}}});
  }

  // The pay and its employee in their buffers, as the run leaves them.
  void run() {
    int32_t n = employee;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_EMPLOYEE), REC_GET), 0);
    n = pay;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_PAY), REC_GET), 0);
    pay_deductions();
  }

  int32_t employee = 0;
  int32_t pay = 0;
};

// Each side takes a fixed amount, the amount entered on the line, or its tax
// table; a table in use clears what was entered.
struct AmountCase {
  const char* name;
  double fixed;
  int table;  // 0 none, 1 a table of 10 %, 2 a table giving 0, 3 a table not in the file
  double entered;
  double gross;
  double want;
  double entered_after;
};

const AmountCase kAmountCases[] = {
    {"entered amount over the fixed one", 10.0, 0, 12.0, 500.0, 12.0, 12.0},
    {"fixed amount", 10.0, 0, 0.0, 500.0, 10.0, 0.0},
    {"fixed amount wins over a table", 10.0, 1, 0.0, 500.0, 10.0, 0.0},
    {"table clears what was entered", 0.0, 1, 12.0, 500.0, 50.0, 0.0},
    {"table giving 0 clears what was entered", 0.0, 2, 12.0, 500.0, 0.0, 0.0},
    {"no fixed amount, no table: the entered amount", 0.0, 0, 7.5, 500.0, 7.5, 7.5},
    {"a table not in the file: the entered amount", 0.0, 3, 7.5, 500.0, 7.5, 7.5},
    {"entered amount under a negative gross", 0.0, 3, 7.5, -500.0, -7.5, 7.5},
    {"fixed amount under a negative gross", 10.0, 0, 0.0, -500.0, -10.0, 0.0},
};

TEST_F(DeductionsTest, EachSideTakesFixedEnteredOrTableAmount) {
  const uint16_t fixed_field[] = {149, 158};
  const uint16_t table_field[] = {148, 157};
  const uint16_t line_field[] = {291, 292};
  const int32_t tables[] = {0, percent_table(10.0), percent_table(0.0), 90};
  for (int16_t side = 0; side < 2; ++side) {
    for (const AmountCase& c : kAmountCases) {
      SCOPED_TRACE(std::string(c.name) + (side == 0 ? ", employee" : ", employer"));
      line_clear();
      set_gross(c.gross);
      add_earnings({}, 1, 8.0, c.gross);
      const int32_t code = add_record(PF_DEDUCTION_CODE, {{fixed_field[side], c.fixed},
                                                          {table_field[side], tables[c.table]}});
      const int32_t line = add_deduction_line(pay, {{280, code}, {line_field[side], c.entered}});
      run();
      const std::vector<AccumLine> r = results();
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].code, code);
      EXPECT_EQ(r[0].day, 0);
      EXPECT_DOUBLE_EQ(side == 0 ? r[0].quantity : r[0].amount, c.want);
      EXPECT_DOUBLE_EQ(side == 0 ? r[0].amount : r[0].quantity, 0.0);
      EXPECT_DOUBLE_EQ(number(PF_PAY_LINE, line, line_field[side]), c.entered_after);
      set_fields(PF_PAY, pay, {{10, 0}, {11, 0}});
    }
  }
}

// When a deduction stays on one result line of kind 0 instead of being
// spread; a spread fixed amount shows its pair of kinds 0 and 1.
struct OneLineCase {
  const char* name;
  int16_t earnings_read_failed;
  int16_t no_ref;
  int16_t no_cls;
  int16_t no_tag;
  const char* follows_tags;
  const char* follow_tag_a;
  const char* follow_tag_b;
  const char* share_tag;
  int line_class;
  bool one_line;
};

const OneLineCase kOneLineCases[] = {
    {"no earnings read", 1, 0, 0, 0, "Y", "", "", "", 0, true},
    {"no share tag of its own", 0, 1, 1, 1, "N", "", "", "", 0, false},
    {"a share tag and nothing else to follow", 0, 1, 1, 1, "N", "", "", "W1", 0, true},
    {"earnings with references", 0, 0, 1, 1, "N", "", "", "W1", 0, false},
    {"no class among classed earnings", 0, 1, 0, 1, "N", "", "", "W1", 0, false},
    {"its own class among classed earnings", 0, 1, 0, 1, "N", "", "", "W1", 3, true},
    {"both tags of its own", 0, 1, 1, 0, "Y", "T1", "T2", "W1", 0, true},
    {"only one tag of its own", 0, 1, 1, 1, "N", "T1", "", "W1", 0, false},
    {"following the tags of tagged earnings", 0, 1, 1, 0, "Y", "", "", "W1", 0, false},
    {"following tags, earnings untagged", 0, 1, 1, 1, "Y", "", "", "W1", 0, true},
};

TEST_F(DeductionsTest, OneResultLineOrSpread) {
  for (const OneLineCase& c : kOneLineCases) {
    SCOPED_TRACE(c.name);
    line_clear();
    set_fields(PF_PAY, pay, {{10, 0}, {11, 0}});
    add_earnings({"", "", "W1"}, 1, 8.0, 100.0);
    const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 10.0}, {360, c.follows_tags}});
    add_deduction_line(pay, {{280, code},
                             {281, c.follow_tag_a},
                             {282, c.follow_tag_b},
                             {48, c.share_tag},
                             {290, c.line_class}});
    no_earnings_read = c.earnings_read_failed;
    no_reference = c.no_ref;
    no_class = c.no_cls;
    no_tags = c.no_tag;
    run();
    const std::vector<AccumLine> r = results();
    if (c.one_line) {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].day, 0);
      EXPECT_DOUBLE_EQ(r[0].quantity, 10.0);
    } else {
      // The pair, and the share of the one earnings line (when it counts)
      // or the whole on the line's own keys.
      ASSERT_GE(r.size(), 3u);
      EXPECT_EQ(r[0].day, 0);
      EXPECT_EQ(r[1].day, 1);
      EXPECT_DOUBLE_EQ(r[0].quantity + r[1].quantity, 0.0);
      EXPECT_EQ(r.back().day, 2);
    }
  }
}

TEST_F(DeductionsTest, SpreadsOverEarningsWithTheRemainderOnTheLast) {
  add_earnings({"", "", "W1"}, 1, 6.0, 60.0);
  add_earnings({"", "", "W2"}, 1, 4.0, 40.0);
  no_earnings_read = 0;
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 100.0}});
  add_deduction_line(pay, {{280, code}, {49, "LBL"}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].day, 0);
  EXPECT_DOUBLE_EQ(r[0].quantity, 100.0);
  EXPECT_EQ(r[1].day, 1);
  EXPECT_DOUBLE_EQ(r[1].quantity, -100.0);
  EXPECT_EQ(r[2].day, 2);
  EXPECT_EQ(trimmed(r[2].share_tag), "W1");
  EXPECT_DOUBLE_EQ(r[2].quantity, 60.0);
  EXPECT_EQ(r[3].day, 2);
  EXPECT_EQ(trimmed(r[3].share_tag), "W2");
  EXPECT_DOUBLE_EQ(r[3].quantity, 40.0);
  for (const AccumLine& line : r) {
    EXPECT_EQ(line.code, code);
    EXPECT_EQ(trimmed(line.label), "LBL");
    EXPECT_DOUBLE_EQ(line.amount, 0.0);
  }
}

TEST_F(DeductionsTest, RoundingRemainderGoesToTheLastShare) {
  add_earnings({"", "", "W1"}, 1, 1.0, 1.0);
  add_earnings({"", "", "W2"}, 1, 1.0, 1.0);
  add_earnings({"", "", "W3"}, 1, 1.0, 1.0);
  no_earnings_read = 0;
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{158, 10.0}});
  add_deduction_line(pay, {{280, code}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_DOUBLE_EQ(r[2].amount, 3.33);
  EXPECT_DOUBLE_EQ(r[3].amount, 3.33);
  EXPECT_DOUBLE_EQ(r[4].amount, 3.34);
}

TEST_F(DeductionsTest, ComputedAmountIsSpreadWithoutPair) {
  add_earnings({"", "", "W1"}, 1, 6.0, 60.0);
  add_earnings({"", "", "W2"}, 1, 4.0, 40.0);
  no_earnings_read = 0;
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{148, percent_table(10.0)}});
  add_deduction_line(pay, {{280, code}});
  set_gross(100.0);
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].day, 2);
  EXPECT_DOUBLE_EQ(r[0].quantity, 6.0);
  EXPECT_EQ(r[1].day, 2);
  EXPECT_DOUBLE_EQ(r[1].quantity, 4.0);
}

TEST_F(DeductionsTest, FollowsTheTagsOfTheEarnings) {
  add_earnings({"D1", "E1", "W1"}, 1, 6.0, 60.0);
  add_earnings({"D2", "E2", "W1"}, 1, 4.0, 40.0);
  // Earnings with a reference keep the deduction's own tags.
  add_earnings({"D3", "E3", "W1", 0, 55}, 1, 0.0, 100.0);
  no_earnings_read = 0;
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 20.0}, {360, "Y"}});
  add_deduction_line(pay, {{280, code}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(trimmed(r[2].follow_tag_a), "D1");
  EXPECT_EQ(trimmed(r[2].follow_tag_b), "E1");
  EXPECT_DOUBLE_EQ(r[2].quantity, 6.0);
  EXPECT_EQ(trimmed(r[3].follow_tag_a), "D2");
  EXPECT_DOUBLE_EQ(r[3].quantity, 4.0);
  EXPECT_EQ(trimmed(r[4].follow_tag_a), "");
  EXPECT_EQ(trimmed(r[4].follow_tag_b), "");
  EXPECT_EQ(r[4].reference, 55);
  EXPECT_DOUBLE_EQ(r[4].quantity, 10.0);
}

TEST_F(DeductionsTest, SpreadsByHours) {
  add_earnings({"", "", "W1"}, 1, 30.0, 100.0);
  add_earnings({"", "", "W2"}, 1, 10.0, 900.0);
  no_earnings_read = 0;
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 100.0}, {362, "H"}});
  add_deduction_line(pay, {{280, code}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_DOUBLE_EQ(r[2].quantity, 75.0);
  EXPECT_DOUBLE_EQ(r[3].quantity, 25.0);
}

// Earnings lines that take no share: the whole amount stays on the line's
// own tags, class and reference.
struct PassOverCase {
  const char* name;
  Keys earnings;
  payfix::Fields code_fields;
  payfix::Fields line_fields;
  bool class_record;  // class 3 in group 7, level 1
};

TEST_F(DeductionsTest, EarningsThatTakeNoShare) {
  const PassOverCase cases[] = {
      {"exempt from the code", {"", "", "", 0, 0, 0, 0, 0, -1}, {}, {}, false},
      {"other tag a while following tags", {"D1", "", ""}, {{360, "Y"}}, {{281, "X1"}}, false},
      {"other tag b while following tags", {"", "E1", ""}, {{360, "Y"}}, {{282, "X1"}}, false},
      {"other share tag", {"", "", "W1"}, {}, {{48, "W9"}}, false},
      {"other class", {"", "", "", 4}, {}, {{290, 3}}, false},
      {"other area a", {"", "", "", 0, 0, 1}, {{331, 5}}, {}, false},
      {"other area b", {"", "", "", 0, 0, 0, 2}, {{332, 6}}, {}, false},
      {"other class group", {"", "", "", 3, 0, 0, 0, 8}, {}, {{290, 3}}, true},
  };
  for (const PassOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    line_clear();
    set_fields(PF_PAY, pay, {{10, 0}, {11, 0}});
    payfix::Fields code_fields = c.code_fields;
    code_fields.push_back({149, 10.0});
    const int32_t code = add_record(PF_DEDUCTION_CODE, code_fields);
    Keys earnings = c.earnings;
    if (earnings.exempt == -1) earnings.exempt = static_cast<int16_t>(code);
    add_earnings(earnings, 1, 8.0, 100.0);
    if (c.class_record) add_record(PF_ASSIGNMENT, {{241, "~~~003"}, {350, 7}, {351, 1}});
    payfix::Fields line_fields = c.line_fields;
    line_fields.push_back({280, code});
    line_fields.push_back({404, 77});
    add_deduction_line(pay, line_fields);
    no_earnings_read = 0;
    no_reference = 0;
    run();
    const std::vector<AccumLine> r = results();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].reference, 0);
    const AccumLine& whole = r[2];
    EXPECT_EQ(whole.day, 2);
    EXPECT_DOUBLE_EQ(whole.quantity, 10.0);
    EXPECT_EQ(whole.reference, 77);
    EXPECT_EQ(static_cast<double>(whole.line_class),
              number(PF_PAY_LINE, list_records(pay, 2)[0], 290));
    EXPECT_EQ(trimmed(whole.share_tag), text(PF_PAY_LINE, list_records(pay, 2)[0], 48));
  }
}

TEST_F(DeductionsTest, WithoutEarningsEachLineGivesOneResult) {
  const int32_t a = add_record(PF_DEDUCTION_CODE, {{149, 5.0}});
  const int32_t b = add_record(PF_DEDUCTION_CODE, {{158, 7.0}});
  add_deduction_line(pay, {{280, a}, {48, ""}});
  add_deduction_line(pay, {{280, b}, {281, "T1"}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, a);
  EXPECT_DOUBLE_EQ(r[0].quantity, 5.0);
  EXPECT_EQ(r[1].code, b);
  EXPECT_DOUBLE_EQ(r[1].amount, 7.0);
  EXPECT_EQ(trimmed(r[1].follow_tag_a), "T1");
}

TEST_F(DeductionsTest, ListLinkingBackEndsTheWalkWithEachLineTakenOnce) {
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 5.0}});
  const int32_t first = add_deduction_line(pay, {{280, code}});
  const int32_t second = add_deduction_line(pay, {{280, code}});
  set_fields(PF_PAY_LINE, second, {{6, first}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].quantity, 10.0);
}

TEST_F(DeductionsTest, FailedReadEndsTheWalk) {
  const int32_t code = add_record(PF_DEDUCTION_CODE, {{149, 5.0}});
  const int32_t first = add_deduction_line(pay, {{280, code}});
  // Past the end of the file: the buffer would still hold the first line.
  set_fields(PF_PAY_LINE, first, {{6, 20000}});
  run();
  const std::vector<AccumLine> r = results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].quantity, 5.0);
}

}  // namespace
