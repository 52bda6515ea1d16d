// Start-up checks, platform detection, the station number and the single
// exit path of the process.
#pragma once

#include <cstdint>

constexpr int16_t OS_DOS = 5;
constexpr int16_t OS_NETWARE = 6;
constexpr int16_t OS_INT7F = 7;
constexpr int16_t OS_TABLE_ONLY = 8;
constexpr int16_t OS_MACHINE_NAME = 9;
constexpr int16_t OS_TYPE19 = 19;
constexpr int16_t OS_CONCURRENT = 23;

constexpr int ENV_DIR_MAX = 67;

extern int16_t os_type;
extern int16_t startup_done;
extern int16_t runtime_initialised;
extern int16_t station_number;
extern int16_t max_printer;
extern int16_t open_handle_count;

void startup_checks();
int16_t detect_os_type();
void check_env_dir(const char* name);
int16_t check_dir_writable(const char* dir);
int16_t init_runtime();
[[noreturn]] void exit_program(int signal);
// Set by a program whose work ended on a failure it reported (a run that
// stopped on a pay it could not calculate): the process then ends with
// status 1 where it would end with 0, so that a script sees it.
extern bool exit_after_failure;
int16_t release_runtime();
// "Abort exit, Quit, Product menu, Module menu:" on row 23 (on_screen) or
// the console; returns only when the operator chooses to go on.
void abort_prompt(int16_t on_screen);
// atoi as the DOS C library reads it: blanks, a sign, digits; else 0.
int32_t env_atoi(const char* text);
// The value of a directory variable as a prefix: "" when unset.
const char* env_dir(const char* name);
