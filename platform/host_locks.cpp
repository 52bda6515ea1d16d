// Locks between stations: the DOS region locks a handle takes, with the
// notes of what it holds that spare transfers a question to the host, and
// the named lock files of INT 67h.
#include "platform/host_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

// ---- Locks held through a handle ----------------------------------------------
// A handle's own exclusive region locks keep every other open of the file
// out of those bytes, so a transfer that stays inside them need not ask the
// host. The list only ever names bytes the handle holds: what does not fit
// is left out, and an unlock takes out all it touches.

bool HostPlatform::range_held(const Slot& s, uint64_t start, uint64_t end) {
  for (int i = 0; i < s.held_count; ++i) {
    if (s.held[i].start <= start && end <= s.held[i].end) return true;
  }
  return false;
}

void HostPlatform::note_locked(Slot* s, uint64_t start, uint64_t end) {
  if (range_held(*s, start, end)) return;
  if (s->held_count == kHeldRegions) {
    s->held_exact = false;
    return;
  }
  s->held[s->held_count++] = Region{start, end};
}

void HostPlatform::note_unlocked(Slot* s, uint64_t start, uint64_t end) {
  int kept = 0;
  Region pieces[kHeldRegions];
  int extra = 0;
  for (int i = 0; i < s->held_count; ++i) {
    const Region r = s->held[i];
    if (r.end <= start || end <= r.start) {
      s->held[kept++] = r;
      continue;
    }
    // What is left of r on either side stays held.
    if (r.start < start && extra < kHeldRegions) pieces[extra++] = Region{r.start, start};
    if (end < r.end && extra < kHeldRegions) pieces[extra++] = Region{end, r.end};
  }
  s->held_count = kept;
  for (int i = 0; i < extra; ++i) {
    if (s->held_count == kHeldRegions) {
      s->held_exact = false;
      break;
    }
    s->held[s->held_count++] = pieces[i];
  }
}

// False when another open of the file holds a lock on the next length bytes
// from the handle's position.
bool HostPlatform::range_unlocked(Slot* s, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (range_held(*s, start, start + length)) return true;
  // No other open of the file holds any lock: nothing to ask.
  bool others_lock = true;
  uint64_t changes = 0;
  if (host_shared::look(&s->share, &others_lock, &changes) && !others_lock) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(s->position);
  fl.l_len = length;
  ++host_calls_;
  if (fcntl(s->fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type == F_UNLCK;
}

int16_t HostPlatform::region_lock(int16_t handle, int32_t offset, int32_t length, bool unlock) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  // POSIX length 0 would mean "to the end of the file"; DOS locks nothing.
  if (length == 0 || s->device) return 0;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  // A descriptor open for reading alone can hold only a shared lock; it
  // keeps every writing station out as well.
  fl.l_type = unlock ? F_UNLCK : s->read_only ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  // DOS offsets and lengths are unsigned 32-bit.
  fl.l_start = static_cast<off_t>(static_cast<uint32_t>(offset));
  fl.l_len = static_cast<off_t>(static_cast<uint32_t>(length));
  const auto start = static_cast<uint64_t>(fl.l_start);
  const auto end = start + static_cast<uint64_t>(fl.l_len);
  // Bytes this open already holds: the host would grant the lock and change
  // nothing, so it need not be asked.
  if (!unlock && range_held(*s, start, end)) return 0;
  // Counted among the opens holding locks before the lock is asked for,
  // and counted out only once the last is released.
  if (!unlock) host_shared::begin_holding(&s->share);
  ++host_calls_;
  if (fcntl(s->fd, F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    if (!unlock && holds_none(*s)) host_shared::end_holding(&s->share);
    if (e == EAGAIN || e == EACCES) return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
    return fail_errno(e);
  }
  if (unlock) {
    note_unlocked(s, start, end);
    if (holds_none(*s)) host_shared::end_holding(&s->share);
  } else {
    note_locked(s, start, end);
  }
  return 0;
}

bool HostPlatform::file_holds_locks(int16_t handle) {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) return true;
  return !holds_none(slots_[handle]);
}

bool HostPlatform::file_others(int16_t handle, bool* others_lock, uint64_t* others_writes) {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) return false;
  return host_shared::look(&slots_[handle].share, others_lock, others_writes);
}

// ---- Named locks ------------------------------------------------------------------

namespace {

// Lock names become file names as they are: refuse what could leave the
// lock directory or is not printable.
bool valid_lock_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == ':') return false;
  }
  return n <= 64;
}

}  // namespace

uint8_t HostPlatform::int67_lock(uint8_t ah, const char* name) {
  if (ah == 2) {
    if (name == nullptr) return 0;
    // Found without building a key and released without freeing the entry:
    // the exit path, which a signal may have entered, comes through here.
    auto it = named_locks_.find(name);
    if (it != named_locks_.end() && it->second.fd >= 0) {
      // Removed while still locked, so nobody can lock the old file after
      // us; a station that opened it meanwhile sees it gone and retries.
      unlink(it->second.path.c_str());
      close(it->second.fd);
      it->second.fd = -1;
    }
    return 0;
  }
  if (ah != 1 || !valid_lock_name(name)) return 1;
  std::erase_if(named_locks_, [](const auto& entry) { return entry.second.fd < 0; });
  if (named_locks_.find(name) != named_locks_.end()) return 0;
  const char* auser = env("AUSER");
  std::string path = resolve_case(
      to_host_separators(std::string(auser != nullptr ? auser : "") + name + ".LCK"));
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return 1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return 1;
    }
    struct stat held {};
    if (still_named(fd, path, &held)) {
      named_locks_[name] = NamedLock{fd, path};
      return 0;
    }
    close(fd);  // the holder removed it between our open and our lock
  }
  return 1;
}
