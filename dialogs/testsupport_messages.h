// The message tests' fixture: the screen run time on a fake platform, a
// message file of the test's own (write_messages) in AFILES, a colour-video
// station (use_video) whose rows are read from video memory, and a restart
// after an end of the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_screen.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"

struct Msg {
  int number;
  char severity;
  char display;
  uint8_t line_count;
  std::string text;
  uint32_t next_record = 0;
};

// UTMESSAG.DAT: record 0 the header (high_water the last record), then the
// given records at their numbers; the others zero.
inline std::string message_file(const std::vector<Msg>& messages, int high_water) {
  std::string f(static_cast<size_t>(high_water + 1) * 68, '\0');
  for (int i = 0; i < 4; ++i) f[12 + i] = static_cast<char>(static_cast<uint32_t>(high_water) >> (24 - 8 * i));
  for (const Msg& m : messages) {
    const size_t at = static_cast<size_t>(m.number) * 68;
    f[at] = m.severity;
    f[at + 1] = m.display;
    f[at + 2] = static_cast<char>(m.line_count);
    f.replace(at + 3, m.text.size(), m.text);
    for (int i = 0; i < 4; ++i) f[at + 64 + i] = static_cast<char>(m.next_record >> (24 - 8 * i));
  }
  return f;
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = start_screen_runtime_in_temp(fake);
    // A help file without texts: F1 finds none and says nothing.
    helpfix::write_help_file(dir + "UTILHELP.DAT", {});
  }
  void TearDown() override { plat_install(nullptr); }

  // A colour-video station with arrow and F1 sequences.
  void use_video() {
    uint8_t* sc = station_config.bytes;
    std::strcpy(reinterpret_cast<char*>(sc + SC_KEY_SEQ + 0 * SC_SEQ_SIZE), "\x1b[A");
    std::strcpy(reinterpret_cast<char*>(sc + SC_KEY_SEQ + 1 * SC_SEQ_SIZE), "\x1b[B");
    std::strcpy(reinterpret_cast<char*>(sc + SC_KEY_SEQ + 4 * SC_SEQ_SIZE), "\x1bOP");
    define_video_station(VIDEO_COLOUR, '=');
    fake.console().clear();
  }

  // After an end of the process: the run time and the station again.
  void restart() {
    runtime_initialised = 0;
    init_runtime();
    std::memset(station_config.bytes, 0, sizeof station_config.bytes);
    use_video();
    message_line_flag = 0;
    plat().video_show();
    fake.video_output().clear();
  }

  void write_messages(const std::vector<Msg>& messages, int high_water) {
    std::ofstream(dir + "UTMESSAG.DAT", std::ios::binary | std::ios::trunc) << message_file(messages, high_water);
  }

  std::string row(int r) { return video_row(fake, r); }
  uint8_t attr(int r, int c) { return fake.video_memory(0xB800)[r * 160 + c * 2 + 1]; }
  std::string screen() {
    std::string s;
    for (int r = 0; r < 24; ++r) s += row(r) + "\n";
    return s;
  }

  FakePlatform fake;
  std::string dir;
};
