// Number and date conversions: rounding on the six-decimal text, text to
// number, fixed-width numbers, and the system's calendar.
#include "runtime/convert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/station.h"

namespace {

struct RoundCase {
  double value;
  int16_t decimals;
  char mode;
  double expected;
};

TEST(RoundDecimal, TheFirstDroppedDigitDecides) {
  const RoundCase cases[] = {
      {2.345, 2, 'N', 2.35},
      {2.345, 2, 'U', 2.35},
      {2.345, 2, 'T', 2.34},
      {-2.345, 2, 'N', -2.35},
      {9.995, 2, 'N', 10.00},
      {0.004, 2, 'U', 0.01},
      {-0.004, 2, 'U', -0.01},
      // Only the first dropped digit counts, not the ones after it.
      {1.0001, 2, 'U', 1.00},
      {1.001, 2, 'U', 1.01},
      {2.3449, 2, 'N', 2.34},
      // The carry runs through the point and into the sign's place.
      {-999.995, 2, 'N', -1000.00},
      {99.5, 0, 'N', 100.0},
      {0.5, 0, 'N', 1.0},
      {-0.5, 0, 'N', -1.0},
      {1234.56789, 4, 'N', 1234.5679},
      // Low four bits of the decimals; six or more keep the six-decimal value.
      {1.23456789, 6, 'N', 1.234568},
      {1.23456789, 0x12, 'T', 1.23},
      {-7.0, 2, 'N', -7.0},
  };
  for (const RoundCase& c : cases) {
    double v = c.value;
    EXPECT_EQ(round_decimal(&v, c.decimals, c.mode), 0);
    EXPECT_DOUBLE_EQ(v, c.expected) << c.value << " to " << c.decimals << " " << c.mode;
  }
}

TEST(RoundDecimal, AValueBeyondTheConversionIsLeftAlone) {
  double v = 1e300;
  round_decimal(&v, 2, 'N');
  EXPECT_EQ(v, 1e300);
  v = -1e25;  // wider than the 30 places: the sign sits at the very left
  round_decimal(&v, 2, 'N');
  EXPECT_EQ(v, -1e25);
}

// The direct rounding against the text, bit for bit (the sign of a zero
// included), in every mode and at every place, the decimals' high bits set
// too. A declined value must be left as it was, and round_decimal must give
// the text's double whichever way it goes.
struct RoundTally {
  long compared = 0;
  long direct = 0;
  long wrong = 0;
};

void compare_with_text(double x, RoundTally& t) {
  static constexpr char MODES[] = {ROUND_NEAREST, ROUND_UP, 'T'};
  static constexpr int16_t DECIMALS[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x12, 0x1F, 0x7A, -1, 0x20, 0x35};
  for (char mode : MODES) {
    for (int16_t decimals : DECIMALS) {
      double text = x;
      round_decimal_text(&text, decimals, mode);
      double direct = x;
      const bool taken = round_decimal_direct(&direct, decimals, mode);
      double either = x;
      round_decimal(&either, decimals, mode);
      ++t.compared;
      if (taken) ++t.direct;
      const bool right = taken ? std::memcmp(&direct, &text, sizeof text) == 0
                               : std::memcmp(&direct, &x, sizeof x) == 0;
      if (!right || std::memcmp(&either, &text, sizeof text) != 0) {
        if (++t.wrong <= 10) {
          ADD_FAILURE() << std::hexfloat << x << " (" << std::defaultfloat << x << ") to "
                        << decimals << " " << mode << ": text " << std::hexfloat << text
                        << ", direct " << direct << (taken ? "" : " (declined)") << ", round_decimal "
                        << either;
        }
      }
    }
  }
}

double from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(RoundDecimal, TheDirectWayGivesTheTextsDoubleBitForBit) {
  std::mt19937_64 rng(19910417);
  auto below = [&rng](uint64_t n) { return rng() % n; };
  auto signed_by_chance = [&rng](double v) { return (rng() & 1) != 0 ? -v : v; };
  auto pow10 = [](int e) { return std::pow(10.0, e); };  // exact up to 10^22

  // A decimal of up to digits digits with decimals of them after the point,
  // as the nearest double (the quotient of two exact doubles is that).
  auto decimal = [&](int digits, int decimals) {
    const auto m = static_cast<double>(below(static_cast<uint64_t>(pow10(digits))));
    return m / pow10(decimals);
  };

  struct Source {
    const char* name;
    int count;
    std::function<double()> next;
    bool all_direct;  // every value of this kind must take the direct way
  };
  const Source sources[] = {
      {"amounts of up to six decimals below 10^7", 30000,
       [&] {
         const int decimals = static_cast<int>(below(7));
         return signed_by_chance(decimal(1 + static_cast<int>(below(7 + decimals)), decimals));
       },
       true},
      {"hours times rates, percentages and factors of amounts", 15000,
       [&] {
         const double hours = decimal(4, 2);
         const double rate = decimal(6, 3);
         const double factor = below(3) == 0 ? 1.5 : below(2) == 0 ? 2.0 : 1.0;
         return signed_by_chance(below(2) == 0 ? hours * rate * factor : decimal(9, 2) * decimal(4, 4));
       },
       true},
      {"amounts of seven and eight decimals, and amounts beyond the direct way", 10000,
       [&] {
         const int decimals = static_cast<int>(below(9));
         return signed_by_chance(decimal(1 + static_cast<int>(below(16)), decimals));
       },
       false},
      {"halves of a millionth and their neighbours up to 40 steps away", 25000,
       [&] {
         const double k = static_cast<double>(below(static_cast<uint64_t>(pow10(1 + static_cast<int>(below(14))))));
         double v = (k + 0.5) / 1e6;
         const int steps = static_cast<int>(below(81)) - 40;
         for (int i = 0; i < steps; ++i) v = std::nextafter(v, HUGE_VAL);
         for (int i = 0; i > steps; --i) v = std::nextafter(v, 0.0);
         return signed_by_chance(v);
       },
       false},
      {"halves at the place and runs of nines", 10000,
       [&] {
         const int places = static_cast<int>(below(6));
         if (below(2) == 0) {
           const double k = static_cast<double>(below(static_cast<uint64_t>(pow10(1 + static_cast<int>(below(7))))));
           return signed_by_chance((k * 10 + 5) / pow10(places + 1));
         }
         const int whole = static_cast<int>(below(8));
         return signed_by_chance(pow10(whole) - static_cast<double>(1 + below(9)) / pow10(places + 1 + static_cast<int>(below(2))));
       },
       false},
      {"bit patterns from 2^-40 to 2^26", 20000,
       [&] {
         const uint64_t exponent = 1023 - 40 + below(66);
         return signed_by_chance(from_bits(exponent << 52 | (rng() & ((uint64_t{1} << 52) - 1))));
       },
       false},
      {"any bit pattern", 2000, [&] { return from_bits(rng()); }, false},
  };

  for (const Source& source : sources) {
    RoundTally t;
    for (int i = 0; i < source.count && t.wrong < 10; ++i) compare_with_text(source.next(), t);
    EXPECT_EQ(t.wrong, 0) << source.name;
      if (source.all_direct) {
      EXPECT_EQ(t.direct, t.compared) << source.name;
    }
  }

  // Both sides of the margin around a half: some neighbours are near enough
  // to be declined, the farther ones are taken.
  RoundTally ties;
  for (int i = 0; i < 2000; ++i) {
    double v = (static_cast<double>(below(100000000)) + 0.5) / 1e6;
    compare_with_text(v, ties);
    for (int s = 0; s < 40; ++s) v = std::nextafter(v, HUGE_VAL);
    compare_with_text(v, ties);
  }
  EXPECT_EQ(ties.wrong, 0);
  EXPECT_GT(ties.direct, 0);
  EXPECT_LT(ties.direct, ties.compared);

  // Zeros, the smallest values, the edges of the conversion's scaling
  // (powers of ten and the half millionth), the direct way's limit, values
  // without digits and values too large for the text; each with neighbours.
  std::vector<double> edges = {0.0, DBL_MIN, DBL_TRUE_MIN, 5e-7, 1e-7, 1e-6, 4.9999999e-7, 0x1p26,
                               0x1p26 - 0.5, 1e300, 1e25, DBL_MAX, HUGE_VAL, NAN};
  for (int e = -8; e <= 9; ++e) edges.push_back(pow10(e));
  for (int e = -8; e <= 8; ++e) edges.push_back(pow10(e) - 5e-7);
  RoundTally t;
  for (double edge : edges) {
    double up = edge;
    double down = edge;
    for (int s = 0; s < 3; ++s) {
      compare_with_text(up, t);
      compare_with_text(-up, t);
      compare_with_text(down, t);
      compare_with_text(-down, t);
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, 0.0);
    }
  }
  EXPECT_EQ(t.wrong, 0);
}

TEST(ParseNumber, SignsSpacesAndTypes) {
  double d = 1;
  EXPECT_EQ(parse_number("  12.50- ", &d, 'D'), 0);
  EXPECT_EQ(d, -12.5);
  EXPECT_EQ(parse_double("-3.5-", &d), 0);  // both signs: still negative
  EXPECT_EQ(d, -3.5);
  EXPECT_EQ(parse_double("+.25", &d), 0);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(parse_double("   ", &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(parse_double("12abc", &d), 0);  // the conversion stops where it cannot go on
  EXPECT_EQ(d, 12.0);
  // Only decimal texts are numbers: no hexadecimal, no infinity.
  EXPECT_EQ(parse_double("0x1A", &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(parse_double("+inf", &d), 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(parse_double("1.5e2", &d), 0);
  EXPECT_EQ(d, 150.0);

  d = 7;
  EXPECT_EQ(parse_double("A12", &d), CONV_NOT_A_NUMBER);
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(parse_number("12", &d, 'Q'), CONV_NOT_A_NUMBER);
  EXPECT_EQ(d, 7.0);

  int16_t i = 0;
  EXPECT_EQ(parse_int16("40000", &i), 0);
  EXPECT_EQ(i, -25536);
  EXPECT_EQ(parse_int16("-12.9", &i), 0);
  EXPECT_EQ(i, -12);
  int32_t l = 0;
  EXPECT_EQ(parse_int32("123456.7-", &l), 0);
  EXPECT_EQ(l, -123456);
  EXPECT_EQ(parse_int32("4294967297", &l), 0);  // kept to 32 bits
  EXPECT_EQ(l, 1);
  EXPECT_EQ(parse_int32("1e999", &l), 0);
  EXPECT_EQ(l, 0);
}

TEST(ParseNumber, ReadsAtMost29Characters) {
  const std::string text = std::string(28, ' ') + "56";
  double d = 1;
  EXPECT_EQ(parse_double(text.c_str(), &d), 0);
  EXPECT_EQ(d, 5.0);
}

TEST(FormatNumbers, FixedWidthWithTrailingSign) {
  char out[40];
  format_int16(-5, out, 6, 0);
  EXPECT_STREQ(out, "    5-");
  format_int16(-32768, out, 7, 0);
  EXPECT_STREQ(out, " 32768-");
  format_int16(42, out, 5, 0);
  EXPECT_STREQ(out, "  42 ");
  format_int16(1234, out, 4, DEC_PLAIN);
  EXPECT_STREQ(out, "1234");
  format_int16(1234, out, 3, DEC_PLAIN);
  EXPECT_STREQ(out, "123");
  format_int16(-12, out, 5, DEC_PLAIN);
  EXPECT_STREQ(out, "  -12");

  format_int32(-70000, out, 9, 0);
  EXPECT_STREQ(out, "   70000-");
  format_int32(INT32_MIN, out, 12, 0);
  EXPECT_STREQ(out, " 2147483648-");
  format_int32(123456, out, 4, DEC_PLAIN);
  EXPECT_STREQ(out, "1234");

  format_amount(-1234.565, out, 12, 2, 'N');
  EXPECT_STREQ(out, "    1234.57-");
  format_amount(1234.565, out, 12, 2, 'T');
  EXPECT_STREQ(out, "    1234.56 ");
  format_amount(-0.001, out, 8, 2, 'N');  // rounds to nothing: no sign
  EXPECT_STREQ(out, "   0.00 ");
  format_amount(-2.5, out, 6, 1 | DEC_PLAIN, 'N');
  EXPECT_STREQ(out, "  -2.5");
  format_amount(0.004, out, 6, 2, 'U');
  EXPECT_STREQ(out, " 0.01 ");

  char small[6];  // a width beyond the caller's buffer is cut there
  format_amount(12.5, small, 20, 2, 'N');
  EXPECT_STREQ(small, "     ");
}

TEST(Dates, DayNumbersOfTheSystemsCalendar) {
  EXPECT_EQ(date_to_days("01/01/00"), 1);
  EXPECT_EQ(date_to_days("12/31/99"), 36525);
  EXPECT_EQ(date_to_days("01.01.00"), 36526);
  EXPECT_EQ(date_to_days("03.01.00"), 36585);
  EXPECT_EQ(date_to_days("02.29.00"), 36585);  // 2000 has no 29 February here
  EXPECT_EQ(date_to_days("02/29/00"), 60);
  EXPECT_EQ(date_to_days("12.31.99"), 73049);
  EXPECT_EQ(date_to_days("00/00/00"), 0);

  EXPECT_STREQ(days_to_date(60), "02/29/00");
  EXPECT_STREQ(days_to_date(36585), "03.01.00");
  EXPECT_STREQ(days_to_date(100000), "12.31.99");
  EXPECT_STREQ(days_to_date(0), "00/00/00");
  EXPECT_STREQ(days_to_date(-5), "00/00/00");
  EXPECT_STREQ(days_to_date(36525), "12/31/99");
  EXPECT_STREQ(days_to_date(36526), "01.01.00");
  EXPECT_STREQ(days_to_date(36526 + 365 * 4 + 59), "02.29.04");
}

TEST(Dates, EveryDayNumberComesBackFromItsText) {
  for (int32_t n = 1; n <= DAYS_LAST; ++n) {
    char text[81] = {};
    std::strcpy(text, days_to_date(n));
    ASSERT_EQ(date_to_days(text), n) << text;
    // and the text is a valid date of the same calendar
    date_normalize(text);
    ASSERT_STREQ(text, days_to_date(n)) << n;
  }
}

TEST(Dates, MonthsOutsideTheTableAreNoDate) {
  for (const char* text : {"00/15/95", "13/01/95", "99/01/95", "-1/01/95", "00.10.05", "", "1"}) {
    EXPECT_EQ(date_to_days(text), 0) << '"' << text << '"';
  }
}

class DateNormalize : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, station_config.bytes + SC_WORKING_DATE, sizeof saved_);
    set_processing_date("06/15/95");
  }
  void TearDown() override {
    std::memcpy(station_config.bytes + SC_WORKING_DATE, saved_, sizeof saved_);
  }
  static void set_processing_date(const char* date) {
    std::memset(station_config.bytes + SC_WORKING_DATE, 0, DATE_TEXT_SIZE);
    std::memcpy(station_config.bytes + SC_WORKING_DATE, date, std::strlen(date));
  }
  static std::string normalized(const char* typed) {
    char scratch[81] = {};
    std::strncpy(scratch, typed, sizeof scratch - 1);
    EXPECT_EQ(date_normalize(scratch), 0);
    return scratch;
  }

 private:
  uint8_t saved_[DATE_TEXT_SIZE];
};

TEST_F(DateNormalize, TypedDatesBecomeDateTexts) {
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"0704", "07/04/95"},      {"7/4", "00/00/00"},      {"07.04", "07.04.95"},
      {"02/30/96", "00/00/00"},  {"02/29/96", "02/29/96"}, {".", "06/15/95"},
      {"070496", "07/04/96"},    {"07/04", "07/04/95"},    {"12.31.99", "12.31.99"},
      {"02/29/00", "02/29/00"},  {"02.29.00", "00/00/00"}, {"02.29.04", "02.29.04"},
      {"13/01/95", "00/00/00"},  {"00/10/95", "00/00/00"}, {"01/00/95", "00/00/00"},
      {"04/31/95", "00/00/00"},  {"01/01/-5", "00/00/00"}, {"", "00/00/00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized(c.typed), c.expected) << '"' << c.typed << '"';
  }
}

TEST_F(DateNormalize, CenturyOfAShortDateComesFromTheProcessingDate) {
  set_processing_date("06.15.05");
  EXPECT_EQ(normalized("0229"), "00/00/00");  // no 29 February: 05 is no leap year
  EXPECT_EQ(normalized("0704"), "07.04.05");
  EXPECT_EQ(normalized("07/04"), "07/04/05");  // the typed separator wins
  EXPECT_EQ(normalized("070400"), "07.04.00");
  EXPECT_EQ(normalized("."), "06.15.05");
}

}  // namespace
