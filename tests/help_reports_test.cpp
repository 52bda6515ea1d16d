// Help with the whole run time: a help file that is missing or cannot be
// read is reported through the dialogs; without a message file the report
// waits for Return.
#include "screen/help.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dialogs/messages.h"
#include "runtime/hooks.h"
#include "screen/testsupport_help_show.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

using namespace helpfix;

class HelpReportTest : public HelpTest {
 protected:
  void SetUp() override {
    HelpTest::SetUp();
    message_cache_loaded = 0;
  }
};

TEST_F(HelpReportTest, AMissingOrUnreadableHelpFileIsReported) {
  // The message file is missing too: the report waits for return.
  fake.feed_keys("\r");
  EXPECT_EQ(help_show(0, 15, 'X', 0), SVC_NOT_FOUND);
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  EXPECT_EQ(row(23).substr(0, 17), "TVPR15:02.04:0/1-");
  // A header that cannot be read: one report, of help's own.
  std::ofstream(dir + "UTILHELP.DAT", std::ios::binary) << "short";
  message_line_flag = 0;
  fake.feed_keys("\r");
  EXPECT_EQ(help_show(0, 0, 'X', 0), SVC_SHORT);
  EXPECT_EQ(window_level, 0);
  EXPECT_FALSE(fake.key_waiting());
  message_line_flag = 0;
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 0, 'X', 0), FakeExit);
  EXPECT_EQ(row(23).substr(0, 19), "TVPR15:02.04:149/5-");
}

}  // namespace
