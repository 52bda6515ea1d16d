// The window stack and the shadows. The device cannot be read back, so every
// window keeps a shadow of what was written in it; closing a pop-up shows
// again, cell by cell, what the windows below it and the full screen hold.
// The full screen's shadow is a static area; the pop-ups' come from the heap.
#include "screen/window.h"

#include <algorithm>

#include "runtime/bytes.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "services/heap.h"

WindowContext window_contexts[WINDOW_LEVELS];
int16_t window_level = 0;
int16_t recording = 1;

namespace {

uint8_t level0_shadow[LEVEL0_SHADOW_SIZE];
char repeat_buffer[REPEAT_MAX + 1];

bool in_use(const WindowContext& w) { return w.shadow_size != 0 && w.shadow != nullptr; }

int cell_index(const WindowContext& w, int row, int col) { return (row * (w.last_col + 1) + col) * 2; }

bool cell_inside(const WindowContext& w, int row, int col) {
  return row >= 0 && row <= w.last_row && col >= 0 && col <= w.last_col &&
         cell_index(w, row, col) + 1 < w.shadow_size;
}

void setup_full_screen(WindowContext& w) {
  w.origin_row = 0;
  w.origin_col = 0;
  w.last_row = SCREEN_ROWS - 1;
  w.last_col = SCREEN_COLS - 1;
  w.shadow_size = LEVEL0_SHADOW_SIZE;
  w.shadow = level0_shadow;
  bytes_fill(level0_shadow, 0, sizeof level0_shadow);
}

// A window's cell of the absolute screen position, when the window holds it.
bool covers(const WindowContext& w, int row, int col) {
  return in_use(w) && row >= w.origin_row && row <= w.origin_row + w.last_row && col >= w.origin_col &&
         col <= w.origin_col + w.last_col;
}

void free_popup(int level) {
  WindowContext& w = window_contexts[level];
  if (in_use(w)) mem_free(w.shadow);
  w = WindowContext{};
}

void put_shown(uint8_t ch) { scr_putc(ch < 32 ? ' ' : ch); }

}  // namespace

uint8_t shadow_char(const WindowContext& w, int row, int col) {
  return in_use(w) && cell_inside(w, row, col) ? w.shadow[cell_index(w, row, col) + 1] : 0;
}

uint8_t shadow_attr(const WindowContext& w, int row, int col) {
  return in_use(w) && cell_inside(w, row, col) ? w.shadow[cell_index(w, row, col)] : 0;
}

void win_record(uint8_t ch) {
  WindowContext& full = window_contexts[0];
  if (!in_use(full)) setup_full_screen(full);
  WindowContext& w = window_contexts[window_level];
  if (!in_use(w)) return;
  switch (ch) {
    case 8:
      if (w.col > 0) --w.col;
      return;
    case 10:
      w.col = 0;
      if (w.row < w.last_row) ++w.row;
      return;
    case 13:
      w.col = 0;
      return;
    default:
      break;
  }
  if (ch < 32) return;
  if (w.col > w.last_col) {
    w.col = 0;
    if (w.row < w.last_row) ++w.row;
  }
  // The shadow never scrolls: a cursor put below the window writes its last row.
  const int row = w.row > w.last_row ? w.last_row : (w.row < 0 ? 0 : w.row);
  const int col = w.col < 0 ? 0 : w.col;
  if (cell_inside(w, row, col)) {
    const int at = cell_index(w, row, col);
    w.shadow[at] = static_cast<uint8_t>(current_attr);
    w.shadow[at + 1] = ch;
  }
  ++w.col;
}

int16_t win_open(int row, int col, int rows, int cols, int attr) {
  if (window_level >= WINDOW_LEVELS - 1) return -1;
  // The window stays on the screen: its origin on it, its extent lowered to
  // what is left below and to the right.
  row = std::clamp(row, 0, SCREEN_ROWS - 1);
  col = std::clamp(col, 0, SCREEN_COLS - 1);
  if (rows > SCREEN_ROWS - 1 - row) rows = SCREEN_ROWS - 1 - row;
  if (cols > SCREEN_COLS - 1 - col) cols = SCREEN_COLS - 1 - col;
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  const auto size = static_cast<uint16_t>((rows + 1) * (cols + 1) * 2);
  void* shadow = mem_alloc(size);
  if (shadow == nullptr) out_of_memory(WIN_OOM_PLACE, size);
  bytes_fill(shadow, 0, size);

  ++window_level;
  WindowContext& w = window_contexts[window_level];
  w = WindowContext{};
  w.origin_row = static_cast<int16_t>(row);
  w.origin_col = static_cast<int16_t>(col);
  w.last_row = static_cast<int16_t>(rows);
  w.last_col = static_cast<int16_t>(cols);
  w.shadow_size = size;
  w.shadow = static_cast<uint8_t*>(shadow);

  const uint8_t* sc = station_config.bytes;
  if (cols == 0) {
    // One column wide: only the left side of the border fits; a right-hand
    // corner would land outside the window and stay behind when it closes.
    for (int r = 0; r <= rows; ++r)
      scr_write(r, 0, attr, "%c", sc[r == 0 ? SC_TOP_LEFT : r == rows ? SC_BOTTOM_LEFT : SC_VLINE]);
    return 0;
  }
  const int inner = cols - 1;
  scr_write(0, 0, attr, "%c%*r%c", sc[SC_TOP_LEFT], inner, sc[SC_HLINE], sc[SC_TOP_RIGHT]);
  for (int r = 1; r < rows; ++r) scr_write(r, 0, attr, "%c%*r%c", sc[SC_VLINE], inner, ' ', sc[SC_VLINE]);
  scr_write(rows, 0, attr, "%c%*r%c", sc[SC_BOTTOM_LEFT], inner, sc[SC_HLINE], sc[SC_BOTTOM_RIGHT]);
  return 0;
}

int16_t win_close() {
  const int closed = window_level;
  if (closed <= 0) return -1;
  const WindowContext area = window_contexts[closed];
  --recording;
  window_level = 0;  // positions below are absolute
  scr_set_attr(0);
  for (int r = area.origin_row; r <= area.origin_row + area.last_row; ++r) {
    scr_goto(r, area.origin_col);
    for (int c = area.origin_col; c <= area.origin_col + area.last_col; ++c) {
      const WindowContext* from = &window_contexts[0];
      for (int k = closed - 1; k >= 1; --k) {
        if (covers(window_contexts[k], r, c)) {
          from = &window_contexts[k];
          break;
        }
      }
      const int wr = r - from->origin_row;
      const int wc = c - from->origin_col;
      scr_use_attr(shadow_attr(*from, wr, wc));
      put_shown(shadow_char(*from, wr, wc));
    }
    con_flush();
  }
  free_popup(closed);
  ++recording;
  window_level = static_cast<int16_t>(closed - 1);
  return 0;
}

void win_repaint_popups(int row) {
  const int16_t top = window_level;
  if (top <= 0 || row < 0 || row >= SCREEN_ROWS) return;
  const int16_t attr = current_attr;
  --recording;
  window_level = 0;  // positions below are absolute
  bool placed = false;
  for (int c = 0; c < SCREEN_COLS; ++c) {
    const WindowContext* from = nullptr;
    for (int k = top; k >= 1 && from == nullptr; --k)
      if (covers(window_contexts[k], row, c)) from = &window_contexts[k];
    if (from == nullptr) {
      placed = false;
      continue;
    }
    if (!placed) scr_goto(row, c);
    placed = true;
    scr_use_attr(shadow_attr(*from, row - from->origin_row, c - from->origin_col));
    put_shown(shadow_char(*from, row - from->origin_row, c - from->origin_col));
  }
  scr_use_attr(attr);
  con_flush();
  window_level = top;
  ++recording;
}

int16_t scr_repaint(int row1, int col1, int row2, int col2, int attr) {
  const WindowContext& w = window_contexts[window_level];
  if (!in_use(w)) return -1;
  row1 = std::clamp(row1, 0, static_cast<int>(w.last_row));
  row2 = std::clamp(row2, 0, static_cast<int>(w.last_row));
  col1 = std::clamp(col1, 0, static_cast<int>(w.last_col));
  col2 = std::clamp(col2, 0, static_cast<int>(w.last_col));
  for (int r = row1; r <= row2; ++r) {
    scr_goto(r, col1);
    scr_use_attr(attr);
    for (int c = col1; c <= col2; ++c) put_shown(shadow_char(w, r, c));
    con_flush();
  }
  return 0;
}

int16_t scr_clear_line(int row) {
  int count;
  if (window_level > 0) {
    count = window_contexts[window_level].last_col;
  } else {
    // The last position of the screen stays unwritten: a terminal would scroll.
    count = row == SCREEN_ROWS - 1 ? SCREEN_COLS - 1 : SCREEN_COLS;
  }
  scr_write(row, 0, 0, "%*r", count, ' ');
  return static_cast<int16_t>(row);
}

const char* repeat_char(int ch, int n) {
  if (n < 0) n = 0;
  if (n > REPEAT_MAX) n = REPEAT_MAX;
  bytes_fill(repeat_buffer, static_cast<uint8_t>(ch & 0xFF), static_cast<size_t>(n));
  repeat_buffer[n] = '\0';
  return repeat_buffer;
}

void win_screen_reset() {
  scr_set_attr(0);
  for (int k = 1; k < WINDOW_LEVELS; ++k) free_popup(k);
  recording = 0;
  window_level = 0;
  WindowContext& full = window_contexts[0];
  full.row = 0;
  full.col = 0;
  if (!in_use(full)) setup_full_screen(full);
  bytes_fill(full.shadow, 0, full.shadow_size);
  if (dev_video_mode() != VIDEO_TERMINAL) {
    dev_clear();
  } else {
    scr_write(0, 0, ATTR_FRAME, "%s", sc_text(SC_CLEAR));
  }
  recording = 1;
}

void win_show_out_of_memory(const char* text) {
  window_level = 0;
  scr_clear_line(SCREEN_ROWS - 1);
  scr_write(SCREEN_ROWS - 1, 0, ATTR_EMPHASIS, "%s", text);
}

void scr_shadow_clear() { bytes_fill(level0_shadow, 0, sizeof level0_shadow); }

void win_reset_state() {
  recording = 0;
  window_level = 0;
  for (auto& w : window_contexts) w = WindowContext{};
  window_contexts[0].shadow = level0_shadow;
}

void win_release_popups() {
  for (int k = WINDOW_LEVELS - 1; k >= 1; --k) free_popup(k);
  window_level = 0;
}

void win_forget_popups() {
  for (int k = 1; k < WINDOW_LEVELS; ++k) window_contexts[k] = WindowContext{};
  window_level = 0;
}
