// The free records of an open data or index file, kept in memory: one bit
// per record, set where the record carries the free mark. The search for a
// free record (rec_add, a split's new node) then goes straight to the
// first free one from where it starts, instead of reading every record in
// use on the way, and takes the same record the record-by-record search
// takes.
//
// The bits are only used while they are known to be exact:
//  - the stations of this machine say how many writes other opens of the
//    file have made (sys_file_others), and that number is the one the bits
//    were last made exact for;
//  - the handle's stamp (sys_handle_stamp) is the one the bits were last
//    made exact for: every write this station makes through the handle
//    changes it, and the code that made the write tells the index what it
//    wrote (noted), or the bits are read again.
// Otherwise, and where the host cannot say what other stations wrote (a
// network file system), they are read again from the file, or not used at
// all. Every record the bits name is still looked at before it is taken.
#pragma once

#include <cstdint>

#include "records/dict.h"

// Makes the handle's bits exact (reading the file when they may not be),
// for a file of the header's capacity; false when they cannot be used: the
// caller searches record by record. Called with record 0 held.
bool free_index_ready(int16_t handle, const FileHeader& header);
// The first record in [from, last] the bits hold free, or 0 when none;
// free_index_ready must have answered true under the same hold.
int32_t free_index_next(int16_t handle, int32_t from, int32_t last);
// The records the file held when the bits were read: records past them
// are past the end of the file.
int32_t free_index_records(int16_t handle);
// After a write of this station through the handle: record now holds
// image (length bytes; record_length of the file), and nothing else
// changed. The bits stay exact.
void free_index_noted(int16_t handle, int32_t record, const uint8_t* image, uint16_t length);
// After a write of this station of record 0 alone (the header).
void free_index_header_written(int16_t handle);
// After a write through the handle whose outcome is not known: the bits
// are read again before they are used.
void free_index_forget(int16_t handle);
