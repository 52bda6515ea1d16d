// The pop-up calculator, opened with Ctrl-C at a field's first position.
#pragma once

#include <cstdint>

// On "S" writes the value as "%.4lf" into text (at most length characters
// and a NUL); on "Q" or Escape leaves text as it was. 0.
int16_t calc_run(char* text, int16_t length);
