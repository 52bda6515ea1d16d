// The field editor on a colour-video station with xterm keys: what the
// caller's text becomes, the return codes, and what the screen shows.
#include "screen/field_editor.h"

#include <string>

#include "runtime/hooks.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_editor.h"
#include "screen/testsupport_keys.h"
#include "screen/window.h"

namespace {

using namespace std::string_literals;

TEST_F(FieldEditorTest, UpperCaseFoldsOnlyWithTheFlag) {
  EXPECT_EQ(edit(5, 0, EDIT_UPPERCASE, 4, "", "q1z\r").text, "Q1Z");
  EXPECT_EQ(edit(5, 0, 0, 4, "", "q1z\r").text, "q1z");
}

TEST_F(FieldEditorTest, TheFieldShowsFillWhileEditedAndItsTextAfter) {
  // F1 leaves the field as it stands while edited.
  EXPECT_EQ(edit(4, 20, ATTR_EMPHASIS, 6, "AB", xterm::F1).rc, KEY_F1);
  EXPECT_EQ(row_text(4, 20, 6), "AB____");
  EXPECT_EQ(video_attr(4, 23), 0x2F);  // fill in the field attribute
  EXPECT_EQ(row_text(21, 72, 3), "Chg");
  EXPECT_EQ(video_attr(21, 72), 0x70);

  const Result r = edit(4, 20, ATTR_EMPHASIS, 6, "AB", "X\r");
  EXPECT_EQ(r.text, "X");
  EXPECT_EQ(row_text(4, 20, 6), "X     ");
  EXPECT_EQ(video_attr(4, 20), 0x0F);  // the caller's flags
  EXPECT_EQ(video_attr(4, 25), 0x0F);
}

TEST_F(FieldEditorTest, APercentSignIsShownLiterally) {
  // Typed, then a character before it deleted: the rest is redrawn from the
  // working copy.
  const std::string keys = "ab%d"s + xterm::LEFT + xterm::LEFT + xterm::BS + xterm::F1;
  EXPECT_EQ(edit(6, 0, 0, 8, "", keys).rc, KEY_F1);
  EXPECT_EQ(row_text(6, 0, 8), "a%d_____");
  const Result r = edit(6, 0, 0, 8, "", "5%s%d\r");
  EXPECT_EQ(r.text, "5%s%d");
  EXPECT_EQ(row_text(6, 0, 8), "5%s%d   ");
}

// After F7 the text length stays where it was while the working copy holds
// blanks to the end of the field: insert mode must not push them past it.
TEST_F(FieldEditorTest, InsertAfterF7NeverGrowsPastTheField) {
  const std::string keys = xterm::F7 + std::string(xterm::F9) + std::string(12, 'X') + xterm::DOWN;
  const Result r = edit(22, 23, EDIT_UPPERCASE, 15, "ABCDE", keys);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, std::string(10, 'X') + std::string(5, ' '));
  EXPECT_EQ(bells(), 2);  // the eleventh and twelfth are refused
  EXPECT_EQ(row_text(22, 23, 15), std::string(10, 'X') + std::string(5, ' '));
}

TEST_F(FieldEditorTest, WidthsBeyondTheWorkingCopyAreCapped) {
  const std::string long_text(100, 'A');
  Result r = edit(3, 0, 0, 120, long_text, "\r");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, std::string(80, 'A'));
  r = edit(3, 0, 0, -120, "", std::string(85, 'B') + "\r");
  EXPECT_EQ(r.text, std::string(80, 'B'));
  EXPECT_EQ(bells(), 5);
}

TEST_F(FieldEditorTest, LengthZeroReadsOneKeyAtThePosition) {
  char none[1] = "";
  fake.feed_keys(std::string(xterm::F9) + "\x1a");
  EXPECT_EQ(field_edit(7, 33, 0, 0, none), KEY_F9);
  EXPECT_EQ(window_contexts[0].row, 7);
  EXPECT_EQ(window_contexts[0].col, 33);
  EXPECT_EQ(field_edit(7, 33, 0, 0, none), KEY_CTRL_Z);  // no abort prompt: the key is the answer
  EXPECT_EQ(row_text(21, 72, 3), "   ");  // no mode indicator
}

TEST_F(FieldEditorTest, LookUpIsOfferedFromColumn80) {
  Result r = edit(5, 80 + 10, 0, 6, "AB", "C"s + xterm::F6);
  EXPECT_EQ(r.rc, KEY_F6);
  EXPECT_EQ(r.text, "CB");  // what was typed goes to the look-up
  EXPECT_EQ(row_text(21, 17, 10), std::string(10, '-'));
  EXPECT_EQ(row_text(5, 10, 2), "CB");
  // The label stands while the field is edited.
  r = edit(5, 80 + 10, 0, 6, "AB", xterm::F1);
  EXPECT_EQ(r.rc, KEY_F1);
  r = edit(5, 80 + 10, 0, 6, "AB", "\r");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(row_text(21, 17, 10), std::string(10, '-'));
}

TEST_F(FieldEditorTest, TheLookUpLabelStandsWhileTheFieldIsEdited) {
  use_terminal();
  xterm::install_keys();
  edit(5, 80 + 10, 0, 6, "AB", "\r");
  const std::string out = take_console();
  const size_t label = out.find("F6=Look-Up");
  ASSERT_NE(label, std::string::npos);
  EXPECT_NE(out.find("----------", label), std::string::npos);  // overwritten on leaving
}

TEST_F(FieldEditorTest, TheModeIndicatorFollowsF9OnTheScreenAndInAPopUp) {
  EXPECT_EQ(edit(5, 0, 0, 5, "", xterm::F9 + std::string(xterm::F1)).rc, KEY_F1);
  EXPECT_EQ(row_text(21, 72, 3), "Ins");
  EXPECT_EQ(edit_insert_flag, 1);  // kept after the call
  EXPECT_EQ(edit(5, 0, 0, 5, "", xterm::F1).rc, KEY_F1);
  EXPECT_EQ(row_text(21, 72, 3), "Chg");  // every call starts in change mode
  EXPECT_EQ(edit_insert_flag, 0);

  win_open(4, 10, 6, 30, ATTR_WINDOW);  // last row 6, last column 30
  EXPECT_EQ(edit(2, 2, ATTR_WINDOW, 5, "", xterm::F9 + std::string(xterm::F1)).rc, KEY_F1);
  EXPECT_EQ(row_text(4 + 6, 10 + 30 - 7, 3), "Ins");
  EXPECT_EQ(row_text(21, 72, 3), "Chg");  // the full screen's stays
}

TEST_F(FieldEditorTest, LeavingAFieldClearsTheOneLineMessage) {
  scr_write(23, 0, 0, "a message");
  message_line_flag = 1;
  EXPECT_EQ(edit(5, 0, 0, 5, "A", "\r").rc, 0);
  EXPECT_EQ(message_line_flag, 0);
  EXPECT_EQ(row_text(23, 0, 9), std::string(9, ' '));
  // Within a pop-up the flag clears and row 23 is left alone.
  scr_write(23, 0, 0, "a message");
  message_line_flag = 1;
  win_open(4, 10, 6, 30, ATTR_WINDOW);
  EXPECT_EQ(edit(2, 2, 0, 5, "A", xterm::UP).rc, EDIT_BACK);
  EXPECT_EQ(message_line_flag, 0);
  EXPECT_EQ(row_text(23, 0, 9), "a message");
}

}  // namespace
