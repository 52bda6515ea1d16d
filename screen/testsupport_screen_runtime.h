// The run time as the screen and dialog tests start it: the given platform
// installed, the state of a run's start (runtime_reset), then the run time
// initialised on it. Each test program adds what its own fixture needs.
#pragma once

#include <string>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/reset.h"

inline void start_screen_runtime(FakePlatform& platform) {
  plat_install(&platform);
  runtime_reset();
  runtime_initialised = 0;
  init_runtime();
}

// The same, with the platform's temporary directory as the user's and the
// files' directory (AUSER, AFILES); that directory.
inline std::string start_screen_runtime_in_temp(FakePlatform& platform) {
  start_screen_runtime(platform);
  const std::string dir = platform.temp_dir();
  platform.set_env("AUSER", dir.c_str());
  platform.set_env("AFILES", dir.c_str());
  return dir;
}
