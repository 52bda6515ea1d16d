// Screen formats: loading, drawing and the display of fields.
//
// The entries of the running program stay in one heap array in file order,
// ended by an entry of 255s; a failed load leaves the block reset (no
// entries), so every later look-up reports instead of reading memory that
// was never filled.
#include "screen/scfm.h"

#include <cstdint>
#include <cstring>

#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/screen.h"
#include "services/heap.h"
#include "services/service_table.h"
#include "services/svc.h"

FormatControl screen_formats = {-1, 0, nullptr, nullptr, 0, 0};
FormatControl report_formats = {-1, 0, nullptr, nullptr, 0, 0};

void scfm_reset(FormatControl* control) { *control = FormatControl{-1, 0, nullptr, nullptr, 0, 0}; }

namespace {

constexpr int KEY_SIZE = 3;          // (program, 0, screen)
constexpr uint32_t SLOT_SPARE = 16;

bool is_end(const ScreenFormatEntry* e) { return e->bytes[SE_SCREEN] == SCFM_END_SCREEN; }

int width_of(const ScreenFormatEntry* e) {
  const int w = e->bytes[SE_WIDTH];
  return w > SCFM_WIDTH_MAX ? SCFM_WIDTH_MAX : w;
}

bool emphasised(uint8_t letter) { return letter == 'H' || letter == 'h'; }

int16_t field_attr(const ScreenFormatEntry* e) {
  return emphasised(e->bytes[SE_ENTRY_ATTR]) ? ATTR_EMPHASIS : int16_t{0};
}

// The first entry of the block with that screen and type, or null.
ScreenFormatEntry* find_in(const FormatControl& control, int screen, int type) {
  if (control.entries == nullptr || screen < 0 || screen >= SCFM_END_SCREEN) return nullptr;
  for (ScreenFormatEntry* e = control.entries; !is_end(e); ++e)
    if (e->bytes[SE_SCREEN] == screen && e->bytes[SE_TYPE] == type) return e;
  return nullptr;
}

// The "V" field with that number among the screen's entries from its first
// field on; null after reporting message 79 with the code in *rc.
ScreenFormatEntry* find_value_field(char kind, int16_t screen, int16_t field, int16_t* rc) {
  // Report formats are never loaded by this module: their block stays empty.
  const FormatControl& control = kind == 'S' ? screen_formats : report_formats;
  ScreenFormatEntry* e = kind == 'S' || kind == 'R' ? find_in(control, screen, SCFM_FIELD) : nullptr;
  if (e == nullptr) {
    *rc = report_error(SCFM_SLOT_PLACE, SCFM_NO_FIELDS, "");
    return nullptr;
  }
  for (; !is_end(e) && e->bytes[SE_SCREEN] == screen; ++e) {
    if (e->bytes[SE_TYPE] == SCFM_FIELD && e->bytes[SE_SOURCE] == 'V' &&
        get_be16(e->bytes + SE_FIELD_NO) == static_cast<uint16_t>(field))
      return e;
  }
  *rc = report_error(SCFM_SLOT_PLACE, SCFM_NO_FIELD, "");
  return nullptr;
}

// Bytes of a value of the field's type in the caller's form ("T": the text
// without its terminator).
size_t type_size(const ScreenFormatEntry* e) {
  switch (e->bytes[SE_VALUE_TYPE]) {
    case 'I':
      return 2;
    case 'L':
      return 4;
    case 'Y':
      return 1;
    case 'T':
    case 'C':
      return static_cast<size_t>(width_of(e));
    default:
      return 8;
  }
}

// Closes the file and leaves the block as if nothing had been loaded.
int16_t load_failed(int16_t handle, int16_t rc) {
  if (handle >= 0) sys_close(handle);
  scfm_reset(&screen_formats);
  return rc;
}

// Record number of the program's header record through its directory
// record; 0 when that record cannot be read, is free, or does not lead to
// the program's header.
int32_t directory_lookup(int16_t handle, int32_t base, uint8_t program, uint8_t* rec) {
  const int32_t dir = base + program / SCFM_DIRECTORY_ENTRIES + 1;
  if (sys_read(rec, dir, SCFM_RECORD_SIZE, handle) != SVC_OK) return 0;
  if (bytes_all(rec, FREE_MARK_SIZE, FREE_MARK)) return 0;
  const auto h = static_cast<int32_t>(get_be32(rec + 4 * (program % SCFM_DIRECTORY_ENTRIES)));
  if (h < 1 || h > base) return 0;
  if (sys_read(rec, h, SCFM_RECORD_SIZE, handle) != SVC_OK) return 0;
  if (rec[0] != program || rec[1] != 0 || rec[2] != 0) return 0;
  return h;
}

// The position offsets of repeat line k (k >= 1) from the screen's first
// repeat entry; false when the format has no entry for that line.
bool repeat_pair(const ScreenFormatEntry* repeat, int k, int* row, int* col) {
  const int screen = repeat->bytes[SE_SCREEN];
  const ScreenFormatEntry* e = repeat;
  for (int n = (k - 1) / SE_PAIRS_PER_ENTRY; n > 0; --n) {
    ++e;
    if (is_end(e) || e->bytes[SE_SCREEN] != screen || e->bytes[SE_TYPE] != SCFM_REPEAT) return false;
  }
  const int pair = SE_PAIRS + 2 * ((k - 1) % SE_PAIRS_PER_ENTRY);
  *row = e->bytes[pair];
  *col = e->bytes[pair + 1];
  return true;
}

// A day number from a slot's double: truncated, anything outside the
// dates kept apart from real day numbers.
int32_t day_number(double v) {
  if (!(v > -1.0)) return 0;
  if (v > DAYS_LAST + 1.0) return DAYS_LAST + 1;
  return static_cast<int32_t>(v);
}

// The shown text of the field's value into scratch_text (already emptied).
void format_value(const ScreenFormatEntry* e, const uint8_t* value, size_t value_size, int width) {
  const uint8_t* b = e->bytes;
  const char display = static_cast<char>(b[SE_DISPLAY]);
  const uint8_t decimals = b[SE_DECIMALS];
  const bool from_slot = b[SE_SOURCE] == 'V';
  switch (b[SE_VALUE_TYPE]) {
    case 'I': {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      if (display == 'Z' && v == 0) return;
      format_int16(v, scratch_text, static_cast<int16_t>(width), decimals);
      return;
    }
    case 'D':
    case 'F': {
      double v;
      std::memcpy(&v, value, sizeof v);
      round_decimal(&v, 4, ROUND_NEAREST);
      if ((display == 'Z' || display == 'F') && v == 0) return;
      format_amount(v, scratch_text, static_cast<int16_t>(width), decimals, static_cast<char>(b[SE_ROUNDING]));
      return;
    }
    case 'J': {
      int32_t days;
      if (from_slot) {
        double v;
        std::memcpy(&v, value, sizeof v);
        days = day_number(v);
      } else {
        std::memcpy(&days, value, sizeof days);
      }
      if (display == 'Z' && days == 0) return;
      xsprintf(scratch_text, "%-*s", width, days_to_date(days));
      return;
    }
    case 'L': {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      if (display == 'Z' && v == 0) return;
      format_int32(v, scratch_text, static_cast<int16_t>(width), decimals);
      return;
    }
    case 'T':
    case 'C': {
      // The text need not be terminated within what the value holds.
      char text[SCFM_WIDTH_MAX + 1];
      size_t n = 0;
      while (n < value_size && n < static_cast<size_t>(width) && value[n] != '\0') {
        text[n] = static_cast<char>(value[n]);
        ++n;
      }
      text[n] = '\0';
      xsprintf(scratch_text, "%-*s", width, text);
      return;
    }
    case 'Y': {
      const uint8_t v = value[0];
      if (display == 'Z' && v == 0) return;
      xsprintf(scratch_text, "%*d", width, v);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void scfm_decode_record(const uint8_t* record, ScreenFormatEntry* entry) {
  entry->bytes[SE_SCREEN] = record[2];
  entry->bytes[SE_TYPE] = record[3];
  entry->bytes[SE_ROW] = record[4];
  entry->bytes[SE_COL] = record[5];
  bytes_fill(entry->bytes + 4, 0, 4);
  bytes_copy(entry->bytes + 8, record + 8, SCFM_RECORD_SIZE - 8);
}

void scfm_encode_record(const ScreenFormatEntry& entry, uint8_t program, uint8_t* record) {
  record[0] = program;
  record[1] = 0;
  record[2] = entry.bytes[SE_SCREEN];
  record[3] = entry.bytes[SE_TYPE];
  record[4] = entry.bytes[SE_ROW];
  record[5] = entry.bytes[SE_COL];
  bytes_fill(record + 6, 0, 2);
  bytes_copy(record + 8, entry.bytes + 8, SCFM_RECORD_SIZE - 8);
}

int16_t scfm_load() {
  scfm_reset(&screen_formats);
  char app[5];
  program_field_text(app, program_block.app_id, 4);
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%4sSCFM.DAT", env_dir("AFILES"), app);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc != SVC_OK) {
    char shown[16];
    xsprintf(shown, "%4sSCFM.DAT", app);
    report_error(SCFM_LOAD_PLACE, rc, shown);
    return load_failed(-1, rc);
  }
  screen_formats.handle = handle;
  FileHeader header{};
  rc = hdr_read(&header, handle);
  if (rc != SVC_OK) return load_failed(handle, rc);
  const int32_t base = header.high_water;
  const uint8_t program = program_block.program_number;

  uint8_t rec[SCFM_RECORD_SIZE];
  int32_t h = directory_lookup(handle, base, program, rec);
  if (h == 0) {
    const uint8_t key[KEY_SIZE] = {program, 0, 0};
    h = sorted_find(1, base, key, KEY_SIZE, rec, SCFM_RECORD_SIZE, 0, handle, SCFM_LOAD_PLACE, SCFM_NO_FIELDS);
    if (h <= 0) return load_failed(handle, h == 0 ? SCFM_NO_FIELDS : static_cast<int16_t>(-h));
  }
  const uint16_t count = get_be16(rec + SCFM_HEAD_ENTRY_COUNT);
  const uint16_t slot_count = get_be16(rec + SCFM_HEAD_SLOT_COUNT);

  // Sizes are worked out wide: a count from the file must not wrap the
  // heap's 16-bit request into a small block.
  const uint32_t slot_bytes = uint32_t{slot_count} * SLOT_SIZE + SLOT_SPARE;
  // The heap's blocks are not aligned for the slot pointers: room to align.
  constexpr auto ALIGN = static_cast<uint32_t>(alignof(ScreenFormatEntry));
  constexpr auto ENTRY_SIZE = static_cast<uint32_t>(sizeof(ScreenFormatEntry));
  const uint32_t entry_bytes = (uint32_t{count} + 1) * ENTRY_SIZE + ALIGN - 1;
  if (slot_bytes > HEAP_MAX_BLOCK) out_of_memory(SCFM_LOAD_PLACE, static_cast<int32_t>(slot_bytes));
  auto* slots = static_cast<uint8_t*>(mem_alloc(static_cast<uint16_t>(slot_bytes)));
  if (slots == nullptr) out_of_memory(SCFM_LOAD_PLACE, static_cast<int32_t>(slot_bytes));
  if (entry_bytes > HEAP_MAX_BLOCK) out_of_memory(SCFM_LOAD_PLACE, static_cast<int32_t>(entry_bytes));
  void* block = mem_alloc(static_cast<uint16_t>(entry_bytes));
  if (block == nullptr) out_of_memory(SCFM_LOAD_PLACE, static_cast<int32_t>(entry_bytes));
  const auto address = reinterpret_cast<uintptr_t>(block);
  auto* entries = reinterpret_cast<ScreenFormatEntry*>((address + ALIGN - 1) / ALIGN * ALIGN);
  bytes_fill(slots, 0, slot_bytes);

  // All records in one read into the front of the array, then spread into
  // their entries from the last one down (an entry is never before its record).
  auto* raw = static_cast<uint8_t*>(static_cast<void*>(entries));
  const uint32_t stored = uint32_t{count} * SCFM_RECORD_SIZE;
  int32_t position = 0;
  if (!svc_record_offset(h, SCFM_RECORD_SIZE, &position)) rc = SVC_DISK_FULL;
  if (rc == SVC_OK) rc = sys_seek(handle, position);
  if (rc == SVC_OK && stored > 0) rc = sys_read(raw, -1, static_cast<uint16_t>(stored), handle);
  if (rc != SVC_OK) {
    report_error(SCFM_LOAD_PLACE, rc, "");
    mem_free(block);
    mem_free(slots);
    return load_failed(handle, rc);
  }
  for (int i = count - 1; i >= 0; --i) {
    uint8_t r[SCFM_RECORD_SIZE];
    bytes_copy(r, raw + static_cast<size_t>(i) * SCFM_RECORD_SIZE, SCFM_RECORD_SIZE);
    ScreenFormatEntry& e = entries[i];
    scfm_decode_record(r, &e);
    e.slot = nullptr;
  }
  // Slots in entry order; fields beyond the slots get none.
  int next = 0;
  for (int i = 0; i < count; ++i) {
    ScreenFormatEntry& e = entries[i];
    if (e.bytes[SE_TYPE] != SCFM_FIELD || e.bytes[SE_SOURCE] != 'V') continue;
    if (next < slot_count) e.slot = slots + static_cast<size_t>(next) * SLOT_SIZE;
    ++next;
  }
  bytes_fill(entries[count].bytes, 0xFF, SCFM_RECORD_SIZE);
  entries[count].slot = nullptr;

  sys_close(handle);
  screen_formats.handle = -1;
  screen_formats.base = base;
  screen_formats.entries = entries;
  screen_formats.slots = slots;
  screen_formats.entry_count = count;
  screen_formats.slot_count = slot_count;
  return 0;
}

ScreenFormatEntry* scfm_find(int16_t screen, int16_t type) { return find_in(screen_formats, screen, type); }

int16_t scfm_first_field(int16_t screen, int16_t line, ScreenFormatEntry** entry, int16_t* row_offset,
                         int16_t* col_offset) {
  *row_offset = 0;
  *col_offset = 0;
  ScreenFormatEntry* first = scfm_find(screen, SCFM_FIELD);
  *entry = first;
  if (first == nullptr) return report_error(SCFM_FIRST_PLACE, SCFM_NO_FIELDS, "");
  if (get_be32(first->bytes + SE_REPEATS) == 0 || line == 0 || line == 1) return 0;

  const uint8_t row = first->bytes[SE_ROW];
  const uint8_t col = first->bytes[SE_COL];
  const ScreenFormatEntry* repeat = nullptr;
  for (const ScreenFormatEntry* e = first; !is_end(e) && e->bytes[SE_SCREEN] == screen; ++e) {
    if (e->bytes[SE_TYPE] == SCFM_REPEAT && e->bytes[SE_ROW] == row && e->bytes[SE_COL] == col) {
      repeat = e;
      break;
    }
  }
  if (repeat == nullptr) return 0;
  const int lines = repeat->bytes[SE_EXTRA_LINES] + 1;
  int k = line - 1;
  if (k >= lines) k %= lines;
  if (k <= 0) return 0;
  int r = 0;
  int c = 0;
  // A line the repeat entries do not reach is refused rather than shown
  // over line 1.
  if (!repeat_pair(repeat, k, &r, &c)) return report_error(SCFM_FIRST_PLACE, SCFM_NO_FIELD, "");
  *row_offset = static_cast<int16_t>(r - row);
  *col_offset = static_cast<int16_t>(c - col);
  return 0;
}

int16_t scfm_draw(int16_t screen) {
  ScreenFormatEntry* e = scfm_find(screen, SCFM_BODY);
  if (e == nullptr) {
    report_error(SCFM_DRAW_PLACE, SCFM_NO_BODY, "");
    return 0;
  }
  const uint8_t vline = station_config.bytes[SC_VLINE];
  const uint8_t hline = station_config.bytes[SC_HLINE];
  for (; !is_end(e) && e->bytes[SE_SCREEN] == screen && e->bytes[SE_TYPE] < SCFM_FIELD; ++e) {
    uint8_t* b = e->bytes;
    const int row = b[SE_ROW];
    const int col = b[SE_COL];
    if (b[SE_TYPE] == SCFM_TEXT) {
      char text[SE_TEXT_MAX + 1];
      int n = 0;
      for (; n < SE_TEXT_MAX && b[SE_TEXT + n] != '\0'; ++n) {
        uint8_t& ch = b[SE_TEXT + n];
        if (ch == '|') ch = vline;
        if (ch == '~') ch = hline;
        text[n] = static_cast<char>(ch);
      }
      text[n] = '\0';
      scr_write(row, col, emphasised(b[SE_TEXT_ATTR]) ? ATTR_EMPHASIS : 0, "%.25s", text);
      continue;
    }
    if (b[SE_TYPE] != SCFM_LINE) continue;
    const int attr = emphasised(b[SE_LINE_ATTR]) ? ATTR_EMPHASIS : 0;
    const int end_row = b[SE_END_ROW];
    const int step = static_cast<int8_t>(b[SE_STEP]);
    if (end_row <= row) {
      if (b[SE_LINE_TEXT] == '~') b[SE_LINE_TEXT] = hline;
      int count = b[SE_END_COL] - col + 1;
      if (count > SCFM_WIDTH_MAX) count = SCFM_WIDTH_MAX;
      if (count > 0) scr_write(row, col, attr, "%*r", count, b[SE_LINE_TEXT]);
      continue;
    }
    char text[SE_LINE_TEXT_MAX + 1];
    int n = 0;
    for (; n < SE_LINE_TEXT_MAX && b[SE_LINE_TEXT + n] != '\0'; ++n) text[n] = static_cast<char>(b[SE_LINE_TEXT + n]);
    text[n] = '\0';
    if (step >= 0) {
      if (b[SE_LINE_TEXT] == '|') b[SE_LINE_TEXT] = vline;
      text[0] = static_cast<char>(b[SE_LINE_TEXT]);
      for (int r = row; r <= end_row; ++r) scr_write(r, col, attr, "%s", text);
    } else {
      int width = b[SE_NUMBER_WIDTH];
      if (width > SCFM_WIDTH_MAX) width = SCFM_WIDTH_MAX;
      int number = env_atoi(text);
      for (int r = row; r <= end_row; r += -step) scr_write(r, col, attr, "%*d", width, number++);
    }
  }
  return 0;
}

int16_t scfm_show_screen(int16_t screen, int16_t line) {
  ScreenFormatEntry* e = nullptr;
  int16_t dr = 0;
  int16_t dc = 0;
  if (int16_t rc = scfm_first_field(screen, line, &e, &dr, &dc); rc != 0) return rc;
  for (; !is_end(e) && e->bytes[SE_SCREEN] == screen; ++e) {
    if (e->bytes[SE_TYPE] != SCFM_FIELD) continue;
    const int16_t rc = scfm_show_field(e, static_cast<int16_t>(e->bytes[SE_ROW] + dr),
                                       static_cast<int16_t>(e->bytes[SE_COL] + dc));
    if (rc != 0) report_error(SCFM_SHOW_PLACE, rc, "");
  }
  return 0;
}

int16_t scfm_blank_screen(int16_t screen, int16_t line) {
  ScreenFormatEntry* e = nullptr;
  int16_t dr = 0;
  int16_t dc = 0;
  if (int16_t rc = scfm_first_field(screen, line, &e, &dr, &dc); rc != 0) return rc;
  for (; !is_end(e) && e->bytes[SE_SCREEN] == screen && e->bytes[SE_TYPE] == SCFM_FIELD; ++e)
    scr_write(e->bytes[SE_ROW] + dr, e->bytes[SE_COL] + dc, ATTR_EMPHASIS, "%*r", width_of(e), ' ');
  return 0;
}

int16_t scfm_show_field(ScreenFormatEntry* entry, int16_t row, int16_t col) {
  scratch_text[0] = '\0';
  if (entry == nullptr || is_end(entry)) return SCFM_NO_FIELD;
  const uint8_t* b = entry->bytes;
  const bool show = row >= 0 && col >= 0;
  const int width = width_of(entry);
  const int16_t attr = field_attr(entry);
  if (show) {
    if (b[SE_DISPLAY] != 'D' && b[SE_DISPLAY] != 'Z') return 0;
    if (width > 0) scr_write(row, col, attr, "%*r", width, ' ');
  }

  // The value in the caller's form: a slot, or the record field.
  alignas(double) uint8_t value[256 + 8] = {};
  size_t value_size = sizeof value;
  if (b[SE_SOURCE] == 'V') {
    if (entry->slot == nullptr) return report_error(SCFM_SLOT_PLACE, SCFM_NO_FIELD, "");
    // Never more than the slot or the bound variable holds.
    // A text keeps room for its terminator.
    const char type = static_cast<char>(b[SE_VALUE_TYPE]);
    auto capacity = static_cast<size_t>(scfm_slot_capacity(entry));
    if (type == 'T' || type == 'C') --capacity;
    value_size = type_size(entry) < capacity ? type_size(entry) : capacity;
    bytes_copy(value, entry->slot, value_size);
  } else {
    char app[5];
    bytes_copy(app, b + SE_APP, 4);
    app[4] = '\0';
    const int16_t handle = open_file_find(app, "00", b[SE_FILE]);
    if (handle < 0) return report_error(SCFM_FILE_PLACE, SVC_BAD_HANDLE, "");
    if (int16_t rc = fld_get(b[SE_BUFFER], get_be16(b + SE_FIELD_NO), value, handle); rc != 0) return rc;
  }

  if (width == 0) return 0;
  format_value(entry, value, value_size, width);
  // A number wider than its field is cut, never shown past it.
  scratch_text[width] = '\0';
  if (show) scr_write(row, col, attr, "%s", scratch_text);
  return 0;
}

int16_t scfm_value_ptr(char kind, int16_t screen, int16_t field, uint8_t** ptr) {
  int16_t rc = 0;
  ScreenFormatEntry* e = find_value_field(kind, screen, field, &rc);
  if (e == nullptr) return rc;
  if (e->slot == nullptr) return report_error(SCFM_SLOT_PLACE, SCFM_NO_FIELD, "");
  *ptr = e->slot;
  return 0;
}

int16_t scfm_bind_value(char kind, int16_t screen, int16_t field, void* ptr) {
  int16_t rc = 0;
  ScreenFormatEntry* e = find_value_field(kind, screen, field, &rc);
  if (e == nullptr) return rc;
  e->slot = static_cast<uint8_t*>(ptr);
  return 0;
}

int16_t scfm_set_decimals(const uint8_t* table) {
  if (screen_formats.entries == nullptr) return 0;
  for (ScreenFormatEntry* e = screen_formats.entries; !is_end(e); ++e) {
    const int k = e->bytes[SE_DEC_ENTRY];
    if (e->bytes[SE_TYPE] == SCFM_FIELD && k >= 1 && k <= SCFM_DECIMALS_ENTRIES) e->bytes[SE_DECIMALS] = table[k - 1];
  }
  return 0;
}

int16_t scfm_slot_capacity(const ScreenFormatEntry* entry) {
  if (entry == nullptr || entry->slot == nullptr) return 0;
  const FormatControl& c = screen_formats;
  if (c.slots != nullptr && entry->slot >= c.slots && entry->slot < c.slots + size_t{c.slot_count} * SLOT_SIZE)
    return SLOT_SIZE;
  // A bound variable is of the field's type; a text holds the width and its terminator.
  const char type = static_cast<char>(entry->bytes[SE_VALUE_TYPE]);
  if (type == 'T' || type == 'C') return static_cast<int16_t>(width_of(entry) + 1);
  return static_cast<int16_t>(type_size(entry));
}
