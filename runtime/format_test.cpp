// The formatting engine: directives, argument handling, the integer and
// real conversions, and the buffer front end.
#include "runtime/format.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "runtime/process.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string format(const char* fmt, FmtArgs args) {
  char buf[1024];
  vxsprintf(buf, sizeof buf, fmt, args);
  return buf;
}
std::string format(const char* fmt, std::initializer_list<FmtArg> args) {
  return format(fmt, FmtArgs(args.begin(), args.size()));
}

struct EngineCase {
  const char* fmt;
  std::vector<FmtArg> args;
  std::string expected;
};

TEST(Format, DirectivesFormatAsTheSystemDefinesThem) {
  const std::string dashes48(48, '=');
  const EngineCase cases[] = {
      // The repeat conversion: a count (or the width) and a character.
      {"%*r", {5, '-'}, "-----"},
      {"%*r%s", {0, '-', "x"}, "x"},
      {"%*r%s", {-3, '-', "x"}, "x"},
      {"%48r%c%4r", {'=', '|', '='}, dashes48 + "|===="},
      {"%r%c", {'x', 'y'}, "y"},
      {"%-5r|", {'*'}, "*****|"},
      // Width and precision from the list; left justification pads with spaces.
      {"%-*.*s|", {10, 10, "abcdefghijkl"}, "abcdefghij|"},
      {"%-*.*s|", {10, 10, "ab"}, "ab        |"},
      {"%5s|%-5s|%.3s", {"ab", "cd", "abcdef"}, "   ab|cd   |abc"},
      // The precision cuts numbers too; zeros go in front of the sign.
      {"%02.2d", {7}, "07"},
      {"%02.2d", {123}, "12"},
      {"%05d", {-12}, "00-12"},
      {"%-05d|", {42}, "42   |"},
      // Negative widths pad nothing.
      {"%*d|%-*d|", {-5, 42, -5, 43}, "42|43|"},
      // Conversions that are not conversions print themselves.
      {"%%", {}, "%"},
      {"%X%d", {5}, "X5"},
      {"%3X|", {}, "  X|"},
      // Sizes: 16 bits unless l; sign- or zero-extended by the conversion.
      {"%lx", {255L}, "ff"},
      {"%x", {-1}, "ffff"},
      {"%lu", {70000L}, "70000"},
      {"%u|%d", {70000, 40000}, "4464|-25536"},
      {"%ld|%lx|%o", {-70000L, 0x12345678L, 8}, "-70000|12345678|10"},
      {"%d", {-32768}, "-32768"},
      {"%ld", {INT32_MIN}, "-2147483648"},
      {"%c|%3c|%-3c|", {'A', 'B', 0x143}, "A|  B|C  |"},
      // A format ending inside a directive ends the output there.
      {"abc%", {}, "abc"},
      {"ab%-05", {1}, "ab"},
      {"ab%.2l", {1}, "ab"},
      // Reals: precision 6 when none, the width applies, l changes nothing.
      {"%f|%e|%g", {1.5, 1.5, 1.5}, "1.500000|1.500000e+00|1.50000"},
      {"%10.2f|%-8.1lf|", {-3.14159, 2.375}, "     -3.14|2.4     |"},
      {"%.2f", {7}, "7.00"},
      {"%.*f", {3, 0.0005}, "0.001"},
  };
  for (const EngineCase& c : cases) {
    EXPECT_EQ(format(c.fmt, FmtArgs(c.args)), c.expected) << c.fmt;
  }
}

TEST(Format, MissingAndMismatchedArgumentsFormatSafely) {
  // A message text used as a format may ask for more than the caller passed.
  EXPECT_EQ(format("%d|%s|%.2f|%ld|%x|%*r|%c|", {}), "0||0.00|0|0|||");
  EXPECT_EQ(format("%s and %s", {"one"}), "one and ");
  // A number where a text is expected, a text where a number is.
  EXPECT_EQ(format("[%s][%d][%5.1f][%c]", {42, "text", "text", "x"}), "[][0][  0.0][]");
  const char* null_text = nullptr;
  EXPECT_EQ(format("[%s]", {null_text}), "[]");
}

TEST(Format, TextsLongerThan255AreCutWhenNoPrecisionIsGiven) {
  const std::string long_text(300, 'a');
  EXPECT_EQ(format("%s", {long_text.c_str()}), std::string(255, 'a'));
  EXPECT_EQ(format("%.300s", {long_text.c_str()}), long_text);
}

TEST(Format, TextIsNotReadBeyondItsPrecision) {
  const char field[4] = {'A', 'B', 'C', 'D'};  // a record field, no terminator
  EXPECT_EQ(format("%.4s|", {field}), "ABCD|");
}

struct RealCase {
  double value;
  int16_t precision;
  char style;
  const char* expected;
};

TEST(FormatReal, DigitsComeFromTheSystemsOwnRounding) {
  const RealCase cases[] = {
      {1234.567, 2, 'f', "1234.57"},
      {0.005, 2, 'f', "0.01"},
      {0.001, 2, 'f', "0.00"},
      {99.999, 2, 'f', "100.00"},
      {12345, 3, 'e', "1.235e+04"},
      {12.5, 6, 'g', "12.5000"},
      {-0.004, 2, 'f', "-0.00"},
      {0.0, 2, 'f', "0.00"},
      {2.5, 0, 'f', "3"},
      // Halves go away from zero where the C library rounds to even.
      {0.5, 0, 'f', "1"},
      {-2.5, 0, 'f', "-3"},
      {0.125, 2, 'f', "0.13"},
      // The rounding term is a double too: 2.25 + 0.05 lands just below 2.3.
      {2.25, 1, 'f', "2.2"},
      {0.0, 3, 'e', "0.000e+00"},
      {1e300, 2, 'e', "1.00e+300"},
      {1.5e-5, 1, 'e', "1.5e-05"},
      // Beyond 16 digits only zeros are written.
      {1.0 / 3.0, 20, 'f', "0.33333333333333330000"},
      // General style: significant digits, trailing zeros kept; exponent style
      // when the exponent is below -4 or above the precision.
      {0.000123456, 3, 'g', "0.000123"},
      {12345, 2, 'g', "1.2e+04"},
      {0.0000123, 2, 'g', "1.2e-05"},
      // No digits behind the point when the precision drops them all.
      {0.00001, 2, 'f', "0.00"},
      {-0.0, 2, 'f', "0.00"},
  };
  for (const RealCase& c : cases) {
    char buf[255];
    const int16_t len = format_real(buf, c.value, c.precision, c.style);
    EXPECT_STREQ(buf, c.expected) << c.value << " %." << c.precision << c.style;
    EXPECT_EQ(len, static_cast<int16_t>(std::strlen(buf)));
  }
}

TEST(FormatReal, StaysInsideItsBufferForAnyValueAndPrecision) {
  const double values[] = {1e300, -1.7976931348623157e308, 4.9e-324, 123.456};
  const char styles[] = {'e', 'f', 'g'};
  for (double v : values) {
    for (char style : styles) {
      for (int16_t p : {int16_t{0}, int16_t{200}, int16_t{254}, int16_t{255}, int16_t{32767}}) {
        char buf[255];
        const int16_t len = format_real(buf, v, p, style);
        ASSERT_LE(len, 254);
        EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf));
      }
    }
  }
  char buf[255];
  EXPECT_EQ(format_real(buf, 1e300, 200, 'f'), 254);
  EXPECT_EQ(std::string(buf, 4), "1000");
  // Through the engine the same: a precision of 200 on 1e300.
  EXPECT_EQ(format("%.200f", {1e300}).size(), 254u);
}

TEST(FormatReal, ValuesWithoutDigitsFormatAsZero) {
  char buf[255];
  format_real(buf, __builtin_inf(), 2, 'f');
  EXPECT_STREQ(buf, "0.00");
  format_real(buf, -__builtin_inf(), 2, 'f');
  EXPECT_STREQ(buf, "-0.00");
  format_real(buf, __builtin_nan(""), 1, 'e');
  EXPECT_STREQ(buf, "0.0e+00");
}

TEST(FormatInteger, RadixSignAndExtremes) {
  char buf[14];
  EXPECT_STREQ(format_integer(buf, 0, 10, true), "0");
  EXPECT_STREQ(format_integer(buf, INT32_MIN, 10, true), "-2147483648");
  EXPECT_STREQ(format_integer(buf, INT32_MAX, 8, false), "17777777777");
  EXPECT_STREQ(format_integer(buf, -1, 16, false), "ffffffff");
  EXPECT_STREQ(format_integer(buf, -255, 16, true), "-ff");
}

TEST(Xsprintf, NeverWritesPastTheBufferAndAlwaysTerminates) {
  char small[5];
  EXPECT_EQ(xsprintf(small, "%s", "abcdefgh"), 4);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(xsprintf(small, "%*r", 30000, 'x'), 4);
  EXPECT_STREQ(small, "xxxx");

  char one[1] = {'z'};
  EXPECT_EQ(xsprintf(one, "abc"), 0);
  EXPECT_EQ(one[0], '\0');

  char guard[2] = {'g', 'g'};
  EXPECT_EQ(xsprintf_n(guard, 0, "abc"), 0);
  EXPECT_EQ(guard[0], 'g');  // size 0: nothing is written at all

  char buf[32];
  EXPECT_EQ(xsprintf(buf, "%s=%5d", "n", 42), 7);
  EXPECT_STREQ(buf, "n=   42");
}

TEST(Vformat, CountsEveryCharacterSent) {
  std::string got;
  auto collect = [](void* context, int16_t ch) {
    static_cast<std::string*>(context)->push_back(static_cast<char>(ch));
  };
  const FmtArg args[] = {3, 'x', -7};
  EXPECT_EQ(vformat(collect, &got, "[%*r%5d]", FmtArgs(args)), 10);
  EXPECT_EQ(got, "[xxx   -7]");
}

}  // namespace
