#include "tools/data_walk.h"

#include <algorithm>

#include "platform/platform.h"
#include "records/btree.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "services/svc.h"

namespace tvadm {

namespace {

constexpr int16_t DATA_GROUP = 2;

// Retries op while it answers SVC_LOCKED, until HOLD_WAIT has passed.
template <typename Op>
int16_t waiting(Op op) {
  const auto until = std::chrono::steady_clock::now() + HOLD_WAIT;
  int16_t rc = SVC_OK;
  while ((rc = op()) == SVC_LOCKED && std::chrono::steady_clock::now() < until) rec_pause();
  return rc;
}

}  // namespace

int32_t records_in_file(int16_t handle, int32_t capacity) {
  const uint16_t rl = open_record_length(handle);
  if (capacity < 1 || rl == 0) return 0;
  const int32_t size = plat().file_seek(handle, 0, SEEK_FROM_END);
  if (size >= 0) {
    const int64_t last = int64_t{size} / rl - 1;
    return last < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(last, capacity));
  }
  // Larger than a signed 32-bit size: the last record a probe can read. A
  // record beyond the reach of a 32-bit position is refused, not readable.
  auto readable = [&](int32_t n) {
    const int16_t rc = rec_probe(n, rl, handle);
    return rc == 0 || rc == REC_LIVE;
  };
  if (!readable(1)) return 0;
  int32_t lo = 1, hi = capacity;  // lo is readable
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (readable(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

int16_t probe_waiting(int32_t record, int16_t handle) {
  return waiting([&] { return rec_probe_open(record, handle); });
}

int16_t get_waiting(int32_t record, int16_t handle) {
  return waiting([&] {
    int32_t number = record;
    return rec_op(DATA_GROUP, &number, handle, REC_GET_NOWAIT);
  });
}

int16_t lock_waiting(int32_t record, int16_t handle) {
  return waiting([&] { return rec_lock(record, handle); });
}

std::string code_words(int32_t code) {
  const char* meaning = nullptr;
  switch (code) {
    case SVC_NOT_FOUND: meaning = "not found"; break;
    case SVC_EXISTS: meaning = "already there"; break;
    case SVC_DISK_FULL: meaning = "no room: the disk is full or the file-size limit is reached"; break;
    case SVC_SHORT: meaning = "beyond the end of the file"; break;
    case SVC_LOCKED: meaning = "held by another station"; break;
    case SVC_DENIED: meaning = "access denied"; break;
    case SVC_BAD_HANDLE: meaning = "the file is not open"; break;
    case SVC_NO_HANDLES: meaning = "no file handle left"; break;
    case REC_LIVE: meaning = "in use"; break;
    case REC_FULL: meaning = "no free record"; break;
    case BT_DAMAGED: meaning = "the index is damaged"; break;
    case BT_NOT_FOUND: meaning = "no such key"; break;
    case REC_BAD_NUMBER: meaning = "invalid record number"; break;
    case REC_NO_FIELD: meaning = "a field is not in the dictionary"; break;
    case REC_NO_GROUP: meaning = "the record group is not in the dictionary"; break;
    default: break;
  }
  const std::string number = "result " + std::to_string(code);
  return meaning == nullptr ? number : std::string(meaning) + " (" + number + ")";
}

}  // namespace tvadm
