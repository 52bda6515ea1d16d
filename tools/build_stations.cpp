// tvadm build: the station configuration UTCONFIG.DAT, one record per
// station (shell/station.h), every station not given "UNDEFINED".
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "runtime/convert.h"
#include "runtime/station.h"
#include "tools/build_source.h"
#include "tools/dates.h"
#include "tools/terminals.h"

namespace tvadm::build {

namespace {

// Fills one slot of SC_SEQ_SIZE bytes. A number stands for a single byte, so 27 gives a sequence
// of just ESC; text may have at most SC_SEQ_SIZE - 1 characters, which leaves room for a
// terminator. The bytes go on as a C string, so the number 0 amounts to an empty sequence.
void put_sequence(Bytes& rec, int offset, const Node& n) {
  Bytes seq;
  if (n.json().is_number()) {
    seq = Bytes(1, static_cast<char>(n.integer(0, 255)));
  } else {
    seq = n.text(SC_SEQ_SIZE - 1);
  }
  sc_put_text(at(rec, 0), offset, SC_SEQ_SIZE, seq.c_str());
}

// Stores exactly one raw byte with no terminator, so it suits the single-character fields and not
// the sequence slots. The number form reaches codes above 127: 196 is stored as the byte C4.
void put_char(Bytes& rec, int offset, const Node& n) {
  if (n.json().is_number())
    rec[static_cast<size_t>(offset)] = static_cast<char>(n.integer(0, 255));
  else
    rec[static_cast<size_t>(offset)] = n.letter();
}

// Members that are not given leave their bytes as the caller's record has them, which is zero in a
// record from build_config.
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
    // These share one table with the attributes: attributes fill slots 0 to 6, and item 0 here
    // goes to slot 7, item 2 to slot 9. The two size limits keep each list inside its own part.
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
      // The slot number sets the place, not the order in the source: "f1" is slot 4 and starts 4 *
      // SC_SEQ_SIZE bytes after SC_KEY_SEQ.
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
    // When no encoding is given the byte stays 0, a value that cannot be given here.
    if (auto n = c->opt("encoding")) rec[SC_COORD_ENCODING] = static_cast<char>(n->integer(1, 3));
  }
}

// A date of the station, as the station's record holds it.
std::string date_text(const Node& n) {
  // The text is returned unchanged because its separator carries the century: 03/15/99 is in 1999,
  // 03.15.05 in 2005.
  std::string d = n.text(8);
  if (!date_text_shaped(d)) n.error("must be a date MM/DD/YY (1900s) or MM.DD.YY (2000s)");
  return d;
}

}  // namespace

// Station n occupies record n + 1, so station 0 starts at byte STATION_CONFIG_SIZE; record 0 stays
// all zero.
Bytes build_config(const Node& stations) {
  Bytes file(static_cast<size_t>(STATION_CONFIG_SIZE) * (STATION_COUNT + 1), '\0');
  std::set<int64_t> seen;
  // Naming every station first means that those missing from the list keep "UNDEFINED"; a listed
  // one has its whole record replaced below.
  for (int s = 0; s < STATION_COUNT; ++s)
    sc_put_text(at(file, static_cast<size_t>(STATION_CONFIG_SIZE) * (s + 1)), SC_NAME, SC_SEQ_SIZE, "UNDEFINED");
  for (size_t i = 0; i < stations.size(); ++i) {
    Node st = stations.item(i);
    st.only({"number", "name", "terminal", "working_date", "last_date"});
    int64_t number = st.key("number").integer(0, STATION_COUNT - 1);
    // Without this check the later of two entries would silently replace the earlier one.
    if (!seen.insert(number).second) st.key("number").error("station " + std::to_string(number) + " is given twice");
    Bytes rec(STATION_CONFIG_SIZE, '\0');
    sc_put_text(at(rec, 0), SC_NAME, SC_SEQ_SIZE, st.key("name").text(SC_SEQ_SIZE - 1).c_str());
    Node term = st.key("terminal");
    if (term.is_string() && shipped_terminal(term.json().get<std::string>()) != nullptr) {
      const std::string name = term.json().get<std::string>();
      // The Node is given the address of def, so def has to stay a named local that outlives the
      // put_terminal call.
      const nlohmann::json def = nlohmann::json::parse(shipped_terminal(name));
      put_terminal(rec, Node(nullptr, &def, "(shipped terminal " + name + ")", ""));
    } else if (term.is_string()) {
      std::string name = term.json().get<std::string>();
      // The length test comes first because size() - 5 would wrap around for a shorter name.
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
        term.error("\"" + name + "\" is not a shipped terminal (" + shipped_terminal_names() +
                   ") nor a .json file of the source");
      put_terminal(rec, term.follow());
    } else {
      put_terminal(rec, term);
    }
    if (auto d = st.opt("working_date")) sc_put_text(at(rec, 0), SC_WORKING_DATE, DATE_TEXT_SIZE, date_text(*d).c_str());
    if (auto d = st.opt("last_date")) sc_put_text(at(rec, 0), SC_LAST_DATE, DATE_TEXT_SIZE, date_text(*d).c_str());
    // The replaced span and rec have the same length, so the file keeps its size and later records
    // do not shift.
    file.replace(static_cast<size_t>(STATION_CONFIG_SIZE) * static_cast<size_t>(number + 1),
                 STATION_CONFIG_SIZE, rec);
  }
  return file;
}

}  // namespace tvadm::build
