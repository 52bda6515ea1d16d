// Record operations on data files written byte by byte: allocation and its
// wrap, a full file, deletion and the header numbers, reads and rewrites
// with the saved copies, and a second station holding records.
#include "records/record_ops.h"
#include "runtime/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "records/field.h"
#include "records/index.h"
#include "records/testsupport_index.h"
#include "records/testsupport_recfiles.h"
#include "services/svc.h"

namespace {

constexpr uint8_t kFile = recfix::kPlainFile;
constexpr uint16_t kLength = recfix::kPlainLength;
const recfix::File& kLayout = recfix::kPlainLayout;
using recfix::plain_record;

bool same(const FileHeader& a, const FileHeader& b) {
  return a.next_free == b.next_free && a.record_count == b.record_count &&
         a.capacity == b.capacity && a.high_water == b.high_water;
}

std::string show(const FileHeader& h) {
  return "{" + std::to_string(h.next_free) + ", " + std::to_string(h.record_count) + ", " +
         std::to_string(h.capacity) + ", " + std::to_string(h.high_water) + "}";
}

class RecordOpsTest : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    write_dictionary({kLayout});
  }

  // Writes the file and opens it.
  void make(const FileHeader& h, int32_t on_disk, std::map<int32_t, std::string> records) {
    write_data_file(kFile, kLength, {h, on_disk, std::move(records)});
    handle = open_file(kFile);
    ASSERT_GE(handle, 0);
  }

  uint8_t* image() { return fd_value(fld_find(2, 0, handle)); }
  std::string image_text() { return std::string(reinterpret_cast<const char*>(image()), kLength); }

  // Fills the buffer as a program would before an add.
  void fill(int32_t n, const char* text) {
    ASSERT_EQ(fld_put(2, 200, &n, handle), 0);
    ASSERT_EQ(fld_put(2, 201, text, handle), 0);
  }

  int16_t op(char mode, int32_t record, int16_t group = 2) {
    last_record = record;
    return rec_op(group, &last_record, handle, mode);
  }

  // Another station can take the region now: nobody holds it.
  bool free_to_lock(int32_t record) {
    const bool taken = fake.hold_region(dos_name(kFile).c_str(), record * kLength, kLength);
    if (taken) fake.release_region(dos_name(kFile).c_str(), record * kLength, kLength);
    return taken;
  }

  // A report needs keys: the line, then the wait for return.
  void expect_report(const char* place_and_code) {
    EXPECT_NE(fake.console().find(place_and_code), std::string::npos) << fake.console();
    message_line_flag = 0;
    fake.console().clear();
  }

  int16_t handle = -1;
  int32_t last_record = 0;
};

TEST_F(RecordOpsTest, AddTakesTheFirstFreeRecordFromNextFree) {
  make({2, 3, 6, 4}, 6, {{1, plain_record(1, "one")}, {2, plain_record(2, "two")}, {4, plain_record(4, "four")}});
  fill(30, "thirty");
  ASSERT_EQ(op('A', 0), 0);
  EXPECT_EQ(last_record, 3);
  EXPECT_EQ(record_bytes(kFile, kLength, 3), image_text());
  EXPECT_EQ(record_bytes(kFile, kLength, 3).substr(0, 14), plain_record(30, "thirty").substr(0, 14));
  EXPECT_TRUE(same(header_of(kFile), {4, 4, 6, 4})) << show(header_of(kFile));
  // The saved copies now hold what was written.
  const FieldDesc* text = fld_find(2, 201, handle);
  EXPECT_EQ(text->track, 'N');
  EXPECT_EQ(std::memcmp(fd_saved(text), fd_value(text), 10), 0);

  fill(50, "fifty");
  ASSERT_EQ(op('A', 0), 0);
  EXPECT_EQ(last_record, 5);
  EXPECT_TRUE(same(header_of(kFile), {6, 5, 6, 5})) << show(header_of(kFile));
  EXPECT_TRUE(free_to_lock(0));
  EXPECT_TRUE(free_to_lock(5));
  EXPECT_TRUE(record_free(kFile, kLength, 6));
}

TEST_F(RecordOpsTest, AddWrapsOnceToRecordOne) {
  struct Case {
    int32_t next_free;
    int32_t expected;
  };
  for (const Case c : {Case{5, 2}, Case{9, 2}, Case{0, 2}}) {
    SCOPED_TRACE(c.next_free);
    TearDown();
    SetUp();
    make({c.next_free, 5, 6, 6}, 6,
         {{1, plain_record(1, "a")}, {3, plain_record(3, "c")}, {4, plain_record(4, "d")}, {5, plain_record(5, "e")}, {6, plain_record(6, "f")}});
    fill(7, "new");
    ASSERT_EQ(op('A', 0), 0);
    EXPECT_EQ(last_record, c.expected);
    EXPECT_TRUE(same(header_of(kFile), {3, 6, 6, 6})) << show(header_of(kFile));
  }
}

// Once a hole has been filled again, next_free lies among records in use.
// When the header counts no holes up to high_water the search starts past
// them without reading them (another station holds records 2 up to held,
// so every read of one is counted as refused); with a hole it reads up to
// the hole.
TEST_F(RecordOpsTest, AddReadsNoRecordInUseWhenTheHeaderCountsNoHoles) {
  struct Case {
    FileHeader header;
    int32_t hole;  // 0: none
    int32_t held;
    int32_t expected;
    FileHeader after;
    int reads_of_held;  // reads of the records the other station holds
  };
  const Case cases[] = {
      {{2, 6, 10, 6}, 0, 6, 7, {8, 7, 10, 7}, 0},
      {{11, 6, 10, 6}, 0, 6, 7, {8, 7, 10, 7}, 0},  // beyond capacity: from record 1 on
      // The free records are known from one read of the file that begins
      // at record 1: records 2 and 3, in use, are not looked at one by one.
      {{2, 5, 10, 6}, 4, 3, 4, {5, 6, 10, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.header));
    TearDown();
    SetUp();
    std::map<int32_t, std::string> records;
    for (int32_t r = 1; r <= c.header.high_water; ++r)
      if (r != c.hole) records[r] = plain_record(r, "in use");
    make(c.header, 10, records);
    fake.read_positions.clear();
    const int32_t held = (c.held - 1) * kLength;
    ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 2 * kLength, held));
    fill(70, "new");
    ASSERT_EQ(op('A', 0), 0);
    EXPECT_EQ(last_record, c.expected);
    EXPECT_TRUE(same(header_of(kFile), c.after)) << show(header_of(kFile));
    EXPECT_EQ(std::count_if(fake.read_positions.begin(), fake.read_positions.end(),
                            [&](int32_t at) { return at >= 2 * kLength && at < 2 * kLength + held; }),
              c.reads_of_held);
    EXPECT_EQ(fake.refused_reads, 0) << "a record in use is passed over without asking";
    fake.release_region(dos_name(kFile).c_str(), 2 * kLength, held);
  }
}

TEST_F(RecordOpsTest, FullFileGives31AndIsLeftUntouched) {
  // The header says full; then a header that is wrong about it, where the
  // search goes round once and finds nothing.
  const FileHeader headers[] = {{4, 3, 3, 3}, {2, 2, 3, 3}};
  for (const FileHeader& h : headers) {
    SCOPED_TRACE(show(h));
    TearDown();
    SetUp();
    make(h, 3, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}, {3, plain_record(3, "c")}});
    const std::string before = file_bytes(kFile);
    fake.feed_keys("\r\r\r");
    fill(9, "nine");
    EXPECT_EQ(op('A', 77), REC_FULL);
    expect_report("58/31");
    EXPECT_EQ(file_bytes(kFile), before);
    EXPECT_TRUE(free_to_lock(0));
    EXPECT_EQ(last_record, h.record_count >= h.capacity ? 77 : -REC_FULL);
  }
}

TEST_F(RecordOpsTest, AddPassesOverAFreeRecordAnotherStationHolds) {
  make({2, 2, 5, 2}, 5, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 3 * kLength, kLength));
  fill(4, "four");
  ASSERT_EQ(op('A', 0), 0);
  EXPECT_EQ(last_record, 4);
  EXPECT_TRUE(same(header_of(kFile), {5, 3, 5, 4})) << show(header_of(kFile));
}

TEST_F(RecordOpsTest, AddWaitsForTheHeaderWhileAnotherStationHoldsIt) {
  make({1, 0, 3, 0}, 3, {});
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 0, kLength));
  fake.release_after(5, dos_name(kFile), 0, kLength);
  fill(1, "one");
  ASSERT_EQ(op('A', 0), 0);
  EXPECT_GE(fake.refused_locks, 5);
  // Each refusal is followed by a pause that gives the processor away.
  EXPECT_EQ(fake.idles(), std::vector<uint16_t>(static_cast<size_t>(fake.refused_locks), 50));
  EXPECT_EQ(last_record, 1);
  EXPECT_TRUE(same(header_of(kFile), {2, 1, 3, 1})) << show(header_of(kFile));
}

// The other station deletes the record while this one waits for record 0:
// once it has record 0, this one finds the record free and changes nothing,
// neither the header nor its buffer.
TEST_F(RecordOpsTest, DeleteOfARecordAnotherStationDeletedMeanwhileChangesNothing) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_EQ(op('G', 1), 0);
  const std::string path = dos_name(kFile);
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 0, kLength));
  fake.on_idle([&](int count) {
    if (count != 2) return;
    // What the other station's deletion leaves: record 2 free, the header
    // counting one record.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * kLength);
    f.write(std::string(kLength, '\xFF').data(), kLength);
    f.seekp(0);
    const char header[16] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1};
    f.write(header, sizeof header);
    f.close();
    fake.release_region(dos_name(kFile).c_str(), 0, kLength);
  });
  EXPECT_EQ(op('D', 2), 0);
  EXPECT_TRUE(same(header_of(kFile), {2, 1, 4, 1})) << show(header_of(kFile));
  EXPECT_EQ(image_text(), plain_record(1, "a"));
  EXPECT_TRUE(free_to_lock(0));
  EXPECT_TRUE(free_to_lock(2));
}

TEST_F(RecordOpsTest, FailedWriteOfTheNewRecordReleasesBothLocks) {
  make({1, 0, 3, 0}, 3, {});
  const std::string before = file_bytes(kFile);
  fill(1, "one");
  fake.feed_keys("\r\r\r");
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  EXPECT_EQ(op('A', 0), SVC_DISK_FULL);
  expect_report("58/4");
  EXPECT_EQ(file_bytes(kFile), before);
  EXPECT_TRUE(free_to_lock(0));
  EXPECT_TRUE(free_to_lock(1));
}

TEST_F(RecordOpsTest, DeleteOfTheHighestRecordLowersHighWaterPastFreeRecords) {
  make({6, 3, 6, 5}, 6, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}, {5, plain_record(5, "e")}});
  ASSERT_EQ(op('D', 5), 0);
  EXPECT_TRUE(same(header_of(kFile), {5, 2, 6, 2})) << show(header_of(kFile));
  EXPECT_EQ(record_bytes(kFile, kLength, 5), std::string(kLength, '\xFF'));
  EXPECT_EQ(image_text(), plain_record(5, "e")) << "the buffer keeps the deleted record";
  EXPECT_TRUE(free_to_lock(0));

  // Below next_free: the freed record is the next one offered.
  ASSERT_EQ(op('D', 1), 0);
  EXPECT_TRUE(same(header_of(kFile), {1, 1, 6, 2})) << show(header_of(kFile));
  fill(8, "again");
  ASSERT_EQ(op('A', 0), 0);
  EXPECT_EQ(last_record, 1);

  // The last record in use goes: high_water falls to 0.
  ASSERT_EQ(op('D', 2), 0);
  ASSERT_EQ(op('D', 1), 0);
  EXPECT_TRUE(same(header_of(kFile), {1, 0, 6, 0})) << show(header_of(kFile));
}

TEST_F(RecordOpsTest, DeleteStepsADamagedCountDownWithoutOverflow) {
  make({2, INT32_MIN, 3, 1}, 3, {{1, plain_record(1, "a")}});
  ASSERT_EQ(op('D', 1), 0);
  EXPECT_TRUE(same(header_of(kFile), {1, INT32_MAX, 3, 0})) << show(header_of(kFile));
}

TEST_F(RecordOpsTest, DeleteOfAFreeRecordChangesNothing) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  const std::string before = file_bytes(kFile);
  for (int32_t record : {3, 4}) {
    EXPECT_EQ(op('D', record), 0);
    EXPECT_EQ(file_bytes(kFile), before);
  }
  EXPECT_TRUE(free_to_lock(0));
}

TEST_F(RecordOpsTest, RecountTakesTheHeaderFromTheRecordsUpToTheEndOfTheFile) {
  struct Case {
    const char* what;
    FileHeader before;
    int32_t on_disk;
    std::vector<int32_t> live;
    FileHeader after;
  };
  const Case cases[] = {
      {"holes", {7, 0, 10, 0}, 10, {2, 5, 9}, {1, 3, 10, 9}},
      {"capacity past the file's end", {3, 9, 100, 100}, 10, {1, 10}, {2, 2, 100, 10}},
      {"no free record", {0, 0, 5, 0}, 5, {1, 2, 3, 4, 5}, {6, 5, 5, 5}},
      {"next_free below the first free record stays", {2, 0, 6, 0}, 6, {1, 2, 3}, {2, 3, 6, 3}},
      {"runs of more than 65536 records", {70001, 0, 70000, 0}, 70000, {1, 65536, 65537, 69999}, {2, 4, 70000, 69999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int32_t, std::string> records;
    for (int32_t n : c.live) records[n] = plain_record(n, "x");
    make(c.before, c.on_disk, records);
    EXPECT_EQ(rec_recount_header(handle), 0);
    EXPECT_TRUE(same(header_of(kFile), c.after)) << show(header_of(kFile));
    EXPECT_TRUE(free_to_lock(0));
  }
}

TEST_F(RecordOpsTest, GetAndPutMoveWholeRecordsAndRefreshTheSavedCopies) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "two")}});
  ASSERT_EQ(op('G', 2), 0);
  int32_t n = 0;
  char text[11];
  ASSERT_EQ(fld_get(2, 200, &n, handle), 0);
  ASSERT_EQ(fld_get(2, 201, text, handle), 0);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(text, "two       ");
  const FieldDesc* fd = fld_find(2, 201, handle);
  EXPECT_EQ(std::memcmp(fd_saved(fd), "two       ", 10), 0);

  ASSERT_EQ(fld_put(2, 201, "changed", handle), 0);
  EXPECT_EQ(fld_find(2, 201, handle)->track, 'Y');
  ASSERT_EQ(op('P', 2), 0);
  EXPECT_EQ(record_bytes(kFile, kLength, 2), plain_record(2, "changed"));
  EXPECT_EQ(fld_find(2, 201, handle)->track, 'N');
  EXPECT_EQ(std::memcmp(fd_saved(fd), "changed   ", 10), 0);
  EXPECT_TRUE(same(header_of(kFile), {3, 2, 4, 2}));

  // The control record: group 1 reads and writes record 0 whole, in the
  // same buffer; neither touches the marks of group 2.
  ASSERT_EQ(fld_put(2, 201, "other", handle), 0);
  ASSERT_EQ(op('G', 0, 1), 0);
  ASSERT_EQ(fld_put(1, 901, "CTRL", handle), 0);
  ASSERT_EQ(op('P', 0, 1), 0);
  EXPECT_EQ(record_bytes(kFile, kLength, 0).substr(16, 4), "CTRL");
  EXPECT_TRUE(same(header_of(kFile), {3, 2, 4, 2}));
  EXPECT_EQ(fld_find(2, 201, handle)->track, 'Y');
}

// Another station's rewrite of one record, straight into the file.
void overwrite(const std::string& path, int32_t record, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(record * kLength);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(RecordOpsTest, AKeptMemoAnswersReadsAgainAndFollowsTheChangesMadeThroughIt) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  rec_memo_keep(handle);
  ASSERT_EQ(op('G', 2), 0);
  overwrite(data_path(kFile), 2, plain_record(2, "elsewhere"));
  ASSERT_EQ(op('G', 1), 0);
  ASSERT_EQ(op('G', 2), 0);
  EXPECT_EQ(image_text(), plain_record(2, "b")) << "taken from the memo, not from the file";

  // A rewrite goes to the file and into the memo; an addition too; a
  // deletion and a refused rewrite leave it.
  fill(2, "put");
  ASSERT_EQ(op('P', 2), 0);
  EXPECT_EQ(record_bytes(kFile, kLength, 2), plain_record(2, "put"));
  ASSERT_EQ(op('G', 1), 0);
  ASSERT_EQ(op('G', 2), 0);
  EXPECT_EQ(image_text(), plain_record(2, "put"));
  fill(9, "new");
  ASSERT_EQ(op('A', 0), 0);
  const int32_t added = last_record;
  EXPECT_TRUE(rec_memo_holds(added, handle));
  ASSERT_EQ(op('D', added), 0);
  EXPECT_FALSE(rec_memo_holds(added, handle));
  // A record it holds was asked about when it was read: its rewrite asks
  // nobody, whoever holds it now.
  EXPECT_TRUE(rec_memo_holds(1, handle));
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 1 * kLength, kLength));
  fill(1, "mine");
  EXPECT_EQ(op('P', 1), 0);
  EXPECT_EQ(record_bytes(kFile, kLength, 1), plain_record(1, "mine"));
  fake.release_region(dos_name(kFile).c_str(), 1 * kLength, kLength);
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  fake.feed_keys("\r\r\r");
  fill(1, "full");
  EXPECT_NE(op('P', 1), 0);
  EXPECT_NE(fake.console(), "") << "the refusal is reported";
  message_line_flag = 0;
  fake.console().clear();
  EXPECT_FALSE(rec_memo_holds(1, handle)) << "a refused rewrite is forgotten";

  // Dropped, the file answers again.
  overwrite(data_path(kFile), 2, plain_record(2, "later"));
  rec_memo_drop(handle);
  EXPECT_FALSE(rec_memo_holds(2, handle));
  ASSERT_EQ(op('G', 2), 0);
  EXPECT_EQ(image_text(), plain_record(2, "later"));
}

TEST_F(RecordOpsTest, GetLiveReadsARecordInUseAndLeavesTheImageOtherwise) {
  make({3, 1, 4, 2}, 4, {{2, plain_record(2, "two")}});
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 3 * kLength, kLength));
  fill(7, "before");
  const std::string untouched = image_text();
  const struct {
    int32_t record;
    int16_t result;
  } cases[] = {{1, 0}, {3, SVC_LOCKED}, {9, SVC_SHORT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(rec_get_live(2, c.record, handle), c.result);
    EXPECT_EQ(image_text(), untouched);
  }
  EXPECT_EQ(fake.console(), "") << "nothing is reported";
  EXPECT_EQ(rec_get_live(2, 2, handle), REC_LIVE);
  EXPECT_EQ(image_text(), plain_record(2, "two"));
  EXPECT_EQ(std::memcmp(fd_saved(fld_find(2, 201, handle)), "two       ", 10), 0);
  fake.release_region(dos_name(kFile).c_str(), 3 * kLength, kLength);
}

TEST_F(RecordOpsTest, InvalidRecordNumbersAreRefused) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  const std::string before = file_bytes(kFile);
  struct Case {
    char mode;
    int32_t record;
    int16_t group;
  };
  // Record 0 only as the control record, never deleted; no negative numbers.
  const Case cases[] = {{'G', 0, 2}, {'g', -1, 2}, {'P', 0, 2}, {'D', 0, 2},
                        {'D', 0, 1}, {'G', -1, 1}, {'P', -3, 1}, {'Z', 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.mode) + std::to_string(c.record) + "/" + std::to_string(c.group));
    fake.feed_keys("\r\r\r");
    EXPECT_EQ(op(c.mode, c.record, c.group), REC_BAD_NUMBER);
    expect_report("58/34");
    EXPECT_EQ(file_bytes(kFile), before);
  }
  // Any other mode does nothing.
  EXPECT_EQ(op('Z', 1), 0);
  EXPECT_EQ(fake.console(), "");
}

TEST_F(RecordOpsTest, OnlyTheLowByteOfTheModeCounts) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "two")}});
  int32_t record = 2;
  ASSERT_EQ(rec_op(2, &record, handle, static_cast<int16_t>(0x4700 | 'G')), 0);
  EXPECT_EQ(image_text(), plain_record(2, "two"));
}

TEST_F(RecordOpsTest, GroupsNotInTheDictionary) {
  make({2, 1, 3, 1}, 3, {{1, plain_record(1, "a")}});
  const std::string before = file_bytes(kFile);
  struct Case {
    char mode;
    int32_t record;
    int16_t code;
  };
  const Case cases[] = {{'G', 1, REC_NO_GROUP}, {'P', 1, REC_NO_GROUP}, {'A', 0, REC_NO_FIELD},
                        {'D', 1, REC_NO_FIELD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fake.feed_keys("\r\r\r");
    EXPECT_EQ(op(c.mode, c.record, 3), c.code);
    expect_report(("58/" + std::to_string(c.code)).c_str());
    EXPECT_EQ(file_bytes(kFile), before);
    EXPECT_TRUE(free_to_lock(0));
    EXPECT_TRUE(free_to_lock(2));
  }
}

TEST_F(RecordOpsTest, NoWaitGetOfAHeldRecordGivesLockedSilently) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_EQ(op('G', 1), 0);
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 2 * kLength, kLength));
  EXPECT_EQ(op('g', 2), SVC_LOCKED);
  EXPECT_EQ(fake.refused_reads, 1) << "no second try";
  EXPECT_EQ(fake.console(), "");
  EXPECT_EQ(message_line_flag, 0);
  EXPECT_EQ(image_text(), plain_record(1, "a"));
}

TEST_F(RecordOpsTest, GetWaitsUntilTheOtherStationLetsGo) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 2 * kLength, kLength));
  fake.release_after(4, dos_name(kFile), 2 * kLength, kLength);
  ASSERT_EQ(op('G', 2), 0);
  EXPECT_EQ(fake.refused_reads, 4);
  EXPECT_EQ(fake.idles(), std::vector<uint16_t>(4, 50));
  EXPECT_EQ(image_text(), plain_record(2, "b"));
  EXPECT_EQ(fake.console(), "");
}

// A record another station holds can be neither rewritten nor deleted;
// both say so and leave the file as it was.
TEST_F(RecordOpsTest, PutAndDeleteOfAHeldRecordGiveLockedAndChangeNothing) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 2 * kLength, kLength));
  const std::string before = file_bytes(kFile);
  fill(70, "changed");
  for (const char mode : {'P', 'D'}) {
    SCOPED_TRACE(mode);
    fake.feed_keys("\r\r\r");
    EXPECT_EQ(op(mode, 2), SVC_LOCKED);
    expect_report("58/6");
  }
  EXPECT_EQ(file_bytes(kFile), before);
  EXPECT_TRUE(free_to_lock(0));
  EXPECT_EQ(op('D', 1), 0) << "the record beside it is not held";
}

TEST_F(RecordOpsTest, LocksAreTakenOnWholeRecords) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_EQ(rec_lock(2, handle), 0);
  EXPECT_FALSE(free_to_lock(2));
  EXPECT_TRUE(free_to_lock(1));
  EXPECT_TRUE(free_to_lock(3));
  EXPECT_EQ(rec_unlock(2, handle), 0);
  EXPECT_TRUE(free_to_lock(2));
  ASSERT_TRUE(fake.hold_region(dos_name(kFile).c_str(), 2 * kLength, kLength));
  EXPECT_EQ(rec_lock(2, handle), SVC_LOCKED);
  EXPECT_EQ(rec_unlock(7, handle), 0) << "unlocking what is not held is harmless";
}

TEST_F(RecordOpsTest, HeaderWriteUnlocksRecordZeroEvenWhenItFails) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  ASSERT_EQ(hdr_lock_wait(handle), 0);
  EXPECT_FALSE(free_to_lock(0));
  fake.feed_keys("\r\r\r");
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  const FileHeader h{9, 9, 9, 9};
  EXPECT_EQ(hdr_write(&h, handle), SVC_DISK_FULL);
  expect_report("58/4");
  EXPECT_TRUE(free_to_lock(0));
  EXPECT_TRUE(same(header_of(kFile), {3, 2, 4, 2}));
  ASSERT_EQ(hdr_lock_wait(handle), 0);
  EXPECT_EQ(hdr_write(&h, handle), 0);
  EXPECT_TRUE(same(header_of(kFile), h));
  EXPECT_TRUE(free_to_lock(0));
}

TEST_F(RecordOpsTest, ReportsAreHeldBackWhileAMessageIsShowing) {
  make({3, 2, 4, 2}, 4, {{1, plain_record(1, "a")}, {2, plain_record(2, "b")}});
  message_line_flag = 1;
  EXPECT_EQ(rec_report(31, handle), 31);
  EXPECT_EQ(op('G', 0), REC_BAD_NUMBER);
  EXPECT_EQ(fake.console(), "");
}

// The keys of an index in key order, as text (each key's record number
// left off).
std::vector<std::string> keys_of(int16_t index_handle, uint16_t key_length) {
  std::vector<std::string> out;
  idxfix::Bytes k(key_length, 0);
  for (int32_t r = idx_find(k.data(), 0, IDX_FIRST, index_handle); r > 0;
       r = idx_find(k.data(), key_length, IDX_NEXT, index_handle))
    out.emplace_back(k.begin(), k.end() - 4);
  return out;
}

// A data file of names (10) and numbers (11), both with saved copies, and an
// amount (13); index 2 on the name kept on add and delete, index 3 on the
// number kept by puts only.
class PutKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idxfix::InstallLayout s;
    s.data_capacity = 10;
    s.fields = {{10, 'T', 6, 'S'}, {11, 'J', 4, 'S'}, {13, 'F', 4, ' '}};
    s.indexes = {{2, 'P', {10}, 4, 0, 20}, {3, 'X', {11}, 4, 0, 20}};
    env.install(s);
    ASSERT_EQ(env.open(), 0);
    data = env.data;
    const int32_t number = 5;
    ASSERT_EQ(fld_put(2, 10, "BAKER", data), 0);
    ASSERT_EQ(fld_put(2, 11, &number, data), 0);
    ASSERT_EQ(rec_op(2, &record, data, REC_ADD), 0);
  }
  idxfix::IndexEnv env;
  int16_t data = -1;
  int32_t record = 0;
};

const std::string kNumber5("\0\0\0\5", 4);

TEST_F(PutKeysTest, UpperCasePutMovesOnlyTheKeysWhoseFieldsChanged) {
  const double amount = 1.5;
  ASSERT_EQ(fld_put(2, 13, &amount, data), 0);
  ASSERT_EQ(rec_op(2, &record, data, REC_PUT), 0);
  EXPECT_EQ(keys_of(env.index[2], 10), std::vector<std::string>{"BAKER "});
  EXPECT_TRUE(keys_of(env.index[3], 8).empty());

  // The name changed: its index moves the key; the index on the unchanged
  // number is not touched.
  ASSERT_EQ(fld_put(2, 10, "ADAMS", data), 0);
  ASSERT_EQ(rec_op(2, &record, data, REC_PUT), 0);
  EXPECT_EQ(keys_of(env.index[2], 10), std::vector<std::string>{"ADAMS "});
  EXPECT_TRUE(keys_of(env.index[3], 8).empty());
}

TEST_F(PutKeysTest, LowerCasePutInsertsEveryKeyAndDeletesNone) {
  // No key field changed: every index still gets the record's key.
  ASSERT_EQ(rec_op(2, &record, data, REC_PUT_KEYS), 0);
  EXPECT_EQ(keys_of(env.index[3], 8), std::vector<std::string>{kNumber5});

  // A changed key field: the new key joins the old one, which stays.
  ASSERT_EQ(fld_put(2, 10, "ADAMS", data), 0);
  ASSERT_EQ(rec_op(2, &record, data, REC_PUT_KEYS), 0);
  EXPECT_EQ(keys_of(env.index[2], 10), (std::vector<std::string>{"ADAMS ", "BAKER "}));
  EXPECT_EQ(fld_find(2, 10, data)->track, 'N') << "the saved copies are refreshed";
  EXPECT_EQ(std::memcmp(fd_saved(fld_find(2, 10, data)), "ADAMS ", 6), 0);
}

TEST(PutKeysMissingFieldTest, AKeyFieldNotInTheDataRecordsGives35AfterTheWrite) {
  idxfix::IndexEnv env;
  idxfix::InstallLayout s;
  s.data_capacity = 4;
  s.fields = {{11, 'J', 4, 'S'}};
  s.indexes = {{2, 'X', {99, 11}, 4, 0, 10}};  // kept by puts only
  env.install(s);
  ASSERT_EQ(env.open(), 0);
  const int32_t number = 7;
  ASSERT_EQ(fld_put(2, 11, &number, env.data), 0);
  int32_t record = 0;
  ASSERT_EQ(rec_op(2, &record, env.data, REC_ADD), 0);
  ASSERT_EQ(rec_op(2, &record, env.data, REC_GET), 0);
  const int32_t changed = 8;
  ASSERT_EQ(fld_put(2, 11, &changed, env.data), 0);
  for (const char mode : {REC_PUT, REC_PUT_KEYS}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(rec_op(2, &record, env.data, mode), REC_NO_FIELD);
    EXPECT_EQ(fld_find(2, 11, env.data)->track, 'Y') << "nothing refreshed";
  }
  const idxfix::Bytes file = idxfix::read_bytes(env.path(1));
  const uint16_t length = idxfix::data_record_length(s);
  ASSERT_GE(file.size(), 2u * length);
  EXPECT_EQ(idxfix::rd32(&file[length * static_cast<size_t>(record)]), 8u)
      << "the record itself was written";
}

}  // namespace
