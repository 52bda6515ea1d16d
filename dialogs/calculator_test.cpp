// The pop-up calculator on a colour-video station with xterm keys: what its
// window shows while it is open (the window's shadow, read when the typed
// keys have run out), what it hands to the field, and the bounds of its
// tape and entry.
#include "dialogs/calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"

namespace {

using namespace std::string_literals;

// When the typed keys run out, the test looks at the screen and then types
// the keys that close the calculator.
class CalcPlatform : public FakePlatform {
 public:
  std::function<void()> out_of_keys;
  int16_t key_read() override {
    if (!key_waiting() && out_of_keys) {
      std::function<void()> f = std::move(out_of_keys);
      out_of_keys = nullptr;
      f();
    }
    return FakePlatform::key_read();
  }
};

// The calculator's window as it stood when the keys ran out.
struct Shown {
  std::vector<std::string> rows;         // 15 rows of 55 characters
  std::vector<std::vector<uint8_t>> attrs;
  int cursor_row = -1;
  int cursor_col = -1;
  long bells = 0;

  std::string cut(int row, int col, int count) const { return rows[row].substr(col, count); }
  static std::string trim(std::string t) {
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  std::string display() const { return trim(cut(3, 7, 17)); }
  std::string error() const { return cut(3, 2, 5); }
  std::string memory() const { return trim(cut(1, 7, 17)); }
  std::string memory_label() const { return cut(1, 1, 6); }
  // Visible tape row r (1..13): the line's text, and its number.
  std::string tape_text(int r) const { return trim(cut(r, 28, 21)); }
  std::string tape_number(int r) const { return trim(cut(r, 50, 4)); }
};

// A value as the display and the tape show it: right-aligned in 17.
std::string disp(const std::string& v) { return std::string(17 - v.size(), ' ') + v; }

class CalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_screen_runtime(fake);
    edit_insert_flag = 0;

    uint8_t* sc = station_config.bytes;
    std::strcpy(reinterpret_cast<char*>(sc + SC_NAME), "TEST");
    const uint8_t attrs[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, 0x30};
    for (int k = 0; k < 7; ++k) sc[SC_ATTR_SEQ + k * SC_SEQ_SIZE] = attrs[k];
    sc[SC_FILL_CHAR] = '_';
    sc[SC_VLINE] = '|';
    sc[SC_HLINE] = '-';
    sc[SC_TOP_LEFT] = sc[SC_TOP_RIGHT] = sc[SC_BOTTOM_RIGHT] = sc[SC_BOTTOM_LEFT] = '+';
    sc[SC_VIDEO_TYPE] = VIDEO_COLOUR;
    xterm::install_keys();
    scr_display_setup();
    win_screen_reset();
    station_config_loaded = 1;
    fake.console().clear();
  }
  void TearDown() override { plat_install(nullptr); }

  // Types keys into the calculator, looks at it, then closes it with
  // closing ("Q" unless told): the field's text afterwards.
  std::string run(const std::string& keys, int16_t length = 20, const std::string& initial = "OLD",
                  const std::string& closing = "Q") {
    const size_t size = std::max<size_t>(static_cast<size_t>(length), initial.size()) + 1;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), initial.c_str(), initial.size() + 1);
    shown = Shown{};
    fake.console().clear();
    fake.out_of_keys = [this, closing] {
      const WindowContext& w = window_contexts[window_level];
      for (int r = 0; r <= w.last_row; ++r) {
        std::string t;
        std::vector<uint8_t> a;
        for (int c = 0; c <= w.last_col; ++c) {
          const uint8_t ch = shadow_char(w, r, c);
          t += ch < 32 ? ' ' : static_cast<char>(ch);
          a.push_back(shadow_attr(w, r, c));
        }
        shown.rows.push_back(t);
        shown.attrs.push_back(a);
      }
      shown.cursor_row = w.row;
      shown.cursor_col = w.col;
      const std::string out = fake.console();
      shown.bells = std::count(out.begin(), out.end(), '\a');
      fake.feed_keys(closing);
    };
    fake.feed_keys(keys);
    EXPECT_EQ(calc_run(text.get(), length), 0);
    EXPECT_EQ(window_level, 0);
    EXPECT_FALSE(fake.key_waiting());
    EXPECT_LE(std::strlen(text.get()), size - 1);
    return text.get();
  }

  // The heap with room left for the calculator's window and `lines` tape
  // lines, no more.
  void leave_heap_for(int lines) {
    // 6-byte headers, sizes in steps of 6: the window's shadow of 15 x 55
    // cells takes 1650 + 6, each line of 26 bytes 30 + 6; 42 bytes left
    // over cannot carry another line.
    const int filler = 64500 - 1656 - 36 * lines - 42;
    void* p = mem_alloc(static_cast<uint16_t>(filler));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(heap_offset(p), 6) << "the heap was not fresh";
  }

  CalcPlatform fake;
  Shown shown;
};

// ---- The window --------------------------------------------------------------------

TEST_F(CalculatorTest, TheWindowShowsKeypadTapeAndZeroes) {
  run("");
  ASSERT_EQ(shown.rows.size(), 15u);
  EXPECT_EQ(shown.cut(0, 18, 16), "Calculator-02.09");
  EXPECT_EQ(shown.attrs[0][18], ATTR_FRAME);
  EXPECT_EQ(shown.cut(14, 5, 7), "F1=Help");
  EXPECT_EQ(shown.memory_label(), "Memory");
  EXPECT_EQ(shown.attrs[1][1], ATTR_HIGHLIGHT);
  EXPECT_EQ(shown.cut(1, 7, 17), disp("0.0000"));
  EXPECT_EQ(shown.cut(3, 7, 17), disp("0.0000"));
  EXPECT_EQ(shown.cut(2, 1, 25), std::string(25, '-'));
  EXPECT_EQ(shown.cut(4, 1, 25), std::string(25, '-'));
  EXPECT_EQ(shown.attrs[2][1], ATTR_WINDOW);
  for (int r = 1; r <= 13; ++r) {
    EXPECT_EQ(shown.rows[r][26], '|') << r;
    EXPECT_EQ(shown.attrs[r][26], ATTR_WINDOW) << r;
    EXPECT_EQ(shown.rows[r][49], '|') << r;
    EXPECT_EQ(shown.cut(r, 27, 22), std::string(22, ' ')) << r;
  }
  EXPECT_EQ(shown.cut(5, 0, 26), "| MC    7    8    9    *  ");
  EXPECT_EQ(shown.cut(7, 0, 26), "| MR    4    5    6    /  ");
  EXPECT_EQ(shown.cut(9, 0, 26), "| M-    1    2    3    -  ");
  EXPECT_EQ(shown.cut(11, 0, 26), "| M+    0    .    =    +  ");
  EXPECT_EQ(shown.cut(13, 0, 26), "|  S   Q   C   N   T   %  ");
  EXPECT_EQ(shown.attrs[13][23], ATTR_HIGHLIGHT);
  // The key is read on the display's units digit.
  EXPECT_EQ(shown.cursor_row, 3);
  EXPECT_EQ(shown.cursor_col, 18);
}

// ---- Arithmetic ----------------------------------------------------------------------

TEST_F(CalculatorTest, KeysAndWhatTheDisplayShows) {
  const std::string BS = xterm::BS;
  struct Case {
    std::string keys;
    std::string display;  // "Error" for the error display
    long bells;  // the error display rings too
  };
  const Case cases[] = {
      {"200+10%=", "220.0000", 0},       // 10 % of the running total
      {"5*3==", "45.0000", 0},           // the second = repeats * 3
      {"8/0=", "Error", 1},
      {"2/3=", "0.6667", 0},             // results to four places
      {"1234567+1=", "1,234,568.0000", 0},
      {"10-25=", "-15.0000", 0},
      {"1+2+3=", "6.0000", 0},
      {"5+3=*2=", "16.0000", 0},         // an operator after a result starts from it
      {"3+4\r", "7.0000", 0},            // return is =
      {".5*4=", "2.0000", 0},
      {"7+-2=", "5.0000", 0},            // - replaces +
      {"5*3=C", "0.0000", 0},
      {"99999999999", "999,999,999.0000", 0},  // a tenth integer digit is ignored
      {"1.23456", "1.2345", 1},          // a fifth decimal rings
      {"1..5", "1.5000", 1},
      {"12.34" + BS, "12.3000", 0},
      {"123" + BS, "12.0000", 0},
      {"123" + BS + BS + BS + BS, "0.0000", 0},
      {"5N", "-5.0000", 0},
      {"5N3", "-53.0000", 0},
      {"1234567N", "-1,234,567.0000", 0},
      {"5x+2=", "7.0000", 1},            // an unknown key changes nothing
      {"999999999*10=", "Error", 1},
      {"999999999+1+", "Error", 1},      // beyond the limits at the operator
      // The division by zero is carried to the end whatever follows it.
      {"100/0+50=", "Error", 1},
      {"100/0*50+", "Error", 1},
      {"8/0=1", "1.0000", 1},            // the next key clears the error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fake.console().clear();
    run(c.keys);
    if (c.display == "Error") {
      EXPECT_EQ(shown.error(), "Error");
      EXPECT_EQ(shown.attrs[3][2], ATTR_ERROR);
    } else {
      EXPECT_EQ(shown.error(), "     ");
      EXPECT_EQ(shown.cut(3, 7, 17), disp(c.display));
    }
    EXPECT_EQ(shown.bells, c.bells);
  }
}

TEST_F(CalculatorTest, AnErrorClearsTheOperandsAndThePendingOperator) {
  // After the error, 4 = is 4 alone, not something added to what was there.
  run("999999999*10=4=");
  EXPECT_EQ(shown.display(), "4.0000");
  run("999999999+1+4=");
  EXPECT_EQ(shown.display(), "4.0000");
}

TEST_F(CalculatorTest, TheCursorFollowsTheEntry) {
  struct Case {
    const char* keys;
    int col;
  };
  // Decimals being typed: the next decimal place; otherwise just left of
  // the number.
  const Case cases[] = {{"12.", 20}, {"12.3", 21}, {"12.3456", 24}, {"12", 16}, {"1234", 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    run(c.keys);
    EXPECT_EQ(shown.cursor_col, c.col);
  }
}

TEST_F(CalculatorTest, MemoryKeys) {
  struct Case {
    const char* keys;
    const char* memory;  // "Error" for the error on the memory line
    const char* display;
    long bells;
  };
  const Case cases[] = {
      {"5M+", "5.0000", "5.0000", 0},
      {"5+M+", "5.0000", "5.0000", 0},     // after an operator: the running total
      {"5+3M+", "3.0000", "3.0000", 0},    // after digits: the typed number
      {"9M+C4M-MR", "5.0000", "5.0000", 0},
      {"9M+4", "9.0000", "94.0000", 0},    // M+ does not end the number
      {"7M+C1+MR=", "7.0000", "8.0000", 0},
      {"7M+MC", "0.0000", "7.0000", 0},
      {"5m+", "5.0000", "5.0000", 0},
      {"M5", "0.0000", "0.0000", 1},       // no memory function 5
      {"999999999M+M+", "Error", "999,999,999.0000", 1},
      {"999999999M+M+1", "0.0000", "999,999,999.0000", 1},  // the next key clears it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fake.console().clear();
    run(c.keys);
    if (std::string(c.memory) == "Error") {
      EXPECT_EQ(shown.memory_label(), " Error");
      EXPECT_EQ(shown.attrs[1][2], ATTR_ERROR);
    } else {
      EXPECT_EQ(shown.memory_label(), "Memory");
      EXPECT_EQ(shown.memory(), c.memory);
    }
    EXPECT_EQ(shown.display(), c.display);
    EXPECT_EQ(shown.bells, c.bells);
  }
}

// ---- The tape ----------------------------------------------------------------------

TEST_F(CalculatorTest, TheTapeListsEveryStep) {
  run("5*3==");
  const std::string want[] = {disp("5.0000") + "  *",  disp("3.0000") + "  =", disp("15.0000") + "  ", "",
                              disp("15.0000") + "  *", disp("3.0000") + "  =", disp("45.0000") + "  ", ""};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const std::string text = want[k] + std::string(21 - want[k].size(), ' ');
    EXPECT_EQ(shown.cut(k + 1, 28, 26), text + "|" + (k + 1 < 10 ? "   " : "  ") + std::to_string(k + 1));
    EXPECT_EQ(shown.attrs[k + 1][28], ATTR_HIGHLIGHT);
  }
  EXPECT_EQ(shown.tape_number(9), "");

  run("7+-2=");
  EXPECT_EQ(shown.cut(1, 28, 21), (disp("7.0000") + "  +").substr(0, 21) + " ");
  EXPECT_EQ(shown.cut(2, 28, 21), std::string(19, ' ') + "- ");  // only the new operator
  EXPECT_EQ(shown.tape_text(3), "2.0000  =");
  EXPECT_EQ(shown.tape_text(4), "5.0000");

  run("8/0=");
  EXPECT_EQ(shown.tape_text(1), "8.0000  /");
  EXPECT_EQ(shown.tape_text(2), "0.0000  =");
  EXPECT_EQ(shown.tape_text(3), "Overflow Error");

  run("200+10%=");
  EXPECT_EQ(shown.tape_text(2), "10.0000  %");
  EXPECT_EQ(shown.tape_text(3), "20.0000  =");
  EXPECT_EQ(shown.tape_text(4), "220.0000");

  run("9M+C4M-MRMC");
  const char* const memory_lines[] = {"9.0000  M+", "0.0000  C", "4.0000  M-", "5.0000  MR", "5.0000  MC"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(shown.tape_text(k + 1), memory_lines[k]) << k;
}

std::string ones(int n) {
  std::string keys;
  for (int k = 1; k <= n; ++k) keys += std::to_string(k) + "+";
  return keys;
}
std::string times(const char* key, int n) {
  std::string keys;
  for (int k = 0; k < n; ++k) keys += key;
  return keys;
}

TEST_F(CalculatorTest, TheTapeScrollsWithinItsLines) {
  struct Case {
    std::string keys;
    int first_number;  // on row 1
    long bells;
  };
  const Case cases[] = {
      {ones(20), 8, 0},                                          // the last 13 of 20
      {ones(20) + times(xterm::UP, 7), 1, 0},
      {ones(20) + times(xterm::UP, 8), 1, 1},                    // nothing before line 1
      {ones(20) + times(xterm::UP, 3) + times(xterm::DOWN, 3), 8, 0},
      {ones(20) + times(xterm::DOWN, 1), 8, 1},                  // nothing after the last line
      {ones(12), 1, 0},
      {ones(12) + xterm::DOWN, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fake.console().clear();
    run(c.keys);
    EXPECT_EQ(shown.tape_number(1), std::to_string(c.first_number));
    EXPECT_EQ(shown.tape_text(1), std::to_string(c.first_number) + ".0000  +");
    EXPECT_EQ(shown.bells, c.bells);
  }
  // 140 lines: the oldest ten are gone from the 130 held.
  run(ones(140) + times(xterm::UP, 120));
  EXPECT_EQ(shown.tape_number(1), "11");
  EXPECT_EQ(shown.tape_text(1), "11.0000  +");
  EXPECT_EQ(shown.bells, 3);
}

TEST_F(CalculatorTest, TEmptiesTheTape) {
  run(ones(20) + "T");
  for (int r = 1; r <= 13; ++r) EXPECT_EQ(shown.cut(r, 27, 27), std::string(22, ' ') + "|    ") << r;
  run(ones(20) + "T5*");
  EXPECT_EQ(shown.tape_number(1), "1");
  EXPECT_EQ(shown.tape_text(1), "5.0000  *");
  EXPECT_EQ(shown.tape_number(2), "");
}

TEST_F(CalculatorTest, PastTheLastLineNumberTheTapeStartsOver) {
  // 32766 lines fill the numbers; the next one is line 1 of an empty tape.
  std::string keys;
  for (int k = 0; k < 32766; ++k) keys += "1+";
  run(keys);
  // (A five-digit number takes the border's column.)
  EXPECT_EQ(shown.cut(13, 50, 5), "32766");
  run(keys + "7+");
  EXPECT_EQ(shown.tape_number(1), "1");
  EXPECT_EQ(shown.tape_text(1), "7.0000  +");
  for (int r = 2; r <= 13; ++r) EXPECT_EQ(shown.cut(r, 28, 26), std::string(21, ' ') + "|    ") << r;
}

TEST_F(CalculatorTest, AShortHeapGivesAShorterTapeNeverAMissingLine) {
  leave_heap_for(3);
  // 16 lines in 3 slots: the window shows lines 4 to 16, of which only the
  // last three are still held.
  run(ones(16) + xterm::UP);
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(shown.cut(r, 28, 26), std::string(21, ' ') + "|    ") << r;
  for (int r = 11; r <= 13; ++r) {
    EXPECT_EQ(shown.tape_number(r), std::to_string(r + 3)) << r;
    EXPECT_EQ(shown.tape_text(r), std::to_string(r + 3) + ".0000  +") << r;
  }
  EXPECT_EQ(shown.bells, 1);  // nothing earlier is held
  EXPECT_EQ(shown.display(), "136.0000");
}

TEST_F(CalculatorTest, WithoutATapeLineTheCalculatorStillCounts) {
  leave_heap_for(0);
  EXPECT_EQ(run("12+30=", 20, "OLD", "S"), "42.0000");
  EXPECT_EQ(shown.display(), "42.0000");
  for (int r = 1; r <= 13; ++r) EXPECT_EQ(shown.cut(r, 27, 27), std::string(22, ' ') + "|    ") << r;
}

TEST_F(CalculatorTest, ClosingGivesTheTapeLinesBack) {
  void* before = mem_alloc(6);
  mem_free(before);
  run(ones(5));
  void* after = mem_alloc(6);
  EXPECT_EQ(after, before);
}

// ---- Handing the value to the field ------------------------------------------------

TEST_F(CalculatorTest, SHandsTheValueAndQOrEscapeNothing) {
  struct Case {
    std::string keys;
    int16_t length;
    std::string initial;
    std::string text;
  };
  const Case cases[] = {
      {"1234.5S", 6, "", "1234.5"},
      {"1234.5S", 20, "", "1234.5000"},
      {"2.5NS", 20, "", "-2.5000"},
      {"123456789S", 3, "", "123"},
      {"5S", 0, "", ""},
      {"8/0=S", 20, "", "0.0000"},
      {"123Q", 6, "OLD", "OLD"},
      {"123q", 6, "OLD", "OLD"},
      {"123\x1b\x1b", 6, "OLD", "OLD"},  // Escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run(c.keys, c.length, c.initial, ""), c.text);
  }
}

TEST_F(CalculatorTest, NoWindowLeftMeansNoCalculator) {
  for (int k = 0; k < 9; ++k) ASSERT_EQ(win_open(k, k, 5, 10, ATTR_WINDOW), 0);
  char text[7] = "OLD";
  fake.feed_keys("5S");
  EXPECT_EQ(calc_run(text, 6), 0);
  EXPECT_STREQ(text, "OLD");
  EXPECT_EQ(window_level, 9);
  EXPECT_TRUE(fake.key_waiting());  // not a key was read
}

TEST_F(CalculatorTest, TheCallingFieldKeepsItsInsertMode) {
  edit_insert_flag = 1;
  run("5+");
  EXPECT_EQ(edit_insert_flag, 1);
}

TEST_F(CalculatorTest, APasteOfHundredsOfKeysStaysWithinTheLimits) {
  // 500 digits at once: nine integer digits, and four decimals after a
  // point with every further one refused.
  EXPECT_EQ(run(std::string(500, '9'), 80, "", "S"), "999999999.0000");
  EXPECT_EQ(run("." + std::string(500, '7'), 80, "", "S"), "0.7777");
  EXPECT_EQ(shown.bells, 496);
  // A long stream of every kind of key the calculator takes (and some it
  // does not): whatever it computes stays within what it can show, and
  // what it hands over fits the field.
  const char* const keys[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "+", "-", "*", "/", "=",
                              "%", "N", "C", "T", "M", "R", "\r", "x", xterm::BS, xterm::DEL, xterm::LEFT,
                              xterm::RIGHT, xterm::UP, xterm::DOWN, xterm::F9, "\x03", "\x1a"};
  const int count = sizeof keys / sizeof keys[0];
  uint32_t seed = 12345;
  for (int round = 0; round < 4; ++round) {
    std::string stream;
    for (int k = 0; k < 3000; ++k) {
      seed = seed * 1103515245u + 12345u;
      stream += keys[(seed >> 16) % count];
    }
    for (int16_t length : {int16_t{80}, int16_t{7}}) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(length));
      const std::string text = run(stream, length, "", "S");
      ASSERT_LE(text.size(), static_cast<size_t>(length));
      if (length == 80) {
        const double v = std::strtod(text.c_str(), nullptr);
        EXPECT_LE(v, CALC_MAX);
        EXPECT_GE(v, CALC_MIN);
      }
      const std::string d = shown.cut(3, 7, 17);
      EXPECT_TRUE(shown.error() == "Error" || d.find_first_not_of(" -,.0123456789") == std::string::npos) << d;
    }
  }
}

}  // namespace
