// tvadm with a host platform that counts the calls that change a file
// (create, delete, write) and can stop the process at one of them or make
// them fail, so that a test can cut a run short at every point where it
// changes the disk:
//
//   TV_CRASH_AT=k     the k-th such call ends the process with _exit(137)
//                     before it is made, as a kill -9 at that moment would:
//                     the writes before it are in the files (they go
//                     through shared mappings or pwrite), the locks die with
//                     the process, nothing held in stdio buffers is written
//   TV_FAIL_FROM=k    the k-th and every later one fails as on a full disk
//   TV_WRITE_COUNT=F  the number of such calls made is written to F when
//                     the process ends (through tvadm's return or the
//                     system's exit path)
//   TV_WRITE_LOG=F    one line per such call appended to F: its number, the
//                     call and the file's name
//
// Everything else is tvadm's own: the same command table and main.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_platform.h"
#include "tools/cli.h"

namespace {

int64_t env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  return *end == '\0' && n > 0 ? n : 0;
}

// Written with the host's calls alone: this runs on the exit path, where
// the system's own output may already be shut.
void write_whole(const char* path, const char* text, size_t length, bool append) {
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return;
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n <= 0) break;
    text += n;
    length -= static_cast<size_t>(n);
  }
  close(fd);
}

class CrashPlatform : public HostPlatform {
 public:
  CrashPlatform()
      : crash_at_(env_number("TV_CRASH_AT")),
        fail_from_(env_number("TV_FAIL_FROM")),
        count_file_(std::getenv("TV_WRITE_COUNT")),
        log_file_(std::getenv("TV_WRITE_LOG")) {}

  int16_t file_create(const char* name, int16_t* handle) override {
    if (!allowed("create", name)) return -1;
    const int16_t rc = HostPlatform::file_create(name, handle);
    if (rc == 0) remember(*handle, name);
    return rc;
  }
  int16_t file_create_new(const char* name, int16_t* handle) override {
    if (!allowed("create", name)) return -1;
    const int16_t rc = HostPlatform::file_create_new(name, handle);
    if (rc == 0) remember(*handle, name);
    return rc;
  }
  int16_t file_open(const char* name, int16_t share, int16_t* handle) override {
    const int16_t rc = HostPlatform::file_open(name, share, handle);
    if (rc == 0) remember(*handle, name);
    return rc;
  }
  int16_t file_close(int16_t handle) override {
    remember(handle, "");
    return HostPlatform::file_close(handle);
  }
  int16_t file_delete(const char* name) override {
    if (!allowed("delete", name)) return -1;
    return HostPlatform::file_delete(name);
  }
  int32_t file_write(int16_t handle, const void* buffer, uint16_t length) override {
    if (!allowed("write", name_of(handle))) return -1;
    return HostPlatform::file_write(handle, buffer, length);
  }
  int32_t file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) override {
    if (!allowed("write", name_of(handle))) return -1;
    return HostPlatform::file_write_no_lock_check(handle, buffer, length);
  }
  [[noreturn]] void exit_process(int status) override {
    write_count();
    HostPlatform::exit_process(status);
  }

  void write_count() const {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(count_));
    write_whole(count_file_, text, static_cast<size_t>(n), false);
  }

 private:
  // Counts the call; false (with the full disk's error pair) when it is to
  // fail. At the crash point the process ends here, before the call.
  bool allowed(const char* call, const char* name) {
    ++count_;
    if (log_file_ != nullptr) {
      const std::string line = std::to_string(count_) + " " + call + " " + name + "\n";
      write_whole(log_file_, line.data(), line.size(), true);
    }
    if (crash_at_ != 0 && count_ == crash_at_) _exit(137);
    // A full disk refuses what needs room; a deletion makes room.
    if (fail_from_ != 0 && count_ >= fail_from_ && std::strcmp(call, "delete") != 0) {
      set_errors(DOS_ENOSPC, DOSERR_DISK_FULL);
      return false;
    }
    return true;
  }
  void remember(int16_t handle, const char* name) {
    if (handle < 0 || handle >= DOS_MAX_HANDLES) return;
    std::snprintf(names_[handle], sizeof names_[handle], "%s", name);
  }
  const char* name_of(int16_t handle) const {
    return handle >= 0 && handle < DOS_MAX_HANDLES ? names_[handle] : "?";
  }

  const int64_t crash_at_;
  const int64_t fail_from_;
  const char* const count_file_;
  const char* const log_file_;
  int64_t count_ = 0;
  char names_[DOS_MAX_HANDLES][128] = {};
};

CrashPlatform* platform = nullptr;

}  // namespace

int main(int argc, char** argv) {
  // Never destroyed, as the host's own: the exit path may reach it while
  // static objects are torn down.
  platform = new CrashPlatform();
  plat_install(platform);
  // A plain exit() from anywhere still leaves the count; exit_process and
  // the return below write it too (the last writer has the final number).
  std::atexit([] { platform->write_count(); });
  const int status = tvadm::run_main(argc, argv);
  platform->write_count();
  return status;
}
