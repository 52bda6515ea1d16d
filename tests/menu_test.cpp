// Menus on a colour-video station of program 15 of the payroll application,
// with an installation whose data set places every program under /pay/.
#include "screen/menu.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "runtime/process.h"
#include "shell/program.h"

namespace {

// Stores v high byte first, whatever the host's byte order: 413 becomes 00 00 01 9D. The caller
// must leave four bytes from at onwards inside the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Replaces the whole file. The temporary stream closes with the statement, so the file can be read
// as soon as this returns.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MenuTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_video(VIDEO_COLOUR);
    xterm::install_keys();
    station_number = 0;
    // The block is global; starting from an empty one keeps a next_program left by an earlier
    // chain out of this test.
    program_block = ProgramBlock{};
    std::strcpy(program_block.app_id, "TVPR");
    std::strcpy(program_block.version, "02.04");
    program_block.program_number = 15;
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    fake.set_env("AFILES", dir.c_str());
    // Help files without texts: F1 finds none and says nothing.
    helpfix::write_help_file(dir + "TVPRHELP.DAT", {});

    // Two records of 128 bytes. Record 0 is a header with the number of the last record at offset
    // 12, here 1; record 1 holds the application id and, from byte 5, the company, each with its
    // terminating zero. The path file below has the same header in records of 52 bytes.
    std::vector<uint8_t> apps(128 * 2, 0);
    put32(apps, 12, 1);
    std::memcpy(&apps[128], "TVPR", 5);
    std::memcpy(&apps[128 + 5], "01", 3);
    write(dir + "UTAPPLTB.DAT", apps);
    std::vector<uint8_t> paths(52 * 2, 0);
    put32(paths, 12, 1);
    std::strcpy(reinterpret_cast<char*>(&paths[52]), "/pay/");
    write(dir + "UTPATHTB.DAT", paths);
    std::vector<uint8_t> data_set(216 * 3, 0);
    // One byte for each program number from 0 to 99, all naming record 1 of the path file, which
    // is "/pay/". This is where the prefix in the expected program names comes from.
    for (int p = 0; p < 100; ++p) data_set[216 + p] = 1;
    write(dir + "TVPR01DS.DAT", data_set);
  }
  void TearDown() override {
    program_block = ProgramBlock{};
    ScreenTest::TearDown();
  }

  // Entry 0 of choices is a filler, so the count passed is one less than the size and a result of
  // 1 means choices[1]; 0 is left for Quit. The keys must settle the menu, or it reads past them
  // and FakeExit comes out of here.
  int16_t select(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    fake.feed_keys(keys);
    return menu_select(choices.data(), static_cast<int16_t>(choices.size() - 1), type);
  }
  // The program the answer chains to, "" when the menu returned instead.
  std::string chained(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    try {
      const int16_t got = select(choices, type, keys);
      // A plain return means that no chain took place, so it fails the test, and the empty string
      // returned below fails the caller's comparison too.
      ADD_FAILURE() << keys << " returned " << got;
    } catch (const DispatcherReturn&) {
      return program_block.next_program;
    } catch (const FakeExit& e) {
      ADD_FAILURE() << keys << " ended the process: " << e.status << " " << row_text(23);
    }
    return {};
  }
  // Runs the menu until the keys run out, the terminal hanging up with the
  // screen as it stood at the last read.
  void until_hang_up(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    // Signal 1 is the hang-up. With its default action, running out of keys ends the process with
    // status 255, which tells this ending from a fatal message's status 1.
    fake.set_signal(1, SignalAction::kDefault, nullptr);
    try {
      select(choices, type, keys);
      ADD_FAILURE() << keys << " returned";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, 255);
    }
  }

  // Reads the 80 cells of the row from the video memory and drops trailing blanks, so expected
  // texts are written without padding and a blank row gives "".
  std::string row_text(int r) {
    std::string t;
    for (int c = 0; c < 80; ++c) t += static_cast<char>(video_char(r, c));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }

  std::string dir;
};

const std::vector<const char*> kCalculate = {"", "Calculate"};

TEST_F(MenuTest, ThePromptNamesTheChoicesAndTheFieldFollowsIt) {
  until_hang_up(kCalculate, MENU_SUB, "CX\r");  // CX matches nothing: a new pass
  EXPECT_EQ(row_text(22), "Select- Quit,Calculate:" + std::string(15, '_'));
  // "Select- Quit,Calculate:" is 23 characters long, so the field begins in the very next column.
  EXPECT_EQ(window_contexts[0].col, 23);
}

TEST_F(MenuTest, TheBeginningOfANameInEitherCaseChoosesIt) {
  // The last two entries give a refused answer first, CX and then a bare Return; the menu must ask
  // again and take the C that follows.
  const char* const answers[] = {"C\r", "CALC\r", "CALCULATE\r", "calc\r", "CX\rC\r", "\r" "c\r"};
  for (const char* keys : answers) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(select(kCalculate, MENU_SUB, keys), 1);
    EXPECT_EQ(row_text(22), "Calculate Selected.");
  }
  // The result 0 comes from the Q, which proves that the first answer was refused; had it been
  // taken, the result would be 1.
  EXPECT_EQ(select(kCalculate, MENU_SUB, "CALCULATEX\rQ\r"), 0);  // longer than the name
}

TEST_F(MenuTest, QuitReturnsOrChainsByTheMenuType) {
  EXPECT_EQ(select(kCalculate, MENU_SUB, "Q\r"), 0);
  EXPECT_EQ(row_text(22), "Quit Selected.");
  EXPECT_EQ(select(kCalculate, MENU_NO_JUMP, "QUIT\r"), 0);
  // The menu type decides what Quit does: the two calls above return 0, while this type chains to
  // program 0 of the application and the next one to TVMAX.OVR, which gets no path.
  EXPECT_EQ(chained(kCalculate, MENU_MAIN, "q\r"), "/pay/TVPR0002.OVR");
  EXPECT_EQ(chained(kCalculate, MENU_TO_SYSTEM, "Q\r"), "TVMAX.OVR");
  until_hang_up(kCalculate, 7, "Q\r");  // an unknown type quits nowhere
  EXPECT_EQ(row_text(22), "Select- Quit,Calculate:" + std::string(15, '_'));
}

TEST_F(MenuTest, PAndANumberJumpToAnotherProgram) {
  struct Case {
    const char* keys;
    const char* next;
  };
  // The expected names are built from the application id, the program number in two digits and
  // "02", so P5 gives TVPR, 05, 02. In the entry with several answers only the final P5 may chain;
  // a malformed answer that was accepted would show up as another name.
  const Case cases[] = {
      {"P5\r", "/pay/TVPR0502.OVR"},
      {"p12\r", "/pay/TVPR1202.OVR"},
      {"PTVPR12\r", "/pay/TVPR1202.OVR"},
      {"PTVPR\r", "/pay/TVPR0002.OVR"},     // no digits: program 0
      {"PVMAX03\r", "VMAX0302.OVR"},         // another application, not looked up
      {"PTVPR123\rP123\rP\rP-1\rPTV5R\rP5\r", "/pay/TVPR0502.OVR"},  // lengths 8 and 4, malformed: ignored
      {"PV2MX01\r", "V2MX0102.OVR"},         // the id's second character may be a digit
  };
  for (const Case& c : cases) EXPECT_EQ(chained(kCalculate, MENU_MAIN, c.keys), c.next) << c.keys;
}

TEST_F(MenuTest, TheAnswersOfThePChoiceChooseIt) {
  const std::vector<const char*> choices = {"", "Calculate", "Print", "Post"};
  EXPECT_EQ(select(choices, MENU_SUB, "P\r"), 2);
  EXPECT_EQ(row_text(22), "Print Selected.");
  EXPECT_EQ(select(choices, MENU_SUB, "PR\r"), 2);
  EXPECT_EQ(select(choices, MENU_SUB, "PRINT\r"), 2);
  // Only the first P-choice is compared; P3 is a jump.
  EXPECT_EQ(chained(choices, MENU_SUB, "PO\rP3\r"), "/pay/TVPR0302.OVR");
}

TEST_F(MenuTest, AMenuWithoutJumpsRefusesThemWithMessage413) {
  // Records of 68 bytes numbered from 0, so message 413 needs 414 of them, and the header gives
  // 413 as the last.
  std::vector<uint8_t> messages(68 * 414, 0);
  put32(messages, 12, 413);
  messages[68 * 413] = 'F';  // fatal: the process ends with the line on the screen
  // The text starts at byte 3 of the record; 20 bytes are its 19 characters and the terminating
  // zero.
  std::memcpy(&messages[68 * 413 + 3], "Not from this menu.", 20);
  write(dir + "UTMESSAG.DAT", messages);
  try {
    select(kCalculate, MENU_NO_JUMP, "P5\r");
    ADD_FAILURE() << "returned";
  } catch (const FakeExit& e) {
    // Status 1 is the fatal message's ending; 255 would mean that the menu had ignored P5 and run
    // out of keys.
    EXPECT_EQ(e.status, 1);
  } catch (const DispatcherReturn&) {
    ADD_FAILURE() << "jumped to " << program_block.next_program;
  }
  EXPECT_NE(row_text(23).find("TVPR15:02.04:21/413F-Not from this menu."), std::string::npos) << row_text(23);
}

TEST_F(MenuTest, ANumberedMenuTakesNumbersBelow100) {
  const std::vector<const char*> choices = {"", "Add", "Browse", "#"};
  // A number n comes back as n plus the number of choices, here 3: 7 gives 10, 0 gives 3 and 99
  // gives 102. 100 is refused and the menu asks again. Results 1 and 2 stay free for the named
  // choices.
  EXPECT_EQ(select(choices, MENU_SUB, "7\r"), 10);
  EXPECT_EQ(select(choices, MENU_SUB, "0\r"), 3);
  EXPECT_EQ(select(choices, MENU_SUB, "100\r99\r"), 102);
  EXPECT_EQ(select(choices, MENU_SUB, "b\r"), 2);
  // Numbers mean nothing in a menu without "#".
  EXPECT_EQ(select({"", "Add", "Browse"}, MENU_SUB, "7\rQ\r"), 0);

  // Typing the "#" itself chooses nothing: it brings up the request for a number on row 23 and the
  // menu goes on waiting.
  until_hang_up(choices, MENU_SUB, "#\r");
  EXPECT_EQ(row_text(23), "Please Enter A Number From The Above Menu");
  EXPECT_EQ(video_attr(23, 0), 0x0F);
  EXPECT_EQ(message_line_flag, 1);
  EXPECT_EQ(row_text(22), "Select- Quit,Add,Browse,#:" + std::string(15, '_'));
}

TEST_F(MenuTest, HelpIsAskedForAndThePromptShownAgain) {
  // No help texts yet: F1 comes back to the prompt.
  EXPECT_EQ(select(kCalculate, MENU_SUB, std::string(xterm::F1) + "C\r"), 1);
}

TEST_F(MenuTest, AVeryLongListIsCutToLeaveRoomForTheField) {
  const std::vector<const char*> choices = {"", "Calculate Taxes", "Deductions Report", "Employee Listing",
                                            "Year End Update", "Zap"};
  until_hang_up(choices, MENU_SUB, "");
  const std::string prompt = "Select- Quit,Calculate Taxes,Deductions Report,Employee Listing,Year End Update,Zap:";
  // The prompt is cut to 64 characters, which here ends just after "Employee Listing,". With the
  // 15 positions of the field that fills 79 of the 80 columns.
  EXPECT_EQ(row_text(22), prompt.substr(0, 64) + std::string(15, '_'));
  EXPECT_EQ(select(choices, MENU_SUB, "Z\r"), 5);  // cut from the prompt, still a choice
}

TEST(Upcase, LettersOnly) {
  char text[] = "abc-XyZ 09{}";
  // This compares pointers: the string is changed in place and the argument itself is returned, so
  // the text must be a writable array.
  EXPECT_EQ(upcase_string(text), text);
  EXPECT_STREQ(text, "ABC-XYZ 09{}");
  EXPECT_EQ(upcase_char('q'), 'Q');
  EXPECT_EQ(upcase_char('Q'), 'Q');
  // The backquote and the brace are the direct neighbours of a and z in ASCII, so these two lines
  // check both ends of the range.
  EXPECT_EQ(upcase_char('`'), '`');
  EXPECT_EQ(upcase_char('{'), '{');
  // Special keys have negative codes, which must pass through unchanged, as must codes above ASCII
  // such as 0xE4.
  EXPECT_EQ(upcase_char(-12), -12);
  EXPECT_EQ(upcase_char(0xE4), 0xE4);
}

}  // namespace
