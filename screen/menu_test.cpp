// Menus on a colour-video station of program 15 of the payroll application,
// with an installation whose data set places every program under /pay/.
#include "screen/menu.h"

#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_menu.h"
#include "screen/window.h"

namespace {

using namespace menufix;

TEST_F(MenuTest, ThePromptNamesTheChoicesAndTheFieldFollowsIt) {
  until_hang_up(kCalculate, MENU_SUB, "CX\r");  // CX matches nothing: a new pass
  EXPECT_EQ(row_text(22), "Select- Quit,Calculate:" + std::string(15, '_'));
  EXPECT_EQ(window_contexts[0].col, 23);
}

TEST_F(MenuTest, TheBeginningOfANameInEitherCaseChoosesIt) {
  const char* const answers[] = {"C\r", "CALC\r", "CALCULATE\r", "calc\r", "CX\rC\r", "\r" "c\r"};
  for (const char* keys : answers) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(select(kCalculate, MENU_SUB, keys), 1);
    EXPECT_EQ(row_text(22), "Calculate Selected.");
  }
  EXPECT_EQ(select(kCalculate, MENU_SUB, "CALCULATEX\rQ\r"), 0);  // longer than the name
}

TEST_F(MenuTest, ANumberedMenuTakesNumbersBelow100) {
  const std::vector<const char*> choices = {"", "Add", "Browse", "#"};
  EXPECT_EQ(select(choices, MENU_SUB, "7\r"), 10);
  EXPECT_EQ(select(choices, MENU_SUB, "0\r"), 3);
  EXPECT_EQ(select(choices, MENU_SUB, "100\r99\r"), 102);
  EXPECT_EQ(select(choices, MENU_SUB, "b\r"), 2);
  // Numbers mean nothing in a menu without "#".
  EXPECT_EQ(select({"", "Add", "Browse"}, MENU_SUB, "7\rQ\r"), 0);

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
  EXPECT_EQ(row_text(22), prompt.substr(0, 64) + std::string(15, '_'));
  EXPECT_EQ(select(choices, MENU_SUB, "Z\r"), 5);  // cut from the prompt, still a choice
}

TEST(Upcase, LettersOnly) {
  char text[] = "abc-XyZ 09{}";
  EXPECT_EQ(upcase_string(text), text);
  EXPECT_STREQ(text, "ABC-XYZ 09{}");
  EXPECT_EQ(upcase_char('q'), 'Q');
  EXPECT_EQ(upcase_char('Q'), 'Q');
  EXPECT_EQ(upcase_char('`'), '`');
  EXPECT_EQ(upcase_char('{'), '{');
  EXPECT_EQ(upcase_char(-12), -12);
  EXPECT_EQ(upcase_char(0xE4), 0xE4);
}

}  // namespace
