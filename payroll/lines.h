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
//      13    9  tag281         22 7 tag282      29 9 tag48      38 7 label
//      45    1  class          46 1 class_group  47 1 unused
//      48   32  exempt         type 1: 16 signed 16-bit deduction codes
//      80    4  day            types 1, 2: day number; type 4: result kind 0, 1 or 2
//      84    8  quantity       types 1-3 hours; type 4 employee amount
//      92    8  amount         types 1-3 money; type 4 employer amount
//     100    1  flag           101 1 unused
#pragma once

#include <cstdint>

#include "payroll/pay_state.h"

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
  char tag281[9];
  char tag282[7];
  char tag48[9];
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
              const char* tag281, const char* tag282, const char* tag48, int32_t day,
              double quantity, double amount);
// mode 2: results of one deduction (sum1 employee, sum2 employer); mode 4:
// wage base of deduction code (sum1 hours, sum2 days, sum3 base, sum4 total).
void line_sums(int16_t mode, int16_t code, uint8_t area_a, uint8_t area_b, const char* tag281,
               const char* tag282, const char* tag48, double* sum1, double* sum2, double* sum3,
               double* sum4);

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
