// Program 15's check of the payroll dictionary, once its files are open.
//
// The calculation reads some fields straight into places of its own (a
// double, a 32-bit number, a byte, a 7-byte employee number), and fld_get
// and fld_put move as many bytes as the dictionary says the field takes. A
// dictionary that gives such a field another type or a greater length would
// have them read or write past that place, so it is refused before any
// record is touched. Fields read through the payroll field readers
// (payroll/line_fields.h) take any stored type and length; of those only
// their being there, and usable, is checked.
#pragma once

#include <cstddef>
#include <cstdint>

// The message that refuses the dictionary ("The file %s cannot be used."),
// and the place it is reported from.
constexpr int16_t FIELD_CHECK_REFUSED = 120;
constexpr int16_t FIELD_CHECK_PLACE = 167;

// 0 when every field program 15 uses is in the open files' dictionary with
// a type and length the program was built for. Otherwise the first field
// that is not is reported once (its data file and field number, e.g.
// "TVPR0113.DAT field 268") and FIELD_CHECK_REFUSED is returned. Needs
// pay_handles filled by dict_open_files.
int16_t pay_fields_check();

// The same check without the report: 0, or FIELD_CHECK_REFUSED with the
// first field that does not suit named in text (size bytes, terminated).
int16_t pay_fields_refused(char* text, size_t size);
