// The rounding adjustment of rate-priced earnings lines and the merge of
// deduction lines, on stored lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payroll/posting.h"
#include "payroll/testsupport_paypost.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/convert.h"

namespace {

using payfix::Fields;
using Numbers = std::vector<double>;
using Texts = std::vector<std::string>;

Fields earning(int code, double hours, double rate, const char* tag = "") {
  return {{280, code}, {285, hours}, {286, rate}, {287, "Y"}, {281, tag}, {325, 9497}};
}

class RateRoundingTest : public PayPostTest {
 protected:
  void SetUp() override {
    PayPostTest::SetUp();
    if (HasFatalFailure()) return;
    // Codes 1 to 3, each at the record of its number.
    for (int code = 1; code <= 3; ++code) ASSERT_EQ(add_record(PF_EARNINGS_CODE, {{116, "N"}}), code);
    add_pay();
  }

  int16_t run() {
    hold_pay();
    return pay_rate_rounding();
  }

  // What the lines of the list come to, each priced and rounded.
  double priced() {
    double sum = 0.0;
    for (int32_t r : list_of(0)) {
      double line = number(PF_PAY_LINE, r, 285) * number(PF_PAY_LINE, r, 286);
      round_decimal(&line, 2, ROUND_NEAREST);
      sum += line;
    }
    round_decimal(&sum, 2, ROUND_NEAREST);
    return sum;
  }
};

TEST_F(RateRoundingTest, LinesThatAddUpStayAsTheyAre) {
  const auto lines = add_earnings({earning(1, 1.333, 10.0), earning(1, 1.333, 10.0),
                                   earning(1, 1.333, 10.0)});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(list_of(0), lines);
  EXPECT_EQ(numbers_of(0, 285), (Numbers{1.333, 1.333, 1.333}));
  EXPECT_DOUBLE_EQ(priced(), 39.99);
}

TEST_F(RateRoundingTest, LastLineGivesAUnitToALineThatTakesTheDifference) {
  const auto lines = add_earnings({earning(1, 2.5, 3.33, "A"), earning(1, 2.5, 3.33, "B"),
                                   earning(2, 8.0, 10.0)});
  EXPECT_EQ(run(), 0);
  const auto after = list_of(0);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], lines[0]);
  EXPECT_EQ(after[1], lines[1]);
  EXPECT_EQ(after[3], lines[2]);
  EXPECT_EQ(numbers_of(0, 280), (Numbers{1, 1, 1, 2}));
  EXPECT_EQ(numbers_of(0, 285), (Numbers{2.5, 1.5, 1.0, 8.0}));
  EXPECT_EQ(numbers_of(0, 286), (Numbers{3.33, 3.33, 3.32, 10.0}));
  EXPECT_EQ(numbers_of(0, 400), (Numbers{0, 0, 1, 0}));
  // The adjustment keeps the description of the line it came from.
  EXPECT_EQ(texts_of(0, 281), (Texts{"A", "B", "B", ""}));
  EXPECT_EQ(texts_of(0, 287), (Texts{"Y", "Y", "Y", "Y"}));
  EXPECT_DOUBLE_EQ(priced(), 16.65 + 80.0);
}

TEST_F(RateRoundingTest, RunningTwiceGivesTheLinesOfOneRun) {
  add_earnings({earning(1, 2.5, 3.33), earning(1, 2.5, 3.33), earning(3, 0.5, 0.01),
                earning(3, 0.5, 0.01)});
  ASSERT_EQ(run(), 0);
  const Numbers quantities = numbers_of(0, 285);
  const Numbers rates = numbers_of(0, 286);
  const Numbers markers = numbers_of(0, 400);
  const Numbers codes = numbers_of(0, 280);
  EXPECT_EQ(codes, (Numbers{1, 1, 1, 3, 3, 3}));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(numbers_of(0, 285), quantities);
  EXPECT_EQ(numbers_of(0, 286), rates);
  EXPECT_EQ(numbers_of(0, 400), markers);
  EXPECT_EQ(numbers_of(0, 280), codes);
}

TEST_F(RateRoundingTest, TwoRatesOrCodesOutsideTheRuleAreLeftAlone) {
  struct Case {
    const char* what;
    Fields code_fields;
    const char* rate_priced;
    double second_rate;
  };
  const Case cases[] = {
      {"two rates", {}, "Y", 4.44},
      {"separate code", {{116, "Y"}}, "Y", 3.33},
      {"code field 113 T", {{113, "T"}}, "Y", 3.33},
      {"not rate priced", {}, "N", 3.33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_fields(PF_EARNINGS_CODE, 1, {{116, "N"}, {113, " "}});
    if (!c.code_fields.empty()) set_fields(PF_EARNINGS_CODE, 1, c.code_fields);
    last_read[PF_EARNINGS_CODE] = 0;
    add_pay();
    // The code's first line tells whether its lines are priced by rate.
    Fields first = earning(1, 2.5, 3.33);
    first.push_back({287, c.rate_priced});
    const auto lines = add_earnings({first, earning(1, 2.5, c.second_rate)});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(list_of(0), lines);
    EXPECT_EQ(numbers_of(0, 285), (Numbers{2.5, 2.5}));
  }
}

TEST_F(RateRoundingTest, OldAdjustmentWithNoLineItCameFromLosesItsMark) {
  Fields old = earning(1, 1.0, 3.32, "OLD");
  old.push_back({400, 1});
  const auto lines = add_earnings({earning(1, 2.5, 3.33, "NEW"), old});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(list_of(0), lines);
  EXPECT_EQ(numbers_of(0, 400), (Numbers{0, 0}));
  EXPECT_EQ(numbers_of(0, 285), (Numbers{2.5, 1.0}));
}

TEST_F(RateRoundingTest, FailedAddGivesTheUnitBackAndEndsTheRun) {
  const auto lines = add_earnings({earning(1, 2.5, 3.33), earning(1, 2.5, 3.33)});
  fill_line_file();
  show_reports();
  EXPECT_EQ(run(), -1);
  expect_report("58/31");
  EXPECT_EQ(list_of(0), lines);
  EXPECT_EQ(numbers_of(0, 285), (Numbers{2.5, 2.5}));
}

TEST_F(RateRoundingTest, LoopingListEndsTheStepWithAReport) {
  const auto lines = add_earnings({earning(1, 2.5, 3.33), earning(2, 2.5, 3.33)});
  set_fields(PF_PAY_LINE, lines[1], {{6, lines[0]}});
  show_reports();
  EXPECT_EQ(run(), 0);
  expect_report("/120");
}

class MergeTest : public PayPostTest {
 protected:
  void SetUp() override {
    PayPostTest::SetUp();
    if (HasFatalFailure()) return;
    add_pay();
  }
  void run() {
    hold_pay();
    pay_merge_deductions();
  }
};

TEST_F(MergeTest, LineOfTheSameDeductionMergesIntoTheFirstAndGivesItsTag48) {
  const auto lines = add_deductions(
      {{{280, 5}, {281, "S1"}, {282, "S2"}, {291, 10.0}, {292, 1.5}},
       {{280, 5}, {281, "S1"}, {282, "S2"}, {48, "JOB7"}, {404, 9}, {291, 2.25}, {292, 0.5}},
       {{280, 6}, {281, "S1"}, {282, "S2"}, {291, 4.0}}});
  run();
  EXPECT_EQ(list_of(2), (std::vector<int32_t>{lines[0], lines[2]}));
  EXPECT_EQ(numbers_of(2, 291), (Numbers{12.25, 4.0}));
  EXPECT_EQ(numbers_of(2, 292), (Numbers{2.0, 0.0}));
  EXPECT_EQ(texts_of(2, 48), (Texts{"JOB7", ""}));
  EXPECT_EQ(numbers_of(2, 404), (Numbers{9, 0}));
}

TEST_F(MergeTest, LinesOfDifferentEarningsStaySeparate) {
  const auto lines = add_deductions({{{280, 5}, {48, "A"}, {291, 1.0}},
                                     {{280, 5}, {48, "B"}, {291, 2.0}},
                                     {{280, 5}, {48, "B"}, {404, 3}, {291, 3.0}},
                                     {{280, 5}, {48, "B"}, {404, 4}, {291, 4.0}},
                                     {{280, 5}, {281, "T"}, {291, 5.0}}});
  run();
  // B with reference 3 merges into B (no reference); the key of the
  // reference line stays B/0, so reference 4 merges too.
  EXPECT_EQ(numbers_of(2, 291), (Numbers{1.0, 9.0, 5.0}));
  EXPECT_EQ(list_of(2), (std::vector<int32_t>{lines[0], lines[1], lines[4]}));
  EXPECT_EQ(numbers_of(2, 404), (Numbers{0, 4, 0}));
}

TEST_F(MergeTest, LinesOfAnEarlierCalculationDisappearAndTheWalkMissesNone) {
  const auto lines = add_deductions({{{280, 5}, {400, 1}},
                                     {{280, 5}, {400, 2}},
                                     {{280, 7}, {291, 1.0}},
                                     {{280, 7}, {291, 2.0}},
                                     {{280, 7}, {291, 4.0}},
                                     {{280, 8}, {400, 1}},
                                     {{280, 8}, {400, 2}}});
  run();
  EXPECT_EQ(list_of(2), (std::vector<int32_t>{lines[2]}));
  EXPECT_EQ(numbers_of(2, 291), (Numbers{7.0}));
  for (size_t i : {0u, 1u, 3u, 4u, 5u, 6u})
    EXPECT_EQ(rec_probe_open(lines[i], pay_handle(PF_PAY_LINE)), 0) << "line " << lines[i];
}

TEST_F(MergeTest, FirstLineWithAnAllZeroKeyIsTheReference) {
  const auto lines = add_deductions({{{280, 0}, {291, 1.0}}, {{280, 0}, {291, 2.0}}});
  // Tags of zero bytes, as a line written by another program may hold them.
  for (int32_t r : lines) {
    ASSERT_GT(number(PF_PAY_LINE, r, 291), 0.0);  // read into the buffer
    for (const uint16_t field : {uint16_t{281}, uint16_t{282}, uint16_t{48}}) {
      const FieldDesc* fd = fld_find(GROUP_DATA, field, pay_handle(PF_PAY_LINE));
      std::memset(fd_value(fd), 0, fd->length);
    }
    int32_t n = r;
    ASSERT_EQ(rec_op(GROUP_DATA, &n, pay_handle(PF_PAY_LINE), REC_PUT), 0);
  }
  show_reports();
  run();
  EXPECT_EQ(fake.console(), "");
  EXPECT_EQ(list_of(2), (std::vector<int32_t>{lines[0]}));
  EXPECT_EQ(numbers_of(2, 291), (Numbers{3.0}));
}

TEST_F(MergeTest, LoopingListEndsTheWalkWithAReport) {
  const auto lines = add_deductions({{{280, 5}}, {{280, 6}}});
  set_fields(PF_PAY_LINE, lines[1], {{6, lines[0]}});
  show_reports();
  run();
  expect_report("/120");
}

}  // namespace
