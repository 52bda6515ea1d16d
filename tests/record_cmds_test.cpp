// tvadm add, get, put and delete on the test installation, each tvadm a
// station of its own: values through the stored forms, refused input that
// changes nothing, a full file, indexes kept by puts, and a record another
// station holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;

constexpr int kLines = 14;       // PAY LINES: no index, capacity 100, records of 23 bytes
constexpr int kLineLength = 23;
constexpr int kPays = 13;        // PAYS: index 15 on pay date and employee number
constexpr int kEmployees = 1;    // EMPLOYEES: capacity 20, index 3

class RecordCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = build_test_installation("reccmd", &why);
    ASSERT_FALSE(dir.empty()) << why;
  }

  ProcessResult tvadm(const std::vector<std::string>& args, int file, const std::string& input = "") {
    return run_tvadm(dir, args, file, input);
  }
  json get(int record, int file = kLines) {
    ProcessResult r = tvadm({"get", "--record", std::to_string(record)}, file);
    EXPECT_EQ(r.status, 0) << r.output;
    json j = json::parse(r.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.output;
    return j;
  }
  std::string dump(int file) { return run_tvadm(dir, {"dump"}, file).output; }

  std::string dir;
};

TEST_F(RecordCommandsTest, AddGetPutAndDeleteGoThroughTheStoredForms) {
  ProcessResult added = tvadm({"add"}, kLines,
                              "{\"1401\": 7, \"1402\": \"E\", \"1404\": 12.34565, \"1405\": -0.00005}\n"
                              "\n"
                              "{\"1401\": 8, \"1403\": -2}\n");
  ASSERT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output, "1\n2\n");

  json one = get(1);
  EXPECT_EQ(one["1401"], 7);
  EXPECT_EQ(one["1402"], "E");
  EXPECT_EQ(one["1403"], 0) << "fields not given are 0";
  EXPECT_EQ(one["1404"].get<double>(), 12.3457);
  EXPECT_EQ(one["1405"].get<double>(), -0.0001);

  ProcessResult put = tvadm({"put", "--record", "1"}, kLines, "{\"1405\": 1234.56789, \"1403\": 9}");
  ASSERT_EQ(put.status, 0) << put.output;
  one = get(1);
  EXPECT_EQ(one["1405"].get<double>(), 1234.5679);
  EXPECT_EQ(one["1403"], 9);
  EXPECT_EQ(one["1401"], 7) << "fields not given are kept";
  EXPECT_EQ(one["1404"].get<double>(), 12.3457);
  EXPECT_EQ(get(2)["1403"], -2);

  ProcessResult del = tvadm({"delete", "--record", "2"}, kLines);
  ASSERT_EQ(del.status, 0) << del.output;
  DumpedFile d = dump_data_file(dir, kLines);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.header, json({{"next_free", 2}, {"record_count", 1}, {"capacity", 100}, {"high_water", 1}}));
  EXPECT_EQ(d.records.size(), 1u);

  const std::string before = dump(kLines);
  ProcessResult again = tvadm({"delete", "--record", "2"}, kLines);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(dump(kLines), before) << "deleting a free record changes nothing";
  ProcessResult free_get = tvadm({"get", "--record", "2"}, kLines);
  EXPECT_EQ(free_get.status, 1);
  EXPECT_NE(free_get.output.find("record 2 is free"), std::string::npos) << free_get.output;
}

TEST_F(RecordCommandsTest, RefusedInputChangesNothing) {
  ASSERT_EQ(tvadm({"add"}, kLines, "{\"1401\": 1}\n").status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string says;
  };
  const Case cases[] = {
      {{"add"}, "{\"9999\": 1}\n", "field 9999 is not a field of the data records"},
      {{"add"}, "{\"1402\": \"EE\"}\n", "holds 1 characters"},
      {{"add"}, "{\"1403\": 40000}\n", "holds -32768 to 32767"},
      {{"add"}, "{\"1403\": 1.5}\n", "needs a whole number"},
      {{"add"}, "{\"1404\": \"x\"}\n", "needs a number"},
      {{"add"}, "{\"1404\": 300000}\n", "(type F) holds at most"},
      {{"add"}, "[1, 2]\n", "a record is a JSON object"},
      {{"add"}, "{\"1401\": \n", "line 1: not a JSON object"},
      {{"add"}, "{\"1401\": -1, \"1402\": \"\xC3\xBF\", \"1403\": -1}\n", "read as free"},
      {{"put", "--record", "1"}, "{\"1402\": 5}", "needs a text"},
      {{"put", "--record", "1"}, "nonsense", "one JSON object"},
      {{"put", "--record", "200"}, "{\"1401\": 5}", "record 200 not changed: no such record (the file ends before it)"},
      {{"put", "--record", "0"}, "{\"1401\": 5}", "field 1401 is not a field of the control record"},
      {{"put", "--record", "0"}, "{\"1\": \"00\"}", "lies in the file header"},
      {{"put", "--record", "-1"}, "{\"1401\": 5}", "--record N"},
      {{"delete", "--record", "0"}, "", "--record N"},
      {{"delete"}, "", "--record N"},
  };
  const std::string before = dump(kLines);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.input);
    ProcessResult r = tvadm(c.args, kLines, c.input);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(dump(kLines), before);
  }
  // The lines before a refused one are added.
  ProcessResult partial = tvadm({"add"}, kLines, "{\"1401\": 2}\n{\"1401\": \"two\"}\n{\"1401\": 3}\n");
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.output.substr(0, 2), "2\n") << partial.output;
  EXPECT_NE(partial.output.find("line 2:"), std::string::npos) << partial.output;
  EXPECT_EQ(dump_data_file(dir, kLines).records.size(), 2u);
}

TEST_F(RecordCommandsTest, AFileTheDictionaryCannotOpenEndsTheCommandWithAnError) {
  // Where a program would chain to the module menu, the command ends with
  // its own error: a file the dictionary does not list, and a listed data
  // file that is not there.
  ASSERT_EQ(std::remove((dir + "/data/TVPR0114.DAT").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int file;
    std::string names;
  };
  const Case cases[] = {
      {{"get", "--record", "1"}, 77, "77"},          {{"delete", "--record", "1"}, 77, "77"},
      {{"dump"}, 77, "77"},                          {{"check"}, 77, "77"},
      {{"get", "--record", "1"}, kLines, "TVPR0114.DAT"}, {{"add"}, kLines, "TVPR0114.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.file));
    ProcessResult r = tvadm(c.args, c.file, "{}\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.names), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("SIGNAL"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("terminate"), std::string::npos) << r.output;
  }
}

TEST_F(RecordCommandsTest, FullFileRefusesTheAddAndKeepsItsIndex) {
  std::string input;
  std::string expected;
  for (int i = 1; i <= 21; ++i) {
    input += "{\"101\": \"E" + std::to_string(100 + i) + "\", \"102\": \"employee " + std::to_string(i) + "\"}\n";
    if (i <= 20) expected += std::to_string(i) + "\n";
  }
  ProcessResult r = tvadm({"add"}, kEmployees, input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(0, expected.size()), expected);
  EXPECT_NE(r.output.find("line 21: not added: no free record: the file, or an index of it, is full"), std::string::npos)
      << r.output;
  DumpedFile d = dump_data_file(dir, kEmployees);
  EXPECT_EQ(d.header["record_count"], 20);
  EXPECT_EQ(d.header["high_water"], 20);
  // Every record added has its key in the index, once.
  const std::string index = dump(3);
  int keys = 0;
  std::istringstream lines(index);
  for (std::string line; std::getline(lines, line);) {
    json node = json::parse(line, nullptr, false);
    if (node.is_object() && node.contains("count")) keys += node["count"].get<int>();
  }
  EXPECT_EQ(keys, 20) << index;
}

TEST_F(RecordCommandsTest, PutRebuildsTheKeysOfChangedKeyFieldsOnly) {
  ASSERT_EQ(tvadm({"add"}, kPays, "{\"1301\": 36526, \"1302\": \"000042\"}\n{\"1301\": 36527, \"1302\": \"000007\"}\n")
                .status,
            0);
  const std::string old_key = "\"00008eae303030303432";  // 36526, "000042"
  const std::string new_key = "\"00008eae303030303031";  // 36526, "000001"
  ASSERT_NE(dump(15).find(old_key), std::string::npos);

  const std::string before = read_file_text(dir + "/data/TVPR0115.DAT");
  ASSERT_EQ(tvadm({"put", "--record", "1"}, kPays, "{\"1303\": 99.5}").status, 0);
  EXPECT_EQ(read_file_text(dir + "/data/TVPR0115.DAT"), before) << "no key field changed";

  ASSERT_EQ(tvadm({"put", "--record", "1"}, kPays, "{\"1302\": \"000001\"}").status, 0);
  const std::string index = dump(15);
  EXPECT_EQ(index.find(old_key), std::string::npos) << index;
  EXPECT_NE(index.find(new_key), std::string::npos) << index;

  ASSERT_EQ(tvadm({"delete", "--record", "1"}, kPays).status, 0);
  EXPECT_EQ(dump(15).find(new_key), std::string::npos) << dump(15);
}

// The employee number is a key part ("P"): a rewrite never moves its key,
// so changing it would leave the old key in index 3.
TEST_F(RecordCommandsTest, PutRefusesAKeyFieldThatTheRewriteCannotMove) {
  ASSERT_EQ(tvadm({"add"}, kEmployees, "{\"101\": \"E00001\", \"102\": \"one\"}\n").status, 0);
  const std::string data = read_file_text(dir + "/data/TVPR0101.DAT");
  const std::string index = read_file_text(dir + "/data/TVPR0103.DAT");

  ProcessResult r = tvadm({"put", "--record", "1"}, kEmployees, "{\"102\": \"renamed\", \"101\": \"E00002\"}");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("field 101 is part of the key of index file 3"), std::string::npos) << r.output;
  EXPECT_TRUE(read_file_text(dir + "/data/TVPR0101.DAT") == data) << "the record changed";
  EXPECT_TRUE(read_file_text(dir + "/data/TVPR0103.DAT") == index) << "the index changed";

  // Giving the key part its present value, beside other fields, is a plain rewrite.
  ASSERT_EQ(tvadm({"put", "--record", "1"}, kEmployees, "{\"101\": \"E00001\", \"102\": \"renamed\"}").status, 0);
  EXPECT_EQ(get(1, kEmployees)["102"], "renamed" + std::string(23, ' '));
  ProcessResult check = tvadm({"check"}, 3);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(RecordCommandsTest, CommandsWaitWhileAnotherStationHoldsTheRecord) {
  ASSERT_EQ(tvadm({"add"}, kLines, "{\"1401\": 1}\n{\"1401\": 2}\n").status, 0);
  const std::string path = dir + "/data/TVPR0114.DAT";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"get", "--record", "2"}, ""},
      {{"put", "--record", "2"}, "{\"1403\": 5}"},
      {{"delete", "--record", "2"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    StationHold other(path, 2 * kLineLength, kLineLength, 1500);
    ASSERT_TRUE(other.held());
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_tvadm(dir, c.args, kLines, c.input, {{"TERMNO", "2"}});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << "did not wait for the other station";
  }
  DumpedFile d = dump_data_file(dir, kLines);
  EXPECT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.header["record_count"], 1);
}

}  // namespace
