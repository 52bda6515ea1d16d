// The start-up checks run before the first service of a process.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "services/svc.h"
#include "services/testsupport_services.h"

namespace {

using FileServicesTest = ServicesTest;

TEST_F(FileServicesTest, FirstCallRunsTheStartupChecks) {
  startup_done = 0;
  char date[9];
  char time[6];
  EXPECT_EQ(sys_date_time(date, time), SVC_OK);
  EXPECT_EQ(startup_done, 1);
  // Detection ran through the platform (the NetWare probes come first).
  EXPECT_GE(count_calls("nw_probe"), 1) << call_log();
}

}  // namespace
