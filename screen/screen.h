// Writing on the logical screen: positions relative to the current window,
// the attribute flags, and scr_write, through which every screen text goes.
#pragma once

#include <cstdint>

#include "runtime/format.h"

// The attribute flags. How a set of them looks is the device's affair; the
// screen layer keeps only these six bits of an attribute argument.
constexpr int16_t ATTR_EMPHASIS = 0x01;   // program title, prompts, messages
constexpr int16_t ATTR_ERROR = 0x02;      // error texts
constexpr int16_t ATTR_FRAME = 0x04;      // header and ruling lines, status texts
constexpr int16_t ATTR_FIELD = 0x08;      // the field being edited, empty positions
constexpr int16_t ATTR_WINDOW = 0x10;     // text inside pop-up windows
constexpr int16_t ATTR_HIGHLIGHT = 0x20;  // the highlighted row of a look-up list
constexpr int16_t ATTR_MASK = 0x3F;

// The flags in force: every character written enters its shadow cell with them.
extern int16_t current_attr;

// The scratch text that fields are formatted into and edited in (80
// characters and the terminator), shared by the screens and conversions.
constexpr int SCRATCH_TEXT_SIZE = 81;
extern char scratch_text[SCRATCH_TEXT_SIZE];

// Moves the cursor of the current window to (row, col); a position beyond
// the window's extent (the full screen's included) lands on its last row or
// column, one before it on row or column 0.
int16_t scr_goto(int row, int col);
// Makes flags & ATTR_MASK the current attributes and selects them on the device.
int16_t scr_set_attr(int flags);
// The same, only when the flags differ from the current ones.
int16_t scr_use_attr(int flags);

// Formats at (row, col) of the current window in the given flags, then
// flushes the console buffer.
int16_t vscr_write(int row, int col, int attr, const char* fmt, FmtArgs args);
template <class... A>
int16_t scr_write(int row, int col, int attr, const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(), FmtArg(a)...};
  return vscr_write(row, col, attr, fmt, FmtArgs(args + 1, sizeof...(A)));
}
