// The fixture of the screen layer's tests: a fake platform, the run time
// started on it, and a station defined in code, as a terminal or as PC video.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"

// The station configuration of a video station (type 1 mono, 2 colour, 3
// BIOS) named TEST, with attribute bytes 0x07, 0x0F, 0x4F, 0x70, 0x2F,
// 0x1F, 0x30, fill character '_', lines '|' and hline, corners '+'; the
// display set up for it and the screen emptied. Sequences already in the
// configuration (keys) stay.
void define_video_station(uint8_t type, char hline);

// Row r of the colour video memory, without the blanks and zeros at its end.
std::string video_row(FakePlatform& fake, int r);

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A terminal station with readable sequences: attribute sequence k is
  // "<k>", the cursor address ESC [ row ; col H with offsets 1, two digits,
  // row first; clear screen "<CLR>"; box characters + - |.
  void use_terminal();
  // A video station (type 1 mono, 2 colour, 3 BIOS) with attribute bytes
  // 0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30; box characters as above.
  void use_video(uint8_t type);
  // Sets one 25-byte sequence field.
  void set_field(int offset, const std::string& text);

  // The fake's console output since the last call, emptied.
  std::string take_console();
  // Cell (row, col) of colour or monochrome video memory.
  uint8_t video_char(int row, int col, uint16_t segment = 0xB800);
  uint8_t video_attr(int row, int col, uint16_t segment = 0xB800);

  FakePlatform fake;
};
