// Field values of a record buffer as JSON, the way a program sees them
// through fld_get and fld_put: numbers for the numeric types and for bytes
// ("B", unsigned), texts for "T", a list of numbers for an array of
// little-endian doubles ("A", 8 bytes each), and the bytes in hex for any
// other letter (raw bytes).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "records/dict.h"

namespace tvadm {

using Json = nlohmann::ordered_json;

// Type letters the tool reads and writes beside those of the run time.
constexpr char FIELD_BYTE = 'B';          // one unsigned byte
constexpr char FIELD_DOUBLE_ARRAY = 'A';  // length / 8 little-endian doubles

// The bytes in lower-case hex, two digits a byte.
std::string to_hex(const uint8_t* p, size_t n);

// One field of the open file's buffer; null when fld_get refuses it.
Json field_json(const FieldDesc& fd, int16_t handle);
// The fields of one group of the record in the buffer, each number once, in
// the dictionary's order.
Json group_json(int16_t handle, uint8_t group);
// What is wrong with value for a field of this type and length ("needs a
// number"); "" when it suits. The checks of put_field_json, without a
// record buffer.
std::string field_value_problem(char type, uint8_t length, const Json& value);
// Stores value into the field of the buffer (its own group) through
// fld_put; "" or what is wrong with the value (nothing stored then).
std::string put_field_json(const FieldDesc& fd, const Json& value, int16_t handle);

}  // namespace tvadm
