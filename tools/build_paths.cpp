// tvadm build: the path table UTPATHTB.DAT (shell/paths.h). "{install}" at
// the start of an entry stands for DEST, whose directory below it is made.
#include <string>

#include "records/paths.h"
#include "tools/build_source.h"

namespace tvadm::build {

namespace {

// Reads the path entries of an installation, encodes them as the path table and checks references
// to them. read_paths must run first: it fills the list that build_path_table writes and
// path_entry checks against. Each path has a partner in path_dirs at the same index, so the two
// lists grow together.
constexpr const char* INSTALL_MARK = "{install}";
constexpr int PATH_TEXT_MAX = PATH_RECORD_SIZE - 1;

}  // namespace

void read_paths(const Node& list, const std::string& dest, Install* inst) {
  for (size_t i = 0; i < list.size(); ++i) {
    Node p = list.item(i);
    std::string text = p.text(255);
    // "-" marks an entry outside the installation; an empty dir means the installation directory
    // itself.
    std::string dir = "-";
    if (text.compare(0, std::string(INSTALL_MARK).size(), INSTALL_MARK) == 0) {
      std::string rest = text.substr(std::string(INSTALL_MARK).size());
      if (!rest.empty() && rest[0] != '/') p.error("{install} must be followed by / or end the text");
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      if (rest.find("..") != std::string::npos) p.error("must stay inside the installation");
      dir = rest;
      text = dest + "/" + rest;
      // With DEST "/srv/tv", "{install}/data" becomes "/srv/tv/data/", while "{install}" alone is
      // already "/srv/tv/" and gets no second slash.
      if (text.back() != '/') text += '/';
    }
    // Measured after DEST is put in, since the expanded text is what the record holds.
    if (text.size() > PATH_TEXT_MAX)
      p.error("\"" + text + "\" is " + std::to_string(text.size()) + " characters; a path entry holds at most " +
              std::to_string(PATH_TEXT_MAX) + " (install into a shorter directory)");
    // An empty entry is accepted and still takes up its number.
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

// Entries are numbered from 1, so with three paths 3 is the last number accepted.
uint8_t path_entry(const Node& n, const Install& inst) {
  auto e = n.integer(1, 255);
  if (static_cast<size_t>(e) > inst.paths.size())
    n.error("path entry " + std::to_string(e) + " is not in the path table (it has " +
            std::to_string(inst.paths.size()) + " entries)");
  return static_cast<uint8_t>(e);
}

}  // namespace tvadm::build
