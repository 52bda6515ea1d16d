// Program initialisation as a station meets it: program 15 started in the
// module, a station not set up handed to Utility Program 2 through the
// launcher, and a station that waits while another one holds UTCONFIG.DAT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/host_platform.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

const char* kRecordingLauncher = "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > launched.txt\n";

// User and system time of a running process, in clock ticks.
long cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  // Fields from the third on: state is 3, utime 14, stime 15.
  for (int n = 3; n <= 15 && fields >> f; ++n) {
    if (n == 14) utime = std::stol(f);
    if (n == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// UTCONFIG.DAT with record 0 and station 0's record named name.
void write_station_file(const std::string& dir, const std::string& name) {
  std::string file(2 * 810, '\0');
  file.replace(810, name.size(), name);
  file.replace(810 + 786, 8, "06/15/95");
  file.replace(810 + 795, 8, "06/15/95");
  std::ofstream(dir + "/UTCONFIG.DAT", std::ios::binary) << file;
}

}  // namespace

TEST(ProgramInitE2e, AStationNotSetUpIsHandedToUtilityProgram2) {
  const std::string dir = make_temp_dir("undefined");
  write_station_file(dir, "UNDEFINED");
  write_file_text(dir + "/TVMAXC.EXE", kRecordingLauncher, true);
  ProcessSetup setup;
  setup.argv = {TV_EXE_PATH, "TVPR1502.OVR"};
  setup.env = {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}};
  setup.cwd = dir;
  ProcessResult r = run_process(setup);
  EXPECT_EQ(read_file_text(dir + "/launched.txt"), "UTIL0002.EXE|UTIL0202.OVR\n") << r.output;
  EXPECT_EQ(r.status, 0);
}

class HeldStationFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string output;
    install_ = build_test_installation("init", &output);
    ASSERT_FALSE(install_.empty()) << output;
  }
  void SetUp() override {
    ASSERT_FALSE(install_.empty());
    holder_ = open((install_ + "/UTCONFIG.DAT").c_str(), O_RDWR | O_CLOEXEC);  // the station started next must not share it
    ASSERT_GE(holder_, 0);
    // Another station with the file to itself, as Utility Program 2 holds it.
    ASSERT_TRUE(host_share_lock(holder_, true));
    const std::map<std::string, std::string> env = {{"AUSER", install_ + "/"}, {"AFILES", install_ + "/"}};
    ASSERT_TRUE(vt.start({TV_EXE_PATH, "TVPR1502.OVR"}, env, install_));
    ASSERT_TRUE(vt.wait_for_text("The UTCONFIG.DAT file is locked. Another station may be")) << vt.screen_text();
    ASSERT_TRUE(vt.wait_for_text("Press 'Q' to Quit")) << vt.screen_text();
  }
  void TearDown() override {
    if (holder_ >= 0) close(holder_);
  }

  static std::string install_;
  int holder_ = -1;
  VtermSession vt;
};
std::string HeldStationFile::install_;

// The waiting station sleeps between its attempts: over a second of waiting
// it uses a small part of a second of processor time (a station asking at
// full speed uses all of it), and it goes on once the file is free.
TEST_F(HeldStationFile, TheStationWaitsWithoutSpinningAndGoesOnWhenReleased) {
  const long before = cpu_ticks(vt.pid());
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const long after = cpu_ticks(vt.pid());
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  EXPECT_LT(after - before, ticks_per_second / 4) << "processor time while waiting";
  EXPECT_TRUE(vt.running());

  close(holder_);
  holder_ = -1;
  // Released, the station goes on into the program (this installation has
  // no payroll dictionary, which the program then reports).
  ASSERT_TRUE(vt.wait_for_text("File not in the file dictionary.")) << vt.screen_text();
  // Counted in what the station wrote: the program may have cleared the
  // screen since.
  const std::string& written = vt.output();
  size_t notices = 0;
  for (size_t at = written.find("file is locked"); at != std::string::npos; at = written.find("file is locked", at + 1))
    ++notices;
  EXPECT_EQ(notices, 1u) << vt.screen_text();
}

TEST_F(HeldStationFile, QEndsTheWait) {
  vt.send("x");
  vt.settle(100, 500);
  EXPECT_TRUE(vt.running());
  vt.send("Q");
  EXPECT_EQ(vt.wait_exit(), 1) << "the station could not work";
  EXPECT_EQ(vt.screen_text().find("not built yet"), std::string::npos) << vt.screen_text();
}
