// The host with its console on standard error (tools/tool_console.h).
#include "tools/tool_console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host_platform.h"

namespace tvadm {

namespace {

class ToolPlatform : public HostPlatform {
 public:
  // Lines as a terminal would show them, without the console's carriage
  // returns; written at once, so that nothing is left to send at the exit.
  void con_write(const char* data, size_t length) override {
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
      if (i < length && data[i] != '\r') continue;
      write_all(data + start, i - start);
      start = i + 1;
    }
  }
  void con_sync() override {}

 private:
  static void write_all(const char* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(STDERR_FILENO, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      length -= static_cast<size_t>(n);
    }
  }
};

}  // namespace

void tool_console_install() {
  // Never destroyed: the exit path may still write after main has returned.
  static ToolPlatform* host = new ToolPlatform();
  plat_install(host);
}

}  // namespace tvadm
