// The pop-up calculator on a real (emulated) terminal, opened from a field
// of screen_demo with Ctrl-C: its window over the field, the value it hands
// back, and a paste of hundreds of keys in one read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/vterm_harness.h"

namespace {

// The calculator's window stands at row 4, column 12 of the screen.
constexpr int WIN_ROW = 4;
constexpr int WIN_COL = 12;

class CalculatorOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvcalcXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, "term", "field"}, {{"AUSER", dir + "/"}}, dir));
    ASSERT_TRUE(vt.wait_for_text("Chg")) << vt.screen_text();
    // Ctrl-C at the field's first position.
    vt.send("\x03");
    ASSERT_TRUE(vt.wait_for_text("Calculator-02.09")) << vt.screen_text();
    vt.settle();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string display() { return vt.row_text(WIN_ROW + 3).substr(WIN_COL + 7, 17); }
  std::string tape(int line) { return vt.row_text(WIN_ROW + line).substr(WIN_COL + 28, 26); }

  VtermSession vt;
  std::string dir;
};

TEST_F(CalculatorOnTerminal, SPutsTheValueIntoTheField) {
  EXPECT_EQ(vt.row_text(WIN_ROW).substr(WIN_COL + 18, 16), "Calculator-02.09");
  EXPECT_EQ(vt.row_text(WIN_ROW + 14).substr(WIN_COL + 5, 7), "F1=Help");
  EXPECT_EQ(display(), std::string(11, ' ') + "0.0000");
  EXPECT_EQ(vt.cursor_row(), WIN_ROW + 3);
  EXPECT_EQ(vt.cursor_col(), WIN_COL + 18);

  vt.send("1234*3=");
  ASSERT_TRUE(vt.wait_for_text("3,702.0000")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(display(), std::string(7, ' ') + "3,702.0000");
  EXPECT_EQ(tape(1), std::string(7, ' ') + "1,234.0000  * |   1");
  EXPECT_EQ(tape(2), std::string(11, ' ') + "3.0000  = |   2");
  EXPECT_EQ(tape(3), std::string(7, ' ') + "3,702.0000    |   3");

  vt.send("S");
  ASSERT_TRUE(vt.wait_for_text("3702.0000_")) << vt.screen_text();
  vt.settle();
  // The window is gone and the field holds the value, the cursor after it.
  EXPECT_EQ(vt.screen_text().find("Calculator"), std::string::npos) << vt.screen_text();
  EXPECT_EQ(vt.row_text(5).substr(10, 10), "3702.0000_");
  EXPECT_EQ(vt.cursor_row(), 5);
  EXPECT_EQ(vt.cursor_col(), 19);
  vt.send("\r");
  ASSERT_TRUE(vt.wait_for_text("RC 0 TEXT [3702.0000]")) << vt.screen_text();
  vt.send("END\r");
  EXPECT_EQ(vt.wait_exit(), 0);
}

// Each sum in a calculator opened afresh (Escape, then Ctrl-C again).
TEST_F(CalculatorOnTerminal, PercentRepeatedEqualsAndDivisionByZero) {
  struct Case {
    const char* keys;
    const char* display;  // "" for the error display
    const char* last_tape;
  } const cases[] = {
      {"200+10%=", "         220.0000", "220.0000"},
      {"5*3==", "          45.0000", "45.0000"},
      {"8/0=", "", "Overflow Error"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    if (!first) {
      vt.send("\x1b\x1b");
      ASSERT_TRUE(vt.wait_for_text("HELLO_____")) << vt.screen_text();
      vt.settle();
      vt.send("\x03");
      ASSERT_TRUE(vt.wait_for_text("Calculator-02.09")) << vt.screen_text();
      vt.settle();
    }
    first = false;
    const int bells = vt.bells();
    vt.send(c.keys);
    ASSERT_TRUE(vt.wait_for_text(c.last_tape)) << vt.screen_text();
    vt.settle();
    std::string last;  // the tape's last line in use
    for (int line = 1; line <= 13; ++line) {
      std::string t = tape(line).substr(0, 21);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      while (!t.empty() && t.front() == ' ') t.erase(0, 1);
      if (!t.empty()) last = t;
    }
    EXPECT_EQ(last, c.last_tape);
    if (c.display[0] == '\0') {
      EXPECT_EQ(vt.row_text(WIN_ROW + 3).substr(WIN_COL + 2, 5), "Error");
      EXPECT_EQ(vt.cell(WIN_ROW + 3, WIN_COL + 2).fg, VT_RED) << "shown as an error";
      EXPECT_EQ(vt.bells(), bells + 1);
    } else {
      EXPECT_EQ(display(), c.display);
      EXPECT_EQ(vt.row_text(WIN_ROW + 3).substr(WIN_COL + 2, 5), "     ");
      EXPECT_EQ(vt.bells(), bells);
    }
  }
}

TEST_F(CalculatorOnTerminal, APastedStreamIsTakenKeyByKeyAndEscapeLeavesTheField) {
  // One write of 601 characters: the integer part takes nine digits, the
  // decimals four, and every refused decimal rings.
  vt.send(std::string(300, '9') + "." + std::string(300, '1'));
  ASSERT_TRUE(vt.wait_for_text("999,999,999.1111")) << vt.screen_text();
  vt.settle(300);
  EXPECT_EQ(display(), " 999,999,999.1111");
  EXPECT_EQ(vt.bells(), 296);
  vt.send("+1=");
  ASSERT_TRUE(vt.wait_for_text("Error")) << vt.screen_text();
  EXPECT_NE(vt.screen_text().find("Overflow Error"), std::string::npos) << vt.screen_text();
  vt.send("\x1b\x1b");  // Escape
  ASSERT_TRUE(vt.wait_for_text("HELLO_____")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(vt.screen_text().find("Calculator"), std::string::npos) << vt.screen_text();
  vt.send("\r");
  ASSERT_TRUE(vt.wait_for_text("RC 0 TEXT [HELLO]")) << vt.screen_text();
  vt.send("END\r");
  EXPECT_EQ(vt.wait_exit(), 0);
}

}  // namespace
