// Program 15 as the operator meets it: the main command's program on an
// emulated terminal over the product installation (install/) with its
// sample company — the menu, the run-parameter screen, the confirmation and
// the run — and the unattended run of tvadm calc over a copy of the same
// data, which must leave the same stored bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/convert.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"
#include "tests/vterm_harness.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* MENU = "Select- Quit,Calculate:";
constexpr const char* PARAMETERS = "Calculate Selected.";
constexpr const char* SURE = "ARE YOU SURE";
constexpr int PROMPT_ROW = 22;
constexpr int MENU_COL = 23;     // the menu's answer, after its prompt
constexpr int SURE_COL = 73;     // the confirmation's answer
constexpr int FIRST_FIELD_ROW = 7;
constexpr int FIELD_COL = 40;
constexpr int FIELDS = 5;
// Generous: a loaded machine may take long over a step, and every wait ends
// as soon as the screen shows what it waits for.
constexpr int STEP_MS = 30000;
constexpr int EXIT_MS = 60000;

constexpr int PAY_FILE = 13;
constexpr int LINE_FILE = 14;

// Stands in for the suite's launcher: Q at the menu hands the station to
// the module menu, which is not part of this module.
const char* const RECORDING_LAUNCHER = "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > launched.txt\n";

// The product installation built afresh, with the stand-in launcher; ""
// when the build failed.
std::string product_installation(const std::string& tag) {
  std::string output;
  const std::string dir = build_shipped_installation(tag, &output);
  EXPECT_FALSE(dir.empty()) << output;
  if (dir.empty()) return "";
  write_file_text(dir + "/TVMAXC.EXE", RECORDING_LAUNCHER, true);
  return dir;
}

// The name of a data file of company 01 in the data directory.
std::string data_name(int file) { return "TVPR01" + std::string(file < 10 ? "0" : "") + std::to_string(file) + ".DAT"; }
std::string data_bytes(const std::string& dir, int file) { return read_file_text(dir + "/data/" + data_name(file)); }

// Every file of an installation's data directory, by name; not the table
// the stations working in it share (TVSHARE.SHM), which holds no data.
std::map<std::string, std::string> data_files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : list_dir(dir + "/data"))
    if (name != "TVSHARE.SHM") out[name] = read_file_text(dir + "/data/" + name);
  return out;
}

std::map<int, json> records_of(const std::string& dir, int file) {
  DumpedFile d = dump_data_file(dir, file);
  EXPECT_EQ(d.error, "");
  return d.records;
}

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

ProcessResult calc(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"calc"};
  all.insert(all.end(), args.begin(), args.end());
  return run_tvadm(dir, all, 0, "", {{"TERMNO", "0"}});
}

// What the operator types into the parameter screen; empty keeps the shown
// value.
struct Parameters {
  std::string first_date, last_date, emp_first, emp_last, rounding;
};

class PayOnTerminal : public ::testing::Test {
 protected:
  // The main command's program on the installation, at its menu.
  void start(const std::string& dir) {
    dir_ = dir;
    fs::remove(dir + "/launched.txt");
    ASSERT_TRUE(vt.start({TV_EXE_PATH, "TVPR1502.OVR"}, {{"AUSER", dir + "/"}, {"AFILES", dir + "/"}, {"TERMNO", "0"}},
                         dir));
    ASSERT_TRUE(at_menu()) << vt.screen_text();
  }

  // Reads the program's output until the screen is in the state ready()
  // asks for, or the time is up (or the program has ended).
  bool wait_until(const std::function<bool()>& ready, int timeout_ms = STEP_MS) {
    return vt.settle_until(ready, timeout_ms);
  }
  bool prompt_is(const char* text, int col) {
    return vt.row_text(PROMPT_ROW).rfind(text, 0) == 0 && vt.cursor_row() == PROMPT_ROW && vt.cursor_col() == col;
  }
  // The menu asks for a choice: only once pay_run has returned.
  bool at_menu() {
    return wait_until([&] { return prompt_is(MENU, MENU_COL); });
  }
  // The cursor in field k (0..4) of the parameter screen; with values
  // given, once the screen shows them too (a screen drawn only in part is not
  // yet that state).
  bool at_field(int k, const std::vector<std::string>& values = {}) {
    return wait_until([&] {
      const std::string prompt = vt.row_text(PROMPT_ROW);
      return prompt.rfind(PARAMETERS, 0) == 0 && prompt.find(SURE) == std::string::npos &&
             vt.cursor_row() == FIRST_FIELD_ROW + k && vt.cursor_col() == FIELD_COL &&
             (values.empty() || shown() == values);
    });
  }
  bool at_confirmation() {
    return wait_until([&] {
      return vt.row_text(PROMPT_ROW).find(std::string(SURE) + " _ (Y/N)") != std::string::npos &&
             vt.cursor_row() == PROMPT_ROW && vt.cursor_col() == SURE_COL;
    });
  }
  // The values the parameter screen shows, each its field's width.
  std::vector<std::string> shown() {
    static const size_t widths[FIELDS] = {8, 8, 6, 6, 1};
    std::vector<std::string> out;
    for (int k = 0; k < FIELDS; ++k) out.push_back(vt.row_text(FIRST_FIELD_ROW + k).substr(FIELD_COL, widths[k]));
    return out;
  }

  // Fills the parameter screen field by field (each typed only once the
  // cursor stands in it) and ends it: the confirmation asks.
  void fill(const Parameters& p) {
    const std::string typed[FIELDS] = {p.first_date, p.last_date, p.emp_first, p.emp_last, p.rounding};
    for (int k = 0; k < FIELDS; ++k) {
      ASSERT_TRUE(at_field(k)) << "field " << k << "\n" << vt.screen_text();
      vt.send(typed[k] + "\r");
    }
    ASSERT_TRUE(at_confirmation()) << vt.screen_text();
  }
  // Y and Return: the run, then the menu again.
  void confirm_and_run() {
    vt.send("Y\r");
    ASSERT_TRUE(at_menu()) << vt.screen_text();
  }
  // Q at the menu leaves the program for the module menu; its files are
  // closed then.
  void quit() {
    vt.send("Q\r");
    EXPECT_EQ(vt.wait_exit(EXIT_MS), 0) << vt.screen_text();
    EXPECT_EQ(read_file_text(dir_ + "/launched.txt"), dir_ + "/TVPR0002.EXE|" + dir_ + "/TVPR0002.OVR\n");
  }
  // One whole run from the main command.
  void operator_run(const std::string& dir, const Parameters& p) {
    ASSERT_NO_FATAL_FAILURE(start(dir));
    vt.send("C\r");
    ASSERT_NO_FATAL_FAILURE(fill(p));
    ASSERT_NO_FATAL_FAILURE(confirm_and_run());
    quit();
  }

  VtermSession vt;
  std::string dir_;
};

// The installation at `to` takes a copy of the data of the one at `from`
// (its own path table stays: it names its own directories).
void copy_data(const std::string& from, const std::string& to) {
  for (const std::string& name : list_dir(from + "/data"))
    fs::copy_file(from + "/data/" + name, to + "/data/" + name, fs::copy_options::overwrite_existing);
}

// The length of a record of a data file (the file holds its header
// record and one record for each place of its capacity); 0 when unknown.
size_t record_size(const std::string& dir, int file) {
  const DumpedFile d = dump_data_file(dir, file);
  const size_t records = d.header.value("capacity", 0) + 1;
  const size_t bytes = data_bytes(dir, file).size();
  EXPECT_TRUE(d.error.empty() && bytes % records == 0) << "file " << file << ": " << d.error << " size " << bytes;
  return d.error.empty() && bytes % records == 0 ? bytes / records : 0;
}

// The same data files with the same bytes (named, not shown, when not).
void expect_same_bytes(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  for (const auto& [name, bytes] : a) EXPECT_TRUE(b.count(name) != 0 && bytes == b.at(name)) << name << " differs";
  for (const auto& [name, bytes] : b) EXPECT_TRUE(a.count(name) != 0) << name << " added";
}
void expect_same_data(const std::string& a, const std::string& b) { expect_same_bytes(data_files(a), data_files(b)); }

// tvadm calc over dir: its summary line; each pay it printed agrees with
// the stored pay.
json calc_summary(const std::string& dir, const std::vector<std::string>& args) {
  const ProcessResult r = calc(dir, args);
  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<json> printed = json_lines(r.output);
  if (printed.empty()) {
    ADD_FAILURE() << r.output;
    return json::object();
  }
  const std::map<int, json> pays = records_of(dir, PAY_FILE);
  for (size_t k = 0; k + 1 < printed.size(); ++k) {
    const json& pay = pays.at(printed[k]["record"].get<int>());
    EXPECT_EQ(pay["276"], 1);
    EXPECT_EQ(printed[k]["employee"], pay["16"]);
    for (const auto& [name, field] : {std::pair{"gross", "268"}, std::pair{"net", "269"}, std::pair{"direct", "270"},
                                      std::pair{"cheque", "271"}})
      EXPECT_EQ(printed[k][name], pay[field]) << name;
  }
  EXPECT_EQ(printed.back()["calculated"], static_cast<int>(printed.size()) - 1);
  EXPECT_EQ(printed.back()["error"], 0);
  return printed.back();
}

// The line records on a pay's two chains (earnings 8..9, deductions 10..11).
std::vector<int> chain_records(const json& pay, const std::map<int, json>& lines) {
  std::vector<int> out;
  for (const char* first : {"8", "10"}) {
    for (int at = pay[first].get<int>(); at != 0 && out.size() < lines.size(); at = lines.at(at)["6"].get<int>()) {
      if (lines.count(at) == 0) break;
      out.push_back(at);
    }
  }
  return out;
}

// The sample company's pays: 01.10.25 for employees 000101 and 000102,
// 01.17.25 for 000101 (hand-entered), 000102 and 000103. The run takes
// 01.17.25 and employees 000102 to 000103: two pays, and a pay left out by
// each bound.
const Parameters RANGE = {"01.17.25", "01.17.25", "000102", "000103", ""};
const std::vector<std::string> RANGE_OPTIONS = {"--start",     RANGE.first_date, "--end",      RANGE.last_date,
                                                "--emp-first", RANGE.emp_first,  "--emp-last", RANGE.emp_last};

TEST_F(PayOnTerminal, TheOperatorCalculatesTheSelectedPaysOnceAndTvadmCalcStoresTheSame) {
  const std::string screen_dir = product_installation("payscreen");
  const std::string tool_dir = product_installation("paytool");
  ASSERT_FALSE(screen_dir.empty());
  ASSERT_FALSE(tool_dir.empty());
  copy_data(screen_dir, tool_dir);
  const std::map<std::string, std::string> data_before = data_files(screen_dir);
  const std::map<int, json> pays_before = records_of(screen_dir, PAY_FILE);
  const std::map<int, json> lines_before = records_of(screen_dir, LINE_FILE);
  ASSERT_EQ(pays_before.size(), 5u);

  ASSERT_NO_FATAL_FAILURE(start(screen_dir));
  vt.send("C\r");
  // The defaults: from no date to the calendar's last day, every employee.
  ASSERT_TRUE(at_field(0, {"00/00/00", "12.31.99", "      ", "zzzzzz", "N"})) << vt.screen_text();
  ASSERT_NO_FATAL_FAILURE(fill(RANGE));

  // N: the screen again, with the values as typed, nothing calculated.
  vt.send("N\r");
  ASSERT_TRUE(at_field(0, {RANGE.first_date, RANGE.last_date, RANGE.emp_first, RANGE.emp_last, "N"}))
      << vt.screen_text();
  expect_same_bytes(data_files(screen_dir), data_before);

  // Return through the fields keeps them; Y runs.
  ASSERT_NO_FATAL_FAILURE(fill({}));
  ASSERT_NO_FATAL_FAILURE(confirm_and_run());
  quit();

  // The selected pays calculated and marked; the others, and their lines,
  // byte for byte as they were.
  const std::map<int, json> pays = records_of(screen_dir, PAY_FILE);
  ASSERT_EQ(pays.size(), pays_before.size());
  const std::string pay_bytes = data_bytes(screen_dir, PAY_FILE);
  const std::string line_bytes = data_bytes(screen_dir, LINE_FILE);
  const size_t pay_size = record_size(screen_dir, PAY_FILE);
  const size_t line_size = record_size(screen_dir, LINE_FILE);
  ASSERT_GT(pay_size, 0u);
  ASSERT_GT(line_size, 0u);
  std::set<int> calculated;
  for (const auto& [number, pay] : pays) {
    SCOPED_TRACE("pay " + std::to_string(number));
    const json& before = pays_before.at(number);
    const bool selected = pay["275"] == date_to_days(RANGE.first_date.c_str()) && pay["16"] >= RANGE.emp_first &&
                          pay["16"] <= RANGE.emp_last;
    if (selected) {
      EXPECT_EQ(pay["276"], 1);
      EXPECT_NE(pay["268"], before["268"]);
      calculated.insert(number);
      continue;
    }
    EXPECT_EQ(pay_bytes.substr(number * pay_size, pay_size),
              data_before.at(data_name(PAY_FILE)).substr(number * pay_size, pay_size));
    for (int line : chain_records(before, lines_before))
      EXPECT_EQ(line_bytes.substr(line * line_size, line_size),
                data_before.at(data_name(LINE_FILE)).substr(line * line_size, line_size))
          << "line " << line;
  }
  EXPECT_EQ(calculated, (std::set<int>{3, 5}));
  // The run's work file went with the run (the station, still at its
  // menu, keeps the stations' table of the directory).
  for (const std::string& name : list_dir(screen_dir + "/work")) EXPECT_EQ(name, "TVSHARE.SHM");

  // The unattended run over the copy: the same pays, the same stored bytes.
  EXPECT_EQ(calc_summary(tool_dir, RANGE_OPTIONS)["calculated"], 2);
  expect_same_data(screen_dir, tool_dir);

  // A second run over the same range calculates nothing. The first
  // earnings line of each calculated pay now has a higher rate, so that a
  // pay calculated again would not come out as the stored one.
  const std::map<int, json> lines = records_of(screen_dir, LINE_FILE);
  for (int number : calculated) {
    const int line = pays.at(number)["8"].get<int>();
    const json raised = {{"286", lines.at(line)["286"].get<double>() + 1.0}};
    for (const std::string& dir : {screen_dir, tool_dir}) {
      const ProcessResult put = run_tvadm(dir, {"put", "--record", std::to_string(line)}, LINE_FILE, raised.dump());
      ASSERT_EQ(put.status, 0) << put.output;
    }
  }
  const std::map<std::string, std::string> after_first = data_files(screen_dir);
  ASSERT_NO_FATAL_FAILURE(operator_run(screen_dir, RANGE));
  // Pays, lines and year-to-date records (and every other data file) stay.
  expect_same_bytes(data_files(screen_dir), after_first);
  EXPECT_EQ(calc_summary(tool_dir, RANGE_OPTIONS)["calculated"], 0);
  expect_same_data(screen_dir, tool_dir);
}

// The dates and employees as the screen offers them reach every pay, those
// of this century and the hand-entered one too; with or without the
// rounding adjustment, tvadm calc over the same range stores the same.
TEST_F(PayOnTerminal, EveryPayWithOrWithoutRoundingIsStoredAsTvadmCalcStoresIt) {
  std::map<std::string, json> rounded_pay;
  for (const std::string rounding : {"N", "Y"}) {
    SCOPED_TRACE("rounding adjustment " + rounding);
    const std::string screen_dir = product_installation("payall" + rounding);
    const std::string tool_dir = product_installation("payalltool" + rounding);
    ASSERT_FALSE(screen_dir.empty());
    ASSERT_FALSE(tool_dir.empty());
    copy_data(screen_dir, tool_dir);

    ASSERT_NO_FATAL_FAILURE(operator_run(screen_dir, {"", "", "", "", rounding}));
    const std::map<int, json> pays = records_of(screen_dir, PAY_FILE);
    ASSERT_EQ(pays.size(), 5u);
    for (const auto& [number, pay] : pays) EXPECT_EQ(pay["276"], 1) << "pay " << number;
    rounded_pay[rounding] = pays.at(3);

    EXPECT_EQ(calc_summary(tool_dir, {"--start", "00/00/00", "--end", "12.31.99", "--rate-rounding", rounding})
                  ["calculated"],
              5);
    expect_same_data(screen_dir, tool_dir);
  }
  // The answer typed on the screen reached the run: the adjustment takes a
  // cent off pay 3 (236.66 without it).
  EXPECT_NE(rounded_pay["N"]["268"], rounded_pay["Y"]["268"]);
}

}  // namespace
