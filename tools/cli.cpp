// The command line shared by every tvadm command.
#include "tools/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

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

const OptionDef common_options[] = {
    {"install", true, "DIR: the installation (sets AUSER and AFILES to DIR/)"},
    {"app", true, "ID: application id of the file (4 characters)"},
    {"company", true, "CC: company code of the file (2 characters)"},
    {"file", true, "N: file number (1..99)"},
    {"help", false, "show this help"},
};

const OptionDef* find_option(const Command& cmd, const std::string& name) {
  for (const OptionDef& o : common_options)
    if (name == o.name) return &o;
  for (const OptionDef& o : cmd.options)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

int fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "tvadm %s: %s\n", command, message.c_str());
  return 1;
}

std::optional<Args> parse_args(const Command& cmd, int argc, char** argv, int first) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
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
        fail(cmd.name, "unknown option --" + name + " (see tvadm " + cmd.name + " --help)");
        return std::nullopt;
      }
      if (option->takes_value && !inline_value) {
        if (i + 1 >= argc) {
          fail(cmd.name, "option --" + name + " needs a value");
          return std::nullopt;
        }
        value = argv[++i];
      } else if (!option->takes_value && inline_value) {
        fail(cmd.name, "option --" + name + " takes no value");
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
  std::printf("\noptions:\n");
  for (const OptionDef& o : cmd.options) std::printf("  --%-10s %s\n", o.name, o.help);
  for (const OptionDef& o : common_options) std::printf("  --%-10s %s\n", o.name, o.help);
  std::printf(
      "\nThe installation is the one AUSER and AFILES name, unless --install is given.\n");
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
  const char* meaning = "";
  switch (code) {
    case SVC_NOT_FOUND: meaning = " (file or path not found)"; break;
    case SVC_DISK_FULL: meaning = " (no room: the disk is full or the file-size limit is reached)"; break;
    case SVC_SHORT: meaning = " (beyond the end of the file, or a write cut short for lack of room)"; break;
    case SVC_LOCKED: meaning = " (in use by another station)"; break;
    case SVC_DENIED: meaning = " (access denied: no permission, or the file is held open on its own)"; break;
    case SVC_BAD_HANDLE: meaning = " (a file is not open)"; break;
    case REC_FULL: meaning = " (the file, or an index of it, is full)"; break;
    case BT_DAMAGED: meaning = " (an index is damaged and must be rebuilt)"; break;
    case REC_BAD_NUMBER: meaning = " (invalid record number)"; break;
    case REC_NO_FIELD: meaning = " (a field is not in the dictionary)"; break;
    case REC_NO_GROUP: meaning = " (the record group is not in the dictionary)"; break;
    default: break;
  }
  return "result " + std::to_string(code) + meaning;
}

std::string write_result_text(int16_t code, const std::vector<int16_t>& handles) {
  if (code != SVC_SHORT && code != SVC_DISK_FULL) return result_text(code);
  const std::string head = "result " + std::to_string(code);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    for (int16_t h : handles) {
      if (!dict_entry_valid(h)) continue;
      const int32_t size = plat().file_seek(h, 0, SEEK_FROM_END);
      if (size < 0 || static_cast<uint64_t>(size) + open_files[h].record_length <= limit.rlim_cur) continue;
      return head + " (" + data_file_name(h) + " has reached the file-size limit of " +
             std::to_string(limit.rlim_cur) + " bytes)";
    }
  }
  struct statvfs fs {};
  if (statvfs(env_dir("AUSER"), &fs) == 0 && fs.f_bavail == 0) return head + " (the disk is full)";
  return result_text(code);
}

std::string open_failure_text(int16_t code) {
  switch (code) {
    case SVC_NOT_FOUND: return "not found";
    case SVC_DENIED: return "access denied (no permission, or the file is held open on its own)";
    case DICT_NO_DIRECTORY:
    case -1: return "its directory is not in the path table";
    default: return result_text(code);
  }
}

std::optional<FileRef> file_ref(const char* command, const Args& args) {
  FileRef ref;
  if (!args.has("app") || !args.has("company") || !args.has("file")) {
    fail(command, "name the file with --app ID --company CC --file N");
    return std::nullopt;
  }
  ref.app = args.get("app");
  ref.company = args.get("company");
  if (ref.app.size() != 4) {
    fail(command, "--app must be 4 characters: " + ref.app);
    return std::nullopt;
  }
  if (ref.company.size() != 2) {
    fail(command, "--company must be 2 characters: " + ref.company);
    return std::nullopt;
  }
  const std::string f = args.get("file");
  char* end = nullptr;
  long n = std::strtol(f.c_str(), &end, 10);
  if (f.empty() || *end != '\0' || n < 1 || n > 99) {
    fail(command, "--file must be a number from 1 to 99: " + f);
    return std::nullopt;
  }
  ref.file = static_cast<int>(n);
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
