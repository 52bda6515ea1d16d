// The frame every program screen shares, and the screen reset.
#pragma once

#include <cstdint>

constexpr int16_t HEADER_RESET_AND_FRAME = 0;
constexpr int16_t HEADER_RESET_ONLY = -1;
constexpr int16_t HEADER_FRAME_ONLY = -2;

// 0: screen reset, then the frame; -1: screen reset only; -2: the frame
// over what is on the screen; any other N: blank the body area of screen
// format N. Returns 0.
int16_t scr_header(int16_t mode);
