// Two stations calculating overlapping ranges of pays at the same time, each
// a process of its own running tvadm calc: every pay of the two ranges is
// calculated once, by one of them, and comes out as one station alone
// leaves it; the pays outside are untouched, and the files and the pay-date
// index stay sound.
#include <gtest/gtest.h>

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

constexpr int kEmployees = 40;
constexpr int kDates = 6;
constexpr int kPays = 13;
constexpr int kLines = 14;
constexpr int kIndex = 15;

std::string employee_no(int k) { return employee_number(200, k); }
int32_t pay_date(int d) { return weekly_pay_date(d); }

// A company of kEmployees employees with kDates pays each (so every
// employee's year-to-date records serve several pays), each pay with its
// earnings and deduction lines; one pay in nine has its deductions entered
// by hand. The code files and the control record are the sample company's.
json company_data() {
  CompanyData company;
  std::mt19937 random(20250110);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };

  std::vector<bool> salaried(kEmployees);
  std::vector<double> rate(kEmployees);
  for (int k = 0; k < kEmployees; ++k) {
    salaried[static_cast<size_t>(k)] = k % 4 == 1;
    rate[static_cast<size_t>(k)] = salaried[static_cast<size_t>(k)] ? 1200.0 + 25 * k : 11.0 + 0.25 * k;
    company.add_employee(k, employee_no(k), "EMPLOYEE " + std::to_string(k), salaried[static_cast<size_t>(k)],
                         rate[static_cast<size_t>(k)]);
  }
  for (int d = 0; d < kDates; ++d) {
    for (int k = 0; k < kEmployees; ++k) {
      const int32_t date = pay_date(d);
      const bool hand = pick(9) == 0;
      const double base_rate = rate[static_cast<size_t>(k)];
      json earnings = json::array();
      const std::string label = k % 2 == 0 ? "BAKER" : "CLERK";
      if (salaried[static_cast<size_t>(k)]) {
        earnings.push_back({{"280", 6}, {"286", base_rate}, {"287", "N"}});
      } else {
        earnings.push_back({{"280", 1}, {"285", 30.0 + pick(20) * 0.5}, {"286", base_rate}, {"287", "Y"},
                            {"49", label}, {"290", pick(2)}});
      }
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
        case 3:
          earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          if (pick(2) == 0) {
            earnings.push_back({{"280", 7}, {"285", 2.5}, {"286", 3.33}, {"287", "Y"}});
          } else {
            // As a rounding adjustment of an earlier run left it.
            earnings.push_back({{"280", 7}, {"285", 2.49}, {"286", 3.33}, {"287", "Y"}});
            earnings.push_back({{"280", 7}, {"285", 0.01}, {"286", 3.35}, {"287", "Y"}, {"400", 1}});
          }
          break;
        default:
          break;
      }
      if (pick(4) == 0) earnings.push_back({{"280", 4}, {"286", 40.0}, {"287", "N"}});
      json deductions = json::array();
      deductions.push_back({{"280", 1}});
      deductions.push_back({{"280", 2}});
      if (pick(2) == 0) deductions.push_back({{"280", 3}});
      // A line an earlier calculation generated: merging takes it out, so
      // that the stations free lines as well as add them.
      if (pick(3) == 0) deductions.push_back({{"280", 4}, {"291", 3.0}, {"400", 2}, {"49", label}});
      if (pick(3) == 0) deductions.push_back({{"280", 5}, {"291", 5.0 + pick(10)}});
      if (hand)
        for (json& line : deductions) line["291"] = 10.0 + pick(90);
      company.add_pay(k, employee_no(k), date, earnings, deductions, hand);
    }
  }
  return company.data();
}

// An installation of the product with the company above in place of its
// sample company; "" when it cannot be built (the reason in *why).
std::string build_company(const std::string& base, const std::string& name, std::string* why) {
  const std::string source = base + "/src";
  if (!fs::exists(source)) {
    fs::copy(std::string(TV_SOURCE_DIR) + "/install", source, fs::copy_options::recursive);
    write_file_text(source + "/tvpr/company01.json", company_data().dump());
  }
  const std::string dir = base + "/" + name;
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dir};
  setup.timeout_seconds = 120;
  const ProcessResult r = run_process(setup);
  *why = r.output;
  return r.status == 0 ? dir : "";
}

// Every file of a directory by name, as it lies on disk.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) files[name] = read_file_text(dir + "/" + name);
  return files;
}

void restore(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) write_file_text(dir + "/" + name, bytes);
}

struct Range {
  int first_date, last_date;  // date positions 0..kDates-1
  int first_employee, last_employee;  // employee positions
  bool holds(const json& pay) const {
    const int32_t date = pay["275"].get<int32_t>();
    const std::string emp = pay["16"].get<std::string>();
    return date >= pay_date(first_date) && date <= pay_date(last_date) &&
           emp >= employee_no(first_employee) && emp <= employee_no(last_employee);
  }
};

std::vector<std::string> calc_args(const Range& r, const std::string& rounding) {
  return {"calc",
          "--start", std::to_string(pay_date(r.first_date)),
          "--end", std::to_string(pay_date(r.last_date)),
          "--emp-first", employee_no(r.first_employee),
          "--emp-last", employee_no(r.last_employee),
          "--rate-rounding", rounding,
          "--company", "01"};
}

// The pay records a calc printed, in its order; the summary line's count.
struct Calculated {
  std::vector<int> records;
  int summary = -1;
  int error = -1;
};
Calculated calculated(const ProcessResult& r) {
  Calculated c;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.contains("record")) c.records.push_back(j["record"].get<int>());
    if (j.contains("calculated")) {
      c.summary = j["calculated"].get<int>();
      c.error = j["error"].get<int>();
    }
  }
  return c;
}

// One pay as it lies in files 13 and 14, apart from where its lines were
// placed: its fields without the four list ends, and each of its two lists
// in order, each line's fields without its links, a reference to another
// line of the pay given as that line's place in the pay's lists.
struct PayImage {
  json fields;
  std::vector<std::vector<int32_t>> chains;  // the line records of each list
  json lines;                                // the lines' fields as above
};

PayImage pay_image(int number, const json& pay, const std::map<int, json>& lines) {
  PayImage image;
  image.fields = pay;
  std::map<int32_t, std::string> place;
  for (const auto& [first, last] : {std::pair{"8", "9"}, std::pair{"10", "11"}}) {
    image.fields.erase(first);
    image.fields.erase(last);
    std::vector<int32_t> chain;
    int32_t prev = 0;
    for (int32_t at = pay[first].get<int32_t>(); at != 0;) {
      if (chain.size() > lines.size() || lines.count(at) == 0) {
        ADD_FAILURE() << "pay " << number << ": list from field " << first << " reaches " << at
                      << ", which is not a line in use, or runs in a circle";
        break;
      }
      const json& line = lines.at(at);
      EXPECT_EQ(line["5"], number) << "line " << at << " of pay " << number << " names another pay";
      EXPECT_EQ(line["7"], prev) << "line " << at << " of pay " << number << ": link back";
      place[at] = std::string(first) + ":" + std::to_string(chain.size());
      chain.push_back(at);
      prev = at;
      at = line["6"].get<int32_t>();
    }
    EXPECT_EQ(pay[last], prev) << "pay " << number << ": field " << last << " is not the end of its list";
    image.chains.push_back(chain);
  }
  image.lines = json::array();
  for (const auto& chain : image.chains) {
    json list = json::array();
    for (int32_t at : chain) {
      json line = lines.at(at);
      line.erase("6");
      line.erase("7");
      const int32_t ref = line["404"].get<int32_t>();
      if (ref != 0) line["404"] = place.count(ref) != 0 ? place[ref] : "outside " + std::to_string(ref);
      list.push_back(line);
    }
    image.lines.push_back(list);
  }
  return image;
}

struct Company {
  std::map<int, json> pays, lines;
  std::map<int, PayImage> images;
};

// Files 13 and 14 read back; every line in use belongs to exactly one list.
Company read_company(const std::string& dir) {
  Company c;
  const DumpedFile pays = dump_data_file(dir, kPays);
  const DumpedFile lines = dump_data_file(dir, kLines);
  EXPECT_EQ(pays.error, "");
  EXPECT_EQ(lines.error, "");
  c.pays = pays.records;
  c.lines = lines.records;
  std::map<int32_t, int> owner;
  for (const auto& [number, pay] : c.pays) {
    c.images[number] = pay_image(number, pay, c.lines);
    for (const auto& chain : c.images[number].chains)
      for (int32_t at : chain)
        EXPECT_TRUE(owner.emplace(at, number).second)
            << "line " << at << " is in the lists of pays " << owner[at] << " and " << number;
  }
  for (const auto& [at, line] : c.lines)
    EXPECT_EQ(owner.count(at), 1u) << "line " << at << " (of pay " << line["5"] << ") is in no pay's list";
  EXPECT_EQ(lines.header["record_count"], c.lines.size());
  return c;
}

std::string data_file(const std::string& dir, int file) {
  char name[32];
  std::snprintf(name, sizeof name, "/data/TVPR01%02d.DAT", file);
  return dir + name;
}

TEST(PayStations, OverlappingRangesAtOnceCalculateEachPayOnceAsOneStationWould) {
  const std::string base = make_temp_dir("paystations");
  std::string why;
  const std::string both = build_company(base, "both", &why);
  ASSERT_FALSE(both.empty()) << why;
  const auto both_data = snapshot(both + "/data");
  const Company before = read_company(both);
  ASSERT_EQ(before.pays.size(), static_cast<size_t>(kEmployees * kDates));

  // What one station alone makes of every pay, with and without the rate
  // rounding. A pay's calculation reads nothing that another pay's changes
  // (year-to-date totals are read, never written), so this is what each
  // pay must come to whichever station calculates it in whichever range.
  const Range everything{0, kDates - 1, 0, kEmployees - 1};
  std::map<std::string, Company> alone;
  for (const std::string rounding : {"N", "Y"}) {
    restore(both + "/data", both_data);
    const ProcessResult r = run_tvadm(both, calc_args(everything, rounding), 0, "", {{"TERMNO", "1"}});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(calculated(r).records.size(), before.pays.size()) << r.output;
    alone[rounding] = read_company(both);
  }

  struct Round {
    Range first, second;
    std::string rounding;
  };
  std::vector<Round> rounds = {
      {{0, kDates - 1, 0, kEmployees - 1}, {0, kDates - 1, 0, kEmployees - 1}, "N"},  // the same range
      {{0, kDates - 1, 0, kEmployees - 1}, {0, kDates - 1, 0, kEmployees - 1}, "Y"},
  };
  std::mt19937 random(15);
  for (int n = 0; n < 2; ++n) {
    auto below = [&](int k) { return static_cast<int>(random() % static_cast<unsigned>(k)); };
    Range a{below(3), 0, below(kEmployees / 3), 0};
    a.last_date = a.first_date + 2 + below(kDates - a.first_date - 2);
    a.last_employee = a.first_employee + kEmployees / 3 + below(kEmployees - a.first_employee - kEmployees / 3);
    // The second range starts inside the first and may run past it.
    Range b{a.first_date + below(a.last_date - a.first_date + 1), 0,
            a.first_employee + below(a.last_employee - a.first_employee + 1), 0};
    b.last_date = b.first_date + below(kDates - b.first_date);
    b.last_employee = b.first_employee + below(kEmployees - b.first_employee);
    rounds.push_back({a, b, n % 2 == 0 ? "N" : "Y"});
  }

  for (size_t round = 0; round < rounds.size(); ++round) {
    const Round& r = rounds[round];
    SCOPED_TRACE("round " + std::to_string(round) + ": dates " + std::to_string(r.first.first_date) + "-" +
                 std::to_string(r.first.last_date) + " and " + std::to_string(r.second.first_date) + "-" +
                 std::to_string(r.second.last_date) + ", employees " + std::to_string(r.first.first_employee) +
                 "-" + std::to_string(r.first.last_employee) + " and " + std::to_string(r.second.first_employee) +
                 "-" + std::to_string(r.second.last_employee) + ", rate rounding " + r.rounding);
    restore(both + "/data", both_data);

    // Two stations at once.
    ProcessResult first, second;
    std::thread station1(
        [&] { first = run_tvadm(both, calc_args(r.first, r.rounding), 0, "", {{"TERMNO", "1"}}); });
    std::thread station2(
        [&] { second = run_tvadm(both, calc_args(r.second, r.rounding), 0, "", {{"TERMNO", "2"}}); });
    station1.join();
    station2.join();
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(second.status, 0) << second.output;

    // Each pay of the two ranges printed by one station, once.
    std::set<int> due;
    for (const auto& [number, pay] : before.pays)
      if (r.first.holds(pay) || r.second.holds(pay)) due.insert(number);
    std::map<int, int> times;
    for (const ProcessResult* p : {&first, &second}) {
      const Calculated c = calculated(*p);
      EXPECT_EQ(c.error, 0) << p->output;
      EXPECT_EQ(c.summary, static_cast<int>(c.records.size())) << p->output;
      for (int record : c.records) ++times[record];
    }
    std::set<int> printed;
    for (const auto& [record, count] : times) {
      EXPECT_EQ(count, 1) << "pay " << record << " calculated by both stations";
      printed.insert(record);
    }
    EXPECT_EQ(printed, due);

    // The pays as the one station leaves them, line by line; the rest as
    // they were. No line is left outside the pays' lists (read_company), so
    // none was posted twice or lost its pay.
    const Company after = read_company(both);
    const Company& reference = alone.at(r.rounding);
    ASSERT_EQ(after.pays.size(), before.pays.size());
    for (const auto& [number, pay] : after.pays) {
      SCOPED_TRACE("pay " + std::to_string(number));
      if (due.count(number) != 0) {
        EXPECT_EQ(pay["276"], 1);
        EXPECT_EQ(after.images.at(number).fields, reference.images.at(number).fields);
        EXPECT_EQ(after.images.at(number).lines, reference.images.at(number).lines);
      } else {
        EXPECT_EQ(pay, before.pays.at(number));
        for (const auto& chain : after.images.at(number).chains)
          for (int32_t at : chain) EXPECT_EQ(after.lines.at(at), before.lines.at(at)) << "line " << at;
      }
    }
    // Employees, their year-to-date totals and the pay-date index are read,
    // never written: a pay's key does not change when it is calculated.
    for (int file : {1, kIndex, 16}) {
      const std::string path = data_file(both, file);
      EXPECT_EQ(read_file_text(path), both_data.at(fs::path(path).filename().string())) << "file " << file;
    }
    for (int file : {kLines, kIndex}) {
      const ProcessResult check = run_tvadm(both, {"check"}, file);
      EXPECT_EQ(check.status, 0) << "file " << file << ": " << check.output;
    }
    // Each station's work file is gone with its run.
    EXPECT_TRUE(list_dir(both + "/work").empty());
    if (HasFailure()) break;
  }
}

}  // namespace
