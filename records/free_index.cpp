// The free records of an open file, one bit per record (free_index.h).
#include "records/free_index.h"

#include <vector>

#include "runtime/bytes.h"
#include "services/svc.h"

namespace {

struct FreeBits {
  bool exact = false;
  uint64_t stamp = 0;        // the handle's stamp the bits are exact for
  uint64_t others = 0;       // other opens' writes they are exact for
  int32_t capacity = 0;      // of the header they were read for
  uint16_t record_length = 0;
  int32_t records = 0;       // records 1..records lie in the file
  // Bit r - 1 of words: record r is free. Bit w of summary: words[w] is
  // not 0, so that a search passes 4,096 records in use at a time.
  std::vector<uint64_t> words;
  std::vector<uint64_t> summary;
};

FreeBits bits_of[MAX_OPEN_FILES];

void set_bit(FreeBits& b, int32_t record, bool free) {
  if (record < 1 || record > b.records) return;
  const auto i = static_cast<uint32_t>(record - 1);
  const uint64_t mask = uint64_t{1} << (i % 64);
  uint64_t& word = b.words[i / 64];
  word = free ? word | mask : word & ~mask;
  const uint64_t smask = uint64_t{1} << (i / 64 % 64);
  uint64_t& s = b.summary[i / 4096];
  s = word != 0 ? s | smask : s & ~smask;
}

// Reads the marks of records 1..capacity up to the end of the file, a run
// at a time (rec_free_marks); false when a read fails otherwise.
bool read_bits(FreeBits& b, int16_t handle, int32_t capacity) {
  constexpr int32_t kRun = 1 << 16;
  static std::vector<uint8_t> marks(kRun);
  b.words.clear();
  b.summary.clear();
  b.records = 0;
  for (int32_t record = 1; record <= capacity;) {
    const int32_t left = capacity - record + 1;
    int32_t looked = 0;
    const int16_t rc = rec_free_marks(handle, record, left < kRun ? left : kRun, marks.data(), &looked);
    if (looked < 0 || looked > kRun) return false;
    const auto total = static_cast<uint32_t>(record - 1 + looked);
    b.words.resize((total + 63) / 64, 0);
    b.summary.resize((total + 4095) / 4096, 0);
    b.records = static_cast<int32_t>(total);
    for (int32_t i = 0; i < looked; ++i)
      if (marks[static_cast<size_t>(i)] != 0) set_bit(b, record + i, true);
    if (rc == SVC_SHORT || rc == SVC_DISK_FULL) break;  // the end of the file
    if (rc != SVC_OK || looked == 0) return rc == SVC_OK;
    record += looked;
  }
  return true;
}

}  // namespace

bool free_index_ready(int16_t handle, const FileHeader& header) {
  if (handle < 0 || handle >= MAX_OPEN_FILES || !dict_entry_valid(handle)) return false;
  const uint16_t length = open_files[handle].record_length;
  if (length < FREE_MARK_SIZE || header.capacity < 1) return false;
  bool others_lock = false;
  uint64_t others = 0;
  if (!sys_file_others(handle, &others_lock, &others)) return false;
  FreeBits& b = bits_of[handle];
  const uint64_t stamp = sys_handle_stamp(handle);
  if (b.exact && b.stamp == stamp && b.others == others && b.capacity == header.capacity &&
      b.record_length == length)
    return true;
  // Read with record 0 held: no station adds or deletes meanwhile. Writes
  // of other stations counted before the read are in what it reads.
  b.exact = read_bits(b, handle, header.capacity);
  b.stamp = sys_handle_stamp(handle);
  b.others = others;
  b.capacity = header.capacity;
  b.record_length = length;
  return b.exact;
}

int32_t free_index_next(int16_t handle, int32_t from, int32_t last) {
  if (handle < 0 || handle >= MAX_OPEN_FILES) return 0;
  const FreeBits& b = bits_of[handle];
  if (!b.exact) return 0;
  if (from < 1) from = 1;
  if (last > b.records) last = b.records;
  if (from > last) return 0;
  auto i = static_cast<uint32_t>(from - 1);
  const auto end = static_cast<uint32_t>(last);  // one past the last bit
  uint32_t w = i / 64;
  uint64_t word = b.words[w] & (~uint64_t{0} << (i % 64));
  for (;;) {
    if (word != 0) {
      const uint32_t found = w * 64 + static_cast<uint32_t>(__builtin_ctzll(word));
      return found < end ? static_cast<int32_t>(found + 1) : 0;
    }
    ++w;
    if (w * 64 >= end) return 0;
    // The next word with a free record, by the summary.
    uint32_t s = w / 64;
    uint64_t sword = b.summary[s] & (~uint64_t{0} << (w % 64));
    while (sword == 0) {
      ++s;
      if (s * 4096 >= end) return 0;
      sword = b.summary[s];
    }
    w = s * 64 + static_cast<uint32_t>(__builtin_ctzll(sword));
    if (w * 64 >= end) return 0;
    word = b.words[w];
  }
}

int32_t free_index_records(int16_t handle) {
  if (handle < 0 || handle >= MAX_OPEN_FILES || !bits_of[handle].exact) return 0;
  return bits_of[handle].records;
}

void free_index_noted(int16_t handle, int32_t record, const uint8_t* image, uint16_t length) {
  if (handle < 0 || handle >= MAX_OPEN_FILES) return;
  FreeBits& b = bits_of[handle];
  if (!b.exact) return;
  // A record past the end the bits know of makes the file longer: the
  // records between are not known.
  if (record < 1 || record > b.records || length != b.record_length || length < FREE_MARK_SIZE) {
    b.exact = false;
    return;
  }
  set_bit(b, record, bytes_all(image, FREE_MARK_SIZE, FREE_MARK));
  b.stamp = sys_handle_stamp(handle);
}

void free_index_header_written(int16_t handle) {
  if (handle >= 0 && handle < MAX_OPEN_FILES && bits_of[handle].exact) bits_of[handle].stamp = sys_handle_stamp(handle);
}

void free_index_forget(int16_t handle) {
  if (handle >= 0 && handle < MAX_OPEN_FILES) bits_of[handle].exact = false;
}
