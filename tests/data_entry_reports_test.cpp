// Data entry with the whole run time: refused values and jumps, and a store
// that fails, are reported through the dialogs; without a message file each
// report waits for Return.
#include "screen/data_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/index.h"
#include "runtime/convert.h"
#include "screen/testsupport_entry.h"
#include "screen/testsupport_keys.h"

namespace {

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

}  // namespace
