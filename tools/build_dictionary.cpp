// tvadm build: an application's dictionary "%4s%2sFR.DAT" (records/dict.h)
// and its data and index files, empty (records/btree.h for an index's
// header), written for each company.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/btree.h"
#include "records/dict.h"
#include "records/field.h"
#include "runtime/bytes.h"
#include "services/heap.h"
#include "tools/build_source.h"

namespace tvadm::build {

namespace {

// Used for an index whose source gives no max_height.
constexpr int DEFAULT_MAX_HEIGHT = 8;

// Reads the fields of one layout in the order given. That order is kept through to the
// dictionary's field records, so it is part of the format and must not be sorted.
std::vector<FieldDef> read_layout(const Node& list) {
  if (list.size() == 0) list.error("a layout needs at least one field");
  std::vector<FieldDef> fields;
  for (size_t i = 0; i < list.size(); ++i) {
    Node f = list.item(i);
    f.only({"number", "name", "type", "length", "key"});
    FieldDef fd{};
    fd.number = static_cast<uint16_t>(f.key("number").integer(1, 65534));
    fd.type = f.key("type").letter();
    // A blank stands for a field without a key code. Only codes P and S add to the saved-copy area
    // in complete_files.
    fd.key_code = f.has("key") ? f.key("key").letter() : ' ';
    if (f.has("name")) fd.name = f.key("name").text(255);
    // Zero means the type has no length of its own here. A length given for one of the listed
    // types is accepted only if it agrees, so type D with length 4 is an error and type D without
    // a length gets 8.
    const int fixed = fd.type == 'D' ? 8 : fd.type == 'F' || fd.type == 'J' || fd.type == 'L' ? 4 : fd.type == 'I' ? 2 : 0;
    if (f.has("length")) {
      fd.length = static_cast<uint8_t>(f.key("length").integer(1, 254));
      if (fixed != 0 && fd.length != fixed)
        f.key("length").error(std::string("a field of type ") + fd.type + " is " + std::to_string(fixed) + " bytes long");
    } else if (fixed != 0) {
      fd.length = static_cast<uint8_t>(fixed);
    } else if (fd.type == FIELD_BYTE) {
      // This type gets one byte by default but is not in the fixed list above, so a longer length
      // given in the source is accepted.
      fd.length = 1;
    } else {
      f.error("\"length\" is missing (only types D, F, I, J, L and B have a fixed length)");
    }
    fields.push_back(fd);
  }
  return fields;
}

// Checks one file entry by itself. What depends on other files, such as an index's key length, is
// left to complete_files; the path and repeated numbers are handled by read_dictionary.
FileDef read_file(const Node& f) {
  f.only({"number", "name", "kind", "record_length", "capacity", "path", "indexes", "groups",
          "index_of", "key", "max_keys", "max_height"});
  FileDef fd;
  fd.place = f;
  fd.number = static_cast<int>(f.key("number").integer(1, 99));
  if (f.has("name")) fd.name = f.key("name").text(DFR_NAME_SIZE);
  // The presence of index_of alone makes a file an index; the kind letter is then only checked
  // against it.
  fd.is_index = f.has("index_of");
  // An index file has no record buffer: any kind but M, I when none is given.
  fd.kind = f.has("kind") ? f.key("kind").letter() : fd.is_index ? 'I' : KIND_DATA;
  // A capacity of 0 is allowed and gives a file holding nothing but its header record.
  fd.capacity = static_cast<int32_t>(f.key("capacity").integer(0, 1000000));
  if (fd.is_index) {
    if (fd.kind == KIND_DATA) f.key("kind").error("an index file (index_of) cannot be of kind M");
    if (f.has("groups")) f.key("groups").error("an index file lists its key with \"key\", not groups");
    if (f.has("indexes")) f.key("indexes").error("an index file has no indexes of its own");
    fd.index_of = static_cast<int>(f.key("index_of").integer(1, 99));
    Node key = f.key("key");
    if (key.size() == 0) key.error("an index needs at least one key field");
    for (size_t i = 0; i < key.size(); ++i) fd.key.push_back(static_cast<uint16_t>(key.item(i).integer(1, 65534)));
    fd.max_keys = static_cast<uint16_t>(f.key("max_keys").integer(2, 1000));
    fd.max_height = f.has("max_height") ? static_cast<uint16_t>(f.key("max_height").integer(1, 100))
                                        : uint16_t{DEFAULT_MAX_HEIGHT};
  } else {
    // Index settings on a data file are reported, not ignored, so a forgotten index_of does not
    // quietly turn an index into a data file.
    for (const char* n : {"key", "max_keys", "max_height"})
      if (f.has(n)) f.key(n).error(std::string("\"") + n + "\" belongs to index files (with index_of)");
    if (auto ix = f.opt("indexes")) {
      // The dictionary's file record has a fixed number of index slots; build_dictionary fills
      // them without checking again.
      if (ix->size() > INDEX_REF_COUNT) ix->error("a file has at most 7 indexes");
      for (size_t i = 0; i < ix->size(); ++i) {
        Node r = ix->item(i);
        r.only({"file", "upkeep"});
        // The upkeep is P when none is given. The node goes along so that complete_files can
        // report a bad reference at the very entry that made it.
        fd.indexes.push_back({static_cast<uint8_t>(r.key("file").integer(1, 99)),
                              r.has("upkeep") ? r.key("upkeep").letter() : 'P', r});
      }
    }
    Node groups = f.key("groups");
    std::set<int64_t> seen;
    for (size_t i = 0; i < groups.size(); ++i) {
      Node g = groups.item(i);
      g.only({"group", "fields", "layouts"});
      GroupDef gd{};
      gd.group = static_cast<uint8_t>(g.key("group").integer(1, 254));
      if (!seen.insert(gd.group).second) g.key("group").error("group " + std::to_string(gd.group) + " is given twice");
      // Equal answers mean that both are given or neither is; exactly one must be there.
      if (g.has("fields") == g.has("layouts")) g.error("give either \"fields\" or \"layouts\"");
      // "fields" is the short form for a group with a single layout and ends up in the same list
      // as "layouts" with one item.
      if (auto fl = g.opt("fields")) {
        gd.layouts.push_back(read_layout(*fl));
      } else {
        Node ls = g.key("layouts");
        if (ls.size() == 0) ls.error("needs at least one layout");
        for (size_t k = 0; k < ls.size(); ++k) gd.layouts.push_back(read_layout(ls.item(k)));
      }
      fd.groups.push_back(gd);
    }
    // The source may list groups in any order; the dictionary's field records are written in
    // ascending group order.
    std::sort(fd.groups.begin(), fd.groups.end(), [](const GroupDef& a, const GroupDef& b) { return a.group < b.group; });
  }
  return fd;
}

// Record n lies at n x record length, a signed 32-bit offset: every record
// up to the capacity must be within reach.
void check_file_size(const FileDef& f) {
  // The one extra record is the header, record 0. The product is taken in 64 bits because it can
  // pass the limit being tested: with 1000000 records, a length of 2147 gives 2147002147 bytes and
  // fits, while 2148 gives 2148002148 and does not.
  const int64_t bytes = (int64_t{f.capacity} + 1) * f.record_length;
  if (bytes > INT32_MAX)
    f.place.key("capacity").error(std::to_string(f.capacity) + " records of " + std::to_string(f.record_length) +
                                  " bytes do not fit a file of 2 GB");
}

// Record length, saved-copy area and index key lengths, once all files are known.
void complete_files(Dictionary* dict, const Node& files_node) {
  // The map points into dict->files, so no file may be added, removed or moved while it is in use.
  std::map<int, FileDef*> by_number;
  for (FileDef& f : dict->files) by_number[f.number] = &f;
  for (FileDef& f : dict->files) {
    if (f.is_index) continue;
    int longest = 0;
    int saved = 0;
    // Layouts are alternatives for the same record, so the longest one counts and not their sum:
    // layouts of 20 and 34 bytes give 34. The saved area is the largest total of P and S fields in
    // one layout, which need not be the longest layout.
    for (const GroupDef& g : f.groups)
      for (const auto& layout : g.layouts) {
        int len = 0;
        int sv = 0;
        for (const FieldDef& fd : layout) {
          len += fd.length;
          if (fd.key_code == 'P' || fd.key_code == 'S') sv += fd.length;
        }
        longest = std::max(longest, len);
        saved = std::max(saved, sv);
      }
    int length = longest;
    // A given length may leave room behind the longest layout but may not cut into it. Without
    // one, the record is exactly as long as that layout.
    if (f.place.has("record_length")) {
      Node rl = f.place.key("record_length");
      length = static_cast<int>(rl.integer(1, 32767));
      if (length < longest)
        rl.error("is " + std::to_string(length) + " but the longest layout takes " + std::to_string(longest) + " bytes");
    } else {
      if (longest == 0) f.place.error("a file without fields needs \"record_length\"");
    }
    // Record 0 holds the header and has the same length as the others, so a shorter record would
    // have no room for it.
    if (f.kind == KIND_DATA && length < FILE_HEADER_SIZE)
      f.place.error("a data file's records hold at least the 16-byte header (record_length " +
                    std::to_string(length) + ")");
    // Checked before the length is narrowed to its 16 bits.
    if (length + saved > HEAP_MAX_BLOCK)
      f.place.error("the record buffer (" + std::to_string(length + saved) + " bytes) does not fit the heap");
    f.record_length = static_cast<uint16_t>(length);
    f.saved_size = static_cast<uint16_t>(saved);
    check_file_size(f);
    // Index and data file must name each other. This loop checks that each listed file is an index
    // that points back here; the index pass below checks that its data file lists it.
    for (const IndexRefDef& r : f.indexes) {
      auto it = by_number.find(r.file);
      if (it == by_number.end() || !it->second->is_index)
        r.place.key("file").error("file " + std::to_string(r.file) + " is not an index file of this dictionary");
      if (it->second->index_of != f.number)
        r.place.key("file").error("index file " + std::to_string(r.file) + " is an index of file " +
                                  std::to_string(it->second->index_of));
    }
  }
  for (FileDef& f : dict->files) {
    if (!f.is_index) continue;
    auto it = by_number.find(f.index_of);
    if (it == by_number.end() || it->second->is_index)
      f.place.key("index_of").error("file " + std::to_string(f.index_of) + " is not a data file of this dictionary");
    const FileDef& data = *it->second;
    // The index's own descriptors repeat the key fields' types and lengths.
    GroupDef g{1, {{}}};
    // Starts at 4 for the record number that is part of the key. Key fields of 6 and 2 bytes thus
    // give a key length of 12.
    int key_length = 4;
    for (size_t i = 0; i < f.key.size(); ++i) {
      // Only group 2 of the data file can supply key fields. Where several of its layouts hold the
      // same field number, the first one found decides type and length.
      const FieldDef* found = nullptr;
      for (const GroupDef& dg : data.groups) {
        if (dg.group != 2) continue;
        for (const auto& layout : dg.layouts)
          for (const FieldDef& fd : layout)
            if (fd.number == f.key[i] && found == nullptr) found = &fd;
      }
      if (found == nullptr)
        f.place.key("key").item(i).error("field " + std::to_string(f.key[i]) + " is not a group-2 field of file " +
                                         std::to_string(data.number));
      // The fields follow the order of "key" in the source, not their order in the data record,
      // and carry no key code of their own.
      g.layouts[0].push_back({found->number, ' ', found->type, found->length, found->name});
      key_length += found->length;
    }
    if (key_length > KEY_MAX)
      f.place.key("key").error("the key is " + std::to_string(key_length) + " bytes with the record number; at most " +
                               std::to_string(KEY_MAX));
    f.key_length = static_cast<uint16_t>(key_length);
    f.groups = {g};
    const int entry = key_length + NODE_CHILD_SIZE;
    // The index's header shares the record length with its nodes, so the length is never less than
    // the header needs, even with few short keys. Above that it is the fixed start of a node plus
    // one key and child entry for each of max_keys.
    const int node = std::max<int>(INDEX_HEADER_SIZE, NODE_ENTRIES + f.max_keys * entry);
    int length = node;
    if (f.place.has("record_length")) {
      Node rl = f.place.key("record_length");
      length = static_cast<int>(rl.integer(1, 32767));
      if (length < node)
        rl.error("a node of " + std::to_string(f.max_keys) + " keys of " + std::to_string(key_length) +
                 " bytes needs " + std::to_string(node) + " bytes");
    }
    // An insertion works on nodes of two entries more than the node holds.
    if (length + 2 * entry > HEAP_MAX_BLOCK)
      f.place.key("max_keys").error("a node of " + std::to_string(length) + " bytes (" + std::to_string(f.max_keys) +
                                    " keys of " + std::to_string(key_length) + " bytes) does not fit the heap");
    f.record_length = static_cast<uint16_t>(length);
    check_file_size(f);
    // An index its data file does not list is refused, because the file record written by
    // build_dictionary names only the listed ones.
    bool listed = false;
    for (const IndexRefDef& r : data.indexes) listed = listed || r.file == f.number;
    if (!listed)
      f.place.key("index_of").error("file " + std::to_string(data.number) + " does not list index " +
                                    std::to_string(f.number) + " in its indexes");
  }
  (void)files_node;
}

}  // namespace

// The files are read one by one, then sorted, and completed only when all are there, since an
// index may stand before or after its data file in the source. The installation's paths must
// already be read, as each file's path is looked up in them.
Dictionary read_dictionary(const Node& d, const Install& inst) {
  d.only({"work_path", "files"});
  Dictionary dict;
  dict.place = d;
  dict.work_path = path_entry(d.key("work_path"), inst);
  Node files = d.key("files");
  std::set<int> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    FileDef f = read_file(files.item(i));
    if (!seen.insert(f.number).second) files.item(i).key("number").error("file " + std::to_string(f.number) + " is given twice");
    f.path = path_entry(files.item(i).key("path"), inst);
    // Path entries count from 1, the list from 0. A "-" marks a directory outside the
    // installation, where the build creates no files.
    if (inst.path_dirs[f.path - 1] == "-")
      files.item(i).key("path").error("the file's directory (path entry " + std::to_string(f.path) +
                                      ") is not inside the installation, so it cannot be created");
    dict.files.push_back(f);
  }
  // Sorting comes before complete_files takes pointers to the elements. The order by number is
  // also the order of the file records in the dictionary.
  std::sort(dict.files.begin(), dict.files.end(), [](const FileDef& a, const FileDef& b) { return a.number < b.number; });
  complete_files(&dict, files);
  return dict;
}

// Writes a file record for each file, followed directly by its field records, then the trailer.
// The header goes in front last, because it needs the number of records.
Bytes build_dictionary(const Dictionary& dict) {
  std::vector<Bytes> recs;
  for (const FileDef& f : dict.files) {
    Bytes r(DICT_RECORD_SIZE, '\0');
    r[DFR_FILE_NUMBER] = static_cast<char>(f.number);
    put_be16(at(r, DFR_RECORD_LENGTH), f.record_length);
    put_text(r, DFR_NAME, f.name);
    // Counts the fields of all layouts together, even where they describe the same bytes of the
    // record.
    size_t count = 0;
    for (const GroupDef& g : f.groups)
      for (const auto& layout : g.layouts) count += layout.size();
    put_be16(at(r, DFR_FIELD_COUNT), static_cast<uint16_t>(count));
    put_be16(at(r, DFR_SAVED_SIZE), f.saved_size);
    r[DFR_PATH_ENTRY] = static_cast<char>(f.path);
    r[DFR_KIND] = f.kind;
    // Each index takes two bytes, its file number and its upkeep letter. Slots not used stay zero.
    for (size_t k = 0; k < f.indexes.size(); ++k) {
      r[DFR_INDEXES + 2 * k] = static_cast<char>(f.indexes[k].file);
      r[DFR_INDEXES + 2 * k + 1] = f.indexes[k].upkeep;
    }
    recs.push_back(r);
    // A layout too long for one record goes on in the next: one field more than two full records
    // makes three, flagged 0, 1 and 1. Each new layout starts again at 0, which is what keeps two
    // layouts of the same group apart.
    for (const GroupDef& g : f.groups)
      for (const auto& layout : g.layouts)
        for (size_t start = 0; start < layout.size(); start += DFLD_MAX_ENTRIES) {
          Bytes fr(DICT_RECORD_SIZE, '\0');
          fr[DFLD_FILE_NUMBER] = static_cast<char>(f.number);
          fr[DFLD_GROUP] = static_cast<char>(g.group);
          fr[DFLD_CONTINUES] = start == 0 ? '\0' : '\1';
          const size_t n = std::min<size_t>(DFLD_MAX_ENTRIES, layout.size() - start);
          for (size_t i = 0; i < n; ++i) {
            const FieldDef& fd = layout[start + i];
            uint8_t* e = at(fr, DFLD_ENTRIES + i * FIELD_ENTRY_SIZE);
            put_be16(e + FE_NUMBER, fd.number);
            e[FE_KEY_CODE] = static_cast<uint8_t>(fd.key_code);
            e[FE_TYPE] = static_cast<uint8_t>(fd.type);
            e[FE_LENGTH] = fd.length;
          }
          put_be16(at(fr, DFLD_ENTRY_COUNT), static_cast<uint16_t>(n));
          recs.push_back(fr);
        }
  }
  // The trailer sorts after every file record.
  Bytes trailer(DICT_RECORD_SIZE, '\0');
  trailer[0] = '\xFF';
  trailer[1] = '\xFF';
  // The work path belongs to the whole dictionary and not to one file, so it is kept here.
  trailer[DICT_TRAILER_PATH_ENTRY] = static_cast<char>(dict.work_path);
  recs.push_back(trailer);
  // The trailer is counted, the header is not. Two files with one short layout each give 2 file
  // records, 2 field records and the trailer, so last is 5 and the file holds 6 records with the
  // header.
  const auto last = static_cast<int32_t>(recs.size());
  Bytes file = header_record(DICT_RECORD_SIZE, last + 1, last, last, last);
  for (const Bytes& r : recs) file += r;
  return file;
}

// Makes the file with no records in use but its full capacity already laid out. It needs the
// lengths worked out by complete_files.
Bytes build_data_file(const FileDef& f) {
  Bytes file = header_record(f.record_length, 1, 0, f.capacity, 0);
  if (f.is_index) {
    // These fields lie in the header record itself. The pointer must not be used after the append
    // below, which may move the buffer.
    uint8_t* h = at(file, 0);
    put_be16(h + IH_KEY_LENGTH, f.key_length);
    put_be16(h + IH_MAX_KEYS, f.max_keys);
    put_be16(h + IH_MAX_HEIGHT, f.max_height);
    h[IH_DAMAGED] = 'N';
  }
  // With the header this makes capacity + 1 records, the size check_file_size has limited: 50
  // records of 100 bytes give 5100 bytes. Both factors are widened first so that the product is
  // not taken in 32 bits.
  file.append(static_cast<size_t>(f.record_length) * static_cast<size_t>(f.capacity), '\xFF');
  return file;
}

}  // namespace tvadm::build
