// The text window that messages and help texts share: a pop-up of text lines
// that pages with the arrow keys and ends on any other key.
#pragma once

#include <cstdint>

// Text lines of a window are 60 characters and a NUL.
constexpr int TEXT_LINE_SIZE = 61;

// lines: |n| lines of TEXT_LINE_SIZE bytes; n < 0 offers no help key. 0.
int16_t show_text_window(int16_t n, int16_t attr, const char* lines);
