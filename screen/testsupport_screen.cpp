#include "screen/testsupport_screen.h"

#include <cstring>

#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"

void ScreenTest::SetUp() {
  start_screen_runtime(fake);
}

void ScreenTest::TearDown() { plat_install(nullptr); }

void ScreenTest::set_field(int offset, const std::string& text) {
  std::memset(station_config.bytes + offset, 0, SC_SEQ_SIZE);
  std::memcpy(station_config.bytes + offset, text.data(), text.size() < 24 ? text.size() : 24);
}

namespace {
void set_box(uint8_t* sc) {
  sc[SC_FILL_CHAR] = '_';
  sc[SC_VLINE] = '|';
  sc[SC_HLINE] = '-';
  sc[SC_TOP_LEFT] = '+';
  sc[SC_TOP_RIGHT] = '+';
  sc[SC_BOTTOM_RIGHT] = '+';
  sc[SC_BOTTOM_LEFT] = '+';
}
}  // namespace

void ScreenTest::use_terminal() {
  uint8_t* sc = station_config.bytes;
  set_field(SC_NAME, "TEST");
  set_field(SC_CLEAR, "<CLR>");
  for (int k = 0; k < 7; ++k) set_field(SC_ATTR_SEQ + k * SC_SEQ_SIZE, "<" + std::to_string(k) + ">");
  set_box(sc);
  set_field(SC_CUR_PREFIX, "\x1b[");
  set_field(SC_CUR_SEPARATOR, ";");
  set_field(SC_CUR_SUFFIX, "H");
  sc[SC_ROW_OFFSET] = 1;
  sc[SC_COL_OFFSET] = 1;
  sc[SC_ROW_FIRST] = 'Y';
  sc[SC_COORD_ENCODING] = 2;
  sc[SC_VIDEO_TYPE] = 0;
  scr_display_setup();
  win_screen_reset();
  take_console();
}

void define_video_station(uint8_t type, char hline) {
  uint8_t* sc = station_config.bytes;
  std::memset(sc + SC_NAME, 0, SC_SEQ_SIZE);
  std::memcpy(sc + SC_NAME, "TEST", 4);
  static const uint8_t kAttr[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30};
  for (int k = 0; k < 7; ++k) sc[SC_ATTR_SEQ + k * SC_SEQ_SIZE] = kAttr[k];
  set_box(sc);
  sc[SC_HLINE] = static_cast<uint8_t>(hline);
  sc[SC_VIDEO_TYPE] = type;
  scr_display_setup();
  win_screen_reset();
}

std::string video_row(FakePlatform& fake, int r) {
  const uint8_t* mem = fake.video_memory(0xB800);
  std::string t;
  for (int c = 0; c < 80; ++c) t += static_cast<char>(mem[r * 160 + c * 2]);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

void ScreenTest::use_video(uint8_t type) {
  define_video_station(type, '-');
  take_console();
  fake.clear_calls();
}

std::string ScreenTest::take_console() {
  std::string out = fake.console();
  fake.console().clear();
  return out;
}

uint8_t ScreenTest::video_char(int row, int col, uint16_t segment) {
  const uint8_t* mem = fake.video_memory(segment);
  return mem == nullptr ? 0 : mem[row * 160 + col * 2];
}

uint8_t ScreenTest::video_attr(int row, int col, uint16_t segment) {
  const uint8_t* mem = fake.video_memory(segment);
  return mem == nullptr ? 0 : mem[row * 160 + col * 2 + 1];
}
