// tvadm check --lists and repair --lists on the product installation's
// sample company: five pays whose earnings and deduction lists hold lines
// 1..27 of PAY LINES (pay 1: earnings 1-2-3, deductions 4-5-6-7; pay 2:
// earnings 8-9, deductions 10-11-12; ...). Each damage is made through
// tvadm put, add and delete, as a station stopped half-way through a list
// change would leave it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_sample.h"
#include "tests/testsupport_tvinst.h"

namespace {

constexpr int kPays = 13;
constexpr int kLines = 14;

bool has(const ProcessResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class LineListsTest : public SampleCompanyTest {
 protected:
  ProcessResult tvadm(const std::vector<std::string>& args, int file = kLines, const std::string& input = "") {
    return run_tvadm(dir, args, file, input);
  }
  // A line added for pay `pay` on no list; its record number.
  int add_stray_line(int pay) {
    ProcessResult r = tvadm({"add"}, kLines, "{\"5\": " + std::to_string(pay) + ", \"16\": \"000101\"}\n");
    EXPECT_EQ(r.status, 0) << r.output;
    return std::atoi(r.output.c_str());
  }
  bool line_in_use(int record) { return tvadm({"get", "--record", std::to_string(record)}).status == 0; }
};

TEST_F(LineListsTest, EveryDamageOfAListIsNamedWithItsPayAndLine) {
  for (int file : {kPays, kLines}) {
    ProcessResult sound = tvadm({"check", "--lists"}, file);
    ASSERT_EQ(sound.status, 0) << sound.output;
    EXPECT_TRUE(has(sound, "TVPR0114.DAT: the line lists are sound: 5 pays, 27 lines in use")) << sound.output;
  }

  struct Damage {
    int file;
    int record;  // 0: a stray line is added instead
    const char* fields;
  };
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    std::vector<const char*> says;  // every line reported
    int problems;
  };
  const Case cases[] = {
      {"a line on no list",
       {{kLines, 0, ""}},
       {"TVPR0114.DAT: line 28 is in use but on no pay's list (its field 5 names pay 2)"},
       1},
      {"a previous that does not name the line before",
       {{kLines, 2, R"({"7": 3})"}},
       {"pay 1, earnings list: line 2 follows line 1 but names line 3 as its previous (field 7)"},
       1},
      {"a next that skips a line",
       {{kLines, 1, R"({"6": 3})"}},
       {"pay 1, earnings list: line 3 follows line 1 but names line 2 as its previous (field 7)",
        "pay 1, earnings list: line 1 comes before line 2 but names line 3 as its next (field 6)"},
       2},
      {"a last line that is not the end",
       {{kPays, 1, R"({"9": 2})"}},
       {"pay 1, earnings list: the list ends at line 3 (its next is 0) but the pay's last earnings line (field 9) is 2"},
       1},
      {"a first line of 0 before a list",
       {{kPays, 2, R"({"10": 0})"}},
       {"pay 2, deduction list: its first deduction line (field 10) is 0 but its last is line 12"},
       1},
      {"a loop",
       {{kLines, 3, R"({"6": 1})"}},
       {"pay 1, earnings list: the next of line 3 is line 1 again: the list goes round in a loop"},
       1},
      {"a line naming another pay",
       {{kLines, 2, R"({"5": 2})"}},
       {"pay 1, earnings list: line 2 names pay 2 in its field 5"},
       1},
      {"a line reached from two lists",
       {{kLines, 3, R"({"6": 4})"}},
       {"pay 1, earnings list: line 4 follows line 3 but names line 0 as its previous (field 7)",
        "pay 1, earnings list: the list ends at line 7 (its next is 0) but the pay's last earnings line (field 9) is 3",
        "pay 1, deduction list: its first deduction line (field 10) is line 4, which is on pay 1's earnings list",
        "pay 1, deduction list: its last deduction line (field 11) is line 7, which is on pay 1's earnings list"},
       4},
      {"a link to a free record",
       {{kLines, 3, ""}},
       {"pay 1, earnings list: the next of line 2 is line 3, which is free",
        "pay 1, earnings list: its last earnings line (field 9) is line 3, which is free"},
       2},
      {"a link beyond the file",
       {{kLines, 2, R"({"6": 99999})"}},
       {"pay 1, earnings list: the next of line 2 is line 99999, outside the records of TVPR0114.DAT (1..10000)"},
       1},
      {"a link of the lowest record number there is",
       {{kLines, 9, R"({"7": -2147483648})"}, {kPays, 2, R"({"8": -2147483648})"}},
       {"pay 2, earnings list: its first earnings line (field 8) is line -2147483648, outside the records",
        "pay 2, earnings list: the previous of line 9 is line -2147483648, outside the records",
        "line 8 is in use but on no pay's list (its field 5 names pay 2, whose lists are broken"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Damage& d : c.damage) {
      if (d.record == 0) {
        EXPECT_EQ(add_stray_line(2), 28);
      } else if (std::string(d.fields).empty()) {
        ASSERT_EQ(tvadm({"delete", "--record", std::to_string(d.record)}, d.file).status, 0);
      } else {
        put(d.file, d.record, d.fields);
      }
    }
    for (int file : {kPays, kLines}) {
      ProcessResult r = tvadm({"check", "--lists"}, file);
      EXPECT_EQ(r.status, 1) << r.output;
      for (const char* line : c.says) EXPECT_TRUE(has(r, line)) << line << "\n" << r.output;
      const std::string verdict = "tvadm check: TVPR0114.DAT: " + std::to_string(c.problems) + " problem" +
                                  (c.problems == 1 ? "" : "s") + " on the line lists";
      EXPECT_TRUE(has(r, verdict)) << r.output;
    }
    write_file_text(pays_path, pays_good);
    write_file_text(lines_path, lines_good);
  }
}

TEST_F(LineListsTest, RepairFreesTheLinesOnNoListAndKeepsEveryLineOnOne) {
  const int stray = add_stray_line(3);
  ASSERT_EQ(stray, 28);
  ProcessResult mended = tvadm({"repair", "--lists"});
  ASSERT_EQ(mended.status, 0) << mended.output;
  EXPECT_TRUE(has(mended, "TVPR0114.DAT: freed 1 line on no pay's list: 28")) << mended.output;
  EXPECT_FALSE(line_in_use(stray));
  EXPECT_EQ(read_file_text(lines_path), lines_good) << "the record and the header as before the line was added";
  ProcessResult sound = tvadm({"check", "--lists"});
  EXPECT_EQ(sound.status, 0) << sound.output;

  // Behind a broken link line 3 is still on pay 1's list, reached from its
  // last end: it stays, with the link, while the line on no list goes.
  EXPECT_EQ(add_stray_line(0), 28);
  put(kLines, 2, R"({"6": 99999})");
  ProcessResult partly = tvadm({"repair", "--lists"});
  EXPECT_EQ(partly.status, 1) << partly.output;
  EXPECT_TRUE(has(partly, "freed 1 line on no pay's list: 28")) << partly.output;
  EXPECT_TRUE(has(partly, "1 problem on the lists left as they are")) << partly.output;
  EXPECT_TRUE(line_in_use(3));
  EXPECT_FALSE(line_in_use(28));
  ProcessResult header = tvadm({"check"});
  EXPECT_EQ(header.status, 0) << header.output;
  EXPECT_TRUE(has(header, "TVPR0114.DAT: sound: 27 records in use, high_water 27, next_free 28")) << header.output;
  put(kLines, 2, R"({"6": 3})");
  EXPECT_EQ(tvadm({"check", "--lists"}).status, 0);

  // A header a crash left behind is recounted before any line is freed.
  EXPECT_EQ(add_stray_line(1), 28);
  std::string f = read_file_text(lines_path);
  f[7] = 40;  // record_count
  write_file_text(lines_path, f);
  ProcessResult both = tvadm({"repair", "--lists"});
  EXPECT_EQ(both.status, 0) << both.output;
  EXPECT_TRUE(has(both, "header repaired: record_count 40 -> 28")) << both.output;
  EXPECT_EQ(read_file_text(lines_path), lines_good);
}

TEST_F(LineListsTest, APayAnotherStationHoldsIsPassedByAndNoLineIsFreedMeanwhile) {
  const int for_held = add_stray_line(1);
  const int for_free = add_stray_line(2);
  const size_t pay_length = pays_good.size() / 2001;
  {
    StationHold station(pays_path, static_cast<off_t>(pay_length), static_cast<off_t>(pay_length));
    ASSERT_TRUE(station.held());
    ProcessResult checked = tvadm({"check", "--lists"});
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_TRUE(has(checked, "pay 1 is held by another station: its lists were not walked")) << checked.output;
    EXPECT_TRUE(has(checked, "line " + std::to_string(for_free) + " is in use but on no pay's list")) << checked.output;
    EXPECT_FALSE(has(checked, "line 1 is in use")) << "a line of the held pay" << checked.output;
    EXPECT_FALSE(has(checked, "line " + std::to_string(for_held) + " is in use")) << checked.output;
    ProcessResult refused = tvadm({"repair", "--lists"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(has(refused, "none freed")) << refused.output;
    EXPECT_TRUE(has(refused, "held by another station were not walked")) << refused.output;
  }
  EXPECT_TRUE(line_in_use(1));
  EXPECT_TRUE(line_in_use(for_held));
  EXPECT_TRUE(line_in_use(for_free));
  ProcessResult repaired = tvadm({"repair", "--lists"});
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_TRUE(has(repaired, "freed 2 lines on no pay's list: 28, 29")) << repaired.output;
  EXPECT_EQ(read_file_text(lines_path), lines_good);
}

TEST_F(LineListsTest, ListsAreAskedOfThePayrollFilesOnly) {
  struct Case {
    std::vector<std::string> args;
    int file;
    const char* says;
  };
  const Case cases[] = {
      {{"check", "--lists"}, 1, "--lists checks the pays' line lists of TVPR: name its file 13 (pays) or 14"},
      {{"repair", "--lists"}, kPays, "--lists frees the lines of TVPR0114.DAT: name its file, --file 14"},
      {{"repair", "--lists"}, 15, "--lists frees the lines on no pay's list of TVPR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ProcessResult r = tvadm(c.args, c.file);
    EXPECT_EQ(r.status, 2) << r.output << " (a wrong command line)";
    EXPECT_TRUE(has(r, c.says)) << r.output;
  }
  EXPECT_EQ(read_file_text(pays_path), pays_good);
}

}  // namespace

// A station stopped in the middle of a pay: check names the pay and its
// station, repair puts it back from the journal before it looks for stray
// lines (the lines the pay had added are its own, not strays), and a run
// then calculates the pays as one that was never stopped.
TEST_F(LineListsTest, APayAStoppedStationLeftHalfDoneIsNamedAndPutBack) {
  const std::vector<std::string> calc = {"calc", "--start", "0", "--end", "73049"};
  const std::string log = dir + "/writes.log";
  ProcessSetup setup;
  setup.argv = {TV_CRASH_ADM_PATH};
  setup.argv.insert(setup.argv.end(), calc.begin(), calc.end());
  setup.argv.insert(setup.argv.end(), {"--install", dir});
  setup.cwd = dir;
  setup.env = {{"TV_WRITE_LOG", log}};
  const ProcessResult whole = run_process(setup);
  ASSERT_EQ(whole.status, 0) << whole.output;
  // The second write of the line file: the first pay's first change is in.
  int crash_at = 0;
  int line_writes = 0;
  std::istringstream calls(read_file_text(log));
  for (std::string line; std::getline(calls, line);) {
    if (line.find(" write ") != std::string::npos && line.find("TVPR0114.DAT") != std::string::npos &&
        ++line_writes == 2) {
      crash_at = std::atoi(line.c_str());
      break;
    }
  }
  ASSERT_GT(crash_at, 0) << read_file_text(log);
  write_file_text(pays_path, pays_good);
  write_file_text(lines_path, lines_good);

  setup.env = {{"TV_CRASH_AT", std::to_string(crash_at)}};
  ASSERT_EQ(run_process(setup).status, 137);
  ProcessResult r = tvadm({"check", "--lists"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "pay 1 was left half done by station 0, which has stopped")) << r.output;

  r = tvadm({"repair", "--lists"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "put back 1 pay a stopped station left half done")) << r.output;
  EXPECT_TRUE(has(r, "no line is on no pay's list; none freed")) << r.output;
  EXPECT_EQ(read_file_text(lines_path).substr(16), lines_good.substr(16)) << "the lines are not as before the run";
  r = tvadm({"check", "--lists"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(file_exists(dir + "/work/TVPR01.JNL"));
  EXPECT_FALSE(file_exists(dir + "/work/TVPR00WK.DAT"));

  r = run_tvadm(dir, calc, 0);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, whole.output);
}
