// PC text video: the two memory segments and the BIOS calls, as the machine
// underneath answers them.
#include "screen/video.h"

#include "platform/platform.h"

namespace {

void write_memory(uint16_t segment, int16_t row, int16_t col, uint16_t cell) {
  if (row < 0 || row >= VIDEO_ROWS || col < 0 || col >= VIDEO_COLS) return;
  uint8_t* mem = plat().video_memory(segment);
  if (mem == nullptr) return;
  const int at = row * VIDEO_COLS * 2 + col * 2;
  mem[at] = static_cast<uint8_t>(cell & 0xFF);
  mem[at + 1] = static_cast<uint8_t>(cell >> 8);
}

// Memory answers when a byte there can be changed and changed back; the word
// is put back afterwards, so the test leaves no trace on the screen.
int16_t memory_present(uint16_t segment) {
  uint8_t* mem = plat().video_memory(segment);
  if (mem == nullptr) return 0;
  const uint8_t saved0 = mem[0];
  const uint8_t saved1 = mem[1];
  mem[0] = 0;
  mem[1] = 0;
  ++mem[0];
  --mem[0];
  const bool present = mem[0] == 0 && mem[1] == 0;
  mem[0] = saved0;
  mem[1] = saved1;
  return present ? 1 : 0;
}

}  // namespace

void vid_write_mono(int16_t row, int16_t col, uint16_t cell) { write_memory(VIDEO_SEG_MONO, row, col, cell); }

void vid_write_colour(int16_t row, int16_t col, uint16_t cell) { write_memory(VIDEO_SEG_COLOUR, row, col, cell); }

void vid_write_bios(int16_t row, int16_t col, uint16_t cell) {
  Platform& p = plat();
  p.bios_set_cursor(row, col);
  p.bios_write_char_attr(static_cast<uint8_t>(cell & 0xFF), static_cast<uint8_t>(cell >> 8));
}

void vid_set_cursor(int16_t row, int16_t col) { plat().bios_set_cursor(row, col); }

void vid_scroll_up(uint8_t attr) { plat().bios_scroll_up(1, attr, 0, 0, 23, 79); }

void vid_clear(uint16_t cell) { plat().bios_scroll_up(0, static_cast<uint8_t>(cell >> 8), 0, 0, 24, 79); }

void vid_beep() { plat().bios_beep(); }

int16_t vid_colour_present() { return memory_present(VIDEO_SEG_COLOUR); }

int16_t vid_mono_present() { return memory_present(VIDEO_SEG_MONO); }
