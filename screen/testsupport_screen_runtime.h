// The run time as the screen and dialog tests start it: the given platform
// installed, an empty heap and station record, the run time initialised on
// it, no pending console output or keys, plain attributes and no one-line
// message standing. Each test program adds what its own fixture needs.
#pragma once

#include <cstring>

#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "services/heap.h"
#include "runtime/process.h"
#include "runtime/station.h"

inline void start_screen_runtime(FakePlatform& platform) {
  plat_install(&platform);
  mem_reset();
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  station_config_loaded = 0;
  runtime_initialised = 0;
  init_runtime();
  con_reset();
  kbd_reset();
  kbd_seq_reset();
  current_attr = 0;
  message_line_flag = 0;
}
