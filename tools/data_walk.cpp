/*
 * Walks the records of an open file by number and bounds both the walk and the waiting.
 * records_in_file finds the last record from the file's size, or by probing when the size cannot
 * be had. each_mark then hands over the state of each record, from chunks where possible and from
 * the caller's probe otherwise. Probing, reading and locking share one retry loop, which tries at
 * least once and returns SVC_LOCKED when the time is up.
 */
#include "tools/data_walk.h"

#include <algorithm>
#include <vector>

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
    // Record 0 takes the first slot and a partial record at the end is dropped: 1300 bytes at 128
    // each give 10 - 1 = 9.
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
    // Rounded up, or the search would never end: with lo 4 and hi 5, rounding down gives 4 again
    // and lo = mid changes nothing.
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

void each_mark(int16_t handle, int32_t first, int32_t last, const std::function<int16_t(int32_t)>& probe,
               const std::function<bool(int32_t, int16_t)>& each) {
  // Records a call answers at most.
  constexpr int64_t RUN = 65536;
  std::vector<uint8_t> is_free(static_cast<size_t>(std::clamp<int64_t>(int64_t{last} - first + 1, 0, RUN)));
  bool by_chunks = true;
  // Counted in 64 bits, so that stepping past a last of INT32_MAX ends the loop instead of
  // overflowing.
  for (int64_t n = first; n <= last;) {
    if (by_chunks) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(RUN, int64_t{last} - n + 1));
      int32_t looked = 0;
      const int16_t rc = rec_free_marks_checked(handle, static_cast<int32_t>(n), want, is_free.data(), &looked);
      for (int32_t i = 0; i < looked; ++i)
        if (!each(static_cast<int32_t>(n + i), is_free[static_cast<size_t>(i)] != 0 ? int16_t{0} : REC_LIVE)) return;
      n += looked;
      if (rc == SVC_OK) continue;
      // After a lock only this record goes through probe and the next round reads a chunk again;
      // after another failure the rest goes record by record.
      by_chunks = rc == SVC_LOCKED;
    }
    const auto record = static_cast<int32_t>(n);
    if (!each(record, probe(record))) return;
    ++n;
  }
}

int16_t get_waiting(int32_t record, int16_t handle) {
  return waiting([&] {
    // rec_op takes the number by pointer, so each try starts from a fresh copy.
    int32_t number = record;
    return rec_op(DATA_GROUP, &number, handle, REC_GET_NOWAIT);
  });
}

int16_t lock_waiting(int32_t record, int16_t handle) {
  return waiting([&] { return rec_lock(record, handle); });
}

std::string code_words(int32_t code) {
  // Checked before the cast, which could otherwise turn a large code into a known one.
  if (code < INT16_MIN || code > INT16_MAX)
    return "an unexpected failure of the system (code " + std::to_string(code) + ")";
  return result_text(static_cast<int16_t>(code));
}

}  // namespace tvadm
