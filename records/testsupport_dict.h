// The dictionary tests' files and fixture: dictionaries, path tables and
// data files written byte by byte from the stored layouts (records/dict.h),
// a fake platform whose temp directory is AUSER, and a path table naming
// three data directories under it. AFILES names an empty directory: no
// message file, so every report shows its place and number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_platform.h"
#include "records/dict.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "services/heap.h"
#include "services/svc.h"

namespace dictfix {

using Bytes = std::string;

inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline Bytes header(uint16_t size, int32_t next_free, int32_t count, int32_t capacity, int32_t high) {
  Bytes r(size, '\0');
  put32(r, 0, static_cast<uint32_t>(next_free));
  put32(r, 4, static_cast<uint32_t>(count));
  put32(r, 8, static_cast<uint32_t>(capacity));
  put32(r, 12, static_cast<uint32_t>(high));
  return r;
}

struct Entry {
  uint16_t number;
  char key_code;
  char type;
  uint8_t length;
};

// A DictFileRecord.
inline Bytes file_record(int number, uint16_t record_length, uint16_t field_count, uint16_t saved_size,
                         uint8_t path, char kind, std::vector<std::pair<uint8_t, char>> indexes = {}) {
  Bytes r(DICT_RECORD_SIZE, '\0');
  r[0] = static_cast<char>(number);
  put16(r, 2, record_length);
  put16(r, 20, field_count);
  put16(r, 24, saved_size);
  r[28] = static_cast<char>(path);
  r[31] = kind;
  for (size_t k = 0; k < indexes.size(); ++k) {
    r[34 + 2 * k] = static_cast<char>(indexes[k].first);
    r[35 + 2 * k] = indexes[k].second;
  }
  return r;
}

// A DictFieldRecord; count_override stands in the entry count when given.
inline Bytes field_record(int number, uint8_t group, uint8_t continues, const std::vector<Entry>& entries,
                          int count_override = -1) {
  Bytes r(DICT_RECORD_SIZE, '\0');
  r[0] = static_cast<char>(number);
  r[1] = static_cast<char>(group);
  r[2] = static_cast<char>(continues);
  for (size_t i = 0; i < entries.size() && i < 23; ++i) {
    put16(r, 4 + 6 * i, entries[i].number);
    r[4 + 6 * i + 2] = entries[i].key_code;
    r[4 + 6 * i + 3] = entries[i].type;
    r[4 + 6 * i + 4] = static_cast<char>(entries[i].length);
  }
  put16(r, 146, static_cast<uint16_t>(count_override >= 0 ? count_override : static_cast<int>(entries.size())));
  return r;
}

inline Bytes trailer(uint8_t work_path, uint8_t first_byte = 0xFF) {
  Bytes r(DICT_RECORD_SIZE, '\0');
  r[0] = static_cast<char>(first_byte);
  r[1] = static_cast<char>(0xFF);
  r[28] = static_cast<char>(work_path);
  return r;
}

// Record 0 with high_water on the trailer, then the records.
inline Bytes dictionary(const std::vector<Bytes>& records) {
  const auto n = static_cast<int32_t>(records.size());
  Bytes d = header(DICT_RECORD_SIZE, 0, 0, 0, n);
  for (const Bytes& r : records) d += r;
  return d;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_install(&fake);
    program_block = ProgramBlock{};
    runtime_reset(RuntimeStart::kFresh);
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    // No message file: every report shows its place and number with the
    // manual's wording and waits for keys, which are there.
    fake.set_env("AFILES", (dir + "nomsg/").c_str());
    std::filesystem::create_directories(dir + "nomsg");
    fake.feed_keys(std::string(40, '\r'));
    write_paths({dir + "data/", dir + "work/", dir + "more/"});
  }
  void TearDown() override {
    for (int16_t h = 5; h < MAX_OPEN_FILES; ++h) sys_close(h);
    open_files_clear();
    mem_reset();
    message_line_flag = 0;
    program_block = ProgramBlock{};
    plat_install(nullptr);
  }

  void write_paths(const std::vector<std::string>& paths) {
    Bytes t = header(52, 0, 0, 0, static_cast<int32_t>(paths.size()));
    for (const std::string& p : paths) {
      Bytes r(52, '\0');
      r.replace(0, p.size(), p);
      t += r;
    }
    write_file(dir + "UTPATHTB.DAT", t);
  }
  void write_dictionary(const std::vector<Bytes>& records) { write_file(dir + "TVPR01FR.DAT", dictionary(records)); }
  void write_data(const char* sub, const char* name, uint16_t record_length) {
    write_file(dir + sub + name, header(record_length, 1, 0, 3, 0) + Bytes(3u * record_length, '\xFF'));
  }

  // Runs dict_open_files; true when it chained away (to the module menu).
  // A chain returns to the shell's dispatcher: below the shell chain_to
  // ends the process instead, and the fake's end (FakeExit) fails the test.
  // The whole run time's fixture catches the return (DictRuntimeTest).
  virtual bool open(FileRequest* requests, int16_t* result) {
    *result = dict_open_files("TVPR", "01", requests);
    return false;
  }
  // Opens the one file, which must open without chaining; its handle into *h.
  void open_one(int16_t number, int16_t* h) {
    FileRequest requests[] = {{number, 0, 0, h}, {0, 0, 0, nullptr}};
    int16_t rc = -9;
    ASSERT_FALSE(open(requests, &rc));
    ASSERT_EQ(rc, 0);
  }

  FakePlatform fake;
  std::string dir;
};

}  // namespace dictfix
