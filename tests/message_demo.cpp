// A small program on the message layer, for the end-to-end tests: it takes
// station 0 of the installation that AUSER names (UTCONFIG.DAT), sets up its
// display, fills the message cache from AFILES, and then runs its commands
// in order as program 15 of TVPR company 01:
//
//   ready              "READY" on row 0, then waits for one key
//   report P N TEXT    report_error(P, N, TEXT), then "RETURNED N" on row 0
//   text N             show_text_window(N, ATTR_WINDOW, N lines "Line 01"..)
//   confirm            confirm_yes_no, then "ANSWER a" on row 0
//   keys               the codes of the keys typed, on row 23, until "q"
//
// After the last command it shows "DONE" at row 0, column 40, waits for one
// key and ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/install.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

void note_on_row0(const std::string& text) {
  scr_clear_line(0);
  scr_write(0, 0, 0, "%s", text.c_str());
  scr_goto(0, static_cast<int>(text.size()));
}

bool load_station() {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%sUTCONFIG.DAT", env_dir("AUSER"));
  int16_t handle = -1;
  if (sys_open(name, OPEN_SHARED, &handle) != SVC_OK) return false;
  const int16_t rc = sys_read(station_config.bytes, station_number + 1, STATION_CONFIG_SIZE, handle);
  sys_close(handle);
  if (rc != SVC_OK) return false;
  scr_display_setup();
  return true;
}

void echo_keys() {
  std::string log;
  for (;;) {
    scr_clear_line(23);
    scr_write(23, 0, 0, "KEYS%s", log.c_str());
    const int16_t key = kbd_read_key();
    if (key == 'q') return;
    log += " " + std::to_string(key);
    if (log.size() > 70) log.erase(0, log.size() - 70);
  }
}

}  // namespace

int main(int argc, char** argv) {
  shell_install();
  init_runtime();
  std::memcpy(program_block.app_id, "TVPR", 5);
  std::memcpy(program_block.company, "01", 3);
  std::memcpy(program_block.version, "02.04", 6);
  program_block.program_number = 15;
  if (!load_station()) {
    xprintf("no station configuration\n");
    exit_program(0);
  }
  win_screen_reset();
  message_cache_load();

  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& command = args[i];
    if (command == "ready") {
      note_on_row0("READY");
      (void)kbd_read_key();
    } else if (command == "report" && i + 3 < args.size()) {
      const auto place = static_cast<int16_t>(std::atoi(args[i + 1].c_str()));
      const auto msg_no = static_cast<int16_t>(std::atoi(args[i + 2].c_str()));
      const int16_t rc = report_error(place, msg_no, args[i + 3].c_str());
      i += 3;
      note_on_row0("RETURNED " + std::to_string(rc));
    } else if (command == "text" && i + 1 < args.size()) {
      const int n = std::atoi(args[++i].c_str());
      const int count = n < 0 ? -n : n;
      std::vector<char> lines(static_cast<size_t>(count) * TEXT_LINE_SIZE, '\0');
      for (int k = 0; k < count; ++k)
        xsprintf_n(lines.data() + k * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "Line %02d", k + 1);
      show_text_window(static_cast<int16_t>(n), ATTR_WINDOW, lines.data());
      note_on_row0("TEXT CLOSED");
    } else if (command == "confirm") {
      const int16_t answer = confirm_yes_no();
      note_on_row0("ANSWER " + std::to_string(answer));
    } else if (command == "keys") {
      echo_keys();
    }
  }
  scr_write(0, 40, 0, "DONE");
  (void)kbd_read_key();
  scr_set_attr(0);
  scr_goto(23, 0);
  exit_program(0);
}
