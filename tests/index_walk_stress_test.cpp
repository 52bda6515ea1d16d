// Walks of an index by one station while other stations insert and delete
// keys between its steps, each station a process of its own working on the
// host's files and locks. Walks taken while the changing stations wait (they
// hold the data file's record 0 for every change, and so does the walker for
// each step) must give at every step what a descent from the root gives at
// that moment; walks taken while they change the tree must still step in
// key order through every key that stayed in it all along.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "records/index.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"
#include "runtime/hooks.h"
#include "tests/process.h"

namespace {

using idxfix::Bytes;
using idxfix::key32;

constexpr int kIndex = 2;
constexpr int kStable = 300;      // keys of even values, in the tree throughout
constexpr int kChangers = 3;
constexpr int kChanges = 1500;    // per changing station
constexpr uint16_t kKeyLength = 8;

// Starts the run time on the host in a station of its own and opens the
// data file and `opens` opens of the index; 0, or why not.
int open_station(const std::string& dir, int station, int16_t* data, std::vector<int16_t>* index,
                 int opens) {
  setenv("AUSER", dir.c_str(), 1);
  setenv("AFILES", dir.c_str(), 1);
  setenv("TERMNO", std::to_string(station).c_str(), 1);
  (void)sys_station();
  message_line_flag = 1;
  index->assign(static_cast<size_t>(opens), -1);
  std::vector<FileRequest> req = {{-1, 0, OPEN_SHARED, data}};
  for (int16_t& h : *index) req.push_back({-kIndex, 0, OPEN_SHARED, &h});
  req.push_back({0, 0, 0, nullptr});
  if (dict_open_files("TVPR", "01", req.data()) != 0 || *data < 0) return 10;
  for (int16_t h : *index)
    if (h < 0) return 11;
  return 0;
}

// Runs body as a station process of its own; its exit status comes back
// through finish, what went wrong in the station's log.
template <class Body>
pid_t start_station(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    _exit(body());
  }
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int fail(const std::string& log, const std::string& what) {
  write_file_text(log, what);
  return 1;
}

std::string key_text(const Bytes& k) {
  return std::to_string(idxfix::rd32(&k[0])) + "/" + std::to_string(idxfix::rd32(&k[4]));
}

// A changing station: inserts keys of odd values and deletes them again,
// each change under the data file's record 0.
int change_run(const std::string& dir, int station) {
  int16_t data = -1;
  std::vector<int16_t> index;
  const std::string log = dir + "station" + std::to_string(station) + ".log";
  if (int rc = open_station(dir, station, &data, &index, 1); rc != 0) return fail(log, "cannot open");
  std::mt19937 rng(static_cast<unsigned>(station));
  std::vector<Bytes> mine;
  for (int i = 0; i < kChanges; ++i) {
    (void)hdr_lock_wait(data);
    int16_t rc = 0;
    if (mine.empty() || rng() % 5 < 3) {
      const auto value = static_cast<uint32_t>(2 * (rng() % kStable) + 1);
      mine.push_back(key32(value, static_cast<uint32_t>(station * 100000 + i + 1)));
      rc = bt_insert(mine.back().data(), index[0]);
    } else {
      const size_t at = rng() % mine.size();
      Bytes k = mine[at];
      mine[at] = mine.back();
      mine.pop_back();
      rc = bt_delete(k.data(), index[0]);
    }
    rec_unlock(0, data);
    if (rc != 0) return fail(log, "change " + std::to_string(i) + ": result " + std::to_string(rc));
    usleep(50);
  }
  return 0;
}

// The walking station: walks in both directions until told to stop, every
// other pair of walks step by step under the changers' lock and checked
// against a descent on a second open, the others among the changes.
int walk_run(const std::string& dir, int station) {
  int16_t data = -1;
  std::vector<int16_t> index;
  const std::string log = dir + "station" + std::to_string(station) + ".log";
  if (int rc = open_station(dir, station, &data, &index, 2); rc != 0) return fail(log, "cannot open");
  const int16_t walker = index[0], reference = index[1];
  int compared = 0;
  for (int walk = 0; walk < 4 || !file_exists(dir + "stop"); ++walk) {
    const bool backwards = walk % 2 == 1;
    const bool locked = walk / 2 % 2 == 0;
    const int16_t mode = backwards ? IDX_PREV : IDX_NEXT;
    const std::string where = "walk " + std::to_string(walk) + (backwards ? " backwards" : " forwards");
    Bytes k(kKeyLength, backwards ? 0xFF : 0x00);
    int stable = 0;
    for (int step = 0;; ++step) {
      const Bytes at = k;
      if (locked) (void)hdr_lock_wait(data);
      const int32_t r = idx_find(k.data(), kKeyLength, mode, walker);
      if (locked) {
        Bytes d = at;
        idx_walk_forget(reference);
        const int32_t rd = idx_find(d.data(), kKeyLength, mode, reference);
        rec_unlock(0, data);
        // The lock was just let go: give the changers their turn, so that
        // the tree changes between the steps.
        usleep(100);
        if (r != rd || k != d)
          return fail(log, where + ", step " + std::to_string(step) + " from " + key_text(at) + ": " +
                               std::to_string(r) + " " + key_text(k) + ", a descent " + std::to_string(rd) +
                               " " + key_text(d));
        ++compared;
      }
      if (r == IDX_FIND_NONE) break;
      if (r < 0) return fail(log, where + ": result " + std::to_string(r));
      if (step > 0 && (backwards ? !(k < at) : !(at < k)))
        return fail(log, where + ": " + key_text(k) + " after " + key_text(at));
      const uint32_t value = idxfix::rd32(&k[0]);
      if (value % 2 == 0) {
        // The stable keys come in their order, none left out.
        const int expected = backwards ? kStable - 1 - stable : stable;
        if (value != static_cast<uint32_t>(2 * expected))
          return fail(log, where + ": " + key_text(k) + " where " + std::to_string(2 * expected) + " was due");
        ++stable;
      }
    }
    if (stable != kStable) return fail(log, where + ": " + std::to_string(stable) + " stable keys");
  }
  return compared > 0 ? 0 : fail(log, "nothing compared");
}

TEST(IndexWalkStations, StepsMatchADescentWhileOtherStationsChangeTheTreeBetweenThem) {
  const std::string dir = make_temp_dir("idxwalk") + "/";
  ASSERT_NE(dir, "/");
  idxfix::InstallLayout s;
  s.fields = {{11, 'J', 4, 'S'}};
  s.indexes = {{kIndex, 'P', {11}, 4, 0, 2000}};
  idxfix::write_install(dir, s);

  // The stable keys go in first, from a station that is done before the
  // others start.
  const pid_t seeder = start_station([&]() -> int {
    int16_t data = -1;
    std::vector<int16_t> index;
    if (open_station(dir, 1, &data, &index, 1) != 0) return 10;
    for (uint32_t i = 0; i < kStable; ++i) {
      const Bytes k = key32(2 * i, i + 1);
      if (bt_insert(k.data(), index[0]) != 0) return 11;
    }
    return 0;
  });
  ASSERT_EQ(finish(seeder), 0);

  const pid_t walker = start_station([&]() { return walk_run(dir, 2); });
  std::vector<pid_t> changers;
  for (int c = 0; c < kChangers; ++c) {
    const int station = 3 + c;
    changers.push_back(start_station([&dir, station]() { return change_run(dir, station); }));
  }
  for (size_t c = 0; c < changers.size(); ++c) {
    EXPECT_EQ(finish(changers[c]), 0) << read_file_text(dir + "station" + std::to_string(3 + c) + ".log");
  }
  write_file_text(dir + "stop", "");
  EXPECT_EQ(finish(walker), 0) << read_file_text(dir + "station2.log");

  const idxfix::TreeScan t = idxfix::tree_scan(idxfix::file_name(dir, s, kIndex), idxfix::node_length_of(s, s.indexes[0]));
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  EXPECT_EQ(t.damaged, 'N');
}

}  // namespace
