// Start-up checks and platform detection, the station number and the signal
// handlers.
#include "shell/startup.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

constexpr int SIGNAL_LAST = 22;

bool signal_uncatchable(int s) { return s == 9 || s == 19; }
bool signal_ignored(int s) { return s == 2 || s == 18 || s == 20; }

void on_signal(int s) {
  if (exit_in_progress()) return;
  exit_program(s);
}

int16_t wrap_station(int32_t value) { return static_cast<int16_t>(((value % 32) + 32) % 32); }

}  // namespace

bool startup_reads_only = false;

void startup_checks() {
  startup_done = 1;
  Platform& p = plat();
  uint8_t major = 0, minor = 0;
  p.dos_version(&major, &minor);
  if (major < 3 || (major == 3 && minor < 10)) {
    xprintf("\nMSDOS Version must be 3.10 or greater.\n");
    xprintf("Exiting to Operating System.\n");
    exit_on_failure();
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
  exit_on_failure();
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
    usable = (startup_reads_only ? check_dir_readable(dir) : check_dir_writable(dir)) == 0;
  }
  if (!usable) {
    xprintf("\n\nInvalid Environment Variable \"%s\".", name);
    xprintf("\nPlease correct and re-try.");
    xprintf("\nExiting to Operating System.\n");
    exit_on_failure();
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

int16_t check_dir_readable(const char* dir) {
  char name[ENV_DIR_MAX + 4];
  xsprintf(name, "%s.", dir);
  int16_t handle = -1;
  if (sys_open(name, OPEN_SHARED, &handle) != SVC_OK) return -1;
  sys_close(handle);
  return 0;
}

int16_t shell_init_runtime() {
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
