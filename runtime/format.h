// The system's formatting engine: its own directives, its own integer and
// real conversions, and the repeat conversion %r.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

// One argument of a format. The directive decides how much of it is used:
// %d takes the low 16 bits, %ld 32 bits, %c the low byte. An argument of
// the wrong kind formats safely (a number for %s is empty, a text for %d
// is 0); a missing argument formats as empty or 0.
struct FmtArg {
  enum Kind : uint8_t { kNone, kInt, kReal, kText };
  Kind kind = kNone;
  int64_t i = 0;
  double r = 0.0;
  const char* s = nullptr;

  constexpr FmtArg() = default;
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  constexpr FmtArg(T v) : kind(kInt), i(static_cast<int64_t>(v)) {}
  constexpr FmtArg(double v) : kind(kReal), r(v) {}
  constexpr FmtArg(const char* v) : kind(kText), s(v) {}
  constexpr FmtArg(char* v) : kind(kText), s(v) {}
  // Record fields are byte arrays; their texts format like any other.
  FmtArg(const unsigned char* v)
      : kind(kText), s(static_cast<const char*>(static_cast<const void*>(v))) {}
  FmtArg(unsigned char* v)
      : kind(kText), s(static_cast<const char*>(static_cast<const void*>(v))) {}
};

using FmtArgs = std::span<const FmtArg>;

// The output of the engine: one character (low byte significant) at a time.
using FmtOut = void (*)(void* context, int16_t ch);

int16_t vformat(FmtOut out, void* context, const char* fmt, FmtArgs args);

// Integer conversion into a 14-byte work buffer; returns the text (inside buf).
// radix 10 signed for d (is_signed), 8, 10 or 16 unsigned otherwise.
const char* format_integer(char (&buf)[14], int32_t value, int16_t radix, bool is_signed);
// Real conversion, style 'e', 'f' or 'g', into a 255-byte buffer; returns the length.
int16_t format_real(char (&buf)[255], double value, int16_t precision, char style);

// Into a buffer of size bytes; always terminated; output beyond the buffer is
// dropped. Returns the characters stored before the NUL.
int16_t vxsprintf(char* buf, size_t size, const char* fmt, FmtArgs args);

template <size_t N, class... A>
int16_t xsprintf(char (&buf)[N], const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(), FmtArg(a)...};
  return vxsprintf(buf, N, fmt, FmtArgs(args + 1, sizeof...(A)));
}
template <class... A>
int16_t xsprintf_n(char* buf, size_t size, const char* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(), FmtArg(a)...};
  return vxsprintf(buf, size, fmt, FmtArgs(args + 1, sizeof...(A)));
}
