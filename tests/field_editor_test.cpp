// The field editor on a colour-video station with xterm keys: what the
// caller's text becomes, the return codes, and what the screen shows.
#include "screen/field_editor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/hooks.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"
#include "runtime/process.h"

namespace {

using namespace std::string_literals;

class FieldEditorTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_video(VIDEO_COLOUR);
    xterm::install_keys();
    edit_insert_flag = 0;
  }

  struct Result {
    int16_t rc;
    std::string text;
  };

  // The caller's buffer is exactly as large as the field needs, on the heap,
  // so that a copy past it is caught by the address sanitizer as well as by
  // the length check.
  Result edit(int16_t row, int16_t col, int16_t attr, int16_t length, const std::string& initial,
              const std::string& keys) {
    const size_t size = std::max<size_t>(static_cast<size_t>(std::abs(length)), initial.size()) + 1;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), initial.c_str(), initial.size() + 1);
    fake.feed_keys(keys);
    const int16_t rc = field_edit(row, col, attr, length, text.get());
    EXPECT_LT(std::strlen(text.get()), size);
    return {rc, text.get()};
  }

  std::string row_text(int r, int from = 0, int count = 80) {
    std::string t;
    for (int c = from; c < from + count; ++c) t += static_cast<char>(video_char(r, c));
    return t;
  }
  long bells() {
    const std::string out = take_console();
    return std::count(out.begin(), out.end(), '\a');
  }
};

TEST_F(FieldEditorTest, KeysAndWhatTheCallersTextBecomes) {
  struct Case {
    const char* what;
    int16_t row;
    int16_t length;
    std::string initial;
    std::string keys;
    int16_t rc;
    std::string text;
    long bells;
  };
  const Case cases[] = {
      {"return at once keeps the text", 5, 5, "ABC", "\r", 0, "ABC", 0},
      {"change mode cuts at the cursor", 5, 5, "ABCDE", "X\r", 0, "X", 0},
      {"insert mode refuses a character in a full field", 5, 5, "ABCDE", xterm::F9 + "X\r"s, 0, "ABCDE", 1},
      {"insert mode moves the rest right", 5, 6, "ABCDE", xterm::F9 + "X\r"s, 0, "XABCDE", 0},
      {"a negative row empties the field", -5, 5, "ABC", "\r", 0, "", 0},
      {"a negative length starts empty", 5, -6, "OLD", "\r", 0, "", 0},
      {"down without a change", 5, 5, "ABC", xterm::DOWN, EDIT_DOWN_UNCHANGED, "ABC", 0},
      {"down after a change keeps the rest", 5, 5, "ABC", "Z"s + xterm::DOWN, 0, "ZBC", 0},
      {"tab after typing is ignored", 5, 5, "ABC", "X\t\r", 0, "X", 0},
      {"tab at the first position leaves the text", 5, 5, "ABC", "X"s + xterm::LEFT + "\t", EDIT_BACK, "ABC", 0},
      {"up keeps the edit", 5, 5, "ABC", "X"s + xterm::UP, EDIT_BACK, "XBC", 0},
      {"up never stores a command", 5, 5, "AB", ";3"s + xterm::UP, EDIT_BACK, "AB", 0},
      {"a command is cut at the cursor in insert mode too", 5, 5, ";345",
       xterm::F9 + std::string(xterm::RIGHT) + xterm::RIGHT + "\r", 0, ";3", 0},
      {"right stops at the end of the text", 5, 8, "AB",
       std::string(xterm::RIGHT) + xterm::RIGHT + xterm::RIGHT + "C\r", 0, "ABC", 0},
      {"backspace at the end", 5, 5, "ABC", "XYZ"s + xterm::BS + "\r", 0, "XY", 0},
      {"backspace inside the text", 5, 5, "ABCD",
       xterm::F9 + std::string(xterm::RIGHT) + xterm::RIGHT + xterm::BS + xterm::DOWN, 0, "ACD", 0},
      {"backspace at the start is ignored", 5, 5, "ABC", xterm::BS + "\r"s, 0, "ABC", 0},
      {"delete at the cursor", 5, 5, "ABC", xterm::DEL + std::string(xterm::DOWN), 0, "BC", 0},
      {"delete past the text is ignored", 5, 5, "AB",
       std::string(xterm::RIGHT) + xterm::RIGHT + xterm::DEL + xterm::DOWN, EDIT_DOWN_UNCHANGED, "AB", 0},
      {"F8 brings the text back", 5, 5, "ABC", "XY"s + xterm::F8 + xterm::DOWN, EDIT_DOWN_UNCHANGED, "ABC", 0},
      {"F7 blanks from the cursor", 5, 5, "ABCDE", xterm::RIGHT + std::string(xterm::F7) + xterm::DOWN, 0, "A    ",
       0},
      {"F2 and F6 without look-up are ignored", 5, 5, "A", xterm::F2 + std::string(xterm::F6) + "\r", 0, "A", 0},
      {"F1 leaves without storing", 5, 5, "ABC", "X"s + xterm::F1, KEY_F1, "ABC", 0},
      {"Ctrl-C with no calculator result changes nothing", 5, 5, "ABC", "\x03"s + "5Q\r", 0, "ABC", 0},
      {"the calculator's value replaces the text", 5, 5, "ABC", "\x03"s + "12S\r", 0, "12.00", 0},
      {"Ctrl-C inside the calculator opens no other", 5, 5, "ABC", "\x03\x03"s + "7S\r", 0, "7.000", 1},
      {"other codes are ignored", 5, 5, "ABC", "\x01\x80\xff\r", 0, "ABC", 0},
      {"a change-mode field takes characters up to its length", 5, 3, "", "ABCD\r", 0, "ABC", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win_screen_reset();
    take_console();
    const Result r = edit(c.row, 10, 0, c.length, c.initial, c.keys);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(bells(), c.bells);
  }
}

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

TEST_F(FieldEditorTest, CtrlZAtTheFirstPositionOffersTheAbortPrompt) {
  use_terminal();
  xterm::install_keys();
  Result r = edit(5, 0, 0, 5, "AB", "\x1a" "a" "X\r");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "X");
  EXPECT_NE(take_console().find("Abort exit, Quit, Product menu, Module menu:_\b"), std::string::npos);
  // The field goes on in the mode it was in.
  r = edit(5, 0, 0, 5, "ABC", xterm::F9 + "\x1a" "a" "X\r"s);
  EXPECT_EQ(r.text, "XABC");
  take_console();
  // Elsewhere in the field it is ignored: no prompt, the field goes on.
  r = edit(5, 0, 0, 5, "AB", "X\x1a" "\r");
  EXPECT_EQ(r.text, "X");
  EXPECT_EQ(take_console().find("Abort exit"), std::string::npos);
}

}  // namespace
