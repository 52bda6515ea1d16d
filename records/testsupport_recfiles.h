// The fixture of the field and record-operation tests: an installation
// written byte by byte from the stored layouts (dictionary, path table, data
// files) in the fake platform's directory, opened through the dictionary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/dict.h"

namespace recfix {

struct Field {
  uint16_t number;
  char type;
  uint8_t length;
  char key_code = ' ';  // "S" saved copy and change mark, "P" key part
};

// One layout: the fields of a group from the start of the record.
struct Group {
  uint8_t group;
  std::vector<Field> fields;
};

struct File {
  uint8_t number;
  uint16_t record_length;
  char kind = KIND_DATA;
  std::vector<Group> groups;
  std::vector<IndexRef> indexes;  // at most 7
};

// The plain data file of the record operations' tests: file 5, records of
// 20 bytes. Group 2: 200 J@0 S, 201 T10@4 S, 202 F@14 P, 203 I@18. Group 1:
// the header and a 4-character text.
constexpr uint8_t kPlainFile = 5;
constexpr uint16_t kPlainLength = 20;
extern const File kPlainLayout;
// A live record of it whose field 200 holds n and field 201 the text.
std::string plain_record(int32_t n, const std::string& text);

// A data file as it lies on disk: record 0 the header (the rest of the
// record zero), records 1..records_on_disk free unless given.
struct DataFile {
  FileHeader header;
  int32_t records_on_disk;
  std::map<int32_t, std::string> live;  // record -> its bytes (padded with zeros)
};

}  // namespace recfix

// The fake with another station that lets go of a region it holds after a
// number of the system's reads or locks of it were refused.
class StationFake : public FakePlatform {
 public:
  void release_after(int polls, const std::string& name, int32_t offset, int32_t length);
  int refused_reads = 0;
  int refused_locks = 0;
  // Where every read started, asking about locks or not.
  std::vector<int32_t> read_positions;

  int32_t file_read(int16_t handle, void* buffer, uint16_t length) override;
  int32_t file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) override;
  int16_t region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) override;

 private:
  void refused();
  int polls_left_ = -1;
  std::string name_;
  int32_t offset_ = 0;
  int32_t length_ = 0;
};

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // "TVPR01FR.DAT" and "UTPATHTB.DAT" for these files (directory entry 1,
  // the fake's directory).
  void write_dictionary(const std::vector<recfix::File>& files);
  void write_data_file(uint8_t number, uint16_t record_length, const recfix::DataFile& data);
  // Opens one file of the dictionary through the record manager; -1 when it
  // could not be opened.
  int16_t open_file(uint8_t number, uint8_t untracked = 0);

  std::string data_path(uint8_t number) const;  // host path of TVPR01nn.DAT
  std::string file_bytes(uint8_t number) const;
  FileHeader header_of(uint8_t number) const;
  // The bytes of one record on disk ("" beyond the end).
  std::string record_bytes(uint8_t number, uint16_t record_length, int32_t record) const;
  bool record_free(uint8_t number, uint16_t record_length, int32_t record) const;
  // The system's name of a data file, for the fake's other station.
  std::string dos_name(uint8_t number) const;

  StationFake fake;

 private:
  std::vector<int16_t> handles_;
  std::string dir_;
};

// A record of length bytes: text, then zeros.
std::string record_of(const std::string& text, uint16_t length);
