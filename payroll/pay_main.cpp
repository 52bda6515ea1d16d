// Program 15's entry, its run-parameter screen and the calculation run: the
// walk over the pay records in pay-date order and the order of the steps
// for each pay that is due.
//
// A pay is held (its record locked) from the read that finds it due to its
// mark. Stations that calculate overlapping ranges at once then meet at the
// lock: the later one waits, reads the pay again once it is released, finds
// it marked and passes it by, so no pay is calculated twice.
#include "payroll/pay_main.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dialogs/messages.h"
#include "payroll/deductions.h"
#include "payroll/earnings.h"
#include "payroll/field_check.h"
#include "payroll/journal.h"
#include "payroll/lines.h"
#include "payroll/pay_fields.h"
#include "payroll/posting.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/company.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "screen/data_entry.h"
#include "screen/frame.h"
#include "screen/menu.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "services/svc.h"
#include "shell/chain.h"
#include "shell/program.h"
#include "shell/program_init.h"
#include "shell/startup.h"

namespace {

constexpr int16_t RUN_SCREEN = 1;
constexpr int16_t PAY_SCREEN = 2;
constexpr int16_t RUN_BACK = 45;  // the operator left the screen, or no work file

constexpr uint16_t WORK_FIRST_BLOCK = 16;
constexpr int FIELD_TEXT_MAX = 257;  // the longest field and its terminator

// Index results that end the walk without a message: an empty index file
// and no key beyond the last one.
constexpr int32_t INDEX_EMPTY = -5;

// The last day the calendar holds; every pay date lies at or before it.
constexpr const char* LAST_PAY_DATE = "12.31.99";

// Where a pay that could not be calculated is reported.
constexpr int16_t PAY_FAILED_PLACE = 166;
constexpr int16_t PAY_INDEX_PLACE = 167;

// Decimal places of number class 5: the period factor is rounded to them.
constexpr int FACTOR_DECIMALS_ENTRY = 4;

// Files 8, 13, 14 and 15 are shared too: stations calculating at the same
// time share the pay files, and each pay is held from its read to its mark,
// so two stations never work on the same pay.
FileRequest requests[] = {
    {PF_EMPLOYEE, 0, OPEN_SHARED, &pay_handles[PF_EMPLOYEE]},
    {PF_DEPARTMENT, 0, OPEN_SHARED, &pay_handles[PF_DEPARTMENT]},
    {PF_EARNINGS_CODE, 0, OPEN_SHARED, &pay_handles[PF_EARNINGS_CODE]},
    {PF_DEDUCTION_CODE, 0, OPEN_SHARED, &pay_handles[PF_DEDUCTION_CODE]},
    {PF_TAX_TABLE, 0, OPEN_SHARED, &pay_handles[PF_TAX_TABLE]},
    {PF_CHEQUE, 0, OPEN_SHARED, &pay_handles[PF_CHEQUE]},
    {PF_ASSIGNMENT, 0, OPEN_SHARED, &pay_handles[PF_ASSIGNMENT]},
    {PF_ASSIGNMENT_INDEX, 0, OPEN_SHARED, &pay_handles[PF_ASSIGNMENT_INDEX]},
    {PF_PAY, 0, OPEN_SHARED, &pay_handles[PF_PAY]},
    {PF_PAY_LINE, 0, OPEN_SHARED, &pay_handles[PF_PAY_LINE]},
    {PF_PAY_INDEX, 0, OPEN_SHARED, &pay_handles[PF_PAY_INDEX]},
    {PF_YTD, 0, OPEN_SHARED, &pay_handles[PF_YTD]},
    {PF_PAY_HISTORY, 0, OPEN_SHARED, &pay_handles[PF_PAY_HISTORY]},
    {0, 0, 0, nullptr},
};

// ---- Control record -----------------------------------------------------------

// One control field into dest (size bytes of the caller's form), never more
// than dest holds whatever width the dictionary gives the field.
void control_get(uint16_t field, void* dest, size_t size) {
  uint8_t value[FIELD_TEXT_MAX] = {};
  const int16_t h = pay_handle(PF_EMPLOYEE);
  const FieldDesc* fd = fld_find(GROUP_CONTROL, field, h);
  if (fd != nullptr && fd->type != 'T' && fd->type != 'D' && fd->type != 'F' && fd->type != 'I' &&
      fd->type != 'J' && fd->type != 'L') {
    // Raw bytes: the field's own width, cut to what the place holds.
    if (fld_get(GROUP_CONTROL, field, value, h) != 0) return;
    bytes_copy(dest, value, fd->length < size ? fd->length : size);
    return;
  }
  if (fld_get(GROUP_CONTROL, field, value, h) != 0) return;
  bytes_copy(dest, value, size);
}

// ---- Run parameters on screen 1 --------------------------------------------------

// A parameter and where screen 1 keeps it: bound to the variable when the
// field's slot fits it, else left in the screen's own slot and copied.
struct ParameterPlace {
  int16_t field;
  void* variable;
  size_t size;
  uint8_t* slot;  // the screen's slot when not bound, else null
  bool text;
};
ParameterPlace parameters[] = {
    {1, &run_parameters.first_date, sizeof run_parameters.first_date, nullptr, false},
    {2, &run_parameters.last_date, sizeof run_parameters.last_date, nullptr, false},
    {3, run_parameters.emp_first, sizeof run_parameters.emp_first, nullptr, true},
    {4, run_parameters.emp_last, sizeof run_parameters.emp_last, nullptr, true},
    {5, run_parameters.rate_rounding, sizeof run_parameters.rate_rounding, nullptr, true},
};

ScreenFormatEntry* value_field(int16_t screen, int16_t field) {
  ScreenFormatEntry* e = scfm_find(screen, SCFM_FIELD);
  for (; e != nullptr && e->bytes[SE_SCREEN] == screen; ++e) {
    if (e->bytes[SE_TYPE] == SCFM_FIELD && e->bytes[SE_SOURCE] == 'V' &&
        get_be16(e->bytes + SE_FIELD_NO) == static_cast<uint16_t>(field))
      return e;
  }
  return nullptr;
}

// Binds each parameter to its field. A field whose format would let the
// operator type more than the variable holds keeps the screen's slot, so
// that what is typed can never run past the variable.
void parameters_bind() {
  for (ParameterPlace& p : parameters) {
    p.slot = nullptr;
    ScreenFormatEntry* e = value_field(RUN_SCREEN, p.field);
    uint8_t* own = e != nullptr ? e->slot : nullptr;
    if (scfm_bind_value('S', RUN_SCREEN, p.field, p.variable) != 0 || e == nullptr) continue;
    if (static_cast<size_t>(scfm_slot_capacity(e)) <= p.size) continue;
    (void)scfm_bind_value('S', RUN_SCREEN, p.field, own);
    p.slot = own;
  }
}

void parameters_to_slots() {
  for (const ParameterPlace& p : parameters) {
    if (p.slot == nullptr) continue;
    if (p.text) {
      bytes_fill(p.slot, 0, SLOT_SIZE);
      const size_t n = std::strlen(static_cast<const char*>(p.variable));
      bytes_copy(p.slot, p.variable, n < SLOT_SIZE - 1 ? n : SLOT_SIZE - 1);
    } else {
      bytes_copy(p.slot, p.variable, p.size < SLOT_SIZE ? p.size : SLOT_SIZE);
    }
  }
}

void parameters_from_slots() {
  for (const ParameterPlace& p : parameters) {
    if (p.slot == nullptr) continue;
    if (p.text) {
      char* out = static_cast<char*>(p.variable);
      size_t n = 0;
      while (n + 1 < p.size && n < SLOT_SIZE && p.slot[n] != 0) ++n;
      bytes_copy(out, p.slot, n);
      out[n] = '\0';
    } else {
      bytes_copy(p.variable, p.slot, p.size < SLOT_SIZE ? p.size : SLOT_SIZE);
    }
  }
}

// A date number held as a double, as a whole day number; anything outside
// the calendar (or not a number) is its nearest end.
int32_t whole_day(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(DAYS_LAST)) return DAYS_LAST;
  return static_cast<int32_t>(value);
}

// ---- The walk ----------------------------------------------------------------

int16_t pay_file() { return pay_handle(PF_PAY); }

// Holds the pay record against other stations: waits while one holds it.
// False when the lock service does not lock (the walk goes on unheld).
bool pay_hold(int32_t record) {
  int16_t rc = SVC_OK;
  while ((rc = rec_lock(record, pay_file())) == SVC_LOCKED) rec_pause();
  return rc == SVC_OK;
}

void pay_release(int32_t record, bool held) {
  if (held) (void)rec_unlock(record, pay_file());
}

// The records a pay reads are read once for it: its lines (the pay is held,
// so no other station changes them meanwhile) and the code, table,
// assignment and year-to-date records it reads and never writes. What
// another station changes in those is seen from the next pay on.
constexpr int16_t PAY_MEMO_FILES[] = {PF_PAY_LINE, PF_EARNINGS_CODE, PF_DEDUCTION_CODE,
                                      PF_TAX_TABLE, PF_ASSIGNMENT,   PF_YTD};

void pay_memo(bool keep) {
  for (const int16_t file : PAY_MEMO_FILES) {
    const int16_t h = pay_handle(file);
    if (h < 0) continue;
    if (keep)
      rec_memo_keep(h);
    else
      rec_memo_drop(h);
  }
}

// Employee-number texts compare as the run's bounds do: byte by byte up to
// the first terminator.
int text_compare(const char* a, const char* b) {
  return std::strcmp(a, b);
}

// The factor that turns one pay's amounts into a year's.
double period_factor() {
  double period = 0.0;
  (void)fld_get(GROUP_DATA, PAY_PERIOD_LENGTH, &period, pay_file());
  if (period == 0.0 || !std::isfinite(period)) period = 1.0;
  double factor = std::fabs(static_cast<double>(pay_control.base_periods) / period);
  if (factor == 0.0) factor = 1.0;
  round_decimal(&factor, pay_control.decimals[FACTOR_DECIMALS_ENTRY], ROUND_NEAREST);
  // A period far longer than the base rounds to nothing; the tax steps
  // divide by the factor.
  if (factor == 0.0) factor = 1.0;
  return factor;
}

void per_record_setup() {
  line_clear();
  work_count = 0;
  no_earnings_read = 1;
  no_class = 1;
  no_tags = 1;
  no_reference = 1;
  makeup_seen = 0;
}

// The walk ends on code (reported where it was met): the operator
// acknowledges it on the screen.
void walk_fails(PayWalk* walk, int16_t code) {
  walk->error = code;
  if (walk->on_screen) (void)wait_rtn();
}

// A pay of the selection that the walk passes by: counted and told.
void pass_by(PayWalk* walk, const char* employee, int32_t date, const char* reason) {
  ++walk->passed_by;
  if (walk->passed_by_observer == nullptr) return;
  PayPassedBy out{};
  out.record = pay_recno;
  std::snprintf(out.employee, sizeof out.employee, "%s", employee);
  out.date = date;
  std::snprintf(out.reason, sizeof out.reason, "%s", reason);
  walk->passed_by_observer(walk->context, out);
}

void tell(PayWalk* walk) {
  ++walk->calculated;
  if (walk->observer == nullptr) return;
  PayOutcome out{};
  const int16_t h = pay_file();
  out.record = pay_recno;
  (void)fld_get(GROUP_DATA, PAY_EMPLOYEE_NO, out.employee, h);
  (void)fld_get(GROUP_DATA, PAY_GROSS, &out.gross, h);
  (void)fld_get(GROUP_DATA, PAY_NET, &out.net, h);
  (void)fld_get(GROUP_DATA, PAY_DIRECT, &out.direct, h);
  (void)fld_get(GROUP_DATA, PAY_CHEQUE, &out.cheque, h);
  walk->observer(walk->context, out);
}

// What the walk does with one index entry.
enum class Next { kGoOn, kEnd };

Next pay_steps(PayWalk* walk, uint32_t failed_writes);
int16_t pay_failure(uint32_t failed_writes);

// The pay record under key_buffer, already held: selected, calculated and
// marked, or passed by.
Next pay_one(PayWalk* walk) {
  const int16_t h = pay_file();
  if (rec_op(GROUP_DATA, &pay_recno, h, REC_GET) != 0) {
    pass_by(walk, "", 0, "the pay record cannot be read");
    return Next::kGoOn;
  }
  int32_t date = 0;
  (void)fld_get(GROUP_DATA, PAY_DATE, &date, h);
  if (date < run_start) return Next::kGoOn;
  // The index is in date order: no later pay can be in the range.
  if (date > run_end) return Next::kEnd;
  uint8_t mark = 0;
  char employee_no[FIELD_TEXT_MAX] = {};
  (void)fld_get(GROUP_DATA, PAY_MARK, &mark, h);
  (void)fld_get(GROUP_DATA, PAY_EMPLOYEE_NO, employee_no, h);
  if (text_compare(employee_no, run_parameters.emp_first) < 0 ||
      text_compare(employee_no, run_parameters.emp_last) > 0)
    return Next::kGoOn;
  if (mark != 0) return Next::kGoOn;
  int32_t employee = 0;
  (void)fld_get(GROUP_DATA, PAY_EMPLOYEE_RECORD, &employee, h);
  char reason[PASSED_BY_REASON_SIZE];
  // Record 0 is the file's header, never an employee.
  if (employee <= 0) {
    std::snprintf(reason, sizeof reason, "its employee record number %d names no employee", employee);
    pass_by(walk, employee_no, date, reason);
    return Next::kGoOn;
  }
  if (const int16_t probe = rec_probe_open(employee, pay_handle(PF_EMPLOYEE)); probe != REC_LIVE) {
    if (probe == 0)
      std::snprintf(reason, sizeof reason, "its employee record %d is not in use", employee);
    else if (probe == SVC_SHORT || probe == SVC_DISK_FULL)
      std::snprintf(reason, sizeof reason, "its employee record %d is beyond the employee file", employee);
    else
      std::snprintf(reason, sizeof reason, "its employee record %d cannot be read (result %d)", employee, probe);
    pass_by(walk, employee_no, date, reason);
    return Next::kGoOn;
  }
  // A station that stopped in the middle of this pay left it half done: it
  // is put back before anything is taken from it.
  const int16_t doubt = jr_pay_check(pay_recno);
  if (doubt == JR_PASS_BY) {
    pass_by(walk, employee_no, date, "another station has it in progress");
    return Next::kGoOn;
  }
  if (doubt == JR_RECOVERED) return pay_one(walk);
  // Calculated from another employee's values left in the buffer, the pay
  // would be wrong.
  if (rec_op(GROUP_DATA, &employee, pay_handle(PF_EMPLOYEE), REC_GET) != 0) {
    std::snprintf(reason, sizeof reason, "its employee record %d cannot be read", employee);
    pass_by(walk, employee_no, date, reason);
    return Next::kGoOn;
  }
  const uint32_t failed_writes = svc_write_failures;
  pay_fault = 0;
  if (const int16_t rc = jr_pay_begin(pay_recno); rc != 0) {
    walk->error = rc;
    walk->error_record = pay_recno;
    return Next::kEnd;
  }
  const Next next = pay_steps(walk, failed_writes);
  // Whatever failed on the way, however it was reported: the pay goes back
  // as it was and the run ends on it.
  int16_t fault = walk->error;
  if (fault == 0) fault = pay_failure(failed_writes);
  if (fault == 0 && next == Next::kGoOn) fault = jr_pay_commit();
  if (fault != 0) {
    (void)jr_pay_rollback();
    walk->error_record = pay_recno;
    (void)report_error(PAY_FAILED_PLACE, fault, "");
    walk_fails(walk, fault);
    return Next::kEnd;
  }
  tell(walk);
  if (walk->on_screen && next == Next::kGoOn) (void)scfm_blank_screen(PAY_SCREEN, 0);
  return walk->stop ? Next::kEnd : Next::kGoOn;
}

// The first thing that went wrong in the current pay: a read or write of
// its records, of the journal, or any write refused since failed_writes.
int16_t pay_failure(uint32_t failed_writes) {
  if (pay_fault != 0) return pay_fault;
  if (const int16_t rc = jr_fault(); rc != 0) return rc;
  if (svc_write_failures != failed_writes)
    return svc_write_failure_code != 0 ? svc_write_failure_code : SVC_DISK_FULL;
  return 0;
}

// The steps of one pay, in their order; its employee is read and its
// journal open. kEnd with walk->error set when a step ended the run. A pay
// that met a failure is not marked.
Next pay_steps(PayWalk* walk, uint32_t failed_writes) {
  const int16_t h = pay_file();

  if (walk->on_screen) {
    (void)scfm_show_screen(PAY_SCREEN, 0);
    (void)scr_goto(0, 0);
  }
  per_record_setup();
  if (run_parameters.rate_rounding[0] == 'Y') {
    const int16_t rc = pay_rate_rounding();
    if (rc != 0) {
      walk->error = rc < 0 ? REC_FULL : rc;
      return Next::kEnd;
    }
  }
  char hand_entered[FIELD_TEXT_MAX] = {};
  (void)fld_get(GROUP_DATA, PAY_HAND_ENTERED, hand_entered, h);
  if (hand_entered[0] == 'Y') {
    pay_earnings(1);
    double net = 0.0;
    (void)fld_get(GROUP_DATA, PAY_NET, &net, h);
    const double cheque = net - noncash_total;
    (void)fld_put(GROUP_DATA, PAY_CHEQUE, &cheque, h);
    if (pay_failure(failed_writes) != 0) return Next::kEnd;
    pay_mark();
    return Next::kGoOn;
  }
  annual_factor = period_factor();
  pay_earnings(0);
  pay_merge_deductions();
  (void)pay_assigned();
  pay_deductions();
  const int16_t rc = pay_post();
  if (rc != 0) {
    walk->error = pay_fault != 0 ? pay_fault : REC_FULL;
    return Next::kEnd;
  }
  pay_split();
  if (pay_failure(failed_writes) != 0) return Next::kEnd;
  pay_mark();
  return Next::kGoOn;
}

}  // namespace

FileRequest* pay_file_requests() { return requests; }

void pay_control_load() {
  PayControl& c = pay_control;
  const int16_t h = pay_handle(PF_EMPLOYEE);
  int32_t control_record = 0;
  // A failed read is reported where it happens; the defaults below still apply.
  (void)rec_op(GROUP_CONTROL, &control_record, h, REC_GET);
  bracket_method = company_record.bytes[CR_SETTING] == ':';
  const uint8_t first_decimals[DECIMAL_CLASSES] = {2, 2, 2, 2, 2, 2, 2, 0};
  bytes_copy(c.decimals, first_decimals, sizeof c.decimals);
  control_get(18, &c.decimals[0], sizeof c.decimals);
  control_get(29, &c.decimals[1], sizeof c.decimals - 1);
  control_get(19, &c.decimals[2], sizeof c.decimals - 2);
  control_get(20, &c.decimals[4], sizeof c.decimals - 4);
  control_get(26, &c.hours_minutes, 1);
  control_get(27, &c.field27, 1);
  control_get(28, &c.hourly_minimum, sizeof c.hourly_minimum);
  control_get(21, &c.base_periods, 1);
  control_get(24, &c.hours_per_day, 1);
  control_get(370, &c.keep_reductions, 1);
  for (int k = 0; k < REDUCTION_VALUES; ++k)
    control_get(static_cast<uint16_t>(371 + k), &c.reductions[k], sizeof c.reductions[k]);
  if (c.keep_reductions != 'Y')
    for (auto& r : c.reductions) r = 0;
  if (c.base_periods == 0) c.base_periods = 52;
  if (c.hours_per_day == 0) c.hours_per_day = 8;
}

void run_parameters_default() {
  run_parameters.first_date = 0.0;
  run_parameters.last_date = static_cast<double>(date_to_days(LAST_PAY_DATE));
  run_parameters.emp_first[0] = '\0';
  std::strcpy(run_parameters.emp_last, "zzzzzz");
  std::strcpy(run_parameters.rate_rounding, "N");
}

int16_t pay_walk(PayWalk* walk) {
  walk->calculated = 0;
  walk->examined = 0;
  walk->passed_by = 0;
  walk->error = 0;
  walk->error_record = 0;
  walk->stop = false;
  if (walk->on_screen) (void)scfm_draw(PAY_SCREEN);
  // Pays a stopped station left half done are put back before any is taken.
  int16_t start = jr_run_begin();
  FileHeader pays{};
  if (start == 0) start = hdr_read(&pays, pay_file());
  if (start != 0) {
    (void)jr_run_end();
    walk_fails(walk, start);
    return 0;
  }
  for (auto& r : last_read) r = 0;
  line_clear();
  const uint8_t first_block[WORK_FIRST_BLOCK] = {};
  if (wf_create(first_block, WORK_FIRST_BLOCK, &work_handle) != 0) {
    work_handle = -1;
    (void)jr_run_end();
    walk_fails(walk, RUN_BACK);
    return RUN_BACK;
  }
  uint16_t length = 0;
  (void)key_build(key_buffer, 0, pay_file(), pay_handle(PF_PAY_INDEX), &length);
  key_length = static_cast<int16_t>(length);
  bytes_fill(key_buffer, 0, sizeof key_buffer);
  work_count = 0;

  for (;;) {
    const int32_t found = idx_find(key_buffer, length, IDX_NEXT, pay_handle(PF_PAY_INDEX));
    // A damaged index can name a record the pay file does not have, or one
    // no record can be: never an end of the walk that passes for done.
    if (found > pays.capacity || idx_key_damaged(found, key_buffer, length)) {
      (void)report_error(PAY_INDEX_PLACE, REC_BAD_NUMBER, data_file_name(pay_handle(PF_PAY_INDEX)));
      walk_fails(walk, REC_BAD_NUMBER);
      break;
    }
    if (found <= 0) {
      if (found != INDEX_EMPTY && found != IDX_FIND_NONE) {
        (void)report_error(0, static_cast<int16_t>(-found), "");
        walk_fails(walk, static_cast<int16_t>(-found));
      }
      break;
    }
    ++walk->examined;
    pay_recno = found;
    const bool held = pay_hold(pay_recno);
    pay_memo(true);
    const Next next = pay_one(walk);
    pay_memo(false);
    pay_release(pay_recno, held);
    if (next == Next::kEnd) break;
  }

  if (walk->on_screen) {
    (void)scr_header(PAY_SCREEN);
    (void)scfm_blank_screen(RUN_SCREEN, 0);
  }
  if (work_handle >= 0) (void)sys_close(work_handle);
  work_handle = -1;
  (void)wf_delete();
  // The run's end is written too: a refusal there is said like any other.
  if (const int16_t rc = jr_run_end(); rc != 0 && walk->error == 0) walk->error = rc;
  return 0;
}

int16_t pay_run() {
  run_parameters_default();
  for (;;) {
    parameters_to_slots();
    (void)scfm_show_screen(RUN_SCREEN, 0);
    int16_t position = 0;
    if (data_entry(RUN_SCREEN, 0, &position) != 0) {
      (void)scfm_blank_screen(RUN_SCREEN, 0);
      return RUN_BACK;
    }
    parameters_from_slots();
    run_start = whole_day(run_parameters.first_date);
    run_end = whole_day(run_parameters.last_date);
    if (confirm_yes_no() == 1) break;
  }
  PayWalk walk;
  walk.on_screen = true;
  const int16_t rc = pay_walk(&walk);
  if (rc != 0 || walk.error != 0) exit_after_failure = true;
  return rc;
}

int16_t pay_main() {
  std::strcpy(program_block.version, "02.04");
  std::strcpy(program_block.app_id, "TVPR");
  std::strcpy(program_block.title, "Calculate Taxes/Deduct.");
  program_block.program_number = 15;
  pay_state_reset();
  program_init();
  (void)scfm_load();
  (void)dict_open_files(program_block.app_id, program_block.company, requests);
  // Fields of other types or lengths than the program reads them in would
  // run past its places: such a dictionary is refused as a file that cannot
  // be opened is, back to the module's menu (reported with file and field).
  if (pay_fields_check() != 0) {
    (void)wait_rtn();
    char request[] = "P00";
    chain_to(request);
  }
  // A pay a stopped station left half done is put back before anyone looks.
  (void)jr_recover_all();
  pay_control_load();
  parameters_bind();
  (void)scfm_set_decimals(pay_control.decimals);
  (void)scr_header(HEADER_RESET_AND_FRAME);
  (void)scfm_draw(RUN_SCREEN);
  for (auto& r : last_read) r = 0;
  static const char* const choices[] = {"", "Calculate"};
  for (;;) {
    if (menu_select(choices, 1, MENU_MAIN) == 1) (void)pay_run();
  }
}
