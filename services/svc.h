// The numbered system services: every file, lock, printer, station and date
// request of the system goes through sys_call.
#pragma once

#include <cstdint>

// Result codes; they are also message numbers of UTMESSAG.DAT.
constexpr int16_t SVC_OK = 0;
constexpr int16_t SVC_NOT_FOUND = 1;
constexpr int16_t SVC_EXISTS = 2;
constexpr int16_t SVC_DISK_FULL = 4;
constexpr int16_t SVC_SHORT = 5;
constexpr int16_t SVC_LOCKED = 6;
constexpr int16_t SVC_DENIED = 7;
constexpr int16_t SVC_BAD_DEVICE = 9;
constexpr int16_t SVC_UNKNOWN = 11;
constexpr int16_t SVC_BAD_HANDLE = 12;
constexpr int16_t SVC_NO_HANDLES = 13;

enum SvcOp : int16_t {
  SVC_OP_CREATE = 0,
  SVC_OP_DELETE = 1,
  SVC_OP_OPEN = 2,
  SVC_OP_CLOSE = 3,
  SVC_OP_READ = 4,
  SVC_OP_WRITE = 5,
  SVC_OP_LOCK = 6,
  SVC_OP_UNLOCK = 7,
  SVC_OP_PRT_OPEN = 8,
  SVC_OP_PRT_CLOSE = 9,
  SVC_OP_STATION = 10,
  SVC_OP_PRT_WRITE = 11,
  SVC_OP_NOP = 12,
  SVC_OP_SEEK = 13,
  SVC_OP_DATE_TIME = 14,
};

// OpenMode: 0 shared; non-zero exclusive; bit 1 positions at the end.
constexpr int16_t OPEN_SHARED = 0;
constexpr int16_t OPEN_EXCLUSIVE = 1;
constexpr int16_t OPEN_APPEND = 2;

// The arguments of every service; each op reads the ones it names.
struct SvcArgs {
  char* name = nullptr;            // 0, 1, 2 (upper-cased in place)
  int16_t mode = 0;                // 0, 2
  int16_t* handle_out = nullptr;   // 0, 2
  int16_t handle = -1;             // 3..7, 13
  void* buffer = nullptr;          // 4, 5, 11
  int32_t record = 0;              // 4..7 record number; 13 byte position
  uint16_t length = 0;             // 4..7, 11
  int16_t number = 0;              // 8 printer number
  char* date_out = nullptr;        // 14, at least 9 bytes
  char* time_out = nullptr;        // 14, at least 6 bytes
};

// Runs startup_checks when they have not run; -1 for an op outside 0..14.
[[nodiscard]] int16_t sys_call(int16_t op, const SvcArgs& args);
int16_t sys_call(int16_t op);

// Typed front ends; each one is exactly one sys_call.
[[nodiscard]] int16_t sys_create(char* name, int16_t mode, int16_t* handle);
[[nodiscard]] int16_t sys_delete(char* name);
[[nodiscard]] int16_t sys_open(char* name, int16_t mode, int16_t* handle);
int16_t sys_close(int16_t handle);
[[nodiscard]] int16_t sys_read(void* buffer, int32_t record, uint16_t length, int16_t handle);
[[nodiscard]] int16_t sys_write(const void* buffer, int32_t record, uint16_t length, int16_t handle);
// The read service without the host's question whether another station
// holds a lock on the record: for records no station ever locks, read while
// the caller holds the lock that guards them (index nodes under the index's
// record 0). Answers as sys_read does; not a numbered service.
[[nodiscard]] int16_t sys_read_no_lock_check(void* buffer, int32_t record, uint16_t length,
                                             int16_t handle);
// The write service on the same terms (index nodes written under the
// index's record 0).
[[nodiscard]] int16_t sys_write_no_lock_check(const void* buffer, int32_t record, uint16_t length,
                                              int16_t handle);
[[nodiscard]] int16_t sys_lock(int32_t record, uint16_t length, int16_t handle);
// Changes whenever the handle is opened, created, closed or written
// through (never back to an earlier value); 0 for a handle out of range.
uint64_t sys_handle_stamp(int16_t handle);
// What the stations of this machine tell each other of the handle's file
// (Platform::file_others): whether another open holds a lock on it, and
// how many writes other opens have made to it. False when nothing is known
// that way: the file itself must be asked.
bool sys_file_others(int16_t handle, bool* others_lock, uint64_t* others_writes);
// Whether this station may hold a record lock through the handle now.
bool sys_holds_locks(int16_t handle);
int16_t sys_unlock(int32_t record, uint16_t length, int16_t handle);
[[nodiscard]] int16_t sys_seek(int16_t handle, int32_t position);
int16_t sys_station();
int16_t sys_date_time(char* date_out, char* time_out);

int16_t svc_map_error(int16_t op, int16_t err);

// Writes (and creates) refused since the process started: a caller that
// must know whether anything it wrote failed, wherever it was reported,
// compares two readings.
extern uint32_t svc_write_failures;
// The result of the latest refused write or create (0 before any).
extern int16_t svc_write_failure_code;

// The open mode of the latest create or open.
extern int16_t current_open_mode;

// ---- Locking (per OS type) ------------------------------------------------
constexpr int MAX_HELD_LOCKS = 100;
constexpr int HELD_LOCK_SIZE = 72;

int16_t lock_region(int16_t handle, int32_t offset, uint16_t length, int16_t unlock);
// entry: a 72-byte HeldLock. Returns the identical entry already held, or
// nullptr; *err is 0, or -1 when the table is full or the copy cannot be
// allocated (library error number EDEADLOCK).
uint8_t* lock_table_add(const uint8_t* entry, int16_t* err);
// Frees the first held entry identical to entry, if any.
void lock_table_remove(const uint8_t* entry);
void unlock_all();
// Clears the table of held locks (start-up).
void lock_table_reset();
// Number of held entries (for inspection).
int16_t lock_table_count();
// Lock names carry the file number of the handle's open file, from the
// record manager's hook rt_hooks.file_number_of (0 when the handle is not an
// open record-manager file).

// ---- Printer ------------------------------------------------------------------
int16_t prt_open(int16_t number);
int16_t prt_close();
int16_t prt_write(const void* buffer, uint16_t count);
extern int16_t printer_handle;
extern int16_t printer_number;
