// tvadm calc: program 15's calculation run without a terminal. The run is
// the program's own walk (pay_walk), so the pays come out as the screen's
// run would leave them; this front end only gives it the parameters and
// prints what it calculated.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "payroll/field_check.h"
#include "payroll/pay_main.h"
#include "payroll/pay_state.h"
#include "records/btree.h"
#include "records/record_ops.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/config_files.h"
#include "shell/program.h"
#include "shell/program_init.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/data_walk.h"
#include "tools/dates.h"
#include "tools/field_json.h"
#include "tools/open_files.h"
#include "tools/register.h"

namespace tvadm {

namespace {

constexpr const char* COMMAND = "calc";
constexpr const char* APP = "TVPR";
constexpr int32_t PROGRESS_EVERY = 1000;

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Printer {
  int32_t printed = 0;
  bool output_failed = false;
  PayWalk* walk = nullptr;
};

// What a result the run ended on means, for the message: a few codes say
// more in a run than they do anywhere else; the rest as the tool says them.
std::string result_words(int16_t code) {
  switch (code) {
    case SVC_SHORT: return "a record could not be read or written whole";
    case SVC_UNKNOWN: return "an input/output error";
    case REC_BAD_NUMBER: return "a record number outside its file (a damaged index or list)";
    case BT_DAMAGED: return "a damaged index";
    default: return code_words(code);
  }
}

// One line of output as soon as there is something to say: what was printed
// is what was done, even when the run is cut short. Output that cannot be
// written ends the run. False then.
bool emit(Printer* p, const Json& line) {
  if (std::printf("%s\n", line.dump().c_str()) >= 0 && std::fflush(stdout) == 0) return true;
  p->output_failed = true;
  p->walk->stop = true;
  return false;
}

void print_pay(void* context, const PayOutcome& pay) {
  auto* p = static_cast<Printer*>(context);
  Json line;
  line["record"] = pay.record;
  line["employee"] = bytes_to_utf8(trimmed(pay.employee));
  // Read back from the stored pay as the register reads it; the pay is
  // still held by the run.
  RegisterPay stored;
  (void)register_read_pay(pay.record, &stored);
  line["date"] = days_to_iso(stored.date);
  line["name"] = bytes_to_utf8(stored.name);
  line["gross"] = pay.gross;
  line["deductions"] = cents_value(stored.employee_deductions);
  line["net"] = pay.net;
  line["direct"] = pay.direct;
  line["cheque"] = pay.cheque;
  if (!emit(p, line)) return;
  ++p->printed;
  if (p->printed % PROGRESS_EVERY == 0) std::fprintf(stderr, "tvadm calc: %d pays calculated\n", p->printed);
}

void print_passed_by(void* context, const PayPassedBy& pay) {
  auto* p = static_cast<Printer*>(context);
  Json line;
  line["record"] = pay.record;
  line["employee"] = bytes_to_utf8(trimmed(pay.employee));
  line["date"] = pay.date > 0 ? days_to_date(pay.date) : "";
  line["passed_by"] = pay.reason;
  (void)emit(p, line);
}

}  // namespace

int calc_command(const Args& args) {
  if (!args.positional.empty()) return usage_error(COMMAND, "takes no arguments");
  if (!args.has("start") || !args.has("end"))
    return usage_error(COMMAND, "give the pay dates with --start DATE --end DATE");
  const int32_t start = date_option(args.get("start"));
  const int32_t end = date_option(args.get("end"));
  if (start < 0) return usage_error(COMMAND, "--start: not a date (MM/DD/YY, MM.DD.YY or a day number)");
  if (end < 0) return usage_error(COMMAND, "--end: not a date (MM/DD/YY, MM.DD.YY or a day number)");
  if (start > end)
    return usage_error(COMMAND, "--start " + args.get("start") + " (" + date_full_text(start) + ") is after --end " +
                                    args.get("end") + " (" + date_full_text(end) +
                                    "); MM/DD/YY is a date of the 1900s, MM.DD.YY one of the 2000s");
  const std::string first = args.get("emp-first", "");
  const std::string last = args.get("emp-last", "zzzzzz");
  if (first.size() >= EMPLOYEE_NO_SIZE || last.size() >= EMPLOYEE_NO_SIZE)
    return usage_error(COMMAND, "employee numbers have at most 6 characters");
  // Compared as the run compares an employee number with its bounds.
  if (std::strcmp(first.c_str(), last.c_str()) > 0)
    return usage_error(COMMAND, "--emp-first \"" + first + "\" comes after --emp-last \"" + last + "\"");
  const std::string rounding = args.get("rate-rounding", "N");
  if (rounding != "Y" && rounding != "N") return usage_error(COMMAND, "--rate-rounding takes Y or N");

  // A station of the installation (TERMNO gives its number); messages of the
  // system would wait on a console that is not there.
  (void)sys_station();
  message_line_flag = 1;
  pay_state_reset();
  std::strcpy(program_block.app_id, APP);
  std::strcpy(program_block.version, "02.04");
  std::strcpy(program_block.title, "Calculate Taxes/Deduct.");
  program_block.program_number = 15;
  char company[3] = {};
  if (args.has("company")) {
    const std::string c = args.get("company");
    if (c.size() != 2) return usage_error(COMMAND, "--company takes a 2-character company code");
    std::memcpy(company, c.data(), 2);
  } else if (app_company_lookup(APP, company) != 0) {
    return fail(COMMAND, "no company for TVPR in the application table: give --company CC");
  }
  std::memcpy(program_block.company, company, 3);
  if (load_company(APP, company) != 0)
    return fail(COMMAND, std::string("cannot read the data set of company ") + company);
  if (open_through_dictionary(APP, company, pay_file_requests()) != 0)
    return fail(COMMAND, std::string("cannot open the payroll files of company ") + company +
                             " (is another program holding them, are they installed?)");
  if (char why[64]; pay_fields_refused(why, sizeof why) != 0)
    return fail(COMMAND, std::string("the payroll dictionary does not suit program 15: ") + why +
                             " has another type or length than the program reads it in");
  pay_control_load();

  run_parameters_default();
  run_parameters.first_date = start;
  run_parameters.last_date = end;
  std::snprintf(run_parameters.emp_first, sizeof run_parameters.emp_first, "%s", first.c_str());
  std::snprintf(run_parameters.emp_last, sizeof run_parameters.emp_last, "%s", last.c_str());
  run_parameters.rate_rounding[0] = rounding[0];
  run_start = start;
  run_end = end;

  Printer printer;
  PayWalk walk;
  walk.observer = print_pay;
  walk.passed_by_observer = print_passed_by;
  walk.context = &printer;
  printer.walk = &walk;
  const int16_t rc = pay_walk(&walk);
  Json summary;
  summary["start"] = date_full_text(start);
  summary["end"] = date_full_text(end);
  summary["calculated"] = walk.calculated;
  summary["examined"] = walk.examined;
  summary["passed_by"] = walk.passed_by;
  summary["error"] = walk.error;
  if (std::printf("%s\n", summary.dump().c_str()) < 0 || std::fflush(stdout) != 0) printer.output_failed = true;
  for (int16_t h : pay_handles)
    if (h >= 0) (void)sys_close(h);
  if (rc != 0) return fail(COMMAND, "the station's work file cannot be created: " + result_text(rc));
  if (walk.error != 0) {
    std::string where;
    if (walk.error_record != 0)
      where = " at pay record " + std::to_string(walk.error_record) + ", which is as it was before the run";
    return fail(COMMAND, "the run stopped" + where + ": " + result_words(walk.error) +
                             "; the pays listed are calculated, the rest are not");
  }
  if (printer.output_failed)
    return fail(COMMAND, "standard output cannot be written; the run stopped after the pays it could list (" +
                             std::to_string(printer.printed) + ")");
  if (args.has("strict") && walk.passed_by != 0)
    return fail(COMMAND, std::to_string(walk.passed_by) + " pay" + (walk.passed_by == 1 ? " was" : "s were") +
                             " passed by (listed above); --strict counts that as a failure");
  return 0;
}

}  // namespace tvadm
