// Data entry on a real (emulated) terminal: entry_demo runs as program 90 on
// station 0 of the test installation (the shipped xterm, working date
// 06/15/95) with the screens of tests/install/tvpr/screens.json; keys are
// typed as xterm sends them, the screen is read back, and the values each
// run stored are read from the file the demo writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/convert.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

constexpr const char* KEY_UP_SEQ = "\x1b[A";
constexpr const char* MENU = "Select- Quit,Enter,Second:";
constexpr const char* ABORT = "Abort exit, Quit, Product menu, Module menu:";
constexpr int FIELD_COL = 30;
constexpr int MENU_ROW = 22;
constexpr int MENU_COL = 26;  // the answer after the prompt

class EntryOnTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string output;
    install_ = build_test_installation("entry", &output);
    ASSERT_FALSE(install_.empty()) << output;
  }

  void SetUp() override {
    ASSERT_FALSE(install_.empty());
    out_ = install_ + "/entry_demo.out";
    std::filesystem::remove(out_);
    const std::map<std::string, std::string> env = {{"AUSER", install_ + "/"}, {"AFILES", install_ + "/"}};
    ASSERT_TRUE(vt.start({TV_ENTRY_DEMO_PATH}, env, install_));
    ASSERT_TRUE(vt.wait_for_text(MENU)) << vt.screen_text();
  }
  void TearDown() override {
    if (!vt.running()) return;
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
  }

  // Picks a screen from the menu and waits for the cursor on its field at row.
  void enter(const char* choice, int row) {
    ASSERT_TRUE(vt.wait_for_text(MENU)) << vt.screen_text();
    vt.settle();
    vt.send(std::string(choice) + "\r");
    ASSERT_TRUE(cursor_at(row)) << vt.screen_text();
  }
  // Waits until the cursor stands at the start of the field on row.
  bool cursor_at(int row, int col = FIELD_COL) {
    for (int i = 0; i < 40; ++i) {
      vt.settle(60, 300);
      if (vt.cursor_row() == row && vt.cursor_col() == col) return true;
    }
    return false;
  }
  // Types keys into the field on row; the cursor must then be on next_row.
  void type(const std::string& keys, int next_row) {
    vt.send(keys);
    ASSERT_TRUE(cursor_at(next_row, next_row == MENU_ROW ? MENU_COL : FIELD_COL)) << "after " << keys << ": cursor at " << vt.cursor_row() << ","
                                     << vt.cursor_col() << "\n"
                                     << vt.screen_text();
  }
  // Types keys that must be refused with the invalid-value message (written
  // anew, also where the last one still stands); the same field is edited
  // again.
  void refused(const std::string& keys, int row) {
    const size_t before = count_in_output("76/62");
    vt.send(keys);
    for (int i = 0; i < 40 && count_in_output("76/62") == before; ++i) vt.settle(60, 300);
    ASSERT_GT(count_in_output("76/62"), before) << "after " << keys << "\n" << vt.screen_text();
    EXPECT_NE(vt.row_text(23).find("TVPR90:01.00:76/62W-Please answer Y or N."), std::string::npos)
        << vt.row_text(23);
    ASSERT_TRUE(cursor_at(row)) << vt.screen_text();
  }
  size_t count_in_output(const std::string& text) {
    size_t n = 0;
    for (size_t at = vt.output().find(text); at != std::string::npos; at = vt.output().find(text, at + 1)) ++n;
    return n;
  }
  // The lines the demo has written once it has written n.
  std::vector<std::string> results(size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 50 && lines.size() < n; ++i) {
      vt.settle(60, 300);
      lines.clear();
      std::ifstream in(out_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    EXPECT_EQ(lines.size(), n) << vt.screen_text();
    return lines;
  }
  static std::string has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos ? part : line;
  }

  static std::string install_;
  std::string out_;
  VtermSession vt;
};
std::string EntryOnTerminal::install_;

TEST_F(EntryOnTerminal, AnIntegerFieldRefusesWhatItCannotHoldAndTakesItsEnds) {
  enter("E", 4);
  refused("40000\r", 4);
  type("-32768\r", 5);
  type(";0\r", 11);  // the walk to the end stops on the mandatory answer
  type("Y\r", MENU_ROW);
  std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(has(lines[0], "S1 RC=0 POS=0 I=-32768 "), "S1 RC=0 POS=0 I=-32768 ");

  enter("E", 4);
  refused("1.5\r", 4);
  type("32767\r", 5);
  type(";0\r", 11);
  type("N\r", MENU_ROW);
  lines = results(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(has(lines[1], " I=32767 "), " I=32767 ");
  EXPECT_EQ(has(lines[1], " A=[N]"), " A=[N]");
}

TEST_F(EntryOnTerminal, EachTypeIsCheckedAndStoredInItsForm) {
  enter("E", 4);
  type("\r", 5);
  refused("10000\r", 5);  // four integer digits in a width of 8 with 2 decimals
  type("9999.99\r", 6);
  type("0704\r", 7);  // the year of the processing date 06/15/95
  EXPECT_NE(vt.row_text(6).find("07/04/95"), std::string::npos) << vt.screen_text();
  type("abc\r", 8);
  type("xy\r", 9);
  refused("256\r", 9);
  type("255\r", 10);
  type("123456\r", 11);
  refused("X\r", 11);  // the answer's choices are Y and N
  type("n\r", MENU_ROW);     // shown and taken upper case
  const std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected = "S1 RC=0 POS=0 I=0 D=9999.99 J=" + std::to_string(date_to_days("07/04/95")) +
                               " TL=[abc       ] TR=[        XY] Y=255 L=123456 A=[N]";
  EXPECT_EQ(lines[0], expected);
}

TEST_F(EntryOnTerminal, JumpsCountInputFieldsAndStopAtTheMandatoryOne) {
  enter("E", 4);
  type(";3\r", 7);
  type(";3\r", 10);
  type(";3\r", 11);  // only one field on: the answer is mandatory
  refused(";3\r", 11);
  refused(";0\r", 11);
  type("Y\r", MENU_ROW);
  const std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(has(lines[0], "S1 RC=0 POS=0 I=0 D=0.00 J=0 TL=[] TR=[] Y=0 L=0 A=[Y]"),
            "S1 RC=0 POS=0 I=0 D=0.00 J=0 TL=[] TR=[] Y=0 L=0 A=[Y]");
}

TEST_F(EntryOnTerminal, BackingOutOfTheFirstFieldStartsTheNextEntryOnTheLast) {
  enter("E", 4);
  vt.send(KEY_UP_SEQ);
  std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(has(lines[0], "S1 RC=45 POS=-2 "), "S1 RC=45 POS=-2 ");
  EXPECT_TRUE(vt.wait_for_text("RESULT 45 -2")) << vt.screen_text();

  enter("E", 11);  // the last input field
  type(KEY_UP_SEQ, 10);
  type("7\r", 11);
  type("Y\r", MENU_ROW);
  lines = results(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(has(lines[1], "S1 RC=0 POS=0 "), "S1 RC=0 POS=0 ");
  EXPECT_EQ(has(lines[1], " L=7 A=[Y]"), " L=7 A=[Y]");
}

TEST_F(EntryOnTerminal, WithoutAMandatoryFieldTheEndOfTheScreenIsReachedAndValuesKept) {
  enter("S", 4);
  // 12345 is shown cut to the three positions; passing through keeps it.
  type("\r", 5);
  type("\r", 6);
  type(";0\r", MENU_ROW);
  std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "S2 RC=0 POS=0 N=12345 C=[] K=0 Z=0");

  enter("S", 4);
  type(";0\r", MENU_ROW);
  lines = results(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "S2 RC=0 POS=0 N=12345 C=[] K=0 Z=0");
}

TEST_F(EntryOnTerminal, CtrlZOffersTheAbortPromptAndAReturnsToTheField) {
  enter("E", 4);
  vt.send("\x1a");
  ASSERT_TRUE(vt.wait_for_text(ABORT)) << vt.screen_text();
  vt.send("A");
  ASSERT_TRUE(cursor_at(4)) << vt.screen_text();
  EXPECT_EQ(vt.row_text(23).find(ABORT), std::string::npos) << vt.screen_text();
  type("77\r", 5);
  type(";0\r", 11);
  type("Y\r", MENU_ROW);
  const std::vector<std::string> lines = results(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(has(lines[0], " I=77 "), " I=77 ");
}

}  // namespace
