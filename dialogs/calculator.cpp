// The pop-up calculator.
//
// Window (window coordinates; columns 1-25 the calculator, 27-53 the tape):
//
//   row 0       border, "Calculator-02.09" at column 18
//   row 1       "Memory" and the memory register from column 7
//   rows 2, 4   ruling lines
//   row 3       the display from column 7 (17 characters), errors at column 2
//   rows 5-13   the keypad
//   rows 1-13   tape lines from column 28: text (21), bar, line number (4)
//   row 14      border, "F1=Help" at column 5
//
// The tape keeps its lines round-robin in as many slots as the heap gave;
// a line number is never used as a slot without that bound.
#include "dialogs/calculator.h"

#include <cmath>
#include <cstring>

#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/station.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "services/heap.h"

namespace {

constexpr int WIN_ROW = 4;
constexpr int WIN_COL = 12;
constexpr int WIN_ROWS = 14;
constexpr int WIN_COLS = 54;

constexpr int MEMORY_ROW = 1;
constexpr int DISPLAY_ROW = 3;
constexpr int VALUE_COL = 7;
constexpr int ERROR_COL = 2;
constexpr int TAPE_COL = 28;
constexpr int SEPARATOR_COL = 26;
constexpr int DISPLAY_WIDTH = 17;
constexpr int START_CURSOR_COL = 25;

// The entry text: nine integer positions, the point, four decimals.
constexpr int ENTRY_LENGTH = 14;
constexpr int ENTRY_POINT = 9;
constexpr int MAX_DECIMALS = 4;

struct KeypadEntry {
  int16_t row;
  int16_t col;
  const char* label;
  int16_t code;
};

// The last entry's empty label stands for every code without an entry.
constexpr KeypadEntry KEYPAD[] = {
    {5, 2, "MC", 'Z'},  {5, 8, "7", '7'},   {5, 13, "8", '8'},  {5, 18, "9", '9'},  {5, 23, "*", '*'},
    {7, 2, "MR", 'Y'},  {7, 8, "4", '4'},   {7, 13, "5", '5'},  {7, 18, "6", '6'},  {7, 23, "/", '/'},
    {9, 2, "M-", 'X'},  {9, 8, "1", '1'},   {9, 13, "2", '2'},  {9, 18, "3", '3'},  {9, 23, "-", '-'},
    {11, 2, "M+", 'W'}, {11, 8, "0", '0'},  {11, 13, ".", '.'}, {11, 18, "=", '='}, {11, 23, "+", '+'},
    {13, 3, "S", 'S'},  {13, 7, "Q", 'Q'},  {13, 11, "C", 'C'}, {13, 15, "N", 'N'}, {13, 19, "T", 'T'},
    {13, 23, "%", '%'}, {-1, -1, "", 0},
};

struct Calculator {
  bool open = false;
  double x = 0.0;
  double acc = 0.0;
  int16_t pending = 0;  // 0: none
  double last = 0.0;
  int16_t results = 0;
  double memory = 0.0;
  int16_t decimals = 0;
  int16_t cursor_col = START_CURSOR_COL;
  bool display_error = false;
  bool memory_error = false;
  bool m_prefix = false;
  int16_t before_m = 0;
  // acc holds what a division by zero left: whatever follows must end in
  // the error display, not divide that mark down into a plausible number.
  bool div_zero = false;

  char* tape[TAPE_LINES] = {};
  int16_t tape_slots = 0;  // lines the heap gave
  int16_t line_count = 0;
  int16_t first_held = 0;
  int16_t first_shown = 0;
};

Calculator calc;
// The key read before the current one; it outlives the window, so that
// the next opening starts from it.
int16_t previous_key = 0;
int16_t current_key = 0;

char vline() { return static_cast<char>(station_config.bytes[SC_VLINE]); }
char hline() { return static_cast<char>(station_config.bytes[SC_HLINE]); }

void bell() { scr_write(0, 0, ATTR_WINDOW, "\a"); }

bool is_operator(int16_t key) { return key == '+' || key == '-' || key == '*' || key == '/'; }

const char* label_of(int16_t code) {
  const KeypadEntry* e = KEYPAD;
  while (e->row != -1 && e->code != code) ++e;
  return e->label;
}

// The 14-character entry text of |value|.
void entry_text(double value, char (&out)[ENTRY_LENGTH + 1]) {
  char amount[64];
  format_amount(std::fabs(value), amount, ENTRY_LENGTH + 1, 4, ROUND_NEAREST);
  // The sign position comes last; the value is within the limits, so the
  // rest is the entry text.
  std::memcpy(out, amount, ENTRY_LENGTH);
  out[ENTRY_LENGTH] = '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The display text: commas between the thousands, right-aligned in 17
// characters, a leading "-" for a negative value.
void display_text(double value, char (&out)[DISPLAY_WIDTH + 1]) {
  char entry[ENTRY_LENGTH + 1];
  entry_text(value, entry);
  char grouped[ENTRY_LENGTH + 3];
  int n = 0;
  for (int i = 0; i < ENTRY_LENGTH; ++i) {
    if ((i == 3 || i == 6) && is_digit(entry[i - 1])) grouped[n++] = ',';
    grouped[n++] = entry[i];
  }
  const int pad = DISPLAY_WIDTH - n;
  std::memset(out, ' ', static_cast<size_t>(pad));
  std::memcpy(out + pad, grouped, static_cast<size_t>(n));
  out[DISPLAY_WIDTH] = '\0';
  if (value < 0.0) {
    int first = 0;
    while (out[first] == ' ') ++first;
    if (first > 0) out[first - 1] = '-';
  }
}

bool shown_range(double value) { return value >= CALC_SHOW_MIN && value <= CALC_MAX; }

// x read back from an entry text, keeping its sign.
void read_back(const char* text) {
  double v = 0.0;
  (void)parse_double(text, &v);
  calc.x = std::signbit(calc.x) ? -v : v;
}

void round4(double* value) { (void)round_decimal(value, 4, ROUND_NEAREST); }

// ---- The tape ----------------------------------------------------------------------

bool tape_held(int16_t line) { return line >= calc.first_held && line < calc.line_count; }

void tape_blank_area() {
  for (int r = 1; r <= TAPE_VISIBLE; ++r) scr_write(r, TAPE_COL, ATTR_HIGHLIGHT, "%21r%c%4r", ' ', vline(), ' ');
}

void tape_clear() {
  for (int16_t i = 0; i < calc.tape_slots; ++i) calc.tape[i][0] = '\0';
  tape_blank_area();
  calc.line_count = 0;
  calc.first_held = 0;
  calc.first_shown = 0;
}

// The slot of the next line, with the line counted and the window moved.
void tape_put(const char* text) {
  if (calc.tape_slots == 0) return;
  if (calc.line_count >= TAPE_LINE_LAST) tape_clear();
  const int16_t line = calc.line_count;
  char* slot = calc.tape[line % calc.tape_slots];
  std::memset(slot, 0, TAPE_LINE_SIZE);
  std::strncpy(slot, text, TAPE_LINE_SIZE - 1);
  ++calc.line_count;
  if (calc.line_count > calc.tape_slots) calc.first_held = static_cast<int16_t>(calc.line_count - calc.tape_slots);
  if (line > calc.first_shown + TAPE_VISIBLE - 1) {
    calc.first_shown = static_cast<int16_t>(line - (TAPE_VISIBLE - 1));
    calc_tape_draw(calc.first_shown, static_cast<int16_t>(calc.first_shown + TAPE_VISIBLE - 1));
  } else {
    calc_tape_draw(line, line);
  }
}

// "%*r%c": an operator that replaced the one before it.
void tape_operator(int16_t op) {
  char text[TAPE_LINE_SIZE];
  xsprintf(text, "%*r%c", DISPLAY_WIDTH + 2, ' ', op);
  tape_put(text);
}

// ---- Entry -------------------------------------------------------------------------

void type_digit(int16_t digit) {
  if (calc.decimals > MAX_DECIMALS) {
    bell();
    return;
  }
  if (calc.decimals > 0) {
    char entry[ENTRY_LENGTH + 1];
    entry_text(calc.x, entry);
    entry[ENTRY_POINT + calc.decimals] = static_cast<char>(digit);
    read_back(entry);
    ++calc.decimals;
  } else {
    const double t = calc.x * 10.0;
    if (t >= CALC_MIN && t <= CALC_MAX) calc.x = t >= 0.0 ? t + (digit - '0') : t - (digit - '0');
  }
  calc_show(calc.x);
}

void take_back_digit() {
  char entry[ENTRY_LENGTH + 1];
  entry_text(calc.x, entry);
  if (calc.decimals > 1) {
    --calc.decimals;
    entry[ENTRY_POINT + calc.decimals] = '0';
    read_back(entry);
  } else {
    // The integer part without its units digit, then the decimals.
    char shorter[ENTRY_LENGTH + 1];
    std::memcpy(shorter, entry, ENTRY_POINT - 1);
    std::memcpy(shorter + ENTRY_POINT - 1, entry + ENTRY_POINT, ENTRY_LENGTH - ENTRY_POINT + 1);
    read_back(shorter);
    calc.decimals = 0;
  }
  calc_show(calc.x);
}

void percent() {
  calc_tape_add(calc.x, '%');
  calc.x *= 0.01;
  round4(&calc.x);
  calc.x *= calc.acc;
  round4(&calc.x);
  calc_show(calc.x);
}

// Keys that do something once the operand has begun.
bool operand_key(int16_t key) {
  return key == KEY_RIGHT || key == '%' || key == '.' || key == KEY_DELETE || key == KEY_BACKSPACE ||
         key == KEY_LEFT || (key >= '0' && key <= '9');
}

// ---- Acting on the operand ----------------------------------------------------------

// acc = acc (pending) x. False for a division by zero.
bool apply_pending() {
  if (calc.div_zero) {
    calc.acc = CALC_DIV_ZERO;
    return true;
  }
  switch (calc.pending) {
    case '+':
      calc.acc += calc.x;
      break;
    case '-':
      calc.acc -= calc.x;
      break;
    case '*':
      calc.acc *= calc.x;
      break;
    case '/':
      if (calc.x == 0.0) {
        calc.acc = CALC_DIV_ZERO;
        calc.div_zero = true;
        return false;
      }
      calc.acc /= calc.x;
      break;
    default:
      calc.acc = calc.x;
      break;
  }
  return true;
}

void act_operator(int16_t op) {
  if (calc.results != 0) {
    calc.pending = op;
    calc.results = 0;
    calc.acc = calc.x;
    calc.div_zero = false;
  } else {
    // A division by zero leaves the display and the pending division.
    if (!apply_pending()) return;
    round4(&calc.acc);
    calc.pending = op;
  }
  calc_show(calc.acc);
}

void act_equals() {
  if (is_operator(previous_key)) calc.x = 0.0;
  if (calc.pending == 0) {
    calc.acc = calc.x;
    calc.div_zero = false;
    calc_tape_add(calc.x, '=');
    calc_show(calc.acc);
    return;
  }
  if (calc.results != 0) {
    calc_tape_add(calc.acc, calc.pending);
    calc.x = calc.last;
  }
  (void)apply_pending();
  calc_tape_add(calc.x, '=');
  round4(&calc.acc);
  calc_tape_add(calc.acc, 0);
  tape_put("");
  ++calc.results;
  calc.last = calc.x;
  calc.x = calc.acc;
  calc_show(calc.x);
}

void close_calculator() {
  win_close();
  for (int16_t i = calc.tape_slots - 1; i >= 0; --i) mem_free(calc.tape[i]);
  calc.tape_slots = 0;
  calc.open = false;
}

void draw_window() {
  scr_write(0, 18, ATTR_FRAME, "Calculator-%s", CALC_VERSION);
  for (int r = 1; r <= TAPE_VISIBLE; ++r) scr_write(r, 1, ATTR_HIGHLIGHT, "%48r%c%4r", ' ', vline(), ' ');
}

void draw_keypad() {
  for (int r = 1; r <= TAPE_VISIBLE; ++r) scr_write(r, SEPARATOR_COL, ATTR_WINDOW, "%c", vline());
  scr_write(2, 1, ATTR_WINDOW, "%25r", hline());
  scr_write(4, 1, ATTR_WINDOW, "%25r", hline());
  scr_write(MEMORY_ROW, 1, ATTR_HIGHLIGHT, "Memory");
  for (const KeypadEntry* e = KEYPAD; e->row != -1; ++e) scr_write(e->row, e->col, ATTR_HIGHLIGHT, "%s", e->label);
  scr_write(WIN_ROWS, 5, ATTR_FRAME, "F1=Help");
}

}  // namespace

int16_t calc_show(double value) {
  if (!calc.open) return 0;
  if (!shown_range(value)) {
    scr_write(DISPLAY_ROW, ERROR_COL, ATTR_ERROR, "\aError");
    calc.display_error = true;
    calc.pending = 0;
    calc.x = 0.0;
    calc.acc = 0.0;
    calc.div_zero = false;
    return 0;
  }
  char text[DISPLAY_WIDTH + 1];
  display_text(value, text);
  scr_write(DISPLAY_ROW, VALUE_COL, ATTR_HIGHLIGHT, "%s", text);
  if (calc.decimals > 0) {
    calc.cursor_col = static_cast<int16_t>(calc.decimals + 19);
  } else if (value == 0.0) {
    calc.cursor_col = 18;
  } else {
    int16_t spaces = 0;
    while (text[spaces] == ' ') ++spaces;
    calc.cursor_col = static_cast<int16_t>(6 + spaces);
  }
  return 0;
}

int16_t calc_show_memory() {
  if (!calc.open) return 0;
  calc.m_prefix = false;
  if (calc.memory < CALC_MIN || calc.memory > CALC_MAX) {
    scr_write(MEMORY_ROW, 1, ATTR_ERROR, " \aError");
    calc.memory_error = true;
    calc.memory = 0.0;
    return 0;
  }
  char text[DISPLAY_WIDTH + 1];
  display_text(calc.memory, text);
  scr_write(MEMORY_ROW, VALUE_COL, ATTR_HIGHLIGHT, "%s", text);
  return 0;
}

int16_t calc_tape_add(double value, int16_t code) {
  if (!calc.open) return 0;
  char text[TAPE_LINE_SIZE];
  if (!shown_range(value)) {
    xsprintf(text, "%s", "Overflow Error");
  } else {
    char shown[DISPLAY_WIDTH + 1];
    display_text(value, shown);
    xsprintf(text, "%s  %s", shown, label_of(code));
  }
  tape_put(text);
  return 0;
}

int16_t calc_tape_draw(int16_t from, int16_t to) {
  if (!calc.open) return 0;
  if (from < calc.first_shown) from = calc.first_shown;
  const int16_t last_shown = static_cast<int16_t>(calc.first_shown + TAPE_VISIBLE - 1);
  if (to > last_shown) to = last_shown;
  for (int16_t i = from; i <= to; ++i) {
    const int row = i - calc.first_shown + 1;
    if (tape_held(i)) {
      scr_write(row, TAPE_COL, ATTR_HIGHLIGHT, "%-21.21s%c%4d", calc.tape[i % calc.tape_slots], vline(), i + 1);
    } else {
      // Overwritten, or not written yet.
      scr_write(row, TAPE_COL, ATTR_HIGHLIGHT, "%21r%c%4r", ' ', vline(), ' ');
    }
  }
  return 0;
}

int16_t calc_read_operand() {
  if (!calc.open) return CALC_QUIT;
  calc.decimals = 0;
  bool fresh = true;
  for (;;) {
    previous_key = current_key;
    current_key = field_edit(DISPLAY_ROW, calc.cursor_col, ATTR_EMPHASIS, 0, scratch_text);
    int16_t key = current_key;
    if (key == KEY_F1) {
      (void)help_show(0, 0, 'C', 0);
      continue;
    }
    if (key == KEY_UP) {
      if (calc.first_shown > calc.first_held) {
        --calc.first_shown;
        calc_tape_draw(calc.first_shown, static_cast<int16_t>(calc.first_shown + TAPE_VISIBLE - 1));
      } else {
        bell();
      }
      continue;
    }
    if (key == KEY_DOWN) {
      if (calc.first_shown + TAPE_VISIBLE - 1 < calc.line_count - 1) {
        ++calc.first_shown;
        calc_tape_draw(calc.first_shown, static_cast<int16_t>(calc.first_shown + TAPE_VISIBLE - 1));
      } else {
        bell();
      }
      continue;
    }
    if (calc.display_error) {
      scr_write(DISPLAY_ROW, ERROR_COL, ATTR_HIGHLIGHT, "     ");
      calc.display_error = false;
    }
    if (calc.memory_error) {
      scr_write(MEMORY_ROW, 1, ATTR_HIGHLIGHT, "Memory");
      calc.memory = 0.0;
      calc_show_memory();
      calc.memory_error = false;
    }
    if (is_operator(previous_key) && is_operator(key)) {
      // The operator replaces the one before it; nothing is computed.
      tape_operator(key);
      calc.pending = key;
      continue;
    }
    if (key == KEY_RETURN) key = '=';
    if (key >= 'a' && key <= 'z') key = static_cast<int16_t>(key - 'a' + 'A');
    current_key = key;
    if (key == 'N') {
      calc.x = -calc.x;
      calc_show(calc.x);
      continue;
    }
    if (calc.m_prefix) {
      calc.m_prefix = false;
      if (key == '+' || key == '-') {
        const double value = is_operator(calc.before_m) ? calc.acc : calc.x;
        const int16_t code = key == '+' ? 'W' : 'X';
        calc.memory = key == '+' ? calc.memory + value : calc.memory - value;
        calc_tape_add(value, code);
        calc_show_memory();
        current_key = code;
        continue;
      }
      if (key == 'R') return 'Y';
      if (key == 'C') return 'Z';
      bell();
      current_key = calc.before_m;
      continue;
    }
    if (key == 'M') {
      calc.m_prefix = true;
      calc.before_m = previous_key;
      continue;
    }
    if (key == KEY_ESCAPE || key == 'Q') return CALC_QUIT;
    if (key == 'S') return CALC_SELECT;
    if (key == 'T' || key == 'C' || key == '=') return key;
    if (is_operator(key)) {
      calc_tape_add(calc.x, key);
      return key;
    }
    if (!operand_key(key)) {
      // Nothing changes, not even the key before.
      bell();
      current_key = previous_key;
      continue;
    }
    if (fresh) {
      fresh = false;
      calc.x = 0.0;
    }
    if (key == KEY_RIGHT) {
      calc_show(calc.x);
    } else if (key == '%') {
      percent();
    } else if (key == '.') {
      if (calc.decimals == 0) {
        calc.decimals = 1;
        calc_show(calc.x);
      } else {
        bell();
      }
    } else if (key == KEY_DELETE || key == KEY_BACKSPACE || key == KEY_LEFT) {
      take_back_digit();
    } else {
      type_digit(key);
    }
  }
}

int16_t calc_run(char* text, int16_t length) {
  if (win_open(WIN_ROW, WIN_COL, WIN_ROWS, WIN_COLS, ATTR_WINDOW) != 0) return 0;
  // The one-key reads below start every field in change mode; the field
  // that called us goes on in the mode it showed.
  const int16_t insert_flag = edit_insert_flag;
  calc = Calculator{};
  calc.open = true;
  draw_window();
  while (calc.tape_slots < TAPE_LINES) {
    void* line = mem_alloc(TAPE_LINE_SIZE);
    if (line == nullptr) break;
    calc.tape[calc.tape_slots] = static_cast<char*>(line);
    calc.tape[calc.tape_slots][0] = '\0';
    ++calc.tape_slots;
  }
  draw_keypad();
  calc_show_memory();
  calc.cursor_col = START_CURSOR_COL;
  calc_show(calc.x);
  for (;;) {
    const int16_t v = calc_read_operand();
    if (v == CALC_QUIT) break;
    if (v == CALC_SELECT) {
      char value[64];
      const int16_t n = xsprintf(value, "%.4lf", calc.x);
      if (text != nullptr && length >= 0) {
        const int16_t keep = n < length ? n : length;
        std::memcpy(text, value, static_cast<size_t>(keep));
        text[keep] = '\0';
      }
      break;
    }
    if (is_operator(v)) {
      act_operator(v);
    } else if (v == '=') {
      act_equals();
    } else if (v == 'C') {
      calc.x = 0.0;
      calc.acc = 0.0;
      calc.results = 0;
      calc.pending = 0;
      calc.div_zero = false;
      calc_tape_add(0.0, 'C');
      calc_show(0.0);
    } else if (v == 'T') {
      tape_clear();
    } else if (v == 'Y') {
      calc.x = calc.memory;
      calc_tape_add(calc.x, 'Y');
      calc_show(calc.x);
    } else if (v == 'Z') {
      calc.x = calc.memory;
      calc.memory = 0.0;
      calc_tape_add(calc.x, 'Z');
      calc_show(calc.x);
      calc_show_memory();
    }
  }
  close_calculator();
  edit_insert_flag = insert_flag;
  return 0;
}
