/*
 * Reads the pay file and the line file of an installation, checks their headers and linked lists,
 * and reduces each pay to an image that can be compared with the same pay in another installation.
 * Record layouts come from the JSON dictionary; they turn field numbers into byte ranges, and the
 * other readers work through them. The images leave out record numbers that only say where a line
 * is stored, so two runs that stored their lines in a different order can still agree. The rest
 * copies an installation, starts a program on it, and builds linked company records as JSON.
 */
#include "tests/testsupport_payfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/process.h"

namespace fs = std::filesystem;
using nlohmann::json;

// ---- Reading the files -----------------------------------------------------------------

Layout layout_of(int file) {
  const json dict = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/files.json"));
  Layout l;
  for (const json& f : dict["files"]) {
    if (f["number"] != file) continue;
    for (const json& g : f["groups"]) {
      if (g["group"] != 2) continue;
      for (const json& field : g["fields"]) {
        const std::string type = field["type"];
        size_t width = field.contains("length") ? field["length"].get<size_t>() : 0;
        // A length given in the dictionary wins; without one, or with 0, the type decides. Any
        // other type then gets width 0, so the field after it starts at the same offset.
        if (width == 0) width = type == "D" ? 8 : type == "I" ? 2 : (type == "L" || type == "J") ? 4 : 0;
        const int number = field["number"];
        // A field's offset is the sum of the widths before it, so the dictionary's order matters:
        // widths 2, 6 and 4 give offsets 0, 2 and 8 and a record length of 12.
        l.at[number] = {l.length, width};
        l.order.push_back(number);
        l.length += width;
      }
    }
  }
  return l;
}

// The dictionary is parsed on the first call only; the reference stays good for the rest of the
// program.
const Layout& pay_layout() {
  static const Layout l = layout_of(kPayFile);
  return l;
}

const Layout& line_layout() {
  static const Layout l = layout_of(kLineFile);
  return l;
}

// Takes the most significant byte first. Only width 2 is sign-extended from 16 bits: FF FE gives
// -2 at width 2, while 4 bytes fill the whole result. The caller must keep at + width inside the
// string.
int32_t be_int(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return width == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

// A field number that is not in the layout throws std::out_of_range from at().
int32_t field_int(const Layout& l, const std::string& record, int field) {
  const auto [at, width] = l.at.at(field);
  return be_int(record, at, width);
}

void clear_field(const Layout& l, std::string* record, int field) {
  const auto [at, width] = l.at.at(field);
  std::fill(record->begin() + static_cast<std::ptrdiff_t>(at),
            record->begin() + static_cast<std::ptrdiff_t>(at + width), '\0');
}

// Compares byte ranges, not values, and lists the differing field numbers in layout order, as in
// "8,276"; the result is empty when every field agrees. Both strings must hold a full record.
std::string fields_differing(const Layout& l, const std::string& a, const std::string& b) {
  std::string out;
  for (int field : l.order) {
    const auto [at, width] = l.at.at(field);
    if (a.compare(at, width, b, at, width) != 0) out += (out.empty() ? "" : ",") + std::to_string(field);
  }
  return out;
}

std::string data_path(const std::string& dir, int file) {
  char name[32];
  std::snprintf(name, sizeof name, "/data/TVPR01%02d.DAT", file);
  return dir + name;
}

DataFile read_data(const std::string& dir, int file, const Layout& l) {
  DataFile d;
  const std::string bytes = read_file_text(data_path(dir, file));
  // Record 0 holds the header, whose four numbers take 16 bytes, so a shorter record length is
  // refused. That test also stops a length of 0 before the division.
  if (bytes.size() < l.length || l.length < 16 || bytes.size() % l.length != 0) {
    d.error = "file " + std::to_string(file) + ": " + std::to_string(bytes.size()) +
              " bytes, not whole records of " + std::to_string(l.length);
    return d;
  }
  d.next_free = be_int(bytes, 0, 4);
  d.record_count = be_int(bytes, 4, 4);
  d.capacity = be_int(bytes, 8, 4);
  d.high_water = be_int(bytes, 12, 4);
  // A record's number is its position in the file: with records of 100 bytes, record 3 starts at
  // byte 300. Record 0 is the header and is not among the live ones.
  for (size_t r = 1; r < bytes.size() / l.length; ++r) {
    std::string rec = bytes.substr(r * l.length, l.length);
    // Six FF bytes at the start mark a record not in use. It is skipped, but the records after it
    // keep their numbers, since links refer to them.
    if (rec.compare(0, 6, std::string(6, '\xFF')) == 0) continue;
    d.live[static_cast<int32_t>(r)] = std::move(rec);
  }
  return d;
}

// ---- What a company comes to -----------------------------------------------------------

namespace {

void header_problems(const char* what, const DataFile& d, NextFreeRule rule, std::vector<std::string>* p) {
  // The map is ordered by record number, so its last key is the highest in use; with no records
  // the high water must be 0.
  const int32_t highest = d.live.empty() ? 0 : d.live.rbegin()->first;
  if (d.record_count != static_cast<int32_t>(d.live.size()))
    p->push_back(std::string(what) + ": record_count " + std::to_string(d.record_count) + ", " +
                 std::to_string(d.live.size()) + " records in use");
  if (d.high_water != highest)
    p->push_back(std::string(what) + ": high_water " + std::to_string(d.high_water) + ", highest record in use " +
                 std::to_string(highest));
  // The weaker rule only asks that next_free is not a live record; the stricter one below also
  // limits how high it may be.
  if (rule == NextFreeRule::kNotInUse) {
    if (d.live.count(d.next_free) != 0)
      p->push_back(std::string(what) + ": next_free " + std::to_string(d.next_free) + " is in use");
    return;
  }
  // The search for a free record starts at next_free: a free record below
  // it would never be used again.
  int32_t lowest_free = 1;
  while (d.live.count(lowest_free) != 0) ++lowest_free;
  // With records 1, 2 and 4 in use the lowest free one is 3, so next_free may be 1, 2 or 3; 0 or 4
  // is reported.
  if (d.next_free < 1 || d.next_free > lowest_free)
    p->push_back(std::string(what) + ": next_free " + std::to_string(d.next_free) + ", but record " +
                 std::to_string(lowest_free) + " is free");
}

}  // namespace

PayFiles examine_pay_files(const std::string& dir, NextFreeRule next_free) {
  PayFiles s;
  const Layout& pl = pay_layout();
  const Layout& ll = line_layout();
  const DataFile pays = read_data(dir, kPayFile, pl);
  const DataFile lines = read_data(dir, kLineFile, ll);
  // An unreadable file is noted but does not stop the examination. It counts as having no live
  // records, so further problems may follow from it.
  for (const DataFile* d : {&pays, &lines})
    if (!d->error.empty()) s.unreadable.push_back(d->error);
  header_problems("file 13", pays, next_free, &s.headers);
  header_problems("file 14", lines, next_free, &s.headers);
  auto& sound = s.lists;

  std::map<int32_t, int32_t> owner;  // line -> pay whose list holds it
  for (const auto& [number, record] : pays.live) {
    PayImage image;
    image.fields = record;
    image.calculated = field_int(pl, record, 276) == 1;
    std::map<int32_t, std::string> place;
    std::vector<int32_t> chains[2];
    const int ends[2][2] = {{8, 9}, {10, 11}};
    for (int list = 0; list < 2; ++list) {
      // The ends of the lists are cleared in the image only; the walk below still reads them from
      // the untouched record.
      clear_field(pl, &image.fields, ends[list][0]);
      clear_field(pl, &image.fields, ends[list][1]);
      int32_t prev = 0;
      for (int32_t at = field_int(pl, record, ends[list][0]); at != 0;) {
        const std::string where = "pay " + std::to_string(number) + " list " + std::to_string(ends[list][0]);
        if (lines.live.count(at) == 0) {
          sound.push_back(where + " reaches line " + std::to_string(at) + ", not in use");
          break;
        }
        // One owner map serves all pays and both lists, so a second visit to a line fails here
        // whichever list came first. This also ends the walk of a circular list.
        if (!owner.emplace(at, number).second) {
          sound.push_back(where + " reaches line " + std::to_string(at) + ", already in the list of pay " +
                          std::to_string(owner[at]) + " (or in a circle)");
          break;
        }
        const std::string& line = lines.live.at(at);
        if (field_int(ll, line, 5) != number)
          sound.push_back(where + ": line " + std::to_string(at) + " names pay " +
                          std::to_string(field_int(ll, line, 5)));
        // The back link must name the line just visited, and must be 0 in the first line of a
        // list.
        if (field_int(ll, line, 7) != prev)
          sound.push_back(where + ": line " + std::to_string(at) + " links back to " +
                          std::to_string(field_int(ll, line, 7)) + ", not " + std::to_string(prev));
        place[at] = std::to_string(list) + ":" + std::to_string(chains[list].size());
        chains[list].push_back(at);
        prev = at;
        at = field_int(ll, line, 6);
      }
      // An empty list needs 0 at both ends. After a break above, prev is the last line reached, so
      // one broken link can be reported here as well.
      if (field_int(pl, record, ends[list][1]) != prev)
        sound.push_back("pay " + std::to_string(number) + ": field " + std::to_string(ends[list][1]) + " is " +
                        std::to_string(field_int(pl, record, ends[list][1])) + ", its list ends at " +
                        std::to_string(prev));
    }
    // A second pass is needed because field 404 may name a line of the other list, whose place is
    // known only once both lists have been walked.
    for (int list = 0; list < 2; ++list) {
      for (int32_t at : chains[list]) {
        std::string line = lines.live.at(at);
        clear_field(ll, &line, 6);
        clear_field(ll, &line, 7);
        const int32_t ref = field_int(ll, line, 404);
        // A reference to a line of the same pay is replaced by its list and position, counted from
        // 0: the third deduction becomes "@1:2". A reference to any other line keeps its record
        // number.
        if (ref != 0 && place.count(ref) != 0) {
          clear_field(ll, &line, 404);
          line += "@" + place[ref];
        }
        image.lists[list].push_back(line);
      }
    }
    s.pays[number] = std::move(image);
  }
  // Lines that no walk reached are reported here, including the rest of a list whose walk broke
  // off.
  for (const auto& [at, line] : lines.live)
    if (owner.count(at) == 0)
      sound.push_back("line " + std::to_string(at) + " (of pay " + std::to_string(field_int(ll, line, 5)) +
                      ") is in no pay's list");
  return s;
}

// Reports only the first difference found: the pay's own fields, then the number of lines, then
// the lines in order. The calculated flag is not compared.
std::string pay_difference(const PayImage& got, const PayImage& want, const std::string& want_name) {
  const Layout& ll = line_layout();
  if (got.fields != want.fields) return "fields " + fields_differing(pay_layout(), got.fields, want.fields);
  const char* names[2] = {"earnings", "deductions"};
  for (int list = 0; list < 2; ++list) {
    const auto& g = got.lists[list];
    const auto& w = want.lists[list];
    if (g.size() != w.size())
      return std::string(names[list]) + ": " + std::to_string(g.size()) + " lines, " + want_name + " " +
             std::to_string(w.size());
    for (size_t i = 0; i < g.size(); ++i)
      if (g[i] != w[i]) {
        // Only the record's own bytes are compared by field. If they agree, the difference lies in
        // the appended "@" place, which stands for field 404.
        const std::string fields = fields_differing(ll, g[i].substr(0, ll.length), w[i].substr(0, ll.length));
        return std::string(names[list]) + " line " + std::to_string(i + 1) + ": fields " +
               (fields.empty() ? "404" : fields);
      }
  }
  return "";
}

// ---- Installations and stations ----------------------------------------------------------

std::string copy_of(const std::string& pristine, const std::string& name) {
  const std::string dir = fs::path(pristine).parent_path().string() + "/" + name;
  // The new path must be as long as the old one, because it is written over it inside the table
  // file, where a change of length would shift the bytes after it.
  if (dir.size() != pristine.size()) return "";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::copy(pristine, dir, fs::copy_options::recursive, ec);
  if (ec) return "";
  const std::string table_path = dir + "/UTPATHTB.DAT";
  std::string table = read_file_text(table_path);
  bool named = false;
  for (size_t at = table.find(pristine + "/"); at != std::string::npos; at = table.find(pristine + "/", at)) {
    table.replace(at, dir.size(), dir);
    named = true;
  }
  // A table that never names the pristine directory counts as a failure too, since the copy would
  // then not be known to point at itself.
  return named && write_file_text(table_path, table) ? dir : "";
}

pid_t start_station(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env, const std::string& out_base,
                    rlim_t file_size_limit) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  argv_text.insert(argv_text.end(), {"--install", dir});
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // These arrays point into the strings above, so those vectors must not change any more.
  // Everything is built before the fork, which leaves the child little more than system calls.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string out_path = out_base + ".out", err_path = out_base + ".err";
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 if the fork failed, and has to wait for the child
  // itself.
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY);
  // The output files are opened before chdir, so a relative out_base counts from the caller's
  // directory; a relative program path counts from dir.
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // _exit leaves out the exit handlers and stdio buffers copied from the parent, whose pending
  // output would otherwise appear twice. Status 126 means the setup failed, 127 that the program
  // could not be started.
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (file_size_limit != RLIM_INFINITY) {
    const rlimit limit{file_size_limit, file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    // An ignored signal stays ignored across execve, so a write past the limit fails with an error
    // the program can handle instead of killing it.
    signal(SIGXFSZ, SIG_IGN);
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 137.
int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// ---- The companies -----------------------------------------------------------------------

int32_t weekly_pay_date(int d) { return kFirstPayDate + 7 * d; }

std::string employee_number(int first, int k) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", first + k);
  return text;
}

CompanyData::CompanyData() {
  const json sample = json::parse(read_file_text(std::string(TV_SOURCE_DIR) + "/install/tvpr/company01.json"));
  for (const json& f : sample["files"]) {
    const int n = f["file"].get<int>();
    // Only the control data of file 1 is kept from the sample; its records come from add_employee.
    if (n == 1) control_ = f["control"];
    if (n == 5 || n == 6 || n == 7 || n == 9) codes_.push_back(f);
  }
}

// Field 5 of the records added below is k + 1, which matches the employee's place in employees_
// only if the calls come with k = 0, 1, 2 and so on.
void CompanyData::add_employee(int k, const std::string& no, const std::string& name, bool salaried, double rate) {
  const int32_t first_ytd = static_cast<int32_t>(ytd_.size()) + 1;
  employees_.push_back({{"16", no},
                        {"17", name},
                        {"72", salaried ? 6 : 1},
                        {"73", rate},
                        {"76", 40.0},
                        {"44", k % 3},
                        {"68", k % 2},
                        {"70", 100.0 + k},
                        {"71", k % 4 == 3 ? "D" : " "},
                        {"8", first_ytd}});
  const int records = 1 + k % 3;  // codes 1, 2 and 3 in ascending order
  // Field 6 links each record to the next, and 0 ends the chain: for k = 2 with ytd_ still empty,
  // the three records get 2, 3 and 0.
  for (int c = 1; c <= records; ++c)
    ytd_.push_back({{"5", k + 1},
                    {"16", no},
                    {"6", c < records ? first_ytd + c : 0},
                    {"294", c},
                    {"299", 100.0 * (k + c)},
                    {"300", 10.0 * c}});
}

void CompanyData::add_pay(int k, const std::string& no, int32_t date, const json& earnings, const json& deductions,
                          bool hand) {
  const int32_t pay = static_cast<int32_t>(pays_.size()) + 1;
  json record = {{"5", k + 1}, {"16", no}, {"275", date}, {"263", hand ? "Y" : "N"}, {"272", k % 5 == 4 ? 2.0 : 1.0}};
  // Line numbers follow from the size of lines_, so each list must be appended whole before the
  // next starts. With lines_ empty, two earnings and one deduction give fields 8 and 9 the values
  // 1 and 2, and fields 10 and 11 both 3. An empty list leaves 0 at both ends.
  auto chain = [&](const json& list, int kind, const char* first, const char* last) {
    const int32_t start = static_cast<int32_t>(lines_.size()) + 1;
    const auto count = static_cast<int32_t>(list.size());
    for (int32_t i = 0; i < count; ++i) {
      json line = list[static_cast<size_t>(i)];
      line["5"] = pay;
      line["16"] = no;
      line["279"] = kind;
      line["6"] = i + 1 < count ? start + i + 1 : 0;
      line["7"] = i > 0 ? start + i - 1 : 0;
      // Only earnings take the pay's date as a default; a date given in the line is kept.
      if (kind == 0 && !line.contains("325")) line["325"] = date;
      lines_.push_back(line);
    }
    record[first] = count > 0 ? start : 0;
    record[last] = count > 0 ? start + count - 1 : 0;
  };
  chain(earnings, 0, "8", "9");
  chain(deductions, 1, "10", "11");
  pays_.push_back(record);
}

// Works on a copy of the code files, so it can be called again after more employees or pays are
// added.
json CompanyData::data() const {
  json files = codes_;
  files.push_back({{"file", 1}, {"control", control_}, {"records", employees_}});
  files.push_back({{"file", 13}, {"records", pays_}});
  files.push_back({{"file", 14}, {"records", lines_}});
  files.push_back({{"file", 16}, {"records", ytd_}});
  return {{"files", files}};
}
