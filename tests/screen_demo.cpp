// A small program on the screen layer alone, for the end-to-end tests: it
// sets up a station in code (an xterm, or PC colour/monochrome video memory,
// or the video BIOS), draws the layout of screen_demo_layout.h, and then acts
// on keys: "c" closes the top window, "o" opens the next one again, "q" ends.
// Row 23 shows the number of open windows and the codes of the last keys.
//
// With "field" after the station it edits one field of 10 positions at row
// 5, column 10 instead, over and over, showing on row 20 the return code
// and the text; the text "END" ends the program, and a chain taken from the
// abort prompt is shown on row 20 before the program ends.
//
//   screen_demo [term | term3 | colour | mono | bios] [field]
#include <cstring>
#include <string>

#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/install.h"
#include "shell/program.h"
#include "shell/startup.h"
#include "tests/screen_demo_layout.h"

namespace {

void draw_background() {
  for (int r = 0; r < DEMO_BODY_ROWS; ++r) {
    for (int c = 0; c < 80; ++c) scr_write(r, c, demo_background_attr(r, c), "%c", demo_background_char(r, c));
  }
}

void open_window(int k) {
  const DemoWindow& d = DEMO_WINDOW[k];
  win_open(d.row, d.col, d.rows, d.cols, d.attr);
  for (int r = 1; r < d.rows; ++r) {
    for (int c = 1; c < d.cols; ++c) scr_write(r, c, demo_window_attr(k, r, c), "%c", demo_window_char(k, r, c));
  }
}

std::string key_log;

void show_status() {
  const int16_t level = window_level;
  window_level = 0;
  scr_clear_line(23);
  scr_write(23, 0, 0, "OPEN %d KEYS%s", level, key_log.c_str());
  window_level = level;
}

// Edits the field until its text is END; a chain ends the program too.
[[noreturn]] void edit_field() {
  std::strcpy(program_block.app_id, "TVPR");
  char text[11] = "HELLO";
  try {
    for (;;) {
      const int16_t rc = field_edit(5, 10, 0, 10, text);
      scr_clear_line(20);
      scr_write(20, 0, 0, "RC %d TEXT [%s]", rc, text);
      if (std::strcmp(text, "END") == 0) break;
    }
  } catch (const DispatcherReturn&) {
    scr_clear_line(20);
    scr_write(20, 0, 0, "CHAIN %s", program_block.next_program);
  }
  scr_set_attr(0);
  scr_goto(23, 0);
  exit_program(0);
}

}  // namespace

int main(int argc, char** argv) {
  shell_install();
  const std::string mode = argc > 1 ? argv[1] : "term";
  init_runtime();
  demo_define_station(mode);
  scr_display_setup();
  win_screen_reset();
  if (argc > 2 && std::string(argv[2]) == "field") {
    station_config_loaded = 1;
    edit_field();
  }
  draw_background();
  for (int k = 0; k < DEMO_WINDOWS; ++k) open_window(k);
  for (;;) {
    show_status();
    const int16_t key = kbd_read_key();
    key_log += " " + std::to_string(key);
    if (key_log.size() > 60) key_log.erase(0, key_log.size() - 60);
    if (key == 'q') break;
    if (key == 'c') win_close();
    if (key == 'o' && window_level < DEMO_WINDOWS) open_window(window_level);
  }
  scr_set_attr(0);
  scr_goto(23, 0);
  exit_program(0);
}
