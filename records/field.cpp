// Field access and the stored forms of values (table in records/field.h).
#include "records/field.h"

#include <bit>
#include <cmath>

#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"

namespace {

constexpr int AMOUNT_DECIMALS = 4;
constexpr double HUNDREDTH = 0.01;
constexpr double HUNDRED = 100.0;
constexpr double TWO_POW_63 = 9223372036854775808.0;

// Bytes a type's stored form needs; 0 for the types stored at any length.
uint8_t stored_size(char type) {
  switch (type) {
    case 'D':
      return 8;
    case 'F':
    case 'J':
    case 'L':
      return 4;
    case 'I':
      return 2;
    default:
      return 0;
  }
}

double round4(double x) {
  round_decimal(&x, AMOUNT_DECIMALS, ROUND_NEAREST);
  return x;
}

// Truncation toward zero into 32 bits the way the machine's conversion did
// it: through a 64-bit integer, of which the low half is kept; a value
// beyond 64 bits (or not a number) gives the integer indefinite, whose low
// half is 0.
int32_t truncate_to_int32(double x) {
  if (!(std::fabs(x) < TWO_POW_63)) return 0;
  const auto wide = static_cast<int64_t>(x);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// The field's descriptor when it can be used: it exists, lies in a record
// buffer and is long enough for its type. A field of a file without a
// buffer, or a numeric field shorter than its type (a dictionary error),
// counts as missing, so that nothing beyond the field is read or written.
bool usable(const FieldDesc* fd) {
  return fd != nullptr && fd_value(fd) != nullptr && fd->length >= stored_size(fd->type);
}

FieldDesc* usable_field(int16_t group, uint16_t field_number, int16_t handle) {
  FieldDesc* fd = fld_find(group, field_number, handle);
  return usable(fd) ? fd : nullptr;
}

}  // namespace

FieldDesc* fld_find(int16_t group, uint16_t field_number, int16_t handle) {
  return dict_field_find(group, field_number, handle);
}

int16_t fld_get(int16_t group, uint16_t field_number, void* buffer, int16_t handle) {
  const FieldDesc* fd = usable_field(group, field_number, handle);
  if (fd == nullptr) return report_error(FLD_GET_PLACE, FLD_MISSING, data_file_name(handle));
  const uint8_t* value = fd_value(fd);
  switch (fd->type) {
    case 'D': {
      const double x = get_le_double(value);
      bytes_copy(buffer, &x, sizeof x);
      break;
    }
    case 'F': {
      const auto n = static_cast<int32_t>(get_be32(value));
      double x = round4(static_cast<double>(n) * HUNDREDTH);
      x = round4(x * HUNDREDTH);
      bytes_copy(buffer, &x, sizeof x);
      break;
    }
    case 'I': {
      const auto n = static_cast<int16_t>(get_be16(value));
      bytes_copy(buffer, &n, sizeof n);
      break;
    }
    case 'J':
    case 'L': {
      const auto n = static_cast<int32_t>(get_be32(value));
      bytes_copy(buffer, &n, sizeof n);
      break;
    }
    case 'T':
      bytes_copy(buffer, value, fd->length);
      static_cast<char*>(buffer)[fd->length] = '\0';
      break;
    default:
      bytes_copy(buffer, value, fd->length);
  }
  return 0;
}

int16_t fld_put(int16_t group, uint16_t field_number, const void* buffer, int16_t handle) {
  FieldDesc* fd = usable_field(group, field_number, handle);
  if (fd == nullptr) return report_error(FLD_PUT_PLACE, FLD_MISSING, data_file_name(handle));
  uint8_t* value = fd_value(fd);
  const uint8_t length = fd->length;

  // The stored form is built whole before anything is compared or stored;
  // bytes of the field beyond its type's form keep their contents.
  uint8_t stored[256];
  bytes_copy(stored, value, length);
  switch (fd->type) {
    case 'D': {
      double x = 0;
      bytes_copy(&x, buffer, sizeof x);
      put_le_double(stored, round4(x));
      break;
    }
    case 'F': {
      double x = 0;
      bytes_copy(&x, buffer, sizeof x);
      x = round4(x);
      x = round4(HUNDRED * x);
      x = round4(HUNDRED * x);
      put_be32(stored, static_cast<uint32_t>(truncate_to_int32(x)));
      break;
    }
    case 'I': {
      int16_t n = 0;
      bytes_copy(&n, buffer, sizeof n);
      put_be16(stored, static_cast<uint16_t>(n));
      break;
    }
    case 'J':
    case 'L': {
      int32_t n = 0;
      bytes_copy(&n, buffer, sizeof n);
      put_be32(stored, static_cast<uint32_t>(n));
      break;
    }
    case 'T': {
      const char* text = static_cast<const char*>(buffer);
      int i = 0;
      for (; i < length && text[i] != '\0'; ++i) stored[i] = static_cast<uint8_t>(text[i]);
      for (; i < length; ++i) stored[i] = ' ';
      break;
    }
    default:
      bytes_copy(stored, buffer, length);
  }

  uint8_t* saved = fd_saved(fd);
  if (saved != nullptr && (fd->track == 'N' || fd->track == 'Y'))
    fd->track = bytes_compare(stored, saved, length) != 0 ? 'Y' : 'N';
  bytes_copy(value, stored, length);
  return 0;
}

uint16_t fld_caller_size(const FieldDesc* fd) {
  if (!usable(fd)) return 0;
  switch (fd->type) {
    case 'D':
    case 'F':
      return sizeof(double);
    case 'I':
      return sizeof(int16_t);
    case 'J':
    case 'L':
      return sizeof(int32_t);
    case 'T':
      return static_cast<uint16_t>(fd->length + 1);
    default:
      return fd->length;
  }
}

int16_t fld_get_sized(int16_t group, uint16_t field_number, void* buffer, size_t size, int16_t handle) {
  const uint16_t needed = fld_caller_size(usable_field(group, field_number, handle));
  if (needed == 0 || needed > size) return report_error(FLD_GET_PLACE, FLD_MISSING, data_file_name(handle));
  return fld_get(group, field_number, buffer, handle);
}

int16_t fld_put_sized(int16_t group, uint16_t field_number, const void* buffer, size_t size, int16_t handle) {
  const FieldDesc* fd = usable_field(group, field_number, handle);
  if (fd != nullptr && fd->type == 'T') {
    // The put stops at the terminator or the field's length; one within
    // the buffer is supplied here when the caller's text has none.
    char text[256] = {};
    const auto* given = static_cast<const char*>(buffer);
    size_t n = 0;
    while (n < size && n < fd->length && given[n] != '\0') ++n;
    bytes_copy(text, given, n);
    return fld_put(group, field_number, text, handle);
  }
  const uint16_t needed = fld_caller_size(fd);
  if (needed == 0 || needed > size) return report_error(FLD_PUT_PLACE, FLD_MISSING, data_file_name(handle));
  return fld_put(group, field_number, buffer, handle);
}
