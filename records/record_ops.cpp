// Record operations on open data files (header numbers in
// records/record_ops.h, the header layout in records/dict.h).
//
// Lock order within one operation: record 0 of the data file, then record
// 0 of each index the operation keeps (all of them, in the order of the
// file's index list, before the first write), and the record being
// deleted, which is only ever tried, never waited for; the record being
// added is taken without a lock of its own, once a look has said that no
// other station holds it. Each index's
// record 0 is released as the update of its tree ends. "A" and "D" hold
// record 0 of the data file for their whole duration, so the header
// updates and allocations of different stations never interleave; "G" and
// "P" take no locks.
#include "records/record_ops.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "records/field.h"
#include "records/free_index.h"
#include "records/index.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "services/service_table.h"
#include "services/svc.h"

namespace {

// Between two attempts at what another station holds: long enough to leave
// that station the processor, short enough not to be noticed.
constexpr uint16_t RETRY_PAUSE_MS = 50;

constexpr int16_t INSERT_KEY = 1;
constexpr int16_t DELETE_KEY = 0;
constexpr int16_t DELETE_OLD_KEY = -1;
constexpr int16_t ALL_INDEXES = -1;

// Where the records of a group are read into and written from; nullptr
// when the group has no field or the file has no record buffer.
uint8_t* group_image(int16_t group, int16_t handle) {
  if (fld_find(group, 0, handle) == nullptr) return nullptr;
  return rec_buffer(handle);
}

// After a record of the group was read or written, its tracked fields are
// unchanged again and their saved copies hold what the record holds; those
// copies are the old values an index update builds the old keys from.
void refresh_saved(int16_t group, int16_t handle) {
  FieldDesc* fd = fld_find(group, 0, handle);
  if (fd == nullptr) return;
  const uint8_t run = fd->group;
  for (; fd->group == run; ++fd) {
    uint8_t* saved = fd_saved(fd);
    if (saved == nullptr || (fd->track != 'N' && fd->track != 'Y')) continue;
    fd->track = 'N';
    bytes_copy(saved, fd_value(fd), fd->length);
  }
}

// A freed record is free from its first byte to its last.
const uint8_t* free_record() {
  static uint8_t image[UINT16_MAX];
  static bool filled = false;
  if (!filled) {
    bytes_fill(image, FREE_MARK, sizeof image);
    filled = true;
  }
  return image;
}

RecChangeBefore watch_before = nullptr;
RecChangeAfter watch_after = nullptr;
// Set when the change in progress was announced to watch_before, so that
// its end is announced too.
bool watch_armed = false;

int16_t announce(int16_t handle, int32_t record, char mode, const uint8_t* image, uint16_t length) {
  watch_armed = false;
  if (watch_before == nullptr) return SVC_OK;
  const int16_t rc = watch_before(handle, record, mode, image, length);
  watch_armed = rc == SVC_OK;
  return rc;
}

// Room for one record as it was before an operation wrote over it.
uint8_t* previous_image() {
  static uint8_t image[UINT16_MAX];
  return image;
}

// ---- The memo of a handle's records (record_ops.h) ------------------------------

// A memo holds at most this many records; beyond them records are read as
// without one.
constexpr size_t MEMO_RECORDS = 256;

struct MemoEntry {
  int32_t record = 0;
  std::vector<uint8_t> image;
};

struct Memo {
  bool kept = false;
  std::vector<MemoEntry> entries;
};

Memo memos[MAX_OPEN_FILES];

Memo* memo_of(int16_t handle) {
  if (handle < 0 || handle >= MAX_OPEN_FILES || !memos[handle].kept) return nullptr;
  return &memos[handle];
}

MemoEntry* memo_find(Memo* memo, int32_t record) {
  for (MemoEntry& e : memo->entries)
    if (e.record == record) return &e;
  return nullptr;
}

// The record as the buffer now holds it, after a read or a write of it.
void memo_note(int16_t handle, int32_t record, const uint8_t* image) {
  Memo* memo = memo_of(handle);
  if (memo == nullptr || record < 1 || image == nullptr) return;
  const uint16_t length = open_record_length(handle);
  MemoEntry* e = memo_find(memo, record);
  if (e == nullptr) {
    if (memo->entries.size() >= MEMO_RECORDS) return;
    memo->entries.push_back(MemoEntry{record, {}});
    e = &memo->entries.back();
  }
  e->image.assign(image, image + length);
}

// The record is no longer known: deleted, or a change that failed.
void memo_forget(int16_t handle, int32_t record) {
  Memo* memo = memo_of(handle);
  if (memo == nullptr) return;
  std::erase_if(memo->entries, [record](const MemoEntry& e) { return e.record == record; });
}

// The record into the group's image from the memo, as a read would leave
// it; false when the memo does not hold it.
bool memo_load(int16_t group, int32_t record, int16_t handle, uint8_t* image) {
  Memo* memo = memo_of(handle);
  const MemoEntry* e = memo == nullptr ? nullptr : memo_find(memo, record);
  if (e == nullptr || e->image.size() != open_record_length(handle)) return false;
  bytes_copy(image, e->image.data(), e->image.size());
  refresh_saved(group, handle);
  return true;
}

// After an addition or rewrite of the record from the group's image: what
// the file now holds, or nothing known when it failed.
void memo_changed(int16_t handle, int32_t record, int16_t group, int16_t rc) {
  if (memo_of(handle) == nullptr) return;
  if (rc == SVC_OK)
    memo_note(handle, record, group_image(group, handle));
  else
    memo_forget(handle, record);
}

// Read into the group's image; "G" waits while another station holds the
// record, "g" gives SVC_LOCKED at once and says nothing.
int16_t rec_get(int16_t group, int32_t record, int16_t handle, char mode) {
  uint8_t* image = group_image(group, handle);
  if (image == nullptr) return rec_report(REC_NO_GROUP, handle);
  if (memo_load(group, record, handle, image)) return SVC_OK;
  int16_t rc = SVC_OK;
  while ((rc = sys_read(image, record, open_record_length(handle), handle)) == SVC_LOCKED) {
    if (mode == REC_GET_NOWAIT) return SVC_LOCKED;
    rec_pause();
  }
  if (rc != SVC_OK) return rec_report(rc, handle);
  refresh_saved(group, handle);
  memo_note(handle, record, image);
  return SVC_OK;
}

// The indexes whose keys a put of a data record changes: in "P" those with a
// changed key field (old key out, new key in), in "p" all of them (new key
// in). What the index updates give does not change the put's result.
int16_t put_keys(int16_t group, int32_t record, int16_t handle, char mode) {
  const FileEntry& fe = open_files[handle];
  for (int16_t k = 0; k < INDEX_REF_COUNT; ++k) {
    const uint8_t index_file = fe.indexes[k].index_file;
    if (index_file == 0 || index_file == 0xFF) break;
    const int16_t index_handle = open_file_find(fe.app_id, fe.company, index_file);
    if (index_handle < 0) continue;
    const FieldDesc* key = dict_fields(index_handle);
    if (key == nullptr) continue;
    for (; key->group != FD_END_GROUP; ++key) {
      const FieldDesc* fd = fld_find(group, key->field_number, handle);
      if (fd == nullptr) return rec_report(REC_NO_FIELD, handle);
      if (mode == REC_PUT_KEYS || fd->track == 'Y') {
        if (mode == REC_PUT) (void)idx_update(record, handle, k, DELETE_OLD_KEY);
        (void)idx_update(record, handle, k, INSERT_KEY);
        break;
      }
    }
  }
  return SVC_OK;
}

int16_t rec_put(int16_t group, int32_t record, int16_t handle, char mode) {
  uint8_t* image = group_image(group, handle);
  if (image == nullptr) return rec_report(REC_NO_GROUP, handle);
  const uint16_t length = open_record_length(handle);
  // What the record held, to put back over a write cut short for lack of
  // room: a refused rewrite leaves the record as it was.
  // A record beyond the end of the file (a growing work file) has nothing
  // to put back; the write says what it says.
  // Read without asking about locks: where another station holds the
  // record, the write below is refused, and so is putting this back.
  uint8_t* before = previous_image();
  const bool saved = sys_read_no_lock_check(before, record, length, handle) == SVC_OK;
  int16_t rc = announce(handle, record, REC_PUT, saved ? before : nullptr, length);
  if (rc != SVC_OK) return rc;
  // A record the memo holds was asked about when it was first read or
  // written while the memo is kept, by a caller that holds the right to it.
  const auto write = rec_memo_holds(record, handle) ? sys_write_no_lock_check : sys_write;
  rc = write(image, record, length, handle);
  if (rc == SVC_OK) free_index_noted(handle, record, image, length);
  if (rc != SVC_OK && saved) (void)write(before, record, length, handle);
  if (rc != SVC_OK) return rec_report(rc, handle);
  if (group != 2) return SVC_OK;
  rc = put_keys(group, record, handle, mode);
  if (rc != SVC_OK) return rc;
  refresh_saved(group, handle);
  return SVC_OK;
}

// Record 0 locked and the header read, or the reported failure with record
// 0 released.
int16_t lock_and_read_header(FileHeader* header, int16_t handle) {
  int16_t rc = hdr_lock_wait(handle);
  if (rc != SVC_OK) return rec_report(rc, handle);
  rc = hdr_read(header, handle);
  if (rc != SVC_OK) rec_unlock(0, handle);
  return rc;
}

bool kept_on_add_and_delete(const IndexRef& ref) { return ref.upkeep == 'P' || ref.upkeep == 'S'; }

// The open index of each of the file's indexes kept on add and delete, in
// the order of the file's index list (-1 past the last one).
struct KeptIndexes {
  int16_t handle[INDEX_REF_COUNT];
};

// Releases the record 0 of every kept index still held (an update of the
// tree releases its own as it ends; releasing one twice changes nothing).
void release_indexes(const KeptIndexes& kept) {
  for (const int16_t h : kept.handle) {
    if (h < 0) break;
    bt_header_forget(h);
    sys_unlock(0, open_record_length(h), h);
  }
}

// Every index an addition or deletion keeps open, with its key fields in
// the dictionary and a header that can be changed: 0, or the reported
// reason. Asked before the first write, so that an operation the indexes
// would refuse changes nothing; otherwise a refused add would leave its
// record written and in use (a retry then adds it twice), and a refused
// delete would free the record all the same.
// Each index's record 0 is taken here and kept: the header is read under
// it, as every update and search reads it, and the key updates that follow
// find it held and need not ask for it again (each releases it as it ends).
// On a refusal nothing is left held.
// One index of hold_indexes, added to kept once its record 0 is held.
int16_t hold_index(int16_t handle, int16_t index_handle, KeptIndexes* kept, int* taken) {
  uint8_t key[KEY_MAX];
  uint16_t key_length = 0;
  int16_t rc = key_build(key, 1, handle, index_handle, &key_length);
  if (rc != SVC_OK) return rc;
  const uint16_t node_length = open_record_length(index_handle);
  while (sys_lock(0, node_length, index_handle) == SVC_LOCKED) rec_pause();
  kept->handle[(*taken)++] = index_handle;
  uint8_t raw[INDEX_HEADER_SIZE];
  rc = sys_read(raw, 0, INDEX_HEADER_SIZE, index_handle);
  if (rc != SVC_OK) return rec_report(rc, handle);
  IndexHeader ih{};
  ih_decode(raw, &ih);
  if (ih.damaged == INDEX_DAMAGED || !ih_usable(ih, node_length) || ih.key_length != key_length ||
      ih.height < 0 || ih.height > ih.max_height || ih.height > BT_LEVELS_MAX)
    return rec_report(BT_DAMAGED, handle);
  bt_header_held(index_handle, raw);
  return SVC_OK;
}

int16_t hold_indexes(int16_t handle, KeptIndexes* kept) {
  for (int16_t& h : kept->handle) h = -1;
  const FileEntry& fe = open_files[handle];
  int taken = 0;
  for (const IndexRef& ref : fe.indexes) {
    if (ref.index_file == 0 || ref.index_file == 0xFF) break;
    if (!kept_on_add_and_delete(ref)) continue;
    const int16_t index_handle = open_file_find(fe.app_id, fe.company, ref.index_file);
    const int16_t rc =
        index_handle < 0 ? rec_report(IDX_NOT_OPEN, handle) : hold_index(handle, index_handle, kept, &taken);
    if (rc != SVC_OK) {
      release_indexes(*kept);
      return rc;
    }
  }
  return SVC_OK;
}

// Inserts the new record's key into every index kept on add and delete. When
// one refuses, the keys already inserted are taken out again: the addition
// is undone as a whole (the refusing index is marked damaged by the tree).
int16_t insert_keys(int32_t record, int16_t handle, const KeptIndexes& kept) {
  const FileEntry& fe = open_files[handle];
  for (int16_t k = 0; k < INDEX_REF_COUNT; ++k) {
    const IndexRef& ref = fe.indexes[k];
    if (ref.index_file == 0 || ref.index_file == 0xFF) break;
    if (!kept_on_add_and_delete(ref)) continue;
    const int16_t rc = idx_update(record, handle, k, INSERT_KEY);
    if (rc == SVC_OK) continue;
    // The indexes not yet reached are still held.
    release_indexes(kept);
    for (int16_t j = 0; j < k; ++j)
      if (kept_on_add_and_delete(fe.indexes[j])) (void)idx_update(record, handle, j, DELETE_KEY);
    return rc;
  }
  return SVC_OK;
}

// As rec_probe_open, first looked at without asking whether another station
// holds the record: a record in use answers REC_LIVE on that look alone. A
// record that looks free is only ever a first look, which a lock taken
// afterwards or a checked look confirms before anything counts on it; a
// look that fails is made again the checked way, which answers as always.
int16_t probe_quick(int32_t record, int16_t handle) {
  const int16_t look = rec_probe_no_lock_check(record, open_record_length(handle), handle);
  return look == 0 || look == REC_LIVE ? look : rec_probe_open(record, handle);
}

// probe_quick reading the whole record into image (record_length bytes),
// so that the free record chosen is not read a second time; *imaged says
// whether the look filled it.
int16_t probe_quick(int32_t record, int16_t handle, uint8_t* image, bool* imaged) {
  const uint16_t length = open_record_length(handle);
  *imaged = false;
  if (length < FREE_MARK_SIZE) return probe_quick(record, handle);
  int32_t position = 0;
  if (svc_record_offset(record, length, &position) && sys_seek(handle, position) == SVC_OK &&
      sys_read_no_lock_check(image, -1, length, handle) == SVC_OK) {
    *imaged = true;
    return bytes_all(image, FREE_MARK_SIZE, FREE_MARK) ? int16_t{0} : REC_LIVE;
  }
  return rec_probe_open(record, handle);
}

// rec_alloc's search; with image, the chosen record as its look read it
// (*imaged false when the look could not read it whole).
int32_t find_free_record(const FileHeader* header, int16_t handle, uint8_t* image, bool* imaged) {
  // When the header counts as many records as the highest one in use, every
  // record up to it is in use: the search would read each of them only to
  // step past, which costs a file-long scan after every reused hole. It
  // starts beyond them instead and finds the record the scan would have
  // found. A header whose count is wrong can at worst leave a hole unused;
  // whatever record the search stops at is still probed.
  const bool no_holes = header->record_count == header->high_water && header->high_water >= 0;
  const auto past_used = [&](int64_t c) {
    return no_holes && c <= header->high_water ? int64_t{header->high_water} + 1 : c;
  };
  // Where the free records are known (free_index.h), the search goes
  // straight from one to the next: every record it passes over is in use
  // or past the end of the file, as a look at each would have said.
  bool indexed = free_index_ready(handle, *header);
  // Wide enough that stepping past any capacity cannot overflow.
  int64_t candidate = past_used(header->next_free < 1 ? 1 : header->next_free);
  bool wrapped = false;
  for (;;) {
    if (candidate > header->capacity) {
      if (wrapped) {
        rec_report(REC_FULL, handle);
        return -REC_FULL;
      }
      candidate = past_used(1);
      wrapped = true;
    }
    if (indexed) {
      const int32_t next = free_index_next(handle, static_cast<int32_t>(candidate), header->capacity);
      if (next == 0) {
        candidate = int64_t{header->capacity} + 1;
        continue;
      }
      candidate = next;
    }
    const auto record = static_cast<int32_t>(candidate);
    // A record in use is passed over on a look that asks nobody; of one that
    // looks free, a look that asks says whether another station holds it.
    // That look is enough: with record 0 held no station adds or deletes,
    // and the record is written without a lock of its own.
    const int16_t probe = probe_quick(record, handle, image, imaged);
    if (probe == SVC_SHORT || probe == SVC_DISK_FULL) {
      // Beyond the end of the file, or beyond what a 32-bit position
      // reaches: no record from here on can be free.
      candidate = int64_t{header->capacity} + 1;
      continue;
    }
    if (probe != 0) {
      // Free by the bits but in use: they are not to be trusted, and the
      // search goes on record by record.
      if (indexed) free_index_forget(handle);
      indexed = false;
      ++candidate;
      continue;
    }
    wrapped = false;
    const int16_t rc = rec_probe_open(record, handle);
    if (rc == 0) return record;
    if (rc != SVC_LOCKED) return rc == REC_LIVE ? -REC_LIVE : -rc;
    ++candidate;
  }
}

// chosen 0: the first free record from next_free on; otherwise that record,
// when it is free (REC_LIVE, not reported, when it is not).
int16_t rec_add(int16_t group, int32_t* record_number, int16_t handle, int32_t chosen = 0) {
  FileHeader header{};
  int16_t rc = lock_and_read_header(&header, handle);
  if (rc != SVC_OK) return rc;
  if (header.record_count >= header.capacity) {
    rec_unlock(0, handle);
    return rec_report(REC_FULL, handle);
  }
  KeptIndexes kept{};
  rc = hold_indexes(handle, &kept);
  if (rc != SVC_OK) {
    rec_unlock(0, handle);
    return rc;
  }
  // What the free record held, to put back when an index refuses the key:
  // the search's look at it read it, with record 0 held, so no addition or
  // deletion has changed it since.
  uint8_t* before = previous_image();
  bool imaged = false;
  int32_t record = 0;
  if (chosen == 0) {
    record = find_free_record(&header, handle, before, &imaged);
  } else if (chosen < 1 || chosen > header.capacity) {
    record = -rec_report(REC_BAD_NUMBER, handle);
  } else if (rec_probe_open(chosen, handle) != 0) {
    record = -REC_LIVE;
  } else {
    record = chosen;
  }
  *record_number = record;
  if (record < 0) {
    release_indexes(kept);
    rec_unlock(0, handle);
    return static_cast<int16_t>(-record);
  }
  uint8_t* image = group_image(group, handle);
  if (image == nullptr) {
    release_indexes(kept);
    rec_unlock(0, handle);
    return rec_report(REC_NO_FIELD, handle);
  }
  const uint16_t length = open_record_length(handle);
  rc = imaged ? int16_t{SVC_OK} : sys_read_no_lock_check(before, record, length, handle);
  if (rc == SVC_OK && (rc = announce(handle, record, REC_ADD, image, length)) != SVC_OK) {
    release_indexes(kept);
    rec_unlock(0, handle);
    return rc;
  }
  if (rc == SVC_OK) {
    rc = sys_write_no_lock_check(image, record, length, handle);
    // A write cut short (no room) may have put the first bytes of the
    // record over the free mark: they are put back as far as they went.
    if (rc != SVC_OK) (void)sys_write_no_lock_check(before, record, length, handle);
    if (rc == SVC_OK) free_index_noted(handle, record, image, length);
  }
  if (rc != SVC_OK) {
    release_indexes(kept);
    rec_unlock(0, handle);
    return rec_report(rc, handle);
  }
  if (record > header.high_water) header.high_water = record;
  ++header.record_count;
  // A chosen record below next_free leaves next_free where it is: no free
  // record lies below it still.
  if (chosen == 0 || header.next_free == record) header.next_free = record + 1;
  rc = insert_keys(record, handle, kept);
  if (rc != SVC_OK) {
    // Free again, as it was: a retry of the addition must not find the
    // first attempt's record in use.
    if (sys_write_no_lock_check(before, record, length, handle) == SVC_OK)
      free_index_noted(handle, record, before, length);
    else
      (void)sys_write_no_lock_check(free_record(), record, length, handle);
    rec_unlock(0, handle);
    return rc;
  }
  rc = hdr_write(&header, handle);
  refresh_saved(group, handle);
  return rc;
}

int16_t rec_delete(int16_t group, int32_t record, int16_t handle) {
  // Already free, and nobody holding it: nothing to do. The checked look
  // is only made where the first one saw the mark.
  if (probe_quick(record, handle) == 0 && rec_probe_open(record, handle) == 0) return SVC_OK;
  FileHeader header{};
  int16_t rc = lock_and_read_header(&header, handle);
  if (rc != SVC_OK) return rc;
  // The record is taken for the length of the deletion, so that reading it
  // and marking it free ask nobody else; only ever tried, never waited for.
  // Held by another station, it is not taken: the deletion goes on as it
  // always did and meets that station's lock where it reads the record.
  const int16_t taken = rec_lock(record, handle);
  if (taken != SVC_OK && taken != SVC_LOCKED) {
    rec_unlock(0, handle);
    return rec_report(taken, handle);
  }
  const auto let_go = [&] {
    if (taken == SVC_OK) rec_unlock(record, handle);
  };
  uint8_t* image = group_image(group, handle);
  if (image == nullptr) {
    let_go();
    rec_unlock(0, handle);
    return rec_report(REC_NO_FIELD, handle);
  }
  // The record's keys are built from what it held. It is read aside first:
  // another station may have deleted it between the look above and the
  // lock (counting it out twice would make the header wrong), and then the
  // buffer is left as it was.
  const uint16_t length = open_record_length(handle);
  uint8_t* held = previous_image();
  rc = sys_read(held, record, length, handle);
  if (rc != SVC_OK) {
    rec_unlock(record, handle);
    rec_unlock(0, handle);
    return rec_report(rc, handle);
  }
  if (length < FREE_MARK_SIZE ? rec_probe_open(record, handle) == 0 : bytes_all(held, FREE_MARK_SIZE, FREE_MARK)) {
    let_go();
    rec_unlock(0, handle);
    return SVC_OK;
  }
  KeptIndexes kept{};
  rc = hold_indexes(handle, &kept);
  if (rc != SVC_OK) {
    let_go();
    rec_unlock(0, handle);
    return rc;
  }
  bytes_copy(image, held, length);
  rc = announce(handle, record, REC_DELETE, held, length);
  if (rc != SVC_OK) {
    release_indexes(kept);
    let_go();
    rec_unlock(0, handle);
    return rc;
  }
  rc = sys_write(free_record(), record, length, handle);
  if (rc == SVC_OK) free_index_noted(handle, record, free_record(), length);
  if (rc != SVC_OK) {
    // Cut short: the record as it was read, over whatever part went out.
    (void)sys_write(image, record, length, handle);
    rec_report(rc, handle);
    release_indexes(kept);
    let_go();
    rec_unlock(0, handle);
    return rc;
  }
  rec_unlock(record, handle);
  // Record 0 is held, so no station takes a free record meanwhile: whether
  // one below is free needs no question about locks (a free record another
  // station happens to hold is free all the same).
  if (record == header.high_water) {
    while (header.high_water > 0 && probe_quick(header.high_water, handle) == 0) --header.high_water;
  }
  if (record < header.next_free) header.next_free = record;
  // The count comes from the file: whatever it holds, it steps down by one
  // the way the machine's 32-bit arithmetic does, never past the type.
  header.record_count = static_cast<int32_t>(static_cast<uint32_t>(header.record_count) - 1u);
  rc = hdr_write(&header, handle);
  if (rc != SVC_OK) {
    release_indexes(kept);
    return rc;
  }
  // Each tree releases its record 0 as its deletion ends; after a refusal
  // those not reached are still held.
  rc = idx_update(record, handle, ALL_INDEXES, DELETE_KEY);
  if (rc != SVC_OK) release_indexes(kept);
  return rc;
}

}  // namespace

int16_t rec_op(int16_t group, int32_t* record_number, int16_t handle, int16_t mode) {
  const char m = static_cast<char>(mode & 0xFF);
  const int32_t record = *record_number;
  // Record 0 is the control record: it is read and written in group 1 and
  // never deleted; a negative number would mean wherever the file stands.
  if (m != REC_ADD && (record < 0 || (record == 0 && (group != 1 || m == REC_DELETE))))
    return rec_report(REC_BAD_NUMBER, handle);
  watch_armed = false;
  switch (m) {
    case REC_ADD: {
      const int16_t rc = rec_add(group, record_number, handle);
      if (watch_armed && watch_after != nullptr) watch_after(handle, *record_number, REC_ADD, rc);
      watch_armed = false;
      memo_changed(handle, *record_number, group, rc);
      return rc;
    }
    case REC_DELETE: {
      const int16_t rc = rec_delete(group, record, handle);
      if (watch_armed && watch_after != nullptr) watch_after(handle, record, REC_DELETE, rc);
      watch_armed = false;
      memo_forget(handle, record);
      return rc;
    }
    case REC_GET:
    case REC_GET_NOWAIT:
      return rec_get(group, record, handle, m);
    case REC_PUT:
    case REC_PUT_KEYS: {
      const int16_t rc = rec_put(group, record, handle, m);
      memo_changed(handle, record, group, rc);
      return rc;
    }
    default:
      return SVC_OK;
  }
}

int16_t rec_get_live(int16_t group, int32_t record, int16_t handle) {
  uint8_t* image = group_image(group, handle);
  if (image == nullptr) return REC_NO_GROUP;
  const uint16_t length = open_record_length(handle);
  if (memo_load(group, record, handle, image)) return REC_LIVE;
  if (record < 1) return REC_BAD_NUMBER;
  if (length < FREE_MARK_SIZE) {
    // The mark reaches into the next record: looked at on its own.
    const int16_t look = rec_probe_open(record, handle);
    if (look != REC_LIVE) return look;
    return rec_get(group, record, handle, REC_GET) == SVC_OK ? REC_LIVE : SVC_SHORT;
  }
  uint8_t* read = previous_image();
  const int16_t rc = sys_read(read, record, length, handle);
  if (rc != SVC_OK) return rc;
  if (bytes_all(read, FREE_MARK_SIZE, FREE_MARK)) return 0;
  bytes_copy(image, read, length);
  refresh_saved(group, handle);
  memo_note(handle, record, image);
  return REC_LIVE;
}

void rec_memo_keep(int16_t handle) {
  if (handle < 0 || handle >= MAX_OPEN_FILES) return;
  memos[handle].kept = true;
  memos[handle].entries.clear();
}

void rec_memo_drop(int16_t handle) {
  if (handle < 0 || handle >= MAX_OPEN_FILES) return;
  memos[handle].kept = false;
  memos[handle].entries.clear();
}

bool rec_memo_holds(int32_t record, int16_t handle) {
  Memo* memo = memo_of(handle);
  return memo != nullptr && memo_find(memo, record) != nullptr;
}

void rec_watch_changes(RecChangeBefore before, RecChangeAfter after) {
  watch_before = before;
  watch_after = after;
  watch_armed = false;
}

int16_t rec_add_at(int16_t group, int32_t record, int16_t handle) {
  if (record < 1) return rec_report(REC_BAD_NUMBER, handle);
  watch_armed = false;
  int32_t taken = record;
  const int16_t rc = rec_add(group, &taken, handle, record);
  if (watch_armed && watch_after != nullptr) watch_after(handle, record, REC_ADD, rc);
  watch_armed = false;
  memo_changed(handle, record, group, rc);
  return rc;
}

int16_t rec_recount_header(int16_t handle) {
  FileHeader header{};
  int16_t rc = lock_and_read_header(&header, handle);
  if (rc != SVC_OK) return rc;
  int32_t live = 0;
  int32_t highest = 0;
  int32_t lowest_free = 0;
  int32_t in_file = 0;
  const auto count = [&](int32_t r, bool is_free) {
    in_file = r;
    if (!is_free) {
      ++live;
      highest = r;
    } else if (lowest_free == 0) {
      lowest_free = r;
    }
  };
  // The marks a run at a time; where a run stops, that record is looked at
  // as probe_quick looks, and the end of the file ends the count.
  constexpr int32_t RUN = 65536;
  std::vector<uint8_t> is_free(static_cast<size_t>(std::clamp(header.capacity, 0, RUN)));
  for (int64_t r = 1; r <= header.capacity;) {
    const auto first = static_cast<int32_t>(r);
    const auto want = static_cast<int32_t>(std::min<int64_t>(RUN, int64_t{header.capacity} - r + 1));
    int32_t looked = 0;
    const int16_t marks = rec_free_marks(handle, first, want, is_free.data(), &looked);
    for (int32_t i = 0; i < looked; ++i) count(first + i, is_free[static_cast<size_t>(i)] != 0);
    r += looked;
    if (marks == SVC_OK) continue;
    const auto stop = static_cast<int32_t>(r);
    const int16_t probe = probe_quick(stop, handle);
    if (probe != 0 && probe != REC_LIVE) break;  // the end of the file
    count(stop, probe == 0);
    ++r;
  }
  header.record_count = live;
  header.high_water = highest;
  if (header.next_free < 1 || (lowest_free != 0 && header.next_free > lowest_free))
    header.next_free = lowest_free != 0 ? lowest_free : in_file + 1;
  return hdr_write(&header, handle);
}

int16_t rec_lock(int32_t record, int16_t handle) {
  if (!dict_entry_valid(handle)) return SVC_BAD_HANDLE;
  return sys_lock(record, open_record_length(handle), handle);
}

int16_t rec_unlock(int32_t record, int16_t handle) {
  if (dict_entry_valid(handle)) (void)sys_unlock(record, open_record_length(handle), handle);
  return SVC_OK;
}

int16_t hdr_lock_wait(int16_t handle) {
  int16_t rc = SVC_OK;
  while ((rc = rec_lock(0, handle)) == SVC_LOCKED) rec_pause();
  return rc;
}

int16_t hdr_write(const FileHeader* header, int16_t handle) {
  uint8_t bytes[FILE_HEADER_SIZE];
  hdr_encode(*header, bytes);
  const int16_t rc = sys_write(bytes, 0, FILE_HEADER_SIZE, handle);
  if (rc == SVC_OK) free_index_header_written(handle);
  if (rc != SVC_OK) rec_report(rc, handle);
  rec_unlock(0, handle);
  return rc;
}

int32_t rec_alloc(const FileHeader* header, int16_t handle) {
  bool imaged = false;
  return find_free_record(header, handle, previous_image(), &imaged);
}

int16_t rec_report(int16_t code, int16_t handle) {
  if (!message_line_flag) report_error(REC_PLACE, code, data_file_name(handle));
  return code;
}

// The lowest place any field lies: every layout starts at the buffer's
// start, and taking the lowest keeps a transfer inside the buffer even when
// a dictionary's group does not start a layout.
uint8_t* rec_buffer(int16_t handle) {
  const FieldDesc* fd = dict_fields(handle);
  if (fd == nullptr) return nullptr;
  uint8_t* image = nullptr;
  for (; fd->group != FD_END_GROUP; ++fd) {
    uint8_t* value = fd_value(fd);
    if (value == nullptr) return nullptr;
    if (image == nullptr || value < image) image = value;
  }
  return image;
}

void rec_pause() { plat().idle(RETRY_PAUSE_MS); }
