// Field access by payroll file number and the guard of chain walks.
#include "payroll/line_fields.h"

#include <cstring>

#include "dialogs/messages.h"
#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"

namespace {

// The message that says a file is damaged and cannot be used.
constexpr int16_t MSG_FILE_DAMAGED = 120;

const FieldDesc* field_of(int16_t file, uint16_t field) {
  return fld_find(GROUP_DATA, field, pay_handle(file));
}

}  // namespace

int32_t pf_get_int(int16_t file, uint16_t field) {
  const int16_t handle = pay_handle(file);
  const FieldDesc* fd = field_of(file, field);
  if (fd == nullptr) {
    uint8_t scratch[FIELD_TEXT_SIZE] = {};
    fld_get(GROUP_DATA, field, scratch, handle);  // reports the missing field
    return 0;
  }
  switch (fd->type) {
    case 'I': {
      int16_t v = 0;
      fld_get(GROUP_DATA, field, &v, handle);
      return v;
    }
    case 'J':
    case 'L': {
      int32_t v = 0;
      fld_get(GROUP_DATA, field, &v, handle);
      return v;
    }
    case 'D':
    case 'F': {
      double v = 0.0;
      fld_get(GROUP_DATA, field, &v, handle);
      return static_cast<int32_t>(v);
    }
    default: {
      uint8_t bytes[FIELD_TEXT_SIZE] = {};
      fld_get(GROUP_DATA, field, bytes, handle);
      return bytes[0];
    }
  }
}

void pf_put_int(int16_t file, uint16_t field, int32_t value) {
  const int16_t handle = pay_handle(file);
  const FieldDesc* fd = field_of(file, field);
  if (fd == nullptr) {
    const uint8_t zeros[FIELD_TEXT_SIZE] = {};
    fld_put(GROUP_DATA, field, zeros, handle);  // reports the missing field
    return;
  }
  switch (fd->type) {
    case 'I': {
      const auto v = static_cast<int16_t>(value);
      fld_put(GROUP_DATA, field, &v, handle);
      return;
    }
    case 'J':
    case 'L':
      fld_put(GROUP_DATA, field, &value, handle);
      return;
    case 'D':
    case 'F': {
      const double v = value;
      fld_put(GROUP_DATA, field, &v, handle);
      return;
    }
    default: {
      // One byte (or character) holds the value; the rest of the field is
      // kept as it is.
      uint8_t bytes[FIELD_TEXT_SIZE] = {};
      fld_get(GROUP_DATA, field, bytes, handle);
      bytes[0] = static_cast<uint8_t>(value);
      if (fd->type == 'T' && bytes[0] == 0) bytes[0] = ' ';
      fld_put(GROUP_DATA, field, bytes, handle);
      return;
    }
  }
}

double pf_get_double(int16_t file, uint16_t field) {
  const FieldDesc* fd = field_of(file, field);
  if (fd != nullptr && fd->type != 'D' && fd->type != 'F') return pf_get_int(file, field);
  double v = 0.0;
  fld_get(GROUP_DATA, field, &v, pay_handle(file));
  return v;
}

void pf_put_double(int16_t file, uint16_t field, double value) {
  const FieldDesc* fd = field_of(file, field);
  if (fd != nullptr && fd->type != 'D' && fd->type != 'F') {
    pf_put_int(file, field, static_cast<int32_t>(value));
    return;
  }
  fld_put(GROUP_DATA, field, &value, pay_handle(file));
}

void pf_get_text(int16_t file, uint16_t field, char* text) {
  bytes_fill(text, 0, FIELD_TEXT_SIZE);
  fld_get(GROUP_DATA, field, text, pay_handle(file));
}

void pf_get_text(int16_t file, uint16_t field, char* out, size_t size) {
  if (size == 0) return;
  char text[FIELD_TEXT_SIZE];
  pf_get_text(file, field, text);
  const size_t n = strnlen(text, size - 1 < FIELD_TEXT_SIZE - 1 ? size - 1 : FIELD_TEXT_SIZE - 1);
  bytes_copy(out, text, n);
  out[n] = '\0';
}

char pf_get_char(int16_t file, uint16_t field) {
  char text[FIELD_TEXT_SIZE];
  pf_get_text(file, field, text);
  return text[0];
}

void pf_put_text(int16_t file, uint16_t field, const char* text) {
  // A raw field takes its whole length from the buffer: never read beyond
  // the caller's text.
  char bytes[FIELD_TEXT_SIZE] = {};
  bytes_copy(bytes, text, strnlen(text, FIELD_TEXT_SIZE - 1));
  fld_put(GROUP_DATA, field, bytes, pay_handle(file));
}

void pf_get_bytes(int16_t file, uint16_t field, uint8_t* out, size_t width) {
  char text[FIELD_TEXT_SIZE];
  pf_get_text(file, field, text);
  const FieldDesc* fd = field_of(file, field);
  const size_t length = fd == nullptr ? 0 : fd->length;
  bytes_fill(out, 0, width);
  bytes_copy(out, text, length < width ? length : width);
}

int16_t pf_rec_op(int16_t file, int32_t record, char mode) {
  int32_t number = record;
  const int16_t rc = rec_op(GROUP_DATA, &number, pay_handle(file), mode);
  // The pay's own records: a read that fails cuts a list short, and a
  // pay is never calculated from that.
  if (rc != 0 && (file == PF_PAY || file == PF_PAY_LINE)) pay_fault_note(rc);
  return rc;
}

bool text_blank(const char* text, size_t width) {
  for (size_t i = 0; i < width && text[i] != '\0'; ++i)
    if (text[i] != ' ') return false;
  return true;
}

bool chain_visit(ChainWalk* walk, int32_t record) {
  if (walk->looped) return false;
  if (!walk->started) {
    walk->started = true;
    walk->mark = record;
    return true;
  }
  if (record == walk->mark) {
    walk->looped = true;
    report_error(walk->place, MSG_FILE_DAMAGED, data_file_name(pay_handle(walk->file)));
    return false;
  }
  if (++walk->length == walk->power) {
    walk->mark = record;
    walk->power *= 2;
    walk->length = 0;
  }
  return true;
}

double round_money(double x) {
  round_decimal(&x, 2, ROUND_NEAREST);
  return x;
}
