// tvadm's exit statuses and where it says why: 0 done, 1 a failed
// operation, 2 a wrong command line, the reason always on standard error.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

// "result 7", "result -1": a result code left bare in a message.
bool has_bare_result(const std::string& text) {
  // The search resumes one byte past each hit, so a harmless "result " early in the text does not
  // hide a numbered one later. In "no result yet" the hit is followed by 'y' and the loop runs
  // out; in "x: result 5 (y)" it is followed by a digit.
  for (size_t at = text.find("result "); at != std::string::npos; at = text.find("result ", at + 1)) {
    // 7 is the length of "result ". The bounds are tested again after the minus sign, so a text
    // ending in "result " or "result -" is not read past its end.
    size_t d = at + 7;
    if (d < text.size() && text[d] == '-') ++d;
    if (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d]))) return true;
  }
  return false;
}

// "tvadm 2.4.0\n".
bool is_version_line(const std::string& text) {
  // rfind from position 0 can only match at the start, so this is a prefix test. It also turns
  // away an empty text before back() is reached, which must not be called on one.
  if (text.rfind("tvadm ", 0) != 0 || text.back() != '\n') return false;
  int parts = 1;
  bool digit_before = false;
  // Runs from behind the 6 bytes of "tvadm " to just before the final newline. For "2.4.0" each
  // dot follows a digit, so parts goes 1, 2, 3. A dot without a digit before it falls through to
  // the last branch, so "2..0" is refused.
  for (size_t i = 6; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && digit_before) {
      ++parts;
      digit_before = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digit_before = true;
    } else {
      return false;
    }
  }
  // The flag catches a version that stops at a dot: "2.4." reaches three parts but has no digit in
  // the last one.
  return parts == 3 && digit_before;
}

// All tests share one installation, built once before the first of them, and run tvadm on it as a
// separate process. A test that moves or changes one of its files has to put it back, or later
// tests see the difference.
class TvadmStatusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // The string is stored before the assertion, so the teardown has it to delete even when the
    // build failed. An empty directory name means failure, and why then holds the reason.
    dir_ = new std::string(build_test_installation("status", &why));
    ASSERT_FALSE(dir_->empty()) << why;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // tvadm with args, standard error kept apart.
  static ProcessResult tvadm(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // The program runs inside the installation with its path as argv[0] and the arguments after
    // it. Without separate_error the tests could not tell which stream a message went to.
    ProcessSetup setup;
    setup.argv = {TV_ADM_PATH};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.env = std::move(env);
    setup.cwd = *dir_;
    setup.separate_error = true;
    return run_process(setup);
  }

  // Static because the suite's set-up and teardown are static and run with no fixture object in
  // existence.
  static std::string* dir_;
};
std::string* TvadmStatusTest::dir_ = nullptr;

TEST_F(TvadmStatusTest, EveryFailureEndsNonZeroWithItsReasonOnStandardError) {
  const std::string inst = *dir_;
  const std::vector<std::string> file = {"--install", inst, "--app", "TVPR", "--company", "01"};
  // The command's own words, then the common options naming the file.
  auto with = [](const std::vector<std::string>& common, std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  // The dump cases without a usable record length name a file that does exist, so a missing file
  // cannot be the reason they fail.
  write_file_text(inst + "/work/RAW.BIN", std::string(40, 'x'));
  // The text in says is searched for anywhere in standard error, so a case gives only the part of
  // the message that matters.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string says;  // on standard error
  };
  // Several rows sit on a limit: file 100 is one past the highest number, and the record length of
  // 23 digits is too big for a 64-bit integer, so it must be refused as out of range and not wrap
  // to some valid value.
  const Case cases[] = {
      // The command line.
      {{}, {}, 2, "usage: tvadm COMMAND"},
      {{"frobnicate"}, {}, 2, "unknown command \"frobnicate\""},
      {{"get", "--nonsense"}, {}, 2, "unknown option --nonsense"},
      {{"calc", "--file", "3", "--start", "0", "--end", "1"}, {}, 2, "unknown option --file"},
      {{"build", "--install", inst, "a", "b"}, {}, 2, "unknown option --install"},
      {{"build", "only-one"}, {}, 2, "needs SOURCE and DEST"},
      {with(file, {"get", "--file", "1", "--record", "x"}), {}, 2, "--record N: \"x\" is not a number from 0 to"},
      {with(file, {"get", "--file", "100", "--record", "1"}), {}, 2, "--file N: \"100\" is not a number from 1 to 99"},
      {with(file, {"get", "--record", "1"}), {}, 2, "name the file with --app ID --company CC --file N"},
      {{"dump", inst + "/work/RAW.BIN", "--record-length", "99999999999999999999999"}, {}, 2,
       "--record-length N: \"99999999999999999999999\" is not a number from 1 to 65535"},
      {{"dump", inst + "/work/RAW.BIN"}, {}, 2, "give --record-length"},
      {{"calc", "--install", inst, "--start", "01.10.25"}, {}, 2, "give the pay dates"},
      {{"calc", "--install", inst, "--start", "x", "--end", "0"}, {}, 2, "--start: not a date"},
      {{"calc", "--install", inst, "--start", "73050", "--end", "0"}, {}, 2, "--start: not a date"},
      // The operation.
      {with(file, {"get", "--file", "1", "--record", "19"}), {}, 1, "record 19"},
      {{"dump", inst + "/NOPE.DAT"}, {}, 1, "NOPE.DAT"},
      {{"get", "--app", "TVPR", "--company", "01", "--file", "1", "--record", "1"}, {{"AUSER", "/nonexistent/"}}, 1,
       "Invalid Environment Variable \"AUSER\"."},
      {{"calc", "--start", "0", "--end", "1"}, {{"AUSER", "/nonexistent/"}, {"AFILES", inst + "/"}}, 1,
       "Invalid Environment Variable \"AUSER\"."},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // The rows share the same assertions, so the trace of the arguments is what tells a failing
    // row from the others.
    SCOPED_TRACE(line);
    ProcessResult r = tvadm(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    // Standard output is checked as well, because the search in standard error alone would also
    // pass if the message were printed on both streams.
    EXPECT_EQ(r.output.find("Invalid Environment"), std::string::npos) << r.output;
  }
}

TEST_F(TvadmStatusTest, MessagesNameTheFileItsPathAndTheCauseInWords) {
  const std::string inst = *dir_;
  const std::vector<std::string> common = {"--install", inst, "--app", "TVPR", "--company", "01"};
  auto on = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  // The employees' data file is moved away for the case that misses it.
  const std::string employees = inst + "/data/TVPR0101.DAT";
  struct Case {
    std::vector<std::string> args;
    bool without_employees;
    int status;
    std::string says;
  };
  // A missing file or record is a failed operation, status 1, while find on a data file is a wrong
  // command line, status 2. The expected paths are built from inst, so the message must show the
  // full path.
  const Case cases[] = {
      {{"dump", inst + "/NOPE.DAT"}, false, 1, "tvadm dump: cannot open " + inst + "/NOPE.DAT: no such file"},
      {on({"get", "--file", "55", "--record", "1"}), false, 1,
       "cannot open TVPR0155.DAT through the dictionary " + inst + "/TVPR01FR.DAT: the file is not in the dictionary"},
      {on({"get", "--file", "1", "--record", "1"}), true, 1,
       "cannot open TVPR0101.DAT (" + employees + "): no such file"},
      {on({"dump", "--file", "1"}), true, 1, "cannot open " + employees + ": no such file"},
      {on({"get", "--file", "1", "--record", "99"}), false, 1, "record 99: no such record (the file ends before it)"},
      {on({"find", "--file", "13"}), false, 2,
       "TVPR0113.DAT (" + inst + "/data/TVPR0113.DAT) is a data file, not an index (its indexes: --file 15)"},
      {on({"find", "--file", "14"}), false, 2, "TVPR0114.DAT (" + inst + "/data/TVPR0114.DAT) is a data file, not an index (it keeps no index)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    if (c.without_employees) {
      // An assertion and not an expectation: with the file still in place the command would run
      // under the wrong conditions and its result would mean nothing.
      ASSERT_EQ(std::rename(employees.c_str(), (employees + ".away").c_str()), 0);
    }
    ProcessResult r = tvadm(c.args);
    if (c.without_employees) {
      // The file returns before the next row runs; the row for record 99 reads this same file and
      // expects it to be there.
      ASSERT_EQ(std::rename((employees + ".away").c_str(), employees.c_str()), 0);
    }
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_FALSE(has_bare_result(r.error)) << "a bare result number: " << r.error;
  }
}

TEST_F(TvadmStatusTest, HelpAndVersionGoToStandardOutputWithStatus0) {
  ProcessResult version = tvadm({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(is_version_line(version.output)) << version.output;
  // The two helpers are tried on fixed texts too. One that accepted everything, or found nothing,
  // would let the other checks pass without testing anything; here "2.4" has only two parts.
  EXPECT_FALSE(is_version_line("tvadm 2.4\n"));
  EXPECT_TRUE(has_bare_result("x: result 5 (y)"));
  EXPECT_FALSE(has_bare_result("no result yet"));

  struct Case {
    std::vector<std::string> args;
    std::string shows, never;  // an option the help lists, one it must not
  };
  // In the last row the " N " after --record matters: plain "--record" would also be found inside
  // "--record-length N", which this help does list.
  const Case cases[] = {
      {{"calc", "-h"}, "--emp-first E", "--file"},
      {{"calc", "--help"}, "--company CC", "--app"},
      {{"build", "-h"}, "--help", "--install"},
      {{"get", "-h"}, "--record N", "--start"},
      {{"dump", "--help"}, "--record-length N", "--record N "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = tvadm(c.args);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_NE(r.output.find("usage: tvadm " + c.args[0]), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(c.never), std::string::npos) << r.output;
  }
}

}  // namespace
