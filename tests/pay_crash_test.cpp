// The calculation run cut short at every point where it changes a file, as
// a station that loses its power or is killed there: crash_tvadm calc stops
// before its k-th create, delete or write, for every k the whole run makes;
// then a plain tvadm calc of the same range (the same station, or another
// one) must finish, and the company must be as one uninterrupted run leaves
// it, its files sound. The same for a disk that fills up at a few points of
// the run, and for a file-size limit that stops the files growing.
//
// The files are read from their bytes (tests/testsupport_payfiles.h), so
// that nothing of the run time judges its own files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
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

constexpr int kEmployees = 8;
constexpr int kDates = 4;
constexpr int kBigPayLines = 230;      // beyond the 150 accumulation lines held in memory
constexpr int kCrashStatus = 137;

std::string employee_no(int k) { return employee_number(300, k); }
int32_t pay_date(int d) { return weekly_pay_date(d); }

// ---- The company ------------------------------------------------------------------

// kEmployees employees with a pay on each of kDates dates. Each kind of
// line that the run rewrites, adds or frees turns up in several pays:
// rate-priced lines whose rates do not add up (the rounding adjustment adds
// a line), adjustments an earlier run left (folded back first), generated
// deduction lines (the merge frees them), deduction lines of one code that
// merge into one, and deductions entered by hand. With big_pay, one more pay
// at the last date carries kBigPayLines earnings lines.
json company_data(bool big_pay) {
  CompanyData company;
  for (int k = 0; k < kEmployees; ++k) {
    const bool salaried = k % 4 == 1;
    company.add_employee(k, employee_no(k), "WORKER " + std::to_string(k), salaried,
                         salaried ? 1300.0 + 25 * k : 12.0 + 0.25 * k);
  }
  for (int d = 0; d < kDates; ++d) {
    for (int k = 0; k < kEmployees; ++k) {
      const int p = d * kEmployees + k;
      const bool salaried = k % 4 == 1;
      const std::string label = k % 2 == 0 ? "BAKER" : "CLERK";
      const double rate = 12.0 + 0.25 * k;
      json earnings = json::array();
      if (salaried)
        earnings.push_back({{"280", 6}, {"286", 1300.0 + 25 * k}, {"287", "N"}});
      else
        earnings.push_back({{"280", 1}, {"285", 30.0 + p % 7}, {"286", rate}, {"287", "Y"}, {"49", label},
                            {"290", p % 2}});
      switch (p % 4) {
        case 0:  // 2 x 2.5 h at 3.33 is 16.65, the lines 8.33 each
          earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          break;
        case 1:  // as an earlier run's adjustment left it
          earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          earnings.push_back({{"280", 7}, {"285", 1.49}, {"286", 3.33}, {"287", "Y"}});
          earnings.push_back({{"280", 7}, {"285", 1.0}, {"286", 3.35}, {"287", "Y"}, {"400", 1}});
          break;
        case 2:
          earnings.push_back({{"280", 2}, {"285", 1.0 + p % 3}, {"286", rate * 1.5}, {"287", "Y"},
                              {"49", label}});
          break;
        default:
          earnings.push_back({{"280", 5}, {"286", 0.0}, {"287", "N"}, {"288", 1.0 + p % 5}, {"289", 2.0}});
          break;
      }
      if (p % 5 == 2) earnings.push_back({{"280", 4}, {"286", 40.0}, {"287", "N"}});
      json deductions = json::array();
      deductions.push_back({{"280", 1}});
      deductions.push_back({{"280", 2}});
      if (p % 3 == 0) deductions.push_back({{"280", 4}, {"291", 3.0}, {"400", 2}, {"49", label}});
      if (p % 3 == 1) {
        deductions.push_back({{"280", 5}, {"291", 5.0 + p % 4}});
        deductions.push_back({{"280", 5}, {"291", 2.0}});
      }
      if (p % 5 == 0) deductions.push_back({{"280", 3}});
      const bool hand = p % 11 == 5;
      if (hand)
        for (json& line : deductions) line["291"] = 10.0 + p;
      company.add_pay(k, employee_no(k), pay_date(d), earnings, deductions, hand);
    }
  }
  if (big_pay) {
    json earnings = json::array();
    for (int i = 0; i < kBigPayLines; ++i)
      earnings.push_back({{"280", 1 + (i % 2)}, {"285", 0.5 + i % 4}, {"286", 12.0 + i % 9}, {"287", "Y"},
                          {"49", "L" + std::to_string(i)}, {"325", pay_date(kDates) - i % 7}});
    json deductions = json::array({{{"280", 1}}, {{"280", 2}}, {{"280", 3}}, {{"280", 5}, {"291", 4.0}}});
    company.add_pay(0, employee_no(0), pay_date(kDates), earnings, deductions, false);
  }
  return company.data();
}

// The product's installation with the company above; "" when it cannot be
// built (the reason in *why).
std::string build_company(const std::string& base, bool big_pay, std::string* why) {
  const std::string source = base + "/src";
  fs::copy(std::string(TV_SOURCE_DIR) + "/install", source, fs::copy_options::recursive);
  write_file_text(source + "/tvpr/company01.json", company_data(big_pay).dump());
  const std::string dir = base + "/pristine";
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dir};
  setup.timeout_seconds = 120;
  const ProcessResult r = run_process(setup);
  *why = r.output;
  return r.status == 0 ? dir : "";
}

int last_date(bool big_pay) { return big_pay ? kDates : kDates - 1; }

std::vector<std::string> calc_args(const std::string& rounding, bool big_pay) {
  return {"calc", "--start", std::to_string(pay_date(0)), "--end", std::to_string(pay_date(last_date(big_pay))),
          "--rate-rounding", rounding, "--company", "01"};
}

// ---- Running a station ---------------------------------------------------------------

struct Station {
  std::string program = TV_ADM_PATH;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  rlim_t file_size_limit = RLIM_INFINITY;
};

struct Ended {
  int status = -1;  // exit status, 128 + signal when killed
  bool signaled = false;
  std::string out, err;
};

// The station as a process of its own in installation dir; its standard
// output and error go to files beside dir (out_base.out, out_base.err).
Ended run_station(const std::string& dir, const Station& s, const std::string& out_base) {
  Ended e;
  const pid_t pid = start_station(s.program, s.args, dir, s.env, out_base, s.file_size_limit);
  if (pid < 0) return e;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  int wstatus = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  e.status = status_of(wstatus);
  e.signaled = WIFSIGNALED(wstatus);
  e.out = read_file_text(out_base + ".out");
  e.err = read_file_text(out_base + ".err");
  return e;
}

// The summary a calc prints last: {"calculated": k, "examined": m, "error": e}.
json summary_of(const Ended& e) {
  std::istringstream in(e.out);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = line;
  const json j = json::parse(last, nullptr, false);
  return j.is_object() && j.contains("error") ? j : json();
}

// ---- What a company comes to -----------------------------------------------------------

// The checks, by letter: what a failure of each means.
const std::map<char, const char*> kChecks = {
    {'a', "a pay differs from the uninterrupted run's"},
    {'b', "the lines and their lists are unsound"},
    {'c', "a file header disagrees with the records"},
    {'d', "a work file or journal is left in the work-file directory"},
    {'e', "the rerun did not finish cleanly"},
    {'x', "the interrupted run did not end as it should"},
};

using Problems = std::map<char, std::vector<std::string>>;

struct State {
  std::map<int32_t, PayImage> pays;
  Problems problems;  // b and c
};

// The pays and their lists (check b) and the headers (check c).
State examine(const std::string& dir) {
  PayFiles files = examine_pay_files(dir, NextFreeRule::kNotInUse);
  State s;
  s.pays = std::move(files.pays);
  std::vector<std::string> sound = std::move(files.unreadable);
  sound.insert(sound.end(), files.lists.begin(), files.lists.end());
  if (!sound.empty()) s.problems['b'] = std::move(sound);
  if (!files.headers.empty()) s.problems['c'] = std::move(files.headers);
  return s;
}

// Check a: every pay of the reference, as it is there. only_calculated:
// just the pays marked calculated (a run that ended on an error).
void compare_pays(const State& got, const State& want, bool only_calculated, Problems* p) {
  for (const auto& [number, image] : want.pays) {
    const auto it = got.pays.find(number);
    if (it == got.pays.end()) {
      (*p)['a'].push_back("pay " + std::to_string(number) + " is gone");
      continue;
    }
    if (only_calculated && !it->second.calculated) continue;
    const std::string diff = pay_difference(it->second, image, "the reference");
    if (!diff.empty())
      (*p)['a'].push_back("pay " + std::to_string(number) + (it->second.calculated ? " (marked)" : "") + ": " +
                          diff);
  }
  if (got.pays.size() != want.pays.size())
    (*p)['a'].push_back(std::to_string(got.pays.size()) + " pays, the reference " +
                        std::to_string(want.pays.size()));
}

void merge(const Problems& from, Problems* into) {
  for (const auto& [check, list] : from) (*into)[check].insert((*into)[check].end(), list.begin(), list.end());
}

// Check d: the names in the work-file directory that were not there
// before, but for the station table a journal keeps (…ST.JNL).
void work_dir_problems(const std::string& dir, const std::set<std::string>& before, Problems* p) {
  for (const std::string& name : list_dir(dir + "/work")) {
    if (before.count(name) != 0) continue;
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, "ST.JNL") == 0) continue;
    (*p)['d'].push_back("work/" + name + " left behind");
  }
}

std::set<std::string> work_dir(const std::string& dir) {
  const auto names = list_dir(dir + "/work");
  return {names.begin(), names.end()};
}

// Check e: a calc that ended normally with error 0 in its summary.
void rerun_problems(const Ended& e, Problems* p) {
  const json summary = summary_of(e);
  if (e.status != 0 || summary.is_null() || summary["error"] != 0) {
    std::string err = e.err.substr(0, 200);
    std::replace(err.begin(), err.end(), '\n', ' ');
    (*p)['e'].push_back("status " + std::to_string(e.status) + ", summary " +
                        (summary.is_null() ? std::string("none") : summary.dump()) + ", stderr: " + err);
  }
}

// ---- The uninterrupted run ---------------------------------------------------------------

struct Company {
  std::string base;      // scratch space of the test
  std::string pristine;  // the installation as built
  bool big_pay = false;
};

struct Reference {
  State state;
  int64_t writes = 0;                      // creates, deletes and writes of the whole run
  int32_t line_high_water = 0;             // the highest line in use after it
  std::vector<std::string> calls;          // calls[k - 1]: the k-th, "write /…/TVPR0114.DAT"
  std::string error;                       // non-empty: the reference could not be made
};

std::string point_name(const char* prefix, int64_t k) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%0*lld", prefix, static_cast<int>(8 - std::strlen(prefix)),
                static_cast<long long>(k));
  return name;
}

// What one run of crash_tvadm without a crash point makes of the company:
// the calls it made, counted twice (the count must not move between runs,
// or crash point k would not be the same moment twice), and the state
// compared with plain tvadm's and with tvadm dump's reading of the files.
Reference make_reference(const Company& c, const std::string& rounding, const std::string& station) {
  Reference ref;
  std::vector<State> states;
  std::vector<int64_t> counts;
  for (int turn = 0; turn < 3; ++turn) {
    const std::string dir = copy_of(c.pristine, point_name("ref", turn));
    if (dir.empty()) {
      ref.error = "cannot copy the installation";
      return ref;
    }
    const std::set<std::string> before = work_dir(dir);
    Station s;
    s.args = calc_args(rounding, c.big_pay);
    s.env = {{"TERMNO", station}};
    if (turn < 2) {
      s.program = TV_CRASH_ADM_PATH;
      s.env["TV_WRITE_COUNT"] = dir + ".count";
      if (turn == 0) s.env["TV_WRITE_LOG"] = dir + ".log";
    }
    const Ended e = run_station(dir, s, dir);
    const json summary = summary_of(e);
    const size_t pays = c.big_pay ? kEmployees * kDates + 1 : kEmployees * kDates;
    if (e.status != 0 || summary.is_null() || summary.value("error", -1) != 0 ||
        summary.value("calculated", json()) != pays) {
      ref.error = "reference run " + std::to_string(turn) + ": status " + std::to_string(e.status) + "\n" +
                  e.out + e.err;
      return ref;
    }
    State st = examine(dir);
    work_dir_problems(dir, before, &st.problems);
    if (!st.problems.empty()) {
      ref.error = "the uninterrupted run leaves unsound files: " + st.problems.begin()->second.front();
      return ref;
    }
    for (const auto& [number, image] : st.pays)
      if (!image.calculated) ref.error = "pay " + std::to_string(number) + " not marked calculated";
    if (turn < 2) counts.push_back(std::stoll("0" + read_file_text(dir + ".count")));
    if (turn == 0) {
      std::istringstream log(read_file_text(dir + ".log"));
      // "k write /…/DATA/TVPR0114.DAT" as "write TVPR0114.DAT".
      for (std::string line; std::getline(log, line);) {
        const size_t call = line.find(' ') + 1;
        const size_t name = line.find(' ', call);
        const size_t base = line.find_last_of("/\\");
        ref.calls.push_back(line.substr(call, name - call) + " " +
                            (base == std::string::npos || base < name ? line.substr(name + 1) : line.substr(base + 1)));
      }
      // The reading of the bytes against tvadm's own decoding.
      const DumpedFile lines = dump_data_file(dir, kLineFile);
      const DumpedFile pays_dump = dump_data_file(dir, kPayFile);
      const DataFile line_bytes = read_data(dir, kLineFile, line_layout());
      const DataFile pay_bytes = read_data(dir, kPayFile, pay_layout());
      ref.line_high_water = line_bytes.live.empty() ? 0 : line_bytes.live.rbegin()->first;
      if (!lines.error.empty() || !pays_dump.error.empty() || lines.records.size() != line_bytes.live.size() ||
          pays_dump.records.size() != pay_bytes.live.size()) {
        ref.error = "tvadm dump and the bytes disagree on the records in use: " + lines.error + pays_dump.error +
                    " " + std::to_string(lines.records.size()) + "/" + std::to_string(line_bytes.live.size()) +
                    " lines, " + std::to_string(pays_dump.records.size()) + "/" +
                    std::to_string(pay_bytes.live.size()) + " pays " + line_bytes.error + pay_bytes.error;
        return ref;
      }
      for (const auto& [number, fields] : lines.records)
        for (int f : {5, 6, 7, 404})
          if (line_bytes.live.count(number) == 0 ||
              fields.value(std::to_string(f), json()) != field_int(line_layout(), line_bytes.live.at(number), f))
            ref.error = "line " + std::to_string(number) + ": field " + std::to_string(f) + " read wrongly";
      for (const auto& [number, fields] : pays_dump.records)
        for (int f : {5, 8, 9, 10, 11, 276})
          if (pay_bytes.live.count(number) == 0 ||
              fields.value(std::to_string(f), json()) != field_int(pay_layout(), pay_bytes.live.at(number), f))
            ref.error = "pay " + std::to_string(number) + ": field " + std::to_string(f) + " read wrongly";
    }
    states.push_back(std::move(st));
  }
  if (!ref.error.empty()) return ref;
  if (counts[0] != counts[1] || counts[0] <= 0 || static_cast<size_t>(counts[0]) != ref.calls.size()) {
    ref.error = "the count of writes moves: " + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                ", log " + std::to_string(ref.calls.size());
    return ref;
  }
  for (size_t turn = 1; turn < states.size(); ++turn) {
    Problems p;
    compare_pays(states[turn], states[0], false, &p);
    if (!p.empty()) {
      ref.error = "uninterrupted runs differ (run " + std::to_string(turn) + "): " + p.begin()->second.front();
      return ref;
    }
  }
  ref.writes = counts[0];
  ref.state = std::move(states[0]);
  return ref;
}

// ---- Many runs at once ------------------------------------------------------------------

struct Outcome {
  int64_t k = 0;
  bool skipped = false;  // the interrupted run ended before reaching k
  Problems problems;
};

// The copy of the company point k works in, named by prefix and k; "" when
// it cannot be made (the interrupted run's check fails then).
std::string point_copy(const Company& c, const char* prefix, int64_t k, Outcome* o) {
  const std::string dir = copy_of(c.pristine, point_name(prefix, k));
  if (dir.empty()) o->problems['x'].push_back("cannot copy the installation");
  return dir;
}

// fn(k, outcome) for every k of ks, on as many threads as the machine has
// cores; each k works in a directory of its own.
template <typename Fn>
std::vector<Outcome> for_each_point(const std::vector<int64_t>& ks, Fn fn) {
  std::vector<Outcome> outcomes(ks.size());
  std::atomic<size_t> next{0};
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < ks.size(); i = next++) {
        outcomes[i].k = ks[i];
        fn(ks[i], &outcomes[i]);
      }
    });
  for (auto& t : pool) t.join();
  return outcomes;
}

// One failure for all the points: per check, how many failed and the first
// few with their first problems.
// calls: what each k stands for (the reference's calls), or null.
void report(const std::string& what, const std::vector<Outcome>& outcomes, const std::vector<std::string>* calls) {
  std::map<char, std::vector<const Outcome*>> failed;
  size_t skipped = 0, bad = 0;
  for (const Outcome& o : outcomes) {
    if (o.skipped) ++skipped;
    if (!o.problems.empty()) ++bad;
    for (const auto& [check, list] : o.problems) failed[check].push_back(&o);
  }
  std::ostringstream text;
  text << what << ": " << outcomes.size() << " points, " << skipped << " ended before their point, " << bad
       << " failed\n";
  for (const auto& [check, list] : failed) {
    text << "  check " << check << " (" << kChecks.at(check) << "): " << list.size() << " points\n";
    for (size_t i = 0; i < list.size() && i < 4; ++i) {
      const Outcome& o = *list[i];
      const auto& problems = o.problems.at(check);
      text << "    k=" << o.k;
      if (calls != nullptr && o.k >= 1 && static_cast<size_t>(o.k) <= calls->size())
        text << " (" << (*calls)[static_cast<size_t>(o.k - 1)] << ")";
      text << ": " << problems.size() << " problems, e.g. " << problems.front();
      if (problems.size() > 1) text << "; " << problems[1];
      text << "\n";
    }
  }
  if (bad != 0)
    ADD_FAILURE() << text.str();
  else
    std::printf("%s", text.str().c_str());
}

class PayCrash : public ::testing::Test {
 protected:
  Company company(bool big_pay) {
    Company c;
    c.base = make_temp_dir(big_pay ? "paycrash-big" : "paycrash");
    c.big_pay = big_pay;
    std::string why;
    c.pristine = build_company(c.base, big_pay, &why);
    EXPECT_FALSE(c.pristine.empty()) << why;
    EXPECT_EQ(pay_layout().length * 2001, fs::file_size(c.pristine + "/data/TVPR0113.DAT"));
    EXPECT_EQ(line_layout().length * 10001, fs::file_size(c.pristine + "/data/TVPR0114.DAT"));
    return c;
  }

  // Every crash point of the run: crash_station's calc stopped at write k,
  // then rerun_station's plain calc, then every check against the reference.
  void crash_everywhere(const std::string& rounding, const std::string& crash_station,
                        const std::string& rerun_station) {
    const Company c = company(false);
    if (HasFailure()) return;
    const Reference ref = make_reference(c, rounding, crash_station);
    ASSERT_EQ(ref.error, "");
    std::vector<int64_t> ks;
    for (int64_t k = 1; k <= ref.writes; ++k) ks.push_back(k);
    const auto outcomes = for_each_point(ks, [&](int64_t k, Outcome* o) {
      const std::string dir = point_copy(c, "k", k, o);
      if (dir.empty()) return;
      const std::set<std::string> before = work_dir(dir);
      Station crash;
      crash.program = TV_CRASH_ADM_PATH;
      crash.args = calc_args(rounding, false);
      crash.env = {{"TERMNO", crash_station}, {"TV_CRASH_AT", std::to_string(k)}};
      const Ended crashed = run_station(dir, crash, dir + "-crash");
      if (crashed.status == 0) {
        o->skipped = true;
      } else if (crashed.status != kCrashStatus) {
        o->problems['x'].push_back("status " + std::to_string(crashed.status) + ": " + crashed.err.substr(0, 200));
      } else {
        Station rerun;
        rerun.args = calc_args(rounding, false);
        rerun.env = {{"TERMNO", rerun_station}};
        const Ended e = run_station(dir, rerun, dir + "-rerun");
        rerun_problems(e, &o->problems);
        const State st = examine(dir);
        merge(st.problems, &o->problems);
        compare_pays(st, ref.state, false, &o->problems);
        work_dir_problems(dir, before, &o->problems);
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    report("crash at every write, rounding " + rounding + ", station " + crash_station + " then " + rerun_station,
           outcomes, &ref.calls);
  }
};

TEST_F(PayCrash, EveryWriteOneStationNoRounding) { crash_everywhere("N", "1", "1"); }
TEST_F(PayCrash, EveryWriteOneStationRounding) { crash_everywhere("Y", "1", "1"); }
TEST_F(PayCrash, EveryWriteOtherStationRecoversNoRounding) { crash_everywhere("N", "1", "2"); }
TEST_F(PayCrash, EveryWriteOtherStationRecoversRounding) { crash_everywhere("Y", "1", "2"); }

// A run that cannot write any more (a full disk, a file-size limit) must end
// with an error and leave no pay marked that is not as the reference has it;
// a plain run afterwards, with room again, finishes the company as one
// uninterrupted run would.
void after_refusal(const Company& c, const Reference& ref, const std::string& dir,
                   const std::set<std::string>& before, const Ended& refused, Outcome* o) {
  if (refused.status == 0 || refused.signaled)
    o->problems['x'].push_back("status " + std::to_string(refused.status) + (refused.signaled ? " (killed)" : "") +
                               ", not an exit on the error");
  if (refused.err.find("tvadm calc:") == std::string::npos)
    o->problems['x'].push_back("no message on standard error");
  Problems marked;
  compare_pays(examine(dir), ref.state, true, &marked);
  for (const std::string& p : marked['a']) o->problems['a'].push_back("before the rerun: " + p);
  Station rerun;
  rerun.args = calc_args("Y", c.big_pay);
  rerun.env = {{"TERMNO", "1"}};
  const Ended e = run_station(dir, rerun, dir + "-rerun");
  rerun_problems(e, &o->problems);
  const State st = examine(dir);
  merge(st.problems, &o->problems);
  compare_pays(st, ref.state, false, &o->problems);
  work_dir_problems(dir, before, &o->problems);
}

// The points where the big pay's work file grows past the lines held in
// memory, and its line writes: the k of the first call on a file whose name
// ends in suffix after skip such calls.
int64_t nth_call(const Reference& ref, const std::string& suffix, size_t skip) {
  size_t seen = 0;
  for (size_t i = 0; i < ref.calls.size(); ++i) {
    const std::string& call = ref.calls[i];
    if (call.size() >= suffix.size() && call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        call.rfind("write", 0) == 0 && seen++ == skip)
      return static_cast<int64_t>(i + 1);
  }
  return 0;
}

TEST_F(PayCrash, FullDiskEndsTheRunAndARerunFinishesIt) {
  const Company c = company(true);
  if (HasFailure()) return;
  const Reference ref = make_reference(c, "Y", "1");
  ASSERT_EQ(ref.error, "");
  // From the run's first write of a payroll file on (before it, the start-up
  // checks meet the full disk; how they end is theirs to say).
  // The last call is the journal's removal, which a full disk lets through.
  const int64_t first = nth_call(ref, "TVPR0114.DAT", 0);
  ASSERT_NE(first, 0);
  std::vector<int64_t> ks = {first, ref.writes / 10, ref.writes / 3, ref.writes / 2, ref.writes * 3 / 4,
                             ref.writes - 1};
  // Inside the big pay: its work file beyond the memory's lines, and its
  // line writes.
  const int64_t work = nth_call(ref, "WK.DAT", 20);
  EXPECT_NE(work, 0) << "the big pay does not grow the work file";
  ks.push_back(work);
  ks.push_back(nth_call(ref, "TVPR0114.DAT", 0) + (ref.writes - nth_call(ref, "TVPR0114.DAT", 0)) * 9 / 10);
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  const auto outcomes = for_each_point(ks, [&](int64_t k, Outcome* o) {
    const std::string dir = point_copy(c, "full", k, o);
    if (dir.empty()) return;
    const std::set<std::string> before = work_dir(dir);
    Station full;
    full.program = TV_CRASH_ADM_PATH;
    full.args = calc_args("Y", true);
    full.env = {{"TERMNO", "1"}, {"TV_FAIL_FROM", std::to_string(k)}};
    after_refusal(c, ref, dir, before, run_station(dir, full, dir + "-full"), o);
  });
  report("full disk from write k, rounding Y", outcomes, &ref.calls);
}

TEST_F(PayCrash, FileSizeLimitEndsTheRunAndARerunFinishesIt) {
  const Company c = company(true);
  if (HasFailure()) return;
  const Reference ref = make_reference(c, "Y", "1");
  ASSERT_EQ(ref.error, "");
  const DataFile lines = read_data(c.pristine, kLineFile, line_layout());
  ASSERT_FALSE(lines.live.empty());
  const auto first = static_cast<rlim_t>(lines.live.rbegin()->first);
  const auto last = static_cast<rlim_t>(ref.line_high_water);
  ASSERT_GT(last, first + 8) << "the run adds too few lines to stop it in the middle";
  // Limits in bytes: the line file stops growing halfway through the run's
  // additions, and a few lines short of the end (in the big pay, whose
  // work file has grown beyond the lines held in memory by then). A record
  // is refused when it starts at or beyond the limit.
  const std::vector<rlim_t> limits = {(first + (last - first) / 2) * line_layout().length,
                                      (last - 2) * line_layout().length};
  std::vector<int64_t> ks;
  for (size_t i = 0; i < limits.size(); ++i) ks.push_back(static_cast<int64_t>(i));
  const auto outcomes = for_each_point(ks, [&](int64_t i, Outcome* o) {
    const std::string dir = point_copy(c, "limit", i, o);
    if (dir.empty()) return;
    const std::set<std::string> before = work_dir(dir);
    Station limited;
    limited.args = calc_args("Y", true);
    limited.env = {{"TERMNO", "1"}};
    limited.file_size_limit = limits[static_cast<size_t>(i)];
    after_refusal(c, ref, dir, before, run_station(dir, limited, dir + "-limited"), o);
  });
  report("file-size limit (k = 0: halfway, 1: near the end)", outcomes, nullptr);
}

// A station that is ending gives up its locks one descriptor at a time: the
// station that recovers it can find it stopped while its work file is still
// open and cannot be deleted. The file stands for it here, held open by
// another process through the recovering run; the run after that, with the
// file let go, must remove it.
TEST_F(PayCrash, AWorkFileStillOpenWhenItsStationIsRecoveredIsRemovedByTheNextRun) {
  const Company c = company(false);
  if (HasFailure()) return;
  const Reference ref = make_reference(c, "Y", "1");
  ASSERT_EQ(ref.error, "");
  const std::string dir = copy_of(c.pristine, "openwork");
  ASSERT_FALSE(dir.empty());
  const std::set<std::string> before = work_dir(dir);
  Station crash;
  crash.program = TV_CRASH_ADM_PATH;
  crash.args = calc_args("Y", false);
  crash.env = {{"TERMNO", "1"}, {"TV_CRASH_AT", std::to_string(ref.writes / 2)}};
  ASSERT_EQ(run_station(dir, crash, dir + "-crash").status, kCrashStatus);
  std::string work_file;
  for (const std::string& name : work_dir(dir))
    if (before.count(name) == 0 && name.size() > 6 && name.compare(name.size() - 6, 6, "WK.DAT") == 0) work_file = name;
  ASSERT_NE(work_file, "") << "the stopped station left no work file";

  Station rerun;
  rerun.args = calc_args("Y", false);
  rerun.env = {{"TERMNO", "2"}};
  {
    StationHold open_work(dir + "/work/" + work_file, 0, 0, -1, true);
    ASSERT_TRUE(open_work.held());
    Problems problems;
    rerun_problems(run_station(dir, rerun, dir + "-rerun"), &problems);
    compare_pays(examine(dir), ref.state, false, &problems);
    EXPECT_TRUE(problems.empty()) << problems.begin()->second.front();
    EXPECT_TRUE(fs::exists(dir + "/work/" + work_file)) << "deleted while open";
  }
  Problems problems;
  rerun_problems(run_station(dir, rerun, dir + "-again"), &problems);
  const State st = examine(dir);
  merge(st.problems, &problems);
  compare_pays(st, ref.state, false, &problems);
  work_dir_problems(dir, before, &problems);
  for (const auto& [check, list] : problems)
    for (const std::string& p : list) ADD_FAILURE() << "check " << check << ": " << p;
}

}  // namespace
