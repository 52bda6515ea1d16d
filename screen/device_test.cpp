// The device layer: display set-up, cursor addressing, attribute selection,
// and characters in the video modes.
#include <algorithm>

#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"

namespace {

class DeviceTest : public ScreenTest {};

bool called(const FakePlatform& f, const std::string& entry) {
  return std::find(f.calls().begin(), f.calls().end(), entry) != f.calls().end();
}

TEST_F(DeviceTest, TerminalCursorAddressingEncodings) {
  struct Case {
    const char* prefix;
    const char* separator;
    const char* suffix;
    uint8_t row_offset, col_offset, row_first, encoding;
    int row, col;
    std::string expected;
  };
  const Case cases[] = {
      // One character per coordinate, offsets 32 (the classic ESC = row col).
      {"\x1b=", "", "", 32, 32, 'Y', 1, 5, 10, std::string("\x1b=") + char(37) + char(42)},
      // Two digits with offset 1: row 23 is sent as 24.
      {"\x1b[", ";", "H", 1, 1, 'Y', 2, 23, 5, "\x1b[24;06H"},
      // Three digits: column 79 with offset 1 is 080.
      {"\x1b[", ";", "H", 1, 1, 'Y', 3, 0, 79, "\x1b[001;080H"},
      // Any other encoding value is two digits; column first unless "Y".
      {"~", ",", ".", 0, 0, 'N', 0, 3, 40, "~40,03."},
  };
  use_terminal();
  for (const Case& c : cases) {
    set_field(SC_CUR_PREFIX, c.prefix);
    set_field(SC_CUR_SEPARATOR, c.separator);
    set_field(SC_CUR_SUFFIX, c.suffix);
    station_config.bytes[SC_ROW_OFFSET] = c.row_offset;
    station_config.bytes[SC_COL_OFFSET] = c.col_offset;
    station_config.bytes[SC_ROW_FIRST] = c.row_first;
    station_config.bytes[SC_COORD_ENCODING] = c.encoding;
    scr_goto(c.row, c.col);
    con_flush();
    EXPECT_EQ(take_console(), c.expected) << "encoding " << int(c.encoding);
  }
  // Addressing never reaches the shadow.
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int col = 0; col < SCREEN_COLS; ++col) ASSERT_EQ(shadow_char(window_contexts[0], r, col), 0);
}

TEST_F(DeviceTest, TerminalAttributeSequencesAddUpAndAreFlushedAtOnce) {
  use_terminal();
  struct Case {
    int flags;
    std::string expected;
  };
  const Case cases[] = {
      {ATTR_EMPHASIS | ATTR_FIELD, "<1><4>"},
      {0, "<0>"},
      {ATTR_ERROR | ATTR_FRAME | ATTR_FIELD | ATTR_WINDOW | ATTR_HIGHLIGHT, "<0><2><3><4><5><6>"},
      {ATTR_WINDOW | 0x40, "<0><5>"},  // bits above the six flags are dropped
  };
  for (const Case& c : cases) {
    scr_set_attr(c.flags);
    EXPECT_EQ(take_console(), c.expected) << c.flags;  // no con_flush needed
    EXPECT_EQ(current_attr, c.flags & ATTR_MASK);
  }
  // scr_use_attr sends nothing when the flags are already in force.
  scr_use_attr(ATTR_WINDOW);
  scr_use_attr(ATTR_WINDOW | 0x40);
  EXPECT_EQ(take_console(), "");
  scr_use_attr(ATTR_FRAME);
  EXPECT_EQ(take_console(), "<0><3>");
}

// The terminal gets no cursor address where its cursor stands and no
// attribute sequence for the flags it already writes in; what the device
// layer cannot know it sends in full again.
TEST_F(DeviceTest, TerminalOutputLeavesOutWhatTheTerminalAlreadyShows) {
  use_terminal();
  struct Step {
    const char* what;
    int row, col, attr;
    const char* text;
    std::string expected;
  };
  const Step steps[] = {
      {"first write", 3, 0, 0, "ab", "\x1b[04;01H<0>ab"},
      {"right after it, same flags", 3, 2, 0, "cd", "cd"},
      {"other flags", 3, 4, ATTR_FIELD, "e", "<0><4>e"},
      {"elsewhere", 3, 78, ATTR_FIELD, "yz", "\x1b[04;79Hyz"},
      {"after the last column", 4, 0, ATTR_FIELD, "n", "\x1b[05;01Hn"},
      {"a bell moves nothing", 4, 1, ATTR_FIELD, "\a", "\a"},
      {"so the next goes on", 4, 1, ATTR_FIELD, "o", "o"},
      {"a sequence in the text", 4, 2, ATTR_FIELD, "\x1b[1m", "\x1b[1m"},
      {"then the place is not known", 4, 2, ATTR_FIELD, "p", "\x1b[05;03Hp"},
  };
  for (const Step& s : steps) {
    scr_write(s.row, s.col, s.attr, "%s", s.text);
    EXPECT_EQ(take_console(), s.expected) << s.what;
  }
  // Nor the flags: sent again even though they are the ones in force.
  scr_set_attr(ATTR_FIELD);
  EXPECT_EQ(take_console(), "<0><4>");
  scr_set_attr(ATTR_FIELD);
  EXPECT_EQ(take_console(), "");
  // A coordinate too large for its encoding leaves the cursor unknown.
  station_config.bytes[SC_COL_OFFSET] = 30;
  scr_goto(6, 75);
  scr_goto(6, 75);
  con_flush();
  EXPECT_EQ(take_console(), "\x1b[07;05H\x1b[07;05H");
}

TEST_F(DeviceTest, VideoAttributeIsTheHighestFlagsEntry) {
  use_video(VIDEO_COLOUR);
  struct Case {
    int flags;
    uint8_t expected;
  };
  const Case cases[] = {
      {0, 0x07},
      {ATTR_EMPHASIS, 0x0F},
      {ATTR_EMPHASIS | ATTR_FIELD, 0x2F},  // entry 4, the 0x08 flag's, not entry 1
      {ATTR_ERROR | ATTR_HIGHLIGHT, 0x30},
      {ATTR_WINDOW | ATTR_FRAME, 0x1F},
  };
  int col = 0;
  for (const Case& c : cases) {
    scr_write(4, col, c.flags, "%c", 'A' + col);
    EXPECT_EQ(video_char(4, col), 'A' + col);
    EXPECT_EQ(video_attr(4, col), c.expected) << c.flags;
    ++col;
  }
  EXPECT_EQ(take_console(), "");  // nothing goes to the console in a video mode
}

TEST_F(DeviceTest, DisplaySetUpFallsBackToWhatIsPresent) {
  struct Case {
    uint8_t type;
    bool mono, colour;
    uint8_t effective;
  };
  const Case cases[] = {
      {0, true, true, VIDEO_TERMINAL}, {1, true, true, VIDEO_MONO},   {1, false, true, VIDEO_COLOUR},
      {1, false, false, VIDEO_BIOS},   {2, true, true, VIDEO_COLOUR}, {2, true, false, VIDEO_MONO},
      {2, false, false, VIDEO_BIOS},   {3, true, true, VIDEO_BIOS},   {9, true, true, VIDEO_BIOS},
  };
  for (const Case& c : cases) {
    fake.set_video(c.mono, c.colour);
    station_config_loaded = 0;
    station_config.bytes[SC_VIDEO_TYPE] = c.type;
    station_config.bytes[SC_ATTR_SEQ] = 0x17;
    station_config.bytes[SC_ATTR_SEQ + 6 * SC_SEQ_SIZE] = 0x5E;
    scr_display_setup();
    EXPECT_EQ(station_config.bytes[SC_VIDEO_TYPE], c.effective) << int(c.type) << c.mono << c.colour;
    EXPECT_EQ(station_config_loaded, 1);
    EXPECT_EQ(dev_video_mode(), c.effective);
    if (c.effective != VIDEO_TERMINAL) {
      EXPECT_EQ(dev_attr_word(), 0x1700);
      EXPECT_EQ(dev_attr_table(6), 0x5E);
      EXPECT_EQ(dev_row(), 0);
      EXPECT_EQ(dev_col(), 0);
    }
  }
}

TEST_F(DeviceTest, MemoryModesWriteTheRightSegment) {
  fake.set_video(true, true);
  use_video(VIDEO_MONO);
  scr_write(2, 3, ATTR_EMPHASIS, "M");
  EXPECT_EQ(video_char(2, 3, 0xB000), 'M');
  EXPECT_EQ(video_attr(2, 3, 0xB000), 0x0F);
  EXPECT_NE(video_char(2, 3, 0xB800), 'M');
  // Writing into memory leaves the hardware cursor alone; a key read puts
  // it on the device cursor and shows the picture.
  fake.clear_calls();
  scr_write(5, 7, 0, "ab");
  EXPECT_EQ(std::count_if(fake.calls().begin(), fake.calls().end(),
                          [](const std::string& s) { return s.rfind("bios_set_cursor", 0) == 0; }),
            1);  // the goto only
  fake.clear_calls();
  int shows = fake.video_shows();
  fake.feed_keys("k");
  EXPECT_EQ(get_key(0), 'k');
  EXPECT_TRUE(called(fake, "bios_set_cursor 5 9"));
  EXPECT_GT(fake.video_shows(), shows);
}

TEST_F(DeviceTest, BiosModeWritesThroughTheBios) {
  use_video(VIDEO_BIOS);
  scr_write(1, 2, ATTR_FRAME, "Z");
  EXPECT_TRUE(called(fake, "bios_set_cursor 1 2"));
  EXPECT_TRUE(called(fake, "bios_write_char_attr 5A 70"));
}

TEST_F(DeviceTest, VideoModeScrollsOnlyPastTheLastRow) {
  use_video(VIDEO_COLOUR);
  scr_write(23, 79, 0, "x");
  EXPECT_EQ(video_char(23, 79), 'x');
  EXPECT_FALSE(called(fake, "bios_scroll_up 1 07 0 0 23 79"));
  scr_putc('y');
  EXPECT_TRUE(called(fake, "bios_scroll_up 1 07 0 0 23 79"));
  EXPECT_EQ(video_char(23, 0), 'y');
  EXPECT_EQ(video_char(22, 79), 'x');  // moved up with the screen
  EXPECT_EQ(dev_row(), 23);
  EXPECT_EQ(dev_col(), 1);
  for (int c = 0; c < 80; ++c) ASSERT_EQ(video_char(24, c), ' ');
}

TEST_F(DeviceTest, VideoModeControlCharacters) {
  use_video(VIDEO_COLOUR);
  struct Case {
    int row, col;
    char ch;
    int row_after, col_after;
  };
  const Case cases[] = {
      {5, 10, '\b', 5, 9}, {5, 0, '\b', 5, 0},  {5, 10, '\r', 5, 0},
      {5, 10, '\n', 6, 0}, {5, 10, '\x01', 5, 10}, {5, 10, '\a', 5, 10},
  };
  for (const Case& c : cases) {
    scr_goto(c.row, c.col);
    fake.clear_calls();
    scr_putc(c.ch);
    EXPECT_EQ(dev_row(), c.row_after) << int(c.ch);
    EXPECT_EQ(dev_col(), c.col_after) << int(c.ch);
    EXPECT_EQ(called(fake, "bios_beep"), c.ch == '\a');
  }
  // A line feed on the last row scrolls and puts the hardware cursor there.
  scr_goto(23, 12);
  fake.clear_calls();
  scr_putc('\n');
  EXPECT_TRUE(called(fake, "bios_scroll_up 1 07 0 0 23 79"));
  EXPECT_TRUE(called(fake, "bios_set_cursor 23 0"));
}

TEST_F(DeviceTest, TerminalModeSendsTheBellLikeAnyCharacter) {
  use_terminal();
  scr_putc('\a');
  con_flush();
  EXPECT_EQ(take_console(), "\a");
  EXPECT_FALSE(called(fake, "bios_beep"));
}

TEST_F(DeviceTest, BeforeTheConfigurationOutputGoesToTheConsole) {
  station_config.bytes[SC_VIDEO_TYPE] = 2;  // not set up yet
  scr_putc('q');
  con_flush();
  EXPECT_EQ(take_console(), "q");
  EXPECT_NE(video_char(0, 0), 'q');
}

TEST_F(DeviceTest, ConsoleBufferGoesOutInBurstsOfEighty) {
  use_terminal();
  for (int i = 0; i < 200; ++i) scr_putc(static_cast<int16_t>('a' + i % 26));
  EXPECT_EQ(fake.console().size(), 160u);  // two full buffers; 40 still held
  con_flush();
  EXPECT_EQ(take_console().size(), 200u);
}

}  // namespace
