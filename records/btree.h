// The index file: a B-tree of keys whose nodes are the records of the file,
// and its insert and delete.
//
//  IndexHeader (the first 32 bytes of record 0; numbers big-endian)
//  OFFSET SIZE  FIELD
//       0   16  FileHeader: next_free where the search for a free node
//               starts, record_count nodes in use, capacity highest node
//               number; high_water is not used
//      16    4  root: node number of the root, 0 for an empty tree
//      20    2  height: levels; 0 empty, 1 a single node
//      22    2  key_length: bytes per key, the 4-byte record number included
//      24    2  max_keys: the most keys a node holds
//      26    2  max_height: the most levels the tree may have
//      28    1  damaged: "Y" once an update failed; rebuild before use
//      29    3  not used
//
//  Node (one record; record_length >= 6 + max_keys x E, E = key_length + 4)
//  OFFSET                 SIZE        FIELD
//       0                    2        count: keys in the node
//       2                    4        child 0: subtree of keys below key 1;
//                                     0 in a leaf
//       6 + (i-1) x E        key_length  key i, i = 1 .. count
//       6 + (i-1) x E + key_length  4  child i: subtree of keys from key i
//                                     up to key i + 1; 0 in a leaf
//
// Bytes after the last entry are not significant. A free node starts with
// the free mark; nodes freed here are 0xFF throughout. Every leaf is at
// level height (the root is level 1); keys ascend within a node and along
// the tree.
//
// Key: the stored bytes of the key fields in the order the index lists them,
// then the data record's number, 4 bytes big-endian; keys compare as
// unsigned bytes, so records with equal fields follow their record numbers.
#pragma once

#include <cstdint>

#include "records/dict.h"
#include "runtime/bytes.h"

constexpr uint16_t INDEX_HEADER_SIZE = 32;
constexpr int IH_ROOT = 16;
constexpr int IH_HEIGHT = 20;
constexpr int IH_KEY_LENGTH = 22;
constexpr int IH_MAX_KEYS = 24;
constexpr int IH_MAX_HEIGHT = 26;
constexpr int IH_DAMAGED = 28;
constexpr char INDEX_DAMAGED = 'Y';

constexpr int NODE_COUNT = 0;
constexpr int NODE_CHILD0 = 2;
constexpr int NODE_ENTRIES = 6;
constexpr int NODE_CHILD_SIZE = 4;

// Keys are built in an area of this size: a key is at most 80 bytes.
constexpr uint16_t KEY_MAX = 80;
constexpr uint16_t KEY_RECORD_SIZE = 4;

// Result codes of the tree.
constexpr int16_t BT_NO_NODE = 31;    // no free node
constexpr int16_t BT_DAMAGED = 32;    // damaged, a bad node number, or too high
constexpr int16_t BT_NOT_FOUND = 33;  // the key is not in the tree

// A tree of 32-bit node numbers with at least two children under every
// inner node is never deeper than this, whatever its max_height says.
constexpr int BT_LEVELS_MAX = 32;

// Places of the reports of an update.
constexpr int16_t BT_INSERT_PLACE = 2;
constexpr int16_t BT_DELETE_PLACE = 36;
constexpr int16_t BT_DELETE_TABLE_PLACE = 3;

struct IndexHeader {
  FileHeader file;
  int32_t root;
  int16_t height;
  uint16_t key_length;
  uint16_t max_keys;
  uint16_t max_height;
  char damaged;
};

void ih_decode(const uint8_t* bytes, IndexHeader* header);
// Writes the fields over the 32 bytes; the unused bytes stay as they are.
void ih_encode(const IndexHeader& header, uint8_t* bytes);
// True when a tree with this header can be walked in nodes of record_length
// bytes without reaching outside them: nodes that hold the header, a key of
// 4..80 bytes, at least two keys a node, and room for them in the node.
bool ih_usable(const IndexHeader& header, uint16_t record_length);

// Node accessors; E is the entry size key_length + 4, i counts from 1 for
// keys and from 0 for children.
inline uint16_t node_count(const uint8_t* node) { return get_be16(node + NODE_COUNT); }
inline void node_set_count(uint8_t* node, uint16_t count) { put_be16(node + NODE_COUNT, count); }
inline uint8_t* node_key(uint8_t* node, int i, int e) { return node + NODE_ENTRIES + (i - 1) * e; }
inline const uint8_t* node_key(const uint8_t* node, int i, int e) {
  return node + NODE_ENTRIES + (i - 1) * e;
}
inline int node_child_offset(int i, int e) {
  return i == 0 ? NODE_CHILD0 : NODE_ENTRIES + (i - 1) * e + (e - NODE_CHILD_SIZE);
}
inline int32_t node_child(const uint8_t* node, int i, int e) {
  return static_cast<int32_t>(get_be32(node + node_child_offset(i, e)));
}
inline void node_set_child(uint8_t* node, int i, int e, int32_t child) {
  put_be32(node + node_child_offset(i, e), static_cast<uint32_t>(child));
}
// The record number at the end of a key.
inline int32_t key_record(const uint8_t* key, uint16_t length) {
  return static_cast<int32_t>(get_be32(key + length - KEY_RECORD_SIZE));
}

// Inserts key (key_length bytes, record number included) into the index open
// under index_handle. 0, 32 (damaged, a bad node number, or the tree would
// grow above max_height), 31 (no free node), or a file-service code. A
// failure other than the damaged mark is reported and marks the index
// damaged.
[[nodiscard]] int16_t bt_insert(const uint8_t* key, int16_t index_handle);
// bt_insert into an index that is being rebuilt on its own (open for
// nothing else) and carries the damaged mark while it is: the mark is kept
// through every header write, so that a rebuild cut short leaves an index
// that is never searched; the rebuild clears it with its last header write.
[[nodiscard]] int16_t bt_insert_rebuilding(const uint8_t* key, int16_t index_handle);
// Deletes key. key (key_length bytes) may be overwritten: it ends holding
// the last key removed from a node. 0, 33 (not in the tree; not reported),
// 32, or a file-service code; failures other than 33 are reported and mark
// the index damaged.
[[nodiscard]] int16_t bt_delete(uint8_t* key, int16_t index_handle);

// The header of an index, read by a caller that holds the index's record 0
// and keeps holding it into the next bt_insert or bt_delete of that index,
// which then takes the header from here instead of reading it again. Only
// for a hold that nothing releases in between; whoever ends the hold
// otherwise forgets it first (an update and a search forget it themselves).
void bt_header_held(int16_t index_handle, const uint8_t* raw);
void bt_header_forget(int16_t index_handle);
