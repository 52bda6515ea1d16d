// Other stations for the host layer's tests: a child process with a
// platform of its own, whose environment is the test's.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host_platform.h"

// A test with a directory of its own under /tmp (dir_, ending in "/"),
// removed with everything in it after the test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvplat.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

// A host whose environment is the test's, not the process's.
class EnvHost : public HostPlatform {
 public:
  std::map<std::string, std::string> vars;
  const char* env(const char* name) override {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  }
};

// Another station: a child process with a platform of its own. It runs its
// first step at once and each further one when told (next), reports each
// result (one byte), and keeps everything it opened until the test lets it
// end (finish: the process ends at once, as a station that fails to go
// through the exit path; end_normally: through the platform's exit path)
// or kills it.
class Station {
 public:
  using Step = std::function<int(EnvHost&)>;
  explicit Station(const Step& work, const std::map<std::string, std::string>& vars = {})
      : Station(std::vector<Step>{work}, vars) {}
  explicit Station(const std::vector<Step>& steps, const std::map<std::string, std::string>& vars = {}) {
    int up[2];
    int down[2];
    if (pipe(up) != 0) return;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return;
    }
    // Nothing the test has buffered is written twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      EnvHost h;
      h.vars = vars;
      for (size_t i = 0;; ++i) {
        unsigned char b = i < steps.size() ? static_cast<unsigned char>(steps[i](h)) : 0;
        if (write(up[1], &b, 1) != 1) _exit(1);
        if (read(down[0], &b, 1) != 1 || b == 'x') _exit(0);
        if (b == 'e') h.exit_process(0);
      }
    }
    close(up[1]);
    close(down[0]);
    report_ = up[0];
    go_ = down[1];
    if (pid_ < 0) {
      reap();
      return;
    }
    take_result();
  }
  ~Station() { kill_now(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The result of the last step run; -1 when the child is gone.
  int result() const { return result_; }
  // Runs the next step and returns its result.
  int next() {
    if (!tell('n')) return result_ = -1;
    take_result();
    return result_;
  }
  void finish() {
    if (tell('x')) reap();
  }
  // The station ends through the exit path (exit_process): it lets go of
  // everything the way a program that ends does.
  void end_normally() {
    if (tell('e')) reap();
  }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap();
  }

 private:
  bool tell(char what) {
    if (pid_ <= 0) return false;
    if (write(go_, &what, 1) == 1) return true;
    kill_now();
    return false;
  }
  void take_result() {
    unsigned char b = 0;
    if (read(report_, &b, 1) == 1) {
      result_ = b;
      return;
    }
    result_ = -1;
    reap();  // the step ended the process
  }
  void reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(report_);
    close(go_);
    report_ = -1;
    go_ = -1;
  }
  pid_t pid_ = -1;
  int report_ = -1;
  int go_ = -1;
  int result_ = -1;
};
