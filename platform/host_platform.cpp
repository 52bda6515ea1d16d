// The DOS machine answered by a POSIX host.
//
// Stations are processes. A DOS sharing mode is a non-blocking shared or
// exclusive lock of one byte beyond every DOS offset, and a DOS region lock
// an exclusive one on its bytes, both open-file-description locks
// (F_OFD_SETLK): such a lock belongs to one open of the
// file, as a DOS lock belongs to one handle, and does not vanish when some
// other descriptor of the same file is closed. DOS locks are mandatory, so
// a read or write asks F_OFD_GETLK first wherever another open could hold a
// lock on its range. Transfers name their place (pread, pwrite); on a local
// file system reads and writes inside the file copy from and into a shared
// mapping of it instead.
//
// This file holds the construction, the error pair and the calls the host
// has little to do for (DOS and machine, networks, date, environment,
// process); the rest is in the host_*.cpp beside it, one file per area.
#include "platform/host_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

// ---- Construction -------------------------------------------------------------

HostPlatform::HostPlatform() {
  for (int h = 0; h < 3; ++h) {
    slots_[h].open = true;
    slots_[h].fd = h;
    slots_[h].std_stream = true;
    slots_[h].device = true;
  }
  // The auxiliary device: nothing to talk to here.
  int aux = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (aux >= 0) {
    slots_[3].open = true;
    slots_[3].fd = aux;
    slots_[3].device = true;
  }
  slots_[DOS_HANDLE_PRINTER].open = true;
  slots_[DOS_HANDLE_PRINTER].device = true;
  slots_[DOS_HANDLE_PRINTER].lazy_printer = true;
  // A write past the host's file size limit is a full disk to the system
  // (EFBIG), not the end of the process.
  if (left_at_default(SIGXFSZ)) signal(SIGXFSZ, SIG_IGN);
  std::memset(colour_, 0, sizeof colour_);
  std::memset(mono_, 0, sizeof mono_);
  std::memset(shown_, 0, sizeof shown_);
}

HostPlatform::~HostPlatform() {
  con_sync();
  if (holding_output == this) holding_output = nullptr;
  for (Slot& s : slots_) {
    unmap(&s);
    if (s.open && !s.std_stream && s.fd >= 0) close(s.fd);
    host_shared::close_use(&s.share);
  }
  for (auto& entry : named_locks_) {
    if (entry.second.fd >= 0) close(entry.second.fd);
  }
}

// ---- Errors -------------------------------------------------------------------

void HostPlatform::set_errors(int16_t lib, int16_t os) {
  lib_errno_ = lib;
  os_error_ = os;
}

int16_t HostPlatform::fail(int16_t lib, int16_t os) {
  set_errors(lib, os);
  return -1;
}

void HostPlatform::translate_errno(int host_errno, int16_t* lib, int16_t* os) {
  switch (host_errno) {
    case ENOENT:
      *lib = DOS_ENOENT;
      *os = DOSERR_FILE_NOT_FOUND;
      return;
    // A file where a directory should be is DOS's path not found, which
    // its library reported as ENOENT.
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      *lib = DOS_ENOENT;
      *os = DOSERR_PATH_NOT_FOUND;
      return;
    case EEXIST:
      *lib = DOS_EEXIST;
      *os = DOSERR_FILE_EXISTS;
      return;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      *lib = DOS_EACCES;
      *os = DOSERR_ACCESS_DENIED;
      return;
    case EAGAIN:
      *lib = DOS_EAGAIN;
      *os = DOSERR_LOCK_VIOLATION;
      return;
    case EDEADLK:
      *lib = DOS_EDEADLOCK;
      *os = DOSERR_LOCK_VIOLATION;
      return;
    case EMFILE:
    case ENFILE:
      *lib = DOS_EMFILE;
      *os = DOSERR_TOO_MANY_OPEN;
      return;
    case ENOSPC:
    case EDQUOT:
      *lib = DOS_ENOSPC;
      *os = DOSERR_DISK_FULL;
      return;
    case EFBIG:
      *lib = DOS_EFBIG;
      *os = DOSERR_DISK_FULL;
      return;
    case EXDEV:
      *lib = DOS_EXDEV;
      *os = DOSERR_NOT_SAME_DEVICE;
      return;
    case EBADF:
      *lib = DOS_EBADF;
      *os = DOSERR_INVALID_HANDLE;
      return;
    case ENOMEM:
    case E2BIG:
      *lib = DOS_ENOMEM;
      *os = DOSERR_NOT_ENOUGH_MEMORY;
      return;
    case EINVAL:
      *lib = DOS_EINVAL;
      *os = DOSERR_INVALID_FUNCTION;
      return;
    default:  // EIO and the rest: no DOS counterpart
      *lib = DOS_EIO;
      *os = DOSERR_GENERAL_FAILURE;
      return;
  }
}

int16_t HostPlatform::fail_errno(int host_errno) {
  int16_t lib = 0;
  int16_t os = 0;
  translate_errno(host_errno, &lib, &os);
  return fail(lib, os);
}

// DOS tells a missing file (2) from a missing directory (3).
int16_t HostPlatform::fail_missing(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
  }
  return fail(DOS_ENOENT, DOSERR_PATH_NOT_FOUND);
}

int16_t HostPlatform::fail_path_errno(int host_errno, const std::string& path) {
  return host_errno == ENOENT ? fail_missing(path) : fail_errno(host_errno);
}

// ---- DOS and machine ---------------------------------------------------------------

void HostPlatform::dos_version(uint8_t* major, uint8_t* minor) {
  *major = 5;
  *minor = 0;
}

uint32_t HostPlatform::int_vector(uint8_t) { return 0; }

int16_t HostPlatform::machine_name(char name[16]) {
  char host[256];
  if (gethostname(host, sizeof host) != 0) return -1;
  host[sizeof host - 1] = '\0';
  size_t n = std::strlen(host);
  if (n == 0) return -1;
  for (size_t i = 0; i < 15; ++i) name[i] = i < n ? host[i] : ' ';
  name[15] = '\0';
  return 0;
}

// ---- NetWare, Concurrent DOS, INT 7Fh: none of them answers on the host ----------

uint8_t HostPlatform::nw_probe(uint16_t) { return 0; }
uint16_t HostPlatform::nw_probe_shell_version(uint8_t*) { return 0; }
void HostPlatform::nw_set_error_mode(uint8_t) {}
void HostPlatform::nw_set_lock_mode(uint8_t) {}
uint8_t HostPlatform::nw_connection_number() { return 0; }

int16_t HostPlatform::nw_lock_record(int16_t handle, int32_t offset, int32_t length,
                                     uint8_t* nw_error) {
  if (region_lock(handle, offset, length, false) == 0) {
    if (nw_error != nullptr) *nw_error = 0;
    return 0;
  }
  if (nw_error != nullptr) *nw_error = static_cast<uint8_t>(NWERR_LOCK_FAILED);
  set_errors(DOS_EACCES, NWERR_LOCK_FAILED);
  return -1;
}

void HostPlatform::nw_clear_record(int16_t handle, int32_t offset, int32_t length) {
  region_lock(handle, offset, length, true);
}

// Capture changes nothing: the standard printer is already the PRN file.
void HostPlatform::nw_capture(uint8_t) {}
void HostPlatform::nw_print_services(uint8_t*) {}

bool HostPlatform::cdos_version(uint8_t* al) {
  // INT 21h 4451h unknown to DOS: carry set, AX = 1 (invalid function).
  if (al != nullptr) *al = 1;
  return false;
}

uint16_t HostPlatform::cdos_call(uint8_t, uint8_t) { return 0; }
uint8_t HostPlatform::int7f_station() { return 0; }
uint16_t HostPlatform::int17(uint16_t, uint16_t) { return 0; }

// ---- Date, environment, process ------------------------------------------------------

void HostPlatform::date_time(DosDateTime* now) {
  time_t t = time(nullptr);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  localtime_r(&t, &tm);
  now->year = static_cast<int16_t>(tm.tm_year + 1900);
  now->month = static_cast<int16_t>(tm.tm_mon + 1);
  now->day = static_cast<int16_t>(tm.tm_mday);
  now->hour = static_cast<int16_t>(tm.tm_hour);
  now->minute = static_cast<int16_t>(tm.tm_min);
  now->second = static_cast<int16_t>(tm.tm_sec);
}

const char* HostPlatform::env(const char* name) { return std::getenv(name); }

void HostPlatform::idle(uint16_t milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  con_sync();  // whatever the operator is to read while we wait
  // A caught signal ends the process in its handler; after any other
  // interruption the rest of the pause is slept.
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

int16_t HostPlatform::exec(const char* path, const char* const* argv) {
  std::string host_path;
  bool device = false;
  if (!resolve_name(path, &host_path, &device)) return -1;
  if (device) return fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
  const char* own_argv[2] = {path, nullptr};
  if (argv == nullptr || argv[0] == nullptr) argv = own_argv;
  bool was_raw = terminal_state == kTermRaw;
  video_finish();
  con_sync();
  leave_terminal_default();
  terminal_restore();
  execv(host_path.c_str(), const_cast<char* const*>(argv));
  int e = errno;
  if (was_raw) terminal_enter_raw();
  if (e == ENOMEM || e == E2BIG) return fail(DOS_ENOMEM, DOSERR_NOT_ENOUGH_MEMORY);
  return fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
}

void HostPlatform::exit_process(int status) {
  video_finish();
  con_sync();
  if (size_held_) {
    // The notice goes; the shell's prompt comes on a clean screen.
    static const char kClean[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
    video_emit(kClean, sizeof kClean - 1);
  }
  leave_terminal_default();
  terminal_restore();
  host_shared::release_all();
  _exit(status & 0xFF);
}
