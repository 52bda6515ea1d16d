// Number and date conversions. Amounts are rounded on their six-decimal
// text, digit by digit, so that what is stored is exactly what is shown
// (wherever that text can be foreseen, the same double is reached without
// writing it);
// dates follow the system's own calendar (02/29/00 exists, 02.29.00 does
// not), on which every stored day number depends.
#include "runtime/convert.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/format.h"
#include "runtime/process.h"
#include "runtime/station.h"

namespace {

constexpr int32_t DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr const char NO_DATE[] = "00/00/00";

char date_text[DATE_TEXT_SIZE];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C library's text-to-double as this system's library had it: decimal
// only (no hexadecimal, no "inf" or "nan"), stopping at the first character
// it cannot use; 0 when no digit comes first.
double text_to_double(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (is_digit(*p)) {
    ++p;
    digits = true;
  }
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) {
      ++p;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      while (is_digit(*q)) ++q;
      p = q;
    }
  }
  char number[320];
  auto n = static_cast<size_t>(p - start);
  if (n >= sizeof number) n = sizeof number - 1;
  std::memcpy(number, start, n);
  number[n] = '\0';
  return std::strtod(number, nullptr);
}

// Truncated toward zero and kept to 32 bits, as the conversion to a long
// integer leaves it; a value without digits is 0.
int32_t to_int32(double v) {
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

size_t bounded_length(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  return n;
}

// The value of at most two characters of text at pos, as atoi reads them.
int32_t two_digit_value(const char* text, size_t len, size_t pos) {
  char part[3] = {0, 0, 0};
  for (size_t i = 0; i < 2 && pos + i < len; ++i) part[i] = text[pos + i];
  return env_atoi(part);
}

int32_t month_length(int32_t month, int32_t year, char separator) {
  static constexpr int32_t LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && !(year == 0 && separator == '.')) return 29;
  return LENGTHS[month - 1];
}

int32_t year_length(int32_t year, char separator) {
  return year % 4 == 0 && !(year == 0 && separator == '.') ? 366 : 365;
}

// A signed number of either size: with DEC_PLAIN a leading "-", else the
// magnitude and a sign position after it. The magnitude is unsigned, so the
// most negative value of each size has its digits too.
int16_t format_signed(int32_t value, char* out, size_t size, int16_t width, uint8_t flags) {
  if ((flags & DEC_PLAIN) != 0) {
    xsprintf_n(out, size, "%*.*ld", width, width, value);
    return 0;
  }
  const int32_t w = width - 1;
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  xsprintf_n(out, size, "%*.*lu%c", w, w, magnitude, value < 0 ? '-' : ' ');
  return 0;
}

}  // namespace

int16_t round_decimal_text(double* value, int16_t decimals, char mode) {
  // text[0] stays a blank, so a carry or a moving sign always has a place to go.
  char text[258];
  text[0] = ' ';
  xsprintf_n(text + 1, sizeof text - 1, "%30.6lf", *value);
  const char* point = std::strchr(text, '.');
  const size_t len = std::strlen(text);
  // Only a value too large for the conversion's buffer has no six decimals.
  if (point == nullptr || static_cast<size_t>(point - text) + 7 > len) return 0;

  const int places = decimals & 0x0F;
  if (places < 6) {
    const int cut = static_cast<int>(point - text) + places + 1;
    int carry = mode == ROUND_NEAREST ? 5 : mode == ROUND_UP ? 9 : 0;
    for (int i = cut; carry != 0 && i >= 0; --i) {
      char& c = text[i];
      if (c == '.') continue;
      if (c == ' ') {
        c = '0';
      } else if (c == '-' && i > 0) {
        text[i - 1] = '-';
        c = '0';
      }
      if (!is_digit(c)) break;
      const int digit = c - '0' + carry;
      carry = digit > 9 ? 1 : 0;
      c = static_cast<char>('0' + digit - 10 * carry);
    }
    text[cut] = '\0';
  }
  *value = text_to_double(text);
  return 0;
}

namespace {

// Rounding without the text. The real conversion writes a = |value| to six
// decimals by scaling it into [1, 10) by tens (at most 7 steps below 2^26),
// adding half a millionth and taking one digit at a time, v = (v - digit) * 10.
// Every step rounds once: in millionths the digits written are
// floor(X + 0.5 + e), X = a * 10^6 exactly, where |e| stays below
// (7 + 1 + 8/9) u (X + 0.5) + 0.5u, u = 2^-53 (the scalings, the sum, the
// digits, the half itself; below 10^-7 nothing is written but zeros). Where
// X, computed as a * 1e6 (u X more), lies farther than 16u (X + 1) from a
// half, the text therefore holds the integer k nearest X; nearer a half, the
// text decides. The places are cut from k's digits as from the text's, and
// the text read back is the double nearest k / 10^places, which the one
// division of two exact doubles gives.
constexpr double DIRECT_LIMIT = 0x1p26;
constexpr double DIRECT_MARGIN = 0x1p-49;  // 16u
constexpr double SCALE[7] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
constexpr int64_t SCALE_INT[6] = {1, 10, 100, 1000, 10000, 100000};

}  // namespace

bool round_decimal_direct(double* value, int16_t decimals, char mode) {
  const double x = *value;
  const double a = std::fabs(x);
  // Infinity, NaN and large values fail the first test; the bounds above hold
  // only when every step rounds to nearest.
  if (!(a < DIRECT_LIMIT) || std::fegetround() != FE_TONEAREST) return false;
  const double millionths = a * 1e6;
  const double whole = std::floor(millionths);
  const double fraction = millionths - whole;  // exact below 2^52
  if (std::fabs(fraction - 0.5) <= (millionths + 1.0) * DIRECT_MARGIN) return false;
  int64_t k = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);

  int places = decimals & 0x0F;
  if (places > 6) places = 6;
  if (places < 6) {
    const int64_t kept_and_first = k / SCALE_INT[5 - places];
    const int64_t first_dropped = kept_and_first % 10;
    k = kept_and_first / 10;
    const int64_t least = mode == ROUND_NEAREST ? 5 : mode == ROUND_UP ? 1 : 10;
    if (first_dropped >= least) ++k;
  }
  const double r = static_cast<double>(k) / SCALE[places];
  // The text of any negative value, -0.0 aside, keeps its "-": "-0.00" reads as -0.0.
  *value = x < 0 ? -r : r;
  return true;
}

int16_t round_decimal(double* value, int16_t decimals, char mode) {
  if (!round_decimal_direct(value, decimals, mode)) return round_decimal_text(value, decimals, mode);
  return 0;
}

int16_t parse_number(const char* text, void* dest, char type) {
  if (type != 'D' && type != 'F' && type != 'I' && type != 'L') return CONV_NOT_A_NUMBER;
  char copy[30];
  size_t n = text == nullptr ? 0 : bounded_length(text, sizeof copy - 1);
  if (n > 0) std::memcpy(copy, text, n);
  copy[n] = '\0';
  while (n > 0 && copy[n - 1] == ' ') copy[--n] = '\0';
  char* p = copy;
  while (*p == ' ') ++p;
  if (*p != '\0' && *p != '+' && *p != '-' && *p != '.' && !is_digit(*p)) return CONV_NOT_A_NUMBER;

  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  const size_t rest = std::strlen(p);
  if (rest > 0 && p[rest - 1] == '-') {
    p[rest - 1] = '\0';
    negative = true;
  }
  const double v = text_to_double(p) * (negative ? -1.0 : 1.0);

  if (type == 'D' || type == 'F') {
    std::memcpy(dest, &v, sizeof v);
  } else if (type == 'L') {
    const int32_t i = to_int32(v);
    std::memcpy(dest, &i, sizeof i);
  } else {
    const auto i = static_cast<int16_t>(static_cast<uint16_t>(to_int32(v)));
    std::memcpy(dest, &i, sizeof i);
  }
  return 0;
}

int16_t parse_int16(const char* text, int16_t* dest) { return parse_number(text, dest, 'I'); }
int16_t parse_int32(const char* text, int32_t* dest) { return parse_number(text, dest, 'L'); }
int16_t parse_double(const char* text, double* dest) { return parse_number(text, dest, 'D'); }

int16_t format_int16_n(int16_t value, char* out, size_t size, int16_t width, uint8_t flags) {
  return format_signed(value, out, size, width, flags);
}

int16_t format_int32_n(int32_t value, char* out, size_t size, int16_t width, uint8_t flags) {
  return format_signed(value, out, size, width, flags);
}

int16_t format_amount_n(double value, char* out, size_t size, int16_t width, uint8_t decimals,
                        char mode) {
  const int16_t count = decimals & DEC_COUNT_MASK;
  round_decimal(&value, count, mode);
  if ((decimals & DEC_PLAIN) != 0) {
    xsprintf_n(out, size, "%*.*lf", width, count, value);
    return 0;
  }
  const int32_t w = width - 1;
  char sign = ' ';
  if (value < 0) {
    value = -value;
    round_decimal(&value, count, mode);
    sign = '-';
  }
  xsprintf_n(out, size, "%*.*lf%c", w, count, value, sign);
  return 0;
}

int32_t date_to_days(const char* text) {
  const size_t len = std::strlen(text);
  const bool dot = len > 2 && text[2] == '.';
  const int64_t m = env_atoi(text);
  const int64_t d = len > 3 ? env_atoi(text + 3) : 0;
  const int64_t y = len > 6 ? env_atoi(text + 6) : 0;
  // The table knows months 1 to 12 only; anything else is no date.
  if (m < 1 || m > 12) return 0;

  int64_t t = y * 365 + y / 4 + DAYS_BEFORE_MONTH[m - 1] + d;
  if ((y % 4 == 0 && (m == 1 || m == 2)) || (t > 59 && dot)) {
    t -= (y % 4 == 0 && dot && y >= 4 && m <= 2) ? 2 : 1;
  }
  t += 1;
  if (dot) t += DAYS_FIRST_CENTURY;
  return static_cast<int32_t>(t);
}

const char* days_to_date(int32_t days) {
  if (days <= 0) {
    xsprintf(date_text, "%s", NO_DATE);
    return date_text;
  }
  if (days > DAYS_LAST) days = DAYS_LAST;
  char separator = '/';
  if (days > DAYS_FIRST_CENTURY) {
    days -= DAYS_FIRST_CENTURY;
    separator = '.';
  }
  int32_t year = 0;
  while (days > year_length(year, separator)) {
    days -= year_length(year, separator);
    ++year;
  }
  int32_t month = 1;
  while (month < 12 && days > month_length(month, year, separator)) {
    days -= month_length(month, year, separator);
    ++month;
  }
  xsprintf(date_text, "%02d%c%02d%c%02d", month, separator, days, separator, year);
  return date_text;
}

int16_t date_normalize_n(char* text, size_t size) {
  if (size == 0) return 0;
  char processing[DATE_TEXT_SIZE];
  size_t plen = 0;
  while (plen < DATE_TEXT_SIZE - 1 && station_config.bytes[SC_WORKING_DATE + plen] != 0) {
    processing[plen] = static_cast<char>(station_config.bytes[SC_WORKING_DATE + plen]);
    ++plen;
  }
  processing[plen] = '\0';

  if (text[0] == '.') xsprintf_n(text, size, "%s", processing);
  const size_t len = bounded_length(text, size);

  const int32_t month = two_digit_value(text, len, 0);
  int32_t day = 0;
  int32_t year = two_digit_value(processing, plen, 6);
  switch (len) {
    case 4:
      day = two_digit_value(text, len, 2);
      break;
    case 5:
      day = two_digit_value(text, len, 3);
      break;
    case 6:
      day = two_digit_value(text, len, 2);
      year = two_digit_value(text, len, 4);
      break;
    case 8:
      day = two_digit_value(text, len, 3);
      year = two_digit_value(text, len, 6);
      break;
    default:
      break;
  }
  const char typed = (len == 5 || len == 8) ? text[2] : (plen > 2 ? processing[2] : '/');
  const char separator = typed == '.' ? '.' : '/';

  // A year must be two digits: a signed one ("-5") would make a date text
  // that no day number belongs to.
  const bool valid = month >= 1 && month <= 12 && year >= 0 && year <= 99 && day >= 1 &&
                     day <= month_length(month, year, separator);
  if (valid) {
    xsprintf_n(text, size, "%02d%c%02d%c%02d", month, separator, day, separator, year);
  } else {
    xsprintf_n(text, size, "%s", NO_DATE);
  }
  return 0;
}
