// DOS handles over host descriptors: the handle table, the sharing lock an
// open takes, create, open, close, delete and seek, and the reads and writes
// of every handle (through the mapping where host_mapping.cpp has one).
#include "platform/host_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/host_internal.h"

namespace {

// An open and a delete by another station can cross: the delete takes the
// exclusive sharing lock in the moment between the open and its sharing
// lock, and unlinks the file, which this station then holds alone under a
// name that no longer leads to it. Once the lock is held, the name must
// still lead to the file opened; else the open is made again.
constexpr int OPEN_TRIES = 8;

// host_internal::still_named, with *regular whether the file opened is a
// regular file (install's question, answered by the same look).
bool still_named(int fd, const std::string& path, int* regular, struct stat* file) {
  const bool named = host_internal::still_named(fd, path, file);
  *regular = S_ISREG(file->st_mode) ? 1 : 0;
  return named;
}

}  // namespace

// ---- Handles ------------------------------------------------------------------

HostPlatform::Slot* HostPlatform::slot_of(int16_t handle) {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) {
    fail(DOS_EBADF, DOSERR_INVALID_HANDLE);
    return nullptr;
  }
  return &slots_[handle];
}

int16_t HostPlatform::free_handle() const {
  for (int16_t h = 0; h < DOS_MAX_HANDLES; ++h) {
    if (!slots_[h].open) return h;
  }
  return -1;
}

void HostPlatform::install(int16_t handle, int fd, bool device, int known_regular) {
  Slot& s = slots_[handle];
  s = Slot();
  s.open = true;
  s.fd = fd;
  s.device = device;
  if (device) {
    s.regular = false;
  } else if (known_regular >= 0) {
    s.regular = known_regular == 1;
  } else {
    struct stat st;
    ++host_calls_;
    s.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  s.may_map = s.regular && mapping_coherent(fd);
}

bool HostPlatform::table_wanted() {
  const char* setting = env("TV_SHARED");
  return setting == nullptr || (std::strcmp(setting, "off") != 0 && std::strcmp(setting, "OFF") != 0);
}

bool HostPlatform::share_open(int16_t handle, const std::string& path, const struct stat* known) {
  Slot& s = slots_[handle];
  if (!s.regular) return true;
  bool keeps = s.may_map && table_wanted();
  struct stat looked {};
  if (keeps && known == nullptr) {
    ++host_calls_;
    keeps = fstat(s.fd, &looked) == 0;
    known = &looked;
  }
  const uint64_t dev = keeps ? static_cast<uint64_t>(known->st_dev) : 0;
  const uint64_t ino = keeps ? static_cast<uint64_t>(known->st_ino) : 0;
  if (host_shared::open_use(s.fd, path, dev, ino, keeps, &s.share, &host_calls_) == 0) return true;
  // Stations that keep no summary stay out of a file that stations
  // keeping one have open, as an open that denies sharing would.
  unmap(&s);
  ++host_calls_;
  close(s.fd);
  s = Slot();
  return fail(DOS_EACCES, DOSERR_SHARING_VIOLATION) == 0;
}

int HostPlatform::host_descriptor(int16_t handle) const {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !slots_[handle].open) return -1;
  return slots_[handle].fd;
}

// Printer output is appended to the device's file; devices know no sharing.
int HostPlatform::open_device(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

bool HostPlatform::ensure_printer_open(Slot* slot) {
  if (!slot->lazy_printer || slot->fd >= 0) return true;
  std::string path;
  bool device = false;
  if (!resolve_name("PRN", &path, &device)) return false;
  int fd = open_device(path);
  if (fd < 0) {
    fail_path_errno(errno, path);
    return false;
  }
  slot->fd = fd;
  return true;
}

// ---- Files --------------------------------------------------------------------

// The byte of the sharing lock, for a lock of the given type.
static struct flock share_lock_range(int type) {
  return host_internal::one_byte(static_cast<short>(type), host_internal::kShareLockByte);
}

bool host_share_lock(int fd, bool exclusive) {
  struct flock fl = share_lock_range(exclusive ? F_WRLCK : F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The sharing lock of an open (how: LOCK_SH or LOCK_EX), not waiting; a
// refused lock closes fd.
int16_t HostPlatform::lock_share(int fd, int how) {
  ++host_calls_;
  if (host_share_lock(fd, how == LOCK_EX)) return 0;
  int e = errno;
  close(fd);
  return e == EAGAIN || e == EACCES ? fail(DOS_EACCES, DOSERR_SHARING_VIOLATION) : fail_errno(e);
}

int16_t HostPlatform::file_create(const char* name, int16_t* handle) {
  if (handle != nullptr) *handle = -1;
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  if (read_only_ && !device) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  int16_t h = free_handle();
  if (h < 0) return fail(DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  // Never O_TRUNC: the file may be in use by another station, and only the
  // exclusive lock says it is not.
  int fd = -1;
  int regular = -1;
  struct stat file {};
  for (int attempt = 0;; ++attempt) {
    ++host_calls_;
    fd = device ? open_device(path) : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail_path_errno(errno, path);
    if (device) break;
    if (lock_share(fd, LOCK_EX) != 0) return -1;
    host_calls_ += 2;  // fstat, stat
    if (still_named(fd, path, &regular, &file)) break;
    close(fd);
    if (attempt + 1 == OPEN_TRIES) return fail(DOS_EACCES, DOSERR_SHARING_VIOLATION);
  }
  if (!device) {
    ++host_calls_;
    if (ftruncate(fd, 0) != 0) {
      int e = errno;
      close(fd);
      return fail_errno(e);
    }
  }
  install(h, fd, device, regular);
  if (!device && !share_open(h, path, &file)) return -1;
  if (handle != nullptr) *handle = h;
  return 0;
}

int16_t HostPlatform::file_create_new(const char* name, int16_t* handle) {
  if (handle != nullptr) *handle = -1;
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  if (device) return file_create(name, handle);
  if (read_only_) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  int16_t h = free_handle();
  if (h < 0) return fail(DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  ++host_calls_;
  // The file is new, so nobody else has it open yet: nothing to truncate
  // and no sharing lock to ask for.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail_path_errno(errno, path);
  install(h, fd, false, 1);
  if (!share_open(h, path, nullptr)) return -1;
  if (handle != nullptr) *handle = h;
  return 0;
}

int16_t HostPlatform::file_open(const char* name, int16_t share, int16_t* handle) {
  if (handle != nullptr) *handle = -1;
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  int16_t h = free_handle();
  if (h < 0) return fail(DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  // The exclusive sharing lock needs a descriptor open for writing.
  if (read_only_ && !device && share != SHARE_DENY_NONE) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  const int access = read_only_ ? O_RDONLY : O_RDWR;
  int fd = -1;
  int regular = -1;
  struct stat file {};
  for (int attempt = 0;; ++attempt) {
    ++host_calls_;
    fd = device ? open_device(path) : open(path.c_str(), access | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail_path_errno(errno, path);
    if (device) break;
    if (lock_share(fd, share == SHARE_DENY_NONE ? LOCK_SH : LOCK_EX) != 0) return -1;
    host_calls_ += 2;  // fstat, stat
    if (still_named(fd, path, &regular, &file)) break;
    // Deleted meanwhile (the next open says so), or replaced by a new file.
    close(fd);
    if (attempt + 1 == OPEN_TRIES) return fail(DOS_EACCES, DOSERR_SHARING_VIOLATION);
  }
  install(h, fd, device, regular);
  slots_[h].read_only = read_only_ && !device;
  if (!device && !share_open(h, path, &file)) return -1;
  if (handle != nullptr) *handle = h;
  return 0;
}

int16_t HostPlatform::file_close(int16_t handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  int fd = s->fd;
  bool host_close = !s->std_stream && fd >= 0;
  host_shared::Use share = s->share;
  unmap(s);
  *s = Slot();
  if (host_close) ++host_calls_;
  // The descriptor is released even when close reports an error; its
  // locks are gone with it, and only then is the open counted out.
  const int closed = host_close ? close(fd) : 0;
  const int e = errno;
  host_shared::close_use(&share);
  if (closed != 0 && e != EINTR) return fail_errno(e);
  return 0;
}

int16_t HostPlatform::file_delete(const char* name) {
  std::string path;
  bool device = false;
  if (!resolve_name(name, &path, &device)) return -1;
  if (device || read_only_) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  // Refused while any station has the file open: the exclusive lock tells.
  host_calls_ += 3;  // open, unlink, close
  // The exclusive sharing lock needs a descriptor open for writing.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == EACCES) {
    // A file we may not write: ask whether any open holds its sharing lock.
    ++host_calls_;
    int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
      struct flock fl = share_lock_range(F_WRLCK);
      ++host_calls_;
      const bool held = fcntl(probe, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
      close(probe);
      if (held) return fail(DOS_EACCES, DOSERR_SHARING_VIOLATION);
    }
  }
  if (fd < 0) {
    if (errno == ENOENT) return fail_missing(path);
    // Unwritable or unreadable: let unlink decide.
  } else if (lock_share(fd, LOCK_EX) != 0) {
    return -1;
  }
  int r = unlink(path.c_str());
  int e = errno;
  if (fd >= 0) close(fd);
  if (r != 0) return fail_path_errno(e, path);
  return 0;
}

int32_t HostPlatform::file_seek(int16_t handle, int32_t offset, int16_t whence) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  int how = 0;
  switch (whence) {
    case SEEK_FROM_START:
      how = SEEK_SET;
      break;
    case SEEK_FROM_CURRENT:
      how = SEEK_CUR;
      break;
    case SEEK_FROM_END:
      how = SEEK_END;
      break;
    default:
      return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
  }
  if (s->device) return 0;  // devices have no position
  if (s->regular) {
    // The position is the handle's own: only the end needs the host.
    int64_t base = 0;
    if (how == SEEK_CUR) base = s->position;
    if (how == SEEK_END) {
      struct stat st;
      ++host_calls_;
      if (fstat(s->fd, &st) != 0) return fail_errno(errno);
      base = st.st_size;
    }
    const int64_t target = base + offset;
    // As the host's own position answers: none before the start, and one
    // beyond what a DOS position can say is taken but not reported.
    if (target < 0) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    s->position = target;
    if (target > INT32_MAX) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    return static_cast<int32_t>(target);
  }
  ++host_calls_;
  off_t r = lseek(s->fd, static_cast<off_t>(offset), how);
  if (r < 0) return errno == ESPIPE ? 0 : fail_errno(errno);
  if (r > INT32_MAX) return fail(DOS_EINVAL, DOSERR_INVALID_FUNCTION);
  return static_cast<int32_t>(r);
}

int32_t HostPlatform::read_file(Slot* s, void* buffer, uint16_t length, bool check_locks) {
  if (length == 0) return 0;
  // The auxiliary device and the printers have nothing to read.
  if (s->device && !s->std_stream) return 0;
  if (s->regular && check_locks && !range_unlocked(s, length)) {
    return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
  }
  if (s->may_map) {
    const int32_t n = read_mapped(s, buffer, length);
    if (n >= 0) return n;
  }
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < length) {
    ++host_calls_;
    ssize_t n = s->regular ? pread(s->fd, p + total, length - total,
                                   static_cast<off_t>(s->position + static_cast<int64_t>(total)))
                           : read(s->fd, p + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return fail_errno(errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (!s->regular) break;  // a device or pipe gives what it has
  }
  if (s->regular) s->position += static_cast<int64_t>(total);
  return static_cast<int32_t>(total);
}

int32_t HostPlatform::file_read(int16_t handle, void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return read_file(s, buffer, length, true);
}

int32_t HostPlatform::file_read_no_lock_check(int16_t handle, void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return read_file(s, buffer, length, false);
}

int32_t HostPlatform::file_write(int16_t handle, const void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return write_file(s, buffer, length, true);
}

int32_t HostPlatform::file_write_no_lock_check(int16_t handle, const void* buffer, uint16_t length) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return -1;
  return write_file(s, buffer, length, false);
}

int32_t HostPlatform::write_file(Slot* s, const void* buffer, uint16_t length, bool check_locks) {
  if (s->read_only) return fail(DOS_EACCES, DOSERR_ACCESS_DENIED);
  if (!ensure_printer_open(s)) return -1;
  // A DOS write of 0 bytes would cut the file at the current position; the
  // system never means that, so it moves nothing.
  if (length == 0) return 0;
  if (s->regular && check_locks && !range_unlocked(s, length)) {
    return fail(DOS_EACCES, DOSERR_LOCK_VIOLATION);
  }
  // Counted before the bytes change: a station that looks afterwards,
  // even at a file this station left half written, sees a change.
  if (s->regular) host_shared::wrote(&s->share);
  if (s->may_map) {
    const int32_t n = write_mapped(s, buffer, length);
    if (n >= 0) return n;
  }
  const char* p = static_cast<const char*>(buffer);
  size_t total = 0;
  while (total < length) {
    ++host_calls_;
    ssize_t n = s->regular ? pwrite(s->fd, p + total, length - total,
                                    static_cast<off_t>(s->position + static_cast<int64_t>(total)))
                           : write(s->fd, p + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;  // a short count, as DOS reports a full disk
      return fail_errno(errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (s->regular) s->position += static_cast<int64_t>(total);
  return static_cast<int32_t>(total);
}
