// Number and date conversions: rounding on the six-decimal text, text to
// number, fixed-width numbers, and the system's calendar.
#include "runtime/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
