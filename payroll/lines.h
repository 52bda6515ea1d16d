// Accumulation lines: every amount of one pay that a later step needs,
// collected by key; 150 lines in memory, further ones in the station's
// work file (records 1, 2, ... of 102 bytes).
//
//  AccumLine, as a work-file record (integers little-endian, doubles IEEE
//  754 binary64 little-endian, texts NUL-terminated)
//  OFFSET SIZE  FIELD
//       0    4  reference      field 404 of the source line, or 0
//       4    6  key / code     type 2: 6-character key (no NUL); types 3, 4: 16-bit code in 4..5
//      10    1  area_a         12 1 type: 0 empty, 1 earnings, 2 key, 3 exemption, 4 result
//      11    1  area_b
//      13    9  follow_tag_a   field 281     22 7 follow_tag_b  field 282
//      29    9  share_tag      field 48      38 7 label
//      45    1  class          46 1 class_group  47 1 unused
//      48   32  exempt         type 1: 16 signed 16-bit deduction codes
//      80    4  day            types 1, 2: day number; type 4: result kind 0, 1 or 2
//      84    8  quantity       types 1-3 hours; type 4 employee amount
//      92    8  amount         types 1-3 money; type 4 employer amount
//     100    1  flag           101 1 unused
#pragma once

#include <cstdint>

#include "payroll/pay_state.h"

// The three tags of a pay line, texts of 8, 6 and 8 characters: a deduction
// code that follows the tags of the earnings (its field 360 'Y') gives a
// share of earnings without a reference their follow_tag_a (field 281) and
// follow_tag_b (field 282), any other share has the deduction line's own;
// every share takes the share_tag (field 48) of the earnings it is spread
// over, and a deduction line's own share_tag takes only the earnings that
// carry it.

constexpr uint16_t ACCUM_LINE_SIZE = 102;
constexpr int LINE_CAPACITY = 150;

constexpr uint8_t LINE_EMPTY = 0;
constexpr uint8_t LINE_EARNINGS = 1;
constexpr uint8_t LINE_KEY = 2;
constexpr uint8_t LINE_EXEMPTION = 3;
constexpr uint8_t LINE_RESULT = 4;

// One line in host form.
struct AccumLine {
  int32_t reference;
  char key[6];    // type 2
  int16_t code;   // types 3 and 4 (the same bytes as key[0..1] when stored)
  uint8_t area_a;
  uint8_t area_b;
  uint8_t type;
  char follow_tag_a[9];
  char follow_tag_b[7];
  char share_tag[9];
  char label[7];
  uint8_t line_class;
  uint8_t class_group;
  int16_t exempt[EXEMPT_CODES];
  int32_t day;
  double quantity;
  double amount;
  char flag;
};

// The 102 stored bytes of a line and back.
void accum_encode(const AccumLine& line, uint8_t* bytes);
void accum_decode(const uint8_t* bytes, AccumLine* line);

// The station's work file while a run is on (-1 when none) and the number
// of its lines in use.
extern int16_t work_handle;
extern int32_t work_count;

// The flag byte that line_add gives a new earnings line (type 1): the
// earnings step sets it to field 116 of the line's own earnings code ('Y' a
// separate code) before adding the line. line_clear sets it to 0.
extern char earnings_line_flag;

void line_clear();
void line_add(uint8_t type, uint8_t area_a, uint8_t area_b, const char* key, int16_t code,
              const char* follow_tag_a, const char* follow_tag_b, const char* share_tag,
              int32_t day, double quantity, double amount);

// What line_sums adds up.
enum class LineSumMode : int16_t {
  RESULTS = 2,    // the result lines of deduction code: employee, employer
  WAGE_BASE = 4,  // the wage base of deduction code: hours, days, base, total
};
// The sums of one mode; those the mode does not fill stay 0.
struct LineSums {
  double employee = 0.0;  // RESULTS: employee amounts (the lines' quantity)
  double employer = 0.0;  // RESULTS: employer amounts (the lines' amount)
  double hours = 0.0;     // WAGE_BASE: hours of the earnings, less the exempt ones
  double days = 0.0;      // WAGE_BASE: days worked, less the exempt ones
  double base = 0.0;      // WAGE_BASE: earnings less exemptions and reducing results
  double total = 0.0;     // WAGE_BASE: earnings less every result
};
// The lines of code that pass the area (0 any) and tag filters (blank any).
LineSums line_sums(LineSumMode mode, int16_t code, uint8_t area_a, uint8_t area_b,
                   const char* follow_tag_a, const char* follow_tag_b, const char* share_tag);

// The walk over the lines: memory lines up to the first empty one, then
// work-file records 1 to work_count (empty ones passed over).
struct LineCursor {
  int32_t slot = 0;  // 0..149 memory; 150 + n - 1: work-file record n
};
// The next line into *line; false after the last.
bool line_next(LineCursor* cursor, AccumLine* line);

// Hour quantities: with PayControl field 26 on they are held as
// hours.minutes (7.45 is 7 h 45 min). time_add sums two of them in their
// held form; hours_from_hm gives decimal hours (x itself when the form is
// off); hours_to_hm turns decimal hours into hours.minutes, 2 decimals.
double time_add(double a, double b);
double hours_from_hm(double x);
double hours_to_hm(double x);
