// Reads and writes of regular files on a local file system, copied from and
// into a shared mapping of the file: when a file may be mapped, the mapping
// kept as long as the file, and SIGBUS caught while a copy runs.
#include "platform/host_platform.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

// ---- Copies from and into a mapping ---------------------------------------------
// A page of a mapped file that is no longer there (someone cut the file
// short), or one the file system cannot give a block for a write (a hole
// on a full disk) or cannot read (EIO), raises SIGBUS. While the layer
// copies from or into a mapping, SIGBUS ends the copy instead, and the
// transfer goes to the host, which answers as it does for any file cut short
// or any full disk; any other SIGBUS does what it did before.

namespace host_internal {

volatile sig_atomic_t bus_guarded = 0;
struct sigaction bus_before;  // what SIGBUS is to do outside the copies

}  // namespace host_internal

namespace {

sigjmp_buf mapped_copy_escape;
volatile sig_atomic_t copying_mapped = 0;

void bus_guard(int s, siginfo_t* info, void* context) {
  if (copying_mapped) {
    copying_mapped = 0;
    siglongjmp(mapped_copy_escape, 1);
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  if ((bus_before.sa_flags & SA_SIGINFO) != 0) {
    bus_before.sa_sigaction(s, info, context);
    return;
  }
  if (bus_before.sa_handler != SIG_DFL && bus_before.sa_handler != SIG_IGN) {
    bus_before.sa_handler(s);
    return;
  }
  terminal_restore();
  signal(s, SIG_DFL);
  raise(s);  // delivered with the default action once the handler returns
}

void guard_bus() {
  if (bus_guarded) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  // Not deferred: a copy ended by the guard leaves the signal mask as it was.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sa.sa_sigaction = bus_guard;
  if (sigaction(SIGBUS, &sa, &bus_before) == 0) bus_guarded = 1;
}

// False when a page under the copy was gone or could not be had; part of
// the bytes may have been moved.
bool guarded_copy(void* to, const void* from, size_t n) {
  if (sigsetjmp(mapped_copy_escape, 0) != 0) return false;
  copying_mapped = 1;
  std::memcpy(to, from, n);
  copying_mapped = 0;
  return true;
}

}  // namespace

// Local file systems keep one page cache per file for every process on the
// machine, so a mapping sees each write the moment it is made. Anything
// else (NFS, SMB, FUSE, ...) is read with pread.
bool HostPlatform::mapping_coherent(int fd) {
  struct statfs fs;
  ++host_calls_;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
      return true;
    default:
      return false;
  }
}

void HostPlatform::unmap(Slot* s) {
  if (s->map != nullptr) {
    ++host_calls_;
    munmap(s->map, s->map_length);
  }
  s->map = nullptr;
  s->map_length = 0;
  s->map_write_end = 0;
  s->transfers_past_map = 0;
  s->size_known = false;
}

// Maps the file as long as it is now, never longer: the mapping must not
// change the file's size, so what lies past it is written with pwrite. A
// file that cannot be mapped for writing is mapped for reading only, and one
// that cannot be mapped at all is read with pread from then on.
void HostPlatform::remap(Slot* s) {
  struct stat st;
  ++host_calls_;
  if (fstat(s->fd, &st) != 0 || st.st_size < 0) {
    unmap(s);
    s->may_map = false;
    return;
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (s->map == nullptr || size != s->map_length) unmap(s);
  s->transfers_past_map = 0;
  s->size_known = true;
  if (s->map != nullptr || size == 0) return;
  guard_bus();
  if (!bus_guarded) {
    s->may_map = false;
    return;
  }
  ++host_calls_;
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
  bool writable = m != MAP_FAILED;
  if (!writable) {
    ++host_calls_;
    m = mmap(nullptr, size, PROT_READ, MAP_SHARED, s->fd, 0);
  }
  if (m == MAP_FAILED) {
    s->may_map = false;
    return;
  }
  s->map = static_cast<uint8_t*>(m);
  s->map_length = size;
  s->map_write_end = 0;
  if (!writable) return;
  // pwrite refuses what lies past the file size limit even inside the file
  // (EFBIG, the system's full disk); a store into a mapping would not.
  struct rlimit limit;
  ++host_calls_;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  s->map_write_end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size
                         ? size
                         : static_cast<size_t>(limit.rlim_cur);
}

// Whether the bytes from the handle's position up to end lie inside the
// mapping (mapping the file when it is not mapped yet). A file that grew is
// mapped anew after some transfers past the mapping, so that reading and
// rewriting what was just added costs no call either; a file that keeps
// growing (appends) pays a look at its size every so many writes.
bool HostPlatform::mapping_covers(Slot* s, uint64_t end) {
  constexpr int kTransfersBeforeRemap = 16;
  if (end <= s->map_length) return true;
  if (s->size_known && ++s->transfers_past_map < kTransfersBeforeRemap) return false;
  remap(s);
  return end <= s->map_length;
}

// A read answered from the mapping: the bytes moved, or -1 when the host
// is to answer (the range reaches past what is mapped, or the file was cut
// short under the mapping).
int32_t HostPlatform::read_mapped(Slot* s, void* buffer, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (!mapping_covers(s, start + length)) return -1;
  if (!guarded_copy(buffer, s->map + start, length)) {
    // Shorter than mapped: map it again as it is now, at the next read.
    unmap(s);
    return -1;
  }
  s->position += length;
  return length;
}

// A write copied into the mapping: the bytes moved, or -1 when the host is
// to write them all: the range reaches past what is mapped or past the file
// size limit, the mapping is for reading only, or the copy was stopped by
// SIGBUS (the file was cut short under the mapping, or the file system had
// no block for a page or could not read it). pwrite then makes the file
// longer, or reports the full disk or the error as for any file, and the
// file is mapped anew at the next transfer. The page cache holds what was
// copied as it holds what pwrite wrote: every process sees it at once, it
// outlives this one, and it reaches the disk as written pages do.
int32_t HostPlatform::write_mapped(Slot* s, const void* buffer, uint16_t length) {
  const auto start = static_cast<uint64_t>(s->position);
  if (!mapping_covers(s, start + length) || start + length > s->map_write_end) return -1;
  if (!guarded_copy(s->map + start, buffer, length)) {
    unmap(s);
    return -1;
  }
  s->position += length;
  return length;
}
