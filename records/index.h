// Index keys and search over the B-tree index files of a data file. The
// index file's header, node and key layouts are in records/btree.h.
#pragma once

#include <cstdint>

#include "records/btree.h"

// Result codes of the indexes besides those of the tree.
constexpr int16_t IDX_NOT_OPEN = 12;        // the index file of an IndexRef is not open
constexpr int16_t IDX_NO_FIELD = 35;        // a key field is not in the dictionary
constexpr int16_t IDX_FIND_DAMAGED = -32;   // damaged, or no root
constexpr int16_t IDX_FIND_NONE = -33;      // no key found
constexpr int16_t KEY_PLACE = 53;
constexpr int16_t IDX_FIND_PLACE = 75;

// Modes of idx_find.
constexpr int16_t IDX_FIRST = 0;   // the first key with the prefix
constexpr int16_t IDX_NEXT = 1;    // the smallest key above
constexpr int16_t IDX_PREV = -1;   // the largest key below

// The handle of the first open file (handles 0..19 in order) with the
// application id, file number and company; company "00" matches any. -1
// when none is open.
int16_t open_file_find(const char* app_id, const char* company, int16_t file_number);

// The key of data record `record` for the index into key (KEY_MAX bytes) and
// its length into *key_length_out. A negative record asks for the old key:
// each key field gives its saved copy, except key parts ("P") and fields
// without one, which give their current value. 0, or IDX_NO_FIELD
// (reported; also for a key that would not fit in KEY_MAX bytes).
int16_t key_build(uint8_t* key, int32_t record, int16_t data_handle, int16_t index_handle,
                  uint16_t* key_length_out);

// Keeps a record's keys: which 0..6 one index of the file, -1 all of them
// (only those kept on add and delete); action > 0 inserts the record's key,
// 0 deletes it, < 0 deletes its old key (saved copies). 0 or the first
// failure's code, already reported.
int16_t idx_update(int32_t record, int16_t data_handle, int16_t which, int16_t action);

// Searches the index for key (key_length bytes, the first `significant`
// given, the rest set to 0 here): mode 0 the first key carrying the prefix,
// 1 the next key, -1 the previous one. The record number of the key found,
// whose bytes are copied into key (also when the result is -33), or a
// negative code: -33 none, -32 damaged or no root, minus a file-service code
// when the header cannot be read (-5 for an empty index file).
//
// A step of a walk (mode 1 or -1) first reads the leaf the last search of
// this open index read and answers from it when it still holds key with a
// key after it (before it); otherwise it descends from the root. Either way
// the answer is the one a descent gives on a sound tree.
int32_t idx_find(uint8_t* key, uint16_t significant, int16_t mode, int16_t index_handle);

// Whether an answer of idx_find at or below 0, with the key it left in key
// (key_length bytes), is a damaged key's own record number rather than a
// code: one no code can be (below -32767), one the key itself names, or a
// key of record 0 (answered as none found).
bool idx_key_damaged(int32_t found, const uint8_t* key, uint16_t key_length);

// Forgets the leaf the next step of a walk of this open index would read
// first: that step descends from the root.
void idx_walk_forget(int16_t index_handle);
