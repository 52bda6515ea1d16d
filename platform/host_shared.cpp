// The summary of the stations of one machine (host_shared.h): attaching a
// directory's table, the station slots and their clearing, the file
// entries and the counts every open keeps in them.
#include "platform/host_shared.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host_internal.h"

namespace host_shared {
namespace {

constexpr char kMagic[8] = {'T', 'V', 'S', 'H', 'A', 'R', 'E', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kSlotsAt = 64;
static_assert(kSlotsAt + 8 * kSlots <= kEntriesAt, "the slots end before the entries");
static_assert(kEntrySize % 8 == 0, "entries keep their 8-byte counts aligned");

// Beyond the sharing lock (1 << 40) of every open.
constexpr off_t kLeaseKeeps = host_internal::kShareLockByte + 1;
constexpr off_t kLeaseBlind = host_internal::kShareLockByte + 2;
// A blind open waits this many times 1 ms for opens that keep the summary
// and are about to give it up.
constexpr int kBlindTries = 50;

// Entry fields.
constexpr uint64_t E_DEV = 0;
constexpr uint64_t E_INO = 8;
constexpr uint64_t E_USED = 16;
constexpr uint64_t E_OPENS = 20;
constexpr uint64_t E_CHANGES = 24;
constexpr uint64_t E_HOLDING = 32;
constexpr uint64_t E_SLOT_OPENS = 40;
constexpr uint64_t E_SLOT_HOLDS = 40 + 2 * kSlots;

struct Table {
  bool attached = false;
  dev_t file_dev = 0;  // the table file mapped
  ino_t file_ino = 0;
  int fd = -1;
  uint8_t* base = nullptr;
  uint32_t slot = 0;
  int uses = 0;  // this process's opens counted in it
  uint32_t serial = 0;  // which attachment of the place in tables it is
  // The fork count when it was attached: a table a child inherited is its
  // parent's (the slot, and the lock that keeps it, are the parent's), so
  // the child's own opens attach tables of their own.
  uint32_t epoch = 0;
  uint32_t forks = 0;  // forks_made when it was attached
  char path[4096] = {};  // the table file's host path
};

Table tables[kTables];
uint32_t attachments = 0;
// Counts the forks this process came through: a use counted before the
// last one is counted again (the child's copy of an open is an open of
// its own).
std::atomic<uint32_t> fork_epoch{1};
bool fork_watched = false;

// Counts the children this process has made: each has a copy of the
// descriptor of every table attached before it, and with it the lock that
// keeps the table's slot, and of every open counted in the slot.
std::atomic<uint32_t> forks_made{0};

void on_fork_child() { fork_epoch.fetch_add(1); }
void on_fork_parent() { forks_made.fetch_add(1); }

void detach(Table& t);
bool exit_watched = false;

template <typename T>
std::atomic_ref<T> at(uint8_t* base, uint64_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

uint8_t* entry_of(const Table& t, int32_t entry) {
  return t.base + kEntriesAt + uint64_t{kEntrySize} * static_cast<uint32_t>(entry);
}

bool byte_lock(int fd, off_t at_byte, short type, bool wait, int64_t* calls) {
  struct flock fl = host_internal::one_byte(type, at_byte);
  ++*calls;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether another open holds a lock on at_byte of fd.
bool byte_held(int fd, off_t at_byte, int64_t* calls) {
  struct flock fl = host_internal::one_byte(F_WRLCK, at_byte);
  ++*calls;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Takes away what a station that is gone still counts in slot s (the
// table's guard byte held).
void clear_slot(Table& t, uint32_t s) {
  for (uint32_t e = 0; e < kFiles; ++e) {
    uint8_t* entry = entry_of(t, static_cast<int32_t>(e));
    const uint16_t holds = at<uint16_t>(entry, E_SLOT_HOLDS + 2 * s).exchange(0);
    const uint16_t opens = at<uint16_t>(entry, E_SLOT_OPENS + 2 * s).exchange(0);
    if (holds != 0) at<uint32_t>(entry, E_HOLDING).fetch_sub(holds);
    if (opens != 0) at<uint32_t>(entry, E_OPENS).fetch_sub(opens);
  }
  at<uint32_t>(t.base, kSlotsAt + 8 * s + 4).store(0);
  at<uint32_t>(t.base, kSlotsAt + 8 * s).store(0);
}

// Every slot whose station is gone is cleared (guard byte held).
void clear_dead_slots(Table& t, int64_t* calls) {
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (s == t.slot || at<uint32_t>(t.base, kSlotsAt + 8 * s).load() == 0) continue;
    // The lock is granted only when no station holds the slot.
    if (!byte_lock(t.fd, 1 + static_cast<off_t>(s), F_WRLCK, false, calls)) continue;
    clear_slot(t, s);
    (void)byte_lock(t.fd, 1 + static_cast<off_t>(s), F_UNLCK, false, calls);
  }
}

// Whether st is the table file t mapped.
bool same_file(const Table& t, const struct stat& st) { return st.st_dev == t.file_dev && st.st_ino == t.file_ino; }

bool layout_matches(const uint8_t* base) {
  uint32_t v[4];
  std::memcpy(v, base + 8, sizeof v);
  return std::memcmp(base, kMagic, sizeof kMagic) == 0 && v[0] == kVersion && v[1] == kSlots &&
         v[2] == kFiles && v[3] == kEntrySize;
}

// Maps and joins the table of the directory (guard byte taken and given
// back here); false when it cannot be used.
bool attach(Table& t, const std::string& dir, int64_t* calls) {
  const std::string path = dir + "/" + kTableName;
  if (path.size() >= sizeof t.path) return false;
  int fd = -1;
  bool ok = false;
  struct stat st {};
  for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
    ++*calls;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    if (!byte_lock(fd, 0, F_WRLCK, true, calls)) {
      close(fd);
      return false;
    }
    // The last station of the directory may have removed the file between
    // the open and the lock.
    *calls += 2;
    ok = host_internal::still_named(fd, path, &st) && S_ISREG(st.st_mode);
    if (!ok) close(fd);
  }
  if (!ok) return false;
  std::memcpy(t.path, path.c_str(), path.size() + 1);
  // A table made now, or left half made by a station that ended while it
  // made it, is all zeros (guard byte held by its maker until it is whole).
  const bool fresh = ok && st.st_size == 0;
  if (fresh) {
    // Every block given now: a page of a mapping that the disk has no
    // room for would fault when it is first touched.
    ++*calls;
    ok = posix_fallocate(fd, 0, static_cast<off_t>(kTableSize)) == 0;
    if (!ok) {
      ++*calls;
      (void)ftruncate(fd, 0);
    }
  } else if (ok) {
    ok = static_cast<uint64_t>(st.st_size) == kTableSize;
  }
  void* map = MAP_FAILED;
  if (ok) {
    ++*calls;
    map = mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED;
  }
  auto* base = ok ? static_cast<uint8_t*>(map) : nullptr;
  if (ok && !layout_matches(base)) {
    bool zero = true;
    for (uint64_t i = 0; i < kTableSize && zero; ++i) zero = base[i] == 0;
    if (zero) {
      const uint32_t v[4] = {kVersion, kSlots, kFiles, kEntrySize};
      std::memcpy(base + 8, v, sizeof v);
      std::memcpy(base, kMagic, sizeof kMagic);
    }
    ok = zero;
  }
  t.fd = fd;
  t.base = base;
  t.slot = kSlots;  // none yet
  if (ok) {
    // The slots of stations that are gone first, so that they are taken
    // again; then a free slot of our own, held for as long as the process
    // lives.
    clear_dead_slots(t, calls);
    ok = false;
    for (uint32_t s = 0; s < kSlots && !ok; ++s) {
      if (at<uint32_t>(base, kSlotsAt + 8 * s).load() != 0) continue;
      if (!byte_lock(fd, 1 + static_cast<off_t>(s), F_WRLCK, false, calls)) continue;
      at<uint32_t>(base, kSlotsAt + 8 * s + 4).store(static_cast<uint32_t>(getpid()));
      at<uint32_t>(base, kSlotsAt + 8 * s).store(1);
      t.slot = s;
      ok = true;
    }
  }
  (void)byte_lock(fd, 0, F_UNLCK, false, calls);
  if (!ok) {
    if (base != nullptr) munmap(base, kTableSize);
    close(fd);
    t = Table();
    return false;
  }
  t.attached = true;
  t.serial = ++attachments;
  t.epoch = fork_epoch.load();
  t.forks = forks_made.load();
  t.file_dev = st.st_dev;
  t.file_ino = st.st_ino;
  return true;
}

// A table let go (its place wanted, or the process ending): its slot's
// lock goes with the descriptor. When no other station is there either,
// the file goes too, so that a directory keeps no table while
// nobody works in it: a station attaching meanwhile finds the name no
// longer leads to the file it opened, and makes a new one.
void detach(Table& t) {
  int64_t calls = 0;
  const bool own = t.epoch == fork_epoch.load();
  // A child made since the table was attached may still live, holding the
  // slot's lock through its copy of the descriptor and mapping, and locks
  // through its copies of the opens counted in the slot (its own count of
  // them goes there too): the slot is then let go as a killed station's
  // is, and cleared below only when no child holds it any more. Otherwise
  // the child's locks would be counted nowhere, or in a table removed.
  const bool shared = own && t.forks != forks_made.load();
  if (shared) {
    // The mapping holds the descriptor's locks as long as the descriptor.
    munmap(t.base, kTableSize);
    close(t.fd);
    t.base = nullptr;
    t.fd = open(t.path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    struct stat opened {};
    void* map = MAP_FAILED;
    if (t.fd >= 0 && fstat(t.fd, &opened) == 0 && same_file(t, opened))
      map = mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, t.fd, 0);
    if (map != MAP_FAILED) {
      t.base = static_cast<uint8_t*>(map);
    } else if (t.fd >= 0) {
      close(t.fd);
      t.fd = -1;
    }
  }
  if (own && t.base != nullptr && byte_lock(t.fd, 0, F_WRLCK, true, &calls)) {
    const uint32_t ours = t.slot;
    t.slot = kSlots;
    clear_dead_slots(t, &calls);
    t.slot = ours;
    bool alone = true;
    for (uint32_t s = 0; s < kSlots && alone; ++s)
      alone = (s == ours && !shared) || at<uint32_t>(t.base, kSlotsAt + 8 * s).load() == 0;
    if (alone) {
      struct stat named {};
      if (stat(t.path, &named) == 0 && same_file(t, named)) unlink(t.path);
    } else if (!shared) {
      clear_slot(t, ours);
    }
    (void)byte_lock(t.fd, 0, F_UNLCK, false, &calls);
  }
  if (t.base != nullptr) munmap(t.base, kTableSize);
  if (t.fd >= 0) close(t.fd);
  t = Table();
}

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The attached table of the file's directory (attached now when it is
// not yet); -1 when there is none to be had.
int table_for(const std::string& path, int64_t* calls) {
  const std::string dir = dir_of(path);
  struct stat fs {};
  ++*calls;
  const bool exists = stat((dir + "/" + kTableName).c_str(), &fs) == 0;
  int free_table = -1;
  const uint32_t epoch = fork_epoch.load();
  for (int i = 0; i < kTables; ++i) {
    const Table& t = tables[i];
    if (exists && t.attached && t.epoch == epoch && same_file(t, fs)) return i;
    if (!t.attached && free_table < 0) free_table = i;
  }
  // A table no open of this process is counted in any more is let go
  // when its place is wanted.
  for (int i = 0; i < kTables && free_table < 0; ++i) {
    if (tables[i].uses == 0) {
      detach(tables[i]);
      free_table = i;
    }
  }
  if (free_table < 0) return -1;
  if (!fork_watched) {
    fork_watched = pthread_atfork(nullptr, on_fork_parent, on_fork_child) == 0;
    if (!fork_watched) return -1;
  }
  if (!exit_watched) {
    // A process that ends with files still open lets its tables go too.
    exit_watched = std::atexit(release_all) == 0;
    if (!exit_watched) return -1;
  }
  Table& t = tables[free_table];
  t = Table();
  if (!attach(t, dir, calls)) return -1;
  return free_table;
}

// The file's entry, taken when it has none (guard byte held); -1 when the
// table is full.
int32_t claim_entry(Table& t, uint64_t dev, uint64_t ino) {
  int32_t spare = -1;
  for (uint32_t e = 0; e < kFiles; ++e) {
    uint8_t* entry = entry_of(t, static_cast<int32_t>(e));
    const bool used = at<uint32_t>(entry, E_USED).load() != 0;
    if (used && at<uint64_t>(entry, E_DEV).load() == dev && at<uint64_t>(entry, E_INO).load() == ino)
      return static_cast<int32_t>(e);
    if (spare < 0 && (!used || at<uint32_t>(entry, E_OPENS).load() == 0)) spare = static_cast<int32_t>(e);
  }
  if (spare < 0) return -1;
  uint8_t* entry = entry_of(t, spare);
  at<uint64_t>(entry, E_DEV).store(dev);
  at<uint64_t>(entry, E_INO).store(ino);
  at<uint32_t>(entry, E_USED).store(1);
  return spare;
}

void count_open(Table& t, int32_t e) {
  ++t.uses;
  uint8_t* entry = entry_of(t, e);
  at<uint16_t>(entry, E_SLOT_OPENS + 2 * t.slot).fetch_add(1);
  at<uint32_t>(entry, E_OPENS).fetch_add(1);
}

// Whether the use is counted in a table still attached; a use whose table
// was let go (the process is ending) is forgotten.
bool counted(Use* use) {
  if (use->table < 0) return false;
  const Table& t = tables[use->table];
  if (t.attached && t.serial == use->serial) return true;
  *use = Use();
  return false;
}

// A use counted before a fork is counted again by the child, once.
void refresh(Use* use) {
  const uint32_t now = fork_epoch.load(std::memory_order_relaxed);
  if (use->epoch == now) return;
  use->epoch = now;
  use->holds = false;
  count_open(tables[use->table], use->entry);
}

// Blind: the lease of an open that keeps no summary; refused while opens
// that keep it are there.
int take_blind_lease(int fd, int64_t* calls) {
  if (!byte_lock(fd, kLeaseBlind, F_RDLCK, false, calls)) return 0;  // no byte locks here at all
  for (int i = 0; i < kBlindTries; ++i) {
    if (!byte_held(fd, kLeaseKeeps, calls)) return 0;
    ++*calls;
    usleep(1000);
  }
  (void)byte_lock(fd, kLeaseBlind, F_UNLCK, false, calls);
  return -1;
}

}  // namespace

int open_use(int fd, const std::string& path, uint64_t dev, uint64_t ino, bool keeps, Use* use, int64_t* calls) {
  *use = Use();
  int table = -1;
  int32_t e = -1;
  if (keeps) table = table_for(path, calls);
  if (table >= 0) {
    Table& t = tables[table];
    if (byte_lock(t.fd, 0, F_WRLCK, true, calls)) {
      e = claim_entry(t, dev, ino);
      if (e < 0) {
        clear_dead_slots(t, calls);
        e = claim_entry(t, dev, ino);
      }
      if (e >= 0) count_open(t, e);
      (void)byte_lock(t.fd, 0, F_UNLCK, false, calls);
    }
  }
  if (e >= 0) {
    // The lease first, then the look for blind opens: of an open that
    // keeps the summary and a blind one made at the same time, at least
    // one sees the other.
    if (byte_lock(fd, kLeaseKeeps, F_RDLCK, false, calls) && !byte_held(fd, kLeaseBlind, calls)) {
      use->table = table;
      use->serial = tables[table].serial;
      use->entry = e;
      use->epoch = fork_epoch.load();
      return 0;
    }
    (void)byte_lock(fd, kLeaseKeeps, F_UNLCK, false, calls);
    Table& t = tables[table];
    uint8_t* entry = entry_of(t, e);
    at<uint16_t>(entry, E_SLOT_OPENS + 2 * t.slot).fetch_sub(1);
    at<uint32_t>(entry, E_OPENS).fetch_sub(1);
    --t.uses;
  }
  return take_blind_lease(fd, calls);
}

void close_use(Use* use) {
  if (!counted(use)) return;
  refresh(use);
  end_holding(use);
  Table& t = tables[use->table];
  uint8_t* entry = entry_of(t, use->entry);
  at<uint16_t>(entry, E_SLOT_OPENS + 2 * t.slot).fetch_sub(1);
  at<uint32_t>(entry, E_OPENS).fetch_sub(1);
  *use = Use();
  --t.uses;
}

void begin_holding(Use* use) {
  if (!counted(use)) return;
  refresh(use);
  if (use->holds) return;
  Table& t = tables[use->table];
  uint8_t* entry = entry_of(t, use->entry);
  // Counted before the lock is asked for: a station that looks at the
  // count afterwards asks the host, as it would have to.
  at<uint16_t>(entry, E_SLOT_HOLDS + 2 * t.slot).fetch_add(1);
  at<uint32_t>(entry, E_HOLDING).fetch_add(1);
  use->holds = true;
}

void end_holding(Use* use) {
  if (!counted(use)) return;
  refresh(use);
  if (!use->holds) return;
  Table& t = tables[use->table];
  uint8_t* entry = entry_of(t, use->entry);

  at<uint32_t>(entry, E_HOLDING).fetch_sub(1);
  at<uint16_t>(entry, E_SLOT_HOLDS + 2 * t.slot).fetch_sub(1);
  use->holds = false;
}

void wrote(Use* use) {
  if (!counted(use)) return;
  refresh(use);
  at<uint64_t>(entry_of(tables[use->table], use->entry), E_CHANGES).fetch_add(1);
  ++use->own_changes;
}

bool look(Use* use, bool* others_hold, uint64_t* others_writes) {
  if (!counted(use)) return false;
  refresh(use);
  uint8_t* entry = entry_of(tables[use->table], use->entry);
  const uint32_t holding = at<uint32_t>(entry, E_HOLDING).load();
  *others_hold = holding > (use->holds ? 1u : 0u);
  *others_writes = at<uint64_t>(entry, E_CHANGES).load() - use->own_changes;
  return true;
}

void release_all() {
  for (Table& t : tables)
    if (t.attached) detach(t);
}

}  // namespace host_shared
