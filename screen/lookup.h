// Look-up lists: the records of a data file a field's key can be chosen
// from.
//
//  Look-up descriptor: a screen-format entry of type 6 (SCFM_LOOKUP) with
//  the screen, row and column of the field it serves:
//  OFFSET SIZE  FIELD
//       8    2  key field number, big-endian; 0 lists by record number
//      10    2  number of the field shown beside each key, big-endian
//      12    5  application id of the data file and a NUL; blank: the
//               field's own
//      17    1  file number of the data file
//      18    1  file number of its index file; 0 for none
//      19    1  "R": keys are right-justified in the field width
#pragma once

#include <cstdint>

struct ScreenFormatEntry;

constexpr int SL_KEY_FIELD = 8;
constexpr int SL_SHOWN_FIELD = 10;
constexpr int SL_APP = 12;
constexpr int SL_FILE = 17;
constexpr int SL_INDEX = 18;
constexpr int SL_RIGHT = 19;

// Lines of a list page.
constexpr int LOOKUP_LINES = 7;

// Place of the reports.
constexpr int16_t LOOKUP_PLACE = 152;
// Codes of the reports besides the services', the index search's and help's
// HELP_NO_MEMORY.
constexpr int16_t LOOKUP_NO_FILE = 12;
constexpr int16_t LOOKUP_NO_FIELD = 35;
constexpr int16_t LOOKUP_NO_ENTRY = 36;

// The record number of the line the operator chose last (0 before any).
extern int32_t lookup_record;

// mode 0: 0 when the field has a usable look-up list, 45 when not. mode 1:
// 0 when the operator chose a line (its key is in text, at most the field's
// width), 45 otherwise.
int16_t lookup_list(ScreenFormatEntry* field, char* text, int16_t mode);
