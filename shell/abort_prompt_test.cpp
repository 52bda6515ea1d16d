// The abort prompt on a terminal station with xterm keys: each answer, and
// a function key's sequence never taken for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

constexpr const char* PROMPT = "Abort exit, Quit, Product menu, Module menu:_\b";

void put(int offset, const char* text) {
  std::memset(station_config.bytes + offset, 0, SC_SEQ_SIZE);
  std::memcpy(station_config.bytes + offset, text, std::strlen(text));
}

class AbortPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_screen_runtime(fake);
    program_block = ProgramBlock{};
    std::strcpy(program_block.app_id, "TVPR");
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());  // no application table: no company directories
  }
  void TearDown() override { plat_install(nullptr); }

  void use_terminal() {
    uint8_t* sc = station_config.bytes;
    put(SC_NAME, "TEST");
    put(SC_CLEAR, "<CLR>");
    for (int k = 0; k < 7; ++k) put(SC_ATTR_SEQ + k * SC_SEQ_SIZE, ("<" + std::to_string(k) + ">").c_str());
    sc[SC_FILL_CHAR] = '_';
    sc[SC_VLINE] = '|';
    sc[SC_HLINE] = '-';
    sc[SC_TOP_LEFT] = sc[SC_TOP_RIGHT] = sc[SC_BOTTOM_RIGHT] = sc[SC_BOTTOM_LEFT] = '+';
    put(SC_CUR_PREFIX, "\x1b[");
    put(SC_CUR_SEPARATOR, ";");
    put(SC_CUR_SUFFIX, "H");
    sc[SC_ROW_OFFSET] = 1;
    sc[SC_COL_OFFSET] = 1;
    sc[SC_ROW_FIRST] = 'Y';
    sc[SC_COORD_ENCODING] = 2;
    xterm::install_keys();
    scr_display_setup();
    win_screen_reset();
    station_config_loaded = 1;
    fake.console().clear();
  }

  // What the prompt led to: "returned", "exit N", or the next program.
  std::string outcome(int16_t on_screen, const std::string& keys) {
    fake.feed_keys(keys);
    try {
      abort_prompt(on_screen);
      return "returned";
    } catch (const FakeExit& e) {
      return "exit " + std::to_string(e.status);
    } catch (const DispatcherReturn&) {
      return program_block.next_program;
    }
  }

  std::string shadow_row(int r) {
    std::string t;
    for (int c = 0; c < 80; ++c) {
      const uint8_t ch = shadow_char(window_contexts[0], r, c);
      t += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  static long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  FakePlatform fake;
  std::string dir;
};

TEST_F(AbortPromptTest, AGoesOnWhereTheOperatorWas) {
  use_terminal();
  win_open(3, 3, 5, 20, ATTR_WINDOW);
  for (const char* keys : {"a", "A"}) {
    fake.console().clear();
    EXPECT_EQ(outcome(1, keys), "returned");
    EXPECT_EQ(window_level, 1);
    const std::string out = fake.console();
    EXPECT_NE(out.find("\x1b[24;01H"), std::string::npos);  // on row 23 of the full screen
    EXPECT_EQ(count(out, PROMPT), 1);
    EXPECT_EQ(shadow_row(23), "");  // erased again
  }
}

TEST_F(AbortPromptTest, QuitResetsTheScreenAndEnds) {
  use_terminal();
  for (const char* keys : {"q", "Q"}) {
    fake.console().clear();
    EXPECT_EQ(outcome(1, keys), "exit 0");
    const std::string out = fake.console();
    const size_t prompt = out.find(PROMPT);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_NE(out.find("<CLR>", prompt), std::string::npos);
    runtime_initialised = 0;
    init_runtime();
  }
}

TEST_F(AbortPromptTest, ProductAndModuleMenus) {
  use_terminal();
  EXPECT_EQ(outcome(1, "p"), "TVMAX.OVR");
  EXPECT_EQ(outcome(1, "P"), "TVMAX.OVR");
  EXPECT_EQ(outcome(1, "m"), "TVPR0002.OVR");
  std::strcpy(program_block.app_id, "VMAX");
  EXPECT_EQ(outcome(1, "M"), "TVMAX.OVR");
}

TEST_F(AbortPromptTest, OtherKeysRingAndAskAgain) {
  use_terminal();
  // F1 arrives as ESC O P: one key, not the answer P.
  EXPECT_EQ(outcome(1, "x" + std::string(xterm::F1) + "\r" + xterm::DOWN + "a"), "returned");
  const std::string out = fake.console();
  EXPECT_EQ(count(out, PROMPT), 5);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 4);
}

TEST_F(AbortPromptTest, OnTheConsoleTheLineIsPrintedAndBlankedAgain) {
  station_config.bytes[SC_FILL_CHAR] = '_';  // the record is read, the screen not set up
  EXPECT_EQ(outcome(0, "za"), "returned");
  const std::string out = fake.console();
  EXPECT_EQ(count(out, "\r\n" + std::string(PROMPT)), 2);
  EXPECT_EQ(count(out, "\r" + std::string(70, ' ') + "\r"), 2);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
}

}  // namespace
