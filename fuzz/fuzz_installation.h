// The shipped test installation (tests/install), built once by tvadm build
// into a directory of its own, for the targets that read its files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace fuzzfix {

// A fresh directory, removed with its contents when the run ends.
inline std::string temp_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tv-fuzz-") + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  static std::vector<std::string> made;
  if (made.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& d : made) std::filesystem::remove_all(d, ec);
    });
  }
  made.push_back(pattern);
  return pattern;
}

// The directory (without "/" at the end) of the built installation.
inline const std::string& built_installation() {
  static const std::string dir = [] {
    const std::string d = temp_dir("inst") + "/inst";
    tvadm::Args args;
    args.positional = {std::string(TV_SOURCE_DIR) + "/tests/install", d};
    if (tvadm::build_command(args) != 0) std::abort();
    return d;
  }();
  return dir;
}

}  // namespace fuzzfix
