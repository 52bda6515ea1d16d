// The authorization prompt on a colour-video station of the fake platform,
// against company data sets written byte by byte from the layout.
#include "dialogs/authorize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_screen.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"

namespace {

class AuthorizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = start_screen_runtime_in_temp(fake);
    // A help file without texts: F1 finds none and says nothing.
    helpfix::write_help_file(dir + "UTILHELP.DAT", {});
    // Keys that run out end the test's call where it reads, with the screen
    // as it was, instead of going through the exit path.
    fake.set_signal(1, SignalAction::kDefault, nullptr);
    use_video();
  }
  void TearDown() override { plat_install(nullptr); }

  void use_video() {
    std::strcpy(reinterpret_cast<char*>(station_config.bytes + SC_KEY_SEQ + 4 * SC_SEQ_SIZE), "\x1bOP");
    define_video_station(VIDEO_COLOUR, '-');
    fake.console().clear();
  }

  // TVPR01DS.DAT with codes[n] as word n of record 2 (records cut to
  // `records` when fewer).
  void write_codes(const std::vector<std::pair<int, uint16_t>>& codes, int records = 3) {
    std::vector<uint8_t> file(3 * 216, 0);
    std::memcpy(&file[0], "01", 3);
    for (const auto& [n, code] : codes) {
      file[2 * 216 + 2 * static_cast<size_t>(n)] = static_cast<uint8_t>(code >> 8);
      file[2 * 216 + 2 * static_cast<size_t>(n) + 1] = static_cast<uint8_t>(code);
    }
    file.resize(static_cast<size_t>(records) * 216);
    std::ofstream(dir + "TVPR01DS.DAT", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  std::string row(int r) { return video_row(fake, r); }
  uint8_t attr(int r, int c) { return fake.video_memory(0xB800)[r * 160 + c * 2 + 1]; }
  size_t bells() { return static_cast<size_t>(std::count(fake.console().begin(), fake.console().end(), '\a')); }

  // authorize with keys; -1 when it read past them (the keys ran out).
  int16_t run(int16_t number, const std::string& keys) {
    fake.feed_keys(keys);
    try {
      return authorize("TVPR", "01", number);
    } catch (const FakeExit&) {
      return -1;
    }
  }

  FakePlatform fake;
  std::string dir;
};

TEST_F(AuthorizeTest, CodesAreAcceptedWithOrWithoutLeadingZeros) {
  struct Case {
    uint16_t code;
    const char* keys;
    int16_t result;
    size_t bells;
  };
  const Case cases[] = {
      {42, "42\r", 0, 0},
      {42, "0042\r", 0, 0},
      {42, "00042\r", 0, 0},
      {42, "000042\r", AUTH_REFUSED, 1},  // the sixth character is refused: 00004
      {54321, "54321\r", 0, 0},
      {12345, "123456789\r", 0, 4},       // a pasted line: five kept, the rest rings
      {65535, "65535\r", 0, 0},           // the stored word is unsigned
      {42, "43\r", AUTH_REFUSED, 0},
      {42, "\r", AUTH_REFUSED, 0},
      {42, "\x1bOP42\r", 0, 0},           // F1 before anything typed is no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    write_codes({{15, c.code}});
    fake.console().clear();
    EXPECT_EQ(run(15, c.keys), c.result);
    EXPECT_EQ(bells(), c.bells);
    EXPECT_EQ(row(22), "") << "row 22 is cleared after the answer";
    EXPECT_FALSE(fake.key_waiting()) << "every key was read";
  }
}

TEST_F(AuthorizeTest, TheCodeIsTypedHiddenOnRow22) {
  write_codes({{15, 1234}});
  EXPECT_EQ(run(15, "12"), -1);
  const std::string prompt = "Enter Company 01's Authorization For Program TVPR15:";
  EXPECT_EQ(row(22), prompt + "XX");
  for (size_t c = 0; c < prompt.size() + 2; ++c) EXPECT_EQ(attr(22, static_cast<int>(c)), 0x0F) << c;

  write_codes({{102, 7}});
  EXPECT_EQ(run(102, "7"), -1);
  EXPECT_EQ(row(22), "Enter Company 01's Authorization For Delete:X");
}

TEST_F(AuthorizeTest, SpecialFunctionsOtherThanTheSystemManagerConfirmTheChoice) {
  write_codes({{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}});
  const char* names[] = {"Clear", "Purge", "Delete", "Reprint"};
  for (int16_t n = 100; n <= 103; ++n) {
    EXPECT_EQ(run(n, std::to_string(n - 99) + "\r"), 0);
    EXPECT_EQ(row(22), std::string(names[n - 100]) + " Selected.");
    EXPECT_EQ(attr(22, 0), 0x0F);
  }
  EXPECT_EQ(run(104, "5\r"), 0);
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(run(104, "4\r"), AUTH_REFUSED);
}

// Without a code nothing is asked; without readable codes everything that
// asks for one is refused, and so is a number beyond the functions.
TEST_F(AuthorizeTest, NoCodeGrantsAndMissingCodesRefuse) {
  write_codes({{15, 0}, {104, 9}});
  EXPECT_EQ(run(15, ""), 0);
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(run(105, ""), AUTH_REFUSED);
  EXPECT_EQ(run(-1, ""), AUTH_REFUSED);

  write_codes({{15, 0}}, 2);  // no record 2
  EXPECT_EQ(run(15, ""), AUTH_REFUSED);
  std::filesystem::remove(dir + "TVPR01DS.DAT");
  for (int16_t n : {int16_t{0}, int16_t{15}, int16_t{100}, int16_t{104}}) EXPECT_EQ(run(n, ""), AUTH_REFUSED) << n;
  EXPECT_EQ(fake.console(), "") << "nothing reported";
}

}  // namespace
