// Index keys and search: how a record's key is built from its fields, how
// the record operations keep each record's keys in its indexes, and the
// search by which programs find records and step through a file in key
// order. The tree changes themselves are in records/btree.cpp.
#include "records/index.h"

#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

bool same_text(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

int16_t key_field_missing() {
  report_error(KEY_PLACE, IDX_NO_FIELD, "");
  return IDX_NO_FIELD;
}

// The walk hint: per open index, the number of the leaf its last search
// read (0 none). It is only ever a place to look first: the leaf is read
// again under the index's record-0 lock and trusted for what it holds then,
// never for what it held, so a node another station has since changed,
// freed or taken for something else, or a handle now naming another index,
// costs one read and a descent, never a wrong answer.
int32_t walk_leaf[MAX_OPEN_FILES] = {};

// A step of a walk answered from one leaf: in a sound tree every node not
// marked free is in the tree (the updates mark each node they take out), and
// a leaf's keys follow one another in the order of the whole tree, so when
// the leaf holds K and a key after it (mode 1) or before it (mode -1), the
// nearest such key of the leaf is the nearest of the tree, the one the
// descent finds. A node qualifies only in leaf form (every child 0, which no
// inner node has; a free node fails the count) and with K not at its edge in
// the direction of the step. The index of that key in node, or 0 to descend.
int leaf_step(const uint8_t* node, const uint8_t* key, int16_t mode, const IndexHeader& ih) {
  const int e = ih.key_length + NODE_CHILD_SIZE;
  const int count = node_count(node);
  if (count < 1 || count > ih.max_keys) return 0;
  for (int i = 0; i <= count; ++i)
    if (node_child(node, i, e) != 0) return 0;
  bool holds_key = false;
  int before = 0;
  for (int i = 1; i <= count; ++i) {
    const int cmp = bytes_compare(key, node_key(node, i, e), ih.key_length);
    if (cmp == 0) {
      holds_key = true;
    } else if (cmp < 0) {
      // The first key above K: the answer going forwards, the end of the
      // search going backwards.
      if (mode == IDX_NEXT) return holds_key ? i : 0;
      break;
    } else if (!holds_key) {
      before = i;
    }
  }
  return mode == IDX_PREV && holds_key ? before : 0;
}

// A search ends the hold of record 0 it took: a header a caller kept for
// an update under an earlier hold is not to be trusted after it.
void unlock_index(uint16_t record_length, int16_t index_handle) {
  bt_header_forget(index_handle);
  sys_unlock(0, record_length, index_handle);
}

}  // namespace

int16_t open_file_find(const char* app_id, const char* company, int16_t file_number) {
  const bool any_company = same_text(company, "00", 2);
  for (int16_t h = 0; h < MAX_OPEN_FILES; ++h) {
    if (!dict_entry_valid(h)) continue;
    const FileEntry& fe = open_files[h];
    if (fe.file_number != file_number || !same_text(fe.app_id, app_id, 4)) continue;
    if (any_company || same_text(fe.company, company, 2)) return h;
  }
  return -1;
}

int16_t key_build(uint8_t* key, int32_t record, int16_t data_handle, int16_t index_handle,
                  uint16_t* key_length_out) {
  *key_length_out = 0;
  const bool old = record < 0;
  const uint32_t number = old ? 0u - static_cast<uint32_t>(record) : static_cast<uint32_t>(record);
  const FieldDesc* part = fld_find(1, 0, index_handle);
  if (part == nullptr) return key_field_missing();
  uint16_t length = 0;
  for (; part->group != FD_END_GROUP; ++part) {
    const FieldDesc* fd = fld_find(2, part->field_number, data_handle);
    if (fd == nullptr) return key_field_missing();
    const uint8_t* src = fd_value(fd);
    if (old && fd->track != 'P') {
      if (const uint8_t* saved = fd_saved(fd)) src = saved;
    }
    if (src == nullptr || length + fd->length + KEY_RECORD_SIZE > KEY_MAX) return key_field_missing();
    bytes_copy(key + length, src, fd->length);
    length = static_cast<uint16_t>(length + fd->length);
  }
  put_be32(key + length, number);
  *key_length_out = static_cast<uint16_t>(length + KEY_RECORD_SIZE);
  return SVC_OK;
}

int16_t idx_update(int32_t record, int16_t data_handle, int16_t which, int16_t action) {
  if (which < -1 || which >= INDEX_REF_COUNT) return SVC_OK;
  if (!dict_entry_valid(data_handle)) return SVC_BAD_HANDLE;
  const FileEntry& fe = open_files[data_handle];
  const int first = which < 0 ? 0 : which;
  const int last = which < 0 ? INDEX_REF_COUNT - 1 : which;
  // Negated as a 32-bit number: the lowest one stays itself, never overflows.
  const int32_t which_key =
      action < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(record)) : record;
  for (int i = first; i <= last; ++i) {
    const IndexRef& ref = fe.indexes[i];
    if (ref.index_file == 0 || ref.index_file == 0xFF) return SVC_OK;
    if (which < 0 && ref.upkeep != 'P' && ref.upkeep != 'S') continue;
    const int16_t index_handle = open_file_find(fe.app_id, fe.company, ref.index_file);
    if (index_handle < 0) return rec_report(IDX_NOT_OPEN, data_handle);
    uint8_t key[KEY_MAX] = {};
    uint16_t key_length = 0;
    int16_t rc = key_build(key, which_key, data_handle, index_handle, &key_length);
    if (rc != SVC_OK) return rc;
    rc = action > 0 ? bt_insert(key, index_handle) : bt_delete(key, index_handle);
    if (rc != SVC_OK) return rc;
  }
  return SVC_OK;
}

void idx_walk_forget(int16_t index_handle) {
  if (index_handle >= 0 && index_handle < MAX_OPEN_FILES) walk_leaf[index_handle] = 0;
}

namespace {

// The search itself, on nodes read as they are: under the index's record 0
// (release true: the hold ends with it), or without it, to be trusted only
// when nobody wrote the index meanwhile.
int32_t search(uint8_t* key, uint16_t significant, int16_t mode, int16_t index_handle, bool release) {
  const uint16_t record_length = open_record_length(index_handle);
  const auto end_hold = [&] {
    if (release) unlock_index(record_length, index_handle);
  };
  uint8_t raw[INDEX_HEADER_SIZE];
  int16_t rc = sys_read(raw, 0, INDEX_HEADER_SIZE, index_handle);
  if (rc != SVC_OK) {
    end_hold();
    return -rc;
  }
  IndexHeader ih{};
  ih_decode(raw, &ih);
  if (ih.height == 0) {
    end_hold();
    return IDX_FIND_NONE;
  }
  // A header whose nodes cannot be walked inside their records is treated
  // like a damaged one.
  if (ih.damaged == INDEX_DAMAGED || ih.root < 1 || !ih_usable(ih, record_length) ||
      ih.height < 0) {
    end_hold();
    return IDX_FIND_DAMAGED;
  }
  const uint16_t kl = ih.key_length;
  const int e = kl + NODE_CHILD_SIZE;
  if (significant > kl) significant = kl;
  bytes_fill(key + significant, 0, kl - significant);

  uint8_t* node = static_cast<uint8_t*>(mem_alloc(record_length));
  if (node == nullptr) out_of_memory(IDX_FIND_PLACE, record_length);
  uint8_t* found = static_cast<uint8_t*>(mem_alloc(kl));
  if (found == nullptr) out_of_memory(IDX_FIND_PLACE, kl);
  bytes_fill(found, 0, kl);

  // A step of a walk tries the leaf the last search of this index read
  // before descending from the root (read as every node is, under record 0).
  int32_t* hint = index_handle >= 0 && index_handle < MAX_OPEN_FILES ? &walk_leaf[index_handle] : nullptr;
  bool answered = false;
  if (hint != nullptr && (mode == IDX_NEXT || mode == IDX_PREV) && *hint >= 1 &&
      *hint <= ih.file.capacity && ih.root <= ih.file.capacity &&
      sys_read_no_lock_check(node, *hint, record_length, index_handle) == SVC_OK) {
    if (const int i = leaf_step(node, key, mode, ih); i > 0) {
      bytes_copy(found, node_key(node, i, e), kl);
      answered = true;
    }
  }
  if (hint != nullptr && !answered) *hint = 0;

  int32_t result = 0;
  int32_t n = answered ? 0 : ih.root;
  for (int level = 1; level <= ih.height && n != 0 && result == 0; ++level) {
    if (n < 1 || n > ih.file.capacity) {
      result = IDX_FIND_DAMAGED;
      break;
    }
    // Under record 0, which guards every node.
    rc = sys_read_no_lock_check(node, n, record_length, index_handle);
    if (rc != SVC_OK) {
      result = -rc;
      break;
    }
    if (hint != nullptr && level == ih.height) *hint = n;
    int count = node_count(node);
    if (count > ih.max_keys) count = ih.max_keys;
    int32_t next = node_child(node, count, e);
    bool stop = false;
    for (int i = 1; i <= count; ++i) {
      const uint8_t* k = node_key(node, i, e);
      const int cmp = bytes_compare(key, k, kl);
      if (mode == IDX_FIRST) {
        if (cmp > 0) continue;
        bytes_copy(found, k, kl);
        if (cmp == 0) stop = true;
        next = node_child(node, i - 1, e);
        break;
      }
      if (mode == IDX_NEXT) {
        if (cmp >= 0) continue;
        bytes_copy(found, k, kl);
        next = node_child(node, i - 1, e);
        break;
      }
      if (mode == IDX_PREV) {
        if (cmp > 0) {
          bytes_copy(found, k, kl);
          continue;
        }
        next = node_child(node, i - 1, e);
        break;
      }
      break;
    }
    if (stop) break;
    n = next;
  }
  end_hold();

  if (result == 0) {
    const int32_t record = key_record(found, kl);
    const bool prefix_differs = mode == IDX_FIRST && bytes_compare(found, key, significant) != 0;
    result = record == 0 || prefix_differs ? IDX_FIND_NONE : record;
    bytes_copy(key, found, kl);
  }
  mem_free(found);
  mem_free(node);
  return result;
}

// Whether no other open of the index holds a lock now; *writes how many
// writes the others have made to it.
bool nobody_else(int16_t index_handle, uint64_t* writes) {
  bool others_lock = true;
  return sys_file_others(index_handle, &others_lock, writes) && !others_lock;
}

}  // namespace

int32_t idx_find(uint8_t* key, uint16_t significant, int16_t mode, int16_t index_handle) {
  // Where no other open of the index holds a lock, none is updating it: the
  // search reads its nodes without taking record 0, on a copy of the key,
  // and its answer stands when still no other open holds one and none has
  // written the index since. Otherwise, and where the host cannot tell, it
  // is made again under record 0. An open that holds locks of its own
  // keeps to the search under record 0, which ends its hold.
  uint64_t before = 0;
  uint64_t now = 0;
  if (nobody_else(index_handle, &before) && !sys_holds_locks(index_handle)) {
    uint8_t raw[INDEX_HEADER_SIZE];
    IndexHeader ih{};
    const bool header = sys_read_no_lock_check(raw, 0, INDEX_HEADER_SIZE, index_handle) == SVC_OK;
    if (header) ih_decode(raw, &ih);
    // The key's length from a header nobody wrote while it was read.
    if (header && nobody_else(index_handle, &now) && now == before && ih.key_length >= KEY_RECORD_SIZE &&
        ih.key_length <= KEY_MAX) {
      uint8_t copy[KEY_MAX] = {};
      const uint16_t kl = ih.key_length;
      bytes_copy(copy, key, significant < kl ? significant : kl);
      const int32_t result = search(copy, significant, mode, index_handle, false);
      if ((result > 0 || result == IDX_FIND_NONE) && nobody_else(index_handle, &now) && now == before) {
        bytes_copy(key, copy, kl);
        return result;
      }
    }
  }
  const uint16_t record_length = open_record_length(index_handle);
  while (sys_lock(0, record_length, index_handle) == SVC_LOCKED) rec_pause();
  return search(key, significant, mode, index_handle, true);
}

bool idx_key_damaged(int32_t found, const uint8_t* key, uint16_t key_length) {
  if (found > 0) return false;
  if (found < -INT16_MAX) return true;
  const int32_t key_says = key_record(key, key_length);
  if (found == IDX_FIND_NONE) return key_says == 0 && !bytes_all(key, key_length, 0);
  return found != IDX_FIND_DAMAGED && key_says == found;
}
