// A pay is calculated completely or not at all: a write refused at any
// point of a pay (the disk full from there on) ends the run on that pay
// without marking it, and the next run, once writes go through again,
// leaves every pay as a run that met no failure.
#include "payroll/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payroll/pay_main.h"
#include "payroll/testsupport_payroll.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/convert.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Over the file in place: the run time keeps it open and mapped.
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PayJournalTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    if (HasFatalFailure()) return;
    const int32_t emp = add_record(PF_EMPLOYEE, {{16, "000001"}});
    const int32_t earn = add_record(PF_EARNINGS_CODE, {{110, "HOURS"}, {146, "R"}});
    const int32_t ded = add_record(PF_DEDUCTION_CODE, {{149, 10.0}});
    for (const char* date : {"01/15/99", "01/22/99"}) {
      const int32_t pay = add_record(PF_PAY, {{5, emp}, {16, "000001"}, {275, date_to_days(date)}, {272, 1.0}});
      // Two lines of one rate that do not add up: the rounding adjustment
      // adds a line; the deduction follows the lines' tags, so posting adds
      // lines too, and the merge deletes one generated earlier and one it
      // folds into the first.
      add_earnings_line(pay, {{280, earn}, {285, 2.5}, {286, 3.33}, {287, "Y"}, {48, "W1"}});
      add_earnings_line(pay, {{280, earn}, {285, 2.5}, {286, 3.33}, {287, "Y"}, {48, "W2"}});
      add_deduction_line(pay, {{280, ded}, {49, "LBL"}});
      add_deduction_line(pay, {{280, ded}, {400, 1}, {291, 5.0}});
      add_deduction_line(pay, {{280, ded}, {291, 2.0}});
      pays.push_back(pay);
    }
    for (const auto& entry : fs::recursive_directory_iterator(install_dir())) {
      const std::string name = entry.path().filename().string();
      if (name == "TVPR0113.DAT") pay_path = entry.path().string();
      if (name == "TVPR0114.DAT") line_path = entry.path().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".JNL") ADD_FAILURE() << "journal before any run";
    }
    ASSERT_FALSE(pay_path.empty());
    ASSERT_FALSE(line_path.empty());
  }

  PayWalk run() {
    run_parameters_default();
    run_parameters.rate_rounding[0] = 'Y';
    run_start = 0;
    run_end = DAYS_LAST;
    PayWalk walk;
    // No work file (45) is the walk's way of saying it could not start.
    if (pay_walk(&walk) != 0 && walk.error == 0) walk.error = 45;
    return walk;
  }

  // A pay as the run leaves it, record numbers aside: its fields but the
  // list ends, then each list's lines in order, their links left out.
  std::string pay_contents(int32_t pay) {
    std::string out;
    const auto record_text = [&](int16_t file, int32_t record, std::initializer_list<uint16_t> skip) {
      int32_t n = record;
      const int16_t h = pay_handle(file);
      if (rec_op(GROUP_DATA, &n, h, REC_GET) != 0) return std::string("unreadable");
      const uint8_t* base = rec_buffer(h);
      Bytes image(base, base + open_record_length(h));
      for (const uint16_t f : skip) {
        const FieldDesc* fd = fld_find(GROUP_DATA, f, h);
        if (fd == nullptr) continue;
        std::fill_n(image.begin() + (fd_value(fd) - base), fd->length, '\0');
      }
      return std::string(image.begin(), image.end());
    };
    out += record_text(PF_PAY, pay, {8, 9, 10, 11});
    for (int which : {0, 2}) {
      out += "|list";
      for (const int32_t line : list_records(pay, which)) out += "|" + record_text(PF_PAY_LINE, line, {6, 7});
    }
    return out;
  }

  std::vector<std::string> all_pays() {
    std::vector<std::string> out;
    for (const int32_t p : pays) out.push_back(pay_contents(p));
    return out;
  }

  bool no_journal_left() {
    for (const auto& entry : fs::recursive_directory_iterator(install_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".JNL") return false;
    }
    return true;
  }

  std::vector<int32_t> pays;
  std::string pay_path;
  std::string line_path;
};

TEST_F(PayJournalTest, AWriteRefusedAnywhereInARunPutsItsPayBackAndTheNextRunFinishesIt) {
  const Bytes pays_before = read_bytes(pay_path);
  const Bytes lines_before = read_bytes(line_path);
  const std::vector<std::string> fresh = all_pays();

  const int writes_before = fake.calls_made(FakeCall::kWrite);
  PayWalk walk = run();
  const int writes = fake.calls_made(FakeCall::kWrite) - writes_before;
  ASSERT_EQ(walk.error, 0);
  ASSERT_EQ(walk.calculated, 2);
  const std::vector<std::string> calculated = all_pays();
  ASSERT_NE(calculated, fresh);
  ASSERT_GT(writes, 20);

  int refused_runs = 0;
  for (int k = 0; k < writes; ++k) {
    SCOPED_TRACE("writes let through: " + std::to_string(k));
    write_bytes(pay_path, pays_before);
    write_bytes(line_path, lines_before);
    fake.fail_after(FakeCall::kWrite, k, DOS_ENOSPC, DOSERR_DISK_FULL);
    walk = run();
    fake.clear_failures();
    // The run ends on the pay it could not finish; what it marked is right.
    ASSERT_NE(walk.error, 0);
    ++refused_runs;
    // Every other pay is calculated or untouched. The one it stopped on is
    // unmarked; with every write refused its rollback could not be written
    // either, and it waits in the journal for the next run.
    for (size_t p = 0; p < pays.size(); ++p) {
      const bool marked = number(PF_PAY, pays[p], 276) == CALCULATED_MARK;
      if (marked) {
        EXPECT_TRUE(pay_contents(pays[p]) == calculated[p]) << "pay " << pays[p] << " marked but not right";
      } else if (pays[p] != walk.error_record) {
        EXPECT_TRUE(pay_contents(pays[p]) == fresh[p]) << "pay " << pays[p] << " changed but not marked";
      }
    }
    // Once writes go through again: what one run without failures leaves.
    walk = run();
    EXPECT_EQ(walk.error, 0);
    EXPECT_TRUE(all_pays() == calculated) << "the pays differ from a run without failures";
    EXPECT_TRUE(no_journal_left());
  }
  EXPECT_EQ(refused_runs, writes);
}

// Two stations that start at once: one makes the journal file, and the
// other opens it at once and writes its slot before the first has written
// anything. The slot must stay as that station wrote it; once the station
// is gone, the next run clears it and removes the file.
TEST_F(PayJournalTest, ASlotWrittenAsTheJournalIsMadeIsKept) {
  constexpr int kOther = 26;
  constexpr off_t kSlot = 16 * kOther;
  int other = -1;
  std::string journal;
  fake.on_create([&](const char* name) {
    const std::string made = name;
    if (other >= 0 || made.size() < 4 || made.substr(made.size() - 4) != ".JNL") return;
    for (const auto& entry : fs::recursive_directory_iterator(install_dir()))
      if (entry.path().extension() == ".JNL") journal = entry.path().string();
    other = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The other station's run: its lock, then its slot (no pay, running).
    struct flock alive = {};
    alive.l_type = F_WRLCK;
    alive.l_whence = SEEK_SET;
    alive.l_start = 1024 + kOther;
    alive.l_len = 1;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &alive), 0);
    const uint8_t slot[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'R'};
    ASSERT_EQ(pwrite(other, slot, sizeof slot, kSlot), static_cast<ssize_t>(sizeof slot));
  });
  PayWalk walk = run();
  fake.on_create(nullptr);
  ASSERT_GE(other, 0) << "no journal was made";
  EXPECT_EQ(walk.error, 0);
  EXPECT_EQ(walk.calculated, 2);
  const Bytes kept = read_bytes(journal);
  ASSERT_GT(kept.size(), static_cast<size_t>(kSlot + 8));
  EXPECT_EQ(kept[kSlot + 8], 'R') << "the other station's slot was written over";

  ::close(other);  // the other station ends without ending its run
  walk = run();
  EXPECT_EQ(walk.error, 0);
  EXPECT_TRUE(no_journal_left());
}

}  // namespace
