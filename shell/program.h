// The running program's identity and the table of the application's programs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* MODULE_NAME_DEFAULT = "TVPR0502.OVR";
constexpr const char* MAIN_SYSTEM_NAME = "TVMAX.OVR";
constexpr const char* LAUNCHER_NAME = "TVMAXC.EXE";
constexpr int NAME_SUFFIX = 2;
constexpr int PROGRAM_NAME_MAX = 69;
constexpr int PROGRAM_TABLE_ROWS = 37;

struct ProgramBlock {
  char app_id[5];
  char company[3];
  char version[6];
  char title[25];
  uint8_t program_number;
  char next_program[80];
  // The re-entry point is the catch in run_program; this counts how deep.
  int16_t reentry_depth;
};

extern ProgramBlock program_block;

// A field of the program block as a terminated text of at most n characters.
template <size_t N>
void program_field_text(char (&out)[N], const char* field, size_t n) {
  size_t i = 0;
  while (i < n && i + 1 < N && field[i] != '\0') {
    out[i] = field[i];
    ++i;
  }
  out[i] = '\0';
}
// The module's own program file name (rewritten once by run_program).
extern char module_name[16];

using ProgramEntry = int16_t (*)();

struct ProgramRow {
  const char* name;
  ProgramEntry entry;
  const char* module;
};

// Rows in table order, ended by a row without a name.
extern const ProgramRow ProgramTable[PROGRAM_TABLE_ROWS + 1];

// Thrown by return_to_dispatcher, caught only in run_program.
struct DispatcherReturn {
  int16_t value;
};

int16_t find_program(const char* key);
void run_program(const char* name, int16_t* status);
int16_t start_module(const char* name, const char* module);
[[noreturn]] void return_to_dispatcher(int16_t value);
// The entry point: copies the argument, starts the run time and dispatches
// for ever; the process ends through exit_program.
[[noreturn]] void module_main(int argc, char** argv);
