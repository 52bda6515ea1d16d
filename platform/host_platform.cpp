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
#include "platform/host_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Terminal ---------------------------------------------------------------
// Process-wide: there is one terminal whatever the number of platforms.

enum TerminalState : int { kTermUnknown = 0, kTermRaw = 1, kTermUntouched = 2 };

struct termios saved_termios;
volatile sig_atomic_t terminal_state = kTermUnknown;
bool atexit_registered = false;

// Safe in a signal handler: tcsetattr only.
void terminal_restore() {
  if (terminal_state == kTermRaw) {
    terminal_state = kTermUntouched;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  }
}

// Whether a signal can be caught and its default action ends the process
// (rather than ignoring the signal or stopping the process).
bool ends_process_by_default(int s) {
  switch (s) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      return true;
  }
}

// The default action of a signal that ends the process, with the terminal
// restored first. Safe in a signal handler: tcsetattr, sigaction, raise.
void terminal_restore_and_end(int s) {
  terminal_restore();
  signal(s, SIG_DFL);
  raise(s);  // delivered with the default action once the handler returns
}

// ---- Copies from and into a mapping ---------------------------------------------
// A page of a mapped file that is no longer there (someone cut the file
// short), or one the file system cannot give a block for a write (a hole
// on a full disk) or cannot read (EIO), raises SIGBUS. While the layer
// copies from or into a mapping, SIGBUS ends the copy instead, and the
// transfer goes to the host, which answers as it does for any file cut short
// or any full disk; any other SIGBUS does what it did before.

sigjmp_buf mapped_copy_escape;
volatile sig_atomic_t copying_mapped = 0;
volatile sig_atomic_t bus_guarded = 0;
struct sigaction bus_before;  // what SIGBUS is to do outside the copies

void bus_guard(int s, siginfo_t* info, void* context) {
  if (copying_mapped) {
    copying_mapped = 0;
    siglongjmp(mapped_copy_escape, 1);
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  if ((bus_before.sa_flags & SA_SIGINFO) != 0) {
    bus_before.sa_sigaction(s, info, context);
    return;
  }
  if (bus_before.sa_handler != SIG_DFL && bus_before.sa_handler != SIG_IGN) {
    bus_before.sa_handler(s);
    return;
  }
  terminal_restore();
  signal(s, SIG_DFL);
  raise(s);  // delivered with the default action once the handler returns
}

void guard_bus() {
  if (bus_guarded) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  // Not deferred: a copy ended by the guard leaves the signal mask as it was.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sa.sa_sigaction = bus_guard;
  if (sigaction(SIGBUS, &sa, &bus_before) == 0) bus_guarded = 1;
}

// False when a page under the copy was gone or could not be had; part of
// the bytes may have been moved.
bool guarded_copy(void* to, const void* from, size_t n) {
  if (sigsetjmp(mapped_copy_escape, 0) != 0) return false;
  copying_mapped = 1;
  std::memcpy(to, from, n);
  copying_mapped = 0;
  return true;
}

// Every change of a signal's action goes here: SIGBUS, once guarded, keeps
// the guard and the action is what the guard passes on to.
void set_disposition(int s, const struct sigaction& sa) {
  if (s == SIGBUS && bus_guarded) {
    bus_before = sa;
    return;
  }
  sigaction(s, &sa, nullptr);
}

// Whether nobody has set a disposition for signal s.
bool left_at_default(int s) {
  struct sigaction old;
  if (s == SIGBUS && bus_guarded) {
    old = bus_before;
  } else if (sigaction(s, nullptr, &old) != 0) {
    return false;
  }
  return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
}

void install_restore_and_end(int s) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  sa.sa_handler = terminal_restore_and_end;
  set_disposition(s, sa);
}

// While the terminal is raw no signal may end the process without restoring
// it first: every signal left at its default action, where that ends the
// process, restores the terminal on the way. The system's own handlers
// replace these where it sets them.
void guard_default_signals() {
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if ((s > 31 && s < SIGRTMIN) || !ends_process_by_default(s)) continue;
    if (left_at_default(s)) install_restore_and_end(s);
  }
}

// Raw mode, so that Ctrl-C, Ctrl-Z, tab, return and escape sequences reach
// the system as bytes. A standard input that is not a terminal is left alone.
void terminal_enter_raw() {
  if (terminal_state == kTermRaw) return;
  struct termios t;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0) {
    terminal_state = kTermUntouched;
    return;
  }
  saved_termios = t;
  if (!atexit_registered) {
    atexit_registered = true;
    std::atexit(terminal_restore);
  }
  guard_default_signals();
  // Marked first: a signal arriving now must restore what was saved.
  terminal_state = kTermRaw;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void terminal_begin() {
  if (terminal_state == kTermUnknown) terminal_enter_raw();
}

// ---- Terminal size --------------------------------------------------------------
// Process-wide as the terminal is. The handler only notes the change; the
// key read and the output look at the size.

enum SizeWatch : int { kWatchUnknown = 0, kWatchOn = 1, kWatchOff = 2 };
int size_watch = kWatchUnknown;
volatile sig_atomic_t size_changed = 0;

void note_size_change(int) { size_changed = 1; }

// The terminal's own colours, the cursor home, the screen cleared.
constexpr char kClearScreen[] = "\x1b[0m\x1b[H\x1b[2J";

// Everything the console stream has put on the terminal since it was last
// cleared, so that a terminal grown large enough again gets its screen back
// in terminal mode, where no video memory says what it shows. Fixed: the
// exit path, which a signal may have entered, writes to the console too.
constexpr size_t kConsoleLogCapacity = 256 * 1024;
char console_log[kConsoleLogCapacity];
size_t console_log_size = 0;

// The last clear of the screen in the log: what stands before it no longer
// shows. SIZE_MAX when there is none.
size_t last_clear(const char* log, size_t size) {
  static const char kClear[] = "\x1b[2J";
  constexpr size_t n = sizeof kClear - 1;
  for (size_t at = size >= n ? size - n + 1 : 0; at-- > 0;) {
    if (std::memcmp(log + at, kClear, n) == 0) return at;
  }
  return SIZE_MAX;
}

void log_console(const char* data, size_t length) {
  if (length > kConsoleLogCapacity) {
    data += length - kConsoleLogCapacity;
    length = kConsoleLogCapacity;
  }
  if (length > kConsoleLogCapacity - console_log_size) {
    // Full: the screen's last clear starts it, or else the older half goes
    // (cut before an escape, so that no sequence is replayed from its middle).
    const size_t at_least = console_log_size + length - kConsoleLogCapacity;
    size_t from = last_clear(console_log, console_log_size);
    if (from == SIZE_MAX || from < at_least) {
      from = at_least > console_log_size / 2 ? at_least : console_log_size / 2;
      while (from < console_log_size && console_log[from] != '\x1b') ++from;
    }
    std::memmove(console_log, console_log + from, console_log_size - from);
    console_log_size -= from;
  }
  std::memcpy(console_log + console_log_size, data, length);
  console_log_size += length;
}

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone; nothing to report it to
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// ---- Names ------------------------------------------------------------------

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool ascii_iequal(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return *a == *b;
}

std::string to_host_separators(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// PRN, LPT1..LPT3 and COM1..COM9 in any case, without a directory.
bool is_printer_device(const char* name) {
  static const char* const kDevices[] = {"PRN",  "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3",
                                         "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
  for (const char* d : kDevices) {
    if (ascii_iequal(name, d)) return true;
  }
  return false;
}

// Lock names become file names as they are: refuse what could leave the
// lock directory or is not printable.
bool valid_lock_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == ':') return false;
  }
  return n <= 64;
}

// ---- Video ------------------------------------------------------------------

// The PC character set as the terminal shows it.
const uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0};

// PC colour numbers are blue, green, red from bit 0; ANSI's red, green, blue.
const char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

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

// Puts a picture into the host's output buffer (fixed: it also runs on the
// exit path, which a signal may have entered). The buffer holds the longest
// picture; should it fill all the same, what it holds is sent first.
class Emitter {
 public:
  Emitter(char* buffer, size_t capacity, size_t* size, HostPlatform* host)
      : buffer_(buffer), capacity_(capacity), size_(size), host_(host) {}
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  void put(char c) {
    if (*size_ == capacity_) host_->con_sync();
    buffer_[(*size_)++] = c;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void number(int n) { put_decimal(*this, n); }
  void goto_cell(int row, int col) {
    put("\x1b[");
    number(row + 1);
    put(';');
    number(col + 1);
    put('H');
  }
  void attribute(uint8_t attr) {
    put("\x1b[0;3");
    put(kAnsiColour[attr & 7]);
    put(";4");
    put(kAnsiColour[(attr >> 4) & 7]);
    if ((attr & 0x08) != 0) put(";1");
    put('m');
  }
  void character(uint8_t ch) {
    uint16_t u = kCp437[ch];
    if (u < 0x80) {
      put(static_cast<char>(u));
    } else if (u < 0x800) {
      put(static_cast<char>(0xC0 | (u >> 6)));
      put(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      put(static_cast<char>(0xE0 | (u >> 12)));
      put(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }

 private:
  char* buffer_;
  size_t capacity_;
  size_t* size_;
  HostPlatform* host_;
};

// A host platform with output still held when the process ends by
// returning from main: atexit sends it.
HostPlatform* holding_output = nullptr;
bool sync_at_exit_registered = false;

void sync_at_exit() {
  if (holding_output != nullptr) holding_output->con_sync();
}

}  // namespace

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

// ---- Names --------------------------------------------------------------------

std::string HostPlatform::printer_prefix() {
  const char* dir = env("TV_PRINTER_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string prefix = dir;
    if (prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    return prefix;
  }
  const char* auser = env("AUSER");
  return auser != nullptr ? std::string(auser) : std::string();
}

bool HostPlatform::path_exists(const std::string& path) {
  ++host_calls_;
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir equal to name ignoring case; of several, the first in
// byte order, so that every station picks the same one. Empty when none.
std::string HostPlatform::find_ignoring_case(const std::string& dir, const std::string& name) {
  host_calls_ += 3;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (ascii_iequal(e->d_name, name.c_str()) && (best.empty() || best > e->d_name)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

// Each component that does not exist as written is replaced by the entry
// that matches it ignoring case; once one is missing altogether the rest
// stays as given (a name to create, or a path that is not there).
//
// The directories of an absolute name are remembered as found: an
// installation under lower-case directories would otherwise cost a scan
// per component on every open. The last component is always looked at.
// When a name leads nowhere through remembered directories, the deepest
// one is checked; if it is gone (renamed, removed) every directory is
// looked up afresh.
std::string HostPlatform::resolve_case(const std::string& s) {
  if (s.empty()) return s;
  const bool absolute = s[0] == '/';
  for (int attempt = 0;; ++attempt) {
    bool used_memory = false;
    std::string out = absolute ? "/" : "";
    std::string reached;  // the directories resolved before a missing component
    bool missing = false;
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      std::string comp = s.substr(i, j - i);
      const bool last = j >= s.size();
      if (!comp.empty()) {
        if (!missing && comp != "." && comp != "..") {
          const bool remember = absolute && !last;
          std::string key;
          auto it = resolved_dirs_.end();
          if (remember) {
            key = out + comp;
            it = resolved_dirs_.find(key);
          }
          if (it != resolved_dirs_.end()) {
            comp = it->second;
            used_memory = true;
          } else if (!path_exists(out + comp)) {
            std::string found = find_ignoring_case(out, comp);
            if (found.empty()) {
              missing = true;
              reached = out;
            } else {
              comp = found;
            }
          }
          if (remember && !missing && it == resolved_dirs_.end()) resolved_dirs_[key] = comp;
        }
        out += comp;
        if (!last) out += '/';
      }
      i = j + 1;
    }
    if (!missing || !used_memory || attempt > 0) return out;
    if (reached.empty() || path_exists(reached)) return out;
    resolved_dirs_.clear();
  }
}

bool HostPlatform::resolve_name(const char* name, std::string* path, bool* device) {
  *device = false;
  if (name == nullptr || *name == '\0') {
    fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
    return false;
  }
  size_t length = std::strlen(name);
  if (length >= PATH_MAX) {
    fail(DOS_ENOENT, DOSERR_PATH_NOT_FOUND);
    return false;
  }
  // Drive letters mean nothing here.
  if (length >= 2 && name[1] == ':' && ascii_upper(name[0]) >= 'A' && ascii_upper(name[0]) <= 'Z') {
    fail(DOS_ENOENT, DOSERR_PATH_NOT_FOUND);
    return false;
  }
  if (is_printer_device(name)) {
    std::string device_name;
    for (const char* p = name; *p != '\0'; ++p) device_name += ascii_upper(*p);
    *device = true;
    *path = resolve_case(to_host_separators(printer_prefix() + device_name));
    return true;
  }
  *path = resolve_case(to_host_separators(name));
  return true;
}

// ---- Handles ------------------------------------------------------------------

HostPlatform::Slot* HostPlatform::slot_of(int16_t handle) {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) {
    fail(DOS_EBADF, DOSERR_INVALID_HANDLE);
    return nullptr;
  }
  return &slots_[handle];
}

int16_t HostPlatform::free_handle() const {
  for (int16_t h = 0; h < DOS_MAX_HANDLES; ++h) {
    if (!slots_[h].open) return h;
  }
  return -1;
}

void HostPlatform::install(int16_t handle, int fd, bool device) {
  Slot& s = slots_[handle];
  s = Slot();
  s.open = true;
  s.fd = fd;
  s.device = device;
  struct stat st;
  if (!device) ++host_calls_;
  s.regular = !device && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  s.may_map = s.regular && mapping_coherent(fd);
}

// Local file systems keep one page cache per file for every process on the
// machine, so a mapping sees each write the moment it is made. Anything
// else (NFS, SMB, FUSE, ...) is read with pread.
bool HostPlatform::mapping_coherent(int fd) {
  struct statfs fs;
  ++host_calls_;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
      return true;
    default:
      return false;
  }
}

void HostPlatform::unmap(Slot* s) {
  if (s->map != nullptr) {
    ++host_calls_;
    munmap(s->map, s->map_length);
  }
  s->map = nullptr;
  s->map_length = 0;
  s->map_write_end = 0;
  s->transfers_past_map = 0;
  s->size_known = false;
}

// Maps the file as long as it is now, never longer: the mapping must not
// change the file's size, so what lies past it is written with pwrite. A
// file that cannot be mapped for writing is mapped for reading only, and one
// that cannot be mapped at all is read with pread from then on.
void HostPlatform::remap(Slot* s) {
  struct stat st;
  ++host_calls_;
  if (fstat(s->fd, &st) != 0 || st.st_size < 0) {
    unmap(s);
    s->may_map = false;
    return;
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (s->map == nullptr || size != s->map_length) unmap(s);
  s->transfers_past_map = 0;
  s->size_known = true;
  if (s->map != nullptr || size == 0) return;
  guard_bus();
  if (!bus_guarded) {
    s->may_map = false;
    return;
  }
  ++host_calls_;
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
  bool writable = m != MAP_FAILED;
  if (!writable) {
    ++host_calls_;
    m = mmap(nullptr, size, PROT_READ, MAP_SHARED, s->fd, 0);
  }
  if (m == MAP_FAILED) {
    s->may_map = false;
    return;
  }
  s->map = static_cast<uint8_t*>(m);
  s->map_length = size;
  s->map_write_end = 0;
  if (!writable) return;
  // pwrite refuses what lies past the file size limit even inside the file
  // (EFBIG, the system's full disk); a store into a mapping would not.
  struct rlimit limit;
  ++host_calls_;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  s->map_write_end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size
                         ? size
                         : static_cast<size_t>(limit.rlim_cur);
}

// Whether the bytes from the handle's position up to end lie inside the
// mapping (mapping the file when it is not mapped yet). A file that grew is
// mapped anew after some transfers past the mapping, so that reading and
// rewriting what was just added costs no call either; a file that keeps
// growing (appends) pays a look at its size every so many writes.
bool HostPlatform::mapping_covers(Slot* s, uint64_t end) {
  constexpr int kTransfersBeforeRemap = 16;
  if (end <= s->map_length) return true;
  if (s->size_known && ++s->transfers_past_map < kTransfersBeforeRemap) return false;
  remap(s);
  return end <= s->map_length;
}

// A read answered from the mapping: the bytes moved, or -1 when the host
// is to answer (the range reaches past what is mapped, or the file was cut
// short under the mapping).
int32_t HostPlatform::read_mapped(Slot* s, void* buffer, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (!mapping_covers(s, start + length)) return -1;
  if (!guarded_copy(buffer, s->map + start, length)) {
    // Shorter than mapped: map it again as it is now, at the next read.
    unmap(s);
    return -1;
  }
  s->position += length;
  return length;
}

// A write copied into the mapping: the bytes moved, or -1 when the host is
// to write them all: the range reaches past what is mapped or past the file
// size limit, the mapping is for reading only, or the copy was stopped by
// SIGBUS (the file was cut short under the mapping, or the file system had
// no block for a page or could not read it). pwrite then makes the file
// longer, or reports the full disk or the error as for any file, and the
// file is mapped anew at the next transfer. The page cache holds what was
// copied as it holds what pwrite wrote: every process sees it at once, it
// outlives this one, and it reaches the disk as written pages do.
int32_t HostPlatform::write_mapped(Slot* s, const void* buffer, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (!mapping_covers(s, start + length) || start + length > s->map_write_end) return -1;
  if (!guarded_copy(s->map + start, buffer, length)) {
    unmap(s);
    return -1;
  }
  s->position += length;
  return length;
}

int HostPlatform::host_descriptor(int16_t handle) const {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) return -1;
  return slots_[handle].fd;
}

// Printer output is appended to the device's file; devices know no sharing.
int HostPlatform::open_device(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

bool HostPlatform::ensure_printer_open(Slot* slot) {
  if (!slot->lazy_printer || slot->fd >= 0) return true;
  std::string path;
  bool device = false;
  if (!resolve_name("PRN", &path, &device)) return false;
  int fd = open_device(path);
  if (fd < 0) {
    fail_path_errno(errno, path);
    return false;
  }
  slot->fd = fd;
  return true;
}

// ---- Files --------------------------------------------------------------------

// DOS offsets and lengths are unsigned 32-bit, so no region lock reaches
// past 2^33; the sharing lock of an open sits on one byte far beyond that.
// It is a byte-range lock of the same kind as the region locks rather than a
// flock: the Linux NFS client turns a flock into a lock of the whole file,
// which would collide with every region lock another machine takes.
constexpr off_t SHARE_LOCK_BYTE = off_t{1} << 40;
static_assert(sizeof(off_t) == 8, "the sharing lock lies beyond 32-bit offsets");

// The byte of the sharing lock, for a lock of the given type.
static struct flock share_lock_range(int type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = static_cast<short>(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = SHARE_LOCK_BYTE;
  fl.l_len = 1;
  return fl;
}

bool host_share_lock(int fd, bool exclusive) {
  struct flock fl = share_lock_range(exclusive ? F_WRLCK : F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The sharing lock of an open (how: LOCK_SH or LOCK_EX), not waiting; a
// refused lock closes fd.
int16_t HostPlatform::lock_share(int fd, int how) {
  ++host_calls_;
  if (host_share_lock(fd, how == LOCK_EX)) return 0;
  int e = errno;
  close(fd);
  return e == EAGAIN || e == EACCES ? fail(DOS_EACCES, DOSERR_SHARING_VIOLATION) : fail_errno(e);
}

int16_t HostPlatform::file_create(const char* name, int16_t* handle) {
  if (handle != nullptr) *handle = -1;
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  int16_t h = free_handle();
  if (h < 0) return fail(DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  // Never O_TRUNC: the file may be in use by another station, and only the
  // exclusive lock says it is not.
  ++host_calls_;
  int fd = device ? open_device(path) : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_path_errno(errno, path);
  if (!device) {
    if (lock_share(fd, LOCK_EX) != 0) return -1;
    ++host_calls_;
    if (ftruncate(fd, 0) != 0) {
      int e = errno;
      close(fd);
      return fail_errno(e);
    }
  }
  install(h, fd, device);
  if (handle != nullptr) *handle = h;
  return 0;
}

int16_t HostPlatform::file_open(const char* name, int16_t share, int16_t* handle) {
  if (handle != nullptr) *handle = -1;
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  int16_t h = free_handle();
  if (h < 0) return fail(DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  ++host_calls_;
  int fd = device ? open_device(path) : open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_path_errno(errno, path);
  if (!device && lock_share(fd, share == SHARE_DENY_NONE ? LOCK_SH : LOCK_EX) != 0) return -1;
  install(h, fd, device);
  if (handle != nullptr) *handle = h;
  return 0;
}

int16_t HostPlatform::file_close(int16_t handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  int fd = s->fd;
  bool host_close = !s->std_stream && fd >= 0;
  unmap(s);
  *s = Slot();
  if (host_close) ++host_calls_;
  // The descriptor is released even when close reports an error.
  if (host_close && close(fd) != 0 && errno != EINTR) return fail_errno(errno);
  return 0;
}

int16_t HostPlatform::file_delete(const char* name) {
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  if (device) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  // Refused while any station has the file open: the exclusive lock tells.
  host_calls_ += 3;  // open, unlink, close
  // The exclusive sharing lock needs a descriptor open for writing.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == EACCES) {
    // A file we may not write: ask whether any open holds its sharing lock.
    ++host_calls_;
    int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
      struct flock fl = share_lock_range(F_WRLCK);
      ++host_calls_;
      const bool held = fcntl(probe, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
      close(probe);
      if (held) return fail(DOS_EACCES, DOSERR_SHARING_VIOLATION);
    }
  }
  if (fd < 0) {
    if (errno == ENOENT) return fail_missing(path);
    // Unwritable or unreadable: let unlink decide.
  } else if (lock_share(fd, LOCK_EX) != 0) {
    return -1;
  }
  int r = unlink(path.c_str());
  int e = errno;
  if (fd >= 0) close(fd);
  if (r != 0) return fail_path_errno(e, path);
  return 0;
}

int32_t HostPlatform::file_seek(int16_t handle, int32_t offset, int16_t whence) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  int how = 0;
  switch (whence) {
    case SEEK_FROM_START:
      how = SEEK_SET;
      break;
    case SEEK_FROM_CURRENT:
      how = SEEK_CUR;
      break;
    case SEEK_FROM_END:
      how = SEEK_END;
      break;
    default:
      return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
  }
  if (s->device) return 0;  // devices have no position
  if (s->regular) {
    // The position is the handle's own: only the end needs the host.
    int64_t base = 0;
    if (how == SEEK_CUR) base = s->position;
    if (how == SEEK_END) {
      struct stat st;
      ++host_calls_;
      if (fstat(s->fd, &st) != 0) return fail_errno(errno);
      base = st.st_size;
    }
    const int64_t target = base + offset;
    // As the host's own position answers: none before the start, and one
    // beyond what a DOS position can say is taken but not reported.
    if (target < 0) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    s->position = target;
    if (target > INT32_MAX) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    return static_cast<int32_t>(target);
  }
  ++host_calls_;
  off_t r = lseek(s->fd, static_cast<off_t>(offset), how);
  if (r < 0) return errno == ESPIPE ? 0 : fail_errno(errno);
  if (r > INT32_MAX) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
  return static_cast<int32_t>(r);
}

// ---- Locks held through a handle ----------------------------------------------
// A handle's own exclusive region locks keep every other open of the file
// out of those bytes, so a transfer that stays inside them need not ask the
// host. The list only ever names bytes the handle holds: what does not fit
// is left out, and an unlock takes out all it touches.

bool HostPlatform::range_held(const Slot& s, uint64_t start, uint64_t end) {
  for (int i = 0; i < s.held_count; ++i) {
    if (s.held[i].start <= start && end <= s.held[i].end) return true;
  }
  return false;
}

void HostPlatform::note_locked(Slot* s, uint64_t start, uint64_t end) {
  if (range_held(*s, start, end) || s->held_count == kHeldRegions) return;
  s->held[s->held_count++] = Region{start, end};
}

void HostPlatform::note_unlocked(Slot* s, uint64_t start, uint64_t end) {
  int kept = 0;
  Region pieces[kHeldRegions];
  int extra = 0;
  for (int i = 0; i < s->held_count; ++i) {
    const Region r = s->held[i];
    if (r.end <= start || end <= r.start) {
      s->held[kept++] = r;
      continue;
    }
    // What is left of r on either side stays held.
    if (r.start < start && extra < kHeldRegions) pieces[extra++] = Region{r.start, start};
    if (end < r.end && extra < kHeldRegions) pieces[extra++] = Region{end, r.end};
  }
  s->held_count = kept;
  for (int i = 0; i < extra && s->held_count < kHeldRegions; ++i) s->held[s->held_count++] = pieces[i];
}

// False when another open of the file holds a lock on the next length bytes
// from the handle's position.
bool HostPlatform::range_unlocked(Slot* s, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (range_held(*s, start, start + length)) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(s->position);
  fl.l_len = length;
  ++host_calls_;
  if (fcntl(s->fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type == F_UNLCK;
}

int32_t HostPlatform::read_file(Slot* s, void* buffer, uint16_t length, bool check_locks) {
  if (length == 0) return 0;
  // The auxiliary device and the printers have nothing to read.
  if (s->device && !s->std_stream) return 0;
  if (s->regular && check_locks && !range_unlocked(s, length)) {
    return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
  }
  if (s->may_map) {
    const int32_t n = read_mapped(s, buffer, length);
    if (n >= 0) return n;
  }
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < length) {
    ++host_calls_;
    ssize_t n = s->regular ? pread(s->fd, p + total, length - total,
                                   static_cast<off_t>(s->position + static_cast<int64_t>(total)))
                           : read(s->fd, p + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return fail_errno(errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (!s->regular) break;  // a device or pipe gives what it has
  }
  if (s->regular) s->position += static_cast<int64_t>(total);
  return static_cast<int32_t>(total);
}

int32_t HostPlatform::file_read(int16_t handle, void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return read_file(s, buffer, length, true);
}

int32_t HostPlatform::file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return read_file(s, buffer, length, false);
}

int32_t HostPlatform::file_write(int16_t handle, const void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return write_file(s, buffer, length, true);
}

int32_t HostPlatform::file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return write_file(s, buffer, length, false);
}

int32_t HostPlatform::write_file(Slot* s, const void* buffer, uint16_t length, bool check_locks) {
  if (!ensure_printer_open(s)) return -1;
  // A DOS write of 0 bytes would cut the file at the current position; the
  // system never means that, so it moves nothing.
  if (length == 0) return 0;
  if (s->regular && check_locks && !range_unlocked(s, length)) {
    return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
  }
  if (s->may_map) {
    const int32_t n = write_mapped(s, buffer, length);
    if (n >= 0) return n;
  }
  const char* p = static_cast<const char*>(buffer);
  size_t total = 0;
  while (total < length) {
    ++host_calls_;
    ssize_t n = s->regular ? pwrite(s->fd, p + total, length - total,
                                    static_cast<off_t>(s->position + static_cast<int64_t>(total)))
                           : write(s->fd, p + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;  // a short count, as DOS reports a full disk
      return fail_errno(errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (s->regular) s->position += static_cast<int64_t>(total);
  return static_cast<int32_t>(total);
}

int16_t HostPlatform::region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  // POSIX length 0 would mean "to the end of the file"; DOS locks nothing.
  if (length == 0 || s->device) return 0;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = unlock ? F_UNLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  // DOS offsets and lengths are unsigned 32-bit.
  fl.l_start = static_cast<off_t>(static_cast<uint32_t>(offset));
  fl.l_len = static_cast<off_t>(static_cast<uint32_t>(length));
  const auto start = static_cast<uint64_t>(fl.l_start);
  const auto end = start + static_cast<uint64_t>(fl.l_len);
  // Bytes this open already holds: the host would grant the lock and change
  // nothing, so it need not be asked.
  if (!unlock && range_held(*s, start, end)) return 0;
  ++host_calls_;
  if (fcntl(s->fd, F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    if (e == EAGAIN || e == EACCES) return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
    return fail_errno(e);
  }
  if (unlock) {
    note_unlocked(s, start, end);
  } else {
    note_locked(s, start, end);
  }
  return 0;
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

uint8_t HostPlatform::int67_lock(uint8_t ah, const char* name) {
  if (ah == 2) {
    if (name == nullptr) return 0;
    // Found without building a key and released without freeing the entry:
    // the exit path, which a signal may have entered, comes through here.
    auto it = named_locks_.find(name);
    if (it != named_locks_.end() && it->second.fd >= 0) {
      // Removed while still locked, so nobody can lock the old file after
      // us; a station that opened it meanwhile sees it gone and retries.
      unlink(it->second.path.c_str());
      close(it->second.fd);
      it->second.fd = -1;
    }
    return 0;
  }
  if (ah != 1 || !valid_lock_name(name)) return 1;
  std::erase_if(named_locks_, [](const auto& entry) { return entry.second.fd < 0; });
  if (named_locks_.find(name) != named_locks_.end()) return 0;
  const char* auser = env("AUSER");
  std::string path = resolve_case(
      to_host_separators(std::string(auser != nullptr ? auser : "") + name + ".LCK"));
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return 1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return 1;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      named_locks_[name] = NamedLock{fd, path};
      return 0;
    }
    close(fd);  // the holder removed it between our open and our lock
  }
  return 1;
}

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
  terminal_restore();
  execv(host_path.c_str(), const_cast<char* const*>(argv));
  int e = errno;
  if (was_raw) terminal_enter_raw();
  if (e == ENOMEM || e == E2BIG) return fail(DOS_ENOMEM, DOSERR_NOT_ENOUGH_MEMORY);
  return fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
}

void HostPlatform::set_signal(int signal, SignalAction action, SignalHandler handler) {
  // Kill and stop cannot be caught; they are left as they are.
  if (signal < 1 || signal > kMaxSignal || signal == 9 || signal == 19 || signal == SIGKILL ||
      signal == SIGSTOP) {
    return;
  }
  signal_actions_[signal] = action;
  signal_handlers_[signal] = handler;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  // A second signal waits until the first one's exit path has ended us.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (action == SignalAction::kIgnore) {
    sa.sa_handler = SIG_IGN;
  } else if (action == SignalAction::kCatch && handler != nullptr) {
    sa.sa_handler = handler;
  } else if (terminal_state == kTermRaw && ends_process_by_default(signal)) {
    // The default action, once the terminal is back as the user had it.
    install_restore_and_end(signal);
    return;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  set_disposition(signal, sa);
}

void HostPlatform::exit_process(int status) {
  video_finish();
  con_sync();
  if (size_held_) {
    // The notice goes; the shell's prompt comes on a clean screen.
    static const char kClean[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
    video_emit(kClean, sizeof kClean - 1);
  }
  terminal_restore();
  _exit(status & 0xFF);
}

// ---- Console and keyboard ----------------------------------------------------------

void HostPlatform::con_write(const char* data, size_t length) {
  terminal_begin();
  if (length == 0) return;
  // Only a bell leaves the cursor and the colours of the picture as they were.
  if (length != 1 || data[0] != '\a') forget_terminal_state();
  // Once video memory is shown a redraw comes from it, not from the log.
  if (!video_active_ && watching_size()) log_console(data, length);
  if (length > kOutCapacity - out_size_) con_sync();
  if (length > kOutCapacity) {
    send(data, length);
    return;
  }
  std::memcpy(out_ + out_size_, data, length);
  out_size_ += length;
  if (holding_output != this) {
    holding_output = this;
    if (!sync_at_exit_registered) {
      sync_at_exit_registered = true;
      std::atexit(sync_at_exit);
    }
  }
}

// Safe in a signal handler: one write of a fixed buffer.
void HostPlatform::con_sync() {
  if (out_size_ == 0) return;
  const size_t n = out_size_;
  out_size_ = 0;
  send(out_, n);
}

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

bool HostPlatform::key_waiting() {
  terminal_begin();
  con_sync();
  struct pollfd p;
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  p.revents = 0;
  // A closed input counts as waiting: the read then ends the process.
  bool waiting = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (!watching_size()) return waiting;
  watch_size();
  if (!size_held_) return waiting;
  // While the notice stands the keys are its own: Q ends, others go nowhere.
  if (waiting && (p.revents & POLLIN) != 0) {
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) == 1 && (c == 'q' || c == 'Q')) quit_from_notice();
  }
  return false;
}

int16_t HostPlatform::key_read() {
  terminal_begin();
  video_show();
  con_sync();
  if (watching_size()) return watched_key_read();
  for (;;) {
    unsigned char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // an inherited non-blocking input
      struct pollfd p;
      p.fd = STDIN_FILENO;
      p.events = POLLIN;
      p.revents = 0;
      poll(&p, 1, -1);
      continue;
    }
    hang_up();
  }
}

// End of the keyboard's input: the way out of a hang-up signal.
void HostPlatform::hang_up() {
  if (signal_actions_[1] == SignalAction::kCatch && signal_handlers_[1] != nullptr) {
    signal_handlers_[1](1);
  }
  exit_process(255);
  _exit(255);  // exit_process does not come back; should an override do so
}

// ---- Video ------------------------------------------------------------------------

uint8_t* HostPlatform::video_memory(uint16_t segment) {
  if (segment == VIDEO_SEG_COLOUR) return colour_present_ ? colour_ : nullptr;
  if (segment == VIDEO_SEG_MONO) return mono_present_ ? mono_ : nullptr;
  return nullptr;
}

namespace {
int16_t clamp16(int16_t v, int16_t low, int16_t high) { return v < low ? low : (v > high ? high : v); }
}  // namespace

void HostPlatform::bios_set_cursor(int16_t row, int16_t col) {
  cursor_row_ = clamp16(row, 0, kRows - 1);
  cursor_col_ = clamp16(col, 0, kCols - 1);
}

void HostPlatform::bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1,
                                  int16_t row2, int16_t col2) {
  int r1 = clamp16(row1, 0, kRows - 1);
  int r2 = clamp16(row2, 0, kRows - 1);
  int c1 = clamp16(col1, 0, kCols - 1);
  int c2 = clamp16(col2, 0, kCols - 1);
  if (r1 > r2 || c1 > c2) return;
  video_touched_ = true;
  int height = r2 - r1 + 1;
  int n = (lines <= 0 || lines >= height) ? height : lines;
  size_t width = static_cast<size_t>(c2 - c1 + 1) * 2;
  uint8_t* mem = active_memory();
  for (int r = r1; r + n <= r2; ++r) {
    std::memmove(&mem[(r * kCols + c1) * 2], &mem[((r + n) * kCols + c1) * 2], width);
  }
  for (int r = r2 - n + 1; r <= r2; ++r) {
    for (int c = c1; c <= c2; ++c) {
      mem[(r * kCols + c) * 2] = ' ';
      mem[(r * kCols + c) * 2 + 1] = attr;
    }
  }
}

void HostPlatform::bios_write_char_attr(uint8_t ch, uint8_t attr) {
  video_touched_ = true;
  uint8_t* mem = active_memory();
  mem[(cursor_row_ * kCols + cursor_col_) * 2] = ch;
  mem[(cursor_row_ * kCols + cursor_col_) * 2 + 1] = attr;
}

void HostPlatform::bios_beep() { con_write("\a", 1); }

void HostPlatform::video_emit(const char* data, size_t length) {
  // Raw before the first picture: a key typed as soon as the screen appears
  // must not be echoed over it by the terminal's line discipline.
  terminal_begin();
  write_all(STDOUT_FILENO, data, length);
}

void HostPlatform::terminal_size(int* rows, int* cols) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return;
  if (ws.ws_row > 0 && ws.ws_row < *rows) *rows = ws.ws_row;
  if (ws.ws_col > 0 && ws.ws_col < *cols) *cols = ws.ws_col;
}

// The adapter the BIOS drives and the terminal shows: colour, unless only
// monochrome is there (a monochrome PC's BIOS works on B000h).
uint8_t* HostPlatform::active_memory() {
  return (!colour_present_ && mono_present_) ? mono_ : colour_;
}

void HostPlatform::forget_terminal_state() {
  shown_row_ = -1;
  shown_col_ = -1;
  shown_attr_ = -1;
}

// Cursor addresses and colours are sent only where the terminal does not
// already stand there or write in them; after the last column the cursor's
// place is the terminal's affair (it may wrap or stay), so it is forgotten.
void HostPlatform::video_show() {
  const uint8_t* mem = active_memory();
  bool repaint = false;
  if (!video_active_) {
    // Nothing was ever written (terminal mode): the terminal is not ours.
    if (!video_touched_ && std::memcmp(mem, shown_, VIDEO_MEMORY_SIZE) == 0) return;
    video_active_ = true;
    repaint = true;
  }
  if (repaint_pending_) {
    repaint_pending_ = false;
    repaint = true;
  }
  int rows = kRows;
  int cols = kCols;
  terminal_size(&rows, &cols);
  if (rows < 1 || rows > kRows) rows = kRows;
  if (cols < 1 || cols > kCols) cols = kCols;
  // A terminal that changed its size may have moved its cursor.
  if (rows != shown_rows_ || cols != shown_cols_) {
    shown_row_ = -1;
    shown_col_ = -1;
    shown_rows_ = rows;
    shown_cols_ = cols;
  }
  // The whole picture goes out with what the console holds, in one write.
  if (out_size_ > kOutCapacity - kMaxPicture) con_sync();
  Emitter out(out_, kOutCapacity, &out_size_, this);
  if (repaint) {
    console_log_size = 0;  // the picture covers whatever the console drew
    out.put(kClearScreen);
    shown_row_ = 0;
    shown_col_ = 0;
    shown_attr_ = -1;  // the terminal's own colours
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      size_t at = static_cast<size_t>(r * kCols + c) * 2;
      if (!repaint && mem[at] == shown_[at] && mem[at + 1] == shown_[at + 1]) continue;
      if (r != shown_row_ || c != shown_col_) out.goto_cell(r, c);
      if (mem[at + 1] != shown_attr_) {
        shown_attr_ = mem[at + 1];
        out.attribute(mem[at + 1]);
      }
      out.character(mem[at]);
      shown_[at] = mem[at];
      shown_[at + 1] = mem[at + 1];
      shown_row_ = static_cast<int16_t>(c + 1 < cols ? r : -1);
      shown_col_ = static_cast<int16_t>(c + 1 < cols ? c + 1 : -1);
    }
  }
  int16_t row = cursor_row_ < rows ? cursor_row_ : static_cast<int16_t>(rows - 1);
  int16_t col = cursor_col_ < cols ? cursor_col_ : static_cast<int16_t>(cols - 1);
  if (row != shown_row_ || col != shown_col_) {
    out.goto_cell(row, col);
    shown_row_ = row;
    shown_col_ = col;
  }
  con_sync();
}

// The last picture, and the terminal's own colours back for whoever follows.
void HostPlatform::video_finish() {
  if (!video_active_) return;
  video_show();
  Emitter out(out_, kOutCapacity, &out_size_, this);
  out.put("\x1b[0m");
  shown_attr_ = -1;
  con_sync();
}

// ---- A terminal too small for the screens ----------------------------------------------

bool host_terminal_fits(int rows, int cols) { return rows >= HOST_NEED_ROWS && cols >= HOST_NEED_COLS; }

namespace {

// Bytes into a fixed buffer, cut at its end.
struct NoticeText {
  char* out;
  size_t capacity;
  size_t size = 0;
  void put(char c) {
    if (size + 1 < capacity) out[size++] = c;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void number(int n) { put_decimal(*this, n); }
};

// The wording with the terminal's size filled in.
size_t notice_words(bool brief, int rows, int cols, char* out, size_t capacity) {
  NoticeText t{out, capacity};
  t.put(brief ? "Terminal " : "This terminal is ");
  t.number(cols);
  t.put(" x ");
  t.number(rows);
  t.put(brief ? ", needs " : "; the screens need ");
  t.number(HOST_NEED_COLS);
  t.put(" x ");
  t.number(HOST_NEED_ROWS);
  t.put(brief ? ". Q quits." : ". Make the window larger, or press Q to quit.");
  if (capacity > 0) out[t.size] = '\0';
  return t.size;
}

// Calls line(start, length) for each line of text broken at spaces to at
// most width columns (a word longer than that is broken where it must be);
// returns the number of lines.
template <typename Line>
int break_lines(const char* text, size_t size, int width, Line line) {
  int lines = 0;
  size_t at = 0;
  while (at < size) {
    while (at < size && text[at] == ' ') ++at;
    if (at == size) break;
    size_t end = at;    // the line so far ends before end
    size_t next = at;   // where the next word starts
    while (next < size) {
      size_t word_end = next;
      while (word_end < size && text[word_end] != ' ') ++word_end;
      if (word_end - at > static_cast<size_t>(width)) {
        if (end == at) end = at + static_cast<size_t>(width);  // one word too long for a line
        break;
      }
      end = word_end;
      next = word_end;
      while (next < size && text[next] == ' ') ++next;
    }
    line(at, end - at);
    ++lines;
    at = end;
  }
  return lines;
}

}  // namespace

size_t host_size_notice(int rows, int cols, char* out, size_t capacity) {
  if (rows < 1) rows = 1;
  if (cols < 1) cols = 1;
  // The last column is left alone: a character there may make the terminal
  // wrap or scroll.
  const int width = cols > 1 ? cols - 1 : 1;
  char words[160];
  size_t n = notice_words(false, rows, cols, words, sizeof words);
  if (break_lines(words, n, width, [](size_t, size_t) {}) > rows) {
    n = notice_words(true, rows, cols, words, sizeof words);
  }
  NoticeText t{out, capacity};
  t.put(kClearScreen);
  int row = 0;
  break_lines(words, n, width, [&](size_t at, size_t length) {
    if (row >= rows) return;
    ++row;
    t.put("\x1b[");
    t.number(row);
    t.put(";1H");
    for (size_t k = 0; k < length; ++k) t.put(words[at + k]);
  });
  if (capacity > 0) out[t.size] = '\0';
  return t.size;
}

bool HostPlatform::watching_size() {
  if (size_watch == kWatchUnknown) {
    size_watch = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? kWatchOn : kWatchOff;
    if (size_watch == kWatchOn && left_at_default(SIGWINCH)) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;  // a wait in a key read sees it all the same (ppoll)
      sa.sa_handler = note_size_change;
      sigaction(SIGWINCH, &sa, nullptr);
    }
  }
  return size_watch == kWatchOn;
}

bool HostPlatform::watch_size() {
  if (redrawing_ || (size_known_ && size_changed == 0)) return false;
  size_changed = 0;
  size_known_ = true;
  int rows = INT_MAX;
  int cols = INT_MAX;
  terminal_size(&rows, &cols);
  // A terminal that does not say its size is taken at its word: it fits.
  if (rows == INT_MAX || cols == INT_MAX || host_terminal_fits(rows, cols)) {
    if (!size_held_) return false;
    size_held_ = false;
    redraw_screen();
    return true;
  }
  if (!size_held_ || rows != held_rows_ || cols != held_cols_) {
    size_held_ = true;
    held_rows_ = rows;
    held_cols_ = cols;
    show_size_notice();
  }
  return false;
}

void HostPlatform::send(const char* data, size_t length) {
  if (watching_size()) {
    if (watch_size()) return;  // the redraw drew what data would have
    if (size_held_) return;    // the redraw once it fits draws it
  }
  video_emit(data, length);
}

void HostPlatform::show_size_notice() {
  char notice[1024];
  const size_t n = host_size_notice(held_rows_, held_cols_, notice, sizeof notice);
  video_emit(notice, n);
  forget_terminal_state();
}

// Video memory when it is shown, else what the console stream drew.
void HostPlatform::redraw_screen() {
  redrawing_ = true;
  out_size_ = 0;  // made while the terminal was too small; in the redraw
  forget_terminal_state();
  if (video_active_) {
    repaint_pending_ = true;
    video_show();
  } else {
    video_emit(kClearScreen, sizeof kClearScreen - 1);
    if (console_log_size > 0) video_emit(console_log, console_log_size);
  }
  redrawing_ = false;
}

void HostPlatform::quit_from_notice() {
  // The system's handler of an ending signal, given no signal, is its
  // ordinary end (files closed, locks released, status 0); exit_process
  // then leaves the terminal clean.
  for (int s : {SIGTERM, SIGHUP}) {
    if (signal_actions_[s] == SignalAction::kCatch && signal_handlers_[s] != nullptr) {
      signal_handlers_[s](0);
    }
  }
  exit_process(0);
  _exit(0);  // exit_process does not come back; should an override do so
}

int16_t HostPlatform::watched_key_read() {
  sigset_t change;
  sigemptyset(&change);
  sigaddset(&change, SIGWINCH);
  sigset_t before;
  // Blocked but while waiting: a change between the look and the wait
  // ends the wait instead of being missed until the next key.
  sigprocmask(SIG_BLOCK, &change, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGWINCH);
  for (;;) {
    watch_size();
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    int ready = ppoll(&p, 1, nullptr, &waiting);
    if (ready < 0 && errno == EINTR) continue;
    unsigned char c = 0;
    ssize_t n = ready > 0 ? read(STDIN_FILENO, &c, 1) : -1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != 1) break;
    if (!size_held_) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      return c;
    }
    if (c == 'q' || c == 'Q') {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      quit_from_notice();
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  hang_up();
}
