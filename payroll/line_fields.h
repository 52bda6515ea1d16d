// Field access for the payroll steps, by payroll file number, in the
// data-record layout. The values are taken whatever stored type the
// dictionary gives a field (16- or 32-bit integer, amount, one character or
// raw bytes), so that a flag held as a one-character text and one held as a
// byte read alike; a one-byte or raw numeric field counts as an unsigned
// byte. Texts go through buffers of the largest field length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payroll/pay_state.h"
#include "records/field.h"
#include "records/record_ops.h"

// A field of at most 255 bytes, its terminator and a spare byte.
constexpr size_t FIELD_TEXT_SIZE = 257;

// Integer, amount, character or first byte of a field; 0 when the field is
// missing (reported). An amount read as an integer loses its fraction; an
// integer read as an amount is the integer.
int32_t pf_get_int(int16_t file, uint16_t field);
void pf_put_int(int16_t file, uint16_t field, int32_t value);
double pf_get_double(int16_t file, uint16_t field);
void pf_put_double(int16_t file, uint16_t field, double value);
// The field's text, or its raw bytes, into text (FIELD_TEXT_SIZE bytes,
// zero-filled first): a text field's length characters and a NUL.
void pf_get_text(int16_t file, uint16_t field, char* text);
void pf_put_text(int16_t file, uint16_t field, const char* text);
// The field's text into out (size bytes, always terminated, cut when
// longer); empty when the field is missing (reported).
void pf_get_text(int16_t file, uint16_t field, char* out, size_t size);
// The first byte of the field's value as fld_get gives it (a character
// field's first character); 0 when the field is missing (reported).
char pf_get_char(int16_t file, uint16_t field);
// The first width bytes of the field's text (a text field's stored bytes),
// zeros beyond the field.
void pf_get_bytes(int16_t file, uint16_t field, uint8_t* out, size_t width);

// An amount rounded to the cent, as every step rounds money.
double round_money(double x);

// rec_op in group 2 of a payroll file, on a copy of the record number.
int16_t pf_rec_op(int16_t file, int32_t record, char mode);

// True when the text is empty or spaces within its first width characters.
bool text_blank(const char* text, size_t width);

// A walk along a chain of records that ends at a record it has already
// passed: the record numbers are checked the way Brent's cycle search does
// it, with no further reads and no table of the records seen.
struct ChainWalk {
  int16_t file;
  int16_t place;
  int32_t mark = 0;
  int64_t power = 1;
  int64_t length = 0;
  bool started = false;
  bool looped = false;
};
// True when record may be read next; false (reported once, with the file's
// name) when the chain has come back to a record it passed before.
bool chain_visit(ChainWalk* walk, int32_t record);
