// The platform on a POSIX host: DOS handles over host descriptors, sharing
// modes and region locks between stations (processes), DOS names over the
// host's file names, the console in raw mode, and video memory shown on the
// terminal with ANSI sequences. platform/README.md lists the choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/host_shared.h"
#include "platform/platform.h"

struct stat;

// The sharing lock an open of a file takes (shared or exclusive, not
// waiting), on one byte beyond every DOS offset: another station's open as
// the host takes it. False when another open holds a conflicting one.
bool host_share_lock(int fd, bool exclusive);

// The screens are 80 columns by 24 rows; a terminal smaller in either way
// would wrap them over themselves.
constexpr int HOST_NEED_ROWS = 24;
constexpr int HOST_NEED_COLS = 80;
bool host_terminal_fits(int rows, int cols);
// What a terminal of rows x cols too small for the screens shows instead:
// the screen cleared and a notice of its size, of the size needed and of
// the way out, in words broken to its width and within its rows (a shorter
// wording where the long one does not fit). Written into out (NUL-ended,
// cut at capacity); returns its length. No allocation: it runs on the exit
// path too.
size_t host_size_notice(int rows, int cols, char* out, size_t capacity);

class HostPlatform : public Platform {
 public:
  HostPlatform();
  ~HostPlatform() override;
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  int16_t lib_errno() const override { return lib_errno_; }
  int16_t os_error() const override { return os_error_; }
  void set_errors(int16_t lib, int16_t os) override;

  int16_t file_create(const char* name, int16_t* handle) override;
  int16_t file_create_new(const char* name, int16_t* handle) override;
  int16_t file_open(const char* name, int16_t share, int16_t* handle) override;
  int16_t file_close(int16_t handle) override;
  int16_t file_delete(const char* name) override;
  int32_t file_seek(int16_t handle, int32_t offset, int16_t whence) override;
  int32_t file_read(int16_t handle, void* buffer, uint16_t length) override;
  int32_t file_write(int16_t handle, const void* buffer, uint16_t length) override;
  int32_t file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) override;
  int32_t file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) override;
  int16_t region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) override;
  bool file_others(int16_t handle, bool* others_lock, uint64_t* others_writes) override;
  bool file_holds_locks(int16_t handle) override;

  void dos_version(uint8_t* major, uint8_t* minor) override;
  int16_t extended_error() override { return os_error_; }
  uint32_t int_vector(uint8_t n) override;
  int16_t machine_name(char name[16]) override;

  uint8_t nw_probe(uint16_t ax) override;
  uint16_t nw_probe_shell_version(uint8_t buffer[40]) override;
  void nw_set_error_mode(uint8_t mode) override;
  void nw_set_lock_mode(uint8_t mode) override;
  uint8_t nw_connection_number() override;
  int16_t nw_lock_record(int16_t handle, int32_t offset, int32_t length,
                         uint8_t* nw_error) override;
  void nw_clear_record(int16_t handle, int32_t offset, int32_t length) override;
  void nw_capture(uint8_t dl) override;
  void nw_print_services(uint8_t block[25]) override;

  bool cdos_version(uint8_t* al) override;
  uint16_t cdos_call(uint8_t cl, uint8_t dl) override;

  uint8_t int7f_station() override;
  // AH=1 takes an exclusive flock on "<AUSER><name>.LCK"; AH=2 releases it
  // and removes the file. Returns 0 when granted, 1 when refused.
  uint8_t int67_lock(uint8_t ah, const char* name) override;
  uint16_t int17(uint16_t ax, uint16_t dx) override;

  void date_time(DosDateTime* now) override;
  void idle(uint16_t milliseconds) override;

  const char* env(const char* name) override;
  int16_t exec(const char* path, const char* const* argv) override;
  void set_signal(int signal, SignalAction action, SignalHandler handler) override;
  [[noreturn]] void exit_process(int status) override;

  // Console output is gathered (up to kOutCapacity bytes) and sent in one
  // write by con_sync, which key reads, polls, pauses, exec and the end of
  // the process call first.
  void con_write(const char* data, size_t length) override;
  bool key_waiting() override;
  int16_t key_read() override;
  void con_sync() override;

  uint8_t* video_memory(uint16_t segment) override;
  void bios_set_cursor(int16_t row, int16_t col) override;
  void bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1, int16_t row2,
                      int16_t col2) override;
  void bios_write_char_attr(uint8_t ch, uint8_t attr) override;
  void bios_beep() override;
  void video_show() override;

  // The host path a DOS name stands for: "\" becomes "/", a component that
  // does not exist as written is looked up ignoring case, and the printer
  // devices (PRN, LPT1..LPT3, COM1..COM9 without a directory) become files
  // of the printer directory (*device true). False, with the error pair set,
  // when the name cannot name a host file (empty, or a drive letter).
  bool resolve_name(const char* name, std::string* path, bool* device);
  // The DOS pair (library errno, extended error) for a host errno.
  static void translate_errno(int host_errno, int16_t* lib, int16_t* os);
  // The host descriptor behind a DOS handle; -1 when the handle is free or
  // the standard printer has not been opened yet.
  int host_descriptor(int16_t handle) const;
  // The system calls the file, lock and name services have made so far (a
  // directory scan counts as three: open, read, close).
  int64_t host_calls() const { return host_calls_; }
  // Opens for a process that only reads: while on, files are opened for
  // reading alone (an open for this process alone is refused), region locks
  // are shared ones, which keep out every station that writes as an
  // exclusive lock does, and every create, delete and write is refused with
  // access denied. Handles opened before keep their own mode.
  void set_read_only(bool on) { read_only_ = on; }
  bool read_only() const { return read_only_; }
  // The BIOS cursor.
  int16_t cursor_row() const { return cursor_row_; }
  int16_t cursor_col() const { return cursor_col_; }

 protected:
  // Prefix (possibly empty) of the files that stand for the printer devices:
  // TV_PRINTER_DIR, else AUSER, else the current directory.
  virtual std::string printer_prefix();
  // The one write of each con_sync: the gathered console output and the
  // picture of video memory, in the order they were made; standard output.
  virtual void video_emit(const char* data, size_t length);
  // Rows and columns of the terminal that shows it: *rows and *cols are
  // lowered to its size, and left as they are when it has none.
  virtual void terminal_size(int* rows, int* cols);
  // Whether a shared mapping of the file sees every other station's writes
  // at once: true on the local file systems the layer knows; false on a
  // network file system (NFS, SMB), where mappings are not kept coherent
  // between machines.
  virtual bool mapping_coherent(int fd);
  // Whether standard output is a terminal, whose colours and cursor the
  // process must give back as it found them.
  virtual bool output_is_terminal();
  // Whether the stations' table is to be kept at all: not with TV_SHARED
  // set to "off".
  bool table_wanted();
  // Sets the error pair and returns -1.
  int16_t fail(int16_t lib, int16_t os);
  int16_t fail_errno(int host_errno);

  bool mono_present_ = false;
  bool colour_present_ = true;

 private:
  // A byte range [start, end) locked through one handle.
  struct Region {
    uint64_t start;
    uint64_t end;
  };
  // Enough for every lock one open holds at a time in this system; a handle
  // holding more is only asked about more often.
  static constexpr int kHeldRegions = 16;
  struct Slot {
    bool open = false;
    int fd = -1;
    bool std_stream = false;    // 0..2: the host descriptor is never closed
    bool device = false;        // no sharing, no region locks, no positions
    bool lazy_printer = false;  // the standard printer, opened at first use
    bool regular = false;       // a regular file: reads and writes check locks
    bool read_only = false;     // opened for reading alone (set_read_only)
    // The DOS file position of a regular file, kept here: every transfer
    // says where it goes (pread, pwrite), so the host's own stays unused.
    int64_t position = 0;
    // Regions this handle holds locked (a subset of them when more were
    // taken than fit): nobody else can hold a lock inside them.
    Region held[kHeldRegions] = {};
    int held_count = 0;
    // False once a region could not be noted: the handle may hold locks
    // the list does not name, until it is closed.
    bool held_exact = true;
    // The handle's place in the summary of the machine's stations.
    host_shared::Use share;
    // A shared mapping of the file's first map_length bytes (on a file
    // system where mappings stay coherent): reads inside it are copies, and
    // so are writes that end by map_write_end: the mapping's end, or the
    // host's file size limit when that lies before it (a write past the
    // limit is the host's to refuse), or 0 when it is mapped for reading only.
    bool may_map = false;
    uint8_t* map = nullptr;
    size_t map_length = 0;
    size_t map_write_end = 0;
    bool size_known = false;     // the mapping is as long as the file was at a look
    int transfers_past_map = 0;  // reads and writes since that look
  };
  // A released lock keeps its entry (fd -1) until the next lock sweeps it:
  // the release also runs on the exit path, where nothing may allocate or free.
  struct NamedLock {
    int fd;
    std::string path;
  };
  static constexpr int kMaxSignal = 64;
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  // The longest picture video_show can make: the clearing prefix, then per
  // cell a cursor address, an attribute and a character of 3 UTF-8 bytes,
  // and the final cursor address.
  static constexpr size_t kMaxPicture = 11 + static_cast<size_t>(kRows) * kCols * (8 + 12 + 3) + 8;
  static constexpr size_t kOutCapacity = 64 * 1024;
  static_assert(kOutCapacity > kMaxPicture);

  Slot* slot_of(int16_t handle);
  int16_t free_handle() const;
  // known_regular: 1 or 0 when the caller has looked already, -1 to look.
  void install(int16_t handle, int fd, bool device, int known_regular = -1);
  bool ensure_printer_open(Slot* slot);
  int open_device(const std::string& path);
  int16_t fail_missing(const std::string& path);
  int16_t fail_path_errno(int host_errno, const std::string& path);
  int16_t lock_share(int fd, int how);
  bool range_unlocked(Slot* s, uint16_t length);
  static bool range_held(const Slot& s, uint64_t start, uint64_t end);
  static void note_locked(Slot* s, uint64_t start, uint64_t end);
  static void note_unlocked(Slot* s, uint64_t start, uint64_t end);
  static bool holds_none(const Slot& s) { return s.held_count == 0 && s.held_exact; }
  // Counts a regular file's new open in the summary (install has run);
  // false, with the handle given back and the error pair set, when the
  // open must be refused.
  // known: the file's fstat when the caller has it.
  bool share_open(int16_t handle, const std::string& path, const struct stat* known);
  int32_t read_file(Slot* s, void* buffer, uint16_t length, bool check_locks);
  int32_t write_file(Slot* s, const void* buffer, uint16_t length, bool check_locks);
  bool mapping_covers(Slot* s, uint64_t end);
  int32_t read_mapped(Slot* s, void* buffer, uint16_t length);
  int32_t write_mapped(Slot* s, const void* buffer, uint16_t length);
  void remap(Slot* s);
  void unmap(Slot* s);
  std::string resolve_case(const std::string& path);
  std::string find_ignoring_case(const std::string& dir, const std::string& name);
  bool path_exists(const std::string& path);
  [[noreturn]] void hang_up();
  // On a terminal (standard input and output both), whether it is too small
  // for the screens: output is then held, the notice shown instead, and keys
  // other than Q go nowhere until it is large enough again.
  bool watching_size();
  // Looks at the terminal's size when it may have changed (a SIGWINCH, or
  // not looked at yet) and acts on a change: the notice, or the whole screen
  // back. True when it redrew the screen: output not sent yet is in it.
  bool watch_size();
  // The one way out to the terminal of everything con_sync gathers.
  void send(const char* data, size_t length);
  void show_size_notice();
  void redraw_screen();
  // Q on the notice: the system's exit path, with no signal.
  [[noreturn]] void quit_from_notice();
  // A key read while the size is watched: a change of size is acted on at
  // once, even while waiting.
  int16_t watched_key_read();
  void video_finish();
  uint8_t* active_memory();
  // Forgets where the terminal's cursor stands and which colours it writes
  // in: something other than video_show wrote to it.
  void forget_terminal_state();
  // The terminal's default colours and a visible cursor, sent when the
  // process drew on a terminal: before a hand-over and at the exit, so that
  // whatever comes next starts from them.
  void leave_terminal_default();

  int16_t lib_errno_ = 0;
  int16_t os_error_ = 0;
  int64_t host_calls_ = 0;
  bool read_only_ = false;
  bool terminal_drawn_ = false;  // output was sent to standard output
  Slot slots_[DOS_MAX_HANDLES];
  // Directories of absolute names as found: "<resolved parent>/<component
  // as given>" -> the component as it is on disk. Trusted until a name
  // leads nowhere; then that name is looked up afresh.
  std::unordered_map<std::string, std::string> resolved_dirs_;
  std::map<std::string, NamedLock, std::less<>> named_locks_;
  SignalAction signal_actions_[kMaxSignal + 1] = {};
  SignalHandler signal_handlers_[kMaxSignal + 1] = {};

  uint8_t colour_[VIDEO_MEMORY_SIZE];
  uint8_t mono_[VIDEO_MEMORY_SIZE];
  uint8_t shown_[VIDEO_MEMORY_SIZE];  // what the terminal shows
  bool video_touched_ = false;        // a BIOS call wrote the array
  bool video_active_ = false;         // the array has been shown once
  int16_t cursor_row_ = 0;
  int16_t cursor_col_ = 0;
  // Where the terminal's cursor stands (-1: not known) and the PC attribute
  // its colours were last set from (-1: not known), as video_show left them.
  int16_t shown_row_ = -1;
  int16_t shown_col_ = -1;
  int16_t shown_attr_ = -1;
  int shown_rows_ = 0;  // the terminal's size at the last showing
  int shown_cols_ = 0;
  bool repaint_pending_ = false;  // the next showing draws every cell
  bool size_known_ = false;       // watch_size has looked at the size
  bool size_held_ = false;        // too small: output held, the notice shown
  bool redrawing_ = false;
  int held_rows_ = 0;  // the size the notice was worded for
  int held_cols_ = 0;
  // Console output and pictures not sent yet.
  char out_[kOutCapacity];
  size_t out_size_ = 0;
};
