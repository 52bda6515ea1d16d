// The terminal and the console stream: raw mode while the system runs, put
// back however the process ends, and the console output gathered and sent
// to standard output in one write.
#include "platform/host_platform.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

// ---- Terminal ---------------------------------------------------------------
// Process-wide: there is one terminal whatever the number of platforms.

namespace {

struct termios saved_termios;
bool atexit_registered = false;

}  // namespace

namespace host_internal {

volatile sig_atomic_t terminal_state = kTermUnknown;

// Safe in a signal handler: tcsetattr only.
void terminal_restore() {
  if (terminal_state == kTermRaw) {
    terminal_state = kTermUntouched;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  }
}

// Raw mode, so that Ctrl-C, Ctrl-Z, tab, return and escape sequences reach
// the system as bytes. A standard input that is not a terminal is left alone.
void terminal_enter_raw() {
  if (terminal_state == kTermRaw) return;
  struct termios t;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0) {
    terminal_state = kTermUntouched;
    return;
  }
  saved_termios = t;
  if (!atexit_registered) {
    atexit_registered = true;
    std::atexit(terminal_restore);
  }
  guard_default_signals();
  // Marked first: a signal arriving now must restore what was saved.
  terminal_state = kTermRaw;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void terminal_begin() {
  if (terminal_state == kTermUnknown) terminal_enter_raw();
}

}  // namespace host_internal

// ---- Console output ---------------------------------------------------------------

namespace host_internal {

// A host platform with output still held when the process ends by
// returning from main: atexit sends it.
HostPlatform* holding_output = nullptr;

}  // namespace host_internal

namespace {

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone; nothing to report it to
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

bool sync_at_exit_registered = false;

void sync_at_exit() {
  if (holding_output != nullptr) holding_output->con_sync();
}

}  // namespace

void HostPlatform::con_write(const char* data, size_t length) {
  terminal_begin();
  if (length == 0) return;
  // Only a bell leaves the cursor and the colours of the picture as they were.
  if (length != 1 || data[0] != '\a') forget_terminal_state();
  // Once video memory is shown a redraw comes from it, not from the log.
  if (!video_active_ && watching_size()) log_console(data, length);
  if (length > kOutCapacity - out_size_) con_sync();
  if (length > kOutCapacity) {
    send(data, length);
    return;
  }
  std::memcpy(out_ + out_size_, data, length);
  out_size_ += length;
  if (holding_output != this) {
    holding_output = this;
    if (!sync_at_exit_registered) {
      sync_at_exit_registered = true;
      std::atexit(sync_at_exit);
    }
  }
}

// Safe in a signal handler: one write of a fixed buffer.
void HostPlatform::con_sync() {
  if (out_size_ == 0) return;
  const size_t n = out_size_;
  out_size_ = 0;
  send(out_, n);
}

bool HostPlatform::output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// Safe in a signal handler: one write of a fixed text.
void HostPlatform::leave_terminal_default() {
  if (!terminal_drawn_ || !output_is_terminal()) return;
  static const char kDefault[] = "\x1b[0m\x1b[?25h";
  video_emit(kDefault, sizeof kDefault - 1);
  forget_terminal_state();
}

void HostPlatform::video_emit(const char* data, size_t length) {
  // Raw before the first picture: a key typed as soon as the screen appears
  // must not be echoed over it by the terminal's line discipline.
  terminal_begin();
  write_all(STDOUT_FILENO, data, length);
}
