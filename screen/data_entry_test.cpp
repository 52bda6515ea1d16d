// Data entry on a small format built in memory: the type, range and rule
// checks of a typed text, where it is stored, and how the walk over the
// fields stops.
#include "screen/data_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/convert.h"
#include "screen/testsupport_entry.h"

namespace {

TEST_F(DataEntryTest, NumbersOutsideTheirTypeAreRefusedAndTheEndsAccepted) {
  struct Case {
    int entry;
    const char* typed;
    int16_t rc;
  } cases[] = {
      {F_INT, "40000", -1},   {F_INT, "1.5", -1},     {F_INT, "-32769", -1}, {F_INT, "-32768", 0},
      {F_INT, "32767", 0},    {F_INT, "X", -1},      {F_BYTE, "256", -1},
      {F_BYTE, "-1", -1},     {F_BYTE, "2.5", -1},    {F_BYTE, "255", 0},    {F_AMOUNT, "10000", -1},
      {F_AMOUNT, "9999.99", 0}, {F_AMOUNT, "-9999.99", 0}, {F_AMOUNT, "9999.995", -1},
      {F_AMOUNT, "-10000", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(accept(c.entry, c.typed), c.rc) << c.typed;
}

TEST_F(DataEntryTest, AmountLimitsComeFromTheWidthAndDecimalsWhateverTheirBytes) {
  uint8_t* b = at(F_AMOUNT)->bytes;
  b[SE_WIDTH] = 255;     // counts as the 80 positions a field can have
  b[SE_DECIMALS] = 0x7F;  // decimals beyond what an amount carries
  EXPECT_EQ(accept(F_AMOUNT, "999999999"), 0);
  EXPECT_EQ(accept(F_AMOUNT, "1000000000"), -1);  // never more than 9 integer digits
  b[SE_WIDTH] = 3;
  b[SE_DECIMALS] = 2 | DEC_PLAIN;  // no sign position: ".99"
  EXPECT_EQ(accept(F_AMOUNT, ".99"), 0);
  EXPECT_EQ(accept(F_AMOUNT, "1"), -1);
  b[SE_DECIMALS] = 3;  // narrower than its decimals: only 0
  EXPECT_EQ(accept(F_AMOUNT, "0"), 0);
  EXPECT_EQ(accept(F_AMOUNT, "0.001"), -1);
}

TEST_F(DataEntryTest, AcceptedValuesAreStoredInTheirTypesSize) {
  ASSERT_EQ(accept(F_INT, "-32768"), 0);
  EXPECT_EQ(v_int, -32768);
  ASSERT_EQ(accept(F_BYTE, "255"), 0);
  EXPECT_EQ(v_byte, 255);
  ASSERT_EQ(accept(F_AMOUNT, "12.345-"), 0);
  EXPECT_DOUBLE_EQ(v_amount, -12.35);
  ASSERT_EQ(accept(F_DATE, "0704"), 0);
  EXPECT_STREQ(text, "07/04/95");
  EXPECT_EQ(v_date, static_cast<double>(date_to_days("07/04/95")));
  ASSERT_EQ(accept(F_CODE, "CD"), 0);
  EXPECT_STREQ(v_code, "CD  ");  // padded to the width
  ASSERT_EQ(accept(F_COUNT, "12"), 0);
  EXPECT_EQ(v_count, 12);
}

TEST_F(DataEntryTest, TextInASlotOfTheTableKeepsToItsEightBytes) {
  ASSERT_EQ(accept(F_LONGTEXT, "ABCDEFGHIJKL"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table)), "ABCDEFG");
  for (int k = SLOT_SIZE; k < 2 * SLOT_SIZE; ++k) EXPECT_EQ(table[k], '#') << k;
}

TEST_F(DataEntryTest, RulesCheckChoicesRangesAndDates) {
  struct Case {
    int entry;
    const char* typed;
    int16_t rc;
  } cases[] = {
      {F_ANSWER, "Y", 0},  {F_ANSWER, "N", 0},   {F_ANSWER, "X", -1},  {F_ANSWER, "", -1},
      {F_ANSWER, "YN", -1}, {F_CODE, "AA", 0},   {F_CODE, "MZ", 0},    {F_CODE, "B", 0},
      {F_CODE, "A", -1},   {F_CODE, "N", -1},    {F_COUNT, "10", 0},   {F_COUNT, "20", 0},
      {F_COUNT, "9", -1},  {F_COUNT, "21", -1},  {F_COUNT, "x", -1},   {F_DATE, "00/00/00", -1},
      {F_DATE, "07/04/95", 0}, {F_INT, "anything", 0},  // no check asked for
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.entry, c.typed), c.rc) << c.entry << " " << c.typed;
  // A checked field refuses through field_accept too, and stores nothing.
  EXPECT_EQ(accept(F_ANSWER, "X"), -1);
  EXPECT_STREQ(v_answer, "Y");
  EXPECT_EQ(accept(F_ANSWER, "N"), 0);
  EXPECT_STREQ(v_answer, "N");
}

TEST_F(DataEntryTest, RuleTextsEndAtTheEntryNotAtANul) {
  // Choices filling every byte up to the kind byte, without a closing bar,
  // and more choices counted than there are.
  uint8_t* c = at(R_ANSWER)->bytes;
  std::memset(c + SR_CHOICES, 'A', SR_KIND - SR_CHOICES);
  c[SR_CHOICE_COUNT] = 9;
  c[35] = 'Q';
  const std::string all(SR_KIND - SR_CHOICES, 'A');
  EXPECT_EQ(check(F_ANSWER, all), 0);
  EXPECT_EQ(check(F_ANSWER, all + "3"), -1);
  EXPECT_EQ(check(F_ANSWER, all + "3Q"), -1);
  // A list ended early by a bar and a NUL.
  std::memset(c + SR_CHOICES, 0, SR_KIND - SR_CHOICES);
  std::memcpy(c + SR_CHOICES, "Y|", 2);
  EXPECT_EQ(check(F_ANSWER, "Y"), 0);
  EXPECT_EQ(check(F_ANSWER, ""), -1);

  // Range texts with no NUL: the low text stops where the high one begins.
  uint8_t* r = at(R_CODE)->bytes;
  std::memset(r + SR_LOW, 'B', SR_HIGH - SR_LOW);
  std::memset(r + SR_HIGH, 'Y', SR_KIND - SR_HIGH);
  r[35] = 'Z';
  EXPECT_EQ(check(F_CODE, std::string(SR_HIGH - SR_LOW, 'B') + "C"), 0);
  EXPECT_EQ(check(F_CODE, std::string(SR_HIGH - SR_LOW, 'B')), 0);
  EXPECT_EQ(check(F_CODE, "BA"), -1);
  EXPECT_EQ(check(F_CODE, std::string(SR_KIND - SR_HIGH, 'Y') + "R"), -1);
}

TEST_F(DataEntryTest, AFieldOfADataFileThatIsNotOpenIsNotStored) {
  uint8_t* b = at(F_INT)->bytes;
  b[SE_SOURCE] = 'D';
  std::memcpy(b + SE_APP, "TVPR", 4);
  b[SE_FILE] = 250;  // no such file
  EXPECT_EQ(accept(F_INT, "12"), 12);
  EXPECT_EQ(v_int, 0);
}

TEST_F(DataEntryTest, TheWalkStopsByCountAtMandatoryFieldsAndAtFailingValues) {
  struct Case {
    int from;
    int16_t count;
    int16_t rc;
    int at_entry;
    int16_t count_after;
  } cases[] = {
      {F_INT, 1, 0, F_BYTE, 0},
      {F_INT, 2, 0, F_AMOUNT, 0},
      {F_INT, 5, 0, F_ANSWER, 0},      // a mandatory field stops the jump
      {F_INT, -1, 0, F_ANSWER, 0},     // and the walk to the end
      {F_CODE, 1, 0, F_COUNT, 0},      // the shown-only field is passed
      {F_CODE, 3, 0, F_LONGTEXT, 0},
      {F_CODE, 9, -1, R_ANSWER, 6},    // past the fields: the rule entries
      {F_CODE, -1, -1, R_ANSWER, -1},
  };
  for (const Case& c : cases) {
    entry_current = at(c.from);
    int16_t count = c.count;
    EXPECT_EQ(fields_advance(1, &count), c.rc) << c.from << " " << c.count;
    EXPECT_EQ(entry_current, at(c.at_entry)) << c.from << " " << c.count;
    EXPECT_EQ(count, c.count_after) << c.from << " " << c.count;
  }
  // A stored value outside its range holds the walk on that field.
  v_count = 25;
  entry_current = at(F_CODE);
  int16_t count = -1;
  EXPECT_EQ(fields_advance(1, &count), -2);
  EXPECT_EQ(entry_current, at(F_COUNT));
  EXPECT_EQ(count, 0);
}

TEST_F(DataEntryKeysTest, PassingThroughAFieldNeverStoresItsShownTextBack) {
  at(F_INT)->bytes[SE_WIDTH] = 3;  // 12345 is shown cut to the field
  v_int = 12345;
  std::memcpy(v_code, "AB", 3);
  int16_t position = 0;
  // Return on the first field, ";0" on the next; the walk stops on the
  // mandatory answer, whose Return finds "Y" valid; ";0" then ends.
  EXPECT_EQ(run("\r;0\r\r;0\r", &position), ENTRY_DONE);
  EXPECT_EQ(v_int, 12345);
  EXPECT_STREQ(v_code, "AB");
  EXPECT_STREQ(v_answer, "Y");
}

TEST_F(DataEntryKeysTest, BackingOutOfTheFirstFieldStartsTheNextEntryOnTheLast) {
  int16_t position = 0;
  EXPECT_EQ(run("\t", &position), ENTRY_BACK);  // tab at the start leaves backwards
  EXPECT_EQ(position, ENTRY_LAST_FIELD);
  // The next entry edits the long text first, and goes on from there.
  EXPECT_EQ(run("XY\r", &position), ENTRY_DONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table)), "XY     ");  // padded, cut to the slot
  EXPECT_EQ(position, 0);
}

TEST_F(DataEntryKeysTest, ANegativeScreenCutsTheFieldAtTheCursor) {
  std::memcpy(table, "ABC", 4);
  int16_t position = ENTRY_LAST_FIELD;
  EXPECT_EQ(run("\r", &position), ENTRY_DONE);  // Return at once: unchanged
  EXPECT_STREQ(reinterpret_cast<char*>(table), "ABC");
  position = ENTRY_LAST_FIELD;
  fake.feed_keys("\r");
  EXPECT_EQ(data_entry(-1, 0, &position), ENTRY_DONE);  // cut at index 0: emptied
  EXPECT_STREQ(reinterpret_cast<char*>(table), "       ");
}

}  // namespace
