// The console side of the device layer: one character out, the console
// buffer, and one key in.
#pragma once

#include <cstdint>

#include "runtime/format.h"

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

// To the screen device at its current position, a carriage return before
// every line feed; then con_flush.
int16_t vxprintf(const char* fmt, FmtArgs args);
template <class... A>
int16_t xprintf(const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(), FmtArg(a)...};
  return vxprintf(fmt, FmtArgs(args + 1, sizeof...(A)));
}
