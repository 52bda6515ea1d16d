// The field editor. The working copy is kept NUL-filled beyond its text and
// never holds more than the field's positions, whatever the keys do: the
// caller's buffer is sized for the field, and the copy goes there whole.
#include "screen/field_editor.h"

#include <cstring>

#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"

int16_t edit_insert_flag = 0;
int16_t calc_active = 0;

namespace {

constexpr int STATUS_ROW = 21;
constexpr int LOOKUP_LABEL_COL = 17;
constexpr int LOOKUP_LABEL_WIDTH = 10;
constexpr int MODE_COL = 72;
constexpr int MESSAGE_ROW = 23;

bool is_command(const char* text) { return text[0] == ';' || text[0] == '@'; }

void show_mode() {
  const char* mode = edit_insert_flag ? "Ins" : "Chg";
  if (window_level == 0) {
    scr_write(STATUS_ROW, MODE_COL, ATTR_FRAME, "%s", mode);
  } else {
    const WindowContext& w = window_contexts[window_level];
    scr_write(w.last_row, w.last_col - 7, ATTR_FRAME, "%s", mode);
  }
}

void ring_bell() {
  scr_putc(7);
  con_flush();
}

class Field {
 public:
  Field(int row, int col, int attr, int length, char* text, bool cut, bool lookup)
      : row_(row), col_(col), attr_(attr), edit_attr_(attr | ATTR_FIELD), length_(length), text_(text),
        fill_(static_cast<char>(station_config.bytes[SC_FILL_CHAR])), cut_(cut), lookup_(lookup) {}

  // The caller's text, its first positions, as the working copy.
  void load() {
    std::memset(copy_, 0, sizeof copy_);
    int n = 0;
    while (n < length_ && text_[n] != '\0') {
      copy_[n] = text_[n];
      ++n;
    }
    h_ = n;
    index_ = 0;
    show_from_start();
  }
  void load_empty() {
    std::memset(copy_, 0, sizeof copy_);
    h_ = 0;
    index_ = 0;
    show_fill(0, length_);
  }

  int16_t run();

 private:
  void show_from_start() {
    scr_write(row_, col_, edit_attr_, "%s", copy_);
    show_fill(h_, length_ - h_);
  }
  void show_fill(int at, int count) {
    if (count > 0) scr_write(row_, col_ + at, ATTR_FIELD, "%s", repeat_char(fill_, count));
  }
  void cut_at(int at) { std::memset(copy_ + at, 0, sizeof copy_ - static_cast<size_t>(at)); }
  void remove_at(int at) {
    std::memmove(copy_ + at, copy_ + at + 1, static_cast<size_t>(length_ - at - 1));
    copy_[length_ - 1] = '\0';
  }
  void place_cursor() {
    const int at = index_ < length_ ? index_ : length_ - 1;
    scr_goto(row_, col_ + (at < 0 ? 0 : at));
  }
  void clear_message_line() {
    if (!message_line_flag) return;
    message_line_flag = 0;
    if (window_level == 0) scr_clear_line(MESSAGE_ROW);
  }
  void put_text(const char* from) {
    size_t n = std::strlen(from);
    std::memcpy(text_, from, n + 1);
  }
  void type(int16_t key);
  void calculator();
  int16_t leave_with_key(int16_t key);
  int16_t leave_backwards(bool keep);
  int16_t accept(bool by_return);

  int row_;
  int col_;
  int attr_;
  int edit_attr_;
  int length_;
  char* text_;
  char fill_;
  bool cut_;     // return cuts the text at the cursor
  bool lookup_;  // F6 leaves for the look-up list
  char copy_[FIELD_MAX + 1] = {};
  int h_ = 0;
  int index_ = 0;
};

void erase_lookup_label() {
  const char hline = static_cast<char>(station_config.bytes[SC_HLINE]);
  scr_write(STATUS_ROW, LOOKUP_LABEL_COL, ATTR_FRAME, "%s", repeat_char(hline, LOOKUP_LABEL_WIDTH));
}

int16_t Field::leave_with_key(int16_t key) {
  if (lookup_) {
    erase_lookup_label();
    if (text_ != nullptr) put_text(copy_);
  }
  return key;
}

int16_t Field::leave_backwards(bool keep) {
  clear_message_line();
  if (keep && !is_command(copy_)) put_text(copy_);
  if (lookup_) erase_lookup_label();
  scr_write(row_, col_, attr_ & ~ATTR_FIELD, "%-*.*s", length_, length_, text_);
  return EDIT_BACK;
}

int16_t Field::accept(bool by_return) {
  clear_message_line();
  if (is_command(copy_)) cut_at(index_);
  if (lookup_) erase_lookup_label();
  scr_write(row_, col_, attr_, "%-*.*s", length_, length_, copy_);
  if (std::strcmp(copy_, text_) != 0) {
    put_text(copy_);
    return 0;
  }
  return by_return ? 0 : EDIT_DOWN_UNCHANGED;
}

void Field::calculator() {
  char result[FIELD_MAX + 1] = {};
  calc_active = 1;
  field_calculator(result, static_cast<int16_t>(length_));
  calc_active = 0;
  result[length_] = '\0';
  bool blank = true;
  for (const char* p = result; *p != '\0'; ++p) {
    if (*p != ' ') blank = false;
  }
  if (blank) return;
  std::memset(copy_, 0, sizeof copy_);
  std::memcpy(copy_, result, std::strlen(result));
  h_ = static_cast<int>(std::strlen(copy_));
  index_ = h_;
  // What was there before must not stay visible beyond the new text.
  show_from_start();
}

void Field::type(int16_t key) {
  const bool fits = h_ < length_ || (!edit_insert_flag && index_ < length_);
  if (!fits) {
    ring_bell();
    return;
  }
  char ch = static_cast<char>(key);
  if ((attr_ & EDIT_UPPERCASE) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (edit_insert_flag) {
    // Within the field's positions: after F7 the positions beyond the text
    // hold blanks, and the last of them drops off here.
    std::memmove(copy_ + index_ + 1, copy_ + index_, static_cast<size_t>(length_ - index_ - 1));
    copy_[index_] = ch;
    ++h_;
    scr_write(row_, col_ + index_, edit_attr_, "%s", copy_ + index_);
    ++index_;
  } else {
    copy_[index_] = ch;
    scr_write(row_, col_ + index_, edit_attr_, "%c", ch);
    ++index_;
    if (index_ > h_) h_ = index_;
  }
}

int16_t Field::run() {
  for (;;) {
    place_cursor();
    scr_use_attr(edit_attr_);
    const int16_t key = kbd_read_key();
    if (key == KEY_F1 || (key == KEY_F6 && lookup_)) return leave_with_key(key);
    switch (key) {
      case KEY_RIGHT:
        if (index_ < h_ && index_ < length_) ++index_;
        break;
      case KEY_LEFT:
        if (index_ > 0) --index_;
        break;
      case KEY_F9:
        edit_insert_flag = edit_insert_flag ? 0 : 1;
        show_mode();
        break;
      case KEY_F8:
        load();
        break;
      case KEY_F7:
        for (int i = index_; i < length_; ++i) copy_[i] = ' ';
        show_fill(index_, length_ - index_);
        break;
      case KEY_CTRL_C:
        if (index_ == 0 && !calc_active) calculator();
        break;
      case KEY_CTRL_Z:
        if (index_ == 0) abort_prompt(1);
        break;
      case KEY_TAB:
        if (index_ == 0) return leave_backwards(false);
        break;
      case KEY_UP:
        return leave_backwards(true);
      case KEY_RETURN:
        if (cut_ || (!edit_insert_flag && index_ > 0)) cut_at(index_);
        return accept(true);
      case KEY_DOWN:
        return accept(false);
      case KEY_BACKSPACE:
        if (index_ == 0) break;
        if (index_ == h_) {
          show_fill(index_ - 1, 1);
          --h_;
          --index_;
          cut_at(h_);
        } else {
          --index_;
          remove_at(index_);
          --h_;
          scr_write(row_, col_ + index_, edit_attr_, "%s%c", copy_ + index_, fill_);
        }
        break;
      case KEY_DELETE:
        // Beyond the text (blanks after F7 included) there is nothing to take away.
        if (index_ >= h_) break;
        remove_at(index_);
        --h_;
        scr_write(row_, col_ + index_, edit_attr_, "%s", copy_ + index_);
        show_fill(h_, 1);
        break;
      default:
        if (key >= 32 && key <= 126) type(key);
        break;
    }
  }
}

}  // namespace

int16_t field_edit(int16_t row, int16_t col, int16_t attr, int16_t length, char* text) {
  bool cut = false;
  int r = row;
  if (r < 0) {
    cut = true;
    r = -r;
  }
  int c = col;
  bool lookup = false;
  if (c >= EDIT_LOOKUP_COLUMN) {
    lookup = true;
    scr_write(STATUS_ROW, LOOKUP_LABEL_COL, ATTR_FRAME, "F6=Look-Up");
    c -= EDIT_LOOKUP_COLUMN;
  }
  edit_insert_flag = 0;
  if (length == 0) {
    scr_goto(r, c);
    const int16_t key = kbd_read_key();
    if (lookup) {
      erase_lookup_label();
      if (text != nullptr) text[0] = '\0';
    }
    return key;
  }
  show_mode();
  const bool starts_empty = length < 0;
  int positions = starts_empty ? -static_cast<int>(length) : length;
  if (positions > FIELD_MAX) positions = FIELD_MAX;
  Field field(r, c, attr, positions, text, cut, lookup);
  if (starts_empty) {
    field.load_empty();
  } else {
    field.load();
  }
  return field.run();
}
