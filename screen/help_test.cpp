// Help texts on a colour-video station of the fake platform, over help
// files written byte by byte from their layout. Keys are fed ahead but
// never reported as waiting; when they run out the call ends where it
// reads, with the screen as it stood.
#include "screen/help.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screen/menu.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_help_show.h"
#include "screen/window.h"

namespace {

using namespace helpfix;

TEST_F(HelpTest, HelpComesFromTheCommonFileOnlyForTheSuitesOwnKeys) {
  helpfix::write_help_file(dir + "UTILHELP.DAT", {{0, 0, 'X', 0, {"Common standard keys"}},
                                                  {0, 0, 'W', 0, {"Common list help"}},
                                                  {0, 0, 'O', 0, {"Common menu, never shown"}}});
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 0, 'O', 0, {"Payroll main menu"}},
                                                  {0, 15, 'X', 0, {"Calculate menu"}},
                                                  {15, 1, 'V', 1, {"First pay date"}},
                                                  {0, 0, 'X', 0, {"Payroll standard keys, never shown"}}});
  struct Case {
    int16_t program, section;
    char letter;
    int16_t number;
    const char* shown;
  } const cases[] = {
      {0, 0, 'X', 0, "Common standard keys"}, {0, 0, 'W', 0, "Common list help"},
      {0, 0, 'O', 0, "Payroll main menu"},    {0, 15, 'X', 0, "Calculate menu"},
      {15, 1, 'V', 1, "First pay date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fake.feed_keys("x");
    EXPECT_EQ(help_show(c.program, c.section, c.letter, c.number), 0);
    EXPECT_EQ(window_level, 0);
    fake.feed_keys("");
    EXPECT_THROW(help_show(c.program, c.section, c.letter, c.number), FakeExit);
    EXPECT_EQ(row(10).substr(10, std::strlen(c.shown) + 1), std::string(c.shown) + " ");
    win_release_popups();
    win_screen_reset();
  }
  // No such text: -1, and nothing is shown.
  fake.video_output().clear();
  EXPECT_EQ(help_show(15, 1, 'V', 2), -1);
  EXPECT_EQ(help_show(0, 0, 'Z', 0), -1);
  EXPECT_EQ(fake.video_output(), "");

  // F1 at the menu of program 15 asks for program 0, section 15, letter X.
  static const char* const choices[] = {"", "Calculate"};
  fake.feed_keys(std::string(xterm::F1) + "x" + "Q\r");
  EXPECT_EQ(menu_select(choices, 1, MENU_SUB), 0);
  fake.feed_keys(xterm::F1);
  EXPECT_THROW(menu_select(choices, 1, MENU_SUB), FakeExit);
  EXPECT_EQ(row(10).substr(10, 15), "Calculate menu ");
}

TEST_F(HelpTest, AHelpTextOfFortyLinesPagesEighteenAtATime) {
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 15, 'X', 0, numbered_lines(40, "Menu")},
                                                  {0, 16, 'X', 0, {"Other text"}}});
  // Down twice: lines 37 to 40 on the last page, then it stays.
  fake.feed_keys(down(3));
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  // 18 lines: the window at row 10 - 19 / 2 = 1.
  EXPECT_EQ(row(2).substr(10, 13), "Menu line 37 ");
  EXPECT_EQ(row(5).substr(10, 13), "Menu line 40 ");
  EXPECT_EQ(row(6).substr(9, 2), "| ");
  EXPECT_EQ(row(20).substr(10, 25), "Up/Dn Arrows to see more.");
  EXPECT_EQ(row(21).substr(14, 16), "F1=Standard Keys");
  win_release_popups();
  win_screen_reset();
  // A line count larger than the text stops at the text's last record.
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 15, 'X', 0, {"One", "Two"}, 40},
                                                  {0, 16, 'X', 0, {"Not this text"}}});
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  EXPECT_EQ(row(10).substr(10, 3), "One");
  EXPECT_EQ(row(11).substr(10, 3), "Two");
  EXPECT_EQ(row(12).substr(10, 36), std::string(33, ' ') + "Tou");
}

TEST_F(HelpTest, AThreeLineTextWhoseThirdRecordCannotBeReadShowsTwo) {
  const std::string path = dir + "TVPRHELP.DAT";
  helpfix::write_help_file(path, {{0, 15, 'X', 0, {"First", "Second", "Third"}}});
  std::filesystem::resize_file(path, 70 * 3 + 10);
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  // Two lines: the window at row 10 - 3 / 2 = 9.
  EXPECT_EQ(row(10).substr(10, 6), "First ");
  EXPECT_EQ(row(11).substr(10, 7), "Second ");
  EXPECT_EQ(row(12).substr(10, 60), std::string(33, ' ') + "Touch any key to continue: ");
}

TEST_F(HelpTest, WithAhelpSetTheKeyIsShownUntilEscape) {
  fake.set_env("AHELP", "1");
  fake.feed_keys(std::string("xq\r") + ESC);
  EXPECT_EQ(help_show(90, 2, 'V', 3), 0);
  EXPECT_EQ(window_level, 0);
  EXPECT_FALSE(fake.key_waiting()) << "every key up to Escape was read";
  fake.feed_keys("x");
  EXPECT_THROW(help_show(90, 2, 'V', 3), FakeExit);
  EXPECT_EQ(row(8).substr(10), "+" + std::string(59, '=') + "+");
  const std::string rows[] = {"Help for application:TVPR:", "         Program:90:", "         Section:2:",
                              "   Data or Value:V:", "     Data Number:3:"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(row(9 + k).substr(11, rows[k].size() + 1), rows[k] + " ");
  EXPECT_EQ(row(14).substr(11, 10), "<ESC>=Quit");
  EXPECT_EQ(row(15).substr(10), "+" + std::string(59, '=') + "+");
}

// Records written by help_encode are the stored layout (the tests' own
// writer of help files) and help_show finds and shows them.
TEST_F(HelpTest, EncodedHelpLinesAreTheStoredRecordsAndShowAsTheirText) {
  const std::string longest(HR_TEXT_SIZE, 'w');
  const std::vector<helpfix::Text> texts = {{0, 15, 'X', 0x0102, {"First line", "Second line", longest}},
                                            {15, 1, 'V', 7, {"Pay date"}, 4}};
  std::string records;
  for (const helpfix::Text& t : texts)
    for (size_t k = 0; k < t.lines.size(); ++k) {
      const HelpLine line{static_cast<uint8_t>(t.program), static_cast<uint8_t>(t.section), t.letter,
                          static_cast<uint16_t>(t.number), static_cast<uint8_t>(k + 1),
                          static_cast<uint8_t>(t.line_count >= 0 ? t.line_count : static_cast<int>(t.lines.size())),
                          t.lines[k].c_str()};
      uint8_t r[HELP_RECORD_SIZE];
      std::memset(r, 0xEE, sizeof r);
      help_encode(line, r);
      records.append(r, r + sizeof r);
    }
  const std::string file = helpfix::help_file(texts);
  ASSERT_EQ(records, file.substr(HELP_RECORD_SIZE));
  std::ofstream(dir + "TVPRHELP.DAT", std::ios::binary | std::ios::trunc) << file;
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0x0102), FakeExit);
  // Three lines: the window at row 10 - 4 / 2 = 8.
  EXPECT_EQ(row(9).substr(10, 11), "First line ");
  EXPECT_EQ(row(10).substr(10, 12), "Second line ");
  EXPECT_EQ(row(11).substr(10, HR_TEXT_SHOWN + 1), std::string(HR_TEXT_SHOWN, 'w') + "|");
}

}  // namespace
