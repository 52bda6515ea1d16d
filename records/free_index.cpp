// The free records of an open file, one bit per record (free_index.h).
#include "records/free_index.h"

#include <vector>

#include "runtime/bytes.h"
#include "services/service_table.h"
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

// How many whole records one read takes at most.
uint16_t records_per_read(uint16_t record_length) {
  return static_cast<uint16_t>(UINT16_MAX / record_length);
}

// Whether the record is free, looked at alone: 0 free, REC_LIVE in use,
// anything else past the end of the file.
int16_t look_alone(int32_t record, uint16_t length, int16_t handle, uint8_t* image) {
  int32_t position = 0;
  if (!svc_record_offset(record, length, &position)) return SVC_DISK_FULL;
  int16_t rc = sys_seek(handle, position);
  if (rc == SVC_OK) rc = sys_read_no_lock_check(image, -1, FREE_MARK_SIZE, handle);
  if (rc != SVC_OK) return rc;
  return bytes_all(image, FREE_MARK_SIZE, FREE_MARK) ? int16_t{0} : REC_LIVE;
}

// Reads the marks of records 1..capacity, as many records at a time as one
// read takes, up to the end of the file.
bool read_bits(FreeBits& b, int16_t handle, int32_t capacity, uint16_t length) {
  static std::vector<uint8_t> chunk;
  const uint16_t per_read = records_per_read(length);
  chunk.resize(static_cast<size_t>(per_read) * length);
  b.words.clear();
  b.summary.clear();
  b.records = 0;
  int32_t record = 1;
  bool at_end = false;
  while (record <= capacity && !at_end) {
    const int32_t left = capacity - record + 1;
    const auto n = static_cast<uint16_t>(left < per_read ? left : per_read);
    // The run's last record must lie within reach of a 32-bit position.
    int32_t last_at = 0;
    int32_t position = 0;
    const bool whole = svc_record_offset(record + n - 1, length, &last_at) &&
                       svc_record_offset(record, length, &position) && sys_seek(handle, position) == SVC_OK &&
                       sys_read_no_lock_check(chunk.data(), -1, static_cast<uint16_t>(n * length), handle) == SVC_OK;
    int32_t got = n;
    if (!whole) {
      // The end of the file lies in this run: record by record up to it.
      got = 0;
      for (int32_t r = record; r < record + n; ++r) {
        const int16_t rc = look_alone(r, length, handle, chunk.data() + static_cast<size_t>(r - record) * length);
        if (rc != 0 && rc != REC_LIVE) break;
        ++got;
      }
      at_end = true;
    }
    const auto total = static_cast<uint32_t>(record - 1 + got);
    b.words.resize((total + 63) / 64, 0);
    b.summary.resize((total + 4095) / 4096, 0);
    b.records = static_cast<int32_t>(total);
    for (int32_t i = 0; i < got; ++i) {
      const uint8_t* image = chunk.data() + static_cast<size_t>(i) * length;
      if (bytes_all(image, FREE_MARK_SIZE, FREE_MARK)) set_bit(b, record + i, true);
    }
    record += got;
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
  b.exact = read_bits(b, handle, header.capacity, length);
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
