// Two stations calculating overlapping ranges of pays at the same time, one
// of them killed at a random moment: by SIGKILL after a random delay, or by
// crash_tvadm stopping it before a random write (the same moment every time
// for a seed). The other station keeps going and meets the dead station's
// pay in doubt; then the operator reruns tvadm calc over both ranges. Every
// pay of the ranges must then be calculated once and be as one station
// alone leaves it, the rest untouched, the files sound, and nothing left in
// the work-file directory.
//
// The files are read from their bytes (tests/testsupport_payfiles.h), so
// that the run time does not judge its own files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/process.h"
#include "tests/testsupport_payfiles.h"
#include "tests/testsupport_tvinst.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kIndex = 15;
constexpr int kEmployees = 48;
constexpr int kDates = 8;
constexpr int kKilledStatus = 137;     // 128 + SIGKILL, and crash_tvadm's _exit

std::string employee_no(int k) { return employee_number(400, k); }
int32_t pay_date(int d) { return weekly_pay_date(d); }

// ---- The company ------------------------------------------------------------------

// kEmployees employees with a pay on each of kDates dates, each pay with
// its earnings and deduction lines: rate-priced lines whose rates do not
// add up (the rounding adjustment adds a line), adjustments an earlier run
// left, generated deduction lines (the merge frees them) and deductions
// entered by hand, so that a pay cut short has added, rewritten and freed
// lines to put back. The code files and the control record are the sample
// company's.
json company_data() {
  CompanyData company;
  std::mt19937 random(20250117);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };

  std::vector<double> rate(kEmployees);
  for (int k = 0; k < kEmployees; ++k) {
    const bool salaried = k % 4 == 1;
    rate[static_cast<size_t>(k)] = salaried ? 1250.0 + 25 * k : 11.5 + 0.25 * k;
    company.add_employee(k, employee_no(k), "STAFF " + std::to_string(k), salaried, rate[static_cast<size_t>(k)]);
  }
  for (int d = 0; d < kDates; ++d) {
    for (int k = 0; k < kEmployees; ++k) {
      const int32_t date = pay_date(d);
      const bool salaried = k % 4 == 1;
      const bool hand = pick(9) == 0;
      const double base_rate = rate[static_cast<size_t>(k)];
      const std::string label = k % 2 == 0 ? "BAKER" : "CLERK";
      json earnings = json::array();
      if (salaried)
        earnings.push_back({{"280", 6}, {"286", base_rate}, {"287", "N"}});
      else
        earnings.push_back({{"280", 1}, {"285", 30.0 + pick(20) * 0.5}, {"286", base_rate}, {"287", "Y"},
                            {"49", label}, {"290", pick(2)}});
      switch (pick(5)) {
        case 0:
          earnings.push_back({{"280", 2}, {"285", 1.0 + pick(8) * 0.5}, {"286", base_rate * 1.5}, {"287", "Y"},
                              {"49", label}});
          break;
        case 1:
          earnings.push_back({{"280", 3}, {"286", 50.0 + pick(200)}, {"287", "N"}});
          break;
        case 2:
          earnings.push_back({{"280", 5}, {"286", 0.0}, {"287", "N"}, {"288", 1.0 + pick(6)}, {"289", 2.0}});
          break;
        default:  // 2 x 2.5 h at 3.33, fresh or as an earlier adjustment left it
          earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          if (pick(2) == 0) {
            earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          } else {
            earnings.push_back({{"280", 7}, {"285", 2.49}, {"286", 3.33}, {"287", "Y"}});
            earnings.push_back({{"280", 7}, {"285", 0.01}, {"286", 3.35}, {"287", "Y"}, {"400", 1}});
          }
          break;
      }
      if (pick(4) == 0) earnings.push_back({{"280", 4}, {"286", 40.0}, {"287", "N"}});
      json deductions = json::array();
      deductions.push_back({{"280", 1}});
      deductions.push_back({{"280", 2}});
      if (pick(2) == 0) deductions.push_back({{"280", 3}});
      if (pick(3) == 0) deductions.push_back({{"280", 4}, {"291", 3.0}, {"400", 2}, {"49", label}});
      if (pick(3) == 0) {
        deductions.push_back({{"280", 5}, {"291", 5.0 + pick(10)}});
        if (pick(2) == 0) deductions.push_back({{"280", 5}, {"291", 2.0}});
      }
      if (hand)
        for (json& line : deductions) line["291"] = 10.0 + pick(90);
      company.add_pay(k, employee_no(k), date, earnings, deductions, hand);
    }
  }
  return company.data();
}

// ---- What a company comes to -----------------------------------------------------------

struct State {
  std::map<int32_t, PayImage> pays;
  std::vector<std::string> problems;  // unsound lists and headers
};

// next_free may be in use itself: an addition moves it just past the
// record it took, and another station may have taken the next one.
State examine(const std::string& dir) {
  PayFiles files = examine_pay_files(dir, NextFreeRule::kNoFreeBelow);
  State s;
  s.pays = std::move(files.pays);
  s.problems = std::move(files.unreadable);
  for (const auto* more : {&files.headers, &files.lists})
    s.problems.insert(s.problems.end(), more->begin(), more->end());
  return s;
}

// ---- Installations and stations ----------------------------------------------------------

// A pay's date and employee number, which say the ranges it is in.
using PayKey = std::pair<int32_t, std::string>;

struct Range {
  int first_date, last_date;          // date positions
  int first_employee, last_employee;  // employee positions
  bool holds(const PayKey& key) const {
    const auto& [date, emp] = key;
    return date >= pay_date(first_date) && date <= pay_date(last_date) && emp >= employee_no(first_employee) &&
           emp <= employee_no(last_employee);
  }
  std::string text() const {
    return "dates " + std::to_string(first_date) + "-" + std::to_string(last_date) + " employees " +
           std::to_string(first_employee) + "-" + std::to_string(last_employee);
  }
};

std::vector<std::string> calc_args(const Range& r, const std::string& rounding) {
  return {"calc",          "--start",    std::to_string(pay_date(r.first_date)),
          "--end",         std::to_string(pay_date(r.last_date)),
          "--emp-first",   employee_no(r.first_employee),
          "--emp-last",    employee_no(r.last_employee),
          "--rate-rounding", rounding,   "--company", "01"};
}

// What a calc printed: the pays in its order, and its summary line.
struct Printed {
  std::vector<int32_t> records;
  json summary;  // null when there is none
};

Printed printed_by(const std::string& out_base) {
  Printed p;
  std::istringstream in(read_file_text(out_base + ".out"));
  for (std::string line; std::getline(in, line);) {
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (j.contains("record")) p.records.push_back(j["record"].get<int32_t>());
    if (j.contains("calculated")) p.summary = j;
  }
  return p;
}

std::string first_line(const std::string& text) {
  std::string s = text.substr(0, std::min(text.find('\n'), size_t{300}));
  return s;
}

// A plain station run to its end; its status, or -1 when it overran.
int run_to_end(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const std::map<std::string, std::string>& env, const std::string& out_base) {
  const pid_t pid = start_station(program, args, dir, env, out_base);
  if (pid < 0) return -1;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return -1;
  return status_of(wstatus);
}

// The pay a station's slot of the company's station table names (0 none),
// or -1 when there is no table.
int32_t slot_pay(const std::string& dir, int station) {
  const std::string table = read_file_text(dir + "/work/TVPR01.JNL");
  if (table.size() < 512) return -1;
  return be_int(table, static_cast<size_t>(16 * station), 4);
}

// ---- The rounds -----------------------------------------------------------------------

struct Reference {
  State state;
  double millis = 0;   // the whole company by one station
  int64_t writes = 0;  // its creates, deletes and writes (crash_tvadm's count)
};

struct Round {
  uint32_t seed = 0;
  bool sigkill = false;  // else crash_tvadm's TV_CRASH_AT
  Range a{}, b{};
  Range both{};  // a and b together, as one range
  std::string rounding;
  int victim = 0;          // 0: the station of range a dies, 1: range b's
  int stations[2] = {1, 2};
  int rerun_station = 0;
  int64_t delay_us = 0;  // sigkill
  int64_t crash_at = 0;  // crash_tvadm

  std::string text() const {
    std::ostringstream s;
    s << "seed " << seed << ": station " << stations[0] << " on " << a.text() << ", station " << stations[1]
      << " on " << b.text() << ", rounding " << rounding << "; station " << stations[victim] << " killed "
      << (sigkill ? "by SIGKILL after " + std::to_string(delay_us) + " us"
                  : "by crash_tvadm TV_CRASH_AT=" + std::to_string(crash_at))
      << "; rerun by station " << rerun_station << " on " << both.text();
    return s.str();
  }
};

int64_t pays_in(const Range& r) {
  return int64_t{r.last_date - r.first_date + 1} * (r.last_employee - r.first_employee + 1);
}

// Two ranges that overlap and together make one range (the operator's
// rerun): either the same dates and overlapping runs of employees, or the
// same employees and overlapping runs of dates. The range together never
// holds every pay, so that some stay out of it.
Round make_round(uint32_t seed, bool sigkill, const std::map<std::string, Reference>& refs) {
  Round r;
  r.seed = seed;
  r.sigkill = sigkill;
  std::mt19937 random(seed);
  auto between = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
  // Two overlapping runs inside [0, n): the first at least min_length long,
  // the second starting inside it.
  auto runs = [&](int n, int min_length, int* a0, int* a1, int* b0, int* b1) {
    *a0 = between(0, n - min_length);
    *a1 = between(*a0 + min_length - 1, n - 1);
    *b0 = between(*a0, *a1);
    *b1 = between(std::max(*b0, *a1 - (*a1 - *a0) / 2), n - 1);
  };
  if (between(0, 1) == 0) {
    const int d0 = between(0, kDates - 3), d1 = between(d0 + 1, kDates - 2);
    r.a.first_date = r.b.first_date = d0;
    r.a.last_date = r.b.last_date = d1;
    runs(kEmployees, kEmployees / 3, &r.a.first_employee, &r.a.last_employee, &r.b.first_employee,
         &r.b.last_employee);
  } else {
    const int e0 = between(0, kEmployees / 4), e1 = between(kEmployees / 2, kEmployees - 2);
    r.a.first_employee = r.b.first_employee = e0;
    r.a.last_employee = r.b.last_employee = e1;
    runs(kDates, 3, &r.a.first_date, &r.a.last_date, &r.b.first_date, &r.b.last_date);
  }
  r.both = {std::min(r.a.first_date, r.b.first_date), std::max(r.a.last_date, r.b.last_date),
            std::min(r.a.first_employee, r.b.first_employee), std::max(r.a.last_employee, r.b.last_employee)};
  r.rounding = between(0, 1) == 0 ? "N" : "Y";
  r.victim = between(0, 1);
  r.stations[0] = between(1, 15);
  r.stations[1] = between(16, 31);
  const int rerun = between(0, 2);
  r.rerun_station = rerun < 2 ? r.stations[rerun] : 3 + r.stations[0];
  // The moment: somewhere in the time (or the writes) the dead station's
  // range takes one station alone.
  const Reference& ref = refs.at(r.rounding);
  const double share = static_cast<double>(pays_in(r.victim == 0 ? r.a : r.b)) / (kEmployees * kDates);
  const auto span_us = static_cast<int64_t>(ref.millis * 1000 * share);
  r.delay_us = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(std::max<int64_t>(span_us, 1)));
  const auto span_writes = static_cast<int64_t>(static_cast<double>(ref.writes) * share);
  r.crash_at = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(std::max<int64_t>(span_writes, 1)));
  return r;
}

struct Result {
  std::vector<std::string> problems;
  bool killed = false;      // the station died at its moment (not after its run)
  bool overlapped = false;  // and the other was still running then
  bool in_doubt = false;    // its pay was still in doubt when the other ended
  size_t printed[3] = {};   // pays printed by the station of range a, of range b, the rerun
};

// The installation as built, before any run.
struct Company {
  std::string pristine;
  State before;
  std::map<int32_t, PayKey> keys;
};

void play(const Round& r, const Company& c, const Reference& ref, const std::string& name, Result* out) {
  const std::string& pristine = c.pristine;
  const State& before = c.before;
  auto problem = [&](const std::string& p) { out->problems.push_back(p); };
  const std::string dir = copy_of(pristine, name);
  if (dir.empty()) return problem("cannot copy the installation");
  const auto work_before = list_dir(dir + "/work");

  // Both stations at once; the dead one's moment is counted from its start.
  const std::string bases[2] = {dir + "-a", dir + "-b"};
  const Range* ranges[2] = {&r.a, &r.b};
  pid_t pids[2] = {-1, -1};
  int statuses[2] = {-1, -1};
  bool ended[2] = {false, false};
  Clock::time_point started[2];
  for (int i = 0; i < 2; ++i) {
    std::map<std::string, std::string> env = {{"TERMNO", std::to_string(r.stations[i])}};
    std::string program = TV_ADM_PATH;
    if (i == r.victim && !r.sigkill) {
      program = TV_CRASH_ADM_PATH;
      env["TV_CRASH_AT"] = std::to_string(r.crash_at);
    }
    started[i] = Clock::now();
    pids[i] = start_station(program, calc_args(*ranges[i], r.rounding), dir, env, bases[i]);
    if (pids[i] < 0) problem("cannot start a station");
  }
  if (pids[0] < 0 || pids[1] < 0) return;
  const int victim = r.victim, survivor = 1 - r.victim;
  const auto kill_at = started[victim] + std::chrono::microseconds(r.delay_us);
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  bool sent = false;
  while (!ended[0] || !ended[1]) {
    if (r.sigkill && !sent && !ended[victim] && Clock::now() >= kill_at) {
      kill(pids[victim], SIGKILL);
      sent = true;
      // The survivor has not been reaped: a zombie still counts as ended.
      siginfo_t info{};
      out->overlapped = waitid(P_PID, static_cast<id_t>(pids[survivor]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == 0;
    }
    for (int i = 0; i < 2; ++i) {
      if (ended[i]) continue;
      int ws = 0;
      if (waitpid(pids[i], &ws, WNOHANG) == pids[i]) {
        ended[i] = true;
        statuses[i] = status_of(ws);
        if (i == victim && !r.sigkill && statuses[i] == kKilledStatus) out->overlapped = !ended[survivor];
      }
    }
    if (Clock::now() > deadline) {
      for (int i = 0; i < 2; ++i)
        if (!ended[i]) kill(pids[i], SIGKILL);
      problem("the stations did not end within 240 s");
    }
    const auto now = Clock::now();
    if (r.sigkill && !sent && kill_at > now)
      std::this_thread::sleep_for(std::min<Clock::duration>(kill_at - now, std::chrono::microseconds(500)));
    else
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  out->killed = statuses[victim] == kKilledStatus;
  if (!out->killed) out->overlapped = false;
  if (statuses[victim] != kKilledStatus && statuses[victim] != 0)
    problem("the station to be killed ended with status " + std::to_string(statuses[victim]) + ": " +
            first_line(read_file_text(bases[victim] + ".err")));
  if (statuses[survivor] != 0)
    problem("the other station ended with status " + std::to_string(statuses[survivor]) + ": " +
            first_line(read_file_text(bases[survivor] + ".err")));
  out->in_doubt = slot_pay(dir, r.stations[victim]) > 0;

  // The operator's rerun over both ranges.
  const std::string rerun_base = dir + "-r";
  const int rerun_status =
      run_to_end(TV_ADM_PATH, calc_args(r.both, r.rounding), dir, {{"TERMNO", std::to_string(r.rerun_station)}},
                 rerun_base);
  if (rerun_status != 0)
    problem("the rerun ended with status " + std::to_string(rerun_status) + ": " +
            first_line(read_file_text(rerun_base + ".err")));

  // What was printed: each pay once at most, by a station whose range holds
  // it (a pay is printed once its mark and the end of its journal are
  // written, so a printed pay is never put back and calculated again).
  std::set<int32_t> due;
  for (const auto& [number, key] : c.keys)
    if (r.a.holds(key) || r.b.holds(key)) due.insert(number);
  const Printed prints[3] = {printed_by(bases[0]), printed_by(bases[1]), printed_by(rerun_base)};
  const Range* print_ranges[3] = {&r.a, &r.b, &r.both};
  const char* who[3] = {"the station of range a", "the station of range b", "the rerun"};
  std::map<int32_t, std::vector<int>> printers;
  for (int i = 0; i < 3; ++i) {
    out->printed[i] = prints[i].records.size();
    for (int32_t record : prints[i].records) {
      printers[record].push_back(i);
      const auto it = c.keys.find(record);
      if (it == c.keys.end() || !print_ranges[i]->holds(it->second))
        problem(std::string(who[i]) + " printed pay " + std::to_string(record) + ", which is outside its range");
    }
    if (i == victim && out->killed) continue;
    const json& s = prints[i].summary;
    if (s.is_null() || s.value("error", -1) != 0 ||
        s.value("calculated", -1) != static_cast<int>(prints[i].records.size()))
      problem(std::string(who[i]) + ": summary " + (s.is_null() ? std::string("none") : s.dump()) + " after " +
              std::to_string(prints[i].records.size()) + " pays");
  }
  for (const auto& [record, by] : printers)
    if (by.size() > 1)
      problem("pay " + std::to_string(record) + " calculated twice: printed by " + who[by[0]] + " and " + who[by[1]]);
  // The dead station may have marked its last pay without printing it.
  std::vector<int32_t> unprinted;
  for (int32_t number : due)
    if (printers.count(number) == 0) unprinted.push_back(number);
  if (unprinted.size() > (out->killed ? 1u : 0u))
    problem(std::to_string(unprinted.size()) + " pays of the ranges printed by no run, e.g. pay " +
            std::to_string(unprinted.front()));

  // The data: the ranges' pays as one station alone leaves them, the rest
  // as they were, the lists and headers sound.
  const State after = examine(dir);
  for (const std::string& p : after.problems) problem("unsound: " + p);
  for (const auto& [number, image] : before.pays) {
    const auto it = after.pays.find(number);
    if (it == after.pays.end()) {
      problem("pay " + std::to_string(number) + " is gone");
      continue;
    }
    const bool in = due.count(number) != 0;
    const PayImage& want = in ? ref.state.pays.at(number) : image;
    if (it->second.calculated != in)
      problem("pay " + std::to_string(number) + (in ? " of the ranges is not marked calculated" : " outside the ranges is marked"));
    const std::string diff = pay_difference(it->second, want, "expected");
    if (!diff.empty())
      problem("pay " + std::to_string(number) + (in ? " differs from one station's: " : " outside the ranges changed: ") +
              diff);
  }
  if (after.pays.size() != before.pays.size())
    problem(std::to_string(after.pays.size()) + " pays, " + std::to_string(before.pays.size()) + " before");
  // Employees, year-to-date totals and the pay-date index are read, never
  // written.
  for (int file : {1, kIndex, 16})
    if (read_file_text(data_path(dir, file)) != read_file_text(data_path(pristine, file)))
      problem("file " + std::to_string(file) + " changed");
  for (int file : {kPayFile, kLineFile, kIndex}) {
    const ProcessResult check = run_tvadm(dir, {"check"}, file);
    if (check.status != 0)
      problem("tvadm check of file " + std::to_string(file) + " ended with status " + std::to_string(check.status) +
              ": " + check.output.substr(0, 600));
  }
  // Each station's work file and the journal are gone with the last run.
  for (const std::string& left : list_dir(dir + "/work"))
    if (std::find(work_before.begin(), work_before.end(), left) == work_before.end())
      problem("work/" + left + " left behind");

  if (out->problems.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

TEST(PayKill, AStationKilledWhileAnotherCalculatesLeavesEveryPayOnceAsOneStationWould) {
  const std::string base = make_temp_dir("paykill");
  ASSERT_FALSE(base.empty());
  const std::string source = base + "/src";
  fs::copy(std::string(TV_SOURCE_DIR) + "/install", source, fs::copy_options::recursive);
  ASSERT_TRUE(write_file_text(source + "/tvpr/company01.json", company_data().dump()));
  Company company;
  const std::string& pristine = company.pristine = base + "/pristine";
  ProcessSetup build;
  build.argv = {TV_ADM_PATH, "build", source, pristine};
  build.timeout_seconds = 120;
  const ProcessResult built = run_process(build);
  ASSERT_EQ(built.status, 0) << built.output;
  const State& before = company.before = examine(pristine);
  ASSERT_TRUE(before.problems.empty()) << before.problems.front();
  ASSERT_EQ(before.pays.size(), static_cast<size_t>(kEmployees * kDates));
  const DumpedFile pays = dump_data_file(pristine, kPayFile);
  ASSERT_EQ(pays.error, "");
  for (const auto& [number, fields] : pays.records)
    company.keys[number] = {fields["275"].get<int32_t>(), fields["16"].get<std::string>()};
  ASSERT_EQ(company.keys.size(), before.pays.size());

  // What one station alone makes of every pay, on a copy of its own, how
  // long it takes and how many writes it makes. A pay's calculation reads
  // nothing another pay's changes, so this is what each pay must come to
  // whichever station calculates it in whichever range.
  const Range everything{0, kDates - 1, 0, kEmployees - 1};
  std::map<std::string, Reference> refs;
  for (const std::string rounding : {"N", "Y"}) {
    Reference& ref = refs[rounding];
    const std::string dir = copy_of(pristine, "ref" + rounding + "0000");
    ASSERT_FALSE(dir.empty());
    const auto t0 = Clock::now();
    const int status = run_to_end(TV_ADM_PATH, calc_args(everything, rounding), dir, {{"TERMNO", "1"}}, dir);
    ref.millis = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ASSERT_EQ(status, 0) << read_file_text(dir + ".err");
    ASSERT_EQ(printed_by(dir).records.size(), before.pays.size());
    ref.state = examine(dir);
    ASSERT_TRUE(ref.state.problems.empty()) << ref.state.problems.front();
    for (const auto& [number, image] : ref.state.pays) ASSERT_TRUE(image.calculated) << "pay " << number;

    const std::string counted = copy_of(pristine, "cnt" + rounding + "0000");
    ASSERT_FALSE(counted.empty());
    ASSERT_EQ(run_to_end(TV_CRASH_ADM_PATH, calc_args(everything, rounding), counted,
                         {{"TERMNO", "1"}, {"TV_WRITE_COUNT", counted + ".count"}}, counted),
              0);
    ref.writes = std::stoll("0" + read_file_text(counted + ".count"));
    ASSERT_GT(ref.writes, static_cast<int64_t>(before.pays.size()));
  }

  std::printf("one station alone: %.0f ms and %lld writes (rounding N), %.0f ms and %lld writes (Y)\n",
              refs["N"].millis, static_cast<long long>(refs["N"].writes), refs["Y"].millis,
              static_cast<long long>(refs["Y"].writes));

  // The seeds, fixed so that a failing round can be played again, each with
  // its way of killing: SIGKILL after a delay, or crash_tvadm before a write
  // (seed 1085 stops a station between freeing a line and relinking its
  // neighbours while the other station is adding lines).
  const std::vector<std::pair<uint32_t, bool>> seeds = {
      {11, true}, {23, false}, {37, true},  {41, false},  {59, true},   {61, false},
      {73, true}, {89, false}, {97, true},  {101, false}, {1010, true}, {1085, false}};
  std::vector<Round> rounds;
  for (const auto& [seed, sigkill] : seeds) rounds.push_back(make_round(seed, sigkill, refs));
  std::vector<Result> results(rounds.size());
  std::atomic<size_t> next{0};
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads && t < rounds.size(); ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < rounds.size(); i = next++) {
        char name[32];
        std::snprintf(name, sizeof name, "round%03u", static_cast<unsigned>(i % 1000));
        play(rounds[i], company, refs.at(rounds[i].rounding), name, &results[i]);
      }
    });
  for (auto& t : pool) t.join();

  size_t killed = 0, overlapped = 0, in_doubt = 0;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Result& res = results[i];
    killed += res.killed;
    overlapped += res.overlapped;
    in_doubt += res.in_doubt;
    std::printf("round %zu: %s: %s%s%s; pays printed %zu, %zu, rerun %zu\n", i, rounds[i].text().c_str(),
                res.killed ? "killed" : "ended before its moment", res.overlapped ? " while the other ran" : "",
                res.in_doubt ? ", its pay left in doubt for the rerun" : "", res.printed[0], res.printed[1],
                res.printed[2]);
    if (!res.problems.empty()) {
      std::ostringstream text;
      text << "round " << i << ", " << rounds[i].text() << ": " << res.problems.size() << " problems";
      for (size_t p = 0; p < res.problems.size() && p < 8; ++p) text << "\n  " << res.problems[p];
      ADD_FAILURE() << text.str();
    }
  }
  std::printf("%zu rounds: %zu killed, %zu while the other station ran, %zu left a pay in doubt for the rerun\n",
              rounds.size(), killed, overlapped, in_doubt);
  // Rounds in which nothing died beside a running station prove nothing.
  EXPECT_GE(overlapped * 2, rounds.size()) << "too few rounds killed a station while the other was calculating";
}

}  // namespace
