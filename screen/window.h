// The window stack: the full screen and up to nine pop-up windows, each with
// a shadow of what was written in it, so that closing a window can put back
// what it covered.
#pragma once

#include <cstdint>

#include "runtime/hooks.h"

constexpr int WINDOW_LEVELS = 10;  // level 0, the full screen, and nine pop-ups
constexpr int SCREEN_ROWS = 24;
constexpr int SCREEN_COLS = 80;
constexpr uint16_t LEVEL0_SHADOW_SIZE = SCREEN_ROWS * SCREEN_COLS * 2;  // 3840 bytes
constexpr int REPEAT_MAX = 80;

// The place number of the out-of-memory stop when a pop-up's shadow cannot
// be allocated.
constexpr int16_t WIN_OOM_PLACE = 40;

// One level of the stack. A shadow cell is two bytes, the attribute flags
// first and the character second (the 16-bit cell of the screen layer with
// the character in its high byte); an all-zero cell was never written.
struct WindowContext {
  int16_t row;         // logical cursor, relative to the window
  int16_t col;
  int16_t origin_row;  // absolute position of the window's row 0, column 0
  int16_t origin_col;
  int16_t last_row;    // highest window-relative row and column
  int16_t last_col;
  uint16_t shadow_size;  // bytes; 0: the context is unused
  uint8_t* shadow;       // (last_row + 1) x (last_col + 1) cells, row by row
};

extern WindowContext window_contexts[WINDOW_LEVELS];
extern int16_t window_level;  // the top window; 0 is the full screen
// Characters enter the current window's shadow only while this is above 0;
// device control sequences are sent with it lowered.
extern int16_t recording;

// The character and the attribute flags of cell (row, col) of a shadow.
uint8_t shadow_char(const WindowContext& w, int row, int col);
uint8_t shadow_attr(const WindowContext& w, int row, int col);

// Enters one character into the current window's shadow (called for every
// character put on the device while recording).
void win_record(uint8_t ch);

// Opens a pop-up window with its origin at (row, col) covering rows + 1 rows
// and cols + 1 columns, and draws its border in attr. -1 when nine are open.
int16_t win_open(int row, int col, int rows, int cols, int attr);
// Closes the top pop-up window, showing again what it covered. -1 at level 0.
int16_t win_close();
// Shows again the cells of absolute screen row `row` that open pop-ups
// cover, each from the topmost of them, after the full screen was written
// underneath (the frame redrawn with pop-ups open).
void win_repaint_popups(int row);
// Rewrites a region of the current window from its shadow in attr.
int16_t scr_repaint(int row1, int col1, int row2, int col2, int attr);
// Blanks a row of the current window in plain attributes; returns row.
int16_t scr_clear_line(int row);
// n copies of ch in a buffer shared by all callers (overwritten by the next call).
const char* repeat_char(int ch, int n);

// The screen reset: pop-ups freed, the full-screen context and its shadow
// cleared, the device screen cleared, recording on.
void win_screen_reset();
// The fatal out-of-memory text, on the full screen's message line even when
// it is met inside a pop-up (the process ends right after it).
void win_show_out_of_memory(const char* text);
// Zero-fills the level-0 shadow (start-up checks).
void scr_shadow_clear();
// The run time's start: recording and window_level 0, all contexts cleared,
// window 0's shadow pointed at the level-0 area.
void win_reset_state();
// The run time's end: the shadows of levels 9 to 1 freed, contexts 1 to 9
// cleared, level 0.
void win_release_popups();
// The heap was discarded: contexts 1 to 9 forgotten (their shadows lived
// there), level 0.
void win_forget_popups();
