// Chaining: requests become program file names with the company's
// directories, and everything the program held is released.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "screen/testsupport_menu.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/chain.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

using menufix::put32;
using menufix::write;

// An installation with the payroll application for station 0 under company
// 01; program p of the company lives in path-table entry paths[p].
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_install(&fake);
    runtime_reset(RuntimeStart::kFresh);
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());

    menufix::write_payroll_app_table(dir);
    menufix::write_path_table(dir, {"/other/", "", "C:\\PAY\\"});

    std::vector<uint8_t> data_set(216 * 3, 0);
    data_set[216 + 0] = 3;   // the module menu
    data_set[216 + 10] = 1;  // program 10
    data_set[216 + 12] = 9;  // beyond the path table
    write(dir + "TVPR01DS.DAT", data_set);
  }
  void TearDown() override { plat_install(nullptr); }
  // The next program a request leads to.
  std::string chained(const char* request) {
    char text[16];
    std::strcpy(text, request);
    try {
      chain_to(text);
    } catch (const DispatcherReturn& r) {
      EXPECT_EQ(r.value, 1);
      return program_block.next_program;
    } catch (const FakeExit& e) {
      ADD_FAILURE() << request << " ended the process: " << fake.console();
      return {};
    }
    ADD_FAILURE() << "chain_to returned";
    return {};
  }
  FakePlatform fake;
  std::string dir;
};

TEST_F(ChainTest, RequestsBecomeProgramFileNames) {
  struct Case {
    const char* request;
    const char* next;
  };
  const Case cases[] = {
      {"mainmenu", "TVMAX.OVR"},
      {"P00", "C:\\PAY\\TVPR0002.OVR"},
      {"p10", "/other/TVPR1002.OVR"},
      {"PTVPR15", "C:\\PAY\\TVPR0002.OVR"},  // not available: the module menu instead
      {"PVMAX03", "VMAX0302.OVR"},            // not a lettered application: not looked up
      {"PTVPR12", "<progs>TVPR1202.OVR"},     // entry beyond the table: APROGS
      {"PTVPR150", "C:\\PAY\\TVPR0002.OVR"},  // not a valid request
  };
  std::string progs = dir + "progs/";
  std::filesystem::create_directory(progs);
  fake.set_env("APROGS", progs.c_str());
  for (const auto& c : cases) {
    std::string next = c.next;
    if (next.rfind("<progs>", 0) == 0) next = progs + next.substr(7);
    EXPECT_EQ(chained(c.request), next) << c.request;
  }
}

TEST_F(ChainTest, ModuleMenuNotAvailableLeadsToTheMainMenu) {
  std::vector<uint8_t> data_set(216 * 3, 0);
  write(dir + "TVPR01DS.DAT", data_set);
  EXPECT_EQ(chained("P15"), "TVMAX.OVR");
  EXPECT_EQ(chained("P00"), "TVMAX.OVR");
}

// A data set that cannot be opened is reported with place 65: the module
// menu goes on without a prefix, any other program falls back to the module
// menu. One that cannot be read is reported the same way and the program is
// taken from the current directory.
TEST_F(ChainTest, DataSetFailuresAreReportedWithPlace65) {
  struct Case {
    bool truncated;  // a data set shorter than its records, else none
    const char* request;
    const char* next;
    const char* report;
  };
  const Case cases[] = {
      {false, "P00", "TVPR0002.OVR", ":65/1-"},
      {false, "P10", "TVPR0002.OVR", ":65/1-"},
      {true, "P10", "TVPR1002.OVR", ":65/5-"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir + "TVPR01DS.DAT");
    if (c.truncated) write(dir + "TVPR01DS.DAT", std::vector<uint8_t>(3, 0));
    fake.console().clear();
    message_line_flag = 0;
    fake.feed_keys("\r\r\r\r");
    EXPECT_EQ(chained(c.request), c.next) << c.request;
    EXPECT_NE(fake.console().find(c.report), std::string::npos) << c.request << ": " << fake.console();
  }
}

TEST_F(ChainTest, ReleasesFilesLocksAndHeap) {
  fake.set_env("OSTYPE", "8");
  startup_checks();
  char name[80];
  std::strcpy(name, (dir + "WORK.DAT").c_str());
  int16_t handle = -1;
  ASSERT_EQ(sys_create(name, OPEN_SHARED, &handle), SVC_OK);
  ASSERT_GE(handle, 3);
  ASSERT_EQ(sys_lock(1, 10, handle), SVC_OK);
  void* block = mem_alloc(100);
  ASSERT_NE(block, nullptr);

  EXPECT_EQ(chained("MAINMENU"), "TVMAX.OVR");
  EXPECT_EQ(lock_table_count(), 0);
  EXPECT_EQ(sys_close(handle), SVC_BAD_HANDLE);  // already closed by the chain
  EXPECT_EQ(heap_offset(mem_alloc(100)), 6);    // the heap starts again at the bottom
}

}  // namespace
