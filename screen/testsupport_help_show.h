// The help tests' fixture: a colour-video station of the fake platform,
// whose typed keys are never reported as waiting, with help files written
// by the tests (screen/testsupport_help.h) in AFILES; the help window is
// read back from video memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"

namespace helpfix {

constexpr const char* ESC = "\x1b\x1b";
constexpr uint8_t HIGHLIGHT = 0x30;  // the station's highlight attribute byte (define_video_station)

// Typed keys stay unseen by the "is a key waiting" poll.
class QuietKeys : public FakePlatform {
 public:
  bool key_waiting() override { return false; }
};

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = start_screen_runtime_in_temp(fake);
    fake.set_signal(1, SignalAction::kDefault, nullptr);

    xterm::install_keys();
    define_video_station(VIDEO_COLOUR, '=');
    station_config_loaded = 1;
    fake.console().clear();
  }
  void TearDown() override {
    con_reset();
    mem_reset();
    station_config_loaded = 0;
    message_line_flag = 0;
    program_block = ProgramBlock{};
    runtime_initialised = 0;
    plat_install(nullptr);
  }

  std::string row(int r) { return video_row(fake, r); }

  QuietKeys fake;
  std::string dir;
};

inline std::string down(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += xterm::DOWN;
  return s;
}

inline std::vector<std::string> numbered_lines(int n, const char* what) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k) {
    char l[64];
    std::snprintf(l, sizeof l, "%s line %02d", what, k);
    lines.push_back(l);
  }
  return lines;
}

}  // namespace helpfix
