// B-tree insert and delete: splits, passing keys to neighbours, borrowing
// and merging, root changes, the damaged mark, and long random runs checked
// against a model and a reader of the file of our own.
#include "records/btree.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "records/index.h"
#include "records/testsupport_index.h"
#include "runtime/hooks.h"

namespace {

using idxfix::Bytes;
using idxfix::key32;
using idxfix::NodeLayout;

constexpr int kIndex = 2;

// A test calls make() first, since lay_out() and the readers below use the sizes it stores, then
// lay_out() if it wants a given tree, then open(), which sets the handle that insert() and
// remove() pass on. Results are read from the index file itself, apart from the tree code, so a
// wrong write can't be hidden by a matching wrong read.
class BtreeTest : public ::testing::Test {
 protected:
  // An index of 4-byte numbers (field 11), nodes of max_keys keys.
  void make(uint16_t max_keys, int32_t capacity, uint16_t node_length = 0) {
    idxfix::InstallLayout s;
    // The field is 4 bytes and each key ends in a 4-byte record number, so key_length is 8 and an
    // entry, with its child, is 12 bytes. The offsets in keys_of() and children_of() rest on this.
    s.fields = {{11, 'J', 4, 'S'}};
    s.indexes = {{kIndex, 'P', {11}, max_keys, node_length, capacity}};
    env.install(s);
    // The length is asked of the layout because the argument may be 0; node() needs the real
    // length to find a record.
    node_length_ = idxfix::node_length_of(s, s.indexes[0]);
    max_keys_ = max_keys;
    capacity_ = capacity;
  }
  // Replaces the index file with a tree laid out node by node.
  void lay_out(int32_t root, uint16_t height, int32_t record_count, int32_t next_free,
               const std::map<int32_t, NodeLayout>& nodes, char damaged = 'N') {
    std::map<int32_t, Bytes> bytes;
    for (const auto& [n, content] : nodes) bytes[n] = idxfix::node_bytes(node_length_, content);
    // The 8 is key_length and the 12 max_height, far above the height of the trees laid out here.
    // The caller's root, height, record_count and next_free must agree with the nodes given.
    idxfix::write_index_file(env.path(kIndex),
                             idxfix::index_header(node_length_, next_free, record_count, capacity_,
                                                  root, height, 8, max_keys_, 12, damaged),
                             capacity_, bytes);
  }
  // An ASSERT can stand only in a function that returns void, so the handle is left in a member
  // instead of being returned.
  void open() {
    ASSERT_EQ(env.open(), 0) << env.fake.console();
    ix = env.index[kIndex];
    ASSERT_GE(ix, 0);
  }
  int16_t insert(uint32_t v, uint32_t r) { return bt_insert(key32(v, r).data(), ix); }
  // bt_delete may overwrite the key it is given, so it gets a local buffer. A test that wants to
  // see what is left there calls bt_delete itself.
  int16_t remove(uint32_t v, uint32_t r) {
    Bytes k = key32(v, r);
    return bt_delete(k.data(), ix);
  }
  idxfix::TreeScan scan() { return idxfix::tree_scan(env.path(kIndex), node_length_); }
  // Record 0 is the header, so node n starts at n x node_length_ and node(0) gives the header
  // record. The file is read anew on each call; n must lie within it.
  Bytes node(int32_t n) {
    const Bytes f = idxfix::read_bytes(env.path(kIndex));
    const size_t at = static_cast<size_t>(n) * node_length_;
    return Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + node_length_));
  }
  // The keys of node n as (value, record) pairs, and its children.
  std::vector<std::pair<uint32_t, uint32_t>> keys_of(int32_t n) {
    const Bytes b = node(n);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Here i counts from 0, so key i + 1 starts at 6 + 12 x i. For the second key, i = 1, the
    // value is at 18 and the record number at 22.
    for (uint32_t i = 0; i < idxfix::rd16(&b[0]); ++i)
      out.emplace_back(idxfix::rd32(&b[6 + 12 * i]), idxfix::rd32(&b[10 + 12 * i]));
    return out;
  }
  // A node of n keys gives n + 1 children: child 0 from offset 2, then the last 4 bytes of each
  // entry, at 14, 26, 38 and so on.
  std::vector<uint32_t> children_of(int32_t n) {
    const Bytes b = node(n);
    std::vector<uint32_t> out{idxfix::rd32(&b[2])};
    for (uint32_t i = 0; i < idxfix::rd16(&b[0]); ++i) out.push_back(idxfix::rd32(&b[14 + 12 * i]));
    return out;
  }
  // Each value doubles as its record number, to match insert(v, v) and the keys built by leaf()
  // and inner().
  static std::vector<std::pair<uint32_t, uint32_t>> pairs(std::initializer_list<uint32_t> values) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t v : values) out.emplace_back(v, v);
    return out;
  }
  static NodeLayout leaf(std::initializer_list<uint32_t> values) {
    NodeLayout n;
    for (uint32_t v : values) n.entries.push_back({key32(v, v), 0});
    return n;
  }
  // Each pair is a key value and the child to its right; child0 holds the keys below the first. So
  // inner(1, {{30, 2}}) has node 1 below 30 and node 2 above it.
  static NodeLayout inner(uint32_t child0, std::initializer_list<std::pair<uint32_t, uint32_t>> e) {
    NodeLayout n;
    n.child0 = child0;
    for (const auto& [v, child] : e) n.entries.push_back({key32(v, v), child});
    return n;
  }
  // Whole keys in the form TreeScan lists them; the values must be given in ascending order to
  // match a scan of the tree.
  static std::vector<Bytes> keys(std::initializer_list<uint32_t> values) {
    std::vector<Bytes> out;
    for (uint32_t v : values) out.push_back(key32(v, v));
    return out;
  }

  idxfix::IndexEnv env;
  // Stays -1 until open() sets it; a test that closes the index and lays out another file calls
  // open() again.
  int16_t ix = -1;
  uint16_t node_length_ = 0;
  uint16_t max_keys_ = 0;
  int32_t capacity_ = 0;
};

TEST_F(BtreeTest, FullRootWithFourKeysSplitsTwoAndTwoUnderNewRoot) {
  make(4, 10);
  open();
  for (uint32_t v : {30u, 10u, 40u, 20u}) ASSERT_EQ(insert(v, v), 0);
  idxfix::TreeScan t = scan();
  EXPECT_EQ(t.root, 1);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.record_count, 1);
  EXPECT_EQ(t.next_free, 2);
  EXPECT_EQ(keys_of(1), pairs({10, 20, 30, 40}));

  // The fifth key makes 10 20 30 40 50. The middle one, 30, goes up, 10 and 20 stay in node 1, and
  // 40 and 50 go to node 2. Node 3 is taken last, as the new root, so record_count goes from 1 to
  // 3 and next_free to 4.
  ASSERT_EQ(insert(50, 50), 0);
  t = scan();
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.root, 3);
  EXPECT_EQ(t.record_count, 3);
  EXPECT_EQ(t.next_free, 4);
  EXPECT_EQ(keys_of(3), pairs({30}));
  EXPECT_EQ(children_of(3), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(keys_of(1), pairs({10, 20}));
  EXPECT_EQ(keys_of(2), pairs({40, 50}));
  // What a split leaves behind a node's last entry is cleared.
  const Bytes left = node(1);
  // Two entries of 12 bytes end at 6 + 24 = 30. Readers ignore the bytes from there on, but the
  // test holds the split to clearing them.
  EXPECT_TRUE(std::all_of(left.begin() + 6 + 2 * 12, left.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(BtreeTest, FullLeafPassesAKeyToANeighbourWithRoomInsteadOfSplitting) {
  struct Case {
    const char* name;
    NodeLayout root, first, second;
    uint32_t insert;
    std::vector<uint32_t> root_after, first_after, second_after;
  };
  // A key moves by way of the parent, so that the separator still lies between the leaves. To the
  // left, 70 makes 30 40 50 60 70: 30 goes up to the root and the old separator 25 comes down to
  // the end of leaf 1. To the right, 15 makes 10 15 20 30 40: 40 goes up and 45 comes down to the
  // front of leaf 2.
  const Case cases[] = {
      {"to the left", inner(1, {{25, 2}}), leaf({10, 20}), leaf({30, 40, 50, 60}), 70,
       {30}, {10, 20, 25}, {40, 50, 60, 70}},
      {"to the right", inner(1, {{45, 2}}), leaf({10, 20, 30, 40}), leaf({50, 60}), 15,
       {40}, {10, 15, 20, 30}, {45, 50, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case before is closed before its file is replaced.
    env.close_all();
    make(4, 10);
    lay_out(3, 2, 3, 4, {{3, c.root}, {1, c.first}, {2, c.second}});
    // Taken before the index is opened, so that the comparison covers next_free, record_count and
    // the damaged mark in one go.
    const Bytes header_before = node(0);
    open();
    ASSERT_EQ(insert(c.insert, c.insert), 0);
    auto values = [](const std::vector<std::pair<uint32_t, uint32_t>>& p) {
      std::vector<uint32_t> v;
      for (const auto& e : p) v.push_back(e.first);
      return v;
    };
    EXPECT_EQ(values(keys_of(3)), c.root_after);
    EXPECT_EQ(values(keys_of(1)), c.first_after);
    EXPECT_EQ(values(keys_of(2)), c.second_after);
    // No node was taken and the header was not written.
    EXPECT_EQ(node(0), header_before);
    const idxfix::TreeScan t = scan();
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  }
}

// Inner nodes pass and borrow keys with the subtrees beside them: nothing
// is lost or reordered (max_keys 2, so three levels stay small).
TEST_F(BtreeTest, InnerNodesMoveKeysThroughTheParentWithTheirSubtrees) {
  // With at most 2 keys a node, half is 1: a node of one key has none to spare, and deleting from
  // such a leaf empties it.
  make(2, 12);
  {
    SCOPED_TRACE("an overfull inner node passes its last key to the right");
    // root 9 [90]; A 1 [30 60] over 3 4 5; B 2 [120] over 6 7.
    lay_out(9, 3, 8, 10,
            {{9, inner(1, {{90, 2}})},
             {1, inner(3, {{30, 4}, {60, 5}})},
             {2, inner(6, {{120, 7}})},
             {3, leaf({10, 20})},
             {4, leaf({40, 50})},
             {5, leaf({70, 80})},
             {6, leaf({100, 110})},
             {7, leaf({130, 140})}});
    open();
    // Leaf 5 becomes 70 75 80. Its one neighbour, leaf 4, is full, so it splits: 80 goes to new
    // node 10 and 75 up into A. A then holds 30 60 75, one too many, and B has room: 75 replaces
    // 90 in the root, and 90 goes to the front of B with node 10 as the subtree before it.
    ASSERT_EQ(insert(75, 75), 0);
    const idxfix::TreeScan t = scan();
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    EXPECT_EQ(t.keys, keys({10, 20, 30, 40, 50, 60, 70, 75, 80, 90, 100, 110, 120, 130, 140}));
    EXPECT_EQ(keys_of(9), pairs({75}));
    EXPECT_EQ(keys_of(2), pairs({90, 120}));
    // The split leaf's new half, then B's old first subtree behind 90.
    EXPECT_EQ(children_of(2), (std::vector<uint32_t>{10, 6, 7}));
    // The next block writes another file over this one; the index definition from make() still
    // fits, so it is not repeated.
    env.close_all();
  }
  {
    SCOPED_TRACE("an underfull inner node borrows from the right");
    // root 9 [50]; A 1 [20] over 3 4; B 2 [70 90] over 5 6 7.
    lay_out(9, 3, 8, 10,
            {{9, inner(1, {{50, 2}})},
             {1, inner(3, {{20, 4}})},
             {2, inner(5, {{70, 6}, {90, 7}})},
             {3, leaf({10})},
             {4, leaf({30})},
             {5, leaf({60})},
             {6, leaf({80})},
             {7, leaf({100})}});
    open();
    // Leaf 3 is emptied and merges with leaf 4 around 20, which leaves A with no key and the
    // single child 3. B has two keys, so A borrows: 50 comes down from the root, 70 goes up, and
    // B's first subtree, node 5, becomes A's last.
    ASSERT_EQ(remove(10, 10), 0);
    const idxfix::TreeScan t = scan();
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    EXPECT_EQ(t.keys, keys({20, 30, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(keys_of(9), pairs({70}));
    EXPECT_EQ(children_of(1), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(children_of(2), (std::vector<uint32_t>{6, 7}));
    // One node fewer than the 8 laid out: the leaf merge freed one, while the borrow above it
    // freed none.
    EXPECT_EQ(t.record_count, 7);
    env.close_all();
  }
  {
    SCOPED_TRACE("an underfull inner node borrows from the left");
    // root 9 [70]; A 1 [30 50] over 3 4 5; B 2 [90] over 6 7.
    lay_out(9, 3, 8, 10,
            {{9, inner(1, {{70, 2}})},
             {1, inner(3, {{30, 4}, {50, 5}})},
             {2, inner(6, {{90, 7}})},
             {3, leaf({10})},
             {4, leaf({40})},
             {5, leaf({60})},
             {6, leaf({80})},
             {7, leaf({100})}});
    open();
    // The mirror image: leaf 7 is emptied and merges into leaf 6 around 90, leaving B with the
    // single child 6. Then 70 comes down to B, 50 goes up, and A's last subtree, node 5, becomes
    // B's first.
    ASSERT_EQ(remove(100, 100), 0);
    const idxfix::TreeScan t = scan();
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    EXPECT_EQ(t.keys, keys({10, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(keys_of(9), pairs({50}));
    EXPECT_EQ(children_of(2), (std::vector<uint32_t>{5, 6}));
  }
}

TEST_F(BtreeTest, DeletingAnInnerKeyPutsItsSuccessorInItsPlace) {
  make(4, 10);
  // Leaf 2 has three keys so that giving up 40 leaves it at half, two, and no merge or borrow
  // mixes into the result.
  lay_out(3, 2, 3, 4, {{3, inner(1, {{30, 2}})}, {1, leaf({10, 20})}, {2, leaf({40, 50, 60})}});
  open();
  Bytes k = key32(30, 30);
  // The key sits in the root, where removing it would leave two subtrees unseparated. The smallest
  // key to its right, 40, takes its place and is then removed from leaf 2.
  ASSERT_EQ(bt_delete(k.data(), ix), 0);
  EXPECT_EQ(k, key32(40, 40));  // the last key removed from a node
  EXPECT_EQ(keys_of(3), pairs({40}));
  EXPECT_EQ(keys_of(2), pairs({50, 60}));
  const idxfix::TreeScan t = scan();
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
}

TEST_F(BtreeTest, MergeTakingTheRootsOnlyKeyLowersTheTree) {
  make(4, 10);
  lay_out(3, 2, 3, 4, {{3, inner(1, {{30, 2}})}, {1, leaf({10, 20})}, {2, leaf({40, 50})}});
  open();
  // Leaf 1 drops to one key, and leaf 2 is at half, so they merge: 20, the separator 30, and 40 50
  // just fill node 1. The root has then lost its only key, so its remaining child becomes the
  // root.
  ASSERT_EQ(remove(10, 10), 0);
  const idxfix::TreeScan t = scan();
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.root, 1);
  EXPECT_EQ(t.record_count, 1);
  // Node 2 is free as well, so next_free is where a search begins, not the lowest free number.
  EXPECT_EQ(t.next_free, 3);  // the old root
  EXPECT_EQ(keys_of(1), pairs({20, 30, 40, 50}));
  for (int32_t freed : {2, 3}) {
    const Bytes b = node(freed);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; })) << freed;
  }
}

// An underfull leaf is mended by the first that applies: a merge with a
// right neighbour at half, a borrow from the left when there is no right
// neighbour, a merge with a left neighbour at half, a borrow from the right.
// A merge below a root of two keys takes one of them; the tree keeps its
// height.
TEST_F(BtreeTest, AnUnderfullLeafMergesOrBorrowsByItsNeighbours) {
  struct Case {
    const char* name;
    NodeLayout first, second, third;
    uint32_t remove;
    std::vector<uint32_t> root_after, root_children_after;
    std::map<int32_t, std::vector<uint32_t>> leaves_after;
    int32_t freed;  // 0 for none
    int32_t record_count_after, next_free_after;
  };
  // Half is 2 here, so each delete leaves a leaf with one key. A merge takes in the separator and
  // keeps the left node of the pair: in the first case 50, 60, 70 80 end up in node 2, and node 3
  // is freed and becomes next_free. A borrow changes a separator and frees nothing: in the third,
  // 60 comes down to leaf 2 and 70 goes up, so record_count and next_free stay 4 and 5.
  const Case cases[] = {
      {"middle leaf, right neighbour at half: merged with it",
       leaf({10, 20}), leaf({40, 50}), leaf({70, 80}), 40,
       {30}, {1, 2}, {{1, {10, 20}}, {2, {50, 60, 70, 80}}}, 3, 3, 3},
      {"middle leaf, right neighbour above half, left at half: merged with the left",
       leaf({10, 20}), leaf({40, 50}), leaf({70, 80, 90}), 40,
       {60}, {1, 3}, {{1, {10, 20, 30, 50}}, {3, {70, 80, 90}}}, 2, 3, 2},
      {"middle leaf, both neighbours above half: borrows from the right",
       leaf({10, 20, 25}), leaf({40, 50}), leaf({70, 80, 90}), 40,
       {30, 70}, {1, 2, 3}, {{1, {10, 20, 25}}, {2, {50, 60}}, {3, {80, 90}}}, 0, 4, 5},
      {"last leaf, left neighbour above half: borrows from it",
       leaf({10, 20}), leaf({40, 50, 55}), leaf({70, 80}), 70,
       {30, 55}, {1, 2, 3}, {{1, {10, 20}}, {2, {40, 50}}, {3, {60, 80}}}, 0, 4, 5},
      {"last leaf, left neighbour at half: merged with it",
       leaf({10, 20}), leaf({40, 50}), leaf({70, 80}), 80,
       {30}, {1, 2}, {{1, {10, 20}}, {2, {40, 50, 60, 70}}}, 3, 3, 3},
      {"first leaf, right neighbour above half: borrows from it",
       leaf({10, 20}), leaf({40, 50, 55}), leaf({70, 80}), 10,
       {40, 60}, {1, 2, 3}, {{1, {20, 30}}, {2, {50, 55}}, {3, {70, 80}}}, 0, 4, 5},
      {"first leaf, right neighbour at half: merged with it",
       leaf({10, 20}), leaf({40, 50}), leaf({70, 80}), 10,
       {60}, {1, 3}, {{1, {20, 30, 40, 50}}, {3, {70, 80}}}, 2, 3, 2},
  };
  auto values = [](const std::vector<std::pair<uint32_t, uint32_t>>& p) {
    std::vector<uint32_t> v;
    for (const auto& e : p) v.push_back(e.first);
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.close_all();
    make(4, 10);
    // root 4 [30 60] over leaves 1 2 3.
    lay_out(4, 2, 4, 5,
            {{4, inner(1, {{30, 2}, {60, 3}})}, {1, c.first}, {2, c.second}, {3, c.third}});
    open();
    ASSERT_EQ(remove(c.remove, c.remove), 0);
    const idxfix::TreeScan t = scan();
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    EXPECT_EQ(t.root, 4);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.record_count, c.record_count_after);
    EXPECT_EQ(t.next_free, c.next_free_after);
    EXPECT_EQ(values(keys_of(4)), c.root_after);
    EXPECT_EQ(children_of(4), c.root_children_after);
    for (const auto& [n, leaf_values] : c.leaves_after)
      EXPECT_EQ(values(keys_of(n)), leaf_values) << n;
    if (c.freed != 0) {
      const Bytes b = node(c.freed);
      EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; })) << c.freed;
    }
  }
}

TEST_F(BtreeTest, EmptyingAOneLevelTreeLeavesAnEmptyIndex) {
  make(4, 10);
  open();
  ASSERT_EQ(insert(7, 1), 0);
  ASSERT_EQ(insert(5, 2), 0);
  // Value 6 falls between the two keys present. The result is an answer, not a failure: the
  // deletes after it work, and the index is not marked damaged.
  EXPECT_EQ(remove(6, 1), BT_NOT_FOUND);  // not there: nothing changes
  ASSERT_EQ(remove(7, 1), 0);
  ASSERT_EQ(remove(5, 2), 0);
  const idxfix::TreeScan t = scan();
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  EXPECT_EQ(t.root, 0);
  EXPECT_EQ(t.height, 0);
  // The only node was freed, so the next search for a free node starts at it.
  EXPECT_EQ(t.next_free, 1);
  EXPECT_EQ(t.record_count, 0);
  EXPECT_EQ(t.damaged, 'N');
  // With root 0 there is no node to read; an empty tree answers as for a missing key, not as
  // damaged.
  EXPECT_EQ(remove(5, 2), BT_NOT_FOUND);
}

TEST_F(BtreeTest, NoFreeNodeGives31AndADamagedIndexIsNeitherChangedNorSearched) {
  // With a capacity of one node, four keys fill the whole index, and the fifth needs a split that
  // can't get its node.
  make(4, 1);
  open();
  for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(insert(v, v), 0);
  const Bytes before = idxfix::read_bytes(env.path(kIndex));
  // The flag is 0 just for the insert whose report is looked for on the console, and goes back to
  // 1 afterwards; the keys are fed before the call.
  message_line_flag = 0;
  env.fake.feed_keys("\r\r\r\r");
  EXPECT_EQ(insert(5, 5), BT_NO_NODE);
  // The report carries the place and the code: BT_INSERT_PLACE is 2 and BT_NO_NODE is 31.
  EXPECT_NE(env.fake.console().find(":2/31"), std::string::npos) << env.fake.console();
  message_line_flag = 1;
  Bytes after = idxfix::read_bytes(env.path(kIndex));
  EXPECT_EQ(after[IH_DAMAGED], 'Y');
  // The mark is put back to its old value so that the rest of the file can be compared byte for
  // byte.
  after[IH_DAMAGED] = before[IH_DAMAGED];
  EXPECT_EQ(after, before);  // the split never got its node: nothing else written

  const Bytes damaged = idxfix::read_bytes(env.path(kIndex));
  // Both updates must stop at the mark before writing: key 1 is in the tree and could otherwise be
  // deleted.
  EXPECT_EQ(insert(6, 6), BT_DAMAGED);
  EXPECT_EQ(remove(1, 1), BT_DAMAGED);
  EXPECT_EQ(idxfix::read_bytes(env.path(kIndex)), damaged);
  Bytes k = key32(1, 0);
  EXPECT_EQ(idx_find(k.data(), 4, IDX_FIRST, ix), IDX_FIND_DAMAGED);
}

TEST_F(BtreeTest, AFailedWriteMarksTheIndexDamaged) {
  make(4, 10);
  open();
  // Four keys fill the root, so the insert that meets the failing write is one that has to split.
  for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(insert(v, v), 0);
  env.fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  EXPECT_EQ(insert(5, 5), SVC_DISK_FULL);
  // The mark is on the disk, so it was written after the failed write.
  EXPECT_EQ(scan().damaged, 'Y');
}

// The header's numbers are the file's: at the ends of their range they step
// as 32-bit numbers do, and a capacity of the largest number still ends the
// search for a free node.
TEST_F(BtreeTest, HeaderNumbersAtTheEndsOfTheirRangeDoNotOverflow) {
  make(4, 3);
  // The file is put together by hand because its header may claim a capacity of INT32_MAX while it
  // holds just the given nodes and two free ones. With one leaf that is the header, node 1, and
  // free nodes 2 and 3.
  auto write_file = [&](int32_t next_free, int32_t record_count, int32_t capacity,
                        const std::vector<NodeLayout>& nodes) {
    Bytes f = idxfix::index_header(node_length_, next_free, record_count, capacity, 1, 1, 8, 4, 12);
    for (const NodeLayout& n : nodes) {
      const Bytes b = idxfix::node_bytes(node_length_, n);
      f.insert(f.end(), b.begin(), b.end());
    }
    f.insert(f.end(), 2u * node_length_, 0xFF);  // two free nodes after them
    idxfix::write_bytes(env.path(kIndex), f);
  };
  auto header = [&] {
    const Bytes h = node(0);
    return std::vector<int32_t>{static_cast<int32_t>(idxfix::rd32(&h[0])),
                                static_cast<int32_t>(idxfix::rd32(&h[4])),
                                static_cast<int32_t>(idxfix::rd32(&h[16])),
                                static_cast<int32_t>(idxfix::rd16(&h[20]))};
  };
  {
    SCOPED_TRACE("a split with next_free and capacity at the top");
    // No node lies at next_free, so the search has to come round to the low numbers without
    // stepping past INT32_MAX. It finds 2 for the right half and 3 for the new root, which leaves
    // next_free at 4.
    write_file(INT32_MAX, 1, INT32_MAX, {leaf({10, 20, 30, 40})});
    open();
    ASSERT_EQ(insert(50, 50), 0);
    EXPECT_EQ(keys_of(3), pairs({30}));
    EXPECT_EQ(children_of(3), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(keys_of(2), pairs({40, 50}));
    // next_free, record_count, root, height
    EXPECT_EQ(header(), (std::vector<int32_t>{4, 3, 3, 2}));
    env.close_all();
  }
  {
    SCOPED_TRACE("emptying a tree whose record_count is the lowest number");
    write_file(2, INT32_MIN, 3, {leaf({10})});
    open();
    ASSERT_EQ(remove(10, 10), 0);
    // Freeing the one node takes 1 from INT32_MIN, which wraps round to INT32_MAX; next_free goes
    // to the freed node 1.
    EXPECT_EQ(header(), (std::vector<int32_t>{1, INT32_MAX, 0, 0}));
  }
}

// Long runs of inserts and deletes in random order, with many equal field
// values: after every stretch the file holds a sound tree with exactly the
// keys of the model.
TEST_F(BtreeTest, RandomInsertsAndDeletesKeepTheTreeSound) {
  struct Run {
    uint16_t max_keys;
    uint16_t node_length;
    int32_t capacity;
  };
  // The runs cover even and odd limits, small nodes that give tall trees, and a full-size node: 6
  // + 42 x 12 = 510 bytes, so 42 is the most keys that 512 bytes hold.
  for (const Run& run : {Run{4, 0, 6000}, Run{42, 512, 600}, Run{5, 0, 5000}}) {
    SCOPED_TRACE(testing::Message() << "max_keys " << run.max_keys);
    env.close_all();
    make(run.max_keys, run.capacity, run.node_length);
    open();
    // A fixed seed per run, so a failure comes back at the same op.
    std::mt19937 rng(run.max_keys);
    // The set orders keys as unsigned bytes, as the tree does, so it can be compared with a scan
    // directly. live holds the same keys in no order, to pick one at random by position.
    std::set<Bytes> model;
    std::vector<Bytes> live;
    uint32_t next_record = 1;
    for (int op = 1; op <= 10000; ++op) {
      // Grow for the first half, then shrink, so that both splits and merges
      // run at every height.
      const bool grow = op <= 5000 ? rng() % 10 < 7 : rng() % 10 < 3;
      // Inserts have odds of 7 in 10 up to op 5000 and 3 in 10 after it, so about 2000 keys pile
      // up and are then mostly removed. An empty tree forces an insert, which also keeps the
      // modulo below from dividing by zero.
      if (grow || live.empty()) {
        // Just 500 values for thousands of inserts gives many equal fields; the rising record
        // number keeps each key unique.
        Bytes k = key32(static_cast<uint32_t>(rng() % 500), next_record++);
        ASSERT_EQ(bt_insert(k.data(), ix), 0) << "op " << op;
        model.insert(k);
        live.push_back(k);
      } else {
        const size_t at = rng() % live.size();
        Bytes k = live[at];
        ASSERT_EQ(bt_delete(k.data(), ix), 0) << "op " << op;
        // The key is taken from live, not from k, which bt_delete may have overwritten.
        model.erase(live[at]);
        // The last key fills the gap, so nothing has to be shifted; the order of live doesn't
        // matter.
        live[at] = live.back();
        live.pop_back();
      }
      // A scan reads the tree from the file, so it runs once in 1000 ops rather than after each.
      if (op % 1000 == 0) {
        const idxfix::TreeScan t = scan();
        ASSERT_TRUE(t.problems.empty()) << "op " << op << ": " << t.problems.front();
        ASSERT_EQ(t.keys, std::vector<Bytes>(model.begin(), model.end())) << "op " << op;
      }
    }
    // The values inserted stay below 500, so 9999 can't be in the tree, whatever the run left in
    // it.
    Bytes absent = key32(9999, 1);
    EXPECT_EQ(bt_delete(absent.data(), ix), BT_NOT_FOUND);
    EXPECT_EQ(scan().damaged, 'N');
  }
}

}  // namespace
