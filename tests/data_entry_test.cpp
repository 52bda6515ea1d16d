// Data entry on a small format built in memory: the type, range and rule
// checks of a typed text, where it is stored, and how the walk over the
// fields stops.
#include "screen/data_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/dict.h"
#include "records/index.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "screen/field_editor.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen.h"
#include "runtime/station.h"

namespace {

// Entry indexes of the test screen (screen 1).
enum : int {
  BODY,
  F_INT,       // field 1: I, width 6
  F_BYTE,      // field 2: Y, width 3
  F_AMOUNT,    // field 3: D, width 8, 2 decimals, trailing sign position
  F_ANSWER,    // field 4: T, width 1, mandatory, choices Y|N
  F_CODE,      // field 5: T, width 4, range "AA" .. "MZ"
  F_SHOWN,     // field 6: I, shown only
  F_COUNT,     // field 7: L, range 10 .. 20
  F_DATE,      // field 8: J, checked
  F_LONGTEXT,  // field 9: T, width 20, in a slot of the loaded table
  R_ANSWER,
  R_CODE,
  R_COUNT,
  ENTRY_COUNT
};

class DataEntryTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_terminal();
    std::memcpy(station_config.bytes + SC_WORKING_DATE, "06/15/95", 9);
    station_config_loaded = 1;  // messages go to the message line
    entries.assign(ENTRY_COUNT + 1, ScreenFormatEntry{});
    for (ScreenFormatEntry& e : entries) e.bytes[SE_SCREEN] = 1;
    std::memset(entries[ENTRY_COUNT].bytes, 0xFF, SCFM_RECORD_SIZE);
    entries[BODY].bytes[SE_TYPE] = SCFM_BODY;
    field(F_INT, 1, 'I', 6, 'I');
    field(F_BYTE, 2, 'Y', 3, 'I');
    field(F_AMOUNT, 3, 'D', 8, 'I');
    entries[F_AMOUNT].bytes[SE_DECIMALS] = 2;
    entries[F_AMOUNT].bytes[SE_ROUNDING] = 'N';
    field(F_ANSWER, 4, 'T', 1, 'M', 'Y');
    field(F_CODE, 5, 'T', 4, 'I', 'Y');
    field(F_SHOWN, 6, 'I', 6, 'S');
    field(F_COUNT, 7, 'L', 6, 'I', 'Y');
    field(F_DATE, 8, 'J', 8, 'I', 'Y');
    field(F_LONGTEXT, 9, 'T', 20, 'I');
    rule(R_ANSWER, F_ANSWER, '3');
    entries[R_ANSWER].bytes[SR_CHOICE_COUNT] = 2;
    std::memcpy(entries[R_ANSWER].bytes + SR_CHOICES, "Y|N|", 4);
    rule(R_CODE, F_CODE, 'R');
    std::memcpy(entries[R_CODE].bytes + SR_LOW, "AA", 2);
    std::memcpy(entries[R_CODE].bytes + SR_HIGH, "MZ", 2);
    rule(R_COUNT, F_COUNT, 'R');
    std::memcpy(entries[R_COUNT].bytes + SR_LOW, "10", 2);
    std::memcpy(entries[R_COUNT].bytes + SR_HIGH, "20", 2);

    entries[F_INT].slot = reinterpret_cast<uint8_t*>(&v_int);
    entries[F_BYTE].slot = &v_byte;
    entries[F_AMOUNT].slot = reinterpret_cast<uint8_t*>(&v_amount);
    entries[F_ANSWER].slot = reinterpret_cast<uint8_t*>(v_answer);
    entries[F_CODE].slot = reinterpret_cast<uint8_t*>(v_code);
    entries[F_SHOWN].slot = reinterpret_cast<uint8_t*>(&v_shown);
    entries[F_COUNT].slot = reinterpret_cast<uint8_t*>(&v_count);
    entries[F_DATE].slot = reinterpret_cast<uint8_t*>(&v_date);
    std::memset(table, '#', sizeof table);
    table[0] = 0;
    entries[F_LONGTEXT].slot = table;
    screen_formats.entries = entries.data();
    screen_formats.entry_count = ENTRY_COUNT;
    screen_formats.slots = table;
    screen_formats.slot_count = 2;
  }
  void TearDown() override {
    scfm_reset(&screen_formats);
    entry_current = nullptr;
    ScreenTest::TearDown();
  }

  void field(int k, uint16_t number, char type, uint8_t width, char entry_class, char check = 'N') {
    uint8_t* b = entries[static_cast<size_t>(k)].bytes;
    b[SE_TYPE] = SCFM_FIELD;
    b[SE_ROW] = static_cast<uint8_t>(3 + k);
    b[SE_COL] = 20;
    put_be16(b + SE_FIELD_NO, number);
    b[SE_SOURCE] = 'V';
    b[SE_WIDTH] = width;
    b[SE_VALUE_TYPE] = static_cast<uint8_t>(type);
    b[SE_ENTRY_ATTR] = 'L';
    b[SE_ENTRY_CLASS] = static_cast<uint8_t>(entry_class);
    b[SE_DISPLAY] = 'D';
    b[SE_JUSTIFY] = 'L';
    b[SE_CHECK] = static_cast<uint8_t>(check);
  }
  void rule(int k, int of, char kind) {
    uint8_t* b = entries[static_cast<size_t>(k)].bytes;
    b[SE_TYPE] = SCFM_RULE;
    b[SE_ROW] = entries[static_cast<size_t>(of)].bytes[SE_ROW];
    b[SE_COL] = entries[static_cast<size_t>(of)].bytes[SE_COL];
    b[SR_KIND] = static_cast<uint8_t>(kind);
  }
  ScreenFormatEntry* at(int k) { return &entries[static_cast<size_t>(k)]; }
  int16_t accept(int k, const std::string& typed) {
    entry_current = at(k);
    std::strncpy(text, typed.c_str(), sizeof text - 1);
    return field_accept(1, text);
  }
  int16_t check(int k, const std::string& typed) {
    entry_current = at(k);
    std::strncpy(text, typed.c_str(), sizeof text - 1);
    return field_rule_check(1, text);
  }

  std::vector<ScreenFormatEntry> entries;
  int16_t v_int = 0;
  uint8_t v_byte = 0;
  double v_amount = 0;
  char v_answer[2] = "Y";
  char v_code[5] = "BB";
  int16_t v_shown = 0;
  int32_t v_count = 15;
  double v_date = 35000;
  uint8_t table[2 * SLOT_SIZE];
  char text[FIELD_MAX + 1] = {};
};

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

// The field loop, with keys typed into the editor.
class DataEntryKeysTest : public DataEntryTest {
 protected:
  int16_t run(const std::string& keys, int16_t* position) {
    fake.feed_keys(keys);
    return data_entry(1, 0, position);
  }
};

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

TEST_F(DataEntryKeysTest, JumpsMoveOnByInputFieldsAndNeverLeaveAMandatoryField) {
  int16_t position = 0;
  // ";3" from the first field stops early on the mandatory answer; a jump
  // from there is refused (without a message file the refusal waits for
  // Return); "N" is taken; ";2" then counts the count and the date, not the
  // shown-only field between, and 0704 goes into the date; Return on the
  // long text leaves the screen.
  EXPECT_EQ(run(";3\r;2\r\rN\r;2\r0704\r\r", &position), ENTRY_DONE);
  EXPECT_NE(take_console().find("76/62"), std::string::npos);
  EXPECT_STREQ(v_answer, "N");
  EXPECT_EQ(v_date, static_cast<double>(date_to_days("07/04/95")));
  EXPECT_EQ(v_count, 15);
  EXPECT_EQ(v_int, 0);
  EXPECT_STREQ(v_code, "BB");
}

TEST_F(DataEntryKeysTest, RefusedValuesAreEditedAgainAndInvalidJumpsRefused) {
  int16_t position = 0;
  // 40000 and 1.5 are refused on the integer, ";-2" and ";x" are no jumps;
  // 32767 is taken; then the walk to the end stops on the answer. Each
  // refusal waits for Return: the test has no message file.
  EXPECT_EQ(run("40000\r\r1.5\r\r;-2\r\r;x\r\r32767\r;0\r\r;0\r", &position), ENTRY_DONE);
  EXPECT_EQ(v_int, 32767);
  size_t refusals = 0;
  const std::string shown = take_console();
  for (size_t at = shown.find("76/62"); at != std::string::npos; at = shown.find("76/62", at + 1)) ++refusals;
  EXPECT_EQ(refusals, 4u);
}

TEST_F(DataEntryKeysTest, AnUnchangedValueIsStillCheckedAgainstItsRule) {
  v_count = 25;  // stored outside 10 .. 20
  int16_t position = 0;
  // Return through every field: the count's own "25" is refused (Return
  // acknowledges), 12 is taken, and the date and the long text follow.
  EXPECT_EQ(run("\r\r\r\r\r\r\r12\r\r\r", &position), ENTRY_DONE);
  EXPECT_EQ(v_count, 12);
  const std::string shown = take_console();
  const size_t refusal = shown.find("76/62");
  EXPECT_NE(refusal, std::string::npos);
  EXPECT_EQ(shown.find("76/62", refusal + 1), std::string::npos) << "refused once";
}

TEST_F(DataEntryKeysTest, AStoreThatFailsEndsTheScreenWithItsReport) {
  xterm::install_keys();
  uint8_t* b = at(F_INT)->bytes;
  b[SE_SOURCE] = 'D';
  std::memcpy(b + SE_APP, "TVPR", 4);
  b[SE_FILE] = 250;  // no such file open
  // Leaving the changed field forwards or backwards stores it first; Return
  // acknowledges the report.
  for (const char* leave : {"\r", xterm::UP}) {
    SCOPED_TRACE(leave);
    int16_t position = 0;
    EXPECT_EQ(run(std::string("12") + leave + "\r", &position), IDX_NOT_OPEN);
    EXPECT_NE(take_console().find("76/12"), std::string::npos);
    EXPECT_EQ(v_int, 0);
    EXPECT_EQ(entry_current, at(F_INT));
  }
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
