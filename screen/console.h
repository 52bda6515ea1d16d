// The console side of the device layer: one character out, the console
// buffer, and one key in.
#pragma once

#include <cstdint>

constexpr int CON_BUFFER_SIZE = 80;

// Puts one character on the device (and into the current window's shadow).
int16_t scr_putc(int16_t ch);
// Sends the console buffer and empties it.
int16_t con_flush();
// mode < 0 poll (0 when no key), 0 wait, > 0 wait and echo. Returns 0..255.
int16_t get_key(int16_t mode);
// Forgets pending console output (start of the run time).
void con_reset();
// Empties the look-ahead slot (start of a process; tests).
void kbd_reset();
