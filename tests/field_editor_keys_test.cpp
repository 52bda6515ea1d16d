// The field editor's keys with the whole run time: Ctrl-C opens the
// dialogs' calculator and Ctrl-Z at the first position the shell's abort
// prompt.
#include "screen/field_editor.h"

#include <string>

#include "screen/keys.h"
#include "screen/testsupport_editor.h"
#include "screen/testsupport_keys.h"
#include "screen/window.h"

namespace {

using namespace std::string_literals;

// Feeds strings of keystrokes to the field editor and compares what comes back: the return code,
// the caller's text and the number of bells. The first test is a table in which every row is one
// call of edit, run after the windows are reset and the console output is emptied, so no row
// depends on the one before. The second test looks for the abort prompt in the bytes sent to the
// terminal, so it must empty that output before it can show that no prompt came.
TEST_F(FieldEditorTest, KeysAndWhatTheCallersTextBecomes) {
  struct Case {
    const char* what;
    // A negative row number means that the field starts empty: with -5, "ABC" followed by Return
    // gives "".
    int16_t row;
    // A negative length also drops the initial text, and its absolute value is the width.
    int16_t length;
    std::string initial;
    std::string keys;
    int16_t rc;
    std::string text;
    long bells;
  };
  // Return in change mode cuts the text at the cursor once something was typed, while Down and Up
  // keep the rest: X on "ABCDE" gives "X", but Z and Down on "ABC" gives "ZBC". In insert mode the
  // width decides: X before "ABCDE" rings the bell at width 5 and gives "XABCDE" at width 6.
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
    // Column 10 is below 80, so no look-up is offered and the row with F2 and F6 can expect both
    // to be ignored.
    const Result r = edit(c.row, 10, 0, c.length, c.initial, c.keys);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(bells(), c.bells);
  }
}

TEST_F(FieldEditorTest, CtrlZAtTheFirstPositionOffersTheAbortPrompt) {
  use_terminal();
  xterm::install_keys();
  // The literals are split because a hex escape takes every hex digit that follows: "\x1aa" would
  // be one escape, not Ctrl-Z and the answer a.
  Result r = edit(5, 0, 0, 5, "AB", "\x1a" "a" "X\r");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "X");
  EXPECT_NE(take_console().find("Abort exit, Quit, Product menu, Module menu:_\b"), std::string::npos);
  // The field goes on in the mode it was in.
  r = edit(5, 0, 0, 5, "ABC", xterm::F9 + "\x1a" "a" "X\r"s);
  // Had the prompt put the field back into change mode, X and Return would have cut the text to
  // "X".
  EXPECT_EQ(r.text, "XABC");
  // Drops the prompt just shown, which the search for "Abort exit" below would otherwise find.
  take_console();
  // Elsewhere in the field it is ignored: no prompt, the field goes on.
  r = edit(5, 0, 0, 5, "AB", "X\x1a" "\r");
  EXPECT_EQ(r.text, "X");
  EXPECT_EQ(take_console().find("Abort exit"), std::string::npos);
}

}  // namespace
