// Stations adding, rewriting and deleting records of one indexed data file
// at once, one of them killed at a random moment, for a few seeded rounds.
// After every round: nothing a completed command reported is lost or
// doubled, tvadm check reports each inconsistency the files hold (found
// here from their bytes), and repair and rebuild leave them sound, every
// live record found once through the index.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

constexpr int kPays = 13;  // PAYS: capacity 50, index 15 kept on add and delete
constexpr int kIndex = 15;
constexpr int kRounds = 16;
constexpr int kStations = 3;  // the last one is the one killed

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

bool has(const ProcessResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// The data file from its bytes: record 1302 (bytes 4..9) carries each
// record's tag, 1303 (bytes 10..13, in ten-thousandths) its rewritten value.
struct Disk {
  int32_t next_free = 0, record_count = 0, capacity = 0, high_water = 0;
  std::map<int, std::string> live;  // record -> tag
  std::map<int, int32_t> value;     // record -> 1303 stored
  int lowest_free = 0, highest = 0;
};

Disk read_disk(const std::string& path) {
  Disk d;
  const std::string f = read_file_text(path);
  const size_t rl = f.size() / 51;
  d.next_free = static_cast<int32_t>(be32(f, 0));
  d.record_count = static_cast<int32_t>(be32(f, 4));
  d.capacity = static_cast<int32_t>(be32(f, 8));
  d.high_water = static_cast<int32_t>(be32(f, 12));
  for (int r = 1; r <= 50; ++r) {
    const std::string rec = f.substr(static_cast<size_t>(r) * rl, rl);
    if (rec.compare(0, 6, std::string(6, '\xFF')) == 0) {
      if (d.lowest_free == 0) d.lowest_free = r;
      continue;
    }
    d.live[r] = rec.substr(4, 6);
    d.value[r] = static_cast<int32_t>(be32(rec, 10));
    d.highest = r;
  }
  return d;
}

// A tvadm add of many records that is killed after delay_us: the numbers it
// printed are the additions it completed.
std::vector<int> killed_add(const std::string& dir, const std::string& input, int delay_us, bool* killed) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(in[1]);
    close(out[0]);
    char termno[] = "TERMNO=9";
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {termno, path, nullptr};
    std::vector<std::string> args = {TV_ADM_PATH, "add", "--install", dir, "--app", "TVPR",
                                     "--company", "01", "--file", "13"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(TV_ADM_PATH, argv.data(), envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The whole input at once: it fits the pipe, and the adds run from it.
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "input";
  close(in[1]);
  usleep(static_cast<useconds_t>(delay_us));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  *killed = WIFSIGNALED(status);
  std::string printed;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  std::vector<int> numbers;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) numbers.push_back(std::stoi(line));
  return numbers;
}

std::string tag_of(int n) {
  std::string digits = std::to_string(n % 100000);
  return "T" + std::string(5 - digits.size(), '0') + digits;
}

TEST(CrashRounds, AStationKilledMidwayLosesNothingCompletedAndEveryLeftoverIsFoundAndRepaired) {
  std::string why;
  const std::string dir = build_test_installation("crash", &why);
  ASSERT_FALSE(dir.empty()) << why;
  const std::string data_path = dir + "/data/TVPR0113.DAT";
  std::mt19937 rng(20261224);
  int next_tag = 1;

  // What completed commands reported: tag -> record for live records, the
  // tags deleted, the value each completed rewrite left.
  std::map<std::string, int> added;
  std::set<std::string> deleted;
  std::map<std::string, int32_t> rewritten;
  std::set<std::string> uncertain;  // the killed add's lines not reported
  int rounds_with_leftovers = 0;
  int refused = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each steady station works on records of its own: some deleted, some
    // rewritten (the value, and for some the key's date), then new ones
    // added; the killed station only adds.
    std::vector<std::pair<std::string, int>> mine;
    for (const auto& [tag, record] : added) mine.emplace_back(tag, record);
    std::shuffle(mine.begin(), mine.end(), rng);
    std::mutex lock;
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations - 1; ++s) {
      std::vector<std::pair<std::string, int>> work;
      for (size_t i = static_cast<size_t>(s); i < mine.size() && work.size() < 4; i += kStations - 1)
        work.push_back(mine[i]);
      std::string adds;
      std::vector<std::string> tags;
      for (int i = 0; i < 3; ++i) {
        tags.push_back(tag_of(next_tag++));
        adds += "{\"1301\": " + std::to_string(36526 + static_cast<int>(rng() % 5)) + ", \"1302\": \"" + tags.back() +
                "\"}\n";
      }
      const int32_t value = static_cast<int32_t>(rng() % 1000);
      stations.emplace_back([&, s, work, adds, tags, value] {
        const std::map<std::string, std::string> env = {{"TERMNO", std::to_string(s + 1)}};
        for (size_t i = 0; i < work.size(); ++i) {
          const auto& [tag, record] = work[i];
          if (i % 2 == 0) {
            ProcessResult r = run_tvadm(dir, {"delete", "--record", std::to_string(record)}, kPays, "", env);
            std::lock_guard<std::mutex> g(lock);
            // A command may be refused by what the killed station left (a
            // tree it was changing): then it did not complete, and whether
            // it changed anything is seen afterwards.
            added.erase(tag);
            rewritten.erase(tag);
            if (r.status == 0) {
              deleted.insert(tag);
            } else {
              uncertain.insert(tag);
              ++refused;
            }
          } else {
            std::string change = "{\"1303\": " + std::to_string(value) + ".0";
            if (i == 3) change += ", \"1301\": 36600";
            change += "}";
            ProcessResult r = run_tvadm(dir, {"put", "--record", std::to_string(record)}, kPays, change, env);
            std::lock_guard<std::mutex> g(lock);
            if (r.status == 0) {
              rewritten[tag] = value * 10000;
            } else {
              rewritten.erase(tag);
              ++refused;
            }
          }
        }
        ProcessResult r = run_tvadm(dir, {"add"}, kPays, adds, env);
        std::lock_guard<std::mutex> g(lock);
        if (r.status != 0) ++refused;
        std::istringstream lines(r.output);
        size_t i = 0;
        for (std::string line; std::getline(lines, line) && i < tags.size() && std::isdigit(line[0]); ++i)
          added[tags[i]] = std::stoi(line);
        for (; i < tags.size(); ++i) uncertain.insert(tags[i]);
      });
    }
    // The killed station: many additions, stopped a few milliseconds in.
    std::vector<std::string> killed_tags;
    std::string input;
    for (int i = 0; i < 20; ++i) {
      killed_tags.push_back(tag_of(next_tag++));
      input += "{\"1301\": " + std::to_string(36526 + static_cast<int>(rng() % 5)) + ", \"1302\": \"" +
               killed_tags.back() + "\"}\n";
    }
    bool killed = false;
    // An addition takes a fraction of a millisecond: the kill falls in the
    // start-up, among the additions or after the last one.
    const std::vector<int> numbers = killed_add(dir, input, 1500 + static_cast<int>(rng() % 4000), &killed);
    for (std::thread& t : stations) t.join();
    for (size_t i = 0; i < killed_tags.size(); ++i) {
      if (i < numbers.size())
        added[killed_tags[i]] = numbers[i];
      else
        uncertain.insert(killed_tags[i]);
    }

    // What the bytes say, against what check says.
    const Disk disk = read_disk(data_path);
    std::vector<std::string> expected;
    if (disk.record_count != static_cast<int32_t>(disk.live.size()))
      expected.push_back("TVPR0113.DAT: record_count " + std::to_string(disk.record_count) + " but " +
                         std::to_string(disk.live.size()) + " records are in use");
    if (disk.high_water != disk.highest)
      expected.push_back("TVPR0113.DAT: high_water " + std::to_string(disk.high_water) +
                         " but the highest record in use is " + std::to_string(disk.highest));
    if (disk.lowest_free != 0 && disk.next_free > disk.lowest_free)
      expected.push_back("TVPR0113.DAT: next_free " + std::to_string(disk.next_free) + " but record " +
                         std::to_string(disk.lowest_free) + " below it is free");
    ProcessResult check = run_tvadm(dir, {"check"}, kIndex);
    for (const std::string& line : expected) EXPECT_TRUE(has(check, line)) << line << "\n" << check.output;
    if (check.status == 0) {
      EXPECT_TRUE(expected.empty());
    } else {
      ++rounds_with_leftovers;
      ProcessResult repaired = run_tvadm(dir, {"repair"}, kPays);
      EXPECT_EQ(repaired.status, 0) << repaired.output;
      ProcessResult rebuilt = run_tvadm(dir, {"rebuild"}, kIndex);
      EXPECT_EQ(rebuilt.status, 0) << rebuilt.output;
      ProcessResult again = run_tvadm(dir, {"check"}, kIndex);
      ASSERT_EQ(again.status, 0) << check.output << "\nafter repair and rebuild:\n" << again.output;
    }
    EXPECT_EQ(run_tvadm(dir, {"check"}, kPays).status, 0);

    // Nothing completed is lost or doubled.
    const Disk after = read_disk(data_path);
    std::map<std::string, int> live_tags;
    for (const auto& [record, tag] : after.live) {
      EXPECT_EQ(live_tags.count(tag), 0u) << tag << " is in records " << live_tags[tag] << " and " << record;
      live_tags[tag] = record;
    }
    for (const auto& [tag, record] : added) {
      ASSERT_EQ(live_tags.count(tag), 1u) << tag << ", reported added as record " << record << ", is lost";
      EXPECT_EQ(live_tags[tag], record);
    }
    for (const std::string& tag : deleted) EXPECT_EQ(live_tags.count(tag), 0u) << tag << " was deleted";
    for (const auto& [tag, value] : rewritten) EXPECT_EQ(after.value.at(added[tag]), value) << tag;
    // An addition the killed station did not report may have been made,
    // once; from here on it is one of the records like the others.
    for (const std::string& tag : uncertain)
      if (live_tags.count(tag) != 0) added[tag] = live_tags[tag];
    uncertain.clear();
    // Every live record once through the index.
    ProcessResult walk = run_tvadm(dir, {"find"}, kIndex);
    std::multiset<int> through_index;
    size_t at = 0;
    while ((at = walk.output.find("\"record\":", at)) != std::string::npos)
      through_index.insert(std::stoi(walk.output.substr(at += 9)));
    std::multiset<int> live_records;
    for (const auto& entry : after.live) live_records.insert(entry.first);
    EXPECT_EQ(through_index, live_records) << walk.output;
    // Room for the next round.
    {
      for (auto it = added.begin(); it != added.end() && added.size() > 20;) {
        ProcessResult r = run_tvadm(dir, {"delete", "--record", std::to_string(it->second)}, kPays);
        ASSERT_EQ(r.status, 0) << r.output;
        deleted.insert(it->first);
        rewritten.erase(it->first);
        it = added.erase(it);
      }
    }
  }
  // The rounds are to hit the stations midway now and then, not only
  // between commands.
  std::printf("rounds that left something to repair: %d of %d; commands refused meanwhile: %d\n",
              rounds_with_leftovers, kRounds, refused);
}

}  // namespace
