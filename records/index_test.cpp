// Index keys and search: trees laid out by other tools searched in every
// mode, empty, short and damaged indexes, keys from current values and
// saved copies, and the record operations keeping their indexes.
#include "records/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"

namespace {

using idxfix::Bytes;
using idxfix::key32;
using idxfix::NodeLayout;

// The records of an index in key order (mode 0 from nothing, then mode 1),
// or backwards (mode -1 from all 0xFF).
std::vector<int32_t> walk(int16_t ix, uint16_t kl, bool backwards = false) {
  std::vector<int32_t> out;
  Bytes k(kl, backwards ? 0xFF : 0x00);
  int32_t r = idx_find(k.data(), backwards ? kl : 0, backwards ? IDX_PREV : IDX_FIRST, ix);
  while (r > 0) {
    out.push_back(r);
    r = idx_find(k.data(), kl, backwards ? IDX_PREV : IDX_NEXT, ix);
  }
  EXPECT_EQ(r, IDX_FIND_NONE);
  return out;
}

NodeLayout node_of(uint32_t child0, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& e) {
  NodeLayout n;
  n.child0 = child0;
  for (const auto& [v, r, child] : e) n.entries.push_back({key32(v, r), child});
  return n;
}

// Three levels, max_keys 2, numbered out of order as another tool might:
//   7 [75/15]
//   3 [30/3 60/6]              12 [90/9 120/12]
//   1 [10/1 20/2] 4 [40/4 50/5] 9 [70/7]   2 [80/8] 5 [100/10 110/11] 11 [130/13 140/14]
std::map<int32_t, NodeLayout> three_levels() {
  return {{7, node_of(3, {{75, 15, 12}})},
          {3, node_of(1, {{30, 3, 4}, {60, 6, 9}})},
          {12, node_of(2, {{90, 9, 5}, {120, 12, 11}})},
          {1, node_of(0, {{10, 1, 0}, {20, 2, 0}})},
          {4, node_of(0, {{40, 4, 0}, {50, 5, 0}})},
          {9, node_of(0, {{70, 7, 0}})},
          {2, node_of(0, {{80, 8, 0}})},
          {5, node_of(0, {{100, 10, 0}, {110, 11, 0}})},
          {11, node_of(0, {{130, 13, 0}, {140, 14, 0}})}};
}

class IndexSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idxfix::InstallLayout s;
    s.fields = {{11, 'J', 4, 'S'}};
    s.indexes = {{2, 'P', {11}, 2, 0, 20}};
    env.install(s);
  }
  void lay_out(const Bytes& header, const std::map<int32_t, NodeLayout>& nodes) {
    std::map<int32_t, Bytes> bytes;
    for (const auto& [n, content] : nodes) bytes[n] = idxfix::node_bytes(kNode, content);
    idxfix::write_index_file(env.path(2), header, 20, bytes);
  }
  Bytes header(int32_t root, uint16_t height, char damaged = 'N') {
    return idxfix::index_header(kNode, 13, 9, 20, root, height, 8, 2, 12, damaged);
  }
  int16_t open() {
    EXPECT_EQ(env.open(), 0);
    return env.index[2];
  }
  static NodeLayout node(uint32_t child0, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& e) {
    return node_of(child0, e);
  }

  static constexpr uint16_t kNode = 32;  // 6 + 2 x 12 keys, at least the header
  idxfix::IndexEnv env;
};

TEST_F(IndexSearchTest, TreeLaidOutByAnotherToolIsSearchedInEveryMode) {
  lay_out(header(7, 3), three_levels());
  const int16_t ix = open();
  struct Case {
    uint32_t value, record;
    uint16_t significant;
    int16_t mode;
    int32_t result;
    Bytes key_after;
  };
  const Case cases[] = {
      {50, 0, 4, IDX_FIRST, 5, key32(50, 5)},            // prefix found in a leaf
      {75, 0, 4, IDX_FIRST, 15, key32(75, 15)},          // ... in the root
      {90, 9, 8, IDX_FIRST, 9, key32(90, 9)},            // whole key in an inner node
      {90, 77, 4, IDX_FIRST, 9, key32(90, 9)},           // bytes after the prefix do not count
      {55, 0, 4, IDX_FIRST, IDX_FIND_NONE, key32(60, 6)},  // the next key after the prefix
      {150, 0, 4, IDX_FIRST, IDX_FIND_NONE, Bytes(8, 0)},  // nothing after it
      {75, 15, 8, IDX_NEXT, 8, key32(80, 8)},            // down into the right subtree
      {70, 7, 8, IDX_NEXT, 15, key32(75, 15)},           // up to the root
      {140, 14, 8, IDX_NEXT, IDX_FIND_NONE, Bytes(8, 0)},
      {80, 8, 8, IDX_PREV, 15, key32(75, 15)},
      {100, 0, 4, IDX_PREV, 9, key32(90, 9)},            // K's record bytes zeroed first
      {10, 1, 8, IDX_PREV, IDX_FIND_NONE, Bytes(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.record << " mode " << c.mode);
    Bytes k = key32(c.value, c.record);
    EXPECT_EQ(idx_find(k.data(), c.significant, c.mode, ix), c.result);
    EXPECT_EQ(k, c.key_after);
  }
  const std::vector<int32_t> order = {1, 2, 3, 4, 5, 6, 7, 15, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(walk(ix, 8), order);
  EXPECT_EQ(walk(ix, 8, true), std::vector<int32_t>(order.rbegin(), order.rend()));
}

TEST_F(IndexSearchTest, EmptyShortAndDamagedIndexesAreNotSearched) {
  struct Case {
    const char* name;
    Bytes file;  // empty: the index file is empty
    int32_t result;
  };
  const Case cases[] = {
      {"empty tree", header(0, 0), IDX_FIND_NONE},
      {"damaged", header(1, 1, 'Y'), IDX_FIND_DAMAGED},
      {"height without a root", header(0, 1), IDX_FIND_DAMAGED},
      {"empty file", Bytes{}, -SVC_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.close_all();
    if (c.file.empty()) {
      idxfix::write_bytes(env.path(2), {});
    } else {
      lay_out(c.file, {{1, node(0, {{10, 1, 0}})}});
    }
    const int16_t ix = open();
    for (int16_t mode : {IDX_FIRST, IDX_NEXT, IDX_PREV}) {
      Bytes k = key32(10, 0);
      EXPECT_EQ(idx_find(k.data(), 4, mode, ix), c.result) << "mode " << mode;
    }
  }
}

// A data file of names (10, saved copy), numbers (11, saved copy), a key
// part (12) and an amount (13); index 2 on name and number kept on add and
// delete, index 3 on key part and name kept by puts only.
class IndexUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idxfix::InstallLayout s;
    s.data_capacity = 50;
    s.fields = {{10, 'T', 6, 'S'}, {11, 'J', 4, 'S'}, {12, 'T', 2, 'P'}, {13, 'F', 4, ' '}};
    s.indexes = {{2, 'P', {10, 11}, 4, 0, 50}, {3, 'X', {12, 10}, 4, 0, 50}};
    env.install(s);
    ASSERT_EQ(env.open(), 0);
    data = env.data;
    by_name = env.index[2];
    by_part = env.index[3];
  }
  void set(const char* name, int32_t number, const char* part) {
    ASSERT_EQ(fld_put(2, 10, name, data), 0);
    ASSERT_EQ(fld_put(2, 11, &number, data), 0);
    ASSERT_EQ(fld_put(2, 12, part, data), 0);
  }
  int32_t add(const char* name, int32_t number, const char* part) {
    set(name, number, part);
    int32_t r = 0;
    EXPECT_EQ(rec_op(2, &r, data, REC_ADD), 0);
    return r;
  }
  static Bytes name_key(const char* name, int32_t number, int32_t record) {
    Bytes k(14, ' ');
    for (size_t i = 0; i < 6 && name[i] != '\0'; ++i) k[i] = static_cast<uint8_t>(name[i]);
    idxfix::be32(&k[6], static_cast<uint32_t>(number));
    idxfix::be32(&k[10], static_cast<uint32_t>(record));
    return k;
  }
  idxfix::IndexEnv env;
  int16_t data = -1, by_name = -1, by_part = -1;
};

TEST_F(IndexUpkeepTest, KeysComeFromCurrentValuesOrFromSavedCopies) {
  int32_t r = add("ADAMS", 7, "K1");
  ASSERT_EQ(rec_op(2, &r, data, REC_GET), 0);
  set("BAKER", 9, "K2");
  uint8_t key[KEY_MAX];
  uint16_t length = 0;
  ASSERT_EQ(key_build(key, r, data, by_name, &length), 0);
  EXPECT_EQ(Bytes(key, key + length), name_key("BAKER", 9, r));
  ASSERT_EQ(key_build(key, -r, data, by_name, &length), 0);
  EXPECT_EQ(Bytes(key, key + length), name_key("ADAMS", 7, r));
  // The key part has no change mark: its current value is also the old one.
  ASSERT_EQ(key_build(key, -r, data, by_part, &length), 0);
  ASSERT_EQ(length, 12);
  EXPECT_EQ(std::string(key, key + 8), "K2ADAMS ");
  // The old key of the lowest record number is built without overflow; no
  // record of that number is in the index.
  EXPECT_EQ(idx_update(INT32_MIN, data, 0, -1), BT_NOT_FOUND);
}

TEST_F(IndexUpkeepTest, RecordOperationsKeepEachIndexByItsUpkeep) {
  const int32_t a = add("CARTER", 3, "K1");
  const int32_t b = add("ADAMS", 5, "K2");
  EXPECT_EQ(walk(by_name, 14), (std::vector<int32_t>{b, a}));
  EXPECT_TRUE(walk(by_part, 12).empty());  // kept by puts only

  // A put that changes a key field moves the record's key; the put-only
  // index gets its key then (deleting the old one finds nothing there).
  int32_t r = a;
  ASSERT_EQ(rec_op(2, &r, data, REC_GET), 0);
  ASSERT_EQ(fld_put(2, 10, "ABLE", data), 0);
  ASSERT_EQ(rec_op(2, &r, data, REC_PUT), 0);
  EXPECT_EQ(walk(by_name, 14), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(walk(by_part, 12), (std::vector<int32_t>{a}));
  Bytes k = name_key("ABLE", 3, 0);
  EXPECT_EQ(idx_find(k.data(), 10, IDX_FIRST, by_name), a);

  // A put that changes no key field touches no index.
  const Bytes before = idxfix::read_bytes(env.path(2));
  const double amount = 12.5;
  ASSERT_EQ(fld_put(2, 13, &amount, data), 0);
  ASSERT_EQ(rec_op(2, &r, data, REC_PUT), 0);
  EXPECT_EQ(idxfix::read_bytes(env.path(2)), before);

  r = b;
  ASSERT_EQ(rec_op(2, &r, data, REC_DELETE), 0);
  EXPECT_EQ(walk(by_name, 14), (std::vector<int32_t>{a}));
  r = a;
  ASSERT_EQ(rec_op(2, &r, data, REC_DELETE), 0);
  EXPECT_TRUE(walk(by_name, 14).empty());
  EXPECT_EQ(walk(by_part, 12), (std::vector<int32_t>{a}));  // not kept on delete
}

TEST_F(IndexUpkeepTest, EqualKeyFieldsAreFoundInRecordNumberOrder) {
  for (int i = 0; i < 5; ++i) add("SMITH", 1, "K1");
  int32_t r = 2;
  ASSERT_EQ(rec_op(2, &r, data, REC_DELETE), 0);
  EXPECT_EQ(add("SMITH", 1, "K1"), 2);  // inserted last, found second
  Bytes k = name_key("SMITH", 1, 0);
  std::vector<int32_t> found;
  for (int32_t f = idx_find(k.data(), 10, IDX_FIRST, by_name); f > 0;
       f = idx_find(k.data(), 14, IDX_NEXT, by_name))
    found.push_back(f);
  EXPECT_EQ(found, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(IndexUpkeepTest, AnIndexNotOpenGives12) {
  env.close_all();
  ASSERT_EQ(env.open({3}), 0);  // the data file without index 2
  set("EVANS", 1, "K1");
  EXPECT_EQ(idx_update(1, env.data, -1, 1), IDX_NOT_OPEN);
  EXPECT_EQ(idx_update(1, env.data, 1, 1), 0);  // index 3 alone is open
  EXPECT_EQ(walk(env.index[3], 12), (std::vector<int32_t>{1}));
}

TEST(IndexKeyTest, AKeyFieldMissingFromTheDataFileGives35) {
  idxfix::IndexEnv env;
  idxfix::InstallLayout s;
  s.fields = {{11, 'J', 4, 'S'}};
  s.indexes = {{2, 'P', {11, 99}, 4, 0, 10}};
  env.install(s);
  ASSERT_EQ(env.open(), 0);
  uint8_t key[KEY_MAX];
  uint16_t length = 0;
  EXPECT_EQ(key_build(key, 1, env.data, env.index[2], &length), IDX_NO_FIELD);
  int32_t r = 0;
  EXPECT_EQ(rec_op(2, &r, env.data, REC_ADD), IDX_NO_FIELD);
}

TEST(IndexKeyTest, Company00FindsTheFirstOpenFileOfAnyCompany) {
  idxfix::IndexEnv env;
  idxfix::InstallLayout s;
  s.fields = {{11, 'J', 4, 'S'}};
  s.indexes = {{2, 'P', {11}, 4, 0, 10}};
  s.company = "02";
  env.install(s);
  ASSERT_EQ(env.open(), 0);
  const int16_t second = env.index[2];
  const std::vector<int16_t> company_02 = env.opened;
  env.opened.clear();  // company 02 stays open beside company 01
  s.company = "01";
  env.install(s);
  ASSERT_EQ(env.open(), 0);
  const int16_t first = env.index[2];
  ASSERT_LT(second, first);
  EXPECT_EQ(open_file_find("TVPR", "00", 2), second);
  EXPECT_EQ(open_file_find("TVPR", "01", 2), first);
  EXPECT_EQ(open_file_find("TVPR", "03", 2), -1);
  EXPECT_EQ(open_file_find("TVAP", "00", 2), -1);
  for (int16_t h : company_02) sys_close(h);
}

}  // namespace

// A search and an update wait while another station holds the index header,
// pausing between attempts instead of asking again at full speed.
// Under the index's record 0 the host is asked nothing about locks: a search
// is the lock, the header, one read per level and the unlock, and on a
// local file system the header and the nodes come from the mapping. An
// insertion into a leaf with room adds the leaf's write, which asks about
// no lock either.
TEST(IndexHostCalls, SearchAndUpdateAskTheHostOncePerNodeOrNotAtAll) {
  for (const bool network : {true, false}) {
    SCOPED_TRACE(network ? "network file system" : "local file system");
    idxfix::IndexEnv env;
    env.fake.set_network_files(network);
    idxfix::InstallLayout s;
    s.fields = {{11, 'J', 4, 'S'}};
    s.indexes = {{2, 'P', {11}, 2, 0, 20}};
    env.install(s);
    constexpr uint16_t kNode = 32;
    std::map<int32_t, Bytes> nodes;
    for (const auto& [n, layout] : three_levels()) nodes[n] = idxfix::node_bytes(kNode, layout);
    idxfix::write_index_file(env.path(2), idxfix::index_header(kNode, 13, 9, 20, 7, 3, 8, 2, 12, 'N'), 20, nodes);
    ASSERT_EQ(env.open(), 0);
    const int16_t ix = env.index[2];
    const int64_t height = 3;
    const int64_t search = network ? height + 3 : 2;
    Bytes first = key32(0, 0);
    ASSERT_EQ(idx_find(first.data(), 0, IDX_FIRST, ix), 1);  // maps the file
    struct Case {
      uint32_t value, record;
      uint16_t significant;
      int16_t mode;
      int32_t result;
      int64_t nodes_read;  // the descent, or the one leaf a walk step tried
    };
    const Case cases[] = {{50, 0, 4, IDX_FIRST, 5, height},
                          {40, 4, 8, IDX_NEXT, 5, 1},  // from the leaf the search before read
                          {75, 15, 8, IDX_NEXT, 8, height},
                          {100, 0, 4, IDX_PREV, 9, height}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
      if (c.nodes_read == height) idx_walk_forget(ix);
      Bytes k = key32(c.value, c.record);
      const int64_t before = env.fake.host_calls();
      EXPECT_EQ(idx_find(k.data(), c.significant, c.mode, ix), c.result);
      // On a local file system no other open holds a lock on the index, as
      // the stations' table says: the search takes no lock at all.
      EXPECT_EQ(env.fake.host_calls() - before, network ? c.nodes_read + 3 : 0);
    }
    if (!network) {
      // While another station holds a lock on the index, the search takes
      // record 0 as always: the lock and the unlock.
      ASSERT_TRUE(env.fake.hold_region(env.path(2).c_str(), 1 << 20, 1));
      Bytes k = key32(50, 0);
      const int64_t before = env.fake.host_calls();
      EXPECT_EQ(idx_find(k.data(), 4, IDX_FIRST, ix), 5);
      EXPECT_EQ(env.fake.host_calls() - before, 2);
      env.fake.release_region(env.path(2).c_str(), 1 << 20, 1);
    }
    const int64_t before = env.fake.host_calls();
    EXPECT_EQ(bt_insert(key32(85, 16).data(), ix), 0);  // leaf 2 has room
    // The leaf's write is a pwrite, or on a local file system a copy into the mapping.
    EXPECT_EQ(env.fake.host_calls() - before, search + (network ? 1 : 0));
    Bytes k = key32(85, 0);
    EXPECT_EQ(idx_find(k.data(), 4, IDX_FIRST, ix), 16);
  }
}

// An addition and a deletion under the locks of the multi-station protocol
// and no more: record 0 of the data file, record 0 of the index (taken once
// for the check of its header and the update of its tree) and the record
// being deleted, each released once; the record being added is looked at
// once for another station's lock and taken without one; a record in use is
// passed over, and a record taken or held is read and written, without
// asking about locks. Whatever
// refuses the operation, no lock outlives it.
TEST(IndexHostCalls, AdditionsAndDeletionsTakeEachLockOnceAndLeaveNoneBehind) {
  for (const bool network : {true, false}) {
    SCOPED_TRACE(network ? "network file system" : "local file system");
    idxfix::IndexEnv env;
    env.fake.set_network_files(network);
    idxfix::InstallLayout s;
    s.data_capacity = 20;
    s.fields = {{11, 'J', 4, 'S'}, {12, 'J', 4, 'S'}};
    s.indexes = {{2, 'P', {11}, 4, 0, 20}, {3, 'P', {12}, 4, 0, 2}};
    env.install(s);
    ASSERT_EQ(env.open(), 0);
    const int16_t data = env.data;
    auto add = [&](int32_t a, int32_t b) {
      EXPECT_EQ(fld_put(2, 11, &a, data), 0);
      EXPECT_EQ(fld_put(2, 12, &b, data), 0);
      int32_t r = 0;
      return std::pair{rec_op(2, &r, data, REC_ADD), r};
    };
    auto nobody_holds_anything = [&] {
      const std::pair<int, int32_t> regions[] = {{1, 8}, {1, 8 * 21}, {2, 32}, {3, 32}};
      for (const auto& [file, length] : regions) {
        const std::string name = env.path(file);
        EXPECT_TRUE(env.fake.hold_region(name.c_str(), 0, length)) << "file " << file;
        env.fake.release_region(name.c_str(), 0, length);
      }
    };
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(add(i * 10, i).first, 0);

    // Both trees have one level: a leaf with room takes each key.
    int64_t before = env.fake.host_calls();
    ASSERT_EQ(add(40, 4), std::pair(int16_t{0}, int32_t{4}));
    // Locks: data 0, index 0 twice; unlocks the same. The look whether
    // another station holds the free record (taken without a lock) asks
    // nobody on a local file system: no other open holds any lock, as the
    // stations' table says. Reads: the data header, each index header and its
    // leaf, the free record (its mark and the image to put back in one).
    // Writes: the record, each leaf, the data header (on a local file
    // system copies into the mapping, as the reads are).
    EXPECT_EQ(env.fake.host_calls() - before, network ? 7 + 7 + 4 : 6);
    int32_t r = 2;
    before = env.fake.host_calls();
    ASSERT_EQ(rec_op(2, &r, data, REC_DELETE), 0);
    // Reads: the data header, each index header and its leaf, the mark
    // before record 0 is held, the record.
    EXPECT_EQ(env.fake.host_calls() - before, network ? 8 + 7 + 4 : 8);
    nobody_holds_anything();

    // Index 3 has no node left for the split the next key but one needs:
    // the key already in index 2 is taken out again, the record is free,
    // and every lock is released.
    ASSERT_EQ(add(50, 5), std::pair(int16_t{0}, int32_t{2}));
    const Bytes data_before = idxfix::read_bytes(env.path(1));
    EXPECT_EQ(add(60, 6).first, BT_NO_NODE);
    EXPECT_EQ(idxfix::read_bytes(env.path(1)), data_before);
    nobody_holds_anything();
    EXPECT_EQ(walk(env.index[2], 8), (std::vector<int32_t>{1, 3, 4, 2}));
    // Marked damaged by the refusal: additions and deletions are refused
    // before anything is written, and leave nothing held.
    EXPECT_EQ(add(70, 7).first, BT_DAMAGED);
    r = 3;
    EXPECT_EQ(rec_op(2, &r, data, REC_DELETE), BT_DAMAGED);
    EXPECT_EQ(idxfix::read_bytes(env.path(1)), data_before);
    nobody_holds_anything();
  }
}

// A search that reads the nodes without record 0 (nobody else holds a lock
// on the index) keeps its answer only when nobody wrote the index while it
// read them. Here another open of the index rewrites the leaf just after
// the search read it: the answer read is dropped, and the search made again
// under record 0 gives the leaf's new record.
TEST_F(IndexSearchTest, ASearchWithoutRecord0IsMadeAgainWhenAnotherOpenWroteTheIndexMeanwhile) {
  lay_out(header(1, 1), {{1, node(0, {{10, 1, 0}})}});
  const int16_t ix = open();
  int16_t other = -1;
  std::string name = env.path(2);
  ASSERT_EQ(sys_open(name.data(), OPEN_SHARED, &other), 0);
  const Bytes changed = idxfix::node_bytes(kNode, node(0, {{10, 7, 0}}));
  for (const bool writes : {false, true}) {
    SCOPED_TRACE(writes ? "another open writes the leaf" : "nobody writes");
    int reads = 0;
    env.fake.after_unchecked_read([&](int16_t h) {
      // The header, then the leaf: right after the leaf's read.
      if (h == ix && ++reads == 2 && writes) {
        EXPECT_EQ(sys_write_no_lock_check(changed.data(), 1, kNode, other), 0);
      }
    });
    const int locks = env.fake.calls_made(FakeCall::kLock);
    Bytes k = key32(10, 0);
    EXPECT_EQ(idx_find(k.data(), 4, IDX_FIRST, ix), writes ? 7 : 1);
    EXPECT_EQ(k, key32(10, writes ? 7 : 1));
    EXPECT_EQ(env.fake.calls_made(FakeCall::kLock) - locks, writes ? 1 : 0);
    env.fake.after_unchecked_read(nullptr);
  }
  ASSERT_EQ(sys_close(other), 0);
}

TEST_F(IndexSearchTest, SearchAndUpdateWaitForTheHeaderWithPauses) {
  lay_out(header(1, 1), {{1, node(0, {{10, 1, 0}})}});
  const int16_t ix = open();
  // The header lock is refused three times, as while another station holds
  // it; that station holds a lock on the file (a byte past its end), so the
  // search does not go without record 0.
  ASSERT_TRUE(env.fake.hold_region(env.path(2).c_str(), 1 << 20, 1));
  env.fake.fail_next(FakeCall::kLock, DOS_EACCES, DOSERR_LOCK_VIOLATION, 3);
  Bytes k = key32(0, 0);
  EXPECT_EQ(idx_find(k.data(), 0, IDX_FIRST, ix), 1);
  EXPECT_EQ(env.fake.idles(), std::vector<uint16_t>(3, 50));

  env.fake.fail_next(FakeCall::kLock, DOS_EACCES, DOSERR_LOCK_VIOLATION, 2);
  EXPECT_EQ(bt_insert(key32(20, 2).data(), ix), 0);
  EXPECT_EQ(env.fake.idles(), std::vector<uint16_t>(5, 50));
  EXPECT_EQ(walk(ix, 8), (std::vector<int32_t>{1, 2}));
}

namespace {

// Writes bytes over node n of an index file that stays open, as another
// station's write would land.
void patch_node(const std::string& path, uint16_t node_length, int32_t n, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(n) * node_length);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A step of a walk answers from the leaf the search before it read, read
// afresh, while that leaf holds the key and a key beyond it; in every other
// case it descends. The root is wiped after the first search, so that a
// descent shows as -32 and an answer from the leaf as the key the leaf
// holds now. The header is checked before any leaf is trusted.
TEST_F(IndexSearchTest, AWalkStepAnswersFromTheLeafItReadLastWhileThatLeafHoldsTheKeyAndTheNext) {
  const std::map<int32_t, NodeLayout> tree = three_levels();
  const Bytes wiped(kNode, 0xFF);
  const Bytes inner = idxfix::node_bytes(kNode, node(1, {{40, 4, 2}, {50, 5, 9}}));
  struct Case {
    const char* name;
    Bytes head;  // written over record 0 after the first search
    Bytes leaf;  // written over leaf 4 then, when not empty
    uint32_t value, record;
    uint16_t significant;
    int16_t mode;
    int32_t result;
    Bytes key_after;
  };
  const Bytes h = header(7, 3);
  const Case cases[] = {
      {"forwards", h, {}, 40, 4, 8, IDX_NEXT, 5, key32(50, 5)},
      {"backwards", h, {}, 50, 5, 8, IDX_PREV, 4, key32(40, 4)},
      {"a key another station put in between", h,
       idxfix::node_bytes(kNode, node(0, {{40, 4, 0}, {45, 99, 0}})), 40, 4, 8, IDX_NEXT, 99,
       key32(45, 99)},
      // A failed descent leaves the caller's key as it was given.
      {"the key last in the leaf", h, {}, 50, 5, 8, IDX_NEXT, IDX_FIND_DAMAGED, key32(50, 5)},
      {"the key first in the leaf", h, {}, 40, 4, 8, IDX_PREV, IDX_FIND_DAMAGED, key32(40, 4)},
      {"the key gone from the leaf", h,
       idxfix::node_bytes(kNode, node(0, {{35, 98, 0}, {50, 5, 0}})), 40, 4, 8, IDX_NEXT,
       IDX_FIND_DAMAGED, key32(40, 4)},
      {"the key's record number not given", h, {}, 40, 4, 4, IDX_NEXT, IDX_FIND_DAMAGED,
       key32(40, 0)},
      {"the leaf freed", h, wiped, 40, 4, 8, IDX_NEXT, IDX_FIND_DAMAGED, key32(40, 4)},
      {"the leaf taken for an inner node", h, inner, 40, 4, 8, IDX_NEXT, IDX_FIND_DAMAGED,
       key32(40, 4)},
      {"a first search", h, {}, 40, 4, 8, IDX_FIRST, IDX_FIND_DAMAGED, key32(40, 4)},
      // The root is left as it was from here on.
      {"the index marked damaged", header(7, 3, 'Y'), {}, 40, 4, 8, IDX_NEXT,
       IDX_FIND_DAMAGED, key32(40, 4)},
      {"the tree emptied", header(0, 0), {}, 40, 4, 8, IDX_NEXT, IDX_FIND_NONE,
       key32(40, 4)},
      // Leaf 11 lies beyond a capacity of 10, and so does node 12 above it.
      {"the leaf beyond the capacity", idxfix::index_header(kNode, 11, 9, 10, 7, 3, 8, 2, 12),
       {}, 130, 13, 8, IDX_NEXT, IDX_FIND_DAMAGED, key32(130, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.close_all();
    lay_out(header(7, 3), tree);
    const int16_t ix = open();
    Bytes k = key32(c.value, c.record);
    ASSERT_EQ(idx_find(k.data(), 8, IDX_FIRST, ix), static_cast<int32_t>(c.record));  // reads its leaf
    const std::string path = env.path(2);
    patch_node(path, kNode, 0, c.head);
    if (c.head == h) patch_node(path, kNode, 7, wiped);
    if (!c.leaf.empty()) patch_node(path, kNode, 4, c.leaf);
    EXPECT_EQ(idx_find(k.data(), c.significant, c.mode, ix), c.result);
    EXPECT_EQ(k, c.key_after);
  }
}

}  // namespace

namespace {

// Walks of random trees, forwards and backwards, while another open of the
// same index (another station, to the locks) inserts and deletes keys
// between the steps, some of them right at the walk's place: every step
// gives what a descent from the root gives (a third open whose walks never
// start from a leaf) and what the keys of the tree say.
// Unsigned byte order, one byte at a time: the standard comparison of byte
// vectors trips a false bound warning of the optimiser at -O3.
struct KeyOrder {
  bool operator()(const Bytes& a, const Bytes& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};

TEST(IndexWalkTest, StepsAgreeWithADescentOnRandomTreesChangedBetweenTheSteps) {
  struct Run {
    uint16_t max_keys;
    int size;         // keys in the tree before the walks
    uint32_t values;  // distinct field values: fewer than keys gives equal fields
    bool twins;       // also keys equal to the last byte (record number included)
  };
  const Run runs[] = {{2, 1, 10, false},   {2, 40, 8, false},    {3, 150, 400, true},
                      {4, 7, 3, true},     {4, 600, 50, false},  {5, 300, 1000, true},
                      {8, 900, 100, true}, {16, 2000, 5000, false}};
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::Message() << "max_keys " << run.max_keys << ", " << run.size << " keys");
    idxfix::IndexEnv env;
    idxfix::InstallLayout s;
    s.fields = {{11, 'J', 4, 'S'}};
    s.indexes = {{2, 'P', {11}, run.max_keys, 0, 4 * run.size + 100}};
    env.install(s);
    ASSERT_EQ(env.open(), 0);
    const int16_t walker = env.index[2];
    ASSERT_EQ(env.open(), 0);
    const int16_t other = env.index[2];
    ASSERT_EQ(env.open(), 0);
    const int16_t reference = env.index[2];

    std::mt19937 rng(run.max_keys * 1000u + static_cast<unsigned>(run.size));
    std::multiset<Bytes, KeyOrder> keys;
    uint32_t next_record = 1;
    auto insert = [&](Bytes k) {
      ASSERT_EQ(bt_insert(k.data(), other), 0);
      keys.insert(k);
    };
    // Record numbers 4 apart leave room for the keys put next to others.
    auto fresh = [&]() {
      next_record += 4;
      return key32(static_cast<uint32_t>(rng() % run.values), next_record);
    };
    auto remove = [&](const Bytes& k) {
      Bytes scratch = k;
      ASSERT_EQ(bt_delete(scratch.data(), other), 0);
      keys.erase(keys.find(k));
    };
    for (int i = 0; i < run.size; ++i) insert(fresh());
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    // Between steps: now and then a few changes anywhere, the key just
    // walked from deleted, or a key put right after (before) it.
    auto change = [&](const Bytes& at, bool backwards) {
      const auto what = rng() % 10;
      if (what < 5) return;
      if (what == 5 && keys.count(at) != 0) return remove(at);
      if (what == 6) {
        Bytes k = at;
        const uint32_t r = idxfix::rd32(&k[4]);
        idxfix::be32(&k[4], backwards ? r - 1 : r + 1);
        if ((keys.count(k) == 0 || run.twins) && idxfix::rd32(&k[4]) != 0) insert(k);
        return;
      }
      if (what == 7 && run.twins && !keys.empty()) return insert(*std::next(keys.begin(), rng() % keys.size()));
      for (auto n = 1 + rng() % 3; n > 0; --n) {
        if (rng() % 2 == 0 || keys.empty()) {
          insert(fresh());
        } else {
          remove(*std::next(keys.begin(), rng() % keys.size()));
        }
      }
    };

    for (bool backwards : {false, true, false, true}) {
      SCOPED_TRACE(backwards ? "backwards" : "forwards");
      const int16_t mode = backwards ? IDX_PREV : IDX_NEXT;
      Bytes k(8, backwards ? 0xFF : 0x00);
      int32_t r = idx_find(k.data(), backwards ? 8 : 0, backwards ? IDX_PREV : IDX_FIRST, walker);
      for (int step = 0; r > 0; ++step) {
        ASSERT_LT(step, 4 * run.size + 100);
        const Bytes at = k;
        change(at, backwards);
        if (testing::Test::HasFatalFailure()) return;
        r = idx_find(k.data(), 8, mode, walker);
        Bytes d = at;
        idx_walk_forget(reference);
        const int32_t rd = idx_find(d.data(), 8, mode, reference);
        ASSERT_EQ(r, rd) << "step " << step;
        ASSERT_EQ(k, d) << "step " << step;
        const auto it = backwards ? keys.lower_bound(at) : keys.upper_bound(at);
        if (backwards ? it == keys.begin() : it == keys.end()) {
          ASSERT_EQ(r, IDX_FIND_NONE) << "step " << step;
        } else {
          const Bytes& expected = backwards ? *std::prev(it) : *it;
          ASSERT_EQ(k, expected) << "step " << step;
          ASSERT_EQ(r, static_cast<int32_t>(idxfix::rd32(&expected[4]))) << "step " << step;
        }
      }
    }
    const idxfix::TreeScan t = idxfix::tree_scan(env.path(2), idxfix::node_length_of(s, s.indexes[0]));
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    EXPECT_EQ(t.keys, std::vector<Bytes>(keys.begin(), keys.end()));
  }
}

}  // namespace
