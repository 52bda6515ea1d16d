// The console's formatted output.
#include "screen/console.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "runtime/reset.h"

namespace {

TEST(Xprintf, SendsACarriageReturnBeforeEveryLineFeedAndFlushes) {
  FakePlatform fake;
  plat_install(&fake);
  runtime_reset();
  EXPECT_EQ(xprintf("a\nb%d\n\n", 5), 0);
  // Nothing is left in the console buffer: it has all reached the console.
  EXPECT_EQ(fake.console(), "a\r\nb5\r\n\r\n");
  plat_install(nullptr);
}

}  // namespace
