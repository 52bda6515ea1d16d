// Program 15's process-wide state.
#include "payroll/pay_state.h"

int16_t pay_handles[PAY_FILE_SLOTS];
PayControl pay_control;
bool bracket_method;
RunParameters run_parameters;

int32_t run_start;
int32_t run_end;
uint8_t key_buffer[PAY_KEY_SIZE];
int16_t key_length;
int32_t pay_recno;
int32_t last_read[PAY_FILE_SLOTS];

int16_t no_earnings_read;
int16_t no_class;
int16_t no_tags;
int16_t no_reference;
uint8_t makeup_seen;
double annual_factor;

double gross;
double separate_total;
double noncash_total;
double makeup;
double emp_rate;

int32_t cur_reference;
uint8_t cur_class;
uint8_t cur_group;
uint8_t cur_group_level;
int16_t cur_exempt[EXEMPT_CODES];
uint8_t cur_kind;
int16_t cur_side;
int16_t cur_code;

int16_t pay_fault = 0;

void pay_state_reset() {
  pay_fault = 0;
  for (auto& h : pay_handles) h = -1;
  pay_control = PayControl{{2, 2, 2, 2, 2, 2, 2, 0}, 0, 0, 0.0, 52, 8, ' ', {}};
  bracket_method = false;
  run_parameters = RunParameters{};
  run_start = run_end = 0;
  for (auto& b : key_buffer) b = 0;
  key_length = 0;
  pay_recno = 0;
  for (auto& r : last_read) r = 0;
  no_earnings_read = no_class = no_tags = no_reference = 1;
  makeup_seen = 0;
  annual_factor = 1.0;
  gross = separate_total = noncash_total = makeup = emp_rate = 0.0;
  cur_reference = 0;
  cur_class = cur_group = cur_group_level = 0;
  for (auto& c : cur_exempt) c = 0;
  cur_kind = 0;
  cur_side = 0;
  cur_code = 0;
}
