#include "payroll/testsupport_payroll.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_runtime.h"
#include "runtime/bytes.h"
#include "services/svc.h"
#include "tests/process.h"

namespace {

using payfix::Fields;
using payfix::Value;

constexpr int FIELD_BUFFER = 257;  // the longest field and a terminator
constexpr size_t DOUBLE_SIZE = 8;

// The payroll application with its real dictionary and messages, one
// station, one company without records.
const char* const INSTALLATION = R"({
  "paths": ["{install}/", "{install}/data/", "{install}/work/"],
  "stations": [{"number": 0, "name": "TEST", "terminal": "xterm"}],
  "messages": "messages.json",
  "applications": [
    {"id": "TVPR", "company": "01", "dictionary": "files.json",
     "companies": [{"code": "01", "name": "Payroll Test Co.", "setting": " ",
                    "program_paths": {"15": 1}}]}
  ]
})";

// Runs tvadm build; "" or what it said when it failed.
std::string run_build(const std::string& source, const std::string& dest) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH, "build", source, dest};
  const ProcessResult built = run_process(setup);
  return built.status == 0 ? "" : "tvadm build failed: " + built.output;
}


bool whole_in(double v, double lo, double hi) { return v == std::floor(v) && v >= lo && v <= hi; }

// Puts one value into the open file's buffer in the field's stored form;
// false (with a test failure) when the value does not suit the field.
bool put_value(int16_t group, uint16_t number, const Value& v, int16_t handle) {
  const FieldDesc* fd = fld_find(group, number, handle);
  if (fd == nullptr) {
    ADD_FAILURE() << "field " << number << " is not in group " << group << " of "
                  << data_file_name(handle);
    return false;
  }
  uint8_t buf[FIELD_BUFFER] = {};
  const char type = fd->type;
  const bool numeric = type == 'D' || type == 'F' || type == 'I' || type == 'J' || type == 'L' || type == 'B';
  if (numeric != (v.kind == Value::kNumber) || (type == 'A' && v.kind != Value::kList) ||
      ((type == 'T' || (!numeric && type != 'A')) && v.kind != Value::kText)) {
    ADD_FAILURE() << "field " << number << " (type " << type << ") cannot take this kind of value";
    return false;
  }
  switch (type) {
    case 'D':
    case 'F':
      std::memcpy(buf, &v.number, sizeof v.number);
      break;
    case 'I': {
      if (!whole_in(v.number, INT16_MIN, INT16_MAX)) {
        ADD_FAILURE() << "field " << number << " holds a 16-bit whole number, not " << v.number;
        return false;
      }
      const auto n = static_cast<int16_t>(v.number);
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case 'J':
    case 'L': {
      if (!whole_in(v.number, INT32_MIN, INT32_MAX)) {
        ADD_FAILURE() << "field " << number << " holds a 32-bit whole number, not " << v.number;
        return false;
      }
      const auto n = static_cast<int32_t>(v.number);
      std::memcpy(buf, &n, sizeof n);
      break;
    }
    case 'B':
      if (!whole_in(v.number, 0, 255)) {
        ADD_FAILURE() << "field " << number << " holds a byte 0..255, not " << v.number;
        return false;
      }
      buf[0] = static_cast<uint8_t>(v.number);
      break;
    case 'A':
      if (v.list.size() * DOUBLE_SIZE > fd->length) {
        ADD_FAILURE() << "field " << number << " holds " << fd->length / 8 << " doubles, not " << v.list.size();
        return false;
      }
      for (size_t i = 0; i < v.list.size(); ++i) put_le_double(buf + 8 * i, v.list[i]);
      break;
    default:
      if (v.text.size() > fd->length) {
        ADD_FAILURE() << "field " << number << " holds " << static_cast<int>(fd->length) << " characters, not \""
                      << v.text << "\"";
        return false;
      }
      std::memcpy(buf, v.text.data(), v.text.size());
  }
  return fld_put(group, number, buf, handle) == 0;
}

bool put_fields(int16_t group, const Fields& fields, int16_t handle) {
  for (const auto& [number, value] : fields)
    if (!put_value(group, number, value, handle)) return false;
  return true;
}

// A new record's buffer: zero, and every text field of the data records blank.
void clear_data_record(int16_t handle) {
  bytes_fill(rec_buffer(handle), 0, open_record_length(handle));
  for (const FieldDesc* fd = dict_fields(handle); fd != nullptr && fd->group != FD_END_GROUP; ++fd)
    if (fd->group == GROUP_DATA && fd->type == 'T') bytes_fill(fd_value(fd), ' ', fd->length);
}

// Where each control field goes in pay_control.
void control_to_memory(uint16_t number, const Value& v) {
  const auto byte = static_cast<uint8_t>(v.number);
  switch (number) {
    case 18: pay_control.decimals[0] = byte; break;
    case 29: pay_control.decimals[1] = byte; break;
    case 19: pay_control.decimals[2] = byte; break;
    case 20: pay_control.decimals[4] = byte; break;
    case 26: pay_control.hours_minutes = byte; break;
    case 27: pay_control.field27 = byte; break;
    case 28: pay_control.hourly_minimum = v.number; break;
    case 21: pay_control.base_periods = byte; break;
    case 24: pay_control.hours_per_day = byte; break;
    case 370: pay_control.keep_reductions = v.text.empty() ? ' ' : v.text[0]; break;
    default:
      if (number >= 371 && number <= 390)
        pay_control.reductions[number - 371] = static_cast<int16_t>(v.number);
  }
}

}  // namespace

void PayrollTest::SetUp() {
  const std::string base = fake.temp_dir();
  ASSERT_FALSE(base.empty());
  const std::string source = base + "src/";
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  const std::string top = std::string(TV_SOURCE_DIR) + "/install/";
  ASSERT_TRUE(write_file_text(source + "files.json", read_file_text(top + "tvpr/files.json")));
  ASSERT_TRUE(write_file_text(source + "messages.json", read_file_text(top + "messages.json")));
  ASSERT_TRUE(write_file_text(source + "installation.json", INSTALLATION));
  install_dir_ = base + "inst/";
  const std::string why = run_build(source, base + "inst");
  ASSERT_EQ(why, "");

  start_file_runtime(fake, true);
  fake.set_env("AUSER", install_dir_.c_str());
  fake.set_env("AFILES", install_dir_.c_str());
  pay_state_reset();
  // The files of program 15 and their open modes, in one request list.
  static const std::pair<int16_t, uint8_t> files[] = {
      {PF_EMPLOYEE, 0}, {PF_DEPARTMENT, 0}, {PF_EARNINGS_CODE, 0}, {PF_DEDUCTION_CODE, 0},
      {PF_TAX_TABLE, 0}, {PF_CHEQUE, 1}, {PF_ASSIGNMENT, 0}, {PF_ASSIGNMENT_INDEX, 0},
      {PF_PAY, 1}, {PF_PAY_LINE, 1}, {PF_PAY_INDEX, 1}, {PF_YTD, 0}, {PF_PAY_HISTORY, 0}};
  std::vector<FileRequest> requests;
  for (const auto& [file, mode] : files) requests.push_back({file, 0, mode, &pay_handles[file]});
  requests.push_back({0, 0, 0, nullptr});
  ASSERT_EQ(dict_open_files("TVPR", "01", requests.data()), 0);
  for (const auto& [file, mode] : files) ASSERT_GE(pay_handles[file], 0) << "file " << file;
}

void PayrollTest::TearDown() {
  for (int16_t h : pay_handles)
    if (h >= 0) sys_close(h);
  pay_state_reset();
  plat_install(nullptr);
}

bool PayrollTest::read(int16_t file, int32_t record) {
  int32_t n = record;
  const int16_t group = record == 0 ? GROUP_CONTROL : GROUP_DATA;
  if (rec_op(group, &n, pay_handle(file), REC_GET) != 0) {
    ADD_FAILURE() << "cannot read record " << record << " of file " << file;
    return false;
  }
  return true;
}

int32_t PayrollTest::add_record(int16_t file, const Fields& fields) {
  const int16_t h = pay_handle(file);
  if (h < 0 || rec_buffer(h) == nullptr) {
    ADD_FAILURE() << "file " << file << " is not an open data file";
    return -1;
  }
  clear_data_record(h);
  if (!put_fields(GROUP_DATA, fields, h)) return -1;
  int32_t n = 0;
  const int16_t rc = rec_op(GROUP_DATA, &n, h, REC_ADD);
  if (rc != 0) {
    ADD_FAILURE() << "cannot add a record to file " << file << ": result " << rc;
    return -1;
  }
  return n;
}

void PayrollTest::set_fields(int16_t file, int32_t record, const Fields& fields) {
  if (!read(file, record)) return;
  const int16_t group = record == 0 ? GROUP_CONTROL : GROUP_DATA;
  if (!put_fields(group, fields, pay_handle(file))) return;
  int32_t n = record;
  EXPECT_EQ(rec_op(group, &n, pay_handle(file), REC_PUT), 0) << "record " << record << " of file " << file;
}

double PayrollTest::number(int16_t file, int32_t record, uint16_t field) {
  if (!read(file, record)) return 0.0;
  const int16_t group = record == 0 ? GROUP_CONTROL : GROUP_DATA;
  const FieldDesc* fd = fld_find(group, field, pay_handle(file));
  if (fd == nullptr) {
    ADD_FAILURE() << "field " << field << " is not in file " << file;
    return 0.0;
  }
  uint8_t buf[FIELD_BUFFER] = {};
  if (fld_get(group, field, buf, pay_handle(file)) != 0) return 0.0;
  switch (fd->type) {
    case 'D':
    case 'F': {
      double d = 0;
      std::memcpy(&d, buf, sizeof d);
      return d;
    }
    case 'I': {
      int16_t n = 0;
      std::memcpy(&n, buf, sizeof n);
      return n;
    }
    case 'J':
    case 'L': {
      int32_t n = 0;
      std::memcpy(&n, buf, sizeof n);
      return n;
    }
    case 'B':
      return buf[0];
    default:
      ADD_FAILURE() << "field " << field << " (type " << fd->type << ") is not a number";
      return 0.0;
  }
}

std::string PayrollTest::text(int16_t file, int32_t record, uint16_t field) {
  if (!read(file, record)) return "";
  const int16_t group = record == 0 ? GROUP_CONTROL : GROUP_DATA;
  const FieldDesc* fd = fld_find(group, field, pay_handle(file));
  if (fd == nullptr) {
    ADD_FAILURE() << "field " << field << " is not in file " << file;
    return "";
  }
  char buf[FIELD_BUFFER] = {};
  if (fld_get(group, field, buf, pay_handle(file)) != 0) return "";
  std::string t(buf, fd->length);
  if (fd->type == 'T') {
    t = t.substr(0, std::strlen(buf));
    t.erase(t.find_last_not_of(' ') + 1);
  }
  return t;
}

std::vector<double> PayrollTest::doubles(int16_t file, int32_t record, uint16_t field) {
  const std::string raw = text(file, record, field);
  std::vector<double> out;
  for (size_t at = 0; at + 8 <= raw.size(); at += 8)
    out.push_back(get_le_double(static_cast<const uint8_t*>(static_cast<const void*>(raw.data() + at))));
  return out;
}

void PayrollTest::set_control(const Fields& fields) {
  set_fields(PF_EMPLOYEE, 0, fields);
  for (const auto& [number, value] : fields) control_to_memory(number, value);
}

std::vector<int32_t> PayrollTest::list_records(int32_t pay, int which) {
  std::vector<int32_t> out;
  const uint16_t first = which == 0 ? 8 : 10;
  auto next = static_cast<int32_t>(number(PF_PAY, pay, first));
  const FileHeader limit = [this] {
    FileHeader h{};
    (void)hdr_read(&h, pay_handle(PF_PAY_LINE));
    return h;
  }();
  while (next != 0 && static_cast<int32_t>(out.size()) <= limit.capacity) {
    out.push_back(next);
    next = static_cast<int32_t>(number(PF_PAY_LINE, next, 6));
  }
  return out;
}

int32_t PayrollTest::append_line(int32_t pay, int which, const Fields& fields) {
  const uint16_t first_field = which == 0 ? 8 : 10;
  const uint16_t last_field = which == 0 ? 9 : 11;
  const auto last = static_cast<int32_t>(number(PF_PAY, pay, last_field));
  const std::string employee = text(PF_PAY, pay, 16);
  Fields all = {{5, pay}, {16, employee}, {6, 0}, {7, last}};
  all.insert(all.end(), fields.begin(), fields.end());
  const int32_t line = add_record(PF_PAY_LINE, all);
  if (line < 0) return -1;
  if (last != 0) set_fields(PF_PAY_LINE, last, {{6, line}});
  if (last == 0)
    set_fields(PF_PAY, pay, {{first_field, line}, {last_field, line}});
  else
    set_fields(PF_PAY, pay, {{last_field, line}});
  return line;
}

int32_t PayrollTest::add_earnings_line(int32_t pay, const Fields& fields) { return append_line(pay, 0, fields); }
int32_t PayrollTest::add_deduction_line(int32_t pay, const Fields& fields) { return append_line(pay, 2, fields); }
