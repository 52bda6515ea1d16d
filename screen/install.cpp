/*
 * Fills the run time's hooks with screen functions, so the layers below reach console and pop-ups
 * through pointers.
 */
#include "screen/install.h"

#include "records/install.h"
#include "runtime/hooks.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

// Passed as an argument, so a percent sign in the text prints as itself.
void console_print(const char* text) { xprintf("%s", text); }

void signal_notice(int signal) {
  // Signal 0 prints no notice; the flush still runs.
  if (signal != 0) xprintf("\r\n  SIGNAL %d CAUGHT!\r\n", signal);
  con_flush();
}

void reset_screen() {
  con_reset();
  kbd_reset();
  // Drops an unfinished replay, whose characters kbd_read_key would otherwise return first.
  kbd_seq_reset();
  current_attr = 0;
}

}  // namespace

void screen_install() {
  records_install();
  rt_hooks.console_text = console_print;
  rt_hooks.console_key = get_key;
  rt_hooks.oom_screen = win_show_out_of_memory;
  rt_hooks.heap_reset = win_forget_popups;
  rt_hooks.exit_notice = signal_notice;
  rt_hooks.release_screen = win_release_popups;
  rt_hooks.reset_screen = reset_screen;
}
