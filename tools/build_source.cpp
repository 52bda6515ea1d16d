// The helpers tvadm build's builders share.
#include "tools/build_source.h"

#include <cstdlib>

namespace tvadm::build {

Bytes header_record(uint16_t size, int32_t next_free, int32_t count, int32_t capacity, int32_t high_water) {
  Bytes r(size, '\0');
  hdr_encode(FileHeader{next_free, count, capacity, high_water}, at(r, 0));
  return r;
}

size_t numbered_key(const Node& member, const std::string& k, long lo, long hi, const char* what) {
  char* end = nullptr;
  const long n = std::strtol(k.c_str(), &end, 10);
  // An empty key needs its own test, because strtol then leaves end on the terminator and returns
  // 0, just as for "0". Digits too large for a long come back as LONG_MAX, which n >= hi refuses.
  if (k.empty() || *end != '\0' || n < lo || n >= hi) member.error("\"" + k + "\" is not " + what);
  return static_cast<size_t>(n);
}

}  // namespace tvadm::build
