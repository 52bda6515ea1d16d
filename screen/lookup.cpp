// Look-up lists: a window of seven lines over a data file, in the order
// of its index (or of its record numbers): the operator types to move the
// list to a key, steps through it with the arrows, and hands the
// highlighted key back to the field with return. Records are read into a
// buffer of the list's own, so that the program's record buffer and the
// saved copies its next rewrite compares against stay as they were.
#include "screen/lookup.h"

#include <cstring>

#include "platform/platform.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"

int32_t lookup_record = 0;

namespace {

void ring_bell() {
  scr_putc(7);
  con_flush();
}

int16_t read_one_key(int row, int col) {
  char none[1] = "";
  return field_edit(static_cast<int16_t>(row), static_cast<int16_t>(col), 0, 0, none);
}

// ---- Look-up lists ------------------------------------------------------------------

// The window must stay on the screen: 40 - width / 2 >= 1 and its last column
// on column 79.
constexpr int WINDOW_MAX = 78;
constexpr int KEY_WIDTH_MAX = WINDOW_MAX - 9;
constexpr int SHOWN_MAX = WINDOW_MAX - 5;
constexpr int SELECT_ROW = 10;
constexpr int SELECT_COL = 9;

struct Line {
  int32_t record = 0;
  uint8_t key[KEY_MAX] = {};  // the index key (lists by index)
  char text[KEY_WIDTH_MAX + 1] = {};
  char shown[SHOWN_MAX + 1] = {};
};

struct Page {
  Line lines[LOOKUP_LINES];
  int count = 0;
};

struct List {
  ScreenFormatEntry* desc = nullptr;
  char app[5] = {};
  int16_t data = -1;
  int16_t index = -1;
  bool by_record = false;
  bool right_justified = false;
  const FieldDesc* key_fd = nullptr;
  const FieldDesc* shown_fd = nullptr;
  int key_width = 0;    // columns of a key: the field's width, 1 to KEY_WIDTH_MAX
  int shown_width = 0;  // columns of the shown field, as many as the window holds
  int window_width = 0;
  uint8_t* rec = nullptr;
  uint16_t rec_len = 0;
  Page page;
  int highlighted = 0;  // line of the page, from 0
  int drawn = 0;        // lines of the page drawn so far
  char search[KEY_WIDTH_MAX + 1] = {};
  int search_length = 0;
};

bool blank_text(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

ScreenFormatEntry* find_descriptor(ScreenFormatEntry* field) {
  const uint8_t screen = field->bytes[SE_SCREEN];
  for (ScreenFormatEntry* e = field + 1; e->bytes[SE_SCREEN] == screen && screen != SCFM_END_SCREEN; ++e) {
    if (e->bytes[SE_TYPE] == SCFM_LOOKUP && e->bytes[SE_ROW] == field->bytes[SE_ROW] &&
        e->bytes[SE_COL] == field->bytes[SE_COL])
      return e;
  }
  return nullptr;
}

int16_t missing_file(const char* app, int number) {
  char name[16];
  char company[3];
  program_field_text(company, program_block.company, 2);
  xsprintf(name, "%s%s%02d.DAT", app, company, number);
  return report_error(LOOKUP_PLACE, LOOKUP_NO_FILE, name);
}

int16_t missing_field(uint16_t number) {
  char text[8];
  xsprintf(text, "%d", number);
  return report_error(LOOKUP_PLACE, LOOKUP_NO_FIELD, text);
}

// Finds the descriptor, the files and the fields; reports only in mode 1.
bool resolve(ScreenFormatEntry* field, List& l, bool report) {
  l.desc = find_descriptor(field);
  if (l.desc == nullptr) {
    if (report) report_error(LOOKUP_PLACE, LOOKUP_NO_ENTRY, "");
    return false;
  }
  uint8_t* d = l.desc->bytes;
  if (blank_text(d + SL_APP, 4)) {
    const uint8_t* own = field->bytes + SE_APP;
    if (!blank_text(own, 4)) {
      std::memcpy(d + SL_APP, own, 4);
    } else {
      char app[5];
      program_field_text(app, program_block.app_id, 4);
      std::memset(d + SL_APP, ' ', 4);
      std::memcpy(d + SL_APP, app, std::strlen(app));
    }
    d[SL_APP + 4] = 0;
  }
  std::memcpy(l.app, d + SL_APP, 4);
  l.app[4] = '\0';
  const uint16_t key_field = get_be16(d + SL_KEY_FIELD);
  const uint16_t shown_field = get_be16(d + SL_SHOWN_FIELD);
  l.by_record = key_field == 0;
  l.right_justified = d[SL_RIGHT] == 'R';
  l.data = open_file_find(l.app, "00", d[SL_FILE]);
  if (l.data < 0) {
    if (report) missing_file(l.app, d[SL_FILE]);
    return false;
  }
  // A list by key follows an index; without one it has nothing to follow.
  if (!l.by_record) {
    l.index = d[SL_INDEX] != 0 ? open_file_find(l.app, "00", d[SL_INDEX]) : -1;
    if (l.index < 0) {
      if (report) missing_file(l.app, d[SL_INDEX]);
      return false;
    }
  }
  l.shown_fd = fld_find(2, shown_field, l.data);
  if (shown_field == 0 || l.shown_fd == nullptr) {
    if (report) missing_field(shown_field);
    return false;
  }
  if (!l.by_record) {
    l.key_fd = fld_find(2, key_field, l.data);
    if (l.key_fd == nullptr) {
      if (report) missing_field(key_field);
      return false;
    }
  }
  return true;
}

// Characters a field of the dictionary takes on the screen.
int shown_length(const FieldDesc* fd) {
  switch (fd->type) {
    case 'I':
      return 6;
    case 'J':
      return 8;
    case 'L':
      return 11;
    case 'D':
    case 'F':
      return 12;
    default:
      return fd->length;
  }
}

// The field's value in the record image as text (out: size bytes). Empty
// when the field lies outside the record.
void field_value_text(const List& l, const FieldDesc* fd, char* out, size_t size) {
  out[0] = '\0';
  const uint8_t* value = fd_value(fd);
  const uint8_t* base = rec_buffer(l.data);
  if (value == nullptr || base == nullptr || value < base) return;
  const auto offset = static_cast<size_t>(value - base);
  if (offset + fd->length > l.rec_len) return;
  const uint8_t* p = l.rec + offset;
  switch (fd->type) {
    case 'I':
      if (fd->length >= 2) xsprintf_n(out, size, "%d", static_cast<int16_t>(get_be16(p)));
      return;
    case 'J':
      if (fd->length >= 4) xsprintf_n(out, size, "%s", days_to_date(static_cast<int32_t>(get_be32(p))));
      return;
    case 'L':
      if (fd->length >= 4) xsprintf_n(out, size, "%ld", static_cast<int32_t>(get_be32(p)));
      return;
    case 'F':
      if (fd->length >= 4) xsprintf_n(out, size, "%.2f", static_cast<int32_t>(get_be32(p)) / 10000.0);
      return;
    case 'D':
      if (fd->length >= 8) {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        xsprintf_n(out, size, "%.2f", v);
      }
      return;
    default: {
      size_t n = 0;
      while (n < fd->length && n + 1 < size && p[n] != '\0') {
        out[n] = p[n] < ' ' ? ' ' : static_cast<char>(p[n]);
        ++n;
      }
      out[n] = '\0';
      return;
    }
  }
}

// Reads record into the list's buffer and makes it line. A record another
// station holds is waited for, as every read of the system does; a record
// that cannot be read shows its key alone.
void load_line(List& l, int32_t record, const uint8_t* key, Line& line) {
  line = Line{};
  line.record = record;
  if (key != nullptr) std::memcpy(line.key, key, KEY_MAX);
  int16_t rc = SVC_SHORT;
  if (l.rec != nullptr) {
    while ((rc = sys_read(l.rec, record, l.rec_len, l.data)) == SVC_LOCKED) rec_pause();
  }
  if (l.by_record) {
    if (l.right_justified) {
      xsprintf(line.text, "%*ld", l.key_width, record);
    } else {
      xsprintf(line.text, "%ld", record);
    }
  } else if (rc == SVC_OK) {
    field_value_text(l, l.key_fd, line.text, sizeof line.text);
  } else {
    // The key field leads the index key.
    int n = 0;
    const int width = l.key_fd->length < l.key_width ? l.key_fd->length : l.key_width;
    while (n < width && key != nullptr && key[n] != '\0') {
      line.text[n] = key[n] < ' ' ? ' ' : static_cast<char>(key[n]);
      ++n;
    }
    line.text[n] = '\0';
  }
  if (rc == SVC_OK) field_value_text(l, l.shown_fd, line.shown, sizeof line.shown);
}

// One search of the index: the record found (its key in key), 0 when there
// is none, or minus the code of a damaged or unreadable index.
int32_t index_step(const List& l, uint8_t* key, uint16_t significant, int16_t mode) {
  const int32_t r = idx_find(key, significant, mode, l.index);
  if (r == IDX_FIND_NONE) return 0;
  return r;
}

// A page from the first key not below from (inclusive) or above it. The
// number of lines, or minus the code of a failed search.
int fill_by_index(List& l, Page& page, const uint8_t* from, uint16_t significant, bool inclusive) {
  uint8_t key[KEY_MAX];
  std::memcpy(key, from, KEY_MAX);
  page.count = 0;
  int32_t r = index_step(l, key, significant, inclusive ? IDX_FIRST : IDX_NEXT);
  if (inclusive && r == 0) {
    // The key itself has gone (another station deleted it): the one after it.
    std::memcpy(key, from, KEY_MAX);
    r = index_step(l, key, significant, IDX_NEXT);
  }
  while (r > 0) {
    // A damaged tree could hand back a key that is not above the last one:
    // the page ends there rather than going round.
    if (page.count > 0 && bytes_compare(key, page.lines[page.count - 1].key, KEY_MAX) <= 0) break;
    load_line(l, r, key, page.lines[page.count]);
    if (++page.count == LOOKUP_LINES) break;
    r = index_step(l, key, KEY_MAX, IDX_NEXT);
  }
  if (r < 0 && page.count == 0) return r;
  return page.count;
}

// The highest record of the data file; 0 when its header cannot be read.
int32_t high_water(const List& l) {
  FileHeader h{};
  if (hdr_read(&h, l.data) != SVC_OK) return 0;
  return h.high_water;
}

// Records in use from `from` on, never past high_water nor the end of the file.
int fill_by_record(List& l, Page& page, int32_t from) {
  const int32_t last = high_water(l);
  page.count = 0;
  for (int32_t r = from < 1 ? 1 : from; r <= last && page.count < LOOKUP_LINES; ++r) {
    const int16_t probe = rec_probe_open(r, l.data);
    if (probe == 0) continue;
    if (probe != REC_LIVE) break;
    load_line(l, r, nullptr, page.lines[page.count++]);
  }
  return page.count;
}

bool record_in_use(const List& l, int32_t r) {
  return r >= 1 && r <= high_water(l) && rec_probe_open(r, l.data) == REC_LIVE;
}

// The search key of a text: as typed, or right-justified in the key width.
uint16_t search_key(const List& l, const char* text, uint8_t* key) {
  std::memset(key, 0, KEY_MAX);
  const auto n = static_cast<int>(std::strlen(text));
  if (!l.right_justified) {
    std::memcpy(key, text, static_cast<size_t>(n));
    return static_cast<uint16_t>(n);
  }
  std::memset(key, ' ', static_cast<size_t>(l.key_width));
  std::memcpy(key + l.key_width - n, text, static_cast<size_t>(n));
  return static_cast<uint16_t>(l.key_width);
}

// A page from a text: the first key not below it (else from the first
// key), or for lists by record number the record of that number when it is
// in use (else from the first record). Lines, or minus a search's code.
int fill_from_text(List& l, Page& page, const char* text) {
  if (l.by_record) {
    int32_t n = 0;
    if (text[0] != '\0' && parse_int32(text, &n) == 0 && record_in_use(l, n)) return fill_by_record(l, page, n);
    return fill_by_record(l, page, 1);
  }
  uint8_t key[KEY_MAX];
  const uint16_t significant = search_key(l, text, key);
  int got = fill_by_index(l, page, key, significant, false);
  if (got == 0 && significant > 0) {
    std::memset(key, 0, KEY_MAX);
    got = fill_by_index(l, page, key, 0, false);
  }
  return got;
}

// The page that follows the current one; lines (0: none), or minus a code.
int fill_next(List& l, Page& page) {
  const Line& last = l.page.lines[l.page.count - 1];
  if (l.by_record) return fill_by_record(l, page, last.record + 1);
  return fill_by_index(l, page, last.key, KEY_MAX, false);
}

// The page that ends just before the current one, filled up to seven lines
// from its first key; *before: how many of its lines come before the
// current first line. Lines (0: none), or minus a code.
int fill_previous(List& l, Page& page, int* before) {
  const Line& first = l.page.lines[0];
  *before = 0;
  if (l.by_record) {
    int32_t start = 0;
    for (int32_t r = first.record - 1; r >= 1 && *before < LOOKUP_LINES; --r) {
      const int16_t probe = rec_probe_open(r, l.data);
      if (probe == 0) continue;
      if (probe != REC_LIVE) break;
      start = r;
      ++*before;
    }
    if (*before == 0) return 0;
    return fill_by_record(l, page, start);
  }
  uint8_t key[KEY_MAX];
  uint8_t earliest[KEY_MAX];
  std::memcpy(key, first.key, KEY_MAX);
  int32_t r = 0;
  while (*before < LOOKUP_LINES && (r = index_step(l, key, KEY_MAX, IDX_PREV)) > 0) {
    if (bytes_compare(key, *before == 0 ? first.key : earliest, KEY_MAX) >= 0) break;
    std::memcpy(earliest, key, KEY_MAX);
    ++*before;
  }
  if (*before == 0) return r < 0 ? r : 0;
  return fill_by_index(l, page, earliest, KEY_MAX, true);
}

// ---- The window ---------------------------------------------------------------------

void paint_highlight(const List& l, int i, int attr) {
  const int row = i + 1;
  scr_repaint(row, 2, row, l.key_width + 1, attr);
  scr_repaint(row, l.window_width - l.shown_width - 1, row, l.window_width - 2, attr);
}

void draw_line(const List& l, int i) {
  const int row = i + 1;
  if (i >= l.page.count) {
    scr_write(row, 1, ATTR_WINDOW, "%*s", l.window_width - 1, "");
    return;
  }
  const Line& line = l.page.lines[i];
  scr_write(row, 2, ATTR_WINDOW, "%-*.*s%*s", l.key_width, l.key_width, line.text,
            l.window_width - 2 - l.key_width, "");
  scr_write(row, l.key_width + 2, ATTR_WINDOW, "%c", station_config.bytes[SC_VLINE]);
  scr_write(row, l.window_width - l.shown_width - 1, ATTR_WINDOW, "%-*.*s", l.shown_width, l.shown_width, line.shown);
  if (i == l.highlighted) paint_highlight(l, i, ATTR_HIGHLIGHT);
}

void show_selected(const List& l) {
  const char* key = l.page.count > 0 ? l.page.lines[l.highlighted].text : "";
  scr_write(SELECT_ROW, SELECT_COL, ATTR_WINDOW, "%-*.*s", l.key_width, l.key_width, key);
}

// Draws the lines not drawn yet, giving way as soon as a key is waiting;
// the rest follow before the next key is read.
void draw_pending(List& l) {
  while (l.drawn < LOOKUP_LINES) {
    if (get_key(-1) != 0) return;
    draw_line(l, l.drawn);
    ++l.drawn;
  }
}

void set_page(List& l, const Page& page, int highlighted) {
  l.page = page;
  l.highlighted = highlighted;
  l.drawn = 0;
  show_selected(l);
}

void move_highlight(List& l, int highlighted) {
  if (l.highlighted < l.drawn) paint_highlight(l, l.highlighted, ATTR_WINDOW);
  l.highlighted = highlighted;
  if (l.highlighted < l.drawn) paint_highlight(l, l.highlighted, ATTR_HIGHLIGHT);
  show_selected(l);
}

// A search that failed on the index is reported once; the page stays.
void search_failed(const List& l, int code) {
  char name[16] = "";
  if (l.index >= 0) xsprintf(name, "%s", data_file_name(l.index));
  report_error(LOOKUP_PLACE, static_cast<int16_t>(-code), name);
}

// Refills from the search text (or, when that is empty, from the
// highlighted key); the page stays when nothing is found.
void refill(List& l) {
  Page page;
  int got = 0;
  if (l.search_length > 0) {
    got = fill_from_text(l, page, l.search);
  } else {
    const Line& at = l.page.lines[l.highlighted];
    got = l.by_record ? fill_by_record(l, page, at.record) : fill_by_index(l, page, at.key, KEY_MAX, true);
  }
  if (got > 0) {
    set_page(l, page, 0);
  } else if (got < 0) {
    search_failed(l, got);
  } else {
    ring_bell();
  }
}

void page_down(List& l) {
  Page page;
  const int got = fill_next(l, page);
  if (got > 0) {
    set_page(l, page, 0);
    return;
  }
  if (got < 0) search_failed(l, got);
  ring_bell();
}

void page_up(List& l) {
  Page page;
  int before = 0;
  const int got = fill_previous(l, page, &before);
  if (got > 0) {
    set_page(l, page, before - 1);
    return;
  }
  if (got < 0) search_failed(l, got);
  ring_bell();
}

// The key handed back: cut to the field, without its trailing spaces, and
// for right-justified keys without its leading ones.
void hand_back(const List& l, char* text) {
  const char* key = l.page.lines[l.highlighted].text;
  if (l.right_justified)
    while (*key == ' ') ++key;
  int n = 0;
  while (n < l.key_width && key[n] != '\0') {
    text[n] = key[n];
    ++n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

// The search text the list starts from: the field's text without its
// surrounding spaces (right-justified lists, record numbers) or its
// trailing ones, at most the key width.
void start_text(List& l, const char* text) {
  const char* t = text;
  if (l.right_justified || l.by_record)
    while (*t == ' ') ++t;
  int n = 0;
  while (n < l.key_width && t[n] != '\0') ++n;
  while (n > 0 && t[n - 1] == ' ') --n;
  if (l.by_record) {
    for (int i = 0; i < n; ++i)
      if (t[i] < '0' || t[i] > '9') n = 0;
  }
  std::memcpy(l.search, t, static_cast<size_t>(n));
  l.search[n] = '\0';
  l.search_length = n;
}

void close_list(List& l) {
  win_close();
  if (l.rec != nullptr) mem_free(l.rec);
  l.rec = nullptr;
}

int16_t run_list(ScreenFormatEntry* field, List& l, char* text) {
  int key_width = field->bytes[SE_WIDTH];
  if (key_width < 1) key_width = 1;
  if (key_width > KEY_WIDTH_MAX) key_width = KEY_WIDTH_MAX;
  l.key_width = key_width;
  int shown_width = shown_length(l.shown_fd);
  if (shown_width > WINDOW_MAX - key_width - 4) shown_width = WINDOW_MAX - key_width - 4;
  if (shown_width < 1) shown_width = 1;
  l.shown_width = shown_width;
  int width = 33;
  if (shown_width + key_width + 4 > width) width = shown_width + key_width + 4;
  if (key_width + 9 > width) width = key_width + 9;
  l.window_width = width;
  l.rec_len = open_record_length(l.data);
  if (l.rec_len > 0) {
    l.rec = static_cast<uint8_t*>(mem_alloc(l.rec_len));
    if (l.rec == nullptr) {
      report_error(LOOKUP_PLACE, HELP_NO_MEMORY, "");
      return EDIT_BACK;
    }
  }

  // Text left by the field editor is at most the field; a longer one is cut.
  start_text(l, text);
  Page page;
  int got = fill_from_text(l, page, l.search);
  if (got < 0) {
    if (l.rec != nullptr) mem_free(l.rec);
    l.rec = nullptr;
    search_failed(l, got);
    return EDIT_BACK;
  }

  if (win_open(5, 40 - width / 2, 11, width, ATTR_WINDOW) < 0) {
    if (l.rec != nullptr) mem_free(l.rec);
    return EDIT_BACK;
  }
  const char hline = static_cast<char>(station_config.bytes[SC_HLINE]);
  scr_write(8, 1, ATTR_WINDOW, "%s", repeat_char(hline, width - 1));
  scr_write(9, 2, ATTR_WINDOW, "Up/Dn");
  scr_write(9, width / 2 - 7, ATTR_WINDOW, "<RTN>=Select");
  scr_write(9, width - 11, ATTR_WINDOW, "<ESC>=Quit");
  scr_write(10, 2, ATTR_WINDOW, "Select:");
  if (got == 0) {
    scr_write(4, width / 2 - 9, ATTR_ERROR, "No Data To Display");
    read_one_key(SELECT_ROW, SELECT_COL);
    close_list(l);
    return EDIT_BACK;
  }
  set_page(l, page, 0);

  for (;;) {
    draw_pending(l);
    const int16_t key = read_one_key(SELECT_ROW, SELECT_COL + l.search_length);
    switch (key) {
      case KEY_RETURN:
      case KEY_LINE_FEED:
        hand_back(l, text);
        lookup_record = l.page.lines[l.highlighted].record;
        close_list(l);
        return 0;
      case KEY_ESCAPE:
      case KEY_TAB:
        close_list(l);
        return EDIT_BACK;
      case KEY_DOWN:
        if (l.highlighted < l.page.count - 1) {
          move_highlight(l, l.highlighted + 1);
        } else {
          page_down(l);
        }
        break;
      case KEY_UP:
        if (l.highlighted > 0) {
          move_highlight(l, l.highlighted - 1);
        } else {
          page_up(l);
        }
        break;
      case KEY_F1:
        help_show(0, 0, 'W', 0);
        break;
      case KEY_CTRL_Z:
        abort_prompt(1);
        break;
      case KEY_BACKSPACE:
      case KEY_DELETE:
        if (l.search_length > 0) {
          l.search[--l.search_length] = '\0';
          refill(l);
        }
        break;
      default:
        if (key < ' ' || key > '~') break;
        if (l.by_record && (key < '0' || key > '9')) break;
        if (l.search_length >= l.key_width) break;
        l.search[l.search_length++] = static_cast<char>(key);
        l.search[l.search_length] = '\0';
        refill(l);
        break;
    }
  }
}

}  // namespace

int16_t lookup_list(ScreenFormatEntry* field, char* text, int16_t mode) {
  if (field == nullptr) return EDIT_BACK;
  List l;
  if (!resolve(field, l, mode != 0)) return EDIT_BACK;
  if (mode == 0) return 0;
  return run_list(field, l, text);
}
