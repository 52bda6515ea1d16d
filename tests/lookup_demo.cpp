// A program of the test suite only, for the end-to-end tests of look-up
// lists and help: it runs as program 91 of TVPR on the station of the
// installation that AUSER names, opens the employees (file 1) and their
// index (file 3) through the dictionary, loads its screen formats from
// AFILES and offers a menu: "Enter" runs data entry on screen 1, Quit ends.
// After each data entry it shows "RESULT rc" on row 20 and appends the
// values to lookup_demo.out in the current directory, one line per run.
//
// Screen 1: an employee number listed through the index, a record number
// listed by record, a plain field, and a field whose list names a file the
// program has not opened.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "records/dict.h"
#include "runtime/process.h"
#include "screen/data_entry.h"
#include "screen/frame.h"
#include "screen/lookup.h"
#include "screen/menu.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/install.h"
#include "shell/startup.h"
#include "tests/demo_program.h"

namespace {

struct Values {
  char employee[7] = "";
  char record[5] = "";
  char plain[7] = "";
  char pay[7] = "";
} values;

int16_t employees = -1;
int16_t employee_index = -1;

bool bind_all() {
  void* const slots[] = {values.employee, values.record, values.plain, values.pay};
  for (int16_t k = 0; k < 4; ++k) {
    if (scfm_bind_value('S', 1, static_cast<int16_t>(k + 1), slots[k]) != 0) return false;
  }
  return true;
}

void record(int16_t rc) {
  std::FILE* out = std::fopen("lookup_demo.out", "a");
  if (out == nullptr) return;
  std::fprintf(out, "RC=%d E=[%s] R=[%s] P=[%s] Y=[%s] REC=%d\n", rc, values.employee, values.record,
               values.plain, values.pay, static_cast<int>(lookup_record));
  std::fclose(out);
}

}  // namespace

int main() {
  shell_install();
  demo_program_start("Look-Up Test", 91);
  FileRequest files[] = {{1, 0, OPEN_SHARED, &employees}, {3, 0, OPEN_SHARED, &employee_index}, {0, 0, 0, nullptr}};
  dict_open_files("TVPR", "01", files);
  if (scfm_load() != 0 || !bind_all()) {
    scr_write(23, 0, 0, "NO SCREEN FORMATS");
    exit_program(0);
  }
  static const char* const choices[] = {"", "Enter"};
  int16_t position = 0;
  scr_header(HEADER_RESET_AND_FRAME);
  scfm_draw(1);
  scfm_show_screen(1, 0);
  for (;;) {
    const int16_t choice = menu_select(choices, 1, MENU_SUB);
    if (choice == 0) break;
    const int16_t rc = data_entry(1, 0, &position);
    record(rc);
    scr_clear_line(20);
    scr_write(20, 0, 0, "RESULT %d", rc);
  }
  scr_set_attr(0);
  scr_goto(23, 0);
  exit_program(0);
}
