// tvadm build: help texts "%4sHELP.DAT" and "UTILHELP.DAT"
// (screen/lookup.h), one record per line, in the order of their keys.
#include <map>
#include <string>
#include <vector>

#include "screen/help.h"
#include "tools/build_source.h"

namespace tvadm::build {

// Turns a list of help texts into the bytes of a help file: a header, then one fixed-size record
// per line. Texts are collected in a map under their encoded key, so their order in the source
// does not matter. Within a text the lines keep their given order and are numbered from 1.
Bytes build_help(const Node& h) {
  h.only({"texts"});
  Node texts = h.key("texts");
  std::map<std::string, std::vector<Bytes>> by_key;
  for (size_t i = 0; i < texts.size(); ++i) {
    Node t = texts.item(i);
    t.only({"program", "section", "letter", "number", "lines"});
    HelpLine line{};
    line.program = static_cast<uint8_t>(t.key("program").integer(0, 255));
    line.section = static_cast<uint8_t>(t.key("section").integer(0, 255));
    line.letter = t.key("letter").letter();
    line.number = static_cast<uint16_t>(t.key("number").integer(0, 65535));
    line.text = "";
    // The key is the first bytes of every line's record, up to the line number.
    Bytes first(HELP_RECORD_SIZE, '\0');
    help_encode(line, at(first, 0));
    const Bytes key = first.substr(0, HR_LINE);
    // A second text under the same key would replace the first in the map.
    if (by_key.count(key)) t.error("a help text with this program, section, letter and number is given twice");
    Node lines = t.key("lines");
    // Line number and line count are each cast to one byte below, where 256 would turn into 0.
    if (lines.size() == 0 || lines.size() > 255) lines.error("a help text has 1 to 255 lines");
    std::vector<Bytes> recs;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string text = lines.item(k).text(HR_TEXT_SHOWN);
      line.line = static_cast<uint8_t>(k + 1);
      line.line_count = static_cast<uint8_t>(lines.size());
      line.text = text.c_str();
      Bytes r(HELP_RECORD_SIZE, '\0');
      help_encode(line, at(r, 0));
      recs.push_back(r);
    }
    by_key[key] = recs;
  }
  std::vector<Bytes> recs;
  for (auto& [key, list] : by_key)
    for (Bytes& r : list) recs.push_back(r);
  const auto last = static_cast<int32_t>(recs.size());
  // Two texts of 3 and 2 lines give last = 5, with 6 passed as last + 1.
  Bytes file = header_record(HELP_RECORD_SIZE, last + 1, last, last, last);
  for (const Bytes& r : recs) file += r;
  return file;
}

}  // namespace tvadm::build
