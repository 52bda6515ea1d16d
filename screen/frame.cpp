// The screen frame and the screen reset.
#include "screen/frame.h"

#include "screen/window.h"

int16_t scr_header(int16_t mode) {
  if (mode == HEADER_RESET_AND_FRAME || mode == HEADER_RESET_ONLY) win_screen_reset();
  return 0;
}
