// Two stations calculating overlapping ranges of pays at the same time, one
// of them killed at a random moment: by SIGKILL after a random delay, or by
// crash_tvadm stopping it before a random write (the same moment every time
// for a seed). The other station keeps going and meets the dead station's
// pay in doubt; then the operator reruns tvadm calc over both ranges. Every
// pay of the ranges must then be calculated once and be as one station
// alone leaves it, the rest untouched, the files sound, and nothing left in
// the work-file directory.
//
// The files are read from their bytes (records/dict.h: a 16-byte header of
// four big-endian numbers in record 0, a free record marked with 0xFF, the
// fields in the dictionary's order), so that the run time does not judge its
// own files.
#include <fcntl.h>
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
#include "tests/testsupport_tvinst.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kPays = 13;
constexpr int kLines = 14;
constexpr int kIndex = 15;
constexpr int kEmployees = 48;
constexpr int kDates = 8;
constexpr int32_t kFirstDate = 45666;  // 01.10.25, then weekly
constexpr int kKilledStatus = 137;     // 128 + SIGKILL, and crash_tvadm's _exit

std::string employee_no(int k) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", 400 + k);
  return text;
}

int32_t pay_date(int d) { return kFirstDate + 7 * d; }

// ---- The company ------------------------------------------------------------------

// kEmployees employees with a pay on each of kDates dates, each pay with
// its earnings and deduction lines: rate-priced lines whose rates do not
// add up (the rounding adjustment adds a line), adjustments an earlier run
// left, generated deduction lines (the merge frees them) and deductions
// entered by hand, so that a pay cut short has added, rewritten and freed
// lines to put back. The code files and the control record are the sample
// company's.
json company_data() {
  const json sample = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/company01.json"));
  json files = json::array();
  json control;
  for (const json& f : sample["files"]) {
    const int n = f["file"].get<int>();
    if (n == 1) control = f["control"];
    if (n == 5 || n == 6 || n == 7 || n == 9) files.push_back(f);
  }
  std::mt19937 random(20250117);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };

  json employees = json::array(), ytd = json::array(), pays = json::array(), lines = json::array();
  std::vector<double> rate(kEmployees);
  for (int k = 0; k < kEmployees; ++k) {
    const bool salaried = k % 4 == 1;
    rate[static_cast<size_t>(k)] = salaried ? 1250.0 + 25 * k : 11.5 + 0.25 * k;
    const int32_t first_ytd = static_cast<int32_t>(ytd.size()) + 1;
    employees.push_back({{"16", employee_no(k)},
                         {"17", "STAFF " + std::to_string(k)},
                         {"72", salaried ? 6 : 1},
                         {"73", rate[static_cast<size_t>(k)]},
                         {"76", 40.0},
                         {"44", k % 3},
                         {"68", k % 2},
                         {"70", 100.0 + k},
                         {"71", k % 4 == 3 ? "D" : " "},
                         {"8", first_ytd}});
    const int records = 1 + k % 3;
    for (int c = 1; c <= records; ++c)
      ytd.push_back({{"5", k + 1},
                     {"16", employee_no(k)},
                     {"6", c < records ? first_ytd + c : 0},
                     {"294", c},
                     {"299", 100.0 * (k + c)},
                     {"300", 10.0 * c}});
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

      const int32_t pay = static_cast<int32_t>(pays.size()) + 1;
      json record = {{"5", k + 1}, {"16", employee_no(k)}, {"275", date}, {"263", hand ? "Y" : "N"},
                     {"272", k % 5 == 4 ? 2.0 : 1.0}};
      auto chain = [&](json& list, int kind, const char* first, const char* last) {
        const int32_t start = static_cast<int32_t>(lines.size()) + 1;
        const auto count = static_cast<int32_t>(list.size());
        for (int32_t i = 0; i < count; ++i) {
          json line = list[static_cast<size_t>(i)];
          line["5"] = pay;
          line["16"] = employee_no(k);
          line["279"] = kind;
          line["6"] = i + 1 < count ? start + i + 1 : 0;
          line["7"] = i > 0 ? start + i - 1 : 0;
          if (kind == 0) line["325"] = date;
          lines.push_back(line);
        }
        record[first] = start;
        record[last] = start + count - 1;
      };
      chain(earnings, 0, "8", "9");
      chain(deductions, 1, "10", "11");
      pays.push_back(record);
    }
  }
  files.push_back({{"file", 1}, {"control", control}, {"records", employees}});
  files.push_back({{"file", 13}, {"records", pays}});
  files.push_back({{"file", 14}, {"records", lines}});
  files.push_back({{"file", 16}, {"records", ytd}});
  return {{"files", files}};
}

// ---- Reading the files -----------------------------------------------------------------

struct Layout {
  size_t length = 0;
  std::map<int, std::pair<size_t, size_t>> at;  // field -> offset, width
  std::vector<int> order;
};

Layout layout_of(int file) {
  const json dict = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/files.json"));
  Layout l;
  for (const json& f : dict["files"]) {
    if (f["number"] != file) continue;
    for (const json& g : f["groups"]) {
      if (g["group"] != 2) continue;
      for (const json& field : g["fields"]) {
        const std::string type = field["type"];
        size_t width = field.contains("length") ? field["length"].get<size_t>() : 0;
        if (width == 0) width = type == "D" ? 8 : type == "I" ? 2 : (type == "L" || type == "J") ? 4 : 0;
        const int number = field["number"];
        l.at[number] = {l.length, width};
        l.order.push_back(number);
        l.length += width;
      }
    }
  }
  return l;
}

const Layout& pay_layout() {
  static const Layout l = layout_of(kPays);
  return l;
}
const Layout& line_layout() {
  static const Layout l = layout_of(kLines);
  return l;
}

int32_t be_int(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return width == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

int32_t field_int(const Layout& l, const std::string& record, int field) {
  const auto [at, width] = l.at.at(field);
  return be_int(record, at, width);
}

void clear_field(const Layout& l, std::string* record, int field) {
  const auto [at, width] = l.at.at(field);
  std::fill(record->begin() + static_cast<std::ptrdiff_t>(at),
            record->begin() + static_cast<std::ptrdiff_t>(at + width), '\0');
}

std::string fields_differing(const Layout& l, const std::string& a, const std::string& b) {
  std::string out;
  for (int field : l.order) {
    const auto [at, width] = l.at.at(field);
    if (a.compare(at, width, b, at, width) != 0) out += (out.empty() ? "" : ",") + std::to_string(field);
  }
  return out;
}

std::string data_path(const std::string& dir, int file) {
  char name[32];
  std::snprintf(name, sizeof name, "/data/TVPR01%02d.DAT", file);
  return dir + name;
}

struct DataFile {
  int32_t next_free = 0, record_count = 0, high_water = 0;
  std::map<int32_t, std::string> live;
  std::string error;
};

DataFile read_data(const std::string& dir, int file, const Layout& l) {
  DataFile d;
  const std::string bytes = read_file_text(data_path(dir, file));
  if (bytes.size() < l.length || l.length < 16 || bytes.size() % l.length != 0) {
    d.error = "file " + std::to_string(file) + ": " + std::to_string(bytes.size()) +
              " bytes, not whole records of " + std::to_string(l.length);
    return d;
  }
  d.next_free = be_int(bytes, 0, 4);
  d.record_count = be_int(bytes, 4, 4);
  d.high_water = be_int(bytes, 12, 4);
  for (size_t r = 1; r < bytes.size() / l.length; ++r) {
    std::string rec = bytes.substr(r * l.length, l.length);
    if (rec.compare(0, 6, std::string(6, '\xFF')) == 0) continue;
    d.live[static_cast<int32_t>(r)] = std::move(rec);
  }
  return d;
}

// One pay apart from where its lines lie: its record without the four list
// ends, each list as its lines' bytes in order without their links, a
// line's reference to another line of the pay (field 404) by that line's
// place in the pay's lists.
struct PayImage {
  std::string fields;
  std::vector<std::string> lists[2];
  bool calculated = false;  // field 276
};

struct State {
  std::map<int32_t, PayImage> pays;
  std::vector<std::string> problems;  // unsound lists and headers
};

void header_problems(const char* what, const DataFile& d, std::vector<std::string>* p) {
  const int32_t highest = d.live.empty() ? 0 : d.live.rbegin()->first;
  if (d.record_count != static_cast<int32_t>(d.live.size()))
    p->push_back(std::string(what) + ": record_count " + std::to_string(d.record_count) + ", " +
                 std::to_string(d.live.size()) + " records in use");
  if (d.high_water != highest)
    p->push_back(std::string(what) + ": high_water " + std::to_string(d.high_water) + ", highest record in use " +
                 std::to_string(highest));
  // The search for a free record starts at next_free: a free record below
  // it would never be used again. (next_free itself may be in use: an
  // addition moves it just past the record it took, and another station may
  // have taken the next one.)
  int32_t lowest_free = 1;
  while (d.live.count(lowest_free) != 0) ++lowest_free;
  if (d.next_free < 1 || d.next_free > lowest_free)
    p->push_back(std::string(what) + ": next_free " + std::to_string(d.next_free) + ", but record " +
                 std::to_string(lowest_free) + " is free");
}

State examine(const std::string& dir) {
  State s;
  const Layout& pl = pay_layout();
  const Layout& ll = line_layout();
  const DataFile pays = read_data(dir, kPays, pl);
  const DataFile lines = read_data(dir, kLines, ll);
  for (const DataFile* d : {&pays, &lines})
    if (!d->error.empty()) s.problems.push_back(d->error);
  header_problems("file 13", pays, &s.problems);
  header_problems("file 14", lines, &s.problems);

  std::map<int32_t, int32_t> owner;  // line -> pay whose list holds it
  for (const auto& [number, record] : pays.live) {
    PayImage image;
    image.fields = record;
    image.calculated = field_int(pl, record, 276) == 1;
    std::map<int32_t, std::string> place;
    std::vector<int32_t> chains[2];
    const int ends[2][2] = {{8, 9}, {10, 11}};
    for (int list = 0; list < 2; ++list) {
      clear_field(pl, &image.fields, ends[list][0]);
      clear_field(pl, &image.fields, ends[list][1]);
      int32_t prev = 0;
      for (int32_t at = field_int(pl, record, ends[list][0]); at != 0;) {
        const std::string where = "pay " + std::to_string(number) + " list " + std::to_string(ends[list][0]);
        if (lines.live.count(at) == 0) {
          s.problems.push_back(where + " reaches line " + std::to_string(at) + ", not in use");
          break;
        }
        if (!owner.emplace(at, number).second) {
          s.problems.push_back(where + " reaches line " + std::to_string(at) + ", already in the list of pay " +
                               std::to_string(owner[at]) + " (or in a circle)");
          break;
        }
        const std::string& line = lines.live.at(at);
        if (field_int(ll, line, 5) != number)
          s.problems.push_back(where + ": line " + std::to_string(at) + " names pay " +
                               std::to_string(field_int(ll, line, 5)));
        if (field_int(ll, line, 7) != prev)
          s.problems.push_back(where + ": line " + std::to_string(at) + " links back to " +
                               std::to_string(field_int(ll, line, 7)) + ", not " + std::to_string(prev));
        place[at] = std::to_string(list) + ":" + std::to_string(chains[list].size());
        chains[list].push_back(at);
        prev = at;
        at = field_int(ll, line, 6);
      }
      if (field_int(pl, record, ends[list][1]) != prev)
        s.problems.push_back("pay " + std::to_string(number) + ": field " + std::to_string(ends[list][1]) +
                             " is " + std::to_string(field_int(pl, record, ends[list][1])) +
                             ", its list ends at " + std::to_string(prev));
    }
    for (int list = 0; list < 2; ++list) {
      for (int32_t at : chains[list]) {
        std::string line = lines.live.at(at);
        clear_field(ll, &line, 6);
        clear_field(ll, &line, 7);
        const int32_t ref = field_int(ll, line, 404);
        if (ref != 0 && place.count(ref) != 0) {
          clear_field(ll, &line, 404);
          line += "@" + place[ref];
        }
        image.lists[list].push_back(line);
      }
    }
    s.pays[number] = std::move(image);
  }
  for (const auto& [at, line] : lines.live)
    if (owner.count(at) == 0)
      s.problems.push_back("line " + std::to_string(at) + " (of pay " + std::to_string(field_int(ll, line, 5)) +
                           ") is in no pay's list");
  return s;
}

// How a pay differs from another; "" when it does not.
std::string pay_difference(const PayImage& got, const PayImage& want) {
  const Layout& ll = line_layout();
  if (got.fields != want.fields) return "fields " + fields_differing(pay_layout(), got.fields, want.fields);
  const char* names[2] = {"earnings", "deductions"};
  for (int list = 0; list < 2; ++list) {
    const auto& g = got.lists[list];
    const auto& w = want.lists[list];
    if (g.size() != w.size())
      return std::string(names[list]) + ": " + std::to_string(g.size()) + " lines, expected " +
             std::to_string(w.size());
    for (size_t i = 0; i < g.size(); ++i)
      if (g[i] != w[i]) {
        std::string fields = fields_differing(ll, g[i].substr(0, ll.length), w[i].substr(0, ll.length));
        return std::string(names[list]) + " line " + std::to_string(i + 1) + ": fields " +
               (fields.empty() ? "404" : fields);
      }
  }
  return "";
}

// ---- Installations and stations ----------------------------------------------------------

// A copy of the installation at pristine, named by as many characters as
// pristine's last part: its path table holds whole paths, which are
// rewritten in place to name the copy's own directories.
std::string copy_of(const std::string& pristine, const std::string& name) {
  const std::string dir = fs::path(pristine).parent_path().string() + "/" + name;
  if (dir.size() != pristine.size()) return "";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::copy(pristine, dir, fs::copy_options::recursive, ec);
  if (ec) return "";
  const std::string table_path = dir + "/UTPATHTB.DAT";
  std::string table = read_file_text(table_path);
  bool named = false;
  for (size_t at = table.find(pristine + "/"); at != std::string::npos; at = table.find(pristine + "/", at)) {
    table.replace(at, dir.size(), dir);
    named = true;
  }
  return named && write_file_text(table_path, table) ? dir : "";
}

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

// A station as a process of its own in installation dir, its standard
// output and error into out_base.out and out_base.err.
pid_t start_station(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env, const std::string& out_base) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  argv_text.insert(argv_text.end(), {"--install", dir});
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string out_path = out_base + ".out", err_path = out_base + ".err";
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (chdir(dir.c_str()) != 0) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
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
    const std::string diff = pay_difference(it->second, want);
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
  for (int file : {kPays, kLines, kIndex}) {
    const ProcessResult check = run_tvadm(dir, {"check"}, file);
    if (check.status != 0) problem("tvadm check of file " + std::to_string(file) + ": " + first_line(check.output));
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
  const DumpedFile pays = dump_data_file(pristine, kPays);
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
