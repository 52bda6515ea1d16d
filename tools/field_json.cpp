/*
 * Converts the fields of a record buffer to JSON and back, with the descriptor's type letter and
 * length choosing the form. Reading goes through fld_get into a local buffer, which is then turned
 * into a number, text, list or hex string. Writing runs the other way: the value is checked, laid
 * out as bytes in a zeroed buffer and handed to fld_put. The check and the writer must agree on
 * the forms they take, because the writer converts without testing again.
 */
#include "tools/field_json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "records/field.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "tools/cli.h"
#include "tools/dates.h"

namespace tvadm {

namespace {

// The range of a signed 32-bit count of ten-thousandths, 214748.3647 down to -214748.3648, which
// field_value_problem allows an "F".
constexpr double FIXED_POINT_HIGH = 2147483647.0 / 10000.0;
constexpr double FIXED_POINT_LOW = -2147483648.0 / 10000.0;
constexpr size_t DOUBLE_SIZE = 8;
constexpr size_t FIELD_BUFFER = 257;  // the longest field and a terminator

template <class T>
T stored(const uint8_t* buf) {
  T v{};
  std::memcpy(&v, buf, sizeof v);
  return v;
}


// Gives 0 to 15, so 'b' is 11, or -1 for any other character, which is how hex_problem finds a bad
// digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tool's own forms of "B" and "A" where the length suits them.
bool byte_as_number(char type, size_t length) { return type == FIELD_BYTE && length == 1; }
// A length of 24 makes a list of three; 12 is no multiple of 8, so such a field stays in hex.
bool doubles_as_list(char type, size_t length) {
  return type == FIELD_DOUBLE_ARRAY && length > 0 && length % DOUBLE_SIZE == 0;
}

// A raw field's value in hex: an even number of digits, at most the field's.
std::string hex_problem(const Json& value, uint8_t length) {
  const std::string h = value.is_string() ? value.get<std::string>() : std::string();
  // Fewer digits than the field holds are accepted, even none: for a length of 4, "0aff" passes
  // and "0aff0" does not.
  bool ok = value.is_string() && h.size() % 2 == 0 && h.size() / 2 <= length;
  for (size_t i = 0; ok && i < h.size(); ++i) ok = hex_digit(h[i]) >= 0;
  if (ok) return "";
  return "needs its bytes in hex (an even number of hex digits, at most " + std::to_string(2 * length) + ")";
}

}  // namespace

std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

Json field_json(const FieldDesc& fd, int16_t handle) {
  uint8_t buf[FIELD_BUFFER] = {};
  if (fld_get(fd.group, fd.field_number, buf, handle) != 0) return nullptr;
  const char* text = static_cast<const char*>(static_cast<const void*>(buf));
  switch (fd.type) {
    case 'D':
    case 'F': {
      // JSON has no infinities and no NaN: such a value is null.
      const double d = stored<double>(buf);
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case 'I':
      return stored<int16_t>(buf);
    case 'J':
    case 'L':
      return stored<int32_t>(buf);
    case 'T':
      // Up to its terminator, as a program reads it.
      return bytes_to_utf8(std::string(text, strnlen(text, fd.length)));
    default:
      break;
  }
  if (byte_as_number(fd.type, fd.length)) return buf[0];
  if (doubles_as_list(fd.type, fd.length)) {
    Json values = Json::array();
    for (size_t at = 0; at < fd.length; at += DOUBLE_SIZE) {
      const double d = get_le_double(buf + at);
      // JSON has no infinities and no NaN: the field then shows in hex.
      if (!std::isfinite(d)) return to_hex(buf, fd.length);
      values.push_back(d);
    }
    return values;
  }
  return to_hex(buf, fd.length);
}

Json group_json(int16_t handle, uint8_t group) {
  Json fields = Json::object();
  for (const FieldDesc* fd = dict_fields(handle); fd != nullptr && fd->group != FD_END_GROUP; ++fd) {
    if (fd->group != group) continue;
    const std::string key = std::to_string(fd->field_number);
    // When the dictionary lists a number twice in the group, the first descriptor decides the form
    // shown.
    if (!fields.contains(key)) fields[key] = field_json(*fd, handle);
  }
  return fields;
}

std::string field_value_problem(char type, uint8_t length, const Json& value) {
  switch (type) {
    case 'D':
    case 'F':
      if (!value.is_number()) return "needs a number";
      if (type == 'F' && (value.get<double>() > FIXED_POINT_HIGH || value.get<double>() < FIXED_POINT_LOW))
        return "holds at most " + std::to_string(FIXED_POINT_HIGH) + " either way";
      return "";
    case 'I':
    case 'J':
    case 'L':
    case FIELD_BYTE: {
      // A one-byte "B" takes 255 or "ff"; a longer one takes only hex, so a number given for it is
      // refused by hex_problem.
      if (type == FIELD_BYTE && (!byte_as_number(type, length) || value.is_string())) return hex_problem(value, length);
      if (type == 'J' && value.is_string()) {
        int32_t days = 0;
        if (!date_text_days(value.get<std::string>(), &days))
          return "needs a day number or a date MM/DD/YY (1900s) or MM.DD.YY (2000s)";
        return "";
      }
      const int64_t low = type == FIELD_BYTE ? 0
                          : type == 'I'      ? std::numeric_limits<int16_t>::min()
                                             : std::numeric_limits<int32_t>::min();
      const int64_t high = type == FIELD_BYTE ? 255
                           : type == 'I'      ? std::numeric_limits<int16_t>::max()
                                              : std::numeric_limits<int32_t>::max();
      // The unsigned test must come before get<int64_t>: 18446744073709551615 would turn into -1
      // there and pass the range check. A number written 5.0 is a floating one and is refused.
      if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{1} << 62))
        return "needs a whole number";
      const int64_t v = value.get<int64_t>();
      if (v < low || v > high) return "holds " + std::to_string(low) + " to " + std::to_string(high);
      return "";
    }
    case FIELD_DOUBLE_ARRAY: {
      if (!doubles_as_list(type, length) || value.is_string()) return hex_problem(value, length);
      const size_t count = length / DOUBLE_SIZE;
      if (!value.is_array()) return "needs a list of numbers, or its bytes in hex";
      // A shorter list is fine, since put_field_json leaves the rest 0: a 16-byte field takes
      // none, one or two numbers, not three.
      if (value.size() > count) return "holds " + std::to_string(count) + " numbers, not " + std::to_string(value.size());
      for (size_t i = 0; i < value.size(); ++i)
        if (!value[i].is_number()) return "needs a list of numbers (item " + std::to_string(i) + " is not one)";
      return "";
    }
    case 'T': {
      std::string bytes;
      if (!value.is_string() || !utf8_to_bytes(value.get<std::string>(), &bytes))
        return "needs a text of Latin-1 characters";
      // The converted bytes are counted, not the UTF-8 ones: "é" is two bytes in UTF-8 but one
      // here. A text that fills the field exactly passes.
      if (bytes.size() > length)
        return "holds " + std::to_string(length) + " characters, not " + std::to_string(bytes.size());
      // field_json shows a text only up to its first NUL, so whatever followed one would be lost
      // from view.
      if (bytes.find('\0') != std::string::npos) return "cannot hold a NUL";
      return "";
    }
    default:
      return hex_problem(value, length);
  }
}

std::string put_field_json(const FieldDesc& fd, const Json& value, int16_t handle, bool keep_equal) {
  const std::string which = "field " + std::to_string(fd.field_number);
  // What the field shows, given back: its bytes stay, whatever the system's
  // conversion of the value would make of them (rounding, padding).
  if (keep_equal && value == field_json(fd, handle)) return "";
  // The conversions below depend on this check: get throws on a value of the wrong kind, and the
  // copies into buf rely on the lengths tested here.
  if (std::string why = field_value_problem(fd.type, fd.length, value); !why.empty())
    return which + " (type " + fd.type + ") " + why;
  uint8_t buf[FIELD_BUFFER] = {};
  // A raw field given in hex: its bytes, the rest of the field zero.
  const bool hex = value.is_string() && fd.type != 'T' && fd.type != 'J';
  // The '\0' sends a hex string to the default branch whatever the type letter. Strings for "T"
  // and "J" are left out because they are a text and a date.
  switch (hex ? '\0' : fd.type) {
    case 'D':
    case 'F': {
      const double d = value.get<double>();
      std::memcpy(buf, &d, sizeof d);
      break;
    }
    case FIELD_BYTE:
      buf[0] = static_cast<uint8_t>(value.get<int64_t>());
      break;
    case 'I': {
      const auto n = static_cast<int16_t>(value.get<int64_t>());
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case 'J':
    case 'L': {
      int32_t n = 0;
      if (value.is_string())
        (void)date_text_days(value.get<std::string>(), &n);
      else
        n = static_cast<int32_t>(value.get<int64_t>());
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case FIELD_DOUBLE_ARRAY: {
      const size_t count = fd.length / DOUBLE_SIZE;
      // In a 16-byte field, [1.5] fills bytes 0 to 7 and leaves bytes 8 to 15 zero.
      for (size_t i = 0; i < value.size(); ++i) put_le_double(buf + DOUBLE_SIZE * i, value[i].get<double>());
      // Numbers not given are 0; bytes beyond the last whole double are kept.
      std::memcpy(buf + DOUBLE_SIZE * count, fd_value(&fd) + DOUBLE_SIZE * count, fd.length - DOUBLE_SIZE * count);
      break;
    }
    case 'T': {
      std::string bytes;
      (void)utf8_to_bytes(value.get<std::string>(), &bytes);
      std::memcpy(buf, bytes.data(), bytes.size());
      break;
    }
    default: {
      const std::string h = value.get<std::string>();
      // The even digit count guarantees that h[i + 1] exists; "1f" gives 1 * 16 + 15 = 31.
      for (size_t i = 0; i < h.size(); i += 2)
        buf[i / 2] = static_cast<uint8_t>(hex_digit(h[i]) * 16 + hex_digit(h[i + 1]));
    }
  }
  const int16_t rc = fld_put(fd.group, fd.field_number, buf, handle);
  return rc == 0 ? "" : which + ": " + result_text(rc);
}

}  // namespace tvadm
