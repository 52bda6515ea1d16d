// The screen layer on a real (emulated) terminal: screen_demo draws a full
// screen and three overlapping windows, as an xterm station and as PC colour
// video; closing each window must show again, cell by cell, what it covered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/hooks.h"
#include "tests/screen_demo_layout.h"
#include "tests/vterm_harness.h"

namespace {

// What the terminal shows for a cell: its character and the attributes the
// station's sequences or video attribute byte give it.
struct Look {
  uint32_t ch;
  bool bold, underline, reverse;
  int fg, bg;
};

Look term_look(uint32_t ch, int flags) {
  Look l{ch, (flags & ATTR_EMPHASIS) != 0, (flags & ATTR_FIELD) != 0, (flags & ATTR_FRAME) != 0, -1, -1};
  if (flags & ATTR_ERROR) l.fg = VT_RED;
  if (flags & ATTR_WINDOW) l.bg = VT_BLUE;
  if (flags & ATTR_HIGHLIGHT) l.bg = VT_YELLOW;
  return l;
}

Look video_look(uint32_t ch, int flags) {
  static const int kAnsi[8] = {VT_BLACK, VT_BLUE, VT_GREEN, VT_CYAN, VT_RED, VT_MAGENTA, VT_YELLOW, VT_WHITE};
  uint8_t a = DEMO_VIDEO_ATTR[0];
  for (int k = 5; k >= 0; --k) {
    if (flags & (1 << k)) {
      a = DEMO_VIDEO_ATTR[k + 1];
      break;
    }
  }
  return {ch, (a & 0x08) != 0, false, false, kAnsi[a & 7], kAnsi[(a >> 4) & 7]};
}

enum class Station { kTerminal, kVideo };

// The cell the demo's layout puts at (r, c) with windows 0 .. open - 1 open.
Look expected(Station s, int open, int r, int c) {
  auto look = [s](uint32_t ch, int flags) { return s == Station::kVideo ? video_look(ch, flags) : term_look(ch, flags); };
  for (int k = open - 1; k >= 0; --k) {
    const DemoWindow& w = DEMO_WINDOW[k];
    if (r < w.row || r > w.row + w.rows || c < w.col || c > w.col + w.cols) continue;
    const int wr = r - w.row;
    const int wc = c - w.col;
    const bool video = s == Station::kVideo;
    const bool top = wr == 0, bottom = wr == w.rows, left = wc == 0, right = wc == w.cols;
    if (top || bottom) {
      uint32_t ch = video ? 0x2500 : '-';
      if (left) ch = video ? (top ? 0x250C : 0x2514) : '+';
      if (right) ch = video ? (top ? 0x2510 : 0x2518) : '+';
      return look(ch, w.attr);
    }
    if (left || right) return look(video ? 0x2502 : '|', w.attr);
    return look(static_cast<uint8_t>(demo_window_char(k, wr, wc)), demo_window_attr(k, wr, wc));
  }
  if (r < DEMO_BODY_ROWS) return look(static_cast<uint8_t>(demo_background_char(r, c)), demo_background_attr(r, c));
  return look(' ', 0);  // never written: a plain blank once a window has been over it
}

// Every cell of the body and of row 22 where a window has been.
void expect_screen(VtermSession& vt, Station s, int open) {
  const DemoWindow& low = DEMO_WINDOW[2];
  int mismatches = 0;
  for (int r = 0; r <= 22 && mismatches < 5; ++r) {
    for (int c = 0; c < 80 && mismatches < 5; ++c) {
      if (r >= DEMO_BODY_ROWS && (c < low.col || c > low.col + low.cols)) continue;
      const Look e = expected(s, open, r, c);
      const VtCell got = vt.cell(r, c);
      const bool same = got.ch == e.ch && got.bold == e.bold && got.underline == e.underline &&
                        got.reverse == e.reverse && got.fg == e.fg && got.bg == e.bg;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << open << " windows open, row " << r << " col " << c << ": got U+" << std::hex << got.ch
                      << std::dec << " bold " << got.bold << " ul " << got.underline << " rev " << got.reverse
                      << " fg " << got.fg << " bg " << got.bg << "; expected U+" << std::hex << e.ch << std::dec
                      << " bold " << e.bold << " ul " << e.underline << " rev " << e.reverse << " fg " << e.fg
                      << " bg " << e.bg << "\n"
                      << vt.screen_text();
      }
    }
  }
}

void close_all_and_check(VtermSession& vt, Station s) {
  ASSERT_TRUE(vt.wait_for_text("OPEN 3 KEYS")) << vt.screen_text();
  expect_screen(vt, s, 3);
  std::string log;
  for (int open = 2; open >= 0; --open) {
    vt.send("c");
    log += " 99";
    ASSERT_TRUE(vt.wait_for_text("OPEN " + std::to_string(open) + " KEYS" + log)) << vt.screen_text();
    expect_screen(vt, s, open);
  }
  vt.send("q");
  EXPECT_EQ(vt.wait_exit(), 0);
}

TEST(ScreenOnTerminal, ClosingEachWindowRestoresWhatItCovered) {
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, "term"}));
  close_all_and_check(vt, Station::kTerminal);
}

TEST(ScreenOnTerminal, ThreeDigitCursorAddressingDrawsAtTheSamePlaces) {
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, "term3"}));
  ASSERT_TRUE(vt.wait_for_text("OPEN 3 KEYS")) << vt.screen_text();
  expect_screen(vt, Station::kTerminal, 3);
  // The status line stops short of the last column, so nothing scrolled.
  EXPECT_EQ(vt.row_text(23).substr(0, 11), "OPEN 3 KEYS");
  vt.send("q");
  EXPECT_EQ(vt.wait_exit(), 0);
}

TEST(ScreenOnVideo, TheSameScreenInColours) {
  // Colour memory written directly, and the same memory through the BIOS.
  for (const char* mode : {"colour", "bios"}) {
    SCOPED_TRACE(mode);
    VtermSession vt(25, 80);
    ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, mode}));
    close_all_and_check(vt, Station::kVideo);
  }
}

TEST(ScreenKeys, SequencesArriveAsKeyCodesOrAsTheirCharacters) {
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, "term"}));
  ASSERT_TRUE(vt.wait_for_text("OPEN 3 KEYS")) << vt.screen_text();
  vt.send("\x1b[A");
  ASSERT_TRUE(vt.wait_for_text("KEYS -11")) << vt.screen_text();
  vt.send("\x1b[X");
  ASSERT_TRUE(vt.wait_for_text("KEYS -11 27 91 88")) << vt.screen_text();
  vt.send("\x1bOP\x7f");
  ASSERT_TRUE(vt.wait_for_text("KEYS -11 27 91 88 -1 -15")) << vt.screen_text();
  vt.send("q");
  EXPECT_EQ(vt.wait_exit(), 0);
}

// ---- A field on the xterm, and the abort prompt from it ----------------------

// The demo editing its field, with the program's files (none) in a
// directory of its own.
class FieldOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvfieldXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(vt.start({TV_SCREEN_DEMO_PATH, "term", "field"}, {{"AUSER", dir + "/"}}, dir));
    // The field is drawn after the mode indicator, and the cursor put after both.
    ASSERT_TRUE(vt.wait_for_text("HELLO_____")) << vt.screen_text();
    vt.settle();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Ctrl-Z at the field's first position, then the prompt on row 23.
  void abort_prompt() {
    vt.send("\x1a");
    ASSERT_TRUE(vt.wait_for_text("Abort exit, Quit, Product menu, Module menu:_")) << vt.screen_text();
    vt.settle();
    EXPECT_EQ(vt.row_text(23).substr(0, 45), "Abort exit, Quit, Product menu, Module menu:_");
    EXPECT_EQ(vt.cursor_row(), 23);
    EXPECT_EQ(vt.cursor_col(), 44);
  }
  VtermSession vt;
  std::string dir;
};

TEST_F(FieldOnTerminal, TheFieldIsEditedInPlace) {
  EXPECT_EQ(vt.row_text(5).substr(10, 10), "HELLO_____");
  EXPECT_EQ(vt.row_text(21).substr(72, 3), "Chg");
  EXPECT_TRUE(vt.cell(5, 15).underline);  // the empty positions in the field attribute
  EXPECT_EQ(vt.cursor_row(), 5);
  EXPECT_EQ(vt.cursor_col(), 10);
  vt.send("\x1b[20~X\x1b[B");  // insert mode, X, Down
  ASSERT_TRUE(vt.wait_for_text("RC 0 TEXT [XHELLO]")) << vt.screen_text();
  vt.settle();
  EXPECT_EQ(vt.row_text(21).substr(72, 3), "Chg");  // the next call starts in change mode
  vt.send("END\r");
  EXPECT_EQ(vt.wait_exit(), 0);
}

TEST_F(FieldOnTerminal, AbortGoesOnInTheField) {
  abort_prompt();
  vt.send("\x1bOP");  // F1: its sequence is one key, and not the answer P
  vt.settle();
  EXPECT_EQ(vt.bells(), 1);
  EXPECT_NE(vt.row_text(23).find("Abort exit"), std::string::npos);
  vt.send("a");
  vt.settle();
  EXPECT_EQ(vt.row_text(23).find("Abort exit"), std::string::npos);
  EXPECT_EQ(vt.cursor_row(), 5);
  EXPECT_EQ(vt.cursor_col(), 10);
  vt.send("END\r");
  ASSERT_TRUE(vt.wait_for_text("RC 0 TEXT [END]")) << vt.screen_text();
  EXPECT_EQ(vt.wait_exit(), 0);
}

TEST_F(FieldOnTerminal, QuitClearsTheScreenAndEnds) {
  abort_prompt();
  vt.send("q");
  EXPECT_EQ(vt.wait_exit(), 0);
  EXPECT_EQ(vt.screen_text().find("HELLO"), std::string::npos) << vt.screen_text();
}

TEST_F(FieldOnTerminal, ProductAndModuleMenusChain) {
  abort_prompt();
  vt.send("p");
  ASSERT_TRUE(vt.wait_for_text("CHAIN TVMAX.OVR")) << vt.screen_text();
  EXPECT_EQ(vt.wait_exit(), 0);

  VtermSession again;
  ASSERT_TRUE(again.start({TV_SCREEN_DEMO_PATH, "term", "field"}, {{"AUSER", dir + "/"}}, dir));
  ASSERT_TRUE(again.wait_for_text("HELLO_____")) << again.screen_text();
  again.send("\x1a");
  ASSERT_TRUE(again.wait_for_text("Abort exit")) << again.screen_text();
  again.send("M");
  ASSERT_TRUE(again.wait_for_text("CHAIN TVPR0002.OVR")) << again.screen_text();
  EXPECT_EQ(again.wait_exit(), 0);
}

}  // namespace
