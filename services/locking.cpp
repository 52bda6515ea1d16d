// Record locking per OS type: the lock and unlock services, lock_region with
// the network and multi-user mechanisms, and the table of held locks that
// keeps a station from locking a region twice and lets every lock be
// released at the end of a program or of the process.
//
// HeldLock (72 bytes, a heap copy per held lock, compared as a whole):
//
//  OFFSET SIZE  FIELD
//       0    2  file handle
//       2    4  byte offset of the region (signed)
//       6    2  length of the region in bytes
//       8   64  lock name, NUL-terminated, rest zero:
//               application id, company, file number (2 digits) and
//               record number (10 digits), e.g. TVPR01130000000005
#include <cstdint>

#include "platform/platform.h"
#include "runtime/bytes.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "services/heap.h"
#include "services/service_table.h"
#include "services/svc.h"

namespace {

constexpr int HL_HANDLE = 0;
constexpr int HL_OFFSET = 2;
constexpr int HL_LENGTH = 6;
constexpr int HL_NAME = 8;
constexpr int HL_NAME_SIZE = 64;

// Slots of held locks: each empty or a heap copy of a HeldLock.
uint8_t* held_locks[MAX_HELD_LOCKS] = {};

void held_lock_build(uint8_t* entry, int16_t handle, int32_t offset, uint16_t length) {
  bytes_fill(entry, 0, HELD_LOCK_SIZE);
  put_be16(entry + HL_HANDLE, static_cast<uint16_t>(handle));
  put_be32(entry + HL_OFFSET, static_cast<uint32_t>(offset));
  put_be16(entry + HL_LENGTH, length);
  char app[5];
  char company[3];
  program_field_text(app, program_block.app_id, 4);
  program_field_text(company, program_block.company, 2);
  // A region of length 0 has no record number of its own.
  int32_t record = length == 0 ? 0 : offset / static_cast<int32_t>(length);
  int16_t file_number = rt_hooks.file_number_of(handle);
  char name[HL_NAME_SIZE] = {};
  xsprintf(name, "%s%s%02d%010ld", app, company, file_number, record);
  bytes_copy(entry + HL_NAME, name, sizeof name);
}

// The system calls of lock_region for an entry already built; the entry is
// also what the table is searched for.
int16_t lock_entry(const uint8_t* entry, int16_t unlock) {
  if (!unlock) {
    int16_t err = 0;
    if (lock_table_add(entry, &err) != nullptr || err != 0) return err;
  } else {
    lock_table_remove(entry);
  }
  Platform& p = plat();
  int16_t handle = static_cast<int16_t>(get_be16(entry + HL_HANDLE));
  int32_t offset = static_cast<int32_t>(get_be32(entry + HL_OFFSET));
  uint16_t length = get_be16(entry + HL_LENGTH);
  const char* name = static_cast<const char*>(static_cast<const void*>(entry + HL_NAME));
  switch (os_type) {
    case OS_MACHINE_NAME:
    case OS_CONCURRENT:
    case OS_DOS:
      if (p.region_lock(handle, offset, length, unlock != 0) == -1 && !unlock) {
        int16_t os_err = p.extended_error();
        p.set_errors(DOS_EACCES, os_err);
        lock_table_remove(entry);
        return -1;
      }
      break;
    case OS_NETWARE:
      if (!unlock) {
        uint8_t nw_error = 0;
        if (p.nw_lock_record(handle, offset, length, &nw_error) != 0 && nw_error != 0xFD) {
          p.set_errors(DOS_EACCES, nw_error);
          lock_table_remove(entry);
          return -1;
        }
      } else {
        p.nw_clear_record(handle, offset, length);
      }
      break;
    case OS_INT7F:
      if (p.int67_lock(unlock ? 2 : 1, name) != 0 && !unlock) {
        p.set_errors(DOS_EACCES, 0);
        lock_table_remove(entry);
        return -1;
      }
      break;
    default:
      // Type 8: the table alone remembers the lock.
      break;
  }
  p.set_errors(0, 0);
  return 0;
}

bool uses_lock_table(int16_t type) {
  return type == OS_NETWARE || type == OS_INT7F || type == OS_TABLE_ONLY ||
         type == OS_MACHINE_NAME || type == OS_CONCURRENT;
}

}  // namespace


uint8_t* lock_table_add(const uint8_t* entry, int16_t* err) {
  *err = 0;
  int free_slot = -1;
  for (int i = 0; i < MAX_HELD_LOCKS; ++i) {
    if (held_locks[i] == nullptr) {
      if (free_slot < 0) free_slot = i;
    } else if (bytes_compare(held_locks[i], entry, HELD_LOCK_SIZE) == 0) {
      return held_locks[i];
    }
  }
  // A copy that cannot be allocated is refused as a full table is: the lock
  // is not granted.
  auto* copy = free_slot < 0 ? nullptr : static_cast<uint8_t*>(mem_alloc(HELD_LOCK_SIZE));
  if (copy == nullptr) {
    *err = -1;
    plat().set_errors(DOS_EDEADLOCK, plat().os_error());
    return nullptr;
  }
  bytes_copy(copy, entry, HELD_LOCK_SIZE);
  held_locks[free_slot] = copy;
  return nullptr;
}

void lock_table_remove(const uint8_t* entry) {
  for (uint8_t*& slot : held_locks) {
    if (slot != nullptr && bytes_compare(slot, entry, HELD_LOCK_SIZE) == 0) {
      mem_free(slot);
      slot = nullptr;
      return;
    }
  }
}

void lock_table_reset() {
  for (uint8_t*& slot : held_locks) slot = nullptr;
}

int16_t lock_table_count() {
  int16_t n = 0;
  for (const uint8_t* slot : held_locks) {
    if (slot != nullptr) ++n;
  }
  return n;
}

int16_t lock_region(int16_t handle, int32_t offset, uint16_t length, int16_t unlock) {
  uint8_t entry[HELD_LOCK_SIZE];
  held_lock_build(entry, handle, offset, length);
  return lock_entry(entry, unlock);
}

void unlock_all() {
  for (uint8_t* slot : held_locks) {
    if (slot == nullptr) continue;
    // Released as it was taken: the file may have been closed or the company
    // changed since, which would give the lock another name now.
    uint8_t entry[HELD_LOCK_SIZE];
    bytes_copy(entry, slot, HELD_LOCK_SIZE);
    lock_entry(entry, 1);
  }
}

int16_t svc_lock_service(int16_t op, int32_t record, uint16_t length, int16_t handle) {
  int32_t offset = 0;
  if (!svc_record_offset(record, length, &offset)) return SVC_DISK_FULL;
  int16_t unlock = op == SVC_OP_UNLOCK ? 1 : 0;
  Platform& p = plat();
  p.file_seek(handle, offset, SEEK_FROM_START);
  int16_t result;
  if (uses_lock_table(os_type)) {
    result = lock_region(handle, offset, length, unlock);
  } else {
    result = p.region_lock(handle, offset, length, unlock != 0);
  }
  if (result == -1) return svc_map_error(op, p.lib_errno());
  return SVC_OK;
}
