// Start-up checks and platform detection, and the run time's start: the
// station number and the signal handlers. The process's state they fill is
// in runtime/process.h.
#pragma once

#include <cstdint>

#include "runtime/process.h"

void startup_checks();
// Set by a tool whose work only reads an installation (its files opened for
// reading alone): the start-up checks then ask of each directory variable
// that the directory can be opened for reading instead of writing a test
// file there. The module never sets it.
extern bool startup_reads_only;
int16_t check_dir_readable(const char* dir);
int16_t detect_os_type();
void check_env_dir(const char* name);
int16_t check_dir_writable(const char* dir);
// The run time's start (registered as init_runtime): once until
// release_runtime; returns the station number.
int16_t shell_init_runtime();
