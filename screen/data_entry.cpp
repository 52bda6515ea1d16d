// Data-entry screens: the field loop, and the checks and stores of what the
// operator typed.
#include "screen/data_entry.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/lookup.h"
#include "screen/screen.h"

ScreenFormatEntry* entry_current = nullptr;

namespace {

constexpr const char* NO_DATE = "00/00/00";
constexpr int TEXT_SIZE = FIELD_MAX + 1;

// ---- Entries ------------------------------------------------------------------------------

int16_t screen_of(int16_t screen) { return screen < 0 ? static_cast<int16_t>(-screen) : screen; }

// True when e is a loaded entry (the end entry of screen 255 is not).
bool loaded(const ScreenFormatEntry* e) {
  const ScreenFormatEntry* first = screen_formats.entries;
  if (first == nullptr || e == nullptr) return false;
  const std::less<const ScreenFormatEntry*> below;
  if (below(e, first) || !below(e, first + screen_formats.entry_count)) return false;
  return e->bytes[SE_SCREEN] != SCFM_END_SCREEN;
}

bool in_screen(const ScreenFormatEntry* e, int16_t screen) {
  return loaded(e) && e->bytes[SE_SCREEN] == screen;
}

bool is_field(const ScreenFormatEntry* e) { return e->bytes[SE_TYPE] == SCFM_FIELD; }

bool is_input(const ScreenFormatEntry* e) {
  const uint8_t c = e->bytes[SE_ENTRY_CLASS];
  return is_field(e) && (c == 'I' || c == 'M' || c == 'V');
}

bool is_mandatory(const ScreenFormatEntry* e) { return is_field(e) && e->bytes[SE_ENTRY_CLASS] == 'M'; }

bool is_text_type(char type) { return type == 'T' || type == 'C'; }

// Positions of the field: a byte of the format, never more than the editor holds.
int field_width(const ScreenFormatEntry* e) {
  const int w = e->bytes[SE_WIDTH];
  return w > FIELD_MAX ? FIELD_MAX : w;
}

int16_t field_number(const ScreenFormatEntry* e) {
  return static_cast<int16_t>(get_be16(e->bytes + SE_FIELD_NO));
}

// A text of the entry of at most max bytes from off, terminated in out.
void entry_text(const ScreenFormatEntry* e, int off, int max, char* out) {
  int n = 0;
  while (n < max && off + n < SCFM_RECORD_SIZE && e->bytes[off + n] != 0) {
    out[n] = static_cast<char>(e->bytes[off + n]);
    ++n;
  }
  out[n] = '\0';
}

// The data file a field or rule names (4-character id at app_off, file
// number at file_off) among the open files of any company; -1 when none is.
int16_t named_file(const ScreenFormatEntry* e, int app_off, int file_off) {
  char app[5];
  entry_text(e, app_off, 4, app);
  return open_file_find(app, "00", e->bytes[file_off]);
}

bool blank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text != ' ') return false;
  }
  return true;
}

size_t bounded_length(const char* text) {
  size_t n = 0;
  while (n < FIELD_MAX && text[n] != '\0') ++n;
  return n;
}

// The current value of the field as the operator edits it: text fields
// that are not right-justified keep their leading spaces, all others lose
// them; trailing spaces go, and nothing beyond the field's width is kept.
void field_text(ScreenFormatEntry* e, char (&out)[TEXT_SIZE]) {
  out[0] = '\0';
  scratch_text[0] = '\0';
  if (scfm_show_field(e, -1, -1) != 0) return;
  const int w = field_width(e);
  int n = 0;
  while (n < w && n < SCRATCH_TEXT_SIZE - 1 && scratch_text[n] != '\0') {
    out[n] = scratch_text[n];
    ++n;
  }
  out[n] = '\0';
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
  const bool keep_leading = is_text_type(static_cast<char>(e->bytes[SE_VALUE_TYPE])) &&
                            e->bytes[SE_JUSTIFY] != 'R';
  if (!keep_leading) {
    int lead = 0;
    while (out[lead] == ' ') ++lead;
    if (lead > 0) std::memmove(out, out + lead, static_cast<size_t>(n - lead + 1));
  }
}

// ---- Rules --------------------------------------------------------------------------------

const ScreenFormatEntry* rule_of(const ScreenFormatEntry* field, int16_t screen) {
  const ScreenFormatEntry* e = screen_formats.entries;
  for (; loaded(e); ++e) {
    if (e->bytes[SE_SCREEN] == screen && e->bytes[SE_TYPE] == SCFM_RULE &&
        e->bytes[SE_ROW] == field->bytes[SE_ROW] && e->bytes[SE_COL] == field->bytes[SE_COL])
      return e;
  }
  return nullptr;
}

// The choices end where the kind byte begins; a choice runs to its bar, to
// a NUL or to that end, whichever comes first.
bool choice_found(const ScreenFormatEntry* rule, const char* text) {
  size_t tlen = bounded_length(text);
  while (tlen > 0 && text[tlen - 1] == ' ') --tlen;
  const uint8_t* b = rule->bytes;
  int pos = SR_CHOICES;
  for (int k = 0; k < b[SR_CHOICE_COUNT] && pos < SR_KIND; ++k) {
    const int start = pos;
    while (pos < SR_KIND && b[pos] != '|' && b[pos] != 0) ++pos;
    const auto len = static_cast<size_t>(pos - start);
    if (len == tlen && bytes_compare(b + start, text, len) == 0) return true;
    if (pos >= SR_KIND || b[pos] == 0) break;
    ++pos;
    if (pos >= SR_KIND || b[pos] == 0) break;
  }
  return false;
}

bool in_range(const ScreenFormatEntry* field, const ScreenFormatEntry* rule, const char* text) {
  char low[SR_HIGH - SR_LOW + 1];
  char high[SR_KIND - SR_HIGH + 1];
  entry_text(rule, SR_LOW, SR_HIGH - SR_LOW, low);
  entry_text(rule, SR_HIGH, SR_KIND - SR_HIGH, high);
  if (is_text_type(static_cast<char>(field->bytes[SE_VALUE_TYPE])))
    return std::strcmp(text, low) >= 0 && std::strcmp(text, high) <= 0;
  double lo = 0, hi = 0, v = 0;
  if (parse_double(low, &lo) != 0 || parse_double(high, &hi) != 0 || parse_double(text, &v) != 0)
    return false;
  return lo <= v && v <= hi;
}

// Kinds "1" and "V": the first key of the file's first index that starts
// with the text; it replaces the text, cut to the field's width.
bool key_found(const ScreenFormatEntry* field, int16_t data_handle, char* text) {
  if (blank(text)) return false;
  const FileEntry& fe = open_files[data_handle];
  const uint8_t index_file = fe.indexes[0].index_file;
  if (index_file == 0 || index_file == 0xFF) return false;
  const int16_t index_handle = open_file_find(fe.app_id, fe.company, index_file);
  if (index_handle < 0) return false;
  uint8_t key[KEY_MAX] = {};
  const size_t n = bounded_length(text) < KEY_MAX ? bounded_length(text) : KEY_MAX;
  bytes_copy(key, text, n);
  if (idx_find(key, static_cast<uint16_t>(n), IDX_FIRST, index_handle) <= 0) return false;
  if (bytes_compare(key, text, n) != 0) return false;
  const int w = field_width(field);
  int k = 0;
  while (k < w && k < KEY_MAX && key[k] != 0) {
    text[k] = static_cast<char>(key[k]);
    ++k;
  }
  text[k] = '\0';
  return true;
}

bool record_in_use(int16_t data_handle, const char* text, bool zero_allowed) {
  int32_t record = 0;
  if (parse_int32(text, &record) != 0 || record < 0) return false;
  if (record == 0 && !zero_allowed) return false;
  return rec_probe_open(record, data_handle) == REC_LIVE;
}

// ---- Stores -------------------------------------------------------------------------------

// The largest amount a "D" field shows, as text: n integer digits (at most
// 9) and d decimals, from its width less the sign position and the point.
// The conversions carry six decimals; more would round the limit itself up.
constexpr int AMOUNT_DECIMALS_MAX = 6;
void amount_limit(const ScreenFormatEntry* e, char (&out)[32]) {
  const uint8_t dec = e->bytes[SE_DECIMALS];
  int d = dec & DEC_COUNT_MASK;
  if (d > AMOUNT_DECIMALS_MAX) d = AMOUNT_DECIMALS_MAX;
  int w = field_width(e);
  if ((dec & DEC_PLAIN) == 0) --w;
  if (d > 0) --w;
  int n = w - d;
  if (w < d) n = d = 0;
  if (n > 9) n = 9;
  int k = 0;
  for (int i = 0; i < n; ++i) out[k++] = '9';
  if (d > 0) {
    out[k++] = '.';
    for (int i = 0; i < d; ++i) out[k++] = '9';
  }
  if (k == 0) out[k++] = '0';
  out[k] = '\0';
}

bool whole(double v) { return std::trunc(v) == v; }

// The type's own check of a typed text; the text may be rewritten.
bool type_accepts(const ScreenFormatEntry* e, char* text) {
  const char type = static_cast<char>(e->bytes[SE_VALUE_TYPE]);
  double v = 0;
  switch (type) {
    case 'D': {
      char limit[32];
      amount_limit(e, limit);
      double high = 0;
      if (parse_double(limit, &high) != 0 || parse_double(text, &v) != 0) return false;
      return -high <= v && v <= high;
    }
    case 'F':
      return parse_double(text, &v) == 0 && v >= -214748.36 && v <= 214748.36;
    case 'I':
      return parse_double(text, &v) == 0 && whole(v) && v >= -32768 && v <= 32767;
    case 'Y':
      return parse_double(text, &v) == 0 && whole(v) && v >= 0 && v <= 255;
    case 'J': {
      char date[SCRATCH_TEXT_SIZE];
      xsprintf(date, "%s", text);
      date_normalize(date);
      xsprintf_n(text, TEXT_SIZE, "%s", date);
      return true;
    }
    case 'T': {
      const int w = field_width(e);
      const uint8_t j = e->bytes[SE_JUSTIFY];
      if (j == 'L' || j == 'R') {
        xsprintf(scratch_text, j == 'L' ? "%-*.*s" : "%*.*s", w, w, text);
        xsprintf_n(text, TEXT_SIZE, "%s", scratch_text);
      }
      return true;
    }
    default:
      return true;
  }
}

// The value of a checked text in the caller's form of the store. The buffer
// is larger than any field, whatever type the dictionary gives the field.
struct Value {
  uint8_t bytes[256];
  size_t size;
};

// A number in its own size, as the store takes it.
template <class T>
bool value_of(Value* out, T v) {
  out->size = sizeof v;
  std::memcpy(out->bytes, &v, sizeof v);
  return true;
}

bool convert(const ScreenFormatEntry* e, const char* text, bool to_record, Value* out) {
  bytes_fill(out->bytes, 0, sizeof out->bytes);
  const char type = static_cast<char>(e->bytes[SE_VALUE_TYPE]);
  switch (type) {
    case 'C':
    case 'T':
      out->size = bounded_length(text);
      bytes_copy(out->bytes, text, out->size);
      ++out->size;
      return true;
    case 'D':
    case 'F': {
      double v = 0;
      if (parse_double(text, &v) != 0) return false;
      round_decimal(&v, e->bytes[SE_DECIMALS] & DEC_COUNT_MASK, static_cast<char>(e->bytes[SE_ROUNDING]));
      return value_of(out, v);
    }
    case 'I': {
      int16_t v = 0;
      if (parse_int16(text, &v) != 0) return false;
      return value_of(out, v);
    }
    case 'L': {
      int32_t v = 0;
      if (parse_int32(text, &v) != 0) return false;
      return value_of(out, v);
    }
    case 'J': {
      // A record holds the day number as a 32-bit value, a value slot as a double.
      const int32_t days = date_to_days(text);
      return to_record ? value_of(out, days) : value_of(out, static_cast<double>(days));
    }
    case 'Y': {
      double v = 0;
      if (parse_double(text, &v) != 0) return false;
      out->bytes[0] = static_cast<uint8_t>(v);
      out->size = 1;
      return true;
    }
    default:
      return false;
  }
}

int16_t store_in_slot(const ScreenFormatEntry* e, int16_t screen, const Value& value) {
  uint8_t* slot = nullptr;
  const int16_t rc = scfm_value_ptr('S', screen, field_number(e), &slot);
  if (rc != 0) return rc;
  // A slot of the loaded table holds 8 bytes, a program's own text variable
  // the field's width and its terminator.
  size_t size = value.size;
  const auto room = static_cast<size_t>(scfm_slot_capacity(e));
  if (slot == nullptr || room == 0) return 0;
  if (is_text_type(static_cast<char>(e->bytes[SE_VALUE_TYPE]))) {
    if (size > room) size = room;
    bytes_copy(slot, value.bytes, size - 1);
    slot[size - 1] = 0;
    return 0;
  }
  bytes_copy(slot, value.bytes, size < room ? size : room);
  return 0;
}

// ---- The field loop -----------------------------------------------------------------------

int16_t edit_attribute(const ScreenFormatEntry* e) {
  switch (e->bytes[SE_ENTRY_ATTR]) {
    case 'H':
      return static_cast<int16_t>(ATTR_EMPHASIS | EDIT_UPPERCASE);
    case 'L':
      return EDIT_UPPERCASE;
    case 'l':
      return 0;
    default:
      return ATTR_EMPHASIS;
  }
}

void refuse() { report_error(ENTRY_PLACE, ENTRY_INVALID, ""); }

// The stored value of the current field against its rule.
bool stored_value_passes(int16_t screen) {
  char text[TEXT_SIZE];
  field_text(entry_current, text);
  return field_rule_check(screen, text) == 0;
}

// How a jump text reads: N > 0 fields on, 0 finish; -1 not a jump the
// screen can make.
int16_t jump_count(const char* text) {
  int32_t n = 0;
  if (parse_int32(text + 1, &n) != 0 || n < 0 || n > 32767) return -1;
  double exact = 0;
  if (parse_double(text + 1, &exact) != 0 || !whole(exact)) return -1;
  return static_cast<int16_t>(n);
}

// What a step of the field loop leads to: nothing, when the current field
// (the same or the one the step moved to) is edited next, or the result
// data_entry returns.
using Outcome = std::optional<int16_t>;

// Moves count input fields on (fields_advance); past the last the screen is done.
Outcome advance_by(int16_t screen, int16_t count) {
  if (fields_advance(screen, &count) == -1) return ENTRY_DONE;
  return std::nullopt;
}

// Places the current field for the screen's start: the last input field
// for ENTRY_LAST_FIELD, N input fields on for N > 0, else the first input
// field from first. False when there is none to enter.
bool start_field(int16_t screen, ScreenFormatEntry* first, int16_t* position) {
  entry_current = first;
  if (*position == ENTRY_LAST_FIELD) {
    ScreenFormatEntry* last = nullptr;
    for (ScreenFormatEntry* e = first; in_screen(e, screen) && is_field(e); ++e) {
      if (is_input(e)) last = e;
    }
    if (last == nullptr) return false;
    entry_current = last;
    *position = 0;
  } else if (*position > 0) {
    if (fields_advance(screen, position) == -1) return false;
  }
  while (!is_input(entry_current)) {
    ScreenFormatEntry* next = entry_current + 1;
    if (!is_field(entry_current) || !in_screen(next, screen)) return false;
    entry_current = next;
  }
  return true;
}

// The current field as it is edited: its place on the screen, the text
// being typed and the text it started from.
struct EntryField {
  ScreenFormatEntry* e = nullptr;
  int16_t attr = 0;
  int16_t width = 0;
  int16_t row = 0;
  int16_t col = 0;
  int16_t edit_col = 0;  // col, or col + EDIT_LOOKUP_COLUMN when F6 offers a list
  char text[TEXT_SIZE] = {};
  char saved[TEXT_SIZE] = {};
};

void open_field(EntryField& f, int16_t row_offset, int16_t col_offset) {
  f.e = entry_current;
  f.attr = edit_attribute(f.e);
  f.width = static_cast<int16_t>(field_width(f.e));
  f.row = static_cast<int16_t>(f.e->bytes[SE_ROW] + row_offset);
  f.col = static_cast<int16_t>(f.e->bytes[SE_COL] + col_offset);
  field_text(f.e, f.text);
  std::memcpy(f.saved, f.text, sizeof f.saved);
  f.edit_col = static_cast<int16_t>(lookup_list(f.e, f.text, 0) == 0 ? f.col + EDIT_LOOKUP_COLUMN : f.col);
}

// Edits the field up to the key that ends it (*key). F1 (the field's help)
// and an F6 list that hands no key back end in false: the field is opened
// afresh. A key chosen from the list is edited on.
bool edit_field(EntryField& f, int16_t screen, bool cut, int16_t* key) {
  int16_t rc = field_edit(cut ? static_cast<int16_t>(-f.row) : f.row, f.edit_col, f.attr, f.width, f.text);
  while (rc == KEY_F1 || rc == KEY_F6) {
    if (rc == KEY_F1) {
      help_show(program_block.program_number, screen, static_cast<char>(f.e->bytes[SE_SOURCE]), field_number(f.e));
      return false;
    }
    if (lookup_list(f.e, f.text, 1) == EDIT_BACK) return false;
    rc = field_edit(f.row, f.edit_col, f.attr, f.width, f.text);
  }
  *key = rc;
  return true;
}

// Stores a changed text into the current field; true when it is stored.
// Otherwise *out: a text the field refuses is reported as invalid and the
// field edited again; a failed store is reported and ends the screen.
bool store_text(int16_t screen, char* text, Outcome* out) {
  const int16_t ar = field_accept(screen, text);
  if (ar == 0) return true;
  if (ar == -1) {
    refuse();
    *out = std::nullopt;
  } else {
    *out = report_error(ENTRY_PLACE, ar, "");
  }
  return false;
}

// Up (or tab in the first position): a changed text is stored first, then
// the previous input field is edited; before the first one the screen is
// left backwards, to be entered again at its last field.
Outcome back_from_field(EntryField& f, int16_t screen, bool changed, ScreenFormatEntry* first, int16_t* position) {
  if (changed) {
    Outcome out;
    if (!store_text(screen, f.text, &out)) return out;
  }
  scfm_show_field(f.e, f.row, f.col);
  ScreenFormatEntry* prev = nullptr;
  for (ScreenFormatEntry* p = f.e; p != first;) {
    --p;
    if (is_input(p)) {
      prev = p;
      break;
    }
  }
  if (prev == nullptr) {
    *position = ENTRY_LAST_FIELD;
    return ENTRY_BACK;
  }
  entry_current = prev;
  return std::nullopt;
}

// Down on a blank field left as it was: never past a mandatory field, nor
// past a stored value its rule refuses.
Outcome skip_field(const EntryField& f, int16_t screen) {
  if (is_mandatory(f.e) || !stored_value_passes(screen)) {
    refuse();
    return std::nullopt;
  }
  return advance_by(screen, 1);
}

// ";N" or "@N": N input fields on; ";0" on to the next mandatory field, the
// screen done when none follows. Never away from a mandatory field.
Outcome jump_from_field(const EntryField& f, int16_t screen) {
  const int16_t n = jump_count(f.text);
  if (is_mandatory(f.e) || n < 0) {
    refuse();
    return std::nullopt;
  }
  if (n > 0) return advance_by(screen, n);
  if (!stored_value_passes(screen)) {
    refuse();
    return std::nullopt;
  }
  return advance_by(screen, -1);
}

// A text entered: stored when changed, then the next input field.
Outcome accept_field(EntryField& f, int16_t screen, bool changed) {
  // A text passed through unchanged is the shown form of the stored
  // value (possibly cut to the field): it is checked, never stored back.
  if (changed) {
    Outcome out;
    if (!store_text(screen, f.text, &out)) return out;
  } else if (f.e->bytes[SE_CHECK] == 'Y' && field_rule_check(screen, f.text) != 0) {
    refuse();
    return std::nullopt;
  }
  scfm_show_field(f.e, f.row, f.col);
  return advance_by(screen, 1);
}

// What the key that ended the edit does with the field.
Outcome leave_field(EntryField& f, int16_t screen, int16_t key, ScreenFormatEntry* first, int16_t* position) {
  const bool changed = std::strcmp(f.text, f.saved) != 0;
  if (key == EDIT_DOWN_UNCHANGED && (changed || !blank(f.text))) key = 0;
  if (key == EDIT_BACK) return back_from_field(f, screen, changed, first, position);
  if (key == EDIT_DOWN_UNCHANGED) return skip_field(f, screen);
  if (f.text[0] == ';' || f.text[0] == '@') return jump_from_field(f, screen);
  return accept_field(f, screen, changed);
}

}  // namespace

int16_t field_rule_check(int16_t screen, char* text) {
  screen = screen_of(screen);
  const ScreenFormatEntry* e = entry_current;
  if (e == nullptr || !is_input(e) || e->bytes[SE_CHECK] != 'Y') return 0;
  if (e->bytes[SE_VALUE_TYPE] == 'J') return std::strcmp(text, NO_DATE) == 0 || blank(text) ? -1 : 0;
  const ScreenFormatEntry* rule = rule_of(e, screen);
  if (rule == nullptr) return 0;
  bool pass = false;
  switch (rule->bytes[SR_KIND]) {
    case '1':
    case 'V':
    case '2':
    case 'D': {
      const int16_t handle = named_file(rule, SR_APP, SR_FILE);
      if (handle < 0) return 0;
      const uint8_t kind = rule->bytes[SR_KIND];
      if (kind == '1' || kind == 'V')
        pass = key_found(e, handle, text);
      else
        pass = record_in_use(handle, text, kind == 'D');
      break;
    }
    case '3':
    case 'S':
      pass = choice_found(rule, text);
      break;
    default:
      pass = in_range(e, rule, text);
      break;
  }
  return pass ? 0 : -1;
}

int16_t field_accept(int16_t screen, char* text) {
  screen = screen_of(screen);
  ScreenFormatEntry* e = entry_current;
  if (e == nullptr || !is_field(e)) return -1;
  text[bounded_length(text)] = '\0';
  if (!type_accepts(e, text)) return -1;
  if (e->bytes[SE_CHECK] == 'Y' && field_rule_check(screen, text) != 0) return -1;
  const bool to_record = e->bytes[SE_SOURCE] == 'D';
  Value value{};
  if (!convert(e, text, to_record, &value)) return -1;
  if (to_record) {
    const int16_t handle = named_file(e, SE_APP, SE_FILE);
    if (handle < 0) return IDX_NOT_OPEN;
    return fld_put(e->bytes[SE_BUFFER], static_cast<uint16_t>(field_number(e)), value.bytes, handle);
  }
  if (e->bytes[SE_VALUE_TYPE] == 'C') return 0;
  return store_in_slot(e, screen, value);
}

int16_t fields_advance(int16_t screen, int16_t* count) {
  screen = screen_of(screen);
  for (;;) {
    if (!stored_value_passes(screen)) {
      *count = 0;
      return -2;
    }
    ScreenFormatEntry* next = entry_current + 1;
    if (!in_screen(next, screen)) {
      if (*count > 0) --*count;
      return -1;
    }
    entry_current = next;
    if (!is_field(next)) {
      if (*count <= 0) *count = -1;
      return -1;
    }
    if (is_mandatory(next)) {
      *count = 0;
      return 0;
    }
    if (!is_input(next)) continue;
    if (*count > 0) {
      if (--*count == 0) return 0;
    }
  }
}

int16_t data_entry(int16_t screen, int16_t line, int16_t* position) {
  const bool cut = screen < 0;
  screen = screen_of(screen);
  ScreenFormatEntry* first = nullptr;
  int16_t row_offset = 0;
  int16_t col_offset = 0;
  if (scfm_first_field(screen, line, &first, &row_offset, &col_offset) != 0 || !in_screen(first, screen))
    return ENTRY_DONE;
  if (!start_field(screen, first, position)) return ENTRY_DONE;
  for (;;) {
    EntryField f;
    open_field(f, row_offset, col_offset);
    int16_t key = 0;
    if (!edit_field(f, screen, cut, &key)) continue;
    if (const Outcome out = leave_field(f, screen, key, first, position)) return *out;
  }
}
