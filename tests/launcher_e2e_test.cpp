// The sample installation's launcher: Quit at program 15's menu hands the
// module menu to it, which says in one line that no such program is
// installed; the run ends with status 0, no error screen, and the terminal
// in its default colours with the cursor shown. The launcher on its own
// starts what is installed, as named or under APROGS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* MENU = "Select- Quit,Calculate:";
constexpr int PROMPT_ROW = 22;
constexpr int MENU_COL = 23;

// The installation run.sh makes: the shipped sources built, the launcher
// beside them.
std::string sample_installation(const std::string& tag) {
  const std::string dir = build_shipped_installation(tag);
  if (dir.empty()) return "";
  fs::copy_file(TV_LAUNCHER_PATH, dir + "/TVMAXC.EXE");
  return dir;
}

// The last "ESC [ ... m" of the output, without ESC [; "" when none.
std::string last_sgr(const std::string& out) {
  for (size_t at = out.rfind("\x1b["); at != std::string::npos; at = at == 0 ? std::string::npos : out.rfind("\x1b[", at - 1)) {
    size_t end = at + 2;
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
    if (end < out.size() && out[end] == 'm') return out.substr(at + 2, end - at - 2);
  }
  return "";
}

TEST(SampleLauncher, QuitAtTheMenuEndsWithStatusZeroAndTheTerminalsOwnColours) {
  const std::string dir = sample_installation("launcher");
  ASSERT_FALSE(dir.empty());
  const std::string elsewhere = make_temp_dir("launcher-cwd");
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_EXE_PATH, "TVPR1502.OVR"},
                       {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"APROGS", dir + "/"}, {"TERMNO", "0"}},
                       elsewhere));
  ASSERT_TRUE(vt.settle_until(
      [&] {
        return vt.row_text(PROMPT_ROW).rfind(MENU, 0) == 0 && vt.cursor_row() == PROMPT_ROW &&
               vt.cursor_col() == MENU_COL;
      },
      30000))
      << vt.screen_text();
  vt.send("Q\r");
  EXPECT_EQ(vt.wait_exit(30000), 0) << vt.screen_text();
  vt.settle();
  const std::string& out = vt.output();
  EXPECT_EQ(out.find("Error in loading overlay"), std::string::npos) << vt.screen_text();
  EXPECT_NE(out.find("TVPR0002.EXE is not installed (TVPR0002.OVR"), std::string::npos) << out;
  // One line from the launcher.
  const size_t said = out.find("TVMAXC.EXE: ");
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_EQ(out.find('\n', said), out.size() - 1) << out.substr(said);

  // Before the hand-over the colours went back to the terminal's own and
  // the cursor is shown; what is written after them has default colours.
  EXPECT_EQ(last_sgr(out), "0") << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
  EXPECT_TRUE(out.rfind("\x1b[?25l") == std::string::npos || out.rfind("\x1b[?25l") < out.rfind("\x1b[?25h"));
  const int row = vt.cursor_row() > 0 ? vt.cursor_row() - 1 : 0;
  bool found = false;
  for (int r = 0; r <= vt.cursor_row() && !found; ++r) {
    const std::string text = vt.row_text(r);
    const size_t col = text.find("TVMAXC.EXE:");
    if (col == std::string::npos) continue;
    found = true;
    const VtCell c = vt.cell(r, static_cast<int>(col));
    EXPECT_EQ(c.fg, -1) << "row " << r;
    EXPECT_EQ(c.bg, -1) << "row " << r;
    EXPECT_FALSE(c.reverse || c.bold);
  }
  EXPECT_TRUE(found) << "near row " << row << ":\n" << vt.screen_text();
}

TEST(SampleLauncher, QuitAtTheAbortPromptLeavesTheTerminalsOwnColoursAndCursor) {
  const std::string dir = sample_installation("abort");
  ASSERT_FALSE(dir.empty());
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_EXE_PATH, "TVPR1502.OVR"},
                       {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"APROGS", dir + "/"}, {"TERMNO", "0"}}, dir));
  ASSERT_TRUE(vt.wait_for_text(MENU, 30000)) << vt.screen_text();
  vt.send("\x1a");
  ASSERT_TRUE(vt.wait_for_text("Abort exit, Quit, Product menu, Module menu:")) << vt.screen_text();
  vt.send("Q");
  EXPECT_EQ(vt.wait_exit(30000), 0) << vt.screen_text();
  vt.settle();
  const std::string& out = vt.output();
  // The screen is cleared in the frame's colours; the terminal's own follow.
  const std::string tail = "\x1b[0m\x1b[?25h";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out.substr(out.size() > 80 ? out.size() - 80 : 0);
}

TEST(SampleLauncher, StartsTheProgramAsNamedOrUnderAprogsAndSaysWhatIsMissing) {
  const std::string dir = make_temp_dir("launch");
  ASSERT_FALSE(dir.empty());
  const std::string progs = dir + "/progs/";
  fs::create_directories(progs);
  fs::create_directories(dir + "/named");
  const std::string recorder = "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$1\" > " + dir + "/started.txt\n";
  ASSERT_TRUE(write_file_text(progs + "TVPR0002.EXE", recorder, true));
  ASSERT_TRUE(write_file_text(dir + "/named/TVMAX.EXE", recorder, true));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string started;  // "" when nothing may start
    std::string said;
  };
  const std::vector<Case> cases = {
      {{dir + "/named/TVMAX.EXE", "TVMAX.OVR"}, 0, dir + "/named/TVMAX.EXE|TVMAX.OVR\n", ""},
      {{"/elsewhere/TVPR0002.EXE", "/elsewhere/TVPR0002.OVR"}, 0, progs + "TVPR0002.EXE|/elsewhere/TVPR0002.OVR\n",
       ""},
      {{"/elsewhere/TVPR0102.EXE", "/elsewhere/TVPR0102.OVR"}, 0, "",
       "TVPR0102.EXE is not installed (TVPR0102.OVR; looked for /elsewhere/TVPR0102.EXE and under APROGS " + progs},
      {{"TVPR0002.EXE"}, 2, "", "usage: TVMAXC.EXE"},
      {{"-h", "x"}, 2, "", "usage: TVMAXC.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(dir + "/started.txt");
    ProcessSetup setup;
    setup.argv = {TV_LAUNCHER_PATH};
    setup.argv.insert(setup.argv.end(), c.args.begin(), c.args.end());
    setup.env = {{"APROGS", progs}};
    setup.cwd = dir;
    ProcessResult r = run_process(setup);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(file_exists(dir + "/started.txt") ? read_file_text(dir + "/started.txt") : "", c.started);
    if (!c.said.empty()) {
      EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    if (c.started.empty()) {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
  }
}

}  // namespace
