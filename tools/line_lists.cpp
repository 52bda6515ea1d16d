// The pays' line lists walked both ways. Every record number comes from a
// file that may be damaged: each is checked against the records the file
// holds before it is used for anything, and a per-line mark of the list
// that reached the line bounds every walk, so that a loop ends at the line
// where it closes.
#include "tools/line_lists.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <span>

#include "payroll/pay_fields.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "services/svc.h"
#include "tools/data_walk.h"

namespace tvadm {

namespace {

constexpr int16_t DATA_GROUP = 2;

// Fields of a pay.
constexpr uint16_t PAY_ENDS[] = {PAY_FIRST_EARNINGS, PAY_LAST_EARNINGS, PAY_FIRST_DEDUCTION, PAY_LAST_DEDUCTION};
// Fields of a line.
constexpr uint16_t LINE_LINKS[] = {LINE_PAY, LINE_NEXT, LINE_PREV};

constexpr uint8_t EARNINGS = 1;
constexpr uint8_t DEDUCTIONS = 2;
// Marks of a line beside the list (EARNINGS or DEDUCTIONS) that reached it.
constexpr uint8_t LIST_BITS = 3;
constexpr uint8_t FROM_BEHIND = 4;   // reached walking back from the list's last line only
constexpr uint8_t PREV_FAULT = 8;    // its previous was reported on the walk forwards
constexpr uint8_t NEXT_FAULT = 16;   // its next was reported on the walk forwards

// What became of a pay on the walk.
constexpr uint8_t PAY_IN_USE = 1;  // its lists walked and sound
constexpr uint8_t PAY_BROKEN = 2;  // its lists walked, with problems
constexpr uint8_t PAY_HELD = 3;    // held by another station: not walked
constexpr uint8_t PAY_UNREAD = 4;  // in use or not, it could not be read

struct LineLinks {
  int32_t pay = 0, next = 0, prev = 0;
};

// A field the walk reads as a record number: a 32-bit integer of group 2.
bool record_number_field(int16_t handle, uint16_t field) {
  const FieldDesc* fd = fld_find(DATA_GROUP, field, handle);
  return fd != nullptr && (fd->type == 'L' || fd->type == 'J') && fd->length >= 4;
}

class ListWalk {
 public:
  ListWalk(int16_t pays, int16_t lines, const std::function<void(const std::string&)>& report)
      : pays_(pays), lines_(lines), report_(report), pays_name_(data_file_name(pays)),
        lines_name_(data_file_name(lines)) {}

  LineListResult run() {
    // False, with the error, when a field the walk reads is not a record number.
    auto record_numbers = [this](int16_t handle, const std::string& name, std::span<const uint16_t> fields) {
      for (uint16_t f : fields) {
        if (record_number_field(handle, f)) continue;
        r_.error = name + " has no field " + std::to_string(f) + " of a record number (type L or J) in the dictionary";
        return false;
      }
      return true;
    };
    if (!record_numbers(pays_, pays_name_, PAY_ENDS) || !record_numbers(lines_, lines_name_, LINE_LINKS)) return r_;
    FileHeader pay_header{}, line_header{};
    if (int16_t rc = hdr_read(&pay_header, pays_); rc != SVC_OK) {
      r_.error = "the header of " + pays_name_ + " cannot be read: " + code_words(rc);
      return r_;
    }
    (void)hdr_lock_wait(lines_);
    if (int16_t rc = hdr_read(&line_header, lines_); rc != SVC_OK) {
      rec_unlock(0, lines_);
      r_.error = "the header of " + lines_name_ + " cannot be read: " + code_words(rc);
      return r_;
    }
    pay_count_ = records_in_file(pays_, pay_header.capacity);
    line_count_ = records_in_file(lines_, line_header.capacity);
    const auto line_slots = static_cast<size_t>(line_count_) + 1;
    owner_.assign(line_slots, 0);
    marks_.assign(line_slots, 0);
    back_stamp_.assign(line_slots, 0);
    pay_state_.assign(static_cast<size_t>(pay_count_) + 1, 0);
    r_.orphan.assign(line_slots, false);

    for (int32_t p = 1; p <= pay_count_; ++p) walk_pay(p);
    // A line on a list is in use whatever its mark: only the others are
    // looked at.
    each_mark(
        lines_, 1, line_count_,
        [this](int32_t n) { return owner_[static_cast<size_t>(n)] != 0 ? REC_LIVE : probe_waiting(n, lines_); },
        [this](int32_t n, int16_t probe) {
          look_for_orphan(n, probe);
          return true;
        });
    rec_unlock(0, lines_);
    return r_;
  }

 private:
  void problem(const std::string& text) {
    ++r_.problems;
    report_(text);
  }

  bool in_range(int32_t line) const { return line >= 1 && line <= line_count_; }

  static const char* list_name(uint8_t list) { return list == EARNINGS ? "earnings" : "deduction"; }

  std::string head(int32_t pay, uint8_t list) const {
    return "pay " + std::to_string(pay) + ", " + list_name(list) + " list: ";
  }

  int16_t read_links(int32_t line) {
    links = {};
    int16_t rc = get_waiting(line, lines_);
    if (rc == SVC_OK) rc = fld_get(DATA_GROUP, LINE_PAY, &links.pay, lines_);
    if (rc == SVC_OK) rc = fld_get(DATA_GROUP, LINE_NEXT, &links.next, lines_);
    if (rc == SVC_OK) rc = fld_get(DATA_GROUP, LINE_PREV, &links.prev, lines_);
    return rc;
  }

  void unreadable(int32_t pay, uint8_t list, int32_t line, int16_t rc) {
    problem(head(pay, list) + "line " + std::to_string(line) + " cannot be read: " + code_words(rc));
  }

  // A link of line `line` that does not name its neighbour on the walk:
  // its previous (forwards) or its next (backwards), `named`, where the
  // walk came from `neighbour` (0: the line is the list's first or last).
  void one_way_link(int32_t pay, uint8_t list, int32_t line, int32_t neighbour, int32_t named, bool forwards) {
    const std::string link = forwards ? " as its previous (field " + std::to_string(LINE_PREV) + ")"
                                      : " as its next (field " + std::to_string(LINE_NEXT) + ")";
    const std::string at = "line " + std::to_string(line);
    problem(head(pay, list) +
            (neighbour == 0 ? at + ", its " + (forwards ? "first" : "last") + " line, names line " +
                                  std::to_string(named) + link + ", not 0"
                            : at + (forwards ? " follows line " : " comes before line ") + std::to_string(neighbour) +
                                  " but names line " + std::to_string(named) + link));
  }

  // Whether the line a link names may be read: in range and in use, else
  // the problem reported when `report` (how: how the list came to it, e.g.
  // "the next of line 4"). The pay and the list the walk is on name it.
  bool reachable(int32_t pay, uint8_t list, int32_t line, const std::string& how, bool report = true) {
    if (!in_range(line)) {
      if (report)
        problem(head(pay, list) + how + " is line " + std::to_string(line) + ", outside the records of " +
                lines_name_ + " (1.." + std::to_string(line_count_) + ")");
      return false;
    }
    const int16_t probe = probe_waiting(line, lines_);
    if (probe == REC_LIVE) return true;
    if (!report) return false;
    if (probe == 0)
      problem(head(pay, list) + how + " is line " + std::to_string(line) + ", which is free");
    else
      unreadable(pay, list, line, probe);
    return false;
  }

  bool owned_by(int32_t line, int32_t pay, uint8_t list) const {
    const auto at = static_cast<size_t>(line);
    return owner_[at] == pay && (marks_[at] & LIST_BITS) == list;
  }

  void on_two_lists(int32_t pay, uint8_t list, int32_t line, const std::string& how) {
    const auto at = static_cast<size_t>(line);
    problem(head(pay, list) + how + " is line " + std::to_string(line) + ", which is on pay " +
                std::to_string(owner_[at]) + "'s " + list_name(marks_[at] & LIST_BITS) + " list");
  }

  void check_pay_named(int32_t pay, uint8_t list, int32_t line) {
    if (links.pay == pay) return;
    problem(head(pay, list) + "line " + std::to_string(line) + " names pay " + std::to_string(links.pay) +
                " in its field 5");
  }

  void pay_unread(int32_t pay, int16_t rc) {
    pay_state_[static_cast<size_t>(pay)] = PAY_UNREAD;
    ++r_.unread;
    problem("pay " + std::to_string(pay) + " cannot be read: " + code_words(rc));
  }

  void walk_pay(int32_t pay) {
    const auto slot = static_cast<size_t>(pay);
    const int16_t probe = probe_waiting(pay, pays_);
    if (probe == 0) return;
    if (probe != SVC_LOCKED && probe != REC_LIVE) {
      pay_unread(pay, probe);
      return;
    }
    ++r_.pays;
    // Held (being changed by a station: program 15 holds a pay while it
    // changes its lines), whether the probe or the lock finds it so: in
    // use, its lists unknown.
    const int16_t lock = probe == SVC_LOCKED ? SVC_LOCKED : lock_waiting(pay, pays_);
    if (lock == SVC_LOCKED) {
      pay_state_[slot] = PAY_HELD;
      r_.held.push_back(pay);
      return;
    }
    // A lock service that does not lock leaves the walk unheld, as it
    // leaves program 15's.
    const bool held = lock == SVC_OK;
    int32_t ends[std::size(PAY_ENDS)] = {};
    int16_t rc = get_waiting(pay, pays_);
    for (size_t i = 0; i < std::size(PAY_ENDS) && rc == SVC_OK; ++i)
      rc = fld_get(DATA_GROUP, PAY_ENDS[i], &ends[i], pays_);
    if (rc != SVC_OK) {
      pay_unread(pay, rc);
    } else {
      pay_state_[slot] = PAY_IN_USE;
      const int32_t before = r_.problems;
      walk_list(pay, EARNINGS, ends[0], ends[1]);
      walk_list(pay, DEDUCTIONS, ends[2], ends[3]);
      if (r_.problems != before) pay_state_[slot] = PAY_BROKEN;
    }
    if (held) rec_unlock(pay, pays_);
  }

  void walk_list(int32_t pay, uint8_t list, int32_t first, int32_t last) {
    const std::string first_field = " line (field " + std::to_string(list == EARNINGS ? PAY_FIRST_EARNINGS : PAY_FIRST_DEDUCTION) + ")";
    const std::string last_field = " line (field " + std::to_string(list == EARNINGS ? PAY_LAST_EARNINGS : PAY_LAST_DEDUCTION) + ")";
    ++serial_;
    const int32_t problems_before = r_.problems;
    bool ends_reported = false;

    // Forwards from the first line, checking each line's previous.
    int32_t prev = 0;
    int32_t at = first;
    bool whole = false;  // reached a next of 0
    while (true) {
      if (at == 0) {
        whole = true;
        break;
      }
      const std::string how = prev == 0 ? std::string("its first ") + list_name(list) + first_field
                                        : "the next of line " + std::to_string(prev);
      auto fault_out_of_prev = [&] {
        if (prev != 0) marks_[static_cast<size_t>(prev)] |= NEXT_FAULT;
      };
      if (!reachable(pay, list, at, how)) {
        fault_out_of_prev();
        break;
      }
      const auto slot = static_cast<size_t>(at);
      if (owner_[slot] != 0) {
        if (owned_by(at, pay, list)) {
          problem(head(pay, list) + how + " is line " + std::to_string(at) + " again: the list goes round in a loop");
        } else {
          on_two_lists(pay, list, at, how);
        }
        fault_out_of_prev();
        break;
      }
      if (int16_t rc = read_links(at); rc != SVC_OK) {
        unreadable(pay, list, at, rc);
        fault_out_of_prev();
        break;
      }
      owner_[slot] = pay;
      marks_[slot] = list;
      check_pay_named(pay, list, at);
      if (links.prev != prev) {
        one_way_link(pay, list, at, prev, links.prev, true);
        marks_[slot] |= PREV_FAULT;
      }
      prev = at;
      at = links.next;
    }
    if (whole && prev != last) {
      ends_reported = true;
      problem(head(pay, list) +
                  (prev == 0 ? std::string("its first ") + list_name(list) + first_field + " is 0 but its last is line " +
                                   std::to_string(last)
                             : "the list ends at line " + std::to_string(prev) + " (its next is 0) but the pay's last " +
                                   list_name(list) + last_field + " is " + std::to_string(last)));
    }
    if (r_.problems == problems_before) return;

    // Backwards from the last line, checking each line's next: the lines
    // behind a break are still on the list, and a link broken one way
    // shows from the other side. A link already reported forwards is
    // followed only to a line whose next agrees with it; otherwise the walk
    // would report the same break again, or take in a line of another list.
    int32_t next = 0;
    bool via_reported = false;  // the previous that led here was reported
    at = last;
    while (at != 0) {
      const std::string how = next == 0 ? std::string("its last ") + list_name(list) + last_field
                                        : "the previous of line " + std::to_string(next);
      // Past a link reported already, a line that cannot be reached ends
      // the walk without a word.
      if (!reachable(pay, list, at, how, !via_reported)) break;
      const auto slot = static_cast<size_t>(at);
      if (back_stamp_[slot] == serial_) {
        if (!via_reported)
          problem(head(pay, list) + how + " is line " + std::to_string(at) +
                      " again: the previous lines go round in a loop");
        break;
      }
      const bool ours = owned_by(at, pay, list);
      if (owner_[slot] != 0 && !ours) {
        if (!via_reported) on_two_lists(pay, list, at, how);
        break;
      }
      if (int16_t rc = read_links(at); rc != SVC_OK) {
        unreadable(pay, list, at, rc);
        break;
      }
      const bool next_agrees = links.next == next;
      if (via_reported && !ours && !next_agrees) break;
      back_stamp_[slot] = serial_;
      if (!ours) {
        owner_[slot] = pay;
        marks_[slot] = static_cast<uint8_t>(list | FROM_BEHIND);
        check_pay_named(pay, list, at);
      }
      const bool next_known_bad = (marks_[slot] & NEXT_FAULT) != 0 || (next == 0 && ends_reported) || via_reported;
      if (!next_agrees && !next_known_bad) one_way_link(pay, list, at, next, links.next, false);
      via_reported = (marks_[slot] & PREV_FAULT) != 0;
      next = at;
      at = links.prev;
    }
    if (at == 0 && next != 0 && next != first && !ends_reported) {
      problem(head(pay, list) + "walking back from the last line ends at line " + std::to_string(next) +
                  " (its previous is 0) but the pay's first " + list_name(list) + first_field + " is " +
                  std::to_string(first));
    }
  }

  // probe: what probe_waiting answers for the line.
  void look_for_orphan(int32_t line, int16_t probe) {
    const auto slot = static_cast<size_t>(line);
    if (owner_[slot] != 0) {
      ++r_.lines;
      return;
    }
    if (probe == 0) return;
    ++r_.lines;
    if (const int16_t rc = probe == REC_LIVE ? read_links(line) : probe; rc != SVC_OK) {
      problem("line " + std::to_string(line) + " cannot be read: " + code_words(rc));
      return;
    }
    const int32_t pay = links.pay;
    const bool pay_in_file = pay >= 1 && pay <= pay_count_;
    const uint8_t state = pay_in_file ? pay_state_[static_cast<size_t>(pay)] : 0;
    // The lists of a pay another station holds, or that cannot be read,
    // were not walked: its lines may well be on them.
    if (state == PAY_HELD || state == PAY_UNREAD) return;
    const std::string is = "line " + std::to_string(line) + " is in use but on no pay's list (its field 5 names pay " +
                           std::to_string(pay);
    if (state == PAY_BROKEN) {
      // Most likely a piece of that pay's list, cut off by the break.
      problem(is + ", whose lists are broken: it may belong on one of them)");
      return;
    }
    r_.orphan[slot] = true;
    std::string whose = is;
    if (!pay_in_file)
      whose += ", outside the records of " + pays_name_;
    else if (state == 0)
      whose += ", which is not in use";
    problem(whose + ")");
  }

  LineLinks links{};  // the line read last
  int16_t pays_, lines_;
  const std::function<void(const std::string&)>& report_;
  std::string pays_name_, lines_name_;
  LineListResult r_;
  int32_t pay_count_ = 0, line_count_ = 0;
  uint32_t serial_ = 0;
  std::vector<int32_t> owner_;        // per line: the pay whose list reached it, 0 none
  std::vector<uint8_t> marks_;        // per line: the list and the marks above
  std::vector<uint32_t> back_stamp_;  // per line: the list walk that last went back through it
  std::vector<uint8_t> pay_state_;    // per pay: what the walk made of it
};

}  // namespace

LineListResult check_line_lists(int16_t pay_handle, int16_t line_handle,
                                const std::function<void(const std::string&)>& report) {
  LineListResult r;
  if (!dict_entry_valid(pay_handle) || !dict_entry_valid(line_handle) || rec_buffer(pay_handle) == nullptr ||
      rec_buffer(line_handle) == nullptr) {
    r.error = "the pay and line files are not open with record buffers";
    return r;
  }
  ListWalk walk(pay_handle, line_handle, report);
  return walk.run();
}

bool names_line_lists(const FileRef& ref) {
  if (ref.file != PAY_FILE && ref.file != LINE_FILE) return false;
  if (ref.app.size() != std::strlen(PAYROLL_APP)) return false;
  for (size_t i = 0; i < ref.app.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(ref.app[i])) != PAYROLL_APP[i]) return false;
  return true;
}

}  // namespace tvadm
