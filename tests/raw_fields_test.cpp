// Fields of every type and of lengths the tool's own forms do not suit,
// through tvadm get and put: what get prints, put back, leaves every byte as
// it was, and the raw fields' hex carries their bytes to another record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kFile = 20;

struct FieldCase {
  int number;
  const char* type;
  int length;
  std::string first, second;  // the field's bytes in records 1 and 2
  json shown;                 // what get shows of record 1's bytes
  bool exact;                 // get's form carries the bytes to another record
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

const std::vector<FieldCase>& cases() {
  static const std::vector<FieldCase> c = {
      {2001, "I", 2, bytes({0x80, 0x01}), bytes({0x00, 0x07}), -32767, true},
      {2002, "J", 4, bytes({0xff, 0xff, 0xff, 0xfe}), bytes({0, 0, 0, 1}), -2, true},
      {2003, "L", 4, bytes({0x7f, 0xff, 0xff, 0xff}), bytes({0, 0, 0, 2}), 2147483647, true},
      {2004, "F", 4, bytes({0x80, 0, 0, 0}), bytes({0, 0, 0x27, 0x10}), -214748.3648, true},
      // Not a number: shown as null, which no other record can take.
      {2005, "D", 8, bytes({1, 0, 0, 0, 0, 0, 0xf8, 0x7f}), bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), nullptr, false},
      // A text with a NUL: shown up to it, as a program reads it.
      {2006, "T", 5, std::string("ab\0cd", 5), "vwxyz", "ab", false},
      {2007, "B", 1, bytes({0xc8}), bytes({0x01}), 200, true},
      {2008, "B", 6, bytes({0x00, 0x01, 0xff, 0x80, 0x41, 0x00}), bytes({9, 9, 9, 9, 9, 9}), "0001ff804100", true},
      {2009, "B", 4, bytes({0xde, 0xad, 0xbe, 0xef}), bytes({1, 2, 3, 4}), "deadbeef", true},
      {2010, "A", 16, bytes({0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0x80}), std::string(16, '\x11'),
       json::array({1.5, -0.0}), true},
      {2011, "A", 12, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), std::string(12, '\x22'),
       "0102030405060708090a0b0c", true},
      {2012, "A", 8, bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x7f}), std::string(8, '\x33'), "000000000000f07f", true},
      {2013, "X", 3, bytes({0x00, 0xff, 0x10}), bytes({7, 7, 7}), "00ff10", true},
      {2014, "T", 1, "Y", "N", "Y", true},
  };
  return c;
}

class RawFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = make_temp_dir("rawfields");
    ASSERT_FALSE(base.empty());
    const std::string source = base + "/source";
    fs::copy(std::string(TV_SOURCE_DIR) + "/tests/install", source, fs::copy_options::recursive);
    json files = json::parse(read_file_text(source + "/tvpr/files.json"));
    json fields = json::array();
    for (const FieldCase& c : cases()) fields.push_back({{"number", c.number}, {"type", c.type}, {"length", c.length}});
    files["files"].push_back({{"number", kFile},
                              {"name", "RAW FIELDS"},
                              {"path", 2},
                              {"capacity", 5},
                              {"groups",
                               {{{"group", 1}, {"fields", {{{"number", 1}, {"type", "X"}, {"length", 16}}}}},
                                {{"group", 2}, {"fields", fields}}}}});
    ASSERT_TRUE(write_file_text(source + "/tvpr/files.json", files.dump(2)));
    dir = base + "/inst";
    ProcessSetup build;
    build.argv = {TV_ADM_PATH, "build", source, dir};
    ProcessResult built = run_process(build);
    ASSERT_EQ(built.status, 0) << built.output;
    ASSERT_EQ(run_tvadm(dir, {"add"}, kFile, "{}\n{}\n").status, 0);

    data_path = dir + "/data/TVPR0120.DAT";
    for (const FieldCase& c : cases()) record_length += c.length;
    std::string file = read_file_text(data_path);
    ASSERT_GE(file.size(), 3 * record_length);
    size_t at = 0;
    for (const FieldCase& c : cases()) {
      ASSERT_EQ(c.first.size(), static_cast<size_t>(c.length)) << c.number;
      ASSERT_EQ(c.second.size(), static_cast<size_t>(c.length)) << c.number;
      file.replace(record_length + at, c.first.size(), c.first);
      file.replace(2 * record_length + at, c.second.size(), c.second);
      at += static_cast<size_t>(c.length);
    }
    ASSERT_TRUE(write_file_text(data_path, file));
  }

  json get(int record) {
    ProcessResult r = run_tvadm(dir, {"get", "--record", std::to_string(record)}, kFile);
    EXPECT_EQ(r.status, 0) << r.output;
    return json::parse(r.output, nullptr, false);
  }
  ProcessResult put(int record, const json& fields) {
    return run_tvadm(dir, {"put", "--record", std::to_string(record)}, kFile, fields.dump());
  }
  std::string field_bytes(int record, size_t field) const {
    size_t at = 0;
    for (size_t i = 0; i < field; ++i) at += static_cast<size_t>(cases()[i].length);
    return read_file_text(data_path).substr(record * record_length + at, static_cast<size_t>(cases()[field].length));
  }

  std::string dir, data_path;
  size_t record_length = 0;
};

TEST_F(RawFieldsTest, GetShowsRawFieldsInHexAtTheirFullLengthWhereTheToolsFormsDoNotFit) {
  const json one = get(1);
  for (const FieldCase& c : cases()) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.type + std::to_string(c.length));
    EXPECT_EQ(one[std::to_string(c.number)], c.shown);
  }
}

TEST_F(RawFieldsTest, WhatGetPrintsPutBackLeavesEveryByteAsItWas) {
  const std::string before = read_file_text(data_path);
  for (int record : {1, 2}) {
    SCOPED_TRACE(record);
    const json fields = get(record);
    ProcessResult r = put(record, fields);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file_text(data_path), before);
  }
}

TEST_F(RawFieldsTest, GetsFormCarriesTheBytesOfEveryExactFieldToAnotherRecord) {
  json exact = json::object();
  const json one = get(1);
  for (const FieldCase& c : cases())
    if (c.exact) exact[std::to_string(c.number)] = one[std::to_string(c.number)];
  ProcessResult r = put(2, exact);
  ASSERT_EQ(r.status, 0) << r.output;
  for (size_t i = 0; i < cases().size(); ++i) {
    const FieldCase& c = cases()[i];
    SCOPED_TRACE(std::to_string(c.number) + " " + c.type + std::to_string(c.length));
    EXPECT_EQ(field_bytes(2, i), c.exact ? c.first : c.second);
  }
}

TEST_F(RawFieldsTest, RawFieldsRefuseWhatIsNotTheirBytesInHex) {
  struct Case {
    json fields;
    const char* says;
  };
  const Case refused[] = {
      {{{"2008", 0}}, "field 2008 (type B) needs its bytes in hex (an even number of hex digits, at most 12)"},
      {{{"2008", "00010203040506"}}, "at most 12"},
      {{{"2009", "abc"}}, "field 2009 (type B) needs its bytes in hex"},
      {{{"2011", json::array({1.0})}}, "field 2011 (type A) needs its bytes in hex"},
      {{{"2007", 256}}, "holds 0 to 255"},
      {{{"2010", "zz"}}, "needs its bytes in hex"},
  };
  const std::string before = read_file_text(data_path);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.fields.dump());
    ProcessResult r = put(1, c.fields);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(read_file_text(data_path), before);
  }
  // A shorter hex fills the field from its start, the rest zero; the tool's
  // own forms take hex too.
  ProcessResult r = put(1, {{"2008", "ff"}, {"2007", "7f"}, {"2010", "000000000000f03f"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(field_bytes(1, 7), bytes({0xff, 0, 0, 0, 0, 0}));
  EXPECT_EQ(field_bytes(1, 6), bytes({0x7f}));
  const json one = get(1);
  EXPECT_EQ(one["2010"], json::array({1.0, 0.0}));
}

}  // namespace
