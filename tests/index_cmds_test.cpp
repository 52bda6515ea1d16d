// tvadm check, rebuild and find on the pay-date index of the test
// installation (index 15 of PAYS, file 13: pay date and employee number,
// max_keys 4): a sound tree and trees damaged byte by byte, a rebuild that
// repairs them, and searches by prefix and in both directions.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host_platform.h"
#include "runtime/bytes.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;

constexpr int kPays = 13;
constexpr int kIndex = 15;
constexpr size_t kKeyLength = 14;  // date 4, employee 6, record 4
constexpr size_t kEntry = kKeyLength + 4;

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}
void put_be32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

struct Pay {
  int date;
  std::string employee;
  int record;
  bool operator<(const Pay& o) const {
    return std::tie(date, employee, record) < std::tie(o.date, o.employee, o.record);
  }
};

class IndexCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = build_test_installation("idxcmd", &why);
    ASSERT_FALSE(dir.empty()) << why;
    index_path = dir + "/data/TVPR0115.DAT";
    // 30 pays over three dates and three employees, so that equal key
    // fields are common; added in random order.
    std::mt19937 rng(15);
    const char* employees[] = {"A00001", "A00002", "B00001"};
    std::string input;
    for (int r = 1; r <= 30; ++r) {
      Pay p{36526 + static_cast<int>(rng() % 3), employees[rng() % 3], r};
      pays.push_back(p);
      input += "{\"1301\": " + std::to_string(p.date) + ", \"1302\": \"" + p.employee + "\"}\n";
    }
    ProcessResult added = run_tvadm(dir, {"add"}, kPays, input);
    ASSERT_EQ(added.status, 0) << added.output;
    std::sort(pays.begin(), pays.end());
  }

  ProcessResult tvadm(const std::vector<std::string>& args, int file = kIndex) { return run_tvadm(dir, args, file); }

  // The records find printed, in its order.
  static std::vector<int> records(const ProcessResult& r) {
    std::vector<int> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line, nullptr, false);
      out.push_back(j.is_object() && j.contains("record") ? j["record"].get<int>() : -1);
    }
    return out;
  }
  std::vector<int> expected(bool (*keep)(const Pay&)) const {
    std::vector<int> out;
    for (const Pay& p : pays)
      if (keep(p)) out.push_back(p.record);
    return out;
  }

  // The index file's bytes and its layout.
  std::string index() const { return read_file_text(index_path); }
  static size_t node_length(const std::string& f) { return f.size() / (be32(f, 8) + 1); }
  static size_t node_at(const std::string& f, uint32_t n) { return n * node_length(f); }
  static uint32_t child(const std::string& f, uint32_t n, int i) {
    const size_t at = node_at(f, n);
    return be32(f, i == 0 ? at + 2 : at + 6 + static_cast<size_t>(i - 1) * kEntry + kKeyLength);
  }
  static uint32_t leftmost_leaf(const std::string& f) {
    uint32_t n = be32(f, 16);
    for (uint32_t level = 1; level < (uint32_t{static_cast<uint8_t>(f[20])} << 8 | static_cast<uint8_t>(f[21])); ++level)
      n = child(f, n, 0);
    return n;
  }

  std::string dir, index_path;
  std::vector<Pay> pays;  // in key order
};

TEST_F(IndexCommandsTest, CheckFindsTheBuiltTreeSoundAndEveryDamageOfIt) {
  ProcessResult sound = tvadm({"check"});
  ASSERT_EQ(sound.status, 0) << sound.output;
  EXPECT_NE(sound.output.find("TVPR0115.DAT: sound: 30 keys"), std::string::npos) << sound.output;
  const std::string good = index();
  ASSERT_GE(good[21], 2) << "a tree of more than one level";

  struct Case {
    const char* name;
    void (*damage)(std::string& f);
    const char* says;
  };
  const Case cases[] = {
      {"two keys of a leaf swapped",
       [](std::string& f) {
         const size_t at = node_at(f, leftmost_leaf(f)) + 6;
         std::swap_ranges(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + kKeyLength),
                          f.begin() + static_cast<long>(at + kEntry));
       },
       ": key 2 "},
      {"a separator out of order across the tree",
       [](std::string& f) { f[node_at(f, be32(f, 16)) + 6] = static_cast<char>(0xFF); },
       "is below a key before it in the tree's order"},
      {"record_count one too many", [](std::string& f) { put_be32(f, 4, be32(f, 4) + 1); }, "record_count"},
      {"a free node not marked free",
       [](std::string& f) {
         for (uint32_t n = 1;; ++n)
           if (static_cast<uint8_t>(f[node_at(f, n)]) == 0xFF) {
             f[node_at(f, n)] = 0;
             break;
           }
       },
       "is not in the tree and not marked free"},
      {"a subtree reached twice",
       [](std::string& f) {
         const size_t root = node_at(f, be32(f, 16));
         put_be32(f, root + 6 + kKeyLength, child(f, be32(f, 16), 0));
       },
       "is reached a second time"},
      {"a leaf holding too few keys",
       [](std::string& f) { f[node_at(f, leftmost_leaf(f)) + 1] = 1; },
       "fewer than half of max_keys"},
      {"a height one too high", [](std::string& f) { f[21] = static_cast<char>(f[21] + 1); }, "a leaf above level"},
      {"the damaged mark", [](std::string& f) { f[28] = 'Y'; }, "the index is marked damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = good;
    c.damage(f);
    write_file_text(index_path, f);
    ProcessResult r = tvadm({"check"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tvadm check: TVPR0115.DAT: "), std::string::npos) << r.output;
  }
  write_file_text(index_path, good);

  // A record freed behind the index's back leaves its key in the tree, and
  // a record that appears without one is missing from it.
  const std::string data_path = dir + "/data/TVPR0113.DAT";
  const std::string data = read_file_text(data_path);
  const size_t record_length = data.size() / 51;
  std::string freed = data;
  std::fill_n(freed.begin() + static_cast<long>(7 * record_length), 6, '\xFF');
  write_file_text(data_path, freed);
  ProcessResult extra = tvadm({"check"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_NE(extra.output.find("of record 7 is in the tree but not a key of a live record"), std::string::npos)
      << extra.output;
  std::string appeared = data;
  appeared.replace(31 * record_length, record_length, data.substr(1 * record_length, record_length));
  write_file_text(data_path, appeared);
  ProcessResult missing = tvadm({"check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("of record 31 is not in the tree"), std::string::npos) << missing.output;
}

TEST_F(IndexCommandsTest, RebuildRestoresADamagedTreeFromTheRecords) {
  std::string f = index();
  const uint32_t root = be32(f, 16);
  put_be32(f, node_at(f, root) + 6 + kKeyLength, child(f, root, 0));  // a subtree lost
  put_be32(f, 4, 1);
  f[28] = 'Y';
  write_file_text(index_path, f);
  ASSERT_EQ(tvadm({"check"}).status, 1);
  ProcessResult refused = tvadm({"find"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("damaged"), std::string::npos) << refused.output;

  {
    // Not while another station has the index open.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
      const int fd = open(index_path.c_str(), O_RDWR);
      const char ok = fd >= 0 && host_share_lock(fd, false) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ProcessResult busy = tvadm({"rebuild"});
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.output.find("no station may have it open"), std::string::npos) << busy.output;
    EXPECT_EQ(index(), f) << "nothing written";
  }

  ProcessResult rebuilt = tvadm({"rebuild"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
  EXPECT_NE(rebuilt.output.find("rebuilt from TVPR0113.DAT: 30 keys"), std::string::npos) << rebuilt.output;
  const std::string after = index();
  EXPECT_EQ(after[28], 'N');
  ProcessResult sound = tvadm({"check"});
  EXPECT_EQ(sound.status, 0) << sound.output;
  EXPECT_EQ(records(tvadm({"find"})), expected([](const Pay&) { return true; }));

  // The rebuilt index is the system's again: adds and deletes keep it.
  ASSERT_EQ(run_tvadm(dir, {"delete", "--record", "5"}, kPays).status, 0);
  ASSERT_EQ(run_tvadm(dir, {"add"}, kPays, "{\"1301\": 1, \"1302\": \"Z\"}\n").status, 0);
  EXPECT_EQ(tvadm({"check"}).status, 0);
  EXPECT_EQ(records(tvadm({"find", "--key", "[1]"})), std::vector<int>{5});
}

TEST_F(IndexCommandsTest, AKeyNamingARecordNoneCanBeIsReportedByCheckAndFind) {
  const std::string good = index();
  // Numbers that idx_find's answers could be mistaken for: none, a code,
  // and the one whose negation does not fit.
  for (uint32_t record : {0u, 0xFFFFFFFBu, 0x80000000u}) {
    const std::string number = std::to_string(static_cast<int32_t>(record));
    SCOPED_TRACE(number);
    std::string f = good;
    put_be32(f, node_at(f, leftmost_leaf(f)) + 6 + kKeyLength - 4, record);
    write_file_text(index_path, f);
    ProcessResult found = tvadm({"find", "--mode", "1"});
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_NE(found.output.find("TVPR0115.DAT: a key names record " + number + ", which no record can be"),
              std::string::npos)
        << found.output;
    ProcessResult checked = tvadm({"check"});
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("of record " + number + " is in the tree but not a key of a live record"),
              std::string::npos)
        << checked.output;
  }
}

TEST_F(IndexCommandsTest, FindSearchesByPrefixAndWalksBothWays) {
  const Pay& first = pays.front();
  const Pay& tenth = pays[9];
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> records;
  };
  std::vector<int> all = expected([](const Pay&) { return true; });
  std::vector<int> after_tenth(all.begin() + 10, all.end());
  std::vector<int> before_tenth(all.rend() - 9, all.rend());
  const Case cases[] = {
      {"every key", {"find"}, all},
      {"one date", {"find", "--key", "[36527]"}, expected([](const Pay& p) { return p.date == 36527; })},
      {"a date and a shortened text",
       {"find", "--key", "[36528, \"A\"]"},
       expected([](const Pay& p) { return p.date == 36528 && p.employee[0] == 'A'; })},
      {"the same prefix in hex", {"find", "--hex", "00008eb041"},
       expected([](const Pay& p) { return p.date == 36528 && p.employee[0] == 'A'; })},
      {"forwards from a whole key",
       {"find", "--mode", "1", "--key",
        "[" + std::to_string(tenth.date) + ", \"" + tenth.employee + "\", " + std::to_string(tenth.record) + "]"},
       after_tenth},
      {"backwards from a whole key",
       {"find", "--mode", "-1", "--key",
        "[" + std::to_string(tenth.date) + ", \"" + tenth.employee + "\", " + std::to_string(tenth.record) + "]"},
       before_tenth},
      {"backwards from the end, three", {"find", "--mode", "-1", "--count", "3"},
       std::vector<int>(all.rbegin(), all.rbegin() + 3)},
      {"forwards from nothing, two", {"find", "--mode", "1", "--count", "2"}, {all[0], all[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = tvadm(c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(records(r), c.records) << r.output;
  }
  // A key as its field values and its bytes.
  ProcessResult one = tvadm({"find", "--count", "1"});
  char hex[64];
  int at = std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(first.date));
  for (char ch : first.employee) at += std::snprintf(hex + at, sizeof hex - static_cast<size_t>(at), "%02x", ch);
  std::snprintf(hex + at, sizeof hex - static_cast<size_t>(at), "%08x", static_cast<unsigned>(first.record));
  EXPECT_EQ(json::parse(one.output, nullptr, false),
            json({{"record", first.record}, {"key", {first.date, first.employee}}, {"hex", hex}}))
      << one.output;
}

TEST_F(IndexCommandsTest, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    int file;
    const char* says;
    int status;  // 2: the command line is wrong; 1: the operation failed
  };
  const Case cases[] = {
      {{"find", "--key", "[40000]"}, kIndex, "no key found", 1},
      {{"find", "--mode", "2"}, kIndex, "--mode is 0", 2},
      {{"find", "--key", "{\"1301\": 1}"}, kIndex, "--key needs a JSON array", 2},
      {{"find", "--key", "[1, \"A\", 3, 4]"}, kIndex, "--key needs a JSON array", 2},
      {{"find", "--key", "[\"x\"]"}, kIndex, "key field 1301 (type J) needs a whole number", 2},
      {{"find", "--key", "[1, \"A\", 3]", "--hex", "00"}, kIndex, "not both", 2},
      {{"find", "--hex", "0g"}, kIndex, "--hex needs", 2},
      {{"find", "--count", "0"}, kIndex, "--count N: \"0\" is not a number from 1 up", 2},
      {{"find", "--count", "99999999999999999999999"}, kIndex, "is not a number from 1 up", 2},
      {{"repair"}, kIndex, "is an index; repair names a data file", 2},
      {{"rebuild"}, 99, "is not in the dictionary", 1},
      {{"check", "--app", "TVPR"}, 0, "name the file with --app ID --company CC --file N", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ProcessResult r = tvadm(c.args, c.file);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

}  // namespace
