// A terminal smaller than the screens (80 x 24): the program says so, with
// both sizes and the way out, instead of drawing its screens over
// themselves; it carries on with its screen once the window is large
// enough, and Q ends it as its own end would, the terminal left clean. The
// program is program 15 over the product installation (terminal mode) and
// the screen demo on PC video memory.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_platform.h"
#include "tests/process.h"
#include "tests/vterm_harness.h"

namespace {

constexpr const char* MENU = "Select- Quit,Calculate:";
constexpr int PROMPT_ROW = 22;
constexpr int MENU_COL = 23;
constexpr int STEP_MS = 30000;
constexpr int EXIT_MS = 60000;

std::string long_notice(int rows, int cols) {
  return "This terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
         "; the screens need 80 x 24. Make the window larger, or press Q to quit.";
}
std::string brief_notice(int rows, int cols) {
  return "Terminal " + std::to_string(cols) + " x " + std::to_string(rows) + ", needs 80 x 24. Q quits.";
}

// The rows of a screen that hold anything, trailing blanks cut, joined by
// one space: the words of a notice broken into lines read back whole.
std::string words_on(const std::string& screen_text) {
  std::string out;
  size_t at = 0;
  while (at <= screen_text.size()) {
    size_t end = screen_text.find('\n', at);
    if (end == std::string::npos) end = screen_text.size();
    std::string line = screen_text.substr(at, end - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out += (out.empty() ? "" : " ") + line;
    at = end + 1;
  }
  return out;
}

int longest_line(const std::string& screen_text) {
  int longest = 0;
  int current = 0;
  for (char c : screen_text) {
    if (c == '\n') {
      current = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      longest = std::max(longest, ++current);
    }
  }
  return longest;
}

// Every cell of the session's 24 x 80 screen, row by row.
std::vector<VtCell> screen_cells(VtermSession& vt) {
  std::vector<VtCell> cells;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 80; ++c) cells.push_back(vt.cell(r, c));
  return cells;
}

// Each cell of the session's 24 x 80 screen looks as in cells.
void expect_screen_looks_like(VtermSession& vt, const std::vector<VtCell>& cells) {
  for (int r = 0; r < 24; ++r) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_TRUE(same_look(vt.cell(r, c), cells[static_cast<size_t>(r * 80 + c)])) << r << "," << c;
    }
  }
}

TEST(TerminalSize, OnlyTheScreensSizeFits) {
  const struct {
    int rows, cols;
    bool fits;
  } cases[] = {{24, 80, true}, {25, 80, true}, {60, 200, true}, {23, 80, false},
               {24, 79, false}, {20, 60, false}, {1, 1, false}, {100, 40, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(host_terminal_fits(c.rows, c.cols), c.fits) << c.cols << " x " << c.rows;
  }
}

// The notice read back from a terminal of its size: all of its words, in
// lines that stay clear of the last column, the brief wording where the
// long one needs more rows than there are, and only as much of it as fits
// where not even that does.
TEST(TerminalSize, TheNoticeFitsTheTerminalItIsFor) {
  enum Wording { kLong, kBrief, kBriefCut };
  const struct {
    int rows, cols;
    Wording wording;
  } cases[] = {{20, 60, kLong}, {24, 79, kLong}, {23, 80, kLong}, {3, 40, kLong},
               {2, 40, kBrief},  {6, 12, kBrief}, {2, 12, kBriefCut}, {4, 3, kBriefCut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    char notice[1024];
    const size_t n = host_size_notice(c.rows, c.cols, notice, sizeof notice);
    ASSERT_LT(n, sizeof notice);
    // Drawn over whatever stood there before.
    VtermScreen screen(c.rows, c.cols);
    screen.feed(std::string(static_cast<size_t>(c.rows * c.cols), '#'));
    screen.feed(notice, n);
    const std::string text = screen.screen_text();
    EXPECT_EQ(text.find('#'), std::string::npos) << text;
    EXPECT_LE(longest_line(text), c.cols > 1 ? c.cols - 1 : 1) << text;
    const std::string words = words_on(text);
    if (c.wording == kLong) {
      EXPECT_EQ(words, long_notice(c.rows, c.cols)) << text;
    }
    if (c.wording == kBrief) {
      EXPECT_EQ(words, brief_notice(c.rows, c.cols)) << text;
    }
    if (c.wording == kBriefCut) {
      EXPECT_FALSE(words.empty());
      // The words broken where they must be read back without the breaks.
      const auto without_spaces = [](std::string t) {
        t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
        return t;
      };
      const std::string squeezed = without_spaces(words);
      const std::string brief = without_spaces(brief_notice(c.rows, c.cols));
      EXPECT_EQ(brief.rfind(squeezed, 0), 0u) << text;
      EXPECT_LT(squeezed.size(), brief.size()) << text;
    }
  }
  // A buffer too short gets as much as it holds, NUL-ended.
  char small[8];
  EXPECT_EQ(host_size_notice(20, 60, small, sizeof small), 7u);
  EXPECT_EQ(small[7], '\0');
}

// Stands in for the suite's launcher, which Q at the menu hands over to.
const char* const RECORDING_LAUNCHER = "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > launched.txt\n";

class SmallTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_temp_dir("terminal_size") + "/inst";
    ProcessSetup setup;
    setup.argv = {TV_ADM_PATH, "build", std::string(TV_SOURCE_DIR) + "/install", dir_};
    setup.timeout_seconds = 120;
    const ProcessResult r = run_process(setup);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(write_file_text(dir_ + "/TVMAXC.EXE", RECORDING_LAUNCHER, true));
  }

  static bool start_pay(VtermSession& vt) {
    return vt.start({TV_EXE_PATH, "TVPR1502.OVR"}, {{"AUSER", dir_ + "/"}, {"AFILES", dir_ + "/"}, {"TERMNO", "0"}},
                    dir_);
  }

  static bool wait_until(VtermSession& vt, const std::function<bool()>& ready) {
    return vt.settle_until(ready, STEP_MS);
  }
  static bool at_menu(VtermSession& vt) {
    return wait_until(vt, [&] {
      return vt.row_text(PROMPT_ROW).rfind(MENU, 0) == 0 && vt.cursor_row() == PROMPT_ROW &&
             vt.cursor_col() == MENU_COL;
    });
  }
  // The notice for the session's size, and nothing else, on the screen.
  static bool shows_notice(VtermSession& vt, int rows, int cols) {
    return wait_until(vt, [&] { return words_on(vt.screen_text()) == long_notice(rows, cols); });
  }

  // Q at the menu: the program's own way out to the module menu.
  static void leave_from_menu(VtermSession& vt) {
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(EXIT_MS), 0) << vt.screen_text();
  }

  static std::string dir_;
};

std::string SmallTerminal::dir_;

TEST_F(SmallTerminal, AProgramStartedTooSmallWaitsWithTheNoticeAndGoesOnOnceLargeEnough) {
  // What an operator at a terminal of the right size meets.
  VtermSession reference(24, 80);
  ASSERT_TRUE(start_pay(reference));
  ASSERT_TRUE(at_menu(reference)) << reference.screen_text();
  const std::string menu = reference.screen_text();
  const std::vector<VtCell> menu_cells = screen_cells(reference);
  leave_from_menu(reference);

  VtermSession vt(20, 60);
  ASSERT_TRUE(start_pay(vt));
  ASSERT_TRUE(shows_notice(vt, 20, 60)) << vt.screen_text();
  // Nothing of the screens came through, not even wrapped.
  EXPECT_EQ(vt.output().find("Select-"), std::string::npos);
  // Keys other than Q go nowhere while it waits; another small size gets
  // the notice worded for it.
  vt.send("x");
  ASSERT_TRUE(vt.resize(22, 70));
  ASSERT_TRUE(shows_notice(vt, 22, 70)) << vt.screen_text();
  EXPECT_TRUE(vt.running());

  ASSERT_TRUE(vt.resize(24, 80));
  ASSERT_TRUE(at_menu(vt)) << vt.screen_text();
  EXPECT_EQ(vt.screen_text(), menu);
  expect_screen_looks_like(vt, menu_cells);
  if (HasFatalFailure()) return;
  // The menu takes its keys as it would have.
  leave_from_menu(vt);
  EXPECT_EQ(read_file_text(dir_ + "/launched.txt"), dir_ + "/TVPR0002.EXE|" + dir_ + "/TVPR0002.OVR\n");
}

TEST_F(SmallTerminal, QOnTheNoticeEndsTheProgramWithTheTerminalClean) {
  const std::string launched = dir_ + "/launched.txt";
  std::remove(launched.c_str());
  for (const char* key : {"Q", "q"}) {
    SCOPED_TRACE(key);
    VtermSession vt(20, 60);
    ASSERT_TRUE(start_pay(vt));
    ASSERT_TRUE(shows_notice(vt, 20, 60)) << vt.screen_text();
    vt.send(key);
    ASSERT_EQ(vt.wait_exit(EXIT_MS), 0) << vt.screen_text();
    // Its own end, not a hand-over to the module menu.
    EXPECT_FALSE(file_exists(launched));
    // The notice is gone, the cursor home and shown, the colours the
    // terminal's own, and the modes as the shell had them.
    EXPECT_EQ(words_on(vt.screen_text()), "");
    EXPECT_EQ(vt.cursor_row(), 0);
    EXPECT_EQ(vt.cursor_col(), 0);
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < 60; ++c) ASSERT_TRUE(same_look(vt.cell(r, c), VtCell{})) << r << "," << c;
    }
    const std::string& out = vt.output();
    const size_t hidden = out.rfind("\x1b[?25l");
    if (hidden != std::string::npos) {
      EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos);
    }
    struct termios t;
    ASSERT_EQ(tcgetattr(vt.master_fd(), &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_NE(t.c_lflag & ISIG, 0u);
  }
}

// A window made smaller while the program runs: the notice over the screen,
// and once it is large again the whole screen as it stood, in terminal
// mode (program 15) and on PC video memory (the screen demo).
TEST_F(SmallTerminal, AWindowMadeTooSmallWhileRunningGetsItsScreenBackWhole) {
  struct Program {
    const char* name;
    std::function<bool(VtermSession&)> start;
    std::function<bool(VtermSession&)> ready;
    std::string quit;
  };
  const Program programs[] = {
      {"program 15", start_pay, at_menu, "Q\r"},
      {"screen demo on video memory",
       [](VtermSession& vt) { return vt.start({TV_SCREEN_DEMO_PATH, "colour"}); },
       [](VtermSession& vt) { return wait_until(vt, [&] { return vt.row_text(23).rfind("OPEN", 0) == 0; }); },
       "q"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    VtermSession vt(24, 80);
    ASSERT_TRUE(p.start(vt));
    ASSERT_TRUE(p.ready(vt)) << vt.screen_text();
    const std::string before = vt.screen_text();
    const std::vector<VtCell> cells = screen_cells(vt);
    const int cursor_row = vt.cursor_row();
    const int cursor_col = vt.cursor_col();

    ASSERT_TRUE(vt.resize(20, 60));
    ASSERT_TRUE(shows_notice(vt, 20, 60)) << vt.screen_text();
    ASSERT_TRUE(vt.resize(24, 80));
    // The emulator keeps nothing of what it cut off: all of it is redrawn.
    ASSERT_TRUE(wait_until(vt, [&] { return vt.screen_text() == before; })) << vt.screen_text();
    expect_screen_looks_like(vt, cells);
    if (HasFatalFailure()) return;
    EXPECT_EQ(vt.cursor_row(), cursor_row);
    EXPECT_EQ(vt.cursor_col(), cursor_col);
    vt.send(p.quit);
    EXPECT_EQ(vt.wait_exit(EXIT_MS), 0) << vt.screen_text();
  }
}

}  // namespace
