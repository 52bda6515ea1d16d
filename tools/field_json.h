// Field values of a record buffer as JSON, the way a program sees them
// through fld_get: numbers for the numeric types, texts for the rest.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "records/dict.h"

namespace tvadm {

using Json = nlohmann::ordered_json;

// One field of the open file's buffer; null when fld_get refuses it.
Json field_json(const FieldDesc& fd, int16_t handle);
// The fields of one group of the record in the buffer, each number once, in
// the dictionary's order.
Json group_json(int16_t handle, uint8_t group);

}  // namespace tvadm
