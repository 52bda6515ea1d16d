// Program 15's dictionary check: the real dictionary passes; one with a
// field changed where the program reads it straight into a place of its
// own is refused, naming the data file and the field, while a change the
// field readers take in their stride is accepted.
#include "payroll/field_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "payroll/testsupport_payroll.h"
#include "records/dict.h"
#include "runtime/hooks.h"
#include "screen/window.h"
#include "services/svc.h"
#include "tests/process.h"

namespace {

using nlohmann::json;

// One field of the dictionary's source changed: given a type (and a length,
// 0 for the type's own), or removed when type is nullptr.
struct Change {
  int file;
  int group;
  int field;
  const char* type;
  int length;
};

// The group's fields and the changed field's place among them, or nullptr.
json* fields_holding(json& files, const Change& c, size_t* at) {
  for (json& f : files["files"]) {
    if (f["number"] != c.file || !f.contains("groups")) continue;
    for (json& g : f["groups"]) {
      if (g["group"] != c.group) continue;
      json& fields = g["fields"];
      for (*at = 0; *at < fields.size(); ++*at)
        if (fields[*at]["number"] == c.field) return &fields;
    }
  }
  return nullptr;
}

class FieldCheckTest : public PayrollTest {
 protected:
  // The payroll files opened afresh over an installation built from the
  // real dictionary with the change made in it.
  void reopen_with(const Change& c) {
    json files = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/files.json"));
    size_t at = 0;
    json* fields = fields_holding(files, c, &at);
    ASSERT_NE(fields, nullptr) << "no field " << c.field << " in group " << c.group << " of file " << c.file;
    if (c.type == nullptr) {
      fields->erase(at);
    } else {
      json& field = (*fields)[at];
      field["type"] = c.type;
      if (c.length != 0) {
        field["length"] = c.length;
      } else {
        field.erase("length");
      }
    }

    const std::string base = fake.temp_dir() + "changed" + std::to_string(++builds) + "/";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    const std::string source = base + "src/";
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_TRUE(write_file_text(source + "files.json", files.dump(2)));
    for (const char* name : {"installation.json", "messages.json"})
      ASSERT_TRUE(write_file_text(source + name, read_file_text(install_dir() + "../src/" + name)));
    ProcessSetup setup;
    setup.argv = {TV_ADM_PATH, "build", source, base + "inst"};
    const ProcessResult built = run_process(setup);
    ASSERT_EQ(built.status, 0) << built.output;

    for (int16_t& h : pay_handles) {
      if (h >= 0) sys_close(h);
      h = -1;
    }
    open_files_clear();
    const std::string inst = base + "inst/";
    fake.set_env("AUSER", inst.c_str());
    fake.set_env("AFILES", inst.c_str());
    std::vector<FileRequest> requests;
    for (int16_t file : {PF_EMPLOYEE, PF_DEPARTMENT, PF_EARNINGS_CODE, PF_DEDUCTION_CODE,
                         PF_TAX_TABLE, PF_CHEQUE, PF_ASSIGNMENT, PF_ASSIGNMENT_INDEX, PF_PAY,
                         PF_PAY_LINE, PF_PAY_INDEX, PF_YTD, PF_PAY_HISTORY})
      requests.push_back({file, 0, OPEN_SHARED, &pay_handles[file]});
    requests.push_back({0, 0, 0, nullptr});
    ASSERT_EQ(dict_open_files("TVPR", "01", requests.data()), 0);
  }

  int builds = 0;

  std::string refused() {
    char text[48];
    const int16_t rc = pay_fields_refused(text, sizeof text);
    return rc == 0 ? "" : std::to_string(rc) + " " + text;
  }
};

TEST_F(FieldCheckTest, TheInstalledDictionaryPassesWithoutAReport) {
  EXPECT_EQ(refused(), "");
  message_line_flag = 0;
  EXPECT_EQ(pay_fields_check(), 0);
  EXPECT_EQ(fake.console(), "");
}

TEST_F(FieldCheckTest, AFieldThatWouldOverrunItsPlaceIsRefusedByFileAndNumber) {
  const struct {
    Change change;
    const char* refusal;
  } cases[] = {
      // fld_get of a double into a double, the dictionary claiming a text.
      {{13, 2, 268, "T", 200}, "120 TVPR0113.DAT field 268"},
      // The pay-line chain link into an int32_t, given 16 raw bytes.
      {{14, 2, 6, "X", 16}, "120 TVPR0114.DAT field 6"},
      // The pay's employee number into a 7-byte place: 12 characters.
      {{13, 2, 16, "T", 12}, "120 TVPR0113.DAT field 16"},
      // The calculated mark into one byte: two of them.
      {{13, 2, 276, "X", 2}, "120 TVPR0113.DAT field 276"},
      // A control value the run keeps as a double, stored as 16 bits.
      {{1, 1, 28, "I", 0}, "120 TVPR0101.DAT field 28"},
      // A field the calculation reads that is not there at all.
      {{7, 2, 161, nullptr, 0}, "120 TVPR0107.DAT field 161"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    reopen_with(c.change);
    if (HasFatalFailure()) return;
    EXPECT_EQ(refused(), c.refusal);
    fake.console().clear();
    message_line_flag = 0;
    fake.feed_keys("\r");
    EXPECT_EQ(pay_fields_check(), FIELD_CHECK_REFUSED);
    message_line_flag = 1;
    // Reported once, from its own place.
    const std::string& out = fake.console();
    const size_t at = out.find(":167/120");
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(":167/120", at + 1), std::string::npos) << out;
  }
}

// The field readers take any stored type and length, and buffers of the
// longest field hold any text: changes there leave the check quiet.
TEST_F(FieldCheckTest, ChangesTheFieldReadersTakeAreAccepted) {
  const Change cases[] = {
      {14, 2, 285, "F", 0},   // hours as a fixed-point amount
      {14, 2, 16, "T", 12},   // the line's employee number, longer
      {5, 2, 146, "X", 3},    // a flag held as raw bytes
      {7, 2, 337, "A", 200},  // a longer bracket field
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.field);
    reopen_with(c);
    if (HasFatalFailure()) return;
    EXPECT_EQ(refused(), "");
  }
}

}  // namespace
