// Signals on the host: every signal whose default action ends the process
// puts the terminal back first, and the system's own handlers are set
// through set_signal. SIGBUS keeps the mapping's guard (host_mapping.cpp).
#include "platform/host_platform.h"

#include <signal.h>

#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

namespace {

// Whether a signal can be caught and its default action ends the process
// (rather than ignoring the signal or stopping the process).
bool ends_process_by_default(int s) {
  switch (s) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      return true;
  }
}

// The default action of a signal that ends the process, with the terminal
// restored first. Safe in a signal handler: tcsetattr, sigaction, raise.
void terminal_restore_and_end(int s) {
  terminal_restore();
  signal(s, SIG_DFL);
  raise(s);  // delivered with the default action once the handler returns
}

// Every change of a signal's action goes here: SIGBUS, once guarded, keeps
// the guard and the action is what the guard passes on to.
void set_disposition(int s, const struct sigaction& sa) {
  if (s == SIGBUS && bus_guarded) {
    bus_before = sa;
    return;
  }
  sigaction(s, &sa, nullptr);
}

void install_restore_and_end(int s) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  sa.sa_handler = terminal_restore_and_end;
  set_disposition(s, sa);
}

}  // namespace

namespace host_internal {

// Whether nobody has set a disposition for signal s.
bool left_at_default(int s) {
  struct sigaction old;
  if (s == SIGBUS && bus_guarded) {
    old = bus_before;
  } else if (sigaction(s, nullptr, &old) != 0) {
    return false;
  }
  return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
}

// While the terminal is raw no signal may end the process without restoring
// it first: every signal left at its default action, where that ends the
// process, restores the terminal on the way. The system's own handlers
// replace these where it sets them.
void guard_default_signals() {
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if ((s > 31 && s < SIGRTMIN) || !ends_process_by_default(s)) continue;
    if (left_at_default(s)) install_restore_and_end(s);
  }
}

}  // namespace host_internal

void HostPlatform::set_signal(int signal, SignalAction action, SignalHandler handler) {
  // Kill and stop cannot be caught; they are left as they are.
  if (signal < 1 || signal > kMaxSignal || signal == 9 || signal == 19 || signal == SIGKILL ||
      signal == SIGSTOP) {
    return;
  }
  signal_actions_[signal] = action;
  signal_handlers_[signal] = handler;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  // A second signal waits until the first one's exit path has ended us.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (action == SignalAction::kIgnore) {
    sa.sa_handler = SIG_IGN;
  } else if (action == SignalAction::kCatch && handler != nullptr) {
    sa.sa_handler = handler;
  } else if (terminal_state == kTermRaw && ends_process_by_default(signal)) {
    // The default action, once the terminal is back as the user had it.
    install_restore_and_end(signal);
    return;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  set_disposition(signal, sa);
}
