// Additions, deletions, rewrites and searches by several stations at once on
// one data file with two indexes kept on add and delete and one kept by puts
// only, each station a process of its own working on the host's files and
// locks. Small nodes make every few changes split or merge a node.
//
// Afterwards the files must say what the stations did: every record in use
// holds what its addition or last rewrite put there and has exactly one key
// in each kept index, built from its current values; no key of a freed
// record is left; the header counts the records in use; the trees are sound;
// and no station, still running with its files open, holds a lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"
#include "runtime/hooks.h"
#include "tests/process.h"

namespace {

using idxfix::Bytes;

constexpr int kStations = 4;
constexpr int kOperations = 300;  // per station
constexpr int kRange = 200;       // deletions and rewrites pick a record from 1..kRange
constexpr int kHot = 8;           // or, every other time, from 1..kHot
constexpr int kDataCapacity = 2000;
constexpr int kDeadlineSeconds = 60;

// Data file 1, group 2: two numbers and a text carrying keys (saved copies
// for the old keys of a rewrite), then the addition's tag (which station,
// which operation: it tells one life of a record number from the next) and
// the count of rewrites of this life.
constexpr uint16_t kV1 = 11, kV2 = 12, kText = 13, kTag = 14, kGeneration = 15;
constexpr size_t kRecordLength = 4 + 4 + 6 + 4 + 4;
constexpr int kTextLength = 6;
// Index 2 ("P") on 11, index 3 ("P") on 12 and 13, index 4 ("X", puts only)
// on 13.
constexpr int kByV1 = 2, kByV2Text = 3, kByText = 4;

idxfix::InstallLayout layout() {
  idxfix::InstallLayout s;
  s.data_capacity = kDataCapacity;
  s.fields = {{kV1, 'J', 4, 'S'},
              {kV2, 'J', 4, 'S'},
              {kText, 'T', kTextLength, 'S'},
              {kTag, 'J', 4, ' '},
              {kGeneration, 'J', 4, ' '}};
  s.indexes = {{kByV1, 'P', {kV1}, 3, 0, 2000},
               {kByV2Text, 'P', {kV2, kText}, 4, 0, 2000},
               {kByText, 'X', {kText}, 2, 0, 2000}};
  return s;
}

// What one record holds (or what an operation put into it).
struct Values {
  int32_t v1 = 0, v2 = 0;
  std::string text;
  bool operator==(const Values&) const = default;
};

std::string values_text(const Values& v) {
  return std::to_string(v.v1) + " " + std::to_string(v.v2) + " " + v.text;
}

// ---- A station ------------------------------------------------------------------

struct Station {
  int16_t data = -1;
  int16_t index[3] = {-1, -1, -1};  // 2, 3, 4
};

// Starts the run time on the host as station `number` and opens the data
// file and its three indexes; 0, or why not.
int open_station(const std::string& dir, int number, Station* st) {
  setenv("AUSER", dir.c_str(), 1);
  setenv("AFILES", dir.c_str(), 1);
  setenv("TERMNO", std::to_string(number).c_str(), 1);
  (void)sys_station();
  message_line_flag = 1;
  std::vector<FileRequest> req = {{-1, 0, OPEN_SHARED, &st->data},
                                  {-kByV1, 0, OPEN_SHARED, &st->index[0]},
                                  {-kByV2Text, 0, OPEN_SHARED, &st->index[1]},
                                  {-kByText, 0, OPEN_SHARED, &st->index[2]},
                                  {0, 0, 0, nullptr}};
  if (dict_open_files("TVPR", "01", req.data()) != 0 || st->data < 0) return 10;
  for (int16_t h : st->index)
    if (h < 0) return 11;
  return 0;
}

std::string random_text(std::mt19937& rng) {
  // Few letters, so that searches by prefix find something and equal texts
  // of different records meet in the trees.
  std::string t(kTextLength, ' ');
  t[0] = static_cast<char>('A' + rng() % 3);
  t[1] = static_cast<char>('A' + rng() % 3);
  for (int i = 2; i < kTextLength; ++i) t[static_cast<size_t>(i)] = static_cast<char>('a' + rng() % 26);
  return t;
}

// Half the deletions and rewrites go to a few records, so that they meet:
// a deletion of a record being rewritten, a record freed and at once taken
// again by an addition (new keys with the old record number).
int32_t pick_record(std::mt19937& rng) {
  return static_cast<int32_t>(1 + rng() % (rng() % 2 == 0 ? kHot : kRange));
}

void put_values(const Values& v, int16_t data) {
  (void)fld_put(2, kV1, &v.v1, data);
  (void)fld_put(2, kV2, &v.v2, data);
  (void)fld_put(2, kText, v.text.c_str(), data);
}

Values get_values(int16_t data) {
  Values v;
  char text[kTextLength + 1] = {};
  (void)fld_get(2, kV1, &v.v1, data);
  (void)fld_get(2, kV2, &v.v2, data);
  (void)fld_get(2, kText, text, data);
  v.text.assign(text, kTextLength);
  return v;
}

int32_t get_number(uint16_t field, int16_t data) {
  int32_t n = 0;
  (void)fld_get(2, field, &n, data);
  return n;
}

// Record 0 of each file, looked at between two operations of a station
// through an open of its own (another station, as far as the host's locks
// go): whatever the operation took must have been let go. Another station
// may hold it for the length of its own operation, so it is asked again
// until kReleasedWithin has passed; a lock the operation kept stays.
class RecordZeroWatch {
 public:
  RecordZeroWatch(const std::string& dir, const idxfix::InstallLayout& s) {
    files_.push_back({idxfix::file_name(dir, s, s.data_file), idxfix::data_record_length(s), -1});
    for (const idxfix::IndexLayout& ix : s.indexes)
      files_.push_back({idxfix::file_name(dir, s, ix.file), idxfix::node_length_of(s, ix), -1});
    for (File& f : files_) f.fd = open(f.path.c_str(), O_RDWR);
  }
  ~RecordZeroWatch() {
    for (File& f : files_)
      if (f.fd >= 0) close(f.fd);
  }
  RecordZeroWatch(const RecordZeroWatch&) = delete;
  RecordZeroWatch& operator=(const RecordZeroWatch&) = delete;

  // "" when every record 0 could be taken, else which could not.
  std::string check() const {
    for (const File& f : files_) {
      if (f.fd < 0) return "cannot open " + f.path;
      const auto end = std::chrono::steady_clock::now() + kReleasedWithin;
      for (;;) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = f.length;
        if (fcntl(f.fd, F_OFD_SETLK, &fl) == 0) {
          fl.l_type = F_UNLCK;
          (void)fcntl(f.fd, F_OFD_SETLK, &fl);
          break;
        }
        if (std::chrono::steady_clock::now() > end) return "record 0 of " + f.path + " still held";
        usleep(200);
      }
    }
    return "";
  }

 private:
  static constexpr std::chrono::seconds kReleasedWithin{10};
  struct File {
    std::string path;
    uint16_t length;
    int fd;
  };
  std::vector<File> files_;
};

// The station's run; what it did goes into its report, one line each:
//   A record tag values              an addition
//   D record tag                     a deletion that freed a record in use
//   R record tag generation text-changed values    a rewrite
//   H                                a deletion refused: the record was held
//   F index                          a search that found a key
//   E what                           a result no operation may give; the run stops
std::string station_run(const std::string& dir, int number) {
  std::ostringstream out;
  Station st;
  if (open_station(dir, number, &st) != 0) return "E cannot open\n";
  const int16_t data = st.data;
  const RecordZeroWatch watch(dir, layout());
  std::mt19937 rng(static_cast<unsigned>(7919 * number));
  for (int op = 0; op <= kOperations; ++op) {
    if (op > 0) {
      if (const std::string held = watch.check(); !held.empty()) {
        out << "E after operation " << op << ": " << held << "\n";
        break;
      }
      if (op == kOperations) break;
    }
    const auto what = static_cast<unsigned>(rng() % 100);
    if (what < 30) {
      const Values v{static_cast<int32_t>(rng() % 30), static_cast<int32_t>(rng() % 10), random_text(rng)};
      const int32_t tag = number * 10000 + op + 1;
      const int32_t zero = 0;
      put_values(v, data);
      (void)fld_put(2, kTag, &tag, data);
      (void)fld_put(2, kGeneration, &zero, data);
      int32_t record = 0;
      const int16_t rc = rec_op(2, &record, data, REC_ADD);
      if (rc != 0) {
        out << "E add: " << rc << "\n";
        break;
      }
      out << "A " << record << " " << tag << " " << values_text(v) << "\n";
    } else if (what < 60) {
      // A deletion that frees a record reads it into the record buffer
      // first; one that finds the record free leaves the buffer alone. The
      // tag in the buffer tells which it was.
      int32_t record = pick_record(rng);
      const int32_t none = 0;
      (void)fld_put(2, kTag, &none, data);
      const int16_t rc = rec_op(2, &record, data, REC_DELETE);
      // SVC_LOCKED is what a deletion gives when another station holds the
      // record: here a rewriting station (it holds the record from before
      // its read to after its rewrite, as a program does, so that no
      // deletion falls between them), or an addition in the moment between
      // letting record 0 go and letting its new record go. The record stays
      // as it was; the check of the files afterwards shows that it did.
      if (rc == SVC_LOCKED) {
        out << "H\n";
        continue;
      }
      if (rc != 0) {
        out << "E delete " << record << ": " << rc << "\n";
        break;
      }
      if (const int32_t tag = get_number(kTag, data); tag != 0) out << "D " << record << " " << tag << "\n";
    } else if (what < 85) {
      int32_t record = pick_record(rng);
      const int16_t held = rec_lock(record, data);
      if (held == SVC_LOCKED) continue;  // another station's: not ours to rewrite now
      if (held != 0) {
        out << "E lock " << record << ": " << held << "\n";
        break;
      }
      int16_t rc = rec_op(2, &record, data, REC_GET);
      if (rc != 0) {
        rec_unlock(record, data);
        out << "E get " << record << ": " << rc << "\n";
        break;
      }
      if (get_number(kV1, data) == -1) {  // the free mark
        rec_unlock(record, data);
        continue;
      }
      const int32_t tag = get_number(kTag, data);
      const int32_t generation = get_number(kGeneration, data) + 1;
      Values v = get_values(data);
      const std::string old_text = v.text;
      const auto change = static_cast<unsigned>(1 + rng() % 3);  // 1: field 11, 2: fields 12 and 13, 3: all three
      if (change & 1) v.v1 = static_cast<int32_t>(rng() % 30);
      if (change & 2) {
        v.v2 = static_cast<int32_t>(rng() % 10);
        v.text = random_text(rng);
      }
      put_values(v, data);
      (void)fld_put(2, kGeneration, &generation, data);
      // The operator changes the fields on the screen meanwhile.
      usleep(static_cast<useconds_t>(rng() % 1000));
      rc = rec_op(2, &record, data, REC_PUT);
      rec_unlock(record, data);
      if (rc != 0) {
        out << "E put " << record << ": " << rc << "\n";
        break;
      }
      out << "R " << record << " " << tag << " " << generation << " " << (v.text != old_text ? 1 : 0) << " "
          << values_text(v) << "\n";
    } else {
      const int which = static_cast<int>(rng() % 3);
      uint8_t key[KEY_MAX] = {};
      uint16_t significant = 4;
      if (which == 2) {
        const std::string t = random_text(rng);
        significant = 2;
        std::copy(t.begin(), t.begin() + significant, key);
      } else {
        idxfix::be32(key, static_cast<uint32_t>(rng() % (which == 0 ? 30 : 10)));
      }
      const Bytes prefix(key, key + significant);
      const int32_t r = idx_find(key, significant, IDX_FIRST, st.index[which]);
      if (r == IDX_FIND_NONE) continue;
      const uint16_t kl = which == 0 ? 8 : which == 1 ? 14 : 10;
      if (r <= 0 || Bytes(key, key + significant) != prefix ||
          idxfix::rd32(key + kl - 4) != static_cast<uint32_t>(r)) {
        out << "E search of index " << 2 + which << ": " << r << "\n";
        break;
      }
      out << "F " << 2 + which << "\n";
    }
    // A little time between operations, so that the stations' changes
    // interleave rather than come in bursts.
    usleep(static_cast<useconds_t>(rng() % 400));
  }
  return out.str();
}

// ---- The parent ----------------------------------------------------------------

// The stations as child processes. Each reports through its file, then says
// it is done on its pipe and waits, files open, until told to go (the end
// of `go`), so that the locks it may have left can be looked for.
class Stations {
 public:
  explicit Stations(std::string dir) : dir_(std::move(dir)) {
    if (pipe(go_) != 0) go_[0] = go_[1] = -1;
  }
  ~Stations() {
    release();
    for (size_t i = 0; i < pids_.size(); ++i) {
      if (pids_[i] > 0 && !done_[i]) kill(pids_[i], SIGKILL);
    }
    for (pid_t& p : pids_) {
      if (p > 0) (void)waitpid(p, nullptr, 0);
      p = -1;
    }
    for (int fd : done_fd_) close(fd);
  }
  Stations(const Stations&) = delete;
  Stations& operator=(const Stations&) = delete;

  std::string report_path(int number) const { return dir_ + "station" + std::to_string(number) + ".txt"; }

  void start(int number) {
    int done[2];
    if (pipe(done) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(2 * kDeadlineSeconds);
      close(go_[1]);
      close(done[0]);
      write_file_text(report_path(number), station_run(dir_, number));
      const char d = 'd';
      if (write(done[1], &d, 1) != 1) _exit(2);
      char c = 0;
      while (read(go_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(done[1]);
    pids_.push_back(pid);
    done_fd_.push_back(done[0]);
    done_.push_back(false);
  }

  // Waits until every station is done or the deadline has passed; true
  // when all were done in time.
  bool wait_done(std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<size_t> which;
      for (size_t i = 0; i < pids_.size(); ++i) {
        if (done_[i]) continue;
        fds.push_back({done_fd_[i], POLLIN, 0});
        which.push_back(i);
      }
      if (fds.empty()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
      for (size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0) continue;
        char c = 0;
        // A station that ended before saying it was done counts as done; its
        // report shows what it got through.
        (void)read(fds[k].fd, &c, 1);
        done_[which[k]] = true;
      }
    }
  }

  // Tells the stations to end and waits for them; their exit statuses.
  std::vector<int> release() {
    if (go_[1] >= 0) close(go_[1]);
    go_[1] = -1;
    std::vector<int> statuses;
    for (pid_t& p : pids_) {
      int status = 0;
      if (p > 0 && waitpid(p, &status, 0) == p) {
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      } else {
        statuses.push_back(-1);
      }
      p = -1;
    }
    if (go_[0] >= 0) close(go_[0]);
    go_[0] = -1;
    return statuses;
  }

  // Kills every station (a deadline missed).
  void kill_all() {
    for (pid_t p : pids_)
      if (p > 0) kill(p, SIGKILL);
    std::fill(done_.begin(), done_.end(), true);
    (void)release();
  }

 private:
  std::string dir_;
  int go_[2] = {-1, -1};
  std::vector<pid_t> pids_;
  std::vector<int> done_fd_;
  std::vector<bool> done_;
};

// Where another open holds a lock on the file's bytes (record 0 and every
// record up to the end of the file), as seen from an open of this process's
// own; empty when nobody does.
std::string lock_held(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return "cannot open " + path;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = static_cast<off_t>(idxfix::read_bytes(path).size());
  std::string held;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    held = "cannot ask about the locks of " + path;
  } else if (fl.l_type != F_UNLCK) {
    held = path + ": bytes " + std::to_string(fl.l_start) + " to " + std::to_string(fl.l_start + fl.l_len);
  }
  close(fd);
  return held;
}

struct Life {
  int32_t record = 0;
  Values values;       // as the addition or the latest rewrite left them
  int32_t generation = 0;
  std::set<int32_t> rewrites;  // generations seen
  bool text_rewritten = false;
  int deleted = 0;
};

struct Tally {
  int adds = 0, deletes = 0, held = 0, rewrites = 0, found = 0;
};

Values read_values(std::istringstream& in) {
  Values v;
  in >> v.v1 >> v.v2;
  in.get();
  v.text.resize(kTextLength);
  in.read(v.text.data(), kTextLength);
  return v;
}

int32_t be32_at(const Bytes& b, size_t at) { return static_cast<int32_t>(idxfix::rd32(&b[at])); }

Bytes key_of(const std::vector<std::pair<const uint8_t*, size_t>>& parts, int32_t record) {
  Bytes k;
  for (const auto& [p, n] : parts) k.insert(k.end(), p, p + n);
  k.resize(k.size() + 4);
  idxfix::be32(&k[k.size() - 4], static_cast<uint32_t>(record));
  return k;
}

std::string key_text(const Bytes& k) {
  std::string s;
  char hex[4];
  for (uint8_t c : k) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    s += hex;
  }
  return s;
}

// The first difference between the keys a tree holds and those it should.
std::string key_difference(const std::vector<Bytes>& held, std::vector<Bytes> due) {
  std::sort(due.begin(), due.end());
  std::vector<Bytes> extra, missing;
  std::set_difference(held.begin(), held.end(), due.begin(), due.end(), std::back_inserter(extra));
  std::set_difference(due.begin(), due.end(), held.begin(), held.end(), std::back_inserter(missing));
  if (!extra.empty()) return "a key of no record in use: " + key_text(extra.front());
  if (!missing.empty()) return "a key missing: " + key_text(missing.front());
  return "";
}

TEST(IndexPairStations, AddsDeletesAndRewritesKeepBothIndexesInStepWithTheRecords) {
  const std::string dir = make_temp_dir("idxpair") + "/";
  ASSERT_NE(dir, "/");
  const idxfix::InstallLayout s = layout();
  idxfix::write_install(dir, s);
  ASSERT_EQ(idxfix::data_record_length(s), kRecordLength);

  Stations stations(dir);
  for (int n = 1; n <= kStations; ++n) stations.start(n);
  if (!stations.wait_done(std::chrono::seconds(kDeadlineSeconds))) {
    stations.kill_all();
    // What the stations that got through found on the way.
    std::string found;
    for (int n = 1; n <= kStations; ++n) {
      std::istringstream lines(read_file_text(stations.report_path(n)));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == 'E') found += "\nstation " + std::to_string(n) + ": " + line;
    }
    FAIL() << "stations did not finish: deadlock?" << found;
  }

  // Every station is still there, its files open: none may hold a lock.
  for (int file : {s.data_file, kByV1, kByV2Text, kByText})
    EXPECT_EQ(lock_held(idxfix::file_name(dir, s, file)), "");

  // The stations' reports, joined: the additions first, since a deletion
  // or rewrite may be of a record another station added.
  std::vector<std::pair<int, std::string>> report;
  for (int n = 1; n <= kStations; ++n) {
    std::istringstream lines(read_file_text(stations.report_path(n)));
    for (std::string line; std::getline(lines, line);) report.emplace_back(n, line);
  }
  std::map<int32_t, Life> lives;  // by tag
  Tally tally;
  for (const auto& [n, line] : report) {
    if (line.empty() || line[0] != 'A') continue;
    std::istringstream in(line.substr(1));
    int32_t record = 0, tag = 0;
    in >> record >> tag;
    Life& l = lives[tag];
    l.record = record;
    l.values = read_values(in);
    ++tally.adds;
  }
  for (const auto& [n, line] : report) {
    std::istringstream in(line);
    char kind = 0;
    in >> kind;
    int32_t record = 0, tag = 0;
    if (kind == 'A') continue;
    if (kind == 'D') {
      in >> record >> tag;
      ASSERT_EQ(lives.count(tag), 1u) << "station " << n << " freed a record of no addition: " << line;
      Life& l = lives[tag];
      EXPECT_EQ(l.record, record) << line;
      ++l.deleted;
      ++tally.deletes;
    } else if (kind == 'R') {
      int32_t generation = 0;
      int text_changed = 0;
      in >> record >> tag >> generation >> text_changed;
      ASSERT_EQ(lives.count(tag), 1u) << "station " << n << " rewrote a record of no addition: " << line;
      Life& l = lives[tag];
      EXPECT_EQ(l.record, record) << line;
      EXPECT_TRUE(l.rewrites.insert(generation).second) << "two rewrites read the same record: " << line;
      const Values v = read_values(in);
      if (generation > l.generation) {
        l.generation = generation;
        l.values = v;
      }
      if (text_changed != 0) l.text_rewritten = true;
      ++tally.rewrites;
    } else if (kind == 'H') {
      ++tally.held;
    } else if (kind == 'F') {
      ++tally.found;
    } else {
      ADD_FAILURE() << "station " << n << ": " << line;
    }
  }
  const std::vector<int> statuses = stations.release();
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 0) << "station " << i + 1;

  // Enough of everything happened for the run to mean something.
  EXPECT_GT(tally.adds, kStations * kOperations / 5);
  EXPECT_GT(tally.deletes, kStations * kOperations / 10);
  EXPECT_GT(tally.rewrites, kStations * kOperations / 10);
  EXPECT_GT(tally.found, 0);

  // The data file holds exactly the lives not ended, each as it was last
  // written, rewrites counted one by one.
  const Bytes file = idxfix::read_bytes(idxfix::file_name(dir, s, s.data_file));
  ASSERT_EQ(file.size(), kRecordLength * (kDataCapacity + 1));
  std::map<int32_t, int32_t> live;  // record -> tag
  std::vector<Bytes> due_v1, due_v2_text;
  int32_t highest = 0;
  for (int32_t r = 1; r <= kDataCapacity; ++r) {
    const size_t at = kRecordLength * static_cast<size_t>(r);
    if (std::all_of(&file[at], &file[at + FREE_MARK_SIZE], [](uint8_t c) { return c == FREE_MARK; })) continue;
    const int32_t tag = be32_at(file, at + 14);
    live[r] = tag;
    highest = r;
    const auto it = lives.find(tag);
    if (it == lives.end()) {
      ADD_FAILURE() << "record " << r << " in use with tag " << tag << " of no addition";
      continue;
    }
    const Life& l = it->second;
    EXPECT_EQ(l.record, r) << "tag " << tag;
    EXPECT_EQ(l.deleted, 0) << "record " << r << " in use after its deletion";
    const Values v{be32_at(file, at), be32_at(file, at + 4),
                   std::string(reinterpret_cast<const char*>(&file[at + 8]), kTextLength)};
    EXPECT_EQ(v, l.values) << "record " << r << ": " << values_text(v) << ", " << values_text(l.values) << " due";
    EXPECT_EQ(be32_at(file, at + 18), static_cast<int32_t>(l.rewrites.size())) << "record " << r;
    EXPECT_EQ(l.rewrites.empty() ? 0 : *l.rewrites.rbegin(), static_cast<int32_t>(l.rewrites.size()))
        << "record " << r << ": rewrites lost";
    due_v1.push_back(key_of({{&file[at], 4}}, r));
    due_v2_text.push_back(key_of({{&file[at + 4], 4}, {&file[at + 8], kTextLength}}, r));
  }
  for (const auto& [tag, l] : lives) {
    EXPECT_LE(l.deleted, 1) << "tag " << tag << " freed twice";
    if (l.deleted == 0) {
      EXPECT_TRUE(live.count(l.record) == 1 && live[l.record] == tag)
          << "record " << l.record << " (tag " << tag << ") was never deleted but is not there";
    }
  }

  const FileHeader h{be32_at(file, 0), be32_at(file, 4), be32_at(file, 8), be32_at(file, 12)};
  EXPECT_EQ(h.record_count, static_cast<int32_t>(live.size()));
  EXPECT_EQ(h.high_water, highest);

  // Each kept index holds one key of every record in use, none of any other.
  const auto scan = [&](int number) {
    const auto& ix = *std::find_if(s.indexes.begin(), s.indexes.end(), [&](const auto& i) { return i.file == number; });
    idxfix::TreeScan t = idxfix::tree_scan(idxfix::file_name(dir, s, number), idxfix::node_length_of(s, ix));
    EXPECT_TRUE(t.problems.empty()) << "index " << number << ": " << t.problems.front();
    EXPECT_EQ(t.damaged, 'N') << "index " << number;
    return t;
  };
  const idxfix::TreeScan by_v1 = scan(kByV1);
  const idxfix::TreeScan by_v2_text = scan(kByV2Text);
  const idxfix::TreeScan by_text = scan(kByText);
  EXPECT_EQ(by_v1.keys.size(), live.size());
  EXPECT_EQ(key_difference(by_v1.keys, due_v1), "") << "index 2";
  EXPECT_EQ(by_v2_text.keys.size(), live.size());
  EXPECT_EQ(key_difference(by_v2_text.keys, due_v2_text), "") << "index 3";
  // Small nodes and a few hundred keys: the trees grew several levels.
  EXPECT_GE(by_v1.height, 3);
  EXPECT_GE(by_v2_text.height, 3);

  // The index kept by puts only has the key of the latest text of every
  // record in use whose text a rewrite changed.
  const std::set<Bytes> text_keys(by_text.keys.begin(), by_text.keys.end());
  for (const auto& [r, tag] : live) {
    if (!lives[tag].text_rewritten) continue;
    const size_t at = kRecordLength * static_cast<size_t>(r);
    EXPECT_EQ(text_keys.count(key_of({{&file[at + 8], kTextLength}}, r)), 1u) << "index 4, record " << r;
  }
}

}  // namespace
