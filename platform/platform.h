// The machine underneath: every DOS, network, multi-user and video call the
// system makes is a method of Platform. Nothing outside platform/ talks to
// the host operating system.
//
// A failing call returns -1 and leaves the error pair, as a DOS C library
// did: the library error number (DOS_E* below) and the last OS error code
// (DOS extended error codes, or NetWare codes from 128 up).
#pragma once

#include <cstddef>
#include <cstdint>

// Library error numbers as the DOS C library numbered them.
constexpr int16_t DOS_ENOENT = 2;
constexpr int16_t DOS_EIO = 5;  // no DOS counterpart: stays unclassified
constexpr int16_t DOS_EBADF = 9;
constexpr int16_t DOS_EAGAIN = 11;
constexpr int16_t DOS_ENOMEM = 12;
constexpr int16_t DOS_EACCES = 13;
constexpr int16_t DOS_EEXIST = 17;
constexpr int16_t DOS_EXDEV = 18;
constexpr int16_t DOS_ENOTDIR = 20;
constexpr int16_t DOS_EINVAL = 22;
constexpr int16_t DOS_EMFILE = 24;
constexpr int16_t DOS_EFBIG = 27;
constexpr int16_t DOS_ENOSPC = 28;
constexpr int16_t DOS_EDEADLOCK = 36;

// DOS extended error codes.
constexpr int16_t DOSERR_INVALID_FUNCTION = 1;
constexpr int16_t DOSERR_FILE_NOT_FOUND = 2;
constexpr int16_t DOSERR_PATH_NOT_FOUND = 3;
constexpr int16_t DOSERR_TOO_MANY_OPEN = 4;
constexpr int16_t DOSERR_ACCESS_DENIED = 5;
constexpr int16_t DOSERR_INVALID_HANDLE = 6;
constexpr int16_t DOSERR_NOT_ENOUGH_MEMORY = 8;
constexpr int16_t DOSERR_INVALID_DRIVE = 15;
constexpr int16_t DOSERR_NOT_SAME_DEVICE = 17;
constexpr int16_t DOSERR_SHARING_VIOLATION = 32;
constexpr int16_t DOSERR_LOCK_VIOLATION = 33;
constexpr int16_t DOSERR_DISK_FULL = 39;
constexpr int16_t DOSERR_GENERAL_FAILURE = 31;
constexpr int16_t DOSERR_FILE_EXISTS = 80;
// NetWare: a physical record lock that could not be granted.
constexpr int16_t NWERR_LOCK_FAILED = 0xFF;

constexpr int DOS_MAX_HANDLES = 20;
constexpr int DOS_HANDLE_PRINTER = 4;

// Sharing of an open: other stations may open the file too, or nobody may.
constexpr int16_t SHARE_DENY_NONE = 0;
constexpr int16_t SHARE_EXCLUSIVE = 1;

constexpr int16_t SEEK_FROM_START = 0;
constexpr int16_t SEEK_FROM_CURRENT = 1;
constexpr int16_t SEEK_FROM_END = 2;

constexpr uint16_t VIDEO_SEG_MONO = 0xB000;
constexpr uint16_t VIDEO_SEG_COLOUR = 0xB800;
constexpr int VIDEO_MEMORY_SIZE = 4000;  // 80 x 25 cells, character then attribute

struct DosDateTime {
  int16_t year;  // full year, 1980..2099
  int16_t month;
  int16_t day;
  int16_t hour;
  int16_t minute;
  int16_t second;
};

// How the system wants a host signal handled.
enum class SignalAction { kDefault, kIgnore, kCatch };

using SignalHandler = void (*)(int signal);

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Error pair -------------------------------------------------------
  virtual int16_t lib_errno() const = 0;
  virtual int16_t os_error() const = 0;
  virtual void set_errors(int16_t lib, int16_t os) = 0;

  // ---- Files (INT 21h handle calls) -------------------------------------
  // Names are DOS names: "\" separates directories; the layer resolves them.
  // Create or truncate a file with normal attributes and open it read/write
  // (3Ch). Refused while another station has the file open.
  virtual int16_t file_create(const char* name, int16_t* handle) = 0;
  // Create a new file and open it read/write (5Bh): refused (file exists)
  // when there is one, which is never touched.
  virtual int16_t file_create_new(const char* name, int16_t* handle) = 0;
  // Open read/write with a sharing mode (3Dh).
  virtual int16_t file_open(const char* name, int16_t share, int16_t* handle) = 0;
  virtual int16_t file_close(int16_t handle) = 0;
  // Delete (41h). Refused while another station has the file open.
  virtual int16_t file_delete(const char* name) = 0;
  // Position (42h); returns the new position or -1.
  virtual int32_t file_seek(int16_t handle, int32_t offset, int16_t whence) = 0;
  // Transfer at the current position (3Fh/40h); returns the bytes moved or
  // -1. A transfer touching a region locked through another handle fails
  // with a lock violation.
  virtual int32_t file_read(int16_t handle, void* buffer, uint16_t length) = 0;
  virtual int32_t file_write(int16_t handle, const void* buffer, uint16_t length) = 0;
  // A read as file_read that does not ask whether another handle holds a
  // lock on the range. Only for ranges no station ever locks, read while the
  // caller holds the lock that guards them (the nodes of an index under its
  // record 0): there the answer is known, and asking costs a host call.
  virtual int32_t file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) = 0;
  // A write as file_write without that question, on the same terms: ranges
  // no station ever locks, written under the lock that guards them.
  virtual int32_t file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) = 0;
  // Region lock or unlock (5C00h/5C01h), non-blocking. Length 0 locks nothing.
  virtual int16_t region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) = 0;
  // What the stations of this machine tell each other of the handle's
  // file, without a question to the host: whether any other open of it
  // holds a region lock now (*others_lock), and how many writes other
  // opens have made to it in all (*others_writes; it only ever grows; a
  // write is counted before its bytes change). False when nothing is
  // known that way (a network file system, a host without it): the caller
  // must ask the file itself.
  virtual bool file_others(int16_t handle, bool* others_lock, uint64_t* others_writes) {
    (void)handle;
    (void)others_lock;
    (void)others_writes;
    return false;
  }
  // Whether the handle may hold a region lock now (true when unknown).
  virtual bool file_holds_locks(int16_t handle) {
    (void)handle;
    return true;
  }

  // ---- DOS and machine information --------------------------------------
  virtual void dos_version(uint8_t* major, uint8_t* minor) = 0;
  // INT 21h AX=5900h: the extended error of the last failing call.
  virtual int16_t extended_error() = 0;
  // Interrupt vector n as segment << 16 | offset (35h).
  virtual uint32_t int_vector(uint8_t n) = 0;
  // Machine name (5E00h): 16 bytes, blank padded; -1 when there is none.
  virtual int16_t machine_name(char name[16]) = 0;

  // ---- NetWare shell ------------------------------------------------------
  // Probes: INT 21h with AX = DB00h, F002h or DC00h; returns AL afterwards.
  virtual uint8_t nw_probe(uint16_t ax) = 0;
  // Probe AX=EA01h, BX=0, ES:DI to a 40-byte buffer; returns BX afterwards.
  virtual uint16_t nw_probe_shell_version(uint8_t buffer[40]) = 0;
  virtual void nw_set_error_mode(uint8_t mode) = 0;  // DDh
  virtual void nw_set_lock_mode(uint8_t mode) = 0;   // C6h
  virtual uint8_t nw_connection_number() = 0;        // EE00h, AL
  // Log and lock a physical record (BC01h, no waiting). 0 when the carry is
  // clear; otherwise -1 and the NetWare error code in *nw_error.
  virtual int16_t nw_lock_record(int16_t handle, int32_t offset, int32_t length,
                                 uint8_t* nw_error) = 0;
  virtual void nw_clear_record(int16_t handle, int32_t offset, int32_t length) = 0;  // BE00h
  virtual void nw_capture(uint8_t dl) = 0;                // DF00h: 0 start, 1 end LPT capture
  virtual void nw_print_services(uint8_t block[25]) = 0;  // E000h

  // ---- Concurrent DOS -------------------------------------------------------
  // INT 21h AX=4451h: true when it returns with the carry clear, AL in *al.
  virtual bool cdos_version(uint8_t* al) = 0;
  // INT E0h with CL and DL; returns AX.
  virtual uint16_t cdos_call(uint8_t cl, uint8_t dl) = 0;

  // ---- The INT 7Fh multi-user system ---------------------------------------
  virtual uint8_t int7f_station() = 0;  // INT 7Fh AX=0300h, AL
  // INT 67h AH=1 lock, AH=2 unlock of a named lock; returns AL (0 granted).
  virtual uint8_t int67_lock(uint8_t ah, const char* name) = 0;
  // INT 17h printer extensions; returns AX.
  virtual uint16_t int17(uint16_t ax, uint16_t dx) = 0;

  // ---- Date and time --------------------------------------------------------
  virtual void date_time(DosDateTime* now) = 0;
  // Gives the processor away for about milliseconds (the idle call of a
  // multitasking DOS, repeated until the clock tick has moved on). Every
  // wait for another station pauses here between two attempts, so that the
  // waiting station does not starve the one it waits for.
  virtual void idle(uint16_t milliseconds) = 0;

  // ---- Process --------------------------------------------------------------
  // Environment value, or nullptr when the variable is not set.
  virtual const char* env(const char* name) = 0;
  // Replace the process by the program at path (DOS name) with argv
  // (nullptr-terminated). Returns -1 with DOS_ENOENT or DOS_ENOMEM on failure.
  virtual int16_t exec(const char* path, const char* const* argv) = 0;
  virtual void set_signal(int signal, SignalAction action, SignalHandler handler) = 0;
  // End the process. The terminal is restored first.
  [[noreturn]] virtual void exit_process(int status) = 0;

  // ---- Console and keyboard ---------------------------------------------------
  // Direct console output (06h).
  virtual void con_write(const char* data, size_t length) = 0;
  // Key waiting (0Bh), without blocking.
  virtual bool key_waiting() = 0;
  // Direct input without echo (07h): waits; returns 0..255. End of input
  // is a hang-up: the handler of signal 1 runs and does not return.
  virtual int16_t key_read() = 0;
  // Sends at once whatever console output is still held. A platform may
  // gather the output of con_write (and of video_show) so that a redraw
  // reaches the terminal in one write; it always sends it before a key is
  // read or polled, before a pause, an exec and the end of the process.
  // Callers need this only where none of those follows soon.
  virtual void con_sync() {}

  // ---- Video --------------------------------------------------------------------
  // The 4000-byte text memory at segment B000h or B800h, nullptr when absent.
  virtual uint8_t* video_memory(uint16_t segment) = 0;
  virtual void bios_set_cursor(int16_t row, int16_t col) = 0;  // INT 10h 02h
  // INT 10h 06h: scroll rows row1..row2, columns col1..col2 up by lines
  // (0 clears the window), blank lines in attribute attr.
  virtual void bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1,
                              int16_t row2, int16_t col2) = 0;
  // INT 10h 09h: character and attribute once at the cursor.
  virtual void bios_write_char_attr(uint8_t ch, uint8_t attr) = 0;
  virtual void bios_beep() = 0;  // INT 10h 0Eh with 7
  // Shows the video memory on the real terminal (what changed since the
  // last showing) and places the cursor; called before key reads and at exit.
  virtual void video_show() = 0;
};

// The platform the system runs on: the host, unless a test installed another.
Platform& plat();
// Installs p (nullptr: back to the host). Tests only.
void plat_install(Platform* p);
