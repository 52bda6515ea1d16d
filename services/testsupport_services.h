// The fixture of the services tests: a fake platform with its own temporary
// directory, start-up taken as done, plain DOS, an empty lock table, a
// fresh heap and no printer open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake_platform.h"

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A name in the temporary directory, as the system would pass it.
  std::string path(const char* name);
  // Files written and read behind the system's back.
  void write_file(const char* name, const std::string& content);
  std::string read_file(const char* name);
  bool file_exists(const char* name);
  // Creates name with content and opens it through the system (mode 0).
  int16_t open_with(const char* name, const std::string& content);
  // How many logged platform calls begin with prefix.
  int count_calls(const std::string& prefix) const;
  // The logged calls, one per line, for failure messages.
  std::string call_log() const;

  FakePlatform fake;

 private:
  int16_t (*saved_file_number_of_)(int16_t) = nullptr;
};

// Bytes 0, 1, 2, ... (mod 251) of a file of n bytes.
std::string pattern_bytes(size_t n);
