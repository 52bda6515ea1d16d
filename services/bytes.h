// Byte-range helpers used throughout; bytes_compare orders every key.
#pragma once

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
