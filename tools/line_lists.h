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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace tvadm {

constexpr int PAY_FILE = 13;
constexpr int LINE_FILE = 14;
constexpr const char* PAYROLL_APP = "TVPR";

enum class ListProblemKind {
  kUnreadable,    // a pay or a line that cannot be read
  kEnds,          // a pay's first and last disagree (one 0, the other not; or the list ends elsewhere)
  kOutOfRange,    // a link or a list end outside the records of the line file
  kFree,          // a link or a list end to a free record
  kLoop,          // a list that comes back to a line it passed
  kOnTwoLists,    // a line reached from two lists
  kOtherPay,      // a line on a pay's list naming another pay in its field 5
  kOneWayLink,    // a line's previous (or next) that does not name its neighbour
  kOrphan,        // a line in use on no list, naming a pay whose lists are sound or no pay in use
  kCutOff,        // a line in use on no list, naming a pay whose lists are broken
};

struct ListProblem {
  ListProblemKind kind;
  int32_t pay;    // the pay whose list shows it; for an orphan the pay its field 5 names
  int32_t line;   // the line concerned, 0 when none
  std::string text;  // in plain words, naming both
};

// What the walk found besides the problems it handed on.
struct LineListResult {
  // Non-empty when the lists could not be walked at all (a file or a field
  // missing, a header unreadable); nothing else here counts then.
  std::string error;
  int32_t pays = 0;          // pays in use
  int32_t pays_walked = 0;   // of them, whose lists were walked
  std::vector<int32_t> held;  // pays another station held past HOLD_WAIT: their lists were not walked
  int32_t unread = 0;        // pays that could not be read: their lists were not walked either
  int32_t lines = 0;         // lines in use
  int32_t listed = 0;        // lines reached from a list
  int32_t problems = 0;      // problems handed on, orphans included
  // Per record of the line file (index 0 unused): a line in use on no
  // list that names a pay whose lists were walked and found sound, or a
  // pay not in use. A line cut off a broken list, or naming a pay that was
  // not walked, is not one.
  std::vector<bool> orphan;
  int32_t orphans = 0;
};

// The lists of the pays open under pay_handle, their lines open under
// line_handle. Record 0 of the line file is held while it runs (no line is
// added or freed meanwhile) and each pay while its lists are walked, as
// program 15 holds a pay while it changes the pay's lines.
LineListResult check_line_lists(int16_t pay_handle, int16_t line_handle,
                                const std::function<void(const ListProblem&)>& report);

// True when ref names the pay or the line file of the payroll application.
bool names_line_lists(const FileRef& ref);

// Opens the pay file shared and the line file in line_mode (OPEN_SHARED,
// or OPEN_EXCLUSIVE to mend them), in file-number order through the
// dictionary. False after a message naming the file that would not open.
bool open_line_files(const char* command, const FileRef& ref, int16_t line_mode, int16_t* pay_handle,
                     int16_t* line_handle);

}  // namespace tvadm
