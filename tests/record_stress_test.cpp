// Several stations on one data file at once, each a process of its own:
// concurrent adds and deletes through tvadm, checked afterwards against the
// file's bytes; and a get without waiting of a record another station holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/hooks.h"
#include "screen/window.h"
#include "services/svc.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

constexpr int kLines = 14;  // PAY LINES: no index, capacity 100
constexpr size_t kLineLength = 23;
// Field 1401 (L) at byte 0 carries a tag of each record, field 1403 (I) at
// byte 5 the station that added it.
constexpr int32_t kSeedTag = 900000;

uint32_t be32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

std::vector<int32_t> numbers_printed(const std::string& output) {
  std::vector<int32_t> numbers;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    char* end = nullptr;
    const long n = std::strtol(line.c_str(), &end, 10);
    if (!line.empty() && *end == '\0') numbers.push_back(static_cast<int32_t>(n));
  }
  return numbers;
}

std::string add_input(int32_t first_tag, int count, int station) {
  std::string input;
  for (int i = 0; i < count; ++i)
    input += "{\"1401\": " + std::to_string(first_tag + i) + ", \"1403\": " + std::to_string(station) + "}\n";
  return input;
}

// The file as it lies on disk: its header and the records 1..capacity.
struct DiskFile {
  FileHeader header{};
  std::vector<std::string> records;  // [0] unused
  bool free(int32_t r) const {
    return records[static_cast<size_t>(r)].compare(0, FREE_MARK_SIZE, std::string(FREE_MARK_SIZE, '\xFF')) == 0;
  }
  int32_t tag(int32_t r) const { return static_cast<int32_t>(be32_at(records[static_cast<size_t>(r)], 0)); }
};

DiskFile read_disk_file(const std::string& path) {
  DiskFile f;
  const std::string bytes = read_file_text(path);
  if (bytes.size() < kLineLength) return f;
  f.header.next_free = static_cast<int32_t>(be32_at(bytes, 0));
  f.header.record_count = static_cast<int32_t>(be32_at(bytes, 4));
  f.header.capacity = static_cast<int32_t>(be32_at(bytes, 8));
  f.header.high_water = static_cast<int32_t>(be32_at(bytes, 12));
  f.records.emplace_back();
  for (int32_t r = 1; r <= f.header.capacity && (static_cast<size_t>(r) + 1) * kLineLength <= bytes.size(); ++r)
    f.records.push_back(bytes.substr(static_cast<size_t>(r) * kLineLength, kLineLength));
  return f;
}

TEST(RecordStress, ConcurrentAddsAndDeletesHandOutEachRecordOnceAndKeepTheCount) {
  std::string why;
  const std::string dir = build_test_installation("recstress", &why);
  ASSERT_FALSE(dir.empty()) << why;
  const std::string path = dir + "/data/TVPR0114.DAT";

  constexpr int kSeeds = 30;
  constexpr int kAdders = 4;
  constexpr int kAddsEach = 15;
  constexpr int kDeleters = 2;
  constexpr int kDeletesEach = 10;  // seeded records 1..20, each deleted once

  ProcessResult seeded = run_tvadm(dir, {"add"}, kLines, add_input(kSeedTag + 1, kSeeds, 0), {{"TERMNO", "9"}});
  ASSERT_EQ(seeded.status, 0) << seeded.output;
  std::vector<int32_t> expected_seeds;
  for (int32_t r = 1; r <= kSeeds; ++r) expected_seeds.push_back(r);
  ASSERT_EQ(numbers_printed(seeded.output), expected_seeds);

  std::vector<ProcessResult> adds(kAdders);
  std::vector<std::vector<ProcessResult>> deletes(kDeleters);
  std::vector<std::thread> stations;
  for (int a = 0; a < kAdders; ++a) {
    stations.emplace_back([&, a] {
      const int station = a + 1;
      adds[static_cast<size_t>(a)] = run_tvadm(dir, {"add"}, kLines, add_input(station * 1000, kAddsEach, station),
                                               {{"TERMNO", std::to_string(station)}});
    });
  }
  for (int d = 0; d < kDeleters; ++d) {
    stations.emplace_back([&, d] {
      const int station = kAdders + 1 + d;
      for (int i = 0; i < kDeletesEach; ++i) {
        const int32_t record = 1 + d + kDeleters * i;
        deletes[static_cast<size_t>(d)].push_back(
            run_tvadm(dir, {"delete", "--record", std::to_string(record)}, kLines, "",
                      {{"TERMNO", std::to_string(station)}}));
      }
    });
  }
  for (std::thread& t : stations) t.join();

  // Who was given which record, and what each record must now hold.
  std::map<int32_t, int32_t> tag_of;  // record -> tag
  for (int a = 0; a < kAdders; ++a) {
    const ProcessResult& r = adds[static_cast<size_t>(a)];
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<int32_t> given = numbers_printed(r.output);
    ASSERT_EQ(given.size(), static_cast<size_t>(kAddsEach)) << r.output;
    for (size_t i = 0; i < given.size(); ++i) {
      const int32_t tag = (a + 1) * 1000 + static_cast<int32_t>(i);
      EXPECT_TRUE(tag_of.emplace(given[i], tag).second) << "record " << given[i] << " handed out twice";
    }
  }
  for (const auto& list : deletes)
    for (const ProcessResult& r : list) ASSERT_EQ(r.status, 0) << r.output;
  const std::set<int32_t> deleted = [&] {
    std::set<int32_t> s;
    for (int32_t r = 1; r <= kDeleters * kDeletesEach; ++r) s.insert(r);
    return s;
  }();
  for (int32_t r = 1; r <= kSeeds; ++r) {
    if (deleted.count(r) == 0) {
      EXPECT_EQ(tag_of.count(r), 0u) << "seeded record " << r << ", still in use, handed out";
      tag_of.emplace(r, kSeedTag + r);
    }
  }

  const DiskFile f = read_disk_file(path);
  ASSERT_EQ(f.header.capacity, 100);
  ASSERT_EQ(f.records.size(), 101u) << "the file holds every record up to its capacity";
  int32_t live = 0;
  int32_t highest = 0;
  for (int32_t r = 1; r <= f.header.capacity; ++r) {
    const auto it = tag_of.find(r);
    if (it == tag_of.end()) {
      EXPECT_TRUE(f.free(r)) << "record " << r << " is in use but nobody was given it";
      continue;
    }
    EXPECT_FALSE(f.free(r)) << "record " << r;
    EXPECT_EQ(f.tag(r), it->second) << "record " << r << " holds another station's record";
    ++live;
    highest = r;
  }
  EXPECT_EQ(live, kSeeds - kDeleters * kDeletesEach + kAdders * kAddsEach);
  EXPECT_EQ(f.header.record_count, live);
  EXPECT_EQ(f.header.high_water, highest);
  EXPECT_GE(f.header.next_free, 1);
}

// The same with an index kept on add and delete (PAYS, index 15 on pay date
// and employee number): afterwards the index holds one key for each record
// in use, made of that record's fields, and no other.
TEST(RecordStress, ConcurrentAddsAndDeletesKeepTheIndexInStep) {
  std::string why;
  const std::string dir = build_test_installation("recstressix", &why);
  ASSERT_FALSE(dir.empty()) << why;
  constexpr int kPays = 13;
  constexpr int kSeeds = 10;
  constexpr int kAdders = 3;
  constexpr int kAddsEach = 8;
  auto pays = [](int first, int count) {
    std::string input;
    for (int i = first; i < first + count; ++i) {
      char employee[8];
      std::snprintf(employee, sizeof employee, "%06d", i);
      input += "{\"1301\": " + std::to_string(36526 + i % 3) + ", \"1302\": \"" + employee + "\"}\n";
    }
    return input;
  };
  ASSERT_EQ(run_tvadm(dir, {"add"}, kPays, pays(1, kSeeds)).status, 0);

  std::vector<ProcessResult> results(kAdders + 1);
  std::vector<std::thread> stations;
  for (int a = 0; a < kAdders; ++a)
    stations.emplace_back([&, a] {
      results[static_cast<size_t>(a)] = run_tvadm(dir, {"add"}, kPays, pays(100 * (a + 1), kAddsEach),
                                                  {{"TERMNO", std::to_string(a + 1)}});
    });
  stations.emplace_back([&] {
    for (int32_t record = 1; record <= kSeeds; record += 2) {
      ProcessResult r = run_tvadm(dir, {"delete", "--record", std::to_string(record)}, kPays, "", {{"TERMNO", "7"}});
      if (r.status != 0) results[kAdders] = r;
    }
  });
  for (std::thread& t : stations) t.join();
  for (int a = 0; a < kAdders; ++a) ASSERT_EQ(results[static_cast<size_t>(a)].status, 0) << results[static_cast<size_t>(a)].output;
  ASSERT_EQ(results[kAdders].output, "") << "a delete failed";

  // The keys a record in use must have: pay date, employee number, record.
  const std::string bytes = read_file_text(dir + "/data/TVPR0113.DAT");
  ASSERT_GE(bytes.size(), 16u);
  const size_t capacity = be32_at(bytes, 8);
  ASSERT_EQ(bytes.size() % (capacity + 1), 0u) << "the file holds every record up to its capacity";
  const size_t kPayLength = bytes.size() / (capacity + 1);
  std::multiset<std::string> expected;
  int32_t live = 0;
  for (size_t r = 1; (r + 1) * kPayLength <= bytes.size(); ++r) {
    const std::string rec = bytes.substr(r * kPayLength, kPayLength);
    if (rec.compare(0, FREE_MARK_SIZE, std::string(FREE_MARK_SIZE, '\xFF')) == 0) continue;
    ++live;
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (size_t i = 0; i < 10; ++i) {
      key += hex[static_cast<uint8_t>(rec[i]) >> 4];
      key += hex[static_cast<uint8_t>(rec[i]) & 15];
    }
    char number[9];
    std::snprintf(number, sizeof number, "%08zx", r);
    expected.insert(key + number);
  }
  EXPECT_EQ(live, kSeeds - (kSeeds + 1) / 2 + kAdders * kAddsEach);
  EXPECT_EQ(static_cast<int32_t>(be32_at(bytes, 4)), live) << "record_count";

  std::multiset<std::string> found;
  const ProcessResult index = run_tvadm(dir, {"dump"}, 15);
  ASSERT_EQ(index.status, 0) << index.output;
  std::istringstream lines(index.output);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json node = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(node.is_discarded()) << line;
    if (node.contains("header")) {
      EXPECT_EQ(node["header"]["damaged"], "N");
    }
    if (node.contains("keys")) {
      for (const auto& k : node["keys"]) found.insert(k.get<std::string>());
    }
  }
  EXPECT_EQ(found, expected) << index.output;
}

// Runs body in a child process of its own (a station using the record
// manager directly, on the host), with standard input empty and its output
// collected; the child's exit status and what it printed.
template <class Body>
ProcessResult in_station(Body body, int timeout_seconds) {
  ProcessResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    alarm(static_cast<unsigned>(timeout_seconds));
    _exit(body());
  }
  close(out[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(RecordStations, NoWaitGetOfARecordAnotherStationHoldsGives6AtOnceAndSaysNothing) {
  std::string why;
  const std::string dir = build_test_installation("recnowait", &why);
  ASSERT_FALSE(dir.empty()) << why;
  ASSERT_EQ(run_tvadm(dir, {"add"}, kLines, add_input(11, 2, 0)).status, 0);

  StationHold other(dir + "/data/TVPR0114.DAT", 2 * kLineLength, kLineLength);
  ASSERT_TRUE(other.held());
  // The station reads record 1, then record 2 without waiting. It would
  // hang (and be ended by its alarm) if it waited for the other station,
  // and a message would show on its output.
  const ProcessResult r = in_station(
      [&]() -> int {
        setenv("AUSER", (dir + "/").c_str(), 1);
        setenv("AFILES", (dir + "/").c_str(), 1);
        setenv("TERMNO", "3", 1);
        (void)sys_station();
        message_line_flag = 0;
        int16_t handle = -1;
        FileRequest files[] = {{-kLines, 0, OPEN_SHARED, &handle}, {0, 0, 0, nullptr}};
        if (dict_open_files("TVPR", "01", files) != 0 || handle < 0) return 10;
        int32_t record = 1;
        if (rec_op(2, &record, handle, REC_GET_NOWAIT) != 0) return 11;
        uint8_t* image = rec_buffer(handle);
        if (be32_at(std::string(reinterpret_cast<char*>(image), 4), 0) != 11) return 12;
        record = 2;
        const int16_t rc = rec_op(2, &record, handle, REC_GET_NOWAIT);
        if (rc != SVC_LOCKED) return 20 + (rc & 0x3F);
        if (message_line_flag != 0) return 13;
        if (be32_at(std::string(reinterpret_cast<char*>(image), 4), 0) != 11) return 14;  // buffer kept
        return 0;
      },
      20);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

}  // namespace
