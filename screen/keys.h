// Keys as the screens see them: character codes 1 to 255, and one negative
// code for each key that sends a configured multi-character sequence.
#pragma once

#include <cstdint>

constexpr int16_t KEY_F1 = -1;
constexpr int16_t KEY_F2 = -2;
constexpr int16_t KEY_F3 = -3;
constexpr int16_t KEY_F4 = -4;
constexpr int16_t KEY_F5 = -5;
constexpr int16_t KEY_F6 = -6;
constexpr int16_t KEY_F7 = -7;
constexpr int16_t KEY_F8 = -8;
constexpr int16_t KEY_F9 = -9;
constexpr int16_t KEY_UP = -11;
constexpr int16_t KEY_DOWN = -12;
constexpr int16_t KEY_LEFT = -13;
constexpr int16_t KEY_RIGHT = -14;
constexpr int16_t KEY_BACKSPACE = -15;
constexpr int16_t KEY_DELETE = -16;
constexpr int16_t KEY_ESCAPE = -17;

// Plain codes the screens act on.
constexpr int16_t KEY_CTRL_C = 3;    // pop-up calculator
constexpr int16_t KEY_TAB = 9;
constexpr int16_t KEY_LINE_FEED = 10;
constexpr int16_t KEY_RETURN = 13;   // "RTN"
constexpr int16_t KEY_CTRL_Z = 26;   // abort prompt

constexpr int KEY_SEQ_COUNT = 16;     // key sequences 0..15 of the StationConfig
constexpr int KEY_SEQ_BUFFER = 80;

// The next key, translated: a character code or a negative key code.
int16_t kbd_read_key();
// Reads the rest of a multi-character sequence whose first character was
// first. An unknown sequence gives first, and its other characters come
// back one by one from the next kbd_read_key calls.
int16_t kbd_translate_seq(int16_t first);
// Forgets a pending replay (start of a process; tests).
void kbd_seq_reset();
