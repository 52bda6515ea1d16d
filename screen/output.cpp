// Writing on the current window: positions, attribute flags and scr_write.
// Cursor addressing and attribute changes reach the device with recording
// lowered, so their control sequences never enter a shadow.
#include "screen/screen.h"

#include "runtime/format.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/window.h"

int16_t current_attr = 0;
char scratch_text[SCRATCH_TEXT_SIZE];

namespace {

int16_t clamp_position(int v, int high) {
  if (v < 0) return 0;  // a computed position left of or above the window
  return static_cast<int16_t>(v > high ? high : v);
}

void screen_out(void*, int16_t ch) { scr_putc(static_cast<int16_t>(ch & 0xFF)); }

}  // namespace

int16_t scr_goto(int row, int col) {
  WindowContext& w = window_contexts[window_level];
  // The full screen too: a computed position off the screen lands on its
  // edge, so nothing is written outside the shadow or the device's screen.
  const bool sized = window_level > 0 || w.shadow_size != 0;
  w.row = clamp_position(row, sized ? w.last_row : SCREEN_ROWS - 1);
  w.col = clamp_position(col, sized ? w.last_col : SCREEN_COLS - 1);
  --recording;
  dev_goto(static_cast<int16_t>(w.row + w.origin_row), static_cast<int16_t>(w.col + w.origin_col));
  ++recording;
  return 0;
}

int16_t scr_set_attr(int flags) {
  current_attr = static_cast<int16_t>(flags & ATTR_MASK);
  --recording;
  dev_set_attr(current_attr);
  ++recording;
  return 0;
}

int16_t scr_use_attr(int flags) {
  if ((flags & ATTR_MASK) != current_attr) scr_set_attr(flags);
  return 0;
}

int16_t vscr_write(int row, int col, int attr, const char* fmt, FmtArgs args) {
  scr_goto(row, col);
  scr_use_attr(attr);
  vformat(screen_out, nullptr, fmt, args);
  con_flush();
  return 0;
}
