// What the pieces of HostPlatform (host_*.cpp) share: the process-wide
// state of the terminal, of its signals and of the console log, and the few
// helpers more than one piece uses. Nothing outside platform/ includes it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

class HostPlatform;

namespace host_internal {

// ---- The terminal (host_terminal.cpp) ----------------------------------------
// Process-wide: there is one terminal whatever the number of platforms.

enum TerminalState : int { kTermUnknown = 0, kTermRaw = 1, kTermUntouched = 2 };

extern volatile sig_atomic_t terminal_state;

// Safe in a signal handler: tcsetattr only.
void terminal_restore();
// Raw mode; a standard input that is not a terminal is left alone.
void terminal_enter_raw();
// Raw mode at the first use of the terminal.
void terminal_begin();

// A host platform with output still held when the process ends by
// returning from main: atexit sends it.
extern HostPlatform* holding_output;

// ---- Signals (host_signals.cpp) ----------------------------------------------

// Whether nobody has set a disposition for signal s.
bool left_at_default(int s);
// Every signal left at a default action that ends the process restores the
// terminal on the way.
void guard_default_signals();

// ---- The guard of the mapped copies (host_mapping.cpp) -----------------------

extern volatile sig_atomic_t bus_guarded;
extern struct sigaction bus_before;  // what SIGBUS is to do outside the copies

// ---- The console log (host_terminal_size.cpp) --------------------------------

// The terminal's own colours, the cursor home, the screen cleared.
constexpr char kClearScreen[] = "\x1b[0m\x1b[H\x1b[2J";

// The bytes of the console stream kept for a redraw.
extern size_t console_log_size;
void log_console(const char* data, size_t length);

// ---- Names (host_names.cpp) --------------------------------------------------

std::string to_host_separators(std::string s);

// ---- Byte locks of an open beyond the region locks -----------------------------

// DOS offsets and lengths are unsigned 32-bit, so no region lock reaches
// past 2^33; the sharing lock of an open sits on one byte far beyond that,
// and the leases of the stations' table (host_shared.cpp) just past it.
// They are byte-range locks of the same kind as the region locks rather
// than flocks: the Linux NFS client turns a flock into a lock of the whole
// file, which would collide with every region lock another machine takes.
constexpr off_t kShareLockByte = off_t{1} << 40;
static_assert(sizeof(off_t) == 8, "the sharing lock lies beyond 32-bit offsets");

// A lock request (F_RDLCK, F_WRLCK, F_UNLCK) of the one byte at at_byte.
inline struct flock one_byte(short type, off_t at_byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at_byte;
  fl.l_len = 1;
  return fl;
}

// ---- Names that may have been removed or replaced -------------------------------

// Whether the name still leads to the file open on fd (*file: the file's
// fstat). A station that removes a file, or makes it again, may do so
// between another's open and its lock.
inline bool still_named(int fd, const std::string& path, struct stat* file) {
  struct stat named {};
  return fstat(fd, file) == 0 && stat(path.c_str(), &named) == 0 && file->st_dev == named.st_dev &&
         file->st_ino == named.st_ino;
}

// ---- Numbers -----------------------------------------------------------------

// A number of at most ten digits, not negative, in decimal through out.put.
template <typename Out>
void put_decimal(Out& out, int n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && k < 12);
  while (k > 0) out.put(digits[--k]);
}

}  // namespace host_internal
