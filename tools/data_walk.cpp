#include "tools/data_walk.h"

#include <algorithm>

#include "platform/platform.h"
#include "records/btree.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "services/svc.h"
#include "tools/cli.h"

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
  if (code < INT16_MIN || code > INT16_MAX)
    return "an unexpected failure of the system (code " + std::to_string(code) + ")";
  return result_text(static_cast<int16_t>(code));
}

}  // namespace tvadm
