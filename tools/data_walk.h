// Reading the records of an open data or index file one by one while
// stations go on working with it: how far a walk may go, and a read that
// waits a while for a record another station holds, never for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tvadm {

// How long a record another station holds is waited for.
constexpr std::chrono::seconds HOLD_WAIT{10};

// The number of the last whole record the file holds (record 0 counts as
// none), at most capacity: the file's real size bounds every walk and every
// write a header number would drive, whatever the number says.
int32_t records_in_file(int16_t handle, int32_t capacity);

// rec_probe_open of a record, waiting up to HOLD_WAIT while another station
// holds it (a put or a delete in progress). Not for ever: the station may
// itself wait for a lock the caller holds, so the record then gives
// SVC_LOCKED and the command says so.
int16_t probe_waiting(int32_t record, int16_t handle);

// Hands records first..last of an open file to each(record, answer), in
// order, until each returns false; answer is what probe(record) gives it (0
// free, REC_LIVE in use, or the failure). The marks are read a chunk at a
// time, with one question a chunk about locks (rec_free_marks_checked):
// probe is called only for a record another station holds, and for every
// record from the first that could not be read that way on (the end of the
// file, a failure), as the walk did record by record.
void each_mark(int16_t handle, int32_t first, int32_t last, const std::function<int16_t(int32_t)>& probe,
               const std::function<bool(int32_t, int16_t)>& each);

// The record read into the file's record buffer (group 2) on the same
// terms; 0 or the read's result.
int16_t get_waiting(int32_t record, int16_t handle);

// The record locked against other stations on the same terms; the lock
// service's last result.
int16_t lock_waiting(int32_t record, int16_t handle);

// A result code of the system in words, its number in brackets: "held by
// another station (result 6)"; "result N" for a code of no known meaning.
std::string code_words(int32_t code);

}  // namespace tvadm
