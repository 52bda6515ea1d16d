// The fixture of the payroll step tests: a fresh installation per test with
// the payroll application's real dictionary (install/tvpr/files.json, an
// empty company 01), the run time started on the fake platform over it, the
// files of program 15 open in pay_handles (one request list, the open modes
// program 15 uses) and the payroll state reset.
//
//   class EarningsTest : public PayrollTest {};
//   TEST_F(EarningsTest, SalaryLine) {
//     const int32_t emp = add_record(PF_EMPLOYEE, {{16, "000001"}, {73, 1200.0}});
//     const int32_t pay = add_record(PF_PAY, {{5, emp}, {16, "000001"}, {275, 9497}});
//     add_earnings_line(pay, {{280, 1}, {285, 40.0}, {286, 12.5}, {287, "Y"}});
//     ...
//     EXPECT_EQ(number(PF_PAY, pay, 268), 500.0);
//   }
//
// Values are given and read back in the field's own terms, whatever its
// stored form: numbers for D, F, I, J, L and B (unsigned byte) fields, texts
// for T fields (a one-character flag is "Y"), a list of doubles for A fields
// (the bracket fields 337 to 344; missing values are 0), bytes for any other
// letter. Every write goes through fld_put and rec_op, so indexes are kept.
// A helper that fails records a gtest failure and returns 0 / "" / -1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "payroll/pay_state.h"
#include "platform/fake_platform.h"

namespace payfix {

// A value in the field's terms; converted to the stored form by the type
// the dictionary gives the field.
struct Value {
  enum Kind { kNumber, kText, kList } kind;
  double number = 0.0;
  std::string text;
  std::vector<double> list;

  Value(int v) : kind(kNumber), number(v) {}                 // NOLINT: implicit on purpose
  Value(int64_t v) : kind(kNumber), number(static_cast<double>(v)) {}  // NOLINT
  Value(double v) : kind(kNumber), number(v) {}              // NOLINT
  Value(const char* v) : kind(kText), text(v) {}             // NOLINT
  Value(std::string v) : kind(kText), text(std::move(v)) {}  // NOLINT
  Value(std::vector<double> v) : kind(kList), list(std::move(v)) {}  // NOLINT
};

using Fields = std::vector<std::pair<uint16_t, Value>>;

}  // namespace payfix

class PayrollTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a data record (group 2): every field blank (T) or zero, then the
  // given ones. Its record number, or -1 when the add failed.
  int32_t add_record(int16_t file, const payfix::Fields& fields);
  // Reads the record, changes the given fields and writes it back (rec_op
  // "P", which moves the index keys whose fields changed).
  void set_fields(int16_t file, int32_t record, const payfix::Fields& fields);
  // A field of a stored record (read afresh with rec_op "G"): numeric
  // fields as a double, T fields as their text without trailing spaces,
  // A fields as their doubles.
  double number(int16_t file, int32_t record, uint16_t field);
  std::string text(int16_t file, int32_t record, uint16_t field);
  std::vector<double> doubles(int16_t file, int32_t record, uint16_t field);

  // Control values: written into record 0 of the employee file (group 1)
  // and into pay_control, as program 15 loads them (field 18 -> decimals
  // entry 0, 29 -> 1, 19 -> 2, 20 -> 4, 26, 27, 28, 21, 24, 370, 371..390).
  void set_control(const payfix::Fields& fields);

  // Appends a line to the end of a pay's earnings list (pay fields 8/9) or
  // deduction list (10/11): a new file-14 record with field 5 the pay, 16
  // the pay's employee number, 7 the old last line and 6 zero, linked from
  // the old last line's field 6. Its record number, or -1.
  int32_t add_earnings_line(int32_t pay, const payfix::Fields& fields);
  int32_t add_deduction_line(int32_t pay, const payfix::Fields& fields);
  // The record numbers of a pay's earnings (which 0) or deduction (which 2)
  // list, walked from its first line along field 6 (at most the file's
  // capacity of steps, so a looping list ends the walk).
  std::vector<int32_t> list_records(int32_t pay, int which);

  // The installation's directory (ends with "/"), where AUSER and AFILES point.
  const std::string& install_dir() const { return install_dir_; }

  FakePlatform fake;

 private:
  int32_t append_line(int32_t pay, int which, const payfix::Fields& fields);
  bool read(int16_t file, int32_t record);
  std::string install_dir_;
};
