// DOS names over the host's file names: "\" becomes "/", drive letters
// refused, the printer devices as files of the printer directory, and each
// component that does not exist as written found ignoring case.
#include "platform/host_platform.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "platform/host_internal.h"

using namespace host_internal;

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool ascii_iequal(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return *a == *b;
}

// PRN, LPT1..LPT3 and COM1..COM9 in any case, without a directory.
bool is_printer_device(const char* name) {
  static const char* const kDevices[] = {"PRN",  "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3",
                                         "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
  for (const char* d : kDevices) {
    if (ascii_iequal(name, d)) return true;
  }
  return false;
}

}  // namespace

namespace host_internal {

std::string to_host_separators(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace host_internal

// ---- Names --------------------------------------------------------------------

std::string HostPlatform::printer_prefix() {
  const char* dir = env("TV_PRINTER_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string prefix = dir;
    if (prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    return prefix;
  }
  const char* auser = env("AUSER");
  return auser != nullptr ? std::string(auser) : std::string();
}

bool HostPlatform::path_exists(const std::string& path) {
  ++host_calls_;
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir equal to name ignoring case; of several, the first in
// byte order, so that every station picks the same one. Empty when none.
std::string HostPlatform::find_ignoring_case(const std::string& dir, const std::string& name) {
  host_calls_ += 3;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (ascii_iequal(e->d_name, name.c_str()) && (best.empty() || best > e->d_name)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

// Each component that does not exist as written is replaced by the entry
// that matches it ignoring case; once one is missing altogether the rest
// stays as given (a name to create, or a path that is not there).
//
// The directories of an absolute name are remembered as found: an
// installation under lower-case directories would otherwise cost a scan
// per component on every open. The last component is always looked at.
// When a name leads nowhere through remembered directories, the deepest
// one is checked; if it is gone (renamed, removed) every directory is
// looked up afresh.
std::string HostPlatform::resolve_case(const std::string& s) {
  if (s.empty()) return s;
  const bool absolute = s[0] == '/';
  for (int attempt = 0;; ++attempt) {
    bool used_memory = false;
    std::string out = absolute ? "/" : "";
    std::string reached;  // the directories resolved before a missing component
    bool missing = false;
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      std::string comp = s.substr(i, j - i);
      const bool last = j >= s.size();
      if (!comp.empty()) {
        if (!missing && comp != "." && comp != "..") {
          const bool remember = absolute && !last;
          std::string key;
          auto it = resolved_dirs_.end();
          if (remember) {
            key = out + comp;
            it = resolved_dirs_.find(key);
          }
          if (it != resolved_dirs_.end()) {
            comp = it->second;
            used_memory = true;
          } else if (!path_exists(out + comp)) {
            std::string found = find_ignoring_case(out, comp);
            if (found.empty()) {
              missing = true;
              reached = out;
            } else {
              comp = found;
            }
          }
          if (remember && !missing && it == resolved_dirs_.end()) resolved_dirs_[key] = comp;
        }
        out += comp;
        if (!last) out += '/';
      }
      i = j + 1;
    }
    if (!missing || !used_memory || attempt > 0) return out;
    if (reached.empty() || path_exists(reached)) return out;
    resolved_dirs_.clear();
  }
}

bool HostPlatform::resolve_name(const char* name, std::string* path, bool* device) {
  *device = false;
  if (name == nullptr || *name == '\0') {
    fail(DOS_ENOENT, DOSERR_FILE_NOT_FOUND);
    return false;
  }
  size_t length = std::strlen(name);
  if (length >= PATH_MAX) {
    fail(DOS_ENOENT, DOSERR_PATH_NOT_FOUND);
    return false;
  }
  // Drive letters mean nothing here.
  if (length >= 2 && name[1] == ':' && ascii_upper(name[0]) >= 'A' && ascii_upper(name[0]) <= 'Z') {
    fail(DOS_ENOENT, DOSERR_PATH_NOT_FOUND);
    return false;
  }
  if (is_printer_device(name)) {
    std::string device_name;
    for (const char* p = name; *p != '\0'; ++p) device_name += ascii_upper(*p);
    *device = true;
    *path = resolve_case(to_host_separators(printer_prefix() + device_name));
    return true;
  }
  *path = resolve_case(to_host_separators(name));
  return true;
}
