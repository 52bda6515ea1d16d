// Field values of the deduction steps' records in the form the steps work
// with, whichever stored form the installation's dictionary gives a field
// (a one-byte or raw numeric field counts as an unsigned byte). A missing
// field reads as 0 or blank; fld_get has reported it.
#pragma once

#include <cstddef>
#include <cstdint>

double ded_double(int16_t file, uint16_t field);
int16_t ded_int16(int16_t file, uint16_t field);
int32_t ded_int32(int16_t file, uint16_t field);
uint8_t ded_byte(int16_t file, uint16_t field);
// The first character of a character field.
char ded_char(int16_t file, uint16_t field);
// A text field into out (size bytes, always terminated, cut when longer).
void ded_text(int16_t file, uint16_t field, char* out, size_t size);

// True when text holds nothing but spaces.
bool ded_blank(const char* text);
