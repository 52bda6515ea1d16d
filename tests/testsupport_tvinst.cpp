#include "tests/testsupport_tvinst.h"

#include <sstream>

namespace {

// tvadm build of the sources under the source tree's `sources` into a fresh
// directory's inst/.
std::string build_installation(const std::string& sources, const std::string& tag, std::string* output) {
  const std::string base = make_temp_dir(tag);
  if (base.empty()) return "";
  const std::string dir = base + "/inst";
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", std::string(TV_SOURCE_DIR) + "/" + sources, dir};
  setup.timeout_seconds = 120;
  ProcessResult r = run_process(setup);
  if (output != nullptr) *output = r.output;
  return r.status == 0 ? dir : "";
}

}  // namespace

std::string build_test_installation(const std::string& tag, std::string* output) {
  return build_installation("tests/install", tag, output);
}

std::string build_shipped_installation(const std::string& tag, std::string* output) {
  return build_installation("install", tag, output);
}

ProcessResult run_tvadm(const std::string& dir, const std::vector<std::string>& args, int file,
                        const std::string& input, std::map<std::string, std::string> env) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.argv.insert(setup.argv.end(), {"--install", dir});
  if (file != 0) setup.argv.insert(setup.argv.end(), {"--app", "TVPR", "--company", "01", "--file", std::to_string(file)});
  setup.input = input;
  setup.env = std::move(env);
  setup.cwd = dir;
  setup.timeout_seconds = 120;
  return run_process(setup);
}

DumpedFile dump_data_file(const std::string& dir, int file) {
  DumpedFile out;
  ProcessResult r = run_tvadm(dir, {"dump"}, file);
  if (r.status != 0) {
    out.error = "tvadm dump failed: " + r.output;
    return out;
  }
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) {
      out.error = "not JSON: " + line;
      return out;
    }
    if (j.contains("header")) {
      out.header = j["header"];
    } else if (j.contains("record") && j.contains("fields") && j["record"].get<int>() > 0) {
      out.records[j["record"].get<int>()] = j["fields"];
    }
  }
  return out;
}
