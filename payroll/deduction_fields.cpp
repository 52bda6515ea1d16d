// Field values of the deduction steps in the steps' own forms.
#include "payroll/deduction_fields.h"

#include "payroll/pay_state.h"
#include "records/dict.h"
#include "records/field.h"
#include "services/bytes.h"

namespace {

// Room for the caller's form of any field (255 bytes and a terminator).
constexpr int FIELD_ROOM = 257;

double field_value(int16_t file, uint16_t field) {
  const int16_t handle = pay_handle(file);
  uint8_t room[FIELD_ROOM] = {};
  if (fld_get(GROUP_DATA, field, room, handle) != 0) return 0.0;
  const FieldDesc* fd = fld_find(GROUP_DATA, field, handle);
  if (fd == nullptr) return 0.0;
  switch (fd->type) {
    case 'D':
    case 'F': {
      double x = 0;
      bytes_copy(&x, room, sizeof x);
      return x;
    }
    case 'I': {
      int16_t n = 0;
      bytes_copy(&n, room, sizeof n);
      return n;
    }
    case 'J':
    case 'L': {
      int32_t n = 0;
      bytes_copy(&n, room, sizeof n);
      return n;
    }
    default:
      return room[0];
  }
}

}  // namespace

double ded_double(int16_t file, uint16_t field) { return field_value(file, field); }

int16_t ded_int16(int16_t file, uint16_t field) {
  return static_cast<int16_t>(field_value(file, field));
}

int32_t ded_int32(int16_t file, uint16_t field) {
  return static_cast<int32_t>(field_value(file, field));
}

uint8_t ded_byte(int16_t file, uint16_t field) {
  return static_cast<uint8_t>(field_value(file, field));
}

char ded_char(int16_t file, uint16_t field) {
  char room[FIELD_ROOM] = {};
  fld_get(GROUP_DATA, field, room, pay_handle(file));
  return room[0];
}

void ded_text(int16_t file, uint16_t field, char* out, size_t size) {
  if (size == 0) return;
  char room[FIELD_ROOM] = {};
  fld_get(GROUP_DATA, field, room, pay_handle(file));
  size_t n = 0;
  while (n + 1 < size && n < FIELD_ROOM - 1 && room[n] != '\0') {
    out[n] = room[n];
    ++n;
  }
  out[n] = '\0';
}

bool ded_blank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text != ' ') return false;
  }
  return true;
}
