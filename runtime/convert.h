// Conversions between stored values, typed text and shown text: decimal
// rounding of amounts, text to number, fixed-width numbers with a trailing
// sign position, and the system's date scheme (day numbers 1 to 73049,
// MM/DD/YY for the 1900s, MM.DD.YY for the 2000s, "00/00/00" no date).
#pragma once

#include <cstddef>
#include <cstdint>

// Decimals byte of a number format: the low seven bits are the decimals;
// with DEC_PLAIN a negative value has a leading "-" and no sign position.
constexpr uint8_t DEC_PLAIN = 0x80;
constexpr uint8_t DEC_COUNT_MASK = 0x7F;

// Rounding modes; any other character truncates.
constexpr char ROUND_NEAREST = 'N';  // halves away from zero
constexpr char ROUND_UP = 'U';       // away from zero when the first dropped digit is not 0

// The text is not a number, or the value type is unknown.
constexpr int16_t CONV_NOT_A_NUMBER = 21;

constexpr int32_t DAYS_LAST = 73049;         // 12.31.99
constexpr int32_t DAYS_FIRST_CENTURY = 36525;  // 12/31/99
constexpr int DATE_TEXT_SIZE = 9;

// Rounds *value in place to decimals (its low 4 bits) places. Returns 0.
// The rounding is defined on the value's "%30.6lf" text: its digits are
// rounded at the place and the text is read back (round_decimal_text).
// round_decimal_direct reaches that same double without the text for every
// value where it can be foreseen, and returns false, *value untouched, for
// any other; round_decimal takes the direct way where it can.
int16_t round_decimal(double* value, int16_t decimals, char mode);
int16_t round_decimal_text(double* value, int16_t decimals, char mode);
bool round_decimal_direct(double* value, int16_t decimals, char mode);

// Text to the value type "D" or "F" (double), "I" (int16_t) or "L"
// (int32_t) at dest; 0, or CONV_NOT_A_NUMBER.
int16_t parse_number(const char* text, void* dest, char type);
int16_t parse_int16(const char* text, int16_t* dest);
int16_t parse_int32(const char* text, int32_t* dest);
int16_t parse_double(const char* text, double* dest);

// Fixed-width texts into out (size bytes; a text too long for it is cut,
// always terminated). Return 0.
int16_t format_int16_n(int16_t value, char* out, size_t size, int16_t width, uint8_t flags);
int16_t format_int32_n(int32_t value, char* out, size_t size, int16_t width, uint8_t flags);
int16_t format_amount_n(double value, char* out, size_t size, int16_t width, uint8_t decimals,
                        char mode);
template <size_t N>
int16_t format_int16(int16_t value, char (&out)[N], int16_t width, uint8_t flags) {
  return format_int16_n(value, out, N, width, flags);
}
template <size_t N>
int16_t format_int32(int32_t value, char (&out)[N], int16_t width, uint8_t flags) {
  return format_int32_n(value, out, N, width, flags);
}
template <size_t N>
int16_t format_amount(double value, char (&out)[N], int16_t width, uint8_t decimals, char mode) {
  return format_amount_n(value, out, N, width, decimals, mode);
}

// Day number of a date text; 0 for "00/00/00" and for a month outside 1..12.
int32_t date_to_days(const char* text);
// The date text of a day number, in a static buffer overwritten by the next
// call; "00/00/00" for 0 or less, 12.31.99 for anything beyond.
const char* days_to_date(int32_t days);

// Rewrites what the operator typed into text (size bytes, in place) as a
// valid date text, or "00/00/00"; a leading "." stands for the processing
// date of the station. Returns 0. The screen layer passes its scratch text.
int16_t date_normalize_n(char* text, size_t size);
template <size_t N>
int16_t date_normalize(char (&text)[N]) {
  static_assert(N >= DATE_TEXT_SIZE, "a date text needs 9 bytes");
  return date_normalize_n(text, N);
}
