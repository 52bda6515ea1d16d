// Program 15's process-wide state: the open payroll files, the control
// values, the run parameters, and what the calculation steps of one pay
// record hand each other. Nothing here is re-entrant: one station, one run.
#pragma once

#include <cstdint>

// Payroll file numbers (the dictionary's), also indexes of pay_handles.
constexpr int16_t PF_EMPLOYEE = 1;
constexpr int16_t PF_DEPARTMENT = 2;  // opened, not used by the calculation
constexpr int16_t PF_EARNINGS_CODE = 5;
constexpr int16_t PF_DEDUCTION_CODE = 6;
constexpr int16_t PF_TAX_TABLE = 7;
constexpr int16_t PF_CHEQUE = 8;  // opened, not used by the calculation
constexpr int16_t PF_ASSIGNMENT = 9;
constexpr int16_t PF_ASSIGNMENT_INDEX = 10;
constexpr int16_t PF_PAY = 13;
constexpr int16_t PF_PAY_LINE = 14;
constexpr int16_t PF_PAY_INDEX = 15;
constexpr int16_t PF_YTD = 16;
constexpr int16_t PF_PAY_HISTORY = 17;  // opened, not used by the calculation
constexpr int PAY_FILE_SLOTS = 18;  // file numbers 0 to 17

constexpr int16_t GROUP_CONTROL = 1;  // record 0's layout
constexpr int16_t GROUP_DATA = 2;     // data records' layout

constexpr uint8_t CALCULATED_MARK = 1;

// The handle of each open payroll file by its number; -1 when not open.
extern int16_t pay_handles[PAY_FILE_SLOTS];
inline int16_t pay_handle(int16_t file) {
  return file >= 0 && file < PAY_FILE_SLOTS ? pay_handles[file] : static_cast<int16_t>(-1);
}

// The payroll control values, read once from group 1 of file 1, record 0.
constexpr int DECIMAL_CLASSES = 8;
constexpr int REDUCTION_VALUES = 20;  // 10 pairs of (deduction code, kind mask)
struct PayControl {
  uint8_t decimals[DECIMAL_CLASSES];  // starts 2,2,2,2,2,2,2,0; fields 18, 29, 19, -, 20
  uint8_t hours_minutes;              // field 26: hour quantities held as hours.minutes
  uint8_t field27;
  double hourly_minimum;              // field 28
  uint8_t base_periods;               // field 21, 52 when 0
  uint8_t hours_per_day;              // field 24, 8 when 0
  char keep_reductions;               // field 370
  int16_t reductions[REDUCTION_VALUES];  // fields 371 to 390, zeros unless 370 is 'Y'
};
extern PayControl pay_control;
// Company setting ':' (data set offset 213): brackets apply their rate to the whole amount.
extern bool bracket_method;

// The five values bound to screen 1.
constexpr int EMPLOYEE_NO_SIZE = 7;  // 6 characters and the terminator
struct RunParameters {
  double first_date;  // day numbers held as doubles
  double last_date;
  char emp_first[EMPLOYEE_NO_SIZE];
  char emp_last[EMPLOYEE_NO_SIZE];
  char rate_rounding[2];  // "Y" or "N"
};
extern RunParameters run_parameters;

// Run state.
constexpr int PAY_KEY_SIZE = 80;
extern int32_t run_start;
extern int32_t run_end;
extern uint8_t key_buffer[PAY_KEY_SIZE];
extern int16_t key_length;
extern int32_t pay_recno;
extern int32_t last_read[PAY_FILE_SLOTS];

// Per pay record, set before its steps.
extern int16_t no_earnings_read;
extern int16_t no_class;
extern int16_t no_tags;
extern int16_t no_reference;
extern uint8_t makeup_seen;
extern double annual_factor;

// Results of the earnings step kept for the later steps.
extern double gross;
extern double separate_total;
extern double noncash_total;
extern double makeup;
extern double emp_rate;

// Set by the steps before line_add and line_sums.
constexpr int EXEMPT_CODES = 16;
extern int32_t cur_reference;
extern uint8_t cur_class;
extern uint8_t cur_group;
extern uint8_t cur_group_level;
extern int16_t cur_exempt[EXEMPT_CODES];
extern uint8_t cur_kind;
extern int16_t cur_side;
extern int16_t cur_code;  // the deduction code being calculated

// The first failure met while the current pay was calculated (a pay record
// or line that could not be read or written): the pay is put back and the
// run ends on it. 0 none; cleared before each pay.
extern int16_t pay_fault;
inline void pay_fault_note(int16_t code) {
  if (pay_fault == 0) pay_fault = code;
}

// Everything above back to its start-of-process value (tests, program start).
void pay_state_reset();
