// Reading keys: the look-ahead slot, echo, and the translation of key
// sequences into key codes.
#include <cstring>
#include <vector>

#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_screen.h"

namespace {

class KeysTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_terminal();
    const char* const keys[16] = {
        "\x1b[A", "\x1b[B", "\x1b[D",   "\x1b[C",   "\x1bOP",   "\x1bOQ",   "\x1bOR",  "\x1bOS",
        "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[3~", "\x08", "\x1b\x1b",
    };
    for (int k = 0; k < 16; ++k) set_field(SC_KEY_SEQ + k * SC_SEQ_SIZE, keys[k]);
  }

  std::vector<int> read_keys(const std::string& typed, int count) {
    fake.feed_keys(typed);
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(kbd_read_key());
    return got;
  }
};

TEST_F(KeysTest, PollKeepsTheKeyForTheNextWait) {
  EXPECT_EQ(get_key(-1), 0);  // nothing waiting
  fake.feed_keys("xy");
  EXPECT_EQ(get_key(-1), 'x');
  EXPECT_EQ(get_key(-1), 'x');  // still in the slot
  EXPECT_EQ(get_key(0), 'x');   // leaves the slot now
  EXPECT_EQ(get_key(0), 'y');
  // A key of code 0 found by polling is held and delivered as 0.
  fake.feed_keys(std::string(1, '\0') + "z");
  EXPECT_EQ(get_key(-1), 0);
  EXPECT_EQ(get_key(0), 0);
  EXPECT_EQ(get_key(0), 'z');
  // Every code survives the slot, 255 included.
  fake.feed_keys("\xff");
  EXPECT_EQ(get_key(-1), 255);
  EXPECT_EQ(get_key(-1), 255);
  EXPECT_EQ(get_key(0), 255);
}

TEST_F(KeysTest, EchoGoesToTheDevice) {
  fake.feed_keys("e");
  EXPECT_EQ(get_key(1), 'e');
  EXPECT_EQ(take_console(), "e");
  use_video(VIDEO_COLOUR);
  scr_goto(3, 4);
  fake.feed_keys("v");
  EXPECT_EQ(get_key(1), 'v');
  EXPECT_EQ(video_char(3, 4), 'v');
  EXPECT_EQ(take_console(), "");
}

TEST_F(KeysTest, SequencesBecomeKeyCodes) {
  struct Case {
    std::string typed;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"\x1b[A", {KEY_UP}},
      {"\x1b[B", {KEY_DOWN}},
      {"\x1bOP\x1b[20~", {KEY_F1, KEY_F9}},
      {"\x1b[15~\x1b[3~", {KEY_F5, KEY_DELETE}},
      {"\x1b\x1b", {KEY_ESCAPE}},
      {"\x08", {KEY_BACKSPACE}},  // a one-character sequence, at once
      {"a\r", {'a', 13}},         // not the start of any sequence
  };
  for (const Case& c : cases) EXPECT_EQ(read_keys(c.typed, static_cast<int>(c.expected.size())), c.expected);
}

TEST_F(KeysTest, UnknownSequenceIsHandedOnKeyByKey) {
  EXPECT_EQ(read_keys("\x1b[X", 3), (std::vector<int>{27, '[', 'X'}));
  // The next read waits for a new key; the replay leaves no key of its own.
  EXPECT_EQ(read_keys("\x1b[Bq", 2), (std::vector<int>{KEY_DOWN, 'q'}));
  // Broken off later in a longer sequence.
  EXPECT_EQ(read_keys("\x1b[1x", 4), (std::vector<int>{27, '[', '1', 'x'}));
}

TEST_F(KeysTest, PcExtendedKeysMatchTheStoredPrefix) {
  // A PC key arrives as 0 and a second code; the station stores the 0 as 128.
  set_field(SC_KEY_SEQ + 0 * SC_SEQ_SIZE, "\x80H");
  set_field(SC_KEY_SEQ + 4 * SC_SEQ_SIZE, "\x80;");
  EXPECT_EQ(read_keys(std::string("\0H\0;", 4), 2), (std::vector<int>{KEY_UP, KEY_F1}));
}

TEST_F(KeysTest, UnconfiguredKeysAreOrdinary) {
  std::memset(station_config.bytes + SC_KEY_SEQ, 0, 16 * SC_SEQ_SIZE);
  EXPECT_EQ(read_keys(std::string("\x1b\0", 2), 2), (std::vector<int>{27, 0}));
}

}  // namespace
