// The device under the screen model: a terminal driven by the station's own
// escape sequences, monochrome or colour video memory, or the video BIOS.
#pragma once

#include <cstdint>

// Effective video types (StationConfig offset 807 after the set-up).
constexpr uint8_t VIDEO_TERMINAL = 0;
constexpr uint8_t VIDEO_MONO = 1;
constexpr uint8_t VIDEO_COLOUR = 2;
constexpr uint8_t VIDEO_BIOS = 3;

constexpr int ATTR_TABLE_SIZE = 7;
constexpr int DEVICE_LAST_ROW = 23;  // the video modes scroll below this row
constexpr int DEVICE_LAST_COL = 79;

// Chooses the video mode from the station's video_type, falling back when the
// memory asked for is absent, and stores the effective type back; then marks
// the station configuration as loaded.
void scr_display_setup();

// 0 while output goes to the console buffer (terminal mode, or before the
// station configuration is loaded), else the effective video type.
uint8_t dev_video_mode();

// One character in a video mode: control characters move the device cursor,
// printable ones are written at it.
void dev_video_putc(uint8_t ch);
// The cursor to an absolute position: the device cursor in the video modes,
// the station's cursor-address sequence on a terminal.
void dev_goto(int16_t row, int16_t col);
// Selects a set of attribute flags on the device.
void dev_set_attr(int16_t flags);
// Clears the whole device screen (video modes) and homes the cursor.
void dev_clear();
// Places the hardware cursor on the device cursor and lets the picture of
// video memory reach the terminal (before a key is read).
void dev_show_cursor();

// Terminal mode sends a cursor address only where the terminal's cursor
// does not already stand, and attribute sequences only when the flags
// differ from those last sent; what it cannot know (after the last column,
// a control character or any byte that is not plain ASCII text, a key echo)
// it forgets, and then sends in full again. It takes the station's attribute
// sequences to set the terminal's attribute without moving its cursor.
//
// One character has gone to the terminal as text (through the console
// buffer, or the key echo).
void dev_term_text(uint8_t ch);
// Forgets where the terminal's cursor stands and which flags it writes in.
void dev_term_forget();

// What the screen layer asks of a terminal, before anything is left out
// because the terminal already shows it: a cursor address (a = row, b =
// column, absolute), an attribute selection (a = flags), a character of
// text (a = the character). Tests replay them as the plain stream.
enum class DevTermRequest : uint8_t { kGoto, kAttr, kText };
using DevTermObserver = void (*)(DevTermRequest request, int a, int b);
extern DevTermObserver dev_term_observer;

// The device cursor and attribute word of the video modes.
int16_t dev_row();
int16_t dev_col();
uint16_t dev_attr_word();
// Entry k of the attribute table of the video modes.
uint8_t dev_attr_table(int k);
