// tvadm check without --file: the whole installation. Each file is checked
// by tvadm itself in a process of its own (dump for a configuration file,
// check for a data or index file), so that every check starts from a fresh
// run time and no file stays open from one to the next; what they report
// is gathered into one line per problem and a summary.
#include "tools/check_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialogs/messages.h"
#include "records/dict.h"
#include "records/paths.h"
#include "runtime/company.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/help.h"
#include "screen/scfm.h"
#include "shell/config_files.h"
#include "shell/program_init.h"
#include "tools/index_cmds.h"
#include "tools/install_dir.h"

namespace tvadm {

namespace {

constexpr int PAYROLL_PAY_FILE = 13;
constexpr int PAYROLL_LINE_FILE = 14;

struct Run {
  int status = 0;
  std::string out, err;
};

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return s;
    }
  }
}

// This program again with args; standard output and error gathered (error
// into a file, so that neither pipe can fill while the other is read).
Run run_self(const std::vector<std::string>& args) {
  Run r;
  int out[2];
  if (pipe(out) != 0) {
    r.status = -1;
    r.err = std::string("cannot start a check: ") + std::strerror(errno);
    return r;
  }
  FILE* err = std::tmpfile();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    std::vector<std::string> owned = {"tvadm"};
    owned.insert(owned.end(), args.begin(), args.end());
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "cannot start tvadm: %s\n", std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    if (err != nullptr) std::fclose(err);
    r.status = -1;
    r.err = std::string("cannot start a check: ") + std::strerror(errno);
    return r;
  }
  r.out = read_all(out[0]);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (err != nullptr) {
    std::rewind(err);
    r.err = read_all(fileno(err));
    std::fclose(err);
  }
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The problems of the whole run, each once, in the order found.
class Report {
 public:
  void problem(const std::string& line) {
    if (!seen_.insert(line).second) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++problems_;
  }
  void file_checked(const std::string& name, bool sound) {
    ++files_;
    if (!sound) damaged_.push_back(name);
  }
  int problems() const { return problems_; }
  int files() const { return files_; }
  const std::vector<std::string>& damaged() const { return damaged_; }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> damaged_;
  int problems_ = 0;
  int files_ = 0;
};

// The lines a check or dump reported as problems: of a check, every line of
// its output but those that find the file sound; of a failed run that said
// nothing there, its messages, without the tool's prefix.
std::vector<std::string> problems_of(const Run& r, bool output_is_problems) {
  std::vector<std::string> found;
  if (output_is_problems) {
    for (const std::string& line : lines_of(r.out))
      if (line.find(": sound") == std::string::npos && line.find(" are sound") == std::string::npos)
        found.push_back(line);
  }
  if (r.status != 0 && found.empty()) {
    for (std::string line : lines_of(r.err)) {
      for (const char* prefix : {"tvadm check: ", "tvadm dump: "})
        if (line.compare(0, std::strlen(prefix), prefix) == 0) line.erase(0, std::strlen(prefix));
      found.push_back(line);
    }
    if (found.empty()) found.push_back("the check ended with status " + std::to_string(r.status));
  }
  return found;
}

// A configuration file: there, a whole number of records of its length,
// and read through to its end by tvadm dump.
void check_config(Report* report, const std::string& dir, const std::string& name, uint16_t record_length,
                  bool required) {
  const std::string path = dir + name;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (!required && errno == ENOENT) return;
    report->problem(name + ": " + (errno == ENOENT ? std::string("missing") : std::strerror(errno)) + " (" + path +
                    ")");
    report->file_checked(name, false);
    return;
  }
  bool sound = true;
  if (st.st_size < record_length || st.st_size % record_length != 0) {
    report->problem(name + ": " + std::to_string(st.st_size) + " bytes, not a whole number of its " +
                    std::to_string(record_length) + "-byte records");
    sound = false;
  }
  const Run r = run_self({"dump", path, "--all"});
  for (const std::string& p : problems_of(r, false)) {
    report->problem(p.compare(0, name.size(), name) == 0 ? p : name + ": " + p);
    sound = false;
  }
  report->file_checked(name, sound);
}

// Every entry of the path table names a directory.
void check_path_entries(Report* report, const std::string& dir) {
  std::vector<PathEntry> entries;
  std::string why;
  if (!read_path_table(dir, &entries, &why)) return;  // the dump has named it
  for (const PathEntry& e : entries) {
    struct stat st {};
    const std::string host = e.text.empty() ? "." : e.text;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      report->problem(std::string(PATH_TABLE_NAME) + ": entry " + std::to_string(e.number) + " \"" + e.text +
                      "\" is no directory");
  }
}

// The file numbers a dictionary lists (group-0 records), or false.
bool dictionary_files(const std::string& path, std::vector<int>* numbers, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  unsigned char rec[DICT_RECORD_SIZE];
  bool ok = pread(fd, rec, sizeof rec, 0) == static_cast<ssize_t>(sizeof rec);
  if (!ok) *why = "its header cannot be read";
  FileHeader fh{};
  if (ok) hdr_decode(rec, &fh);
  if (ok && (fh.high_water < 1 || fh.high_water > 100 * 64)) {
    *why = "high_water " + std::to_string(fh.high_water) + " names no trailer";
    ok = false;
  }
  for (int32_t n = 1; ok && n < fh.high_water; ++n) {
    if (pread(fd, rec, sizeof rec, static_cast<off_t>(n) * DICT_RECORD_SIZE) != static_cast<ssize_t>(sizeof rec)) {
      *why = "record " + std::to_string(n) + " cannot be read";
      ok = false;
      break;
    }
    if (rec[DFR_GROUP] == 0 && rec[DFR_FILE_NUMBER] >= 1 && rec[DFR_FILE_NUMBER] <= 99)
      numbers->push_back(rec[DFR_FILE_NUMBER]);
  }
  close(fd);
  return ok;
}

// The names in dir ending in suffix (any case) whose stem is stem_length
// characters: "TVPR01" of "TVPR01FR.DAT".
std::vector<std::string> stems(const std::string& dir, const char* suffix, size_t stem_length) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  const size_t n = std::strlen(suffix);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != stem_length + n || strcasecmp(name.c_str() + stem_length, suffix) != 0) continue;
    found.push_back(name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The data and index files of one company's dictionary.
void check_company(Report* report, const std::string& dir, const std::string& dictionary) {
  const std::string app = upper(dictionary.substr(0, 4));
  const std::string company = upper(dictionary.substr(4, 2));
  std::vector<int> numbers;
  std::string why;
  if (!dictionary_files(dir + dictionary, &numbers, &why)) {
    report->problem(dictionary + ": " + why + " (" + dir + dictionary + ")");
    report->file_checked(dictionary, false);
    return;
  }
  check_config(report, dir, dictionary, DICT_RECORD_SIZE, true);
  bool pays = false, lines = false;
  for (int number : numbers) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%s%02d.DAT", app.c_str(), company.c_str(), number);
    const Run r = run_self({"check", "--app", app, "--company", company, "--file", std::to_string(number)});
    const std::vector<std::string> found = problems_of(r, true);
    for (const std::string& p : found) report->problem(p);
    report->file_checked(name, found.empty());
    pays = pays || number == PAYROLL_PAY_FILE;
    lines = lines || number == PAYROLL_LINE_FILE;
  }
  if (app == "TVPR" && pays && lines) {
    const Run r = run_self({"check", "--lists", "--app", app, "--company", company, "--file",
                            std::to_string(PAYROLL_LINE_FILE)});
    for (const std::string& p : problems_of(r, true)) report->problem(p);
  }
}

}  // namespace

int check_installation(const Args& args) {
  if (!args.positional.empty()) {
    std::fprintf(stderr, "tvadm check: takes no arguments: %s\n", args.positional[0].c_str());
    return 2;
  }
  const std::string user = env_dir("AUSER");
  const std::string files = env_dir("AFILES");
  const std::string shown = user.empty() ? "." : user;
  Report report;
  check_config(&report, user, STATION_FILE_NAME, STATION_CONFIG_SIZE, true);
  check_config(&report, user, PATH_TABLE_NAME, PATH_RECORD_SIZE, true);
  check_path_entries(&report, user);
  check_config(&report, user, APP_TABLE_NAME, APP_RECORD_SIZE, true);
  check_config(&report, files, MESSAGE_FILE_NAME, MESSAGE_RECORD_SIZE, true);
  check_config(&report, files, "UTILHELP.DAT", HELP_RECORD_SIZE, false);
  for (const std::string& name : stems(files, "SCFM.DAT", 4)) check_config(&report, files, name, SCFM_RECORD_SIZE, true);
  for (const std::string& name : stems(files, "HELP.DAT", 4))
    if (strcasecmp(name.c_str(), "UTILHELP.DAT") != 0) check_config(&report, files, name, HELP_RECORD_SIZE, true);
  for (const std::string& name : stems(user, "DS.DAT", 6)) check_config(&report, user, name, DATA_SET_RECORD_SIZE, true);
  const std::vector<std::string> dictionaries = stems(user, "FR.DAT", 6);
  for (const std::string& name : dictionaries) check_company(&report, user, name);
  if (report.problems() == 0) {
    std::printf("%s: sound: %d files checked (%zu compan%s with a dictionary)\n", shown.c_str(), report.files(),
                dictionaries.size(), dictionaries.size() == 1 ? "y" : "ies");
    return 0;
  }
  std::string names;
  for (const std::string& n : report.damaged()) names += (names.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "tvadm check: %s: %d problem%s in %zu of %d files checked: %s\n", shown.c_str(),
               report.problems(), report.problems() == 1 ? "" : "s", report.damaged().size(), report.files(),
               names.c_str());
  return 1;
}

int check_any_command(const Args& args) {
  // Any of the options that name one file: that file (and a message when
  // one of them is missing).
  if (!args.has("file") && !args.has("app") && !args.has("company") && !args.has("lists"))
    return check_installation(args);
  return check_command(args);
}

}  // namespace tvadm
