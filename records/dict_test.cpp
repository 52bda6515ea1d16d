// The file dictionary and the open-file table, against dictionaries, path
// tables and data files written byte by byte from the stated layouts.
#include "records/dict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/testsupport_dict.h"
#include "runtime/bytes.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

using namespace dictfix;

// ---- Opening files ----------------------------------------------------------------

TEST_F(DictTest, OpensFilesWithTheirDescriptorsBuffersAndDirectories) {
  // File 1: group 1 (a 16-byte header and a count), group 2 with a key part
  // "P" and a saved "S" field; index file 2 on file 1; file 5 elsewhere.
  write_dictionary({
      file_record(1, 40, 5, 10, 1, 'M', {{2, 'P'}, {0, 0}}),
      field_record(1, 1, 0, {{1, ' ', 'X', 16}, {9, ' ', 'I', 2}}),
      field_record(1, 2, 0, {{101, 'P', 'T', 6}, {102, ' ', 'T', 30}, {103, 'S', 'J', 4}}),
      file_record(2, 32, 1, 0, 1, 'I'),
      field_record(2, 1, 0, {{101, ' ', 'T', 6}}),
      file_record(5, 20, 1, 4, 3, 'M'),
      field_record(5, 2, 0, {{501, 'S', 'J', 4}}),
      trailer(2),
  });
  // A data file's name is application id, company and two-digit file number. File 5 goes to more/
  // because its dictionary record names path-table entry 3.
  write_data("data/", "TVPR0101.DAT", 40);
  write_data("data/", "TVPR0102.DAT", 32);
  write_data("more/", "TVPR0105.DAT", 20);

  int16_t h1 = 7, h2 = 7, h5 = 7;
  FileRequest requests[] = {{1, 0, 0, &h1}, {2, 0, 0, &h2}, {5, 1, 1, &h5}, {0, 0, 0, nullptr}};
  int16_t rc = -9;
  ASSERT_FALSE(open(requests, &rc)) << fake.console();
  ASSERT_EQ(rc, 0) << fake.console();
  ASSERT_TRUE(dict_entry_valid(h1) && dict_entry_valid(h2) && dict_entry_valid(h5));
  EXPECT_EQ(fake.console(), "");

  const FileEntry& e1 = open_files[h1];
  EXPECT_EQ(e1.record_length, 40);
  EXPECT_EQ(e1.file_number, 1);
  EXPECT_EQ(e1.kind, 'M');
  EXPECT_STREQ(e1.app_id, "TVPR");
  EXPECT_STREQ(e1.company, "01");
  EXPECT_EQ(e1.indexes[0].index_file, 2);
  EXPECT_EQ(e1.indexes[0].upkeep, 'P');
  EXPECT_EQ(e1.indexes[1].index_file, 0);

  FieldDesc* f = dict_fields(h1);
  ASSERT_NE(f, nullptr);
  uint8_t* buffer = fd_value(&f[0]);
  ASSERT_NE(buffer, nullptr);
  // Both groups start at the buffer; saved copies follow the record image.
  struct Want {
    uint16_t number;
    uint8_t group;
    int value;
    int saved;  // -1: none
    char track;
  };
  // Group 2 fills the 40-byte record: 101 at 0, 102 at 6 and 103 at 36. The saved copies start at
  // 40, with 6 bytes for 101 and then 4 for 103 at 46, which uses up the saved area of 10. Key
  // code P gives track "P", S gives "N", and a field without a saved copy has "X".
  const Want want[] = {{1, 1, 0, -1, 'X'},   {9, 1, 16, -1, 'X'},  {101, 2, 0, 40, 'P'},
                       {102, 2, 6, -1, 'X'}, {103, 2, 36, 46, 'N'}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].number);
    EXPECT_EQ(f[i].field_number, want[i].number);
    EXPECT_EQ(f[i].group, want[i].group);
    // Offsets are compared relative to the buffer, since its place in the heap is not fixed by the
    // layout. Field 1 lies at the start of the buffer and so serves as the base.
    EXPECT_EQ(fd_value(&f[i]) - buffer, want[i].value);
    if (want[i].saved < 0)
      EXPECT_EQ(fd_saved(&f[i]), nullptr);
    else
      EXPECT_EQ(fd_saved(&f[i]) - buffer, want[i].saved);
    EXPECT_EQ(f[i].track, want[i].track);
  }
  // Two descriptors of group 1 and three of group 2 make five, so the terminator stands at index
  // 5.
  EXPECT_EQ(f[5].group, FD_END_GROUP);
  EXPECT_EQ(f[5].field_number, 0xFFFF);
  EXPECT_EQ(mem_size(buffer), 54u);  // 40 + 10, rounded to the heap's 6 bytes

  // An index file: descriptors without a buffer.
  FieldDesc* f2 = dict_fields(h2);
  EXPECT_EQ(f2[0].field_number, 101);
  EXPECT_EQ(f2[0].type, 'T');
  EXPECT_EQ(f2[0].length, 6);
  EXPECT_EQ(fd_value(&f2[0]), nullptr);
  EXPECT_EQ(f2[1].group, FD_END_GROUP);

  // An untracked request: no saved copies, an area of 0.
  FieldDesc* f5 = dict_fields(h5);
  // Field 501 has key code S, as 103 has above, yet it is not tracked: the request's untracked
  // byte overrides the dictionary.
  EXPECT_EQ(f5[0].track, 'X');
  EXPECT_EQ(fd_saved(&f5[0]), nullptr);
  EXPECT_EQ(open_files[h5].untracked, 1);
  EXPECT_EQ(mem_size(fd_value(&f5[0])), 24u);
  EXPECT_STREQ(data_file_name(h5), "TVPR0105.DAT");
}

TEST_F(DictTest, FindsEveryFileOfALargeDictionaryByBinarySearch) {
  std::vector<Bytes> records;
  // Each file takes two records, so file n has its own record at 2n - 1: file 17 is at 33 and file
  // 60 at 119. With the trailer that makes 121 records.
  for (int n = 1; n <= 60; ++n) {
    records.push_back(file_record(n, 20, 1, 0, 1, 'M'));
    records.push_back(field_record(n, 2, 0, {{static_cast<uint16_t>(n * 10), ' ', 'J', 4}}));
  }
  records.push_back(trailer(1));
  write_dictionary(records);
  // The numbers ascend because a request is looked up only behind the previous request's entry.
  // They cover neighbours (17 and 18, 59 and 60) as well as the last file before the trailer.
  const int wanted[] = {2, 17, 18, 31, 59, 60};
  int16_t handles[6];
  FileRequest requests[7];
  for (int i = 0; i < 6; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "TVPR01%02d.DAT", wanted[i]);
    write_data("data/", name, 20);
    requests[i] = {static_cast<int16_t>(wanted[i]), 0, 0, &handles[i]};
  }
  requests[6] = {0, 0, 0, nullptr};
  int16_t rc = -9;
  ASSERT_FALSE(open(requests, &rc)) << fake.console();
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(dict_entry_valid(handles[i]));
    EXPECT_EQ(open_files[handles[i]].file_number, wanted[i]);
    // The field number is ten times the file number, so this also proves that the descriptors came
    // from the field records of the right file.
    EXPECT_EQ(dict_fields(handles[i])[0].field_number, wanted[i] * 10);
  }
}

TEST_F(DictTest, FieldRecordsRunUpToTheTrailerAndNoFurther) {
  // The trailer carries the file's own number: read as a field record it
  // would add field 999.
  Bytes t = trailer(1, 3);
  // Makes the trailer readable as a field record with one entry: the number at byte 4, the type at
  // 4 + 3 = 7, the length at 4 + 4 = 8 and the entry count at 146.
  put16(t, 4, 999);
  t[7] = 'J';
  t[8] = 4;
  put16(t, 146, 1);
  write_dictionary({file_record(3, 30, 3, 0, 1, 'M'),
                    field_record(3, 2, 0, {{31, ' ', 'J', 4}, {32, ' ', 'J', 4}}),
                    field_record(3, 2, 1, {{33, ' ', 'T', 10}}), t});
  write_data("data/", "TVPR0103.DAT", 30);
  int16_t h = -1;
  ASSERT_NO_FATAL_FAILURE(open_one(3, &h));
  FieldDesc* f = dict_fields(h);
  EXPECT_EQ(f[0].field_number, 31);
  EXPECT_EQ(f[2].field_number, 33);
  EXPECT_EQ(fd_value(&f[2]) - fd_value(&f[0]), 8);  // continues the layout
  EXPECT_EQ(f[3].group, FD_END_GROUP);
}

TEST_F(DictTest, LayoutsRestartWhereByteTwoIsZeroAndEntriesStopAt23) {
  std::vector<Entry> many;
  for (uint16_t i = 0; i < 23; ++i) many.push_back({static_cast<uint16_t>(100 + i), ' ', 'I', 2});
  // 40 entries claimed in one record, 23 taken; then a second layout of
  // group 2 that starts at the buffer again.
  write_dictionary({file_record(4, 60, 26, 0, 1, 'M'), field_record(4, 2, 0, many, 40),
                    field_record(4, 2, 0, {{200, ' ', 'T', 10}, {201, ' ', 'J', 4}}),
                    field_record(4, 2, 1, {{202, ' ', 'J', 4}}), trailer(1)});
  write_data("data/", "TVPR0104.DAT", 60);
  int16_t h = -1;
  ASSERT_NO_FATAL_FAILURE(open_one(4, &h));
  FieldDesc* f = dict_fields(h);
  uint8_t* buffer = fd_value(&f[0]);
  // The 23 entries taken are fields 100 to 122 of two bytes each, so the last one starts at 22 x 2
  // = 44.
  EXPECT_EQ(f[22].field_number, 122);
  EXPECT_EQ(fd_value(&f[22]) - buffer, 44);
  EXPECT_EQ(f[23].field_number, 200);
  EXPECT_EQ(fd_value(&f[23]), buffer);
  // Field 202 comes from a record that continues the second layout, behind 10 bytes of field 200
  // and 4 of field 201, hence 14.
  EXPECT_EQ(fd_value(&f[25]) - buffer, 14);
  EXPECT_EQ(f[26].group, FD_END_GROUP);
}

TEST_F(DictTest, TakesNoMoreFieldsThanCountedNorAnyOutsideTheRecord) {
  // Four entries but a count of 3; the third would end past the 12-byte record.
  write_dictionary({file_record(6, 12, 3, 0, 1, 'M'),
                    field_record(6, 2, 0, {{61, ' ', 'J', 4}, {62, ' ', 'J', 4}, {63, ' ', 'T', 8}, {64, ' ', 'I', 2}}),
                    trailer(1)});
  write_data("data/", "TVPR0106.DAT", 12);
  int16_t h = -1;
  ASSERT_NO_FATAL_FAILURE(open_one(6, &h));
  FieldDesc* f = dict_fields(h);
  EXPECT_EQ(f[1].field_number, 62);
  // Fields 61 and 62 fill bytes 0 to 7. Field 63 would run from 8 to 16, past the 12 bytes of the
  // record, so the list ends after two descriptors although three were counted.
  EXPECT_EQ(f[2].group, FD_END_GROUP);
}

TEST_F(DictTest, ALayoutRunningPastTheBufferNeverComesRoundIntoTheHeap) {
  // An 8-byte record: field 1 at 0, then 65528 bytes of fields that cannot
  // lie in it, then field 999 at 65532. Counted in 16 bits that place is
  // 4 bytes before the buffer, over the heap's own header.
  std::vector<Entry> all{{1, ' ', 'J', 4}};
  // 255 is the longest length an entry's single byte can state. Together these fields advance the
  // layout by 256 x 255 = 65280 bytes, and the 248 of the next one complete the 65528.
  for (int i = 0; i < 256; ++i) all.push_back({static_cast<uint16_t>(10 + i), ' ', 'X', 255});
  all.push_back({300, ' ', 'X', 248});
  all.push_back({999, ' ', 'J', 4});
  std::vector<Bytes> records{file_record(8, 8, 2, 0, 1, 'M')};
  for (size_t at = 0; at < all.size(); at += 23) {
    // Cuts the 259 entries into records of at most 23, twelve in all. Only the first has byte 2 at
    // zero; the others continue the layout, so the position keeps adding up across records.
    const std::vector<Entry> part(all.begin() + static_cast<std::ptrdiff_t>(at),
                                  all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 23, all.size())));
    records.push_back(field_record(8, 2, at == 0 ? 0 : 1, part));
  }
  records.push_back(trailer(1));
  write_dictionary(records);
  write_data("data/", "TVPR0108.DAT", 8);
  int16_t h = -1;
  ASSERT_NO_FATAL_FAILURE(open_one(8, &h));
  FieldDesc* f = dict_fields(h);
  EXPECT_EQ(f[0].field_number, 1);
  EXPECT_EQ(f[1].group, FD_END_GROUP) << "field " << f[1].field_number << " taken";
}

TEST_F(DictTest, AnEmptyListDoesNotTouchTheDictionary) {
  FileRequest requests[] = {{0, 0, 0, nullptr}};
  int16_t rc = -9;
  ASSERT_FALSE(open(requests, &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(fake.console(), "");
}

// ---- Failures ---------------------------------------------------------------------------

TEST_F(DictTest, ADirectoryMissingFromThePathTableIsReportedWithCode39) {
  // The file's directory is path-table entry 9, while the table from SetUp has only three entries.
  write_dictionary({file_record(1, 20, 1, 0, 9, 'M'), field_record(1, 2, 0, {{11, ' ', 'J', 4}}), trailer(1)});
  int16_t h = 7;
  FileRequest optional[] = {{-1, 0, 0, &h}, {0, 0, 0, nullptr}};
  int16_t rc = -9;
  ASSERT_FALSE(open(optional, &rc));
  EXPECT_EQ(rc, -1);
  EXPECT_NE(fake.console().find(":102/39"), std::string::npos) << fake.console();
}

TEST_F(DictTest, RunningOutOfHeapForDescriptorsEndsTheProcess) {
  // Three files of 3000 descriptors each: the third array does not fit.
  std::vector<Bytes> records;
  for (int n = 1; n <= 3; ++n) {
    // The array is sized by the field count in this record, not by the entries present, so one
    // short field record is enough. A descriptor takes 10 bytes: 3000 plus the terminator make
    // 30010, the size in the report. Heap offsets have 16 bits, so three such arrays cannot fit.
    records.push_back(file_record(n, 20, 3000, 0, 1, 'M'));
    records.push_back(field_record(n, 2, 0, {{11, ' ', 'J', 4}}));
  }
  records.push_back(trailer(1));
  write_dictionary(records);
  int16_t h[3];
  FileRequest requests[] = {{1, 0, 0, &h[0]}, {2, 0, 0, &h[1]}, {3, 0, 0, &h[2]}, {0, 0, 0, nullptr}};
  EXPECT_THROW(dict_open_files("TVPR", "01", requests), FakeExit);
  EXPECT_NE(fake.console().find(":102/26R Out Of Memory. Size Needed - 30010"), std::string::npos)
      << fake.console();
}

// ---- The header, the search and the probe ------------------------------------------------

class SortedFileTest : public DictTest {
 protected:
  // Records 1..7 of 16 bytes keyed "A".."G" at offset 2; the given ones free.
  int16_t open_keyed(const std::string& free_records) {
    Bytes f = header(16, 1, 7, 7, 7);
    for (int n = 1; n <= 7; ++n) {
      Bytes r(16, '\0');
      r[2] = static_cast<char>('A' + n - 1);
      // The argument lists record numbers as digits: "4567" frees records 4 to 7. A free record
      // loses its key, because all 16 bytes become 0xFF.
      if (free_records.find(static_cast<char>('0' + n)) != std::string::npos) r = Bytes(16, '\xFF');
      f += r;
    }
    write_file(dir + "KEYED.DAT", f);
    char name[256];
    std::snprintf(name, sizeof name, "%sKEYED.DAT", dir.c_str());
    int16_t h = -1;
    EXPECT_EQ(sys_open(name, 0, &h), 0);
    // The caller owns the handle and closes it with sys_close.
    return h;
  }
  int32_t find(int16_t h, char key) {
    uint8_t buffer[16];
    // Searches all seven records by the single key byte at offset 2. Place 77 and code 37 are
    // passed in, so a failed search shows up as ":77/37".
    return sorted_find(1, 7, &key, 1, buffer, 16, 2, h, 77, 37);
  }
};

TEST_F(SortedFileTest, FindsKeysAndSkipsFreeRecordsForward) {
  int16_t h = open_keyed("4");
  for (int n = 1; n <= 7; ++n) {
    // The search over 1 to 7 meets the free record 4 first, as it is the middle one. Its key "D"
    // is no longer in the file, so there is nothing to find for it.
    if (n == 4) continue;
    EXPECT_EQ(find(h, static_cast<char>('A' + n - 1)), n);
  }
  EXPECT_EQ(fake.console(), "");
  sys_close(h);
}

TEST_F(SortedFileTest, NotFoundIsReportedWithPlaceAndCode) {
  // From the middle (4) to the end all free: not found at once.
  int16_t h = open_keyed("4567");
  EXPECT_EQ(find(h, 'E'), 0);
  EXPECT_NE(fake.console().find(":77/37"), std::string::npos) << fake.console();
  message_line_flag = 0;
  EXPECT_EQ(find(h, 'a'), 0);  // above every key
  sys_close(h);
}

TEST_F(SortedFileTest, AFailedReadIsReportedAndReturnedNegated) {
  int16_t h = open_keyed("");
  fake.fail_next(FakeCall::kRead, DOS_EBADF, DOSERR_INVALID_HANDLE);
  // The sign separates the three outcomes: a record number is positive, not found is 0, and a
  // failed read is negative. The report carries the same code without the minus.
  EXPECT_EQ(find(h, 'B'), -SVC_BAD_HANDLE);
  EXPECT_NE(fake.console().find(":77/12"), std::string::npos) << fake.console();
  sys_close(h);
}

// With 16-byte records, record 0x10000001 would start at 0x100000010. Cut to 32 bits that is 0x10,
// the start of record 1, and a live record would be probed in its place.
TEST_F(SortedFileTest, ProbeTellsFreeLiveAndBeyondTheEnd) {
  int16_t h = open_keyed("3");
  EXPECT_EQ(rec_probe(3, 16, h), 0);
  EXPECT_EQ(rec_probe(2, 16, h), REC_LIVE);
  // The file has eight records of 16 bytes and ends at byte 128, exactly where record 8 would
  // start, so there is nothing to read.
  EXPECT_EQ(rec_probe(8, 16, h), SVC_SHORT);  // never counts as free
  // A record whose position a 32-bit offset cannot reach wraps onto no other record.
  EXPECT_EQ(rec_probe(0x10000001, 16, h), SVC_DISK_FULL);

  FileHeader fh{};
  EXPECT_EQ(hdr_read(&fh, h), 0);
  EXPECT_EQ(fh.next_free, 1);
  EXPECT_EQ(fh.capacity, 7);
  EXPECT_EQ(fh.high_water, 7);
  sys_close(h);
}

// ---- Free marks of a run of records --------------------------------------------------

// What probing record after record answers for a run: the records answered
// before the first that is neither free nor in use, and that one's code.
struct Probed {
  int16_t rc = 0;
  int32_t looked = 0;
  std::vector<uint8_t> is_free;
};

Probed probe_one_by_one(int16_t h, int32_t first, int32_t count, bool checked) {
  Probed p;
  const uint16_t length = open_files[h].record_length;
  for (int64_t r = first; r < int64_t{first} + count; ++r) {
    const int16_t rc = r > INT32_MAX ? SVC_DISK_FULL
                       : checked     ? rec_probe(static_cast<int32_t>(r), length, h)
                                     : rec_probe_no_lock_check(static_cast<int32_t>(r), length, h);
    if (rc != 0 && rc != REC_LIVE) {
      p.rc = rc;
      break;
    }
    p.is_free.push_back(rc == 0 ? 1 : 0);
  }
  p.looked = static_cast<int32_t>(p.is_free.size());
  return p;
}

class FreeMarksTest : public DictTest {
 protected:
  // File 1 of `length`-byte records: the header, records 1..records, free
  // in runs and singly, then `tail` bytes of one more record (all 0xFF,
  // so that a mark cut short would look free if it were taken).
  void make(uint16_t length, int32_t records, uint16_t tail) {
    write_dictionary({file_record(1, length, 1, 0, 1, 'M'), field_record(1, 2, 0, {{101, ' ', 'T', 1}}), trailer(2)});
    Bytes f = header(std::max<uint16_t>(length, FILE_HEADER_SIZE), 1, 0, records, records).substr(0, length);
    if (length < FILE_HEADER_SIZE) f.resize(length);
    for (int32_t n = 1; n <= records; ++n) {
      const bool free_record = n % 7 == 3 || (n / 40) % 3 == 1;
      Bytes r(length, free_record ? '\xFF' : static_cast<char>('a' + n % 26));
      f += r;
    }
    f += Bytes(tail, '\xFF');
    write_file(dir + "data/TVPR0101.DAT", f);
    open_one(1, &h);
  }

  // rec_free_marks (or the checked form) against the probes, with the
  // reads it took; before_call runs between the probes and the call.
  void expect_as_probes(int32_t first, int32_t count, bool checked, int max_reads,
                        const std::function<void()>& before_call = [] {}) {
    SCOPED_TRACE("first " + std::to_string(first) + " count " + std::to_string(count));
    const Probed want = probe_one_by_one(h, first, count, checked);
    std::vector<uint8_t> got(static_cast<size_t>(std::max(count, 0)) + 1, 7);
    int32_t looked = -1;
    before_call();
    const int reads = fake.calls_made(FakeCall::kRead);
    const int16_t rc = checked ? rec_free_marks_checked(h, first, count, got.data(), &looked)
                               : rec_free_marks(h, first, count, got.data(), &looked);
    EXPECT_LE(fake.calls_made(FakeCall::kRead) - reads, max_reads);
    EXPECT_EQ(rc, want.rc);
    ASSERT_EQ(looked, want.looked);
    EXPECT_TRUE(std::equal(want.is_free.begin(), want.is_free.end(), got.begin()));
    EXPECT_EQ(got[static_cast<size_t>(looked)], 7) << "written past the records answered";
  }

  int16_t h = -1;
};

TEST_F(FreeMarksTest, AnswersAsProbesRecordByRecordInChunksOfAtMost65535Bytes) {
  struct Case {
    uint16_t length;
    int32_t records;
    uint16_t tail;
    int32_t first, count;
    int max_reads;
  };
  // Records per read: 656 of 100 bytes, 9362 of 7 (which does not divide
  // 65535), 21844 of 3 (a mark reaching into the record after its own), 1
  // of 40000.
  const Case cases[] = {
      {100, 3000, 0, 1, 3000, 5},        // across chunk boundaries, to the last record
      {100, 3000, 0, 650, 10, 1},        // inside one chunk
      {100, 3000, 0, 1, 1, 1},
      {100, 3000, 0, 2990, 40, 20},      // past the end of the file
      {100, 3000, 5, 2990, 40, 20},      // past the end: the last mark cut short
      {100, 3000, 60, 2990, 40, 20},     // a record cut short, its mark whole
      {100, 3000, 0, 3001, 5, 20},       // all of it past the end
      {7, 30000, 0, 1, 30000, 4},
      {7, 30000, 3, 9000, 30000, 30},
      {3, 50000, 3, 1, 50000, 3},        // the last mark ends with the file
      {3, 50000, 0, 40000, 20000, 30},   // the last record's mark lacks three bytes
      {40000, 3, 0, 1, 3, 3},
      {40000, 3, 6, 1, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " tail " + std::to_string(c.tail));
    make(c.length, c.records, c.tail);
    expect_as_probes(c.first, c.count, false, c.max_reads);
    expect_as_probes(c.first, c.count, true, c.max_reads);
    sys_close(h);
    open_files_clear();
    mem_reset();
  }
}

TEST_F(FreeMarksTest, RecordsOutOfReachAndEmptyRunsAndHandlesNotOpen) {
  make(16, 20, 0);
  // Record 0x10000000 is the last a 32-bit position reaches.
  expect_as_probes(0x0FFFFFFE, 4, false, 20);
  expect_as_probes(INT32_MAX - 1, 5, false, 0);
  expect_as_probes(5, 0, false, 0);
  expect_as_probes(5, -3, false, 0);
  expect_as_probes(-2, 5, false, 1);  // no position before the file's start
  uint8_t is_free[4];
  int32_t looked = -1;
  EXPECT_EQ(rec_free_marks(static_cast<int16_t>(h + 1), 1, 4, is_free, &looked), SVC_BAD_HANDLE);
  EXPECT_EQ(looked, 0);
}

TEST_F(FreeMarksTest, AFailedReadStopsAtTheRecordItFailsOn) {
  make(100, 3000, 0);
  // Every read fails from the fourth on: three chunks are answered, and the
  // fourth fails record by record from its first.
  fake.fail_after(FakeCall::kRead, 3, DOS_EBADF, DOSERR_INVALID_HANDLE);
  std::vector<uint8_t> is_free(3000);
  int32_t looked = -1;
  EXPECT_EQ(rec_free_marks(h, 1, 3000, is_free.data(), &looked), SVC_BAD_HANDLE);
  EXPECT_EQ(looked, 3 * 656);
  fake.clear_failures();
  // A failure of one read only: the records the chunk held are looked at
  // one by one and answered.
  expect_as_probes(1, 3000, false, 5 + 656, [&] { fake.fail_next(FakeCall::kRead, DOS_EBADF, DOSERR_INVALID_HANDLE); });
}

TEST_F(FreeMarksTest, TheCheckedFormStopsAtTheFirstRecordAnotherStationHolds) {
  make(100, 3000, 0);
  const std::string name = dir + "data/TVPR0101.DAT";
  ASSERT_TRUE(fake.hold_region(name.c_str(), 1500 * 100, 100));
  // Without the question the held record is answered like any other.
  expect_as_probes(1, 3000, false, 5);
  std::vector<uint8_t> is_free(3000);
  int32_t looked = -1;
  EXPECT_EQ(rec_free_marks_checked(h, 1, 3000, is_free.data(), &looked), SVC_LOCKED);
  EXPECT_EQ(looked, 1499);
  // From the record after it, the rest in chunks again.
  expect_as_probes(1501, 1500, true, 3);
  fake.release_region(name.c_str(), 1500 * 100, 100);
  expect_as_probes(1, 3000, true, 5);
}

TEST_F(DictTest, HeaderOfAnEmptyFileIsReportedWithPlace72) {
  write_file(dir + "EMPTY.DAT", "");
  char name[256];
  std::snprintf(name, sizeof name, "%sEMPTY.DAT", dir.c_str());
  int16_t h = -1;
  ASSERT_EQ(sys_open(name, 0, &h), 0);
  FileHeader fh{};
  // An empty file cannot supply the 16 header bytes, so the read comes back short; its code is
  // both reported and returned.
  EXPECT_EQ(hdr_read(&fh, h), SVC_SHORT);
  EXPECT_NE(fake.console().find(":72/5"), std::string::npos) << fake.console();
  sys_close(h);
}

TEST(DictBytes, SwapsAndAllBytes) {
  EXPECT_EQ(swap16(0x1234), 0x3412);
  EXPECT_EQ(swap32(0x12345678u), 0x78563412u);
  const uint8_t free_mark[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Differs from the free mark in the sixth byte only, so a comparison that stopped early would
  // take it for free.
  const uint8_t live[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_TRUE(bytes_all(free_mark, 6, 0xFF));
  EXPECT_FALSE(bytes_all(live, 6, 0xFF));
}

}  // namespace
