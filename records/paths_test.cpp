// The path table: entries by number, a missing table created empty.
#include "records/paths.h"
#include "runtime/hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fake_platform.h"
#include "runtime/reset.h"

namespace {

// Each test writes the table file straight to disk, or leaves it out, and then calls path_get,
// which finds it through AUSER; error reports are looked for on the fake console.
class PathTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_install(&fake);
    runtime_reset(RuntimeStart::kFresh);
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    fake.set_env("AFILES", dir.c_str());
    fake.feed_keys(std::string(8, '\r'));
  }
  // The fake is a member and dies with the fixture, so the installed pointer is cleared first.
  void TearDown() override { plat_install(nullptr); }
  // Record 0 with high_water n, then the entries as 52-byte records.
  void write_table(const std::vector<std::string>& entries) {
    std::string t(52, '\0');
    // The count goes into one byte, the last of the 16-byte header, so a table here can name at
    // most 255 entries.
    t[15] = static_cast<char>(entries.size());
    for (const std::string& e : entries) {
      std::string r(52, '\0');
      // At most 52 bytes are replaced, so r keeps its length; an entry of 52 leaves no NUL in its
      // record.
      r.replace(0, std::min<size_t>(e.size(), 52), e.substr(0, 52));
      t += r;
    }
    std::ofstream(dir + "UTPATHTB.DAT", std::ios::binary).write(t.data(), static_cast<std::streamsize>(t.size()));
  }
  std::string table_bytes() {
    std::ifstream in(dir + "UTPATHTB.DAT", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  FakePlatform fake;
  std::string dir;
};

TEST_F(PathTableTest, EntriesByNumber) {
  write_table({"C:\\PAY\\", "/data/tv/", std::string(52, 'x')});
  char out[PATH_RECORD_SIZE];
  EXPECT_EQ(path_get(1, out), 0);
  EXPECT_STREQ(out, "C:\\PAY\\");
  EXPECT_EQ(path_get(2, out), 0);
  EXPECT_STREQ(out, "/data/tv/");
  EXPECT_EQ(path_get(3, out), 0);
  EXPECT_EQ(std::string(out), std::string(51, 'x'));  // a full record still ends
  EXPECT_EQ(path_get(0, out), -1);
  // With high_water 3, entry 4 is refused by the range check before any record is read, and
  // nothing is reported.
  EXPECT_EQ(path_get(4, out), -1);
  EXPECT_EQ(path_get(-1, out), -1);
  EXPECT_EQ(fake.console(), "");
}

TEST_F(PathTableTest, AMissingTableIsCreatedEmpty) {
  char out[PATH_RECORD_SIZE];
  EXPECT_EQ(path_get(1, out), -1);
  std::string want(16, '\0');
  want[3] = 1;  // next_free 1, the rest 0
  // Creation writes the header alone, 16 bytes and not a full 52-byte record.
  EXPECT_EQ(table_bytes(), want);
  EXPECT_EQ(path_get(0, out), -1);
  EXPECT_EQ(path_get(1, out), -1);
  EXPECT_EQ(fake.console(), "");
}

TEST_F(PathTableTest, AnUnreadableEntryIsReportedWithPlace87) {
  // The header names two entries; the file holds one.
  write_table({"/a/", "/b/"});
  std::string t = table_bytes();
  // Records 0 and 1 fill 104 bytes, just where entry 2 would start; high_water still says 2, so
  // the range check passes and the read fails.
  t.resize(52 * 2);
  std::ofstream(dir + "UTPATHTB.DAT", std::ios::binary | std::ios::trunc).write(t.data(), static_cast<std::streamsize>(t.size()));
  char out[PATH_RECORD_SIZE];
  EXPECT_EQ(path_get(2, out), 5);
  EXPECT_NE(fake.console().find("TVPR15:02.04:87/5"), std::string::npos) << fake.console();
}

TEST_F(PathTableTest, AShortHeaderIsReportedOnceWithPlace87) {
  std::ofstream(dir + "UTPATHTB.DAT", std::ios::binary).write("\0\0\0\1", 4);
  char out[PATH_RECORD_SIZE];
  EXPECT_EQ(path_get(1, out), 5);
  EXPECT_NE(fake.console().find(":87/5"), std::string::npos) << fake.console();
  EXPECT_EQ(fake.console().find(":72/"), std::string::npos) << fake.console();
}

}  // namespace
