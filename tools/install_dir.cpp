// The installation a command works on: read-only commands, the path table
// against the installation's directory, and tvadm relocate.
#include "tools/install_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_platform.h"
#include "platform/platform.h"
#include "records/dict.h"
#include "records/paths.h"
#include "shell/startup.h"

namespace tvadm {

namespace {

std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The host's name for a directory: resolved through every link as far as
// it exists, the rest of the name kept as given.
std::string resolved(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) path = ".";
  path = without_trailing_slashes(path);
  std::string rest;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) != nullptr) {
      std::string r = buf;
      if (!rest.empty()) r += (r == "/" ? "" : "/") + rest;
      return r;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      rest = rest.empty() ? path : path + "/" + rest;
      path = ".";
      continue;
    }
    if (slash == 0) {
      rest = rest.empty() ? path.substr(1) : path.substr(1) + "/" + rest;
      path = "/";
      continue;
    }
    rest = rest.empty() ? path.substr(slash + 1) : path.substr(slash + 1) + "/" + rest;
    path = path.substr(0, slash);
  }
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string table_path(const std::string& dir) {
  return without_trailing_slashes(dir) + "/" + PATH_TABLE_NAME;
}

int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// The entries lying outside root.
std::vector<PathEntry> outside(const std::vector<PathEntry>& entries, const std::string& root) {
  std::vector<PathEntry> out;
  for (const PathEntry& e : entries)
    if (!path_inside(e.text, root)) out.push_back(e);
  return out;
}

// The longest directory the texts all begin with ("" when none but "/").
std::string common_directory(const std::vector<PathEntry>& entries) {
  if (entries.empty()) return "";
  std::string common = without_trailing_slashes(entries[0].text);
  for (const PathEntry& e : entries) {
    const std::string t = without_trailing_slashes(e.text);
    while (!common.empty() && !(t == common || t.compare(0, common.size() + 1, common + "/") == 0)) {
      const size_t slash = common.rfind('/');
      common = slash == std::string::npos || slash == 0 ? "" : common.substr(0, slash);
    }
  }
  return common;
}

}  // namespace

bool command_reads_only(const std::string& command) {
  return command == "dump" || command == "get" || command == "find" || command == "check";
}

void set_reads_only(bool on) {
  startup_reads_only = on;
  if (auto* host = dynamic_cast<HostPlatform*>(&plat())) host->set_read_only(on);
}

bool read_path_table(const std::string& dir, std::vector<PathEntry>* entries, std::string* why) {
  entries->clear();
  const std::string name = table_path(dir);
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  unsigned char header[FILE_HEADER_SIZE];
  bool ok = fstat(fd, &st) == 0 && pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  if (!ok) {
    *why = name + ": its header cannot be read";
  } else {
    const int32_t high_water = be32(header + FH_HIGH_WATER);
    const int64_t records = st.st_size / PATH_RECORD_SIZE;
    if (high_water < 0 || high_water > 255 || high_water >= records) {
      *why = name + ": high_water " + std::to_string(high_water) + ", but the file holds " +
             std::to_string(records > 0 ? records - 1 : 0) + " entries";
      ok = false;
    }
    for (int32_t n = 1; ok && n <= high_water; ++n) {
      char rec[PATH_RECORD_SIZE];
      if (pread(fd, rec, sizeof rec, static_cast<off_t>(n) * PATH_RECORD_SIZE) != static_cast<ssize_t>(sizeof rec)) {
        *why = name + ": entry " + std::to_string(n) + " cannot be read";
        ok = false;
        break;
      }
      entries->push_back({n, std::string(rec, strnlen(rec, sizeof rec))});
    }
  }
  close(fd);
  return ok;
}

bool path_inside(const std::string& entry, const std::string& root) {
  const std::string r = resolved(root);
  const std::string e = resolved(entry);
  return e == r || (r == "/" ? true : e.compare(0, r.size() + 1, r + "/") == 0);
}

bool check_path_table(const char* command, const std::string& dir, bool reads_only) {
  std::vector<PathEntry> entries;
  std::string why;
  // No table, or one that cannot be read: the command itself says so.
  if (!read_path_table(dir, &entries, &why)) return true;
  const std::vector<PathEntry> away = outside(entries, dir);
  if (away.empty()) return true;
  const std::string root = resolved(dir);
  for (const PathEntry& e : away)
    std::fprintf(stderr, "tvadm %s: the path table of %s leads outside it: entry %d is \"%s\"%s\n", command,
                 root.c_str(), e.number, e.text.c_str(), is_directory(resolved(e.text)) ? "" : " (no such directory)");
  if (reads_only) {
    std::fprintf(stderr, "tvadm %s: reading the files there as well (nothing is written)\n", command);
    return true;
  }
  std::fprintf(stderr,
               "tvadm %s: refused, it would change the files there: a copied or moved installation is re-pointed "
               "with tvadm relocate --install %s; to work on the table as it stands, name the installation with "
               "AUSER and AFILES instead of --install\n",
               command, dir.c_str());
  return false;
}

int relocate_command(const Args& args) {
  if (!args.has("install")) {
    std::fprintf(stderr, "tvadm relocate: name the installation with --install DIR\n");
    return 2;
  }
  if (!args.positional.empty()) {
    std::fprintf(stderr, "tvadm relocate: takes no arguments: %s\n", args.positional[0].c_str());
    return 2;
  }
  const std::string dir = args.get("install");
  const std::string root = resolved(dir);
  std::vector<PathEntry> entries;
  std::string why;
  if (!read_path_table(dir, &entries, &why)) return fail("relocate", why);
  const std::vector<PathEntry> away = outside(entries, dir);
  std::string from;
  if (args.has("from")) {
    from = without_trailing_slashes(args.get("from"));
    if (from.empty()) return fail("relocate", "--from needs the directory the installation was copied from");
  } else {
    if (away.empty()) {
      std::printf("%s: every path entry lies inside the installation; nothing to change\n", root.c_str());
      return 0;
    }
    from = common_directory(away);
    if (from.empty())
      return fail("relocate", "the entries outside the installation share no directory: name the one it was "
                              "copied from with --from DIR");
    // The directory they share may lie below the one copied (a table whose
    // only entry outside is its data directory): the highest directory for
    // which every entry below it leads to a directory of the copy wins.
    std::vector<std::string> candidates;
    for (std::string d = from; d.size() > 1;) {
      candidates.insert(candidates.begin(), d);
      const size_t slash = d.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      d.resize(slash);
    }
    for (const std::string& d : candidates) {
      bool all = true;
      for (const PathEntry& e : away) {
        const std::string t = without_trailing_slashes(e.text);
        if (t == d || t.compare(0, d.size() + 1, d + "/") == 0)
          all = all && is_directory(root + "/" + t.substr(std::min(t.size(), d.size() + 1)));
      }
      if (all) {
        from = d;
        break;
      }
    }
  }
  struct Change {
    int number;
    std::string old_text, new_text;
  };
  std::vector<Change> changes;
  for (const PathEntry& e : entries) {
    const std::string t = without_trailing_slashes(e.text);
    if (!(t == from || t.compare(0, from.size() + 1, from + "/") == 0)) continue;
    std::string text = root + (root == "/" ? "" : "/") + t.substr(std::min(t.size(), from.size() + 1));
    if (text.back() != '/') text += '/';
    if (text.size() > PATH_RECORD_SIZE - 1u)
      return fail("relocate", "entry " + std::to_string(e.number) + " would become \"" + text + "\", " +
                                  std::to_string(text.size()) + " characters; a path entry holds at most " +
                                  std::to_string(PATH_RECORD_SIZE - 1) + " (move the installation to a shorter directory)");
    if (!is_directory(text))
      return fail("relocate", "entry " + std::to_string(e.number) + " would become \"" + text +
                                  "\", which is no directory (nothing changed)");
    if (text != e.text) changes.push_back({e.number, e.text, text});
  }
  if (changes.empty() && !away.empty())
    return fail("relocate", "no path entry lies under " + from + " (nothing changed)");
  if (!changes.empty()) {
    const std::string name = table_path(dir);
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail("relocate", name + ": " + std::strerror(errno));
    for (const Change& c : changes) {
      char rec[PATH_RECORD_SIZE] = {};
      std::memcpy(rec, c.new_text.data(), c.new_text.size());
      if (pwrite(fd, rec, sizeof rec, static_cast<off_t>(c.number) * PATH_RECORD_SIZE) !=
          static_cast<ssize_t>(sizeof rec)) {
        const int e = errno;
        close(fd);
        return fail("relocate", name + ": entry " + std::to_string(c.number) + " cannot be written: " +
                                    std::strerror(e));
      }
      std::printf("entry %d: %s -> %s\n", c.number, c.old_text.c_str(), c.new_text.c_str());
    }
    if (close(fd) != 0) return fail("relocate", name + ": " + std::strerror(errno));
  }
  int left = 0;
  for (const PathEntry& e : outside(entries, dir)) {
    bool changed = false;
    for (const Change& c : changes) changed = changed || c.number == e.number;
    if (changed) continue;
    ++left;
    std::printf("entry %d: %s stays, outside the installation\n", e.number, e.text.c_str());
  }
  std::printf("%s: %zu path entr%s re-pointed, %d left outside\n", root.c_str(), changes.size(),
              changes.size() == 1 ? "y" : "ies", left);
  return 0;
}

}  // namespace tvadm
