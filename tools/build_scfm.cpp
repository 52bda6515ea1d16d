// tvadm build: an application's screen formats "%4sSCFM.DAT" (screen/scfm.h,
// the look-up descriptor in screen/lookup.h): each program's header record
// and its entries, screens in ascending order, then the directory.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/bytes.h"
#include "screen/help.h"
#include "screen/lookup.h"
#include "screen/scfm.h"
#include "tools/build_source.h"

namespace tvadm::build {

namespace {

// Turns the described screen formats of an application's programs into one file. Each element's
// type, given by name or number, decides which members it may have and where format_entry puts
// their values in a zeroed entry. build_screens sorts a program's entries by screen, encodes them
// with stored and puts a header record before them. While it joins the programs it notes where
// each one starts, and the directory at the end of the file is made from those numbers.
int element_type(const Node& n) {
  static const char* const names[] = {"body", "text", "line", "field", "rule", "repeat", "lookup"};
  if (n.json().is_number()) return static_cast<int>(n.integer(0, 254));
  std::string t = n.text(16);
  for (int i = SCFM_BODY; i <= SCFM_LOOKUP; ++i)
    if (t == names[i]) return i;
  n.error("\"" + t + "\" is not an element type (body text line field rule repeat lookup, or a number)");
}

// A member that is not given leaves the byte as it was, which is zero in a new entry. Negative
// values are stored in two's complement: a step of -1 becomes 255.
void put_byte(uint8_t* e, size_t offset, const std::optional<Node>& n, int64_t lo, int64_t hi) {
  if (n) e[offset] = static_cast<uint8_t>(n->integer(lo, hi));
}
void put_letter(uint8_t* e, size_t offset, const std::optional<Node>& n) {
  if (n) e[offset] = static_cast<uint8_t>(n->letter());
}
// Copies without a terminator and without checking the length; the caller must keep the text
// within the entry.
void put_bytes(uint8_t* e, size_t offset, const std::string& text) { std::memcpy(e + offset, text.data(), text.size()); }
void put_field_text(uint8_t* e, size_t offset, const std::optional<Node>& n, size_t max) {
  if (n) put_bytes(e, offset, n->text(max));
}

// The entry as the screens hold it; bytes 8..35 are those of the record.
ScreenFormatEntry format_entry(const Node& n) {
  ScreenFormatEntry entry{};
  uint8_t* e = entry.bytes;
  // The type is read before the members are checked, because each type allows a different set.
  const int type = element_type(n.key("type"));
  e[SE_SCREEN] = static_cast<uint8_t>(n.key("screen").integer(1, 254));
  e[SE_TYPE] = static_cast<uint8_t>(type);
  e[SE_ROW] = static_cast<uint8_t>(n.key("row").integer(0, 24));
  e[SE_COL] = static_cast<uint8_t>(n.key("col").integer(0, 79));
  auto o = [&](const char* name) { return n.opt(name); };
  switch (type) {
    case SCFM_BODY:
      n.only({"screen", "type", "row", "col", "bottom", "right", "bytes"});
      put_byte(e, SE_BOTTOM, o("bottom"), 0, 24);
      put_byte(e, SE_RIGHT, o("right"), 0, 79);
      break;
    case SCFM_TEXT:
      n.only({"screen", "type", "row", "col", "emphasis", "text", "bytes"});
      // Three states are stored: 'H' for true, a space for false and zero when emphasis is not
      // given.
      if (auto h = o("emphasis")) e[SE_TEXT_ATTR] = h->boolean() ? 'H' : ' ';
      put_field_text(e, SE_TEXT, o("text"), SE_TEXT_MAX);
      break;
    case SCFM_LINE:
      n.only({"screen", "type", "row", "col", "emphasis", "step", "end_row", "end_col", "text", "width", "bytes"});
      if (auto h = o("emphasis")) e[SE_LINE_ATTR] = h->boolean() ? 'H' : ' ';
      put_byte(e, SE_STEP, o("step"), -128, 127);
      put_byte(e, SE_END_ROW, o("end_row"), 0, 24);
      put_byte(e, SE_END_COL, o("end_col"), 0, 79);
      put_field_text(e, SE_LINE_TEXT, o("text"), SE_LINE_TEXT_MAX);
      put_byte(e, SE_NUMBER_WIDTH, o("width"), 0, SCFM_WIDTH_MAX);
      break;
    case SCFM_FIELD:
      n.only({"screen", "type", "row", "col", "field", "app", "file", "buffer", "source", "width", "value_type",
              "decimals", "rounding", "entry_attr", "entry_class", "display", "justify", "check", "repeat",
              "decimals_entry", "bytes"});
      // Numbers of more than one byte are stored with the high byte first: field 258 gives the
      // bytes 1 and 2.
      put_be16(e + SE_FIELD_NO, static_cast<uint16_t>(n.key("field").integer(0, 65535)));
      put_field_text(e, SE_APP, o("app"), 4);
      put_byte(e, SE_FILE, o("file"), 0, 99);
      put_byte(e, SE_BUFFER, o("buffer"), 0, 255);
      e[SE_SOURCE] = static_cast<uint8_t>(n.key("source").letter("VD"));
      e[SE_WIDTH] = static_cast<uint8_t>(n.key("width").integer(0, SCFM_WIDTH_MAX));
      e[SE_VALUE_TYPE] = static_cast<uint8_t>(n.key("value_type").letter("DFIJLTYC"));
      put_byte(e, SE_DECIMALS, o("decimals"), 0, 255);
      put_letter(e, SE_ROUNDING, o("rounding"));
      put_letter(e, SE_ENTRY_ATTR, o("entry_attr"));
      put_letter(e, SE_ENTRY_CLASS, o("entry_class"));
      put_letter(e, SE_DISPLAY, o("display"));
      put_letter(e, SE_JUSTIFY, o("justify"));
      // As with emphasis, a missing check stays zero and is distinct from a given false, which is
      // 'N'.
      if (auto c = o("check")) e[SE_CHECK] = c->boolean() ? 'Y' : 'N';
      if (auto rp = o("repeat")) put_be32(e + SE_REPEATS, rp->boolean() ? 1u : 0u);
      put_byte(e, SE_DEC_ENTRY, o("decimals_entry"), 0, SCFM_DECIMALS_ENTRIES);
      break;
    case SCFM_REPEAT: {
      n.only({"screen", "type", "row", "col", "extra", "positions", "bytes"});
      put_byte(e, SE_EXTRA_LINES, o("extra"), 0, 255);
      if (auto ps = o("positions")) {
        if (ps->size() > SE_PAIRS_PER_ENTRY)
          ps->error("one repeat entry holds at most 12 positions; continue in the next one");
        for (size_t i = 0; i < ps->size(); ++i) {
          Node p = ps->item(i);
          if (p.size() != 2) p.error("a position is [row, col]");
          // Each position takes two bytes, row then column: the one with i = 3 goes to offsets 6
          // and 7 from SE_PAIRS. Pairs not given stay zero.
          e[SE_PAIRS + 2 * i] = static_cast<uint8_t>(p.item(0).integer(0, 24));
          e[SE_PAIRS + 2 * i + 1] = static_cast<uint8_t>(p.item(1).integer(0, 79));
        }
      }
      break;
    }
    case SCFM_LOOKUP:
      n.only({"screen", "type", "row", "col", "key_field", "shown_field", "app", "file", "index", "right", "bytes"});
      put_be16(e + SL_KEY_FIELD, static_cast<uint16_t>(n.key("key_field").integer(0, 65535)));
      put_be16(e + SL_SHOWN_FIELD, static_cast<uint16_t>(n.key("shown_field").integer(0, 65535)));
      put_field_text(e, SL_APP, o("app"), 4);
      // Unlike in a field element, the file is required here and cannot be 0.
      e[SL_FILE] = static_cast<uint8_t>(n.key("file").integer(1, 99));
      put_byte(e, SL_INDEX, o("index"), 0, 99);
      if (auto rj = o("right")) e[SL_RIGHT] = rj->boolean() ? 'R' : ' ';
      break;
    default:
      // A type given by a number without a name has no members of its own; its contents can only
      // come through "bytes".
      n.only({"screen", "type", "row", "col", "bytes"});
      break;
  }
  // Done after the switch, so a raw byte replaces what a named member put at the same offset.
  if (auto bytes = o("bytes")) {
    for (const std::string& k : bytes->names()) {
      Node v = bytes->key(k);
      const size_t off = numbered_key(v, k, 8, SCFM_RECORD_SIZE, "an offset 8..35");
      if (v.json().is_number())
        e[off] = static_cast<uint8_t>(v.integer(0, 255));
      else
        put_bytes(e, off, v.text(SCFM_RECORD_SIZE - off));
    }
  }
  return entry;
}

// The program number is not part of the entry and is added here, for header records and elements
// alike.
Bytes stored(const ScreenFormatEntry& entry, int program) {
  Bytes r(SCFM_RECORD_SIZE, '\0');
  scfm_encode_record(entry, static_cast<uint8_t>(program), at(r, 0));
  return r;
}

}  // namespace

Bytes build_screens(const Node& s) {
  s.only({"programs"});
  Node programs = s.key("programs");
  std::map<int, std::vector<Bytes>> by_program;
  std::map<int, int> slots;
  for (size_t i = 0; i < programs.size(); ++i) {
    Node p = programs.item(i);
    p.only({"program", "slots", "entries"});
    // The upper limit also keeps the number a valid index into the array first below.
    int number = static_cast<int>(p.key("program").integer(0, SCFM_PROGRAMS - 1));
    if (by_program.count(number)) p.key("program").error("program " + std::to_string(number) + " is given twice");
    slots[number] = p.has("slots") ? static_cast<int>(p.key("slots").integer(0, 255)) : 0;
    Node entries = p.key("entries");
    std::vector<ScreenFormatEntry> list;
    for (size_t k = 0; k < entries.size(); ++k) list.push_back(format_entry(entries.item(k)));
    // Screens in ascending order, each screen's entries as given.
    std::stable_sort(list.begin(), list.end(), [](const ScreenFormatEntry& a, const ScreenFormatEntry& b) {
      return a.bytes[SE_SCREEN] < b.bytes[SE_SCREEN];
    });
    // The count in the header record includes that record itself and has to fit 16 bits.
    if (list.size() + 1 > 65535) entries.error("too many entries");
    std::vector<Bytes> recs;
    for (const ScreenFormatEntry& e : list) recs.push_back(stored(e, number));
    by_program[number] = recs;
  }
  std::vector<Bytes> recs;
  // Programs that are not given keep 0 here, which no real start can be, as records count from 1.
  std::array<uint32_t, SCFM_PROGRAMS> first{};
  for (auto& [number, list] : by_program) {
    ScreenFormatEntry head{};
    put_be16(head.bytes + SCFM_HEAD_ENTRY_COUNT, static_cast<uint16_t>(list.size() + 1));
    put_be16(head.bytes + SCFM_HEAD_SLOT_COUNT, static_cast<uint16_t>(slots[number]));
    // Taken before the header record is added, so it is that record's number. If program 3 has 4
    // entries and program 7 follows, they start at records 1 and 6.
    first[static_cast<size_t>(number)] = static_cast<uint32_t>(recs.size() + 1);
    recs.push_back(stored(head, number));
    for (Bytes& r : list) recs.push_back(r);
  }
  const auto base = static_cast<int32_t>(recs.size());
  // Rounds up, so a partly filled directory record is counted too: 20 programs at 9 to a record
  // would need 28 / 9 = 3 records.
  const int dir_records = (SCFM_PROGRAMS + SCFM_DIRECTORY_ENTRIES - 1) / SCFM_DIRECTORY_ENTRIES;
  Bytes file = header_record(SCFM_RECORD_SIZE, 0, base, base + dir_records, base);
  for (const Bytes& r : recs) file += r;
  for (int d = 0; d < dir_records; ++d) {
    Bytes r(SCFM_RECORD_SIZE, '\0');
    for (int k = 0; k < SCFM_DIRECTORY_ENTRIES; ++k) {
      int p = d * SCFM_DIRECTORY_ENTRIES + k;
      // Places after the last program in the final directory record stay zero.
      if (p < SCFM_PROGRAMS) put_be32(at(r, 4 * static_cast<size_t>(k)), first[static_cast<size_t>(p)]);
    }
    file += r;
  }
  return file;
}

}  // namespace tvadm::build
