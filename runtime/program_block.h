// The running program's identity: its program block and the module's own
// program file name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* MODULE_NAME_DEFAULT = "TVPR0502.OVR";
constexpr const char* MAIN_SYSTEM_NAME = "TVMAX.OVR";
constexpr const char* LAUNCHER_NAME = "TVMAXC.EXE";
constexpr int NAME_SUFFIX = 2;
constexpr int PROGRAM_NAME_MAX = 69;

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
