// The file dictionary and the open-file table (layouts in records/dict.h):
// a program's file list becomes open files with field descriptors, record
// buffers and directories; key-ordered files are searched; the station's
// work file is made and removed.
#include "records/dict.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "records/paths.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "services/heap.h"
#include "services/service_table.h"
#include "services/svc.h"

// Holds the open files, indexed by handle; file number 0 marks a free slot. dict_open_files fills
// it in three passes: it reads the dictionary entries and fields, looks up the directories, and
// opens the files. Between the passes the state lives in open_state, and its failures go through
// dict_open_failed, which reports the code left in last_result. Entries refer to their record
// buffers and descriptors by heap offset, with 0 for none. The work file functions stand apart
// from the table and find their directory through the dictionary's last record.
FileEntry open_files[MAX_OPEN_FILES];

namespace {

constexpr uint16_t WORK_BLOCK_SIZE = 90;
constexpr int DIRECTORY_SIZE = 53;
constexpr int16_t HDR_PLACE = 72;
constexpr int16_t WF_PLACE = 96;

// What dict_open_files keeps per request until the file is open; it lives in
// a 90-byte block of the heap.
struct WorkBlock {
  // Filled in the first pass and copied to open_files once the file is open, so a request that
  // fails leaves no entry in the table.
  FileEntry entry;
  uint16_t buffer;  // heap offset of the record buffer, 0 for none
  uint8_t path_entry;
  char directory[DIRECTORY_SIZE];
};
// The blocks are allocated by the fixed size, not by sizeof, so the struct must not outgrow it.
static_assert(sizeof(WorkBlock) <= WORK_BLOCK_SIZE);
static_assert(alignof(WorkBlock) <= 2 && alignof(FieldDesc) <= 2);

// The open in progress, for dict_open_failed.
struct OpenState {
  // app_id and company point at the caller's strings and are not copied, so those must last until
  // the open has ended.
  const char* app_id = "";
  const char* company = "";
  FileRequest* requests = nullptr;
  std::vector<WorkBlock*> blocks;
  // Index of the request being worked on; a failure at stage 3 releases what this block has
  // allocated.
  int current = 0;
};
OpenState open_state;

// The result of the latest file service of this file; dict_open_failed
// reports it.
int16_t last_result = 0;

// Passes the code through, so a call can be wrapped in it and tested in one expression.
int16_t note(int16_t rc) {
  last_result = rc;
  return rc;
}

template <class T>
T* heap_object(uint16_t offset) {
  if (offset == 0) return nullptr;
  return std::launder(static_cast<T*>(static_cast<void*>(heap_at(offset))));
}

// A size above HEAP_MAX_BLOCK counts as no memory, before the cast to 16 bits could cut it to a
// small number. Callers use the result without testing it, so they depend on out_of_memory not
// coming back.
void* alloc_or_stop(int32_t size) {
  void* p = size <= HEAP_MAX_BLOCK ? mem_alloc(static_cast<uint16_t>(size)) : nullptr;
  if (p == nullptr) out_of_memory(DICT_PLACE, size);
  return p;
}

// Frees the work blocks alone. Buffers and descriptors named in them stay, because after a
// successful open they belong to the entries in open_files.
void free_blocks() {
  for (WorkBlock* b : open_state.blocks) mem_free(b);
  open_state.blocks.clear();
}

int16_t file_number_of(int16_t handle) {
  return dict_entry_valid(handle) ? open_files[handle].file_number : int16_t{0};
}

// Cuts the text to size - 1 characters and always ends it: with size 3, "ABCD" becomes "AB". size
// must be at least 1.
void copy_text(char* dst, const char* src, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

// A layout cursor moved on by a field's length. It stops past every heap
// offset: a layout that runs on beyond the buffer never comes round to a
// place inside the heap again.
uint32_t advance(uint32_t cursor, uint8_t length) {
  constexpr uint32_t PAST_THE_HEAP = 0x10000;
  // From 0xFFF0 a length of 0x20 would give 0x10010; the cursor stops at 0x10000 instead and stays
  // there.
  return cursor + length < PAST_THE_HEAP ? cursor + length : PAST_THE_HEAP;
}

// Builds the descriptors of one field record into fields[*used..count).
// Fields that would not lie inside the record buffer are not taken: their
// data would be read and written outside it.
void take_field_record(const uint8_t* rec, WorkBlock* wb, FieldDesc* fields, int count,
                       int* used, uint32_t* value, uint32_t* saved, uint32_t buffer_end,
                       uint32_t saved_end) {
  const FileEntry& fe = wb->entry;
  const bool data = fe.kind == KIND_DATA;
  const uint16_t buffer = wb->buffer;
  // A record that does not continue the one before it starts again at the first byte of the
  // buffer, so its fields are another view of the same data. The saved copies likewise start again
  // right behind the record.
  if (data && rec[DFLD_CONTINUES] == 0) {
    *value = buffer;
    *saved = uint32_t{buffer} + fe.record_length;
  }
  int entries = get_be16(rec + DFLD_ENTRY_COUNT);
  // Limits the count read from the file, so that the loop stays inside the record.
  if (entries > DFLD_MAX_ENTRIES) entries = DFLD_MAX_ENTRIES;
  // Stopping at count keeps the array's last slot free for the end mark.
  for (int i = 0; i < entries && *used < count; ++i) {
    const uint8_t* e = rec + DFLD_ENTRIES + i * FIELD_ENTRY_SIZE;
    FieldDesc fd{};
    fd.field_number = get_be16(e + FE_NUMBER);
    fd.group = rec[DFLD_GROUP];
    fd.type = static_cast<char>(e[FE_TYPE]);
    fd.length = e[FE_LENGTH];
    // 'X' stands for a field without a saved copy; it remains for untracked files and for copies
    // that do not fit.
    fd.track = 'X';
    if (data) {
      const char key_code = static_cast<char>(e[FE_KEY_CODE]);
      if (!fe.untracked && (key_code == 'P' || key_code == 'S')) {
        // The cursor moves on even when the copy does not fit, so the places of later copies do
        // not depend on it.
        if (*saved + fd.length <= saved_end) {
          fd.track = key_code == 'P' ? 'P' : 'N';
          fd.saved = static_cast<uint16_t>(*saved);
        }
        *saved = advance(*saved, fd.length);
      }
      const bool fits = *value + fd.length <= buffer_end;
      fd.value = static_cast<uint16_t>(*value);
      *value = advance(*value, fd.length);
      // A field that does not fit takes no slot, but the value cursor has already passed it, so
      // later fields are still placed by the layout.
      if (!fits) continue;
    }
    std::construct_at(fields + *used, fd);
    ++*used;
  }
}

// ---- The field index ------------------------------------------------------
// Where fld_find's queries first match in an open file's descriptor list, so
// that a field is found in the same time however many the file has. A query
// without a field number is answered by its group's first descriptor (group
// 0: the list's first); one with a number through a hash of
// group << 16 | number, group 0 standing for any group, into which each
// descriptor enters its own group's key and the any-group key unless an
// earlier descriptor holds them. Open addressing, linear probing, the table
// at most half full.
//
// An index belongs to the open-file entry it was built for: open_data_files
// builds it when it fills the entry, open_files_clear drops it with the
// entries, and a lookup that finds the entry holding another file or list
// builds it again from that list.

struct FieldSlot {
  uint32_t key;
  uint16_t position;
};
// No descriptor is of group FD_END_GROUP (it ends the list): no key is this.
constexpr uint32_t NO_KEY = 0xFFFFFFFF;
constexpr uint16_t NO_POSITION = 0xFFFF;
// A list lies in the heap, so no position reaches NO_POSITION.
static_assert(HEAP_SIZE / sizeof(FieldDesc) < NO_POSITION);

struct FieldIndex {
  uint8_t file_number = 0;  // of the entry it was built for; 0: none
  uint16_t fields = 0;      // that entry's descriptor list
  uint16_t group_first[FD_END_GROUP] = {};
  int shift = 31;  // the hash keeps the top 32 - shift bits
  std::vector<FieldSlot> slots;
};
FieldIndex field_index[MAX_OPEN_FILES];

uint32_t field_key(uint8_t group, uint16_t field_number) {
  return uint32_t{group} << 16 | field_number;
}

uint32_t slot_of(uint32_t key, int shift) { return (key * 0x9E3779B1u) >> shift; }

void index_enter(FieldIndex& ix, uint32_t key, uint16_t position) {
  const auto mask = static_cast<uint32_t>(ix.slots.size() - 1);
  for (uint32_t s = slot_of(key, ix.shift);; s = (s + 1) & mask) {
    FieldSlot& slot = ix.slots[s];
    if (slot.key == key) return;  // an earlier descriptor answers it
    if (slot.key == NO_KEY) {
      slot = FieldSlot{key, position};
      return;
    }
  }
}

uint16_t index_position(const FieldIndex& ix, uint32_t key) {
  const auto mask = static_cast<uint32_t>(ix.slots.size() - 1);
  for (uint32_t s = slot_of(key, ix.shift);; s = (s + 1) & mask) {
    const FieldSlot& slot = ix.slots[s];
    if (slot.key == key) return slot.position;
    if (slot.key == NO_KEY) return NO_POSITION;
  }
}

void index_drop(FieldIndex& ix) {
  ix.file_number = 0;
  ix.fields = 0;
  ix.slots.clear();
}

void index_build(int16_t handle) {
  FieldIndex& ix = field_index[handle];
  const FileEntry& fe = open_files[handle];
  ix.file_number = fe.file_number;
  ix.fields = fe.fields;
  std::fill(std::begin(ix.group_first), std::end(ix.group_first), NO_POSITION);
  const FieldDesc* list = heap_object<FieldDesc>(fe.fields);
  // The list as fld_find has always read it: up to its end mark, and never
  // beyond the heap.
  size_t n = 0;
  if (list != nullptr && fe.fields < HEAP_SIZE) {
    const size_t room = (HEAP_SIZE - fe.fields) / sizeof(FieldDesc);
    while (n < room && list[n].group != FD_END_GROUP) ++n;
  }
  size_t capacity = 2;
  while (capacity < 4 * n) capacity *= 2;  // two keys a descriptor at most
  ix.shift = 32 - std::countr_zero(capacity);
  ix.slots.assign(capacity, FieldSlot{NO_KEY, 0});
  for (size_t i = 0; i < n; ++i) {
    const FieldDesc& fd = list[i];
    const auto position = static_cast<uint16_t>(i);
    if (ix.group_first[0] == NO_POSITION) ix.group_first[0] = position;
    if (ix.group_first[fd.group] == NO_POSITION) ix.group_first[fd.group] = position;
    // Field number 0 is found only by a query for any number, and group 0
    // only by a query for any group.
    if (fd.field_number == 0) continue;
    index_enter(ix, field_key(0, fd.field_number), position);
    if (fd.group != 0) index_enter(ix, field_key(fd.group, fd.field_number), position);
  }
}

}  // namespace

void hdr_decode(const uint8_t* bytes, FileHeader* header) {
  header->next_free = static_cast<int32_t>(get_be32(bytes + FH_NEXT_FREE));
  header->record_count = static_cast<int32_t>(get_be32(bytes + FH_RECORD_COUNT));
  header->capacity = static_cast<int32_t>(get_be32(bytes + FH_CAPACITY));
  header->high_water = static_cast<int32_t>(get_be32(bytes + FH_HIGH_WATER));
}

// Writes the four numbers and nothing after them, so a longer header that starts with these fields
// keeps its other bytes.
void hdr_encode(const FileHeader& header, uint8_t* bytes) {
  put_be32(bytes + FH_NEXT_FREE, static_cast<uint32_t>(header.next_free));
  put_be32(bytes + FH_RECORD_COUNT, static_cast<uint32_t>(header.record_count));
  put_be32(bytes + FH_CAPACITY, static_cast<uint32_t>(header.capacity));
  put_be32(bytes + FH_HIGH_WATER, static_cast<uint32_t>(header.high_water));
}

// On a failed read the header is left untouched and the error is reported here.
int16_t hdr_read(FileHeader* header, int16_t handle) {
  uint8_t bytes[FILE_HEADER_SIZE];
  int16_t rc = note(sys_read(bytes, 0, FILE_HEADER_SIZE, handle));
  if (rc != SVC_OK) return report_error(HDR_PLACE, rc, "");
  hdr_decode(bytes, header);
  return SVC_OK;
}

namespace {

// Reads the bytes from the start of record to the end of the mark of the
// count-th record from it (count >= 1, at most UINT16_MAX bytes) with one
// seek and one read. A record shorter than its mark has a mark that reaches
// into the records after it, as a probe reads it.
int16_t read_marks(uint8_t* into, int32_t record, uint16_t record_length, int32_t count, int16_t handle,
                   bool check_locks) {
  // A position past what a 32-bit offset reaches is refused as the read and
  // write services refuse it, never wrapped onto another record.
  int32_t position = 0;
  if (!svc_record_offset(record, record_length, &position)) return note(SVC_DISK_FULL);
  int16_t rc = note(sys_seek(handle, position));
  if (rc != SVC_OK) return rc;
  const auto bytes = static_cast<uint16_t>((int64_t{count} - 1) * record_length + FREE_MARK_SIZE);
  return note(check_locks ? sys_read(into, -1, bytes, handle) : sys_read_no_lock_check(into, -1, bytes, handle));
}

int16_t probe(int32_t record, uint16_t record_length, int16_t handle, bool check_locks) {
  uint8_t mark[FREE_MARK_SIZE];
  const int16_t rc = read_marks(mark, record, record_length, 1, handle, check_locks);
  if (rc != SVC_OK) return rc;
  return bytes_all(mark, FREE_MARK_SIZE, FREE_MARK) ? int16_t{0} : REC_LIVE;
}

// The chunks of rec_free_marks are read into this.
uint8_t marks_chunk[UINT16_MAX];

int16_t free_marks(int16_t handle, int32_t first, int32_t count, uint8_t* is_free, int32_t* looked,
                   bool check_locks) {
  *looked = 0;
  if (!dict_entry_valid(handle)) return SVC_BAD_HANDLE;
  if (count < 1) return SVC_OK;
  const uint16_t length = open_files[handle].record_length;
  // The records one transfer answers, and the last record whose position a
  // 32-bit offset reaches (every record of a file of 0-byte records lies at
  // its start).
  const int64_t per_chunk = length == 0 ? int64_t{count} : (UINT16_MAX - FREE_MARK_SIZE) / length + 1;
  const int64_t reach = length == 0 ? int64_t{INT32_MAX} : INT32_MAX / length;
  int32_t done = 0;
  // The first `records` records of the chunk read last.
  const auto answer = [&](int32_t records) {
    for (int32_t i = 0; i < records; ++i)
      is_free[done + i] = bytes_all(marks_chunk + static_cast<size_t>(i) * length, FREE_MARK_SIZE, FREE_MARK) ? 1 : 0;
    done += records;
  };
  while (done < count) {
    const int64_t record = int64_t{first} + done;
    if (record > reach) {
      *looked = done;
      return note(SVC_DISK_FULL);
    }
    auto r = static_cast<int32_t>(record);
    auto n = static_cast<int32_t>(std::min({per_chunk, int64_t{count} - done, reach - record + 1}));
    int16_t rc = read_marks(marks_chunk, r, length, n, handle, check_locks);
    if (rc == SVC_OK) {
      answer(n);
      continue;
    }
    if (rc == SVC_SHORT) {
      // The file ends inside the chunk: the records whose marks lie before
      // its end, found by looking at single marks (the last record's does
      // not), are read as a chunk of their own.
      int32_t inside = 0, outside = n - 1;
      while (inside < outside) {
        const int32_t m = inside + (outside - inside + 1) / 2;
        uint8_t mark[FREE_MARK_SIZE];
        if (read_marks(mark, r + m - 1, length, 1, handle, false) == SVC_OK)
          inside = m;
        else
          outside = m - 1;
      }
      if (inside > 0 && read_marks(marks_chunk, r, length, inside, handle, check_locks) == SVC_OK) {
        answer(inside);
        r += inside;
        n -= inside;
      }
    }
    // The rest of the chunk record by record, as the probe looks at each,
    // up to the first record that does not answer: the end of the file, a
    // record another station holds, or a failure.
    for (int32_t i = 0; i < n; ++i) {
      rc = probe(r + i, length, handle, check_locks);
      if (rc != 0 && rc != REC_LIVE) {
        *looked = done;
        return rc;
      }
      is_free[done++] = rc == 0 ? 1 : 0;
    }
  }
  *looked = done;
  return SVC_OK;
}

}  // namespace

int16_t rec_free_marks(int16_t handle, int32_t first, int32_t count, uint8_t* is_free, int32_t* looked) {
  return free_marks(handle, first, count, is_free, looked, false);
}

int16_t rec_free_marks_checked(int16_t handle, int32_t first, int32_t count, uint8_t* is_free,
                               int32_t* looked) {
  return free_marks(handle, first, count, is_free, looked, true);
}

int16_t rec_probe(int32_t record, uint16_t record_length, int16_t handle) {
  return probe(record, record_length, handle, true);
}

int16_t rec_probe_no_lock_check(int32_t record, uint16_t record_length, int16_t handle) {
  return probe(record, record_length, handle, false);
}

int16_t rec_probe_open(int32_t record, int16_t handle) {
  // Refused here without a file call, so last_result keeps its earlier value.
  if (!dict_entry_valid(handle)) return SVC_BAD_HANDLE;
  return rec_probe(record, open_files[handle].record_length, handle);
}

// Binary search over records first to last, ascending by key. Gives the record number, with the
// record left in buffer; 0 when the key is not found; or a service code made negative. Both
// failures are reported under place.
int32_t sorted_find(int32_t first, int32_t last, const void* key, uint16_t key_length,
                    void* buffer, uint16_t record_length, uint16_t key_offset, int16_t handle,
                    int16_t place, int16_t not_found_code) {
  // A key that would reach beyond the record is answered as not found, before anything is read or
  // compared outside the buffer.
  if (key_offset + key_length > record_length) {
    report_error(place, not_found_code, "");
    return 0;
  }
  const uint8_t* rec = static_cast<const uint8_t*>(buffer);
  while (first <= last) {
    // The sum is formed in 64 bits, because two large record numbers can exceed 32.
    auto middle = static_cast<int32_t>((static_cast<int64_t>(first) + last) / 2);
    int16_t rc = note(sys_read(buffer, middle, record_length, handle));
    // A free record has no key to compare, so middle moves up to the next one in use. With records
    // 1 to 5, 3 free and 4 too high, the search goes on in 1 to 3.
    while (rc == SVC_OK && rec_probe(middle, record_length, handle) == 0) {
      if (middle >= last) {
        report_error(place, not_found_code, "");
        return 0;
      }
      ++middle;
      rc = note(sys_read(buffer, middle, record_length, handle));
    }
    if (rc != SVC_OK) {
      report_error(place, rc, "");
      // The sign tells a service failure apart from a record number and from 0.
      return -rc;
    }
    int cmp = bytes_compare(rec + key_offset, key, key_length);
    if (cmp == 0) return middle;
    if (cmp > 0)
      last = middle - 1;
    else
      first = middle + 1;
  }
  report_error(place, not_found_code, "");
  return 0;
}

bool dict_entry_valid(int16_t handle) {
  return handle >= 0 && handle < MAX_OPEN_FILES && open_files[handle].file_number != 0;
}

void open_files_clear() {
  for (FileEntry& fe : open_files) fe = FileEntry{};
  for (int16_t h = 0; h < MAX_OPEN_FILES; ++h) rec_memo_drop(h);
  for (FieldIndex& ix : field_index) index_drop(ix);
}

FieldDesc* dict_fields(int16_t handle) {
  if (!dict_entry_valid(handle)) return nullptr;
  return heap_object<FieldDesc>(open_files[handle].fields);
}

FieldDesc* dict_field_find(int16_t group, uint16_t field_number, int16_t handle) {
  FieldDesc* list = dict_fields(handle);
  // A descriptor's group is a byte below FD_END_GROUP; no other group is one.
  if (list == nullptr || group < 0 || group >= FD_END_GROUP) return nullptr;
  const FileEntry& fe = open_files[handle];
  FieldIndex& ix = field_index[handle];
  if (ix.file_number != fe.file_number || ix.fields != fe.fields) index_build(handle);
  const auto g = static_cast<uint8_t>(group);
  const uint16_t position =
      field_number == 0 ? ix.group_first[g] : index_position(ix, field_key(g, field_number));
  return position == NO_POSITION ? nullptr : list + position;
}

// Null for a field of a file that is not a data file, since no record buffer was made for it.
uint8_t* fd_value(const FieldDesc* fd) { return fd->value ? heap_at(fd->value) : nullptr; }
uint8_t* fd_saved(const FieldDesc* fd) { return fd->saved ? heap_at(fd->saved) : nullptr; }

const char* data_file_name(int16_t handle) {
  // One shared buffer: the next call overwrites the name, so a caller that needs two names copies
  // the first.
  static char name[16];
  if (handle < 0 || handle >= MAX_OPEN_FILES) {
    name[0] = '\0';
    return name;
  }
  const FileEntry& fe = open_files[handle];
  xsprintf(name, "%s%s%02d.DAT", fe.app_id, fe.company, fe.file_number);
  return name;
}

int16_t dict_last_result() { return last_result; }

// stage tells what failed: 0 opening a requested file, 1 finding its entry, 2 the dictionary
// itself, 3 reading on or finding a directory. A negative file number means that the caller deals
// with the failure; otherwise program P00 is started.
int16_t dict_open_failed(int16_t file_number, int16_t stage) {
  // With a negative number, a dictionary that cannot be used is returned as a code without a
  // report from here.
  if (stage == 2 && file_number < 0) {
    free_blocks();
    return last_result;
  }
  // The name in the report is the dictionary's, with FR, unless a requested file itself would not
  // open; then it has that file's number.
  char number[4] = "FR";
  if (stage == 0) xsprintf(number, "%02d", std::abs(file_number));
  char name[16];
  xsprintf(name, "%4.4s%2.2s%2.2s.DAT", open_state.app_id, open_state.company, number);
  report_error(DICT_PLACE, last_result == -1 ? DICT_NO_DIRECTORY : last_result, name);
  if (file_number >= 0) {
    char request[] = "P00";
    chain_to(request);
  }
  // This comes before free_blocks, because the offsets to be freed are stored in the block.
  if (stage == 3 && open_state.current < static_cast<int>(open_state.blocks.size())) {
    WorkBlock* wb = open_state.blocks[open_state.current];
    if (wb->buffer) mem_free(heap_at(wb->buffer));
    if (wb->entry.fields) mem_free(heap_at(wb->entry.fields));
    wb->buffer = 0;
    wb->entry.fields = 0;
  }
  free_blocks();
  return -1;
}

namespace {

// The step of an open that failed, as dict_open_failed is told it.
struct OpenFailure {
  int16_t file_number = 0;
  int16_t stage = 0;
};

int request_count(const FileRequest* requests) {
  int count = 0;
  while (requests[count].file_number != 0) ++count;
  return count;
}

// Records the open in progress and takes a work block per request.
void begin_open(const char* app_id, const char* company, FileRequest* requests, int count) {
  // Blocks left by an open that chained away went with the heap.
  open_state.blocks.clear();
  open_state.app_id = app_id;
  open_state.company = company;
  open_state.requests = requests;
  open_state.current = 0;
  for (int i = 0; i < count; ++i) {
    void* p = alloc_or_stop(WORK_BLOCK_SIZE);
    open_state.blocks.push_back(std::construct_at(static_cast<WorkBlock*>(p)));
  }
}

// Opens the company's dictionary and reads its header; the dictionary is
// left closed when that fails.
int16_t open_dictionary(const char* app_id, const char* company, int16_t* dict,
                        FileHeader* header) {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%4s%2sFR.DAT", env_dir("AUSER"), app_id, company);
  int16_t rc = note(sys_open(name, OPEN_SHARED, dict));
  if (rc != SVC_OK) return rc;
  rc = hdr_read(header, *dict);
  if (rc != SVC_OK) sys_close(*dict);
  return rc;
}

// Where the previous request's file entry lies in the dictionary.
struct DictCursor {
  int32_t from = 1;
  int previous = -1;
};

// Reads the file entry of rq into rec; the search starts at the previous
// request's entry.
bool read_file_entry(int16_t dict, const FileHeader& header, const FileRequest& rq,
                     DictCursor* at, uint8_t* rec, OpenFailure* failed) {
  const int number = std::abs(rq.file_number);
  const uint8_t key[2] = {static_cast<uint8_t>(number), 0};
  if (at->previous != number) {
    int32_t found = sorted_find(at->from, header.high_water, key, 2, rec, DICT_RECORD_SIZE, 0,
                                dict, DICT_PLACE, DICT_NOT_FOUND);
    if (found <= 0) {
      last_result = static_cast<int16_t>(-found);
      *failed = OpenFailure{static_cast<int16_t>(number), 1};
      return false;
    }
    at->from = found;
  } else {
    // The same file again: its entry is read once more from where it lies.
    if (note(sys_read(rec, at->from, DICT_RECORD_SIZE, dict)) != SVC_OK) {
      *failed = OpenFailure{rq.file_number, 3};
      return false;
    }
  }
  at->previous = number;
  return true;
}

// Fills the open-file entry of the work block from the file entry rec.
void take_file_entry(const uint8_t* rec, const FileRequest& rq, const char* app_id,
                     const char* company, WorkBlock* wb) {
  FileEntry& fe = wb->entry;
  fe.file_number = rec[DFR_FILE_NUMBER];
  fe.record_length = get_be16(rec + DFR_RECORD_LENGTH);
  fe.kind = static_cast<char>(rec[DFR_KIND]);
  for (int k = 0; k < INDEX_REF_COUNT; ++k) {
    fe.indexes[k].index_file = rec[DFR_INDEXES + 2 * k];
    fe.indexes[k].upkeep = static_cast<char>(rec[DFR_INDEXES + 2 * k + 1]);
  }
  wb->path_entry = rec[DFR_PATH_ENTRY];
  fe.untracked = rq.untracked;
  copy_text(fe.app_id, app_id, sizeof fe.app_id);
  copy_text(fe.company, company, sizeof fe.company);
}

// Where a file's field descriptors go: their table, with room for the end
// mark, and the ends of the record buffer and of the saved values after it
// (0 for a file without a buffer).
struct FieldPlaces {
  FieldDesc* fields = nullptr;
  int count = 0;
  uint32_t buffer_end = 0;
  uint32_t saved_end = 0;
};

// Takes the descriptor table and, for a data file, the record buffer with
// room for the saved values of its tracked fields.
FieldPlaces take_buffers(const uint8_t* rec, WorkBlock* wb) {
  FileEntry& fe = wb->entry;
  FieldPlaces places;
  places.count = get_be16(rec + DFR_FIELD_COUNT);
  places.fields = static_cast<FieldDesc*>(
      alloc_or_stop((places.count + 1) * static_cast<int32_t>(sizeof(FieldDesc))));
  fe.fields = heap_offset(places.fields);
  if (fe.kind == KIND_DATA) {
    const uint16_t saved_size = fe.untracked ? uint16_t{0} : get_be16(rec + DFR_SAVED_SIZE);
    uint8_t* buffer = static_cast<uint8_t*>(alloc_or_stop(int32_t{fe.record_length} + saved_size));
    wb->buffer = heap_offset(buffer);
    places.buffer_end = uint32_t{wb->buffer} + fe.record_length;
    places.saved_end = places.buffer_end + saved_size;
  }
  return places;
}

// Builds the descriptors from the field records that follow the file entry
// at record `from`, and ends the table.
bool take_field_records(int16_t dict, const FileHeader& header, int32_t from,
                        const FileRequest& rq, WorkBlock* wb, const FieldPlaces& places,
                        OpenFailure* failed) {
  uint8_t rec[DICT_RECORD_SIZE];
  int used = 0;
  uint32_t value = wb->buffer;
  uint32_t saved = places.buffer_end;
  for (int32_t r = from + 1; r < header.high_water; ++r) {
    if (note(sys_read(rec, r, DICT_RECORD_SIZE, dict)) != SVC_OK) {
      *failed = OpenFailure{rq.file_number, 3};
      return false;
    }
    if (rec[DFLD_FILE_NUMBER] != wb->entry.file_number) break;
    take_field_record(rec, wb, places.fields, places.count, &used, &value, &saved,
                      places.buffer_end, places.saved_end);
  }
  FieldDesc end{};
  end.field_number = 0xFFFF;
  end.group = FD_END_GROUP;
  end.type = static_cast<char>(0xFF);
  end.length = 0xFF;
  end.track = static_cast<char>(0xFF);
  std::construct_at(places.fields + used, end);
  return true;
}

// Everything the dictionary tells of one requested file, into its work block.
bool describe_file(int16_t dict, const FileHeader& header, const char* app_id,
                   const char* company, FileRequest& rq, WorkBlock* wb, DictCursor* at,
                   OpenFailure* failed) {
  *rq.handle_var = -1;
  uint8_t rec[DICT_RECORD_SIZE];
  if (!read_file_entry(dict, header, rq, at, rec, failed)) return false;
  take_file_entry(rec, rq, app_id, company, wb);
  const FieldPlaces places = take_buffers(rec, wb);
  return take_field_records(dict, header, at->from, rq, wb, places, failed);
}

// Looks up each file's directory in the path table; a file with the same
// path entry as the one before it takes that one's directory.
bool find_directories(const FileRequest* requests, int count, OpenFailure* failed) {
  for (int i = 0; i < count; ++i) {
    open_state.current = i;
    WorkBlock* wb = open_state.blocks[i];
    if (i > 0 && wb->path_entry == open_state.blocks[i - 1]->path_entry) {
      copy_text(wb->directory, open_state.blocks[i - 1]->directory, DIRECTORY_SIZE);
      continue;
    }
    char directory[PATH_RECORD_SIZE];
    int16_t rc = note(path_get(wb->path_entry, directory));
    if (rc != SVC_OK) {
      *failed = OpenFailure{requests[i].file_number, 3};
      return false;
    }
    copy_text(wb->directory, directory, DIRECTORY_SIZE);
  }
  return true;
}

// Opens each data file and enters it in the open-file table under its
// handle.
bool open_data_files(const char* app_id, const char* company, FileRequest* requests, int count,
                     OpenFailure* failed) {
  for (int i = 0; i < count; ++i) {
    open_state.current = i;
    FileRequest& rq = requests[i];
    WorkBlock* wb = open_state.blocks[i];
    char file[DIRECTORY_SIZE + 16];
    xsprintf(file, "%s%4s%2s%02d.DAT", wb->directory, app_id, company, std::abs(rq.file_number));
    int16_t handle = -1;
    int16_t rc = note(sys_open(file, rq.open_mode, &handle));
    if (rc == SVC_OK && (handle < 0 || handle >= MAX_OPEN_FILES)) {
      // The table is indexed by handle: a file it cannot hold is not usable.
      sys_close(handle);
      rc = note(SVC_NO_HANDLES);
    }
    if (rc != SVC_OK) {
      *rq.handle_var = -1;
      *failed = OpenFailure{rq.file_number, 0};
      return false;
    }
    *rq.handle_var = handle;
    open_files[handle] = wb->entry;
    rec_memo_drop(handle);
    index_build(handle);
  }
  return true;
}

}  // namespace

int16_t dict_open_files(const char* app_id, const char* company, FileRequest* requests) {
  const int count = request_count(requests);
  if (count == 0) return 0;
  begin_open(app_id, company, requests, count);

  int16_t dict = -1;
  FileHeader header{};
  if (open_dictionary(app_id, company, &dict, &header) != SVC_OK)
    return dict_open_failed(requests[0].file_number, 2);
  OpenFailure failed;
  DictCursor at;
  for (int i = 0; i < count; ++i) {
    open_state.current = i;
    if (!describe_file(dict, header, app_id, company, requests[i], open_state.blocks[i], &at,
                       &failed)) {
      sys_close(dict);
      return dict_open_failed(failed.file_number, failed.stage);
    }
  }
  sys_close(dict);

  if (!find_directories(requests, count, &failed) ||
      !open_data_files(app_id, company, requests, count, &failed))
    return dict_open_failed(failed.file_number, failed.stage);
  free_blocks();
  return 0;
}

// ---- The work file ------------------------------------------------------------

int16_t wf_report(int16_t which, int16_t code) {
  if (message_line_flag) return code;
  char name[PATH_RECORD_SIZE];
  if (which == 1)
    xsprintf(name, "%s%sFR.DAT", program_block.app_id, program_block.company);
  else if (which == 2)
    xsprintf(name, "%s", PATH_TABLE_NAME);
  else
    wf_name(name, sizeof name, sys_station());
  report_error(WF_PLACE, code, name);
  return code;
}

int16_t wf_path(char* out) {
  out[0] = '\0';
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%s%sFR.DAT", env_dir("AUSER"), program_block.app_id, program_block.company);
  int16_t dict = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &dict);
  if (rc != SVC_OK) {
    wf_name(out, WF_PATH_SIZE, sys_station());
    return wf_report(1, rc);
  }
  FileHeader header{};
  rc = hdr_read(&header, dict);
  if (rc != SVC_OK) {
    sys_close(dict);
    return rc;
  }
  uint8_t trailer[DICT_RECORD_SIZE];
  rc = sys_read(trailer, header.high_water, DICT_RECORD_SIZE, dict);
  sys_close(dict);
  if (rc != SVC_OK) return wf_report(1, rc);
  char directory[PATH_RECORD_SIZE];
  rc = path_get(trailer[DICT_TRAILER_PATH_ENTRY], directory);
  if (rc != SVC_OK) return rc;
  char own[WF_PATH_SIZE];
  wf_name(own, sizeof own, sys_station());
  xsprintf_n(out, WF_PATH_SIZE, "%s%s", directory, own);
  return SVC_OK;
}

void wf_name(char* out, size_t size, int16_t station) {
  xsprintf_n(out, size, "%s%02dWK.DAT", program_block.app_id, station);
}

int16_t wf_create(const void* data, uint16_t length, int16_t* handle_var) {
  char path[WF_PATH_SIZE];
  wf_path(path);
  int16_t rc = sys_create(path, OPEN_EXCLUSIVE, handle_var);
  if (rc != SVC_OK) {
    wf_delete();
    return wf_report(3, rc);
  }
  rc = sys_write(data, 0, length, *handle_var);
  if (rc != SVC_OK) {
    // No work file is left behind, open or not.
    (void)sys_close(*handle_var);
    *handle_var = -1;
    wf_delete();
    return wf_report(3, rc);
  }
  return SVC_OK;
}

int16_t wf_delete() {
  char path[WF_PATH_SIZE];
  int16_t rc = wf_path(path);
  // An empty path counts as all blanks, so nothing is deleted when no path could be built. The
  // result of the delete is ignored; the function returns that of wf_path.
  if (!bytes_all(path, std::strlen(path), ' ')) (void)sys_delete(path);
  return rc;
}

int16_t dict_handle_file_number(int16_t handle) { return file_number_of(handle); }
