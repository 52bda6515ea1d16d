// A real program on a real (emulated) terminal: the program runs in a
// pseudo-terminal, keys are typed into it, and the screen is read back as a
// terminal emulator (libvterm) shows it, character and attributes per cell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct VtCell {
  uint32_t ch = ' ';    // Unicode code point; an empty cell is a space
  std::string text;     // the same, UTF-8
  bool bold = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
  int fg = -1;          // palette index (0..7 the ANSI colours), -1 the default
  int bg = -1;
};

// ANSI palette indexes.
constexpr int VT_BLACK = 0, VT_RED = 1, VT_GREEN = 2, VT_YELLOW = 3, VT_BLUE = 4, VT_MAGENTA = 5,
              VT_CYAN = 6, VT_WHITE = 7;

struct VtermState;

// An emulated terminal fed in the test's own process: no program, no pty.
// Tests compare what two byte streams put on the screen.
class VtermScreen {
 public:
  explicit VtermScreen(int rows = 24, int cols = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(const char* bytes, size_t length);
  void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }
  VtCell cell(int row, int col);
  std::string screen_text();
  int cursor_row();
  int cursor_col();
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_;
  int cols_;
  VtermState* vt_;
};

// Whether two cells look the same: character and every attribute.
inline bool same_look(const VtCell& a, const VtCell& b) {
  return a.ch == b.ch && a.bold == b.bold && a.underline == b.underline && a.blink == b.blink &&
         a.reverse == b.reverse && a.fg == b.fg && a.bg == b.bg;
}

class VtermSession {
 public:
  explicit VtermSession(int rows = 24, int cols = 80);
  ~VtermSession();
  VtermSession(const VtermSession&) = delete;
  VtermSession& operator=(const VtermSession&) = delete;

  // Starts argv[0] with argv in a pseudo-terminal of the session's size, in
  // a clean environment holding env (TERM=xterm unless env sets it) and PATH.
  // cwd empty: the test's own. False when the program could not be started.
  // A session used before starts on a fresh screen (nothing of the earlier
  // program's screen, output or bells is left).
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
             const std::string& cwd = "");
  // Types keys (bytes) into the terminal.
  void send(const std::string& keys);
  // Makes the terminal rows x cols, as a window made smaller or larger: the
  // emulator's screen and the pty's size (the program gets SIGWINCH).
  // Whatever the program wrote before is read in at the old size first.
  bool resize(int rows, int cols);
  // Reads what the program shows until text stands on one row of the screen.
  bool wait_for_text(const std::string& text, int timeout_ms = 5000);
  // Reads until the program has written nothing for quiet_ms (or timeout_ms passed).
  void settle(int quiet_ms = 150, int timeout_ms = 3000);
  // Settles in short steps until ready() holds, the time is up or the
  // program has ended (then once more, for its last output); ready()'s
  // last answer.
  bool settle_until(const std::function<bool()>& ready, int timeout_ms);

  VtCell cell(int row, int col);
  // One row, every column (trailing blanks kept).
  std::string row_text(int row);
  // All rows, trailing blanks cut, joined by newlines.
  std::string screen_text();
  int cursor_row();
  int cursor_col();
  int bells() const;
  // Every byte the program wrote to the terminal.
  const std::string& output() const { return output_; }

  // Waits for the program to end: its exit status, 128 + signal when a
  // signal ended it, -1 when it was still running at the timeout (it is
  // killed then).
  int wait_exit(int timeout_ms = 10000);
  bool running() const { return pid_ > 0; }
  // The program's process id while it runs, and the pty master (its
  // terminal modes stay readable there after the program has ended).
  int pid() const { return pid_; }
  int master_fd() const { return master_; }

 private:
  // Moves whatever the program wrote into the emulator; waits up to
  // timeout_ms for the first byte. False when nothing came.
  bool pump(int timeout_ms);
  void reap(bool block);

  int rows_;
  int cols_;
  VtermState* vt_;
  int master_ = -1;
  int pid_ = -1;
  int status_ = -1;
  std::string output_;
};
