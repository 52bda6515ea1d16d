// Start-up checks and platform detection, the station number, the signal
// handlers, and the single way out of the process.
#include "shell/startup.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "screen/console.h"
#include "screen/format.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/station.h"

int16_t os_type = OS_DOS;
int16_t startup_done = 0;
int16_t runtime_initialised = 0;
int16_t station_number = 0;
int16_t max_printer = 31;
int16_t open_handle_count = DOS_MAX_HANDLES;

namespace {

constexpr int SIGNAL_LAST = 22;

// Set once the exit path has begun; a second signal must not re-enter it.
volatile int exiting = 0;

bool signal_uncatchable(int s) { return s == 9 || s == 19; }
bool signal_ignored(int s) { return s == 2 || s == 18 || s == 20; }

void on_signal(int s) {
  if (exiting) return;
  exit_program(s);
}

int16_t wrap_station(int32_t value) { return static_cast<int16_t>(((value % 32) + 32) % 32); }

}  // namespace

int32_t env_atoi(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

const char* env_dir(const char* name) {
  const char* value = plat().env(name);
  return value == nullptr ? "" : value;
}

void startup_checks() {
  startup_done = 1;
  Platform& p = plat();
  uint8_t major = 0, minor = 0;
  p.dos_version(&major, &minor);
  if (major < 3 || (major == 3 && minor < 10)) {
    xprintf("\nMSDOS Version must be 3.10 or greater.\n");
    xprintf("Exiting to Operating System.\n");
    exit_program(0);
  }
  scr_shadow_clear();
  lock_table_reset();

  os_type = detect_os_type();
  if (const char* forced = p.env("OSTYPE")) os_type = static_cast<int16_t>(env_atoi(forced));

  sys_close(3);

  max_printer = 5;
  if (os_type == OS_NETWARE) {
    p.nw_set_error_mode(1);
    p.nw_set_lock_mode(1);
    max_printer = 3;
  } else if (os_type == OS_INT7F) {
    max_printer = 7;
  }
  check_env_dir("AUSER");
  check_env_dir("APROGS");
  check_env_dir("AFILES");
}

int16_t detect_os_type() {
  Platform& p = plat();
  int answers = 0;
  if (p.nw_probe(0xDB00) != 0) ++answers;
  if (p.nw_probe(0xF002) != 0) ++answers;
  if (p.nw_probe(0xDC00) != 0) ++answers;
  uint8_t reply[40] = {};
  if (p.nw_probe_shell_version(reply) != 0) ++answers;

  uint16_t seg7f = static_cast<uint16_t>(p.int_vector(0x7F) >> 16);
  uint16_t seg67 = static_cast<uint16_t>(p.int_vector(0x67) >> 16);
  if (seg7f == seg67 && seg7f != 0) return OS_INT7F;
  if (answers == 4) return OS_NETWARE;

  uint8_t al = 0;
  if (!p.cdos_version(&al)) return OS_DOS;
  if (al == 0x62 || al == 0x30) return OS_CONCURRENT;
  xprintf("\nConcurrent DOS Version 6.2 (286) and Version 3.0 (386), or greater, is");
  xprintf("\nrequired to run Tarvex+ Premier.");
  xprintf("\nExiting to Operating System.\n");
  exit_program(0);
}

void check_env_dir(const char* name) {
  const char* value = plat().env(name);
  if (value == nullptr) return;
  char dir[ENV_DIR_MAX + 1];
  size_t n = std::strlen(value);
  // A longer prefix cannot be a directory of the suite; refuse it as unusable.
  bool usable = n <= ENV_DIR_MAX;
  if (usable) {
    std::memcpy(dir, value, n + 1);
    usable = check_dir_writable(dir) == 0;
  }
  if (!usable) {
    xprintf("\n\nInvalid Environment Variable \"%s\".", name);
    xprintf("\nPlease correct and re-try.");
    xprintf("\nExiting to Operating System.\n");
    exit_program(0);
  }
}

int16_t check_dir_writable(const char* dir) {
  int16_t station = sys_station();
  char name[ENV_DIR_MAX + 20];
  xsprintf(name, "%sQ2YXTF%2d.TMP", dir, station);
  int16_t handle = -1;
  if (sys_create(name, OPEN_EXCLUSIVE, &handle) != SVC_OK) {
    (void)sys_delete(name);
    return -1;
  }
  sys_close(handle);
  (void)sys_delete(name);
  return 0;
}

int16_t init_runtime() {
  if (!startup_done) startup_checks();
  if (runtime_initialised) return station_number;
  runtime_initialised = 1;
  win_reset_state();

  Platform& p = plat();
  int32_t station = 0;
  switch (os_type) {
    case OS_NETWARE:
      station = p.nw_connection_number() & 0x1F;
      break;
    case OS_INT7F:
      station = p.int7f_station();
      break;
    case OS_MACHINE_NAME: {
      char machine[16] = {};
      p.machine_name(machine);
      station = static_cast<int8_t>(machine[0]);
      break;
    }
    case OS_CONCURRENT:
      station = p.cdos_call(0x99, 0) & 0xFF;
      break;
    default:
      station = 0;
  }
  if (const char* termno = p.env("TERMNO")) station = env_atoi(termno);
  // Station numbers are 0..31; a negative value wraps like any other.
  station_number = wrap_station(station);

  con_reset();
  for (int s = 1; s <= SIGNAL_LAST; ++s) {
    if (signal_uncatchable(s)) continue;
    p.set_signal(s, signal_ignored(s) ? SignalAction::kIgnore : SignalAction::kCatch, on_signal);
  }
  return station_number;
}

bool exit_after_failure = false;

void exit_program(int signal) {
  Platform& p = plat();
  if (exiting) {
    p.exit_process(signal != 0 ? 255 : 0);
    std::abort();
  }
  exiting = 1;
  (void)sys_call(SVC_OP_PRT_CLOSE);
  unlock_all();
  if (signal != 0) xprintf("\r\n  SIGNAL %d CAUGHT!\r\n", signal);
  con_flush();
  for (int16_t h = 0; h < open_handle_count; ++h) sys_close(h);
  release_runtime();
  for (int s = 1; s <= SIGNAL_LAST; ++s) {
    if (!signal_uncatchable(s)) p.set_signal(s, SignalAction::kDefault, nullptr);
  }
  p.video_show();
  // The handlers are gone now, so no signal can come back in here; a test
  // platform that unwinds instead of ending may run the path again.
  exiting = 0;
  p.exit_process(signal != 0 ? 255 : exit_after_failure ? 1 : 0);
  std::abort();  // exit_process does not return
}

int16_t release_runtime() {
  if (runtime_initialised) win_release_popups();
  runtime_initialised = 0;
  if (station_config_loaded && station_config.bytes[SC_VIDEO_TYPE] != 0) station_config_loaded = 0;
  return 0;
}
