// The process's state and its single way out.
#include "runtime/process.h"

#include <cstdlib>

#include "platform/platform.h"
#include "runtime/hooks.h"
#include "runtime/station.h"

int16_t os_type = OS_DOS;
int16_t startup_done = 0;
int16_t runtime_initialised = 0;
int16_t station_number = 0;
int16_t max_printer = 31;
int16_t open_handle_count = DOS_MAX_HANDLES;
bool exit_after_failure = false;

namespace {

constexpr int SIGNAL_LAST = 22;

// Set once the exit path has begun; a second signal must not re-enter it.
volatile int exiting = 0;

bool signal_uncatchable(int s) { return s == 9 || s == 19; }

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

void ensure_startup() {
  if (!startup_done) rt_hooks.startup_checks();
}

int16_t init_runtime() { return rt_hooks.init_runtime(); }

int16_t release_runtime() {
  if (runtime_initialised) rt_hooks.release_screen();
  runtime_initialised = 0;
  if (station_config_loaded && station_config.bytes[SC_VIDEO_TYPE] != 0) station_config_loaded = 0;
  return 0;
}

bool exit_in_progress() { return exiting != 0; }

void exit_program(int signal) {
  Platform& p = plat();
  if (exiting) {
    p.exit_process(signal != 0 ? 255 : 0);
    std::abort();
  }
  exiting = 1;
  rt_hooks.exit_release();
  rt_hooks.exit_notice(signal);
  rt_hooks.exit_close_files();
  release_runtime();
  for (int s = 1; s <= SIGNAL_LAST; ++s) {
    if (!signal_uncatchable(s)) p.set_signal(s, SignalAction::kDefault, nullptr);
  }
  p.video_show();
  // The handlers are gone now, so no signal can come back in here; a test
  // platform that unwinds instead of ending may run the path again.
  exiting = 0;
  const int status = signal != 0 ? 255 : exit_after_failure ? 1 : 0;
  exit_after_failure = false;
  p.exit_process(status);
  std::abort();  // exit_process does not return
}

void exit_on_failure() {
  exit_after_failure = true;
  exit_program(0);
}
