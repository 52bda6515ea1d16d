// The host's terminal output: what the console and video_show send is
// gathered and goes out in one write per flush, at every point where the
// operator must see it; the picture of video memory sends cursor addresses
// and colours only where the terminal does not already stand in them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/host_platform.h"

namespace {

// The host itself, with each of its writes kept instead of made.
class CountingHost : public HostPlatform {
 public:
  std::vector<std::string> writes;

 protected:
  void video_emit(const char* data, size_t length) override { writes.emplace_back(data, length); }
  void terminal_size(int* rows, int* cols) override {
    *rows = 25;
    *cols = 80;
  }
};

// Runs child in a process of its own with standard input from a pipe (so
// no terminal mode is touched) and standard output into another; returns
// the exit status (-1 when it did not exit) and what it wrote.
int run_child(const std::function<void()>& child, std::string* output, const std::string& keys = "") {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    child();
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  if (!keys.empty() && write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
  close(in[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// gtest's verdict from inside a child process.
[[noreturn]] void end_child() { _exit(::testing::Test::HasFailure() ? 1 : 0); }

void put_cell(uint8_t* mem, int row, int col, uint8_t ch, uint8_t attr) {
  mem[(row * 80 + col) * 2] = ch;
  mem[(row * 80 + col) * 2 + 1] = attr;
}

TEST(HostOutput, EachFlushPointSendsWhatWasGatheredInOneWrite) {
  std::string out;
  int status = run_child(
      [] {
        CountingHost h;
        h.con_write("ab", 2);
        h.con_write("cd", 2);
        h.con_write("\x1b[1;1H", 6);
        EXPECT_TRUE(h.writes.empty());  // held until the operator is to look
        // Every point where the process waits or looks for a key sends it.
        h.key_waiting();
        EXPECT_EQ(h.writes, (std::vector<std::string>{"abcd\x1b[1;1H"}));
        h.key_waiting();
        EXPECT_EQ(h.writes.size(), 1u);  // nothing held: no write
        h.con_write("x", 1);
        h.idle(0);
        h.con_write("y", 1);
        h.con_sync();
        h.con_write("k", 1);
        EXPECT_EQ(h.key_read(), 'q');
        EXPECT_EQ(h.writes, (std::vector<std::string>{"abcd\x1b[1;1H", "x", "y", "k"}));

        // A whole picture of video memory, with the bell before it, is one
        // write however long it is.
        h.writes.clear();
        uint8_t* mem = h.video_memory(VIDEO_SEG_COLOUR);
        for (int r = 0; r < 25; ++r)
          for (int c = 0; c < 80; ++c) put_cell(mem, r, c, static_cast<uint8_t>(0xB0 + c % 3), static_cast<uint8_t>(c));
        h.con_write("\a", 1);
        h.video_show();
        ASSERT_EQ(h.writes.size(), 1u);
        EXPECT_GT(h.writes[0].size(), 20000u);
        EXPECT_EQ(h.writes[0].substr(0, 12), "\a\x1b[0m\x1b[H\x1b[2J");

        // More than the buffer holds: a write each time it is full, nothing
        // lost and nothing out of order.
        h.writes.clear();
        std::string sent;
        for (int i = 0; i < 700; ++i) {
          std::string piece(100, static_cast<char>('A' + i % 26));
          sent += piece;
          h.con_write(piece.data(), piece.size());
        }
        h.con_sync();
        std::string got;
        for (const std::string& w : h.writes) got += w;
        EXPECT_EQ(h.writes.size(), 2u);
        EXPECT_EQ(got, sent);
        end_child();
      },
      &out, "q");
  EXPECT_EQ(status, 0) << out;
}

TEST(HostOutput, HeldOutputReachesTheTerminalOnEveryWayOut) {
  struct Case {
    const char* name;
    std::function<void()> child;
    const char* expected;
    int status;
  };
  const Case cases[] = {
      {"exit_process",
       [] {
         HostPlatform h;
         h.con_write("bye", 3);
         h.exit_process(3);
       },
       "bye", 3},
      {"return from main", [] {
         // The host platform of a process is never destroyed.
         auto* h = new HostPlatform();
         h->con_write("returned", 8);
         std::exit(0);
       },
       "returned", 0},
      {"exec",
       [] {
         HostPlatform h;
         h.con_write("before ", 7);
         const char* argv[] = {"sh", "-c", "printf after", nullptr};
         h.exec("/bin/sh", argv);
         _exit(99);
       },
       "before after", 0},
      {"end of input",
       [] {
         HostPlatform h;
         h.con_write("hung up", 7);
         h.key_read();
       },
       "hung up", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(run_child(c.child, &out), c.status);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(HostVideo, AddressesAndColoursAreSentOnlyWhereTheTerminalDoesNotStandInThem) {
  FakePlatform fake;
  uint8_t* mem = fake.video_memory(VIDEO_SEG_COLOUR);
  put_cell(mem, 3, 4, 'A', 0x1E);
  fake.bios_set_cursor(3, 5);
  fake.video_show();  // the first picture, whole; the cursor left after the A
  std::string& out = fake.video_output();
  out.clear();

  // The last cell sent was blank in 0x00; the cursor stands at (3, 5).
  struct Step {
    const char* what;
    std::vector<std::array<int, 4>> cells;  // row, col, char, attr
    int cursor_row, cursor_col;
    std::string expected;
  };
  const Step steps[] = {
      {"a cell where the cursor stands, in the colours last sent", {{3, 5, 'B', 0x00}}, 3, 6, "B"},
      {"two cells apart on one row", {{3, 7, 'C', 0x00}, {3, 9, 'D', 0x00}}, 3, 10, "\x1b[4;8HC\x1b[4;10HD"},
      {"a change of colour only where it changes",
       {{4, 0, 'E', 0x07}, {4, 1, 'F', 0x07}, {4, 2, 'G', 0x70}},
       4, 3,
       "\x1b[5;1H\x1b[0;37;40mEF\x1b[0;30;47mG"},
      {"after the last column the cursor is not known",
       {{5, 79, 'H', 0x70}, {6, 0, 'I', 0x70}},
       6, 1,
       "\x1b[6;80HH\x1b[7;1HI"},
      {"the cursor put back where the BIOS has it", {{6, 1, 'J', 0x70}}, 0, 0, "J\x1b[1;1H"},
      {"nothing changed, the cursor in place", {}, 0, 0, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (const auto& c : s.cells) put_cell(mem, c[0], c[1], static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[3]));
    fake.bios_set_cursor(static_cast<int16_t>(s.cursor_row), static_cast<int16_t>(s.cursor_col));
    fake.video_show();
    EXPECT_EQ(out, s.expected);
    out.clear();
  }
}

TEST(HostVideo, OutputOfItsOwnMakesThePictureForgetCursorAndColours) {
  std::string out;
  int status = run_child(
      [] {
        CountingHost h;
        uint8_t* mem = h.video_memory(VIDEO_SEG_COLOUR);
        put_cell(mem, 2, 2, 'A', 0x07);
        h.bios_set_cursor(2, 3);
        h.video_show();
        h.writes.clear();
        // A bell moves nothing: the next cell goes out bare.
        h.con_write("\a", 1);
        put_cell(mem, 2, 3, 'B', 0x00);  // as the last cell of the first picture
        h.bios_set_cursor(2, 4);
        h.video_show();
        // Anything else written to the terminal: address and colours again.
        h.con_write("?", 1);
        put_cell(mem, 2, 4, 'C', 0x00);
        h.bios_set_cursor(2, 5);
        h.video_show();
        EXPECT_EQ(h.writes, (std::vector<std::string>{"\aB", "?\x1b[3;5H\x1b[0;30;40mC"}));
        end_child();
      },
      &out);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
