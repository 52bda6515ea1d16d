#include "records/testsupport_recfiles.h"
#include "records/testsupport_runtime.h"
#include "runtime/hooks.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "records/paths.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

std::string header_bytes(const FileHeader& h, size_t record_length) {
  std::string s(std::max<size_t>(record_length, FILE_HEADER_SIZE), '\0');
  put32(s, FH_NEXT_FREE, static_cast<uint32_t>(h.next_free));
  put32(s, FH_RECORD_COUNT, static_cast<uint32_t>(h.record_count));
  put32(s, FH_CAPACITY, static_cast<uint32_t>(h.capacity));
  put32(s, FH_HIGH_WATER, static_cast<uint32_t>(h.high_water));
  return s;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void StationFake::release_after(int polls, const std::string& name, int32_t offset,
                                int32_t length) {
  polls_left_ = polls;
  name_ = name;
  offset_ = offset;
  length_ = length;
}

void StationFake::refused() {
  if (polls_left_ > 0 && --polls_left_ == 0) release_region(name_.c_str(), offset_, length_);
}

int32_t StationFake::file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) {
  read_positions.push_back(FakePlatform::file_seek(handle, 0, SEEK_FROM_CURRENT));
  return FakePlatform::file_read_no_lock_check(handle, buffer, length);
}

int32_t StationFake::file_read(int16_t handle, void* buffer, uint16_t length) {
  read_positions.push_back(FakePlatform::file_seek(handle, 0, SEEK_FROM_CURRENT));
  const int32_t n = FakePlatform::file_read(handle, buffer, length);
  if (n < 0 && os_error() == DOSERR_LOCK_VIOLATION) {
    ++refused_reads;
    refused();
  }
  return n;
}

int16_t StationFake::region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) {
  const int16_t rc = FakePlatform::region_lock(handle, offset, length, unlock);
  if (rc < 0 && !unlock) {
    ++refused_locks;
    refused();
  }
  return rc;
}

std::string record_of(const std::string& text, uint16_t length) {
  std::string r = text.substr(0, length);
  r.resize(length, '\0');
  return r;
}

void RecordFileTest::SetUp() {
  start_file_runtime(fake, false);
  dir_ = fake.temp_dir();
}

void RecordFileTest::TearDown() {
  for (int16_t h : handles_) sys_close(h);
  handles_.clear();
  fake.release_stations();
  plat_install(nullptr);
}

void RecordFileTest::write_dictionary(const std::vector<recfix::File>& files) {
  std::vector<std::string> records;
  for (const recfix::File& f : files) {
    std::string fr(DICT_RECORD_SIZE, '\0');
    fr[DFR_FILE_NUMBER] = static_cast<char>(f.number);
    put16(fr, DFR_RECORD_LENGTH, f.record_length);
    uint16_t count = 0;
    uint16_t saved = 0;
    for (const recfix::Group& g : f.groups) {
      count = static_cast<uint16_t>(count + g.fields.size());
      uint16_t layout = 0;
      for (const recfix::Field& fl : g.fields)
        if (fl.key_code == 'P' || fl.key_code == 'S') layout = static_cast<uint16_t>(layout + fl.length);
      saved = std::max(saved, layout);
    }
    put16(fr, DFR_FIELD_COUNT, count);
    put16(fr, DFR_SAVED_SIZE, saved);
    fr[DFR_PATH_ENTRY] = 1;
    fr[DFR_KIND] = f.kind;
    for (size_t k = 0; k < f.indexes.size() && k < INDEX_REF_COUNT; ++k) {
      fr[DFR_INDEXES + 2 * k] = static_cast<char>(f.indexes[k].index_file);
      fr[DFR_INDEXES + 2 * k + 1] = f.indexes[k].upkeep;
    }
    records.push_back(fr);
    for (const recfix::Group& g : f.groups) {
      // 23 entries to a record; the following records continue the layout.
      for (size_t first = 0; first == 0 || first < g.fields.size(); first += DFLD_MAX_ENTRIES) {
        std::string rec(DICT_RECORD_SIZE, '\0');
        rec[DFLD_FILE_NUMBER] = static_cast<char>(f.number);
        rec[DFLD_GROUP] = static_cast<char>(g.group);
        rec[DFLD_CONTINUES] = first == 0 ? 0 : 1;
        size_t n = std::min<size_t>(DFLD_MAX_ENTRIES, g.fields.size() - first);
        for (size_t i = 0; i < n; ++i) {
          const recfix::Field& fl = g.fields[first + i];
          size_t at = DFLD_ENTRIES + i * FIELD_ENTRY_SIZE;
          put16(rec, at + FE_NUMBER, fl.number);
          rec[at + FE_KEY_CODE] = fl.key_code;
          rec[at + FE_TYPE] = fl.type;
          rec[at + FE_LENGTH] = static_cast<char>(fl.length);
        }
        put16(rec, DFLD_ENTRY_COUNT, static_cast<uint16_t>(n));
        records.push_back(rec);
      }
    }
  }
  std::string trailer(DICT_RECORD_SIZE, '\0');
  trailer[0] = trailer[1] = static_cast<char>(0xFF);
  trailer[DICT_TRAILER_PATH_ENTRY] = 1;
  records.push_back(trailer);

  const auto last = static_cast<int32_t>(records.size());
  std::string dict = header_bytes(FileHeader{1, last, last, last}, DICT_RECORD_SIZE);
  for (const std::string& r : records) dict += r;
  write_bytes(fake.temp_dir() + "TVPR01FR.DAT", dict);

  std::string paths = header_bytes(FileHeader{2, 1, 1, 1}, PATH_RECORD_SIZE);
  std::string entry = fake.temp_dir();
  EXPECT_LT(entry.size(), PATH_RECORD_SIZE) << "temporary directory name too long";
  entry.resize(PATH_RECORD_SIZE, '\0');
  paths += entry;
  write_bytes(fake.temp_dir() + PATH_TABLE_NAME, paths);
}

void RecordFileTest::write_data_file(uint8_t number, uint16_t record_length,
                                     const recfix::DataFile& data) {
  std::string bytes = header_bytes(data.header, record_length);
  for (int32_t r = 1; r <= data.records_on_disk; ++r) {
    auto it = data.live.find(r);
    bytes += it == data.live.end() ? std::string(record_length, static_cast<char>(0xFF))
                                   : record_of(it->second, record_length);
  }
  write_bytes(data_path(number), bytes);
}

int16_t RecordFileTest::open_file(uint8_t number, uint8_t untracked) {
  int16_t handle = -1;
  FileRequest requests[] = {
      {static_cast<int16_t>(-number), untracked, OPEN_SHARED, &handle},
      {0, 0, 0, nullptr},
  };
  int16_t rc = dict_open_files("TVPR", "01", requests);
  EXPECT_EQ(rc, 0) << "open of file " << int{number} << "; console: " << fake.console();
  if (handle >= 0) handles_.push_back(handle);
  return handle;
}

std::string RecordFileTest::data_path(uint8_t number) const {
  char name[16];
  std::snprintf(name, sizeof name, "TVPR01%02d.DAT", number);
  return dir_ + name;
}

std::string RecordFileTest::dos_name(uint8_t number) const { return data_path(number); }

std::string RecordFileTest::file_bytes(uint8_t number) const {
  std::ifstream in(data_path(number), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FileHeader RecordFileTest::header_of(uint8_t number) const {
  std::string bytes = file_bytes(number);
  FileHeader h{};
  if (bytes.size() < FILE_HEADER_SIZE) return h;
  uint8_t raw[FILE_HEADER_SIZE];
  std::memcpy(raw, bytes.data(), FILE_HEADER_SIZE);
  hdr_decode(raw, &h);
  return h;
}

std::string RecordFileTest::record_bytes(uint8_t number, uint16_t record_length,
                                         int32_t record) const {
  std::string bytes = file_bytes(number);
  size_t at = static_cast<size_t>(record) * record_length;
  if (at + record_length > bytes.size()) return "";
  return bytes.substr(at, record_length);
}

bool RecordFileTest::record_free(uint8_t number, uint16_t record_length, int32_t record) const {
  std::string r = record_bytes(number, record_length, record);
  return r.size() >= FREE_MARK_SIZE && r.compare(0, FREE_MARK_SIZE, std::string(FREE_MARK_SIZE, '\xFF')) == 0;
}

namespace recfix {

const File kPlainLayout{kPlainFile,
                        kPlainLength,
                        KIND_DATA,
                        {
                            {1, {{900, 'X', 16}, {901, 'T', 4}}},
                            {2, {{200, 'J', 4, 'S'}, {201, 'T', 10, 'S'}, {202, 'F', 4, 'P'}, {203, 'I', 2}}},
                        },
                        {}};

std::string plain_record(int32_t n, const std::string& text) {
  std::string r(kPlainLength, '\0');
  put32(r, 0, static_cast<uint32_t>(n));
  std::string t = text;
  t.resize(10, ' ');
  r.replace(4, 10, t);
  return r;
}

}  // namespace recfix
