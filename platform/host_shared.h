// The summary of the stations of one machine: per file, how many opens of
// it hold region locks and how many changes have been made to it, in a
// small file mapped by every station that works in the file's directory
// ("TVSHARE.SHM"). A write is counted before its bytes change, and an open
// is counted among those holding locks before it asks for its first one
// and counted out only after its last is gone. A read or write then asks the host about locks only
// when another open holds some lock on the file, and a reader can tell
// whether anybody wrote the file between two looks without asking the
// host at all. Nothing outside platform/ includes it.
//
// The summary is kept only where every station that opens the file keeps
// it too. On a file system that other machines reach (NFS, SMB, ...), and
// wherever the table cannot be used, an open keeps none; the two kinds of
// opens are kept apart by two lease bytes beyond the sharing lock: an open
// that keeps the summary holds a shared lock on LEASE_KEEPS, one that
// keeps none on LEASE_BLIND. An open that keeps it gives it up when it
// finds a blind open; a blind open is refused (sharing violation) while
// opens that keep it are there.
//
// TVSHARE.SHM (native byte order and alignment: it is never carried to
// another machine and lives only as long as the stations that map it):
//
//  OFFSET  SIZE  FIELD
//       0     8  magic "TVSHARE1"
//       8     4  layout version (1)
//      12     4  station slots (kSlots)
//      16     4  file entries (kFiles)
//      20     4  size of a file entry (kEntrySize)
//      64  8*kSlots  station slots: state (4; 0 free, 1 taken), process id (4)
//    4096  kEntrySize*kFiles  file entries:
//            0  8  st_dev of the file
//            8  8  st_ino
//           16  4  in use (1)
//           20  4  opens of the file, all stations
//           24  8  changes: writes, all stations
//           32  4  opens holding region locks, all stations
//           36  4  (zero)
//           40  2*kSlots  opens of the file per station slot
//     40+2*kSlots  2*kSlots  opens holding locks per station slot
//
// Byte locks on the table file: byte 0 guards the claiming and clearing of
// entries and slots; byte 1 + slot is held by the station in the slot for
// as long as it lives, so that a station killed while counted is found out
// (its lock is gone) and its counts are taken away again by the next
// station that starts. Children the station made since it attached the
// table hold the lock too (they have copies of its descriptor) and count
// their copies of its opens in its slot: a station with children lets its
// slot go as a killed one does, to be cleared once they are gone.
#pragma once

#include <cstdint>
#include <string>

namespace host_shared {

constexpr uint32_t kSlots = 256;
constexpr uint32_t kFiles = 512;
constexpr uint32_t kEntrySize = 40 + 4 * kSlots;
constexpr uint64_t kEntriesAt = 4096;
constexpr uint64_t kTableSize = kEntriesAt + uint64_t{kEntrySize} * kFiles;
constexpr char kTableName[] = "TVSHARE.SHM";
// Directories whose tables one process keeps at a time.
constexpr int kTables = 32;

// One open's place in the summary (kept in the handle's slot).
struct Use {
  int table = -1;  // the attached table, -1: the open keeps no summary
  uint32_t serial = 0;  // the table's attachment
  int32_t entry = -1;
  uint32_t epoch = 0;          // the process's fork count when it was counted
  bool holds = false;          // counted among the opens holding locks
  uint64_t own_changes = 0;    // changes this open has counted
};

// Counts the open of a regular file (fd, host path, the file's st_dev and
// st_ino) when keeps is true and
// the table of its directory can be used, and takes the lease that fits.
// 0 when the open may go on (use->table >= 0 when it keeps the summary);
// -1 when it must be refused: it keeps none, and opens that keep it are
// there. *calls grows by the host calls made.
int open_use(int fd, const std::string& path, uint64_t dev, uint64_t ino, bool keeps, Use* use,
             int64_t* calls);
// After the descriptor is closed.
void close_use(Use* use);
// Before a lock is asked for by an open that holds none.
void begin_holding(Use* use);
// After a lock is released or refused and the open holds none any more.
void end_holding(Use* use);
// After a write through the open.
void wrote(Use* use);
// True when the open keeps the summary: *others_hold whether any other
// open holds a lock on the file now, *others_writes how many writes
// other opens have made to it in all.
bool look(Use* use, bool* others_hold, uint64_t* others_writes);

// Every table let go, as the process ends (safe in a signal handler):
// called by the exit path, and at exit.
void release_all();

}  // namespace host_shared
