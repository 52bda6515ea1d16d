// tvadm build: a company's data set "%4s%2sDS.DAT": the company record
// (shell/company.h), the program paths and the authorization codes
// (shell/config_files.h, dialogs/authorize.h).
#include <string>

#include "dialogs/authorize.h"
#include "runtime/bytes.h"
#include "runtime/company.h"
#include "shell/config_files.h"
#include "tools/build_source.h"

namespace tvadm::build {

// Reads one company entry and checks all that can be checked without the application's dictionary.
// The place is kept so that later errors can still point at this entry.
CompanyDef read_company(const Node& c, const Install& inst) {
  c.only({"code", "name", "title", "setting", "program_paths", "authorizations", "data"});
  CompanyDef co{};
  co.place = c;
  co.code = c.key("code").text(2);
  // text(2) only sets the upper limit. A shorter code must be refused too, since it becomes part
  // of file names such as the application id, the code and "DS.DAT".
  if (co.code.size() != 2) c.key("code").error("a company code is 2 characters");
  // The limit is the distance to the next field less one, which leaves a zero byte behind the
  // longest name. The title follows the same rule.
  co.name = c.key("name").text(CR_TITLE - CR_NAME - 1);
  if (c.has("title")) co.title = c.key("title").text(CR_SETTING - CR_TITLE - 1);
  if (c.has("setting")) co.setting = c.key("setting").letter();
  if (auto pp = c.opt("program_paths")) {
    for (const std::string& k : pp->names()) {
      Node v = pp->key(k);
      // The key itself is the program number and becomes the array index.
      co.program_paths[numbered_key(v, k, 0, DS_PROGRAM_COUNT, "a program number 0..99")] = path_entry(v, inst);
    }
  }
  // The records are read later by read_app, once the dictionary describing them is known.
  if (auto d = c.opt("data")) co.data = d->follow();
  if (auto au = c.opt("authorizations")) {
    for (const std::string& k : au->names()) {
      Node v = au->key(k);
      const size_t p = numbered_key(v, k, 0, DS_AUTHORIZATION_COUNT, "a program or function number 0..104");
      co.authorizations[p] = static_cast<uint16_t>(v.integer(0, 65535));
    }
  }
  return co;
}

Bytes build_company(const CompanyDef& co) {
  Bytes file(static_cast<size_t>(DATA_SET_RECORD_SIZE) * (DS_AUTHORIZATION_CODES + 1), '\0');
  put_text(file, CR_CODE, co.code);
  put_text(file, CR_NAME, co.name);
  put_text(file, CR_TITLE, co.title);
  file[CR_SETTING] = co.setting;
  const size_t paths = static_cast<size_t>(DATA_SET_RECORD_SIZE) * DS_PROGRAM_PATHS;
  for (int p = 0; p < DS_PROGRAM_COUNT; ++p) file[paths + static_cast<size_t>(p)] = static_cast<char>(co.program_paths[static_cast<size_t>(p)]);
  const size_t codes = static_cast<size_t>(DATA_SET_RECORD_SIZE) * DS_AUTHORIZATION_CODES;
  // Codes take two bytes each, high byte first, so code 104 starts at byte 208 of its record.
  for (int p = 0; p < DS_AUTHORIZATION_COUNT; ++p)
    put_be16(at(file, codes + 2 * static_cast<size_t>(p)), co.authorizations[static_cast<size_t>(p)]);
  return file;
}

}  // namespace tvadm::build
