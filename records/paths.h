// The path table UTPATHTB.DAT (AUSER directory): record 0 the FileHeader,
// records 1..high_water 52-byte directory prefixes, NUL-terminated, each
// ending in a path separator. The dictionary and the company data sets name
// directories by their entry number (1..255).
#pragma once

#include <cstdint>

constexpr uint16_t PATH_RECORD_SIZE = 52;
constexpr const char* PATH_TABLE_NAME = "UTPATHTB.DAT";
constexpr int16_t PATH_PLACE = 87;

// out (at least PATH_RECORD_SIZE bytes): the prefix of entry index. 0, -1
// when index is 0 or beyond the table, or a reported service result.
int16_t path_get(int16_t index, char* out);
// Creates an empty path table (exclusively) and leaves it open in *handle.
int16_t path_table_create(int16_t* handle);
