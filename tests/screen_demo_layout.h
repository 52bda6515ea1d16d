// What screen_demo draws: a full screen of text in changing attribute flags
// and three overlapping pop-up windows. Shared by the program and the tests
// that check, on an emulated terminal, what closing each window shows.
#pragma once

#include <cstdint>

#include "screen/screen.h"

struct DemoWindow {
  int row, col, rows, cols;  // win_open arguments: covers rows + 1 by cols + 1 cells
  int attr;                  // the border's flags
};

constexpr int DEMO_WINDOWS = 3;
constexpr DemoWindow DEMO_WINDOW[DEMO_WINDOWS] = {
    {2, 5, 12, 40, ATTR_WINDOW},
    {6, 25, 10, 35, ATTR_WINDOW | ATTR_ERROR},
    {10, 15, 12, 50, ATTR_FRAME},  // reaches row 22, which the full screen never writes
};

// The full screen: rows 0 to 21, every column; row 22 is left unwritten and
// row 23 carries the program's status line.
constexpr int DEMO_BODY_ROWS = 22;

inline char demo_background_char(int row, int col) { return static_cast<char>('a' + (row * 7 + col) % 26); }

inline int demo_background_attr(int row, int col) {
  static constexpr int kFlags[5] = {0, ATTR_EMPHASIS, ATTR_ERROR, ATTR_FRAME, ATTR_FIELD};
  return kFlags[(row + (col >= 40 ? 2 : 0)) % 5];
}

// Inside window k (0..2), window-relative row r and column c (1 .. extent - 1).
inline char demo_window_char(int k, int r, int c) { return static_cast<char>('A' + (r * 3 + c + k * 7) % 26); }

inline int demo_window_attr(int k, int r, int c) {
  if (r == 2) return ATTR_HIGHLIGHT;
  if (c >= 3 && c <= 5) return ATTR_WINDOW | ATTR_ERROR;
  if (c == 7) return ATTR_WINDOW | ATTR_EMPHASIS;
  return k == 2 ? ATTR_FIELD : ATTR_WINDOW;
}

// The terminal station of the demo: xterm sequences.
inline constexpr const char* DEMO_TERM_ATTR[7] = {
    "\x1b[0m",    // 0: normal
    "\x1b[0;1m",  // ATTR_EMPHASIS: sent in place of the normal sequence
    "\x1b[31m",   // ATTR_ERROR
    "\x1b[7m",    // ATTR_FRAME
    "\x1b[4m",    // ATTR_FIELD
    "\x1b[44m",   // ATTR_WINDOW
    "\x1b[43m",   // ATTR_HIGHLIGHT
};

// The video station of the demo: PC attribute bytes.
inline constexpr uint8_t DEMO_VIDEO_ATTR[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30};
