// Video memory: the colour and monochrome arrays, the BIOS calls that write
// them, and the picture of the active one sent to the terminal as ANSI
// sequences, only what changed since the last showing.
#include "platform/host_platform.h"

#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

namespace {

// The PC character set as the terminal shows it.
const uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0};

// PC colour numbers are blue, green, red from bit 0; ANSI's red, green, blue.
const char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Puts a picture into the host's output buffer (fixed: it also runs on the
// exit path, which a signal may have entered). The buffer holds the longest
// picture; should it fill all the same, what it holds is sent first.
class Emitter {
 public:
  Emitter(char* buffer, size_t capacity, size_t* size, HostPlatform* host)
      : buffer_(buffer), capacity_(capacity), size_(size), host_(host) {}
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  void put(char c) {
    if (*size_ == capacity_) host_->con_sync();
    buffer_[(*size_)++] = c;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void number(int n) { put_decimal(*this, n); }
  void goto_cell(int row, int col) {
    put("\x1b[");
    number(row + 1);
    put(';');
    number(col + 1);
    put('H');
  }
  void attribute(uint8_t attr) {
    put("\x1b[0;3");
    put(kAnsiColour[attr & 7]);
    put(";4");
    put(kAnsiColour[(attr >> 4) & 7]);
    if ((attr & 0x08) != 0) put(";1");
    put('m');
  }
  void character(uint8_t ch) {
    uint16_t u = kCp437[ch];
    if (u < 0x80) {
      put(static_cast<char>(u));
    } else if (u < 0x800) {
      put(static_cast<char>(0xC0 | (u >> 6)));
      put(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      put(static_cast<char>(0xE0 | (u >> 12)));
      put(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }

 private:
  char* buffer_;
  size_t capacity_;
  size_t* size_;
  HostPlatform* host_;
};

}  // namespace

// ---- Video ------------------------------------------------------------------------

uint8_t* HostPlatform::video_memory(uint16_t segment) {
  if (segment == VIDEO_SEG_COLOUR) return colour_present_ ? colour_ : nullptr;
  if (segment == VIDEO_SEG_MONO) return mono_present_ ? mono_ : nullptr;
  return nullptr;
}

namespace {
int16_t clamp16(int16_t v, int16_t low, int16_t high) { return v < low ? low : (v > high ? high : v); }
}  // namespace

void HostPlatform::bios_set_cursor(int16_t row, int16_t col) {
  cursor_row_ = clamp16(row, 0, kRows - 1);
  cursor_col_ = clamp16(col, 0, kCols - 1);
}

void HostPlatform::bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1,
                                  int16_t row2, int16_t col2) {
  int r1 = clamp16(row1, 0, kRows - 1);
  int r2 = clamp16(row2, 0, kRows - 1);
  int c1 = clamp16(col1, 0, kCols - 1);
  int c2 = clamp16(col2, 0, kCols - 1);
  if (r1 > r2 || c1 > c2) return;
  video_touched_ = true;
  int height = r2 - r1 + 1;
  int n = (lines <= 0 || lines >= height) ? height : lines;
  size_t width = static_cast<size_t>(c2 - c1 + 1) * 2;
  uint8_t* mem = active_memory();
  for (int r = r1; r + n <= r2; ++r) {
    std::memmove(&mem[(r * kCols + c1) * 2], &mem[((r + n) * kCols + c1) * 2], width);
  }
  for (int r = r2 - n + 1; r <= r2; ++r) {
    for (int c = c1; c <= c2; ++c) {
      mem[(r * kCols + c) * 2] = ' ';
      mem[(r * kCols + c) * 2 + 1] = attr;
    }
  }
}

void HostPlatform::bios_write_char_attr(uint8_t ch, uint8_t attr) {
  video_touched_ = true;
  uint8_t* mem = active_memory();
  mem[(cursor_row_ * kCols + cursor_col_) * 2] = ch;
  mem[(cursor_row_ * kCols + cursor_col_) * 2 + 1] = attr;
}

void HostPlatform::bios_beep() { con_write("\a", 1); }

// The adapter the BIOS drives and the terminal shows: colour, unless only
// monochrome is there (a monochrome PC's BIOS works on B000h).
uint8_t* HostPlatform::active_memory() {
  return (!colour_present_ && mono_present_) ? mono_ : colour_;
}

void HostPlatform::forget_terminal_state() {
  shown_row_ = -1;
  shown_col_ = -1;
  shown_attr_ = -1;
}

// Cursor addresses and colours are sent only where the terminal does not
// already stand there or write in them; after the last column the cursor's
// place is the terminal's affair (it may wrap or stay), so it is forgotten.
void HostPlatform::video_show() {
  const uint8_t* mem = active_memory();
  bool repaint = false;
  if (!video_active_) {
    // Nothing was ever written (terminal mode): the terminal is not ours.
    if (!video_touched_ && std::memcmp(mem, shown_, VIDEO_MEMORY_SIZE) == 0) return;
    video_active_ = true;
    repaint = true;
  }
  if (repaint_pending_) {
    repaint_pending_ = false;
    repaint = true;
  }
  int rows = kRows;
  int cols = kCols;
  terminal_size(&rows, &cols);
  if (rows < 1 || rows > kRows) rows = kRows;
  if (cols < 1 || cols > kCols) cols = kCols;
  // A terminal that changed its size may have moved its cursor.
  if (rows != shown_rows_ || cols != shown_cols_) {
    shown_row_ = -1;
    shown_col_ = -1;
    shown_rows_ = rows;
    shown_cols_ = cols;
  }
  // The whole picture goes out with what the console holds, in one write.
  if (out_size_ > kOutCapacity - kMaxPicture) con_sync();
  Emitter out(out_, kOutCapacity, &out_size_, this);
  if (repaint) {
    console_log_size = 0;  // the picture covers whatever the console drew
    out.put(kClearScreen);
    shown_row_ = 0;
    shown_col_ = 0;
    shown_attr_ = -1;  // the terminal's own colours
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      size_t at = static_cast<size_t>(r * kCols + c) * 2;
      if (!repaint && mem[at] == shown_[at] && mem[at + 1] == shown_[at + 1]) continue;
      if (r != shown_row_ || c != shown_col_) out.goto_cell(r, c);
      if (mem[at + 1] != shown_attr_) {
        shown_attr_ = mem[at + 1];
        out.attribute(mem[at + 1]);
      }
      out.character(mem[at]);
      shown_[at] = mem[at];
      shown_[at + 1] = mem[at + 1];
      shown_row_ = static_cast<int16_t>(c + 1 < cols ? r : -1);
      shown_col_ = static_cast<int16_t>(c + 1 < cols ? c + 1 : -1);
    }
  }
  int16_t row = cursor_row_ < rows ? cursor_row_ : static_cast<int16_t>(rows - 1);
  int16_t col = cursor_col_ < cols ? cursor_col_ : static_cast<int16_t>(cols - 1);
  if (row != shown_row_ || col != shown_col_) {
    out.goto_cell(row, col);
    shown_row_ = row;
    shown_col_ = col;
  }
  con_sync();
}

// The last picture, and the terminal's own colours back for whoever follows.
void HostPlatform::video_finish() {
  if (!video_active_) return;
  video_show();
  Emitter out(out_, kOutCapacity, &out_size_, this);
  out.put("\x1b[0m");
  shown_attr_ = -1;
  con_sync();
}
