// sys_call and the file services: every file, lock, printer, station and
// date request of the system enters here and leaves as a result code.
#include <cstdint>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "services/service_table.h"
#include "services/svc.h"

int16_t current_open_mode = 0;
uint32_t svc_write_failures = 0;
int16_t svc_write_failure_code = 0;

namespace {

// ---- Error mapping ---------------------------------------------------------
// A failure is classified first by the library error number, then by the
// last OS error code (DOS extended errors; NetWare codes from 128 up).

struct MapPair {
  int16_t from;
  int16_t code;
};

constexpr int MAP_ROW_MAX = 8;

struct MapRow {
  int16_t op;
  int16_t count;
  MapPair pairs[MAP_ROW_MAX];
};

constexpr MapRow ErrnoMapTable[] = {
    {SVC_OP_CREATE,
     7,
     {{DOS_ENOENT, SVC_NOT_FOUND},
      {DOS_EEXIST, SVC_EXISTS},
      {DOS_EACCES, SVC_DENIED},
      {DOS_ENOTDIR, SVC_NOT_FOUND},
      {DOS_EMFILE, SVC_NO_HANDLES},
      {DOS_ENOSPC, SVC_DISK_FULL},
      {DOS_EXDEV, SVC_BAD_DEVICE}}},
    {SVC_OP_DELETE,
     4,
     {{DOS_ENOENT, SVC_NOT_FOUND},
      {DOS_EACCES, SVC_NOT_FOUND},
      {DOS_ENOTDIR, SVC_NOT_FOUND},
      {DOS_EXDEV, SVC_BAD_DEVICE}}},
    {SVC_OP_OPEN,
     7,
     {{DOS_ENOENT, SVC_NOT_FOUND},
      {DOS_EEXIST, SVC_EXISTS},
      {DOS_EACCES, SVC_DENIED},
      {DOS_EMFILE, SVC_NO_HANDLES},
      {DOS_ENOSPC, SVC_DISK_FULL},
      {DOS_EBADF, SVC_DENIED},
      {DOS_EXDEV, SVC_BAD_DEVICE}}},
    {SVC_OP_CLOSE, 1, {{DOS_EBADF, SVC_BAD_HANDLE}}},
    {SVC_OP_READ,
     4,
     {{DOS_EBADF, SVC_BAD_HANDLE},
      {DOS_ENOSPC, SVC_DISK_FULL},
      {DOS_EACCES, SVC_LOCKED},
      {DOS_EAGAIN, SVC_LOCKED}}},
    {SVC_OP_WRITE,
     4,
     {{DOS_EBADF, SVC_BAD_HANDLE},
      {DOS_EFBIG, SVC_DISK_FULL},
      {DOS_ENOSPC, SVC_DISK_FULL},
      {DOS_EACCES, SVC_LOCKED}}},
    {SVC_OP_LOCK,
     4,
     {{DOS_EBADF, SVC_BAD_HANDLE},
      {DOS_EACCES, SVC_LOCKED},
      {DOS_EDEADLOCK, SVC_LOCKED},
      {DOS_EAGAIN, SVC_LOCKED}}},
    {SVC_OP_UNLOCK,
     4,
     {{DOS_EBADF, SVC_BAD_HANDLE},
      {DOS_EACCES, SVC_LOCKED},
      {DOS_EDEADLOCK, SVC_LOCKED},
      {DOS_EAGAIN, SVC_LOCKED}}},
};

constexpr MapRow OsErrorMapTable[] = {
    {SVC_OP_CREATE, 3, {{15, SVC_BAD_DEVICE}, {0x98, SVC_BAD_DEVICE}, {0x9C, SVC_NOT_FOUND}}},
    {SVC_OP_DELETE,
     5,
     {{15, SVC_BAD_DEVICE},
      {0x80, SVC_DENIED},
      {0x98, SVC_BAD_DEVICE},
      {0x9C, SVC_NOT_FOUND},
      {0xFF, SVC_NOT_FOUND}}},
    {SVC_OP_OPEN,
     8,
     {{5, SVC_DENIED},
      {15, SVC_BAD_DEVICE},
      {0x80, SVC_DENIED},
      {0x81, SVC_NO_HANDLES},
      {0x8E, SVC_DENIED},
      {0x98, SVC_BAD_DEVICE},
      {0x9D, SVC_NO_HANDLES},
      {0xFF, SVC_NOT_FOUND}}},
    // Close has a row without entries: an unclassified close failure is
    // shown, not silently mapped.
    {SVC_OP_CLOSE, 0, {}},
    {SVC_OP_READ, 1, {{0xA2, SVC_LOCKED}}},
    {SVC_OP_WRITE, 1, {{0xA2, SVC_LOCKED}}},
    {SVC_OP_LOCK,
     7,
     {{1, SVC_OK},
      {2, SVC_LOCKED},
      {33, SVC_LOCKED},
      {0x80, SVC_LOCKED},
      {0xA2, SVC_LOCKED},
      {0xFD, SVC_OK},
      {0xFF, SVC_LOCKED}}},
    {SVC_OP_UNLOCK,
     7,
     {{1, SVC_OK},
      {2, SVC_LOCKED},
      {33, SVC_LOCKED},
      {0x80, SVC_LOCKED},
      {0xA2, SVC_LOCKED},
      {0xFD, SVC_OK},
      {0xFF, SVC_LOCKED}}},
};

template <size_t N>
const MapRow* map_row(const MapRow (&table)[N], int16_t op) {
  for (const MapRow& row : table) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

bool map_lookup(const MapRow& row, int16_t value, int16_t* code) {
  for (int i = 0; i < row.count; ++i) {
    if (row.pairs[i].from == value) {
      *code = row.pairs[i].code;
      return true;
    }
  }
  return false;
}

// ---- Helpers ---------------------------------------------------------------

void upcase_name(char* name) {
  for (char* c = name; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

int16_t share_of(int16_t mode) { return mode == OPEN_SHARED ? SHARE_DENY_NONE : SHARE_EXCLUSIVE; }

int16_t last_errno() { return plat().lib_errno(); }

// ---- Stamps of the handles ----------------------------------------------------
// A handle's stamp changes whenever the handle is opened, created, closed
// or written through, never back to a value it had: what a caller learned
// of the file through the handle holds as long as the stamp is the same.

uint64_t stamp_clock = 0;
uint64_t handle_stamps[DOS_MAX_HANDLES] = {};

void restamp(int16_t handle) {
  if (handle >= 0 && handle < DOS_MAX_HANDLES) handle_stamps[handle] = ++stamp_clock;
}

// ---- The services ------------------------------------------------------------

int16_t svc_create(const SvcArgs& a) {
  current_open_mode = a.mode;
  if (a.handle_out != nullptr) *a.handle_out = -1;
  if (a.name == nullptr) return SVC_NOT_FOUND;
  upcase_name(a.name);
  Platform& p = plat();
  int16_t h = -1;
  // Mode 0 never replaces a file: an exclusive open that succeeds proves it
  // is there and nobody uses it. Otherwise the file is made only where none
  // is by then: one that is in use, or that another station made meanwhile,
  // is refused as in use and left as it is (a create that empties the file
  // once its users have gone would wipe what they wrote).
  if (a.mode == OPEN_SHARED) {
    if (p.file_open(a.name, SHARE_EXCLUSIVE, &h) != -1) {
      p.file_close(h);
      return SVC_EXISTS;
    }
    if (p.file_create_new(a.name, &h) == -1) {
      if (last_errno() == DOS_EEXIST) return SVC_DENIED;
      ++svc_write_failures;
      svc_write_failure_code = svc_map_error(SVC_OP_CREATE, last_errno());
      return svc_write_failure_code;
    }
  } else if (p.file_create(a.name, &h) == -1) {
    ++svc_write_failures;
    svc_write_failure_code = svc_map_error(SVC_OP_CREATE, last_errno());
    return svc_write_failure_code;
  }
  p.file_close(h);
  restamp(h);
  h = -1;
  if (p.file_open(a.name, share_of(a.mode), &h) == -1) {
    return svc_map_error(SVC_OP_OPEN, last_errno());
  }
  restamp(h);
  if (a.handle_out != nullptr) {
    *a.handle_out = h;
  } else {
    p.file_close(h);
  }
  return SVC_OK;
}

int16_t svc_delete(const SvcArgs& a) {
  if (a.name == nullptr) return SVC_NOT_FOUND;
  upcase_name(a.name);
  if (plat().file_delete(a.name) == -1) return svc_map_error(SVC_OP_DELETE, last_errno());
  return SVC_OK;
}

int16_t svc_open(const SvcArgs& a) {
  current_open_mode = a.mode;
  if (a.handle_out != nullptr) *a.handle_out = -1;
  if (a.name == nullptr) return SVC_NOT_FOUND;
  upcase_name(a.name);
  Platform& p = plat();
  int16_t h = -1;
  if (p.file_open(a.name, share_of(a.mode), &h) == -1) {
    return svc_map_error(SVC_OP_OPEN, last_errno());
  }
  restamp(h);
  if (a.handle_out != nullptr) {
    *a.handle_out = h;
  } else {
    p.file_close(h);
    return SVC_OK;
  }
  if (a.mode & OPEN_APPEND) p.file_seek(h, 0, SEEK_FROM_END);
  return SVC_OK;
}

int16_t svc_close(const SvcArgs& a) {
  // The standard handles and the standard printer stay open for the
  // process; handle 3 serves for files once start-up has closed it.
  int16_t h = a.handle;
  if (h <= 2 || h == DOS_HANDLE_PRINTER) return SVC_OK;
  restamp(h);
  if (plat().file_close(h) == -1) return svc_map_error(SVC_OP_CLOSE, last_errno());
  return SVC_OK;
}

int16_t svc_transfer(int16_t op, const SvcArgs& a, bool check_locks = true) {
  Platform& p = plat();
  if (a.record >= 0) {
    int32_t offset = 0;
    // A record beyond the reach of a 32-bit position would make the file
    // larger than it can grow.
    if (!svc_record_offset(a.record, a.length, &offset)) return SVC_DISK_FULL;
    if (p.file_seek(a.handle, offset, SEEK_FROM_START) == -1) {
      return svc_map_error(op, last_errno());
    }
  }
  int32_t moved = 0;
  if (op == SVC_OP_READ) {
    moved = check_locks ? p.file_read(a.handle, a.buffer, a.length)
                        : p.file_read_no_lock_check(a.handle, a.buffer, a.length);
  } else {
    restamp(a.handle);
    moved = check_locks ? p.file_write(a.handle, a.buffer, a.length)
                        : p.file_write_no_lock_check(a.handle, a.buffer, a.length);
  }
  if (moved < 0) return svc_map_error(op, last_errno());
  if (moved == 0 || moved != a.length) return SVC_SHORT;
  return SVC_OK;
}

int16_t svc_transfer_counted(int16_t op, const SvcArgs& a, bool check_locks = true) {
  const int16_t rc = svc_transfer(op, a, check_locks);
  if (rc != SVC_OK && op == SVC_OP_WRITE) {
    ++svc_write_failures;
    svc_write_failure_code = rc;
  }
  return rc;
}

int16_t svc_read(const SvcArgs& a) { return svc_transfer(SVC_OP_READ, a); }
int16_t svc_write(const SvcArgs& a) { return svc_transfer_counted(SVC_OP_WRITE, a); }

int16_t svc_lock(const SvcArgs& a) {
  return svc_lock_service(SVC_OP_LOCK, a.record, a.length, a.handle);
}
int16_t svc_unlock(const SvcArgs& a) {
  return svc_lock_service(SVC_OP_UNLOCK, a.record, a.length, a.handle);
}

int16_t svc_prt_open(const SvcArgs& a) { return prt_open(a.number); }
int16_t svc_prt_close(const SvcArgs&) { return prt_close(); }

int16_t svc_station(const SvcArgs&) { return init_runtime(); }

int16_t svc_prt_write(const SvcArgs& a) { return prt_write(a.buffer, a.length); }

int16_t svc_nop(const SvcArgs&) { return 0; }

int16_t svc_seek(const SvcArgs& a) {
  if (plat().file_seek(a.handle, a.record, SEEK_FROM_START) == -1) {
    return svc_map_error(SVC_OP_SEEK, last_errno());
  }
  return SVC_OK;
}

int16_t svc_date_time(const SvcArgs& a) {
  DosDateTime now{};
  plat().date_time(&now);
  // Two year digits: slashes for the 1900s, dots for the 2000s, so that a
  // date text always fits its nine bytes and the century stays known.
  int year = now.year;
  int yy = ((year % 100) + 100) % 100;
  if (a.date_out != nullptr) {
    xsprintf_n(a.date_out, 9, year >= 2000 ? "%02d.%02d.%02d" : "%02d/%02d/%02d", now.month,
               now.day, yy);
  }
  if (a.time_out != nullptr) xsprintf_n(a.time_out, 6, "%02d:%02d", now.hour, now.minute);
  return SVC_OK;
}

using Service = int16_t (*)(const SvcArgs&);

// Indexed by op.
constexpr Service ServiceTable[15] = {
    svc_create,   svc_delete,    svc_open,    svc_close,     svc_read,
    svc_write,    svc_lock,      svc_unlock,  svc_prt_open,  svc_prt_close,
    svc_station,  svc_prt_write, svc_nop,     svc_seek,      svc_date_time,
};

}  // namespace

bool svc_record_offset(int32_t record, uint16_t length, int32_t* offset) {
  int64_t product = static_cast<int64_t>(record) * length;
  if (product > INT32_MAX || product < INT32_MIN) return false;
  *offset = static_cast<int32_t>(product);
  return true;
}

int16_t sys_call(int16_t op, const SvcArgs& args) {
  ensure_startup();
  if (op < 0 || op > SVC_OP_DATE_TIME) return -1;
  return ServiceTable[op](args);
}

int16_t sys_call(int16_t op) { return sys_call(op, SvcArgs{}); }

int16_t sys_create(char* name, int16_t mode, int16_t* handle) {
  SvcArgs a;
  a.name = name;
  a.mode = mode;
  a.handle_out = handle;
  return sys_call(SVC_OP_CREATE, a);
}

int16_t sys_delete(char* name) {
  SvcArgs a;
  a.name = name;
  return sys_call(SVC_OP_DELETE, a);
}

int16_t sys_open(char* name, int16_t mode, int16_t* handle) {
  SvcArgs a;
  a.name = name;
  a.mode = mode;
  a.handle_out = handle;
  return sys_call(SVC_OP_OPEN, a);
}

uint64_t sys_handle_stamp(int16_t handle) {
  return handle >= 0 && handle < DOS_MAX_HANDLES ? handle_stamps[handle] : 0;
}

bool sys_file_others(int16_t handle, bool* others_lock, uint64_t* others_writes) {
  // Where record locks are not region locks of the host (named locks, the
  // table alone), the host cannot say who holds one.
  if (os_type == OS_INT7F || os_type == OS_TABLE_ONLY) return false;
  return plat().file_others(handle, others_lock, others_writes);
}

bool sys_holds_locks(int16_t handle) {
  if (os_type == OS_INT7F || os_type == OS_TABLE_ONLY) return true;
  return plat().file_holds_locks(handle);
}

int16_t sys_close(int16_t handle) {
  SvcArgs a;
  a.handle = handle;
  return sys_call(SVC_OP_CLOSE, a);
}

int16_t sys_read(void* buffer, int32_t record, uint16_t length, int16_t handle) {
  SvcArgs a;
  a.buffer = buffer;
  a.record = record;
  a.length = length;
  a.handle = handle;
  return sys_call(SVC_OP_READ, a);
}

int16_t sys_read_no_lock_check(void* buffer, int32_t record, uint16_t length, int16_t handle) {
  ensure_startup();
  SvcArgs a;
  a.buffer = buffer;
  a.record = record;
  a.length = length;
  a.handle = handle;
  return svc_transfer(SVC_OP_READ, a, false);
}

int16_t sys_write(const void* buffer, int32_t record, uint16_t length, int16_t handle) {
  SvcArgs a;
  // The write service only reads the buffer.
  a.buffer = const_cast<void*>(buffer);
  a.record = record;
  a.length = length;
  a.handle = handle;
  return sys_call(SVC_OP_WRITE, a);
}

int16_t sys_write_no_lock_check(const void* buffer, int32_t record, uint16_t length, int16_t handle) {
  ensure_startup();
  SvcArgs a;
  // The write service only reads the buffer.
  a.buffer = const_cast<void*>(buffer);
  a.record = record;
  a.length = length;
  a.handle = handle;
  return svc_transfer_counted(SVC_OP_WRITE, a, false);
}

int16_t sys_lock(int32_t record, uint16_t length, int16_t handle) {
  SvcArgs a;
  a.record = record;
  a.length = length;
  a.handle = handle;
  return sys_call(SVC_OP_LOCK, a);
}

int16_t sys_unlock(int32_t record, uint16_t length, int16_t handle) {
  SvcArgs a;
  a.record = record;
  a.length = length;
  a.handle = handle;
  return sys_call(SVC_OP_UNLOCK, a);
}

int16_t sys_seek(int16_t handle, int32_t position) {
  SvcArgs a;
  a.handle = handle;
  a.record = position;
  return sys_call(SVC_OP_SEEK, a);
}

int16_t sys_station() { return sys_call(SVC_OP_STATION); }

int16_t sys_date_time(char* date_out, char* time_out) {
  SvcArgs a;
  a.date_out = date_out;
  a.time_out = time_out;
  return sys_call(SVC_OP_DATE_TIME, a);
}

int16_t svc_map_error(int16_t op, int16_t err) {
  int16_t code = SVC_UNKNOWN;
  if (err >= 0) {
    const MapRow* row = map_row(ErrnoMapTable, op);
    if (row == nullptr) return SVC_UNKNOWN;
    if (map_lookup(*row, err, &code)) return code;
  }
  const MapRow* row = map_row(OsErrorMapTable, op);
  if (row == nullptr) return SVC_UNKNOWN;
  int16_t os_err = plat().os_error();
  if (map_lookup(*row, os_err, &code)) return code;
  char text[96];
  xsprintf(text, "\nUnknown Error:Function Code:%d: errno:%d: doserrno:%d:\nTouch RTN:", op, err,
           os_err);
  console_text(text);
  console_key(0);
  return SVC_UNKNOWN;
}
