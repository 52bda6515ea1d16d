// Accumulation lines: the stored layout, adding with its matching rules,
// the spill into the work file, the walk and the two sums.
#include "payroll/lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payroll/testsupport_payroll.h"
#include "platform/platform.h"
#include "records/dict.h"
#include "runtime/hooks.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

class LinesTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    line_clear();
    const uint8_t first[16] = {};
    ASSERT_EQ(wf_create(first, sizeof first, &work_handle), 0);
  }
  void TearDown() override {
    if (work_handle >= 0) sys_close(work_handle);
    wf_delete();
    work_handle = -1;
    line_clear();
    PayrollTest::TearDown();
  }

  static std::vector<AccumLine> walk() {
    std::vector<AccumLine> lines;
    LineCursor cursor;
    AccumLine line;
    while (line_next(&cursor, &line)) lines.push_back(line);
    return lines;
  }
  // A result line of code with employee and employer amounts.
  static void result(int16_t code, double employee, double employer, const char* label = "",
                     const char* follow_tag_a = "", int32_t kind = 2) {
    line_add(LINE_RESULT, 0, 0, label, code, follow_tag_a, "", "", kind, employee, employer);
  }
  static AccumLine work_record(int32_t n) {
    uint8_t bytes[ACCUM_LINE_SIZE];
    AccumLine line{};
    EXPECT_EQ(sys_read(bytes, n, ACCUM_LINE_SIZE, work_handle), 0);
    accum_decode(bytes, &line);
    return line;
  }
};

TEST_F(LinesTest, StoredLayoutIsLittleEndianAtItsOffsets) {
  AccumLine line{};
  line.reference = 0x01020304;
  line.type = LINE_RESULT;
  line.code = -2;  // 0xFFFE
  line.area_a = 7;
  line.area_b = 9;
  std::strcpy(line.follow_tag_a, "ABCDEFGH");
  std::strcpy(line.follow_tag_b, "XY");
  std::strcpy(line.share_tag, "T48");
  std::strcpy(line.label, "LBL");
  line.line_class = 3;
  line.class_group = 4;
  line.exempt[0] = 0x0102;
  line.exempt[15] = -1;
  line.day = 9497;  // 0x2519
  line.quantity = 1.5;  // 0x3FF8000000000000
  line.amount = -2.0;   // 0xC000000000000000
  line.flag = 'N';
  uint8_t b[ACCUM_LINE_SIZE];
  accum_encode(line, b);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 0xFE);
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[10], 7);
  EXPECT_EQ(b[11], 9);
  EXPECT_EQ(b[12], LINE_RESULT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 13)), "ABCDEFGH");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 22)), "XY");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 29)), "T48");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 38)), "LBL");
  EXPECT_EQ(b[45], 3);
  EXPECT_EQ(b[46], 4);
  EXPECT_EQ(b[48], 0x02);
  EXPECT_EQ(b[49], 0x01);
  EXPECT_EQ(b[78], 0xFF);
  EXPECT_EQ(b[79], 0xFF);
  EXPECT_EQ(b[80], 0x19);
  EXPECT_EQ(b[81], 0x25);
  EXPECT_EQ(b[90], 0xF8);
  EXPECT_EQ(b[91], 0x3F);
  EXPECT_EQ(b[99], 0xC0);
  EXPECT_EQ(b[100], 'N');

  AccumLine back{};
  accum_decode(b, &back);
  EXPECT_EQ(back.reference, line.reference);
  EXPECT_EQ(back.code, -2);
  EXPECT_STREQ(back.follow_tag_a, "ABCDEFGH");
  EXPECT_STREQ(back.label, "LBL");
  EXPECT_EQ(back.exempt[0], 0x0102);
  EXPECT_EQ(back.exempt[15], -1);
  EXPECT_EQ(back.day, 9497);
  EXPECT_EQ(back.quantity, 1.5);
  EXPECT_EQ(back.amount, -2.0);
  EXPECT_EQ(back.flag, 'N');

  // A key line keeps all six key bytes; texts read from a file stay
  // terminated whatever the file holds.
  AccumLine key{};
  key.type = LINE_KEY;
  std::memcpy(key.key, "KEY123", 6);
  accum_encode(key, b);
  EXPECT_EQ(std::memcmp(b + 4, "KEY123", 6), 0);
  std::memset(b + 13, 'Z', 9);
  accum_decode(b, &back);
  EXPECT_EQ(std::memcmp(back.key, "KEY123", 6), 0);
  EXPECT_STREQ(back.follow_tag_a, "ZZZZZZZZ");
}

TEST_F(LinesTest, TheHundredAndFirstLineGoesToTheWorkFileAndIsSeenAfterMemory) {
  for (int16_t code = 1; code <= 150; ++code) result(code, code, 0.0);
  EXPECT_EQ(work_count, 0);
  result(151, 151.0, 1.0, "LAST");
  EXPECT_EQ(work_count, 1);
  const AccumLine stored = work_record(1);
  EXPECT_EQ(stored.type, LINE_RESULT);
  EXPECT_EQ(stored.code, 151);
  EXPECT_STREQ(stored.label, "LAST");
  EXPECT_EQ(stored.flag, 'N');

  // Adding to it again merges in the work file; a new one takes record 2.
  result(151, 0.005, 0.5);
  result(152, 1.0, 0.0);
  EXPECT_EQ(work_count, 2);
  EXPECT_EQ(work_record(1).quantity, 151.01);
  EXPECT_EQ(work_record(1).amount, 1.5);

  const std::vector<AccumLine> lines = walk();
  ASSERT_EQ(lines.size(), 152u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].code, static_cast<int16_t>(i + 1));

  const LineSums done = line_sums(LineSumMode::RESULTS, 151, 0, 0, "", "", "");
  EXPECT_EQ(done.employee, 151.01);
  EXPECT_EQ(done.employer, 1.5);

  // The next pay starts over from record 1 of the same file.
  line_clear();
  EXPECT_EQ(work_count, 0);
  EXPECT_TRUE(walk().empty());
}

TEST_F(LinesTest, WorkFileFailuresAreReportedAndNeverCountALostLine) {
  for (int16_t code = 1; code <= 150; ++code) result(code, 1.0, 0.0);
  message_line_flag = 0;
  fake.feed_keys("\r");
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  result(151, 1.0, 0.0);
  EXPECT_EQ(work_count, 0);
  EXPECT_NE(fake.console().find(":96/4E-"), std::string::npos) << fake.console();
  message_line_flag = 1;

  result(151, 1.0, 0.0);
  result(152, 2.0, 0.0);
  ASSERT_EQ(work_count, 2);
  // An unreadable record is passed over by the walk, which goes on.
  fake.fail_next(FakeCall::kRead, DOS_EBADF, DOSERR_INVALID_HANDLE);
  LineCursor cursor;
  cursor.slot = LINE_CAPACITY;
  AccumLine line{};
  ASSERT_TRUE(line_next(&cursor, &line));
  EXPECT_EQ(line.code, 152);
  EXPECT_FALSE(line_next(&cursor, &line));
}

// Each row adds a first line, changes one thing, adds a second: one line
// when they match, two when not.
struct MatchCase {
  const char* what;
  uint8_t type;
  void (*change)(uint8_t* area_a, std::string* key, int16_t* code, std::string* tag, int32_t* day);
  bool merged;
};

TEST_F(LinesTest, MatchingRulesPerType) {
  const MatchCase cases[] = {
      {"earnings, other exempt codes", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_exempt[3] = 12; }, false},
      {"earnings, other day", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t* d) { *d += 1; }, false},
      {"earnings, other class", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_class = 2; }, false},
      {"earnings, other area", LINE_EARNINGS,
       [](uint8_t* a, std::string*, int16_t*, std::string*, int32_t*) { *a = 5; }, false},
      {"earnings, no group asked", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_group = 0; }, true},
      {"earnings, other group", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_group = 4; }, false},
      {"earnings, other code argument", LINE_EARNINGS,
       [](uint8_t*, std::string*, int16_t* c, std::string*, int32_t*) { *c = 99; }, true},
      {"key, same first six characters", LINE_KEY,
       [](uint8_t*, std::string* k, int16_t*, std::string*, int32_t*) { *k = "ABCDEFZ"; }, true},
      {"key, other key", LINE_KEY,
       [](uint8_t*, std::string* k, int16_t*, std::string*, int32_t*) { *k = "ABCDEZ"; }, false},
      {"key, areas not compared", LINE_KEY,
       [](uint8_t* a, std::string*, int16_t*, std::string*, int32_t*) { *a = 5; }, true},
      {"key, other class", LINE_KEY,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_class = 2; }, false},
      {"exemption, class and day not compared", LINE_EXEMPTION,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t* d) { cur_class = 2; *d = 0; },
       true},
      {"exemption, other code", LINE_EXEMPTION,
       [](uint8_t*, std::string*, int16_t* c, std::string*, int32_t*) { *c = 99; }, false},
      {"result, other day (kind)", LINE_RESULT,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t* d) { *d = 1; }, false},
      {"result, other class", LINE_RESULT,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_class = 2; }, false},
      {"result, other tag", LINE_RESULT,
       [](uint8_t*, std::string*, int16_t*, std::string* t, int32_t*) { *t = "OTHER"; }, false},
      {"result, other reference", LINE_RESULT,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) { cur_reference = 8; }, false},
      {"result, same keys", LINE_RESULT,
       [](uint8_t*, std::string*, int16_t*, std::string*, int32_t*) {}, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    line_clear();
    cur_class = 1;
    cur_group = 3;
    cur_reference = 7;
    for (auto& e : cur_exempt) e = 0;
    cur_exempt[0] = 11;
    uint8_t area_a = 1;
    std::string key = "ABCDEF";
    int16_t code = 5;
    std::string tag = "T281";
    int32_t day = 9000;
    line_add(c.type, area_a, 2, key.c_str(), code, tag.c_str(), "T282", "T48", day, 1.0, 10.0);
    c.change(&area_a, &key, &code, &tag, &day);
    line_add(c.type, area_a, 2, key.c_str(), code, tag.c_str(), "T282", "T48", day, 2.0, 20.0);
    const std::vector<AccumLine> lines = walk();
    ASSERT_EQ(lines.size(), c.merged ? 1u : 2u);
    if (c.merged) {
      EXPECT_EQ(lines[0].quantity, 3.0);
      EXPECT_EQ(lines[0].amount, 30.0);
    }
  }
}

TEST_F(LinesTest, NewLinesTakeTheCurrentValues) {
  cur_class = 6;
  cur_group = 2;
  cur_reference = 44;
  cur_exempt[1] = 30;
  earnings_line_flag = 'Y';
  line_add(LINE_EARNINGS, 1, 2, "", 0, "TAG281LONG", "T282", "T48", 9000, 8.0, 100.004);
  cur_group = 0;
  line_add(LINE_KEY, 1, 2, "KEYKEYX", 0, "", "", "", 9000, 8.0, 50.0);
  line_add(LINE_EXEMPTION, 1, 2, "LBL", 17, "", "", "", 0, 8.0, 100.0);
  const std::vector<AccumLine> lines = walk();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].type, LINE_EARNINGS);
  EXPECT_EQ(lines[0].class_group, 2);
  EXPECT_EQ(lines[0].line_class, 6);
  EXPECT_EQ(lines[0].reference, 44);
  EXPECT_EQ(lines[0].exempt[1], 30);
  EXPECT_EQ(lines[0].flag, 'Y');
  EXPECT_STREQ(lines[0].follow_tag_a, "TAG281LO");
  EXPECT_EQ(lines[0].amount, 100.004);  // as given; only sums round
  EXPECT_EQ(lines[0].day, 9000);
  EXPECT_EQ(std::string(lines[1].key, 6), "KEYKEY");
  EXPECT_EQ(lines[1].flag, 'N');
  EXPECT_EQ(lines[1].area_a, 1);
  EXPECT_EQ(lines[2].code, 17);
  EXPECT_STREQ(lines[2].label, "LBL");
  EXPECT_EQ(lines[2].flag, 'N');
}

TEST_F(LinesTest, AResultLineAddedTwiceHoldsTheRoundedSums) {
  result(9, 10.555, -3.335, "FIRST");
  result(9, 1.0, 0.0, "");
  std::vector<AccumLine> lines = walk();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].quantity, 11.56);
  EXPECT_EQ(lines[0].amount, -3.34);  // halves away from zero
  EXPECT_STREQ(lines[0].label, "FIRST");  // a blank key keeps the label
  result(9, 0.0, 0.0, "SECOND");
  lines = walk();
  EXPECT_STREQ(lines[0].label, "SECOND");
}

TEST_F(LinesTest, HoursAndMinutes) {
  pay_control.hours_minutes = 1;
  EXPECT_DOUBLE_EQ(time_add(7.45, 0.30), 8.15);
  EXPECT_DOUBLE_EQ(hours_from_hm(7.30), 7.5);
  EXPECT_DOUBLE_EQ(hours_from_hm(-1.30), -1.5);
  EXPECT_DOUBLE_EQ(hours_to_hm(7.75), 7.45);
  EXPECT_DOUBLE_EQ(time_add(8.15, -0.30), 7.45);
  line_add(LINE_EARNINGS, 0, 0, "", 0, "", "", "", 1, 7.45, 10.0);
  line_add(LINE_EARNINGS, 0, 0, "", 0, "", "", "", 1, 0.30, 10.0);
  EXPECT_DOUBLE_EQ(walk()[0].quantity, 8.15);

  pay_control.hours_minutes = 0;
  EXPECT_EQ(hours_from_hm(7.30), 7.30);
  EXPECT_DOUBLE_EQ(time_add(7.45, 0.30), 7.75);
  EXPECT_EQ(time_add(0.00005, 0.0), 0.0001);  // 4 decimals, half up
}

TEST_F(LinesTest, DaysOfALineInTheWageBase) {
  struct {
    double hours;
    int32_t day;
    uint8_t hm;
    double days;
  } cases[] = {{40.0, 0, 0, 5.0}, {8.0, 9000, 0, 1.0}, {8.0, 0, 0, 0.0}, {40.30, 0, 1, 5.06},
               {-40.0, 9000, 0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    line_clear();
    pay_control.hours_minutes = c.hm;
    line_add(LINE_EARNINGS, 0, 0, "", 0, "", "", "", c.day, c.hours, 100.0);
    const LineSums wage = line_sums(LineSumMode::WAGE_BASE, 5, 0, 0, "", "", "");
    EXPECT_DOUBLE_EQ(wage.days, c.days);
    EXPECT_DOUBLE_EQ(wage.base, 100.0);
    EXPECT_DOUBLE_EQ(wage.hours, c.hours);
  }
}

TEST_F(LinesTest, WageBaseWithExemptionsAndReductions) {
  pay_control.reductions[0] = 9;  // deduction 9 reduces by kind mask 32
  pay_control.reductions[1] = 32;
  pay_control.reductions[2] = 11;  // deduction 11 only for kind 1
  pay_control.reductions[3] = 2;
  line_add(LINE_EARNINGS, 1, 0, "", 0, "", "", "", 1, 40.0, 1000.0);
  line_add(LINE_EARNINGS, 2, 0, "", 0, "", "", "", 1, 10.0, 300.0);   // other area
  line_add(LINE_KEY, 1, 0, "KEY", 0, "", "", "", 1, 40.0, 999.0);     // never in a base
  line_add(LINE_EXEMPTION, 1, 0, "", 7, "", "", "", 0, 16.0, 200.0);  // exempt from 7
  line_add(LINE_EXEMPTION, 1, 0, "", 8, "", "", "", 0, 16.0, 50.0);   // other code
  cur_class = 0;
  line_add(LINE_RESULT, 1, 0, "", 9, "", "", "", 2, 50.0, 5.0);
  line_add(LINE_RESULT, 0, 0, "", 11, "", "", "", 2, 20.0, 2.0);
  line_add(LINE_RESULT, 0, 0, "", 12, "", "", "", 2, 1.0, 1.0);  // no pair: total only

  struct {
    uint8_t kind;
    int16_t side;
    double base, total;
  } cases[] = {{0, 0, 750.0, 929.0}, {0, 1, 795.0, 992.0}, {1, 0, 780.0, 929.0},
               {2, 0, 800.0, 929.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " side " << c.side);
    cur_kind = c.kind;
    cur_side = c.side;
    const LineSums wage = line_sums(LineSumMode::WAGE_BASE, 7, 1, 0, "", "", "");
    EXPECT_DOUBLE_EQ(wage.hours, 24.0);
    EXPECT_DOUBLE_EQ(wage.days, 5.0);
    EXPECT_DOUBLE_EQ(wage.base, c.base);
    EXPECT_DOUBLE_EQ(wage.total, c.total);
  }

  // A group of a level above 1 takes only the earnings of its own group.
  cur_kind = 0;
  cur_side = 0;
  cur_group = 5;
  line_add(LINE_EARNINGS, 1, 0, "", 0, "", "", "", 2, 8.0, 100.0);
  cur_group_level = 2;
  const LineSums own_group = line_sums(LineSumMode::WAGE_BASE, 7, 1, 0, "", "", "");
  EXPECT_DOUBLE_EQ(own_group.base, 100.0);
  EXPECT_DOUBLE_EQ(own_group.total, 100.0);
  EXPECT_DOUBLE_EQ(own_group.days, 1.0);
  cur_group_level = 1;
  EXPECT_DOUBLE_EQ(line_sums(LineSumMode::WAGE_BASE, 7, 1, 0, "", "", "").base, 850.0);
}

TEST_F(LinesTest, ResultsOfOneDeductionByTags) {
  result(9, 10.004, 1.0, "", "A");
  result(9, 5.0, 2.0, "", "B");
  result(9, 1.0, 1.0, "", "A", 0);
  result(10, 100.0, 100.0, "", "A");
  line_add(LINE_EARNINGS, 0, 9, "", 9, "A", "", "", 1, 8.0, 1000.0);
  const LineSums all = line_sums(LineSumMode::RESULTS, 9, 0, 0, "", "", "");
  EXPECT_DOUBLE_EQ(all.employee, 16.0);
  EXPECT_DOUBLE_EQ(all.employer, 4.0);
  // The wage-base sums stay 0, though an earnings line has the code.
  EXPECT_EQ(all.hours, 0.0);
  EXPECT_EQ(all.days, 0.0);
  EXPECT_EQ(all.base, 0.0);
  EXPECT_EQ(all.total, 0.0);
  const LineSums tagged = line_sums(LineSumMode::RESULTS, 9, 0, 0, "A", "  ", "");
  EXPECT_DOUBLE_EQ(tagged.employee, 11.0);
  EXPECT_DOUBLE_EQ(tagged.employer, 2.0);
}

}  // namespace
