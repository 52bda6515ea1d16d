// The file dictionary and the open-file table: how an application's files
// are described, found and opened, and the conventions every file of the
// record manager shares.
//
// Every record-manager file is an array of fixed-length records; record n
// starts at byte n x record length. Binary numbers are big-endian (doubles
// are the one exception, little-endian). Record 0 starts with the header:
//
//  FileHeader (16 bytes, four big-endian signed 32-bit numbers)
//  OFFSET SIZE  FIELD
//       0    4  next_free     where the search for a free record starts
//       4    4  record_count  records (index files: nodes) in use
//       8    4  capacity      highest usable record number
//      12    4  high_water    highest record number in use; in the
//                             dictionary the number of its trailer
//
// A record whose first six bytes are 0xFF is free. A record beyond the end
// of a file reads short and never counts as free, so a file holds all its
// records up to capacity, the unused ones marked free.
//
// The dictionary "%s%4s%2sFR.DAT" (AUSER prefix, application id, company):
// 148-byte records; record 0 the header (only high_water is used), records
// 1..high_water in ascending order of their first two bytes (file number,
// group byte, unsigned), the trailer last.
//
//  DictFileRecord (group byte 0), one per file
//  OFFSET SIZE  FIELD
//       0    1  file number 1..99
//       1    1  0
//       2    2  record length (index files: node length)
//       4   16  the file's name, for the administrator
//      20    2  number of field entries in the file's field records
//      24    2  size of the saved-copy area (kind "M")
//      28    1  path-table entry of the file's directory
//      31    1  kind: "M" data file with a record buffer; other: no buffer
//      34   14  seven IndexRef pairs: index file number (0 or 0xFF ends
//               the list), upkeep letter
//
//  DictFieldRecord (group byte 1 or more), after its file's DictFileRecord
//  OFFSET SIZE  FIELD
//       0    1  file number
//       1    1  group: 1 the layout of record 0, 2 the data records (an
//               index file lists its key fields in group 1)
//       2    1  0: the fields start again at the beginning of the buffer;
//               other: they continue the previous record's layout
//       4  138  up to 23 FieldEntry items of 6 bytes
//     146    2  number of entries used; above 23 counts as 23
//
//  FieldEntry (6 bytes)
//       0    2  field number
//       2    1  key code: "P" or "S" gives the field a saved copy
//       3    1  type letter
//       4    1  length in bytes
//       5    1  not used
//
//  DictTrailer (the last record): byte 28 is the path-table entry of the
//  directory of the stations' work files.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Conventions of every record-manager file -----------------------------
constexpr uint16_t FILE_HEADER_SIZE = 16;
constexpr int FH_NEXT_FREE = 0;
constexpr int FH_RECORD_COUNT = 4;
constexpr int FH_CAPACITY = 8;
constexpr int FH_HIGH_WATER = 12;

constexpr uint8_t FREE_MARK = 0xFF;  // in each of the first FREE_MARK_SIZE bytes
constexpr uint16_t FREE_MARK_SIZE = 6;

// rec_probe: the record is in use.
constexpr int16_t REC_LIVE = 14;

// ---- The dictionary -------------------------------------------------------
constexpr uint16_t DICT_RECORD_SIZE = 148;
constexpr int DFR_FILE_NUMBER = 0;
constexpr int DFR_GROUP = 1;
constexpr int DFR_RECORD_LENGTH = 2;
constexpr int DFR_NAME = 4;
constexpr int DFR_NAME_SIZE = 16;
constexpr int DFR_FIELD_COUNT = 20;
constexpr int DFR_SAVED_SIZE = 24;
constexpr int DFR_PATH_ENTRY = 28;
constexpr int DFR_KIND = 31;
constexpr int DFR_INDEXES = 34;
constexpr int DFLD_FILE_NUMBER = 0;
constexpr int DFLD_GROUP = 1;
constexpr int DFLD_CONTINUES = 2;
constexpr int DFLD_ENTRIES = 4;
constexpr int DFLD_ENTRY_COUNT = 146;
constexpr int DFLD_MAX_ENTRIES = 23;
constexpr int FIELD_ENTRY_SIZE = 6;
constexpr int FE_NUMBER = 0;
constexpr int FE_KEY_CODE = 2;
constexpr int FE_TYPE = 3;
constexpr int FE_LENGTH = 4;
constexpr int DICT_TRAILER_PATH_ENTRY = 28;

constexpr int INDEX_REF_COUNT = 7;
constexpr char KIND_DATA = 'M';

// Place and code of a dictionary failure.
constexpr int16_t DICT_PLACE = 102;
constexpr int16_t DICT_NOT_FOUND = 37;
constexpr int16_t DICT_NO_DIRECTORY = 39;

// ---- Record-manager types ---------------------------------------------------
constexpr int MAX_OPEN_FILES = 20;

struct FileHeader {
  int32_t next_free;
  int32_t record_count;
  int32_t capacity;
  int32_t high_water;
};

struct IndexRef {
  uint8_t index_file;  // 0 or 0xFF ends the list
  char upkeep;         // "P" or "S": kept on add and delete
};

// One entry of open_files. Everything of an open file that lives on the heap
// is named by its heap offset (heap_at/heap_offset); 0 means none.
struct FileEntry {
  uint16_t record_length;
  uint8_t file_number;  // 0: the entry is not in use
  uint8_t untracked;
  uint16_t fields;  // heap offset of the FieldDesc array
  char app_id[5];
  char company[3];
  char kind;
  IndexRef indexes[INDEX_REF_COUNT];
};

// One per field entry of the dictionary, in dictionary order, followed by a
// terminator whose group is FD_END_GROUP.
struct FieldDesc {
  uint16_t field_number;  // terminator 0xFFFF
  uint8_t group;          // terminator 0xFF
  char type;              // terminator 0xFF
  uint16_t value;         // heap offset in the record buffer (kind "M")
  uint16_t saved;         // heap offset of the saved copy, 0 for none
  uint8_t length;         // terminator 0xFF
  char track;             // "X" none, "P" key part, "N" unchanged, "Y" changed
};
constexpr uint8_t FD_END_GROUP = 0xFF;

extern FileEntry open_files[MAX_OPEN_FILES];

// A program's list of files, ended by an entry whose file_number is 0. A
// negative file number marks an optional file.
struct FileRequest {
  int16_t file_number;
  uint8_t untracked;
  uint8_t open_mode;    // OPEN_SHARED or OPEN_EXCLUSIVE
  int16_t* handle_var;  // receives the handle, -1 while not open
};

// The file number of the file open on handle, 0 for none (the lock names
// of the services, through records_install).
int16_t dict_handle_file_number(int16_t handle);
void hdr_decode(const uint8_t* bytes, FileHeader* header);
void hdr_encode(const FileHeader& header, uint8_t* bytes);

// ---- The dictionary and open files --------------------------------------------
// Opens every requested file (see the request list above). 0 when all are
// open, -1 after a reported failure of an optional file, or the dictionary's
// failing result when the first request is optional and the dictionary
// cannot be opened or its header read. A failure of a required file chains
// to "P00" and does not return.
int16_t dict_open_files(const char* app_id, const char* company, FileRequest* requests);
// The failure path of dict_open_files (stage 0 data file open, 1 missing
// dictionary entry, 2 dictionary open or header, 3 dictionary read or
// directory lookup); works on the open in progress.
int16_t dict_open_failed(int16_t file_number, int16_t stage);
// The result of the latest file service of the latest dict_open_files (the
// reason a failed open gives; -1 a directory not in the path table).
int16_t dict_last_result();

// Reads the 16 header bytes of record 0 into host order. 0, or the read's
// result after reporting it with place 72.
int16_t hdr_read(FileHeader* header, int16_t handle);

// Binary search of records first..last, ascending in the key_length bytes at
// key_offset. The record number found (left in buffer), 0 when none (reported
// with place and not_found_code), or minus the code of a failed read.
int32_t sorted_find(int32_t first, int32_t last, const void* key, uint16_t key_length,
                    void* buffer, uint16_t record_length, uint16_t key_offset, int16_t handle,
                    int16_t place, int16_t not_found_code);

// 0 when the record starts with the free mark, REC_LIVE when not, else the
// failed seek's or read's code (SVC_SHORT beyond the end of the file).
int16_t rec_probe(int32_t record, uint16_t record_length, int16_t handle);
// As rec_probe without asking whether another station holds the record: for
// records no station locks (index nodes, under the index's record 0).
int16_t rec_probe_no_lock_check(int32_t record, uint16_t record_length, int16_t handle);
int16_t rec_probe_open(int32_t record, int16_t handle);

// Which records of the run first .. first + count - 1 of an open file are
// free: for each record the answer rec_probe_no_lock_check gives it, with
// the file's record length, but read a chunk of records at a time. One
// transfer (at most 65,535 bytes, from the start of a chunk's first record
// to the end of its last record's mark) answers every record of the chunk,
// so that a scan pays one transfer, and on a mapped file one fault guard,
// per chunk instead of per record.
//   is_free  count bytes: is_free[i] is 1 when record first + i carries the
//            free mark, 0 when it is in use; left as it was past *looked
//   looked   how many records of the run, from first on, were answered
// 0 when the whole run was answered (*looked == count; a count below 1
// answers nothing). Otherwise the run stops at the first record not
// answered, with what the probe gives that record: SVC_SHORT where the
// run reaches past the end of the file (its mark does not lie inside it),
// SVC_DISK_FULL where a record lies past what a 32-bit position reaches
// (or its number past INT32_MAX), or the code of a failed seek or read.
// SVC_BAD_HANDLE when handle is not an open file.
int16_t rec_free_marks(int16_t handle, int32_t first, int32_t count, uint8_t* is_free, int32_t* looked);
// As rec_free_marks for rec_probe_open's answers: each chunk asks once
// whether another station holds any of its records, and a chunk where one
// is held is answered record by record up to it: SVC_LOCKED then stops the
// run at the first record held.
int16_t rec_free_marks_checked(int16_t handle, int32_t first, int32_t count, uint8_t* is_free,
                               int32_t* looked);

// "%s%s%02d.DAT" of an open file, in one shared static buffer.
const char* data_file_name(int16_t handle);

// The open file's descriptors (terminated), or nullptr when it has none.
FieldDesc* dict_fields(int16_t handle);
// The first of the open file's descriptors, in their order, of the group
// (0: any) with the field number (0: any); nullptr when none is. Answered
// from an index of the list kept with the open-file entry, in the same time
// however long the list is.
FieldDesc* dict_field_find(int16_t group, uint16_t field_number, int16_t handle);
// Where a descriptor's value or saved copy lies; nullptr for none.
uint8_t* fd_value(const FieldDesc* fd);
uint8_t* fd_saved(const FieldDesc* fd);
// True when handle names an entry filled by dict_open_files.
bool dict_entry_valid(int16_t handle);
// The record length of the entry under handle; 0 for a handle outside the
// table.
inline uint16_t open_record_length(int16_t handle) {
  return handle >= 0 && handle < MAX_OPEN_FILES ? open_files[handle].record_length : uint16_t{0};
}
// Forgets every entry (chaining; the heap they point into goes with it).
void open_files_clear();

// ---- The station's work file --------------------------------------------------
constexpr int WF_PATH_SIZE = 80;
// out (WF_PATH_SIZE bytes): the directory of the work files and
// "%s%02dWK.DAT" (application id, station number).
int16_t wf_path(char* out);
// The work file's own name of a station, without its directory:
// "%s%02dWK.DAT" (application id, station number), into out (size bytes).
void wf_name(char* out, size_t size, int16_t station);
int16_t wf_create(const void* data, uint16_t length, int16_t* handle_var);
int16_t wf_delete();
// Reports code with place 96 and the file that failed (1 the dictionary,
// 2 the path table, 3 the work file) unless a message is showing; returns code.
int16_t wf_report(int16_t which, int16_t code);
