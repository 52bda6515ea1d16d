// Installations for the tests that run tvadm as stations: the shipped test
// installation built into a fresh directory, tvadm run on it, and its data
// files read back through tvadm dump.
#pragma once

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "tests/process.h"

// The directory of a fresh installation built from tests/install; "" when
// the build failed (the reason is in *output when given).
std::string build_test_installation(const std::string& tag, std::string* output = nullptr);
// The same for the shipped installation (install/): its sample company.
std::string build_shipped_installation(const std::string& tag, std::string* output = nullptr);

// tvadm with args on installation dir, data file `file` of TVPR company 01
// (0: no file options), input on standard input, extra environment.
ProcessResult run_tvadm(const std::string& dir, const std::vector<std::string>& args, int file,
                        const std::string& input = "", std::map<std::string, std::string> env = {});

// What tvadm dump prints for a data file: the header, then record -> fields.
struct DumpedFile {
  nlohmann::json header;
  std::map<int, nlohmann::json> records;
  std::string error;  // non-empty when the dump failed
};
DumpedFile dump_data_file(const std::string& dir, int file);
