// The start of the test suite's own programs of TVPR: the run time, the
// program's identity, then program initialisation. A refused start (a wrong
// authorization code, a missing company) hands over to the program it names,
// as the module does, and never returns here.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/process.h"
#include "runtime/program_block.h"
#include "shell/program.h"
#include "shell/program_init.h"
#include "shell/startup.h"

inline void demo_program_start(const char* title, uint8_t number) {
  init_runtime();
  std::memcpy(program_block.app_id, "TVPR", 5);
  std::memcpy(program_block.company, "01", 3);
  std::memcpy(program_block.version, "01.00", 6);
  std::strncpy(program_block.title, title, sizeof program_block.title - 1);
  program_block.program_number = number;
  try {
    program_init();
  } catch (const DispatcherReturn&) {
    int16_t status = 0;
    run_program(program_block.next_program, &status);
    exit_program(0);
  }
}
