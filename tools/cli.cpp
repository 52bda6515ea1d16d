// The command line shared by every tvadm command.
#include "tools/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"
#include "records/btree.h"
#include "records/dict.h"
#include "records/record_ops.h"
#include "runtime/process.h"
#include "services/svc.h"
#include "shell/startup.h"
#include "tools/install_dir.h"

namespace tvadm {

namespace {

#ifndef TV_VERSION
#error "TV_VERSION: the project's version, given by the build"
#endif

struct CommonOption {
  OptionDef def;
  unsigned taken_with;  // the Command::common bit; 0: every command
};

const CommonOption common_options[] = {
    {{"install", true, "DIR: the installation (sets AUSER and AFILES to DIR/)"}, COMMON_INSTALL},
    {{"app", true, "ID: application id of the file (4 characters)"}, COMMON_FILE},
    {{"company", true, "CC: company code of the file (2 characters)"}, COMMON_COMPANY},
    {{"file", true, "N: file number (1..99)"}, COMMON_FILE},
    {{"help", false, "show this help (also -h)"}, 0},
};

bool takes(const Command& cmd, const CommonOption& o) { return o.taken_with == 0 || (cmd.common & o.taken_with) != 0; }

const OptionDef* find_option(const Command& cmd, const std::string& name) {
  for (const CommonOption& o : common_options)
    if (name == o.def.name && takes(cmd, o)) return &o.def;
  for (const OptionDef& o : cmd.options)
    if (name == o.name) return &o;
  return nullptr;
}

// "--name VALUE" for the help's left column; the value's name is the help
// text's part before ": ".
std::string option_column(const OptionDef& o) {
  std::string left = std::string("--") + o.name;
  if (!o.takes_value) return left;
  const char* colon = std::strstr(o.help, ": ");
  return left + " " + (colon != nullptr ? std::string(o.help, colon) : std::string("VALUE"));
}

std::string option_help(const OptionDef& o) {
  const char* colon = o.takes_value ? std::strstr(o.help, ": ") : nullptr;
  return colon != nullptr ? colon + 2 : o.help;
}

}  // namespace

std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

int fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "tvadm %s: %s\n", command, message.c_str());
  return EXIT_FAILED;
}

int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "tvadm %s: %s (see tvadm %s --help)\n", command, message.c_str(), command);
  return EXIT_USAGE;
}

const char* tool_version() { return "tvadm " TV_VERSION; }

std::optional<int64_t> parse_number(const std::string& text, int64_t low, int64_t high) {
  if (text.empty() || (text[0] == '-' && low >= 0)) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

std::string number_range_text(int64_t low, int64_t high) {
  if (high == std::numeric_limits<int64_t>::max()) return "a number from " + std::to_string(low) + " up";
  return "a number from " + std::to_string(low) + " to " + std::to_string(high);
}

std::optional<int64_t> number_option(const char* command, const Args& args, const char* name, int64_t low,
                                     int64_t high, std::optional<int64_t> fallback) {
  if (!args.has(name)) {
    if (!fallback) usage_error(command, std::string("give --") + name + " N (" + number_range_text(low, high) + ")");
    return fallback;
  }
  const std::string text = args.get(name);
  auto n = parse_number(text, low, high);
  if (!n) usage_error(command, std::string("--") + name + " N: \"" + text + "\" is not " + number_range_text(low, high));
  return n;
}

std::optional<Args> parse_args(const Command& cmd, int argc, char** argv, int first) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h") a = "--help";
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::string value;
      bool inline_value = false;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inline_value = true;
      }
      const OptionDef* option = find_option(cmd, name);
      if (option == nullptr) {
        usage_error(cmd.name, "unknown option --" + name);
        return std::nullopt;
      }
      if (option->takes_value && !inline_value) {
        if (i + 1 >= argc) {
          usage_error(cmd.name, "option --" + name + " needs a value");
          return std::nullopt;
        }
        value = argv[++i];
      } else if (!option->takes_value && inline_value) {
        usage_error(cmd.name, "option --" + name + " takes no value");
        return std::nullopt;
      }
      args.options[name] = value;
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

void print_command_help(const Command& cmd) {
  std::printf("usage: tvadm %s %s\n\n%s\n", cmd.name, cmd.usage, cmd.summary);
  if (cmd.description[0] != '\0') std::printf("\n%s\n", cmd.description);
  std::vector<const OptionDef*> shown;
  for (const OptionDef& o : cmd.options) shown.push_back(&o);
  for (const CommonOption& o : common_options)
    if (takes(cmd, o)) shown.push_back(&o.def);
  size_t width = 0;
  for (const OptionDef* o : shown) width = std::max(width, option_column(*o).size());
  std::printf("\noptions:\n");
  for (const OptionDef* o : shown)
    std::printf("  %-*s  %s\n", static_cast<int>(width), option_column(*o).c_str(), option_help(*o).c_str());
  if ((cmd.common & COMMON_INSTALL) != 0)
    std::printf("\nThe installation is the one AUSER and AFILES name, unless --install is given.\n");
}

bool apply_install(const char* command, const Args& args) {
  const bool reads_only = command_reads_only(command);
  set_reads_only(reads_only);
  if (!args.has("install")) return true;
  std::string dir = args.get("install");
  struct stat st {};
  if (dir.empty() || stat(dir.c_str(), &st) != 0) {
    fail(command, "--install " + dir + ": no such directory");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    fail(command, "--install " + dir + ": not a directory");
    return false;
  }
  if (reads_only && access(dir.c_str(), R_OK | X_OK) != 0) {
    fail(command, "--install " + dir + ": not readable");
    return false;
  }
  if (!reads_only && access(dir.c_str(), W_OK | X_OK) != 0) {
    fail(command, "--install " + dir + ": not writable (the run time writes a test file there)");
    return false;
  }
  if (dir.back() != '/') dir += '/';
  setenv("AUSER", dir.c_str(), 1);
  setenv("AFILES", dir.c_str(), 1);
  return std::string(command) == "relocate" || check_path_table(command, dir, reads_only);
}

std::string result_text(int16_t code) {
  switch (code) {
    case SVC_NOT_FOUND: return "no such file or directory";
    case SVC_EXISTS: return "the file is there already";
    case SVC_DISK_FULL: return "no room: the disk is full or the file-size limit is reached";
    case SVC_SHORT: return "no such record (beyond the end of the file), or a write cut short for lack of room";
    case SVC_LOCKED: return "held by another station";
    case SVC_DENIED: return "permission denied, or the file is held open by another station on its own";
    case SVC_BAD_DEVICE: return "no such device";
    case SVC_UNKNOWN: return "an input/output error";
    case SVC_BAD_HANDLE: return "the file is not open";
    case SVC_NO_HANDLES: return "too many files open";
    case REC_LIVE: return "the record is in use";
    case REC_FULL: return "no free record: the file, or an index of it, is full";
    case BT_DAMAGED: return "an index is damaged and must be rebuilt";
    case BT_NOT_FOUND: return "no such key";
    case REC_BAD_NUMBER: return "no such record (the number lies outside the file)";
    case REC_NO_FIELD: return "a field is not in the dictionary";
    case REC_NO_GROUP: return "the record group is not in the dictionary";
    case DICT_NOT_FOUND: return "the file is not in the dictionary";
    case DICT_NO_DIRECTORY: return "its directory is not in the path table";
    default: return "an unexpected failure of the system (code " + std::to_string(code) + ")";
  }
}

std::string write_result_text(int16_t code, const std::vector<int16_t>& handles) {
  if (code != SVC_SHORT && code != SVC_DISK_FULL) return result_text(code);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    for (int16_t h : handles) {
      if (!dict_entry_valid(h)) continue;
      const int32_t size = plat().file_seek(h, 0, SEEK_FROM_END);
      if (size < 0 || static_cast<uint64_t>(size) + open_files[h].record_length <= limit.rlim_cur) continue;
      return std::string("no room: ") + data_file_name(h) + " has reached the file-size limit of " +
             std::to_string(limit.rlim_cur) + " bytes";
    }
  }
  struct statvfs fs {};
  if (statvfs(env_dir("AUSER"), &fs) == 0 && fs.f_bavail == 0) return "no room: the disk is full";
  return result_text(code);
}

std::string open_failure_text(int16_t code) {
  switch (code) {
    case SVC_NOT_FOUND: return "no such file";
    // The dictionary's open leaves no result of its own when the file is
    // not among its entries.
    case 0:
    case DICT_NOT_FOUND: return "the file is not in the dictionary";
    case DICT_NO_DIRECTORY:
    case -1: return "its directory is not in the path table";
    default: return result_text(code);
  }
}

std::optional<FileRef> file_ref(const char* command, const Args& args) {
  FileRef ref;
  if (!args.has("app") || !args.has("company") || !args.has("file")) {
    usage_error(command, "name the file with --app ID --company CC --file N");
    return std::nullopt;
  }
  ref.app = args.get("app");
  ref.company = args.get("company");
  if (ref.app.size() != 4) {
    usage_error(command, "--app must be 4 characters: " + ref.app);
    return std::nullopt;
  }
  if (ref.company.size() != 2) {
    usage_error(command, "--company must be 2 characters: " + ref.company);
    return std::nullopt;
  }
  const auto n = number_option(command, args, "file", 1, 99);
  if (!n) return std::nullopt;
  ref.file = static_cast<int>(*n);
  return ref;
}

std::string file_name(const FileRef& ref, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%s%02d.DAT", ref.app.c_str(), ref.company.c_str(), number);
  return name;
}

std::string dictionary_name(const FileRef& ref) {
  return std::string(env_dir("AUSER")) + ref.app + ref.company + "FR.DAT";
}

std::string bytes_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool utf8_to_bytes(const std::string& utf8, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      *bytes += static_cast<char>(c);
    } else if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size()) {
      auto c2 = static_cast<unsigned char>(utf8[++i]);
      if ((c2 & 0xC0) != 0x80) return false;
      *bytes += static_cast<char>(((c & 0x1F) << 6) | (c2 & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tvadm
