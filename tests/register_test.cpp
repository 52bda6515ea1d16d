// tvadm register, the readable forms of dump and get, and calc's result
// lines, on the sample company and on a generated company of 1,000 pays:
// the register's figures against the stored pays, its checks against pays
// made wrong on purpose, its CSV through a strict reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process.h"
#include "tests/testsupport_payfiles.h"
#include "tests/testsupport_sample.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The bounds are day numbers, the form pays store their dates in: field 275 of pay 1 holds 45666
// for 01.10.25, well inside 0 to 73049, so the range takes in the whole sample company.
const std::vector<std::string> kCalcAll = {"calc", "--start", "0", "--end", "73049"};

// Parses one JSON value per line. A line that does not parse fails the test but is left out of the
// result, so the callers' line counts go wrong too, and later code never indexes into a discarded
// value.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// RFC 4180, strictly: records end with CRLF, a field is plain (no quote, no
// comma, no CR or LF) or quoted with doubled quotes inside. Empty on any
// fault, *error saying where.
std::vector<std::vector<std::string>> parse_csv(const std::string& text, std::string* error) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  // Captures i by reference, so the message gives the byte reached when the fault is found. It
  // returns the empty list, so a caller must look at the error text to tell a fault from an empty
  // input.
  auto fault = [&](const std::string& why) {
    *error = why + " at byte " + std::to_string(i);
    return std::vector<std::vector<std::string>>{};
  };
  while (i < text.size()) {
    field.clear();
    if (text[i] == '"') {
      // Commas, CR and LF are ordinary characters in here. Two quotes together give one and step
      // over both; a single quote ends the field and leaves i just after it.
      for (++i;; ++i) {
        if (i >= text.size()) return fault("an unterminated quoted field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          field += text[i];
        }
      }
    } else {
      // The loop stops on a comma or CR without consuming it, so the separator tests below see it.
      for (; i < text.size() && text[i] != ',' && text[i] != '\r'; ++i) {
        if (text[i] == '"' || text[i] == '\n') return fault("a quote or a bare line feed in a plain field");
        field += text[i];
      }
    }
    row.push_back(field);
    // After a comma the outer loop starts a new field even if nothing stands before the CRLF: "a,"
    // then CRLF gives two fields, the second empty.
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    // This also catches text straight after a closing quote, as in "a"b, since b is neither a
    // comma nor CRLF. The length test comes first so that text[i + 1] is not read past the end.
    if (i + 1 >= text.size() || text[i] != '\r' || text[i + 1] != '\n') return fault("a record not ended by CRLF");
    i += 2;
    rows.push_back(row);
    row.clear();
  }
  return rows;
}

// Amounts are compared as whole cents, because a decimal such as 802.54 has no exact double and
// sums of doubles drift. Rounding, not truncating, matters: a product that lands just under 80254
// must still give 80254.
long long cents(double x) { return std::llround(x * 100.0); }

// The register in all three forms of one selection, read back, and checked
// against each other and against the pays as stored (file 13 through tvadm
// dump): the figures the acceptance names.
void check_register(const std::string& dir, const std::vector<std::string>& selection, size_t want_pays) {
  std::vector<std::string> args = {"register", "--format", "json"};
  args.insert(args.end(), selection.begin(), selection.end());
  const ProcessResult r = run_tvadm(dir, args, 0);
  // A failed ASSERT leaves only this helper, not the test that called it; the caller runs on with
  // the failure recorded.
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
  const std::vector<json> lines = json_lines(r.output);
  // One line for each pay, then the totals line, which is why the loop below stops one short of
  // the end.
  ASSERT_EQ(lines.size(), want_pays + 1);
  const DumpedFile pays = dump_data_file(dir, kPayFile);
  ASSERT_EQ(pays.error, "");

  // Keeps the JSON pays by record number so that the CSV rows can be matched to them further down,
  // whatever their order.
  std::map<int, json> by_record;
  long long gross = 0, net = 0, direct = 0, cheque = 0, employee = 0;
  std::map<int, long long> per_code;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const json& p = lines[i];
    SCOPED_TRACE(p.dump());
    // The register's record number is the pay's record in the pay file; at() throws if the
    // register names a record the dump does not have.
    const json& stored = pays.records.at(p["record"].get<int>());
    EXPECT_EQ(cents(p["gross"]), cents(stored["268"]));
    EXPECT_EQ(cents(p["net"]), cents(stored["269"]));
    EXPECT_EQ(cents(p["direct"]), cents(stored["270"]));
    EXPECT_EQ(cents(p["cheque"]), cents(stored["271"]));
    EXPECT_EQ(p["employee"], stored["16"]);
    EXPECT_TRUE(p["calculated"].get<bool>());
    // Summed from the single deductions, so the pay's own deduction figure and its net are each
    // checked against the lines. For pay 1 of the sample: 872.88 gross less 70.34 is 802.54 net.
    long long deducted = 0;
    for (const json& d : p["deductions"]) {
      deducted += cents(d["employee"]);
      per_code[d["code"].get<int>()] += cents(d["employee"]);
    }
    EXPECT_EQ(deducted, cents(p["employee_deductions"]));
    EXPECT_EQ(cents(p["gross"]) - deducted, cents(p["net"]));
    // Net is paid out as direct deposit plus cheque, except for its noncash part. Pay 1 of the
    // sample has 602.54 + 200.00 = 802.54.
    EXPECT_EQ(cents(p["direct"]) + cents(p["cheque"]), cents(p["net"]) - cents(p["noncash"]));
    EXPECT_TRUE(p["problems"].empty());
    gross += cents(p["gross"]);
    net += cents(p["net"]);
    direct += cents(p["direct"]);
    cheque += cents(p["cheque"]);
    employee += deducted;
    by_record[p["record"].get<int>()] = p;
  }
  const json& t = lines.back()["totals"];
  EXPECT_EQ(t["pays"].get<size_t>(), want_pays);
  EXPECT_EQ(t["flagged"], 0);
  EXPECT_EQ(cents(t["gross"]), gross);
  EXPECT_EQ(cents(t["net"]), net);
  EXPECT_EQ(cents(t["direct"]), direct);
  EXPECT_EQ(cents(t["cheque"]), cheque);
  EXPECT_EQ(cents(t["employee_deductions"]), employee);
  // A code no pay showed reads as 0 from the map, so a totals entry for it passes only with a zero
  // amount.
  for (const json& d : t["deductions"]) EXPECT_EQ(cents(d["employee"]), per_code[d["code"].get<int>()]) << d;

  // Element 2 is the value after --format, so the second run keeps the very same selection.
  args[2] = "csv";
  const ProcessResult c = run_tvadm(dir, args, 0);
  ASSERT_EQ(c.status, 0) << c.output.substr(0, 2000);
  std::string error;
  const auto rows = parse_csv(c.output, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(rows.size(), want_pays + 1);
  const std::vector<std::string>& header = rows[0];
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  // Checked before any lookup, because column[name] would quietly insert a missing name as 0 and
  // the first column would be read in its place.
  for (const char* name : {"record", "date", "name", "gross", "net", "direct", "cheque", "employee deductions"})
    ASSERT_EQ(column.count(name), 1u) << name;
  for (size_t i = 1; i < rows.size(); ++i) {
    // Cells are indexed by header position below, so a short row has to stop the check here.
    ASSERT_EQ(rows[i].size(), header.size());
    const json& p = by_record.at(std::stoi(rows[i][column["record"]]));
    EXPECT_EQ(rows[i][column["date"]], p["date"]);
    EXPECT_EQ(rows[i][column["name"]], p["name"]);
    for (const char* name : {"gross", "net", "direct", "cheque"})
      EXPECT_EQ(cents(std::stod(rows[i][column[name]])), cents(p[name])) << name;
    // The deduction columns of a row make the employee's deductions.
    long long employee_columns = 0;
    // Picks the columns named "deduction ... employee". The size test keeps size() - 9 from
    // wrapping around on a short name, 9 being the length of " employee". The "employee
    // deductions" column does not start with "deduction " and so is not added in twice.
    for (size_t k = 0; k < header.size(); ++k)
      if (header[k].rfind("deduction ", 0) == 0 && header[k].size() > 9 &&
          header[k].compare(header[k].size() - 9, 9, " employee") == 0)
        employee_columns += cents(std::stod(rows[i][k]));
    EXPECT_EQ(employee_columns, cents(p["employee_deductions"]));
  }
}

using RegisterTest = SampleCompanyTest;

// After a run, the register's pays are the stored ones and add up; calc's
// lines say the date, the name and the deductions of each pay.
TEST_F(RegisterTest, RegisterAfterARunShowsTheStoredResultsAndTheirTotals) {
  // Before a calculation the selection is empty without --all, and only the totals line is left.
  const ProcessResult none = run_tvadm(dir, {"register", "--format", "json"}, 0);
  ASSERT_EQ(none.status, 0) << none.output;
  EXPECT_EQ(json_lines(none.output).size(), 1u) << "no pay is calculated yet: " << none.output;

  const ProcessResult calc = run_tvadm(dir, kCalcAll, 0);
  ASSERT_EQ(calc.status, 0) << calc.output;
  const std::vector<json> calculated = json_lines(calc.output);
  // The five pays of the sample and one closing line.
  ASSERT_EQ(calculated.size(), 6u);
  const json& first = calculated[0];
  EXPECT_EQ(first["date"], "2025-01-10");
  EXPECT_EQ(first["name"], "ANNA BAKER");
  EXPECT_EQ(cents(first["deductions"]), cents(first["gross"]) - cents(first["net"]));
  EXPECT_GT(cents(first["deductions"]), 0);

  check_register(dir, {}, 5);

  const ProcessResult text = run_tvadm(dir, {"register"}, 0);
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* shown : {"2025-01-10  000101  ANNA BAKER", "PAUL MILLER", "RITA OVEN", "INCOME TAX", "TOTALS  5 pays, 0 flagged"})
    EXPECT_NE(text.output.find(shown), std::string::npos) << shown << "\n" << text.output;
  // The text form marks a disagreeing pay with "** CHECK: ", so the word must not appear while the
  // figures agree.
  EXPECT_EQ(text.output.find("CHECK"), std::string::npos) << text.output;
}

// The selection is calc's: dates, employee numbers, and --all for the pays
// not calculated (shown without checks).
TEST_F(RegisterTest, RegisterSelectsByDateEmployeeAndCalculation) {
  struct Case {
    std::vector<std::string> args;
    // Pays expected, without the totals line.
    size_t pays;
  };
  // These must run before any calculation, as each pay shown is expected to be uncalculated. Both
  // date bounds are inclusive and split the sample in two: 3 pays from 01.17.25 on and 2 up to
  // 01.10.25 make the 5 of --all.
  const std::vector<Case> before = {{{"--all"}, 5}, {{}, 0}, {{"--all", "--start", "01.17.25"}, 3},
                                    {{"--all", "--end", "01.10.25"}, 2},
                                    {{"--all", "--emp-first", "000102", "--emp-last", "000102"}, 2}};
  for (const Case& c : before) {
    std::vector<std::string> args = {"register", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_tvadm(dir, args, 0);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<json> lines = json_lines(r.output);
    ASSERT_EQ(lines.size(), c.pays + 1) << r.output;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_FALSE(lines[i]["calculated"].get<bool>());
      EXPECT_TRUE(lines[i]["problems"].empty()) << lines[i];
    }
  }
  // Only the pays of 01.17.25 are calculated, so the register shows 3 with the date given and also
  // 3 with no selection: the other two stay hidden without --all.
  ASSERT_EQ(run_tvadm(dir, {"calc", "--start", "01.17.25", "--end", "01.17.25"}, 0).status, 0);
  check_register(dir, {"--start", "01.17.25"}, 3);
  check_register(dir, {}, 3);
}

// A calculated pay whose stored figures disagree with its lines is shown
// and flagged with the figures, in every form; --strict fails on it.
TEST_F(RegisterTest, RegisterFlagsAPayWhoseFiguresDoNotAgree) {
  ASSERT_EQ(run_tvadm(dir, kCalcAll, 0).status, 0);
  // Both files are kept as calculated, so that each case can start from them.
  const std::string calculated_pays = read_file_text(pays_path);
  const std::string calculated_lines = read_file_text(lines_path);
  struct Case {
    // File 13 holds the pays and file 14 their lines.
    int file, record;
    std::string fields, problem;
  };
  // Pay 1 (000101, 01.10.25): gross 872.88, net 802.54, direct 602.54,
  // cheque 200.00; line 4 is its INCOME TAX line.
  const std::vector<Case> cases = {
      {13, 1, R"({"269": 800.0})", "less the employee's deductions 70.34 is 802.54, net is 800.00"},
      {13, 1, R"({"268": 900.0})", "the earnings lines add up to 872.88, gross is 900.00"},
      {13, 1, R"({"270": 600.0})", "direct 600.00 and cheque 200.00 come to 800.00"},
      {14, 4, R"({"291": 1000.0})", ", net is 802.54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Undoes the previous case; otherwise its wrong figure would still be there and the problems
    // would mix.
    write_file_text(pays_path, calculated_pays);
    write_file_text(lines_path, calculated_lines);
    put(c.file, c.record, c.fields);
    const ProcessResult r = run_tvadm(dir, {"register", "--format", "json"}, 0);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<json> lines = json_lines(r.output);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["record"], 1);
    // One wrong figure can break several checks: a net of 800.00 disagrees with the deductions and
    // also with direct plus cheque, 802.54. So the expected text may be in any of the problems.
    bool named = false;
    for (const json& p : lines[0]["problems"]) named = named || p.get<std::string>().find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << lines[0]["problems"];
    // The other four pays must stay unflagged, and the totals then count one flagged pay.
    for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(lines[i]["problems"].empty()) << lines[i];
    EXPECT_EQ(lines[5]["totals"]["flagged"], 1);
    const ProcessResult text = run_tvadm(dir, {"register"}, 0);
    EXPECT_NE(text.output.find("** CHECK: "), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(c.problem), std::string::npos) << text.output;
    const ProcessResult csv = run_tvadm(dir, {"register", "--format", "csv"}, 0);
    EXPECT_NE(csv.output.find(c.problem), std::string::npos) << csv.output;
    // The same data gives status 0 without --strict, as the JSON run above shows.
    const ProcessResult strict = run_tvadm(dir, {"register", "--strict"}, 0);
    EXPECT_EQ(strict.status, 1) << strict.output;
  }
}

// --print writes the text register to the printer device, the printer
// directory's LPT1 (or the one --printer names), as printed lines.
TEST_F(RegisterTest, RegisterPrintsTheTextRegisterOnThePrinter) {
  ASSERT_EQ(run_tvadm(dir, kCalcAll, 0).status, 0);
  const std::string printers = make_temp_dir("printers");
  // Points the printer devices at a temporary directory, where each printer is a plain file.
  const std::map<std::string, std::string> env = {{"TV_PRINTER_DIR", printers}};
  const ProcessResult text = run_tvadm(dir, {"register"}, 0, "", env);
  ASSERT_EQ(text.status, 0) << text.output;
  // The printed form is the screen text with each line feed turned into CR LF and one form feed at
  // the very end: "A\nB\n" becomes "A\r\nB\r\n\f".
  std::string want;
  for (char c : text.output) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
  want += '\f';
  const ProcessResult printed = run_tvadm(dir, {"register", "--print"}, 0, "", env);
  ASSERT_EQ(printed.status, 0) << printed.output;
  EXPECT_EQ(printed.output, "");
  EXPECT_EQ(read_file_text(printers + "/LPT1"), want);
  // --printer prints by itself, without --print, and its number picks the file: 2 goes to LPT2.
  ASSERT_EQ(run_tvadm(dir, {"register", "--printer", "2"}, 0, "", env).status, 0);
  EXPECT_EQ(read_file_text(printers + "/LPT2"), want);
  // Only the text form can be printed; asking for CSV on the printer is refused.
  EXPECT_EQ(run_tvadm(dir, {"register", "--print", "--format", "csv"}, 0, "", env).status, 1);
}

// dump and get with --dates and --names show dates and names that put takes
// back: every record put back as shown leaves the file as it was; without
// the options the output is as it always was.
TEST_F(RegisterTest, ReadableRecordsRoundTripThroughPut) {
  // Calculating first fills in results, so the round trip covers calculated figures and the added
  // lines too.
  ASSERT_EQ(run_tvadm(dir, kCalcAll, 0).status, 0);
  for (int file : {1, 13, 14}) {
    SCOPED_TRACE(file);
    const std::string path = dir + "/data/TVPR01" + std::to_string(file) + ".DAT";
    // The raw bytes, compared again once every record has been put back, so a change that dump
    // would not show is caught as well.
    const std::string before = read_file_text(path);
    const ProcessResult plain = run_tvadm(dir, {"dump"}, file);
    const ProcessResult readable = run_tvadm(dir, {"dump", "--dates", "--names"}, file);
    ASSERT_EQ(readable.status, 0) << readable.output;
    int records = 0;
    for (const json& line : json_lines(readable.output)) {
      // Lines of the dump without fields are not records and cannot be put back.
      if (!line.contains("fields")) continue;
      const int record = line["record"].get<int>();
      // The fields exactly as shown, with their readable names and dates, are put's input.
      const ProcessResult r = run_tvadm(dir, {"put", "--record", std::to_string(record)}, file, line["fields"].dump());
      ASSERT_EQ(r.status, 0) << line << "\n" << r.output;
      const ProcessResult got = run_tvadm(dir, {"get", "--record", std::to_string(record), "--dates", "--names"}, file);
      ASSERT_EQ(got.status, 0) << got.output;
      EXPECT_EQ(json::parse(got.output), line["fields"]);
      ++records;
    }
    // Guards against a dump that shows no records, with which the loop would pass without testing
    // anything.
    EXPECT_GT(records, 1);
    EXPECT_EQ(read_file_text(path), before) << "put back as shown, the file must not change";
    EXPECT_EQ(run_tvadm(dir, {"dump"}, file).output, plain.output);
  }
  const DumpedFile plain = dump_data_file(dir, kPayFile);
  // Without the options the date stays a day number under its field number; the same field reads
  // "01.10.25" under "pay date" below.
  EXPECT_EQ(plain.records.at(1)["275"], 45666);
  const ProcessResult shown = run_tvadm(dir, {"get", "--record", "1", "--dates", "--names"}, kPayFile);
  const json pay = json::parse(shown.output);
  EXPECT_EQ(pay["pay date"], "01.10.25");
  EXPECT_EQ(pay["employee number"], "000101");
  // A name and a date given to put land in their fields.
  put(kPayFile, 1, R"({"net pay": 1.5, "pay date": "01.10.25"})");
  put(kPayFile, 2, R"({"period length": 2.0})");
  const DumpedFile changed = dump_data_file(dir, kPayFile);
  EXPECT_EQ(changed.records.at(1)["269"], 1.5);
  EXPECT_EQ(changed.records.at(2)["272"], 2.0);
  // An unknown name makes put fail rather than be ignored.
  EXPECT_EQ(run_tvadm(dir, {"put", "--record", "1"}, kPayFile, R"({"no such field": 1})").status, 1);
}

// A company of 1,000 pays (100 employees, 10 weekly dates), calculated:
// every pay of the register is the stored one, CSV and JSON agree, totals
// add up.
TEST(RegisterLargeTest, RegisterOfAThousandPaysAgreesWithTheStoredPays) {
  constexpr int kEmployees = 100, kDates = 10;
  CompanyData company;
  // A fixed seed gives the same company on each run, so a failure can be repeated. The draws share
  // one sequence: adding or moving a pick() changes all the values after it.
  std::mt19937 random(21);
  // Gives 0 to below - 1. The plain remainder is used because the standard fixes the generator's
  // numbers but not those of its distributions.
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  // The comma and quotes in the names force quoted CSV fields with doubled quotes inside. Every
  // fourth employee, from k = 1, has the larger rate: k = 5 gets 1325.00, k = 6 gets 12.50.
  for (int k = 0; k < kEmployees; ++k)
    company.add_employee(k, employee_number(1, k), "EMPLOYEE, \"" + std::to_string(k) + "\"", k % 4 == 1,
                         k % 4 == 1 ? 1200.0 + 25 * k : 11.0 + 0.25 * k);
  for (int d = 0; d < kDates; ++d)
    for (int k = 0; k < kEmployees; ++k) {
      json earnings = json::array();
      // Field 286 repeats the rate formula given to add_employee, so the two places must change
      // together. The others also get 30.0 to 39.5 in field 285, in steps of a half.
      if (k % 4 == 1)
        earnings.push_back({{"280", 6}, {"286", 1200.0 + 25 * k}, {"287", "N"}});
      else
        earnings.push_back({{"280", 1}, {"285", 30.0 + pick(20) * 0.5}, {"286", 11.0 + 0.25 * k}, {"287", "Y"}});
      // About a third of the pays get this extra line and about half the extra deduction of 5 to
      // 14, so the pays differ in their number of lines and in their deduction codes.
      if (pick(3) == 0) earnings.push_back({{"280", 4}, {"286", 40.0}, {"287", "N"}});
      json deductions = json::array({{{"280", 1}}, {{"280", 2}}});
      if (pick(2) == 0) deductions.push_back({{"280", 5}, {"291", 5.0 + pick(10)}});
      company.add_pay(k, employee_number(1, k), weekly_pay_date(d), earnings, deductions, false);
    }
  const std::string base = make_temp_dir("register1000");
  const std::string source = base + "/src";
  // Works on a copy, since the company and the file list are overwritten below and the source tree
  // must stay as it is.
  fs::copy(std::string(TV_SOURCE_DIR) + "/install", source, fs::copy_options::recursive);
  ASSERT_TRUE(write_file_text(source + "/tvpr/company01.json", company.data().dump()));
  // Room for the lines a calculation adds.
  json files = json::parse(read_file_text(source + "/tvpr/files.json"));
  // Has to be set before the build, which makes the installation from this source directory.
  for (json& f : files["files"])
    if (f["number"] == kLineFile) f["capacity"] = 40000;
  ASSERT_TRUE(write_file_text(source + "/tvpr/files.json", files.dump()));
  const std::string dir = base + "/inst";
  // The build is run directly, with its own time limit, because the installation directory the
  // other commands work on does not exist yet.
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dir};
  setup.timeout_seconds = 120;
  const ProcessResult built = run_process(setup);
  ASSERT_EQ(built.status, 0) << built.output;
  const ProcessResult calc = run_tvadm(dir, kCalcAll, 0);
  // Shows just the last 2,000 characters, where a failure is likely to be; the size test keeps the
  // subtraction from wrapping around on short output.
  ASSERT_EQ(calc.status, 0) << calc.output.substr(calc.output.size() > 2000 ? calc.output.size() - 2000 : 0);
  check_register(dir, {}, static_cast<size_t>(kEmployees * kDates));
}

}  // namespace
