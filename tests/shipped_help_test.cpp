// The shipped installation has a help text wherever it offers help: every
// field an operator types into, every program's menu, and the run time's
// own places (the calculator among them); and F1 in the calculator shows
// its keys on the terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

using nlohmann::json;
using Key = std::tuple<int, int, std::string, int>;  // program, section, letter, number

// The keys of the texts a built help file holds, read back through tvadm dump.
std::set<Key> help_keys(const std::string& file) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "dump", file};
  ProcessResult r = run_process(setup);
  std::set<Key> keys;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.contains("letter")) continue;
    keys.insert({j["program"].get<int>(), j["section"].get<int>(), j["letter"].get<std::string>(),
                 j["number"].get<int>()});
  }
  return keys;
}

TEST(ShippedHelp, EveryPlaceThatOffersHelpHasAText) {
  const std::string dir = build_shipped_installation("help");
  ASSERT_FALSE(dir.empty());
  const std::set<Key> common = help_keys(dir + "/UTILHELP.DAT");
  const std::set<Key> app = help_keys(dir + "/TVPRHELP.DAT");

  // The run time's places: standard keys, the return and yes/no prompts,
  // the look-up list, the authorization prompt, the calculator.
  for (const char* letter : {"X", "R", "Y", "W", "Z", "C"})
    EXPECT_EQ(common.count({0, 0, letter, 0}), 1u) << "common help " << letter;

  // Each program's menu and each field an operator types into.
  const json screens = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/screens.json"));
  int fields = 0;
  for (const json& program : screens["programs"]) {
    const int p = program["program"].get<int>();
    EXPECT_EQ(app.count({0, p, "X", 0}), 1u) << "menu of program " << p;
    for (const json& e : program["entries"]) {
      if (e["type"] != "field" || !e.contains("entry_class")) continue;
      ++fields;
      const Key key{p, e["screen"].get<int>(), e["source"].get<std::string>(), e["field"].get<int>()};
      EXPECT_EQ(app.count(key), 1u) << "field " << e["field"] << " of screen " << e["screen"];
    }
  }
  EXPECT_GT(fields, 0);
}

TEST(ShippedHelp, F1InTheCalculatorShowsItsKeys) {
  const std::string dir = build_shipped_installation("calchelp");
  ASSERT_FALSE(dir.empty());
  VtermSession vt;
  ASSERT_TRUE(vt.start({TV_EXE_PATH, "TVPR1502.OVR"}, {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"TERMNO", "0"}},
                       dir));
  ASSERT_TRUE(vt.wait_for_text("Select- Quit,Calculate:", 30000)) << vt.screen_text();
  vt.send("C\r");
  ASSERT_TRUE(vt.wait_for_text("First Pay Date")) << vt.screen_text();
  vt.settle();
  vt.send("\x03");  // Ctrl-C: the calculator
  ASSERT_TRUE(vt.wait_for_text("Calculator")) << vt.screen_text();
  vt.settle();
  vt.send("\x1bOP");  // F1
  EXPECT_TRUE(vt.wait_for_text("Calculator keys:")) << vt.screen_text();
  EXPECT_TRUE(vt.wait_for_text("select: the number shown goes into the field")) << vt.screen_text();
}

}  // namespace
