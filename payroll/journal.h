// The calculation's rollback journal: each pay is calculated completely or
// not at all, whatever point its station dies at.
//
// Before the first change of a pay, the station writes the pay's number into
// its slot of the company's station table; before each change of the pay
// file or the line file it writes what is needed to undo it into its
// journal (the record as it stood before its first rewrite or deletion, the
// record an addition takes). Marking the pay calculated and clearing the
// slot end the pay. A station that finds a slot naming a pay while the
// station's own lock in the table is free (locks end with their process)
// puts that pay back from the journal before it takes the pay: records the
// dead station added are deleted, records it deleted are added again, the
// rest get their earlier bytes, each through the record manager under the
// same locks as the run, so that other stations may keep working.
//
// One file per company, "%s%s.JNL" (app id, company) in the directory of
// the stations' work files, holds the station table and each station's
// journal in an area of its own: a run has one file handle to spare for it
// (the payroll files, the work file and the message file take the rest).
// It is removed when the last station ends its run with no pay in doubt.
//
//  OFFSET              SIZE  CONTENT
//       0               512  station table: 32 slots of 16 bytes; the file
//                           is made empty, and a slot beyond its end is free
//    1023                 1  held by a station that ends its run, from its last
//                           look at the table until it has closed the file
//    1024                32  station s holds byte 1024 + s locked while it runs
//   65536 + s * 8 MiB 8 MiB  station s's journal
//
//  Slot of station s, at byte 16 * s
//  OFFSET SIZE  FIELD
//       0    4  pay     record number of the pay in progress, 0 none (BE)
//       4    4  generation of that pay's entries; kept after the pay, so
//                that each pay of the station has a generation of its own
//       8    1  run     'R' while the station runs a calculation, else 0
//       9    7  -       zeros
//
//  Journal: entries of entry_size bytes (a power of two, 64 to 32768, the
//  first that holds 32 bytes and the longer of a pay and a line record);
//  entry n at byte 65536 + s * 8 MiB + n * entry_size. Entry 0 opens each
//  pay's entries, which end at the first entry of another generation or
//  with a wrong check sum.
//  OFFSET SIZE  FIELD
//       0    4  generation (BE)
//       4    4  check sum, FNV-1a over bytes 8 to entry_size - 1 (BE)
//       8    1  kind    'H' opening, 'B' before-image of a rewrite,
//                       'D' deletion about to be made (the record as it stood),
//                       'd' that deletion done, 'A' addition about to be
//                       made (what goes into the record), 'a' done,
//                       'n' the change announced last was not made
//       9    1  file number (13 pays, 14 lines)
//      10    2  length of the image at 32 (BE)
//      12    4  record number (BE)
//      16    2  'H': entry_size (BE)
//      18    1  'H': station
//      19   13  zeros
//      32    n  image
#pragma once

#include <cstdint>

// jr_pay_check: another station that is alive has the pay in progress.
constexpr int16_t JR_PASS_BY = 1;
// jr_pay_check: a dead station's pay was put back; read the pay again.
constexpr int16_t JR_RECOVERED = 2;

// At the start of a run, with the payroll files open: the station table
// opened (made when missing), the station's lock taken, every journal of a
// dead station recovered (this station's own included), the station's
// journal made. 0, or the reported reason the run cannot start.
int16_t jr_run_begin();
// At the end of a run: the station's journal deleted, its slot cleared and
// its lock released. A pay still in doubt (its rollback failed) keeps the
// journal and the slot for the next run to recover.
// 0, or the failure of that last write (nothing is then in doubt: the next
// run clears the slot).
int16_t jr_run_end();
// With the pay held, before it is calculated: 0, JR_PASS_BY or JR_RECOVERED.
int16_t jr_pay_check(int32_t pay);
// Opens the pay's journal; from here on, every change rec_op makes to the
// pay and line files is journaled first. 0, or the reported failure (the
// pay must not be calculated).
int16_t jr_pay_begin(int32_t pay);
// The pay is marked: its slot is cleared. 0, or the failure (the pay is
// then still in doubt and is put back by jr_pay_rollback).
int16_t jr_pay_commit();
// Puts the pay back as it was before jr_pay_begin. 0 when it is; otherwise
// the pay stays in doubt for the next run's recovery.
int16_t jr_pay_rollback();
// The first failure met since jr_pay_begin while journaling (0 none).
int16_t jr_fault();

// For tvadm: recover every dead station's journal of the open payroll files
// (without a run of this station); the number of pays put back, or minus a
// result code.
int32_t jr_recover_all();
// For tvadm check: the stations whose slot names a pay in progress, into
// stations/pays (up to 32 each); how many. alive[s] says the station's lock
// is held.
int jr_in_doubt(int16_t* stations, int32_t* pays, bool* alive);

// Back to the start-of-process state (tests, program start).
void jr_reset();
