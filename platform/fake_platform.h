// A scriptable platform for tests. Files stay real (the host's, in temporary
// directories); everything a test cannot arrange on the host is a call here:
// another DOS version, NetWare or a multi-user system answering, a failing
// call, a region held by another station, keys to read, the console output,
// the programs executed and the way out of the process.
//
//   FakePlatform fake;
//   plat_install(&fake);
//   fake.set_env("AUSER", fake.temp_dir().c_str());
//   fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
//   ...
//   plat_install(nullptr);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_platform.h"

// Thrown by FakePlatform::exit_process, so that a test can watch the way out
// of the process (tests only; the system itself throws nothing).
struct FakeExit {
  int status;
};

// The calls whose next use can be made to fail.
enum class FakeCall {
  kCreate,
  kOpen,
  kClose,
  kDelete,
  kSeek,
  kRead,   // file_read and file_read_no_lock_check
  kWrite,
  kLock,    // region_lock (lock) and nw_lock_record
  kUnlock,  // region_lock (unlock)
  kExec,
};

struct FakeExecCall {
  std::string path;
  std::vector<std::string> argv;
};

class FakePlatform : public HostPlatform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // ---- Scripting ------------------------------------------------------------
  void set_dos_version(uint8_t major, uint8_t minor);
  // All four NetWare probes answer (or none), with this connection number.
  void set_netware(bool answers, uint8_t connection = 0);
  // Interrupt vectors 67h and 7Fh (segment << 16 | offset).
  void set_vectors(uint32_t int67, uint32_t int7f);
  // INT 21h 4451h returns with the carry clear and AL = al (or carry set);
  // INT E0h CL=99h answers the console number.
  void set_concurrent(bool carry_clear, uint8_t al, uint8_t console = 0);
  // Any other INT E0h function answers ax (default 0).
  void set_cdos_result(uint8_t cl, uint16_t ax);
  void set_int7f_station(uint8_t station);
  // nullptr: no machine name (machine_name returns -1). Default: none.
  void set_machine_name(const char* name);
  // INT 67h refuses to lock this name (AL 1).
  void refuse_int67(const std::string& name);
  // The next `times` calls of that kind fail with (lib, os); times < 0: all.
  void fail_next(FakeCall call, int16_t lib, int16_t os, int times = 1);
  void clear_failures();
  // After `successes` more calls of that kind have gone through, every
  // later one fails with (lib, os), as a disk does once it is full.
  void fail_after(FakeCall call, int successes, int16_t lib, int16_t os);
  // Calls of that kind made so far (failed ones included).
  int calls_made(FakeCall call) const;
  // Another station: the file (DOS name) opened through a descriptor of its
  // own, which holds region locks and sharing locks as that station would.
  bool hold_region(const char* name, int32_t offset, int32_t length);
  void release_region(const char* name, int32_t offset, int32_t length);
  bool hold_open(const char* name, bool exclusive);  // shared or exclusive open
  void release_stations();                           // the other station closes all
  // Private environment, consulted before the host's. value nullptr: unset.
  // The suite's own variables (AUSER, APROGS, AFILES, AHELP, OSTYPE, TERMNO,
  // TV_PRINTER_DIR) start unset whatever the host has.
  void set_env(const char* name, const char* value);
  // Keys for key_read; an empty queue is a hang-up, as on the host.
  void feed_keys(std::string_view keys);
  // exec fails with this library errno (default DOS_ENOENT).
  void set_exec_error(int16_t lib);
  void set_video(bool mono_present, bool colour_present);
  // Files opened from now on are as on a network file system: read with
  // pread and written with pwrite, never through a mapping.
  void set_network_files(bool network) { network_files_ = network; }
  // A fixed clock (default: the host's).
  void set_date_time(const DosDateTime& now);
  // Runs after every idle call has been noted, with the number of idle
  // calls so far: a test plays the other station there (releases a file,
  // types a key). idle itself never sleeps.
  void on_idle(std::function<void(int count)> hook) { idle_hook_ = std::move(hook); }
  // Runs after every file the fake has made (create or create-new), with
  // the name as asked: a
  // test plays the other station that opens the new file at once.
  void on_create(std::function<void(const char* name)> hook) { create_hook_ = std::move(hook); }
  // Called after every read that asks nobody about locks, with its handle:
  // another station's doing at that moment.
  void after_unchecked_read(std::function<void(int16_t handle)> hook) { unchecked_read_hook_ = std::move(hook); }

  // ---- Observing --------------------------------------------------------------
  // A temporary directory ("/" at the end), removed with the fake. It is
  // also the printer directory unless TV_PRINTER_DIR or AUSER is set.
  const std::string& temp_dir();
  std::string& console() { return console_; }      // con_write and bios_beep "\a"
  std::string& video_output() { return video_; }   // what video_show sent
  int video_shows() const { return video_shows_; }
  const std::vector<FakeExecCall>& exec_calls() const { return exec_calls_; }
  // The milliseconds of every idle call, in order.
  const std::vector<uint16_t>& idles() const { return idles_; }
  SignalAction signal_action(int signal) const;    // kDefault when never set
  SignalHandler signal_handler(int signal) const;  // nullptr when never set
  const std::map<int, SignalAction>& signal_actions() const { return signal_actions_; }
  bool int67_held(const std::string& name) const { return int67_held_.count(name) != 0; }
  // The BIOS, NetWare, Concurrent DOS, INT 7Fh, INT 67h and INT 17h calls in
  // order. Register values in hex (AX, DX, CL, DL of INT E0h, attributes,
  // characters, bytes), everything else in decimal:
  //   "nw_probe DB00"  "nw_probe_shell_version"  "nw_set_error_mode 1"
  //   "nw_set_lock_mode 1"  "nw_connection_number"  "nw_lock_record 5 500 100"
  //   "nw_clear_record 5 500 100"  "nw_capture 1"
  //   "nw_print_services 15 00 02 28 08 00 01 00 ..." (all 25 bytes)
  //   "cdos_version"  "cdos_call A0 00"  "int7f_station"  "int67 1 NAME"
  //   "int17 8400 0000"  "machine_name"  "int_vector 67"
  //   "bios_set_cursor 5 10"  "bios_scroll_up 1 07 0 0 23 79"
  //   "bios_write_char_attr 41 07"  "bios_beep"
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

  // ---- Platform -----------------------------------------------------------------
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

  void dos_version(uint8_t* major, uint8_t* minor) override;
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
  uint8_t int67_lock(uint8_t ah, const char* name) override;
  uint16_t int17(uint16_t ax, uint16_t dx) override;

  void date_time(DosDateTime* now) override;
  void idle(uint16_t milliseconds) override;
  const char* env(const char* name) override;
  int16_t exec(const char* path, const char* const* argv) override;
  void set_signal(int signal, SignalAction action, SignalHandler handler) override;
  [[noreturn]] void exit_process(int status) override;

  void con_write(const char* data, size_t length) override;
  bool key_waiting() override;
  int16_t key_read() override;

  void bios_set_cursor(int16_t row, int16_t col) override;
  void bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1, int16_t row2,
                      int16_t col2) override;
  void bios_write_char_attr(uint8_t ch, uint8_t attr) override;
  void bios_beep() override;
  void video_show() override;

 protected:
  std::string printer_prefix() override;
  void video_emit(const char* data, size_t length) override;
  void terminal_size(int* rows, int* cols) override;  // always 25 x 80
  bool mapping_coherent(int fd) override;

 private:
  struct Failure {
    int16_t lib;
    int16_t os;
    int times;
  };
  // True (error pair set) when a failure of this kind is due.
  bool take_failure(FakeCall call);
  // The host's create (create_new: its create of a new file), with the
  // failures due and the create hook.
  int16_t create_with(const char* name, int16_t* handle, bool create_new);
  int station_descriptor(const char* name);
  void note(std::string entry) { calls_.push_back(std::move(entry)); }

  uint8_t dos_major_ = 5;
  uint8_t dos_minor_ = 0;
  bool netware_ = false;
  uint8_t connection_ = 0;
  uint32_t vector67_ = 0;
  uint32_t vector7f_ = 0;
  bool cdos_carry_clear_ = false;
  uint8_t cdos_al_ = 1;
  uint8_t cdos_console_ = 0;
  std::map<uint8_t, uint16_t> cdos_results_;
  uint8_t int7f_station_ = 0;
  std::optional<std::string> machine_name_;
  std::set<std::string> int67_refused_;
  std::set<std::string> int67_held_;
  std::map<FakeCall, Failure> failures_;
  std::map<FakeCall, int> delayed_;   // successes left before failing from then on
  std::map<FakeCall, Failure> delayed_failure_;
  std::map<FakeCall, int> made_;
  // The other station's open of a file: its descriptor, its place in the
  // summary of the machine's stations and the regions it holds.
  struct OtherOpen {
    int fd = -1;
    host_shared::Use share;
    std::vector<std::pair<int32_t, int32_t>> held;
  };
  std::map<std::string, OtherOpen> stations_;  // host path -> the other station's open
  OtherOpen* station_open(const char* name);
  void station_close(OtherOpen* open);
  std::map<std::string, std::optional<std::string>> env_;
  std::deque<uint8_t> keys_;
  int16_t exec_error_ = DOS_ENOENT;
  bool network_files_ = false;
  std::optional<DosDateTime> now_;
  std::string temp_dir_;
  std::string console_;
  std::string video_;
  int video_shows_ = 0;
  std::vector<FakeExecCall> exec_calls_;
  std::map<int, SignalAction> signal_actions_;
  std::map<int, SignalHandler> signal_handlers_;
  std::vector<std::string> calls_;
  std::vector<uint16_t> idles_;
  std::function<void(int)> idle_hook_;
  std::function<void(const char*)> create_hook_;
  std::function<void(int16_t)> unchecked_read_hook_;
};
