// The table of the application's programs and their dispatch.
#pragma once

#include <cstdint>

#include "runtime/program_block.h"

constexpr int PROGRAM_TABLE_ROWS = 37;

using ProgramEntry = int16_t (*)();

struct ProgramRow {
  const char* name;
  const char* module;
};

// Rows in table order, ended by a row without a name.
extern const ProgramRow ProgramTable[PROGRAM_TABLE_ROWS + 1];

// Thrown by return_to_dispatcher, caught only in run_program.
struct DispatcherReturn {
  int16_t value;
};

int16_t find_program(const char* key);
// A program this executable carries, by its table key ("TVPR15"): its main
// registers each before module_main. A program of this module's rows that
// is not registered cannot be loaded. At most PROGRAM_TABLE_ROWS.
void shell_register_program(const char* key, ProgramEntry entry);
void run_program(const char* name, int16_t* status);
int16_t start_module(const char* name, const char* module);
[[noreturn]] void return_to_dispatcher(int16_t value);
// The entry point: copies the argument, starts the run time and dispatches
// for ever; the process ends through exit_program.
[[noreturn]] void module_main(int argc, char** argv);
