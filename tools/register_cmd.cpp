// tvadm register: the pay register of a range of pay dates and employees,
// as an aligned text table, CSV or JSON lines, or printed. Each pay is
// written as it is read, so that a company of any size goes through in the
// memory of one pay (CSV reads the selection twice: first for its columns).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "payroll/field_check.h"
#include "payroll/lines.h"
#include "payroll/pay_main.h"
#include "payroll/pay_state.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "services/svc.h"
#include "shell/config_files.h"
#include "shell/program_init.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dates.h"
#include "tools/field_json.h"
#include "tools/open_files.h"
#include "tools/register.h"

namespace tvadm {

namespace {

constexpr const char* COMMAND = "register";
constexpr const char* APP = "TVPR";
constexpr uint16_t PRINT_CHUNK = 512;

// Where the lines go: standard output or the printer.
struct Sink {
  // Set once by register_command before the first line is written; when true, line() sends its
  // text to prt_write instead of standard output, so the printer must already be open.
  bool print = false;
  // Stays true once any write has failed. line() then refuses further text, so the callers can go
  // on calling it, and register_command tests the flag once at the end to choose its message.
  bool failed = false;
  // Writes one line and adds the line ending itself, so callers pass text without one. The result
  // doubles as the signal to go on: the walk callbacks return it, and false stops the walk.
  bool line(const std::string& text) {
    if (failed) return false;
    if (!print) {
      failed = std::fputs(text.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF;
      return !failed;
    }
    // A printer takes carriage return and line feed.
    const std::string out = text + "\r\n";
    // prt_write takes a 16-bit length, so a line goes out in pieces of at most PRINT_CHUNK bytes.
    // A line of 1100 bytes is 1102 with its ending and goes out as 512, 512 and 78.
    for (size_t at = 0; at < out.size(); at += PRINT_CHUNK) {
      const size_t n = std::min<size_t>(PRINT_CHUNK, out.size() - at);
      if (prt_write(out.data() + at, static_cast<uint16_t>(n)) != SVC_OK) failed = true;
    }
    return !failed;
  }
};

// The attribute lets the compiler check the arguments against the format. The result is cut at 255
// characters, so this suits column text of limited length; text of open length, such as a problem,
// is joined on as a string by the caller instead.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
  char text[256];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

// A rate or quantity: two decimals, up to four when it has them.
std::string number_text(double x) {
  // Starts from four decimals and drops trailing zeros until two decimals are left, which is when
  // the third character from the end is the point. 7.5 becomes "7.5000" and is cut back to "7.50";
  // 12.345 becomes "12.3450" and stops at "12.345".
  std::string s = fmt("%.4f", x);
  while (s.size() > 3 && s.back() == '0' && s[s.size() - 3] != '.') s.pop_back();
  return s;
}

std::string utf8(const std::string& bytes) { return bytes_to_utf8(bytes); }

// ---- Text ---------------------------------------------------------------------------------

constexpr int NAME_WIDTH = 20;

// Four places for the code, a blank and NAME_WIDTH for the name make 25, the width of the first
// column in the tables. Changing NAME_WIDTH means changing the %-25s of each table line with it.
std::string code_label(int16_t code, const std::string& name) {
  return fmt("%4d %-*.*s", code, NAME_WIDTH, NAME_WIDTH, utf8(name).c_str());
}

// Writes one pay as a block closed by an empty line. Every step is guarded by ok, so nothing more
// is formatted after a failed write, and the false handed back ends the walk in register_command.
bool text_pay(Sink* out, const RegisterPay& pay) {
  bool ok = out->line(fmt("%-10s  %-6s  %-30s  pay record %d%s%s", days_to_iso(pay.date).c_str(),
                          utf8(pay.employee).c_str(), utf8(pay.name).c_str(), pay.record,
                          pay.calculated ? "" : "  NOT CALCULATED", pay.hand_entered ? "  deductions by hand" : ""));
  ok = ok && out->line(fmt("  %-25s %12s %12s %12s", "earnings", "quantity", "rate", "amount"));
  for (const RegisterEarnings& e : pay.earnings)
    ok = ok && out->line(fmt("  %-25s %12s %12s %12s", code_label(e.code, e.name).c_str(), number_text(e.quantity).c_str(),
                             number_text(e.rate).c_str(), cents_text(e.amount).c_str()));
  // These are the pay's decimal hours, while the lines above show quantities as stored. Where a
  // company keeps hours.minutes, a line of 7.30 counts as 7.5 here, so the column need not add up
  // to this figure.
  ok = ok && out->line(fmt("  %-25s %12s %12s %12s", "hours, gross", number_text(pay.hours).c_str(), "",
                           cents_text(pay.gross).c_str()));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "deductions", "employee", "employer"));
  for (const RegisterDeduction& d : pay.deductions)
    ok = ok && out->line(fmt("  %-25s %12s %12s", code_label(d.code, d.name).c_str(), cents_text(d.employee).c_str(),
                             cents_text(d.employer).c_str()));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "total deductions", cents_text(pay.employee_deductions).c_str(),
                           cents_text(pay.employer_deductions).c_str()));
  std::string pays = fmt("  net %s  direct %s  cheque %s", cents_text(pay.net).c_str(), cents_text(pay.direct).c_str(),
                         cents_text(pay.cheque).c_str());
  // Shown only when there is some, because it explains why direct plus cheque comes to less than
  // net.
  if (pay.noncash != 0) pays += "  non-cash " + cents_text(pay.noncash);
  ok = ok && out->line(pays);
  for (const std::string& p : pay.problems) ok = ok && out->line("  ** CHECK: " + p);
  return ok && out->line("");
}

// Closes the text register with the sums that RegisterTotals gathered pay by pay. The maps are
// keyed by code, so the lines come in code order whatever order the pays were read in.
bool text_totals(Sink* out, const RegisterTotals& t) {
  bool ok = out->line(fmt("TOTALS  %d pay%s, %d flagged", t.pays, t.pays == 1 ? "" : "s", t.flagged));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "earnings", "hours", "amount"));
  for (const auto& [code, e] : t.earnings)
    ok = ok && out->line(fmt("  %-25s %12s %12s", code_label(code, e.name).c_str(), number_text(e.hours).c_str(),
                             cents_text(e.amount).c_str()));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "hours, gross", number_text(t.hours).c_str(), cents_text(t.gross).c_str()));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "deductions", "employee", "employer"));
  for (const auto& [code, d] : t.deductions)
    ok = ok && out->line(fmt("  %-25s %12s %12s", code_label(code, d.name).c_str(), cents_text(d.employee).c_str(),
                             cents_text(d.employer).c_str()));
  ok = ok && out->line(fmt("  %-25s %12s %12s", "total deductions", cents_text(t.employee_deductions).c_str(),
                           cents_text(t.employer_deductions).c_str()));
  std::string pays = fmt("  net %s  direct %s  cheque %s", cents_text(t.net).c_str(), cents_text(t.direct).c_str(),
                         cents_text(t.cheque).c_str());
  if (t.noncash != 0) pays += "  non-cash " + cents_text(t.noncash);
  return ok && out->line(pays);
}

// ---- JSON lines -----------------------------------------------------------------------------

Json money(Cents c) { return cents_value(c); }

// A deduction code's line, of a pay or of the totals (which key them by code).
template <typename Deduction>
Json deduction_json(int16_t code, const Deduction& d) {
  // Serves both RegisterDeduction and RegisterTotals::Deduction, which share the members name,
  // employee and employer. The code is passed separately because the totals hold it only as the
  // map key.
  return {{"code", code}, {"name", utf8(d.name)}, {"employee", money(d.employee)}, {"employer", money(d.employer)}};
}

// The amounts a pay and the totals both end with.
template <typename Amounts>
void put_amounts(Json& j, const Amounts& a) {
  // Works for RegisterPay and RegisterTotals alike because both name these six amounts the same. A
  // renamed member in either struct has to be renamed in both.
  j["employee_deductions"] = money(a.employee_deductions);
  j["employer_deductions"] = money(a.employer_deductions);
  j["net"] = money(a.net);
  j["noncash"] = money(a.noncash);
  j["direct"] = money(a.direct);
  j["cheque"] = money(a.cheque);
}

Json pay_json(const RegisterPay& pay) {
  Json j;
  j["record"] = pay.record;
  j["date"] = days_to_iso(pay.date);
  j["employee"] = utf8(pay.employee);
  j["name"] = utf8(pay.name);
  j["calculated"] = pay.calculated;
  j["hand_entered"] = pay.hand_entered;
  j["hours"] = pay.hours;
  // Made an array explicitly so that a pay without earnings is written with an empty list; a
  // default Json would come out as null. Deductions and problems are started the same way.
  Json earnings = Json::array();
  for (const RegisterEarnings& e : pay.earnings)
    earnings.push_back(
        {{"code", e.code}, {"name", utf8(e.name)}, {"quantity", e.quantity}, {"rate", e.rate}, {"amount", money(e.amount)}});
  j["earnings"] = earnings;
  j["gross"] = money(pay.gross);
  Json deductions = Json::array();
  for (const RegisterDeduction& d : pay.deductions) deductions.push_back(deduction_json(d.code, d));
  j["deductions"] = deductions;
  put_amounts(j, pay);
  Json problems = Json::array();
  for (const std::string& p : pay.problems) problems.push_back(utf8(p));
  j["problems"] = problems;
  return j;
}

Json totals_json(const RegisterTotals& t) {
  Json earnings = Json::array();
  for (const auto& [code, e] : t.earnings)
    earnings.push_back({{"code", code}, {"name", utf8(e.name)}, {"hours", e.hours}, {"amount", money(e.amount)}});
  Json deductions = Json::array();
  for (const auto& [code, d] : t.deductions) deductions.push_back(deduction_json(code, d));
  Json j;
  j["pays"] = t.pays;
  j["flagged"] = t.flagged;
  j["hours"] = t.hours;
  j["earnings"] = earnings;
  j["gross"] = money(t.gross);
  j["deductions"] = deductions;
  put_amounts(j, t);
  // Wrapped under "totals" so that a reader of the lines can tell this last object from the pays,
  // which have their members at the top level.
  return Json{{"totals", j}};
}

// ---- CSV (RFC 4180) --------------------------------------------------------------------------

std::string csv_field(const std::string& text) {
  // Text without a comma, quote or line break goes out as it is. Otherwise the field is wrapped in
  // quotes and each quote inside is doubled, so 5" pipe, long becomes "5"" pipe, long".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The codes the selected pays use, each with its name, for the columns.
struct Columns {
  // Filled by the first walk and left unchanged during the second. Header and rows both go through
  // these maps in code order, which keeps each amount under its own heading.
  std::map<int16_t, std::string> earnings, deductions;
};

std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) row += (i == 0 ? "" : ",") + csv_field(fields[i]);
  return row + "\r";  // the sink adds the line feed
}

// The order here must match csv_pay field for field: six fixed columns, one per earnings code,
// gross, two per deduction code, then six amounts and the problems.
std::vector<std::string> csv_header(const Columns& c) {
  std::vector<std::string> h = {"record", "date", "employee", "name", "calculated", "hours"};
  for (const auto& [code, name] : c.earnings) h.push_back("earnings " + std::to_string(code) + " " + utf8(name));
  h.push_back("gross");
  for (const auto& [code, name] : c.deductions) {
    h.push_back("deduction " + std::to_string(code) + " " + utf8(name) + " employee");
    h.push_back("deduction " + std::to_string(code) + " " + utf8(name) + " employer");
  }
  for (const char* n : {"employee deductions", "employer deductions", "net", "noncash", "direct", "cheque", "problems"})
    h.push_back(n);
  return h;
}

std::vector<std::string> csv_pay(const Columns& c, const RegisterPay& pay) {
  std::vector<std::string> r = {std::to_string(pay.record), days_to_iso(pay.date), utf8(pay.employee), utf8(pay.name),
                                pay.calculated ? "Y" : "N", number_text(pay.hours)};
  std::string problems;
  for (const std::string& p : pay.problems) problems += (problems.empty() ? "" : "; ") + utf8(p);
  // A pay can have several earnings lines of one code but the table has one column for it, so they
  // are summed: 400.00 and 50.00 under one code show as 450.00.
  std::map<int16_t, Cents> earned;
  for (const RegisterEarnings& e : pay.earnings) {
    // The selection is read twice, and a pay may have changed in between. A code that the first
    // walk did not see has no column, so its amount is missing from the row though gross is still
    // shown as stored; the problem text says so.
    if (c.earnings.count(e.code) == 0)
      problems += (problems.empty() ? "" : "; ") + std::string("earnings code ") + std::to_string(e.code) +
                  " came in after the columns were chosen: run the register again";
    earned[e.code] += e.amount;
  }
  // Looking up a code this pay does not use adds it to the map with zero, so the row still gets a
  // field for that column.
  for (const auto& entry : c.earnings) r.push_back(cents_text(earned[entry.first]));
  r.push_back(cents_text(pay.gross));
  // Points into pay.deductions, which holds one entry per code, and is used only within this call.
  // A column's code that the pay lacks gives a null pointer, written below as zero for both
  // shares.
  std::map<int16_t, const RegisterDeduction*> deducted;
  for (const RegisterDeduction& d : pay.deductions) {
    if (c.deductions.count(d.code) == 0)
      problems += (problems.empty() ? "" : "; ") + std::string("deduction code ") + std::to_string(d.code) +
                  " came in after the columns were chosen: run the register again";
    deducted[d.code] = &d;
  }
  for (const auto& entry : c.deductions) {
    const RegisterDeduction* d = deducted[entry.first];
    r.push_back(cents_text(d == nullptr ? 0 : d->employee));
    r.push_back(cents_text(d == nullptr ? 0 : d->employer));
  }
  for (Cents v : {pay.employee_deductions, pay.employer_deductions, pay.net, pay.noncash, pay.direct, pay.cheque})
    r.push_back(cents_text(v));
  r.push_back(problems);
  return r;
}

// ---- The command --------------------------------------------------------------------------

// The payroll files of the company open as a station of the installation
// opens them; "" or what stopped it.
std::string open_payroll(const Args& args) {
  (void)sys_station();
  message_line_flag = 1;
  pay_state_reset();
  std::strcpy(program_block.app_id, APP);
  char company[3] = {};
  if (args.has("company")) {
    const std::string c = args.get("company");
    // Exactly two characters, as the copy below takes two bytes and the third of the zeroed array
    // stays as the terminator.
    if (c.size() != 2) return "--company takes a 2-character company code";
    std::memcpy(company, c.data(), 2);
  } else if (app_company_lookup(APP, company) != 0) {
    return "no company for TVPR in the application table: give --company CC";
  }
  std::memcpy(program_block.company, company, 3);
  if (load_company(APP, company) != 0) return std::string("cannot read the data set of company ") + company;
  if (open_through_dictionary(APP, company, pay_file_requests()) != 0)
    return std::string("cannot open the payroll files of company ") + company + " (are they installed?)";
  // Checked once the files are open and before the control values are loaded, so a dictionary
  // whose fields have another type or length stops the command before any pay is read.
  if (char why[64]; pay_fields_refused(why, sizeof why) != 0)
    return std::string("the payroll dictionary does not suit the payroll: ") + why + " has another type or length";
  pay_control_load();
  return "";
}

// Skips handles below zero and marks each closed one with -1. That lets register_command call it
// after an opening that stopped halfway, and makes a second call do nothing.
void close_payroll() {
  for (int16_t& h : pay_handles)
    if (h >= 0) {
      (void)sys_close(h);
      h = -1;
    }
}

}  // namespace

// Checks all options before touching a file, then opens the payroll and, if asked, the printer,
// walks the selection in the chosen format, closes everything, and only then decides the result. A
// failed walk is reported first, then a failed output, then flagged pays under --strict. Each
// return after open_payroll has to be preceded by close_payroll.
int register_command(const Args& args) {
  if (!args.positional.empty()) return fail(COMMAND, "takes no arguments (see tvadm register --help)");
  RegisterSelection sel;
  sel.first_date = date_option(args.get("start", "0"));
  sel.last_date = date_option(args.get("end", std::to_string(DAYS_LAST)));
  if (sel.first_date < 0) return fail(COMMAND, "--start: not a date (MM/DD/YY, MM.DD.YY or a day number)");
  if (sel.last_date < 0) return fail(COMMAND, "--end: not a date (MM/DD/YY, MM.DD.YY or a day number)");
  sel.emp_first = args.get("emp-first", "");
  sel.emp_last = args.get("emp-last", "zzzzzz");
  if (sel.emp_first.size() >= EMPLOYEE_NO_SIZE || sel.emp_last.size() >= EMPLOYEE_NO_SIZE)
    return fail(COMMAND, "employee numbers have at most 6 characters");
  sel.all = args.has("all");
  const std::string format = args.get("format", "text");
  if (format != "text" && format != "csv" && format != "json")
    return fail(COMMAND, "--format takes text, csv or json");
  // Naming a printer with --printer is enough to ask for printing; --print alone uses printer 1.
  const bool print = args.has("print") || args.has("printer");
  if (print && format != "text") return fail(COMMAND, "--print prints the text register; leave out --format");
  int16_t printer = 1;
  if (args.has("printer")) {
    const std::string p = args.get("printer");
    // One or two digits only, so std::stoi cannot throw and the number fits int16_t.
    if (p.empty() || p.size() > 2 || p.find_first_not_of("0123456789") != std::string::npos)
      return fail(COMMAND, "--printer takes a printer number (1-3 LPT1-LPT3, 4 and up COM1...)");
    printer = static_cast<int16_t>(std::stoi(p));
  }

  if (std::string why = open_payroll(args); !why.empty()) {
    close_payroll();
    return fail(COMMAND, why);
  }
  Sink out;
  out.print = print;
  if (print) {
    if (const int16_t rc = prt_open(printer); rc != SVC_OK) {
      close_payroll();
      return fail(COMMAND, "printer " + std::to_string(printer) + " cannot be opened: " + result_text(rc));
    }
  }

  RegisterTotals totals;
  std::string error;
  if (format == "csv") {
    Columns columns;
    // This first walk only collects the codes. It leaves the totals alone, since the second walk
    // adds the same pays and they would count twice. emplace keeps the first name met for a code.
    error = register_walk(sel, [&](const RegisterPay& pay) {
      for (const RegisterEarnings& e : pay.earnings) columns.earnings.emplace(e.code, e.name);
      for (const RegisterDeduction& d : pay.deductions) columns.deductions.emplace(d.code, d.name);
      return true;
    });
    // If the header cannot be written the second walk is not started; error stays empty and
    // out.failed carries the fault to the end.
    if (error.empty() && out.line(csv_row(csv_header(columns))))
      error = register_walk(sel, [&](const RegisterPay& pay) {
        // CSV writes no totals, but the count of flagged pays is still needed for --strict.
        totals.add(pay);
        return out.line(csv_row(csv_pay(columns, pay)));
      });
  } else if (format == "json") {
    error = register_walk(sel, [&](const RegisterPay& pay) {
      totals.add(pay);
      // An indent of -1 puts each pay on a single line, as JSON lines require. Bytes that are not
      // valid UTF-8 are replaced; the default handler would throw and end the register midway.
      return out.line(pay_json(pay).dump(-1, ' ', false, Json::error_handler_t::replace));
    });
    if (error.empty()) (void)out.line(totals_json(totals).dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    error = register_walk(sel, [&](const RegisterPay& pay) {
      totals.add(pay);
      return text_pay(&out, pay);
    });
    if (error.empty()) (void)text_totals(&out, totals);
  }
  if (print) {
    (void)prt_write("\f", 1);
    (void)prt_close();
  }
  close_payroll();
  // Standard output is buffered, so a write error such as a full disk may show only at the flush.
  // It has to come before out.failed is tested.
  if (std::fflush(stdout) != 0) out.failed = true;
  if (!error.empty()) return fail(COMMAND, error + "; the pays listed are those read before it");
  if (out.failed)
    return fail(COMMAND, print ? "the printer could not be written" : "standard output cannot be written");
  // The register has been written in full by now; --strict changes only the result of the command.
  // Without it, flagged pays still end in 0.
  if (totals.flagged != 0 && args.has("strict"))
    return fail(COMMAND, std::to_string(totals.flagged) + " pay" + (totals.flagged == 1 ? "" : "s") +
                             " did not check out (marked CHECK); --strict counts that as a failure");
  return 0;
}

}  // namespace tvadm
