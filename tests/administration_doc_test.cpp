// docs/administration.md runs as written: every command of its console
// blocks is run in order, in a directory holding the installation source
// (install/), and must print what the page shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

namespace fs = std::filesystem;

struct Step {
  std::string command;
  std::string output;
  int line = 0;
};

// The "$ command" lines of the ```console blocks, each with the lines
// after it up to the next command or the block's end.
std::vector<Step> console_steps(const std::string& page) {
  std::vector<Step> steps;
  std::istringstream in(page);
  std::string line;
  bool inside = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!inside) {
      inside = line == "```console";
      continue;
    }
    if (line == "```") {
      inside = false;
    } else if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), "", n});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
  }
  return steps;
}

TEST(AdministrationDocTest, TheWorkedExampleRunsAsTheGuideShowsIt) {
  const std::string page = read_file_text(std::string(TV_SOURCE_DIR) + "/docs/administration.md");
  const std::vector<Step> steps = console_steps(page);
  ASSERT_GE(steps.size(), 10u) << "the guide's console blocks are not where they were";
  const std::string work = make_temp_dir("admin-doc");
  fs::copy(std::string(TV_SOURCE_DIR) + "/install", work + "/install", fs::copy_options::recursive);
  const std::string tools = fs::path(TV_ADM_PATH).parent_path().string();
  for (const Step& step : steps) {
    SCOPED_TRACE("docs/administration.md:" + std::to_string(step.line) + ": " + step.command);
    ProcessSetup setup;
    setup.argv = {"/bin/sh", "-c", step.command};
    setup.cwd = work;
    setup.env = {{"PATH", tools + ":/usr/bin:/bin"}};
    setup.timeout_seconds = 120;
    const ProcessResult r = run_process(setup);
    std::string got;
    for (char c : r.output)
      if (c != '\r') got += c;  // CSV ends its records with CR LF
    EXPECT_EQ(got, step.output);
    if (got != step.output) break;  // the later steps build on this one
  }
}

}  // namespace
