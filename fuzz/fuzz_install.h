// The installation the record-manager fuzz targets work on: one data file
// (file 1: a pay date "J", an employee number "T" 6, both key fields) and
// its index (file 3, kept on add and delete, four keys a node), written
// byte by byte into a fake platform's directory; and the sound files it
// holds after some additions and deletions, the starting inputs.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"

namespace fuzzfix {

constexpr int kData = 1;
constexpr int kIndex = 3;

inline idxfix::InstallLayout layout() {
  idxfix::InstallLayout s;
  s.data_file = kData;
  s.data_capacity = 40;
  s.fields = {{101, 'J', 4, 'S'}, {102, 'T', 6, 'S'}, {103, 'L', 4, ' '}};
  s.indexes = {{kIndex, 'P', {101, 102}, 4, 0, 24, 8}};
  return s;
}

// Adds a record with the given values through the system; its number.
// The values go in through their own sizes: a damaged dictionary may make
// any of the three fields longer or of another type than the layout's, and
// such a field is then refused instead of read past the value.
inline int32_t add(int16_t data, int32_t date, const char* employee) {
  char text[7] = "      ";
  std::memcpy(text, employee, std::min<size_t>(6, std::strlen(employee)));
  const int32_t value = date * 3;
  fld_put_sized(2, 101, &date, sizeof date, data);
  fld_put_sized(2, 102, text, sizeof text, data);
  fld_put_sized(2, 103, &value, sizeof value, data);
  int32_t record = 0;
  return rec_op(2, &record, data, REC_ADD) == 0 ? record : -1;
}

// Runs step, which may end the process the way the system ends it when it
// runs out of memory: a damaged file can ask for more than the heap holds,
// and the fatal path then leaves through exit_program (FakeExit here).
// True when it did; any other way out is not one a damaged file may take,
// and goes on up to fail the run.
template <class Step>
bool ended_out_of_memory(idxfix::IndexEnv& env, Step step) {
  const size_t before = env.fake.console().size();
  try {
    step();
  } catch (const FakeExit& e) {
    if (e.status == 1 && env.fake.console().find("Out Of Memory", before) != std::string::npos) return true;
    throw;
  }
  return false;
}

inline std::string bytes_text(const idxfix::Bytes& b) { return std::string(b.begin(), b.end()); }

// The data file and the index file after 20 additions and 5 deletions.
struct SoundFiles {
  std::string data, index;
};

inline SoundFiles sound_files() {
  idxfix::IndexEnv env;
  env.install(layout());
  env.open();
  for (int i = 0; i < 20; ++i) add(env.data, 36526 + (i * 7) % 13, i % 2 == 0 ? "E1" : "E22");
  for (int32_t r : {3, 8, 9, 15, 20}) {
    int32_t n = r;
    rec_op(2, &n, env.data, REC_DELETE);
  }
  SoundFiles f{bytes_text(idxfix::read_bytes(env.path(kData))), bytes_text(idxfix::read_bytes(env.path(kIndex)))};
  env.close_all();
  return f;
}

// The sound files, made once (before any IndexEnv of a run: each one
// starts and ends the run time).
inline const SoundFiles& sound() {
  static const SoundFiles files = sound_files();
  return files;
}

// The installation with the sound files, then `file` replaced by the input.
inline void install_with(idxfix::IndexEnv& env, int file, const uint8_t* data, size_t size) {
  const SoundFiles& sound = fuzzfix::sound();
  env.install(layout());
  idxfix::write_bytes(env.path(kData), idxfix::Bytes(sound.data.begin(), sound.data.end()));
  idxfix::write_bytes(env.path(kIndex), idxfix::Bytes(sound.index.begin(), sound.index.end()));
  idxfix::write_bytes(env.path(file), idxfix::Bytes(data, data + size));
}

// Closes whatever a command left open, as chaining would.
inline void close_everything() {
  for (int16_t h = 0; h < MAX_OPEN_FILES; ++h)
    if (dict_entry_valid(h)) sys_close(h);
  open_files_clear();
  mem_reset();
}

// Damaged headers found so far: numbers far beyond the file.
inline std::vector<std::string> damaged_headers(const std::string& file) {
  std::vector<std::string> out;
  for (size_t at : {size_t{0}, size_t{4}, size_t{8}, size_t{12}, size_t{16}}) {
    std::string f = file;
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<char>(i == 0 ? 0x7F : 0xFF);
    out.push_back(f);
  }
  return out;
}

}  // namespace fuzzfix
