// The menu tests' fixture: a colour-video station with xterm keys, of
// program 15 of the payroll application, with an installation whose data
// set places every program under /pay/ and help files without texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "screen/device.h"
#include "screen/menu.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen.h"

namespace menufix {

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The application table of dir: the payroll application, company 01 alone.
inline void write_payroll_app_table(const std::string& dir) {
  std::vector<uint8_t> apps(128 * 2, 0);
  put32(apps, 12, 1);
  std::memcpy(&apps[128], "TVPR", 5);
  std::memcpy(&apps[128 + 5], "01", 3);
  write(dir + "UTAPPLTB.DAT", apps);
}

// The path table of dir: entries 1..n ("" for an empty one).
inline void write_path_table(const std::string& dir, const std::vector<std::string>& entries) {
  std::vector<uint8_t> table(52 * (entries.size() + 1), 0);
  put32(table, 12, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    std::memcpy(&table[52 * (i + 1)], entries[i].c_str(), std::min<size_t>(entries[i].size(), 51));
  write(dir + "UTPATHTB.DAT", table);
}

class MenuTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_video(VIDEO_COLOUR);
    xterm::install_keys();
    station_number = 0;
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    fake.set_env("AFILES", dir.c_str());
    // Help files without texts: F1 finds none and says nothing.
    helpfix::write_help_file(dir + "TVPRHELP.DAT", {});

    write_payroll_app_table(dir);
    write_path_table(dir, {"/pay/"});
    std::vector<uint8_t> data_set(216 * 3, 0);
    for (int p = 0; p < 100; ++p) data_set[216 + p] = 1;
    write(dir + "TVPR01DS.DAT", data_set);
  }
  void TearDown() override {
    program_block = ProgramBlock{};
    ScreenTest::TearDown();
  }

  int16_t select(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    fake.feed_keys(keys);
    return menu_select(choices.data(), static_cast<int16_t>(choices.size() - 1), type);
  }
  // Runs the menu until the keys run out, the terminal hanging up with the
  // screen as it stood at the last read.
  void until_hang_up(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    fake.set_signal(1, SignalAction::kDefault, nullptr);
    try {
      select(choices, type, keys);
      ADD_FAILURE() << keys << " returned";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, 255);
    }
  }

  std::string row_text(int r) {
    std::string t;
    for (int c = 0; c < 80; ++c) t += static_cast<char>(video_char(r, c));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }

  std::string dir;
};

inline const std::vector<const char*> kCalculate = {"", "Calculate"};

}  // namespace menufix
