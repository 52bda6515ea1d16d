// tvadm build SOURCE DEST: compiles an installation source (JSON, format in
// docs/install-source.md) into the binary files the system reads. The whole
// source is read and checked first; the files are then written into a
// temporary directory beside DEST, which becomes DEST only when all of them
// are written, so a faulty source writes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "dialogs/messages.h"
#include "records/btree.h"
#include "records/dict.h"
#include "runtime/bytes.h"
#include "shell/config_files.h"
#include "records/paths.h"
#include "runtime/station.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "services/heap.h"
#include "services/svc.h"
#include "tools/commands.h"
#include "tools/cli.h"
#include "tools/field_json.h"
#include "tools/layouts.h"
#include "tools/record_cmds.h"
#include "tools/source.h"
#include "tools/terminals.h"

namespace fs = std::filesystem;

namespace tvadm {

namespace {

using Bytes = std::string;

constexpr const char* INSTALL_MARK = "{install}";
constexpr int PATH_TEXT_MAX = PATH_RECORD_SIZE - 1;
constexpr int DEFAULT_MAX_HEIGHT = 8;

// ---- Helpers for byte images ---------------------------------------------------

uint8_t* at(Bytes& b, size_t offset) {
  return static_cast<uint8_t*>(static_cast<void*>(b.data() + offset));
}

void put_text(Bytes& b, size_t offset, const std::string& text) {
  b.replace(offset, text.size(), text);
}

Bytes header_record(uint16_t size, int32_t next_free, int32_t count, int32_t capacity,
                    int32_t high_water) {
  Bytes r(size, '\0');
  hdr_encode(FileHeader{next_free, count, capacity, high_water}, at(r, 0));
  return r;
}

// A member name that numbers something, from lo up to below hi; else the
// error "K" is not WHAT at the member.
size_t numbered_key(const Node& member, const std::string& k, long lo, long hi, const char* what) {
  char* end = nullptr;
  const long n = std::strtol(k.c_str(), &end, 10);
  if (k.empty() || *end != '\0' || n < lo || n >= hi) member.error("\"" + k + "\" is not " + what);
  return static_cast<size_t>(n);
}

// ---- The model of a source -------------------------------------------------------

struct FieldDef {
  uint16_t number;
  char key_code;
  char type;
  uint8_t length;
};

struct GroupDef {
  uint8_t group;
  std::vector<std::vector<FieldDef>> layouts;
};

struct IndexRefDef {
  uint8_t file;
  char upkeep;
  Node place;
};

struct FileDef {
  Node place;
  int number = 0;
  std::string name;
  char kind = KIND_DATA;
  uint16_t record_length = 0;
  int32_t capacity = 0;
  uint8_t path = 0;
  std::vector<IndexRefDef> indexes;
  std::vector<GroupDef> groups;
  uint16_t saved_size = 0;
  // Index files.
  bool is_index = false;
  int index_of = 0;
  std::vector<uint16_t> key;
  uint16_t max_keys = 0;
  uint16_t max_height = 0;
  uint16_t key_length = 0;
};

struct Dictionary {
  uint8_t work_path = 0;
  Node place;
  std::vector<FileDef> files;
};

// Sample records of one data file of a company, checked against the
// dictionary; written once the installation's files are in place.
struct RecordsDef {
  int file = 0;
  std::optional<Json> control;  // group-1 fields of record 0
  std::vector<Json> records;    // the n-th becomes record n
  std::string where;            // SOURCE-relative file and place, for messages
};

struct CompanyDef {
  std::string code;
  std::string name;
  std::string title;
  char setting = ' ';
  std::array<uint8_t, PROGRAM_PATHS> program_paths{};
  std::array<uint16_t, AUTHORIZATION_CODES> authorizations{};
  Node place;
  std::optional<Node> data;
  std::vector<RecordsDef> records;
};

struct AppDef {
  std::string id;
  std::array<std::string, STATION_COUNT> station_company;
  std::vector<CompanyDef> companies;
  std::optional<Dictionary> dictionary;
  std::optional<Bytes> screens;
  std::optional<Bytes> help;
};

struct Install {
  std::vector<std::string> paths;  // entry i + 1, {install} replaced
  std::vector<std::string> path_dirs;  // relative directory under DEST, or "-" outside
  Bytes config;
  Bytes messages;
  std::optional<Bytes> common_help;
  std::vector<AppDef> apps;
};

// ---- Stations and terminals ------------------------------------------------------------

void put_sequence(Bytes& rec, int offset, const Node& n) {
  Bytes seq;
  if (n.json().is_number()) {
    seq = Bytes(1, static_cast<char>(n.integer(0, 255)));
  } else {
    seq = n.text(SC_SEQ_SIZE - 1);
  }
  put_text(rec, static_cast<size_t>(offset), seq);
}

void put_char(Bytes& rec, int offset, const Node& n) {
  if (n.json().is_number())
    rec[static_cast<size_t>(offset)] = static_cast<char>(n.integer(0, 255));
  else
    rec[static_cast<size_t>(offset)] = n.letter();
}

void put_terminal(Bytes& rec, const Node& t) {
  t.only({"video_type", "clear", "attributes", "unused", "keys", "fill", "vline", "hline",
          "top_left", "top_right", "bottom_right", "bottom_left", "cursor"});
  rec[SC_VIDEO_TYPE] = static_cast<char>(t.key("video_type").integer(0, 255));
  if (auto n = t.opt("clear")) put_sequence(rec, SC_CLEAR, *n);
  if (auto a = t.opt("attributes")) {
    if (a->size() > 7) a->error("holds at most 7 attribute sequences");
    for (size_t i = 0; i < a->size(); ++i)
      put_sequence(rec, SC_ATTR_SEQ + static_cast<int>(i) * SC_SEQ_SIZE, a->item(i));
  }
  if (auto u = t.opt("unused")) {
    if (u->size() > 3) u->error("holds at most 3 sequences");
    for (size_t i = 0; i < u->size(); ++i)
      put_sequence(rec, SC_ATTR_SEQ + (7 + static_cast<int>(i)) * SC_SEQ_SIZE, u->item(i));
  }
  // Key sequence numbers of the device layer's key table.
  static const std::pair<const char*, int> key_slots[] = {
      {"up", 0},  {"down", 1}, {"left", 2}, {"right", 3}, {"f1", 4},      {"f2", 5},
      {"f3", 6},  {"f4", 7},   {"f5", 8},   {"f6", 9},    {"f7", 10},     {"f8", 11},
      {"f9", 12}, {"delete", 13}, {"backspace", 14}, {"escape", 15}};
  if (auto keys = t.opt("keys")) {
    for (const std::string& name : keys->names()) {
      auto slot = std::find_if(std::begin(key_slots), std::end(key_slots),
                               [&](const auto& k) { return name == k.first; });
      if (slot == std::end(key_slots))
        keys->key(name).error("unknown key \"" + name +
                              "\" (keys: up down left right f1..f9 delete backspace escape)");
      put_sequence(rec, SC_KEY_SEQ + slot->second * SC_SEQ_SIZE, keys->key(name));
    }
  }
  static const std::pair<const char*, int> chars[] = {
      {"fill", SC_FILL_CHAR},         {"vline", SC_VLINE},          {"hline", SC_HLINE},
      {"top_left", SC_TOP_LEFT},      {"top_right", SC_TOP_RIGHT},  {"bottom_right", SC_BOTTOM_RIGHT},
      {"bottom_left", SC_BOTTOM_LEFT}};
  for (const auto& [name, offset] : chars)
    if (auto n = t.opt(name)) put_char(rec, offset, *n);
  if (auto c = t.opt("cursor")) {
    c->only({"prefix", "separator", "suffix", "row_offset", "col_offset", "row_first", "encoding"});
    if (auto n = c->opt("prefix")) put_sequence(rec, SC_CUR_PREFIX, *n);
    if (auto n = c->opt("separator")) put_sequence(rec, SC_CUR_SEPARATOR, *n);
    if (auto n = c->opt("suffix")) put_sequence(rec, SC_CUR_SUFFIX, *n);
    if (auto n = c->opt("row_offset")) rec[SC_ROW_OFFSET] = static_cast<char>(n->integer(0, 255));
    if (auto n = c->opt("col_offset")) rec[SC_COL_OFFSET] = static_cast<char>(n->integer(0, 255));
    if (auto n = c->opt("row_first")) rec[SC_ROW_FIRST] = n->boolean() ? 'Y' : 'N';
    if (auto n = c->opt("encoding")) rec[SC_COORD_ENCODING] = static_cast<char>(n->integer(1, 3));
  }
}

std::string date_text(const Node& n) {
  std::string d = n.text(8);
  bool ok = d.size() == 8 && (d[2] == '/' || d[2] == '.') && d[5] == d[2];
  for (int i : {0, 1, 3, 4, 6, 7}) ok = ok && d[static_cast<size_t>(i)] >= '0' && d[static_cast<size_t>(i)] <= '9';
  if (!ok) n.error("must be a date MM/DD/YY (1900s) or MM.DD.YY (2000s)");
  return d;
}

Bytes build_config(const Node& stations) {
  Bytes file(static_cast<size_t>(STATION_CONFIG_SIZE) * (STATION_COUNT + 1), '\0');
  std::set<int64_t> seen;
  for (int s = 0; s < STATION_COUNT; ++s)
    put_text(file, static_cast<size_t>(STATION_CONFIG_SIZE) * (s + 1), "UNDEFINED");
  for (size_t i = 0; i < stations.size(); ++i) {
    Node st = stations.item(i);
    st.only({"number", "name", "terminal", "working_date", "last_date"});
    int64_t number = st.key("number").integer(0, STATION_COUNT - 1);
    if (!seen.insert(number).second) st.key("number").error("station " + std::to_string(number) + " is given twice");
    Bytes rec(STATION_CONFIG_SIZE, '\0');
    put_text(rec, SC_NAME, st.key("name").text(SC_SEQ_SIZE - 1));
    Node term = st.key("terminal");
    if (term.is_string() && shipped_terminal(term.json().get<std::string>()) != nullptr) {
      const std::string name = term.json().get<std::string>();
      const nlohmann::json def = nlohmann::json::parse(shipped_terminal(name));
      put_terminal(rec, Node(nullptr, &def, "(shipped terminal " + name + ")", ""));
    } else if (term.is_string()) {
      std::string name = term.json().get<std::string>();
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
        term.error("\"" + name + "\" is not a shipped terminal (" + shipped_terminal_names() +
                   ") nor a .json file of the source");
      put_terminal(rec, term.follow());
    } else {
      put_terminal(rec, term);
    }
    if (auto d = st.opt("working_date")) put_text(rec, SC_WORKING_DATE, date_text(*d));
    if (auto d = st.opt("last_date")) put_text(rec, SC_LAST_DATE, date_text(*d));
    file.replace(static_cast<size_t>(STATION_CONFIG_SIZE) * static_cast<size_t>(number + 1),
                 STATION_CONFIG_SIZE, rec);
  }
  return file;
}

// ---- Messages -------------------------------------------------------------------------

Bytes build_messages(const Node& list) {
  struct Msg {
    int32_t number;
    char severity;
    char display;
    uint8_t line_count;
    std::vector<std::string> lines;
  };
  std::vector<Msg> msgs;
  std::set<int32_t> seen;
  int32_t highest = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Node m = list.item(i);
    m.only({"number", "severity", "display", "line_count", "text"});
    Msg msg{};
    msg.number = static_cast<int32_t>(m.key("number").integer(1, 9999));
    if (!seen.insert(msg.number).second) m.key("number").error("message " + std::to_string(msg.number) + " is given twice");
    msg.severity = m.key("severity").letter();
    msg.display = m.has("display") ? m.key("display").letter() : 'L';
    Node text = m.key("text");
    if (text.is_array()) {
      if (text.size() == 0) text.error("needs at least one line");
      for (size_t k = 0; k < text.size(); ++k) msg.lines.push_back(text.item(k).text(MR_TEXT_SIZE - 1));
    } else {
      msg.lines.push_back(text.text(MR_TEXT_SIZE - 1));
    }
    msg.line_count = m.has("line_count") ? static_cast<uint8_t>(m.key("line_count").integer(0, 255))
                                         : static_cast<uint8_t>(std::min<size_t>(msg.lines.size(), 255));
    highest = std::max(highest, msg.number);
    msgs.push_back(msg);
  }
  // Continuation lines follow the last message, in the order of the messages.
  int32_t next = highest + 1;
  std::map<int32_t, Bytes> records;
  for (const Msg& msg : msgs) {
    std::vector<int32_t> numbers{msg.number};
    for (size_t k = 1; k < msg.lines.size(); ++k) numbers.push_back(next++);
    for (size_t k = 0; k < msg.lines.size(); ++k) {
      Bytes r(MESSAGE_RECORD_SIZE, '\0');
      r[MR_SEVERITY] = msg.severity;
      r[MR_DISPLAY] = msg.display;
      r[MR_LINE_COUNT] = static_cast<char>(msg.line_count);
      put_text(r, MR_TEXT, msg.lines[k]);
      put_be32(at(r, MR_NEXT_RECORD), k + 1 < numbers.size() ? static_cast<uint32_t>(numbers[k + 1]) : 0);
      records[numbers[k]] = r;
    }
  }
  const int32_t last = next - 1;
  Bytes file = header_record(MESSAGE_RECORD_SIZE, last + 1, static_cast<int32_t>(records.size()), last, last);
  for (int32_t n = 1; n <= last; ++n) {
    auto it = records.find(n);
    file += it != records.end() ? it->second : Bytes(MESSAGE_RECORD_SIZE, '\0');
  }
  return file;
}

// ---- Paths -----------------------------------------------------------------------------

void read_paths(const Node& list, const std::string& dest, Install* inst) {
  for (size_t i = 0; i < list.size(); ++i) {
    Node p = list.item(i);
    std::string text = p.text(255);
    std::string dir = "-";
    if (text.compare(0, std::string(INSTALL_MARK).size(), INSTALL_MARK) == 0) {
      std::string rest = text.substr(std::string(INSTALL_MARK).size());
      if (!rest.empty() && rest[0] != '/') p.error("{install} must be followed by / or end the text");
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      if (rest.find("..") != std::string::npos) p.error("must stay inside the installation");
      dir = rest;
      text = dest + "/" + rest;
      if (text.back() != '/') text += '/';
    }
    if (text.size() > PATH_TEXT_MAX)
      p.error("\"" + text + "\" is " + std::to_string(text.size()) + " characters; a path entry holds at most " +
              std::to_string(PATH_TEXT_MAX) + " (install into a shorter directory)");
    if (!text.empty() && text.back() != '/' && text.back() != '\\')
      p.error("must end with a path separator (/ or \\)");
    inst->paths.push_back(text);
    inst->path_dirs.push_back(dir);
  }
  if (inst->paths.size() > 255) list.error("holds more than 255 entries");
}

Bytes build_path_table(const Install& inst) {
  const auto n = static_cast<int32_t>(inst.paths.size());
  Bytes file = header_record(PATH_RECORD_SIZE, n + 1, n, n, n);
  for (const std::string& p : inst.paths) {
    Bytes r(PATH_RECORD_SIZE, '\0');
    put_text(r, 0, p);
    file += r;
  }
  return file;
}

uint8_t path_entry(const Node& n, const Install& inst) {
  auto e = n.integer(1, 255);
  if (static_cast<size_t>(e) > inst.paths.size())
    n.error("path entry " + std::to_string(e) + " is not in the path table (it has " +
            std::to_string(inst.paths.size()) + " entries)");
  return static_cast<uint8_t>(e);
}

// ---- The dictionary -------------------------------------------------------------------

std::vector<FieldDef> read_layout(const Node& list) {
  if (list.size() == 0) list.error("a layout needs at least one field");
  std::vector<FieldDef> fields;
  for (size_t i = 0; i < list.size(); ++i) {
    Node f = list.item(i);
    f.only({"number", "name", "type", "length", "key"});
    FieldDef fd{};
    fd.number = static_cast<uint16_t>(f.key("number").integer(1, 65534));
    fd.type = f.key("type").letter();
    fd.key_code = f.has("key") ? f.key("key").letter() : ' ';
    if (f.has("name")) (void)f.key("name").text(255);
    const int fixed = fd.type == 'D' ? 8 : fd.type == 'F' || fd.type == 'J' || fd.type == 'L' ? 4 : fd.type == 'I' ? 2 : 0;
    if (f.has("length")) {
      fd.length = static_cast<uint8_t>(f.key("length").integer(1, 254));
      if (fixed != 0 && fd.length != fixed)
        f.key("length").error(std::string("a field of type ") + fd.type + " is " + std::to_string(fixed) + " bytes long");
    } else if (fixed != 0) {
      fd.length = static_cast<uint8_t>(fixed);
    } else if (fd.type == FIELD_BYTE) {
      fd.length = 1;
    } else {
      f.error("\"length\" is missing (only types D, F, I, J, L and B have a fixed length)");
    }
    if (fd.type == FIELD_BYTE && fd.length != 1) f.key("length").error("a field of type B is 1 byte long");
    if (fd.type == FIELD_DOUBLE_ARRAY && fd.length % 8 != 0)
      f.key("length").error("a field of type A holds whole doubles: its length is a multiple of 8");
    fields.push_back(fd);
  }
  return fields;
}

FileDef read_file(const Node& f) {
  f.only({"number", "name", "kind", "record_length", "capacity", "path", "indexes", "groups",
          "index_of", "key", "max_keys", "max_height"});
  FileDef fd;
  fd.place = f;
  fd.number = static_cast<int>(f.key("number").integer(1, 99));
  if (f.has("name")) fd.name = f.key("name").text(16);
  fd.is_index = f.has("index_of");
  // An index file has no record buffer: any kind but M, I when none is given.
  fd.kind = f.has("kind") ? f.key("kind").letter() : fd.is_index ? 'I' : KIND_DATA;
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
    for (const char* n : {"key", "max_keys", "max_height"})
      if (f.has(n)) f.key(n).error(std::string("\"") + n + "\" belongs to index files (with index_of)");
    if (auto ix = f.opt("indexes")) {
      if (ix->size() > INDEX_REF_COUNT) ix->error("a file has at most 7 indexes");
      for (size_t i = 0; i < ix->size(); ++i) {
        Node r = ix->item(i);
        r.only({"file", "upkeep"});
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
      if (g.has("fields") == g.has("layouts")) g.error("give either \"fields\" or \"layouts\"");
      if (auto fl = g.opt("fields")) {
        gd.layouts.push_back(read_layout(*fl));
      } else {
        Node ls = g.key("layouts");
        if (ls.size() == 0) ls.error("needs at least one layout");
        for (size_t k = 0; k < ls.size(); ++k) gd.layouts.push_back(read_layout(ls.item(k)));
      }
      fd.groups.push_back(gd);
    }
    std::sort(fd.groups.begin(), fd.groups.end(), [](const GroupDef& a, const GroupDef& b) { return a.group < b.group; });
  }
  return fd;
}

// Record n lies at n x record length, a signed 32-bit offset: every record
// up to the capacity must be within reach.
void check_file_size(const FileDef& f) {
  const int64_t bytes = (int64_t{f.capacity} + 1) * f.record_length;
  if (bytes > INT32_MAX)
    f.place.key("capacity").error(std::to_string(f.capacity) + " records of " + std::to_string(f.record_length) +
                                  " bytes do not fit a file of 2 GB");
}

// Record length, saved-copy area and index key lengths, once all files are known.
void complete_files(Dictionary* dict, const Node& files_node) {
  std::map<int, FileDef*> by_number;
  for (FileDef& f : dict->files) by_number[f.number] = &f;
  for (FileDef& f : dict->files) {
    if (f.is_index) continue;
    int longest = 0;
    int saved = 0;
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
    if (f.place.has("record_length")) {
      Node rl = f.place.key("record_length");
      length = static_cast<int>(rl.integer(1, 32767));
      if (length < longest)
        rl.error("is " + std::to_string(length) + " but the longest layout takes " + std::to_string(longest) + " bytes");
    } else {
      if (longest == 0) f.place.error("a file without fields needs \"record_length\"");
    }
    if (f.kind == KIND_DATA && length < FILE_HEADER_SIZE)
      f.place.error("a data file's records hold at least the 16-byte header (record_length " +
                    std::to_string(length) + ")");
    // Checked before the length is narrowed to its 16 bits.
    if (length + saved > HEAP_MAX_BLOCK)
      f.place.error("the record buffer (" + std::to_string(length + saved) + " bytes) does not fit the heap");
    f.record_length = static_cast<uint16_t>(length);
    f.saved_size = static_cast<uint16_t>(saved);
    check_file_size(f);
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
    int key_length = 4;
    for (size_t i = 0; i < f.key.size(); ++i) {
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
      g.layouts[0].push_back({found->number, ' ', found->type, found->length});
      key_length += found->length;
    }
    if (key_length > KEY_MAX)
      f.place.key("key").error("the key is " + std::to_string(key_length) + " bytes with the record number; at most " +
                               std::to_string(KEY_MAX));
    f.key_length = static_cast<uint16_t>(key_length);
    f.groups = {g};
    const int entry = key_length + NODE_CHILD_SIZE;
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
    bool listed = false;
    for (const IndexRefDef& r : data.indexes) listed = listed || r.file == f.number;
    if (!listed)
      f.place.key("index_of").error("file " + std::to_string(data.number) + " does not list index " +
                                    std::to_string(f.number) + " in its indexes");
  }
  (void)files_node;
}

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
    if (inst.path_dirs[f.path - 1] == "-")
      files.item(i).key("path").error("the file's directory (path entry " + std::to_string(f.path) +
                                      ") is not inside the installation, so it cannot be created");
    dict.files.push_back(f);
  }
  std::sort(dict.files.begin(), dict.files.end(), [](const FileDef& a, const FileDef& b) { return a.number < b.number; });
  complete_files(&dict, files);
  return dict;
}

Bytes build_dictionary(const Dictionary& dict) {
  std::vector<Bytes> recs;
  for (const FileDef& f : dict.files) {
    Bytes r(DICT_RECORD_SIZE, '\0');
    r[DFR_FILE_NUMBER] = static_cast<char>(f.number);
    put_be16(at(r, DFR_RECORD_LENGTH), f.record_length);
    put_text(r, 4, f.name);
    size_t count = 0;
    for (const GroupDef& g : f.groups)
      for (const auto& layout : g.layouts) count += layout.size();
    put_be16(at(r, DFR_FIELD_COUNT), static_cast<uint16_t>(count));
    put_be16(at(r, DFR_SAVED_SIZE), f.saved_size);
    r[DFR_PATH_ENTRY] = static_cast<char>(f.path);
    r[DFR_KIND] = f.kind;
    for (size_t k = 0; k < f.indexes.size(); ++k) {
      r[DFR_INDEXES + 2 * k] = static_cast<char>(f.indexes[k].file);
      r[DFR_INDEXES + 2 * k + 1] = f.indexes[k].upkeep;
    }
    recs.push_back(r);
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
  trailer[DICT_TRAILER_PATH_ENTRY] = static_cast<char>(dict.work_path);
  recs.push_back(trailer);
  const auto last = static_cast<int32_t>(recs.size());
  Bytes file = header_record(DICT_RECORD_SIZE, last + 1, last, last, last);
  for (const Bytes& r : recs) file += r;
  return file;
}

Bytes build_data_file(const FileDef& f) {
  Bytes file = header_record(f.record_length, 1, 0, f.capacity, 0);
  if (f.is_index) {
    uint8_t* h = at(file, 0);
    put_be16(h + IH_KEY_LENGTH, f.key_length);
    put_be16(h + IH_MAX_KEYS, f.max_keys);
    put_be16(h + IH_MAX_HEIGHT, f.max_height);
    h[IH_DAMAGED] = 'N';
  }
  file.append(static_cast<size_t>(f.record_length) * static_cast<size_t>(f.capacity), '\xFF');
  return file;
}

// ---- Companies and applications ------------------------------------------------------------

CompanyDef read_company(const Node& c, const Install& inst) {
  c.only({"code", "name", "title", "setting", "program_paths", "authorizations", "data"});
  CompanyDef co{};
  co.place = c;
  co.code = c.key("code").text(2);
  if (co.code.size() != 2) c.key("code").error("a company code is 2 characters");
  co.name = c.key("name").text(CO_TITLE - CO_NAME - 1);
  if (c.has("title")) co.title = c.key("title").text(CO_SETTING - CO_TITLE - 1);
  if (c.has("setting")) co.setting = c.key("setting").letter();
  if (auto pp = c.opt("program_paths")) {
    for (const std::string& k : pp->names()) {
      Node v = pp->key(k);
      co.program_paths[numbered_key(v, k, 0, PROGRAM_PATHS, "a program number 0..99")] = path_entry(v, inst);
    }
  }
  if (auto d = c.opt("data")) co.data = d->follow();
  if (auto au = c.opt("authorizations")) {
    for (const std::string& k : au->names()) {
      Node v = au->key(k);
      const size_t p = numbered_key(v, k, 0, AUTHORIZATION_CODES, "a program or function number 0..104");
      co.authorizations[p] = static_cast<uint16_t>(v.integer(0, 65535));
    }
  }
  return co;
}

Bytes build_company(const CompanyDef& co) {
  Bytes file(static_cast<size_t>(DATA_SET_RECORD_SIZE) * 3, '\0');
  put_text(file, CO_CODE, co.code);
  put_text(file, CO_NAME, co.name);
  put_text(file, CO_TITLE, co.title);
  file[CO_SETTING] = co.setting;
  for (int p = 0; p < PROGRAM_PATHS; ++p) file[DATA_SET_RECORD_SIZE + static_cast<size_t>(p)] = static_cast<char>(co.program_paths[static_cast<size_t>(p)]);
  for (int p = 0; p < AUTHORIZATION_CODES; ++p)
    put_be16(at(file, 2 * DATA_SET_RECORD_SIZE + 2 * static_cast<size_t>(p)), co.authorizations[static_cast<size_t>(p)]);
  return file;
}

Bytes build_app_table(const std::vector<AppDef>& apps) {
  const auto n = static_cast<int32_t>(apps.size());
  Bytes file = header_record(APP_RECORD_SIZE, n + 1, n, n, n);
  for (const AppDef& a : apps) {
    Bytes r(APP_RECORD_SIZE, '\0');
    put_text(r, AR_APP_ID, a.id);
    for (int s = 0; s < STATION_COUNT; ++s) put_text(r, AR_COMPANIES + 3 * static_cast<size_t>(s), a.station_company[static_cast<size_t>(s)]);
    file += r;
  }
  return file;
}

// ---- Screen formats ----------------------------------------------------------------------

int element_type(const Node& n) {
  static const char* const names[] = {"body", "text", "line", "field", "rule", "repeat", "lookup"};
  if (n.json().is_number()) return static_cast<int>(n.integer(0, 254));
  std::string t = n.text(16);
  for (int i = 0; i < 7; ++i)
    if (t == names[i]) return i;
  n.error("\"" + t + "\" is not an element type (body text line field rule repeat lookup, or a number)");
}

void put_byte(Bytes& r, size_t offset, const std::optional<Node>& n, int64_t lo, int64_t hi) {
  if (n) r[offset] = static_cast<char>(static_cast<uint8_t>(n->integer(lo, hi)));
}
void put_letter(Bytes& r, size_t offset, const std::optional<Node>& n) {
  if (n) r[offset] = n->letter();
}
void put_field_text(Bytes& r, size_t offset, const std::optional<Node>& n, size_t max) {
  if (n) put_text(r, offset, n->text(max));
}

Bytes format_record(const Node& e, int program) {
  Bytes r(SCFM_RECORD_SIZE, '\0');
  const int type = element_type(e.key("type"));
  r[0] = static_cast<char>(program);
  r[2] = static_cast<char>(e.key("screen").integer(1, 254));
  r[3] = static_cast<char>(type);
  r[4] = static_cast<char>(e.key("row").integer(0, 24));
  r[5] = static_cast<char>(e.key("col").integer(0, 79));
  auto o = [&](const char* name) { return e.opt(name); };
  switch (type) {
    case 0:
      e.only({"screen", "type", "row", "col", "bottom", "right", "bytes"});
      put_byte(r, 13, o("bottom"), 0, 24);
      put_byte(r, 14, o("right"), 0, 79);
      break;
    case 1:
      e.only({"screen", "type", "row", "col", "emphasis", "text", "bytes"});
      if (auto h = o("emphasis")) r[8] = h->boolean() ? 'H' : ' ';
      put_field_text(r, 10, o("text"), 25);
      break;
    case 2:
      e.only({"screen", "type", "row", "col", "emphasis", "step", "end_row", "end_col", "text", "width", "bytes"});
      if (auto h = o("emphasis")) r[8] = h->boolean() ? 'H' : ' ';
      put_byte(r, 9, o("step"), -128, 127);
      put_byte(r, 10, o("end_row"), 0, 24);
      put_byte(r, 11, o("end_col"), 0, 79);
      put_field_text(r, 12, o("text"), 22);
      put_byte(r, 34, o("width"), 0, 80);
      break;
    case 3:
      e.only({"screen", "type", "row", "col", "field", "app", "file", "buffer", "source", "width", "value_type",
              "decimals", "rounding", "entry_attr", "entry_class", "display", "justify", "check", "repeat",
              "decimals_entry", "bytes"});
      put_be16(at(r, 8), static_cast<uint16_t>(e.key("field").integer(0, 65535)));
      put_field_text(r, 10, o("app"), 4);
      put_byte(r, 15, o("file"), 0, 99);
      put_byte(r, 16, o("buffer"), 0, 255);
      r[17] = e.key("source").letter("VD");
      r[18] = static_cast<char>(e.key("width").integer(0, 80));
      r[19] = e.key("value_type").letter("DFIJLTYC");
      put_byte(r, 20, o("decimals"), 0, 255);
      put_letter(r, 21, o("rounding"));
      put_letter(r, 22, o("entry_attr"));
      put_letter(r, 23, o("entry_class"));
      put_letter(r, 24, o("display"));
      put_letter(r, 25, o("justify"));
      if (auto c = o("check")) r[26] = c->boolean() ? 'Y' : 'N';
      if (auto rp = o("repeat")) put_be32(at(r, 28), rp->boolean() ? 1u : 0u);
      put_byte(r, 32, o("decimals_entry"), 0, 8);
      break;
    case 5: {
      e.only({"screen", "type", "row", "col", "extra", "positions", "bytes"});
      put_byte(r, 8, o("extra"), 0, 255);
      if (auto ps = o("positions")) {
        if (ps->size() > 12) ps->error("one repeat entry holds at most 12 positions; continue in the next one");
        for (size_t i = 0; i < ps->size(); ++i) {
          Node p = ps->item(i);
          if (p.size() != 2) p.error("a position is [row, col]");
          r[9 + 2 * i] = static_cast<char>(p.item(0).integer(0, 24));
          r[10 + 2 * i] = static_cast<char>(p.item(1).integer(0, 79));
        }
      }
      break;
    }
    case 6:
      e.only({"screen", "type", "row", "col", "key_field", "shown_field", "app", "file", "index", "right", "bytes"});
      put_be16(at(r, 8), static_cast<uint16_t>(e.key("key_field").integer(0, 65535)));
      put_be16(at(r, 10), static_cast<uint16_t>(e.key("shown_field").integer(0, 65535)));
      put_field_text(r, 12, o("app"), 4);
      r[17] = static_cast<char>(e.key("file").integer(1, 99));
      put_byte(r, 18, o("index"), 0, 99);
      if (auto rj = o("right")) r[19] = rj->boolean() ? 'R' : ' ';
      break;
    default:
      e.only({"screen", "type", "row", "col", "bytes"});
      break;
  }
  if (auto bytes = o("bytes")) {
    for (const std::string& k : bytes->names()) {
      Node v = bytes->key(k);
      const size_t off = numbered_key(v, k, 8, SCFM_RECORD_SIZE, "an offset 8..35");
      if (v.json().is_number()) {
        r[off] = static_cast<char>(v.integer(0, 255));
      } else {
        std::string t = v.text(SCFM_RECORD_SIZE - off);
        put_text(r, off, t);
      }
    }
  }
  return r;
}

Bytes build_screens(const Node& s) {
  s.only({"programs"});
  Node programs = s.key("programs");
  std::map<int, std::vector<Bytes>> by_program;
  std::map<int, int> slots;
  for (size_t i = 0; i < programs.size(); ++i) {
    Node p = programs.item(i);
    p.only({"program", "slots", "entries"});
    int number = static_cast<int>(p.key("program").integer(0, SCFM_PROGRAMS - 1));
    if (by_program.count(number)) p.key("program").error("program " + std::to_string(number) + " is given twice");
    slots[number] = p.has("slots") ? static_cast<int>(p.key("slots").integer(0, 255)) : 0;
    Node entries = p.key("entries");
    std::vector<Bytes> recs;
    for (size_t k = 0; k < entries.size(); ++k) recs.push_back(format_record(entries.item(k), number));
    // Screens in ascending order, each screen's entries as given.
    std::stable_sort(recs.begin(), recs.end(), [](const Bytes& a, const Bytes& b) {
      return static_cast<uint8_t>(a[2]) < static_cast<uint8_t>(b[2]);
    });
    if (recs.size() + 1 > 65535) entries.error("too many entries");
    by_program[number] = recs;
  }
  std::vector<Bytes> recs;
  std::array<uint32_t, SCFM_PROGRAMS> first{};
  for (auto& [number, list] : by_program) {
    Bytes head(SCFM_RECORD_SIZE, '\0');
    head[0] = static_cast<char>(number);
    put_be16(at(head, 8), static_cast<uint16_t>(list.size() + 1));
    put_be16(at(head, 10), static_cast<uint16_t>(slots[number]));
    first[static_cast<size_t>(number)] = static_cast<uint32_t>(recs.size() + 1);
    recs.push_back(head);
    for (Bytes& r : list) recs.push_back(r);
  }
  const auto base = static_cast<int32_t>(recs.size());
  const int dir_records = (SCFM_PROGRAMS + SCFM_DIRECTORY_ENTRIES - 1) / SCFM_DIRECTORY_ENTRIES;
  Bytes file = header_record(SCFM_RECORD_SIZE, 0, base, base + dir_records, base);
  for (const Bytes& r : recs) file += r;
  for (int d = 0; d < dir_records; ++d) {
    Bytes r(SCFM_RECORD_SIZE, '\0');
    for (int k = 0; k < SCFM_DIRECTORY_ENTRIES; ++k) {
      int p = d * SCFM_DIRECTORY_ENTRIES + k;
      if (p < SCFM_PROGRAMS) put_be32(at(r, 4 * static_cast<size_t>(k)), first[static_cast<size_t>(p)]);
    }
    file += r;
  }
  return file;
}

// ---- Help ------------------------------------------------------------------------------------

Bytes build_help(const Node& h) {
  h.only({"texts"});
  Node texts = h.key("texts");
  std::map<std::string, std::vector<Bytes>> by_key;
  for (size_t i = 0; i < texts.size(); ++i) {
    Node t = texts.item(i);
    t.only({"program", "section", "letter", "number", "lines"});
    Bytes key(HELP_KEY_SIZE - 1, '\0');
    key[0] = static_cast<char>(t.key("program").integer(0, 255));
    key[1] = static_cast<char>(t.key("section").integer(0, 255));
    key[2] = t.key("letter").letter();
    put_be16(at(key, 4), static_cast<uint16_t>(t.key("number").integer(0, 65535)));
    if (by_key.count(key)) t.error("a help text with this program, section, letter and number is given twice");
    Node lines = t.key("lines");
    if (lines.size() == 0 || lines.size() > 255) lines.error("a help text has 1 to 255 lines");
    std::vector<Bytes> recs;
    for (size_t k = 0; k < lines.size(); ++k) {
      Bytes r(HELP_RECORD_SIZE, '\0');
      put_text(r, 0, key);
      r[6] = static_cast<char>(k + 1);
      r[7] = static_cast<char>(lines.size());
      put_text(r, HELP_TEXT, lines.item(k).text(HELP_TEXT_MAX));
      recs.push_back(r);
    }
    by_key[key] = recs;
  }
  std::vector<Bytes> recs;
  for (auto& [key, list] : by_key)
    for (Bytes& r : list) recs.push_back(r);
  const auto last = static_cast<int32_t>(recs.size());
  Bytes file = header_record(HELP_RECORD_SIZE, last + 1, last, last, last);
  for (const Bytes& r : recs) file += r;
  return file;
}

// ---- Sample records --------------------------------------------------------------------------

// The field of the group and where its value starts in the record (the
// first layout that has it); nullptr when the group has no such field.
const FieldDef* group_field(const FileDef& f, uint8_t group, uint16_t number, size_t* offset) {
  for (const GroupDef& g : f.groups) {
    if (g.group != group) continue;
    for (const auto& layout : g.layouts) {
      size_t at = 0;
      for (const FieldDef& fd : layout) {
        if (fd.number == number) {
          *offset = at;
          return &fd;
        }
        at += fd.length;
      }
    }
  }
  return nullptr;
}

// A record given as field number -> value; every value checked against the
// field's type as tvadm put checks it.
Json read_record(const Node& r, const FileDef& f, uint8_t group) {
  if (!r.is_object()) r.error("a record is an object whose members are field numbers");
  for (const std::string& k : r.names()) {
    Node v = r.key(k);
    const auto number = static_cast<uint16_t>(numbered_key(v, k, 1, 65535, "a field number"));
    size_t offset = 0;
    const FieldDef* fd = group_field(f, group, number, &offset);
    if (fd == nullptr)
      v.error("field " + k + " is not a group-" + std::to_string(group) + " field of file " + std::to_string(f.number));
    if (group == 1 && offset < FILE_HEADER_SIZE)
      v.error("field " + k + " lies in the file header (the first 16 bytes of record 0)");
    const std::string why = field_value_problem(fd->type, fd->length, Json::parse(v.json().dump()));
    if (!why.empty()) v.error("field " + k + " (type " + fd->type + ") " + why);
  }
  return Json::parse(r.json().dump());
}

std::vector<RecordsDef> read_records(const Node& d, const Dictionary& dict) {
  d.only({"files"});
  Node files = d.key("files");
  std::vector<RecordsDef> out;
  std::set<int64_t> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    Node e = files.item(i);
    e.only({"file", "control", "records"});
    RecordsDef rd;
    rd.where = e.file() + ": " + (e.place().empty() ? std::string("(top)") : e.place());
    rd.file = static_cast<int>(e.key("file").integer(1, 99));
    if (!seen.insert(rd.file).second) e.key("file").error("file " + std::to_string(rd.file) + " is given twice");
    auto f = std::find_if(dict.files.begin(), dict.files.end(), [&](const FileDef& x) { return x.number == rd.file; });
    if (f == dict.files.end() || f->is_index || f->kind != KIND_DATA)
      e.key("file").error("file " + std::to_string(rd.file) + " is not a data file of the dictionary");
    if (auto c = e.opt("control")) rd.control = read_record(*c, *f, 1);
    if (auto rs = e.opt("records")) {
      if (!rs->is_array()) rs->error("must be a list of records");
      if (static_cast<int64_t>(rs->size()) > f->capacity)
        rs->error(std::to_string(rs->size()) + " records do not fit file " + std::to_string(rd.file) + " (capacity " +
                  std::to_string(f->capacity) + ")");
      for (size_t k = 0; k < rs->size(); ++k) rd.records.push_back(read_record(rs->item(k), *f, 2));
    }
    out.push_back(std::move(rd));
  }
  return out;
}

// ---- The installation ------------------------------------------------------------------------

AppDef read_app(const Node& a, const Install& inst) {
  a.only({"id", "company", "station_companies", "companies", "dictionary", "screens", "help"});
  AppDef app;
  app.id = a.key("id").text(4);
  if (app.id.size() != 4) a.key("id").error("an application id is 4 characters");
  if (auto cs = a.opt("companies")) {
    std::set<std::string> seen;
    for (size_t i = 0; i < cs->size(); ++i) {
      app.companies.push_back(read_company(cs->item(i), inst));
      if (!seen.insert(app.companies.back().code).second)
        cs->item(i).key("code").error("company " + app.companies.back().code + " is given twice");
    }
  }
  std::string company = "00";
  if (auto c = a.opt("company")) {
    company = c->text(2);
    if (company.size() != 2) c->error("a company code is 2 characters");
  } else if (!app.companies.empty()) {
    company = app.companies[0].code;
  }
  app.station_company.fill(company);
  if (auto sc = a.opt("station_companies")) {
    for (const std::string& k : sc->names()) {
      Node v = sc->key(k);
      const size_t s = numbered_key(v, k, 0, STATION_COUNT, "a station number 0..31");
      std::string code = v.text(2);
      if (code.size() != 2) v.error("a company code is 2 characters");
      app.station_company[s] = code;
    }
  }
  if (auto d = a.opt("dictionary")) {
    app.dictionary = read_dictionary(d->follow(), inst);
    if (app.companies.empty()) d->error("a dictionary is written per company, and the application has no companies");
  }
  for (CompanyDef& co : app.companies) {
    if (!co.data) continue;
    if (!app.dictionary) co.place.key("data").error("records need the application's dictionary");
    co.records = read_records(*co.data, *app.dictionary);
  }
  if (auto s = a.opt("screens")) app.screens = build_screens(s->follow());
  if (auto h = a.opt("help")) app.help = build_help(h->follow());
  return app;
}

struct RecordJob {
  std::string app;
  std::string company;
  RecordsDef records;
};

struct Output {
  std::map<std::string, Bytes> files;  // relative name under DEST -> contents
  std::set<std::string> dirs;
  std::vector<RecordJob> records;
  void add(const Node& where, const std::string& name, Bytes contents) {
    if (files.count(name)) where.error("two parts of the source write the same file " + name);
    files[name] = std::move(contents);
  }
};

Output compile(Source& source, const std::string& dest) {
  Node root = source.load("installation.json");
  root.only({"paths", "stations", "messages", "applications", "common_help"});
  Install inst;
  read_paths(root.key("paths"), dest, &inst);
  Output out;
  for (const std::string& d : inst.path_dirs)
    if (d != "-" && !d.empty()) out.dirs.insert(d);
  out.add(root, "UTPATHTB.DAT", build_path_table(inst));
  out.add(root, "UTCONFIG.DAT", build_config(root.key("stations")));
  out.add(root, MESSAGE_FILE_NAME, build_messages(root.key("messages").follow()));
  if (auto h = root.opt("common_help")) out.add(*h, "UTILHELP.DAT", build_help(h->follow()));
  Node apps = root.key("applications");
  std::set<std::string> seen;
  for (size_t i = 0; i < apps.size(); ++i) {
    AppDef app = read_app(apps.item(i), inst);
    if (!seen.insert(app.id).second) apps.item(i).key("id").error("application " + app.id + " is given twice");
    for (const CompanyDef& co : app.companies) {
      for (const RecordsDef& rd : co.records) out.records.push_back({app.id, co.code, rd});
      out.add(co.place, app.id + co.code + "DS.DAT", build_company(co));
      if (!app.dictionary) continue;
      out.add(co.place, app.id + co.code + "FR.DAT", build_dictionary(*app.dictionary));
      for (const FileDef& f : app.dictionary->files) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%s%02d.DAT", app.id.c_str(), co.code.c_str(), f.number);
        std::string dir = inst.path_dirs[f.path - 1];
        if (!dir.empty() && dir.back() != '/') dir += '/';
        out.add(f.place, dir + name, build_data_file(f));
      }
    }
    if (app.screens) out.add(apps.item(i), app.id + "SCFM.DAT", *app.screens);
    if (app.help) out.add(apps.item(i), app.id + "HELP.DAT", *app.help);
    inst.apps.push_back(std::move(app));
  }
  out.add(root, "UTAPPLTB.DAT", build_app_table(inst.apps));
  return out;
}

// What stopped a write, in the words of an administrator.
std::string write_error(int e) {
  if (e == EFBIG) return "the file-size limit is reached";
  if (e == ENOSPC || e == EDQUOT) return "the disk is full";
  return std::strerror(e);
}

// Writes one file whole; false with the file and the reason in *error. A
// write cut short is tried again for the rest, which then says why.
// In pieces of 64 KiB, as the system itself writes: the host's page cache
// keeps a file written in one large write in large pages, and every small
// record write the stations make into it later costs two to four times as
// much (each dirties and writes back a whole large page).
bool write_file(const fs::path& p, const std::string& bytes, std::string* error) {
  constexpr size_t kPiece = 64 * 1024;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    *error = "cannot create " + p.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      *error = "cannot write " + p.string() + " (" + std::to_string(bytes.size()) + " bytes): " + write_error(e);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    *error = "cannot write " + p.string() + ": " + write_error(errno);
    return false;
  }
  return true;
}

bool write_all(const fs::path& dir, const Output& out, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  for (const std::string& d : out.dirs) {
    fs::create_directories(dir / d, ec);
    if (ec) {
      *error = "cannot create " + (dir / d).string() + ": " + ec.message();
      return false;
    }
  }
  for (const auto& [name, bytes] : out.files) {
    const fs::path p = dir / name;
    if (!write_file(p, bytes, error)) return false;
  }
  return true;
}

// Writes the sample records into the installation at DEST as a station of
// it would: each field through fld_put, each record added with rec_op "A",
// which keeps the file header and every index. "" or what went wrong.
std::string write_records(const std::vector<RecordJob>& jobs, const std::string& source, const std::string& dest) {
  if (jobs.empty()) return "";
  const std::string prefix = dest + "/";
  setenv("AUSER", prefix.c_str(), 1);
  setenv("AFILES", prefix.c_str(), 1);
  for (const RecordJob& job : jobs) {
    const std::string where = source + "/" + job.records.where;
    FileRef ref{job.app, job.company, job.records.file};
    auto handle = open_data("build", ref);
    if (!handle) return where + ": cannot open the file";
    std::string why;
    if (job.records.control) {
      int32_t zero = 0;
      int16_t rc = rec_op(1, &zero, *handle, REC_GET);
      if (rc == 0) why = put_record(*job.records.control, *handle, 1);
      if (rc == 0 && why.empty()) rc = rec_op(1, &zero, *handle, REC_PUT);
      if (rc != 0) why = "record 0: result " + std::to_string(rc);
      else if (!why.empty()) why = "control: " + why;
    }
    for (size_t i = 0; why.empty() && i < job.records.records.size(); ++i) {
      clear_record(*handle);
      why = put_record(job.records.records[i], *handle, 2);
      int32_t number = 0;
      if (why.empty()) {
        const int16_t rc = rec_op(2, &number, *handle, REC_ADD);
        if (rc != 0) why = "not added: result " + std::to_string(rc);
        else if (number != static_cast<int32_t>(i + 1)) why = "became record " + std::to_string(number);
      }
      if (!why.empty()) why = "/records/" + std::to_string(i) + ": " + why;
    }
    // Every file this one opened is closed again before the next.
    for (int16_t h = 0; h < MAX_OPEN_FILES; ++h)
      if (dict_entry_valid(h)) (void)sys_close(h);
    open_files_clear();
    mem_reset();
    if (!why.empty()) return where + why;
  }
  return "";
}

}  // namespace

int build_command(const Args& args) {
  if (args.positional.size() != 2) return fail("build", "needs SOURCE and DEST (see tvadm build --help)");
  const fs::path source_dir = args.positional[0];
  std::error_code ec;
  fs::path dest = fs::absolute(fs::path(args.positional[1]), ec).lexically_normal();
  if (ec) return fail("build", "cannot resolve " + args.positional[1] + ": " + ec.message());
  std::string dest_text = dest.string();
  while (dest_text.size() > 1 && dest_text.back() == '/') dest_text.pop_back();
  dest = dest_text;
  if (fs::exists(dest) && !(fs::is_directory(dest) && fs::is_empty(dest)))
    return fail("build", dest_text + " exists and is not an empty directory");

  Output out;
  try {
    Source source(source_dir.string());
    out = compile(source, dest_text);
  } catch (const SourceError& e) {
    return fail("build", std::string(source_dir.string()) + "/" + e.what());
  }

  // A write beyond the file-size limit is refused (EFBIG) instead of
  // ending the process, so that the build says so and cleans up after it.
  std::signal(SIGXFSZ, SIG_IGN);
  std::random_device rd;
  const fs::path tmp = dest.parent_path() / ("." + dest.filename().string() + ".tvadm-" + std::to_string(rd()));
  std::string error;
  if (!write_all(tmp, out, &error)) {
    fs::remove_all(tmp, ec);
    return fail("build", error);
  }
  if (fs::exists(dest)) fs::remove(dest, ec);
  fs::rename(tmp, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return fail("build", "cannot rename " + tmp.string() + " to " + dest_text + ": " + ec.message());
  }
  // The records go in through the system's own record operations, which
  // find the files through the path table, so DEST must be in place first.
  error = write_records(out.records, source_dir.string(), dest_text);
  if (!error.empty()) {
    fs::remove_all(dest, ec);
    return fail("build", error);
  }
  return 0;
}

}  // namespace tvadm
