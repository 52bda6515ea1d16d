// What the screen layer sends to a terminal leaves out the cursor addresses
// and attribute sequences the terminal already stands in; the picture must
// stay the same, cell for cell. Each drawing runs once, and two emulated
// terminals are fed side by side: one with the bytes the system sent, one
// with the plain stream of the same requests (every cursor address and
// every attribute selection in full, as the station defines them). After
// every flush the two screens must agree in every cell; at every key read
// the cursors must agree too.
//
// A full redraw must also come within 1.2 times the fewest bytes its
// picture can be drawn with: its characters, one cursor address per run of
// cells and the attribute changes between neighbouring cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "platform/fake_platform.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/screen.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/heap.h"
#include "shell/program.h"
#include "shell/startup.h"
#include "tests/screen_demo_layout.h"
#include "tests/vterm_harness.h"

namespace {

// An xterm station (the demo's), with two- or three-digit coordinates.
void define_xterm(uint8_t encoding) { demo_define_station(encoding == 3 ? "term3" : "term"); }

// ---- The plain stream ------------------------------------------------------------------

std::string plain_field(int offset) {
  std::string s;
  for (int i = 0; i < SC_SEQ_SIZE - 1 && station_config.bytes[offset + i] != 0; ++i)
    s += static_cast<char>(station_config.bytes[offset + i]);
  return s;
}

std::string plain_coordinate(int v, uint8_t encoding) {
  auto digit = [](int d) { return static_cast<char>('0' + d % 10); };
  if (encoding == 1) return std::string(1, static_cast<char>(v));
  if (encoding == 3) return {digit(v / 100), digit(v / 10), digit(v)};
  return {digit(v / 10), digit(v)};
}

std::string plain_goto(int row, int col) {
  const uint8_t* sc = station_config.bytes;
  const int r = row + sc[SC_ROW_OFFSET];
  const int c = col + sc[SC_COL_OFFSET];
  const bool row_first = sc[SC_ROW_FIRST] == 'Y';
  return plain_field(SC_CUR_PREFIX) + plain_coordinate(row_first ? r : c, sc[SC_COORD_ENCODING]) +
         plain_field(SC_CUR_SEPARATOR) + plain_coordinate(row_first ? c : r, sc[SC_COORD_ENCODING]) +
         plain_field(SC_CUR_SUFFIX);
}

std::string plain_attr(int flags) {
  std::string s = plain_field(SC_ATTR_SEQ + ((flags & 0x01) ? 1 : 0) * SC_SEQ_SIZE);
  for (int k = 1; k <= 5; ++k) {
    if (flags & (1 << k)) s += plain_field(SC_ATTR_SEQ + (k + 1) * SC_SEQ_SIZE);
  }
  return s;
}

std::string* plain_out = nullptr;

void record_plain(DevTermRequest request, int a, int b) {
  if (plain_out == nullptr) return;
  switch (request) {
    case DevTermRequest::kGoto:
      *plain_out += plain_goto(a, b);
      break;
    case DevTermRequest::kAttr:
      *plain_out += plain_attr(a);
      break;
    case DevTermRequest::kText:
      *plain_out += static_cast<char>(a);
      break;
  }
}

std::string describe(const VtCell& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "U+%04X bold %d ul %d rev %d fg %d bg %d", c.ch, c.bold, c.underline, c.reverse, c.fg,
                c.bg);
  return buf;
}

// Feeds what the system sends to one terminal and the plain stream to the
// other, and compares them at every flush and key read.
class StreamPlatform : public FakePlatform {
 public:
  void con_write(const char* data, size_t length) override {
    FakePlatform::con_write(data, length);
    sent.append(data, length);
    sent_screen.feed(data, length);
    compare(false);
  }
  int16_t key_read() override {
    compare(true);
    return FakePlatform::key_read();
  }
  void compare(bool cursor) {
    plain_screen.feed(plain.data() + plain_fed, plain.size() - plain_fed);
    plain_fed = plain.size();
    ++comparisons;
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 80; ++c) {
        const VtCell got = sent_screen.cell(r, c);
        const VtCell want = plain_screen.cell(r, c);
        if (same_look(got, want)) continue;
        if (++mismatches <= 3)
          ADD_FAILURE() << "comparison " << comparisons << ", row " << r << " col " << c << ": sent " << describe(got)
                        << ", plain " << describe(want) << "\n"
                        << sent_screen.screen_text();
      }
    }
    if (cursor && (sent_screen.cursor_row() != plain_screen.cursor_row() ||
                   sent_screen.cursor_col() != plain_screen.cursor_col())) {
      if (++mismatches <= 3)
        ADD_FAILURE() << "comparison " << comparisons << ": cursor at " << sent_screen.cursor_row() << ","
                      << sent_screen.cursor_col() << ", plain stream's at " << plain_screen.cursor_row() << ","
                      << plain_screen.cursor_col();
    }
  }

  VtermScreen sent_screen;
  VtermScreen plain_screen;
  std::string sent;
  std::string plain;
  size_t plain_fed = 0;
  int comparisons = 0;
  int mismatches = 0;
};

class TerminalStream : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    start_screen_runtime(platform);
    define_xterm(static_cast<uint8_t>(GetParam()));
    scr_display_setup();
    plain_out = &platform.plain;
    dev_term_observer = record_plain;
    win_screen_reset();
  }
  void TearDown() override {
    dev_term_observer = nullptr;
    plain_out = nullptr;
    win_release_popups();
    plat_install(nullptr);
  }
  // Runs a drawing that reads keys; running out of them is a failure.
  template <typename F>
  void with_keys(const std::string& keys, F draw) {
    platform.feed_keys(keys);
    try {
      draw();
    } catch (const FakeExit&) {
      ADD_FAILURE() << "the drawing read more keys than it was given";
    }
  }
  // The comparisons made, and none that failed; fewer bytes than the plain stream.
  void expect_same_picture_in_fewer_bytes() {
    con_flush();
    platform.compare(true);
    EXPECT_GT(platform.comparisons, 2);
    EXPECT_EQ(platform.mismatches, 0);
    EXPECT_LT(platform.sent.size(), platform.plain.size());
    std::printf("[ stream   ] %zu bytes sent, %zu in the plain stream, %d comparisons\n", platform.sent.size(),
                platform.plain.size(), platform.comparisons);
  }

  StreamPlatform platform;
};

// ---- Drawings ------------------------------------------------------------------------------

void draw_demo_background() {
  for (int r = 0; r < DEMO_BODY_ROWS; ++r)
    for (int c = 0; c < 80; ++c) scr_write(r, c, demo_background_attr(r, c), "%c", demo_background_char(r, c));
}

void open_demo_window(int k) {
  const DemoWindow& d = DEMO_WINDOW[k];
  win_open(d.row, d.col, d.rows, d.cols, d.attr);
  for (int r = 1; r < d.rows; ++r)
    for (int c = 1; c < d.cols; ++c) scr_write(r, c, demo_window_attr(k, r, c), "%c", demo_window_char(k, r, c));
}

void demo_status() {
  const int16_t level = window_level;
  window_level = 0;
  scr_clear_line(23);
  scr_write(23, 0, 0, "OPEN %d KEYS", level);
  window_level = level;
}

TEST_P(TerminalStream, TheDemoScreenAndItsWindows) {
  draw_demo_background();
  for (int k = 0; k < DEMO_WINDOWS; ++k) open_demo_window(k);
  demo_status();
  for (int k = 0; k < DEMO_WINDOWS; ++k) {
    win_close();
    demo_status();
  }
  open_demo_window(0);
  open_demo_window(1);
  win_close();
  win_close();
  demo_status();
  expect_same_picture_in_fewer_bytes();
}

TEST_P(TerminalStream, AHighlightMovingThroughAListInAPopUp) {
  draw_demo_background();
  win_open(4, 10, 9, 30, ATTR_WINDOW);
  for (int r = 1; r < 9; ++r) scr_write(r, 1, ATTR_WINDOW, "Line %02d of the list          ", r);
  for (int r = 1; r < 8; ++r) {
    scr_repaint(r, 1, r, 29, ATTR_HIGHLIGHT);
    scr_repaint(r, 1, r, 29, ATTR_WINDOW);
  }
  scr_repaint(3, 1, 3, 29, ATTR_HIGHLIGHT);
  win_close();
  expect_same_picture_in_fewer_bytes();
}

TEST_P(TerminalStream, TheFieldEditor) {
  draw_demo_background();
  char text[11] = "HELLO";
  char upper[9] = "";
  char last[10] = "";
  // Insert mode, a letter, moves, a rub-out, return; then a field of the
  // field attribute in upper case; then one that ends next to the last column.
  with_keys("\x1b[20~X\x1b[C\x1b[CYZ\x7f\x1b[D\r" "abc\x1b[D\x1b[Dq\r" "123456789\r", [&] {
    field_edit(5, 10, 0, 10, text);
    field_edit(7, 20, static_cast<int16_t>(ATTR_FIELD | EDIT_UPPERCASE), -8, upper);
    field_edit(22, 70, 0, -9, last);
  });
  EXPECT_EQ(upper[0], 'A');  // the keys reached the editor, upper-cased
  expect_same_picture_in_fewer_bytes();
}

TEST_P(TerminalStream, MessageWindowsAndPrompts) {
  draw_demo_background();
  char lines[3 * TEXT_LINE_SIZE] = {};
  for (int k = 0; k < 3; ++k) std::snprintf(lines + k * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "Text line %d of the window", k + 1);
  with_keys("\r\r\r\rY\r\r\r\r", [&] {
    show_text_window(-3, ATTR_WINDOW, lines);
    wait_rtn();
    confirm_yes_no();
    report_error(12, 999, "STREAM.DAT");
  });
  expect_same_picture_in_fewer_bytes();
}

// Each text is followed by a write where a count of its bytes as cells
// would put the cursor: only a bell may leave the cursor known.
TEST_P(TerminalStream, TextThatLeavesTheCursorOrTheAttributeUnknown) {
  draw_demo_background();
  scr_write(14, 75, 0, "abcde");  // up to the last column
  scr_write(15, 0, ATTR_FRAME, "next row");
  scr_write(16, 0, 0, "ring\aon");  // a bell moves nothing
  scr_write(16, 6, 0, "after");
  scr_write(17, 0, 0, "\xc3\xa9t\xc3\xa9");  // three cells of six bytes
  scr_write(17, 6, 0, "after");
  scr_write(18, 0, ATTR_ERROR, "line\r\nbreak");
  scr_write(18, 9, ATTR_ERROR, "same flags");
  scr_write(19, 0, 0, "\x1b[7mreverse");  // a sequence of the text's own
  scr_set_attr(0);
  scr_write(19, 12, 0, "plain again");
  scr_goto(20, 5);
  with_keys("z\r", [&] {
    get_key(1);  // echoed where the cursor stands
    scr_write(20, 6, 0, "after the echo");
    get_key(1);
    scr_write(20, 21, 0, "after a return");
  });
  scr_write(21, 0, 0, "end");
  expect_same_picture_in_fewer_bytes();
}

// ---- Bytes of a full redraw ------------------------------------------------------------------

// The fewest bytes that draw the full screen's picture on this station: per
// run of written cells one cursor address, per cell its character, and the
// attribute sequence wherever a cell's flags differ from the cell drawn
// before it (the first cell included).
size_t minimal_bytes() {
  const WindowContext& w = window_contexts[0];
  size_t total = 0;
  int flags_before = -1;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    bool in_run = false;
    for (int c = 0; c < SCREEN_COLS; ++c) {
      if (shadow_char(w, r, c) == 0) {
        in_run = false;
        continue;
      }
      if (!in_run) total += plain_goto(r, c).size();
      in_run = true;
      const int flags = shadow_attr(w, r, c);
      if (flags != flags_before) total += plain_attr(flags).size();
      flags_before = flags;
      total += 1;
    }
  }
  return total;
}

// A data-entry screen: every row cut into fields of 10 characters in three
// attributes (row 23 stops short of the last column).
void draw_fields() {
  static const char kText[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    const int last = r == SCREEN_ROWS - 1 ? SCREEN_COLS - 1 : SCREEN_COLS;
    for (int c = 0; c < last; c += 10) {
      const int n = c + 10 > last ? last - c : 10;
      const int field = (c / 10) % 3;
      scr_write(r, c, field == 0 ? 0 : field == 1 ? ATTR_FIELD : ATTR_EMPHASIS, "%.*s", n, kText + c);
    }
  }
}

TEST_P(TerminalStream, AFullRedrawComesWithinAFifthOfTheFewestBytes) {
  struct Redraw {
    const char* name;
    void (*draw)();
  };
  const Redraw redraws[] = {{"demo screen, a scr_write per cell", draw_demo_background},
                            {"data-entry screen, fields of 10", draw_fields}};
  for (const Redraw& redraw : redraws) {
    SCOPED_TRACE(redraw.name);
    win_screen_reset();
    con_flush();
    const size_t sent_before = platform.sent.size();
    const size_t plain_before = platform.plain.size();
    redraw.draw();
    con_flush();
    const size_t sent = platform.sent.size() - sent_before;
    const size_t plain = platform.plain.size() - plain_before;
    const size_t minimal = minimal_bytes();
    std::printf("[ redraw   ] encoding %d, %s: %zu bytes sent, fewest %zu (%.3f), plain stream %zu (%.3f)\n",
                GetParam(), redraw.name, sent, minimal, static_cast<double>(sent) / static_cast<double>(minimal),
                plain, static_cast<double>(plain) / static_cast<double>(minimal));
    EXPECT_LE(static_cast<double>(sent), 1.2 * static_cast<double>(minimal));
    EXPECT_GE(sent, minimal);  // the count of the fewest is no guess
  }
  EXPECT_EQ(platform.mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Coordinates, TerminalStream, ::testing::Values(2, 3));

// ---- PC video shown on the terminal --------------------------------------------------------

// The demo's characters in code page 437 as the terminal shows them.
uint32_t cp437(uint8_t ch) {
  switch (ch) {
    case 0:
      return ' ';
    case 0xB0:
      return 0x2591;
    case 0xB3:
      return 0x2502;
    case 0xBF:
      return 0x2510;
    case 0xC0:
      return 0x2514;
    case 0xC4:
      return 0x2500;
    case 0xD9:
      return 0x2518;
    case 0xDA:
      return 0x250C;
    default:
      return ch >= 32 && ch < 127 ? ch : 0;
  }
}

std::string utf8(uint32_t u) {
  if (u < 0x80) return std::string(1, static_cast<char>(u));
  return {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
          static_cast<char>(0x80 | (u & 0x3F))};
}

std::string ansi_goto(int row, int col) { return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H"; }

std::string ansi_colours(uint8_t attr) {
  static const char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  std::string s = "\x1b[0;3";
  s += kAnsi[attr & 7];
  s += ";4";
  s += kAnsi[(attr >> 4) & 7];
  if (attr & 0x08) s += ";1";
  return s + "m";
}

// Each showing of video memory goes to one terminal as the host sends it
// and to the other plainly: every changed cell with its own address and
// colours, then the cursor.
class VideoStreamPlatform : public FakePlatform {
 public:
  void video_show() override {
    const uint8_t* mem = video_memory(VIDEO_SEG_COLOUR);
    std::string plain = first_ ? "\x1b[0m\x1b[H\x1b[2J" : "";
    for (int at = 0; at < VIDEO_MEMORY_SIZE; at += 2) {
      if (!first_ && mem[at] == shown_[at] && mem[at + 1] == shown_[at + 1]) continue;
      const uint32_t u = cp437(mem[at]);
      if (u == 0) ADD_FAILURE() << "character " << int{mem[at]} << " is not one the test shows";
      plain += ansi_goto(at / 160, at % 160 / 2) + ansi_colours(mem[at + 1]) + utf8(u);
    }
    plain += ansi_goto(cursor_row(), cursor_col());
    std::memcpy(shown_, mem, sizeof shown_);
    first_ = false;
    const size_t before = video_output().size();
    FakePlatform::video_show();
    const std::string sent = video_output().substr(before);
    showings.push_back(sent.size());
    sent_screen.feed(sent);
    plain_screen.feed(plain);
    plain_bytes += plain.size();
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        const VtCell got = sent_screen.cell(r, c);
        const VtCell want = plain_screen.cell(r, c);
        if (!same_look(got, want) && ++mismatches <= 3)
          ADD_FAILURE() << "showing " << showings.size() << ", row " << r << " col " << c << ": sent " << describe(got)
                        << ", plain " << describe(want);
      }
    }
    if (sent_screen.cursor_row() != plain_screen.cursor_row() || sent_screen.cursor_col() != plain_screen.cursor_col())
      if (++mismatches <= 3) ADD_FAILURE() << "showing " << showings.size() << ": the cursors differ";
  }

  VtermScreen sent_screen{25, 80};
  VtermScreen plain_screen{25, 80};
  std::vector<size_t> showings;  // bytes of each
  size_t plain_bytes = 0;
  int mismatches = 0;

 private:
  bool first_ = true;
  uint8_t shown_[VIDEO_MEMORY_SIZE] = {};
};

class VideoStream : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    start_screen_runtime(platform);
    // Video type 2 or 3, as the demo's station for PC video defines it.
    demo_define_station(GetParam() == 2 ? "colour" : "bios");
    scr_display_setup();
    win_screen_reset();
  }
  void TearDown() override {
    win_release_popups();
    plat_install(nullptr);
  }
  VideoStreamPlatform platform;
};

// The fewest bytes that draw the terminal's picture in the host's sequences:
// per row one cursor address, per cell its character, and the colours
// wherever a cell looks different from the one before it.
size_t minimal_video_bytes(VtermScreen& screen) {
  size_t total = 0;
  VtCell before;
  bool first = true;
  for (int r = 0; r < screen.rows(); ++r) {
    total += ansi_goto(r, 0).size();
    for (int c = 0; c < screen.cols(); ++c) {
      const VtCell cell = screen.cell(r, c);
      if (first || cell.fg != before.fg || cell.bg != before.bg || cell.bold != before.bold)
        total += cell.bold ? 12 : 10;  // ESC [ 0 ; 3 f ; 4 b [; 1] m
      first = false;
      before = cell;
      total += cell.text.size();
    }
  }
  return total;
}

TEST_P(VideoStream, TheSamePictureAtEveryShowingAndAFullOneNearTheFewestBytes) {
  draw_demo_background();
  dev_show_cursor();  // the first picture: the whole screen
  const size_t full = platform.showings.at(0);
  const size_t minimal = minimal_video_bytes(platform.sent_screen);
  std::printf("[ redraw   ] video type %d, full screen: %zu bytes sent, fewest %zu (%.3f), plain %zu (%.3f)\n", GetParam(),
              full, minimal, static_cast<double>(full) / static_cast<double>(minimal), platform.plain_bytes,
              static_cast<double>(platform.plain_bytes) / static_cast<double>(minimal));
  EXPECT_LE(static_cast<double>(full), 1.2 * static_cast<double>(minimal));

  for (int k = 0; k < DEMO_WINDOWS; ++k) {
    open_demo_window(k);
    dev_show_cursor();
  }
  for (int k = 0; k < DEMO_WINDOWS; ++k) {
    win_close();
    dev_show_cursor();
  }
  char text[11] = "HELLO";
  platform.feed_keys("\x1b[20~X\x1b[C\x1b[CY\x7f\r");
  field_edit(5, 10, 0, 10, text);
  dev_show_cursor();
  EXPECT_GT(platform.showings.size(), 8u);
  EXPECT_EQ(platform.mismatches, 0);
  size_t sent = 0;
  for (size_t n : platform.showings) sent += n;
  EXPECT_LT(sent, platform.plain_bytes);
  std::printf("[ stream   ] video type %d: %zu bytes sent in %zu showings, %zu in the plain stream\n", GetParam(), sent,
              platform.showings.size(), platform.plain_bytes);
}

INSTANTIATE_TEST_SUITE_P(ColourAndBios, VideoStream, ::testing::Values(2, 3));

}  // namespace
