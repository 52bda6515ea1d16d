// The special keys of an xterm as a station configures them, for tests that
// type at a field: the sequences to feed and their installation.
#pragma once

#include <cstring>

#include "runtime/station.h"

namespace xterm {
constexpr const char* UP = "\x1b[A";
constexpr const char* DOWN = "\x1b[B";
constexpr const char* LEFT = "\x1b[D";
constexpr const char* RIGHT = "\x1b[C";
constexpr const char* F1 = "\x1bOP";
constexpr const char* F2 = "\x1bOQ";
constexpr const char* F6 = "\x1b[17~";
constexpr const char* F7 = "\x1b[18~";
constexpr const char* F8 = "\x1b[19~";
constexpr const char* F9 = "\x1b[20~";
constexpr const char* DEL = "\x1b[3~";
constexpr const char* BS = "\x7f";

// Key sequences 0 to 15 of the station record.
inline void install_keys() {
  static const char* const kKeys[16] = {
      UP, DOWN, LEFT, RIGHT, F1, F2, "\x1bOR", "\x1bOS", "\x1b[15~", F6, F7, F8, F9, DEL, BS, "\x1b\x1b",
  };
  for (int k = 0; k < 16; ++k) {
    char* field = reinterpret_cast<char*>(station_config.bytes + SC_KEY_SEQ + k * SC_SEQ_SIZE);
    std::memset(field, 0, SC_SEQ_SIZE);
    std::memcpy(field, kKeys[k], std::strlen(kKeys[k]));
  }
}
}  // namespace xterm
