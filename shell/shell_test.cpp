// Start-up checks, platform detection, station numbers, dispatch and the exit
// path, on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/reset.h"
#include "services/svc.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_install(&fake);
    runtime_reset(RuntimeStart::kFresh);
  }
  void TearDown() override { plat_install(nullptr); }
  // Runs f; the exit status when it ended the process, -1 when it returned.
  template <class F>
  int exit_status_of(F f) {
    try {
      f();
    } catch (const FakeExit& e) {
      return e.status;
    }
    return -1;
  }
  FakePlatform fake;
};

TEST_F(ShellTest, DosVersionBelow310IsRefused) {
  struct Case {
    uint8_t major, minor;
    bool refused;
  };
  const Case cases[] = {{2, 11, true}, {3, 0, true}, {3, 9, true}, {3, 10, false}, {3, 30, false}, {5, 0, false}};
  for (const auto& c : cases) {
    startup_done = 0;
    fake.console().clear();
    fake.set_dos_version(c.major, c.minor);
    int status = exit_status_of([] { startup_checks(); });
    if (c.refused) {
      EXPECT_EQ(status, 1) << int(c.major) << "." << int(c.minor);
      EXPECT_EQ(fake.console(), "\r\nMSDOS Version must be 3.10 or greater.\r\nExiting to Operating System.\r\n");
    } else {
      EXPECT_EQ(status, -1) << int(c.major) << "." << int(c.minor);
    }
  }
}

TEST_F(ShellTest, DetectsTheOperatingSystemType) {
  EXPECT_EQ(detect_os_type(), OS_DOS);  // the host answers nothing

  fake.set_netware(true, 0x25);
  EXPECT_EQ(detect_os_type(), OS_NETWARE);
  fake.set_netware(false);

  fake.set_vectors(0x12340000, 0x12340010);  // same non-zero segment
  EXPECT_EQ(detect_os_type(), OS_INT7F);
  fake.set_netware(true);
  EXPECT_EQ(detect_os_type(), OS_INT7F);  // the vectors are looked at before the probes count
  fake.set_netware(false);
  fake.set_vectors(0x12340000, 0x43210000);
  EXPECT_EQ(detect_os_type(), OS_DOS);
  fake.set_vectors(0, 0);

  fake.set_concurrent(true, 0x62);
  EXPECT_EQ(detect_os_type(), OS_CONCURRENT);
  fake.set_concurrent(true, 0x30);
  EXPECT_EQ(detect_os_type(), OS_CONCURRENT);
  fake.set_concurrent(true, 0x41);
  EXPECT_EQ(exit_status_of([] { detect_os_type(); }), 1);
  EXPECT_NE(fake.console().find("\r\nConcurrent DOS Version 6.2 (286) and Version 3.0 (386), or greater, is"
                                "\r\nrequired to run Tarvex+ Premier.\r\nExiting to Operating System.\r\n"),
            std::string::npos);
}

TEST_F(ShellTest, NetWareStartUpSetsErrorAndLockModes) {
  fake.set_netware(true, 0x25);
  startup_checks();
  EXPECT_EQ(os_type, OS_NETWARE);
  EXPECT_EQ(max_printer, 3);
  const auto& calls = fake.calls();
  auto at = [&](const char* c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("nw_set_error_mode 1"), at("nw_set_lock_mode 1"));
  EXPECT_LT(at("nw_set_lock_mode 1"), static_cast<long>(calls.size()));
  EXPECT_EQ(init_runtime(), 5);  // connection 0x25, low five bits
}

TEST_F(ShellTest, StationNumberPerOperatingSystemAndTermno) {
  struct Case {
    const char* ostype;
    const char* termno;
    int16_t expected;
  };
  fake.set_netware(true, 0x25);
  fake.set_int7f_station(9);
  fake.set_concurrent(false, 0, 12);
  fake.set_cdos_result(0x99, 12);
  fake.set_machine_name("CLERK");
  const Case cases[] = {
      {nullptr, nullptr, 5},  // detected NetWare
      {nullptr, "7", 7},      // TERMNO wins over the shell
      {"5", nullptr, 0},      {"5", "35", 3},  {"7", nullptr, 9},
      {"9", nullptr, 'C' % 32}, {"23", nullptr, 12}, {"19", nullptr, 0},
      {"8", "64", 0},         {"5", " 33", 1},
  };
  for (const auto& c : cases) {
    startup_done = 0;
    runtime_initialised = 0;
    fake.set_env("OSTYPE", c.ostype);
    fake.set_env("TERMNO", c.termno);
    EXPECT_EQ(init_runtime(), c.expected) << (c.ostype ? c.ostype : "-") << "/" << (c.termno ? c.termno : "-");
  }
}

TEST_F(ShellTest, DirectoryCheckUsesTheStationsTestFileAndLeavesNothing) {
  std::string dir = fake.temp_dir();
  fake.set_env("TERMNO", "3");
  EXPECT_EQ(check_dir_writable(dir.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "Q2YXTF 3.TMP"));

  // Another station holding exactly that name makes the directory unusable.
  std::string held = dir + "Q2YXTF 3.TMP";
  { std::ofstream(held) << "x"; }
  ASSERT_TRUE(fake.hold_open(held.c_str(), false));
  EXPECT_EQ(check_dir_writable(dir.c_str()), -1);
  fake.release_stations();
  EXPECT_EQ(check_dir_writable(dir.c_str()), 0);
}

TEST_F(ShellTest, UnusableEnvironmentDirectoryEndsTheProcess) {
  std::string missing = fake.temp_dir() + "nowhere/";
  fake.set_env("APROGS", missing.c_str());
  EXPECT_EQ(exit_status_of([] { startup_checks(); }), 1);
  EXPECT_NE(fake.console().find("\r\n\r\nInvalid Environment Variable \"APROGS\".\r\nPlease correct and re-try."
                                "\r\nExiting to Operating System.\r\n"),
            std::string::npos)
      << fake.console();

  // A directory the station may not write into is refused the same way.
  startup_done = 0;
  fake.console().clear();
  fake.set_env("APROGS", nullptr);
  fake.set_env("AUSER", fake.temp_dir().c_str());
  fake.fail_next(FakeCall::kCreate, DOS_EACCES, DOSERR_ACCESS_DENIED);
  EXPECT_EQ(exit_status_of([] { startup_checks(); }), 1);
  EXPECT_NE(fake.console().find("Invalid Environment Variable \"AUSER\"."), std::string::npos);
}

TEST_F(ShellTest, SignalsAreRoutedToTheExitPath) {
  init_runtime();
  for (int s = 1; s <= 22; ++s) {
    SignalAction expected = SignalAction::kCatch;
    if (s == 2 || s == 18 || s == 20) expected = SignalAction::kIgnore;
    if (s == 9 || s == 19) expected = SignalAction::kDefault;  // never touched
    EXPECT_EQ(fake.signal_action(s), expected) << s;
  }
  EXPECT_EQ(fake.signal_actions().count(9), 0u);
  EXPECT_EQ(fake.signal_actions().count(19), 0u);

  os_type = OS_TABLE_ONLY;
  char name[64];
  std::strcpy(name, (fake.temp_dir() + "DATA.DAT").c_str());
  int16_t handle = -1;
  ASSERT_EQ(sys_create(name, OPEN_SHARED, &handle), SVC_OK);
  ASSERT_EQ(sys_lock(5, 100, handle), SVC_OK);
  ASSERT_EQ(lock_table_count(), 1);

  SignalHandler handler = fake.signal_handler(15);
  ASSERT_NE(handler, nullptr);
  int status = exit_status_of([&] { handler(15); });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(lock_table_count(), 0);
  EXPECT_NE(fake.console().find("\r\r\n  SIGNAL 15 CAUGHT!\r\r\n"), std::string::npos) << fake.console();
  EXPECT_EQ(fake.signal_action(15), SignalAction::kDefault);
  EXPECT_EQ(runtime_initialised, 0);
}

TEST_F(ShellTest, ExitReleasesEveryHeldLock) {
  fake.set_env("OSTYPE", "8");
  startup_checks();
  char name[64];
  std::strcpy(name, (fake.temp_dir() + "DATA.DAT").c_str());
  int16_t handle = -1;
  ASSERT_EQ(sys_create(name, OPEN_SHARED, &handle), SVC_OK);
  ASSERT_EQ(sys_lock(5, 100, handle), SVC_OK);
  ASSERT_EQ(sys_lock(6, 100, handle), SVC_OK);
  EXPECT_EQ(lock_table_count(), 2);
  EXPECT_EQ(exit_status_of([] { exit_program(0); }), 0);
  EXPECT_EQ(lock_table_count(), 0);
}

TEST_F(ShellTest, ProgramTableLookup) {
  struct Case {
    const char* key;
    int16_t expected;
  };
  const Case cases[] = {{"TVPR15", 16}, {"TVPR05", -6}, {"TVPR00", -1}, {"TVPR58", -37},
                        {"TVPR99", 0},  {"tvpr15", 0},  {"TVMAX.OVR", 0}};
  for (const auto& c : cases) EXPECT_EQ(find_program(c.key), c.expected) << c.key;
}

TEST_F(ShellTest, HandOverTriesTheCurrentDirectoryThenAprogs) {
  std::string progs = fake.temp_dir() + "suite/";
  std::filesystem::create_directory(progs);
  fake.set_env("APROGS", progs.c_str());
  int16_t status = 0;
  run_program("C:\\APPS\\TVPR1002.OVR", &status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(fake.exec_calls().size(), 2u);
  const auto& first = fake.exec_calls()[0];
  EXPECT_EQ(first.path, "TVMAXC.EXE");
  EXPECT_EQ(first.argv, (std::vector<std::string>{"TVMAXC.EXE", "C:\\APPS\\TVPR0202.EXE", "C:\\APPS\\TVPR1002.OVR"}));
  EXPECT_EQ(fake.exec_calls()[1].path, progs + "TVMAXC.EXE");
  EXPECT_EQ(fake.exec_calls()[1].argv[0], progs + "TVMAXC.EXE");
  EXPECT_EQ(runtime_initialised, 1);  // set up again after the failed hand-over
}

TEST_F(ShellTest, HandOverWithoutMemoryEndsTheProcess) {
  fake.set_exec_error(DOS_ENOMEM);
  int16_t status = 0;
  EXPECT_EQ(exit_status_of([&] { run_program("TBUT0202.OVR", &status); }), 1);
  EXPECT_EQ(fake.exec_calls().size(), 1u);
  EXPECT_NE(fake.console().find("\r\n\aInsufficient Memory Available. (TVMAXC.EXE)"), std::string::npos);
}

TEST_F(ShellTest, UnnamedProgramOfThisApplicationCannotBeStarted) {
  const char* names[] = {"TVPR9902.OVR", "TVPR15.OVR", ""};
  for (const char* name : names) {
    int16_t status = 0;
    run_program(name, &status);
    EXPECT_EQ(status, 1) << name;
  }
  EXPECT_TRUE(fake.exec_calls().empty());
}

TEST(EnvAtoi, ReadsLikeTheLibrary) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {{"35", 35}, {"  7", 7}, {"-3", -3}, {"+12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0},
                        {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(env_atoi(c.text), c.expected) << (c.text ? c.text : "null");
}

}  // namespace
