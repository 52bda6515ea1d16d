// The rollback journal of the calculation (layouts in payroll/journal.h).
//
// Writes reach the files in the order they are made, and a station that
// dies loses nothing it wrote: an entry is written before the change it
// describes, so that a change on disk is always described in the journal.
// At most one change is in progress when a station dies, and it is the one
// the journal's last entry announces; whether it reached the record is
// told by the record's bytes (an addition is done when the record holds
// what was announced, a deletion when the record no longer holds what it
// held). The recovering station writes that answer into the journal
// first, and journals its own changes into it as the dead station did, so
// that a recovery cut short is recovered again from where it stood.
#include "payroll/journal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "dialogs/messages.h"
#include "payroll/line_fields.h"
#include "payroll/pay_fields.h"
#include "payroll/pay_state.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "services/svc.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

constexpr int STATIONS = 32;
constexpr uint16_t SLOT_SIZE = 16;
constexpr uint16_t TABLE_SIZE = STATIONS * SLOT_SIZE;
constexpr int32_t ALIVE_LOCK_BASE = 1024;
// Held by a station from its last look at the table until it has closed
// the file, so that of two stations ending at once the second looks only
// after the first has closed, and can remove the file.
constexpr int32_t CLOSING_LOCK = 1023;
// Tries at the closing lock before a station closes without it (a station
// that holds it only ever holds it for a moment).
constexpr int CLOSING_TRIES = 40;
// Station s's journal: from byte AREA_BASE + s * AREA_SIZE, AREA_SIZE bytes.
constexpr int64_t AREA_BASE = 65536;
constexpr int64_t AREA_SIZE = 8 * 1024 * 1024;
constexpr size_t SL_PAY = 0;
constexpr size_t SL_GENERATION = 4;
constexpr size_t SL_RUN = 8;
constexpr uint8_t RUN_MARK = 'R';

constexpr size_t JE_GENERATION = 0;
constexpr size_t JE_SUM = 4;
constexpr size_t JE_KIND = 8;
constexpr size_t JE_FILE = 9;
constexpr size_t JE_LENGTH = 10;
constexpr size_t JE_RECORD = 12;
constexpr size_t JE_ENTRY_SIZE = 16;
constexpr size_t JE_STATION = 18;
constexpr size_t JE_IMAGE = 32;
constexpr uint32_t MAX_ENTRY_SIZE = 32768;  // a power of two, as every entry size
constexpr uint32_t MIN_ENTRY_SIZE = 64;

constexpr char K_OPEN = 'H';
constexpr char K_BEFORE = 'B';
constexpr char K_DELETING = 'D';
constexpr char K_DELETED = 'd';
constexpr char K_ADDING = 'A';
constexpr char K_ADDED = 'a';
constexpr char K_NOT_DONE = 'n';

constexpr int16_t JOURNAL_PLACE = 170;
constexpr int16_t RECOVERY_PLACE = 171;
constexpr int16_t STATION_IN_USE_PLACE = 172;

constexpr int DIR_SIZE = WF_PATH_SIZE;
// A directory and a name of ours.
constexpr int PATH_SIZE = DIR_SIZE + 32;

using RecordKey = std::pair<int16_t, int32_t>;  // file number, record

struct Journal {
  int16_t station = -1;
  uint32_t generation = 0;
  int32_t pay = 0;
  int32_t next_entry = 0;
  uint16_t entry_size = 0;
  // Recovery knows every record's earlier bytes already.
  bool recovering = false;
  std::set<RecordKey> covered;
  // The addition announced last, to tell afterwards whether it was made.
  std::vector<uint8_t> adding;
  int16_t fault = 0;
};

Journal own;
Journal* active = nullptr;
// The company's journal file: the station table and every station's journal.
int16_t table = -1;
bool alive_held = false;
bool run_open = false;
char directory[DIR_SIZE] = {};
uint32_t last_generation = 0;
std::vector<uint8_t> entry_buffer;

uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

int16_t file_number_of(int16_t handle) {
  if (handle == pay_handle(PF_PAY)) return PF_PAY;
  if (handle == pay_handle(PF_PAY_LINE)) return PF_PAY_LINE;
  return 0;
}

void journal_name(char* out) {
  std::snprintf(out, PATH_SIZE, "%s%s%s.JNL", directory, program_block.app_id, program_block.company);
}

// Entry n of the station's journal, counted in entries of size bytes from
// the file's start (every area starts at a multiple of every entry size).
int32_t entry_record(int16_t station, uint16_t size, int32_t n) {
  return static_cast<int32_t>((AREA_BASE + station * AREA_SIZE) / size) + n;
}

void work_name(char* out, int16_t station) {
  char own_name[24];
  wf_name(own_name, sizeof own_name, station);
  std::snprintf(out, PATH_SIZE, "%s%s", directory, own_name);
}

const char* short_name(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  return base;
}

// Reports code with the journal file's name; returns code.
int16_t journal_report(int16_t code) {
  char path[PATH_SIZE];
  journal_name(path);
  (void)report_error(JOURNAL_PLACE, code, short_name(path));
  return code;
}

// The directory of the work files: the work file's name without its own.
int16_t find_directory() {
  char path[WF_PATH_SIZE];
  const int16_t rc = wf_path(path);
  if (rc != SVC_OK) return rc;
  char own_name[WF_PATH_SIZE];
  wf_name(own_name, sizeof own_name, sys_station());
  const size_t n = std::strlen(path);
  const size_t m = std::strlen(own_name);
  if (n < m || n - m >= sizeof directory) return SVC_NOT_FOUND;
  bytes_copy(directory, path, n - m);
  directory[n - m] = '\0';
  return SVC_OK;
}

// ---- The station table --------------------------------------------------------

struct Slot {
  int32_t pay = 0;
  uint32_t generation = 0;
  bool running = false;
};

bool read_table(Slot* slots) {
  uint8_t bytes[TABLE_SIZE] = {};
  const int16_t rc = sys_read_no_lock_check(bytes, 0, TABLE_SIZE, table);
  // A table another station has just made may not hold its slots yet: none
  // is then in use.
  if (rc != SVC_OK && rc != SVC_SHORT) return false;
  for (int s = 0; s < STATIONS; ++s) {
    const uint8_t* p = bytes + s * SLOT_SIZE;
    slots[s].pay = static_cast<int32_t>(get_be32(p + SL_PAY));
    slots[s].generation = get_be32(p + SL_GENERATION);
    slots[s].running = p[SL_RUN] == RUN_MARK;
  }
  return true;
}

// The table and the journals are written without asking about locks: the
// only locks on the file are the closing and station locks beyond the
// table, and each slot and journal has one writer at a time (its station,
// or the station that holds that station's lock to recover it).
//
// The generation goes on from run to run while the file stays, so that
// entries left from an earlier run never pass for a later pay's.
int16_t write_slot(int16_t station, const Slot& slot) {
  uint8_t bytes[SLOT_SIZE] = {};
  put_be32(bytes + SL_PAY, static_cast<uint32_t>(slot.pay));
  put_be32(bytes + SL_GENERATION, slot.generation);
  bytes[SL_RUN] = slot.running ? RUN_MARK : 0;
  return sys_write_no_lock_check(bytes, station, SLOT_SIZE, table);
}

// create: made when missing (a look that only reads makes nothing).
int16_t open_table(bool create = true) {
  if (table >= 0) return SVC_OK;
  char path[PATH_SIZE];
  journal_name(path);
  int16_t rc = SVC_OK;
  // The last station to end its run removes the file, holding it for
  // itself meanwhile: an open or a make met there is tried again.
  constexpr int ATTEMPTS = 40;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (attempt > 0) rec_pause();
    rc = sys_open(path, OPEN_SHARED, &table);
    if (rc == SVC_OK) return SVC_OK;
    table = -1;
    if (rc == SVC_DENIED || rc == SVC_LOCKED) continue;
    if (rc != SVC_NOT_FOUND) break;
    if (!create) return rc;
    // Made only where there is none (another station may make it at the
    // same time: its make wins and this one opens it). Made empty and left
    // so: a table shorter than its slots reads as free slots beyond its end,
    // and another station may open the new file and write its slot before
    // anything could be written here.
    rc = sys_create(path, OPEN_SHARED, &table);
    if (rc == SVC_OK) return SVC_OK;
    table = -1;
    // Not found: the file made here was removed before it was opened (the
    // last station of a run let go of it meanwhile).
    if (rc != SVC_EXISTS && rc != SVC_DENIED && rc != SVC_LOCKED && rc != SVC_NOT_FOUND) break;
  }
  table = -1;
  return journal_report(rc);
}

// Closes the table; with no slot in use it is removed too, unless another
// station has it open (the removal is then refused, and that station's
// slots are its own).
void close_table(bool remove_unused = true) {
  if (table < 0) return;
  // The closing lock is let go of after the close: the close has released
  // it already where locks end with their handle, and the station's table
  // of held locks forgets it.
  bool closing_held = false;
  if (remove_unused) {
    int16_t rc = SVC_LOCKED;
    for (int attempt = 0; attempt < CLOSING_TRIES && rc == SVC_LOCKED; ++attempt) {
      if (attempt > 0) rec_pause();
      rc = sys_lock(CLOSING_LOCK, 1, table);
    }
    closing_held = rc == SVC_OK;
  }
  Slot slots[STATIONS];
  bool unused = read_table(slots);
  for (int s = 0; unused && s < STATIONS; ++s) unused = slots[s].pay == 0 && !slots[s].running;
  const int16_t closed = table;
  (void)sys_close(table);
  table = -1;
  if (closing_held) (void)sys_unlock(CLOSING_LOCK, 1, closed);
  if (!unused || !remove_unused) return;
  char path[PATH_SIZE];
  journal_name(path);
  (void)sys_delete(path);
}

// The station's lock: SVC_OK when this station now holds it (the station
// it belongs to is not running), SVC_LOCKED when it is held. Where locks
// are only remembered by the station that takes them, no other station's
// lock can be seen: every other station counts as running, and only a
// station's own journal is recovered, by its next run.
int16_t take_alive(int16_t station) {
  if (os_type == OS_TABLE_ONLY && station != own.station) return SVC_LOCKED;
  return sys_lock(ALIVE_LOCK_BASE + station, 1, table);
}
void drop_alive(int16_t station) { (void)sys_unlock(ALIVE_LOCK_BASE + station, 1, table); }

// ---- Entries --------------------------------------------------------------------

int16_t append(Journal* j, char kind, int16_t file, int32_t record, const uint8_t* image, uint16_t length) {
  if (table < 0) return SVC_BAD_HANDLE;
  if (JE_IMAGE + length > j->entry_size) return journal_report(SVC_SHORT);
  // A pay that changes more records than the area holds is not calculated.
  if (static_cast<int64_t>(j->next_entry + 1) * j->entry_size > AREA_SIZE) {
    if (j->fault == 0) j->fault = SVC_DISK_FULL;
    return journal_report(SVC_DISK_FULL);
  }
  entry_buffer.assign(j->entry_size, 0);
  uint8_t* e = entry_buffer.data();
  put_be32(e + JE_GENERATION, j->generation);
  e[JE_KIND] = static_cast<uint8_t>(kind);
  e[JE_FILE] = static_cast<uint8_t>(file);
  put_be16(e + JE_LENGTH, length);
  put_be32(e + JE_RECORD, static_cast<uint32_t>(record));
  if (kind == K_OPEN) {
    put_be16(e + JE_ENTRY_SIZE, j->entry_size);
    e[JE_STATION] = static_cast<uint8_t>(j->station);
  }
  if (image != nullptr && length > 0) bytes_copy(e + JE_IMAGE, image, length);
  put_be32(e + JE_SUM, fnv1a(e + JE_KIND, j->entry_size - JE_KIND));
  const int16_t rc =
      sys_write_no_lock_check(e, entry_record(j->station, j->entry_size, j->next_entry), j->entry_size, table);
  if (rc != SVC_OK) {
    if (j->fault == 0) j->fault = rc;
    return journal_report(rc);
  }
  ++j->next_entry;
  return SVC_OK;
}

struct Entry {
  char kind;
  int16_t file;
  int32_t record;
  std::vector<uint8_t> image;
};

// The entries of the journal's latest pay, generation and pay from entry 0.
bool read_entries(Journal* j, uint32_t generation, std::vector<Entry>* out) {
  uint8_t head[JE_IMAGE];
  if (sys_read_no_lock_check(head, entry_record(j->station, JE_IMAGE, 0), JE_IMAGE, table) != SVC_OK)
    return false;
  const uint16_t size = get_be16(head + JE_ENTRY_SIZE);
  if (head[JE_KIND] != K_OPEN || get_be32(head + JE_GENERATION) != generation || size < MIN_ENTRY_SIZE ||
      size > MAX_ENTRY_SIZE || (size & (size - 1)) != 0)
    return false;
  j->entry_size = size;
  j->generation = generation;
  std::vector<uint8_t> e(size);
  for (int32_t n = 0; static_cast<int64_t>(n + 1) * size <= AREA_SIZE; ++n) {
    if (sys_read_no_lock_check(e.data(), entry_record(j->station, size, n), size, table) != SVC_OK) break;
    if (get_be32(e.data() + JE_GENERATION) != generation) break;
    if (get_be32(e.data() + JE_SUM) != fnv1a(e.data() + JE_KIND, size - JE_KIND)) break;
    const uint16_t length = get_be16(e.data() + JE_LENGTH);
    if (JE_IMAGE + length > size) break;
    Entry entry{static_cast<char>(e[JE_KIND]), e[JE_FILE], static_cast<int32_t>(get_be32(e.data() + JE_RECORD)),
                std::vector<uint8_t>(e.begin() + JE_IMAGE, e.begin() + JE_IMAGE + length)};
    if (n == 0) {
      if (entry.kind != K_OPEN) return false;
      j->pay = entry.record;
    } else if (entry.kind == K_OPEN) {
      break;
    }
    out->push_back(std::move(entry));
    j->next_entry = n + 1;
  }
  return !out->empty();
}

// ---- Watching the record manager ----------------------------------------------------

bool same_bytes(int16_t handle, int32_t record, const std::vector<uint8_t>& image) {
  const uint16_t length = open_record_length(handle);
  if (length == 0 || image.size() != length) return false;
  std::vector<uint8_t> now(length);
  return sys_read_no_lock_check(now.data(), record, length, handle) == SVC_OK &&
         bytes_compare(now.data(), image.data(), length) == 0;
}

bool record_free(int16_t handle, int32_t record) { return rec_probe_open(record, handle) == 0; }

int16_t watch_before(int16_t handle, int32_t record, char mode, const uint8_t* image, uint16_t length) {
  Journal* j = active;
  const int16_t file = file_number_of(handle);
  if (j == nullptr || file == 0) return SVC_OK;
  const RecordKey key{file, record};
  int16_t rc = SVC_OK;
  switch (mode) {
    case REC_PUT:
      if (j->recovering || j->covered.count(key) != 0) return SVC_OK;
      // A record whose bytes cannot be read first is not rewritten.
      if (image == nullptr) {
        if (j->fault == 0) j->fault = SVC_SHORT;
        return rec_report(SVC_SHORT, handle);
      }
      rc = append(j, K_BEFORE, file, record, image, length);
      break;
    case REC_DELETE:
      rc = append(j, K_DELETING, file, record, image, length);
      break;
    case REC_ADD:
      j->adding.assign(image, image + length);
      rc = append(j, K_ADDING, file, record, image, length);
      break;
    default:
      return SVC_OK;
  }
  if (rc == SVC_OK) j->covered.insert(key);
  return rc;
}

void watch_after(int16_t handle, int32_t record, char mode, int16_t result) {
  Journal* j = active;
  const int16_t file = file_number_of(handle);
  if (j == nullptr || file == 0) return;
  char kind = K_NOT_DONE;
  if (mode == REC_ADD) {
    // A refused addition puts the record back; whether it is back is told
    // by the record itself.
    if (result == SVC_OK || (record > 0 && same_bytes(handle, record, j->adding))) kind = K_ADDED;
  } else if (mode == REC_DELETE) {
    if (result == SVC_OK || record_free(handle, record)) kind = K_DELETED;
  } else {
    return;
  }
  if (result != SVC_OK && j->fault == 0) j->fault = result;
  (void)append(j, kind, file, record > 0 ? record : 0, nullptr, 0);
}

void activate(Journal* j) {
  active = j;
  rec_watch_changes(watch_before, watch_after);
}

void deactivate() {
  active = nullptr;
  rec_watch_changes(nullptr, nullptr);
}

// ---- Putting a pay back -------------------------------------------------------------

// The record's bytes into the file's record buffer.
bool load_image(int16_t handle, const std::vector<uint8_t>& image) {
  uint8_t* buffer = rec_buffer(handle);
  const uint16_t length = open_record_length(handle);
  if (buffer == nullptr || image.size() != length) return false;
  bytes_copy(buffer, image.data(), length);
  return true;
}

int32_t remapped(const std::map<int32_t, int32_t>& moved, int32_t record) {
  const auto it = moved.find(record);
  return it == moved.end() ? record : it->second;
}

// The links of the record in file's buffer that name a moved record are
// made to name where it went; true when one did.
bool remap_links(int16_t file, const std::map<int32_t, int32_t>& moved) {
  static constexpr uint16_t PAY_LINKS[] = {PAY_FIRST_EARNINGS, PAY_LAST_EARNINGS, PAY_FIRST_DEDUCTION,
                                           PAY_LAST_DEDUCTION, 0};
  static constexpr uint16_t LINE_LINKS[] = {LINE_NEXT, LINE_PREV, 0};
  bool changed = false;
  for (const uint16_t* field = file == PF_PAY ? PAY_LINKS : LINE_LINKS; !moved.empty() && *field != 0; ++field) {
    const int32_t link = pf_get_int(file, *field);
    const int32_t to = remapped(moved, link);
    if (to == link) continue;
    pf_put_int(file, *field, to);
    changed = true;
  }
  return changed;
}

// Undoes the changes the entries describe; the journal is active and
// further changes go into it. 0, or the first failure.
int16_t undo(Journal* j, std::vector<Entry>& entries) {
  const int16_t lines = pay_handle(PF_PAY_LINE);
  const int16_t pays = pay_handle(PF_PAY);
  // The change in progress when the station stopped, answered first.
  const char cut_kind = entries.back().kind;
  const bool cut_short = cut_kind == K_ADDING || cut_kind == K_DELETING;
  if (cut_short) {
    const Entry last = entries.back();
    const int16_t h = last.file == PF_PAY ? pays : lines;
    char kind = K_NOT_DONE;
    if (last.kind == K_ADDING && same_bytes(h, last.record, last.image)) kind = K_ADDED;
    if (last.kind == K_DELETING && !same_bytes(h, last.record, last.image)) kind = K_DELETED;
    const int16_t rc = append(j, kind, last.file, last.record, nullptr, 0);
    if (rc != SVC_OK) return rc;
    entries.push_back(Entry{kind, last.file, last.record, {}});
  }
  // What each record held before the pay, and whether the station's own
  // bytes are in it now.
  std::map<RecordKey, std::vector<uint8_t>> before;
  std::map<RecordKey, bool> ours;
  bool counts_changed = false;
  for (size_t i = 1; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const RecordKey key{e.file, e.record};
    switch (e.kind) {
      case K_BEFORE:
      case K_DELETING:
        if (before.count(key) == 0 && ours.count(key) == 0) {
          before[key] = e.image;
          ours[key] = true;
        }
        break;
      case K_DELETED:
        ours[key] = false;
        counts_changed = true;
        break;
      case K_ADDED:
        ours[key] = true;
        counts_changed = true;
        break;
      default:
        break;
    }
    // An addition to a record never seen before the pay leaves no earlier
    // bytes to put back.
    if (e.kind == K_ADDING && ours.count(key) == 0) ours[key] = false;
  }
  int16_t first_failure = SVC_OK;
  const auto note = [&](int16_t rc) {
    if (rc != SVC_OK && first_failure == SVC_OK) first_failure = rc;
  };
  // Records the pay added go first, so that the records it deleted may
  // take their places again.
  for (const auto& [key, mine] : ours) {
    if (!mine || before.count(key) != 0 || key.first != PF_PAY_LINE) continue;
    int32_t r = key.second;
    note(rec_op(GROUP_DATA, &r, lines, REC_DELETE));
  }
  std::map<int32_t, int32_t> moved;
  for (const auto& [key, image] : before) {
    if (ours[key] || key.first != PF_PAY_LINE) continue;
    if (!load_image(lines, image)) {
      note(SVC_SHORT);
      continue;
    }
    int16_t rc = rec_add_at(GROUP_DATA, key.second, lines);
    if (rc == REC_LIVE) {
      // Another station took the record meanwhile: the line goes into
      // another, and the links that named it follow.
      int32_t r = 0;
      rc = rec_op(GROUP_DATA, &r, lines, REC_ADD);
      if (rc == SVC_OK) moved[key.second] = r;
    }
    note(rc);
  }
  // A line that went into another record is named by its neighbours and
  // perhaps by the pay: those that were not rewritten in the pay (the
  // station stopped before it relinked them) still name the old record.
  for (const auto& [from, to] : moved) {
    if (!load_image(lines, before[{PF_PAY_LINE, from}])) continue;
    // Its previous line's next and its next line's previous: the line
    // itself, wherever a recovery cut short may have put it meanwhile.
    const struct {
      int32_t line;
      uint16_t link;
    } neighbours[] = {{pf_get_int(PF_PAY_LINE, LINE_PREV), LINE_NEXT}, {pf_get_int(PF_PAY_LINE, LINE_NEXT), LINE_PREV}};
    for (const auto& q : neighbours) {
      if (q.line == 0 || before.count({PF_PAY_LINE, q.line}) != 0) continue;
      int32_t n = q.line;
      if (rec_op(GROUP_DATA, &n, lines, REC_GET) != 0) {
        note(SVC_SHORT);
        continue;
      }
      if (pf_get_int(PF_PAY_LINE, q.link) == to) continue;
      pf_put_int(PF_PAY_LINE, q.link, to);
      note(rec_op(GROUP_DATA, &n, lines, REC_PUT));
    }
  }
  if (!moved.empty() && before.count({PF_PAY, j->pay}) == 0) {
    int32_t n = j->pay;
    if (rec_op(GROUP_DATA, &n, pays, REC_GET) != 0)
      note(SVC_SHORT);
    else if (remap_links(PF_PAY, moved))
      note(rec_op(GROUP_DATA, &n, pays, REC_PUT));
  }
  for (const auto& [key, image] : before) {
    const int16_t h = key.first == PF_PAY ? pays : lines;
    int32_t r = remapped(moved, key.second);
    // The pay is read first: the copies its index keys are compared with
    // are then what the record holds (the calculation changes no key).
    if (key.first == PF_PAY) note(rec_op(GROUP_DATA, &r, h, REC_GET));
    if (!load_image(h, image)) {
      note(SVC_SHORT);
      continue;
    }
    remap_links(key.first, moved);
    note(rec_op(GROUP_DATA, &r, h, REC_PUT));
  }
  // A station stopped between a record and the header leaves counts that
  // disagree with the records.
  if (counts_changed || cut_short) note(rec_recount_header(lines));
  return first_failure;
}

// A stopped station's work file; false while it is still there. A process
// that is ending gives up its locks one descriptor at a time, so its alive
// lock can be free while its work file is still open and cannot be deleted:
// the caller then leaves the slot marked running, and the next run that
// finds the station stopped removes the file.
bool remove_work_file(int16_t station) {
  char path[PATH_SIZE];
  work_name(path, station);
  (void)sys_delete(path);
  // A refused delete answers as a missing file does: ask again by name.
  int16_t handle = -1;
  const int16_t rc = sys_open(path, OPEN_SHARED, &handle);
  if (rc == SVC_OK) (void)sys_close(handle);
  return rc == SVC_NOT_FOUND;
}

// Recovers the journal of station, whose slot names a pay (held by this
// station when pay_held). stopped: the station has stopped (its slot is
// then cleared whole and its work file removed). 0 when the pay is put back
// or another station did it meanwhile.
int16_t recover(int16_t station, const Slot& slot, bool pay_held, bool stopped) {
  const int16_t pays = pay_handle(PF_PAY);
  if (!pay_held) {
    while (rec_lock(slot.pay, pays) == SVC_LOCKED) rec_pause();
  }
  const auto release = [&] {
    if (!pay_held) (void)rec_unlock(slot.pay, pays);
  };
  // Another station may have recovered it while this one waited.
  Slot now[STATIONS];
  if (!read_table(now) || now[station].pay != slot.pay || now[station].generation != slot.generation) {
    release();
    return SVC_OK;
  }
  Journal j;
  j.station = station;
  j.recovering = true;
  std::vector<Entry> entries;
  const uint32_t failures = svc_write_failures;
  int16_t rc = SVC_OK;
  if (read_entries(&j, slot.generation, &entries) && j.pay == slot.pay) {
    Journal* outer = active;
    activate(&j);
    rc = undo(&j, entries);
    if (outer != nullptr) activate(outer); else deactivate();
  } else {
    // The slot is written only after the journal's first entry: an entry
    // that cannot be read means the journal was damaged.
    rc = SVC_SHORT;
  }
  if (rc == SVC_OK && svc_write_failures != failures) rc = SVC_DISK_FULL;
  if (rc != SVC_OK) {
    release();
    char path[PATH_SIZE];
    journal_name(path);
    (void)report_error(RECOVERY_PLACE, rc, short_name(path));
    return rc;
  }
  // Put back: the slot is free again, and a stopped station's is cleared
  // whole once its work file is gone.
  const bool removed = stopped && remove_work_file(station);
  Slot cleared{0, slot.generation, !removed && now[station].running};
  rc = write_slot(station, cleared);
  release();
  if (rc != SVC_OK) return journal_report(rc);
  return SVC_OK;
}

// Every station of the table that has stopped without ending its run: its
// pay put back, its work file removed and its slot cleared. The number of
// pays put back, or minus the first failure. This station's own slot is
// looked at when its lock is held here (a run of this station that stopped).
int32_t recover_dead() {
  Slot slots[STATIONS];
  if (!read_table(slots)) return -SVC_SHORT;
  int32_t recovered = 0;
  int16_t failure = SVC_OK;
  for (int16_t s = 0; s < STATIONS; ++s) {
    if (slots[s].pay == 0 && !slots[s].running) continue;
    const bool mine = s == own.station && alive_held;
    if (s == own.station && !mine) continue;
    if (!mine && take_alive(s) != SVC_OK) continue;  // running, or being recovered
    int16_t rc = SVC_OK;
    if (slots[s].pay > 0) {
      rc = recover(s, slots[s], false, !mine);
      if (rc == SVC_OK) ++recovered;
    } else if (slots[s].pay < 0) {
      rc = SVC_SHORT;
    } else if (!mine && remove_work_file(s)) {
      rc = write_slot(s, Slot{0, slots[s].generation, false});
    }
    if (!mine) drop_alive(s);
    if (rc != SVC_OK && failure == SVC_OK) failure = rc;
  }
  return failure != SVC_OK ? -failure : recovered;
}

// The station's number, the directory and the file, with the entry size the
// payroll files call for.
int16_t open_journal(bool create = true) {
  own.station = static_cast<int16_t>(sys_station() % STATIONS);
  int16_t rc = find_directory();
  if (rc != SVC_OK) return rc;
  const uint32_t pay_length = open_record_length(pay_handle(PF_PAY));
  const uint32_t line_length = open_record_length(pay_handle(PF_PAY_LINE));
  const uint32_t widest = pay_length > line_length ? pay_length : line_length;
  uint32_t size = MIN_ENTRY_SIZE;
  while (size < JE_IMAGE + widest && size < MAX_ENTRY_SIZE) size *= 2;
  if (widest == 0 || size < JE_IMAGE + widest) return journal_report(SVC_SHORT);
  own.entry_size = static_cast<uint16_t>(size);
  return open_table(create);
}

}  // namespace

int16_t jr_run_begin() {
  jr_reset();
  int16_t rc = open_journal();
  if (rc != SVC_OK) return rc;
  rc = take_alive(own.station);
  if (rc != SVC_OK) {
    // Another process works as this station.
    char path[PATH_SIZE];
    journal_name(path);
    (void)report_error(STATION_IN_USE_PLACE, SVC_LOCKED, short_name(path));
    close_table();
    return SVC_LOCKED;
  }
  alive_held = true;
  const int32_t recovered = recover_dead();
  if (recovered < 0) {
    (void)jr_run_end();
    return static_cast<int16_t>(-recovered);
  }
  Slot slots[STATIONS];
  if (read_table(slots)) last_generation = slots[own.station].generation;
  rc = write_slot(own.station, Slot{0, last_generation, true});
  if (rc != SVC_OK) {
    (void)jr_run_end();
    return rc;
  }
  run_open = true;
  return SVC_OK;
}

int16_t jr_run_end() {
  deactivate();
  int16_t rc = SVC_OK;
  if (table >= 0 && alive_held) {
    Slot slots[STATIONS];
    // A pay still in doubt keeps its slot for the next run.
    if (read_table(slots) && slots[own.station].pay == 0)
      rc = write_slot(own.station, Slot{0, slots[own.station].generation, false});
    drop_alive(own.station);
  }
  alive_held = false;
  run_open = false;
  close_table();
  if (rc != SVC_OK) {
    return journal_report(rc);
  }
  return SVC_OK;
}

int16_t jr_pay_check(int32_t pay) {
  if (table < 0) return SVC_OK;
  Slot slots[STATIONS];
  if (!read_table(slots)) return SVC_OK;
  int16_t result = SVC_OK;
  for (int16_t s = 0; s < STATIONS; ++s) {
    if (s == own.station || slots[s].pay != pay) continue;
    if (take_alive(s) != SVC_OK) return JR_PASS_BY;
    const int16_t rc = recover(s, slots[s], true, true);
    drop_alive(s);
    if (rc != SVC_OK) return JR_PASS_BY;
    result = JR_RECOVERED;
  }
  return result;
}

int16_t jr_pay_begin(int32_t pay) {
  if (!run_open) return SVC_OK;
  own.generation = ++last_generation;
  own.pay = pay;
  own.next_entry = 0;
  own.covered.clear();
  own.fault = 0;
  int16_t rc = append(&own, K_OPEN, PF_PAY, pay, nullptr, 0);
  if (rc != SVC_OK) return rc;
  rc = write_slot(own.station, Slot{pay, own.generation, true});
  if (rc != SVC_OK) {
    return journal_report(rc);
  }
  activate(&own);
  return SVC_OK;
}

int16_t jr_pay_commit() {
  deactivate();
  if (!run_open) return SVC_OK;
  const int16_t rc = write_slot(own.station, Slot{0, own.generation, true});
  if (rc != SVC_OK) {
    return journal_report(rc);
  }
  own.pay = 0;
  return SVC_OK;
}

int16_t jr_pay_rollback() {
  deactivate();
  if (!run_open || own.pay == 0) return SVC_OK;
  const int16_t rc = recover(own.station, Slot{own.pay, own.generation, true}, true, false);
  if (rc == SVC_OK) own.pay = 0;
  return rc;
}

int16_t jr_fault() { return active != nullptr ? active->fault : own.fault; }

int32_t jr_recover_all() {
  jr_reset();
  if (pay_handle(PF_PAY) < 0 || pay_handle(PF_PAY_LINE) < 0) return 0;
  int16_t rc = open_journal();
  if (rc != SVC_OK) return -rc;
  // The tool is a station of its own: its own slot too, when it is free.
  alive_held = take_alive(own.station) == SVC_OK;
  const int32_t n = recover_dead();
  if (alive_held) {
    Slot slots[STATIONS];
    if (read_table(slots) && slots[own.station].pay == 0 && slots[own.station].running) {
      if (remove_work_file(own.station))
        (void)write_slot(own.station, Slot{0, slots[own.station].generation, false});
    }
    drop_alive(own.station);
  }
  alive_held = false;
  close_table();
  return n;
}

int jr_in_doubt(int16_t* stations, int32_t* pays, bool* alive) {
  jr_reset();
  // A company with no journal file has nothing in doubt.
  if (open_journal(false) != SVC_OK) return 0;
  Slot slots[STATIONS];
  int n = 0;
  if (read_table(slots)) {
    for (int16_t s = 0; s < STATIONS; ++s) {
      if (slots[s].pay == 0) continue;
      stations[n] = s;
      pays[n] = slots[s].pay;
      const bool free = take_alive(s) == SVC_OK;
      if (free) drop_alive(s);
      alive[n] = !free;
      ++n;
    }
  }
  close_table(false);
  return n;
}

void jr_reset() {
  deactivate();
  own = Journal{};
  if (table >= 0) (void)sys_close(table);
  table = -1;
  alive_held = false;
  run_open = false;
  last_generation = 0;
  directory[0] = '\0';
}
