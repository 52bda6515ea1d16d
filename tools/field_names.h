// The names of an application's files and fields, for people. The dictionary
// holds numbers only; `tvadm build` writes the names the installation source
// gives beside it, in "<app><co>FR.NAM", a JSON text:
//
//   {"files": [{"number": 13, "name": "PAYS",
//               "groups": [{"group": 2, "fields": {"268": "gross pay", ...}}]}, ...]}
//
// A field without a name in the source is not listed. The system never reads
// the file; tvadm dump --names and get --names show the names as keys, and
// add and put take them back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/cli.h"
#include "tools/field_json.h"

namespace tvadm {

constexpr const char* FIELD_NAMES_SUFFIX = "FR.NAM";

// The names of one group of one file.
struct FieldNames {
  std::map<uint16_t, std::string> by_number;
  std::map<std::string, uint16_t> by_name;  // names that name one field of the group only

  // The key a field is shown under: its name when the name is its own (not
  // given to another field of the group, not a number), else its number.
  std::string key_of(uint16_t field) const;
  // The field a key names: a field number, or a name key_of shows.
  std::optional<uint16_t> number_of(const std::string& key) const;
};

// "<AUSER><app><co>FR.NAM" of ref's application and company.
std::string field_names_path(const FileRef& ref);

// The names of group `group` of ref's file into *names; "" or why they
// cannot be had (no names file, a names file that is not sound).
std::string load_field_names(const FileRef& ref, int group, FieldNames* names);

// group_json with the keys as names (names non-null) and the values of
// date fields (type J) as the system shows dates: MM/DD/YY in the 1900s,
// MM.DD.YY in the 2000s, 00/00/00 for none (dates); a day number beyond the
// calendar stays a number. put takes both back.
Json readable_group_json(int16_t handle, uint8_t group, const FieldNames* names, bool dates);

}  // namespace tvadm
