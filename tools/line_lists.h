// The earnings and deduction lists of the payroll application's pays. Each
// pay record of PAYS (file 13) holds the first and last line of its two
// lists; each line of PAY LINES (file 14) holds its pay, its next and its
// previous line; 0 ends a list either way. A line in use belongs on exactly
// one list, of the pay it names.
//
// check_line_lists walks every list both ways against what the pays and the
// lines say, and reads every line once more to find those in use on no list.
// It keeps one byte and one record number per line and one byte per pay,
// whatever the files hold, and hands each problem to the caller as it is
// met, so that check prints them and repair decides what it may mend.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payroll/pay_state.h"
#include "tools/cli.h"

namespace tvadm {

constexpr int PAY_FILE = PF_PAY;
constexpr int LINE_FILE = PF_PAY_LINE;
constexpr const char* PAYROLL_APP = "TVPR";

// What the walk found besides the problems it handed on.
struct LineListResult {
  // Non-empty when the lists could not be walked at all (a file or a field
  // missing, a header unreadable); nothing else here counts then.
  std::string error;
  int32_t pays = 0;          // pays in use
  std::vector<int32_t> held;  // pays another station held past HOLD_WAIT: their lists were not walked
  int32_t unread = 0;        // pays that could not be read: their lists were not walked either
  int32_t lines = 0;         // lines in use
  int32_t problems = 0;      // problems handed on, orphans included
  // Per record of the line file (index 0 unused): a line in use on no
  // list that names a pay whose lists were walked and found sound, or a
  // pay not in use. A line cut off a broken list, or naming a pay that was
  // not walked, is not one.
  std::vector<bool> orphan;
  int32_t orphans() const { return static_cast<int32_t>(std::count(orphan.begin(), orphan.end(), true)); }
};

// The lists of the pays open under pay_handle, their lines open under
// line_handle. Record 0 of the line file is held while it runs (no line is
// added or freed meanwhile) and each pay while its lists are walked, as
// program 15 holds a pay while it changes the pay's lines.
// Each problem is handed to report in plain words, naming its pay and line.
LineListResult check_line_lists(int16_t pay_handle, int16_t line_handle,
                                const std::function<void(const std::string&)>& report);

// True when ref names the pay or the line file of the payroll application.
bool names_line_lists(const FileRef& ref);

}  // namespace tvadm
