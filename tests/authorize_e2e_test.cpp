// The authorization prompt on a real (emulated) terminal: station 1 of the
// test installation works under company 02, which protects program 90
// (entry_demo) with code 4711 and leaves program 91 (lookup_demo) without
// one; station 0 works under company 01, which protects nothing. A refusal
// hands the station to the launcher, which here only records what it was
// asked to start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

const char* kRecordingLauncher = "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > launched.txt\n";
const std::string PROMPT = "Enter Company 02's Authorization For Program TVPR90:";
constexpr const char* ENTRY_MENU = "Select- Quit,Enter,Second:";
constexpr const char* LOOKUP_MENU = "Select- Quit,Enter:";
constexpr const char* REFUSED = "TVPR90:01.00:0/22W-Authorization refused.";
constexpr int PROMPT_ROW = 22;

std::string build_with_launcher(const std::string& tag) {
  std::string output;
  const std::string dir = build_test_installation(tag, &output);
  EXPECT_FALSE(dir.empty()) << output;
  if (!dir.empty()) write_file_text(dir + "/TVMAXC.EXE", kRecordingLauncher, true);
  return dir;
}

class AuthorizationOnTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_ = build_with_launcher("auth"); }

  void SetUp() override {
    ASSERT_FALSE(install_.empty());
    std::filesystem::remove(install_ + "/launched.txt");
  }
  void TearDown() override {
    if (!vt.running()) return;
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
  }

  bool start(const std::string& program, const std::string& station, const std::string& dir = install_) {
    const std::map<std::string, std::string> env = {
        {"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"TERMNO", station}};
    return vt.start({program}, env, dir);
  }
  // Waits for the prompt with n characters typed.
  bool prompt_shows(size_t n) {
    const std::string want = PROMPT + std::string(n, 'X');
    for (int i = 0; i < 40; ++i) {
      vt.settle(60, 300);
      std::string row = vt.row_text(PROMPT_ROW);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (row == want && vt.cursor_row() == PROMPT_ROW &&
          vt.cursor_col() == static_cast<int>(want.size()))
        return true;
    }
    return false;
  }

  static std::string install_;
  VtermSession vt;
};
std::string AuthorizationOnTerminal::install_;

// The code is typed hidden, one X a character, and is taken with or
// without leading zeros.
TEST_F(AuthorizationOnTerminal, TheStoredCodeStartsTheProgramWithOrWithoutLeadingZeros) {
  for (const std::string code : {"4711", "04711"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(start(TV_ENTRY_DEMO_PATH, "1"));
    ASSERT_TRUE(prompt_shows(0)) << vt.screen_text();
    vt.send(code.substr(0, 2));
    ASSERT_TRUE(prompt_shows(2)) << vt.screen_text();
    vt.send(code.substr(2));
    ASSERT_TRUE(prompt_shows(code.size())) << vt.screen_text();
    EXPECT_EQ(vt.screen_text().find("4711"), std::string::npos) << "the code is never shown";
    vt.send("\r");
    ASSERT_TRUE(vt.wait_for_text(ENTRY_MENU)) << vt.screen_text();
    EXPECT_EQ(vt.screen_text().find(PROMPT), std::string::npos);
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
    EXPECT_FALSE(std::filesystem::exists(install_ + "/launched.txt"));
  }
}

// Five characters fill the code: a sixth rings the bell and is not taken
// (taken, "047119" would be refused).
TEST_F(AuthorizationOnTerminal, ASixthCharacterRingsTheBellAndIsNotTaken) {
  ASSERT_TRUE(start(TV_ENTRY_DEMO_PATH, "1"));
  ASSERT_TRUE(prompt_shows(0)) << vt.screen_text();
  vt.send("04711");
  ASSERT_TRUE(prompt_shows(5)) << vt.screen_text();
  const int bells = vt.bells();
  vt.send("9");
  vt.settle();
  EXPECT_EQ(vt.bells(), bells + 1);
  ASSERT_TRUE(prompt_shows(5)) << vt.screen_text();
  vt.send("\r");
  ASSERT_TRUE(vt.wait_for_text(ENTRY_MENU)) << vt.screen_text();
}

// A wrong code (a right one with a digit more, too) is message 22 and the
// application's module menu, program 0 from the company's path entry.
TEST_F(AuthorizationOnTerminal, AWrongCodeIsMessage22AndTheModuleMenu) {
  for (const std::string code : {"4712", "1", "47110", ""}) {
    SCOPED_TRACE(code);
    std::filesystem::remove(install_ + "/launched.txt");
    ASSERT_TRUE(start(TV_ENTRY_DEMO_PATH, "1"));
    ASSERT_TRUE(prompt_shows(0)) << vt.screen_text();
    vt.send(code + "\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
    EXPECT_EQ(vt.row_text(23).substr(0, std::string(REFUSED).size()), REFUSED) << vt.screen_text();
    EXPECT_EQ(vt.screen_text().find(ENTRY_MENU), std::string::npos);
    EXPECT_EQ(read_file_text(install_ + "/launched.txt"),
              install_ + "/TVPR0002.EXE|" + install_ + "/TVPR0002.OVR\n");
  }
}

// Code 0 (and a company without codes) starts the program without a prompt.
TEST_F(AuthorizationOnTerminal, WithoutACodeTheProgramStartsWithoutAPrompt) {
  struct Case {
    const char* program;
    const char* station;
    const char* menu;
  } const cases[] = {{TV_LOOKUP_DEMO_PATH, "1", LOOKUP_MENU}, {TV_ENTRY_DEMO_PATH, "0", ENTRY_MENU}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + std::string(" on station ") + c.station);
    ASSERT_TRUE(start(c.program, c.station));
    ASSERT_TRUE(vt.wait_for_text(c.menu)) << vt.screen_text();
    EXPECT_EQ(vt.output().find("Authorization"), std::string::npos);
    vt.settle();
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
  }
}

// Without the company's data set nothing can be checked: a program with a
// code and one without are both refused, without a prompt, and the station
// goes to the module menu (no path entry can be read: the launcher's own).
TEST(AuthorizationWithoutDataSet, EveryProgramIsRefused) {
  const std::string dir = build_with_launcher("authds");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(std::filesystem::remove(dir + "/TVPR02DS.DAT"));
  struct Case {
    std::vector<std::string> argv;
    const char* refused;
  } const cases[] = {{{TV_ENTRY_DEMO_PATH}, REFUSED},
                     {{TV_EXE_PATH, "TVPR1502.OVR"}, "TVPR15:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::filesystem::remove(dir + "/launched.txt");
    VtermSession vt;
    ASSERT_TRUE(vt.start(c.argv, {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"TERMNO", "1"}}, dir));
    EXPECT_EQ(vt.wait_exit(), 0) << vt.screen_text();
    EXPECT_EQ(vt.output().find("Authorization For"), std::string::npos) << vt.screen_text();
    EXPECT_NE(vt.row_text(23).find(c.refused), std::string::npos) << vt.screen_text();
    EXPECT_NE(vt.row_text(23).find("0/22W-Authorization refused."), std::string::npos) << vt.screen_text();
    EXPECT_EQ(vt.screen_text().find("not built yet"), std::string::npos) << vt.screen_text();
    EXPECT_EQ(read_file_text(dir + "/launched.txt"), "TVPR0002.EXE|TVPR0002.OVR\n");
  }
}

}  // namespace
