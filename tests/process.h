// Runs a program as a separate process (another station) and collects what
// it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal when killed
  std::string output;  // standard output and standard error together
  std::string error;   // standard error alone, when the setup asked for it
};

struct ProcessSetup {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to a clean environment
  std::string cwd;
  std::string input;  // fed to standard input, then closed
  int timeout_seconds = 30;
  bool separate_error = false;  // standard error into ProcessResult::error, not output
};

ProcessResult run_process(const ProcessSetup& setup);

// A fresh directory under the test temp area, removed with its contents at exit.
std::string make_temp_dir(const std::string& tag);
std::string read_file_text(const std::string& path);
// False when the file could not be written whole.
bool write_file_text(const std::string& path, const std::string& text, bool executable = false);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);

// Another station holding part of a file: a process of its own that locks
// the region (a record lock), or holds the whole file open under a sharing
// lock, until hold_ms have passed (hold_ms >= 0) or it is released.
class StationHold {
 public:
  StationHold(const std::string& path, off_t offset, off_t length, int hold_ms = -1,
              bool whole_file = false);
  ~StationHold() { release(); }
  StationHold(const StationHold&) = delete;
  StationHold& operator=(const StationHold&) = delete;
  // True when the other station got its lock.
  bool held() const { return held_; }
  // Ends the other station (its locks go with it) and waits for it.
  void release();

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};
