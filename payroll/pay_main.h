// Program 15, "Calculate Taxes/Deduct.".
//
// The calculation run is one walk over the pay records with two front ends:
// the operator's screens (pay_run) and the unattended run of the
// administration tool. Both call pay_walk; it calculates the same way
// whichever front end watches it.
#pragma once

#include <cstdint>

#include "payroll/pay_state.h"
#include "records/dict.h"

int16_t pay_main();
int16_t pay_run();

// What one calculated pay came to, as its record holds it after the mark.
struct PayOutcome {
  int32_t record;
  char employee[EMPLOYEE_NO_SIZE];  // field 16 as stored (space padded)
  double gross;   // field 268
  double net;     // 269
  double direct;  // 270
  double cheque;  // 271
};
using PayObserver = void (*)(void* context, const PayOutcome& pay);

// A pay of the selection the walk passed by for another reason than that it
// was calculated already.
constexpr size_t PASSED_BY_REASON_SIZE = 96;
struct PayPassedBy {
  int32_t record;
  char employee[EMPLOYEE_NO_SIZE];  // field 16 as stored; empty when unknown
  int32_t date;                     // field 275, 0 when unknown
  char reason[PASSED_BY_REASON_SIZE];  // in words
};
using PassedByObserver = void (*)(void* context, const PayPassedBy& pay);

// A front end of the walk. on_screen: screen 2 shows each pay and a reported
// error waits for the operator. The observer (may be null) hears of each pay
// once it is marked.
struct PayWalk {
  bool on_screen = false;
  PayObserver observer = nullptr;
  PassedByObserver passed_by_observer = nullptr;  // may be null
  void* context = nullptr;
  // Results of the walk.
  int32_t calculated = 0;  // pays marked by this run
  int32_t examined = 0;    // index entries the walk stepped on
  int32_t passed_by = 0;   // pays of the selection passed by (PayPassedBy)
  int16_t error = 0;       // the result the walk ended on; 0 a normal end
  int32_t error_record = 0;  // the pay it ended on, put back as it was; 0 none
  // Set by the observer to end the walk after the pay it has just heard of.
  bool stop = false;
};

// The request list of the program's files (ends with file number 0), each
// into its pay_handles entry. A required file that cannot be opened chains.
FileRequest* pay_file_requests();
// The control record (record 0 of file 1, group 1) into pay_control with its
// defaults, and the bracket-method flag from the company record.
void pay_control_load();
// The run parameters as every run starts: from date 0 to the calendar's last
// day, every employee number, no rounding adjustment.
void run_parameters_default();
// The walk over the pay records from run_start to run_end and emp_first to
// emp_last (run_parameters), work file created and deleted. 45 when the work
// file cannot be created, else 0 (walk->error tells how the walk ended).
int16_t pay_walk(PayWalk* walk);
