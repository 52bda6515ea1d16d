// Ctrl-Z at the prompts of every screen offers the abort prompt.
#include "dialogs/testsupport_messages.h"

#include <gtest/gtest.h>

#include "dialogs/messages.h"

namespace {

TEST_F(MessagesTest, CtrlZAtThePromptsOffersTheAbortPrompt) {
  use_video();
  // The keys run out while the abort prompt waits: the screen as it stood.
  fake.set_signal(1, SignalAction::kDefault, nullptr);
  fake.feed_keys("\x1a");
  EXPECT_THROW(wait_rtn(), FakeExit);
  EXPECT_EQ(row(23), "Abort exit, Quit, Product menu, Module menu:_");
  EXPECT_EQ(row(22), "Please Enter RTN To Continue:");

  restart();
  fake.feed_keys("\x1a" "ax");  // A goes on: the prompt waits again
  EXPECT_EQ(wait_rtn(), 0);
  EXPECT_EQ(row(23), "");
  fake.feed_keys("\x1a" "ay\r");
  EXPECT_EQ(confirm_yes_no(), 1);
  // Once something is typed the key is no longer the abort key.
  fake.feed_keys("y\x1a\r");
  EXPECT_EQ(confirm_yes_no(), 1);
}

}  // namespace
