// What one pay costs in program 15's calculation run, and whether that cost
// stays the same however many pays the company holds: a company of N pays
// calculated by one run through pay_walk (the walk tvadm calc and the
// screen's run use), timed, and the host calls it made counted.
//
//   pay_bench [N ...]     (default: 1000 100000)
//
// The company: the payroll application's real dictionary with the
// capacities raised to fit N, built by tvadm build with the code tables of
// the sample company (earnings codes, deduction codes, the income-tax table
// with three brackets and the unemployment table, the assignments); then N/4
// employees, of every four one paid by the hour with the union assignment
// and two year-to-date records, one by salary with direct deposit and one
// year-to-date record, two by the hour with neither, and four weekly pays
// each, written through the record manager in this process (rec_op "A", so
// the pay-date index is kept as a station keeps it). The pays follow the
// sample's: rate-priced regular and overtime hours with a night premium,
// salary, a bonus or a meal allowance, rate-priced lines for the rounding
// adjustment, one-line deductions (a pension amount, two charity lines that
// the run merges into one), the assigned union dues and health plan, and one
// pay in sixteen entered by hand.
// The run takes every date, every employee, with the rounding adjustment.
//
// Prints per N: the time to build the company, then for the run the time
// and the host calls per pay (the system calls the host layer's file, lock
// and name services make: opens, positioned reads and writes, lock checks,
// region locks; a read from the shared mapping makes none), and the ratio of each
// from the first N to the last: flat is 1.0; the index's logarithm alone
// allows a little above.
//
// Measured 2026-12-24, Release, on a 15-core AMD EPYC VM (load average
// about 1; single runs differ by up to 30 %), with reads and writes through
// the shared mapping, additions and deletions taking each lock once:
//
//          N  build s    lines   gross   run s  us/pay  cpu us/pay  calls/pay
//       1000     0.06  5.5>9.5  749.03    0.27   267.2       267.2      123.5
//     100000     5.43  5.5>9.5  744.98   29.47   294.7       294.6      122.9
//   growth from N = 1000 to N = 100000: time per pay x1.10 (processor time
//   x1.10), host calls per pay x1.00
//
// (The same day, with positioned reads and writes and only the reads from
// the mapping: 325.9 and 351.5 us, 167.1 and 166.4 calls a pay.)
//
// Measured 2027-01-04, Release, the same machine, each pay under its
// rollback journal, against the build before the journal in the same
// session: N = 1000 131.2 us and 138.6 calls a pay (117.9 and 123.5
// without), N = 100000 129.8 us and 137.9 calls (118.9 and 122.9): x1.10.
//
// Measured 2027-01-04 later, Release, the same machine, side by side with
// the build of the morning (138.6 calls and 129.4-129.8 us a pay at
// N = 1000 in the same runs): a pay's lines and the code, table and
// year-to-date records it reads are read once for it (the record memo) and
// rewritten without a second question about locks, a code record is read
// once with its liveness, an addition takes its new record without a lock
// of its own and writes it with its links, the journal is written without
// lock checks, rounding and field lookup no longer go through text or a
// scan:
//
//          N  build s    lines   gross   run s  us/pay  cpu us/pay  calls/pay
//       1000     0.02  5.5>9.5  749.03    0.06    57.4        57.4       34.6
//     100000     1.83  5.5>9.5  744.98    5.66    56.6        56.6       34.3
//
// (runs differ by a few per cent). This machine gives no instruction
// counter.
//
// Measured 2027-01-04, later again, the same machine, side by side with
// the build above (61.6-63.6 us and 34.6 calls a pay at N = 1000,
// 59.7-61.9 us and 34.3 at N = 100000, in the same runs): the stations of
// the machine keep a table of who holds locks on which file, so a read or
// write asks the host about locks only while another station holds one,
// an index search takes no lock while nobody else does, and an addition
// goes straight to its free record:
//
//          N  build s    lines   gross   run s  us/pay  cpu us/pay  calls/pay
//       1000     0.03  5.5>9.5  749.03    0.05    54.1        54.0       11.1
//     100000     1.79  5.5>9.5  744.98    5.52    55.2        55.2       10.8
//
// With TV_SHARED=off (no table, as on a network file system) the calls are
// those of the build above: 34.6 a pay at N = 1000.
//
// (Earlier, RelWithDebInfo under load, counting calls into the platform
// layer rather than system calls, before positioned transfers: 986.6 and
// 914.7 us, 348.7 and 347.9 calls a pay.)
//
// Before additions went past the records in use (record_ops.cpp, rec_alloc)
// every line added after the merge had reused a deleted line's record read
// every record from there to the end of the line file: 1507.5 platform
// calls and 2531 us a pay at N = 1000, 4928.5 and 7906 us at N = 4000.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "payroll/pay_main.h"
#include "payroll/pay_state.h"
#include "platform/fake_platform.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_runtime.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/install.h"
#include "tests/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The processor time of the process (user and system), less shaken than
// the wall clock when other work shares the machine.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void die(const std::string& what, long long detail = 0) {
  std::fprintf(stderr, "pay_bench: %s (%lld)\n", what.c_str(), detail);
  std::exit(1);
}

std::string read_all(const std::string& path) {
  if (!file_exists(path)) die("cannot read " + path);
  return read_file_text(path);
}

void write_all(const std::string& path, const std::string& text) {
  if (!write_file_text(path, text)) die("cannot write " + path);
}

// ---- The installation ---------------------------------------------------------

const char* const INSTALLATION = R"({
  "paths": ["{install}/", "{install}/data/", "{install}/work/"],
  "stations": [{"number": 0, "name": "BENCH", "terminal": "xterm"}],
  "messages": "messages.json",
  "applications": [
    {"id": "TVPR", "company": "01", "dictionary": "files.json",
     "companies": [{"code": "01", "name": "Bench Co.", "setting": " ",
                    "program_paths": {"15": 1}, "data": "company01.json"}]}
  ]
})";

// The sample company's control values and code tables; employees, pays,
// lines and year-to-date records are written by the fixture below.
const char* const CODE_TABLES = R"({
  "files": [
    {"file": 1,
     "control": {"18": 2, "29": 2, "19": 2, "20": 2, "26": 0, "27": 0, "28": 12.0, "21": 52, "24": 8,
                 "370": "Y", "371": 3, "372": 2},
     "records": []},
    {"file": 5,
     "records": [
       {"110": "REGULAR HOURS", "146": "Y", "116": "N", "358": 0},
       {"110": "OVERTIME", "146": "Y", "116": "N", "358": 1},
       {"110": "BONUS", "146": "N", "116": "N"},
       {"110": "MEAL ALLOWANCE", "146": "N", "116": "Y", "121": 3},
       {"110": "NIGHT PREMIUM", "146": "Y", "116": "N", "113": "T"},
       {"110": "SALARY", "146": "N", "116": "N"},
       {"110": "SHIFT PREMIUM", "146": "Y", "116": "N"}
     ]},
    {"file": 6,
     "records": [
       {"147": "INCOME TAX", "333": 1, "148": 1, "360": "N", "361": "Y"},
       {"147": "UNEMPLOYMENT INS.", "333": 2, "148": 2, "157": 2, "360": "N", "361": "Y"},
       {"147": "PENSION PLAN", "333": 3, "149": 25.0, "158": 25.0, "360": "N", "361": "Y"},
       {"147": "UNION DUES", "333": 0, "360": "N", "361": "Y"},
       {"147": "CHARITY", "333": 0, "360": "N", "361": "Y"},
       {"147": "HEALTH PLAN", "333": 0, "360": "N", "361": "Y"}
     ]},
    {"file": 7,
     "records": [
       {"160": "INCOME TAX", "201": "G", "161": 100.0, "353": "Y", "354": "N", "199": 0, "200": 0,
        "163": 4000.0, "182": 1500.0, "224": 100.0,
        "337": [10000.0, 40000.0, 999999999.0], "341": [10.0, 20.0, 30.0]},
       {"160": "UNEMPLOYMENT INS.", "201": "A", "161": 0.0, "353": "N", "354": "N", "199": 0, "200": 0,
        "170": 1.5, "173": 900.0, "337": [999999999.0], "341": [0.0]}
     ]},
    {"file": 9,
     "records": [
       {"241": "BAKER", "242": "UNION DUES PER HOUR", "243": 0.5, "244": 0.0, "245": "H", "246": 300.0, "259": 4},
       {"241": "~~~001", "242": "CLASS 1: HEALTH PLAN", "350": 1, "351": 1, "243": 0.0, "244": 15.0, "245": "P",
        "259": 6}
     ]}
  ]
})";

constexpr int PAYS_PER_EMPLOYEE = 4;
// Lines given and lines the run posts come to 9.5 a pay in this mix (the
// bench prints what they came to); room for 11, or what the build allows.
constexpr int LINES_PER_PAY = 11;
constexpr int32_t CAPACITY_MAX = 1000000;

// The dictionary with each file's capacity set to what a company of n pays
// needs.
std::string scaled_dictionary(const std::string& dictionary, int n) {
  const int employees = (n + PAYS_PER_EMPLOYEE - 1) / PAYS_PER_EMPLOYEE;
  const std::pair<int, long long> capacities[] = {
      {1, employees + 10},
      {13, n + 10},
      {14, std::min<long long>(CAPACITY_MAX, static_cast<long long>(n) * LINES_PER_PAY + 100)},
      {15, n / 4 + 100},
      {16, 2LL * employees + 10},
  };
  std::string out = dictionary;
  for (const auto& [file, capacity] : capacities) {
    if (capacity > CAPACITY_MAX) die("a company this large does not fit the files", n);
    // The file's entry starts its line: "number": n, "name": ..., "capacity": c.
    const std::string entry = "\"number\": " + std::to_string(file) + ", \"name\": ";
    const size_t at = out.find(entry);
    const size_t line_end = at == std::string::npos ? at : out.find('\n', at);
    const std::string label = "\"capacity\": ";
    const size_t place = at == std::string::npos ? at : out.find(label, at);
    if (place == std::string::npos || place > line_end) die("no capacity for file", file);
    const size_t digits = place + label.size();
    const size_t digits_end = out.find_first_not_of("0123456789", digits);
    out.replace(digits, digits_end - digits, std::to_string(capacity));
  }
  return out;
}

void run_build(const std::string& source, const std::string& dest) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dest};
  setup.timeout_seconds = 600;  // capacities for 100,000 pays and more
  const ProcessResult built = run_process(setup);
  if (built.status != 0) die("tvadm build failed: " + built.output, built.status);
}

// ---- Records through the record manager -----------------------------------------

struct Value {
  bool is_text;
  double number;
  const char* text;
  Value(int v) : is_text(false), number(v), text(nullptr) {}     // NOLINT: implicit on purpose
  Value(double v) : is_text(false), number(v), text(nullptr) {}  // NOLINT
  Value(const char* v) : is_text(true), number(0), text(v) {}    // NOLINT
};
using Fields = std::vector<std::pair<uint16_t, Value>>;

void put_value(uint16_t number, const Value& v, int16_t handle) {
  const FieldDesc* fd = fld_find(GROUP_DATA, number, handle);
  if (fd == nullptr) die("no such field", number);
  uint8_t buf[257] = {};
  if (v.is_text != (fd->type == 'T')) die("value of the wrong kind for field", number);
  switch (fd->type) {
    case 'D':
    case 'F':
      std::memcpy(buf, &v.number, sizeof v.number);
      break;
    case 'I': {
      const auto n = static_cast<int16_t>(v.number);
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case 'J':
    case 'L': {
      const auto n = static_cast<int32_t>(v.number);
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case 'B':
      buf[0] = static_cast<uint8_t>(v.number);
      break;
    case 'T': {
      const size_t length = std::strlen(v.text);
      if (length > fd->length) die("text too long for field", number);
      std::memcpy(buf, v.text, length);
      break;
    }
    default:
      die("field of a type the fixture does not write", number);
  }
  if (fld_put(GROUP_DATA, number, buf, handle) != 0) die("fld_put", number);
}

// Adds a record (every field 0, every text blank, then the given ones) and
// checks that it became the record expected, so that the links written
// into earlier records hold.
void add(int16_t file, int32_t expected, std::initializer_list<Fields> parts) {
  const int16_t h = pay_handle(file);
  bytes_fill(rec_buffer(h), 0, open_record_length(h));
  for (const FieldDesc* fd = dict_fields(h); fd != nullptr && fd->group != FD_END_GROUP; ++fd)
    if (fd->group == GROUP_DATA && fd->type == 'T') bytes_fill(fd_value(fd), ' ', fd->length);
  for (const Fields& fields : parts)
    for (const auto& [number, value] : fields) put_value(number, value, h);
  int32_t record = 0;
  if (const int16_t rc = rec_op(GROUP_DATA, &record, h, REC_ADD); rc != 0) die("rec_op A", rc);
  if (record != expected) die("record added out of order", record);
}

// One line of a pay as it is given: the list it is on and its own fields.
struct LineSpec {
  bool deduction;
  Fields fields;
};

enum Kind { kHourly, kSalaried, kPlain };

// Of four employees one is paid by the hour with the union assignment, one
// by salary, two by the hour without either.
Kind kind_of(int employee) {
  static const Kind kinds[] = {kHourly, kSalaried, kPlain, kPlain};
  return kinds[(employee - 1) % 4];
}

// The pays of one employee kind, after the sample company's.
std::vector<LineSpec> pay_lines(Kind kind, int week, bool hand_entered, bool* hand) {
  *hand = false;
  switch (kind) {
    case kHourly:
      if (hand_entered) {
        *hand = true;
        return {{false, {{279, 0}, {280, 1}, {285, 38.0}, {286, 18.5}, {287, "Y"}, {49, "BAKER"}}},
                {true, {{279, 1}, {280, 1}, {291, 95.0}}},
                {true, {{279, 1}, {280, 3}, {291, 25.0}, {292, 25.0}}}};
      }
      return {{false, {{279, 0}, {280, 1}, {285, 40.0}, {286, 18.5}, {287, "Y"}, {49, "BAKER"}, {290, 1}}},
              {false, {{279, 0}, {280, 2}, {285, 4.5 + week}, {286, 27.75}, {287, "Y"}, {49, "BAKER"}, {290, 1}}},
              {false, {{279, 0}, {280, 5}, {286, 0.0}, {287, "N"}, {288, 4.0}, {289, 2.0}, {49, "BAKER"}}},
              {true, {{279, 1}, {280, 1}}},
              {true, {{279, 1}, {280, 2}}},
              {true, {{279, 1}, {280, 3}}},
              {true, {{279, 1}, {280, 5}, {291, 10.0}}}};
    case kSalaried:
      if (week % 2 == 1) {
        return {{false, {{279, 0}, {280, 6}, {286, 1500.0}, {287, "N"}}},
                {false, {{279, 0}, {280, 3}, {286, 250.0}, {287, "N"}}},
                {true, {{279, 1}, {280, 1}}},
                {true, {{279, 1}, {280, 2}}},
                {true, {{279, 1}, {280, 3}}},
                {true, {{279, 1}, {280, 5}, {291, 5.0}}},
                {true, {{279, 1}, {280, 5}, {291, 7.0}}}};
      }
      return {{false, {{279, 0}, {280, 6}, {286, 1500.0}, {287, "N"}}},
              {false, {{279, 0}, {280, 4}, {286, 40.0}, {287, "N"}}},
              {true, {{279, 1}, {280, 1}}},
              {true, {{279, 1}, {280, 2}}},
              {true, {{279, 1}, {280, 3}}}};
    case kPlain:
      return {{false, {{279, 0}, {280, 1}, {285, 20.0}, {286, 11.0}, {287, "Y"}}},
              {false, {{279, 0}, {280, 7}, {285, 2.5}, {286, 3.33}, {287, "Y"}}},
              {false, {{279, 0}, {280, 7}, {285, 2.5}, {286, 3.33}, {287, "Y"}}},
              {true, {{279, 1}, {280, 1}}},
              {true, {{279, 1}, {280, 2}}}};
  }
  return {};
}

constexpr int32_t FIRST_PAY_DAY = 45666;  // the sample's first pay date
constexpr int32_t DAYS_PER_WEEK = 7;

// N pays of N/4 employees, four weeks in pay-date order, each week every
// employee once; their lines and the employees' year-to-date records.
void write_company(int n) {
  const int employees = (n + PAYS_PER_EMPLOYEE - 1) / PAYS_PER_EMPLOYEE;
  std::vector<std::string> numbers(static_cast<size_t>(employees) + 1);
  int32_t ytd = 0;
  for (int e = 1; e <= employees; ++e) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", e);
    numbers[static_cast<size_t>(e)] = number;
    const auto kind = kind_of(e);
    const int32_t first_ytd = kind == kPlain ? 0 : ytd + 1;
    switch (kind) {
      case kHourly:
        add(PF_EMPLOYEE, e,
            {{{16, number}, {17, "HOURLY EMPLOYEE"}, {72, 1}, {73, 18.5}, {76, 40.0}, {44, 2}, {68, 1},
              {70, 200.0}, {71, " "}, {8, first_ytd}}});
        add(PF_YTD, first_ytd, {{{5, e}, {16, number}, {6, first_ytd + 1}, {294, 1}, {299, 1200.0}}});
        add(PF_YTD, first_ytd + 1, {{{5, e}, {16, number}, {6, 0}, {294, 2}, {299, 880.0}}});
        ytd += 2;
        break;
      case kSalaried:
        add(PF_EMPLOYEE, e,
            {{{16, number}, {17, "SALARIED EMPLOYEE"}, {72, 6}, {73, 1500.0}, {76, 37.5}, {44, 0}, {68, 1},
              {70, 500.0}, {71, "D"}, {8, first_ytd}}});
        add(PF_YTD, first_ytd, {{{5, e}, {16, number}, {6, 0}, {294, 2}, {299, 100.0}}});
        ytd += 1;
        break;
      case kPlain:
        add(PF_EMPLOYEE, e,
            {{{16, number}, {17, "PART-TIME EMPLOYEE"}, {72, 1}, {73, 11.0}, {76, 40.0}, {44, 1}, {68, 0},
              {8, 0}}});
        break;
    }
  }

  int32_t pay = 0;
  int32_t line = 0;
  for (int week = 0; week < PAYS_PER_EMPLOYEE && pay < n; ++week) {
    const int32_t day = FIRST_PAY_DAY + DAYS_PER_WEEK * week;
    for (int e = 1; e <= employees && pay < n; ++e) {
      const auto kind = kind_of(e);
      bool hand = false;
      const std::vector<LineSpec> lines = pay_lines(kind, week, (e / 4 + week) % 4 == 0, &hand);
      ++pay;
      const char* number = numbers[static_cast<size_t>(e)].c_str();
      // The lines are written in order, earnings first, each list linked
      // through fields 6 and 7 in the order given.
      std::vector<int32_t> records[2];
      int32_t next_record = line + 1;
      for (const LineSpec& l : lines) records[l.deduction ? 1 : 0].push_back(next_record++);
      const auto first = [&](int which) { return records[which].empty() ? 0 : records[which].front(); };
      const auto last = [&](int which) { return records[which].empty() ? 0 : records[which].back(); };
      add(PF_PAY, pay,
          {{{5, e}, {16, number}, {275, day}, {263, hand ? "Y" : "N"}, {272, kind == kPlain ? 2.0 : 1.0},
            {8, first(0)}, {9, last(0)}, {10, first(1)}, {11, last(1)}},
           // A pay entered by hand comes with its net pay as typed.
           hand ? Fields{{269, 583.0}} : Fields{}});
      size_t at[2] = {0, 0};
      for (const LineSpec& l : lines) {
        const int which = l.deduction ? 1 : 0;
        const std::vector<int32_t>& list = records[which];
        const size_t i = at[which]++;
        const int32_t prev = i == 0 ? 0 : list[i - 1];
        const int32_t next = i + 1 == list.size() ? 0 : list[i + 1];
        Fields links = {{5, pay}, {16, number}, {6, next}, {7, prev}};
        if (!l.deduction) links.push_back({325, day});
        add(PF_PAY_LINE, ++line, {links, l.fields});
      }
    }
  }
}

// ---- The run --------------------------------------------------------------------

// The instructions this process carries out in user mode, from the
// processor's counter: steadier than time on a shared machine. Where the
// kernel or the machine gives no counter (many virtual machines), none is
// counted and the column says so.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;
  // The count so far, or -1 without a counter.
  int64_t now() const {
    uint64_t count = 0;
    if (fd_ < 0 || read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return -1;
    return static_cast<int64_t>(count);
  }

 private:
  int fd_ = -1;
};

struct Result {
  int n = 0;
  double build_seconds = 0;  // tvadm build and the fixture's records
  double run_seconds = 0;
  double run_cpu_seconds = 0;
  int64_t run_calls = 0;
  int64_t run_instructions = -1;  // -1: no counter
  int32_t calculated = 0;
  double gross_total = 0;
  int32_t lines_before = 0;  // pay lines in the file before the run
  int32_t lines_after = 0;   // and after it
  int32_t lines_high = 0;    // the highest line record in use after it
};

FileHeader header_of(int16_t file) {
  FileHeader h{};
  if (hdr_read(&h, pay_handle(file)) != 0) die("cannot read the header of file", file);
  return h;
}

void count_pay(void* context, const PayOutcome& pay) {
  auto* r = static_cast<Result*>(context);
  r->gross_total += pay.gross;
}

Result run_company(int n) {
  Result result;
  result.n = n;
  FakePlatform host;
  start_file_runtime(host, true);
  const std::string base = host.temp_dir();
  const std::string source = base + "src/";
  if (mkdir(source.c_str(), 0755) != 0) die("mkdir", errno);
  const std::string top = std::string(TV_SOURCE_DIR) + "/install/";
  const auto t_build = Clock::now();
  write_all(source + "files.json", scaled_dictionary(read_all(top + "tvpr/files.json"), n));
  write_all(source + "messages.json", read_all(top + "messages.json"));
  write_all(source + "installation.json", INSTALLATION);
  write_all(source + "company01.json", CODE_TABLES);
  const std::string install = base + "inst/";
  run_build(source, base + "inst");
  host.set_env("AUSER", install.c_str());
  host.set_env("AFILES", install.c_str());
  pay_state_reset();
  if (dict_open_files("TVPR", "01", pay_file_requests()) != 0) die("cannot open the payroll files");
  for (int16_t file : {PF_EMPLOYEE, PF_PAY, PF_PAY_LINE, PF_PAY_INDEX, PF_YTD})
    if (pay_handle(file) < 0) die("file not open", file);
  pay_control_load();
  write_company(n);
  result.build_seconds = seconds_since(t_build);
  result.lines_before = header_of(PF_PAY_LINE).record_count;

  run_parameters_default();
  run_parameters.rate_rounding[0] = 'Y';
  run_start = static_cast<int32_t>(run_parameters.first_date);
  run_end = static_cast<int32_t>(run_parameters.last_date);
  PayWalk walk;
  walk.observer = count_pay;
  walk.context = &result;
  // Reports are let through to the (fake) console during the run, so that a
  // step that reports an error ends the bench instead of passing unseen: the
  // report waits for a key, and the fake has none to give.
  message_line_flag = 0;
  const int64_t calls_before = host.host_calls();
  static const InstructionCounter instructions;
  const int64_t instructions_before = instructions.now();
  const auto t_run = Clock::now();
  const double cpu_run = cpu_seconds();
  int16_t rc = 0;
  try {
    rc = pay_walk(&walk);
  } catch (const FakeExit&) {
    die("the run reported an error: " + host.console(), walk.examined);
  }
  const int64_t instructions_after = instructions.now();
  result.run_seconds = seconds_since(t_run);
  result.run_cpu_seconds = cpu_seconds() - cpu_run;
  if (instructions_before >= 0 && instructions_after >= 0)
    result.run_instructions = instructions_after - instructions_before;
  message_line_flag = 1;
  result.run_calls = host.host_calls() - calls_before;
  result.calculated = walk.calculated;
  const FileHeader lines = header_of(PF_PAY_LINE);
  result.lines_after = lines.record_count;
  result.lines_high = lines.high_water;
  if (rc != 0 || walk.error != 0) die("the run ended on an error", walk.error != 0 ? walk.error : rc);
  if (walk.calculated != n) die("pays calculated", walk.calculated);
  if (!(result.gross_total > 0.0)) die("no gross pay calculated");

  for (int16_t h : pay_handles)
    if (h >= 0) sys_close(h);
  pay_state_reset();
  open_files_clear();
  mem_reset();
  plat_install(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  shell_install();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 100000};
  std::vector<Result> results;
  std::printf("%8s %8s %9s %8s %9s %11s %11s %11s %12s\n", "N", "build s", "lines", "gross", "run s", "us/pay",
              "cpu us/pay", "calls/pay", "instr/pay");
  for (int n : sizes) {
    if (n < 1) die("N must be a number from 1 up", n);
    // A short run is shaken most by other work on the machine: the smaller
    // companies are built and run again (up to 5 times, about 20,000 pays
    // in all) and the fastest run counts. That favours the small N, so the
    // growth printed below errs on the high side.
    const int runs = std::clamp(20000 / n, 1, 5);
    Result r = run_company(n);
    for (int k = 1; k < runs; ++k) {
      const Result again = run_company(n);
      if (again.run_seconds < r.run_seconds) r = again;
    }
    // Lines per pay before the run, after it, and the highest line record
    // in use over the number of pays (the file's growth).
    char lines[32];
    std::snprintf(lines, sizeof lines, "%.1f>%.1f", static_cast<double>(r.lines_before) / n,
                  static_cast<double>(r.lines_after) / n);
    char instr[32] = "n/a";
    if (r.run_instructions >= 0) std::snprintf(instr, sizeof instr, "%.0f", static_cast<double>(r.run_instructions) / n);
    std::printf("%8d %8.2f %9s %8.2f %9.2f %11.1f %11.1f %11.1f %12s\n", n, r.build_seconds, lines, r.gross_total / n,
                r.run_seconds, 1e6 * r.run_seconds / n, 1e6 * r.run_cpu_seconds / n,
                static_cast<double>(r.run_calls) / n, instr);
    std::fflush(stdout);
    results.push_back(r);
  }
  if (results.size() >= 2) {
    const Result& a = results.front();
    const Result& b = results.back();
    const double time_ratio = (b.run_seconds / b.n) / (a.run_seconds / a.n);
    const double cpu_ratio = (b.run_cpu_seconds / b.n) / (a.run_cpu_seconds / a.n);
    const double calls_ratio = (static_cast<double>(b.run_calls) / b.n) / (static_cast<double>(a.run_calls) / a.n);
    std::printf("growth from N = %d to N = %d: time per pay x%.2f (processor time x%.2f), host calls per pay x%.2f\n",
                a.n, b.n, time_ratio, cpu_ratio, calls_ratio);
  }
  return 0;
}
