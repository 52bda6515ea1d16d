// The stations' table (host_shared.h) between real processes: when a
// transfer asks the host about locks, what file_others tells, stations
// killed while counted, opens that keep no table, the table file's life
// and forked children's copies of an open.
#include "platform/host_shared.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host_platform.h"
#include "platform/testsupport_station.h"

namespace {

const std::map<std::string, std::string> kBlind = {{"TV_SHARED", "off"}};

class SharedTableTest : public TempDirTest {
 protected:
  // A file of 1000 bytes in the test's directory.
  std::string make_file(const std::string& name) {
    std::ofstream(dir_ + name, std::ios::binary) << std::string(1000, 'd');
    return dir_ + name;
  }
  bool table_exists(const std::string& dir) const {
    return std::filesystem::exists(dir + host_shared::kTableName);
  }

  struct Transfer {
    int32_t n;
    int64_t calls;  // host calls it made
  };
  Transfer read_at(int16_t h, int32_t at, uint16_t length) {
    char buffer[100];
    if (host_.file_seek(h, at, SEEK_FROM_START) != at) return {-2, 0};
    const int64_t before = host_.host_calls();
    const int32_t n = host_.file_read(h, buffer, length);
    return {n, host_.host_calls() - before};
  }

  struct Look {
    bool kept = false;
    bool others_lock = false;
    uint64_t others_writes = 0;
  };
  Look look(int16_t h) {
    Look l;
    l.kept = host_.file_others(h, &l.others_lock, &l.others_writes);
    return l;
  }

  // A refused read: asked once, and refused as a lock violation.
  void expect_refused(int16_t h, int32_t at, uint16_t length) {
    const Transfer t = read_at(h, at, length);
    EXPECT_EQ(t.n, -1);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
    EXPECT_EQ(host_.os_error(), DOSERR_LOCK_VIOLATION);
  }

  // Another station's step: opens file into *handle, then locks length
  // bytes at `at` (none when length is 0). 0 when both went.
  static Station::Step open_and_lock(const std::string& file, int16_t* handle, int32_t at, int32_t length) {
    return [file, handle, at, length](EnvHost& o) {
      if (o.file_open(file.c_str(), SHARE_DENY_NONE, handle) != 0) return 1;
      if (length != 0 && o.region_lock(*handle, at, length, false) != 0) return 2;
      return 0;
    };
  }

  EnvHost host_;
};

// ---- When a transfer asks the host ---------------------------------------------

TEST_F(SharedTableTest, ReadsAskTheHostOnlyWhileAnotherStationHoldsALock) {
  const std::string file = make_file("HELD.DAT");
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_EQ(read_at(h, 0, 10).n, 10);  // maps the file

  int16_t theirs = -1;  // the other station's handle, in its process
  struct Case {
    const char* how;  // how the other station lets its lock go
    Station::Step let_go;  // none: it ends through the exit path
  };
  const Case cases[] = {
      {"unlocked", [&](EnvHost& o) { return o.region_lock(theirs, 500, 100, true) == 0 ? 0 : 1; }},
      {"closed", [&](EnvHost& o) { return o.file_close(theirs) == 0 ? 0 : 1; }},
      {"the exit path", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::vector<Station::Step> steps = {open_and_lock(file, &theirs, 500, 100)};
    if (c.let_go) steps.push_back(c.let_go);
    Station other(steps);
    ASSERT_EQ(other.result(), 0);
    expect_refused(h, 550, 10);
    const Transfer beside = read_at(h, 100, 100);
    EXPECT_EQ(beside.n, 100);
    EXPECT_EQ(beside.calls, 1);
    Look l = look(h);
    EXPECT_TRUE(l.kept);
    EXPECT_TRUE(l.others_lock);

    if (c.let_go) {
      ASSERT_EQ(other.next(), 0);
    } else {
      other.end_normally();
    }
    const Transfer freed = read_at(h, 550, 10);
    EXPECT_EQ(freed.n, 10);
    EXPECT_EQ(freed.calls, 0);
    l = look(h);
    EXPECT_TRUE(l.kept);
    EXPECT_FALSE(l.others_lock);
  }
  EXPECT_EQ(host_.file_close(h), 0);
}

// A station killed while it holds a lock loses the lock at once but leaves
// its count, so the others go on asking (and are answered truly) until the
// next station that starts in the directory clears its slot; the slots of
// stations still alive are left as they are.
TEST_F(SharedTableTest, AStationKilledHoldingALockIsClearedByTheNextStationToStart) {
  const std::string file = make_file("KILLED.DAT");
  int16_t theirs = -1;
  Station killed(open_and_lock(file, &theirs, 500, 100));
  ASSERT_EQ(killed.result(), 0);
  Station live({open_and_lock(file, &theirs, 0, 0),
                [&](EnvHost& o) { return o.region_lock(theirs, 100, 100, false) == 0 ? 0 : 1; },
                [&](EnvHost& o) { return o.region_lock(theirs, 100, 100, true) == 0 ? 0 : 1; }});
  ASSERT_EQ(live.result(), 0);
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_EQ(read_at(h, 0, 10).n, 10);  // maps the file

  killed.kill_now();
  const Transfer after_death = read_at(h, 550, 10);
  EXPECT_EQ(after_death.n, 10);
  EXPECT_EQ(after_death.calls, 1);
  EXPECT_TRUE(look(h).others_lock);

  ASSERT_EQ(live.next(), 0);  // locks 100..199
  Station starter([&](EnvHost& o) {
    int16_t created = -1;
    return o.file_create((dir_ + "OTHER.DAT").c_str(), &created) == 0 ? 0 : 1;
  });
  ASSERT_EQ(starter.result(), 0);
  // The living station's lock is still counted...
  EXPECT_TRUE(look(h).others_lock);
  expect_refused(h, 150, 10);
  // ...and once it lets it go nobody holds one: the dead one's count is gone.
  ASSERT_EQ(live.next(), 0);
  const Transfer cleared = read_at(h, 550, 10);
  EXPECT_EQ(cleared.n, 10);
  EXPECT_EQ(cleared.calls, 0);
  EXPECT_FALSE(look(h).others_lock);
  EXPECT_EQ(host_.file_close(h), 0);
}

// ---- What file_others tells -------------------------------------------------------

// Locks and changes belong to an open: a second handle of this process is
// another open as much as another station's is. Writes count, checked or
// not; a lock taken and let go changes no byte; an open's own writes are
// not others' changes.
TEST_F(SharedTableTest, OthersChangesCountTheWritesOfEveryOtherOpen) {
  const std::string file = make_file("CHANGES.DAT");
  int16_t first = -1;
  int16_t second = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &first), 0);
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &second), 0);
  auto write_at = [&](int16_t h, int32_t at, bool check) {
    return [this, h, at, check] {
      if (host_.file_seek(h, at, SEEK_FROM_START) != at) return false;
      if (check) return host_.file_write(h, "CHANGE", 6) == 6;
      return host_.file_write_no_lock_check(h, "CHANGE", 6) == 6;
    };
  };
  struct Step {
    const char* what;
    std::function<bool()> run;
    uint64_t first_sees, second_sees;  // how much others_writes grows
  };
  const Step steps[] = {
      {"the second writes", write_at(second, 10, true), 1, 0},
      {"the second writes without asking", write_at(second, 20, false), 1, 0},
      {"the first writes", write_at(first, 30, true), 0, 1},
      {"the second locks and unlocks",
       [&] {
         if (host_.region_lock(second, 200, 10, false) != 0) return false;
         // Held by the second: the first sees another open's lock, the
         // second none but its own.
         EXPECT_TRUE(look(first).others_lock);
         EXPECT_FALSE(look(second).others_lock);
         return host_.region_lock(second, 200, 10, true) == 0;
       },
       0, 0},
      {"another station writes",
       [&] {
         Station other([&](EnvHost& o) {
           int16_t theirs = -1;
           if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
           return o.file_write(theirs, "OTHERS", 6) == 6 ? 0 : 2;
         });
         return other.result() == 0;
       },
       1, 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const Look first_before = look(first);
    const Look second_before = look(second);
    ASSERT_TRUE(first_before.kept);
    ASSERT_TRUE(second_before.kept);
    EXPECT_TRUE(st.run());
    EXPECT_EQ(look(first).others_writes - first_before.others_writes, st.first_sees);
    EXPECT_EQ(look(second).others_writes - second_before.others_writes, st.second_sees);
    EXPECT_FALSE(look(first).others_lock);
    EXPECT_FALSE(look(second).others_lock);
  }
  EXPECT_EQ(host_.file_close(first), 0);
  EXPECT_EQ(host_.file_close(second), 0);
}

// ---- Opens that keep no table -------------------------------------------------------

// A station that keeps no table (TV_SHARED=off here, a network file system
// elsewhere) cannot tell the others of its locks: it stays out of a file
// that stations keeping the table have open, and a station that opens a
// file it has open keeps none either, and asks the host at every transfer.
TEST_F(SharedTableTest, OpensThatKeepNoTableAndOpensThatKeepOneAreKeptApart) {
  const std::string file = make_file("BLIND.DAT");
  int16_t theirs = -1;
  // Started before this station opens the file: a child made afterwards
  // would have a copy of the open, which keeps the table, until it ends.
  Station blind({[](EnvHost&) { return 0; },
                 [&](EnvHost& o) {
                   int16_t refused = -1;
                   if (o.file_open(file.c_str(), SHARE_DENY_NONE, &refused) != -1 || refused != -1) return 1;
                   return o.lib_errno() == DOS_EACCES && o.os_error() == DOSERR_SHARING_VIOLATION ? 0 : 2;
                 },
                 [&](EnvHost& o) {
                   if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
                   bool others_lock = false;
                   uint64_t changes = 0;
                   if (o.file_others(theirs, &others_lock, &changes)) return 2;
                   return o.region_lock(theirs, 500, 100, false) == 0 ? 0 : 3;
                 }},
                kBlind);
  ASSERT_EQ(blind.result(), 0);
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(blind.next(), 0);  // refused
  EXPECT_EQ(host_.file_close(h), 0);
  ASSERT_EQ(blind.next(), 0);  // opened once nobody keeps the table of it, and locked

  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_FALSE(look(h).kept);
  ASSERT_EQ(read_at(h, 0, 10).n, 10);  // maps the file
  const Transfer beside = read_at(h, 100, 100);
  EXPECT_EQ(beside.n, 100);
  EXPECT_EQ(beside.calls, 1);
  expect_refused(h, 550, 10);
  EXPECT_EQ(host_.file_close(h), 0);

  // With the blind station gone the file's opens keep the table again.
  blind.end_normally();
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_TRUE(look(h).kept);
  ASSERT_EQ(read_at(h, 0, 10).n, 10);
  const Transfer kept = read_at(h, 550, 10);
  EXPECT_EQ(kept.n, 10);
  EXPECT_EQ(kept.calls, 0);
  EXPECT_EQ(host_.file_close(h), 0);
}

// ---- The table file ----------------------------------------------------------------

// The table of a directory exists while a station works in it and goes
// with the last one, whether it ends through the exit path, at the end of
// the process or lets the table go for another directory's; a station
// killed leaves it to the next one, which clears its slot.
TEST_F(SharedTableTest, TheTableFileLivesAsLongAsTheStationsOfItsDirectory) {
  // This process never opens a file of the directory: only its stations.
  const std::string file = make_file("LIFE.DAT");
  ASSERT_FALSE(table_exists(dir_));
  int16_t theirs = -1;
  {
    Station first(open_and_lock(file, &theirs, 0, 10));
    Station second({open_and_lock(file, &theirs, 0, 0), [](EnvHost&) -> int { std::exit(0); }});
    ASSERT_EQ(first.result(), 0);
    ASSERT_EQ(second.result(), 0);
    EXPECT_TRUE(table_exists(dir_));
    first.end_normally();
    EXPECT_TRUE(table_exists(dir_));
    EXPECT_EQ(second.next(), -1);  // the process ends
    EXPECT_FALSE(table_exists(dir_));
  }
  {
    // A station that made a child since it came, the child gone, ends as
    // the last as well.
    Station forked([&](EnvHost& o) {
      if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
      const pid_t child = fork();
      if (child == 0) _exit(0);
      int status = 0;
      return child > 0 && waitpid(child, &status, 0) == child ? 0 : 2;
    });
    ASSERT_EQ(forked.result(), 0);
    forked.end_normally();
    EXPECT_FALSE(table_exists(dir_));
  }
  {
    // The last station alive clears a dead one's slot as it ends.
    Station last(open_and_lock(file, &theirs, 0, 0));
    Station killed(open_and_lock(file, &theirs, 500, 100));
    ASSERT_EQ(last.result(), 0);
    ASSERT_EQ(killed.result(), 0);
    killed.kill_now();
    last.end_normally();
    EXPECT_FALSE(table_exists(dir_));
  }
  {
    // A killed last station leaves the table to the next one.
    Station killed(open_and_lock(file, &theirs, 500, 100));
    ASSERT_EQ(killed.result(), 0);
    killed.kill_now();
    EXPECT_TRUE(table_exists(dir_));
    Station next([&](EnvHost& o) {
      if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
      bool others_lock = true;
      uint64_t changes = 0;
      return o.file_others(theirs, &others_lock, &changes) && !others_lock ? 0 : 2;
    });
    EXPECT_EQ(next.result(), 0);
    next.end_normally();
    EXPECT_FALSE(table_exists(dir_));
  }
  {
    // A new table, made after the old one went, is the one every station
    // that comes later finds.
    Station holder(open_and_lock(file, &theirs, 500, 100));
    ASSERT_EQ(holder.result(), 0);
    EXPECT_TRUE(table_exists(dir_));
    Station later([&](EnvHost& o) {
      if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
      bool others_lock = false;
      uint64_t changes = 0;
      if (!o.file_others(theirs, &others_lock, &changes) || !others_lock) return 2;
      char buffer[10];
      if (o.file_seek(theirs, 550, SEEK_FROM_START) != 550 || o.file_read(theirs, buffer, 10) != -1) return 3;
      return o.os_error() == DOSERR_LOCK_VIOLATION ? 0 : 4;
    });
    EXPECT_EQ(later.result(), 0);
    holder.end_normally();
    later.end_normally();
    EXPECT_FALSE(table_exists(dir_));
  }
  {
    // One station in more directories than it keeps tables of at a time.
    std::vector<std::string> dirs;
    for (int i = 0; i <= host_shared::kTables; ++i) {
      dirs.push_back(dir_ + "D" + std::to_string(i) + "/");
      ASSERT_TRUE(std::filesystem::create_directory(dirs.back()));
    }
    Station wanderer([&](EnvHost& o) {
      // None to begin with: those it has from the test's process, which
      // are not its own, would be the first let go.
      host_shared::release_all();
      for (const std::string& d : dirs) {
        int16_t made = -1;
        if (o.file_create((d + "F.DAT").c_str(), &made) != 0 || o.file_close(made) != 0) return 1;
      }
      return 0;
    });
    ASSERT_EQ(wanderer.result(), 0);
    EXPECT_FALSE(table_exists(dirs[0]));  // let go for the last directory's
    for (size_t i = 1; i < dirs.size(); ++i) EXPECT_TRUE(table_exists(dirs[i])) << dirs[i];
    wanderer.end_normally();
    for (const std::string& d : dirs) EXPECT_FALSE(table_exists(d)) << d;
  }
}

// ---- Forked children --------------------------------------------------------------

// A child's copy of an open is an open of its own in the table, but its
// locks are the parent's open's: whatever the child takes and lets go
// through it, and however it ends, the parent still counts its own holding
// and so still sees a third station's lock.
TEST_F(SharedTableTest, AChildsCopyOfAnOpenNeverHidesAThirdStationsLockFromTheParent) {
  const std::string file = make_file("FORKED.DAT");
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_EQ(read_at(h, 0, 10).n, 10);  // maps the file
  ASSERT_EQ(host_.region_lock(h, 100, 100, false), 0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the child killed" : "the child ends through the exit path");
    {
      Station child([&](EnvHost&) {
        if (host_.region_lock(h, 300, 10, false) != 0) return 1;
        if (host_.region_lock(h, 300, 10, true) != 0) return 2;
        return host_.region_lock(h, 100, 100, true) == 0 ? 0 : 3;
      });
      ASSERT_EQ(child.result(), 0);
      if (killed) {
        child.kill_now();
      } else {
        child.end_normally();
      }
    }
    int16_t theirs = -1;
    Station third(open_and_lock(file, &theirs, 500, 100));
    ASSERT_EQ(third.result(), 0);
    EXPECT_TRUE(look(h).others_lock);
    expect_refused(h, 550, 10);
    const Transfer beside = read_at(h, 300, 10);
    EXPECT_EQ(beside.n, 10);
    EXPECT_EQ(beside.calls, 1);
  }
  EXPECT_EQ(host_.file_close(h), 0);
}

// The other way round: a child that lives on after its parent keeps the
// locks it holds through its copy of an open, the parent's taken before the
// fork among them, and they stay counted when the parent lets the table go,
// whether it was the directory's last station (the table would be removed)
// or not (its slot would be cleared).
TEST_F(SharedTableTest, AChildsLocksThroughItsCopyOfAnOpenStayCountedWhenItsParentEnds) {
  for (const bool others_there : {false, true}) {
    SCOPED_TRACE(others_there ? "another station in the directory" : "the parent the last station");
    // A file of its own: the child of the case before may not be gone yet.
    const std::string file = make_file(others_there ? "ORPHAN1.DAT" : "ORPHAN0.DAT");
    int16_t h = -1;
    if (others_there) {
      ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
    }
    // The child ends at the end of this pipe.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int16_t theirs = -1;
    Station parent([&](EnvHost& o) {
      if (o.file_open(file.c_str(), SHARE_DENY_NONE, &theirs) != 0) return 1;
      if (o.region_lock(theirs, 100, 100, false) != 0) return 2;
      int up[2];
      if (pipe(up) != 0) return 3;
      const pid_t child = fork();
      if (child < 0) return 7;
      if (child == 0) {
        close(go[1]);
        unsigned char b = o.region_lock(theirs, 500, 100, false) == 0 ? 0 : 4;
        if (write(up[1], &b, 1) != 1 || read(go[0], &b, 1) < 0) _exit(1);
        _exit(0);
      }
      close(up[1]);
      unsigned char b = 5;
      if (read(up[0], &b, 1) != 1) return 6;
      return static_cast<int>(b);
    });
    close(go[0]);
    const int started = parent.result();
    parent.end_normally();
    ASSERT_EQ(started, 0);

    if (!others_there) {
      ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
    }
    ASSERT_EQ(read_at(h, 0, 10).n, 10);  // maps the file
    EXPECT_TRUE(look(h).others_lock);
    expect_refused(h, 150, 10);  // the parent's lock, the child's now
    expect_refused(h, 550, 10);  // the child's own
    close(go[1]);  // the child ends
    EXPECT_EQ(host_.file_close(h), 0);
  }
}

}  // namespace
