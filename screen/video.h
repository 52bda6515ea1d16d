// The PC video primitives: direct writes into text video memory and the
// video BIOS. A cell is the character in its low byte and the PC attribute
// byte in its high byte; rows 0 to 24, columns 0 to 79.
#pragma once

#include <cstdint>

constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_COLS = 80;

void vid_write_mono(int16_t row, int16_t col, uint16_t cell);
void vid_write_colour(int16_t row, int16_t col, uint16_t cell);
void vid_write_bios(int16_t row, int16_t col, uint16_t cell);
void vid_set_cursor(int16_t row, int16_t col);
// Rows 0 to 23 up by one line, the new line blank in attribute attr.
void vid_scroll_up(uint8_t attr);
// The whole screen blank in the attribute of the cell's high byte.
void vid_clear(uint16_t cell);
void vid_beep();
// 1 when video memory answers at the segment, else 0.
int16_t vid_colour_present();
int16_t vid_mono_present();
