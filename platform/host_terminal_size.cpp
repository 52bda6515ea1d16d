// A terminal too small for the screens: its size watched, a notice of it
// shown instead of the output, keys other than Q held back, and the screen
// drawn back once it fits again (from video memory, or from the log of what
// the console stream drew).
#include "platform/host_platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

// ---- Terminal size --------------------------------------------------------------
// Process-wide as the terminal is. The handler only notes the change; the
// key read and the output look at the size.

namespace {

enum SizeWatch : int { kWatchUnknown = 0, kWatchOn = 1, kWatchOff = 2 };
int size_watch = kWatchUnknown;
volatile sig_atomic_t size_changed = 0;

void note_size_change(int) { size_changed = 1; }

// Everything the console stream has put on the terminal since it was last
// cleared, so that a terminal grown large enough again gets its screen back
// in terminal mode, where no video memory says what it shows. Fixed: the
// exit path, which a signal may have entered, writes to the console too.
constexpr size_t kConsoleLogCapacity = 256 * 1024;
char console_log[kConsoleLogCapacity];

// The last clear of the screen in the log: what stands before it no longer
// shows. SIZE_MAX when there is none.
size_t last_clear(const char* log, size_t size) {
  static const char kClear[] = "\x1b[2J";
  constexpr size_t n = sizeof kClear - 1;
  for (size_t at = size >= n ? size - n + 1 : 0; at-- > 0;) {
    if (std::memcmp(log + at, kClear, n) == 0) return at;
  }
  return SIZE_MAX;
}

}  // namespace

namespace host_internal {

size_t console_log_size = 0;

void log_console(const char* data, size_t length) {
  if (length > kConsoleLogCapacity) {
    data += length - kConsoleLogCapacity;
    length = kConsoleLogCapacity;
  }
  if (length > kConsoleLogCapacity - console_log_size) {
    // Full: the screen's last clear starts it, or else the older half goes
    // (cut before an escape, so that no sequence is replayed from its middle).
    const size_t at_least = console_log_size + length - kConsoleLogCapacity;
    size_t from = last_clear(console_log, console_log_size);
    if (from == SIZE_MAX || from < at_least) {
      from = at_least > console_log_size / 2 ? at_least : console_log_size / 2;
      while (from < console_log_size && console_log[from] != '\x1b') ++from;
    }
    std::memmove(console_log, console_log + from, console_log_size - from);
    console_log_size -= from;
  }
  std::memcpy(console_log + console_log_size, data, length);
  console_log_size += length;
}

}  // namespace host_internal

void HostPlatform::terminal_size(int* rows, int* cols) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return;
  if (ws.ws_row > 0 && ws.ws_row < *rows) *rows = ws.ws_row;
  if (ws.ws_col > 0 && ws.ws_col < *cols) *cols = ws.ws_col;
}

// ---- A terminal too small for the screens ----------------------------------------------

bool host_terminal_fits(int rows, int cols) { return rows >= HOST_NEED_ROWS && cols >= HOST_NEED_COLS; }

namespace {

// Bytes into a fixed buffer, cut at its end.
struct NoticeText {
  char* out;
  size_t capacity;
  size_t size = 0;
  void put(char c) {
    if (size + 1 < capacity) out[size++] = c;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void number(int n) { put_decimal(*this, n); }
};

// The wording with the terminal's size filled in.
size_t notice_words(bool brief, int rows, int cols, char* out, size_t capacity) {
  NoticeText t{out, capacity};
  t.put(brief ? "Terminal " : "This terminal is ");
  t.number(cols);
  t.put(" x ");
  t.number(rows);
  t.put(brief ? ", needs " : "; the screens need ");
  t.number(HOST_NEED_COLS);
  t.put(" x ");
  t.number(HOST_NEED_ROWS);
  t.put(brief ? ". Q quits." : ". Make the window larger, or press Q to quit.");
  if (capacity > 0) out[t.size] = '\0';
  return t.size;
}

// Calls line(start, length) for each line of text broken at spaces to at
// most width columns (a word longer than that is broken where it must be);
// returns the number of lines.
template <typename Line>
int break_lines(const char* text, size_t size, int width, Line line) {
  int lines = 0;
  size_t at = 0;
  while (at < size) {
    while (at < size && text[at] == ' ') ++at;
    if (at == size) break;
    size_t end = at;    // the line so far ends before end
    size_t next = at;   // where the next word starts
    while (next < size) {
      size_t word_end = next;
      while (word_end < size && text[word_end] != ' ') ++word_end;
      if (word_end - at > static_cast<size_t>(width)) {
        if (end == at) end = at + static_cast<size_t>(width);  // one word too long for a line
        break;
      }
      end = word_end;
      next = word_end;
      while (next < size && text[next] == ' ') ++next;
    }
    line(at, end - at);
    ++lines;
    at = end;
  }
  return lines;
}

}  // namespace

size_t host_size_notice(int rows, int cols, char* out, size_t capacity) {
  if (rows < 1) rows = 1;
  if (cols < 1) cols = 1;
  // The last column is left alone: a character there may make the terminal
  // wrap or scroll.
  const int width = cols > 1 ? cols - 1 : 1;
  char words[160];
  size_t n = notice_words(false, rows, cols, words, sizeof words);
  if (break_lines(words, n, width, [](size_t, size_t) {}) > rows) {
    n = notice_words(true, rows, cols, words, sizeof words);
  }
  NoticeText t{out, capacity};
  t.put(kClearScreen);
  int row = 0;
  break_lines(words, n, width, [&](size_t at, size_t length) {
    if (row >= rows) return;
    ++row;
    t.put("\x1b[");
    t.number(row);
    t.put(";1H");
    for (size_t k = 0; k < length; ++k) t.put(words[at + k]);
  });
  if (capacity > 0) out[t.size] = '\0';
  return t.size;
}

bool HostPlatform::watching_size() {
  if (size_watch == kWatchUnknown) {
    size_watch = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? kWatchOn : kWatchOff;
    if (size_watch == kWatchOn && left_at_default(SIGWINCH)) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;  // a wait in a key read sees it all the same (ppoll)
      sa.sa_handler = note_size_change;
      sigaction(SIGWINCH, &sa, nullptr);
    }
  }
  return size_watch == kWatchOn;
}

bool HostPlatform::watch_size() {
  if (redrawing_ || (size_known_ && size_changed == 0)) return false;
  size_changed = 0;
  size_known_ = true;
  int rows = INT_MAX;
  int cols = INT_MAX;
  terminal_size(&rows, &cols);
  // A terminal that does not say its size is taken at its word: it fits.
  if (rows == INT_MAX || cols == INT_MAX || host_terminal_fits(rows, cols)) {
    if (!size_held_) return false;
    size_held_ = false;
    redraw_screen();
    return true;
  }
  if (!size_held_ || rows != held_rows_ || cols != held_cols_) {
    size_held_ = true;
    held_rows_ = rows;
    held_cols_ = cols;
    show_size_notice();
  }
  return false;
}

void HostPlatform::send(const char* data, size_t length) {
  terminal_drawn_ = true;
  if (watching_size()) {
    if (watch_size()) return;  // the redraw drew what data would have
    if (size_held_) return;    // the redraw once it fits draws it
  }
  video_emit(data, length);
}

void HostPlatform::show_size_notice() {
  char notice[1024];
  const size_t n = host_size_notice(held_rows_, held_cols_, notice, sizeof notice);
  video_emit(notice, n);
  forget_terminal_state();
}

// Video memory when it is shown, else what the console stream drew.
void HostPlatform::redraw_screen() {
  redrawing_ = true;
  out_size_ = 0;  // made while the terminal was too small; in the redraw
  forget_terminal_state();
  if (video_active_) {
    repaint_pending_ = true;
    video_show();
  } else {
    video_emit(kClearScreen, sizeof kClearScreen - 1);
    if (console_log_size > 0) video_emit(console_log, console_log_size);
  }
  redrawing_ = false;
}

void HostPlatform::quit_from_notice() {
  // The system's handler of an ending signal, given no signal, is its
  // ordinary end (files closed, locks released, status 0); exit_process
  // then leaves the terminal clean.
  for (int s : {SIGTERM, SIGHUP}) {
    if (signal_actions_[s] == SignalAction::kCatch && signal_handlers_[s] != nullptr) {
      signal_handlers_[s](0);
    }
  }
  exit_process(0);
  _exit(0);  // exit_process does not come back; should an override do so
}

int16_t HostPlatform::watched_key_read() {
  sigset_t change;
  sigemptyset(&change);
  sigaddset(&change, SIGWINCH);
  sigset_t before;
  // Blocked but while waiting: a change between the look and the wait
  // ends the wait instead of being missed until the next key.
  sigprocmask(SIG_BLOCK, &change, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGWINCH);
  for (;;) {
    watch_size();
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    int ready = ppoll(&p, 1, nullptr, &waiting);
    if (ready < 0 && errno == EINTR) continue;
    unsigned char c = 0;
    ssize_t n = ready > 0 ? read(STDIN_FILENO, &c, 1) : -1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != 1) break;
    if (!size_held_) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      return c;
    }
    if (c == 'q' || c == 'Q') {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      quit_from_notice();
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  hang_up();
}
