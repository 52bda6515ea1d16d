// tvadm calc on the product installation's sample company (five pays of
// three employees): what it says of the pays it passes by, of an index it
// cannot trust and of output it cannot write.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_sample.h"
#include "tests/testsupport_tvinst.h"

namespace {

constexpr int kPays = 13;

using CalcCommandTest = SampleCompanyTest;

// A pay-date index whose first key names a record no pay can be: the run
// ends on it with a failure, never as an empty run that passes for done.
TEST_F(CalcCommandTest, ADamagedPayIndexEndsTheRunWithAFailure) {
  const std::string index_path = dir + "/data/TVPR0115.DAT";
  const std::string good = read_file_text(index_path);
  ASSERT_GT(good.size(), 32u);
  const auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(good[at + static_cast<size_t>(i)]);
    return v;
  };
  const uint32_t root = be(16, 4);
  const uint32_t height = be(20, 2);
  const uint32_t key_length = be(22, 2);
  const uint32_t capacity = be(8, 4);
  ASSERT_EQ(height, 1u) << "the sample's five pays fit one node";
  const size_t node_length = good.size() / (capacity + 1);
  const size_t first_key_record = root * node_length + 6 + key_length - 4;
  ASSERT_LT(first_key_record + 4, good.size());
  for (uint32_t record : {0u, 0xFFFFFFFBu, 0x80000000u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(static_cast<int32_t>(record));
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[first_key_record + static_cast<size_t>(i)] = static_cast<char>(record >> (24 - 8 * i));
    write_file_text(index_path, f);
    ProcessResult r = run_tvadm(dir, {"calc", "--start", "0", "--end", "73049"}, 0);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("damaged index"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"calculated\":0"), std::string::npos) << r.output;
  }
  write_file_text(index_path, good);
}

// Each pay's line is out as soon as the pay is marked; output that cannot be
// written ends the run with a failure after that pay.
TEST_F(CalcCommandTest, CalcThatCannotWriteItsOutputEndsWithAFailure) {
  ProcessSetup setup;
  setup.argv = {"/bin/sh", "-c",
                std::string("exec \"") + TV_ADM_PATH + "\" calc --start 0 --end 73049 --install \"" + dir +
                    "\" >/dev/full"};
  setup.cwd = dir;
  const ProcessResult r = run_process(setup);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("standard output cannot be written"), std::string::npos) << r.output;
  // The first pay was marked before its line failed; no later pay was taken.
  ProcessResult rest = run_tvadm(dir, {"calc", "--start", "0", "--end", "73049"}, 0);
  EXPECT_EQ(rest.status, 0) << rest.output;
  EXPECT_NE(rest.output.find("\"calculated\":4"), std::string::npos) << rest.output;
}

// Pays of the range whose employee cannot be had are passed by, each said
// once with its reason; --strict makes that a failure, and a sound company
// says nothing of the kind.
TEST_F(CalcCommandTest, CalcNamesEachPayItPassesByAndWhy) {
  const std::vector<std::string> calc = {"calc", "--start", "0", "--end", "73049"};
  ProcessResult clean = run_tvadm(dir, {"calc", "--start", "0", "--end", "73049", "--strict"}, 0);
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_EQ(clean.output.find("passed_by\":\""), std::string::npos) << clean.output;
  EXPECT_NE(clean.output.find("\"passed_by\":0"), std::string::npos) << clean.output;
  write_file_text(pays_path, pays_good);
  write_file_text(lines_path, lines_good);

  const std::string employees_path = dir + "/data/TVPR0101.DAT";
  const std::string employees_good = read_file_text(employees_path);
  // Pay 3 is employee 3's; pays 2 and 5 are pointed past the file and
  // before its first record.
  ASSERT_EQ(run_tvadm(dir, {"delete", "--record", "3"}, 1).status, 0);
  put(kPays, 2, "{\"5\": 999999}");
  put(kPays, 5, "{\"5\": -1}");
  ProcessResult r = run_tvadm(dir, calc, 0);
  EXPECT_EQ(r.status, 0) << r.output;
  struct Expected {
    int record;
    const char* reason;
  };
  for (const Expected& e : {Expected{2, "its employee record 999999 is beyond the employee file"},
                            Expected{3, "its employee record 3 is not in use"},
                            Expected{5, "its employee record number -1 names no employee"}}) {
    const std::string head = "{\"record\":" + std::to_string(e.record) + ",";
    const std::string tail = "\"passed_by\":\"" + std::string(e.reason) + "\"}";
    int said = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(head, 0) == 0 && line.find(tail) != std::string::npos) ++said;
    EXPECT_EQ(said, 1) << e.record << "\n" << r.output;
  }
  EXPECT_NE(r.output.find("\"passed_by\":3"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"calculated\":2"), std::string::npos) << r.output;

  write_file_text(pays_path, pays_good);
  write_file_text(lines_path, lines_good);
  put(kPays, 5, "{\"5\": 0}");
  r = run_tvadm(dir, {"calc", "--start", "0", "--end", "73049", "--strict"}, 0);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("its employee record number 0 names no employee"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--strict counts that as a failure"), std::string::npos) << r.output;
  write_file_text(employees_path, employees_good);
}

}  // namespace

namespace {

// A reversed range is refused before anything is read or written; a range
// typed in the wrong century shows it in the summary's four-digit years.
TEST_F(CalcCommandTest, AReversedRangeIsRefusedAndTheSummaryShowsTheRangesCenturies) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--start", "01.17.25", "--end", "01.10.25"}, "--start 01.17.25 (2025-01-17) is after --end 01.10.25 (2025-01-10)"},
      {{"--start", "01.10.25", "--end", "01/10/25"}, "(2025-01-10) is after --end 01/10/25 (1925-01-10)"},
      {{"--start", "73049", "--end", "0"}, "(2099-12-31) is after --end 0 (0000-00-00)"},
      {{"--start", "0", "--end", "73049", "--emp-first", "2", "--emp-last", "1"},
       "--emp-first \"2\" comes after --emp-last \"1\""},
  };
  const std::string pays_before = read_file_text(pays_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"calc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_tvadm(dir, args, 0);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\"calculated\""), std::string::npos) << "no run: " << r.output;
  }
  EXPECT_EQ(read_file_text(pays_path), pays_before);

  // The sample's pays are of 2025: a range of 1925 finds none, and says so.
  ProcessResult wrong_century = run_tvadm(dir, {"calc", "--start", "01/10/25", "--end", "01/17/25"}, 0);
  EXPECT_EQ(wrong_century.status, 0) << wrong_century.output;
  EXPECT_NE(wrong_century.output.find("{\"start\":\"1925-01-10\",\"end\":\"1925-01-17\",\"calculated\":0,"),
            std::string::npos)
      << wrong_century.output;
  ProcessResult right = run_tvadm(dir, {"calc", "--start", "01.10.25", "--end", "01.17.25"}, 0);
  EXPECT_EQ(right.status, 0) << right.output;
  EXPECT_NE(right.output.find("{\"start\":\"2025-01-10\",\"end\":\"2025-01-17\",\"calculated\":5,"), std::string::npos)
      << right.output;
}

}  // namespace
