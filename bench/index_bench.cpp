// What keyed work costs through the record manager, against SQLite doing
// the same work on the same machine in the same run: N keyed inserts, N
// exact finds (each reading the record found), a walk of all N records in
// key order (and the same walk again with every step descending from the
// root, against the same SQLite walk), a recount of the data file's header
// from its N records (against SQLite's count of its rows), and N deletes,
// each kept in an index of the key. Last, on the same files, the N records
// are inserted again (not timed) and N pairs run, each deleting a live
// record chosen at random (fixed seed), found by its key, and inserting a
// new key: the deletes and inserts of one station interleaved, where every
// insert looks for the free record a delete left. SQLite deletes by key and
// inserts in the same pairs. The system
// works on a data file and an index file of 512-byte nodes (max_keys 42)
// through rec_op and idx_find; SQLite on a table with an index on the same
// key, one statement per operation (autocommit), WAL journal, no fsync
// (synchronous OFF) on either side.
//
//   index_bench [--rounds R] [--network] [N ...]     (default: 3 rounds, N 10000 100000)
//
// --network: the system's files as on a network file system, where every
// read is a pread and every write a pwrite (no mapping).
//
// Each N is run R times by each side, the sides taking turns. Prints one
// row per operation and N: the median time per operation of each side,
// their ratio (the system's time over SQLite's), the host calls per
// operation the system made (the system calls of the host layer's file,
// lock and name services: pread, pwrite, fcntl, ...), and the floor of the
// multi-station protocol for that operation with positioned reads and
// writes, h being the height of the tree after the inserts:
//   insert  h + 12: lock, read the data header; lock, read the index
//           header; read the free record's mark and lock it; write it; h
//           node reads; write the leaf; unlock the index; write the data
//           header, unlock it and the record;
//   find    h + 5: lock, read the index header; h node reads; unlock; read
//           the record found (asking first whether a station holds it);
//   walk    a step is a find of the next key and a read: h + 5 as well;
//   delete  h + 12: lock, read the data header; lock the record, read it;
//           lock, read the index header; mark the record free, unlock it;
//           write the data header, unlock it; h node reads; write the
//           leaf; unlock the index (a delete that merges nodes writes more);
//   pair    3h + 27: the key's find without reading the record (h + 3),
//           a delete and an insert.
// The recount's times and host calls are those of the one recount of all N
// records; it has no floor.
// On a local file system reads and writes are copies from and into a shared
// mapping of each file and cost no host call (only the locks and the lock
// questions do), so the counts lie below the floor.
//
// Measured 2027-01-04, Release, 3 rounds, on a 15-core AMD EPYC VM (load
// average about 10 during the run; single rounds differ by up to 40 %):
//
//   operation                           N    system us    sqlite us    ratio   host calls    floor
//   insert                          10000         3.38         9.76     0.35          4.0       15
//   exact find + read               10000         0.31         2.32     0.13          0.0        8
//   walk in key order               10000         0.25         0.21     1.19          0.0        8
//   walk, descending                10000         0.31         0.21     1.47          0.0        8
//   recount header                  10000        15.08       360.63     0.04          2.0        -
//   delete                          10000         4.38         9.47     0.46          6.0       15
//   delete + insert, interleaved    10000         8.21        19.21     0.43         10.0       36
//   insert                         100000         3.43         9.68     0.35          4.0       16
//   exact find + read              100000         0.40         3.16     0.13          0.0        9
//   walk in key order              100000         0.26         0.49     0.52          0.0        9
//   walk, descending               100000         0.36         0.49     0.74          0.0        9
//   recount header                 100000       109.22      4136.90     0.03          2.0        -
//   delete                         100000         4.40        11.01     0.40          6.0       16
//   delete + insert, interleaved   100000         8.86        22.66     0.39         10.0       39
//
// With --network (1 round, N = 10000), host calls per operation: insert
// 17.1, find 8.0, walk 6.2 (descending 8.0), delete 17.6, the recount 8 for
// the whole file (its marks read in chunks of up to 65,535 bytes) and a
// pair 1695.2; the same as before the stations' table, which is not kept
// there.
// An insert into a leaf with room makes exactly h + 12, a delete from a
// leaf that stays at least half full h + 13 (its first look, before any
// lock, whether the record is free at all); the averages lie above because
// a full leaf first passes keys to a neighbour (reading it and the parent
// again, writing all three) or splits, and a leaf left below half full
// takes keys from a neighbour or merges.
//
// On a local file system the stations of the machine keep a table of who
// holds locks on which file (TVSHARE.SHM): with no other station there, a
// find or walk step takes no lock and asks the host nothing, an insert
// makes four host calls (lock and unlock the data file's record 0 and the
// index's record 0) and a delete six (the record locked and unlocked as
// well). An insert goes straight to the free record from the free records
// kept in memory for the open file, so a pair costs what an insert and a
// delete cost alone; without the table (--network) its search reads the
// mark of every record in use between next_free and the record the delete
// freed, one pread each.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/btree.h"
#include "records/field.h"
#include "records/index.h"
#include "records/install.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"
#include "runtime/bytes.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void die(const char* what, long long detail) {
  std::fprintf(stderr, "index_bench: %s (%lld)\n", what, detail);
  std::exit(1);
}

// The rows, in the order they are printed: kPrinted[i] is the row printed i-th.
constexpr size_t kRows = 7;
constexpr const char* kOperations[kRows] = {"insert",           "exact find + read", "walk in key order",
                                            "delete",           "walk, descending",  "recount header",
                                            "delete + insert, interleaved"};
constexpr size_t kPrinted[kRows] = {0, 1, 2, 4, 5, 3, 6};

struct Row {
  const char* operation;
  double ours = 0, theirs = 0;  // seconds for all N
  int64_t calls = 0;
  int floor = 0;  // host calls of the protocol per operation; 0: none given
  int per = 0;    // the operations the figures are for; 0: N
};

constexpr int kIndex = 2;
constexpr uint16_t kPayload = 16;

// The system's side: a fresh installation in the platform's temp directory,
// the data file and its index opened through the dictionary.
// As on a network file system: every transfer a pread or pwrite.
bool network_files = false;

// The interleaved phase: each pair deletes the live record of `victim` (found
// by its key) and inserts the new key `fresh`.
struct Pair {
  int32_t victim, fresh;
};

std::vector<Row> run_ours(int n, const std::vector<int32_t>& order, const std::vector<int32_t>& probes,
                          const std::vector<Pair>& pairs) {
  FakePlatform host;
  host.set_network_files(network_files);
  start_file_runtime(host, true);
  const std::string dir = host.temp_dir();

  idxfix::InstallLayout s;
  s.data_capacity = n;
  s.fields = {{11, 'J', 4, 'S'}, {12, 'T', kPayload, ' '}};
  s.indexes = {{kIndex, 'P', {11}, 42, 512, n / 10 + 100}};
  idxfix::write_install(dir, s);
  int16_t data = -1, index = -1;
  FileRequest req[] = {{-1, 0, OPEN_SHARED, &data}, {-kIndex, 0, OPEN_SHARED, &index}, {0, 0, 0, nullptr}};
  if (dict_open_files("TVPR", "01", req) != 0 || data < 0 || index < 0) die("cannot open the files", 0);

  std::vector<Row> rows(kRows);
  for (size_t i = 0; i < kRows; ++i) rows[i].operation = kOperations[i];
  std::vector<int32_t> record_of(static_cast<size_t>(n) + 1, 0);
  const char payload[kPayload + 1] = "PAYLOAD OF A REC";
  auto insert_all = [&] {
    for (int32_t key : order) {
      if (fld_put(2, 11, &key, data) != 0 || fld_put(2, 12, payload, data) != 0) die("fld_put", key);
      int32_t r = 0;
      if (int16_t rc = rec_op(2, &r, data, REC_ADD); rc != 0) die("rec_op A", rc);
      record_of[static_cast<size_t>(key)] = r;
    }
  };

  int64_t before = host.host_calls();
  auto t = Clock::now();
  insert_all();
  rows[0].ours = seconds_since(t);
  rows[0].calls = host.host_calls() - before;
  {
    // The tree's height, as the index header says.
    uint8_t raw[INDEX_HEADER_SIZE];
    if (sys_read(raw, 0, INDEX_HEADER_SIZE, index) != 0) die("index header", 0);
    IndexHeader ih{};
    ih_decode(raw, &ih);
    rows[0].floor = ih.height + 12;
    rows[1].floor = ih.height + 5;
    rows[2].floor = ih.height + 5;
    rows[4].floor = ih.height + 5;
    rows[3].floor = ih.height + 12;
    // The key's find without the record (h + 3), a delete and an insert.
    rows[6].floor = 3 * ih.height + 27;
  }

  before = host.host_calls();
  t = Clock::now();
  for (int32_t key : probes) {
    uint8_t k[KEY_MAX] = {};
    put_be32(k, static_cast<uint32_t>(key));
    int32_t r = idx_find(k, 4, IDX_FIRST, index);
    if (r != record_of[static_cast<size_t>(key)]) die("idx_find", key);
    if (rec_op(2, &r, data, REC_GET) != 0) die("rec_op G", r);
  }
  rows[1].ours = seconds_since(t);
  rows[1].calls = host.host_calls() - before;

  // The walk answered from the leaf of the step before, then the same walk
  // with every step descending from the root, as each step did before.
  auto walk = [&](Row* row, bool descending) {
    const int64_t calls_before = host.host_calls();
    const auto start = Clock::now();
    uint8_t k[KEY_MAX] = {};
    int walked = 0;
    int32_t expect = 0;
    for (int32_t r = idx_find(k, 0, IDX_FIRST, index); r > 0; r = idx_find(k, 8, IDX_NEXT, index)) {
      if (static_cast<int32_t>(get_be32(k)) != expect++) die("walk out of order", r);
      if (rec_op(2, &r, data, REC_GET) != 0) die("rec_op G", r);
      ++walked;
      if (descending) idx_walk_forget(index);
    }
    if (walked != n) die("walk", walked);
    row->ours = seconds_since(start);
    row->calls = host.host_calls() - calls_before;
  };
  walk(&rows[2], false);
  walk(&rows[4], true);

  // Every record looked at to recount the header, which must come out as
  // the inserts left it.
  {
    uint8_t raw[FILE_HEADER_SIZE];
    if (sys_read(raw, 0, FILE_HEADER_SIZE, data) != 0) die("data header", 0);
    before = host.host_calls();
    t = Clock::now();
    if (int16_t rc = rec_recount_header(data); rc != 0) die("rec_recount_header", rc);
    rows[5].ours = seconds_since(t);
    rows[5].calls = host.host_calls() - before;
    rows[5].per = 1;
    FileHeader was{}, now{};
    hdr_decode(raw, &was);
    if (hdr_read(&now, data) != 0) die("data header", 0);
    if (now.record_count != n || now.high_water != was.high_water) die("recount", now.record_count);
  }

  before = host.host_calls();
  t = Clock::now();
  for (int32_t key : probes) {
    int32_t r = record_of[static_cast<size_t>(key)];
    if (int16_t rc = rec_op(2, &r, data, REC_DELETE); rc != 0) die("rec_op D", rc);
  }
  rows[3].ours = seconds_since(t);
  rows[3].calls = host.host_calls() - before;
  {
    uint8_t k[KEY_MAX] = {};
    if (idx_find(k, 0, IDX_FIRST, index) != IDX_FIND_NONE) die("index not empty after the deletes", 0);
  }

  // The same N records again (not timed), then the pairs.
  insert_all();
  record_of.resize(static_cast<size_t>(2 * n), 0);
  before = host.host_calls();
  t = Clock::now();
  for (const Pair& p : pairs) {
    uint8_t k[KEY_MAX] = {};
    put_be32(k, static_cast<uint32_t>(p.victim));
    int32_t r = idx_find(k, 4, IDX_FIRST, index);
    if (r != record_of[static_cast<size_t>(p.victim)]) die("idx_find before the delete", p.victim);
    if (int16_t rc = rec_op(2, &r, data, REC_DELETE); rc != 0) die("rec_op D", rc);
    int32_t key = p.fresh;
    if (fld_put(2, 11, &key, data) != 0 || fld_put(2, 12, payload, data) != 0) die("fld_put", key);
    r = 0;
    if (int16_t rc = rec_op(2, &r, data, REC_ADD); rc != 0) die("rec_op A", rc);
    record_of[static_cast<size_t>(key)] = r;
  }
  rows[6].ours = seconds_since(t);
  rows[6].calls = host.host_calls() - before;
  {
    FileHeader fh{};
    if (hdr_read(&fh, data) != 0 || fh.record_count != n) die("records after the pairs", fh.record_count);
  }

  sys_close(data);
  sys_close(index);
  open_files_clear();
  mem_reset();
  plat_install(nullptr);
  return rows;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "index_bench: sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// SQLite's side of the same work, in a database file of its own.
void run_sqlite(int n, const std::vector<int32_t>& order, const std::vector<int32_t>& probes,
                const std::vector<Pair>& pairs, std::vector<Row>* rows) {
  char pattern[] = "/tmp/index-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("mkdtemp", 0);
  const std::string path = std::string(pattern) + "/bench.db";
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                     "CREATE TABLE t(k INTEGER, payload TEXT); CREATE INDEX tk ON t(k);",
                     nullptr, nullptr, nullptr),
        db, "setup");
  sqlite3_stmt *ins = nullptr, *sel = nullptr, *walk = nullptr, *del = nullptr, *count = nullptr, *del_key = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t(k, payload) VALUES(?, ?)", -1, &ins, nullptr), db, "prepare");
  check(sqlite3_prepare_v2(db, "SELECT rowid, payload FROM t WHERE k = ?", -1, &sel, nullptr), db, "prepare");
  check(sqlite3_prepare_v2(db, "SELECT k, payload FROM t ORDER BY k", -1, &walk, nullptr), db, "prepare");
  check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE rowid = ?", -1, &del, nullptr), db, "prepare");
  check(sqlite3_prepare_v2(db, "SELECT count(*), max(rowid) FROM t", -1, &count, nullptr), db, "prepare");
  check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?", -1, &del_key, nullptr), db, "prepare");
  std::vector<sqlite3_int64> rowid_of(static_cast<size_t>(n) + 1, 0);
  const char payload[kPayload + 1] = "PAYLOAD OF A REC";
  auto insert = [&](int32_t key) {
    sqlite3_bind_int(ins, 1, key);
    sqlite3_bind_text(ins, 2, payload, kPayload, SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  };

  auto t = Clock::now();
  for (int32_t key : order) {
    insert(key);
    rowid_of[static_cast<size_t>(key)] = sqlite3_last_insert_rowid(db);
  }
  (*rows)[0].theirs = seconds_since(t);

  t = Clock::now();
  for (int32_t key : probes) {
    sqlite3_bind_int(sel, 1, key);
    if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_int64(sel, 0) != rowid_of[static_cast<size_t>(key)])
      die("sqlite find", key);
    if (sqlite3_column_bytes(sel, 1) != kPayload) die("sqlite payload", key);
    sqlite3_reset(sel);
  }
  (*rows)[1].theirs = seconds_since(t);

  t = Clock::now();
  int walked = 0;
  for (int rc = sqlite3_step(walk); rc == SQLITE_ROW; rc = sqlite3_step(walk)) {
    if (sqlite3_column_int(walk, 0) != walked || sqlite3_column_bytes(walk, 1) != kPayload) die("sqlite walk", walked);
    ++walked;
  }
  sqlite3_reset(walk);
  if (walked != n) die("sqlite walk", walked);
  (*rows)[2].theirs = seconds_since(t);
  (*rows)[4].theirs = (*rows)[2].theirs;

  t = Clock::now();
  if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != n) die("sqlite count", 0);
  sqlite3_reset(count);
  (*rows)[5].theirs = seconds_since(t);

  t = Clock::now();
  for (int32_t key : probes) {
    sqlite3_bind_int64(del, 1, rowid_of[static_cast<size_t>(key)]);
    check(sqlite3_step(del), db, "delete");
    sqlite3_reset(del);
  }
  (*rows)[3].theirs = seconds_since(t);

  for (int32_t key : order) insert(key);
  t = Clock::now();
  for (const Pair& p : pairs) {
    sqlite3_bind_int(del_key, 1, p.victim);
    check(sqlite3_step(del_key), db, "delete by key");
    if (sqlite3_changes(db) != 1) die("sqlite delete by key", p.victim);
    sqlite3_reset(del_key);
    insert(p.fresh);
  }
  (*rows)[6].theirs = seconds_since(t);

  for (sqlite3_stmt* st : {ins, sel, walk, del, count, del_key}) sqlite3_finalize(st);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  rmdir(pattern);
}

}  // namespace

// The median of the rounds' times, each side's own.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int main(int argc, char** argv) {
  records_install();
  std::vector<int> sizes;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1) die("--rounds must be a number from 1 up", rounds);
      continue;
    }
    if (std::strcmp(argv[i], "--network") == 0) {
      network_files = true;
      continue;
    }
    sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  std::printf("%-28s %8s %12s %12s %8s %12s %8s\n", "operation", "N", "system us", "sqlite us", "ratio", "host calls",
              "floor");
  for (int n : sizes) {
    if (n < 1) die("N must be a number from 1 up", n);
    // Keys 0..N-1 inserted in one random order, found and deleted in another.
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int32_t> probes = order;
    std::shuffle(probes.begin(), probes.end(), rng);
    // N pairs: a live key chosen at random deleted, the next new key (N on)
    // inserted.
    std::vector<Pair> pairs;
    {
      std::vector<int32_t> live = order;
      std::mt19937 pick(static_cast<unsigned>(n) + 1);
      for (int32_t i = 0; i < n; ++i) {
        const size_t j = std::uniform_int_distribution<size_t>(0, live.size() - 1)(pick);
        pairs.push_back({live[j], n + i});
        live[j] = n + i;
      }
    }

    // The sides take turns, each going first in every other round, so that
    // what else the machine does falls on both alike; each time printed is
    // the median of its side's rounds.
    std::vector<Row> rows;
    std::vector<std::vector<double>> ours(kRows), theirs(kRows);
    for (int round = 0; round < rounds; ++round) {
      std::vector<Row> r;
      if (round % 2 == 0) {
        r = run_ours(n, order, probes, pairs);
        run_sqlite(n, order, probes, pairs, &r);
      } else {
        std::vector<Row> sqlite_side(kRows);
        run_sqlite(n, order, probes, pairs, &sqlite_side);
        r = run_ours(n, order, probes, pairs);
        for (size_t i = 0; i < r.size(); ++i) r[i].theirs = sqlite_side[i].theirs;
      }
      for (size_t i = 0; i < r.size(); ++i) {
        ours[i].push_back(r[i].ours);
        theirs[i].push_back(r[i].theirs);
      }
      rows = r;
    }
    for (size_t i : kPrinted) {
      Row& r = rows[i];
      r.ours = median(ours[i]);
      r.theirs = median(theirs[i]);
      char floor[16] = "-";
      if (r.floor > 0) std::snprintf(floor, sizeof floor, "%d", r.floor);
      const int per = r.per > 0 ? r.per : n;
      std::printf("%-28s %8d %12.2f %12.2f %8.2f %12.1f %8s\n", r.operation, n, 1e6 * r.ours / per,
                  1e6 * r.theirs / per, r.ours / r.theirs, static_cast<double>(r.calls) / per, floor);
    }
  }
  return 0;
}
