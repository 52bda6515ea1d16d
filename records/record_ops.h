// Record operations: whole records between an open data file and its record
// buffer, with the file's header and indexes kept in step. Several stations
// add, delete, read and rewrite records of the same files at once; additions
// and deletions are serialised by a lock on record 0, and each record being
// added is locked while it is written.
//
// The header numbers of a data file (record 0, records/dict.h):
//   next_free     where the search for a free record starts; n + 1 after
//                 record n is added, n after a record n below it is deleted
//   record_count  records in use; an addition is refused at capacity
//   capacity      the highest usable record number
//   high_water    the highest record in use; lowered past the free records
//                 below it when the highest record is deleted
#pragma once

#include <cstdint>

#include "records/dict.h"

// Modes of rec_op (only the low byte of the mode counts).
constexpr char REC_ADD = 'A';
constexpr char REC_DELETE = 'D';
constexpr char REC_GET = 'G';         // waits while another station holds the record
constexpr char REC_GET_NOWAIT = 'g';  // a held record gives SVC_LOCKED, silently
constexpr char REC_PUT = 'P';         // rebuilds the keys whose fields changed
constexpr char REC_PUT_KEYS = 'p';    // inserts every key, deletes none

// Result codes besides those of the file services and the indexes.
constexpr int16_t REC_FULL = 31;        // no free record
constexpr int16_t REC_BAD_NUMBER = 34;  // invalid record number
constexpr int16_t REC_NO_FIELD = 35;    // the group (add, delete) or a key field (put) is missing
constexpr int16_t REC_NO_GROUP = 36;    // the group is missing (get, put)
constexpr int16_t REC_PLACE = 58;

// group 1 (record 0, the control record) or 2 (data records); *record_number
// is read by every mode and receives the new record's number from "A" (minus
// the code when no record could be taken). 0 or a result code, reported
// where it was met; the "g" lock result is not reported.
int16_t rec_op(int16_t group, int32_t* record_number, int16_t handle, int16_t mode);

// Lock or unlock one record of an open file (its record length). rec_lock
// gives the lock service's result (0, or SVC_LOCKED when another station
// holds it); rec_unlock always 0.
int16_t rec_lock(int32_t record, int16_t handle);
int16_t rec_unlock(int32_t record, int16_t handle);

// Locks record 0, retrying at once while another station holds it; the last
// lock result.
int16_t hdr_lock_wait(int16_t handle);

// Writes the header into the first 16 bytes of record 0 and unlocks record
// 0 whatever happened. 0, or the reported write result.
int16_t hdr_write(const FileHeader* header, int16_t handle);

// Finds a free record from next_free on, wrapping once to record 1; free
// records other stations hold are passed over, and the one found is not
// locked (the caller holds record 0, so no station adds or deletes). The
// record's number, or minus a result code (REC_FULL reported; the rest not).
int32_t rec_alloc(const FileHeader* header, int16_t handle);

// Watching the changes rec_op makes, for a journal of them kept above the
// record manager (registered by the program that keeps one; none by default).
// before: called once a change is decided and before its first write, with
// the record's number and
//   'P'/'p' a rewrite: image = the record as it stands (the before-image)
//   'D'     a deletion: image = the record as it stands
//   'A'     an addition: image = what is about to be written there
// A non-zero result refuses the change: nothing is written, rec_op returns
// that code. after: called when a watched change ends, with its result
// (0: done; otherwise the record is as it was).
using RecChangeBefore = int16_t (*)(int16_t handle, int32_t record, char mode, const uint8_t* image,
                                    uint16_t length);
using RecChangeAfter = void (*)(int16_t handle, int32_t record, char mode, int16_t result);
void rec_watch_changes(RecChangeBefore before, RecChangeAfter after);

// A memo of the records read and written through one open data file, for a
// caller that holds the right to them for a while (a station's held pay
// and its lines, the code records a pay reads): while it is kept, a record
// read again is taken from the memo, with no transfer and no question to
// the host, and a rewrite of a record it holds writes without asking about
// locks (they were asked about when the record was first read or written);
// an addition, rewrite or deletion through rec_op or rec_add_at keeps it as
// the file is. A change another station makes to a memoised
// record is not seen until the memo is dropped. Kept from rec_memo_keep
// (which starts it empty) to rec_memo_drop; a handle opened anew starts
// without one.
void rec_memo_keep(int16_t handle);
void rec_memo_drop(int16_t handle);
// True when the memo holds the record (it was read or written while kept).
bool rec_memo_holds(int32_t record, int16_t handle);

// The record into the group's image when it is in use, with one read (as
// rec_probe_open, then "G" for a record in use): REC_LIVE, 0 for a free
// record and SVC_LOCKED for one another station holds (the image is then
// left as it was), or what the read gave; nothing is reported. A record the
// memo holds is taken from it.
int16_t rec_get_live(int16_t group, int32_t record, int16_t handle);

// Recounts the data file's header from its records, with record 0 held so
// that no station adds or deletes meanwhile: record_count, high_water, and
// next_free at or below the lowest free record. 0, or the reported failure.
int16_t rec_recount_header(int16_t handle);

// Adds the record buffer's record at a chosen number, when that record is
// free: as "A" but without the search. 0; REC_LIVE (not reported) when the
// record is in use or held by another station; or the reported failure.
int16_t rec_add_at(int16_t group, int32_t record, int16_t handle);

// Reports code with place REC_PLACE and the file's name unless a message is
// showing; returns code.
int16_t rec_report(int16_t code, int16_t handle);

// The pause between two attempts at a record or header another station
// holds; the processor is given away meanwhile.
void rec_pause();

// The start of an open data file's record buffer, where the record of every
// group lies; nullptr for a file without one.
uint8_t* rec_buffer(int16_t handle);
