// Menus with the whole run time: Quit and P with a program number chain
// to another program through the shell, and a menu without jumps refuses
// them with the dialogs' message 413.
#include "screen/menu.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/program_block.h"
#include "screen/testsupport_menu.h"
#include "shell/program.h"

namespace {

using namespace menufix;

class MenuJumpTest : public MenuTest {
 protected:
  // The program the answer chains to, "" when the menu returned instead.
  std::string chained(const std::vector<const char*>& choices, int16_t type, const std::string& keys) {
    try {
      const int16_t got = select(choices, type, keys);
      ADD_FAILURE() << keys << " returned " << got;
    } catch (const DispatcherReturn&) {
      return program_block.next_program;
    } catch (const FakeExit& e) {
      ADD_FAILURE() << keys << " ended the process: " << e.status << " " << row_text(23);
    }
    return {};
  }
};

TEST_F(MenuJumpTest, QuitReturnsOrChainsByTheMenuType) {
  EXPECT_EQ(select(kCalculate, MENU_SUB, "Q\r"), 0);
  EXPECT_EQ(row_text(22), "Quit Selected.");
  EXPECT_EQ(select(kCalculate, MENU_NO_JUMP, "QUIT\r"), 0);
  EXPECT_EQ(chained(kCalculate, MENU_MAIN, "q\r"), "/pay/TVPR0002.OVR");
  EXPECT_EQ(chained(kCalculate, MENU_TO_SYSTEM, "Q\r"), "TVMAX.OVR");
  until_hang_up(kCalculate, 7, "Q\r");  // an unknown type quits nowhere
  EXPECT_EQ(row_text(22), "Select- Quit,Calculate:" + std::string(15, '_'));
}

TEST_F(MenuJumpTest, PAndANumberJumpToAnotherProgram) {
  struct Case {
    const char* keys;
    const char* next;
  };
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

TEST_F(MenuJumpTest, TheAnswersOfThePChoiceChooseIt) {
  const std::vector<const char*> choices = {"", "Calculate", "Print", "Post"};
  EXPECT_EQ(select(choices, MENU_SUB, "P\r"), 2);
  EXPECT_EQ(row_text(22), "Print Selected.");
  EXPECT_EQ(select(choices, MENU_SUB, "PR\r"), 2);
  EXPECT_EQ(select(choices, MENU_SUB, "PRINT\r"), 2);
  // Only the first P-choice is compared; P3 is a jump.
  EXPECT_EQ(chained(choices, MENU_SUB, "PO\rP3\r"), "/pay/TVPR0302.OVR");
}

TEST_F(MenuJumpTest, AMenuWithoutJumpsRefusesThemWithMessage413) {
  std::vector<uint8_t> messages(68 * 414, 0);
  put32(messages, 12, 413);
  messages[68 * 413] = 'F';  // fatal: the process ends with the line on the screen
  std::memcpy(&messages[68 * 413 + 3], "Not from this menu.", 20);
  write(dir + "UTMESSAG.DAT", messages);
  try {
    select(kCalculate, MENU_NO_JUMP, "P5\r");
    ADD_FAILURE() << "returned";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  } catch (const DispatcherReturn&) {
    ADD_FAILURE() << "jumped to " << program_block.next_program;
  }
  EXPECT_NE(row_text(23).find("TVPR15:02.04:21/413F-Not from this menu."), std::string::npos) << row_text(23);
}

}  // namespace
