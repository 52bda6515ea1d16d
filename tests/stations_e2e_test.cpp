// Two stations on one file, each a process of its own, through the file and
// lock services: exclusive opens keep the other station out, a held record
// reads as locked, and a station's locks go when it dies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/svc.h"
#include "tests/process.h"

namespace {

// The other station: a child process that opens the file itself, does what
// it is told, reports "r" when it is ready and waits for a byte before it
// ends (or dies at once after the work when die is set).
class OtherStation {
 public:
  OtherStation(const std::string& path, int16_t mode, int32_t lock_record, bool die) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char name[256];
      std::strncpy(name, path.c_str(), sizeof name - 1);
      name[sizeof name - 1] = '\0';
      int16_t handle = -1;
      char result = 'r';
      if (sys_open(name, mode, &handle) != SVC_OK) result = 'o';
      if (result == 'r' && lock_record >= 0 && sys_lock(lock_record, 100, handle) != SVC_OK) result = 'l';
      if (write(ready_[1], &result, 1) != 1) _exit(2);
      if (die) _exit(0);  // the process ends holding its lock
      char go = 0;
      if (read(go_[0], &go, 1) != 1) _exit(3);
      if (lock_record >= 0) sys_unlock(lock_record, 100, handle);
      char done = 'u';
      if (write(ready_[1], &done, 1) != 1) _exit(2);
      if (read(go_[0], &go, 1) != 1) _exit(3);
      _exit(0);
    }
  }
  ~OtherStation() { finish(); }
  char wait_ready() {
    char c = 0;
    return read(ready_[0], &c, 1) == 1 ? c : '?';
  }
  // Tells the station to unlock; returns once it has.
  char unlock() {
    char go = 'g';
    if (write(go_[1], &go, 1) != 1) return '?';
    return wait_ready();
  }
  void finish() {
    if (pid_ <= 0) return;
    char go = 'g';
    (void)!write(go_[1], &go, 1);
    (void)!write(go_[1], &go, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class StationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("stations");
    path_ = dir_ + "/SHARED.DAT";
    std::ofstream(path_, std::ios::binary) << std::string(2000, 'a');
    std::strncpy(name_, path_.c_str(), sizeof name_ - 1);
  }
  int16_t open_here(int16_t mode) {
    char name[256];
    std::strcpy(name, name_);
    handle_ = -1;
    return sys_open(name, mode, &handle_);
  }
  void TearDown() override {
    if (handle_ >= 0) sys_close(handle_);
  }
  std::string dir_, path_;
  char name_[256] = {};
  int16_t handle_ = -1;
};

TEST_F(StationsTest, ExclusiveOpenKeepsTheOtherStationOut) {
  {
    OtherStation other(path_, OPEN_EXCLUSIVE, -1, false);
    ASSERT_EQ(other.wait_ready(), 'r');
    EXPECT_EQ(open_here(OPEN_SHARED), SVC_DENIED);
    EXPECT_EQ(open_here(OPEN_EXCLUSIVE), SVC_DENIED);
    char name[256];
    std::strcpy(name, name_);
    int16_t h = -1;
    EXPECT_EQ(sys_create(name, OPEN_EXCLUSIVE, &h), SVC_DENIED);  // never truncated under it
  }
  EXPECT_EQ(std::filesystem::file_size(path_), 2000u);
  EXPECT_EQ(open_here(OPEN_SHARED), SVC_OK);
}

TEST_F(StationsTest, HeldRecordReadsAsLockedUntilReleased) {
  OtherStation other(path_, OPEN_SHARED, 5, false);
  ASSERT_EQ(other.wait_ready(), 'r');
  ASSERT_EQ(open_here(OPEN_SHARED), SVC_OK);
  char buffer[100];
  EXPECT_EQ(sys_read(buffer, 5, 100, handle_), SVC_LOCKED);
  EXPECT_EQ(sys_lock(5, 100, handle_), SVC_LOCKED);
  EXPECT_EQ(sys_read(buffer, 4, 100, handle_), SVC_OK);  // the neighbours are free
  EXPECT_EQ(sys_read(buffer, 6, 100, handle_), SVC_OK);
  ASSERT_EQ(other.unlock(), 'u');
  EXPECT_EQ(sys_read(buffer, 5, 100, handle_), SVC_OK);
  EXPECT_EQ(sys_lock(5, 100, handle_), SVC_OK);
  EXPECT_EQ(sys_unlock(5, 100, handle_), SVC_OK);
}

TEST_F(StationsTest, LocksGoWithTheStationThatDies) {
  OtherStation other(path_, OPEN_SHARED, 7, true);
  ASSERT_EQ(other.wait_ready(), 'r');
  other.finish();
  ASSERT_EQ(open_here(OPEN_SHARED), SVC_OK);
  EXPECT_EQ(sys_lock(7, 100, handle_), SVC_OK);
  EXPECT_EQ(sys_unlock(7, 100, handle_), SVC_OK);
}

}  // namespace
