// tvadm dump: the records of an installation file as JSON lines. Files are
// read through the system's own file services, and a data file's fields
// through its dictionary and fld_get, so that what is printed is what the
// module reads.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialogs/authorize.h"
#include "dialogs/messages.h"
#include "records/btree.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/paths.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/company.h"
#include "runtime/process.h"
#include "runtime/station.h"
#include "screen/help.h"
#include "screen/scfm.h"
#include "services/svc.h"
#include "shell/config_files.h"
#include "shell/startup.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/field_json.h"
#include "tools/field_names.h"
#include "tools/open_files.h"

namespace tvadm {

namespace {

using Bytes = std::string;

const uint8_t* u8(const Bytes& b, size_t offset = 0) {
  return static_cast<const uint8_t*>(static_cast<const void*>(b.data() + offset));
}

// A text field: up to its first NUL, at most n bytes.
std::string text_at(const Bytes& b, size_t offset, size_t n) {
  std::string t = b.substr(offset, n);
  if (size_t z = t.find('\0'); z != std::string::npos) t.resize(z);
  return bytes_to_utf8(t);
}

std::string hex(const Bytes& b, size_t offset, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = offset; i < offset + n && i < b.size(); ++i) {
    auto c = static_cast<uint8_t>(b[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void emit(const Json& j) {
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", line.c_str());
}

// A file open through the file services, closed when it goes.
class SysFile {
 public:
  ~SysFile() {
    if (handle_ >= 0) sys_close(handle_);
  }
  int16_t open(const std::string& name) {
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    return sys_open(buf.data(), OPEN_SHARED, &handle_);
  }
  // 0, or the read's result (SVC_SHORT at the end of the file).
  int16_t read(int32_t record, uint16_t length, Bytes* out) {
    out->assign(length, '\0');
    return sys_read(out->data(), record, length, handle_);
  }
  int16_t handle() const { return handle_; }

 private:
  int16_t handle_ = -1;
};

Json header_json(const Bytes& rec) {
  FileHeader h{};
  hdr_decode(u8(rec), &h);
  return Json{{"next_free", h.next_free},
              {"record_count", h.record_count},
              {"capacity", h.capacity},
              {"high_water", h.high_water}};
}

// Hands each record from first on to each_record until the end of the file;
// a record that cannot be read is shown as an error and ends the dump.
template <class F>
int each_record_from(SysFile& f, uint16_t record_length, int32_t first, F each_record) {
  Bytes rec;
  for (int32_t n = first;; ++n) {
    int16_t rc = f.read(n, record_length, &rec);
    if (rc == SVC_SHORT) return 0;
    if (rc != SVC_OK) {
      emit(Json{{"record", n}, {"error", rc}});
      return rc;
    }
    each_record(n, rec);
  }
}

// Prints record 0 as the header and hands each further record to each_record
// until the end of the file.
template <class F>
int dump_records(SysFile& f, uint16_t record_length, bool has_header, F each_record) {
  int32_t first = 0;
  if (has_header) {
    Bytes rec;
    if (int16_t rc = f.read(0, record_length, &rec); rc != SVC_OK) return rc;
    emit(Json{{"header", header_json(rec)}});
    first = 1;
  }
  return each_record_from(f, record_length, first, each_record);
}

// The records from 1 on that are not free (the free ones shown only with
// all), each to each_record.
template <class F>
int each_used_record(SysFile& f, uint16_t record_length, bool all, F each_record) {
  return each_record_from(f, record_length, 1, [&](int32_t n, const Bytes& rec) {
    if (bytes_all(rec.data(), FREE_MARK_SIZE, FREE_MARK)) {
      if (all) emit(Json{{"record", n}, {"free", true}});
      return;
    }
    each_record(n, rec);
  });
}

// ---- Configuration files ----------------------------------------------------

Json sequence_json(const Bytes& rec, int offset) { return text_at(rec, static_cast<size_t>(offset), SC_SEQ_SIZE); }
Json char_json(const Bytes& rec, int offset) { return bytes_to_utf8(rec.substr(static_cast<size_t>(offset), 1)); }

int dump_config(SysFile& f, bool all) {
  return dump_records(f, STATION_CONFIG_SIZE, false, [&](int32_t n, const Bytes& rec) {
    if (n == 0) return;
    Json j{{"record", n}, {"station", n - 1}, {"name", text_at(rec, SC_NAME, SC_SEQ_SIZE)}};
    std::string name = text_at(rec, SC_NAME, SC_SEQ_SIZE);
    if (!all && (name == "UNDEFINED" || name.find_first_not_of(' ') == std::string::npos)) {
      emit(j);
      return;
    }
    Json t;
    t["video_type"] = static_cast<uint8_t>(rec[SC_VIDEO_TYPE]);
    t["clear"] = sequence_json(rec, SC_CLEAR);
    Json attrs = Json::array();
    for (int i = 0; i < 7; ++i) attrs.push_back(sequence_json(rec, SC_ATTR_SEQ + i * SC_SEQ_SIZE));
    t["attributes"] = attrs;
    Json unused = Json::array();
    for (int i = 7; i < 10; ++i) unused.push_back(sequence_json(rec, SC_ATTR_SEQ + i * SC_SEQ_SIZE));
    t["unused"] = unused;
    static const char* const keys[] = {"up", "down", "left", "right", "f1", "f2", "f3", "f4", "f5",
                                       "f6", "f7", "f8", "f9", "delete", "backspace", "escape"};
    Json k;
    for (int i = 0; i < 16; ++i) k[keys[i]] = sequence_json(rec, SC_KEY_SEQ + i * SC_SEQ_SIZE);
    t["keys"] = k;
    t["fill"] = char_json(rec, SC_FILL_CHAR);
    t["vline"] = char_json(rec, SC_VLINE);
    t["hline"] = char_json(rec, SC_HLINE);
    t["top_left"] = char_json(rec, SC_TOP_LEFT);
    t["top_right"] = char_json(rec, SC_TOP_RIGHT);
    t["bottom_right"] = char_json(rec, SC_BOTTOM_RIGHT);
    t["bottom_left"] = char_json(rec, SC_BOTTOM_LEFT);
    t["cursor"] = Json{{"prefix", sequence_json(rec, SC_CUR_PREFIX)},
                       {"separator", sequence_json(rec, SC_CUR_SEPARATOR)},
                       {"suffix", sequence_json(rec, SC_CUR_SUFFIX)},
                       {"row_offset", static_cast<uint8_t>(rec[SC_ROW_OFFSET])},
                       {"col_offset", static_cast<uint8_t>(rec[SC_COL_OFFSET])},
                       {"row_first", rec[SC_ROW_FIRST] == 'Y'},
                       {"encoding", static_cast<uint8_t>(rec[SC_COORD_ENCODING])}};
    j["terminal"] = t;
    j["working_date"] = text_at(rec, SC_WORKING_DATE, 9);
    j["last_date"] = text_at(rec, SC_LAST_DATE, 9);
    emit(j);
  });
}

int dump_app_table(SysFile& f) {
  return dump_records(f, APP_RECORD_SIZE, true, [](int32_t n, const Bytes& rec) {
    Json companies = Json::array();
    for (int s = 0; s < STATION_COUNT; ++s) companies.push_back(text_at(rec, AR_COMPANIES + 3 * static_cast<size_t>(s), 3));
    emit(Json{{"record", n}, {"app", text_at(rec, AR_APP_ID, 5)}, {"companies", companies}});
  });
}

int dump_path_table(SysFile& f) {
  return dump_records(f, PATH_RECORD_SIZE, true, [](int32_t n, const Bytes& rec) {
    emit(Json{{"record", n}, {"path", text_at(rec, 0, PATH_RECORD_SIZE)}});
  });
}

int dump_company(SysFile& f) {
  return dump_records(f, DATA_SET_RECORD_SIZE, false, [](int32_t n, const Bytes& rec) {
    if (n == 0) {
      emit(Json{{"record", 0},
                {"code", text_at(rec, CR_CODE, 3)},
                {"name", text_at(rec, CR_NAME, CR_TITLE - CR_NAME)},
                {"title", text_at(rec, CR_TITLE, CR_SETTING - CR_TITLE)},
                {"setting", bytes_to_utf8(rec.substr(CR_SETTING, 1))}});
    } else if (n == 1) {
      Json p = Json::object();
      for (int i = 0; i < DS_PROGRAM_COUNT; ++i)
        if (rec[static_cast<size_t>(i)] != 0) p[std::to_string(i)] = static_cast<uint8_t>(rec[static_cast<size_t>(i)]);
      emit(Json{{"record", 1}, {"program_paths", p}});
    } else if (n == 2) {
      Json a = Json::object();
      for (int i = 0; i < DS_AUTHORIZATION_COUNT; ++i)
        if (uint16_t v = get_be16(u8(rec, 2 * static_cast<size_t>(i))); v != 0) a[std::to_string(i)] = v;
      emit(Json{{"record", 2}, {"authorizations", a}});
    } else {
      emit(Json{{"record", n}, {"bytes", hex(rec, 0, rec.size())}});
    }
  });
}

int dump_messages(SysFile& f, bool all) {
  return dump_records(f, MESSAGE_RECORD_SIZE, true, [&](int32_t n, const Bytes& rec) {
    if (!all && rec.find_first_not_of('\0') == std::string::npos) return;
    MessageRecord m{};
    msg_decode(u8(rec), &m);
    emit(Json{{"record", n},
              {"severity", bytes_to_utf8(std::string(1, m.severity))},
              {"display", bytes_to_utf8(std::string(1, m.display))},
              {"line_count", m.line_count},
              {"text", bytes_to_utf8(m.text)},
              {"next_record", m.next_record}});
  });
}

int dump_dictionary(SysFile& f) {
  Bytes rec;
  if (int16_t rc = f.read(0, DICT_RECORD_SIZE, &rec); rc != SVC_OK) return rc;
  FileHeader h{};
  hdr_decode(u8(rec), &h);
  return dump_records(f, DICT_RECORD_SIZE, true, [&](int32_t n, const Bytes& r) {
    if (n == h.high_water) {
      emit(Json{{"record", n}, {"trailer", true}, {"work_path", static_cast<uint8_t>(r[DICT_TRAILER_PATH_ENTRY])}});
      return;
    }
    const int number = static_cast<uint8_t>(r[DFR_FILE_NUMBER]);
    const int group = static_cast<uint8_t>(r[DFR_GROUP]);
    if (group == 0) {
      Json ix = Json::array();
      for (int k = 0; k < INDEX_REF_COUNT; ++k) {
        auto file = static_cast<uint8_t>(r[DFR_INDEXES + 2 * static_cast<size_t>(k)]);
        if (file == 0 || file == 0xFF) break;
        ix.push_back(Json{{"file", file}, {"upkeep", bytes_to_utf8(r.substr(DFR_INDEXES + 2 * static_cast<size_t>(k) + 1, 1))}});
      }
      emit(Json{{"record", n},
                {"file", number},
                {"name", text_at(r, DFR_NAME, DFR_NAME_SIZE)},
                {"record_length", get_be16(u8(r, DFR_RECORD_LENGTH))},
                {"field_count", get_be16(u8(r, DFR_FIELD_COUNT))},
                {"saved_size", get_be16(u8(r, DFR_SAVED_SIZE))},
                {"path", static_cast<uint8_t>(r[DFR_PATH_ENTRY])},
                {"kind", bytes_to_utf8(r.substr(DFR_KIND, 1))},
                {"indexes", ix}});
      return;
    }
    Json fields = Json::array();
    int entries = std::min<int>(get_be16(u8(r, DFLD_ENTRY_COUNT)), DFLD_MAX_ENTRIES);
    for (int i = 0; i < entries; ++i) {
      const size_t e = DFLD_ENTRIES + static_cast<size_t>(i) * FIELD_ENTRY_SIZE;
      fields.push_back(Json{{"number", get_be16(u8(r, e + FE_NUMBER))},
                            {"key", bytes_to_utf8(r.substr(e + FE_KEY_CODE, 1))},
                            {"type", bytes_to_utf8(r.substr(e + FE_TYPE, 1))},
                            {"length", static_cast<uint8_t>(r[e + FE_LENGTH])}});
    }
    emit(Json{{"record", n}, {"file", number}, {"group", group}, {"continues", r[DFLD_CONTINUES] != 0}, {"fields", fields}});
  });
}

// ---- Screen formats ---------------------------------------------------------
//
// A format record is shown in the members of the screens source (the
// names format_record of tvadm build accepts); every byte 8..35 that those
// members do not give goes into "bytes", so that building what is shown
// writes the same record again.

class EntryWriter {
 public:
  explicit EntryWriter(const Bytes& r) : r_(r) {}
  uint8_t at(size_t offset) const { return static_cast<uint8_t>(r_[offset]); }
  // A byte as a number in lo..hi; outside it (or 0, the default) left to "bytes".
  void number(const char* name, size_t offset, int lo, int hi) {
    const int v = at(offset);
    if (v != 0 && v >= lo && v <= hi) set(name, v, offset, 1);
  }
  void letter(const char* name, size_t offset) {
    if (at(offset) != 0) set(name, bytes_to_utf8(r_.substr(offset, 1)), offset, 1);
  }
  // A flag stored as one of two letters.
  void flag(const char* name, size_t offset, char yes, char no) {
    if (at(offset) == static_cast<uint8_t>(yes)) set(name, true, offset, 1);
    else if (at(offset) == static_cast<uint8_t>(no)) set(name, false, offset, 1);
  }
  // A text of at most max bytes, up to its first NUL.
  void text(const char* name, size_t offset, size_t max) {
    size_t n = 0;
    while (n < max && r_[offset + n] != '\0') ++n;
    if (n > 0) set(name, bytes_to_utf8(r_.substr(offset, n)), offset, n);
  }
  void word(const char* name, size_t offset) { set(name, get_be16(u8(r_, offset)), offset, 2); }
  void set(const char* name, Json value, size_t offset, size_t n) {
    j_[name] = std::move(value);
    for (size_t i = offset; i < offset + n; ++i) given_[i] = true;
  }
  Json& json() { return j_; }
  Json finish() {
    Json bytes = Json::object();
    for (size_t i = 8; i < SCFM_RECORD_SIZE; ++i)
      if (!given_[i] && r_[i] != '\0') bytes[std::to_string(i)] = at(i);
    if (!bytes.empty()) j_["bytes"] = bytes;
    return j_;
  }

 private:
  const Bytes& r_;
  Json j_ = Json::object();
  bool given_[SCFM_RECORD_SIZE] = {};
};

Json screen_entry_json(const Bytes& r) {
  static const char* const kTypes[] = {"body", "text", "line", "field", "rule", "repeat", "lookup"};
  EntryWriter w(r);
  const int type = w.at(3);
  Json& j = w.json();
  j["screen"] = w.at(2);
  j["type"] = type < 7 ? Json(kTypes[type]) : Json(type);
  j["row"] = w.at(4);
  j["col"] = w.at(5);
  switch (type) {
    case 0:
      w.number("bottom", 13, 0, 24);
      w.number("right", 14, 0, 79);
      break;
    case 1:
      w.flag("emphasis", 8, 'H', ' ');
      w.text("text", 10, 25);
      break;
    case 2:
      w.flag("emphasis", 8, 'H', ' ');
      if (w.at(9) != 0) w.set("step", static_cast<int8_t>(w.at(9)), 9, 1);
      w.number("end_row", 10, 0, 24);
      w.number("end_col", 11, 0, 79);
      w.text("text", 12, 22);
      w.number("width", 34, 0, 80);
      break;
    case 3: {
      w.word("field", 8);
      w.text("app", 10, 4);
      w.number("file", 15, 0, 99);
      w.number("buffer", 16, 0, 255);
      // Members the source must give: a stored value they cannot hold is
      // given again in "bytes", which build applies last.
      const char source = static_cast<char>(w.at(17));
      w.set("source", std::string(1, source == 'D' ? 'D' : 'V'), 17, source == 'V' || source == 'D' ? 1 : 0);
      const int width = w.at(18);
      w.set("width", width > 80 ? 80 : width, 18, width > 80 ? 0 : 1);
      const char vt = static_cast<char>(w.at(19));
      const bool known = vt != '\0' && std::strchr("DFIJLTYC", vt) != nullptr;
      w.set("value_type", std::string(1, known ? vt : 'T'), 19, known ? 1 : 0);
      w.number("decimals", 20, 0, 255);
      w.letter("rounding", 21);
      w.letter("entry_attr", 22);
      w.letter("entry_class", 23);
      w.letter("display", 24);
      w.letter("justify", 25);
      w.flag("check", 26, 'Y', 'N');
      if (get_be32(u8(r, 28)) == 1) w.set("repeat", true, 28, 4);
      w.number("decimals_entry", 32, 0, 8);
      break;
    }
    case 5: {
      w.number("extra", 8, 0, 255);
      size_t last = 0;  // pairs up to the last one that is not (0, 0)
      for (size_t i = 0; i < 12; ++i)
        if (w.at(9 + 2 * i) != 0 || w.at(10 + 2 * i) != 0) last = i + 1;
      bool fits = true;
      for (size_t i = 0; i < last; ++i) fits = fits && w.at(9 + 2 * i) <= 24 && w.at(10 + 2 * i) <= 79;
      if (last > 0 && fits) {
        Json ps = Json::array();
        for (size_t i = 0; i < last; ++i) ps.push_back(Json::array({w.at(9 + 2 * i), w.at(10 + 2 * i)}));
        w.set("positions", ps, 9, 2 * last);
      }
      break;
    }
    case 6: {
      w.word("key_field", 8);
      w.word("shown_field", 10);
      w.text("app", 12, 4);
      const int file = w.at(17);
      w.set("file", file >= 1 && file <= 99 ? file : 1, 17, file >= 1 && file <= 99 ? 1 : 0);
      w.number("index", 18, 0, 99);
      w.flag("right", 19, 'R', ' ');
      break;
    }
    default:
      break;
  }
  return w.finish();
}

// With as_source, the whole file as one screens source that tvadm build
// reads back; otherwise one line per record.
int dump_screens(SysFile& f, bool as_source) {
  Bytes rec;
  if (int16_t rc = f.read(0, SCFM_RECORD_SIZE, &rec); rc != SVC_OK) return rc;
  FileHeader h{};
  hdr_decode(u8(rec), &h);
  if (as_source) {
    Json programs = Json::array();
    const int rc = each_record_from(f, SCFM_RECORD_SIZE, 1, [&](int32_t n, const Bytes& r) {
      if (n > h.high_water) return;
      if (r[2] == 0) {
        programs.push_back(Json{{"program", static_cast<uint8_t>(r[0])},
                                {"slots", get_be16(u8(r, 10))},
                                {"entries", Json::array()}});
      } else if (!programs.empty()) {
        programs.back()["entries"].push_back(screen_entry_json(r));
      }
    });
    if (rc != 0) return rc;
    // One entry a line, as the sources are written by hand.
    auto line = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string text = "{\"programs\": [";
    for (size_t p = 0; p < programs.size(); ++p) {
      const Json& pj = programs[p];
      text += p == 0 ? "\n" : ",\n";
      text += "  {\"program\": " + line(pj["program"]) + ", \"slots\": " + line(pj["slots"]) + ", \"entries\": [";
      const Json& es = pj["entries"];
      for (size_t k = 0; k < es.size(); ++k) text += (k == 0 ? "\n    " : ",\n    ") + line(es[k]);
      text += "\n  ]}";
    }
    text += "\n]}";
    std::printf("%s\n", text.c_str());
    return 0;
  }
  return dump_records(f, SCFM_RECORD_SIZE, true, [&](int32_t n, const Bytes& r) {
    if (n > h.high_water) {
      Json d = Json::array();
      for (int k = 0; k < SCFM_DIRECTORY_ENTRIES; ++k) d.push_back(get_be32(u8(r, 4 * static_cast<size_t>(k))));
      emit(Json{{"record", n}, {"directory", d}});
    } else if (r[2] == 0) {
      emit(Json{{"record", n},
                {"program", static_cast<uint8_t>(r[0])},
                {"records", get_be16(u8(r, 8))},
                {"slots", get_be16(u8(r, 10))}});
    } else {
      emit(Json{{"record", n}, {"program", static_cast<uint8_t>(r[0])}, {"entry", screen_entry_json(r)}});
    }
  });
}

int dump_help(SysFile& f) {
  return dump_records(f, HELP_RECORD_SIZE, true, [](int32_t n, const Bytes& r) {
    emit(Json{{"record", n},
              {"program", static_cast<uint8_t>(r[0])},
              {"section", static_cast<uint8_t>(r[1])},
              {"letter", bytes_to_utf8(r.substr(2, 1))},
              {"number", get_be16(u8(r, 4))},
              {"line", static_cast<uint8_t>(r[6])},
              {"lines", static_cast<uint8_t>(r[7])},
              {"text", text_at(r, HR_TEXT, HR_TEXT_SIZE)}});
  });
}

int dump_raw(SysFile& f, uint16_t record_length) {
  return dump_records(f, record_length, record_length >= FILE_HEADER_SIZE, [](int32_t n, const Bytes& r) {
    emit(Json{{"record", n}, {"bytes", hex(r, 0, r.size())}});
  });
}

// ---- Data and index files --------------------------------------------------------

// What the dictionary says of one file.
struct DictEntry {
  uint16_t record_length = 0;
  char kind = 0;
  uint8_t path = 0;
};

std::optional<DictEntry> dict_entry(const std::string& dictionary, int file) {
  SysFile f;
  if (f.open(dictionary) != SVC_OK) return std::nullopt;
  Bytes rec;
  if (f.read(0, DICT_RECORD_SIZE, &rec) != SVC_OK) return std::nullopt;
  FileHeader h{};
  hdr_decode(u8(rec), &h);
  for (int32_t n = 1; n < h.high_water; ++n) {
    if (f.read(n, DICT_RECORD_SIZE, &rec) != SVC_OK) return std::nullopt;
    if (static_cast<uint8_t>(rec[DFR_FILE_NUMBER]) == file && rec[DFR_GROUP] == 0)
      return DictEntry{get_be16(u8(rec, DFR_RECORD_LENGTH)), rec[DFR_KIND], static_cast<uint8_t>(rec[DFR_PATH_ENTRY])};
  }
  return std::nullopt;
}

// The directory of a path-table entry, read as path_get reads it but without
// its reports (tvadm says what is wrong on standard error).
std::optional<std::string> path_entry(uint8_t index) {
  SysFile f;
  if (f.open(std::string(env_dir("AUSER")) + PATH_TABLE_NAME) != SVC_OK) return std::nullopt;
  Bytes rec;
  if (f.read(0, PATH_RECORD_SIZE, &rec) != SVC_OK) return std::nullopt;
  FileHeader h{};
  hdr_decode(u8(rec), &h);
  if (index == 0 || index > h.high_water) return std::nullopt;
  if (f.read(index, PATH_RECORD_SIZE, &rec) != SVC_OK) return std::nullopt;
  return text_at(rec, 0, PATH_RECORD_SIZE - 1);
}

}  // namespace

std::string installed_file_path(const FileRef& ref, int number) {
  const auto entry = dict_entry(dictionary_name(ref), number);
  const auto dir = entry ? path_entry(entry->path) : std::nullopt;
  return dir ? *dir + file_name(ref, number) : "";
}

namespace {

// How a data file's fields are shown: by number and as stored unless a
// names table or dates are asked for.
struct FieldView {
  const FieldNames* names[3] = {nullptr, nullptr, nullptr};  // by group
  bool dates = false;
  Json group(int16_t handle, uint8_t group_number) const {
    if (names[group_number] == nullptr && !dates) return group_json(handle, group_number);
    return readable_group_json(handle, group_number, names[group_number], dates);
  }
};

int dump_data(SysFile& source, int16_t handle, bool all, const FieldView& view) {
  const FileEntry& fe = open_files[handle];
  Bytes rec;
  if (int16_t rc = source.read(0, fe.record_length, &rec); rc != SVC_OK) return rc;
  emit(Json{{"header", header_json(rec)}});
  auto load = [&](uint8_t group, const Bytes& r) {
    // The record is read into the file's buffer, wherever the group's first
    // field lies in it.
    if (fld_find(group, 0, handle) == nullptr) return false;
    std::memcpy(rec_buffer(handle), r.data(), fe.record_length);
    return true;
  };
  if (load(1, rec)) emit(Json{{"record", 0}, {"group", 1}, {"fields", view.group(handle, 1)}});
  return each_used_record(source, fe.record_length, all, [&](int32_t n, const Bytes& r) {
    if (!load(2, r)) {
      emit(Json{{"record", n}, {"bytes", hex(r, 0, r.size())}});
      return;
    }
    emit(Json{{"record", n}, {"fields", view.group(handle, 2)}});
  });
}

int dump_index(SysFile& f, uint16_t node_length, bool all) {
  Bytes rec;
  if (int16_t rc = f.read(0, node_length, &rec); rc != SVC_OK) return rc;
  Json h = header_json(rec);
  h["root"] = static_cast<int32_t>(get_be32(u8(rec, IH_ROOT)));
  h["height"] = static_cast<int16_t>(get_be16(u8(rec, IH_HEIGHT)));
  const uint16_t key_length = get_be16(u8(rec, IH_KEY_LENGTH));
  h["key_length"] = key_length;
  h["max_keys"] = get_be16(u8(rec, IH_MAX_KEYS));
  h["max_height"] = get_be16(u8(rec, IH_MAX_HEIGHT));
  h["damaged"] = bytes_to_utf8(rec.substr(IH_DAMAGED, 1));
  emit(Json{{"header", h}});
  const size_t entry = static_cast<size_t>(key_length) + NODE_CHILD_SIZE;
  return each_used_record(f, node_length, all, [&](int32_t n, const Bytes& node) {
    const uint16_t count = get_be16(u8(node, NODE_COUNT));
    Json keys = Json::array();
    Json children = Json::array();
    children.push_back(get_be32(u8(node, NODE_CHILD0)));
    for (size_t i = 0; i < count; ++i) {
      const size_t at = NODE_ENTRIES + i * entry;
      if (at + entry > node.size()) break;  // a count beyond the node: shown as far as it goes
      keys.push_back(hex(node, at, key_length));
      children.push_back(get_be32(u8(node, at + key_length)));
    }
    emit(Json{{"record", n}, {"count", count}, {"keys", keys}, {"children", children}});
  });
}

// A data or index file through the installation: the dictionary says what
// it is; a data file is opened by the system's dictionary code so that its
// fields are decoded by fld_get. file_path, when given, is read instead of
// the installation's copy.
int dump_app_file(const FileRef& ref, const std::string& file_path, bool all, const FieldView& view) {
  const std::string dictionary = dictionary_name(ref);
  auto entry = dict_entry(dictionary, ref.file);
  if (!entry) return fail("dump", "file " + std::to_string(ref.file) + " is not in the dictionary " + dictionary);
  auto dir = path_entry(entry->path);
  if (!dir) return fail("dump", "path entry " + std::to_string(entry->path) + " of file " + std::to_string(ref.file) +
                                    " is not in " + env_dir("AUSER") + PATH_TABLE_NAME);
  const std::string installed = *dir + file_name(ref, ref.file);
  SysFile f;
  const std::string path = file_path.empty() ? installed : file_path;
  if (int16_t rc = f.open(path); rc != SVC_OK) return fail("dump", "cannot open " + path + ": " + open_failure_text(rc));
  // Record 0 is decoded as the header of its kind: it must hold one.
  const uint16_t least = entry->kind != KIND_DATA ? INDEX_HEADER_SIZE : FILE_HEADER_SIZE;
  if (entry->record_length < least)
    return fail("dump", "the dictionary gives file " + std::to_string(ref.file) + " records of " +
                            std::to_string(entry->record_length) + " bytes, less than its " + std::to_string(least) +
                            "-byte header");
  if (entry->kind != KIND_DATA) return dump_index(f, entry->record_length, all) == 0 ? 0 : 1;
  {
    SysFile probe;
    if (int16_t rc = probe.open(installed); rc != SVC_OK)
      return fail("dump", "cannot open " + installed + ": " + open_failure_text(rc));
  }
  int16_t handle = -1;
  FileRequest requests[] = {{static_cast<int16_t>(-ref.file), 0, OPEN_SHARED, &handle}, {0, 0, 0, nullptr}};
  if (open_through_dictionary(ref.app.c_str(), ref.company.c_str(), requests) != 0 || handle < 0)
    return fail("dump", "the dictionary " + dictionary + " does not open file " + std::to_string(ref.file));
  return dump_data(f, handle, all, view) == 0 ? 0 : 1;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int dump_command(const Args& args) {
  const bool all = args.has("all");
  if (args.positional.size() > 1) return usage_error("dump", "names one FILE");
  FieldView view;
  view.dates = args.has("dates");
  FieldNames names[3];
  // The names of ref's file, when asked for; false after the message.
  auto with_names = [&](const FileRef& ref) {
    if (!args.has("names")) return true;
    for (int group : {1, 2}) {
      if (std::string why = load_field_names(ref, group, &names[group]); !why.empty()) {
        fail("dump", why);
        return false;
      }
      view.names[group] = &names[group];
    }
    return true;
  };
  if (args.positional.empty()) {
    auto ref = file_ref("dump", args);
    if (!ref) return EXIT_USAGE;
    if (!with_names(*ref)) return 1;
    return dump_app_file(*ref, "", all, view);
  }
  const std::string path = args.positional[0];
  const size_t slash = path.find_last_of("/\\");
  const std::string base = upper(slash == std::string::npos ? path : path.substr(slash + 1));
  auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return base.size() >= n && base.compare(base.size() - n, n, tail) == 0;
  };

  // A data or index file named by its own name: through the installation.
  if (base.size() == 12 && ends(".DAT") && digits(base.substr(6, 2)) && !ends("FR.DAT") && !ends("DS.DAT")) {
    FileRef ref{base.substr(0, 4), base.substr(4, 2), static_cast<int>(parse_number(base.substr(6, 2), 0, 99).value_or(0))};
    const std::string dictionary = dictionary_name(ref);
    if (ref.file >= 1 && dict_entry(dictionary, ref.file)) {
      if (!with_names(ref)) return 1;
      return dump_app_file(ref, path, all, view);
    }
  }

  SysFile f;
  if (int16_t rc = f.open(path); rc != SVC_OK) return fail("dump", "cannot open " + path + ": " + open_failure_text(rc));
  int rc = 0;
  if (base == "UTCONFIG.DAT") {
    rc = dump_config(f, all);
  } else if (base == APP_TABLE_NAME) {
    rc = dump_app_table(f);
  } else if (base == PATH_TABLE_NAME) {
    rc = dump_path_table(f);
  } else if (base == MESSAGE_FILE_NAME) {
    rc = dump_messages(f, all);
  } else if (base.size() == 12 && ends("DS.DAT")) {
    rc = dump_company(f);
  } else if (base.size() == 12 && ends("FR.DAT")) {
    rc = dump_dictionary(f);
  } else if (base.size() == 12 && ends("SCFM.DAT")) {
    rc = dump_screens(f, args.has("source"));
  } else if (base.size() == 12 && ends("HELP.DAT")) {
    rc = dump_help(f);
  } else if (args.has("record-length")) {
    const auto length = number_option("dump", args, "record-length", 1, 65535);
    if (!length) return EXIT_USAGE;
    rc = dump_raw(f, static_cast<uint16_t>(*length));
  } else {
    return usage_error("dump", "cannot tell what kind of file " + path +
                                   " is; name a data or index file with --install, or give --record-length");
  }
  if (rc != 0) return fail("dump", "cannot read " + path + ": " + result_text(static_cast<int16_t>(rc)));
  return 0;
}

}  // namespace tvadm
