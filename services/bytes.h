// Byte-range helpers used throughout; bytes_compare orders every key.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline void bytes_fill(void* dst, uint8_t value, size_t n) {
  if (n) std::memset(dst, value, n);
}
inline void bytes_copy(void* dst, const void* src, size_t n) {
  if (n) std::memmove(dst, src, n);
}
// Unsigned byte order: below, equal to or above 0.
inline int bytes_compare(const void* a, const void* b, size_t n) {
  return n ? std::memcmp(a, b, n) : 0;
}
// Doubles are stored little-endian (IEEE 754 binary64), whatever the host.
inline void put_le_double(uint8_t* p, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
inline double get_le_double(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}
