// The free records an add takes, known in memory: the same records, and so
// the same file, as the look at record after record gives; what another
// open of the file changes, and what this station writes past the record
// manager, seen before the next add.
#include "records/free_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_recfiles.h"
#include "services/svc.h"

namespace {

constexpr uint8_t kFile = recfix::kPlainFile;
constexpr uint16_t kLength = recfix::kPlainLength;

class FreeIndexTest : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    write_dictionary({recfix::kPlainLayout});
  }

  // A file of capacity records, those of `used` in use.
  int16_t make(int32_t capacity, const std::vector<int32_t>& used, int32_t next_free) {
    std::map<int32_t, std::string> records;
    int32_t high = 0;
    for (int32_t r : used) {
      records[r] = recfix::plain_record(r, "");
      high = std::max(high, r);
    }
    write_data_file(kFile, kLength,
                    {{next_free, static_cast<int32_t>(used.size()), capacity, high}, capacity, records});
    return open_file(kFile);
  }

  // The record's buffer cleared first, so that nothing an earlier run or
  // test left in it is written.
  int32_t add(int16_t handle, int32_t n) {
    uint8_t* image = rec_buffer(handle);
    EXPECT_NE(image, nullptr);
    if (image != nullptr) std::memset(image, 0, kLength);
    EXPECT_EQ(fld_put(2, 200, &n, handle), 0);
    int32_t record = 0;
    EXPECT_EQ(rec_op(2, &record, handle, REC_ADD), 0);
    return record;
  }
  void remove(int16_t handle, int32_t record) { EXPECT_EQ(rec_op(2, &record, handle, REC_DELETE), 0); }
};

// A run of adds and deletes at random, once with the free records known and
// once (the host saying nothing of other stations, as on a network file
// system) looking at record after record: the same records taken, the
// same bytes left.
TEST_F(FreeIndexTest, AddsTakeTheRecordsTheRecordByRecordSearchTakes) {
  std::vector<std::string> files;
  std::vector<std::vector<int32_t>> taken(2);
  for (const bool network : {false, true}) {
    TearDown();
    SetUp();
    fake.set_network_files(network);
    std::vector<int32_t> used;
    for (int32_t r = 1; r <= 300; ++r)
      if (r % 7 != 0) used.push_back(r);
    const int16_t h = make(400, used, 1);
    ASSERT_GE(h, 0);
    std::mt19937 random(17);
    std::vector<int32_t> live_records = used;
    for (int step = 0; step < 600; ++step) {
      if (live_records.size() > 20 && random() % 2 == 0) {
        const size_t i = random() % live_records.size();
        remove(h, live_records[i]);
        live_records.erase(live_records.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (live_records.size() < 400) {
        const int32_t r = add(h, step);
        taken[network ? 1 : 0].push_back(r);
        live_records.push_back(r);
      }
    }
    files.push_back(file_bytes(kFile));
  }
  EXPECT_EQ(taken[0], taken[1]);
  EXPECT_TRUE(files[0] == files[1]) << "the files differ";

}

// Another open of the file (another station) frees a record below where
// this one's search would start, and takes a free one, leaving the header
// as it was: this open's next add takes what a look at each record finds.
TEST_F(FreeIndexTest, WhatAnotherOpenChangedIsSeenByTheNextAdd) {
  const int16_t mine = make(20, {1, 2, 3, 4, 5, 6, 8}, 1);
  ASSERT_GE(mine, 0);
  EXPECT_EQ(add(mine, 1), 7);  // the free records are known from here on
  const int16_t other = open_file(kFile);
  ASSERT_GE(other, 0);
  // The other station frees record 3 and takes record 3 again, then frees
  // record 2: the header reads as if only record 2 had gone.
  remove(other, 3);
  EXPECT_EQ(add(other, 2), 3);
  remove(other, 2);
  EXPECT_EQ(add(mine, 3), 2);
  EXPECT_EQ(add(mine, 4), 9);

  // A record this station frees by a write of its own past the record
  // manager is seen too.
  bool others_lock = false;
  uint64_t writes = 0;
  ASSERT_TRUE(sys_file_others(mine, &others_lock, &writes)) << "the host keeps the stations' table";
  const std::string mark(kLength, static_cast<char>(FREE_MARK));
  ASSERT_EQ(sys_write(mark.data(), 4, kLength, mine), 0);
  EXPECT_EQ(add(mine, 5), 10);  // the search starts at next_free, past record 4
  FileHeader header{};
  ASSERT_EQ(hdr_lock_wait(mine), 0);
  ASSERT_EQ(hdr_read(&header, mine), 0);
  header.next_free = 1;
  header.record_count -= 1;  // as a delete would have left it
  ASSERT_EQ(hdr_write(&header, mine), 0);
  EXPECT_EQ(add(mine, 6), 4);
}

// The bits themselves: the first free record from a place, up to a limit,
// across the words and the summary, and nothing past the end of the file.
TEST_F(FreeIndexTest, TheNextFreeRecordIsFoundAcrossLongRunsInUse) {
  std::vector<int32_t> used;
  for (int32_t r = 1; r <= 9000; ++r)
    if (r != 5 && r != 64 && r != 65 && r != 4097 && r != 8999) used.push_back(r);
  const int16_t h = make(9000, used, 1);
  ASSERT_GE(h, 0);
  FileHeader header{};
  ASSERT_EQ(hdr_lock_wait(h), 0);
  ASSERT_EQ(hdr_read(&header, h), 0);
  ASSERT_TRUE(free_index_ready(h, header));
  EXPECT_EQ(free_index_records(h), 9000);
  struct Case {
    int32_t from, last, expected;
  };
  const Case cases[] = {{1, 9000, 5},    {6, 9000, 64},  {65, 9000, 65},   {66, 9000, 4097},
                        {66, 4096, 0},   {4098, 9000, 8999}, {9000, 9000, 0}, {8999, 20000, 8999},
                        {0, 4, 0},       {-5, 5, 5}};
  for (const Case& c : cases) EXPECT_EQ(free_index_next(h, c.from, c.last), c.expected) << c.from << ".." << c.last;
  ASSERT_EQ(rec_unlock(0, h), 0);
}

}  // namespace
