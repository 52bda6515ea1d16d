// The run time as the record manager's tests and benchmarks start it: the
// given platform installed, start-up taken as done on plain DOS, no station
// configuration, empty heap, lock table, open files and console, program
// TVPR of company 01, and the platform's temp directory as AUSER and AFILES.
// quiet keeps reports off the screen (message_line_flag).
#pragma once

#include <cstring>

#include "platform/fake_platform.h"
#include "records/dict.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "runtime/station.h"
#include "services/heap.h"
#include "services/svc.h"

inline void start_file_runtime(FakePlatform& platform, bool quiet) {
  plat_install(&platform);
  runtime_reset();
  message_line_flag = quiet ? 1 : 0;
  platform.set_env("AUSER", platform.temp_dir().c_str());
  platform.set_env("AFILES", platform.temp_dir().c_str());
}
