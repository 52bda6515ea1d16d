// The payroll dictionary against the places program 15 reads its fields
// into (payroll/field_check.h).
#include "payroll/field_check.h"

#include "dialogs/messages.h"
#include "payroll/pay_state.h"
#include "records/dict.h"
#include "records/field.h"
#include "runtime/format.h"
#include "runtime/hooks.h"

namespace {

// What the program holds a field's value in.
enum class Form : uint8_t {
  kAny,         // the field readers' or a buffer of the longest field
  kDouble,      // a double: fld_get/fld_put straight into it
  kInt32,       // an int32_t
  kInt16,       // an int16_t (control values, through a 257-byte buffer)
  kByte,        // a uint8_t that fld_get fills: one raw byte, nothing more
  kChar,        // one character kept of a text or raw field
  kEmployeeNo,  // EMPLOYEE_NO_SIZE bytes: a text of at most 6 and its terminator
};

// Fields first to last of a file's group, all held the same way. A field
// held in more than one way is listed once, under its narrowest place.
struct FieldUse {
  int16_t file;
  uint8_t group;
  uint16_t first;
  uint16_t last;
  Form form;
};

constexpr FieldUse USES[] = {
    // Control record of the employee file, as the run loads pay_control.
    {PF_EMPLOYEE, GROUP_CONTROL, 18, 21, Form::kByte},
    {PF_EMPLOYEE, GROUP_CONTROL, 24, 24, Form::kByte},
    {PF_EMPLOYEE, GROUP_CONTROL, 26, 27, Form::kByte},
    {PF_EMPLOYEE, GROUP_CONTROL, 28, 28, Form::kDouble},
    {PF_EMPLOYEE, GROUP_CONTROL, 29, 29, Form::kByte},
    {PF_EMPLOYEE, GROUP_CONTROL, 370, 370, Form::kChar},
    {PF_EMPLOYEE, GROUP_CONTROL, 371, 390, Form::kInt16},
    // Employees: year-to-date chain, item bytes, direct part, base earnings.
    {PF_EMPLOYEE, GROUP_DATA, 8, 8, Form::kAny},
    {PF_EMPLOYEE, GROUP_DATA, 44, 47, Form::kAny},
    {PF_EMPLOYEE, GROUP_DATA, 68, 68, Form::kAny},
    {PF_EMPLOYEE, GROUP_DATA, 70, 73, Form::kAny},
    {PF_EMPLOYEE, GROUP_DATA, 76, 76, Form::kAny},
    // Earnings codes.
    {PF_EARNINGS_CODE, GROUP_DATA, 113, 113, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 116, 116, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 121, 130, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 146, 146, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 331, 332, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 358, 358, Form::kAny},
    {PF_EARNINGS_CODE, GROUP_DATA, 364, 369, Form::kAny},
    // Deduction codes.
    {PF_DEDUCTION_CODE, GROUP_DATA, 148, 149, Form::kAny},
    {PF_DEDUCTION_CODE, GROUP_DATA, 157, 158, Form::kAny},
    {PF_DEDUCTION_CODE, GROUP_DATA, 331, 333, Form::kAny},
    {PF_DEDUCTION_CODE, GROUP_DATA, 360, 362, Form::kAny},
    // Tax tables: percent, the items' fields, sources, method, brackets
    // (read through a buffer of the longest field), annual flags.
    {PF_TAX_TABLE, GROUP_DATA, 161, 201, Form::kAny},
    {PF_TAX_TABLE, GROUP_DATA, 204, 239, Form::kAny},
    {PF_TAX_TABLE, GROUP_DATA, 337, 344, Form::kAny},
    {PF_TAX_TABLE, GROUP_DATA, 353, 357, Form::kAny},
    // Assignments.
    {PF_ASSIGNMENT, GROUP_DATA, 243, 246, Form::kAny},
    {PF_ASSIGNMENT, GROUP_DATA, 259, 259, Form::kAny},
    {PF_ASSIGNMENT, GROUP_DATA, 350, 351, Form::kAny},
    // Pays: the walk and the earnings step read and write these directly.
    {PF_PAY, GROUP_DATA, 5, 5, Form::kInt32},
    {PF_PAY, GROUP_DATA, 8, 8, Form::kInt32},
    {PF_PAY, GROUP_DATA, 9, 9, Form::kAny},
    {PF_PAY, GROUP_DATA, 10, 10, Form::kInt32},
    {PF_PAY, GROUP_DATA, 11, 11, Form::kAny},
    {PF_PAY, GROUP_DATA, 16, 16, Form::kEmployeeNo},
    {PF_PAY, GROUP_DATA, 263, 263, Form::kAny},
    {PF_PAY, GROUP_DATA, 268, 272, Form::kDouble},
    {PF_PAY, GROUP_DATA, 274, 274, Form::kDouble},
    {PF_PAY, GROUP_DATA, 275, 275, Form::kInt32},
    {PF_PAY, GROUP_DATA, 276, 276, Form::kByte},
    // Pay lines: the chain link and the two amounts directly, the rest
    // through the readers and buffers of the longest field.
    {PF_PAY_LINE, GROUP_DATA, 5, 5, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 6, 6, Form::kInt32},
    {PF_PAY_LINE, GROUP_DATA, 7, 7, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 16, 16, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 48, 49, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 279, 290, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 291, 292, Form::kDouble},
    {PF_PAY_LINE, GROUP_DATA, 325, 325, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 400, 400, Form::kAny},
    {PF_PAY_LINE, GROUP_DATA, 404, 404, Form::kAny},
    // Year-to-date records.
    {PF_YTD, GROUP_DATA, 6, 6, Form::kAny},
    {PF_YTD, GROUP_DATA, 294, 294, Form::kAny},
    {PF_YTD, GROUP_DATA, 299, 300, Form::kAny},
};

bool numeric_type(char type) {
  return type == 'D' || type == 'F' || type == 'I' || type == 'J' || type == 'L';
}

// True when the field, as the dictionary gives it, fits the place.
bool suits(const FieldDesc* fd, Form form) {
  // 0: missing, without a record buffer, or shorter than its type.
  // A numeric type's size is its form's: the type alone says whether it fits.
  const uint16_t size = fld_caller_size(fd);
  if (size == 0) return false;
  const char type = fd->type;
  switch (form) {
    case Form::kAny:
      return true;
    case Form::kDouble:
      return type == 'D' || type == 'F';
    case Form::kInt32:
      return type == 'J' || type == 'L';
    case Form::kInt16:
      return type == 'I';
    case Form::kByte:
      return !numeric_type(type) && type != 'T' && size == 1;
    case Form::kChar:
      return !numeric_type(type);
    case Form::kEmployeeNo:
      return type == 'T' && size <= EMPLOYEE_NO_SIZE;
  }
  return false;
}

// The data file and the field, as the report names them.
void name_field(int16_t file, uint16_t field, char* text, size_t size) {
  const int16_t handle = pay_handle(file);
  if (dict_entry_valid(handle)) {
    xsprintf_n(text, size, "%s field %d", data_file_name(handle), static_cast<int>(field));
  } else {
    xsprintf_n(text, size, "%d (not open) field %d", static_cast<int>(file), static_cast<int>(field));
  }
}

}  // namespace

int16_t pay_fields_refused(char* text, size_t size) {
  if (size > 0) text[0] = '\0';
  for (const FieldUse& use : USES) {
    for (uint32_t field = use.first; field <= use.last; ++field) {
      const auto number = static_cast<uint16_t>(field);
      if (suits(fld_find(use.group, number, pay_handle(use.file)), use.form)) continue;
      if (size > 0) name_field(use.file, number, text, size);
      return FIELD_CHECK_REFUSED;
    }
  }
  return 0;
}

int16_t pay_fields_check() {
  char text[48];
  const int16_t rc = pay_fields_refused(text, sizeof text);
  return rc == 0 ? 0 : report_error(FIELD_CHECK_PLACE, rc, text);
}
