// Data-entry screens: the operator fills in the input fields of one screen
// format in entry order, each typed text checked against the field's type,
// range and entry rule before it is stored in the field's value slot or in
// its data record.
//
//  Input fields are type 3 entries of entry class "I", "M" (mandatory: not
//  left blank with KEY_DOWN, never jumped away from) or "V"; fields of any
//  other class are shown only. A typed ";N" or "@N" jumps N input fields on;
//  ";0" finishes the screen.
//
//  Entry rule (type 4 entry at the field's screen, row and column)
//  OFFSET SIZE  FIELD
//       8    5  "1", "2", "D", "V": application id of the data file, 4
//               characters and a NUL
//      13    1  "1", "2", "D", "V": its file number (any company)
//       8    1  "3", "S": number of choices
//       9   25  "3", "S": the choices, each ended by "|"; a "|" followed by
//               a NUL ends the list early
//       8   12  other kinds: the low end of the range, as text
//      20   14  other kinds: the high end of the range, as text
//      34    1  kind: "1"/"V" key in the file's index, "2" record number
//               other than 0 in use, "D" record number in use, "3"/"S" one
//               of the choices, other: a range
#pragma once

#include <cstdint>

#include "screen/scfm.h"

constexpr int SR_APP = 8;
constexpr int SR_FILE = 13;
constexpr int SR_CHOICE_COUNT = 8;
constexpr int SR_CHOICES = 9;
constexpr int SR_LOW = 8;
constexpr int SR_HIGH = 20;
constexpr int SR_KIND = 34;

// The message place of every refused entry; the code of an invalid value.
constexpr int16_t ENTRY_PLACE = 76;
constexpr int16_t ENTRY_INVALID = 62;

// Results of data_entry besides the reported failure of a store.
constexpr int16_t ENTRY_DONE = 0;
constexpr int16_t ENTRY_BACK = 45;
// The position word: start on the last input field (also set after backing out).
constexpr int16_t ENTRY_LAST_FIELD = -2;

// The field being entered, shared by the routines below.
extern ScreenFormatEntry* entry_current;

// screen < 0: return cuts every field at the cursor. *position: 0 the first
// input field, -2 the last, N > 0 N input fields on. 0 when the screen was
// left forwards, 45 (position -2) when backed out of its first input field,
// else the code of a failed store, reported.
int16_t data_entry(int16_t screen, int16_t line, int16_t* position);

// Checks, converts and stores text (at least FIELD_MAX + 1 bytes: it may be
// padded or replaced) into the current field. 0; -1 not a valid value; 12
// the field's data file is not open; else the failing slot search or store.
int16_t field_accept(int16_t screen, char* text);

// 0 when text passes the current field's entry rule (or it has none), -1
// when not. Text (FIELD_MAX + 1 bytes) may be replaced by the key found.
int16_t field_rule_check(int16_t screen, char* text);

// Moves the current field on: *count > 0 that many input fields, stopping
// early at a mandatory one; *count <= 0 to the next mandatory field. 0 when
// it stopped on a field; -1 past the screen's last field; -2 when a field's
// stored value fails its rule (that field stays current, count 0).
int16_t fields_advance(int16_t screen, int16_t* count);
