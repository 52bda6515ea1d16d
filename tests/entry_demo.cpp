// A program of the test suite only, for the end-to-end tests of data entry:
// it runs as program 90 of TVPR on the station of the installation that
// AUSER names, loads its screen formats from AFILES, binds its values and
// offers a menu: "Enter" runs data entry on screen 1, "Second" on screen 2,
// Quit ends. After each data entry it shows "RESULT rc position" on row 20
// and appends the result and every value to entry_demo.out in the current
// directory, one line per run.
//
// A refusal at program initialisation chains (to the module menu): the
// demo then hands the station over as the module's dispatcher does.
//
// Screen 2's first field (an "I" field of width 3) starts at 12345, wider
// than the field shows.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/process.h"
#include "screen/data_entry.h"
#include "screen/frame.h"
#include "screen/menu.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/install.h"
#include "shell/startup.h"
#include "tests/demo_program.h"

namespace {

struct ScreenOne {
  int16_t integer = 0;
  double amount = 0;
  double date = 0;
  char left[11] = "";
  char right[11] = "";
  uint8_t small = 0;
  int32_t number = 0;
  char answer[2] = "";
} one;

struct ScreenTwo {
  int16_t narrow = 12345;
  char code[6] = "";
  int16_t count = 0;
  int16_t last = 0;
} two;

bool bind_all() {
  void* const first[] = {&one.integer, &one.amount, &one.date, one.left,
                         one.right,    &one.small,  &one.number, one.answer};
  for (int16_t k = 0; k < 8; ++k) {
    if (scfm_bind_value('S', 1, static_cast<int16_t>(k + 1), first[k]) != 0) return false;
  }
  void* const second[] = {&two.narrow, two.code, &two.count, &two.last};
  for (int16_t k = 0; k < 4; ++k) {
    if (scfm_bind_value('S', 2, static_cast<int16_t>(k + 1), second[k]) != 0) return false;
  }
  return true;
}

void record(int16_t screen, int16_t rc, int16_t position) {
  std::FILE* out = std::fopen("entry_demo.out", "a");
  if (out == nullptr) return;
  if (screen == 1) {
    std::fprintf(out, "S1 RC=%d POS=%d I=%d D=%.2f J=%.0f TL=[%s] TR=[%s] Y=%u L=%d A=[%s]\n", rc, position,
                 one.integer, one.amount, one.date, one.left, one.right, one.small, one.number, one.answer);
  } else {
    std::fprintf(out, "S2 RC=%d POS=%d N=%d C=[%s] K=%d Z=%d\n", rc, position, two.narrow, two.code, two.count,
                 two.last);
  }
  std::fclose(out);
}

}  // namespace

int main() {
  shell_install();
  demo_program_start("Data Entry Test", 90);
  if (scfm_load() != 0 || !bind_all()) {
    scr_write(23, 0, 0, "NO SCREEN FORMATS");
    exit_program(0);
  }
  static const char* const choices[] = {"", "Enter", "Second"};
  int16_t position[3] = {0, 0, 0};
  scr_header(HEADER_RESET_AND_FRAME);
  scfm_draw(1);
  scfm_show_screen(1, 0);
  int16_t shown = 1;
  for (;;) {
    const int16_t choice = menu_select(choices, 2, MENU_SUB);
    if (choice == 0) break;
    if (choice != shown) {
      scr_header(HEADER_RESET_AND_FRAME);
      scfm_draw(choice);
      scfm_show_screen(choice, 0);
      shown = choice;
    }
    const int16_t rc = data_entry(choice, 0, &position[choice]);
    record(choice, rc, position[choice]);
    scr_clear_line(20);
    scr_write(20, 0, 0, "RESULT %d %d", rc, position[choice]);
  }
  scr_set_attr(0);
  scr_goto(23, 0);
  exit_program(0);
}
