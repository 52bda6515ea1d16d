// The scriptable platform of the tests: the host's files, everything else
// as the test arranged it.
#include "platform/fake_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/host_internal.h"

namespace {

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

const char* const kSuiteVariables[] = {"AUSER",  "APROGS", "AFILES",        "AHELP",
                                       "OSTYPE", "TERMNO", "TV_PRINTER_DIR"};

}  // namespace

FakePlatform::FakePlatform() {
  // Tests must not see the developer's installation.
  for (const char* name : kSuiteVariables) env_[name] = std::nullopt;
}

FakePlatform::~FakePlatform() {
  release_stations();
  if (!temp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

// ---- Scripting -------------------------------------------------------------------

void FakePlatform::set_dos_version(uint8_t major, uint8_t minor) {
  dos_major_ = major;
  dos_minor_ = minor;
}

void FakePlatform::set_netware(bool answers, uint8_t connection) {
  netware_ = answers;
  connection_ = connection;
}

void FakePlatform::set_vectors(uint32_t int67, uint32_t int7f) {
  vector67_ = int67;
  vector7f_ = int7f;
}

void FakePlatform::set_concurrent(bool carry_clear, uint8_t al, uint8_t console) {
  cdos_carry_clear_ = carry_clear;
  cdos_al_ = al;
  cdos_console_ = console;
}

void FakePlatform::set_cdos_result(uint8_t cl, uint16_t ax) { cdos_results_[cl] = ax; }
void FakePlatform::set_int7f_station(uint8_t station) { int7f_station_ = station; }

void FakePlatform::set_machine_name(const char* name) {
  if (name == nullptr) {
    machine_name_.reset();
  } else {
    machine_name_ = name;
  }
}

void FakePlatform::refuse_int67(const std::string& name) { int67_refused_.insert(name); }

void FakePlatform::fail_next(FakeCall call, int16_t lib, int16_t os, int times) {
  failures_[call] = Failure{lib, os, times};
}

void FakePlatform::clear_failures() {
  failures_.clear();
  delayed_.clear();
  delayed_failure_.clear();
}

void FakePlatform::fail_after(FakeCall call, int successes, int16_t lib, int16_t os) {
  delayed_[call] = successes;
  delayed_failure_[call] = Failure{lib, os, -1};
}

int FakePlatform::calls_made(FakeCall call) const {
  const auto it = made_.find(call);
  return it == made_.end() ? 0 : it->second;
}

bool FakePlatform::take_failure(FakeCall call) {
  ++made_[call];
  if (auto d = delayed_.find(call); d != delayed_.end()) {
    if (d->second > 0) {
      --d->second;
    } else {
      failures_[call] = delayed_failure_[call];
      delayed_.erase(d);
    }
  }
  auto it = failures_.find(call);
  if (it == failures_.end()) return false;
  set_errors(it->second.lib, it->second.os);
  if (it->second.times > 0 && --it->second.times == 0) failures_.erase(it);
  return true;
}

void FakePlatform::station_close(OtherOpen* open) {
  close(open->fd);
  host_shared::close_use(&open->share);
}

FakePlatform::OtherOpen* FakePlatform::station_open(const char* name) {
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return nullptr;
  auto it = stations_.find(path);
  if (it != stations_.end()) {
    // Still the same file? The system may have deleted and made it again.
    struct stat held {};
    if (host_internal::still_named(it->second.fd, path, &held)) return &it->second;
    station_close(&it->second);
    stations_.erase(it);
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Counted in the summary as any station's open is, so that the system's
  // handles ask the host about the locks it takes.
  const bool keeps = mapping_coherent(fd) && table_wanted();
  OtherOpen open_now;
  open_now.fd = fd;
  int64_t calls = 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 ||
      host_shared::open_use(fd, path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), keeps,
                            &open_now.share, &calls) != 0) {
    close(fd);
    return nullptr;
  }
  return &(stations_[path] = open_now);
}

int FakePlatform::station_descriptor(const char* name) {
  OtherOpen* open = station_open(name);
  return open == nullptr ? -1 : open->fd;
}

namespace {
bool set_ofd_lock(int fd, short type, int32_t offset, int32_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(static_cast<uint32_t>(offset));
  fl.l_len = static_cast<off_t>(static_cast<uint32_t>(length));
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool FakePlatform::hold_region(const char* name, int32_t offset, int32_t length) {
  OtherOpen* open = station_open(name);
  if (open == nullptr || length == 0) return false;
  host_shared::begin_holding(&open->share);
  if (set_ofd_lock(open->fd, F_WRLCK, offset, length)) {
    open->held.emplace_back(offset, length);
    return true;
  }
  if (open->held.empty()) host_shared::end_holding(&open->share);
  return false;
}

void FakePlatform::release_region(const char* name, int32_t offset, int32_t length) {
  OtherOpen* open = station_open(name);
  if (open == nullptr || length == 0) return;
  set_ofd_lock(open->fd, F_UNLCK, offset, length);
  // A region counts as released only when the release covers it whole:
  // what is left of one partly released is still counted as held.
  const int64_t from = static_cast<uint32_t>(offset);
  const int64_t to = from + static_cast<uint32_t>(length);
  std::erase_if(open->held, [&](const std::pair<int32_t, int32_t>& r) {
    const int64_t start = static_cast<uint32_t>(r.first);
    return from <= start && start + static_cast<uint32_t>(r.second) <= to;
  });
  if (open->held.empty()) host_shared::end_holding(&open->share);
}

bool FakePlatform::hold_open(const char* name, bool exclusive) {
  int fd = station_descriptor(name);
  return fd >= 0 && host_share_lock(fd, exclusive);
}

void FakePlatform::release_stations() {
  for (auto& entry : stations_) station_close(&entry.second);
  stations_.clear();
}

void FakePlatform::set_env(const char* name, const char* value) {
  if (value == nullptr) {
    env_[name] = std::nullopt;
  } else {
    env_[name] = std::string(value);
  }
}

void FakePlatform::feed_keys(std::string_view keys) {
  for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}

void FakePlatform::set_exec_error(int16_t lib) { exec_error_ = lib; }

void FakePlatform::set_video(bool mono_present, bool colour_present) {
  mono_present_ = mono_present;
  colour_present_ = colour_present;
}

void FakePlatform::set_date_time(const DosDateTime& now) { now_ = now; }

const std::string& FakePlatform::temp_dir() {
  if (temp_dir_.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/tvfake.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) temp_dir_ = std::string(buffer.data()) + "/";
  }
  return temp_dir_;
}

SignalAction FakePlatform::signal_action(int signal) const {
  auto it = signal_actions_.find(signal);
  return it == signal_actions_.end() ? SignalAction::kDefault : it->second;
}

SignalHandler FakePlatform::signal_handler(int signal) const {
  auto it = signal_handlers_.find(signal);
  return it == signal_handlers_.end() ? nullptr : it->second;
}

// ---- Files: the host's, unless a failure is due ---------------------------------------

int16_t FakePlatform::file_create(const char* name, int16_t* handle) {
  return create_with(name, handle, false);
}

int16_t FakePlatform::file_create_new(const char* name, int16_t* handle) {
  return create_with(name, handle, true);
}

int16_t FakePlatform::create_with(const char* name, int16_t* handle, bool create_new) {
  if (take_failure(FakeCall::kCreate)) {
    if (handle != nullptr) *handle = -1;
    return -1;
  }
  const int16_t rc =
      create_new ? HostPlatform::file_create_new(name, handle) : HostPlatform::file_create(name, handle);
  if (rc == 0 && create_hook_) create_hook_(name);
  return rc;
}

int16_t FakePlatform::file_open(const char* name, int16_t share, int16_t* handle) {
  if (take_failure(FakeCall::kOpen)) {
    if (handle != nullptr) *handle = -1;
    return -1;
  }
  return HostPlatform::file_open(name, share, handle);
}

int16_t FakePlatform::file_close(int16_t handle) {
  if (take_failure(FakeCall::kClose)) return -1;
  return HostPlatform::file_close(handle);
}

int16_t FakePlatform::file_delete(const char* name) {
  if (take_failure(FakeCall::kDelete)) return -1;
  return HostPlatform::file_delete(name);
}

int32_t FakePlatform::file_seek(int16_t handle, int32_t offset, int16_t whence) {
  if (take_failure(FakeCall::kSeek)) return -1;
  return HostPlatform::file_seek(handle, offset, whence);
}

int32_t FakePlatform::file_read(int16_t handle, void* buffer, uint16_t length) {
  if (take_failure(FakeCall::kRead)) return -1;
  return HostPlatform::file_read(handle, buffer, length);
}

bool FakePlatform::mapping_coherent(int fd) {
  return !network_files_ && HostPlatform::mapping_coherent(fd);
}

int32_t FakePlatform::file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) {
  if (take_failure(FakeCall::kRead)) return -1;
  const int32_t n = HostPlatform::file_read_no_lock_check(handle, buffer, length);
  if (unchecked_read_hook_) unchecked_read_hook_(handle);
  return n;
}

int32_t FakePlatform::file_write(int16_t handle, const void* buffer, uint16_t length) {
  if (take_failure(FakeCall::kWrite)) return -1;
  return HostPlatform::file_write(handle, buffer, length);
}

int32_t FakePlatform::file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) {
  if (take_failure(FakeCall::kWrite)) return -1;
  return HostPlatform::file_write_no_lock_check(handle, buffer, length);
}

int16_t FakePlatform::region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) {
  if (take_failure(unlock ? FakeCall::kUnlock : FakeCall::kLock)) return -1;
  return HostPlatform::region_lock(handle, offset, length, unlock);
}

// ---- DOS, NetWare, multi-user systems ------------------------------------------------

void FakePlatform::dos_version(uint8_t* major, uint8_t* minor) {
  *major = dos_major_;
  *minor = dos_minor_;
}

uint32_t FakePlatform::int_vector(uint8_t n) {
  note("int_vector " + hex(n, 2));
  if (n == 0x67) return vector67_;
  if (n == 0x7F) return vector7f_;
  return 0;
}

int16_t FakePlatform::machine_name(char name[16]) {
  note("machine_name");
  if (!machine_name_) return -1;
  for (size_t i = 0; i < 15; ++i) name[i] = i < machine_name_->size() ? (*machine_name_)[i] : ' ';
  name[15] = '\0';
  return 0;
}

uint8_t FakePlatform::nw_probe(uint16_t ax) {
  note("nw_probe " + hex(ax, 4));
  return netware_ ? 1 : 0;
}

uint16_t FakePlatform::nw_probe_shell_version(uint8_t*) {
  note("nw_probe_shell_version");
  return netware_ ? 0x0400 : 0;
}

void FakePlatform::nw_set_error_mode(uint8_t mode) {
  note("nw_set_error_mode " + std::to_string(mode));
}

void FakePlatform::nw_set_lock_mode(uint8_t mode) {
  note("nw_set_lock_mode " + std::to_string(mode));
}

uint8_t FakePlatform::nw_connection_number() {
  note("nw_connection_number");
  return connection_;
}

int16_t FakePlatform::nw_lock_record(int16_t handle, int32_t offset, int32_t length,
                                     uint8_t* nw_error) {
  note("nw_lock_record " + std::to_string(handle) + " " + std::to_string(offset) + " " +
       std::to_string(length));
  // A due lock failure answers its OS code as the NetWare code (FDh counts
  // as granted to the caller).
  if (take_failure(FakeCall::kLock)) {
    if (nw_error != nullptr) *nw_error = static_cast<uint8_t>(os_error());
    return -1;
  }
  return HostPlatform::nw_lock_record(handle, offset, length, nw_error);
}

void FakePlatform::nw_clear_record(int16_t handle, int32_t offset, int32_t length) {
  note("nw_clear_record " + std::to_string(handle) + " " + std::to_string(offset) + " " +
       std::to_string(length));
  HostPlatform::nw_clear_record(handle, offset, length);
}

void FakePlatform::nw_capture(uint8_t dl) { note("nw_capture " + std::to_string(dl)); }

void FakePlatform::nw_print_services(uint8_t block[25]) {
  std::string entry = "nw_print_services";
  for (int i = 0; i < 25; ++i) entry += " " + hex(block[i], 2);
  note(entry);
}

bool FakePlatform::cdos_version(uint8_t* al) {
  note("cdos_version");
  if (al != nullptr) *al = cdos_al_;
  return cdos_carry_clear_;
}

uint16_t FakePlatform::cdos_call(uint8_t cl, uint8_t dl) {
  note("cdos_call " + hex(cl, 2) + " " + hex(dl, 2));
  auto it = cdos_results_.find(cl);
  if (it != cdos_results_.end()) return it->second;
  return cl == 0x99 ? cdos_console_ : 0;
}

uint8_t FakePlatform::int7f_station() {
  note("int7f_station");
  return int7f_station_;
}

uint8_t FakePlatform::int67_lock(uint8_t ah, const char* name) {
  std::string lock_name = name != nullptr ? name : "";
  note("int67 " + std::to_string(ah) + " " + lock_name);
  if (ah == 1) {
    if (int67_refused_.count(lock_name) != 0) return 1;
    int67_held_.insert(lock_name);
    return 0;
  }
  if (ah == 2) {
    int67_held_.erase(lock_name);
    return 0;
  }
  return 1;
}

uint16_t FakePlatform::int17(uint16_t ax, uint16_t dx) {
  note("int17 " + hex(ax, 4) + " " + hex(dx, 4));
  return 0;
}

// ---- Date, environment, process ----------------------------------------------------

void FakePlatform::date_time(DosDateTime* now) {
  if (now_) {
    *now = *now_;
  } else {
    HostPlatform::date_time(now);
  }
}

void FakePlatform::idle(uint16_t milliseconds) {
  idles_.push_back(milliseconds);
  if (idle_hook_) idle_hook_(static_cast<int>(idles_.size()));
}

const char* FakePlatform::env(const char* name) {
  auto it = env_.find(name);
  if (it == env_.end()) return std::getenv(name);
  return it->second ? it->second->c_str() : nullptr;
}

int16_t FakePlatform::exec(const char* path, const char* const* argv) {
  FakeExecCall call;
  call.path = path != nullptr ? path : "";
  for (const char* const* a = argv; a != nullptr && *a != nullptr; ++a) call.argv.emplace_back(*a);
  exec_calls_.push_back(call);
  if (take_failure(FakeCall::kExec)) return -1;
  return fail(exec_error_,
              exec_error_ == DOS_ENOMEM ? DOSERR_NOT_ENOUGH_MEMORY : DOSERR_FILE_NOT_FOUND);
}

void FakePlatform::set_signal(int signal, SignalAction action, SignalHandler handler) {
  signal_actions_[signal] = action;
  signal_handlers_[signal] = handler;
}

void FakePlatform::exit_process(int status) { throw FakeExit{status}; }

// ---- Console, keyboard, video ---------------------------------------------------------

void FakePlatform::con_write(const char* data, size_t length) { console_.append(data, length); }

bool FakePlatform::key_waiting() { return !keys_.empty(); }

int16_t FakePlatform::key_read() {
  video_show();
  if (keys_.empty()) {
    // No more keys: a hang-up, as a closed terminal is on the host.
    if (signal_action(1) == SignalAction::kCatch && signal_handler(1) != nullptr) {
      signal_handler(1)(1);
    }
    exit_process(255);
  }
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void FakePlatform::bios_set_cursor(int16_t row, int16_t col) {
  note("bios_set_cursor " + std::to_string(row) + " " + std::to_string(col));
  HostPlatform::bios_set_cursor(row, col);
}

void FakePlatform::bios_scroll_up(int16_t lines, uint8_t attr, int16_t row1, int16_t col1,
                                  int16_t row2, int16_t col2) {
  note("bios_scroll_up " + std::to_string(lines) + " " + hex(attr, 2) + " " +
       std::to_string(row1) + " " + std::to_string(col1) + " " + std::to_string(row2) + " " +
       std::to_string(col2));
  HostPlatform::bios_scroll_up(lines, attr, row1, col1, row2, col2);
}

void FakePlatform::bios_write_char_attr(uint8_t ch, uint8_t attr) {
  note("bios_write_char_attr " + hex(ch, 2) + " " + hex(attr, 2));
  HostPlatform::bios_write_char_attr(ch, attr);
}

void FakePlatform::bios_beep() {
  note("bios_beep");
  console_ += '\a';
}

void FakePlatform::video_show() {
  ++video_shows_;
  HostPlatform::video_show();
}

std::string FakePlatform::printer_prefix() {
  const char* dir = env("TV_PRINTER_DIR");
  const char* auser = env("AUSER");
  if ((dir != nullptr && *dir != '\0') || auser != nullptr) return HostPlatform::printer_prefix();
  return temp_dir();
}

void FakePlatform::video_emit(const char* data, size_t length) { video_.append(data, length); }

void FakePlatform::terminal_size(int* rows, int* cols) {
  *rows = 25;
  *cols = 80;
}
