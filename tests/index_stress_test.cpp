// Several stations on one indexed file at once, each a process of its own
// (a driver running tvadm with its own TERMNO): adds, rewrites that change
// the key fields, and deletes of PAYS (file 13, index 15 on pay date and
// employee number, max_keys 4) for a bounded number of operations. Then
// tvadm check finds the index sound and a walk of it in either direction
// finds every surviving record exactly once, in key order.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;

constexpr int kPays = 13;
constexpr int kIndex = 15;
constexpr int kStations = 4;
constexpr int kOperations = 30;      // per station
constexpr int kAddsPerStation = 6;   // with the first records, within capacity 50
constexpr int kFirstRecords = 20;
constexpr int kRecordRange = 44;     // records rewritten and deleted: 1..44

std::string pay(int date, const std::string& employee) {
  return "{\"1301\": " + std::to_string(date) + ", \"1302\": \"" + employee + "\"}";
}

// One station's run; "" when every operation ended as it may, or what went
// wrong. A rewrite of a record another station deleted is refused ("free"),
// and deleting a free record changes nothing: both are fine here.
std::string station_run(const std::string& dir, int station) {
  std::mt19937 rng(static_cast<unsigned>(station) * 7919u);
  const std::map<std::string, std::string> env = {{"TERMNO", std::to_string(station)}};
  int adds = 0;
  for (int op = 0; op < kOperations; ++op) {
    const int date = 36526 + static_cast<int>(rng() % 4);
    const std::string employee = "E" + std::to_string(station) + std::to_string(rng() % 5);
    const std::string record = std::to_string(1 + rng() % kRecordRange);
    const auto what = static_cast<unsigned>(rng() % 10);
    ProcessResult r;
    std::string done;
    if (what < 3 && adds < kAddsPerStation) {
      ++adds;
      done = "add";
      r = run_tvadm(dir, {"add"}, kPays, pay(date, employee) + "\n", env);
    } else if (what < 7) {
      done = "put " + record;
      // A rewrite changes one key field or both.
      const std::string change = what == 4 ? "{\"1301\": " + std::to_string(date) + "}"
                                 : what == 5 ? "{\"1302\": \"" + employee + "\"}"
                                             : pay(date, employee);
      r = run_tvadm(dir, {"put", "--record", record}, kPays, change, env);
      if (r.status == 1 && r.output.find("it is free") != std::string::npos) continue;
    } else {
      done = "delete " + record;
      r = run_tvadm(dir, {"delete", "--record", record}, kPays, "", env);
    }
    if (r.status != 0) return "station " + std::to_string(station) + ", " + done + ": " + r.output;
  }
  return "";
}

TEST(IndexStress, StationsAddRewriteAndDeleteAndTheIndexStaysSound) {
  std::string why;
  const std::string dir = build_test_installation("idxstress", &why);
  ASSERT_FALSE(dir.empty()) << why;
  std::string first;
  for (int i = 0; i < kFirstRecords; ++i) first += pay(36526 + i % 4, "F" + std::to_string(i % 3)) + "\n";
  ProcessResult seeded = run_tvadm(dir, {"add"}, kPays, first);
  ASSERT_EQ(seeded.status, 0) << seeded.output;

  // Each station is a process of its own that runs its tvadm commands one
  // after another and leaves what went wrong in a file.
  std::vector<pid_t> drivers;
  for (int s = 1; s <= kStations; ++s) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string failure = station_run(dir, s);
      write_file_text(dir + "/station" + std::to_string(s) + ".log", failure);
      _exit(failure.empty() ? 0 : 1);
    }
    drivers.push_back(pid);
  }
  for (size_t i = 0; i < drivers.size(); ++i) {
    int status = 0;
    waitpid(drivers[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_file_text(dir + "/station" + std::to_string(i + 1) + ".log");
  }

  ProcessResult check = run_tvadm(dir, {"check"}, kIndex);
  EXPECT_EQ(check.status, 0) << check.output;

  DumpedFile data = dump_data_file(dir, kPays);
  ASSERT_EQ(data.error, "");
  EXPECT_EQ(data.header["record_count"], static_cast<int>(data.records.size()));
  std::vector<std::tuple<int, std::string, int>> survivors;
  for (const auto& [record, fields] : data.records)
    survivors.emplace_back(fields["1301"].get<int>(), fields["1302"].get<std::string>(), record);
  std::sort(survivors.begin(), survivors.end());
  std::vector<int> in_key_order;
  for (const auto& s : survivors) in_key_order.push_back(std::get<2>(s));
  ASSERT_FALSE(in_key_order.empty());

  auto walk = [&](const std::vector<std::string>& args) {
    std::vector<int> out;
    ProcessResult r = run_tvadm(dir, args, kIndex);
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line, nullptr, false);
      out.push_back(j.is_object() ? j["record"].get<int>() : -1);
    }
    return out;
  };
  EXPECT_EQ(walk({"find"}), in_key_order);
  EXPECT_EQ(walk({"find", "--mode", "-1"}), std::vector<int>(in_key_order.rbegin(), in_key_order.rend()));
}

}  // namespace
