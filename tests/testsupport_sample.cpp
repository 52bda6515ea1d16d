/*
 * Builds one installation on first use and shares it among the fixture's tests. SetUp takes the
 * bytes of the two files into memory, and TearDown writes them back over whatever the test left.
 */
#include "tests/testsupport_sample.h"

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

struct Built {
  std::string dir;
  std::string output;
};

const Built& built() {
  static const Built b = [] {
    Built out;
    out.dir = make_temp_dir("sample") + "/inst";
    ProcessSetup setup;
    setup.argv = {TV_ADM_PATH, "build", std::string(TV_SOURCE_DIR) + "/install", out.dir};
    setup.timeout_seconds = 120;
    out.output = run_process(setup).output;
    return out;
  }();
  return b;
}

}  // namespace

void SampleCompanyTest::SetUp() {
  const Built& b = built();
  // A missing file reads as empty text, so a failed build stops here and shows what the build
  // printed.
  ASSERT_TRUE(read_file_text(b.dir + "/data/TVPR0114.DAT").size() > 0) << b.output;
  dir = b.dir;
  pays_path = dir + "/data/TVPR0113.DAT";
  lines_path = dir + "/data/TVPR0114.DAT";
  pays_good = read_file_text(pays_path);
  lines_good = read_file_text(lines_path);
}

void SampleCompanyTest::TearDown() {
  write_file_text(pays_path, pays_good);
  write_file_text(lines_path, lines_good);
}

void SampleCompanyTest::put(int file, int record, const std::string& fields) {
  ProcessResult r = run_tvadm(dir, {"put", "--record", std::to_string(record)}, file, fields);
  ASSERT_EQ(r.status, 0) << r.output;
}
