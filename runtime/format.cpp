// The formatting engine behind every text the system builds or shows, and
// its plain front end into a caller's buffer (the console's is in screen/). Numbers are
// converted by the system's own routines, not the C library's: stored
// amounts are rounded through the real conversion, so its digits must stay
// exactly as they are.
#include "runtime/format.h"

#include <cstring>


namespace {

// Precision "none"; written out, 255 means the same.
constexpr int32_t PREC_NONE = 255;
constexpr int32_t FIELD_MAX = 32767;

constexpr char DIGITS[] = "0123456789abcdef";

// 5 x 10^-k, k = 0..16: added before the digits are cut, it rounds halves
// away from zero at the k-th digit.
constexpr double ROUNDING[17] = {5.0,   0.5,   0.05,  0.005, 5e-4,  5e-5,  5e-6,  5e-7, 5e-8,
                                 5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 5e-15, 5e-16};

// Only 16 digits of a double mean anything; further digits are written as 0.
constexpr int32_t REAL_DIGITS = 16;

// Takes the arguments in directive order. Message texts from the data files
// are used as formats, so a format may ask for more than was passed or for
// another kind: a missing or mismatched argument is 0 or empty.
class ArgReader {
 public:
  explicit ArgReader(FmtArgs args) : args_(args) {}

  int64_t integer() {
    const FmtArg* a = next();
    return a != nullptr && a->kind == FmtArg::kInt ? a->i : 0;
  }
  int16_t int16() { return static_cast<int16_t>(static_cast<uint16_t>(integer())); }
  double real() {
    const FmtArg* a = next();
    if (a == nullptr) return 0.0;
    if (a->kind == FmtArg::kReal) return a->r;
    if (a->kind == FmtArg::kInt) return static_cast<double>(a->i);
    return 0.0;
  }
  const char* text() {
    const FmtArg* a = next();
    return a != nullptr && a->kind == FmtArg::kText && a->s != nullptr ? a->s : "";
  }

 private:
  const FmtArg* next() { return pos_ < args_.size() ? &args_[pos_++] : nullptr; }

  FmtArgs args_;
  size_t pos_ = 0;
};

// Decimal digits of a width or precision; a runaway number stays a number.
int32_t read_count(const char*& p) {
  int32_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v <= FIELD_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > FIELD_MAX ? FIELD_MAX : v;
}

// Appends to the real conversion's work buffer; what does not fit (a value
// far outside any amount) is dropped, the terminator always fits.
class RealText {
 public:
  explicit RealText(char (&buf)[255]) : buf_(buf) {}
  void put(char c) {
    if (len_ < static_cast<int16_t>(sizeof buf_ - 1)) buf_[len_++] = c;
  }
  bool full() const { return len_ >= static_cast<int16_t>(sizeof buf_ - 1); }
  int16_t finish() {
    buf_[len_] = '\0';
    return len_;
  }

 private:
  char (&buf_)[255];
  int16_t len_ = 0;
};

struct BufferSink {
  char* buf;
  size_t size;
  size_t pos;
};

void buffer_out(void* context, int16_t ch) {
  auto* sink = static_cast<BufferSink*>(context);
  if (sink->pos + 1 < sink->size) sink->buf[sink->pos++] = static_cast<char>(ch & 0xFF);
}

}  // namespace

const char* format_integer(char (&buf)[14], int32_t value, int16_t radix, bool is_signed) {
  if (radix < 2 || radix > 16) radix = 10;
  const auto base = static_cast<uint32_t>(radix);
  bool minus = false;
  auto magnitude = static_cast<uint32_t>(value);
  if (is_signed && value < 0) {
    minus = true;
    magnitude = 0u - magnitude;  // also right for the most negative value
  }
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do {
    *--p = DIGITS[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (minus) *--p = '-';
  return p;
}

int16_t format_real(char (&buf)[255], double value, int16_t precision, char style) {
  RealText text(buf);
  const int32_t p = precision;
  if (style != 'e' && style != 'g') style = 'f';

  double v = value;
  if (v < 0) {
    text.put('-');
    v = -v;
  }
  // Infinity and NaN have no digits; the loops below would never end on them.
  if (!(v <= 1.7976931348623157e308)) v = 0.0;

  int32_t n = 0;
  if (v > 0) {
    while (v < 1) {
      v *= 10;
      --n;
    }
    while (v >= 10) {
      v /= 10;
      ++n;
    }
  }

  int32_t d;
  if (style == 'e') {
    d = p + 1;
  } else if (style == 'f') {
    d = p + 1 + n;
  } else {
    d = p;
    if (n < -4 || n > p) style = 'e';
  }

  if (d >= 0) {
    v += ROUNDING[d < 16 ? d : 16];
    if (v >= 10) {
      v = 1;
      ++n;
      if (style != 'e') ++d;
    }
  }

  int32_t point_at = -1;  // digits before the point; -1: no point among them
  if (style == 'e') {
    point_at = 1;
  } else if (n < 0) {
    text.put('0');
    text.put('.');
    for (int32_t z = d <= 0 ? p : -n - 1; z > 0 && !text.full(); --z) text.put('0');
  } else {
    point_at = n + 1;
  }

  int32_t emitted = 0;
  while (d > 0 && !text.full()) {
    char digit = '0';
    if (emitted < REAL_DIGITS) {
      int dv = static_cast<int>(v);
      if (dv > 9) dv = 9;
      if (dv < 0) dv = 0;
      digit = static_cast<char>('0' + dv);
      v = (v - dv) * 10;
    }
    text.put(digit);
    ++emitted;
    --d;
    if (d > 0 && emitted == point_at) text.put('.');
  }

  if (style == 'e') {
    text.put('e');
    text.put(n < 0 ? '-' : '+');
    const int32_t an = n < 0 ? -n : n;
    if (an >= 100) text.put(static_cast<char>('0' + an / 100 % 10));
    text.put(static_cast<char>('0' + an / 10 % 10));
    text.put(static_cast<char>('0' + an % 10));
  }
  return text.finish();
}

int16_t vformat(FmtOut out, void* context, const char* fmt, FmtArgs args) {
  ArgReader arg(args);
  int32_t count = 0;
  auto send = [&](char c) {
    out(context, static_cast<int16_t>(static_cast<unsigned char>(c)));
    ++count;
  };

  for (const char* p = fmt; *p != '\0';) {
    const char c = *p++;
    if (c != '%') {
      send(c);
      continue;
    }

    bool left = false;
    char pad = ' ';
    int32_t width = 0;
    int32_t prec = PREC_NONE;
    bool is_long = false;
    if (*p == '-') {
      left = true;
      ++p;
    }
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    if (*p == '*') {
      width = arg.int16();
      ++p;
    } else {
      width = read_count(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        prec = arg.int16();
        if (prec < 0) prec = PREC_NONE;
        ++p;
      } else {
        prec = read_count(p);
      }
    }
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    const char conv = *p;
    if (conv == '\0') break;  // a lone % ends the output
    ++p;

    char ibuf[14];
    char rbuf[255];
    char cbuf[2] = {0, 0};
    const char* text = cbuf;
    int32_t len = 1;
    switch (conv) {
      case 'd': {
        const int64_t a = arg.integer();
        const int32_t v = is_long ? static_cast<int32_t>(static_cast<uint32_t>(a))
                                  : static_cast<int16_t>(static_cast<uint16_t>(a));
        text = format_integer(ibuf, v, 10, true);
        len = static_cast<int32_t>(std::strlen(text));
        break;
      }
      case 'o':
      case 'u':
      case 'x': {
        const int64_t a = arg.integer();
        const int32_t v = is_long ? static_cast<int32_t>(static_cast<uint32_t>(a))
                                  : static_cast<int32_t>(static_cast<uint16_t>(a));
        const int16_t radix = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
        text = format_integer(ibuf, v, radix, false);
        len = static_cast<int32_t>(std::strlen(text));
        break;
      }
      case 'e':
      case 'f':
      case 'g': {
        const double v = arg.real();
        const int32_t digits = prec == PREC_NONE ? 6 : prec;
        len = format_real(rbuf, v, static_cast<int16_t>(digits), conv);
        text = rbuf;
        prec = PREC_NONE;  // the text of a number is never cut
        break;
      }
      case 's':
        text = arg.text();
        len = 0;  // a text field need not be terminated within its precision
        while (len < prec && text[len] != '\0') ++len;
        break;
      case 'c':
        cbuf[0] = static_cast<char>(arg.integer() & 0xFF);
        break;
      case 'r':
      case 'R':
        pad = static_cast<char>(arg.integer() & 0xFF);
        left = false;
        text = "";
        len = 0;
        break;
      default:
        cbuf[0] = conv;
        break;
    }

    if (len > prec) len = prec;
    if (!left) {
      for (; width > len; --width) send(pad);
    }
    for (int32_t i = 0; i < len && text[i] != '\0'; ++i) send(text[i]);
    if (left) {
      for (; width > len; --width) send(' ');
    }
  }
  return static_cast<int16_t>(count);
}

int16_t vxsprintf(char* buf, size_t size, const char* fmt, FmtArgs args) {
  BufferSink sink{buf, size, 0};
  vformat(buffer_out, &sink, fmt, args);
  if (size > 0) buf[sink.pos] = '\0';
  return static_cast<int16_t>(sink.pos);
}

