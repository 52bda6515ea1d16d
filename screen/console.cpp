// One character out and one key in. Terminal output is gathered in an
// 80-character console buffer and sent in bursts; the video modes write at
// the device cursor instead. Keys are read without echo, with a one-key
// look-ahead slot for polling.
#include "screen/console.h"

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "screen/device.h"
#include "screen/window.h"

namespace {
char con_buffer[CON_BUFFER_SIZE];
int16_t con_count = 0;
// A key read by polling and not yet taken; KEY_SLOT_EMPTY when none. Every
// code 0 to 255 can be held, so a polled 255 is not turned into a 0.
constexpr int16_t KEY_SLOT_EMPTY = -1;
int16_t key_slot = KEY_SLOT_EMPTY;
}  // namespace

void con_reset() {
  con_count = 0;
  dev_term_forget();
}
void kbd_reset() { key_slot = KEY_SLOT_EMPTY; }

int16_t con_flush() {
  if (con_count > 0) plat().con_write(con_buffer, static_cast<size_t>(con_count));
  con_count = 0;
  return 0;
}

int16_t scr_putc(int16_t ch) {
  if (!runtime_initialised) init_runtime();
  if (con_count >= CON_BUFFER_SIZE) con_flush();
  const auto c = static_cast<uint8_t>(ch & 0xFF);
  if (dev_video_mode() != VIDEO_TERMINAL) {
    dev_video_putc(c);
  } else {
    con_buffer[con_count++] = static_cast<char>(c);
    dev_term_text(c);
  }
  if (recording > 0) win_record(c);
  return 0;
}

int16_t get_key(int16_t mode) {
  if (!runtime_initialised) init_runtime();
  con_flush();
  dev_show_cursor();
  Platform& p = plat();
  if (mode < 0) {
    if (key_slot != KEY_SLOT_EMPTY) return key_slot;
    if (!p.key_waiting()) return 0;
    key_slot = p.key_read();
    return key_slot;
  }
  int16_t key;
  if (key_slot != KEY_SLOT_EMPTY) {
    key = key_slot;
    key_slot = KEY_SLOT_EMPTY;
  } else {
    key = p.key_read();
  }
  if (mode > 0) {
    if (dev_video_mode() != VIDEO_TERMINAL) {
      scr_putc(key);
    } else {
      char c = static_cast<char>(key);
      dev_term_text(static_cast<uint8_t>(key));
      p.con_write(&c, 1);
    }
  }
  return key;
}

namespace {
void console_out(void*, int16_t ch) {
  if ((ch & 0xFF) == '\n') scr_putc('\r');
  scr_putc(static_cast<int16_t>(ch & 0xFF));
}
}  // namespace

int16_t vxprintf(const char* fmt, FmtArgs args) {
  vformat(console_out, nullptr, fmt, args);
  con_flush();
  return 0;
}
