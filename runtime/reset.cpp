/*
 * Puts the shared globals back by plain assignment, then calls the layers' resets through
 * rt_hooks. The hooks themselves stay registered.
 */
#include "runtime/reset.h"

#include <cstring>

#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"

void runtime_reset(RuntimeStart start) {
  startup_done = start == RuntimeStart::kStarted ? 1 : 0;
  runtime_initialised = start == RuntimeStart::kStarted ? 1 : 0;
  os_type = OS_DOS;
  station_number = 0;
  max_printer = 5;
  exit_after_failure = false;
  message_line_flag = 0;
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  station_config_loaded = 0;
  program_block = ProgramBlock{};
  // The lengths count the NUL: "TVPR" and its NUL fill the 5 bytes of app_id.
  std::memcpy(program_block.app_id, "TVPR", 5);
  std::memcpy(program_block.company, "01", 3);
  std::memcpy(program_block.version, "02.04", 6);
  program_block.program_number = 15;
  // Called last, so each layer's reset already finds the globals above at their start values.
  rt_hooks.reset_services();
  rt_hooks.reset_records();
  rt_hooks.reset_screen();
  rt_hooks.reset_dialogs();
}
