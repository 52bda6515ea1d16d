// Keyboard input: keys waiting and read from standard input, and the end of
// that input as a hang-up. The key read while the terminal's size is watched
// is in host_terminal_size.cpp.
#include "platform/host_platform.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_internal.h"

using namespace host_internal;

bool HostPlatform::key_waiting() {
  terminal_begin();
  con_sync();
  struct pollfd p;
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  p.revents = 0;
  // A closed input counts as waiting: the read then ends the process.
  bool waiting = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (!watching_size()) return waiting;
  watch_size();
  if (!size_held_) return waiting;
  // While the notice stands the keys are its own: Q ends, others go nowhere.
  if (waiting && (p.revents & POLLIN) != 0) {
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) == 1 && (c == 'q' || c == 'Q')) quit_from_notice();
  }
  return false;
}

int16_t HostPlatform::key_read() {
  terminal_begin();
  video_show();
  con_sync();
  if (watching_size()) return watched_key_read();
  for (;;) {
    unsigned char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // an inherited non-blocking input
      struct pollfd p;
      p.fd = STDIN_FILENO;
      p.events = POLLIN;
      p.revents = 0;
      poll(&p, 1, -1);
      continue;
    }
    hang_up();
  }
}

// End of the keyboard's input: the way out of a hang-up signal.
void HostPlatform::hang_up() {
  if (signal_actions_[1] == SignalAction::kCatch && signal_handlers_[1] != nullptr) {
    signal_handlers_[1](1);
  }
  exit_process(255);
  _exit(255);  // exit_process does not come back; should an override do so
}
