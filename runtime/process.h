// The process's state below every subsystem: the operating-system type, the
// station number, the start-up flags, the environment's directories, and the
// single exit path of the process.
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

// Set by a program whose work ended on a failure it reported (a run that
// stopped on a pay it could not calculate): the process then ends with
// status 1 where it would end with 0, so that a script sees it.
extern bool exit_after_failure;

// The start-up checks, once per process, before the first service.
void ensure_startup();
// The run time's start (station number, signals, the screen's state), once
// until release_runtime; returns the station number.
int16_t init_runtime();
// The run time's end before a hand-over or the exit: pop-ups freed, a
// video station's configuration to be read again.
int16_t release_runtime();
// Ends the process: printer, locks, the console, every handle, the run time;
// status 255 after a signal, else 0 (1 after a reported failure).
[[noreturn]] void exit_program(int signal);
// The same way out for a process that cannot go on (a start-up check that
// failed, a program that cannot be started, a station that cannot work):
// status 1, whatever was shown before.
[[noreturn]] void exit_on_failure();
// True while the exit path runs: a signal that comes then is not answered.
bool exit_in_progress();

// atoi as the DOS C library reads it: blanks, a sign, digits; else 0.
int32_t env_atoi(const char* text);
// The value of a directory variable as a prefix: "" when unset.
const char* env_dir(const char* name);
