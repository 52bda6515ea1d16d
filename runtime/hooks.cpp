// The upward calls and their defaults.
#include "runtime/hooks.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/process.h"

int16_t message_line_flag = 0;

namespace {

void no_startup_checks() {}
int16_t own_station() { return station_number; }
int16_t nothing_reported(int16_t, int16_t msg_no, const char*) { return msg_no; }
void no_chain(char*) {}
void go_on(int16_t) {}
int16_t field_unchanged(char*, int16_t) { return 0; }
// As the console writes a text: a carriage return before every line feed.
void platform_console(const char* text) {
  // Writes each stretch between line feeds in one call: "a\nb" goes out as "a", "\r\n", "b". The
  // test on run avoids an empty write when the text starts with a line feed or has two in a row.
  for (const char* p = text; *p != '\0';) {
    const size_t run = std::strcspn(p, "\n");
    if (run > 0) plat().con_write(p, run);
    p += run;
    if (*p == '\n') {
      plat().con_write("\r\n", 2);
      ++p;
    }
  }
}
int16_t platform_key(int16_t mode) {
  Platform& p = plat();
  // Only a negative mode polls, answering 0 when no key is waiting; other modes go straight to
  // key_read.
  if (mode < 0 && !p.key_waiting()) return 0;
  return static_cast<int16_t>(p.key_read() & 0xFF);
}
int16_t no_file_number(int16_t) { return 0; }
void nothing() {}
void no_notice(int) {}

// oom_screen is the one null entry, so it must be tested before a call; the others can be called
// unchecked.
constexpr RuntimeHooks DEFAULT_HOOKS = {
    .startup_checks = no_startup_checks,
    .init_runtime = own_station,
    .report_error = nothing_reported,
    .chain_to = no_chain,
    .abort_prompt = go_on,
    .calculator = field_unchanged,
    .console_text = platform_console,
    .console_key = platform_key,
    .file_number_of = no_file_number,
    .oom_screen = nullptr,
    .heap_reset = nothing,
    .exit_release = nothing,
    .exit_notice = no_notice,
    .exit_close_files = nothing,
    .release_screen = nothing,
    .reset_services = nothing,
    .reset_records = nothing,
    .reset_screen = nothing,
    .reset_dialogs = nothing,
};

}  // namespace

// Copied from a constant, so the defaults stand before any run-time initialiser runs.
RuntimeHooks rt_hooks = DEFAULT_HOOKS;

// This also drops the hooks the layers registered, their resets included, until they are installed
// again.
void hooks_reset() { rt_hooks = DEFAULT_HOOKS; }

int16_t report_error(int16_t place, int16_t msg_no, const char* text) {
  return rt_hooks.report_error(place, msg_no, text);
}

void chain_to(char* name) {
  rt_hooks.chain_to(name);
  // Reached when the hook returns, as the default does; it keeps the promise not to return.
  exit_program(0);
}

void abort_prompt(int16_t on_screen) { rt_hooks.abort_prompt(on_screen); }

int16_t field_calculator(char* text, int16_t length) { return rt_hooks.calculator(text, length); }

void console_text(const char* text) { rt_hooks.console_text(text); }

int16_t console_key(int16_t mode) { return rt_hooks.console_key(mode); }
