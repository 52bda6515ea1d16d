// What a screen redraw costs on a terminal station. The console buffer turns
// thousands of scr_write calls into a few flushes; the host gathers the
// flushes of a redraw and sends them in one write when the program next
// reads a key; and the device layer sends a cursor address only where the
// cursor does not already stand and an attribute sequence only where the
// flags change. The counters give, per redraw: the scr_write calls, the
// characters of text, the flushes of the console buffer, the host's writes
// and the bytes they carried, and the bytes the plain stream of the same
// requests would have taken (every cursor address and attribute selection
// sent in full, as the device layer did before it left any out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/install.h"
#include "shell/startup.h"

namespace {

// The host's console and its writes, counted instead of made.
class CountingPlatform : public FakePlatform {
 public:
  void con_write(const char* data, size_t length) override {
    ++flushes;
    HostPlatform::con_write(data, length);
  }
  // The BIOS as the host answers it, without the fake's call log.
  void bios_set_cursor(int16_t row, int16_t col) override { HostPlatform::bios_set_cursor(row, col); }
  void bios_write_char_attr(uint8_t ch, uint8_t attr) override { HostPlatform::bios_write_char_attr(ch, attr); }
  int64_t flushes = 0;
  int64_t writes = 0;
  int64_t bytes = 0;

 protected:
  void video_emit(const char*, size_t length) override {
    ++writes;
    bytes += length;
  }
};

// The bytes of the plain stream: the bench station's cursor address is
// ESC [ rr ; cc H, and each attribute selection its sequences in full.
int64_t plain_bytes = 0;

void count_plain(DevTermRequest request, int a, int) {
  switch (request) {
    case DevTermRequest::kGoto:
      plain_bytes += 8;
      break;
    case DevTermRequest::kAttr: {
      plain_bytes += static_cast<int64_t>(std::strlen(sc_text(SC_ATTR_SEQ + ((a & 1) ? SC_SEQ_SIZE : 0))));
      for (int k = 1; k <= 5; ++k)
        if (a & (1 << k)) plain_bytes += static_cast<int64_t>(std::strlen(sc_text(SC_ATTR_SEQ + (k + 1) * SC_SEQ_SIZE)));
      break;
    }
    case DevTermRequest::kText:
      ++plain_bytes;
      break;
  }
}

void put_field(int offset, const char* text) {
  std::memset(station_config.bytes + offset, 0, SC_SEQ_SIZE);
  std::memcpy(station_config.bytes + offset, text, std::strlen(text));
}

// An xterm station, as a terminal user would have it.
void define_terminal(uint8_t video_type) {
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  put_field(SC_NAME, "BENCH");
  put_field(SC_CLEAR, "\x1b[H\x1b[2J");
  const char* attrs[7] = {"\x1b[0m", "\x1b[0;1m", "\x1b[31m", "\x1b[7m", "\x1b[4m", "\x1b[44m", "\x1b[43m"};
  for (int k = 0; k < 7; ++k) put_field(SC_ATTR_SEQ + k * SC_SEQ_SIZE, attrs[k]);
  if (video_type != 0) {
    const uint8_t bytes[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30};
    for (int k = 0; k < 7; ++k) station_config.bytes[SC_ATTR_SEQ + k * SC_SEQ_SIZE] = bytes[k];
  }
  put_field(SC_CUR_PREFIX, "\x1b[");
  put_field(SC_CUR_SEPARATOR, ";");
  put_field(SC_CUR_SUFFIX, "H");
  station_config.bytes[SC_ROW_OFFSET] = 1;
  station_config.bytes[SC_COL_OFFSET] = 1;
  station_config.bytes[SC_ROW_FIRST] = 'Y';
  station_config.bytes[SC_COORD_ENCODING] = 2;
  station_config.bytes[SC_VIDEO_TYPE] = video_type;
}

struct Station {
  explicit Station(uint8_t video_type) {
    // The host's console goes raw on a terminal at its first output; the
    // benchmark reads no keys, so the user's terminal is left out of it.
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) {
      dup2(null_input, STDIN_FILENO);
      close(null_input);
    }
    plat_install(&platform);
    runtime_initialised = 0;
    init_runtime();
    define_terminal(video_type);
    station_config_loaded = 0;
    scr_display_setup();
    win_screen_reset();
  }
  ~Station() {
    platform.con_sync();  // counted and dropped, never sent to the real terminal
    dev_term_observer = nullptr;
    con_reset();
    plat_install(nullptr);
  }
  CountingPlatform platform;
};

int64_t text_chars = 0;  // characters of text the redraws asked for

// A data-entry screen: every row cut into fields of `width` characters,
// in changing attribute flags or all in plain text; `shift` moves the text
// along so that consecutive redraws differ in every cell.
int64_t redraw(int width, bool attr_changes, int shift) {
  static const char kText[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int64_t calls = 0;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    const int last = r == SCREEN_ROWS - 1 ? SCREEN_COLS - 1 : SCREEN_COLS;
    for (int c = 0; c < last; c += width) {
      const int n = c + width > last ? last - c : width;
      const int field = attr_changes ? (c / width) % 3 : 0;
      const int flags = field == 0 ? 0 : (field == 1 ? ATTR_FIELD : ATTR_EMPHASIS);
      scr_write(r, c, flags, "%.*s", n, kText + c + shift);
      text_chars += n;
      ++calls;
    }
  }
  return calls;
}

// Redraws for as long as the benchmark runs, each followed by what a key
// read does first (the picture shown, the gathered output sent), and gives
// the counters per redraw.
void measure_redraws(benchmark::State& state, Station& station, int width, bool attr_changes = true) {
  CountingPlatform& p = station.platform;
  dev_term_observer = count_plain;
  p.flushes = 0;
  p.writes = 0;
  p.bytes = 0;
  plain_bytes = 0;
  text_chars = 0;
  int64_t calls = 0;
  int shift = 0;
  for (auto _ : state) {
    calls += redraw(width, attr_changes, shift);
    shift ^= 1;
    dev_show_cursor();
    plat().con_sync();
  }
  dev_term_observer = nullptr;
  const auto redraws = static_cast<double>(state.iterations());
  const auto per = [redraws](int64_t v) { return static_cast<double>(v) / redraws; };
  state.counters["scr_write/redraw"] = per(calls);
  state.counters["chars/redraw"] = per(text_chars);
  state.counters["flushes/redraw"] = per(p.flushes);
  state.counters["writes/redraw"] = per(p.writes);
  state.counters["bytes/redraw"] = per(p.bytes);
  if (dev_video_mode() == VIDEO_TERMINAL) state.counters["plain_bytes/redraw"] = per(plain_bytes);
}

void BM_TerminalRedraw(benchmark::State& state) {
  Station station(0);
  measure_redraws(state, station, static_cast<int>(state.range(0)));
}
// Fields of 1 (every character its own scr_write), 10 and 80 characters.
BENCHMARK(BM_TerminalRedraw)->Arg(1)->Arg(10)->Arg(80);

// Plain text throughout: no attribute changes at all.
void BM_TerminalRedrawOneAttribute(benchmark::State& state) {
  Station station(0);
  measure_redraws(state, station, static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_TerminalRedrawOneAttribute)->Arg(1)->Arg(10);

// The same redraw inside a pop-up window, whose shadow is kept as well.
void BM_TerminalRedrawInWindow(benchmark::State& state) {
  Station station(0);
  win_open(2, 5, 18, 70, ATTR_WINDOW);
  measure_redraws(state, station, 10);
  win_close();
}
BENCHMARK(BM_TerminalRedrawInWindow);

// Colour video memory: nothing goes to the console; the host shows what
// changed (here every cell) in ANSI sequences.
void BM_ColourVideoRedraw(benchmark::State& state) {
  Station station(2);
  measure_redraws(state, station, 10);
}
BENCHMARK(BM_ColourVideoRedraw);

}  // namespace

int main(int argc, char** argv) {
  shell_install();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
