// Look-up lists with the whole run time: a list that cannot be shown and
// a damaged or unreadable index are reported through the dialogs, without
// a window; without a message file each report waits for Return.
#include "screen/lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dialogs/messages.h"
#include "records/btree.h"
#include "runtime/hooks.h"
#include "screen/testsupport_lookup.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

using namespace lookupfix;

class LookupReportTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    // The flag is a global that outlives a test, so it is cleared here to keep messages cached by
    // an earlier test from standing in for the absent file.
    message_cache_loaded = 0;
  }
};

TEST_F(LookupReportTest, AListThatCannotBeShownIsReportedAndTheScreenStays) {
  install_employees();
  open_files();
  struct Case {
    const char* what;
    int file;
    uint16_t shown;
    const char* report;
  } const cases[] = {
      {"file not open", 7, 102, "TVPR15:02.04:152/12"},
      {"field missing", 1, 999, "TVPR15:02.04:152/35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field(6, 101, c.shown, c.file, 3);
    message_line_flag = 0;
    EXPECT_EQ(list("\r"), EDIT_BACK);  // the message file is missing: return acknowledges
    EXPECT_EQ(window_level, 0);
    // The report as it stands before its acknowledgement.
    message_line_flag = 0;
    // With no keys fed, the wait for Return runs dry and FakeExit leaves the report on the screen;
    // the call above had already acknowledged it.
    EXPECT_THROW(list(""), FakeExit);
    EXPECT_EQ(row(23).substr(0, 19), c.report);
  }
}

TEST_F(LookupReportTest, ADamagedOrUnreadableIndexIsReportedWithoutAWindow) {
  install_employees();
  open_files();
  add_numbered(3);
  field(6);
  sys_close(index);
  opened.pop_back();
  open_files_clear();
  opened.clear();

  struct Case {
    const char* what;
    void (*damage)(const std::string& path);
    const char* report;
  } const cases[] = {
      {"marked damaged",
       [](const std::string& path) {
         // Opening for both reading and writing keeps the contents, so only this one byte changes.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(IH_DAMAGED);
         f.put('Y');
       },
       "TVPR15:02.04:152/32"},
      {"root outside the file",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(IH_ROOT);
         // Read high byte first this is 2130706432, far past the end of a three-record index.
         const char root[4] = {0x7F, 0, 0, 0};
         f.write(root, 4);
       },
       "TVPR15:02.04:152/32"},
      {"cut to nothing", [](const std::string& path) { std::filesystem::resize_file(path, 0); },
       "TVPR15:02.04:152/5"},
  };
  const std::string path = dir + "TVPR0103.DAT";
  // The good bytes are kept in memory because each case damages the same file.
  const std::string intact = [&] {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream closes at the end of the statement, so the restored file is complete
    // before the damage is applied.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << intact;
    c.damage(path);
    open_files();
    message_line_flag = 0;
    EXPECT_EQ(list("\r"), EDIT_BACK);
    EXPECT_EQ(window_level, 0);
    message_line_flag = 0;
    EXPECT_THROW(list(""), FakeExit);
    // The reports differ in length: "/32" makes 19 characters, "/5" only 18.
    EXPECT_EQ(row(23).substr(0, std::strlen(c.report)), c.report);
    EXPECT_EQ(window_level, 0);
    EXPECT_FALSE(fake.key_waiting());
    // This round's handles must go before the next round rewrites the file and opens it again.
    for (int16_t h : opened) sys_close(h);
    opened.clear();
    open_files_clear();
  }
}

}  // namespace
