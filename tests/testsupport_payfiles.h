// The payroll data files of company 01 for the tests that run many stations
// on copies of one installation. The files are read from their bytes
// (records/dict.h: a 16-byte header of four big-endian numbers in record 0,
// a free record marked with 0xFF, the fields in the dictionary's order), so
// that nothing of the run time judges its own files. Beside them: copies of
// an installation, a station as a process of its own, and the companies
// such tests calculate.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

constexpr int kPayFile = 13;
constexpr int kLineFile = 14;

// ---- Reading the files -----------------------------------------------------------------

// Where the dictionary (install/tvpr/files.json) puts each field of a data
// file's records.
struct Layout {
  size_t length = 0;
  std::map<int, std::pair<size_t, size_t>> at;  // field -> offset, width
  std::vector<int> order;
};

Layout layout_of(int file);
const Layout& pay_layout();
const Layout& line_layout();

// A big-endian number of 2 (signed) or 4 bytes.
int32_t be_int(const std::string& bytes, size_t at, size_t width);
int32_t field_int(const Layout& l, const std::string& record, int field);
void clear_field(const Layout& l, std::string* record, int field);
// The fields in which two records of a layout differ, as "268,269".
std::string fields_differing(const Layout& l, const std::string& a, const std::string& b);

// dir/data/TVPR01nn.DAT.
std::string data_path(const std::string& dir, int file);

struct DataFile {
  int32_t next_free = 0, record_count = 0, capacity = 0, high_water = 0;
  std::map<int32_t, std::string> live;  // record -> its bytes
  std::string error;                    // non-empty: not whole records
};

DataFile read_data(const std::string& dir, int file, const Layout& l);

// ---- What a company comes to -----------------------------------------------------------

// One pay apart from where its lines lie: its record without the four list
// ends, and each list as the lines' bytes in order without their links; a
// line's reference to another line of the pay (field 404) is named by that
// line's place in the pay's lists.
struct PayImage {
  std::string fields;
  std::vector<std::string> lists[2];
  bool calculated = false;  // field 276
};

// What a header's next_free must be.
enum class NextFreeRule {
  kNotInUse,     // not a record in use
  kNoFreeBelow,  // no free record below it (it may be in use itself)
};

// The pays and lines of an installation, with what is unsound about them.
struct PayFiles {
  std::map<int32_t, PayImage> pays;
  std::vector<std::string> unreadable;  // a file that is not whole records
  std::vector<std::string> headers;     // a header that disagrees with the records
  std::vector<std::string> lists;       // lists of lines that are broken, shared or left out
};

PayFiles examine_pay_files(const std::string& dir, NextFreeRule next_free);

// How a pay differs from want; "" when it does not. want_name names want in
// the text ("the reference").
std::string pay_difference(const PayImage& got, const PayImage& want, const std::string& want_name);

// ---- Installations and stations ----------------------------------------------------------

// A copy of the installation at pristine beside it, named by as many
// characters as pristine's last part: its path table holds whole paths,
// which are rewritten in place to name the copy's own directories. "" when
// it cannot be made.
std::string copy_of(const std::string& pristine, const std::string& name);

// A station as a process of its own in installation dir (program args
// --install dir), its standard output and error into out_base.out and
// out_base.err, its files limited to file_size_limit bytes (SIGXFSZ
// ignored). The process id, negative when it cannot be started.
pid_t start_station(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env, const std::string& out_base,
                    rlim_t file_size_limit = RLIM_INFINITY);

// A wait status as an exit status, 128 + the signal when killed; -1 else.
int status_of(int wstatus);

// ---- The companies -----------------------------------------------------------------------

constexpr int32_t kFirstPayDate = 45666;  // 01.10.25

// The pay dates, weekly from kFirstPayDate: date d (from 0).
int32_t weekly_pay_date(int d);

// Employee number first + k in six digits.
std::string employee_number(int first, int k);

// A company 01 as install/tvpr/company01.json holds it: the sample
// company's code files (5, 6, 7, 9) and control record, and the employees,
// year-to-date records, pays and lines added to it, numbered in the order
// of their addition.
class CompanyData {
 public:
  CompanyData();

  // Employee k (from 0), number no: salaried (code 6) or hourly (code 1) at
  // rate, with 1 + k % 3 year-to-date records of codes 1, 2 and 3.
  void add_employee(int k, const std::string& no, const std::string& name, bool salaried, double rate);

  // A pay of employee k (number no) dated date with its lists of earnings
  // and deduction lines, linked in order; an earnings line without a date
  // (field 325) takes the pay's. hand: deductions entered by hand.
  void add_pay(int k, const std::string& no, int32_t date, const nlohmann::json& earnings,
               const nlohmann::json& deductions, bool hand);

  nlohmann::json data() const;

 private:
  nlohmann::json codes_ = nlohmann::json::array();
  nlohmann::json control_;
  nlohmann::json employees_ = nlohmann::json::array(), ytd_ = nlohmann::json::array();
  nlohmann::json pays_ = nlohmann::json::array(), lines_ = nlohmann::json::array();
};
