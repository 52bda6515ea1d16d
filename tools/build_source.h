// tvadm build's model of an installation source and the helpers its
// builders share: every builder reads its part of the source into this
// model (checking it) or straight into the bytes of its file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/authorize.h"
#include "records/dict.h"
#include "runtime/station.h"
#include "shell/config_files.h"
#include "tools/field_json.h"
#include "tools/source.h"

namespace tvadm::build {

using Bytes = std::string;

// ---- Byte images -----------------------------------------------------------------

inline uint8_t* at(Bytes& b, size_t offset) {
  return static_cast<uint8_t*>(static_cast<void*>(b.data() + offset));
}

inline void put_text(Bytes& b, size_t offset, const std::string& text) { b.replace(offset, text.size(), text); }

// Record 0 of a file: the FileHeader, the rest of the record 0.
Bytes header_record(uint16_t size, int32_t next_free, int32_t count, int32_t capacity, int32_t high_water);

// A member name that numbers something, from lo up to below hi; else the
// error "K" is not WHAT at the member.
size_t numbered_key(const Node& member, const std::string& k, long lo, long hi, const char* what);

// ---- The model of a source -------------------------------------------------------

struct FieldDef {
  uint16_t number;
  char key_code;
  char type;
  uint8_t length;
  std::string name;  // for people; not in the dictionary (see build_field_names)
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
  std::array<uint8_t, DS_PROGRAM_COUNT> program_paths{};
  std::array<uint16_t, DS_AUTHORIZATION_COUNT> authorizations{};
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
  std::vector<std::string> paths;      // entry i + 1, {install} replaced
  std::vector<std::string> path_dirs;  // relative directory under DEST, or "-" outside
  Bytes config;
  Bytes messages;
  std::optional<Bytes> common_help;
  std::vector<AppDef> apps;
};

// Sample records to go into one company's file.
struct RecordJob {
  std::string app;
  std::string company;
  RecordsDef records;
};

// ---- The builders, one file of the installation each ------------------------------

// The path table (build_paths.cpp); path_entry checks an entry number
// against it.
void read_paths(const Node& list, const std::string& dest, Install* inst);
Bytes build_path_table(const Install& inst);
uint8_t path_entry(const Node& n, const Install& inst);

// The station configuration (build_stations.cpp).
Bytes build_config(const Node& stations);

// The message file (build_messages.cpp).
Bytes build_messages(const Node& list);

// The dictionary and the empty data and index files (build_dictionary.cpp).
Dictionary read_dictionary(const Node& d, const Install& inst);
Bytes build_dictionary(const Dictionary& dict);
Bytes build_data_file(const FileDef& f);
// The names of the files and fields, kept beside the dictionary for the
// tools (build_names.cpp; the layout is in tools/field_names.h).
Bytes build_field_names(const Dictionary& dict);

// A company's data set (build_company.cpp) and the application table
// (build_apps.cpp).
CompanyDef read_company(const Node& c, const Install& inst);
Bytes build_company(const CompanyDef& co);
Bytes build_app_table(const std::vector<AppDef>& apps);

// Screen formats (build_scfm.cpp) and help texts (build_help.cpp).
Bytes build_screens(const Node& s);
Bytes build_help(const Node& h);

// A company's sample records (build_records.cpp): read and checked against
// the dictionary, then written into the built installation at DEST; "" or
// what went wrong.
std::vector<RecordsDef> read_records(const Node& d, const Dictionary& dict);
std::string write_records(const std::vector<RecordJob>& jobs, const std::string& source, const std::string& dest);

}  // namespace tvadm::build
