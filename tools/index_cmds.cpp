// tvadm check, rebuild and find. Each names an index by its own file number;
// the data file it belongs to is the one whose dictionary entry lists it.
// Both are opened through the dictionary as a program opens them, and the
// tree is read, searched and filled by the system's own code (idx_find,
// key_build, bt_insert) under the same locks as every station.
#include "tools/index_cmds.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "tools/open_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "payroll/journal.h"
#include "payroll/pay_state.h"
#include "platform/platform.h"
#include "records/btree.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/program.h"
#include "shell/startup.h"
#include "tools/data_walk.h"
#include "tools/field_json.h"
#include "tools/line_lists.h"

namespace tvadm {

namespace {

using Bytes = std::string;

constexpr int16_t DATA_GROUP = 2;
// Problems of one kind listed before the rest are only counted.
constexpr size_t PROBLEMS_LISTED = 50;
// A rebuild of more records than this says how far it has got, every so
// many records.
constexpr int32_t PROGRESS_EVERY = 10000;

uint8_t* u8(Bytes& b) { return static_cast<uint8_t*>(static_cast<void*>(b.data())); }
const uint8_t* u8(const Bytes& b) { return static_cast<const uint8_t*>(static_cast<const void*>(b.data())); }

std::string hex(const Bytes& b) { return to_hex(u8(b), b.size()); }

// An index and its data file, both open.
struct IndexPair {
  int16_t data = -1;
  int16_t index = -1;
  int data_file = 0;
  char upkeep = ' ';
  std::string data_name, index_name;
  uint16_t key_length = 0;  // what key_build makes for this index
};

// The data file whose dictionary entry lists the index, read straight from
// the dictionary. Its file number and the upkeep letter, or a message.
struct Owner {
  int data_file = 0;
  char upkeep = ' ';
  bool is_data = false;  // the file named is a data file itself
  std::vector<int> own_indexes;  // then the index files it lists
  std::string error;
};

Owner find_owner(const FileRef& ref) {
  Owner o;
  const std::string dict = dictionary_name(ref);
  std::vector<char> name(dict.begin(), dict.end());
  name.push_back('\0');
  int16_t h = -1;
  if (const int16_t rc = sys_open(name.data(), OPEN_SHARED, &h); rc != SVC_OK) {
    o.error = rc == SVC_NOT_FOUND ? "there is no dictionary " + dict
                                  : "cannot open the dictionary " + dict + ": " + open_failure_text(rc);
    return o;
  }
  Bytes rec(DICT_RECORD_SIZE, '\0');
  FileHeader fh{};
  bool index_listed = false, is_data = false;
  if (sys_read(u8(rec), 0, DICT_RECORD_SIZE, h) != SVC_OK) {
    o.error = "cannot read the header of the dictionary " + dict;
  } else {
    hdr_decode(u8(rec), &fh);
    for (int32_t n = 1; n < fh.high_water; ++n) {
      if (sys_read(u8(rec), n, DICT_RECORD_SIZE, h) != SVC_OK) {
        o.error = "cannot read record " + std::to_string(n) + " of the dictionary " + dict;
        break;
      }
      if (rec[DFR_GROUP] != 0) continue;
      const auto number = static_cast<uint8_t>(rec[DFR_FILE_NUMBER]);
      if (number == ref.file) {
        index_listed = true;
        is_data = rec[DFR_KIND] == KIND_DATA;
        for (int i = 0; is_data && i < INDEX_REF_COUNT; ++i) {
          const auto ix = static_cast<uint8_t>(rec[static_cast<size_t>(DFR_INDEXES + 2 * i)]);
          if (ix == 0 || ix == 0xFF) break;
          if (std::find(o.own_indexes.begin(), o.own_indexes.end(), ix) == o.own_indexes.end())
            o.own_indexes.push_back(ix);
        }
      }
      if (rec[DFR_KIND] != KIND_DATA || o.data_file != 0) continue;
      for (int i = 0; i < INDEX_REF_COUNT; ++i) {
        const auto ix = static_cast<uint8_t>(rec[static_cast<size_t>(DFR_INDEXES + 2 * i)]);
        if (ix == 0 || ix == 0xFF) break;
        if (ix == ref.file) {
          o.data_file = number;
          o.upkeep = rec[static_cast<size_t>(DFR_INDEXES + 2 * i + 1)];
          break;
        }
      }
    }
  }
  sys_close(h);
  if (!o.error.empty()) return o;
  if (!index_listed) {
    o.error = "file " + std::to_string(ref.file) + " is not in the dictionary " + dict;
  } else if (is_data) {
    o.is_data = true;
    o.data_file = ref.file;
  } else if (o.data_file == 0) {
    o.error = "no data file of the dictionary lists index file " + std::to_string(ref.file);
  }
  return o;
}

// Opens the index (in index_mode) and its data file (shared) through the
// dictionary, in ascending file-number order as the dictionary wants.
std::optional<IndexPair> open_pair(const char* command, const FileRef& ref, int16_t index_mode) {
  (void)sys_station();
  message_line_flag = 1;  // the system's messages would wait for a key
  Owner owner = find_owner(ref);
  if (!owner.error.empty()) {
    fail(command, owner.error);
    return std::nullopt;
  }
  if (owner.is_data) {
    std::string which = "it keeps no index";
    for (size_t i = 0; i < owner.own_indexes.size(); ++i)
      which = (i == 0 ? "its indexes: --file " : which + ", ") + std::to_string(owner.own_indexes[i]);
    usage_error(command, file_and_path(ref, ref.file) + " is a data file, not an index (" + which + ")");
    return std::nullopt;
  }
  IndexPair p;
  p.data_file = owner.data_file;
  p.upkeep = owner.upkeep;
  p.data_name = file_name(ref, owner.data_file);
  p.index_name = file_name(ref, ref.file);
  FileRequest data_req{static_cast<int16_t>(-owner.data_file), 0, OPEN_SHARED, &p.data};
  FileRequest index_req{static_cast<int16_t>(-ref.file), 0, static_cast<uint8_t>(index_mode), &p.index};
  FileRequest requests[3] = {data_req, index_req, {0, 0, 0, nullptr}};
  if (ref.file < owner.data_file) std::swap(requests[0], requests[1]);
  (void)open_through_dictionary(ref.app.c_str(), ref.company.c_str(), requests);
  if (p.data < 0 || p.index < 0) {
    const int16_t rc = dict_last_result();
    std::string why = "cannot open " + (p.data < 0 ? p.data_name : p.index_name) + " through the dictionary";
    if (p.index < 0 && index_mode == OPEN_EXCLUSIVE && rc == SVC_DENIED)
      why += " on its own (no station may have it open while it is rebuilt)";
    else
      why += ": " + open_failure_text(rc);
    fail(command, why);
    return std::nullopt;
  }
  if (rec_buffer(p.data) == nullptr) {
    fail(command, p.data_name + " has no record buffer");
    return std::nullopt;
  }
  // The key's length as key_build makes it.
  const FieldDesc* part = fld_find(1, 0, p.index);
  uint32_t length = KEY_RECORD_SIZE;
  for (; part != nullptr && part->group != FD_END_GROUP; ++part) {
    const FieldDesc* fd = fld_find(DATA_GROUP, part->field_number, p.data);
    if (fd == nullptr) {
      fail(command, "key field " + std::to_string(part->field_number) + " of " + p.index_name +
                        " is not a field of " + p.data_name);
      return std::nullopt;
    }
    length += fd->length;
  }
  if (fld_find(1, 0, p.index) == nullptr || length > KEY_MAX) {
    fail(command, p.index_name + " has no key fields in the dictionary, or a key longer than " +
                      std::to_string(KEY_MAX) + " bytes");
    return std::nullopt;
  }
  p.key_length = static_cast<uint16_t>(length);
  return p;
}

// The message for file `number` of ref's application and company, which
// would not open in mode, after the dictionary's last result.
void fail_to_open(const char* command, const FileRef& ref, int number, int16_t mode) {
  const int16_t rc = dict_last_result();
  std::string why = "cannot open " + file_name(ref, number) + " through the dictionary";
  if (mode == OPEN_EXCLUSIVE && rc == SVC_DENIED)
    why += " on its own (no station may have it open while it is repaired)";
  else
    why += ": " + open_failure_text(rc);
  fail(command, why);
}

// Opens a data file on its own (mode: shared to check it, exclusive to
// repair it); its handle, or nullopt after a message.
std::optional<int16_t> open_data_file(const char* command, const FileRef& ref, int16_t mode) {
  int16_t handle = -1;
  FileRequest requests[2] = {{static_cast<int16_t>(-ref.file), 0, static_cast<uint8_t>(mode), &handle},
                             {0, 0, 0, nullptr}};
  (void)open_through_dictionary(ref.app.c_str(), ref.company.c_str(), requests);
  if (handle < 0) {
    fail_to_open(command, ref, ref.file, mode);
    return std::nullopt;
  }
  return handle;
}

// Opens the pay file shared and the line file in line_mode (OPEN_SHARED,
// or OPEN_EXCLUSIVE to mend them), in file-number order through the
// dictionary. False after a message naming the file that would not open.
bool open_line_files(const char* command, const FileRef& ref, int16_t line_mode, int16_t* pay_handle,
                     int16_t* line_handle) {
  *pay_handle = -1;
  *line_handle = -1;
  FileRequest requests[3] = {{static_cast<int16_t>(-PAY_FILE), 0, OPEN_SHARED, pay_handle},
                             {static_cast<int16_t>(-LINE_FILE), 0, static_cast<uint8_t>(line_mode), line_handle},
                             {0, 0, 0, nullptr}};
  (void)open_through_dictionary(ref.app.c_str(), ref.company.c_str(), requests);
  if (*pay_handle >= 0 && *line_handle >= 0) return true;
  if (*pay_handle < 0)
    fail_to_open(command, ref, PAY_FILE, OPEN_SHARED);
  else
    fail_to_open(command, ref, LINE_FILE, line_mode);
  return false;
}

// The index header, or a message.
std::optional<IndexHeader> read_header(const IndexPair& p, Bytes* raw, std::string* why) {
  raw->assign(INDEX_HEADER_SIZE, '\0');
  const int16_t rc = sys_read(u8(*raw), 0, INDEX_HEADER_SIZE, p.index);
  if (rc != SVC_OK) {
    *why = rc == SVC_SHORT ? "the file is shorter than its 32-byte header"
                           : "the header cannot be read: " + code_words(rc);
    return std::nullopt;
  }
  IndexHeader ih{};
  ih_decode(u8(*raw), &ih);
  return ih;
}

int32_t nodes_in_file(const IndexPair& p, int32_t capacity) { return records_in_file(p.index, capacity); }

// What the records of a data file say its header should hold.
struct RecordCount {
  int32_t in_file = 0;      // records the file holds, at most capacity
  int32_t live = 0;         // records in use
  int32_t highest = 0;      // the highest record in use, 0 none
  int32_t lowest_free = 0;  // the lowest free record, 0 none
  std::string error;        // a record that cannot be read
};

RecordCount count_records(int16_t data, const FileHeader& fh) {
  RecordCount c;
  c.in_file = records_in_file(data, fh.capacity);
  each_mark(data, 1, c.in_file, [&](int32_t n) { return probe_waiting(n, data); },
            [&](int32_t n, int16_t probe) {
              if (probe == 0) {
                if (c.lowest_free == 0) c.lowest_free = n;
              } else if (probe == REC_LIVE) {
                ++c.live;
                c.highest = n;
              } else {
                c.error = "record " + std::to_string(n) + " cannot be read: " + code_words(probe);
                return false;
              }
              return true;
            });
  return c;
}

// Every number of a data file's header that disagrees with its records:
// what a station killed between writing a record and writing the header
// leaves behind. next_free may lie below free records (an addition sets it
// past the record it took, whatever follows), never above one.
std::vector<std::string> header_problems(const FileHeader& fh, const RecordCount& c) {
  std::vector<std::string> out;
  if (!c.error.empty()) {
    out.push_back(c.error);
    return out;
  }
  if (fh.capacity < 0) out.push_back("capacity " + std::to_string(fh.capacity));
  if (c.in_file < fh.capacity)
    out.push_back("the file holds " + std::to_string(c.in_file) + " records, capacity is " + std::to_string(fh.capacity));
  if (fh.record_count != c.live)
    out.push_back("record_count " + std::to_string(fh.record_count) + " but " + std::to_string(c.live) +
                  " records are in use");
  if (fh.high_water != c.highest)
    out.push_back("high_water " + std::to_string(fh.high_water) + " but the highest record in use is " +
                  std::to_string(c.highest));
  if (fh.next_free < 1)
    out.push_back("next_free " + std::to_string(fh.next_free) + " is below record 1");
  else if (c.lowest_free != 0 && fh.next_free > c.lowest_free)
    out.push_back("next_free " + std::to_string(fh.next_free) + " but record " + std::to_string(c.lowest_free) +
                  " below it is free");
  return out;
}

// The header the records call for: the counts recounted, next_free at the
// lowest free record (past the last one in the file when none is free).
FileHeader recounted(FileHeader fh, const RecordCount& c) {
  fh.record_count = c.live;
  fh.high_water = c.highest;
  if (fh.next_free < 1 || (c.lowest_free != 0 && fh.next_free > c.lowest_free))
    fh.next_free = c.lowest_free != 0 ? c.lowest_free : c.in_file + 1;
  return fh;
}

// The keys of the live records of the data file, each with its record
// number at its end; false (and *why) when the data file cannot be read.
bool live_keys(const IndexPair& p, std::vector<Bytes>* keys, std::string* why) {
  FileHeader fh{};
  if (int16_t rc = hdr_read(&fh, p.data); rc != SVC_OK) {
    *why = "the header of " + p.data_name + " cannot be read: " + code_words(rc);
    return false;
  }
  const int32_t records = records_in_file(p.data, fh.capacity);
  bool read_all = true;
  each_mark(p.data, 1, records, [&](int32_t n) { return probe_waiting(n, p.data); },
            [&](int32_t n, int16_t probe) {
              if (probe == SVC_SHORT) return false;
              if (probe == 0) return true;
              int32_t number = n;
              int16_t rc = probe == REC_LIVE ? rec_op(DATA_GROUP, &number, p.data, REC_GET) : probe;
              uint8_t key[KEY_MAX];
              uint16_t length = 0;
              if (rc == SVC_OK) rc = key_build(key, n, p.data, p.index, &length);
              if (rc != SVC_OK) {
                *why = "record " + std::to_string(n) + " of " + p.data_name + " cannot be read: " + code_words(rc);
                read_all = false;
                return false;
              }
              keys->emplace_back(static_cast<const char*>(static_cast<const void*>(key)), length);
              return true;
            });
  return read_all;
}

// ---- check -----------------------------------------------------------------------

class TreeCheck {
 public:
  TreeCheck(const IndexPair& p, const IndexHeader& ih, int32_t nodes)
      : p_(p), ih_(ih), e_(ih.key_length + NODE_CHILD_SIZE), nodes_(nodes),
        rl_(open_files[p.index].record_length), seen_(static_cast<size_t>(nodes) + 1, 0),
        node_(rl_, '\0') {}

  std::vector<std::string> problems;
  std::vector<Bytes> keys;  // in tree order
  int32_t reached = 0;

  void run() {
    if (ih_.height == 0) {
      if (ih_.root != 0) problems.push_back("height 0 (an empty tree) but root " + std::to_string(ih_.root));
    } else {
      walk(ih_.root, 1, 0);
    }
    if (ih_.file.record_count != reached)
      problems.push_back("record_count " + std::to_string(ih_.file.record_count) + " but " +
                         std::to_string(reached) + " nodes are in the tree");
    size_t stray = 0;
    const auto seen = [this](int32_t n) { return seen_[static_cast<size_t>(n)] != 0; };
    each_mark(p_.index, 1, nodes_, [&](int32_t n) { return seen(n) ? int16_t{0} : rec_probe(n, rl_, p_.index); },
              [&](int32_t n, int16_t rc) {
                if (seen(n) || rc == 0) return true;
                if (++stray <= PROBLEMS_LISTED) {
                  problems.push_back(rc == REC_LIVE
                                         ? "node " + std::to_string(n) + " is not in the tree and not marked free"
                                         : "node " + std::to_string(n) + " cannot be read: " + code_words(rc));
                }
                return true;
              });
    if (stray > PROBLEMS_LISTED)
      problems.push_back("... and " + std::to_string(stray - PROBLEMS_LISTED) + " more nodes neither in the tree nor free");
  }

 private:
  const uint8_t* node() const { return u8(node_); }

  void walk(int32_t n, int level, int32_t parent) {
    const std::string where = "node " + std::to_string(n);
    const std::string from = parent == 0 ? " (the root)" : " (a child of node " + std::to_string(parent) + ")";
    if (n < 1 || n > ih_.file.capacity) {
      problems.push_back(where + from + " is outside 1.." + std::to_string(ih_.file.capacity));
      return;
    }
    if (n > nodes_) {
      problems.push_back(where + from + " lies beyond the end of the file");
      return;
    }
    if (seen_[static_cast<size_t>(n)] != 0) {
      problems.push_back(where + from + " is reached a second time");
      return;
    }
    seen_[static_cast<size_t>(n)] = 1;
    ++reached;
    if (int16_t rc = sys_read(u8(node_), n, rl_, p_.index); rc != SVC_OK) {
      problems.push_back(where + " cannot be read: " + code_words(rc));
      return;
    }
    if (bytes_all(node(), FREE_MARK_SIZE, FREE_MARK)) {
      problems.push_back(where + from + " is in the tree but marked free");
      return;
    }
    const int count = node_count(node());
    const int half = ih_.max_keys / 2;
    if (count > ih_.max_keys) {
      problems.push_back(where + " holds " + std::to_string(count) + " keys, more than max_keys " +
                         std::to_string(ih_.max_keys));
      return;
    }
    if (parent == 0 && count < 1) problems.push_back(where + " (the root) holds no key");
    if (parent != 0 && count < half)
      problems.push_back(where + " holds " + std::to_string(count) + " keys, fewer than half of max_keys (" +
                         std::to_string(half) + ")");
    // The node's own bytes: the recursion below reuses the buffer.
    const Bytes own = node_;
    const uint8_t* b = u8(own);
    const bool leaf = level == ih_.height;
    const uint16_t kl = ih_.key_length;
    bool child_fault = false;
    for (int i = 0; i <= count; ++i) {
      if (i > 0) {
        Bytes k(static_cast<const char*>(static_cast<const void*>(node_key(b, i, e_))), kl);
        if (i > 1 && bytes_compare(node_key(b, i, e_), node_key(b, i - 1, e_), kl) < 0) {
          problems.push_back(where + ": key " + std::to_string(i) + " " + hex(k) + " is below key " +
                             std::to_string(i - 1));
        } else if (!keys.empty() && k < keys.back()) {
          problems.push_back(where + ": key " + std::to_string(i) + " " + hex(k) +
                             " is below a key before it in the tree's order (" + hex(keys.back()) + ")");
        }
        keys.push_back(std::move(k));
      }
      const int32_t child = node_child(b, i, e_);
      if (leaf) {
        if (child != 0 && !child_fault) {
          problems.push_back(where + " is at the leaf level (height " + std::to_string(ih_.height) +
                             ") but has children");
          child_fault = true;
        }
      } else if (child == 0) {
        if (!child_fault)
          problems.push_back(where + " at level " + std::to_string(level) + " has no child " + std::to_string(i) +
                             ": a leaf above level " + std::to_string(ih_.height));
        child_fault = true;
      } else {
        walk(child, level + 1, n);
      }
    }
  }

  const IndexPair& p_;
  IndexHeader ih_;
  int e_;
  int32_t nodes_;
  uint16_t rl_;
  std::vector<uint8_t> seen_;
  Bytes node_;
};

// Lists what lies in one sorted list of keys and not in the other.
void compare_keys(const std::vector<Bytes>& tree, const std::vector<Bytes>& live, uint16_t kl,
                  std::vector<std::string>* problems) {
  std::vector<Bytes> missing, extra;
  std::set_difference(live.begin(), live.end(), tree.begin(), tree.end(), std::back_inserter(missing));
  std::set_difference(tree.begin(), tree.end(), live.begin(), live.end(), std::back_inserter(extra));
  auto list = [&](const std::vector<Bytes>& keys, const char* what) {
    for (size_t i = 0; i < keys.size() && i < PROBLEMS_LISTED; ++i) {
      const int32_t r = key_record(u8(keys[i]), kl);
      problems->push_back("key " + hex(keys[i]) + " of record " + std::to_string(r) + " " + what);
    }
    if (keys.size() > PROBLEMS_LISTED)
      problems->push_back("... and " + std::to_string(keys.size() - PROBLEMS_LISTED) + " more keys " + what);
  };
  list(missing, "is not in the tree");
  list(extra, "is in the tree but not a key of a live record");
}

// ---- find ------------------------------------------------------------------------

// The key's fields: the index's descriptors and the data file's field of
// each.
std::vector<const FieldDesc*> key_fields(const IndexPair& p) {
  std::vector<const FieldDesc*> out;
  for (const FieldDesc* part = fld_find(1, 0, p.index); part != nullptr && part->group != FD_END_GROUP; ++part)
    out.push_back(fld_find(DATA_GROUP, part->field_number, p.data));
  return out;
}

// The stored bytes of one value of a key field, through fld_put; "" or
// what is wrong. *given: the bytes that count for a prefix (a text counts
// as far as it is given).
std::string stored_value(const FieldDesc& fd, const Json& v, int16_t data, uint8_t* out, uint16_t* given) {
  const std::string which = "key field " + std::to_string(fd.field_number) + " (type " + fd.type + ")";
  *given = fd.length;
  int16_t rc = 0;
  switch (fd.type) {
    case 'D':
    case 'F': {
      if (!v.is_number()) return which + " needs a number";
      const double d = v.get<double>();
      rc = fld_put(DATA_GROUP, fd.field_number, &d, data);
      break;
    }
    case 'I':
    case 'J':
    case 'L': {
      const int64_t low = fd.type == 'I' ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int32_t>::min();
      const int64_t high = fd.type == 'I' ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int32_t>::max();
      if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{1} << 62) ||
          v.get<int64_t>() < low || v.get<int64_t>() > high)
        return which + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      if (fd.type == 'I') {
        const auto n = static_cast<int16_t>(v.get<int64_t>());
        rc = fld_put(DATA_GROUP, fd.field_number, &n, data);
      } else {
        const auto n = static_cast<int32_t>(v.get<int64_t>());
        rc = fld_put(DATA_GROUP, fd.field_number, &n, data);
      }
      break;
    }
    default: {
      std::string bytes;
      if (!v.is_string() || !utf8_to_bytes(v.get<std::string>(), &bytes) || bytes.size() > fd.length ||
          (fd.type == 'T' && bytes.find('\0') != std::string::npos))
        return which + " needs a text of at most " + std::to_string(fd.length) + " Latin-1 characters";
      *given = static_cast<uint16_t>(bytes.size());
      if (fd.type != 'T') bytes.resize(fd.length, '\0');
      rc = fld_put(DATA_GROUP, fd.field_number, bytes.c_str(), data);
    }
  }
  if (rc != 0) return which + ": " + code_words(rc);
  bytes_copy(out, fd_value(&fd), fd.length);
  return "";
}

// The key of --key (a JSON array of the key fields' values, in key order,
// then optionally the record number) or --hex; *significant the bytes
// given. "" or what is wrong.
std::string key_option(const Args& args, const IndexPair& p, uint8_t* key, uint16_t* significant) {
  bytes_fill(key, 0, KEY_MAX);
  *significant = 0;
  if (args.has("key") && args.has("hex")) return "give the key with --key or --hex, not both";
  if (args.has("hex")) {
    const std::string h = args.get("hex");
    if (h.size() % 2 != 0 || h.size() / 2 > p.key_length || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return "--hex needs an even number of hex digits, at most " + std::to_string(2 * p.key_length);
    for (size_t i = 0; i < h.size(); i += 2) key[i / 2] = static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16));
    *significant = static_cast<uint16_t>(h.size() / 2);
    return "";
  }
  if (!args.has("key")) return "";
  const Json values = Json::parse(args.get("key"), nullptr, false);
  const std::vector<const FieldDesc*> fields = key_fields(p);
  if (values.is_discarded() || !values.is_array() || values.size() > fields.size() + 1)
    return "--key needs a JSON array of at most " + std::to_string(fields.size()) +
           " values of the key fields, in key order, and then the record number";
  uint16_t at = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == fields.size()) {
      const Json& r = values[i];
      if (!r.is_number_integer() || r.get<int64_t>() < 0 || r.get<int64_t>() > std::numeric_limits<int32_t>::max())
        return "the record number after the key fields needs a whole number from 0 up";
      put_be32(key + at, static_cast<uint32_t>(r.get<int64_t>()));
      *significant = p.key_length;
      return "";
    }
    uint16_t given = 0;
    std::string why = stored_value(*fields[i], values[i], p.data, key + at, &given);
    if (!why.empty()) return why;
    *significant = static_cast<uint16_t>(at + given);
    if (given < fields[i]->length && i + 1 < values.size())
      return "only the last value given may be a shortened text";
    at = static_cast<uint16_t>(at + fields[i]->length);
  }
  return "";
}

// A found key as the values of its fields (through fld_get) and its bytes.
Json key_json(const IndexPair& p, const uint8_t* key, int32_t record) {
  Json values = Json::array();
  uint16_t at = 0;
  for (const FieldDesc* fd : key_fields(p)) {
    bytes_copy(fd_value(fd), key + at, fd->length);
    at = static_cast<uint16_t>(at + fd->length);
    // A text is shown in all its bytes, as the key holds them.
    if (fd->type != 'T') {
      values.push_back(field_json(*fd, p.data));
      continue;
    }
    uint8_t buf[257] = {};
    if (fld_get(DATA_GROUP, fd->field_number, buf, p.data) != 0) {
      values.push_back(nullptr);
      continue;
    }
    values.push_back(bytes_to_utf8(std::string(static_cast<const char*>(static_cast<const void*>(buf)), fd->length)));
  }
  return Json{{"record", record}, {"key", values}, {"hex", to_hex(key, p.key_length)}};
}

}  // namespace

namespace {

// The header of an open data file against its records, under record 0's
// lock so that no addition or deletion runs meanwhile: each problem
// printed, or a summary when there is none. The number of problems.
size_t check_header(const std::string& name, int16_t data) {
  (void)hdr_lock_wait(data);
  FileHeader fh{};
  std::vector<std::string> problems;
  RecordCount c;
  if (int16_t rc = hdr_read(&fh, data); rc != SVC_OK) {
    problems.push_back("the header cannot be read: " + code_words(rc));
  } else {
    c = count_records(data, fh);
    problems = header_problems(fh, c);
  }
  rec_unlock(0, data);
  for (const std::string& problem : problems) std::printf("%s: %s\n", name.c_str(), problem.c_str());
  if (problems.empty())
    std::printf("%s: sound: %d records in use, high_water %d, next_free %d, capacity %d\n", name.c_str(), c.live,
                fh.high_water, fh.next_free, fh.capacity);
  std::fflush(stdout);
  return problems.size();
}

// "1 line", "2 lines": n of what a noun names.
std::string counted(size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string problems_text(size_t n) { return counted(n, "problem"); }

// Parts of a verdict, joined by "; ".
void add_part(std::string* verdict, const std::string& part) {
  *verdict += (verdict->empty() ? "" : "; ") + part;
}

// check of a data file: its header.
int check_data_file(const FileRef& ref) {
  auto data = open_data_file("check", ref, OPEN_SHARED);
  if (!data) return 1;
  const std::string name = file_name(ref, ref.file);
  if (const size_t n = check_header(name, *data); n != 0)
    return fail("check", name + ": " + problems_text(n) + " (tvadm repair recounts the header)");
  return 0;
}

// An open data file's header recounted from its records. The caller has
// the file open for this tool alone and record 0 is held throughout, so no
// station adds or deletes while the records are counted. 0, or 1 after a
// message.
int repair_header(const char* command, const std::string& name, int16_t data) {
  (void)hdr_lock_wait(data);
  FileHeader fh{};
  if (int16_t rc = hdr_read(&fh, data); rc != SVC_OK) {
    rec_unlock(0, data);
    return fail(command, name + ": the header cannot be read: " + code_words(rc));
  }
  const RecordCount c = count_records(data, fh);
  if (!c.error.empty()) {
    rec_unlock(0, data);
    return fail(command, name + ": " + c.error + "; nothing changed");
  }
  const FileHeader fixed = recounted(fh, c);
  std::string changes;
  auto note_change = [&](const char* what, int32_t from, int32_t to) {
    if (from == to) return;
    changes += std::string(changes.empty() ? "" : ", ") + what + " " + std::to_string(from) + " -> " +
               std::to_string(to);
  };
  note_change("record_count", fh.record_count, fixed.record_count);
  note_change("high_water", fh.high_water, fixed.high_water);
  note_change("next_free", fh.next_free, fixed.next_free);
  if (changes.empty()) {
    rec_unlock(0, data);
    std::printf("%s: the header agrees with the records (%d in use); nothing changed\n", name.c_str(), c.live);
    return 0;
  }
  if (int16_t rc = hdr_write(&fixed, data); rc != SVC_OK)
    return fail(command, name + ": the header cannot be written (" + write_result_text(rc, {data}) + ")");
  std::printf("%s: header repaired: %s\n", name.c_str(), changes.c_str());
  if (c.in_file < fh.capacity)
    std::printf("%s: the file holds %d records, capacity is %d (left as it is)\n", name.c_str(), c.in_file,
                fh.capacity);
  return 0;
}

// repair of a data file: its header, with the file open for this tool
// alone.
int repair_data_file(const char* command, const FileRef& ref) {
  auto data = open_data_file(command, ref, OPEN_EXCLUSIVE);
  if (!data) return 1;
  return repair_header(command, file_name(ref, ref.file), *data);
}

// Problems of the line lists, each printed as it is found.
LineListResult walk_printing(const std::string& lines_name, int16_t pays, int16_t lines) {
  LineListResult r = check_line_lists(pays, lines, [&](const std::string& problem) {
    std::printf("%s: %s\n", lines_name.c_str(), problem.c_str());
  });
  for (int32_t pay : r.held)
    std::printf("%s: pay %d is held by another station: its lists were not walked\n", lines_name.c_str(), pay);
  std::fflush(stdout);
  return r;
}

// The calculation's journal of the company, seen through the tool's own
// opens of the pay and line files (the journal works on program 15's).
struct JournalScope {
  JournalScope(const FileRef& ref, int16_t pays, int16_t lines) {
    saved_pays = pay_handles[PF_PAY];
    saved_lines = pay_handles[PF_PAY_LINE];
    saved_block = program_block;
    pay_handles[PF_PAY] = pays;
    pay_handles[PF_PAY_LINE] = lines;
    std::snprintf(program_block.app_id, sizeof program_block.app_id, "%s", ref.app.c_str());
    std::snprintf(program_block.company, sizeof program_block.company, "%s", ref.company.c_str());
  }
  ~JournalScope() {
    pay_handles[PF_PAY] = saved_pays;
    pay_handles[PF_PAY_LINE] = saved_lines;
    program_block = saved_block;
  }
  int16_t saved_pays;
  int16_t saved_lines;
  ProgramBlock saved_block;
};

// Pays a station left half done: reported, one line each; the number of
// those whose station has stopped (a running station's pay is its own).
int32_t report_in_doubt(const FileRef& ref, const std::string& lines_name, int16_t pays, int16_t lines) {
  const JournalScope scope(ref, pays, lines);
  int16_t stations[32];
  int32_t numbers[32];
  bool alive[32];
  const int n = jr_in_doubt(stations, numbers, alive);
  int32_t stopped = 0;
  for (int k = 0; k < n; ++k) {
    if (alive[k]) {
      std::printf("%s: pay %d is being calculated by station %d\n", lines_name.c_str(), numbers[k], stations[k]);
      continue;
    }
    ++stopped;
    std::printf("%s: pay %d was left half done by station %d, which has stopped; its journal in %s%s.JNL "
                "puts it back (the next run does, or tvadm repair --lists --file %d)\n",
                lines_name.c_str(), numbers[k], stations[k], ref.app.c_str(), ref.company.c_str(), LINE_FILE);
  }
  std::fflush(stdout);
  return stopped;
}

// check --lists: the header of the file named, then the lists of every pay.
int check_lists(const FileRef& ref) {
  int16_t pays = -1, lines = -1;
  if (!open_line_files("check", ref, OPEN_SHARED, &pays, &lines)) return 1;
  const std::string named = file_name(ref, ref.file);
  const std::string lines_name = file_name(ref, LINE_FILE);
  const size_t header = check_header(named, ref.file == PAY_FILE ? pays : lines);
  const LineListResult r = walk_printing(lines_name, pays, lines);
  if (!r.error.empty()) return fail("check", r.error);
  const int32_t in_doubt = report_in_doubt(ref, lines_name, pays, lines);
  if (header == 0 && r.problems == 0 && r.held.empty() && in_doubt == 0) {
    std::printf("%s: the line lists are sound: %d pays, %d lines in use, each on one list of its own pay\n",
                lines_name.c_str(), r.pays, r.lines);
    return 0;
  }
  std::string verdict;
  if (r.problems != 0) {
    add_part(&verdict, problems_text(static_cast<size_t>(r.problems)) + " on the line lists");
    if (const int32_t orphans = r.orphans(); orphans != 0)
      add_part(&verdict, "tvadm repair --lists --file " + std::to_string(LINE_FILE) + " frees the " +
                             counted(static_cast<size_t>(orphans), "line") + " on no list");
  }
  if (!r.held.empty())
    add_part(&verdict, "the lists of " + counted(r.held.size(), "pay") + " held by another station were not checked");
  if (header != 0)
    add_part(&verdict, problems_text(header) + " in the header of " + named + " (tvadm repair recounts it)");
  if (in_doubt != 0)
    add_part(&verdict, counted(static_cast<size_t>(in_doubt), "pay") + " left half done by a stopped station");
  return fail("check", lines_name + ": " + verdict);
}

// repair --lists: the line file's header recounted, then every line in use
// on no pay's list freed through the record manager, which keeps the
// header in step. A line on a list is never freed, however broken its
// links: they are reported and left for mending by hand.
int repair_lists(const FileRef& ref) {
  if (ref.file != LINE_FILE)
    return usage_error("repair", "--lists frees the lines of " + file_name(ref, LINE_FILE) +
                                     ": name its file, --file " + std::to_string(LINE_FILE));
  int16_t pays = -1, lines = -1;
  if (!open_line_files("repair", ref, OPEN_EXCLUSIVE, &pays, &lines)) return 1;
  const std::string lines_name = file_name(ref, LINE_FILE);
  // First the pays stopped stations left half done: the lines they added
  // and no list names yet go with them, and the lines they deleted come back.
  {
    const JournalScope scope(ref, pays, lines);
    const int32_t put_back = jr_recover_all();
    if (put_back < 0)
      return fail("repair", lines_name + ": a pay a stopped station left half done cannot be put back (" +
                                code_words(static_cast<int16_t>(-put_back)) + "); nothing else repaired");
    if (put_back > 0)
      std::printf("%s: put back %s a stopped station left half done\n", lines_name.c_str(),
                  counted(static_cast<size_t>(put_back), "pay").c_str());
  }
  if (repair_header("repair", lines_name, lines) != 0) return 1;
  const LineListResult r = walk_printing(lines_name, pays, lines);
  if (!r.error.empty()) return fail("repair", lines_name + ": " + r.error + "; no line freed");
  // A line on the list of a pay that was not walked may name another pay
  // by damage: with any pay unwalked, no line is known to be on no list.
  const bool every_pay_walked = r.held.empty() && r.unread == 0;
  constexpr auto listed = static_cast<int32_t>(PROBLEMS_LISTED);
  int32_t freed = 0;
  std::string numbers;
  for (size_t n = 1; every_pay_walked && n < r.orphan.size(); ++n) {
    if (!r.orphan[n]) continue;
    auto number = static_cast<int32_t>(n);
    if (int16_t rc = rec_op(DATA_GROUP, &number, lines, REC_DELETE); rc != SVC_OK) {
      std::fflush(stdout);
      return fail("repair", lines_name + ": line " + std::to_string(n) + " cannot be freed (" +
                                write_result_text(rc, {lines}) + "); " + std::to_string(freed) + " freed before it");
    }
    if (++freed <= listed) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
  }
  if (freed > listed) numbers += " and " + std::to_string(freed - listed) + " more";
  if (!every_pay_walked)
    std::printf("%s: the lists of some pays were not walked, so no line is known to be on no list; none freed\n",
                lines_name.c_str());
  else if (freed != 0)
    std::printf("%s: freed %s on no pay's list: %s\n", lines_name.c_str(),
                counted(static_cast<size_t>(freed), "line").c_str(), numbers.c_str());
  else
    std::printf("%s: no line is on no pay's list; none freed\n", lines_name.c_str());
  const int32_t left = r.problems - (every_pay_walked ? r.orphans() : 0);
  if (left == 0 && every_pay_walked) return 0;
  std::fflush(stdout);
  std::string verdict;
  if (left != 0)
    verdict = problems_text(static_cast<size_t>(left)) +
              " on the lists left as they are (repair frees only lines on no list and changes no link: mend the "
              "links by hand, with tvadm put, and check again)";
  if (!r.held.empty())
    add_part(&verdict, "the lists of " + counted(r.held.size(), "pay") +
                           " held by another station were not walked: repair again when " +
                           (r.held.size() == 1 ? "it is" : "they are") + " let go");
  return fail("repair", lines_name + ": " + verdict);
}

bool names_data_file(const FileRef& ref, std::string* why) {
  Owner owner = find_owner(ref);
  *why = owner.error;
  return owner.error.empty() && owner.is_data;
}

}  // namespace

int check_command(const Args& args) {
  auto ref = file_ref("check", args);
  if (!ref) return EXIT_USAGE;
  (void)sys_station();
  message_line_flag = 1;
  if (args.has("lists")) {
    if (!names_line_lists(*ref))
      return usage_error("check", "--lists checks the pays' line lists of " + std::string(PAYROLL_APP) +
                                      ": name its file " + std::to_string(PAY_FILE) + " (pays) or " +
                                      std::to_string(LINE_FILE) + " (pay lines)");
    return check_lists(*ref);
  }
  std::string owner_error;
  if (names_data_file(*ref, &owner_error)) return check_data_file(*ref);
  if (!owner_error.empty()) return fail("check", owner_error);
  auto p = open_pair("check", *ref, OPEN_SHARED);
  if (!p) return 1;
  std::vector<std::string> problems, data_problems;
  std::vector<Bytes> tree, live;
  int32_t reached = 0;
  int16_t height = 0;
  bool compare = p->upkeep == 'P' || p->upkeep == 'S';
  // No addition or deletion runs meanwhile (they hold the data file's
  // record 0 first, then the index's); the tree is read under its own lock,
  // the records after it, so that a station rewriting a record it holds
  // never waits on the check while the check waits on it.
  (void)hdr_lock_wait(p->data);
  (void)hdr_lock_wait(p->index);
  Bytes raw;
  std::string why;
  std::optional<IndexHeader> ih = read_header(*p, &raw, &why);
  if (!ih) {
    problems.push_back(why);
  } else {
    height = ih->height;
    const uint16_t rl = open_files[p->index].record_length;
    if (ih->damaged == INDEX_DAMAGED) problems.push_back("the index is marked damaged");
    bool walkable = ih_usable(*ih, rl);
    if (!walkable)
      problems.push_back("the header does not fit nodes of " + std::to_string(rl) + " bytes: key_length " +
                         std::to_string(ih->key_length) + ", max_keys " + std::to_string(ih->max_keys));
    if (ih->key_length != p->key_length) {
      problems.push_back("key_length " + std::to_string(ih->key_length) + " but the key fields and record number make " +
                         std::to_string(p->key_length) + " bytes");
      compare = false;
    }
    if (ih->height < 0 || ih->height > ih->max_height || ih->height > BT_LEVELS_MAX) {
      problems.push_back("height " + std::to_string(ih->height) + " is beyond max_height " +
                         std::to_string(ih->max_height));
      walkable = walkable && ih->height >= 0 && ih->height <= BT_LEVELS_MAX;
    }
    if (ih->file.capacity < 0) {
      problems.push_back("capacity " + std::to_string(ih->file.capacity));
      walkable = false;
    }
    if (walkable) {
      const int32_t nodes = nodes_in_file(*p, ih->file.capacity);
      if (nodes < ih->file.capacity)
        problems.push_back("the file holds " + std::to_string(nodes) + " nodes, capacity is " +
                           std::to_string(ih->file.capacity));
      TreeCheck t(*p, *ih, nodes);
      t.run();
      problems.insert(problems.end(), t.problems.begin(), t.problems.end());
      tree = std::move(t.keys);
      reached = t.reached;
    } else {
      compare = false;
    }
  }
  rec_unlock(0, p->index);
  FileHeader fh{};
  if (hdr_read(&fh, p->data) != SVC_OK) {
    data_problems.push_back("the header cannot be read");
  } else {
    data_problems = header_problems(fh, count_records(p->data, fh));
  }
  if (compare) {
    if (!live_keys(*p, &live, &why)) {
      problems.push_back(why);
    } else {
      std::sort(tree.begin(), tree.end());
      std::sort(live.begin(), live.end());
      compare_keys(tree, live, p->key_length, &problems);
    }
  }
  rec_unlock(0, p->data);

  for (const std::string& problem : problems) std::printf("%s: %s\n", p->index_name.c_str(), problem.c_str());
  for (const std::string& problem : data_problems) std::printf("%s: %s\n", p->data_name.c_str(), problem.c_str());
  if (!problems.empty() || !data_problems.empty()) {
    std::fflush(stdout);
    const size_t total = problems.size() + data_problems.size();
    return fail("check", p->index_name + ": " + std::to_string(total) + " problem" + (total == 1 ? "" : "s") +
                             (data_problems.empty() ? "" : " (" + p->data_name + "'s header: tvadm repair)"));
  }
  std::printf("%s: sound: %zu keys, %d node%s, height %d%s\n", p->index_name.c_str(), tree.size(), reached,
              reached == 1 ? "" : "s", height,
              compare ? (", the keys of the live records of " + p->data_name).c_str()
                      : " (kept by puts only: its keys are not compared with the records)");
  return 0;
}

int repair_command(const Args& args) {
  auto ref = file_ref("repair", args);
  if (!ref) return EXIT_USAGE;
  (void)sys_station();
  message_line_flag = 1;
  if (args.has("lists")) {
    if (!names_line_lists(*ref))
      return usage_error("repair", "--lists frees the lines on no pay's list of " + std::string(PAYROLL_APP) +
                                       ": name its file " + std::to_string(LINE_FILE) + " (pay lines)");
    return repair_lists(*ref);
  }
  std::string owner_error;
  if (names_data_file(*ref, &owner_error)) return repair_data_file("repair", *ref);
  if (!owner_error.empty()) return fail("repair", owner_error);
  return usage_error("repair", file_name(*ref, ref->file) +
                                   " is an index; repair names a data file (tvadm rebuild rebuilds an index)");
}

int rebuild_command(const Args& args) {
  auto ref = file_ref("rebuild", args);
  if (!ref) return EXIT_USAGE;
  (void)sys_station();
  message_line_flag = 1;
  std::string owner_error;
  if (names_data_file(*ref, &owner_error)) return repair_data_file("rebuild", *ref);
  if (!owner_error.empty()) return fail("rebuild", owner_error);
  auto p = open_pair("rebuild", *ref, OPEN_EXCLUSIVE);
  if (!p) return 1;
  const uint16_t rl = open_files[p->index].record_length;
  Bytes raw;
  std::string why;
  std::optional<IndexHeader> ih = read_header(*p, &raw, &why);
  if (!ih) return fail("rebuild", p->index_name + ": " + why);
  if (!ih_usable(*ih, rl) || ih->key_length != p->key_length || ih->file.capacity < 1)
    return fail("rebuild", p->index_name + ": the header cannot be used (key_length " + std::to_string(ih->key_length) +
                               " for keys of " + std::to_string(p->key_length) + " bytes, max_keys " +
                               std::to_string(ih->max_keys) + ", capacity " + std::to_string(ih->file.capacity) +
                               ", nodes of " + std::to_string(rl) + " bytes)");
  // The tree is built in the nodes the file holds: a capacity beyond them
  // would grow the file by what no header number can justify.
  const int32_t nodes = nodes_in_file(*p, ih->file.capacity);
  if (nodes < 1) return fail("rebuild", p->index_name + ": the file holds no node");
  if (nodes < ih->file.capacity) {
    std::fprintf(stderr, "tvadm rebuild: %s: capacity %d lowered to the %d nodes the file holds\n",
                 p->index_name.c_str(), ih->file.capacity, nodes);
    ih->file.capacity = nodes;
  }

  // No record is added or deleted meanwhile.
  (void)hdr_lock_wait(p->data);
  auto stop = [&](const std::string& what) {
    rec_unlock(0, p->data);
    return fail("rebuild", p->index_name + ": " + what);
  };
  // The mark goes on first and comes off with the last header write: a
  // rebuild cut short leaves an index that no station searches or changes.
  ih->damaged = INDEX_DAMAGED;
  ih_encode(*ih, u8(raw));
  if (int16_t rc = sys_write(u8(raw), 0, INDEX_HEADER_SIZE, p->index); rc != SVC_OK)
    return stop("the header cannot be written (" + write_result_text(rc, {p->index}) + ")");
  Bytes node(rl, static_cast<char>(FREE_MARK));
  for (int32_t n = 1; n <= ih->file.capacity; ++n) {
    if (int16_t rc = sys_write(u8(node), n, rl, p->index); rc != SVC_OK)
      return stop("node " + std::to_string(n) + " cannot be written (" + write_result_text(rc, {p->index}) + ")");
  }
  ih->file.next_free = 1;
  ih->file.record_count = 0;
  ih->root = 0;
  ih->height = 0;
  ih_encode(*ih, u8(raw));
  if (int16_t rc = sys_write(u8(raw), 0, INDEX_HEADER_SIZE, p->index); rc != SVC_OK)
    return stop("the header cannot be written (" + write_result_text(rc, {p->index}) + ")");

  int32_t keys = 0;
  int32_t failed_at = 0;
  int16_t failure = 0;
  FileHeader fh{};
  if (hdr_read(&fh, p->data) != SVC_OK) return stop("the header of " + p->data_name + " cannot be read");
  const int32_t records = records_in_file(p->data, fh.capacity);
  const bool long_run = records > PROGRESS_EVERY;
  each_mark(p->data, 1, records, [&](int32_t n) { return probe_waiting(n, p->data); },
            [&](int32_t n, int16_t probe) {
              if (long_run && n % PROGRESS_EVERY == 0) {
                std::fprintf(stderr, "tvadm rebuild: %s: %d of %d records read, %d keys inserted\n",
                             p->index_name.c_str(), n, records, keys);
              }
              if (probe == SVC_SHORT) return false;
              if (probe == 0) return true;
              int32_t number = n;
              int16_t rc = probe == REC_LIVE ? rec_op(DATA_GROUP, &number, p->data, REC_GET) : probe;
              uint8_t key[KEY_MAX];
              uint16_t length = 0;
              if (rc == SVC_OK) rc = key_build(key, n, p->data, p->index, &length);
              if (rc == SVC_OK) rc = bt_insert_rebuilding(key, p->index);
              if (rc != SVC_OK) {
                failure = rc;
                failed_at = n;
                return false;
              }
              ++keys;
              return true;
            });
  if (failure != 0)
    return stop("stopped at record " + std::to_string(failed_at) + " of " + p->data_name + " (" +
                write_result_text(failure, {p->index}) + "); the index is left marked damaged");
  std::optional<IndexHeader> after = read_header(*p, &raw, &why);
  if (!after) return stop(why);
  after->damaged = 'N';
  ih_encode(*after, u8(raw));
  if (int16_t rc = sys_write(u8(raw), 0, INDEX_HEADER_SIZE, p->index); rc != SVC_OK)
    return stop("the last header write failed (" + write_result_text(rc, {p->index}) +
                "); the index is left marked damaged");
  rec_unlock(0, p->data);
  std::printf("%s: rebuilt from %s: %d keys, %d node%s, height %d\n", p->index_name.c_str(), p->data_name.c_str(),
              keys, after->file.record_count, after->file.record_count == 1 ? "" : "s", after->height);
  return 0;
}

int find_command(const Args& args) {
  auto ref = file_ref("find", args);
  if (!ref) return EXIT_USAGE;
  const auto mode_number = parse_number(args.get("mode", "0"), -1, 1);
  if (!mode_number)
    return usage_error("find", "--mode is 0 (the keys with the prefix), 1 (forwards) or -1 (backwards)");
  const auto mode = static_cast<int16_t>(*mode_number);
  const auto count = number_option("find", args, "count", 1, std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::max());
  if (!count) return EXIT_USAGE;
  const long long limit = *count;
  auto p = open_pair("find", *ref, OPEN_SHARED);
  if (!p) {
    std::string ignored;
    return names_data_file(*ref, &ignored) ? EXIT_USAGE : EXIT_FAILED;
  }
  uint8_t key[KEY_MAX];
  uint16_t significant = 0;
  if (std::string why = key_option(args, *p, key, &significant); !why.empty()) return usage_error("find", why);
  const uint16_t kl = p->key_length;
  if (mode == IDX_PREV && significant == 0) {
    // Backwards from the end: above every key.
    bytes_fill(key, 0xFF, kl);
    significant = kl;
  }
  uint8_t prefix[KEY_MAX];
  bytes_copy(prefix, key, KEY_MAX);
  const uint16_t prefix_length = significant;

  long long printed = 0;
  int32_t r = idx_find(key, significant, mode, p->index);
  while (r > 0 && printed < limit) {
    if (mode == IDX_FIRST && bytes_compare(key, prefix, prefix_length) != 0) break;
    const std::string line = key_json(*p, key, r).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
    ++printed;
    r = idx_find(key, kl, mode == IDX_PREV ? IDX_PREV : IDX_NEXT, p->index);
  }
  std::fflush(stdout);
  if (r == IDX_FIND_DAMAGED)
    return fail("find", p->index_name + " is damaged or has no root: rebuild it with tvadm rebuild");
  if (idx_key_damaged(r, key, kl))
    return fail("find", p->index_name + ": a key names record " + std::to_string(key_record(key, kl)) +
                            ", which no record can be: the index is damaged (tvadm rebuild rebuilds it)");
  if (r < 0 && r != IDX_FIND_NONE && r != -SVC_SHORT)
    return fail("find", p->index_name + ": " + code_words(static_cast<int16_t>(-r)));
  if (printed == 0) return fail("find", "no key found");
  return 0;
}

}  // namespace tvadm
