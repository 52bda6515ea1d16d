// The window stack: shadows, opening and closing pop-ups, repaint and the
// row blanking, checked on PC colour video memory (what the screen shows)
// and on the terminal's byte stream.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"
#include "services/heap.h"

namespace {

class WindowTest : public ScreenTest {};

// The fixture's video attribute bytes, by the highest flag set.
uint8_t attr_byte(int flags) {
  static const uint8_t kTable[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30};
  for (int k = 5; k >= 0; --k)
    if (flags & (1 << k)) return kTable[k + 1];
  return kTable[0];
}

struct Cell {
  uint8_t ch;
  int flags;
};

struct Box {
  int row, col, rows, cols, attr;
};

// Three windows overlapping one another and the full screen; the last one
// reaches row 22, which the full screen never writes.
const Box kBoxes[3] = {
    {2, 5, 8, 30, ATTR_WINDOW},
    {5, 20, 8, 30, ATTR_ERROR | ATTR_WINDOW},
    {8, 10, 14, 40, ATTR_FRAME},
};

Cell background(int r, int c) {
  static const int kFlags[5] = {0, ATTR_EMPHASIS, ATTR_ERROR, ATTR_FRAME, ATTR_FIELD};
  if (r >= 22) return {' ', 0};
  return {static_cast<uint8_t>('a' + (r * 7 + c) % 26), kFlags[(r + c / 20) % 5]};
}

// Window k at window-relative (r, c): the border, row 1 left as the border
// drew it (spaces), the rest written cell by cell.
Cell window_cell(int k, int r, int c) {
  const Box& b = kBoxes[k];
  if (r == 0 || r == b.rows) return {static_cast<uint8_t>(c == 0 || c == b.cols ? '+' : '-'), b.attr};
  if (c == 0 || c == b.cols) return {'|', b.attr};
  if (r == 1) return {' ', b.attr};
  const int flags = r == 3 ? ATTR_HIGHLIGHT : (c % 4 == 0 ? ATTR_WINDOW | ATTR_EMPHASIS : ATTR_FIELD);
  return {static_cast<uint8_t>('A' + (r * 3 + c + k * 7) % 26), flags};
}

// What the screen must show with windows 0 .. open - 1 open.
Cell expected(int open, int r, int c) {
  for (int k = open - 1; k >= 0; --k) {
    const Box& b = kBoxes[k];
    if (r >= b.row && r <= b.row + b.rows && c >= b.col && c <= b.col + b.cols)
      return window_cell(k, r - b.row, c - b.col);
  }
  return background(r, c);
}

TEST_F(WindowTest, ClosingShowsWhatEachCoveredCellHeld) {
  use_video(VIDEO_COLOUR);
  for (int r = 0; r < 22; ++r)
    for (int c = 0; c < 80; ++c) scr_write(r, c, background(r, c).flags, "%c", background(r, c).ch);
  for (int k = 0; k < 3; ++k) {
    const Box& b = kBoxes[k];
    ASSERT_EQ(win_open(b.row, b.col, b.rows, b.cols, b.attr), 0);
    for (int r = 2; r < b.rows; ++r)
      for (int c = 1; c < b.cols; ++c) scr_write(r, c, window_cell(k, r, c).flags, "%c", window_cell(k, r, c).ch);
  }
  for (int open = 3; open >= 0; --open) {
    ASSERT_EQ(window_level, open);
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 80; ++c) {
        const Cell e = expected(open, r, c);
        ASSERT_EQ(video_char(r, c), e.ch) << open << " windows open, row " << r << " col " << c;
        ASSERT_EQ(video_attr(r, c), attr_byte(e.flags)) << open << " windows open, row " << r << " col " << c;
      }
    }
    if (open > 0) {
      ASSERT_EQ(win_close(), 0);
    }
  }
  EXPECT_EQ(win_close(), -1);
  EXPECT_EQ(recording, 1);
}

TEST_F(WindowTest, WindowIsClampedToTheScreenAndWritesToItsExtent) {
  use_video(VIDEO_COLOUR);
  ASSERT_EQ(win_open(20, 70, 10, 20, ATTR_WINDOW), 0);
  const WindowContext& w = window_contexts[1];
  EXPECT_EQ(w.origin_row, 20);
  EXPECT_EQ(w.origin_col, 70);
  EXPECT_EQ(w.last_row, 3);
  EXPECT_EQ(w.last_col, 9);
  EXPECT_EQ(w.shadow_size, 4 * 10 * 2);
  EXPECT_EQ(video_char(23, 79), '+');
  scr_write(50, 50, 0, "Q");  // beyond the window: its last row and column
  EXPECT_EQ(video_char(23, 79), 'Q');
  EXPECT_EQ(shadow_char(w, 3, 9), 'Q');
  EXPECT_EQ(shadow_attr(w, 3, 9), 0);
  // An origin off the screen is brought onto it.
  ASSERT_EQ(win_open(-3, -2, 4, 4, 0), 0);
  EXPECT_EQ(window_contexts[2].origin_row, 0);
  EXPECT_EQ(window_contexts[2].origin_col, 0);
}

// A window at the last column is one column wide: its border stays inside
// it, and closing it leaves the screen as it was.
TEST_F(WindowTest, OneColumnWindowKeepsItsBorderInside) {
  use_video(VIDEO_COLOUR);
  scr_write(5, 70, 0, "%10r", '.');
  scr_write(6, 70, 0, "%10r", '.');
  ASSERT_EQ(win_open(5, 78, 1, 0, ATTR_WINDOW), 0);
  EXPECT_EQ(window_contexts[1].last_col, 0);
  EXPECT_EQ(video_char(5, 78), '+');
  EXPECT_EQ(video_char(5, 79), '.');
  EXPECT_EQ(video_char(6, 79), '.');
  ASSERT_EQ(win_open(10, 79, 2, 5, ATTR_WINDOW), 0);  // clamped to column 79
  EXPECT_EQ(video_char(10, 79), '+');
  EXPECT_EQ(video_char(11, 79), '|');
  EXPECT_EQ(video_char(12, 79), '+');
  EXPECT_EQ(video_char(11, 0), ' ');  // nothing wrapped onto the next row
  ASSERT_EQ(win_close(), 0);
  ASSERT_EQ(win_close(), 0);
  for (int c = 70; c < 80; ++c) {
    EXPECT_EQ(video_char(5, c), '.') << c;
    EXPECT_EQ(video_char(6, c), '.') << c;
  }
}

TEST_F(WindowTest, ShadowFollowsTheLogicalCursor) {
  use_video(VIDEO_COLOUR);
  ASSERT_EQ(win_open(0, 0, 3, 9, 0), 0);  // rows 0..3, columns 0..9
  const WindowContext& w = window_contexts[1];
  scr_write(1, 8, ATTR_FIELD, "xyz");  // z wraps to the next row in the shadow
  EXPECT_EQ(shadow_char(w, 1, 8), 'x');
  EXPECT_EQ(shadow_char(w, 1, 9), 'y');
  EXPECT_EQ(shadow_char(w, 2, 0), 'z');
  EXPECT_EQ(shadow_attr(w, 2, 0), ATTR_FIELD);
  scr_write(3, 9, 0, "uv");  // past the last row: the last row again
  EXPECT_EQ(shadow_char(w, 3, 9), 'u');
  EXPECT_EQ(shadow_char(w, 3, 0), 'v');
  scr_write(2, 4, 0, "ab\bc\rd\ne\x01");
  EXPECT_EQ(shadow_char(w, 2, 4), 'a');
  EXPECT_EQ(shadow_char(w, 2, 5), 'c');  // the backspace stepped back over b
  EXPECT_EQ(shadow_char(w, 2, 0), 'd');
  EXPECT_EQ(shadow_char(w, 3, 0), 'e');
  EXPECT_EQ(w.row, 3);
  EXPECT_EQ(w.col, 1);
}

TEST_F(WindowTest, TenthWindowIsRefusedAndChangesNothing) {
  use_video(VIDEO_COLOUR);
  for (int k = 0; k < 9; ++k) ASSERT_EQ(win_open(k, k * 2, 5, 20, ATTR_WINDOW), 0);
  std::vector<uint8_t> before(fake.video_memory(0xB800), fake.video_memory(0xB800) + 4000);
  EXPECT_EQ(win_open(15, 0, 5, 70, ATTR_FRAME), -1);
  EXPECT_EQ(window_level, 9);
  std::vector<uint8_t> after(fake.video_memory(0xB800), fake.video_memory(0xB800) + 4000);
  EXPECT_EQ(before, after);
  // The run time's end gives every shadow back to the heap.
  win_release_popups();
  EXPECT_EQ(window_level, 0);
  for (int k = 1; k < WINDOW_LEVELS; ++k) EXPECT_EQ(window_contexts[k].shadow_size, 0);
  EXPECT_NE(mem_alloc(HEAP_MAX_BLOCK), nullptr);
}

TEST_F(WindowTest, RepaintRewritesTheRegionInOneAttribute) {
  use_video(VIDEO_COLOUR);
  scr_write(4, 10, ATTR_FIELD, "HELLO");
  EXPECT_EQ(scr_repaint(4, 11, 4, 13, ATTR_HIGHLIGHT), 0);
  const char* text = "HELLO";
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(video_char(4, 10 + c), text[c]);
    EXPECT_EQ(video_attr(4, 10 + c), c >= 1 && c <= 3 ? 0x30 : 0x2F) << c;
    EXPECT_EQ(shadow_attr(window_contexts[0], 4, 10 + c), c >= 1 && c <= 3 ? ATTR_HIGHLIGHT : ATTR_FIELD);
  }
  // In a window the region is lowered to its extent; unwritten cells are spaces.
  ASSERT_EQ(win_open(10, 10, 2, 4, 0), 0);
  EXPECT_EQ(scr_repaint(1, 1, 9, 9, ATTR_WINDOW), 0);
  EXPECT_EQ(video_attr(12, 14), 0x1F);
  EXPECT_EQ(video_char(12, 14), '+');
  EXPECT_EQ(video_attr(12, 15), 0x07);  // outside the window
  win_reset_state();
  EXPECT_EQ(scr_repaint(0, 0, 1, 1, 0), -1);  // no shadow yet
}

TEST_F(WindowTest, ClearLineLeavesTheLastScreenPositionAlone) {
  use_terminal();
  auto spaces_sent = [this](int row) {
    scr_clear_line(row);
    std::string out = take_console();
    size_t n = 0;
    for (char ch : out) n += ch == ' ';
    return n;
  };
  EXPECT_EQ(spaces_sent(5), 80u);
  EXPECT_EQ(spaces_sent(23), 79u);
  ASSERT_EQ(win_open(3, 10, 5, 30, 0), 0);
  take_console();
  EXPECT_EQ(spaces_sent(2), 30u);  // the window's last column
  EXPECT_EQ(scr_clear_line(4), 4);
}

TEST_F(WindowTest, RepeatCharSharesOneBuffer) {
  EXPECT_STREQ(repeat_char('-', 5), "-----");
  EXPECT_STREQ(repeat_char('x', 0), "");
  EXPECT_STREQ(repeat_char('x', -3), "");
  EXPECT_EQ(std::strlen(repeat_char('=', 200)), static_cast<size_t>(REPEAT_MAX));
  const char* a = repeat_char('a', 2);
  repeat_char('b', 1);
  EXPECT_STREQ(a, "b");
}

TEST_F(WindowTest, ScreenResetEmptiesTheStackAndClearsTheTerminal) {
  use_terminal();
  scr_write(3, 3, ATTR_EMPHASIS, "text");
  ASSERT_EQ(win_open(2, 2, 4, 10, ATTR_WINDOW), 0);
  take_console();
  win_screen_reset();
  const std::string out = take_console();
  EXPECT_NE(out.find("<0>\x1b[01;01H<0><3><CLR>"), std::string::npos) << out;
  EXPECT_EQ(window_level, 0);
  EXPECT_EQ(window_contexts[1].shadow_size, 0);
  EXPECT_EQ(shadow_char(window_contexts[0], 3, 3), 0);
  EXPECT_EQ(recording, 1);
  EXPECT_EQ(current_attr, ATTR_FRAME);
}

TEST_F(WindowTest, ShadowThatDoesNotFitEndsWithTheOutOfMemoryStop) {
  use_video(VIDEO_COLOUR);
  scr_write(23, 0, ATTR_FIELD, "%79r", 'x');  // an older message to clear away
  ASSERT_EQ(win_open(18, 40, 5, 30, ATTR_WINDOW), 0);  // covers part of row 23
  while (mem_alloc(1024) != nullptr) {
  }
  while (mem_alloc(1) != nullptr) {
  }  // nothing else fits now
  const ProgramBlock saved_block = program_block;
  std::strcpy(program_block.app_id, "TVPR");
  std::strcpy(program_block.version, "02.04");
  program_block.program_number = 15;
  try {
    win_open(1, 1, 1, 3, ATTR_WINDOW);
    FAIL() << "win_open returned without a shadow";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  program_block = saved_block;
  // The message stands on the full screen's row 23 from column 0, in
  // emphasis, and the rest of the row is blank in plain attributes.
  std::string row23;
  for (int c = 0; c < 80; ++c) row23 += static_cast<char>(video_char(23, c));
  const std::string text = "TVPR15:02.04:40/26R Out Of Memory. Size Needed - 16";
  const int end = static_cast<int>(text.size());
  EXPECT_EQ(row23.substr(0, 79), text + std::string(static_cast<size_t>(79 - end), ' ')) << row23;
  EXPECT_EQ(video_attr(23, 0), 0x0F);
  EXPECT_EQ(video_attr(23, end - 1), 0x0F);
  EXPECT_EQ(video_attr(23, end + 1), 0x07);
  EXPECT_EQ(video_attr(23, 78), 0x07);
}

// Chaining discards the heap, and with it every pop-up's shadow: the window
// stack must forget them, or the exit path would free blocks of a heap that
// no longer holds them.
TEST_F(WindowTest, DiscardedHeapForgetsThePopUps) {
  use_video(VIDEO_COLOUR);
  ASSERT_EQ(win_open(2, 2, 5, 20, ATTR_WINDOW), 0);
  ASSERT_EQ(win_open(4, 4, 5, 20, ATTR_FRAME), 0);
  mem_reset();
  EXPECT_EQ(window_level, 0);
  for (int k = 1; k < WINDOW_LEVELS; ++k) {
    EXPECT_EQ(window_contexts[k].shadow_size, 0) << k;
    EXPECT_EQ(window_contexts[k].shadow, nullptr) << k;
  }
  EXPECT_EQ(win_close(), -1);
  scr_write(1, 1, 0, "Z");  // absolute again
  EXPECT_EQ(video_char(1, 1), 'Z');
  // The heap starts afresh; the exit path then frees only what is live.
  ASSERT_EQ(win_open(10, 10, 2, 2, 0), 0);
  EXPECT_EQ(window_contexts[1].shadow, heap_base() + 6);
  win_release_popups();
  EXPECT_EQ(window_level, 0);
  EXPECT_NE(mem_alloc(HEAP_MAX_BLOCK), nullptr);
}

}  // namespace
