// The host layer: sharing and region locks between stations (real
// processes), handles, names, the error pair, the console and video, and
// the facilities of the fake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/host_platform.h"
#include "platform/testsupport_station.h"

// Every request of the free store in this program, counted: what the exit
// path runs may be entered from a signal handler and must not allocate or free.
static long free_store_requests = 0;
// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++free_store_requests;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) std::abort();
  return p;
}
static void free_store_release(void* p) {
  if (p != nullptr) ++free_store_requests;
  std::free(p);
}
void operator delete(void* p) noexcept { free_store_release(p); }
void operator delete(void* p, std::size_t) noexcept { free_store_release(p); }
#pragma GCC diagnostic pop

namespace {

// Runs child in a process of its own and returns its exit status, or -1
// when it did not exit normally.
int run_child(const std::function<void()>& child) {
  pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

class HostTest : public TempDirTest {
 protected:
  std::string path(const std::string& name) const { return dir_ + name; }
  // A file of 1000 bytes, '0' + (offset / 100) each.
  std::string make_data_file(const std::string& name) {
    std::string content;
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('0' + i / 100);
    write_file(path(name), content);
    return path(name);
  }

  EnvHost host_;
};

// ---- Sharing between stations --------------------------------------------------

TEST_F(HostTest, SharingModesBetweenStations) {
  std::string file = make_data_file("SHARE.DAT");
  struct Case {
    int16_t other;  // how the other station holds the file
    int16_t ours;
    bool granted;
  };
  const Case cases[] = {
      {SHARE_DENY_NONE, SHARE_DENY_NONE, true},
      {SHARE_DENY_NONE, SHARE_EXCLUSIVE, false},
      {SHARE_EXCLUSIVE, SHARE_DENY_NONE, false},
      {SHARE_EXCLUSIVE, SHARE_EXCLUSIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "other " << c.other << " ours " << c.ours);
    Station other([&](EnvHost& h) {
      int16_t handle = -1;
      return h.file_open(file.c_str(), c.other, &handle) == 0 ? 0 : 1;
    });
    ASSERT_EQ(other.result(), 0);
    int16_t handle = -1;
    int16_t r = host_.file_open(file.c_str(), c.ours, &handle);
    if (c.granted) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(host_.file_close(handle), 0);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
      EXPECT_EQ(host_.os_error(), DOSERR_SHARING_VIOLATION);
    }
  }
  // Once the others are gone the file is ours alone.
  int16_t handle = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_EXCLUSIVE, &handle), 0);
  EXPECT_EQ(host_.file_close(handle), 0);
}

// A network file system gives every machine byte-range locks, but the Linux
// NFS client turns a flock into a lock of the whole file, which would collide
// with the region locks of other machines. The sharing lock is therefore a
// byte-range lock of its own, beyond every byte a DOS region lock can reach.
TEST_F(HostTest, SharingLockIsAByteRangeLockBeyondEveryDosRegion) {
  std::string file = make_data_file("RANGE.DAT");
  const int probe = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  auto lock_seen = [&](off_t start, off_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    EXPECT_EQ(fcntl(probe, F_OFD_GETLK, &fl), 0);
    return fl.l_type;
  };
  const off_t dos_end = off_t{1} << 33;  // the furthest a 32-bit offset and length reach
  for (int16_t share : {SHARE_DENY_NONE, SHARE_EXCLUSIVE}) {
    SCOPED_TRACE(share);
    int16_t handle = -1;
    ASSERT_EQ(host_.file_open(file.c_str(), share, &handle), 0);
    EXPECT_EQ(lock_seen(0, dos_end), F_UNLCK);
    EXPECT_EQ(lock_seen(dos_end, 0), share == SHARE_DENY_NONE ? F_RDLCK : F_WRLCK);
    // A region lock of the whole DOS range from another open is not refused.
    int16_t other = -1;
    if (share == SHARE_DENY_NONE) {
      ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &other), 0);
      EXPECT_EQ(host_.region_lock(other, 0, -1, false), 0);
      EXPECT_EQ(host_.file_close(other), 0);
    }
    EXPECT_EQ(host_.file_close(handle), 0);
    EXPECT_EQ(lock_seen(0, 0), F_UNLCK);
  }
  close(probe);
}

TEST_F(HostTest, CreateOverAndDeleteRefusedWhileAnotherStationHasTheFileOpen) {
  std::string file = make_data_file("INUSE.DAT");
  std::string before = read_file(file);
  {
    Station other([&](EnvHost& h) {
      int16_t handle = -1;
      return h.file_open(file.c_str(), SHARE_DENY_NONE, &handle) == 0 ? 0 : 1;
    });
    ASSERT_EQ(other.result(), 0);
    int16_t handle = -1;
    EXPECT_EQ(host_.file_create(file.c_str(), &handle), -1);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
    EXPECT_EQ(host_.file_delete(file.c_str()), -1);
    EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
    EXPECT_EQ(read_file(file), before);
  }
  // Nobody has it open now: create empties it, delete removes it.
  int16_t handle = -1;
  ASSERT_EQ(host_.file_create(file.c_str(), &handle), 0);
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(host_.file_close(handle), 0);
  EXPECT_EQ(host_.file_delete(file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(host_.file_delete(file.c_str()), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_ENOENT);
  EXPECT_EQ(host_.os_error(), DOSERR_FILE_NOT_FOUND);
}

// ---- Region locks ----------------------------------------------------------------

TEST_F(HostTest, RegionLockedByAnotherStationRefusesLocksAndTransfersUntilItDies) {
  std::string file = make_data_file("LOCKS.DAT");
  Station other([&](EnvHost& h) {
    int16_t handle = -1;
    if (h.file_open(file.c_str(), SHARE_DENY_NONE, &handle) != 0) return 1;
    return h.region_lock(handle, 500, 100, false) == 0 ? 0 : 2;
  });
  ASSERT_EQ(other.result(), 0);

  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(host_.region_lock(h, 550, 10, false), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
  EXPECT_EQ(host_.os_error(), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(host_.region_lock(h, 600, 100, false), 0);  // next to it
  EXPECT_EQ(host_.region_lock(h, 600, 100, true), 0);

  char buffer[100];
  // Reads and writes that touch the region fail; those beside it work.
  struct Transfer {
    int32_t at;
    uint16_t length;
    bool write;
    bool refused;
  };
  const Transfer transfers[] = {
      {500, 100, false, true}, {450, 51, false, true}, {599, 1, true, true},
      {400, 100, false, false}, {600, 100, true, false},
  };
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(testing::Message() << "at " << t.at << " length " << t.length);
    ASSERT_EQ(host_.file_seek(h, t.at, SEEK_FROM_START), t.at);
    std::memset(buffer, 'x', sizeof buffer);
    int32_t n = t.write ? host_.file_write(h, buffer, t.length) : host_.file_read(h, buffer, t.length);
    if (t.refused) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
      EXPECT_EQ(host_.os_error(), DOSERR_LOCK_VIOLATION);
    } else {
      EXPECT_EQ(n, t.length);
    }
  }
  EXPECT_EQ(read_file(file).substr(500, 100), std::string(100, '5'));

  other.kill_now();  // the station dies holding its lock
  EXPECT_EQ(host_.region_lock(h, 550, 10, false), 0);
  ASSERT_EQ(host_.file_seek(h, 500, SEEK_FROM_START), 500);
  EXPECT_EQ(host_.file_read(h, buffer, 100), 100);
  EXPECT_EQ(std::string(buffer, 100), std::string(100, '5'));
  EXPECT_EQ(host_.file_close(h), 0);
}

TEST_F(HostTest, ReadOnlyOpensReadAndLockButNeverWrite) {
  std::string file = make_data_file("RDONLY.DAT");
  // A file the process may not write: only a read-only open reaches it
  // (as root, which may write anything, the file's mode alone shows nothing).
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  host_.set_read_only(true);
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  char buffer[100];
  ASSERT_EQ(host_.file_seek(h, 300, SEEK_FROM_START), 300);
  ASSERT_EQ(host_.file_read(h, buffer, 100), 100);
  EXPECT_EQ(std::string(buffer, 100), std::string(100, '3'));

  // Everything that would change a file is refused as access denied.
  const std::function<int32_t()> changes[] = {
      [&] { return host_.file_write(h, "x", 1); },
      [&] { return host_.file_write_no_lock_check(h, "x", 1); },
      [&] { int16_t c = -1; return int32_t{host_.file_create(path("NEW.DAT").c_str(), &c)}; },
      [&] { return int32_t{host_.file_delete(file.c_str())}; },
      [&] { int16_t e = -1; return int32_t{host_.file_open(file.c_str(), SHARE_EXCLUSIVE, &e)}; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    host_.set_errors(0, 0);
    EXPECT_EQ(changes[i](), -1);
    EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
    EXPECT_EQ(host_.os_error(), DOSERR_ACCESS_DENIED);
  }
  EXPECT_EQ(read_file(file).substr(0, 200), std::string(100, '0') + std::string(100, '1'));
  EXPECT_FALSE(std::filesystem::exists(path("NEW.DAT")));

  // Its record lock keeps a writing station out, as an exclusive one does,
  // and another station's lock keeps it out.
  ASSERT_EQ(host_.region_lock(h, 500, 100, false), 0);
  Station writer([&](EnvHost& other) {
    int16_t w = -1;
    if (other.file_open(file.c_str(), SHARE_DENY_NONE, &w) != 0) return 1;
    if (other.region_lock(w, 550, 10, false) == 0) return 2;
    return other.region_lock(w, 700, 10, false) == 0 ? 0 : 3;
  });
  EXPECT_EQ(writer.result(), 0);
  EXPECT_EQ(host_.region_lock(h, 705, 1, false), -1);
  EXPECT_EQ(host_.os_error(), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(host_.region_lock(h, 500, 100, true), 0);
  EXPECT_EQ(host_.file_close(h), 0);
  writer.kill_now();

  // Off again: the next open may write.
  host_.set_read_only(false);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(host_.file_write(h, "x", 1), 1);
  EXPECT_EQ(host_.file_close(h), 0);
}

TEST_F(HostTest, LocksBelongToTheHandleThatTookThem) {
  std::string file = make_data_file("OWNER.DAT");
  int16_t mine = -1;
  int16_t other = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &mine), 0);
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &other), 0);
  char buffer[10];

  // Length 0 locks nothing.
  EXPECT_EQ(host_.region_lock(mine, 100, 0, false), 0);
  EXPECT_EQ(host_.region_lock(other, 0, 1000, false), 0);
  EXPECT_EQ(host_.region_lock(other, 0, 1000, true), 0);

  ASSERT_EQ(host_.region_lock(mine, 100, 10, false), 0);
  ASSERT_EQ(host_.file_seek(mine, 100, SEEK_FROM_START), 100);
  EXPECT_EQ(host_.file_read(mine, buffer, 10), 10);
  ASSERT_EQ(host_.file_seek(other, 105, SEEK_FROM_START), 105);
  EXPECT_EQ(host_.file_read(other, buffer, 10), -1);
  EXPECT_EQ(host_.os_error(), DOSERR_LOCK_VIOLATION);

  // Closing the handle releases its locks, and only its own.
  ASSERT_EQ(host_.region_lock(other, 300, 10, false), 0);
  EXPECT_EQ(host_.file_close(mine), 0);
  EXPECT_EQ(host_.file_read(other, buffer, 10), 10);
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &mine), 0);
  EXPECT_EQ(host_.region_lock(mine, 305, 1, false), -1);
  EXPECT_EQ(host_.file_close(mine), 0);
  EXPECT_EQ(host_.file_close(other), 0);
}

// ---- Handles ------------------------------------------------------------------------

TEST_F(HostTest, NewFilesGetTheLowestFreeHandleUntilNoneIsLeft) {
  std::string file = make_data_file("MANY.DAT");
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(h, 5);  // 0..2 standard streams, 3 auxiliary, 4 printer
  ASSERT_EQ(host_.file_close(3), 0);  // as the start-up checks do
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(h, 3);
  std::vector<int16_t> handles;
  for (;;) {
    if (host_.file_open(file.c_str(), SHARE_DENY_NONE, &h) != 0) break;
    handles.push_back(h);
  }
  EXPECT_EQ(handles.size(), 14u);  // 6..19
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(host_.lib_errno(), DOS_EMFILE);
  EXPECT_EQ(host_.os_error(), DOSERR_TOO_MANY_OPEN);
  EXPECT_EQ(host_.file_create(path("NEW.DAT").c_str(), &h), -1);
  EXPECT_FALSE(std::filesystem::exists(path("NEW.DAT")));  // refused before anything happens

  ASSERT_EQ(host_.file_close(9), 0);
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  EXPECT_EQ(h, 9);

  EXPECT_EQ(host_.file_close(-1), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_EBADF);
  EXPECT_EQ(host_.os_error(), DOSERR_INVALID_HANDLE);
  EXPECT_EQ(host_.file_close(20), -1);
}

TEST_F(HostTest, ReadWriteAndSeekAtTheCurrentPosition) {
  std::string file = path("RW.DAT");
  int16_t h = -1;
  ASSERT_EQ(host_.file_create(file.c_str(), &h), 0);
  EXPECT_EQ(host_.file_write(h, "abcdef", 6), 6);
  EXPECT_EQ(host_.file_seek(h, 2, SEEK_FROM_START), 2);
  char buffer[8] = {};
  EXPECT_EQ(host_.file_read(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  EXPECT_EQ(host_.file_read(h, buffer, 8), 1);  // short at the end
  EXPECT_EQ(host_.file_read(h, buffer, 8), 0);
  EXPECT_EQ(host_.file_seek(h, -2, SEEK_FROM_END), 4);
  EXPECT_EQ(host_.file_seek(h, 1, SEEK_FROM_CURRENT), 5);
  // A write of 0 bytes moves nothing (DOS would cut the file here).
  ASSERT_EQ(host_.file_seek(h, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(host_.file_write(h, "", 0), 0);
  EXPECT_EQ(read_file(file), "abcdef");
  EXPECT_EQ(host_.file_seek(h, 0, 7), -1);
  EXPECT_EQ(host_.file_close(h), 0);
}

// The DOS position lives in the handle table; every transfer names its
// place to the host. It answers as the host's own position did.
TEST_F(HostTest, PositionsAnswerAsDosDidWithoutAskingTheHost) {
  std::string file = path("POS.DAT");
  write_file(file, "");
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_EQ(host_.file_write(h, "0123456789", 10), 10);
  enum Op { kSeekStart, kSeekCurrent, kSeekEnd, kRead, kWrite };
  static const char kGapAndZ[] = "\0\0Z";
  struct Step {
    Op op;
    int32_t value;     // seek offset, or bytes to read
    const char* data;  // written, or expected from a read
    int32_t result;
    int32_t position;  // afterwards
  };
  const Step steps[] = {
      {kSeekCurrent, 0, "", 10, 10},
      {kSeekStart, 4, "", 4, 4},
      {kRead, 3, "456", 3, 7},
      {kSeekCurrent, -2, "", 5, 5},
      {kWrite, 0, "ab", 2, 7},
      {kSeekEnd, 0, "", 10, 10},
      {kSeekEnd, -10, "", 0, 0},
      {kSeekStart, -1, "", -1, 0},  // before the start: refused, not moved
      {kSeekCurrent, -1, "", -1, 0},
      {kSeekEnd, 3, "", 13, 13},  // beyond the end
      {kWrite, 0, "Z", 1, 14},    // the gap reads as zeros
      {kRead, 4, "", 0, 14},      // at the end
      {kSeekStart, 11, "", 11, 11},
      {kRead, 8, kGapAndZ, 3, 14},
      {kSeekStart, INT32_MAX, "", INT32_MAX, INT32_MAX},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "op " << st.op << " value " << st.value);
    char buffer[16] = {};
    int32_t r = 0;
    switch (st.op) {
      case kSeekStart:
        r = host_.file_seek(h, st.value, SEEK_FROM_START);
        break;
      case kSeekCurrent:
        r = host_.file_seek(h, st.value, SEEK_FROM_CURRENT);
        break;
      case kSeekEnd:
        r = host_.file_seek(h, st.value, SEEK_FROM_END);
        break;
      case kRead:
        r = host_.file_read(h, buffer, static_cast<uint16_t>(st.value));
        break;
      case kWrite:
        r = host_.file_write(h, st.data, static_cast<uint16_t>(std::strlen(st.data)));
        break;
    }
    EXPECT_EQ(r, st.result);
    if (r < 0) {
      EXPECT_EQ(host_.lib_errno(), DOS_EINVAL);
    }
    if (st.op == kRead && r > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(r)), std::string(st.data, static_cast<size_t>(r)));
    }
    EXPECT_EQ(host_.file_seek(h, 0, SEEK_FROM_CURRENT), st.position);
  }
  EXPECT_EQ(read_file(file), std::string("01234ab789\0\0\0Z", 14));

  // Each handle has its own position, and only the end needs the host.
  int16_t second = -1;
  ASSERT_EQ(host_.file_open(file.c_str(), SHARE_DENY_NONE, &second), 0);
  const int64_t before = host_.host_calls();
  EXPECT_EQ(host_.file_seek(second, 0, SEEK_FROM_CURRENT), 0);
  EXPECT_EQ(host_.file_seek(second, 5, SEEK_FROM_START), 5);
  EXPECT_EQ(host_.file_seek(second, 2, SEEK_FROM_CURRENT), 7);
  EXPECT_EQ(host_.host_calls(), before);
  EXPECT_EQ(host_.file_seek(second, -1, SEEK_FROM_END), 13);
  EXPECT_EQ(host_.host_calls(), before + 1);
  EXPECT_EQ(host_.file_seek(h, 0, SEEK_FROM_CURRENT), INT32_MAX);
  EXPECT_EQ(host_.file_close(second), 0);
  EXPECT_EQ(host_.file_close(h), 0);
}

// A read or write asks the host whether another open holds a lock on its
// range (one call) and then moves the bytes (one call), except inside a
// region this handle holds itself, where nobody else can hold one.
TEST(HostCalls, TransfersAskAboutLocksOnlyWhereAnotherStationCanHoldOne) {
  FakePlatform fake;
  // As on a network file system: every read goes to the host.
  fake.set_network_files(true);
  const std::string name = fake.temp_dir() + "CALLS.DAT";
  {
    std::ofstream out(name, std::ios::binary);
    out << std::string(1000, 'r');
  }
  int16_t h = -1;
  ASSERT_EQ(fake.file_open(name.c_str(), SHARE_DENY_NONE, &h), 0);
  char buffer[200];
  struct Step {
    const char* what;
    std::function<int32_t()> run;
    int32_t result;
    int64_t calls;
  };
  auto read_at = [&](int32_t at, uint16_t length) {
    return [&fake, h, at, length, &buffer] {
      fake.file_seek(h, at, SEEK_FROM_START);
      return fake.file_read(h, buffer, length);
    };
  };
  auto write_at = [&](int32_t at, uint16_t length) {
    return [&fake, h, at, length, &buffer] {
      fake.file_seek(h, at, SEEK_FROM_START);
      return fake.file_write(h, buffer, length);
    };
  };
  auto lock = [&](int32_t at, int32_t length, bool unlock) {
    return [&fake, h, at, length, unlock] { return int32_t{fake.region_lock(h, at, length, unlock)}; };
  };
  std::memset(buffer, 'w', sizeof buffer);
  const Step steps[] = {
      {"read, nothing held", read_at(100, 100), 100, 2},
      {"lock 100..299", lock(100, 200, false), 0, 1},
      {"read inside", read_at(100, 100), 100, 1},
      {"write inside", write_at(200, 100), 100, 1},
      {"read across the end of it", read_at(250, 100), 100, 2},
      {"unlock 150..199", lock(150, 50, true), 0, 1},
      {"read in what is left below", read_at(100, 50), 50, 1},
      {"read in the hole", read_at(150, 50), 50, 2},
      {"read in what is left above", read_at(200, 100), 100, 1},
      {"lock again inside what is held", lock(220, 30, false), 0, 0},
      {"lock across the hole", lock(140, 20, false), 0, 1},
      {"unlock all", lock(100, 200, true), 0, 1},
      {"lock what was held before", lock(220, 30, false), 0, 1},
      {"unlock it", lock(220, 30, true), 0, 1},
      {"read, nothing held again", read_at(200, 100), 100, 2},
      {"read without asking", [&] {
         fake.file_seek(h, 0, SEEK_FROM_START);
         return fake.file_read_no_lock_check(h, buffer, 100);
       }, 100, 1},
      {"write without asking", [&] {
         fake.file_seek(h, 0, SEEK_FROM_START);
         return fake.file_write_no_lock_check(h, buffer, 100);
       }, 100, 1},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const int64_t before = fake.host_calls();
    EXPECT_EQ(st.run(), st.result);
    EXPECT_EQ(fake.host_calls() - before, st.calls);
  }

  // Another station's lock still refuses the checked transfers; the read
  // that does not ask is for ranges no station locks, and so sees nothing.
  ASSERT_TRUE(fake.hold_region(name.c_str(), 500, 100));
  EXPECT_EQ(read_at(500, 10)(), -1);
  EXPECT_EQ(fake.os_error(), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(write_at(590, 20)(), -1);
  EXPECT_EQ(fake.os_error(), DOSERR_LOCK_VIOLATION);
  fake.file_seek(h, 500, SEEK_FROM_START);
  EXPECT_EQ(fake.file_read_no_lock_check(h, buffer, 10), 10);
  fake.file_seek(h, 500, SEEK_FROM_START);
  EXPECT_EQ(fake.file_write_no_lock_check(h, buffer, 10), 10);
  // The other station's lock stands: this open's lock on its bytes is
  // refused, it was never taken for granted.
  EXPECT_EQ(fake.region_lock(h, 550, 10, false), -1);
  // It fails as a read does when a failure is due.
  fake.fail_next(FakeCall::kRead, DOS_EIO, DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(fake.file_read_no_lock_check(h, buffer, 10), -1);
  EXPECT_EQ(fake.lib_errno(), DOS_EIO);
  EXPECT_EQ(fake.file_close(h), 0);
  // A new open of the file holds nothing of what the old one held.
  ASSERT_EQ(fake.file_open(name.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_EQ(fake.region_lock(h, 0, 100, false), 0);
  ASSERT_EQ(fake.file_close(h), 0);
  ASSERT_EQ(fake.file_open(name.c_str(), SHARE_DENY_NONE, &h), 0);
  const int64_t before = fake.host_calls();
  EXPECT_EQ(read_at(0, 10)(), 10);
  EXPECT_EQ(fake.host_calls() - before, 2);
  EXPECT_EQ(fake.file_close(h), 0);
}

// On a local file system reads come from a shared mapping of the file:
// the same bytes as the host's, every other station's writes seen at once,
// a file grown since read to its new end, and a file cut short under the
// mapping read as short, never the end of the process.
TEST(HostCalls, ReadsFromAMappingSeeWhatTheHostSees) {
  FakePlatform fake;
  const std::string name = fake.temp_dir() + "MAPPED.DAT";
  {
    std::ofstream out(name, std::ios::binary);
    for (int i = 0; i < 10000; ++i) out << static_cast<char>('a' + i % 26);
  }
  int16_t h = -1;
  ASSERT_EQ(fake.file_open(name.c_str(), SHARE_DENY_NONE, &h), 0);
  int other = open(name.c_str(), O_RDWR);  // another station's descriptor
  ASSERT_GE(other, 0);
  char buffer[100];
  auto read_at = [&](int32_t at, uint16_t length) {
    std::memset(buffer, '?', sizeof buffer);
    fake.file_seek(h, at, SEEK_FROM_START);
    return fake.file_read(h, buffer, length);
  };
  ASSERT_EQ(read_at(0, 10), 10);  // maps the file
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  ASSERT_EQ(fake.region_lock(h, 5000, 100, false), 0);
  int64_t before = fake.host_calls();
  ASSERT_EQ(read_at(5000, 26), 26);  // inside the region held: no call at all
  EXPECT_EQ(fake.host_calls() - before, 0);
  EXPECT_EQ(std::string(buffer, 26), "ijklmnopqrstuvwxyzabcdefgh");
  before = fake.host_calls();
  ASSERT_EQ(read_at(9990, 10), 10);  // no other open holds a lock: no call either
  EXPECT_EQ(fake.host_calls() - before, 0);
  ASSERT_TRUE(fake.hold_region(name.c_str(), 20000, 10));  // another station holds one
  before = fake.host_calls();
  ASSERT_EQ(read_at(9990, 10), 10);  // the lock question only
  EXPECT_EQ(fake.host_calls() - before, 1);
  EXPECT_EQ(read_at(9995, 10), 5);   // past the end: short, as the host says
  EXPECT_EQ(fake.file_seek(h, 0, SEEK_FROM_CURRENT), 10000);

  // Another station writes in the middle and at the end.
  ASSERT_EQ(pwrite(other, "XYZ", 3, 5010), 3);
  ASSERT_EQ(pwrite(other, "TAIL", 4, 10000), 4);
  ASSERT_EQ(read_at(5010, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "XYZ");
  ASSERT_EQ(read_at(10000, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "TAIL");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(read_at(10000, 4), 4);  // mapped anew by now
  before = fake.host_calls();
  ASSERT_EQ(read_at(10000, 4), 4);
  EXPECT_EQ(fake.host_calls() - before, 1);
  EXPECT_EQ(std::string(buffer, 4), "TAIL");

  // Someone cuts the file short under the mapping.
  ASSERT_EQ(ftruncate(other, 100), 0);
  EXPECT_EQ(read_at(8192, 50), 0);
  EXPECT_EQ(read_at(90, 20), 10);
  EXPECT_EQ(std::string(buffer, 10), "mnopqrstuv");
  ASSERT_EQ(pwrite(other, "AGAIN", 5, 8192), 5);
  EXPECT_EQ(read_at(8192, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "AGAIN");
  close(other);
  EXPECT_EQ(fake.file_close(h), 0);
}

// On a local file system a write inside the file is a copy into the shared
// mapping: no host call, and every other open of the file (another station,
// a fresh open, the file after the writing process was killed) sees it at
// once. A write reaching past the mapping, and every write on a network file
// system, is a pwrite; so is a write into a file cut short under the mapping,
// which makes the file long again as pwrite does.
TEST(HostCalls, WritesIntoAMappingAreSeenAtOnceAndTheRestArePwrites) {
  const auto page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
  const int32_t length = 3 * page;
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network file system" : "local file system");
    FakePlatform fake;
    fake.set_network_files(network);
    const std::string name = fake.temp_dir() + "WRITTEN.DAT";
    write_file(name, std::string(static_cast<size_t>(length), '.'));
    int16_t h = -1;
    ASSERT_EQ(fake.file_open(name.c_str(), SHARE_DENY_NONE, &h), 0);
    int other = open(name.c_str(), O_RDWR);  // another station's descriptor
    ASSERT_GE(other, 0);
    char buffer[16];
    ASSERT_EQ(fake.file_read(h, buffer, 10), 10);  // maps the file
    ASSERT_EQ(fake.region_lock(h, page, 100, false), 0);
    auto write_at = [&](int32_t at, const std::string& text, bool check) {
      fake.file_seek(h, at, SEEK_FROM_START);
      const auto n = static_cast<uint16_t>(text.size());
      return check ? fake.file_write(h, text.data(), n) : fake.file_write_no_lock_check(h, text.data(), n);
    };
    auto other_reads = [&](int32_t at, size_t n) {
      std::string got(n, '?');
      const ssize_t r = pread(other, got.data(), n, at);
      got.resize(r < 0 ? 0 : static_cast<size_t>(r));
      return got;
    };
    struct Step {
      const char* what;
      int32_t at;
      std::string text;
      bool check;
      int64_t local_calls, network_calls;
    };
    const Step steps[] = {
        {"inside a region held", page + 8, "HELD", true, 0, 1},
        {"without asking", 100, "FREE", false, 0, 1},
        // No other open holds a lock: the lock question is answered
        // without the host where the file keeps the stations' summary.
        {"asking", 2 * page + 16, "ASKED", true, 0, 2},
        {"across the end", length - 2, "GROWN", true, 1, 2},
        {"past the end, after a gap", length + 100, "GAP", false, 1, 1},
    };
    for (const Step& st : steps) {
      SCOPED_TRACE(st.what);
      const int64_t before = fake.host_calls();
      EXPECT_EQ(write_at(st.at, st.text, st.check), static_cast<int32_t>(st.text.size()));
      EXPECT_EQ(fake.host_calls() - before, network ? st.network_calls : st.local_calls);
      EXPECT_EQ(fake.file_seek(h, 0, SEEK_FROM_CURRENT), st.at + static_cast<int32_t>(st.text.size()));
      EXPECT_EQ(other_reads(st.at, st.text.size()), st.text);
    }
    const std::string fresh = read_file(name);
    ASSERT_EQ(fresh.size(), static_cast<size_t>(length + 103));
    for (const Step& st : steps) EXPECT_EQ(fresh.substr(static_cast<size_t>(st.at), st.text.size()), st.text);
    EXPECT_EQ(fresh.substr(static_cast<size_t>(length + 3), 97), std::string(97, '\0'));
    fake.file_seek(h, length - 2, SEEK_FROM_START);
    ASSERT_EQ(fake.file_read(h, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "GROWN");

    // Someone cuts the file short under the mapping (to a page's end, so the
    // pages past it are gone), and a write lands inside what was mapped.
    ASSERT_EQ(ftruncate(other, page), 0);
    EXPECT_EQ(write_at(2 * page + 100, "CUT", false), 3);
    struct stat st;
    ASSERT_EQ(fstat(other, &st), 0);
    EXPECT_EQ(st.st_size, 2 * page + 103);
    EXPECT_EQ(other_reads(2 * page + 100, 3), "CUT");
    EXPECT_EQ(other_reads(page, static_cast<size_t>(page + 100)), std::string(static_cast<size_t>(page + 100), '\0'));
    // The file is mapped again as it is now, and writes inside it are copies.
    ASSERT_EQ(write_at(page + 50, "AGAIN", false), 5);
    const int64_t before = fake.host_calls();
    ASSERT_EQ(write_at(page + 60, "AGAIN", false), 5);
    EXPECT_EQ(fake.host_calls() - before, network ? 1 : 0);
    EXPECT_EQ(other_reads(page + 50, 15), std::string("AGAIN\0\0\0\0\0AGAIN", 15));
    close(other);
    EXPECT_EQ(fake.file_close(h), 0);

    if (network) continue;
    // A station killed right after its write into the mapping loses nothing:
    // the bytes are in the page cache, not in the process.
    Station killed([&](EnvHost& host) {
      int16_t handle = -1;
      if (host.file_open(name.c_str(), SHARE_DENY_NONE, &handle) != 0) return 1;
      char b[4];
      if (host.file_read(handle, b, 4) != 4) return 2;  // maps the file
      const int64_t calls = host.host_calls();
      if (host.file_seek(handle, 40, SEEK_FROM_START) != 40) return 3;
      if (host.file_write_no_lock_check(handle, "KILLED", 6) != 6) return 4;
      return host.host_calls() == calls ? 0 : 5;
    });
    EXPECT_EQ(killed.result(), 0);
    killed.kill_now();
    EXPECT_EQ(read_file(name).substr(40, 6), "KILLED");
  }
}

// A file system of 64 KiB of its own (tmpfs, so mappings are used on it),
// unmounted and removed with the object; none when mounting is not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    char pattern[] = "/tmp/tvfull.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A write into a hole of a sparse file on a full disk finds no block for the
// page; through the mapping that is a SIGBUS, which must end neither the
// station nor the write's report: it answers as pwrite does (a network
// station's handle on the same file), a short count or the full disk.
TEST(HostCalls, AWriteIntoAHoleOfAFullDiskAnswersAsPwriteDoes) {
  SmallFileSystem fs;  // outlives the handles on it
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const auto page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
  const std::string name = fs.path("SPARSE.DAT");
  {
    int fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);    // far larger than the file system
    ASSERT_EQ(pwrite(fd, "PAGE", 4, 0), 4);  // only the first page has a block
    close(fd);
  }
  FakePlatform mapped;
  FakePlatform network;
  network.set_network_files(true);
  int16_t hm = -1;
  int16_t hn = -1;
  ASSERT_EQ(mapped.file_open(name.c_str(), SHARE_DENY_NONE, &hm), 0);
  ASSERT_EQ(network.file_open(name.c_str(), SHARE_DENY_NONE, &hn), 0);
  char buffer[8];
  ASSERT_EQ(mapped.file_read(hm, buffer, 4), 4);  // maps the file
  {
    int fd = open(fs.path("FILL.DAT").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    const std::string chunk(static_cast<size_t>(page), 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  }
  const std::string data(static_cast<size_t>(2 * page), 'w');
  struct Case {
    const char* what;
    int32_t at;
    int32_t length;
    int32_t result;
  };
  const Case cases[] = {
      {"into a hole", 512 * 1024, 100, -1},
      {"from the page there into a hole", page - 96, page, 96},
      {"inside the page there", 8, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (FakePlatform* p : {&mapped, &network}) {
      SCOPED_TRACE(p == &mapped ? "through the mapping" : "pwrite");
      const int16_t h = p == &mapped ? hm : hn;
      p->set_errors(0, 0);
      p->file_seek(h, c.at, SEEK_FROM_START);
      EXPECT_EQ(p->file_write_no_lock_check(h, data.data(), static_cast<uint16_t>(c.length)), c.result);
      EXPECT_EQ(p->file_seek(h, 0, SEEK_FROM_CURRENT), c.at + std::max(c.result, 0));
      if (c.result < 0) {
        EXPECT_EQ(p->lib_errno(), DOS_ENOSPC);
        EXPECT_EQ(p->os_error(), DOSERR_DISK_FULL);
      }
    }
  }
  // The file is mapped again, and the page there written through the
  // mapping, the disk full or not; a hole still reads as zeros.
  mapped.file_seek(hm, 0, SEEK_FROM_START);
  const int64_t before = mapped.host_calls();
  EXPECT_EQ(mapped.file_write_no_lock_check(hm, "MAPPED", 6), 6);
  EXPECT_EQ(mapped.host_calls() - before, 0);
  EXPECT_EQ(read_file(name).substr(0, 10), std::string("MAPPED\0\0ww", 10));
  mapped.file_seek(hm, 700 * 1024, SEEK_FROM_START);
  ASSERT_EQ(mapped.file_read_no_lock_check(hm, buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
}

// ---- Names ---------------------------------------------------------------------------

TEST_F(HostTest, UpperCaseNamesFindALowerCaseInstallation) {
  std::filesystem::create_directories(path("inst/Data"));
  write_file(path("inst/Data/utconfig.dat"), "CONFIG");
  // The system upper-cases the whole name, directory prefix included.
  std::string dos_name = upper(dir_) + "INST\\DATA\\UTCONFIG.DAT";
  int16_t h = -1;
  ASSERT_EQ(host_.file_open(dos_name.c_str(), SHARE_DENY_NONE, &h), 0);
  char buffer[6];
  EXPECT_EQ(host_.file_read(h, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "CONFIG");
  EXPECT_EQ(host_.file_close(h), 0);

  // A new file is made under its upper-case name in the existing directory.
  std::string created = upper(dir_) + "INST\\DATA\\Q2YXTF 3.TMP";
  ASSERT_EQ(host_.file_create(created.c_str(), &h), 0);
  EXPECT_EQ(host_.file_close(h), 0);
  EXPECT_TRUE(std::filesystem::exists(path("inst/Data/Q2YXTF 3.TMP")));
  EXPECT_EQ(host_.file_delete(created.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path("inst/Data/Q2YXTF 3.TMP")));
}

// The directories of a lower-case installation are looked up once; the
// file's own name every time, and a directory that is gone is looked up
// afresh.
TEST_F(HostTest, LowerCaseDirectoriesAreResolvedOnceAndAgainWhenGone) {
  std::filesystem::create_directories(path("inst/data"));
  write_file(path("inst/data/TVPR01.DAT"), "FIRST");
  const std::string dos_dir = upper(dir_) + "INST\\DATA\\";
  auto contents = [&](const std::string& dos_name) {
    int16_t h = -1;
    if (host_.file_open(dos_name.c_str(), SHARE_DENY_NONE, &h) != 0) return std::string("(none)");
    char buffer[16] = {};
    int32_t n = host_.file_read(h, buffer, sizeof buffer);
    host_.file_close(h);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_EQ(contents(dos_dir + "TVPR01.DAT"), "FIRST");
  int16_t h = -1;
  int64_t before = host_.host_calls();
  ASSERT_EQ(host_.file_open((dos_dir + "TVPR01.DAT").c_str(), SHARE_DENY_NONE, &h), 0);
  // The file's name, the open, its sharing lock, what kind of file it is,
  // whether the name still leads to it and whether it may be mapped (6);
  // the stations' table of the directory (a look that it is the one
  // attached), its guard taken and given back, the lease and the look for
  // stations that keep no table (5).
  EXPECT_EQ(host_.host_calls() - before, 11);
  ASSERT_EQ(host_.file_close(h), 0);

  // A file made since, under a lower-case name, is found.
  write_file(path("inst/data/tvpr02.dat"), "SECOND");
  EXPECT_EQ(contents(dos_dir + "TVPR02.DAT"), "SECOND");
  // A directory renamed away and another of that name made since.
  std::filesystem::rename(path("inst/data"), path("inst/old"));
  std::filesystem::create_directories(path("inst/Data"));
  write_file(path("inst/Data/TVPR01.DAT"), "THIRD");
  EXPECT_EQ(contents(dos_dir + "TVPR01.DAT"), "THIRD");
  // A new file still gets the upper-case name in the directory found.
  ASSERT_EQ(host_.file_create((dos_dir + "TVPR03.DAT").c_str(), &h), 0);
  ASSERT_EQ(host_.file_close(h), 0);
  EXPECT_TRUE(std::filesystem::exists(path("inst/Data/TVPR03.DAT")));
  // And a directory that is gone altogether is path not found.
  std::filesystem::remove_all(path("inst/Data"));
  EXPECT_EQ(host_.file_open((dos_dir + "TVPR01.DAT").c_str(), SHARE_DENY_NONE, &h), -1);
  EXPECT_EQ(host_.os_error(), DOSERR_PATH_NOT_FOUND);
}

TEST_F(HostTest, NamesThatFindNothing) {
  struct Case {
    std::string name;
    int16_t os;
  };
  const Case cases[] = {
      {"C:\\ACCT\\UTCONFIG.DAT", DOSERR_PATH_NOT_FOUND},
      {"c:UTCONFIG.DAT", DOSERR_PATH_NOT_FOUND},
      {dir_ + "MISSING.DAT", DOSERR_FILE_NOT_FOUND},
      {dir_ + "NODIR\\MISSING.DAT", DOSERR_PATH_NOT_FOUND},
      // A file where a directory should be: DOS says path not found, and its
      // library says ENOENT, which every service's table knows.
      {dir_ + "PLAIN.DAT\\MISSING.DAT", DOSERR_PATH_NOT_FOUND},
      {"", DOSERR_FILE_NOT_FOUND},
  };
  write_file(path("PLAIN.DAT"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t h = 7;
    EXPECT_EQ(host_.file_open(c.name.c_str(), SHARE_DENY_NONE, &h), -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(host_.lib_errno(), DOS_ENOENT);
    EXPECT_EQ(host_.os_error(), c.os);
  }
  int16_t h = -1;
  EXPECT_EQ(host_.file_create((dir_ + "NODIR/NEW.DAT").c_str(), &h), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_ENOENT);
  EXPECT_EQ(host_.os_error(), DOSERR_PATH_NOT_FOUND);
  // A directory is no file.
  EXPECT_EQ(host_.file_open(dir_.c_str(), SHARE_DENY_NONE, &h), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_EACCES);
}

TEST_F(HostTest, PrinterDevicesAreFilesOfThePrinterDirectory) {
  std::filesystem::create_directories(path("print"));
  host_.vars["TV_PRINTER_DIR"] = path("print");
  int16_t h = -1;
  ASSERT_EQ(host_.file_open("lpt1", SHARE_EXCLUSIVE, &h), 0);
  EXPECT_EQ(host_.file_write(h, "one", 3), 3);
  EXPECT_EQ(host_.file_close(h), 0);
  // A second open appends, exclusive or not: devices know no sharing.
  int16_t h2 = -1;
  ASSERT_EQ(host_.file_open("LPT1", SHARE_EXCLUSIVE, &h), 0);
  ASSERT_EQ(host_.file_open("LPT1", SHARE_EXCLUSIVE, &h2), 0);
  EXPECT_EQ(host_.file_write(h, "two", 3), 3);
  EXPECT_EQ(host_.file_close(h), 0);
  EXPECT_EQ(host_.file_close(h2), 0);
  EXPECT_EQ(read_file(path("print/LPT1")), "onetwo");

  // The standard printer opens at its first use.
  EXPECT_FALSE(std::filesystem::exists(path("print/PRN")));
  EXPECT_EQ(host_.file_write(DOS_HANDLE_PRINTER, "report", 6), 6);
  EXPECT_EQ(read_file(path("print/PRN")), "report");

  // Without the setting the printers sit in the AUSER directory.
  host_.vars.erase("TV_PRINTER_DIR");
  host_.vars["AUSER"] = dir_;
  ASSERT_EQ(host_.file_create("COM2", &h), 0);
  EXPECT_EQ(host_.file_write(h, "x", 1), 1);
  EXPECT_EQ(host_.file_close(h), 0);
  EXPECT_EQ(read_file(path("COM2")), "x");
  EXPECT_EQ(host_.file_delete("COM2"), -1);
}

// ---- The error pair ----------------------------------------------------------------------

TEST(HostErrors, HostErrorsBecomeWhatADosProgramSaw) {
  struct Case {
    int host;
    int16_t lib;
    int16_t os;
  };
  const Case cases[] = {
      {ENOENT, DOS_ENOENT, DOSERR_FILE_NOT_FOUND},
      {ENOTDIR, DOS_ENOENT, DOSERR_PATH_NOT_FOUND},
      {ENAMETOOLONG, DOS_ENOENT, DOSERR_PATH_NOT_FOUND},
      {ELOOP, DOS_ENOENT, DOSERR_PATH_NOT_FOUND},
      {EEXIST, DOS_EEXIST, DOSERR_FILE_EXISTS},
      {EACCES, DOS_EACCES, DOSERR_ACCESS_DENIED},
      {EPERM, DOS_EACCES, DOSERR_ACCESS_DENIED},
      {EROFS, DOS_EACCES, DOSERR_ACCESS_DENIED},
      {EISDIR, DOS_EACCES, DOSERR_ACCESS_DENIED},
      {EMFILE, DOS_EMFILE, DOSERR_TOO_MANY_OPEN},
      {ENFILE, DOS_EMFILE, DOSERR_TOO_MANY_OPEN},
      {ENOSPC, DOS_ENOSPC, DOSERR_DISK_FULL},
      {EDQUOT, DOS_ENOSPC, DOSERR_DISK_FULL},
      {EFBIG, DOS_EFBIG, DOSERR_DISK_FULL},
      {EXDEV, DOS_EXDEV, DOSERR_NOT_SAME_DEVICE},
      {EBADF, DOS_EBADF, DOSERR_INVALID_HANDLE},
      {EAGAIN, DOS_EAGAIN, DOSERR_LOCK_VIOLATION},
      {EDEADLK, DOS_EDEADLOCK, DOSERR_LOCK_VIOLATION},
      {ENOMEM, DOS_ENOMEM, DOSERR_NOT_ENOUGH_MEMORY},
      {EINVAL, DOS_EINVAL, DOSERR_INVALID_FUNCTION},
      {EIO, DOS_EIO, DOSERR_GENERAL_FAILURE},
      {ENXIO, DOS_EIO, DOSERR_GENERAL_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.host));
    int16_t lib = 0;
    int16_t os = 0;
    HostPlatform::translate_errno(c.host, &lib, &os);
    EXPECT_EQ(lib, c.lib);
    EXPECT_EQ(os, c.os);
  }
}

// ---- INT 67h named locks --------------------------------------------------------------------

TEST_F(HostTest, NamedLocksAreHeldBetweenStationsUntilUnlockOrDeath) {
  host_.vars["AUSER"] = dir_;
  const char* name = "TVPR01130000000005";
  std::string lock_file = path("TVPR01130000000005.LCK");
  {
    Station other([&](EnvHost& h) { return h.int67_lock(1, name); }, host_.vars);
    ASSERT_EQ(other.result(), 0);
    EXPECT_NE(host_.int67_lock(1, name), 0);
    EXPECT_EQ(host_.int67_lock(1, "TVPR01130000000006"), 0);  // another record
    EXPECT_EQ(host_.int67_lock(2, "TVPR01130000000006"), 0);
  }  // the other station dies holding it
  ASSERT_EQ(host_.int67_lock(1, name), 0);
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  {
    Station other([&](EnvHost& h) { return h.int67_lock(1, name); }, host_.vars);
    EXPECT_NE(other.result(), 0);
  }
  EXPECT_EQ(host_.int67_lock(2, name), 0);
  EXPECT_FALSE(std::filesystem::exists(lock_file));
  {
    Station other([&](EnvHost& h) { return h.int67_lock(1, name); }, host_.vars);
    EXPECT_EQ(other.result(), 0);
  }
  // Names that are no file names are refused.
  EXPECT_NE(host_.int67_lock(1, "../X"), 0);
  EXPECT_NE(host_.int67_lock(1, ""), 0);
}

TEST_F(HostTest, ReleasingANamedLockNeitherAllocatesNorFrees) {
  host_.vars["AUSER"] = dir_;
  const char* name = "TVPR01130000000005";  // longer than a short string holds
  ASSERT_EQ(host_.int67_lock(1, name), 0);
  const long before = free_store_requests;
  EXPECT_EQ(host_.int67_lock(2, name), 0);
  EXPECT_EQ(free_store_requests, before);
  EXPECT_FALSE(std::filesystem::exists(path("TVPR01130000000005.LCK")));
  // Released for good: another station takes it, and so do we again.
  {
    Station other([&](EnvHost& h) { return h.int67_lock(1, name); }, host_.vars);
    EXPECT_EQ(other.result(), 0);
  }
  EXPECT_EQ(host_.int67_lock(1, name), 0);
  EXPECT_EQ(host_.int67_lock(2, name), 0);
}

// ---- Process --------------------------------------------------------------------------------

TEST_F(HostTest, ExecResolvesTheNameAndReportsAMissingProgram) {
  int status = run_child([] {
    HostPlatform h;
    const char* argv[] = {"sh", "-c", "exit 7", nullptr};
    h.exec("/BIN/SH", argv);  // found ignoring case
    _exit(99);
  });
  EXPECT_EQ(status, 7);
  const char* argv[] = {"TVMAXC.EXE", nullptr};
  EXPECT_EQ(host_.exec(path("TVMAXC.EXE").c_str(), argv), -1);
  EXPECT_EQ(host_.lib_errno(), DOS_ENOENT);
}

TEST_F(HostTest, AHandOverByExecLeavesNoFileOrLockBehind) {
  std::string file = make_data_file("HELD.DAT");
  host_.vars["AUSER"] = dir_;
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(go[0], STDIN_FILENO);
    dup2(ready[1], STDOUT_FILENO);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
    EnvHost h;
    h.vars["AUSER"] = dir_;
    int16_t handle = -1;
    if (h.file_open(file.c_str(), SHARE_EXCLUSIVE, &handle) != 0) _exit(90);
    if (h.region_lock(handle, 0, 100, false) != 0) _exit(91);
    if (h.int67_lock(1, "TVPR01130000000005") != 0) _exit(92);
    // The next module runs on, waiting for its input.
    const char* argv[] = {"sh", "-c", "echo r; read x", nullptr};
    h.exec("/bin/sh", argv);
    _exit(93);
  }
  close(go[0]);
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);  // the shell has replaced the station
  int16_t h = -1;
  EXPECT_EQ(host_.file_open(file.c_str(), SHARE_EXCLUSIVE, &h), 0);
  EXPECT_EQ(host_.region_lock(h, 0, 100, false), 0);
  EXPECT_EQ(host_.file_close(h), 0);
  EXPECT_EQ(host_.int67_lock(1, "TVPR01130000000005"), 0);
  EXPECT_EQ(host_.int67_lock(2, "TVPR01130000000005"), 0);
  ASSERT_EQ(write(go[1], "\n", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[1]);
  close(ready[0]);
}

TEST_F(HostTest, AWritePastTheHostsFileSizeLimitIsADiskFull) {
  std::string file = path("BIG.DAT");
  int status = run_child([&] {
    struct rlimit limit = {10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    HostPlatform h;
    int16_t handle = -1;
    if (h.file_create(file.c_str(), &handle) != 0) _exit(91);
    if (h.file_write(handle, "0123456789ABCDEF", 16) != 10) _exit(92);  // short
    if (h.file_write(handle, "x", 1) != -1) _exit(93);
    if (h.lib_errno() != DOS_EFBIG || h.os_error() != DOSERR_DISK_FULL) _exit(94);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(file), "0123456789");
}

TEST_F(HostTest, ExitProcessEndsWithTheStatus) {
  EXPECT_EQ(run_child([] { HostPlatform().exit_process(255); }), 255);
  EXPECT_EQ(run_child([] { HostPlatform().exit_process(0); }), 0);
}

// ---- Console -----------------------------------------------------------------------------------

int hang_up_report = -1;

TEST(HostConsole, EndOfInputIsAHangUp) {
  for (bool caught : {false, true}) {
    SCOPED_TRACE(caught ? "caught" : "default");
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "A\x1a", 2), 2);
    close(keys[1]);  // then the end of input
    int status = run_child([&] {
      dup2(keys[0], STDIN_FILENO);
      HostPlatform h;
      if (caught) {
        h.set_signal(1, SignalAction::kCatch, [](int signal) { _exit(40 + signal); });
      }
      if (!h.key_waiting() || h.key_read() != 'A' || h.key_read() != 0x1A) _exit(98);
      h.key_read();  // end of input: does not come back
      _exit(99);
    });
    close(keys[0]);
    EXPECT_EQ(status, caught ? 41 : 255);
  }
}

// A pseudo-terminal whose slave side stands for the user's terminal.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  struct termios modes() const {
    struct termios t;
    std::memset(&t, 0, sizeof t);
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool is_raw(const struct termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag;
}

TEST(HostConsole, TerminalIsRawWhileRunningAndRestoredOnEveryWayOut) {
  // A signal left at its default action (or put back to it by the exit
  // path) still ends the process, but with the terminal restored first.
  enum Way { kExit, kExec, kDefaultSignal, kUnroutedSignal };
  for (Way way : {kExit, kExec, kDefaultSignal, kUnroutedSignal}) {
    SCOPED_TRACE(testing::Message() << "way " << way);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    struct termios before = pty.modes();
    ASSERT_FALSE(is_raw(before));
    int up[2];
    int down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pty.slave(), STDIN_FILENO);
      HostPlatform h;
      h.key_waiting();
      char b = 'r';
      if (write(up[1], &b, 1) != 1 || read(down[0], &b, 1) != 1) _exit(98);
      if (way == kExit) h.exit_process(7);
      if (way == kDefaultSignal) {
        h.set_signal(SIGTERM, SignalAction::kCatch, [](int) { _exit(97); });
        h.set_signal(SIGTERM, SignalAction::kDefault, nullptr);
        raise(SIGTERM);
        _exit(96);
      }
      if (way == kUnroutedSignal) {
        raise(SIGXCPU);
        _exit(96);
      }
      const char* argv[] = {"true", nullptr};
      h.exec("/bin/true", argv);
      _exit(99);
    }
    char b = 0;
    ASSERT_EQ(read(up[0], &b, 1), 1);
    EXPECT_TRUE(is_raw(pty.modes()));
    ASSERT_EQ(write(down[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (way == kExit || way == kExec) {
      EXPECT_EQ(WEXITSTATUS(status), way == kExit ? 7 : 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), way == kDefaultSignal ? SIGTERM : SIGXCPU);
    }
    EXPECT_TRUE(same_modes(pty.modes(), before));
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  }
}

TEST(HostConsole, NoTerminalOnStandardInputLeavesTerminalModesAlone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct termios before = pty.modes();
  int status = run_child([&] {
    int keys[2];
    if (pipe(keys) != 0) _exit(97);
    dup2(keys[0], STDIN_FILENO);
    dup2(pty.slave(), STDOUT_FILENO);  // output does go to a terminal
    HostPlatform h;
    h.con_write("x", 1);
    h.key_waiting();
    if (write(keys[1], "k", 1) != 1 || h.key_read() != 'k') _exit(98);
    h.exit_process(3);
  });
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(same_modes(pty.modes(), before));
}

// ---- Video ---------------------------------------------------------------------------------------

void put_cell(uint8_t* mem, int row, int col, uint8_t ch, uint8_t attr) {
  mem[(row * 80 + col) * 2] = ch;
  mem[(row * 80 + col) * 2 + 1] = attr;
}

TEST(HostVideo, ShowSendsOnlyWhatChangedInAnsiColours) {
  FakePlatform fake;
  EXPECT_EQ(fake.video_memory(VIDEO_SEG_MONO), nullptr);
  uint8_t* mem = fake.video_memory(VIDEO_SEG_COLOUR);
  ASSERT_NE(mem, nullptr);

  fake.video_show();  // nothing written: terminal mode, nothing to send
  EXPECT_EQ(fake.video_output(), "");

  // Yellow (bright brown) on blue.
  put_cell(mem, 0, 0, 'A', 0x1E);
  fake.bios_set_cursor(3, 4);
  fake.video_show();
  std::string first = fake.video_output();
  // The first picture is whole, from the home position the clearing left.
  EXPECT_EQ(first.substr(0, 24), "\x1b[0m\x1b[H\x1b[2J\x1b[0;33;44;1mA");
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[4;5H");

  fake.video_output().clear();
  fake.video_show();
  EXPECT_EQ(fake.video_output(), "");

  put_cell(mem, 2, 10, 0xC4, 0x07);  // a ruling line, white on black
  fake.video_show();
  EXPECT_EQ(fake.video_output(), "\x1b[3;11H\x1b[0;37;40m\xe2\x94\x80\x1b[4;5H");
}

TEST(HostVideo, BiosCallsWorkOnColourMemory) {
  FakePlatform fake;
  fake.set_video(false, false);  // even with no memory answering, the BIOS draws
  HostPlatform& host = fake;
  host.bios_scroll_up(0, 0x07, 0, 0, 24, 79);
  host.bios_set_cursor(1, 79);
  host.bios_write_char_attr('Z', 0x70);
  host.bios_set_cursor(2, 5);
  host.bios_write_char_attr('Q', 0x07);
  host.bios_scroll_up(1, 0x17, 0, 0, 23, 79);  // rows 0..23 up by one
  fake.set_video(false, true);
  const uint8_t* mem = fake.video_memory(VIDEO_SEG_COLOUR);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem[(0 * 80 + 79) * 2], 'Z');
  EXPECT_EQ(mem[(0 * 80 + 79) * 2 + 1], 0x70);
  EXPECT_EQ(mem[(1 * 80 + 5) * 2], 'Q');
  EXPECT_EQ(mem[(23 * 80 + 0) * 2], ' ');
  EXPECT_EQ(mem[(23 * 80 + 0) * 2 + 1], 0x17);
  EXPECT_EQ(mem[(24 * 80 + 0) * 2 + 1], 0x07);  // row 24 outside the window
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              "bios_scroll_up 0 07 0 0 24 79", "bios_set_cursor 1 79",
                              "bios_write_char_attr 5A 70", "bios_set_cursor 2 5",
                              "bios_write_char_attr 51 07", "bios_scroll_up 1 17 0 0 23 79"}));
}

TEST(HostVideo, OnAMonochromePcTheBiosDrawsInMonochromeMemory) {
  FakePlatform fake;
  fake.set_video(true, false);
  HostPlatform& host = fake;
  host.bios_scroll_up(0, 0x07, 0, 0, 24, 79);
  host.bios_set_cursor(2, 5);
  host.bios_write_char_attr('Q', 0x0F);
  host.bios_scroll_up(1, 0x70, 0, 0, 23, 79);
  const uint8_t* mono = fake.video_memory(VIDEO_SEG_MONO);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono[(1 * 80 + 5) * 2], 'Q');
  EXPECT_EQ(mono[(1 * 80 + 5) * 2 + 1], 0x0F);
  EXPECT_EQ(mono[(23 * 80 + 0) * 2 + 1], 0x70);
  fake.video_show();
  EXPECT_NE(fake.video_output().find("\x1b[0;37;40;1mQ"), std::string::npos);
}

// ---- The fake --------------------------------------------------------------------------------------

TEST(Fake, FailsTheNextCallOfAKindWithTheGivenPair) {
  FakePlatform fake;
  std::string file = fake.temp_dir() + "F.DAT";
  int16_t h = -1;
  ASSERT_EQ(fake.file_create(file.c_str(), &h), 0);
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  EXPECT_EQ(fake.file_write(h, "abc", 3), -1);
  EXPECT_EQ(fake.lib_errno(), DOS_ENOSPC);
  EXPECT_EQ(fake.os_error(), DOSERR_DISK_FULL);
  EXPECT_EQ(fake.file_write(h, "abc", 3), 3);  // once only

  fake.fail_next(FakeCall::kRead, DOS_EIO, 99, -1);  // every read, unmapped
  ASSERT_EQ(fake.file_seek(h, 0, SEEK_FROM_START), 0);
  char b[3];
  EXPECT_EQ(fake.file_read(h, b, 3), -1);
  EXPECT_EQ(fake.file_read(h, b, 3), -1);
  EXPECT_EQ(fake.os_error(), 99);
  fake.clear_failures();
  EXPECT_EQ(fake.file_read(h, b, 3), 3);

  fake.fail_next(FakeCall::kOpen, DOS_EACCES, DOSERR_ACCESS_DENIED);
  int16_t h2 = 5;
  EXPECT_EQ(fake.file_open(file.c_str(), SHARE_DENY_NONE, &h2), -1);
  EXPECT_EQ(h2, -1);
  EXPECT_EQ(fake.file_close(h), 0);
}

TEST(Fake, AnotherStationHoldsRegionsAndOpens) {
  FakePlatform fake;
  std::string file = fake.temp_dir() + "PAY.DAT";
  write_file(file, std::string(1000, 'p'));
  int16_t h = -1;
  ASSERT_EQ(fake.file_open(file.c_str(), SHARE_DENY_NONE, &h), 0);
  ASSERT_TRUE(fake.hold_region(file.c_str(), 500, 100));
  char buffer[100];
  ASSERT_EQ(fake.file_seek(h, 500, SEEK_FROM_START), 500);
  EXPECT_EQ(fake.file_read(h, buffer, 100), -1);
  EXPECT_EQ(fake.os_error(), DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(fake.region_lock(h, 500, 100, false), -1);
  uint8_t nw = 0;
  EXPECT_EQ(fake.nw_lock_record(h, 500, 100, &nw), -1);
  EXPECT_EQ(nw, NWERR_LOCK_FAILED);
  fake.release_region(file.c_str(), 500, 100);
  EXPECT_EQ(fake.file_read(h, buffer, 100), 100);
  EXPECT_EQ(fake.nw_lock_record(h, 500, 100, &nw), 0);
  fake.nw_clear_record(h, 500, 100);

  ASSERT_TRUE(fake.hold_open(file.c_str(), false));
  int16_t h2 = -1;
  EXPECT_EQ(fake.file_open(file.c_str(), SHARE_EXCLUSIVE, &h2), -1);
  EXPECT_EQ(fake.os_error(), DOSERR_SHARING_VIOLATION);
  EXPECT_EQ(fake.file_delete(file.c_str()), -1);
  fake.release_stations();
  EXPECT_EQ(fake.file_close(h), 0);
  EXPECT_EQ(fake.file_delete(file.c_str()), 0);
}

TEST(Fake, PrivateEnvironmentHidesTheSuiteVariablesOfTheHost) {
  setenv("AUSER", "/somewhere/", 1);
  setenv("TV_FAKE_TEST_OTHER", "host", 1);
  {
    FakePlatform fake;
    EXPECT_EQ(fake.env("AUSER"), nullptr);
    EXPECT_STREQ(fake.env("TV_FAKE_TEST_OTHER"), "host");
    fake.set_env("AUSER", "/inst/");
    fake.set_env("TV_FAKE_TEST_OTHER", nullptr);
    EXPECT_STREQ(fake.env("AUSER"), "/inst/");
    EXPECT_EQ(fake.env("TV_FAKE_TEST_OTHER"), nullptr);
  }
  unsetenv("AUSER");
  unsetenv("TV_FAKE_TEST_OTHER");
}

void record_hang_up(int signal) { hang_up_report = signal; }

TEST(Fake, KeysConsoleAndTheWayOut) {
  FakePlatform fake;
  fake.feed_keys("a\x1b");
  EXPECT_TRUE(fake.key_waiting());
  EXPECT_EQ(fake.key_read(), 'a');
  EXPECT_EQ(fake.key_read(), 0x1b);
  EXPECT_FALSE(fake.key_waiting());
  try {
    fake.key_read();
    ADD_FAILURE() << "an empty queue must hang up";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 255);
  }
  fake.set_signal(1, SignalAction::kCatch, record_hang_up);
  fake.set_signal(2, SignalAction::kIgnore, nullptr);
  hang_up_report = -1;
  EXPECT_THROW(fake.key_read(), FakeExit);
  EXPECT_EQ(hang_up_report, 1);
  EXPECT_EQ(fake.signal_action(1), SignalAction::kCatch);
  EXPECT_EQ(fake.signal_action(2), SignalAction::kIgnore);
  EXPECT_EQ(fake.signal_action(3), SignalAction::kDefault);

  fake.con_write("HELLO\r\n", 7);
  fake.bios_beep();
  EXPECT_EQ(fake.console(), "HELLO\r\n\a");

  const char* argv[] = {"TVMAXC.EXE", "TVPR0002.EXE", "TVPR0502.OVR", nullptr};
  EXPECT_EQ(fake.exec("TVMAXC.EXE", argv), -1);
  EXPECT_EQ(fake.lib_errno(), DOS_ENOENT);
  fake.set_exec_error(DOS_ENOMEM);
  EXPECT_EQ(fake.exec("/PROGS/TVMAXC.EXE", argv), -1);
  EXPECT_EQ(fake.lib_errno(), DOS_ENOMEM);
  ASSERT_EQ(fake.exec_calls().size(), 2u);
  EXPECT_EQ(fake.exec_calls()[1].path, "/PROGS/TVMAXC.EXE");
  EXPECT_EQ(fake.exec_calls()[1].argv,
            (std::vector<std::string>{"TVMAXC.EXE", "TVPR0002.EXE", "TVPR0502.OVR"}));
  EXPECT_THROW(fake.exit_process(0), FakeExit);
}

TEST(Fake, ScriptedSystemsAnswerAndEveryCallIsLogged) {
  FakePlatform fake;
  uint8_t major = 0;
  uint8_t minor = 0;
  fake.dos_version(&major, &minor);
  EXPECT_EQ(major * 100 + minor, 500);
  fake.set_dos_version(3, 0);
  fake.dos_version(&major, &minor);
  EXPECT_EQ(major * 100 + minor, 300);

  EXPECT_EQ(fake.nw_probe(0xDB00), 0);
  fake.set_netware(true, 37);
  EXPECT_NE(fake.nw_probe(0xF002), 0);
  uint8_t buffer[40] = {};
  EXPECT_NE(fake.nw_probe_shell_version(buffer), 0);
  EXPECT_EQ(fake.nw_connection_number(), 37);
  fake.set_vectors(0x12340000, 0x12340010);
  uint32_t v67 = fake.int_vector(0x67);
  uint32_t v7f = fake.int_vector(0x7F);
  EXPECT_EQ(v67, 0x12340000u);
  EXPECT_EQ(v7f, 0x12340010u);
  uint8_t al = 0;
  EXPECT_FALSE(fake.cdos_version(&al));
  fake.set_concurrent(true, 0x62, 12);
  EXPECT_TRUE(fake.cdos_version(&al));
  EXPECT_EQ(al, 0x62);
  EXPECT_EQ(fake.cdos_call(0x99, 0), 12);
  fake.set_cdos_result(0xA1, 0xFFFF);
  EXPECT_EQ(fake.cdos_call(0xA1, 0), 0xFFFF);
  fake.set_int7f_station(9);
  EXPECT_EQ(fake.int7f_station(), 9);
  char name[16];
  EXPECT_EQ(fake.machine_name(name), -1);
  fake.set_machine_name("WS3");
  EXPECT_EQ(fake.machine_name(name), 0);
  EXPECT_EQ(std::string(name, 16), std::string("WS3            ") + '\0');
  fake.refuse_int67("TVPR01130000000005");
  EXPECT_NE(fake.int67_lock(1, "TVPR01130000000005"), 0);
  EXPECT_EQ(fake.int67_lock(1, "TVPR01130000000006"), 0);
  EXPECT_TRUE(fake.int67_held("TVPR01130000000006"));
  EXPECT_EQ(fake.int67_lock(2, "TVPR01130000000006"), 0);
  EXPECT_FALSE(fake.int67_held("TVPR01130000000006"));
  fake.nw_capture(1);
  EXPECT_EQ(fake.int17(0x8400, 0), 0);
  uint8_t block[25] = {21, 0, 2, 0x28, 8, 0, 1};
  fake.nw_print_services(block);

  const std::vector<std::string> expected = {
      "nw_probe DB00",
      "nw_probe F002",
      "nw_probe_shell_version",
      "nw_connection_number",
      "int_vector 67",
      "int_vector 7F",
      "cdos_version",
      "cdos_version",
      "cdos_call 99 00",
      "cdos_call A1 00",
      "int7f_station",
      "machine_name",
      "machine_name",
      "int67 1 TVPR01130000000005",
      "int67 1 TVPR01130000000006",
      "int67 2 TVPR01130000000006",
      "nw_capture 1",
      "int17 8400 0000",
  };
  std::string services = "nw_print_services 15 00 02 28 08 00 01";
  for (int i = 7; i < 25; ++i) services += " 00";
  std::vector<std::string> calls = fake.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), services);
  calls.pop_back();
  EXPECT_EQ(calls, expected);
}

TEST(Fake, FixedClockAndVideoPresence) {
  FakePlatform fake;
  fake.set_date_time(DosDateTime{2024, 2, 29, 23, 59, 58});
  DosDateTime now{};
  fake.date_time(&now);
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.day, 29);
  EXPECT_EQ(now.second, 58);
  fake.set_video(true, false);
  EXPECT_NE(fake.video_memory(VIDEO_SEG_MONO), nullptr);
  EXPECT_EQ(fake.video_memory(VIDEO_SEG_COLOUR), nullptr);
  EXPECT_EQ(fake.video_memory(0xA000), nullptr);
}

}  // namespace
