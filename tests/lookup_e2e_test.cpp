// Look-up lists and help on a real (emulated) terminal: lookup_demo runs as
// program 91 on station 0 of the test installation with the screens and
// help texts of tests/install, over twelve employees added with tvadm; keys
// are typed as xterm sends them and the screen is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

constexpr const char* UP = "\x1b[A";
constexpr const char* DOWN = "\x1b[B";
constexpr const char* F1 = "\x1bOP";
constexpr const char* F6 = "\x1b[17~";
constexpr const char* ESC = "\x1b\x1b";
constexpr const char* MENU = "Select- Quit,Enter:";
constexpr const char* LABEL = "F6=Look-Up";
constexpr int FIELD_COL = 30;
constexpr int MENU_ROW = 22;

class LookupOnTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string output;
    install_ = build_test_installation("lookup", &output);
    ASSERT_FALSE(install_.empty()) << output;
    std::string input;
    for (int k = 1; k <= 12; ++k) {
      char line[80];
      std::snprintf(line, sizeof line, "{\"101\": \"E%02d\", \"102\": \"Employee number %02d\"}\n", k, k);
      input += line;
    }
    ProcessResult added = run_tvadm(install_, {"add"}, 1, input);
    ASSERT_EQ(added.status, 0) << added.output;
  }

  void start(std::map<std::string, std::string> env = {}) {
    out_ = install_ + "/lookup_demo.out";
    std::filesystem::remove(out_);
    env["AUSER"] = install_ + "/";
    env["AFILES"] = install_ + "/";
    ASSERT_TRUE(vt.start({TV_LOOKUP_DEMO_PATH}, env, install_));
    ASSERT_TRUE(vt.wait_for_text(MENU)) << vt.screen_text();
    vt.settle();
    vt.send("E\r");
    ASSERT_TRUE(cursor_at(4, FIELD_COL)) << vt.screen_text();
  }
  void TearDown() override {
    if (!vt.running()) return;
    // Out of the screen (at the menu ";0" is no answer), then quit.
    vt.send(";0\r");
    cursor_at(MENU_ROW, 19);
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
  }

  bool cursor_at(int row, int col) {
    for (int i = 0; i < 40; ++i) {
      vt.settle(60, 300);
      if (vt.cursor_row() == row && vt.cursor_col() == col) return true;
    }
    return false;
  }
  // Waits for text, then for the rest of the drawing.
  bool shows(const std::string& text) {
    const bool found = vt.wait_for_text(text);
    vt.settle();
    return found;
  }
  static bool same_look(const VtCell& a, const VtCell& b) {
    return a.bold == b.bold && a.underline == b.underline && a.reverse == b.reverse && a.fg == b.fg && a.bg == b.bg;
  }
  bool label_shown() { return vt.row_text(21).substr(17, 10) == LABEL; }
  // The demo's last result line, once it has written it.
  std::string result() {
    std::string last;
    for (int i = 0; i < 50 && last.empty(); ++i) {
      vt.settle(60, 300);
      std::ifstream in(out_);
      for (std::string line; std::getline(in, line);) last = line;
    }
    return last;
  }

  static std::string install_;
  std::string out_;
  VtermSession vt;
};
std::string LookupOnTerminal::install_;

TEST_F(LookupOnTerminal, TheLabelStandsWhereAFieldHasAListAndReturnHandsBackTheKey) {
  start();
  EXPECT_TRUE(label_shown()) << vt.row_text(21);
  vt.send(F6);
  // Key 6 and shown 30: 40 wide at column 20; the lines from row 6.
  ASSERT_TRUE(shows("Select:E01")) << vt.screen_text();
  EXPECT_EQ(vt.row_text(6).substr(20, 41), "| E01   |Employee number 01             |");
  EXPECT_EQ(vt.row_text(12).substr(22, 3), "E07");
  EXPECT_FALSE(same_look(vt.cell(6, 22), vt.cell(7, 22))) << "line 1 highlighted";
  EXPECT_TRUE(same_look(vt.cell(7, 22), vt.cell(8, 22)));
  // Typed characters follow the keys: "E1" starts at E10.
  vt.send("E1");
  ASSERT_TRUE(shows("Select:E10")) << vt.screen_text();
  EXPECT_EQ(vt.row_text(8).substr(22, 3), "E12");
  EXPECT_EQ(vt.row_text(9).substr(22, 6), "      ");
  EXPECT_EQ(vt.cursor_row(), 15);
  EXPECT_EQ(vt.cursor_col(), 20 + 9 + 2);
  vt.send(DOWN);
  ASSERT_TRUE(shows("Select:E11")) << vt.screen_text();
  vt.send("\r");
  ASSERT_TRUE(cursor_at(4, FIELD_COL)) << vt.screen_text();
  EXPECT_EQ(vt.row_text(4).substr(FIELD_COL, 6), "E11___");
  EXPECT_EQ(vt.row_text(6).substr(20, 20).find('|'), std::string::npos) << "the window is gone";

  // Accepted; the record list offers the label too, the plain field and the
  // field over a file the program has not opened do not.
  vt.send("\r");
  ASSERT_TRUE(cursor_at(5, FIELD_COL)) << vt.screen_text();
  EXPECT_TRUE(label_shown()) << vt.row_text(21);
  vt.send("\r");
  ASSERT_TRUE(cursor_at(6, FIELD_COL)) << vt.screen_text();
  EXPECT_FALSE(label_shown()) << vt.row_text(21);
  vt.send("\r");
  ASSERT_TRUE(cursor_at(7, FIELD_COL)) << vt.screen_text();
  EXPECT_FALSE(label_shown()) << vt.row_text(21);
  vt.send("\r");
  const std::string line = result();
  EXPECT_EQ(line.substr(0, 19), "RC=0 E=[E11   ] R=[") << line;
  EXPECT_NE(line.find(" REC=11"), std::string::npos) << line;
}

TEST_F(LookupOnTerminal, RecordListsPageSevenAtATimeAndKeepTheLastPage) {
  start();
  vt.send("\r");
  ASSERT_TRUE(cursor_at(5, FIELD_COL)) << vt.screen_text();
  vt.send(F6);
  // Key 4 and shown 30: 38 wide at column 21.
  ASSERT_TRUE(shows("Select:1")) << vt.screen_text();
  std::string downs;
  for (int i = 0; i < 7; ++i) downs += DOWN;
  vt.send(downs);
  ASSERT_TRUE(shows("Select:8")) << vt.screen_text();
  EXPECT_EQ(vt.row_text(10).substr(23, 2), "12");
  EXPECT_EQ(vt.row_text(11).substr(23, 2), "  ");
  const int bells = vt.bells();
  vt.send(std::string(DOWN) + DOWN + DOWN + DOWN + DOWN);  // four to the last line, one past it
  vt.settle();
  EXPECT_EQ(vt.bells(), bells + 1);
  EXPECT_EQ(vt.row_text(6).substr(23, 2), "8 ");
  vt.send(std::string(UP) + UP + UP + UP + UP);  // back to line 1, then the page before
  ASSERT_TRUE(shows("Select:7")) << vt.screen_text();
  EXPECT_EQ(vt.row_text(6).substr(23, 2), "1 ");
  vt.send("\r");
  ASSERT_TRUE(cursor_at(5, FIELD_COL)) << vt.screen_text();
  EXPECT_EQ(vt.row_text(5).substr(FIELD_COL, 4), "7___");
}

TEST_F(LookupOnTerminal, HelpOfTheFieldOfTheListAndOfTheStandardKeys) {
  start();
  vt.send(F1);
  ASSERT_TRUE(shows("The employee's number. F6 lists the employees")) << vt.screen_text();
  // F1 in a help window: the standard keys.
  vt.send(F1);
  ASSERT_TRUE(shows("Standard keys:")) << vt.screen_text();
  vt.send("x");
  vt.settle();
  vt.send("x");
  ASSERT_TRUE(cursor_at(4, FIELD_COL)) << vt.screen_text();
  EXPECT_EQ(vt.screen_text().find("The employee's number."), std::string::npos);
  // F1 in the list: the list's own help from the common file.
  vt.send(F6);
  ASSERT_TRUE(shows("Select:E01")) << vt.screen_text();
  vt.send(F1);
  ASSERT_TRUE(shows("Type to search, RTN to select, Esc Esc to quit.")) << vt.screen_text();
  vt.send("x");
  vt.settle();
  vt.send(ESC);
  ASSERT_TRUE(cursor_at(4, FIELD_COL)) << vt.screen_text();
  EXPECT_EQ(vt.row_text(4).substr(FIELD_COL, 6), "______");
}

TEST_F(LookupOnTerminal, WithAhelpSetF1ShowsTheKeyOfTheField) {
  start({{"AHELP", "1"}});
  vt.send("\r");
  ASSERT_TRUE(cursor_at(5, FIELD_COL)) << vt.screen_text();
  vt.send(F1);
  ASSERT_TRUE(shows("Help for application:TVPR:")) << vt.screen_text();
  EXPECT_NE(vt.screen_text().find("         Program:91:"), std::string::npos);
  EXPECT_NE(vt.screen_text().find("         Section:1:"), std::string::npos);
  EXPECT_NE(vt.screen_text().find("   Data or Value:V:"), std::string::npos);
  EXPECT_NE(vt.screen_text().find("     Data Number:2:"), std::string::npos);
  vt.send("x\r");  // only Escape closes it
  vt.settle();
  EXPECT_NE(vt.screen_text().find("<ESC>=Quit"), std::string::npos);
  vt.send(ESC);
  ASSERT_TRUE(cursor_at(5, FIELD_COL)) << vt.screen_text();
  EXPECT_EQ(vt.screen_text().find("Help for application"), std::string::npos);
}

}  // namespace
