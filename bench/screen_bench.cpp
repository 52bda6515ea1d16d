// What a screen redraw costs on a terminal station: the console buffer must
// turn thousands of scr_write calls into few terminal writes, one per flush
// and never one per character. The counters give, per redraw, the calls of
// scr_write, the terminal writes and the bytes they carried.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/fake_platform.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/startup.h"
#include "shell/station.h"

namespace {

// Counts what reaches the terminal instead of keeping it. con_write is the
// console's only way out (con_flush calls it once when its buffer holds
// anything; the key echo and the bell, its other callers, are not used
// here), so the writes counted are the flushes that sent something.
class CountingPlatform : public FakePlatform {
 public:
  void con_write(const char*, size_t length) override {
    ++writes;
    bytes += length;
  }
  // The BIOS as the host answers it, without the fake's call log.
  void bios_set_cursor(int16_t row, int16_t col) override { HostPlatform::bios_set_cursor(row, col); }
  void bios_write_char_attr(uint8_t ch, uint8_t attr) override { HostPlatform::bios_write_char_attr(ch, attr); }
  int64_t writes = 0;
  int64_t bytes = 0;
};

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
    plat_install(&platform);
    runtime_initialised = 0;
    init_runtime();
    define_terminal(video_type);
    station_config_loaded = 0;
    scr_display_setup();
    win_screen_reset();
  }
  ~Station() {
    con_reset();
    plat_install(nullptr);
  }
  CountingPlatform platform;
};

int64_t text_chars = 0;  // characters of text the redraws asked for

// A data-entry screen: every row cut into fields of `width` characters,
// in changing attribute flags (each change is a sequence and a flush) or all
// in plain text.
int64_t redraw(int width, bool attr_changes = true) {
  static const char kText[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  int64_t calls = 0;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    const int last = r == SCREEN_ROWS - 1 ? SCREEN_COLS - 1 : SCREEN_COLS;
    for (int c = 0; c < last; c += width) {
      const int n = c + width > last ? last - c : width;
      const int field = attr_changes ? (c / width) % 3 : 0;
      const int flags = field == 0 ? 0 : (field == 1 ? ATTR_FIELD : ATTR_EMPHASIS);
      scr_write(r, c, flags, "%.*s", n, kText + c);
      text_chars += n;
      ++calls;
    }
  }
  return calls;
}

// Redraws for as long as the benchmark runs, counting from zero, and gives
// the counters per redraw.
void measure_redraws(benchmark::State& state, Station& station, int width, bool attr_changes = true) {
  CountingPlatform& p = station.platform;
  p.writes = 0;
  p.bytes = 0;
  text_chars = 0;
  int64_t calls = 0;
  for (auto _ : state) calls += redraw(width, attr_changes);
  const auto redraws = static_cast<double>(state.iterations());
  const auto per = [redraws](int64_t v) { return static_cast<double>(v) / redraws; };
  state.counters["scr_write/redraw"] = per(calls);
  state.counters["chars/redraw"] = per(text_chars);
  state.counters["writes/redraw"] = per(p.writes);
  state.counters["bytes/redraw"] = per(p.bytes);
  state.counters["bytes/write"] = p.writes ? static_cast<double>(p.bytes) / static_cast<double>(p.writes) : 0.0;
}

void BM_TerminalRedraw(benchmark::State& state) {
  Station station(0);
  measure_redraws(state, station, static_cast<int>(state.range(0)));
}
// Fields of 1 (every character its own scr_write), 10 and 80 characters.
BENCHMARK(BM_TerminalRedraw)->Arg(1)->Arg(10)->Arg(80);

// Plain text throughout: one terminal write per scr_write.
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

// Colour video memory: nothing goes to the console at all.
void BM_ColourVideoRedraw(benchmark::State& state) {
  Station station(2);
  measure_redraws(state, station, 10);
}
BENCHMARK(BM_ColourVideoRedraw);

}  // namespace

BENCHMARK_MAIN();
