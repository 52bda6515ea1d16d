/*
 * Translates between field numbers and the names people read, using the names file kept beside the
 * dictionary. load_field_names fills both maps of a FieldNames for one group of one file, and
 * key_of and number_of then only look things up in them. readable_group_json prints a record's
 * group under the keys key_of gives and can turn day numbers into dates.
 */
#include "tools/field_names.h"

#include <fstream>
#include <iterator>

#include "records/dict.h"
#include "runtime/convert.h"

namespace tvadm {

namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string FieldNames::key_of(uint16_t field) const {
  const auto it = by_number.find(field);
  if (it == by_number.end() || by_name.count(it->second) == 0) return std::to_string(field);
  return it->second;
}

std::optional<uint16_t> FieldNames::number_of(const std::string& key) const {
  if (all_digits(key)) {
    // The length test keeps std::stol from overflowing. Leading zeros are allowed: "00268" is
    // field 268.
    if (key.size() > 5) return std::nullopt;
    const long n = std::stol(key);
    if (n < 1 || n > 65534) return std::nullopt;
    return static_cast<uint16_t>(n);
  }
  const auto it = by_name.find(key);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

std::string field_names_path(const FileRef& ref) {
  std::string path = dictionary_name(ref);
  const std::string dictionary_suffix = "FR.DAT";
  // Six characters come off by length alone, without being compared, so this counts on
  // dictionary_name ending in the suffix: "X1FR.DAT" becomes "X1FR.NAM".
  if (path.size() >= dictionary_suffix.size()) path.resize(path.size() - dictionary_suffix.size());
  return path + FIELD_NAMES_SUFFIX;
}

std::string load_field_names(const FileRef& ref, int group, FieldNames* names) {
  *names = FieldNames{};
  const std::string path = field_names_path(ref);
  std::ifstream in(path, std::ios::binary);
  if (!in) return "there are no field names: " + path + " is missing (tvadm build writes it)";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, text that is not JSON comes back as a discarded value, which is tested
  // before the contents are touched.
  const Json root = Json::parse(text, nullptr, false);
  const std::string unsound = path + " is not a names file tvadm build wrote";
  if (root.is_discarded() || !root.is_object() || !root.contains("files") || !root["files"].is_array()) return unsound;
  std::map<std::string, int> uses;
  for (const Json& f : root["files"]) {
    if (!f.is_object() || !f.contains("number") || !f["number"].is_number_integer()) return unsound;
    if (f["number"].get<int64_t>() != ref.file) continue;
    if (!f.contains("groups") || !f["groups"].is_array()) return unsound;
    for (const Json& g : f["groups"]) {
      if (!g.is_object() || !g.contains("group") || !g["group"].is_number_integer() || !g.contains("fields") ||
          !g["fields"].is_object())
        return unsound;
      if (g["group"].get<int64_t>() != group) continue;
      for (const auto& item : g["fields"].items()) {
        if (!all_digits(item.key()) || item.key().size() > 5 || !item.value().is_string()) return unsound;
        const long n = std::stol(item.key());
        if (n < 1 || n > 65534) return unsound;
        std::string name;
        if (!utf8_to_bytes(item.value().get<std::string>(), &name)) return unsound;
        // The first name given to a field wins, and a repeat such as "7" and "07" is not counted,
        // so uses holds the number of fields under each name.
        if (names->by_number.emplace(static_cast<uint16_t>(n), item.value().get<std::string>()).second)
          ++uses[item.value().get<std::string>()];
      }
    }
  }
  // Whether a name is unique is known only once everything is read. Two fields both called "rate"
  // get no by_name entry, so key_of shows their numbers; a name like "12" is left out because
  // number_of would take it for a field number.
  for (const auto& [number, name] : names->by_number)
    if (uses[name] == 1 && !all_digits(name) && !name.empty()) names->by_name.emplace(name, number);
  return "";
}

Json readable_group_json(int16_t handle, uint8_t group, const FieldNames* names, bool dates) {
  Json fields = Json::object();
  for (const FieldDesc* fd = dict_fields(handle); fd != nullptr && fd->group != FD_END_GROUP; ++fd) {
    if (fd->group != group) continue;
    const std::string key = names != nullptr ? names->key_of(fd->field_number) : std::to_string(fd->field_number);
    if (fields.contains(key)) continue;
    Json value = field_json(*fd, handle);
    if (dates && fd->type == 'J' && value.is_number_integer()) {
      const int64_t days = value.get<int64_t>();
      if (days >= 0 && days <= DAYS_LAST) value = days_to_date(static_cast<int32_t>(days));
    }
    fields[key] = value;
  }
  return fields;
}

}  // namespace tvadm
