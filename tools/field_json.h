// Field values of a record buffer as JSON, the way a program sees them
// through fld_get and fld_put: numbers for the numeric types, texts for "T",
// and for any other letter (raw bytes) the bytes in hex at the field's full
// length. Two raw letters have a form of the tool's own where their length
// suits it: a "B" of one byte is a number 0..255, an "A" of whole doubles a
// list of numbers (little-endian doubles, 8 bytes each; in hex when one of
// them is no number JSON can hold). Either is also taken in hex.
//
// A value a put gives that equals what the field shows leaves the field's
// bytes as they are, so that what get prints, put back, changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "records/dict.h"

namespace tvadm {

using Json = nlohmann::ordered_json;

// Type letters the tool reads and writes beside those of the run time.
constexpr char FIELD_BYTE = 'B';          // one unsigned byte (length 1)
constexpr char FIELD_DOUBLE_ARRAY = 'A';  // length / 8 little-endian doubles (length a multiple of 8)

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
// fld_put; "" or what is wrong with the value (nothing stored then). With
// keep_equal a value equal to the field's shown value stores nothing.
std::string put_field_json(const FieldDesc& fd, const Json& value, int16_t handle, bool keep_equal = false);

}  // namespace tvadm
