// The product installation (install/) and what tvadm makes of the field
// types of its own: sample records written by tvadm build through the
// record manager, bytes, arrays of doubles and raw bytes shown and taken as
// JSON, and the control record reached as record 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/convert.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;

ProcessResult build(const std::string& source, const std::string& dest) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dest};
  setup.timeout_seconds = 120;
  return run_process(setup);
}

json parse_line(const ProcessResult& r) { return json::parse(r.output, nullptr, false); }

// The records of one file as tvadm dump prints them, by record number.
std::map<int, json> records_of(const std::string& dir, int file) {
  DumpedFile d = dump_data_file(dir, file);
  EXPECT_EQ(d.error, "");
  return d.records;
}

TEST(ProductInstallation, BuildsWithASoundSampleCompany) {
  const std::string base = make_temp_dir("payinst");
  const std::string dir = base + "/inst";
  ProcessResult r = build(std::string(TV_SOURCE_DIR) + "/install", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  for (int index : {10, 15}) {
    ProcessResult check = run_tvadm(dir, {"check"}, index);
    EXPECT_EQ(check.status, 0) << "index " << index << ": " << check.output;
  }

  // Uncalculated pays, in pay-date order through index 15.
  const std::map<int, json> pays = records_of(dir, 13);
  ASSERT_EQ(pays.size(), 5u);
  ProcessResult walk = run_tvadm(dir, {"find", "--mode", "1"}, 15);
  ASSERT_EQ(walk.status, 0) << walk.output;
  std::istringstream found(walk.output);
  std::vector<int32_t> dates;
  for (std::string line; std::getline(found, line);) dates.push_back(json::parse(line)["key"][0].get<int32_t>());
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
  EXPECT_EQ(dates.front(), date_to_days("01.10.25"));
  EXPECT_EQ(dates.back(), date_to_days("01.17.25"));

  // Every list of every pay is linked both ways and ends where the pay says.
  const std::map<int, json> lines = records_of(dir, 14);
  const std::map<int, json> employees = records_of(dir, 1);
  bool hand_entered = false;
  for (const auto& [number, pay] : pays) {
    SCOPED_TRACE("pay " + std::to_string(number));
    EXPECT_EQ(pay["276"], 0);
    EXPECT_EQ(employees.at(pay["5"].get<int>())["16"], pay["16"]);
    hand_entered = hand_entered || pay["263"] == "Y";
    for (const auto& [first, last] : {std::pair{"8", "9"}, std::pair{"10", "11"}}) {
      int32_t prev = 0;
      int steps = 0;
      for (int32_t at = pay[first].get<int32_t>(); at != 0 && steps < 100; ++steps) {
        const json& line = lines.at(at);
        EXPECT_EQ(line["5"], number);
        EXPECT_EQ(line["7"], prev);
        prev = at;
        at = line["6"].get<int32_t>();
      }
      EXPECT_GT(steps, 0);
      EXPECT_EQ(pay[last], prev);
    }
  }
  EXPECT_TRUE(hand_entered);

  // Tax table 1 has marginal brackets; the control record its values.
  ProcessResult table = run_tvadm(dir, {"get", "--record", "1"}, 7);
  ASSERT_EQ(table.status, 0) << table.output;
  const json t = parse_line(table);
  EXPECT_EQ(t["337"][0], 10000.0);
  EXPECT_EQ(t["337"].size(), 15u);
  EXPECT_EQ(t["341"][1], 20.0);
  ProcessResult control = run_tvadm(dir, {"get", "--record", "0"}, 1);
  ASSERT_EQ(control.status, 0) << control.output;
  EXPECT_EQ(parse_line(control)["21"], 52);

  // Program 15's screens: the run parameters and the pay being calculated.
  ProcessResult screens = run_tvadm(dir, {"dump", "--source", dir + "/TVPRSCFM.DAT"}, 0);
  ASSERT_EQ(screens.status, 0) << screens.output;
  const json programs = json::parse(screens.output)["programs"];
  int params = 0, shown = 0;
  for (const json& e : programs[0]["entries"]) {
    if (e["type"] != "field") continue;
    if (e["screen"] == 1 && e["source"] == "V") ++params;
    if (e["screen"] == 2 && e["source"] == "D" && e["file"] == 13) ++shown;
  }
  EXPECT_EQ(params, 5);
  EXPECT_EQ(shown, 6);
}

// A small application whose file 2 has fields of every raw kind, in its
// data records and in its control record, and an index kept from the
// sample records.
const char* const INSTALLATION = R"({
  "paths": ["{install}/", "{install}/data/"],
  "stations": [{"number": 0, "name": "S0", "terminal": "xterm"}],
  "messages": [{"number": 1, "severity": "E", "text": "File or path not found."}],
  "applications": [{"id": "TVPR", "dictionary": "files.json", "companies": [
    {"code": "01", "name": "Raw Fields Co.", "data": "data.json"}]}]
})";
const char* const FILES = R"({"work_path": 1, "files": [
  {"number": 2, "path": 2, "capacity": 40, "indexes": [{"file": 3}],
   "groups": [
     {"group": 1, "fields": [{"number": 1, "type": "X", "length": 16}, {"number": 30, "type": "B"},
                             {"number": 31, "type": "A", "length": 24}]},
     {"group": 2, "fields": [{"number": 201, "type": "T", "length": 6, "key": "S"},
                             {"number": 202, "type": "A", "length": 40}, {"number": 203, "type": "X", "length": 4},
                             {"number": 204, "type": "B"}]}]},
  {"number": 3, "path": 2, "capacity": 40, "index_of": 2, "key": [201], "max_keys": 4}
]})";

class RawFields : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir("rawfields");
    source = base + "/src";
    std::filesystem::create_directories(source);
    write_file_text(source + "/installation.json", INSTALLATION);
    write_file_text(source + "/files.json", FILES);
  }
  // The sample records: record 1 given, then 24 more whose keys come in
  // no order, so that the index grows past one node.
  static std::string data() {
    std::string recs = R"({"201": "A1", "202": [1000, 5000.25], "203": "00ff10", "204": 255})";
    for (int i = 0; i < 24; ++i) recs += ",\n{\"201\": \"K" + std::to_string((i * 7) % 24 + 10) + "\"}";
    return R"({"files": [{"file": 2, "control": {"30": 7, "31": [1.5]}, "records": [)" + recs + "]}]}";
  }
  std::string base, source;
};

TEST_F(RawFields, SampleRecordsAndTheControlRecordRoundTrip) {
  write_file_text(source + "/data.json", data());
  const std::string dir = base + "/inst";
  ProcessResult r = build(source, dir);
  ASSERT_EQ(r.status, 0) << r.output;
  ProcessResult check = run_tvadm(dir, {"check"}, 3);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("25 keys"), std::string::npos) << check.output;

  ProcessResult got = run_tvadm(dir, {"get", "--record", "1"}, 2);
  ASSERT_EQ(got.status, 0) << got.output;
  EXPECT_EQ(parse_line(got),
            json::parse(R"({"201": "A1    ", "202": [1000.0, 5000.25, 0.0, 0.0, 0.0], "203": "00ff1000", "204": 255})"));

  // Doubles survive to the last bit; hex is taken in either case.
  ProcessResult put = run_tvadm(dir, {"put", "--record", "1"}, 2,
                                R"({"202": [0.1, -2.5e300, 1e-310, 3, 4], "203": "DEADbeef", "204": 0})");
  ASSERT_EQ(put.status, 0) << put.output;
  got = run_tvadm(dir, {"get", "--record", "1"}, 2);
  const json after = parse_line(got);
  EXPECT_EQ(after["202"], json::parse("[0.1, -2.5e300, 1e-310, 3.0, 4.0]"));
  EXPECT_EQ(after["202"][0].get<double>(), 0.1);
  EXPECT_EQ(after["203"], "deadbeef");
  EXPECT_EQ(after["204"], 0);

  // Record 0: its control fields, below them the header the record
  // manager keeps; a put leaves the header as it finds it.
  got = run_tvadm(dir, {"get", "--record", "0"}, 2);
  ASSERT_EQ(got.status, 0) << got.output;
  json control = parse_line(got);
  EXPECT_EQ(control["30"], 7);
  EXPECT_EQ(control["31"], json::parse("[1.5, 0.0, 0.0]"));
  const json header = control["1"];
  put = run_tvadm(dir, {"put", "--record", "0"}, 2, R"({"30": 9, "31": [2.5, 3.5, 4.5]})");
  ASSERT_EQ(put.status, 0) << put.output;
  control = parse_line(run_tvadm(dir, {"get", "--record", "0"}, 2));
  EXPECT_EQ(control["30"], 9);
  EXPECT_EQ(control["31"], json::parse("[2.5, 3.5, 4.5]"));
  EXPECT_EQ(control["1"], header);
  ProcessResult add = run_tvadm(dir, {"add"}, 2, "{\"201\": \"NEW\"}\n");
  ASSERT_EQ(add.status, 0) << add.output;
  EXPECT_EQ(add.output, "26\n");
  EXPECT_EQ(dump_data_file(dir, 2).header["record_count"], 26);
  EXPECT_EQ(parse_line(run_tvadm(dir, {"get", "--record", "0"}, 2))["30"], 9);

  struct Refused {
    std::string record, input, says;
  };
  const Refused refused[] = {
      {"1", R"({"202": [1, 2, 3, 4, 5, 6]})", "holds 5 numbers"},
      {"1", R"({"202": [1, "2"]})", "needs a list of numbers"},
      {"1", R"({"202": 1})", "needs a list of numbers"},
      {"1", R"({"203": "abc"})", "in hex"},
      {"1", R"({"203": "0011223344"})", "in hex"},
      {"1", R"({"203": "zz"})", "in hex"},
      {"1", R"({"204": 256})", "holds 0 to 255"},
      {"1", R"({"204": -1})", "holds 0 to 255"},
      {"0", R"({"1": "00"})", "lies in the file header"},
      {"0", R"({"201": "X"})", "not a field of the control record"},
  };
  const std::string before = read_file_text(dir + "/data/TVPR0102.DAT");
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.input);
    ProcessResult p = run_tvadm(dir, {"put", "--record", c.record}, 2, c.input);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.output.find(c.says), std::string::npos) << p.output;
  }
  EXPECT_EQ(read_file_text(dir + "/data/TVPR0102.DAT"), before);
}

TEST_F(RawFields, FaultySampleRecordsBuildNothing) {
  struct Case {
    std::string data, says;
  };
  const Case cases[] = {
      {R"({"files": [{"file": 3, "records": []}]})", "not a data file"},
      {R"({"files": [{"file": 2, "records": [{"999": 1}]}]})", "field 999 is not a group-2 field"},
      {R"({"files": [{"file": 2, "records": [{"204": 300}]}]})", "holds 0 to 255"},
      {R"({"files": [{"file": 2, "records": [{"202": [1, 2, 3, 4, 5, 6]}]}]})", "holds 5 numbers"},
      {R"({"files": [{"file": 2, "control": {"1": "00"}}]})", "lies in the file header"},
      {R"({"files": [{"file": 2, "records": [{"201": "A"}]}, {"file": 2}]})", "given twice"},
      {R"({"files": [{"file": 2, "records": [{"201": "A"}], "extra": 1}]})", "extra"},
      // Starts with six bytes FFh: it would read as a free record.
      {R"({"files": [{"file": 2, "records": [{"201": "\u00ff\u00ff\u00ff\u00ff\u00ff\u00ff"}]}]})", "read as free"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    write_file_text(source + "/data.json", c.data);
    const std::string dest = base + "/bad" + std::to_string(n++);
    ProcessResult r = build(source, dest);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("data.json"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  std::string many = R"({"files": [{"file": 2, "records": [{})";
  for (int i = 0; i < 40; ++i) many += ", {}";
  write_file_text(source + "/data.json", many + "]}]}");
  ProcessResult r = build(source, base + "/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("do not fit file 2 (capacity 40)"), std::string::npos) << r.output;
}

}  // namespace
