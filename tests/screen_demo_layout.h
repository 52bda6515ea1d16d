// What screen_demo draws: a full screen of text in changing attribute flags
// and three overlapping pop-up windows. Shared by the program and the tests
// that check, on an emulated terminal, what closing each window shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/station.h"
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

inline void demo_put_field(int offset, const char* text) {
  std::memset(station_config.bytes + offset, 0, SC_SEQ_SIZE);
  std::memcpy(station_config.bytes + offset, text, std::strlen(text));
}

// The demo's station: mode "term" (an xterm, two-digit coordinates), "term3"
// (three-digit), or PC video "mono", "colour", "bios".
inline void demo_define_station(const std::string& mode) {
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  demo_put_field(SC_NAME, "DEMO");
  const bool video = mode == "colour" || mode == "mono" || mode == "bios";
  for (int k = 0; k < 7; ++k) {
    if (video) {
      station_config.bytes[SC_ATTR_SEQ + k * SC_SEQ_SIZE] = DEMO_VIDEO_ATTR[k];
    } else {
      demo_put_field(SC_ATTR_SEQ + k * SC_SEQ_SIZE, DEMO_TERM_ATTR[k]);
    }
  }
  demo_put_field(SC_CLEAR, "\x1b[H\x1b[2J");
  static const char* const kKeys[16] = {
      "\x1b[A",   "\x1b[B",   "\x1b[D",   "\x1b[C",   "\x1bOP",   "\x1bOQ",  "\x1bOR",   "\x1bOS",
      "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[3~", "\x7f",    "\x1b\x1b",
  };
  for (int k = 0; k < 16; ++k) demo_put_field(SC_KEY_SEQ + k * SC_SEQ_SIZE, kKeys[k]);
  uint8_t* sc = station_config.bytes;
  if (video) {
    // The PC's own box characters.
    sc[SC_FILL_CHAR] = 0xB0;
    sc[SC_VLINE] = 0xB3;
    sc[SC_HLINE] = 0xC4;
    sc[SC_TOP_LEFT] = 0xDA;
    sc[SC_TOP_RIGHT] = 0xBF;
    sc[SC_BOTTOM_RIGHT] = 0xD9;
    sc[SC_BOTTOM_LEFT] = 0xC0;
  } else {
    sc[SC_FILL_CHAR] = '_';
    sc[SC_VLINE] = '|';
    sc[SC_HLINE] = '-';
    sc[SC_TOP_LEFT] = '+';
    sc[SC_TOP_RIGHT] = '+';
    sc[SC_BOTTOM_RIGHT] = '+';
    sc[SC_BOTTOM_LEFT] = '+';
  }
  demo_put_field(SC_CUR_PREFIX, "\x1b[");
  demo_put_field(SC_CUR_SEPARATOR, ";");
  demo_put_field(SC_CUR_SUFFIX, "H");
  sc[SC_ROW_OFFSET] = 1;
  sc[SC_COL_OFFSET] = 1;
  sc[SC_ROW_FIRST] = 'Y';
  sc[SC_COORD_ENCODING] = mode == "term3" ? 3 : 2;
  sc[SC_VIDEO_TYPE] = mode == "colour" ? 2 : mode == "mono" ? 1 : mode == "bios" ? 3 : 0;
}
