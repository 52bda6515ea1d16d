// Help texts: the operator's aid at a field, a menu or a message.
//
//  "%sHELP.DAT" (AFILES prefix and the application id) and "UTILHELP.DAT"
//  (the suite's common texts): 70-byte records; record 0 the FileHeader,
//  records 1..high_water in ascending order of their first 7 bytes. A text
//  is a run of consecutive records, one per line:
//  OFFSET SIZE  FIELD
//       0    1  program number
//       1    1  section number
//       2    1  data-or-value letter
//       3    1  0
//       4    2  data number, big-endian
//       6    1  line number, 1 for the first line
//       7    1  lines of the text (read from the first line)
//       8   62  the line's text; its first 60 characters are shown
#pragma once

#include <cstdint>

constexpr uint16_t HELP_RECORD_SIZE = 70;
constexpr uint16_t HELP_KEY_SIZE = 7;
constexpr int HR_NUMBER = 4;
constexpr int HR_LINE = 6;
constexpr int HR_LINE_COUNT = 7;
constexpr int HR_TEXT = 8;
constexpr int HR_TEXT_SIZE = 62;
constexpr const char* COMMON_HELP_FILE = "UTILHELP.DAT";
constexpr int HR_PROGRAM = 0;
constexpr int HR_SECTION = 1;
constexpr int HR_LETTER = 2;
constexpr int HR_TEXT_SHOWN = 60;

// One line of a help text in host form.
struct HelpLine {
  uint8_t program;
  uint8_t section;
  char letter;
  uint16_t number;
  uint8_t line;        // 1 for the first line
  uint8_t line_count;  // lines of the text
  const char* text;    // its first HR_TEXT_SIZE characters are stored
};
// The stored record of line into record (HELP_RECORD_SIZE bytes); the key's
// fourth byte and the text's field after its end are 0.
void help_encode(const HelpLine& line, uint8_t* record);

// Places of the reports.
constexpr int16_t HELP_OPEN_PLACE = 0;
constexpr int16_t HELP_PLACE = 149;
// Code of the report besides the services' and the file search's.
constexpr int16_t HELP_NO_MEMORY = 26;

// 0 when shown, -1 when there is no such text, or the result of a report.
int16_t help_show(int16_t program, int16_t section, char letter, int16_t number);
