// The file dictionary with the whole run time: opens that chain to the
// module menu when a file cannot be found or read (a chain returns to the
// shell's dispatcher), the report that names the file in the dialogs'
// window, and the work file named after the station that the run time's
// start finds (TERMNO).
#include "records/dict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "platform/fake_platform.h"
#include "records/testsupport_dict.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/device.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/program.h"

namespace {

using namespace dictfix;

class DictRuntimeTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    message_cache_loaded = 0;
  }
  // True when it chained away (to the module menu).
  bool open(FileRequest* requests, int16_t* result) override {
    try {
      *result = dict_open_files("TVPR", "01", requests);
    } catch (const DispatcherReturn&) {
      return true;
    }
    return false;
  }
};

TEST_F(DictRuntimeTest, WithoutAuserTheDictionaryIsInTheCurrentDirectory) {
  write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}), trailer(1)});
  write_data("data/", "TVPR0101.DAT", 20);
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fake.set_env("AUSER", nullptr);
  int16_t h = -1;
  FileRequest requests[] = {{1, 0, 0, &h}, {0, 0, 0, nullptr}};
  int16_t rc = -9;
  bool chained = true;
  // The path table is looked for in the current directory too.
  try {
    rc = dict_open_files("TVPR", "01", requests);
    chained = false;
  } catch (const DispatcherReturn&) {
  }
  std::filesystem::current_path(saved);
  EXPECT_FALSE(chained) << fake.console();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(dict_entry_valid(h));
}

TEST_F(DictRuntimeTest, AMissingDictionaryChainsForARequiredFileAndReturnsItsCodeForAnOptionalOne) {
  int16_t h = 7;
  FileRequest required[] = {{1, 0, 0, &h}, {0, 0, 0, nullptr}};
  int16_t rc = -9;
  EXPECT_TRUE(open(required, &rc));
  EXPECT_NE(fake.console().find("TVPR15:02.04:102/1"), std::string::npos) << fake.console();
  EXPECT_STREQ(program_block.next_program, "TVPR0002.OVR");

  mem_reset();
  fake.console().clear();
  message_line_flag = 0;
  FileRequest optional[] = {{-1, 0, 0, &h}, {0, 0, 0, nullptr}};
  ASSERT_FALSE(open(optional, &rc));
  EXPECT_EQ(rc, SVC_NOT_FOUND);
  EXPECT_EQ(fake.console(), "");
}

TEST_F(DictRuntimeTest, AFileMissingFromTheDictionaryIsReportedWithCode37AndChains) {
  write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}),
                    file_record(9, 20, 0, 0, 1, 'M'), trailer(1)});
  write_data("data/", "TVPR0101.DAT", 20);
  struct Case {
    const char* what;
    std::vector<int16_t> files;
  };
  // Not there at all; and there, but before the previous request's entry.
  const Case cases[] = {{"missing", {1, 4}}, {"out of order", {9, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mem_reset();
    message_line_flag = 0;
    fake.console().clear();
    int16_t h[2] = {7, 7};
    FileRequest requests[] = {{c.files[0], 0, 0, &h[0]}, {c.files[1], 0, 0, &h[1]}, {0, 0, 0, nullptr}};
    int16_t rc = -9;
    EXPECT_TRUE(open(requests, &rc));
    EXPECT_NE(fake.console().find(":102/37"), std::string::npos) << fake.console();
    EXPECT_EQ(h[1], -1);
  }
}

TEST_F(DictRuntimeTest, ADataFileThatCannotBeOpened) {
  write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}),
                    file_record(5, 20, 1, 0, 1, 'M'), field_record(5, 2, 0, {{51, ' ', 'J', 4}}),
                    file_record(7, 20, 1, 0, 1, 'M'), field_record(7, 2, 0, {{71, ' ', 'J', 4}}), trailer(1)});
  write_data("data/", "TVPR0101.DAT", 20);
  write_data("data/", "TVPR0107.DAT", 20);  // 5 is missing

  int16_t h[3] = {7, 7, 7};
  FileRequest required[] = {{1, 0, 0, &h[0]}, {5, 0, 0, &h[1]}, {7, 0, 0, &h[2]}, {0, 0, 0, nullptr}};
  int16_t rc = -9;
  EXPECT_TRUE(open(required, &rc));
  EXPECT_NE(fake.console().find(":102/1"), std::string::npos) << fake.console();
  EXPECT_GE(h[0], 0);  // opened before; chaining closed it
  EXPECT_EQ(h[1], -1);

  // Optional: reported, -1, the request after it not processed.
  mem_reset();
  message_line_flag = 0;
  fake.console().clear();
  h[0] = h[1] = h[2] = 7;
  FileRequest optional[] = {{1, 0, 0, &h[0]}, {-5, 0, 0, &h[1]}, {7, 0, 0, &h[2]}, {0, 0, 0, nullptr}};
  ASSERT_FALSE(open(optional, &rc));
  EXPECT_EQ(rc, -1);
  EXPECT_NE(fake.console().find(":102/1"), std::string::npos) << fake.console();
  EXPECT_TRUE(dict_entry_valid(h[0]));
  EXPECT_EQ(h[1], -1);
  EXPECT_EQ(h[2], -1);  // set while the dictionary was read; never opened
}

TEST_F(DictRuntimeTest, TheReportNamesTheDictionaryOrTheDataFile) {
  // On a set-up terminal station, with a window message that names the file.
  runtime_initialised = 0;
  init_runtime();
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  std::memcpy(station_config.bytes + SC_NAME, "TEST", 4);
  station_config.bytes[SC_HLINE] = '-';
  scr_display_setup();
  win_screen_reset();
  Bytes msg = header(68, 0, 0, 0, 1) + Bytes(68, '\0');
  msg[68] = 'E';
  msg[69] = 'W';
  msg[70] = 1;
  msg.replace(71, 16, "Cannot open %s.!");
  write_file(dir + "nomsg/UTMESSAG.DAT", msg);
  struct Case {
    const char* what;
    bool dictionary;
    const char* named;
  };
  const Case cases[] = {{"no dictionary", false, "Cannot open TVPR01FR.DAT.!"},
                        {"no data file", true, "Cannot open TVPR0101.DAT.!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir + "TVPR01FR.DAT");
    if (c.dictionary) write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}), trailer(1)});
    mem_reset();
    message_line_flag = 0;
    fake.console().clear();
    int16_t h = 7;
    FileRequest requests[] = {{1, 0, 0, &h}, {0, 0, 0, nullptr}};
    int16_t rc = -9;
    // The window discards the keys typed ahead and waits: the empty
    // keyboard ends the process with the report on the screen.
    EXPECT_THROW(open(requests, &rc), FakeExit);
    EXPECT_NE(fake.console().find(c.named), std::string::npos) << fake.console();
    EXPECT_NE(fake.console().find("Message Number:102/  1E:"), std::string::npos) << fake.console();
  }
}

// Whichever read of the dictionary or the path table fails, the failure is
// reported, no request is left with an open file and the dictionary is
// closed.
TEST_F(DictRuntimeTest, AFailedReadOfTheDictionaryOrPathTableLeavesTheDictionaryClosed) {
  write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}),
                    file_record(5, 20, 2, 4, 2, 'D'),
                    field_record(5, 2, 0, {{51, 'P', 'J', 4}, {52, ' ', 'J', 4}}), trailer(1)});
  write_data("data/", "TVPR0101.DAT", 20);
  write_data("work/", "TVPR0105.DAT", 20);
  const std::string dictionary_path = dir + "TVPR01FR.DAT";
  int16_t h[3] = {7, 7, 7};
  // The same file twice: its entry is read again.
  FileRequest requests[] = {
      {-1, 0, 0, &h[0]}, {-5, 0, 0, &h[1]}, {-5, 0, 0, &h[2]}, {0, 0, 0, nullptr}};
  auto close_all = [] {
    for (int16_t handle = 5; handle < MAX_OPEN_FILES; ++handle) sys_close(handle);
    open_files_clear();
  };

  const int reads_before = fake.calls_made(FakeCall::kRead);
  int16_t rc = -9;
  ASSERT_FALSE(open(requests, &rc)) << fake.console();
  ASSERT_EQ(rc, 0) << fake.console();
  const int reads = fake.calls_made(FakeCall::kRead) - reads_before;
  close_all();
  ASSERT_GE(reads, 7);  // header, entries, field records, path table

  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE(testing::Message() << "read " << k << " of " << reads);
    mem_reset();
    message_line_flag = 0;
    fake.console().clear();
    fake.feed_keys(std::string(4, '\r'));
    h[0] = h[1] = h[2] = 7;
    fake.fail_after(FakeCall::kRead, k - 1, DOS_EIO, DOSERR_GENERAL_FAILURE);
    rc = -9;
    const bool chained = open(requests, &rc);
    fake.clear_failures();
    if (!chained) {
      EXPECT_NE(rc, 0);
    }
    EXPECT_NE(fake.console().find("TVPR15:02.04:"), std::string::npos) << fake.console();
    for (int16_t handle : h) EXPECT_FALSE(dict_entry_valid(handle)) << handle;
    EXPECT_TRUE(fake.hold_open(dictionary_path.c_str(), true)) << "the dictionary is still open";
    fake.release_stations();
    close_all();
  }
}

TEST_F(DictRuntimeTest, TheWorkFileLivesInTheTrailersDirectory) {
  write_dictionary({file_record(1, 20, 1, 0, 1, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}), trailer(2)});
  std::filesystem::create_directories(dir + "work");
  fake.set_env("TERMNO", "5");
  char path[WF_PATH_SIZE];
  EXPECT_EQ(wf_path(path), 0);
  EXPECT_EQ(std::string(path), dir + "work/TVPR05WK.DAT");

  int16_t h = -1;
  const char data[] = "0123456789";
  ASSERT_EQ(wf_create(data, 10, &h), 0) << fake.console();
  EXPECT_GE(h, 0);
  sys_close(h);
  EXPECT_EQ(read_file(dir + "work/TVPR05WK.DAT"), "0123456789");
  EXPECT_EQ(wf_delete(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "work/TVPR05WK.DAT"));
  EXPECT_EQ(fake.console(), "");
}

TEST_F(DictRuntimeTest, WithoutADictionaryTheWorkFileIsNamedInTheCurrentDirectory) {
  fake.set_env("TERMNO", "3");
  char path[WF_PATH_SIZE];
  EXPECT_EQ(wf_path(path), SVC_NOT_FOUND);
  EXPECT_STREQ(path, "TVPR03WK.DAT");
  EXPECT_NE(fake.console().find(":96/1"), std::string::npos) << fake.console();
}

}  // namespace
