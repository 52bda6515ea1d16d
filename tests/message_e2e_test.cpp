// Messages on a real (emulated) terminal: message_demo runs as program 15 on
// station 0 of the test installation (the shipped xterm definition) and
// reports messages from its UTMESSAG.DAT, shows text windows and asks the
// yes/no question; the screen is read back cell by cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

class MessagesOnTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string output;
    install_ = build_test_installation("messages", &output);
    ASSERT_FALSE(install_.empty()) << output;
  }

  // Starts the demo with its commands; afiles: the message file's directory.
  void start(const std::vector<std::string>& commands, const std::string& afiles = "") {
    ASSERT_FALSE(install_.empty());
    std::vector<std::string> argv = {TV_MESSAGE_DEMO_PATH};
    argv.insert(argv.end(), commands.begin(), commands.end());
    const std::map<std::string, std::string> env = {
        {"AUSER", install_ + "/"}, {"AFILES", afiles.empty() ? install_ + "/" : afiles}};
    ASSERT_TRUE(vt.start(argv, env, install_));
  }

  // The text of row r from column c, n characters.
  std::string at(int r, int c, int n) { return vt.row_text(r).substr(static_cast<size_t>(c), static_cast<size_t>(n)); }
  std::string trimmed(int r) {
    std::string t = vt.row_text(r);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  void finish() {
    ASSERT_TRUE(vt.wait_for_text("DONE")) << vt.screen_text();
    vt.settle();
    vt.send("\r");
    EXPECT_EQ(vt.wait_exit(), 0);
  }

  static std::string install_;
  VtermSession vt;
};
std::string MessagesOnTerminal::install_;

TEST_F(MessagesOnTerminal, TheYesNoAnswerIsShownFromTheCacheWithoutTheFile) {
  const std::string afiles = std::filesystem::path(install_).parent_path().string() + "/cached/";
  std::filesystem::create_directories(afiles);
  std::filesystem::copy_file(install_ + "/UTMESSAG.DAT", afiles + "UTMESSAG.DAT",
                             std::filesystem::copy_options::overwrite_existing);
  start({"ready", "report", "44", "62", "", "confirm"}, afiles);
  ASSERT_TRUE(vt.wait_for_text("READY")) << vt.screen_text();
  vt.settle();
  // The cache was filled at the start; the file is gone before the report.
  std::filesystem::remove(afiles + "UTMESSAG.DAT");
  vt.send("\r");
  ASSERT_TRUE(vt.wait_for_text("RETURNED 62")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(trimmed(23), "TVPR15:02.04:44/62W-Please answer Y or N.");
  EXPECT_TRUE(vt.cell(23, 0).reverse);  // the station's error attribute
  EXPECT_GE(vt.bells(), 1);

  // A wrong answer to the question asks again under the same message.
  // The answer's one position lies inside the question, at column 73.
  ASSERT_TRUE(vt.wait_for_text("ARE YOU SURE _ (Y/N)")) << vt.screen_text();
  vt.settle();
  const int bells = vt.bells();
  vt.send("x\r");
  vt.settle();
  EXPECT_EQ(trimmed(23), "TVPR15:02.04:44/62W-Please answer Y or N.");
  EXPECT_GT(vt.bells(), bells);  // shown again, not held back
  EXPECT_EQ(at(22, 60, 20), "ARE YOU SURE _ (Y/N)");
  EXPECT_EQ(vt.cursor_col(), 73);
  vt.send("n\r");
  ASSERT_TRUE(vt.wait_for_text("ANSWER 0")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(at(22, 60, 20), std::string(20, ' '));
  finish();
}

TEST_F(MessagesOnTerminal, WithoutTheMessageFileTheManualIsNamedAndReturnAwaited) {
  const std::string empty = std::filesystem::path(install_).parent_path().string() + "/nomessages/";
  std::filesystem::create_directories(empty);
  start({"report", "50", "7", "UTCONFIG.DAT"}, empty);
  ASSERT_TRUE(vt.wait_for_text("Please Enter RTN To Continue:")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(trimmed(23), "TVPR15:02.04:50/7-Please refer to manual for error description.");
  EXPECT_EQ(trimmed(22), "Please Enter RTN To Continue:");
  EXPECT_EQ(vt.cursor_row(), 22);
  EXPECT_EQ(vt.cursor_col(), 29);
  vt.settle(300);
  EXPECT_EQ(vt.screen_text().find("RETURNED"), std::string::npos) << "did not wait for return";
  vt.send("\r");
  ASSERT_TRUE(vt.wait_for_text("RETURNED 7")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(trimmed(22), "");
  EXPECT_EQ(trimmed(23), "");
  finish();
}

TEST_F(MessagesOnTerminal, AWindowMessageShowsItsContinuationLinesRuleAndFooter) {
  // Message 120: three lines in a chain of records, window style. Five lines
  // in all: no paging, the window at row 10 - 3 = 7, column 9.
  start({"report", "50", "120", "TVPR0105.DAT"});
  ASSERT_TRUE(vt.wait_for_text("Touch any key to continue:")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(at(7, 9, 62), "+" + std::string(60, '-') + "+");
  EXPECT_EQ(at(8, 9, 62), "|" + std::string("The file TVPR0105.DAT cannot be used.") + std::string(23, ' ') + "|");
  EXPECT_EQ(at(9, 10, 48), "It may be in use by another station, or damaged.");
  EXPECT_EQ(at(10, 10, 45), "Ask the administrator to check it with tvadm.");
  EXPECT_EQ(at(11, 10, 60), std::string(60, '-'));
  EXPECT_EQ(at(12, 10, 60), "Message Number: 50/120E:   Program:TVPR15:    Version:02.04:");
  EXPECT_EQ(at(13, 10, 26), std::string(26, ' '));  // no paging prompt
  EXPECT_EQ(at(13, 43, 26), "Touch any key to continue:");
  EXPECT_EQ(at(14, 14, 16), "F1=Standard Keys");
  EXPECT_EQ(at(14, 9, 5), "+----");
  EXPECT_EQ(vt.cursor_row(), 13);
  EXPECT_EQ(vt.cursor_col(), 69);
  EXPECT_TRUE(vt.cell(8, 10).reverse);  // in ATTR_ERROR
  EXPECT_GE(vt.bells(), 1);
  vt.send(" ");
  ASSERT_TRUE(vt.wait_for_text("RETURNED 120")) << vt.screen_text();
  vt.settle();
  for (int r = 7; r <= 14; ++r) EXPECT_EQ(trimmed(r), "") << "row " << r;
  finish();
}

TEST_F(MessagesOnTerminal, AFortyLineTextPagesEighteenLinesAtATime) {
  start({"text", "40"});
  // 40 lines without a footer: 18 visible, the window at row 10 - 9 = 1.
  ASSERT_TRUE(vt.wait_for_text("Touch any key to continue:")) << vt.screen_text();
  vt.settle();  // the rest of the window
  auto expect_page = [&](int first_line) {
    for (int k = 0; k < 18; ++k) {
      const int line = first_line + k;
      const std::string want = line <= 40 ? "Line " + std::string(line < 10 ? "0" : "") + std::to_string(line) : "";
      EXPECT_EQ(at(2 + k, 10, 7), want + std::string(7 - want.size(), ' ')) << "row " << 2 + k << "\n"
                                                                             << vt.screen_text();
    }
    EXPECT_EQ(at(20, 10, 25), "Up/Dn Arrows to see more.");
    EXPECT_EQ(at(20, 43, 26), "Touch any key to continue:") << vt.screen_text();
  };
  expect_page(1);
  EXPECT_EQ(at(1, 9, 2), "+-");
  EXPECT_EQ(at(21, 14, 16), "F1=Standard Keys");

  struct Step {
    const char* key;
    const char* shown;  // a line the new page brings; nullptr: the page stays
    int first_line;
  };
  const Step steps[] = {
      {"\x1b[B", "Line 36", 19},
      {"\x1b[B", "Line 40", 37},
      // Down on the last page keeps it: the next Up goes back one page only.
      {"\x1b[B", nullptr, 37},
      {"\x1b[A", "Line 19", 19},
      {"\x1b[A", "Line 01", 1},
      // Up on the first page keeps it.
      {"\x1b[A", nullptr, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << &step - steps);
    vt.send(step.key);
    if (step.shown != nullptr) {
      ASSERT_TRUE(vt.wait_for_text(step.shown)) << vt.screen_text();
    }
    vt.settle();  // the rest of the page
    expect_page(step.first_line);
  }
  vt.send("x");
  ASSERT_TRUE(vt.wait_for_text("TEXT CLOSED")) << vt.screen_text();
  vt.settle();
  for (int r = 1; r <= 21; ++r) EXPECT_EQ(trimmed(r), "") << "row " << r;
  finish();
}

TEST_F(MessagesOnTerminal, SeverityFEndsTheProcessAfterTheMessage) {
  start({"report", "60", "121", "TVPR0113.DAT"});
  ASSERT_TRUE(vt.wait_for_text("Touch any key to continue:")) << vt.screen_text();
  vt.settle();
  EXPECT_NE(vt.screen_text().find("Fatal error in TVPR0113.DAT."), std::string::npos) << vt.screen_text();
  EXPECT_NE(vt.screen_text().find("Message Number: 60/121F:"), std::string::npos) << vt.screen_text();
  EXPECT_TRUE(vt.running());
  vt.send("\r");
  EXPECT_EQ(vt.wait_exit(), 1) << "a fatal message ends the process as a failure";
  EXPECT_EQ(vt.screen_text().find("RETURNED"), std::string::npos) << vt.screen_text();
}

TEST_F(MessagesOnTerminal, EveryKeyOfTheSystemCanBeTypedOnTheShippedXterm) {
  start({"keys"});
  ASSERT_TRUE(vt.wait_for_text("KEYS")) << vt.screen_text();
  vt.settle();
  // What xterm sends for each key (normal cursor and keypad modes), and the
  // code the system must see.
  struct Key {
    const char* bytes;
    int code;
  };
  const Key keys[] = {
      {"\x1b[A", -11},  {"\x1b[B", -12},  {"\x1b[D", -13},  {"\x1b[C", -14},  {"\x1bOP", -1},
      {"\x1bOQ", -2},   {"\x1bOR", -3},   {"\x1bOS", -4},   {"\x1b[15~", -5}, {"\x1b[17~", -6},
      {"\x1b[18~", -7}, {"\x1b[19~", -8}, {"\x1b[20~", -9}, {"\x1b[3~", -16}, {"\x7f", -15},
      {"\x1b\x1b", -17}, {"\t", 9},       {"\r", 13},       {"\x03", 3},      {"\x1a", 26},
  };
  std::string log = "KEYS";
  for (const Key& k : keys) {
    vt.send(k.bytes);
    log += " " + std::to_string(k.code);
    // The row keeps the log's last 70 characters.
    const std::string tail = log.size() > 60 ? log.substr(log.size() - 60) : log;
    ASSERT_TRUE(vt.wait_for_text(tail)) << "after " << k.code << "\n" << vt.screen_text();
    vt.settle();
  }
  vt.send("q");
  finish();
}

}  // namespace
