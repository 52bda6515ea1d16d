// Test installations for the index tests, written byte by byte from the
// stored layouts (records/dict.h, records/btree.h) without the system's own
// code: a path table, a dictionary with one data file and its index files,
// the data file with all records free, and index files either empty or
// holding a tree laid out node by node. A reader of index files of its own
// (tree_scan) checks what the system leaves behind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/dict.h"
#include "records/testsupport_runtime.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "services/heap.h"
#include "services/svc.h"

namespace idxfix {

using Bytes = std::vector<uint8_t>;

inline void be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t rd16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t rd32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct FieldLayout {
  uint16_t number;
  char type;
  uint8_t length;
  char key_code;  // 'S', 'P' or ' '
};

struct IndexLayout {
  int file;
  char upkeep;                // 'P', 'S' or another letter
  std::vector<uint16_t> key;  // field numbers of the data file's group 2
  uint16_t max_keys;
  uint16_t node_length = 0;  // 0: the least that holds max_keys keys
  int32_t capacity = 1000;
  uint16_t max_height = 12;
};

struct InstallLayout {
  std::string app = "TVPR";
  std::string company = "01";
  int data_file = 1;
  int32_t data_capacity = 100;
  std::vector<FieldLayout> fields;  // group 2 of the data file
  std::vector<IndexLayout> indexes;
};

inline std::string file_name(const std::string& dir, const InstallLayout& s, int number) {
  char n[3] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10), 0};
  return dir + s.app + s.company + n + ".DAT";
}

// In pieces of 64 KiB: the host's page cache keeps a file written in one
// large write in large pages, and every later small write into such a page
// costs two to four times as much (the whole page is dirtied and written
// back). The system's own transfers are never larger than 64 KiB.
inline void write_bytes(const std::string& path, const Bytes& b) {
  constexpr size_t kPiece = 64 * 1024;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t done = 0; done < b.size(); done += kPiece) {
    const size_t n = std::min(kPiece, b.size() - done);
    out.write(reinterpret_cast<const char*>(b.data() + done), static_cast<std::streamsize>(n));
    out.flush();
  }
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint16_t key_length_of(const InstallLayout& s, const IndexLayout& ix) {
  uint32_t n = 4;
  for (uint16_t k : ix.key)
    for (const FieldLayout& f : s.fields)
      if (f.number == k) n += f.length;
  return static_cast<uint16_t>(n);
}

inline uint16_t node_length_of(const InstallLayout& s, const IndexLayout& ix) {
  if (ix.node_length != 0) return ix.node_length;
  uint32_t n = 6 + uint32_t{ix.max_keys} * (key_length_of(s, ix) + 4u);
  return static_cast<uint16_t>(n < 32 ? 32 : n);
}

inline uint16_t data_record_length(const InstallLayout& s) {
  uint32_t n = 0;
  for (const FieldLayout& f : s.fields) n += f.length;
  return static_cast<uint16_t>(n < 16 ? 16 : n);
}

// An index header; damaged 'N' unless given.
inline Bytes index_header(uint16_t node_length, int32_t next_free, int32_t record_count,
                          int32_t capacity, int32_t root, uint16_t height, uint16_t key_length,
                          uint16_t max_keys, uint16_t max_height, char damaged = 'N') {
  Bytes h(node_length, 0);
  be32(&h[0], static_cast<uint32_t>(next_free));
  be32(&h[4], static_cast<uint32_t>(record_count));
  be32(&h[8], static_cast<uint32_t>(capacity));
  be32(&h[16], static_cast<uint32_t>(root));
  be16(&h[20], height);
  be16(&h[22], key_length);
  be16(&h[24], max_keys);
  be16(&h[26], max_height);
  h[28] = static_cast<uint8_t>(damaged);
  return h;
}

// A node: count, child 0, then (key, child) entries.
struct NodeLayout {
  uint32_t child0 = 0;
  std::vector<std::pair<Bytes, uint32_t>> entries;
};

inline Bytes node_bytes(uint16_t node_length, const NodeLayout& n) {
  Bytes b(node_length, 0);
  be16(&b[0], static_cast<uint32_t>(n.entries.size()));
  be32(&b[2], n.child0);
  size_t at = 6;
  for (const auto& [key, child] : n.entries) {
    for (uint8_t c : key) b.at(at++) = c;
    be32(&b.at(at), child);
    at += 4;
  }
  return b;
}

// A whole index file: the header record, then nodes 1..capacity, those not
// given free (0xFF throughout).
inline void write_index_file(const std::string& path, const Bytes& header, int32_t capacity,
                             const std::map<int32_t, Bytes>& nodes) {
  Bytes file = header;
  const size_t length = header.size();
  for (int32_t n = 1; n <= capacity; ++n) {
    auto it = nodes.find(n);
    if (it != nodes.end()) {
      file.insert(file.end(), it->second.begin(), it->second.end());
    } else {
      file.insert(file.end(), length, 0xFF);
    }
  }
  write_bytes(path, file);
}

// Writes the path table (entry 1: dir), the dictionary, the data file and
// every index file (empty) of the installation into dir ("/" at the end).
inline void write_install(const std::string& dir, const InstallLayout& s) {
  // Path table: 52-byte records, entry 1 the directory.
  {
    Bytes f(52 * 2, 0);
    be32(&f[0], 2);
    be32(&f[12], 1);
    for (size_t i = 0; i < dir.size() && i < 51; ++i) f[52 + i] = static_cast<uint8_t>(dir[i]);
    write_bytes(dir + "UTPATHTB.DAT", f);
  }
  // Dictionary: 148-byte records in (file number, group) order, trailer last.
  std::vector<Bytes> recs;
  auto field_record = [&](int file, int group, const std::vector<FieldLayout>& fields) {
    Bytes r(148, 0);
    r[0] = static_cast<uint8_t>(file);
    r[1] = static_cast<uint8_t>(group);
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* e = &r[4 + 6 * i];
      be16(e, fields[i].number);
      e[2] = static_cast<uint8_t>(fields[i].key_code);
      e[3] = static_cast<uint8_t>(fields[i].type);
      e[4] = fields[i].length;
    }
    be16(&r[146], static_cast<uint32_t>(fields.size()));
    return r;
  };
  const std::vector<FieldLayout> header_fields = {
      {1, 'J', 4, ' '}, {2, 'J', 4, ' '}, {3, 'J', 4, ' '}, {4, 'J', 4, ' '}};
  {
    Bytes r(148, 0);
    r[0] = static_cast<uint8_t>(s.data_file);
    be16(&r[2], data_record_length(s));
    be16(&r[20], static_cast<uint32_t>(header_fields.size() + s.fields.size()));
    uint32_t saved = 0;
    for (const FieldLayout& f : s.fields)
      if (f.key_code == 'S' || f.key_code == 'P') saved += f.length;
    be16(&r[24], saved);
    r[28] = 1;
    r[31] = 'M';
    for (size_t i = 0; i < s.indexes.size(); ++i) {
      r[34 + 2 * i] = static_cast<uint8_t>(s.indexes[i].file);
      r[35 + 2 * i] = static_cast<uint8_t>(s.indexes[i].upkeep);
    }
    recs.push_back(r);
    recs.push_back(field_record(s.data_file, 1, header_fields));
    recs.push_back(field_record(s.data_file, 2, s.fields));
  }
  std::vector<IndexLayout> sorted = s.indexes;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  for (const IndexLayout& ix : sorted) {
    Bytes r(148, 0);
    r[0] = static_cast<uint8_t>(ix.file);
    be16(&r[2], node_length_of(s, ix));
    be16(&r[20], static_cast<uint32_t>(ix.key.size()));
    r[28] = 1;
    r[31] = 'I';
    recs.push_back(r);
    std::vector<FieldLayout> key;
    for (uint16_t k : ix.key) {
      FieldLayout f{k, 'X', 0, ' '};
      for (const FieldLayout& d : s.fields)
        if (d.number == k) f = {k, d.type, d.length, ' '};
      key.push_back(f);
    }
    recs.push_back(field_record(ix.file, 1, key));
  }
  Bytes trailer(148, 0);
  trailer[0] = 0xFF;
  trailer[1] = 0xFF;
  trailer[28] = 1;
  recs.push_back(trailer);
  Bytes dict(148, 0);
  const auto last = static_cast<uint32_t>(recs.size());
  be32(&dict[0], last + 1);
  be32(&dict[4], last);
  be32(&dict[8], last);
  be32(&dict[12], last);
  for (const Bytes& r : recs) dict.insert(dict.end(), r.begin(), r.end());
  write_bytes(dir + s.app + s.company + "FR.DAT", dict);

  // The data file: header, all records free.
  {
    const uint16_t rl = data_record_length(s);
    Bytes f(rl, 0);
    be32(&f[0], 1);
    be32(&f[8], static_cast<uint32_t>(s.data_capacity));
    f.insert(f.end(), static_cast<size_t>(rl) * static_cast<size_t>(s.data_capacity), 0xFF);
    write_bytes(file_name(dir, s, s.data_file), f);
  }
  for (const IndexLayout& ix : s.indexes) {
    const uint16_t nl = node_length_of(s, ix);
    write_index_file(file_name(dir, s, ix.file),
                     index_header(nl, 1, 0, ix.capacity, 0, 0, key_length_of(s, ix), ix.max_keys,
                                  ix.max_height),
                     ix.capacity, {});
  }
}

// What an index file holds, read without the system: the keys in tree
// order and every fault of the structure found on the way.
struct TreeScan {
  std::vector<Bytes> keys;
  std::vector<std::string> problems;
  int32_t root = 0, height = 0, record_count = 0, next_free = 0, capacity = 0;
  char damaged = 0;
  std::set<int32_t> nodes;  // reachable
};

inline TreeScan tree_scan(const std::string& path, uint16_t node_length) {
  TreeScan t;
  const Bytes f = read_bytes(path);
  if (f.size() < 32) {
    t.problems.push_back("short file");
    return t;
  }
  t.next_free = static_cast<int32_t>(rd32(&f[0]));
  t.record_count = static_cast<int32_t>(rd32(&f[4]));
  t.capacity = static_cast<int32_t>(rd32(&f[8]));
  t.root = static_cast<int32_t>(rd32(&f[16]));
  t.height = static_cast<int32_t>(rd16(&f[20]));
  const int kl = static_cast<int>(rd16(&f[22]));
  const int max = static_cast<int>(rd16(&f[24]));
  t.damaged = static_cast<char>(f[28]);
  const int e = kl + 4;
  auto node_at = [&](int32_t n) -> const uint8_t* {
    const size_t off = static_cast<size_t>(n) * node_length;
    return off + node_length <= f.size() ? &f[off] : nullptr;
  };
  // Depth-first, in key order; lo/hi bound the keys of the subtree.
  auto walk = [&](auto&& self, int32_t n, int level, const Bytes* lo, const Bytes* hi) -> void {
    if (n < 1 || n > t.capacity) {
      t.problems.push_back("bad node number " + std::to_string(n));
      return;
    }
    if (!t.nodes.insert(n).second) {
      t.problems.push_back("node " + std::to_string(n) + " reached twice");
      return;
    }
    const uint8_t* b = node_at(n);
    if (b == nullptr) {
      t.problems.push_back("node " + std::to_string(n) + " beyond the file");
      return;
    }
    const int c = static_cast<int>(rd16(b));
    if (c > max || c < 1 || (n != t.root && c < max / 2)) {
      t.problems.push_back("node " + std::to_string(n) + " count " + std::to_string(c));
      if (c > max) return;
    }
    const bool leaf = level == t.height;
    auto child = [&](int i) {
      return static_cast<int32_t>(rd32(b + (i == 0 ? 2 : 6 + (i - 1) * e + kl)));
    };
    auto key = [&](int i) { return Bytes(b + 6 + (i - 1) * e, b + 6 + (i - 1) * e + kl); };
    for (int i = 0; i <= c; ++i) {
      if (i > 0) {
        const Bytes k = key(i);
        if (lo != nullptr && k < *lo) t.problems.push_back("key below its subtree's bound");
        if (hi != nullptr && *hi < k) t.problems.push_back("key above its subtree's bound");
        if (!t.keys.empty() && k < t.keys.back()) t.problems.push_back("keys out of order");
        t.keys.push_back(k);
      }
      if (leaf) {
        if (child(i) != 0) t.problems.push_back("leaf " + std::to_string(n) + " has a child");
        continue;
      }
      const Bytes l = i > 0 ? key(i) : Bytes{};
      const Bytes h = i < c ? key(i + 1) : Bytes{};
      self(self, child(i), level + 1, i > 0 ? &l : lo, i < c ? &h : hi);
    }
  };
  if (t.height == 0) {
    if (t.root != 0) t.problems.push_back("empty tree with a root");
  } else {
    walk(walk, t.root, 1, nullptr, nullptr);
  }
  if (static_cast<int32_t>(t.nodes.size()) != t.record_count)
    t.problems.push_back("record_count " + std::to_string(t.record_count) + " but " +
                         std::to_string(t.nodes.size()) + " nodes in use");
  for (int32_t n = 1; n <= t.capacity; ++n) {
    const uint8_t* b = node_at(n);
    if (b == nullptr) {
      t.problems.push_back("file shorter than its capacity");
      break;
    }
    bool free_mark = true;
    for (int i = 0; i < 6; ++i) free_mark = free_mark && b[i] == 0xFF;
    if (t.nodes.count(n) != 0 && free_mark) t.problems.push_back("node in use marked free");
    if (t.nodes.count(n) == 0 && !free_mark)
      t.problems.push_back("node " + std::to_string(n) + " unreachable and not free");
  }
  return t;
}

// Key of a 4-byte number and a record number.
inline Bytes key32(uint32_t value, uint32_t record) {
  Bytes k(8);
  be32(&k[0], value);
  be32(&k[4], record);
  return k;
}

// The system's state around one test: a fake platform whose directory holds
// the installation, the run time started, the files opened through the
// dictionary. Reports are kept off the screen (message_line_flag) unless a
// test wants to see them.
class IndexEnv {
 public:
  IndexEnv() {
    start_file_runtime(fake, true);
    dir = fake.temp_dir();
  }
  ~IndexEnv() {
    close_all();
    plat_install(nullptr);
  }
  IndexEnv(const IndexEnv&) = delete;
  IndexEnv& operator=(const IndexEnv&) = delete;

  void install(const InstallLayout& s) {
    layout = s;
    write_install(dir, s);
  }
  std::string path(int number) const { return file_name(dir, layout, number); }

  // Opens the data file and the given index files (all when none are given)
  // as optional files; the handles land in data and index[file].
  int16_t open(std::vector<int> index_files = {}, int16_t open_mode = OPEN_SHARED) {
    if (index_files.empty())
      for (const IndexLayout& ix : layout.indexes) index_files.push_back(ix.file);
    std::vector<int> numbers = index_files;
    numbers.push_back(layout.data_file);
    std::sort(numbers.begin(), numbers.end());
    std::vector<int16_t> handles(numbers.size(), -1);
    std::vector<FileRequest> req;
    for (size_t i = 0; i < numbers.size(); ++i)
      req.push_back({static_cast<int16_t>(-numbers[i]), 0, static_cast<uint8_t>(open_mode), &handles[i]});
    req.push_back({0, 0, 0, nullptr});
    const int16_t rc = dict_open_files(layout.app.c_str(), layout.company.c_str(), req.data());
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (handles[i] >= 0) opened.push_back(handles[i]);
      if (numbers[i] == layout.data_file) {
        data = handles[i];
      } else {
        index[numbers[i]] = handles[i];
      }
    }
    return rc;
  }
  void close_all() {
    for (int16_t h : opened) sys_close(h);
    opened.clear();
    open_files_clear();
    mem_reset();
    index.clear();
    data = -1;
  }

  FakePlatform fake;
  std::string dir;
  InstallLayout layout;
  int16_t data = -1;
  std::map<int, int16_t> index;
  std::vector<int16_t> opened;
};

}  // namespace idxfix
