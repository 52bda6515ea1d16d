// tvadm build: the names of an application's files and fields beside its
// dictionary (tools/field_names.h).
#include "tools/build_source.h"
#include "tools/cli.h"
#include "tools/field_names.h"

namespace tvadm::build {

// Writes the dictionary's names as JSON text: for each file its number, name and groups, and for
// each group an object that leads from field number to field name in UTF-8.
Bytes build_field_names(const Dictionary& dict) {
  Json files = Json::array();
  for (const FileDef& f : dict.files) {
    Json groups = Json::array();
    for (const GroupDef& g : f.groups) {
      Json fields = Json::object();
      for (const std::vector<FieldDef>& layout : g.layouts)
        for (const FieldDef& fd : layout) {
          const std::string key = std::to_string(fd.number);
          // Several layouts of a group may hold the same number; the first non-empty name is kept.
          if (!fd.name.empty() && !fields.contains(key)) fields[key] = bytes_to_utf8(fd.name);
        }
      groups.push_back(Json{{"group", g.group}, {"fields", fields}});
    }
    files.push_back(Json{{"number", f.number}, {"name", bytes_to_utf8(f.name)}, {"groups", groups}});
  }
  return Json{{"files", files}}.dump(1) + "\n";
}

}  // namespace tvadm::build
