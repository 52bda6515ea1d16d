// The abort prompt, offered by Ctrl-Z in any field and at the return prompt.
//
// The answer is read through the key layer: a function key arrives as one
// code, so the letters inside its sequence (F1 on an xterm is ESC O P) are
// never taken for an answer.
#include <cstring>

#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/frame.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/chain.h"
#include "shell/install.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

constexpr int PROMPT_ROW = 23;
constexpr char PROMPT[] = "Abort exit, Quit, Product menu, Module menu:";
constexpr int ANSWER_COL = sizeof PROMPT - 1;

[[noreturn]] void chain_named(const char* name) {
  char request[16];
  std::strcpy(request, name);
  chain_to(request);
}

}  // namespace

void shell_abort_prompt(int16_t on_screen) {
  const int16_t level = window_level;
  window_level = 0;
  for (;;) {
    scr_use_attr(0);
    const char fill = static_cast<char>(station_config.bytes[SC_FILL_CHAR]);
    int16_t key;
    if (on_screen) {
      scr_write(PROMPT_ROW, 0, 0, "%s%c\b", PROMPT, fill);
      // Not the field editor's one-key read: that would end the insert mode
      // of the field the prompt was called from.
      scr_goto(PROMPT_ROW, ANSWER_COL);
      key = kbd_read_key();
      scr_clear_line(PROMPT_ROW);
    } else {
      xprintf("\n%s%c\b", PROMPT, fill);
      key = kbd_read_key();
      xprintf("\r%70r\r", ' ');
    }
    switch (key) {
      case 'A':
      case 'a':
        window_level = level;
        return;
      case 'Q':
      case 'q':
        scr_header(HEADER_RESET_ONLY);
        exit_program(0);
      case 'P':
      case 'p':
        chain_named("MAINMENU");
      case 'M':
      case 'm':
        chain_named(std::strcmp(program_block.app_id, "VMAX") == 0 ? "MAINMENU" : "P00");
      default:
        scr_putc(7);
        con_flush();
        break;
    }
  }
}
