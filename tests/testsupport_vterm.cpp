// The pseudo-terminal and the emulator behind VtermSession.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <vterm.h>

#include "tests/vterm_harness.h"

struct VtermState {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int master = -1;
  int bells = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int on_bell(void* user) {
  ++static_cast<VtermState*>(user)->bells;
  return 1;
}

// Answers the emulator gives (device attributes, cursor reports) go back to
// the program, as a terminal's would.
void on_output(const char* s, size_t len, void* user) {
  auto* st = static_cast<VtermState*>(user);
  if (st->master < 0) return;
  while (len > 0) {
    ssize_t n = write(st->master, s, len);
    if (n <= 0) return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int colour_index(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -1;
}

}  // namespace

VtermSession::VtermSession(int rows, int cols) : rows_(rows), cols_(cols), vt_(new VtermState) {
  vt_->vt = vterm_new(rows, cols);
  vterm_set_utf8(vt_->vt, 1);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, nullptr, on_bell, nullptr, nullptr, nullptr,
  };
  vterm_screen_set_callbacks(vt_->screen, &callbacks, vt_);
  vterm_output_set_callback(vt_->vt, on_output, vt_);
  vterm_screen_reset(vt_->screen, 1);
}

VtermSession::~VtermSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_->vt);
  delete vt_;
}

bool VtermSession::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd) {
  if (argv.empty() || pid_ > 0) return false;
  // A program started after another one meets a fresh terminal: a wait for
  // text must never be met by what the earlier program left on the screen.
  if (master_ >= 0) close(master_);
  master_ = -1;
  vt_->master = -1;
  vterm_screen_reset(vt_->screen, 1);
  vt_->bells = 0;
  output_.clear();
  status_ = -1;
  std::map<std::string, std::string> environment = {{"TERM", "xterm"}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& [k, v] : env) environment[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : environment) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  master_ = master;
  vt_->master = master;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void VtermSession::send(const std::string& keys) {
  const char* p = keys.data();
  size_t left = keys.size();
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (left > 0 && master_ >= 0 && Clock::now() < deadline) {
    ssize_t n = write(master_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else {
      pump(10);  // the program is not reading yet: keep its output moving
    }
  }
}

bool VtermSession::resize(int rows, int cols) {
  while (pump(0)) {
  }
  vterm_set_size(vt_->vt, rows, cols);
  rows_ = rows;
  cols_ = cols;
  if (master_ < 0) return true;
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

bool VtermSession::pump(int timeout_ms) {
  if (master_ < 0) return false;
  struct pollfd pfd = {master_, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return false;
  bool any = false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) break;  // drained, or the program's side is closed (EIO)
    output_.append(buf, static_cast<size_t>(n));
    vterm_input_write(vt_->vt, buf, static_cast<size_t>(n));
    any = true;
  }
  if (!any && (pfd.revents & (POLLHUP | POLLERR))) {
    // Nothing more will come; do not spin on a closed side.
    struct timespec ts = {0, 2000000};
    nanosleep(&ts, nullptr);
  }
  return any;
}

bool VtermSession::wait_for_text(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (int r = 0; r < rows_; ++r) {
      if (row_text(r).find(text) != std::string::npos) return true;
    }
    if (ms_left(deadline) == 0) return false;
    pump(ms_left(deadline) < 50 ? ms_left(deadline) : 50);
  }
}

bool VtermSession::settle_until(const std::function<bool()>& ready, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    settle(30, 200);
    if (ready()) return true;
    if (Clock::now() > deadline || !running()) {
      settle(30, 200);
      return ready();
    }
  }
}

void VtermSession::settle(int quiet_ms, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (ms_left(deadline) > 0) {
    int wait = quiet_ms < ms_left(deadline) ? quiet_ms : ms_left(deadline);
    if (!pump(wait)) return;
  }
}

namespace {

VtCell read_cell(VTermScreen* screen, int rows, int cols, int row, int col) {
  VtCell out;
  VTermScreenCell c;
  std::memset(&c, 0, sizeof c);
  VTermPos pos = {row, col};
  if (row < 0 || row >= rows || col < 0 || col >= cols || !vterm_screen_get_cell(screen, pos, &c)) {
    out.text = " ";
    return out;
  }
  out.ch = c.chars[0] == 0 ? ' ' : c.chars[0];
  append_utf8(out.text, out.ch);
  out.bold = c.attrs.bold != 0;
  out.underline = c.attrs.underline != 0;
  out.blink = c.attrs.blink != 0;
  out.reverse = c.attrs.reverse != 0;
  out.fg = colour_index(c.fg, true);
  out.bg = colour_index(c.bg, false);
  return out;
}

// The screen's rows, trailing blanks cut, one line each.
std::string text_of(VTermScreen* screen, int rows, int cols) {
  std::string all;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < cols; ++c) line += read_cell(screen, rows, cols, r, c).text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    all += line;
    if (r + 1 < rows) all += '\n';
  }
  return all;
}

VTermPos cursor_of(VTerm* vt) {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  return pos;
}

}  // namespace

VtCell VtermSession::cell(int row, int col) { return read_cell(vt_->screen, rows_, cols_, row, col); }

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols), vt_(new VtermState) {
  vt_->vt = vterm_new(rows, cols);
  vterm_set_utf8(vt_->vt, 1);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vterm_screen_reset(vt_->screen, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(vt_->vt);
  delete vt_;
}

void VtermScreen::feed(const char* bytes, size_t length) {
  if (length > 0) vterm_input_write(vt_->vt, bytes, length);
}

VtCell VtermScreen::cell(int row, int col) { return read_cell(vt_->screen, rows_, cols_, row, col); }

std::string VtermScreen::screen_text() { return text_of(vt_->screen, rows_, cols_); }
int VtermScreen::cursor_row() { return cursor_of(vt_->vt).row; }
int VtermScreen::cursor_col() { return cursor_of(vt_->vt).col; }

std::string VtermSession::row_text(int row) {
  std::string text;
  for (int c = 0; c < cols_; ++c) text += cell(row, c).text;
  return text;
}

std::string VtermSession::screen_text() { return text_of(vt_->screen, rows_, cols_); }
int VtermSession::cursor_row() { return cursor_of(vt_->vt).row; }
int VtermSession::cursor_col() { return cursor_of(vt_->vt).col; }

int VtermSession::bells() const { return vt_->bells; }

void VtermSession::reap(bool block) {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    pid_ = -1;
  }
}

int VtermSession::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0 && ms_left(deadline) > 0) {
    pump(20);
    reap(false);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    reap(true);
    return -1;
  }
  while (pump(0)) {
  }
  return status_;
}
