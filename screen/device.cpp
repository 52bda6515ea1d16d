// The device layer: which of the four ways a station's screen is driven,
// the device cursor and attribute of the video modes, and the station's
// cursor-address and attribute sequences on a terminal.
//
// The terminal definition is the StationConfig (shell/station.h): every
// sequence is a 25-byte field holding at most 24 characters and a NUL. In
// the video modes only the first byte of each attribute sequence counts, as
// a PC attribute byte.
#include "screen/device.h"

#include "platform/platform.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/video.h"

namespace {

// Device cursor and attribute word (attribute byte in the high byte); the
// video modes only.
int16_t cursor_row = 0;
int16_t cursor_col = 0;
uint16_t attr_word = 0;
uint8_t attr_table[ATTR_TABLE_SIZE] = {};

// Terminal mode: where the terminal's cursor stands and the flags whose
// sequences were sent last; -1 when not known.
int16_t term_row = -1;
int16_t term_col = -1;
int16_t term_flags = -1;
// The characters going out are a sequence of the device layer's own.
bool sending_sequence = false;

// The largest coordinate each encoding can send.
int coordinate_limit(uint8_t encoding) { return encoding == 1 ? 255 : encoding == 3 ? 999 : 99; }

// Sends a sequence field through the console buffer.
void send_field(int offset) {
  for (int i = 0; i < SC_SEQ_SIZE - 1; ++i) {
    const uint8_t c = station_config.bytes[offset + i];
    if (c == 0) break;
    scr_putc(c);
  }
}

void send_coordinate(int value, uint8_t encoding) {
  switch (encoding) {
    case 1:
      scr_putc(static_cast<int16_t>(value & 0xFF));
      break;
    case 3:
      scr_putc(static_cast<int16_t>('0' + value / 100 % 10));
      scr_putc(static_cast<int16_t>('0' + value / 10 % 10));
      scr_putc(static_cast<int16_t>('0' + value % 10));
      break;
    default:
      scr_putc(static_cast<int16_t>('0' + value / 10 % 10));
      scr_putc(static_cast<int16_t>('0' + value % 10));
      break;
  }
}

void write_cell(uint8_t mode, int16_t row, int16_t col, uint16_t cell) {
  switch (mode) {
    case VIDEO_MONO:
      vid_write_mono(row, col, cell);
      break;
    case VIDEO_COLOUR:
      vid_write_colour(row, col, cell);
      break;
    default:
      vid_write_bios(row, col, cell);
      break;
  }
}

// The video modes scroll the screen when the cursor goes below the last
// row; row 24 is never written.
void scroll_when_past_bottom() {
  if (cursor_row <= DEVICE_LAST_ROW) return;
  vid_scroll_up(static_cast<uint8_t>(attr_word >> 8));
  cursor_row = DEVICE_LAST_ROW;
  vid_set_cursor(cursor_row, cursor_col);
}

}  // namespace

DevTermObserver dev_term_observer = nullptr;

void dev_term_forget() {
  term_row = -1;
  term_col = -1;
  term_flags = -1;
}

void dev_term_text(uint8_t ch) {
  if (sending_sequence) return;
  if (dev_term_observer != nullptr) dev_term_observer(DevTermRequest::kText, ch, 0);
  if (ch == 7) return;  // the bell moves nothing
  if (ch < 32 || ch >= 127) {
    // A control character or a byte of a character set: the cursor may have
    // gone anywhere, and an escape sequence may have changed the attribute.
    dev_term_forget();
    return;
  }
  if (term_col < 0) return;
  // Past the last column the terminal may wrap, or stay, or scroll.
  if (++term_col > DEVICE_LAST_COL) {
    term_row = -1;
    term_col = -1;
  }
}

void scr_display_setup() {
  uint8_t type = station_config.bytes[SC_VIDEO_TYPE];
  switch (type) {
    case VIDEO_TERMINAL:
      break;
    case VIDEO_MONO:
      type = vid_mono_present() ? VIDEO_MONO : vid_colour_present() ? VIDEO_COLOUR : VIDEO_BIOS;
      break;
    case VIDEO_COLOUR:
      type = vid_colour_present() ? VIDEO_COLOUR : vid_mono_present() ? VIDEO_MONO : VIDEO_BIOS;
      break;
    default:
      type = VIDEO_BIOS;
      break;
  }
  station_config.bytes[SC_VIDEO_TYPE] = type;
  if (type != VIDEO_TERMINAL) {
    for (int k = 0; k < ATTR_TABLE_SIZE; ++k) attr_table[k] = station_config.bytes[SC_ATTR_SEQ + k * SC_SEQ_SIZE];
    cursor_row = 0;
    cursor_col = 0;
    attr_word = static_cast<uint16_t>(attr_table[0] << 8);
  }
  dev_term_forget();
  station_config_loaded = 1;
}

uint8_t dev_video_mode() {
  if (!station_config_loaded) return VIDEO_TERMINAL;
  const uint8_t type = station_config.bytes[SC_VIDEO_TYPE];
  return type <= VIDEO_BIOS ? type : VIDEO_TERMINAL;
}

void dev_video_putc(uint8_t ch) {
  switch (ch) {
    case 7:
      vid_beep();
      return;
    case 8:
      if (cursor_col > 0) --cursor_col;
      return;
    case 10:
      cursor_col = 0;
      ++cursor_row;
      scroll_when_past_bottom();
      return;
    case 13:
      cursor_col = 0;
      return;
    default:
      break;
  }
  if (ch < 32) return;
  if (cursor_col > DEVICE_LAST_COL) {
    cursor_col = 0;
    ++cursor_row;
  }
  scroll_when_past_bottom();
  write_cell(dev_video_mode(), cursor_row, cursor_col, static_cast<uint16_t>(attr_word | ch));
  ++cursor_col;
}

void dev_goto(int16_t row, int16_t col) {
  if (dev_video_mode() != VIDEO_TERMINAL) {
    cursor_row = row;
    cursor_col = col;
    vid_set_cursor(row, col);
    return;
  }
  if (dev_term_observer != nullptr) dev_term_observer(DevTermRequest::kGoto, row, col);
  if (row == term_row && col == term_col) return;
  const uint8_t* sc = station_config.bytes;
  const int r = row + sc[SC_ROW_OFFSET];
  const int c = col + sc[SC_COL_OFFSET];
  const bool row_first = sc[SC_ROW_FIRST] == 'Y';
  const uint8_t encoding = sc[SC_COORD_ENCODING];
  sending_sequence = true;
  send_field(SC_CUR_PREFIX);
  send_coordinate(row_first ? r : c, encoding);
  send_field(SC_CUR_SEPARATOR);
  send_coordinate(row_first ? c : r, encoding);
  send_field(SC_CUR_SUFFIX);
  sending_sequence = false;
  // A coordinate too large for its encoding puts the cursor somewhere else.
  const bool sent_whole = row >= 0 && col >= 0 && r <= coordinate_limit(encoding) && c <= coordinate_limit(encoding);
  term_row = sent_whole ? row : -1;
  term_col = sent_whole ? col : -1;
}

void dev_set_attr(int16_t flags) {
  if (dev_video_mode() != VIDEO_TERMINAL) {
    // One attribute byte per cell: the highest flag set wins.
    uint8_t byte = attr_table[0];
    for (int k = 5; k >= 0; --k) {
      if (flags & (1 << k)) {
        byte = attr_table[k + 1];
        break;
      }
    }
    attr_word = static_cast<uint16_t>(byte << 8);
    return;
  }
  if (dev_term_observer != nullptr) dev_term_observer(DevTermRequest::kAttr, flags, 0);
  const auto wanted = static_cast<int16_t>(flags & 0x3F);
  if (wanted != term_flags) {
    // Sequence 0 is the way back to normal; the others add to what precedes them.
    sending_sequence = true;
    send_field(SC_ATTR_SEQ + ((flags & 0x01) ? 1 : 0) * SC_SEQ_SIZE);
    for (int k = 1; k <= 5; ++k) {
      if (flags & (1 << k)) send_field(SC_ATTR_SEQ + (k + 1) * SC_SEQ_SIZE);
    }
    sending_sequence = false;
    term_flags = wanted;
  }
  con_flush();
}

void dev_clear() {
  if (dev_video_mode() == VIDEO_TERMINAL) return;
  vid_clear(attr_word);
  cursor_row = 0;
  cursor_col = 0;
  vid_set_cursor(0, 0);
}

void dev_show_cursor() {
  if (dev_video_mode() == VIDEO_TERMINAL) return;
  vid_set_cursor(cursor_row, cursor_col);
  plat().video_show();
}

int16_t dev_row() { return cursor_row; }
int16_t dev_col() { return cursor_col; }
uint16_t dev_attr_word() { return attr_word; }
uint8_t dev_attr_table(int k) { return k >= 0 && k < ATTR_TABLE_SIZE ? attr_table[k] : 0; }
