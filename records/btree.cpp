// Insertion into and deletion from the B-tree of an index file (layout in
// records/btree.h). Every update runs under the lock on the index's record
// 0, so one station at a time changes a tree and searches never see it half
// changed; an update that fails midway marks the index damaged, because the
// nodes it wrote stay written.
#include "records/btree.h"

#include <initializer_list>

#include "records/free_index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "services/heap.h"
#include "services/svc.h"

void ih_decode(const uint8_t* bytes, IndexHeader* header) {
  hdr_decode(bytes, &header->file);
  header->root = static_cast<int32_t>(get_be32(bytes + IH_ROOT));
  header->height = static_cast<int16_t>(get_be16(bytes + IH_HEIGHT));
  header->key_length = get_be16(bytes + IH_KEY_LENGTH);
  header->max_keys = get_be16(bytes + IH_MAX_KEYS);
  header->max_height = get_be16(bytes + IH_MAX_HEIGHT);
  header->damaged = static_cast<char>(bytes[IH_DAMAGED]);
}

void ih_encode(const IndexHeader& header, uint8_t* bytes) {
  hdr_encode(header.file, bytes);
  put_be32(bytes + IH_ROOT, static_cast<uint32_t>(header.root));
  put_be16(bytes + IH_HEIGHT, static_cast<uint16_t>(header.height));
  put_be16(bytes + IH_KEY_LENGTH, header.key_length);
  put_be16(bytes + IH_MAX_KEYS, header.max_keys);
  put_be16(bytes + IH_MAX_HEIGHT, header.max_height);
  bytes[IH_DAMAGED] = static_cast<uint8_t>(header.damaged);
}

bool ih_usable(const IndexHeader& header, uint16_t record_length) {
  if (record_length < INDEX_HEADER_SIZE) return false;
  if (header.key_length < KEY_RECORD_SIZE || header.key_length > KEY_MAX) return false;
  if (header.max_keys < 2) return false;
  const int32_t entry = header.key_length + NODE_CHILD_SIZE;
  return NODE_ENTRIES + int32_t{header.max_keys} * entry <= record_length;
}

namespace {

enum class Kind { kInsert, kDelete };

// The path from the root: one slot of 4 bytes per level in each table, kept
// as bytes because heap blocks are not aligned for wider types.
struct PathTable {
  uint8_t* bytes = nullptr;
  int32_t get(int level) const { return static_cast<int32_t>(get_be32(bytes + (level - 1) * 4)); }
  void set(int level, int32_t v) { put_be32(bytes + (level - 1) * 4, static_cast<uint32_t>(v)); }
};

// The working state of one insertion or deletion, from bt_start to
// bt_finish: the index's header as read under the lock on record 0, the
// sizes taken from it, the node buffers and the path of the descent.
struct Update {
  Kind kind = Kind::kInsert;
  bool rebuilding = false;  // the damaged mark is set and stays set
  int16_t handle = -1;
  uint16_t record_length = 0;                     // of a node, and of record 0
  uint8_t header_bytes[INDEX_HEADER_SIZE] = {};   // the header as stored
  IndexHeader header{};                           // decoded; written back when changed
  bool header_changed = false;
  int entry_size = 0;     // a key and the child after it
  uint16_t key_length = 0;
  uint16_t min_keys = 0;  // fewest keys of a node other than the root
  int path_levels = 0;    // room in the path tables
  int32_t buffer_size = 0;
  uint8_t* buffers[3] = {nullptr, nullptr, nullptr};  // of buffer_size bytes each
  // Per level of the descent: the node, the child it went down by, and the
  // children of the parent beside the node (0 where there is none).
  PathTable path_node, path_child, path_left, path_right;
};

int16_t place_of(const Update& u) {
  return u.kind == Kind::kInsert ? BT_INSERT_PLACE : BT_DELETE_PLACE;
}

uint8_t* alloc_or_stop(int32_t size, int16_t place) {
  void* p = size > 0 && size <= HEAP_MAX_BLOCK ? mem_alloc(static_cast<uint16_t>(size)) : nullptr;
  if (p == nullptr) out_of_memory(place, size);
  return static_cast<uint8_t*>(p);
}

void lock_header(const Update& u) {
  while (sys_lock(0, u.record_length, u.handle) == SVC_LOCKED) rec_pause();
}

void unlock_header(const Update& u) {
  bt_header_forget(u.handle);
  sys_unlock(0, u.record_length, u.handle);
}

void release(Update& u) {
  for (uint8_t*& b : u.buffers) {
    if (b != nullptr) mem_free(b);
    b = nullptr;
  }
  for (PathTable* t : {&u.path_node, &u.path_child, &u.path_left, &u.path_right}) {
    if (t->bytes != nullptr) mem_free(t->bytes);
    t->bytes = nullptr;
  }
}

// Takes the working buffers and tables once the header is known to be usable.
void setup(Update& u) {
  const int16_t place = place_of(u);
  u.key_length = u.header.key_length;
  u.entry_size = u.key_length + NODE_CHILD_SIZE;
  u.min_keys = static_cast<uint16_t>(u.header.max_keys / 2);
  u.path_levels = u.header.max_height < BT_LEVELS_MAX ? u.header.max_height : BT_LEVELS_MAX;
  if (u.path_levels < 1) u.path_levels = 1;
  // An insertion holds max_keys + 1 keys in a node before splitting it.
  u.buffer_size = u.kind == Kind::kInsert ? u.record_length + 2 * u.entry_size : u.record_length;
  for (uint8_t*& b : u.buffers) b = alloc_or_stop(u.buffer_size, place);
  const int32_t table = u.path_levels * 4;
  u.path_node.bytes = alloc_or_stop(table, place);
  u.path_child.bytes = alloc_or_stop(table, place);
  u.path_left.bytes = alloc_or_stop(table, place);
  u.path_right.bytes =
      alloc_or_stop(table, u.kind == Kind::kInsert ? place : BT_DELETE_TABLE_PLACE);
}

bool node_number_ok(const Update& u, int32_t n) { return n >= 1 && n <= u.header.file.capacity; }

// Record 0 is held for the whole update and no station locks a node, so
// the host need not be asked about locks on it, reading or writing.
int16_t read_node(const Update& u, uint8_t* b, int32_t n) {
  if (!node_number_ok(u, n)) return BT_DAMAGED;
  return sys_read_no_lock_check(b, n, u.record_length, u.handle);
}

int16_t write_node(const Update& u, const uint8_t* b, int32_t n) {
  if (!node_number_ok(u, n)) return BT_DAMAGED;
  const int16_t rc = sys_write_no_lock_check(b, n, u.record_length, u.handle);
  if (rc == SVC_OK) free_index_noted(u.handle, n, b, u.record_length);
  return rc;
}

int16_t free_node(const Update& u, uint8_t* b, int32_t n) {
  bytes_fill(b, FREE_MARK, u.record_length);
  return write_node(u, b, n);
}

// Keys of a node above max_keys are not there: nothing beyond the node's
// entries is ever read.
int count_of(const Update& u, const uint8_t* b) {
  const int c = node_count(b);
  return c > u.header.max_keys ? u.header.max_keys : c;
}

void clear_entry(const Update& u, uint8_t* b, int i) {
  bytes_fill(node_key(b, i, u.entry_size), 0, u.entry_size);
}

// The header's numbers come from the file: whatever they hold, they step the
// way the machine's 32-bit arithmetic does, never past the type.
int32_t step(int32_t v, int32_t by) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(by));
}

// The first free node from next_free on, wrapping once; the number, or minus
// the result (31 when there is none).
int32_t bt_node_alloc(Update& u) {
  const FileHeader& fh = u.header.file;
  if (fh.record_count >= fh.capacity) return -BT_NO_NODE;
  int32_t start = fh.next_free;
  if (start < 1 || start > fh.capacity) start = 1;
  // Where the free nodes are known (free_index.h): the first of them from
  // start on, wrapping once, as the look at node after node finds it.
  if (free_index_ready(u.handle, fh)) {
    int32_t n = free_index_next(u.handle, start, fh.capacity);
    if (n == 0 && start > 1) n = free_index_next(u.handle, 1, start - 1);
    if (n == 0) return -BT_NO_NODE;
    if (rec_probe_no_lock_check(n, u.record_length, u.handle) == 0) return n;
    free_index_forget(u.handle);  // wrong: node after node, as without them
  }
  // Up to the capacity, which may be the largest number there is, but
  // never past the end of the file (or the reach of a 32-bit position): no
  // node there can be free, and a capacity far beyond the file would
  // otherwise mean billions of probes.
  for (int32_t n = start;; ++n) {
    const int16_t rc = rec_probe_no_lock_check(n, u.record_length, u.handle);
    if (rc == 0) return n;
    if (rc == SVC_SHORT || rc == SVC_DISK_FULL || n == fh.capacity) break;
  }
  for (int32_t n = 1; n < start; ++n) {
    const int16_t rc = rec_probe_no_lock_check(n, u.record_length, u.handle);
    if (rc == 0) return n;
    if (rc == SVC_SHORT || rc == SVC_DISK_FULL) break;
  }
  return -BT_NO_NODE;
}

// Headers read under holds of record 0 that go on into an update, per
// open index.
struct HeldHeader {
  bool valid = false;
  uint8_t raw[INDEX_HEADER_SIZE] = {};
};
HeldHeader held_headers[MAX_OPEN_FILES];

// The held header of the index, taken (and forgotten); false when none.
bool take_held_header(int16_t handle, uint8_t* raw) {
  if (handle < 0 || handle >= MAX_OPEN_FILES || !held_headers[handle].valid) return false;
  bytes_copy(raw, held_headers[handle].raw, INDEX_HEADER_SIZE);
  held_headers[handle].valid = false;
  return true;
}

// Start of both updates: 0 to go on, or the result to return at once
// (*finish false) or through bt_finish (*finish true).
int16_t bt_start(Update& u, int16_t handle, bool* finish) {
  *finish = false;
  u.handle = handle;
  u.record_length = open_record_length(handle);
  lock_header(u);
  // Under a hold that began before this update the header is as it was
  // read then: no station writes it without record 0.
  int16_t rc = take_held_header(handle, u.header_bytes)
                   ? int16_t{SVC_OK}
                   : sys_read(u.header_bytes, 0, INDEX_HEADER_SIZE, handle);
  if (rc != SVC_OK) {
    unlock_header(u);
    if (u.kind == Kind::kInsert) report_error(BT_INSERT_PLACE, rc, "");
    return rc;
  }
  ih_decode(u.header_bytes, &u.header);
  if (u.header.damaged == INDEX_DAMAGED && !u.rebuilding) {
    if (u.kind == Kind::kInsert) {
      unlock_header(u);
      return BT_DAMAGED;
    }
    *finish = true;
    return BT_DAMAGED;
  }
  if (!ih_usable(u.header, u.record_length) || u.header.height < 0 ||
      u.header.height > u.header.max_height || u.header.height > BT_LEVELS_MAX) {
    *finish = true;
    return BT_DAMAGED;
  }
  setup(u);
  return SVC_OK;
}

int16_t bt_finish(Update& u, int16_t result) {
  if (result > 0 && result != BT_NOT_FOUND) {
    report_error(place_of(u), result, "");
    u.header.damaged = INDEX_DAMAGED;
    u.header_changed = true;
  }
  if (u.header_changed) {
    ih_encode(u.header, u.header_bytes);
    const int16_t rc = sys_write(u.header_bytes, 0, INDEX_HEADER_SIZE, u.handle);
    if (rc == SVC_OK) free_index_header_written(u.handle);
    // The tree may already stand on the new root: a header left behind is
    // not a success.
    if (rc != SVC_OK && result == SVC_OK) {
      report_error(place_of(u), rc, "");
      result = rc;
    }
  }
  unlock_header(u);
  release(u);
  return result;
}

// ---- Insertion ----------------------------------------------------------------

// A one-key node over the old root (0 for an empty tree).
int16_t new_root(Update& u, const uint8_t* entry, int32_t old_root) {
  uint8_t* b = u.buffers[2];
  bytes_fill(b, 0, u.buffer_size);
  const int32_t n = bt_node_alloc(u);
  if (n < 0) return static_cast<int16_t>(-n);
  node_set_count(b, 1);
  node_set_child(b, 0, u.entry_size, old_root);
  bytes_copy(node_key(b, 1, u.entry_size), entry, u.entry_size);
  int16_t rc = write_node(u, b, n);
  if (rc != SVC_OK) return rc;
  u.header.file.next_free = n + 1;
  u.header.file.record_count += 1;
  u.header.root = n;
  u.header.height = static_cast<int16_t>(u.header.height + 1);
  u.header_changed = true;
  return u.header.height > u.header.max_height ? BT_DAMAGED : SVC_OK;
}

// Passes one key of the overfull node t (count max_keys + 1, at level L)
// through the parent to a neighbour with room. 0 done, 1 no neighbour
// qualifies, or a result.
int16_t pass_to_neighbour(Update& u, uint8_t* t, int level) {
  const int e = u.entry_size;
  const int max = u.header.max_keys;
  uint8_t* nb = u.buffers[1];
  int32_t nb_node = 0;
  bool to_left = false;
  const int32_t ln = u.path_left.get(level), rn = u.path_right.get(level);
  if (ln != 0) {
    int16_t rc = read_node(u, nb, ln);
    if (rc != SVC_OK) return rc;
    if (node_count(nb) < max) nb_node = ln, to_left = true;
  }
  if (nb_node == 0 && rn != 0) {
    int16_t rc = read_node(u, nb, rn);
    if (rc != SVC_OK) return rc;
    if (node_count(nb) < max) nb_node = rn;
  }
  if (nb_node == 0 || node_count(nb) == 0) return 1;

  uint8_t* pa = u.buffers[2];
  const int32_t pa_node = u.path_node.get(level - 1);
  int16_t rc = read_node(u, pa, pa_node);
  if (rc != SVC_OK) return rc;
  const int p = u.path_child.get(level - 1);
  const int pc = count_of(u, pa);
  const int c = node_count(t);
  const int nc = node_count(nb);
  if (p > pc || node_child(pa, p, e) != u.path_node.get(level)) return BT_DAMAGED;
  if (to_left) {
    if (p < 1 || node_child(pa, p - 1, e) != nb_node) return BT_DAMAGED;
    // The separator comes down as the neighbour's last key, over this
    // node's first subtree; this node's first key takes its place.
    bytes_copy(node_key(nb, nc + 1, e), node_key(pa, p, e), u.key_length);
    node_set_child(nb, nc + 1, e, node_child(t, 0, e));
    bytes_copy(node_key(pa, p, e), node_key(t, 1, e), u.key_length);
    node_set_child(t, 0, e, node_child(t, 1, e));
    bytes_copy(node_key(t, 1, e), node_key(t, 2, e), static_cast<size_t>((c - 1) * e));
  } else {
    if (p + 1 > pc || node_child(pa, p + 1, e) != nb_node) return BT_DAMAGED;
    // The neighbour's first subtree moves behind the separator that comes
    // down, and this node's last subtree becomes the neighbour's first.
    const int32_t nb_child0 = node_child(nb, 0, e);
    bytes_copy(node_key(nb, 2, e), node_key(nb, 1, e), static_cast<size_t>(nc * e));
    bytes_copy(node_key(nb, 1, e), node_key(pa, p + 1, e), u.key_length);
    node_set_child(nb, 1, e, nb_child0);
    node_set_child(nb, 0, e, node_child(t, c, e));
    bytes_copy(node_key(pa, p + 1, e), node_key(t, c, e), u.key_length);
  }
  clear_entry(u, t, c);
  node_set_count(t, static_cast<uint16_t>(c - 1));
  node_set_count(nb, static_cast<uint16_t>(nc + 1));
  if ((rc = write_node(u, pa, pa_node)) != SVC_OK) return rc;
  if ((rc = write_node(u, t, u.path_node.get(level))) != SVC_OK) return rc;
  return write_node(u, nb, nb_node);
}

int16_t insert_body(Update& u, const uint8_t* key) {
  const int e = u.entry_size;
  const int max = u.header.max_keys;
  uint8_t entry[KEY_MAX + NODE_CHILD_SIZE] = {};
  bytes_copy(entry, key, u.key_length);
  if (u.header.height == 0) return new_root(u, entry, 0);

  const int height = u.header.height;
  uint8_t* t = u.buffers[0];
  int32_t n = u.header.root;
  u.path_left.set(1, 0);
  u.path_right.set(1, 0);
  for (int level = 1; level <= height; ++level) {
    if (!node_number_ok(u, n)) return BT_DAMAGED;
    u.path_node.set(level, n);
    if (level == height) break;
    int16_t rc = read_node(u, t, n);
    if (rc != SVC_OK) return rc;
    const int c = node_count(t);
    if (c > max) return BT_DAMAGED;
    int p = 0;
    while (p < c && bytes_compare(node_key(t, p + 1, e), key, u.key_length) < 0) ++p;
    u.path_child.set(level, p);
    u.path_left.set(level + 1, p > 0 ? node_child(t, p - 1, e) : 0);
    u.path_right.set(level + 1, p < c ? node_child(t, p + 1, e) : 0);
    n = node_child(t, p, e);
  }

  for (int level = height;; --level) {
    int16_t rc = read_node(u, t, u.path_node.get(level));
    if (rc != SVC_OK) return rc;
    const int c = node_count(t);
    if (c > max) return BT_DAMAGED;
    // In the leaf the key goes before every key not below it; above, the new
    // entry follows the subtree that split, where the descent went down.
    int q = 0;
    if (level == height) {
      while (q < c && bytes_compare(node_key(t, q + 1, e), entry, u.key_length) < 0) ++q;
    } else {
      q = u.path_child.get(level);
      if (q > c) return BT_DAMAGED;
    }
    bytes_copy(node_key(t, q + 2, e), node_key(t, q + 1, e), static_cast<size_t>((c - q) * e));
    bytes_copy(node_key(t, q + 1, e), entry, e);
    node_set_count(t, static_cast<uint16_t>(c + 1));
    if (c + 1 <= max) return write_node(u, t, u.path_node.get(level));

    if (level > 1) {
      rc = pass_to_neighbour(u, t, level);
      if (rc != 1) return rc;
    }

    // Split: keys 1..h stay, key h + 1 goes up over the new node, which takes
    // the entries after it.
    const int32_t fresh = bt_node_alloc(u);
    if (fresh < 0) return static_cast<int16_t>(-fresh);
    const int total = max + 1;
    const int h = total / 2;
    uint8_t* nb = u.buffers[1];
    bytes_fill(nb, 0, u.buffer_size);
    node_set_child(nb, 0, e, node_child(t, h + 1, e));
    bytes_copy(node_key(nb, 1, e), node_key(t, h + 2, e), static_cast<size_t>((total - h - 1) * e));
    node_set_count(nb, static_cast<uint16_t>(total - h - 1));
    bytes_copy(entry, node_key(t, h + 1, e), u.key_length);
    put_be32(entry + u.key_length, static_cast<uint32_t>(fresh));
    uint8_t* tail = node_key(t, h + 1, e);
    bytes_fill(tail, 0, static_cast<size_t>(t + u.buffer_size - tail));
    node_set_count(t, static_cast<uint16_t>(h));
    if ((rc = write_node(u, t, u.path_node.get(level))) != SVC_OK) return rc;
    if ((rc = write_node(u, nb, fresh)) != SVC_OK) return rc;
    u.header.file.next_free = step(u.header.file.next_free, 1);
    u.header.file.record_count += 1;
    u.header_changed = true;
    if (level == 1) return new_root(u, entry, u.path_node.get(1));
  }
}

// ---- Deletion -----------------------------------------------------------------

// Where the descent met the key to delete (level 0: nowhere), and the first
// key above it in the last node that holds one: when the match is inner,
// the first key of the leaf the descent reached, the key's successor.
struct DeleteMatch {
  int level = 0;
  int at = 0;
  uint8_t successor[KEY_MAX] = {};
};

// Descends from the root towards key, filling the path tables; the leaf it
// reaches is left in buffers[0].
int16_t find_for_delete(Update& u, const uint8_t* key, DeleteMatch* match) {
  const int e = u.entry_size;
  const int height = u.header.height;
  uint8_t* t = u.buffers[0];
  int32_t n = u.header.root;
  u.path_left.set(1, 0);
  u.path_right.set(1, 0);
  for (int level = 1; level <= height; ++level) {
    int16_t rc = read_node(u, t, n);
    if (rc != SVC_OK) return rc;
    const int c = count_of(u, t);
    u.path_node.set(level, n);
    int p = c;
    for (int i = 1; i <= c; ++i) {
      const int cmp = bytes_compare(key, node_key(t, i, e), u.key_length);
      if (cmp == 0) {
        match->level = level;
        match->at = i;
      } else if (cmp < 0) {
        bytes_copy(match->successor, node_key(t, i, e), u.key_length);
        p = i - 1;
        break;
      }
    }
    u.path_child.set(level, p);
    if (level == height) break;
    u.path_left.set(level + 1, p > 0 ? node_child(t, p - 1, e) : 0);
    u.path_right.set(level + 1, p < c ? node_child(t, p + 1, e) : 0);
    n = node_child(t, p, e);
  }
  return SVC_OK;
}

// An inner key gives way to its successor, the first key of the leaf the
// descent reached; key becomes the successor, to be removed from that leaf.
int16_t replace_by_successor(const Update& u, uint8_t* key, const DeleteMatch& match) {
  uint8_t* m = u.buffers[2];
  const int32_t mn = u.path_node.get(match.level);
  int16_t rc = read_node(u, m, mn);
  if (rc != SVC_OK) return rc;
  if (match.at > count_of(u, m)) return BT_DAMAGED;
  bytes_copy(node_key(m, match.at, u.entry_size), match.successor, u.key_length);
  if ((rc = write_node(u, m, mn)) != SVC_OK) return rc;
  bytes_copy(key, match.successor, u.key_length);
  return SVC_OK;
}

// Removes entry `at` of node b (0: the entry whose key equals key); its
// count of keys after that in *count.
int16_t remove_entry(const Update& u, uint8_t* b, int at, const uint8_t* key, int* count) {
  const int e = u.entry_size;
  int c = count_of(u, b);
  int r = at;
  if (r == 0) {
    for (int i = 1; i <= c && r == 0; ++i)
      if (bytes_compare(node_key(b, i, e), key, u.key_length) == 0) r = i;
    if (r == 0) return BT_DAMAGED;
  }
  if (r < 1 || r > c) return BT_DAMAGED;
  bytes_copy(node_key(b, r, e), node_key(b, r + 1, e), static_cast<size_t>((c - r) * e));
  clear_entry(u, b, c);
  --c;
  node_set_count(b, static_cast<uint16_t>(c));
  *count = c;
  return SVC_OK;
}

// The only node of a one-level tree, b (node n), is empty: so is the tree.
int16_t empty_tree(Update& u, uint8_t* b, int32_t n) {
  if (u.header.height != 1) return BT_DAMAGED;
  int16_t rc = free_node(u, b, n);
  if (rc != SVC_OK) return rc;
  u.header.file.record_count = step(u.header.file.record_count, -1);
  u.header.root = 0;
  u.header.height = 0;
  u.header.file.next_free = 1;
  u.header_changed = true;
  return SVC_OK;
}

// How an underfull node is mended.
enum class Fix { kMergeRight, kMergeLeft, kBorrowLeft, kBorrowRight };

// An underfull node of the path, the neighbour chosen to mend it and their
// parent: each one's buffer, node number and count of keys.
struct Underflow {
  Fix fix = Fix::kMergeRight;
  bool neighbour_left = false;
  uint8_t* node = nullptr;
  int32_t node_number = 0;
  int count = 0;
  uint8_t* neighbour = nullptr;
  int32_t neighbour_number = 0;
  int neighbour_count = 0;
  uint8_t* parent = nullptr;
  int32_t parent_number = 0;
  int parent_count = 0;
  int at = 0;  // the node's child place in the parent
};

// Reads the neighbours of the underfull node at level (the right one into
// right_buffer, the left one into left_buffer, as far as the choice needs)
// and chooses: a merge with a neighbour holding exactly min_keys keys, or a
// borrow from one holding more. The parent is to go into the buffer the
// chosen neighbour is not in.
int16_t choose_fix(const Update& u, int level, uint8_t* right_buffer, uint8_t* left_buffer,
                   Underflow* s) {
  const int32_t rn = u.path_right.get(level), ln = u.path_left.get(level);
  int rc_count = 0, lc_count = 0;
  int16_t rc = SVC_OK;
  if (rn != 0) {
    if ((rc = read_node(u, right_buffer, rn)) != SVC_OK) return rc;
    rc_count = count_of(u, right_buffer);
  }
  if (rn != 0 && rc_count == u.min_keys) {
    s->fix = Fix::kMergeRight;
  } else {
    if (ln != 0) {
      if ((rc = read_node(u, left_buffer, ln)) != SVC_OK) return rc;
      lc_count = count_of(u, left_buffer);
    }
    if (rn == 0 && ln != 0 && lc_count > u.min_keys) {
      s->fix = Fix::kBorrowLeft;
    } else if (ln != 0 && lc_count == u.min_keys) {
      s->fix = Fix::kMergeLeft;
    } else if (rn != 0 && rc_count > u.min_keys) {
      s->fix = Fix::kBorrowRight;
    } else {
      return BT_DAMAGED;
    }
  }
  const bool uses_left = s->fix == Fix::kBorrowLeft || s->fix == Fix::kMergeLeft;
  s->neighbour_left = uses_left;
  s->neighbour = uses_left ? left_buffer : right_buffer;
  s->parent = uses_left ? right_buffer : left_buffer;
  s->neighbour_number = uses_left ? ln : rn;
  s->neighbour_count = uses_left ? lc_count : rc_count;
  return SVC_OK;
}

// Reads the parent of the underfull node at level and checks that it holds
// the node and its neighbour side by side.
int16_t read_parent(const Update& u, int level, Underflow* s) {
  const int e = u.entry_size;
  s->parent_number = u.path_node.get(level - 1);
  int16_t rc = read_node(u, s->parent, s->parent_number);
  if (rc != SVC_OK) return rc;
  s->parent_count = count_of(u, s->parent);
  s->at = u.path_child.get(level - 1);
  const uint8_t* pa = s->parent;
  const int p = s->at;
  const int pc = s->parent_count;
  if (p > pc || node_child(pa, p, e) != s->node_number) return BT_DAMAGED;
  if (s->neighbour_left ? (p < 1 || node_child(pa, p - 1, e) != s->neighbour_number)
                        : (p + 1 > pc || node_child(pa, p + 1, e) != s->neighbour_number))
    return BT_DAMAGED;
  return SVC_OK;
}

// The separator comes down over the neighbour's first subtree; the
// neighbour's first key goes up, and its second subtree becomes its first.
void borrow_from_right(const Update& u, const Underflow& s) {
  const int e = u.entry_size;
  uint8_t* cur = s.node;
  uint8_t* nb = s.neighbour;
  uint8_t* pa = s.parent;
  const int c = s.count, nc = s.neighbour_count, p = s.at;
  bytes_copy(node_key(cur, c + 1, e), node_key(pa, p + 1, e), u.key_length);
  node_set_child(cur, c + 1, e, node_child(nb, 0, e));
  bytes_copy(node_key(pa, p + 1, e), node_key(nb, 1, e), u.key_length);
  node_set_child(nb, 0, e, node_child(nb, 1, e));
  bytes_copy(node_key(nb, 1, e), node_key(nb, 2, e), static_cast<size_t>((nc - 1) * e));
  clear_entry(u, nb, nc);
  node_set_count(cur, static_cast<uint16_t>(c + 1));
  node_set_count(nb, static_cast<uint16_t>(nc - 1));
}

// The separator comes down as the first key, over this node's old first
// subtree; the neighbour's last subtree comes first and its last key goes
// up.
void borrow_from_left(const Update& u, const Underflow& s) {
  const int e = u.entry_size;
  uint8_t* cur = s.node;
  uint8_t* nb = s.neighbour;
  uint8_t* pa = s.parent;
  const int c = s.count, nc = s.neighbour_count, p = s.at;
  bytes_copy(node_key(cur, 2, e), node_key(cur, 1, e), static_cast<size_t>(c * e));
  bytes_copy(node_key(cur, 1, e), node_key(pa, p, e), u.key_length);
  node_set_child(cur, 1, e, node_child(cur, 0, e));
  node_set_child(cur, 0, e, node_child(nb, nc, e));
  bytes_copy(node_key(pa, p, e), node_key(nb, nc, e), u.key_length);
  clear_entry(u, nb, nc);
  node_set_count(cur, static_cast<uint16_t>(c + 1));
  node_set_count(nb, static_cast<uint16_t>(nc - 1));
}

// Moves one key through the parent from the neighbour and writes the three
// nodes; the tree is whole again.
int16_t borrow(const Update& u, const Underflow& s) {
  if (s.neighbour_left)
    borrow_from_left(u, s);
  else
    borrow_from_right(u, s);
  int16_t rc = SVC_OK;
  if ((rc = write_node(u, s.parent, s.parent_number)) != SVC_OK) return rc;
  if ((rc = write_node(u, s.node, s.node_number)) != SVC_OK) return rc;
  return write_node(u, s.neighbour, s.neighbour_number);
}

// What a merge leaves: the node that stays and its number, the buffer of
// the node freed, and the separator's place in the parent, which is to
// leave it.
struct Merged {
  uint8_t* kept = nullptr;
  int32_t kept_number = 0;
  uint8_t* freed = nullptr;
  int separator_at = 0;
};

// Of the node and its neighbour, the left one (x) takes the separator, the
// right one's (y's) first subtree and all of y's entries; y is freed and key
// becomes the separator.
int16_t merge_with_neighbour(Update& u, const Underflow& s, uint8_t* key, Merged* merged) {
  const int e = u.entry_size;
  const bool uses_left = s.neighbour_left;
  uint8_t* pa = s.parent;
  uint8_t* x = uses_left ? s.neighbour : s.node;
  uint8_t* y = uses_left ? s.node : s.neighbour;
  const int32_t xn = uses_left ? s.neighbour_number : s.node_number;
  const int32_t yn = uses_left ? s.node_number : s.neighbour_number;
  const int xc = uses_left ? s.neighbour_count : s.count;
  const int yc = uses_left ? s.count : s.neighbour_count;
  const int i = uses_left ? s.at - 1 : s.at;
  if (xc + 1 + yc > u.header.max_keys) return BT_DAMAGED;
  bytes_copy(node_key(x, xc + 1, e), node_key(pa, i + 1, e), u.key_length);
  node_set_child(x, xc + 1, e, node_child(y, 0, e));
  bytes_copy(node_key(x, xc + 2, e), node_key(y, 1, e), static_cast<size_t>(yc * e));
  node_set_count(x, static_cast<uint16_t>(xc + 1 + yc));
  int16_t rc = SVC_OK;
  if ((rc = write_node(u, x, xn)) != SVC_OK) return rc;
  if ((rc = free_node(u, y, yn)) != SVC_OK) return rc;
  u.header.file.next_free = yn;
  u.header.file.record_count = step(u.header.file.record_count, -1);
  u.header_changed = true;
  bytes_copy(key, node_key(pa, i + 1, e), u.key_length);
  *merged = Merged{x, xn, y, i + 1};
  return SVC_OK;
}

// The root (in root, node root_number) gave its only key to a merge: the
// merged node is the root now, one level lower.
int16_t shrink_root(Update& u, uint8_t* root, int32_t root_number, int32_t merged_number) {
  int16_t rc = free_node(u, root, root_number);
  if (rc != SVC_OK) return rc;
  u.header.height = static_cast<int16_t>(u.header.height - 1);
  u.header.root = merged_number;
  u.header.file.next_free = root_number;
  u.header.file.record_count = step(u.header.file.record_count, -1);
  return SVC_OK;
}

// Finds key, puts an inner key's successor in its place, removes the key
// from its leaf and mends each node that leaves underfull, going up the
// path while merges take keys from the parents.
int16_t delete_body(Update& u, uint8_t* key) {
  const int height = u.header.height;
  if (height == 0) return BT_NOT_FOUND;
  DeleteMatch match;
  int16_t rc = find_for_delete(u, key, &match);
  if (rc != SVC_OK) return rc;
  if (match.level == 0) return BT_NOT_FOUND;
  if (match.level < height && (rc = replace_by_successor(u, key, match)) != SVC_OK) return rc;

  uint8_t* cur = u.buffers[0];  // the leaf, as the descent left it
  uint8_t* spare1 = u.buffers[1];
  uint8_t* spare2 = u.buffers[2];
  int remove_at = 0;  // 0: the entry whose key equals key
  for (int level = height;; --level) {
    Underflow s;
    s.node = cur;
    s.node_number = u.path_node.get(level);
    if ((rc = remove_entry(u, cur, remove_at, key, &s.count)) != SVC_OK) return rc;
    if (s.count >= u.min_keys || (level == 1 && s.count >= 1))
      return write_node(u, cur, s.node_number);
    if (level == 1) return empty_tree(u, cur, s.node_number);

    if ((rc = choose_fix(u, level, spare1, spare2, &s)) != SVC_OK) return rc;
    if ((rc = read_parent(u, level, &s)) != SVC_OK) return rc;
    if (s.fix == Fix::kBorrowRight || s.fix == Fix::kBorrowLeft) return borrow(u, s);
    Merged merged;
    if ((rc = merge_with_neighbour(u, s, key, &merged)) != SVC_OK) return rc;
    if (level - 1 == 1 && s.parent_count == 1)
      return shrink_root(u, s.parent, s.parent_number, merged.kept_number);
    // Go on in the parent, removing the separator and the subtree after it.
    spare1 = merged.kept;
    spare2 = merged.freed;
    cur = s.parent;
    remove_at = merged.separator_at;
  }
}

// Runs body between bt_start and bt_finish.
template <class Body>
int16_t run_update(Kind kind, int16_t index_handle, Body body, bool rebuilding = false) {
  Update u;
  u.kind = kind;
  u.rebuilding = rebuilding;
  bool finish = false;
  int16_t rc = bt_start(u, index_handle, &finish);
  if (rc != SVC_OK && !finish) return rc;
  if (rc == SVC_OK) rc = body(u);
  return bt_finish(u, rc);
}

}  // namespace

int16_t bt_insert(const uint8_t* key, int16_t index_handle) {
  return run_update(Kind::kInsert, index_handle, [key](Update& u) { return insert_body(u, key); });
}

int16_t bt_insert_rebuilding(const uint8_t* key, int16_t index_handle) {
  return run_update(
      Kind::kInsert, index_handle, [key](Update& u) { return insert_body(u, key); }, true);
}

int16_t bt_delete(uint8_t* key, int16_t index_handle) {
  return run_update(Kind::kDelete, index_handle, [key](Update& u) { return delete_body(u, key); });
}

void bt_header_held(int16_t index_handle, const uint8_t* raw) {
  if (index_handle < 0 || index_handle >= MAX_OPEN_FILES) return;
  bytes_copy(held_headers[index_handle].raw, raw, INDEX_HEADER_SIZE);
  held_headers[index_handle].valid = true;
}

void bt_header_forget(int16_t index_handle) {
  if (index_handle >= 0 && index_handle < MAX_OPEN_FILES) held_headers[index_handle].valid = false;
}
