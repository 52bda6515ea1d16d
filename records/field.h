// Field access: programs read and write the fields of an open file's record
// buffer by field number, never its bytes. fld_get and fld_put convert
// between the form a program works with and the stored form, and fld_put
// keeps the change mark that tells a put which index keys to rebuild.
//
//  Stored forms (length bytes in the record image)
//  TYPE  STORED                                   CALLER'S BUFFER
//   D    IEEE double, 8 bytes little-endian       double
//   F    signed 32-bit big-endian, value x 10000  double
//   I    signed 16-bit big-endian                 int16_t
//   J    signed 32-bit big-endian                 int32_t
//   L    as J                                     int32_t
//   T    length characters, space padded, no NUL  text; a get needs length + 1
//   *    any other letter: length raw bytes       the same length bytes
//
// A numeric field longer than its type uses its first bytes; the rest of the
// field is kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/dict.h"

// A field that is not in the dictionary for the group.
constexpr int16_t FLD_MISSING = 35;
constexpr int16_t FLD_GET_PLACE = 51;
constexpr int16_t FLD_PUT_PLACE = 70;

// The file's first descriptor, in dictionary order, of the group (0: any)
// with the field number (0: any); nullptr when none is. With field number 0
// it is the group's first field, where the group's record image starts.
FieldDesc* fld_find(int16_t group, uint16_t field_number, int16_t handle);

// The field's value in the caller's form into buffer. 0, or FLD_MISSING
// (reported) and nothing changed.
int16_t fld_get(int16_t group, uint16_t field_number, void* buffer, int16_t handle);

// The caller's value in buffer stored into the record buffer, with the
// field's change mark kept. 0, or FLD_MISSING (reported) and nothing changed.
int16_t fld_put(int16_t group, uint16_t field_number, const void* buffer, int16_t handle);

// The bytes of a caller's buffer that fld_get fills for the field (a text's
// terminator counted) and the most that fld_put takes from it; 0 when the
// field cannot be used (no record buffer, or shorter than its type).
uint16_t fld_caller_size(const FieldDesc* fd);

// fld_get and fld_put through a caller's buffer of size bytes. The
// dictionary, not the caller, says how many bytes a field's form takes, and
// a damaged one can give any field any type and length: a field whose form
// does not fit the buffer counts as missing (FLD_MISSING, reported), and
// nothing is read or written. A text put takes the buffer's text up to its
// terminator or its size, whichever comes first.
int16_t fld_get_sized(int16_t group, uint16_t field_number, void* buffer, size_t size, int16_t handle);
int16_t fld_put_sized(int16_t group, uint16_t field_number, const void* buffer, size_t size, int16_t handle);
