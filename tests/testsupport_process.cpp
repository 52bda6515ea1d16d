// Process and file helpers for the end-to-end tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host_platform.h"
#include "tests/process.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] {
      for (const auto& d : temp_dirs()) {
        std::error_code ec;
        fs::remove_all(d, ec);
      }
    });
  }
  return dirs;
}
}  // namespace

std::string make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("tv-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  std::string dir(buf.data());
  temp_dirs().push_back(dir);
  return dir;
}

std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file_text(const std::string& path, const std::string& text, bool executable) {
  bool written = false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    written = static_cast<bool>(out);
  }
  if (executable && chmod(path.c_str(), 0755) != 0) return false;
  return written;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

ProcessResult run_process(const ProcessSetup& setup) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
  // Close-on-exec: a station started at the same time from another thread
  // must not inherit these ends, or this one never sees the end of its input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (setup.separate_error && pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(setup.separate_error ? err_pipe[1] : out_pipe[1], 2);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (setup.separate_error) {
      close(err_pipe[0]);
      close(err_pipe[1]);
    }
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> env_text;
    env_text.push_back("PATH=/usr/bin:/bin");
    for (const auto& [k, v] : setup.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = setup.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (setup.separate_error) close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!setup.input.empty()) {
    ssize_t ignored = write(in_pipe[1], setup.input.data(), setup.input.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeout_seconds);
  char buf[4096];
  // Read until every pipe is at its end; a pipe at its end is polled no more.
  pollfd pfds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.error};
  nfds_t open_pipes = setup.separate_error ? 2 : 1;
  while (pfds[0].fd >= 0 || (open_pipes == 2 && pfds[1].fd >= 0)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(pfds, open_pipes, static_cast<int>(left.count()));
    if (r <= 0) continue;
    for (nfds_t i = 0; i < open_pipes; ++i) {
      if (pfds[i].fd < 0 || pfds[i].revents == 0) continue;
      ssize_t n = read(pfds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(pfds[i].fd);
        pfds[i].fd = -1;  // poll passes over a negative descriptor
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
  for (nfds_t i = 0; i < open_pipes; ++i)
    if (pfds[i].fd >= 0) close(pfds[i].fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

StationHold::StationHold(const std::string& path, off_t offset, off_t length, int hold_ms,
                         bool whole_file) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // Through a host platform of its own, as any station holds its locks,
    // so that the stations of the machine know of them.
    HostPlatform host;
    int16_t handle = -1;
    bool ok = host.file_open(path.c_str(), SHARE_DENY_NONE, &handle) == 0;
    if (ok && !whole_file)
      ok = host.region_lock(handle, static_cast<int32_t>(offset), static_cast<int32_t>(length), false) == 0;
    const char c = ok ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (hold_ms >= 0) {
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
    } else {
      for (;;) pause();
    }
    _exit(0);
  }
  close(ready[1]);
  char c = 'n';
  held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
}

void StationHold::release() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
