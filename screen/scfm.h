// Screen formats: the entries of the running program's screens, loaded from
// the application's "%4sSCFM.DAT" (AFILES directory), their fixed texts and
// lines, and the display of their fields.
//
//  SCFM.DAT: 36-byte records; record 0 the FileHeader, its fourth number
//  (offset 12) the base B of the program directory. Program P's directory
//  record is B + P/8 + 1, eight 32-bit record numbers; entry P mod 8 is
//  the number H of P's header record. Record H: at 8 the number of format
//  records N (H itself included), at 10 the number of value slots S, both
//  16-bit. The N records from H on are the program's entries.
//
//  Stored format record
//  OFFSET SIZE  FIELD
//       0    2  key (program, 0)
//       2    1  screen number
//       3    1  element type (SCFM_BODY .. SCFM_LOOKUP)
//       4    1  row
//       5    1  column
//       6    2  not used
//       8   28  by element type (the SE_* offsets below)
#pragma once

#include <cstdint>

constexpr uint16_t SCFM_RECORD_SIZE = 36;
constexpr int SCFM_END_SCREEN = 255;

// Element types.
constexpr uint8_t SCFM_BODY = 0;
constexpr uint8_t SCFM_TEXT = 1;
constexpr uint8_t SCFM_LINE = 2;
constexpr uint8_t SCFM_FIELD = 3;
constexpr uint8_t SCFM_RULE = 4;
constexpr uint8_t SCFM_REPEAT = 5;
constexpr uint8_t SCFM_LOOKUP = 6;

// A format entry in memory: bytes 0..3 screen, type, row, column; bytes 8
// to 35 as stored (bytes 4..7 unused here: the slot pointer is its own
// member, never stored).
struct ScreenFormatEntry {
  uint8_t bytes[SCFM_RECORD_SIZE];
  uint8_t* slot;  // "V" fields: the value slot (or the program's variable)
};
constexpr int SE_SCREEN = 0;
constexpr int SE_TYPE = 1;
constexpr int SE_ROW = 2;
constexpr int SE_COL = 3;
// Field entries (type 3).
constexpr int SE_FIELD_NO = 8;    // 16-bit, the file's byte order
constexpr int SE_APP = 10;        // 4 characters and NUL
constexpr int SE_FILE = 15;
constexpr int SE_BUFFER = 16;
constexpr int SE_SOURCE = 17;     // "V" value slot, "D" data record
constexpr int SE_WIDTH = 18;
constexpr int SE_VALUE_TYPE = 19;
constexpr int SE_DECIMALS = 20;
constexpr int SE_ROUNDING = 21;
constexpr int SE_ENTRY_ATTR = 22;
constexpr int SE_ENTRY_CLASS = 23;
constexpr int SE_DISPLAY = 24;
constexpr int SE_JUSTIFY = 25;
constexpr int SE_CHECK = 26;
constexpr int SE_REPEATS = 28;    // 32-bit, first field of a screen
constexpr int SE_DEC_ENTRY = 32;

constexpr int SLOT_SIZE = 8;

// Type 1 texts: emphasis letter at 8, the text at 10..34.
constexpr int SE_TEXT_ATTR = 8;
constexpr int SE_TEXT = 10;
constexpr int SE_TEXT_MAX = 25;
// Type 2 lines and columns.
constexpr int SE_LINE_ATTR = 8;
constexpr int SE_STEP = 9;       // signed
constexpr int SE_END_ROW = 10;
constexpr int SE_END_COL = 11;
constexpr int SE_LINE_TEXT = 12;  // up to the number width at 34
constexpr int SE_LINE_TEXT_MAX = 22;
constexpr int SE_NUMBER_WIDTH = 34;
// Type 0 body area: top left is the entry's row and column.
constexpr int SE_BOTTOM = 13;
constexpr int SE_RIGHT = 14;
// Type 5 repeat lines: extra lines at 8, then up to 12 (row, column) pairs.
constexpr int SE_EXTRA_LINES = 8;
constexpr int SE_PAIRS = 9;
constexpr int SE_PAIRS_PER_ENTRY = 12;

// A program's header record is screen 0 of its key: at 8 the number of its
// format records N (itself included), at 10 the number of value slots S.
constexpr int SCFM_HEAD_ENTRY_COUNT = 8;
constexpr int SCFM_HEAD_SLOT_COUNT = 10;
// Directory records hold eight 32-bit record numbers each, for the
// programs 0..99 of a module.
constexpr int SCFM_DIRECTORY_ENTRIES = 8;
constexpr int SCFM_PROGRAMS = 100;

// A stored record (SCFM_RECORD_SIZE bytes) and its entry in memory: the
// screen, type, row and column move, bytes 8..35 are the same. The entry's
// slot is left alone.
void scfm_decode_record(const uint8_t* record, ScreenFormatEntry* entry);
void scfm_encode_record(const ScreenFormatEntry& entry, uint8_t program, uint8_t* record);

// The decimals table of scfm_set_decimals has this many entries.
constexpr int SCFM_DECIMALS_ENTRIES = 8;
// No field shows wider than the scratch text.
constexpr int SCFM_WIDTH_MAX = 80;

// Places and codes of the reports (report_error(place, code, text)).
constexpr int16_t SCFM_LOAD_PLACE = 63;
constexpr int16_t SCFM_SHOW_PLACE = 37;
constexpr int16_t SCFM_FILE_PLACE = 38;
constexpr int16_t SCFM_DRAW_PLACE = 39;
constexpr int16_t SCFM_FIRST_PLACE = 59;
constexpr int16_t SCFM_SLOT_PLACE = 79;
constexpr int16_t SCFM_NO_FIELDS = 42;  // also: no formats for the program
constexpr int16_t SCFM_NO_BODY = 44;
constexpr int16_t SCFM_NO_FIELD = 46;   // also: a field without a value slot

// One per program run: the screen formats and the report formats.
struct FormatControl {
  int16_t handle;              // -1 when the file is closed
  int32_t base;                // the directory base B
  ScreenFormatEntry* entries;  // ended by an entry of screen 255; null: none
  uint8_t* slots;
  uint16_t entry_count;
  uint16_t slot_count;
};
extern FormatControl screen_formats;
extern FormatControl report_formats;

// No file open, no entries, no value slots.
void scfm_reset(FormatControl* control);

int16_t scfm_load();
ScreenFormatEntry* scfm_find(int16_t screen, int16_t type);
int16_t scfm_first_field(int16_t screen, int16_t line, ScreenFormatEntry** entry,
                         int16_t* row_offset, int16_t* col_offset);
int16_t scfm_draw(int16_t screen);
int16_t scfm_show_screen(int16_t screen, int16_t line);
int16_t scfm_blank_screen(int16_t screen, int16_t line);
// row < 0: format into scratch_text only.
int16_t scfm_show_field(ScreenFormatEntry* entry, int16_t row, int16_t col);
// kind 'S' screen formats, 'R' report formats.
int16_t scfm_value_ptr(char kind, int16_t screen, int16_t field, uint8_t** ptr);
int16_t scfm_bind_value(char kind, int16_t screen, int16_t field, void* ptr);
// table[k - 1] becomes the decimals byte of every field whose byte 32 is k
// (k 1..SCFM_DECIMALS_ENTRIES; any other k is left alone).
int16_t scfm_set_decimals(const uint8_t* table);
// Bytes a caller may store through entry->slot: SLOT_SIZE for a slot of the
// block (a text: 7 characters and the terminator); for a bound variable the
// size of the field's type (2 "I", 4 "L", 1 "Y", 8 "D", "F", "J"; a text its
// width + 1); 0 when the field has no slot.
int16_t scfm_slot_capacity(const ScreenFormatEntry* entry);
