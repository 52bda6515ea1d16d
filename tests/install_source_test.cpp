// The documented installation source: the example of docs/install-source.md
// is extracted from the page and built with tvadm, and what it writes is
// compared byte for byte with the stated layouts. Faulty sources write
// nothing and say where they are wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/record_ops.h"
#include "records/testsupport_runtime.h"
#include "runtime/program_block.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "services/heap.h"
#include "shell/program.h"
#include "tests/process.h"

namespace {

using Bytes = std::string;

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
Bytes header(size_t size, uint32_t next_free, uint32_t count, uint32_t capacity, uint32_t high) {
  Bytes r(size, '\0');
  put32(r, 0, next_free);
  put32(r, 4, count);
  put32(r, 8, capacity);
  put32(r, 12, high);
  return r;
}
Bytes text_at(size_t size, size_t at, const std::string& text, Bytes r = "") {
  if (r.empty()) r = Bytes(size, '\0');
  r.replace(at, text.size(), text);
  return r;
}

std::string hex_diff(const Bytes& got, const Bytes& want) {
  std::ostringstream out;
  out << "size " << got.size() << " want " << want.size();
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      out << "; first difference at byte " << i << ": " << int(static_cast<uint8_t>(got[i])) << " want "
          << int(static_cast<uint8_t>(want[i]));
      break;
    }
  }
  return out.str();
}

// The ```json NAME blocks of the page, by name.
std::map<std::string, std::string> doc_example() {
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/docs/install-source.md");
  std::map<std::string, std::string> files;
  std::string line, name, body;
  bool inside = false;
  const std::string open = "```json ";
  while (std::getline(in, line)) {
    if (!inside && line.size() > open.size() && line.compare(0, open.size(), open) == 0 &&
        line.find(' ', open.size()) == std::string::npos) {
      inside = true;
      name = line.substr(open.size());
      body.clear();
    } else if (inside && line == "```") {
      inside = false;
      files[name] = body;
    } else if (inside) {
      body += line + "\n";
    }
  }
  return files;
}

class InstallSource : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir("source");
    ASSERT_FALSE(base.empty());
    files = doc_example();
    ASSERT_EQ(files.size(), 5u)
        << "the page's example has installation.json, messages.json, files.json, screens.json, help.json";
  }
  ProcessResult build(const std::map<std::string, std::string>& source, const std::string& dest) {
    const std::string dir = base + "/src-" + std::to_string(++builds);
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : source) write_file_text(dir + "/" + name, text);
    return tvadm({"build", dir, dest});
  }
  ProcessResult tvadm(const std::vector<std::string>& args, const std::string& input = "") {
    ProcessSetup setup;
    setup.argv = {TV_ADM_PATH};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.input = input;
    setup.cwd = base;
    return run_process(setup);
  }

  std::string base;
  std::map<std::string, std::string> files;
  int builds = 0;
};

TEST_F(InstallSource, TheDocumentedExampleBuildsByteForByte) {
  const std::string dest = base + "/inst";
  ProcessResult r = build(files, dest);
  ASSERT_EQ(r.status, 0) << r.output;
  auto file = [&](const std::string& name) { return read_file_text(dest + "/" + name); };

  // The dictionary: records in file-number and group order (the source lists
  // group 2 first), the trailer last and named by high_water.
  Bytes fr = header(148, 5, 4, 4, 4);
  Bytes r1(148, '\0');
  r1[0] = 2;
  put16(r1, 2, 16);
  r1.replace(4, 9, "EMPLOYEES");
  put16(r1, 20, 4);
  put16(r1, 24, 6);
  r1[28] = 2;
  r1[31] = 'M';
  Bytes r2(148, '\0');
  r2[0] = 2;
  r2[1] = 1;
  put16(r2, 4, 200);
  r2[6] = ' ';
  r2[7] = 'T';
  r2[8] = 16;
  put16(r2, 146, 1);
  Bytes r3(148, '\0');
  r3[0] = 2;
  r3[1] = 2;
  const struct {
    uint16_t number;
    char key, type;
    uint8_t length;
  } entries[] = {{201, 'P', 'T', 6}, {202, ' ', 'D', 8}, {203, ' ', 'I', 2}};
  for (size_t i = 0; i < 3; ++i) {
    put16(r3, 4 + 6 * i, entries[i].number);
    r3[6 + 6 * i] = entries[i].key;
    r3[7 + 6 * i] = entries[i].type;
    r3[8 + 6 * i] = static_cast<char>(entries[i].length);
  }
  put16(r3, 146, 3);
  Bytes trailer(148, '\0');
  trailer[0] = trailer[1] = '\xFF';
  trailer[28] = 1;
  const Bytes want_fr = fr + r1 + r2 + r3 + trailer;
  EXPECT_EQ(file("TVPR01FR.DAT"), want_fr) << hex_diff(file("TVPR01FR.DAT"), want_fr);

  // The data file: the header, then every record up to the capacity free.
  const Bytes want_data = header(16, 1, 0, 3, 0) + Bytes(48, '\xFF');
  EXPECT_EQ(file("data/TVPR0102.DAT"), want_data) << hex_diff(file("data/TVPR0102.DAT"), want_data);

  // The path table, with the installation's own directory.
  const Bytes want_paths =
      header(52, 3, 2, 2, 2) + text_at(52, 0, dest + "/") + text_at(52, 0, dest + "/data/");
  EXPECT_EQ(file("UTPATHTB.DAT"), want_paths) << hex_diff(file("UTPATHTB.DAT"), want_paths);

  // Messages at their numbers; message 3's second line after the highest.
  auto msg = [](char severity, char display, uint8_t lines, const std::string& text, uint32_t next) {
    Bytes m(68, '\0');
    m[0] = severity;
    m[1] = display;
    m[2] = static_cast<char>(lines);
    m.replace(3, text.size(), text);
    put32(m, 64, next);
    return m;
  };
  Bytes want_msg = header(68, 64, 4, 63, 63);
  for (int n = 1; n <= 63; ++n) {
    if (n == 1)
      want_msg += msg('E', 'L', 1, "File or path not found.", 0);
    else if (n == 3)
      want_msg += msg('E', 'W', 2, "The file %s cannot be used.", 63);
    else if (n == 62)
      want_msg += msg('W', 'L', 1, "Please answer Y or N.", 0);
    else if (n == 63)
      want_msg += msg('E', 'W', 2, "Ask the administrator.", 0);
    else
      want_msg += Bytes(68, '\0');
  }
  EXPECT_EQ(file("UTMESSAG.DAT"), want_msg) << hex_diff(file("UTMESSAG.DAT"), want_msg);

  // The application table: every station works under company 01.
  Bytes app = text_at(128, 0, "TVPR");
  for (int s = 0; s < 32; ++s) app.replace(5 + 3 * static_cast<size_t>(s), 2, "01");
  const Bytes want_apps = header(128, 2, 1, 1, 1) + app;
  EXPECT_EQ(file("UTAPPLTB.DAT"), want_apps) << hex_diff(file("UTAPPLTB.DAT"), want_apps);

  // The company data set.
  Bytes co = text_at(216, 3, "Example Payroll Co.", text_at(216, 0, "01"));
  co = text_at(216, 189, "EXAMPLE PAYROLL", co);
  co[213] = 'N';
  Bytes paths(216, '\0');
  paths[15] = 1;
  Bytes codes(216, '\0');
  put16(codes, 30, 7);
  const Bytes want_ds = co + paths + codes;
  EXPECT_EQ(file("TVPR01DS.DAT"), want_ds) << hex_diff(file("TVPR01DS.DAT"), want_ds);

  // Stations: record 0 empty, station 0 in record 1, the others undefined.
  const Bytes config = file("UTCONFIG.DAT");
  ASSERT_EQ(config.size(), 33u * 810);
  EXPECT_EQ(config.substr(0, 810), Bytes(810, '\0'));
  const Bytes st0 = config.substr(810, 810);
  EXPECT_EQ(st0.substr(0, 25), text_at(25, 0, "FRONT DESK"));
  EXPECT_EQ(st0.substr(786, 18), text_at(18, 0, "06/15/95", text_at(18, 9, "06/15/95")));
  EXPECT_EQ(st0.substr(300, 25), text_at(25, 0, "\x1b[A"));  // the shipped xterm's up key
  EXPECT_EQ(st0[807], 0);
  for (int s = 1; s < 32; ++s) EXPECT_EQ(config.substr(810 * (static_cast<size_t>(s) + 1), 25), text_at(25, 0, "UNDEFINED"));

  // A record added through the tool: texts as they are, numbers big-endian,
  // doubles little-endian.
  r = tvadm({"add", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"},
            "{\"201\": \"E00001\", \"202\": 1.5, \"203\": 40}\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes want_record = Bytes("E00001") + Bytes("\0\0\0\0\0\0\xF8\x3F", 8) + Bytes("\0\x28", 2);
  EXPECT_EQ(file("data/TVPR0102.DAT").substr(16, 16), want_record);

  // dump: the decoded header first, then the records as JSON lines.
  r = tvadm({"dump", dest + "/TVPR01FR.DAT"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
            R"({"header":{"next_free":5,"record_count":4,"capacity":4,"high_water":4}})");
  r = tvadm({"dump", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(R"({"record":1,)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(R"("201":"E00001")"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(R"("202":1.5)"), std::string::npos) << r.output;
}

TEST_F(InstallSource, TheDocumentedScreensAndHelpBuildByteForByteAndDumpBackAsTheirSource) {
  const std::string dest = base + "/screens";
  ProcessResult r = build(files, dest);
  ASSERT_EQ(r.status, 0) << r.output;
  auto entry = [](int screen, int type, int row, int col) {
    Bytes e(36, '\0');
    e[0] = 15;
    e[2] = static_cast<char>(screen);
    e[3] = static_cast<char>(type);
    e[4] = static_cast<char>(row);
    e[5] = static_cast<char>(col);
    return e;
  };
  Bytes head = entry(0, 0, 0, 0);
  put16(head, 8, 7);
  put16(head, 10, 2);
  Bytes body = entry(1, 0, 2, 0);
  body[13] = 20;
  body[14] = 79;
  Bytes title = text_at(36, 10, "Run Selection", entry(1, 1, 4, 10));
  title[8] = 'H';
  Bytes line = entry(1, 2, 5, 10);
  line[10] = 5;
  line[11] = 69;
  line[12] = '~';
  Bytes numbers = entry(1, 2, 7, 6);
  numbers[9] = '\xFF';
  numbers[10] = 8;
  numbers[12] = '1';
  numbers[34] = 2;
  Bytes date = entry(1, 3, 7, 40);
  put16(date, 8, 1);
  date.replace(17, 8, "V\x08J\0\0LID", 8);
  Bytes employee = entry(1, 3, 8, 40);
  put16(employee, 8, 2);
  employee.replace(17, 9, "V\x06T\0\0LMDL", 9);
  Bytes want = header(36, 0, 7, 20, 7) + head + body + title + line + numbers + date + employee;
  for (int d = 0; d < 13; ++d) {
    Bytes dir(36, '\0');
    if (d == 1) put32(dir, 4 * 7, 1);  // program 15: record B + 2, entry 7
    want += dir;
  }
  const Bytes scfm = read_file_text(dest + "/TVPRSCFM.DAT");
  EXPECT_EQ(scfm, want) << hex_diff(scfm, want);

  auto help_line = [](int number, const std::string& text) {
    Bytes h(70, '\0');
    h.replace(0, 6, "\x0f\x01" "F\0\0\x01", 6);
    h[6] = static_cast<char>(number);
    h[7] = 2;
    h.replace(8, text.size(), text);
    return h;
  };
  const Bytes want_help = header(70, 3, 2, 2, 2) + help_line(1, "The first pay date of the run.") +
                          help_line(2, "Pay records dated before it are left alone.");
  const Bytes help = read_file_text(dest + "/TVPRHELP.DAT");
  EXPECT_EQ(help, want_help) << hex_diff(help, want_help);

  // dump shows the entries in the source's terms, and what --source prints
  // builds the same file again.
  r = tvadm({"dump", dest + "/TVPRSCFM.DAT"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(R"({"record":5,"program":15,"entry":{"screen":1,"type":"line","row":7,"col":6,)"
                          R"("step":-1,"end_row":8,"text":"1","width":2}})"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(R"({"record":9,"directory":[0,0,0,0,0,0,0,1]})"), std::string::npos) << r.output;
  r = tvadm({"dump", "--source", dest + "/TVPRSCFM.DAT"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::map<std::string, std::string> again = files;
  again["screens.json"] = r.output;
  // A byte no member names comes back through "bytes".
  Bytes patched = scfm;
  patched[36 * 2 + 20] = 7;
  write_file_text(dest + "/TVPRSCFM.DAT", patched);
  ProcessResult odd = tvadm({"dump", "--source", dest + "/TVPRSCFM.DAT"});
  ASSERT_EQ(odd.status, 0) << odd.output;
  EXPECT_NE(odd.output.find(R"("bytes":{"20":7})"), std::string::npos) << odd.output;
  std::map<std::string, std::string> odd_source = files;
  odd_source["screens.json"] = odd.output;
  ASSERT_EQ(build(again, base + "/again").status, 0);
  EXPECT_EQ(read_file_text(base + "/again/TVPRSCFM.DAT"), scfm);
  ASSERT_EQ(build(odd_source, base + "/odd").status, 0);
  EXPECT_EQ(read_file_text(base + "/odd/TVPRSCFM.DAT"), patched);

  r = tvadm({"add", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"},
            "{\"201\": \"E00001\", \"202\": 1.5, \"203\": 40}\n");
  ASSERT_EQ(r.status, 0) << r.output;

  // The module reads what was built: program 15's entries and slots.
  FakePlatform fake;
  start_file_runtime(fake, true);
  fake.set_env("AFILES", (dest + "/").c_str());
  program_block.program_number = 15;
  scfm_reset(&screen_formats);
  EXPECT_EQ(scfm_load(), 0);
  EXPECT_EQ(screen_formats.entry_count, 7);
  EXPECT_EQ(screen_formats.slot_count, 2);
  ScreenFormatEntry* field = scfm_find(1, SCFM_FIELD);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->bytes[SE_ROW], 7);
  uint8_t* slot = nullptr;
  ASSERT_EQ(scfm_value_ptr('S', 1, 1, &slot), 0);
  const double day = 36526.0;
  std::memcpy(slot, &day, sizeof day);
  EXPECT_EQ(scfm_show_field(field, -1, 0), 0);
  EXPECT_EQ(std::string(scratch_text), "01.01.00");

  // A field of source "D" shows the record field of the open file.
  fake.set_env("AUSER", (dest + "/").c_str());
  int16_t handle = -1;
  FileRequest requests[] = {{2, 0, OPEN_SHARED, &handle}, {0, 0, 0, nullptr}};
  ASSERT_EQ(dict_open_files("TVPR", "01", requests), 0);
  int32_t number = 1;
  ASSERT_EQ(rec_op(2, &number, handle, REC_GET_NOWAIT), 0);
  struct Case {
    uint16_t field;
    char type;
    uint8_t width;
    const char* shown;
  } cases[] = {{201, 'T', 6, "E00001"}, {202, 'D', 8, "   1.50 "}, {203, 'I', 4, " 40 "}, {202, 'D', 3, "1.5"}};
  for (const Case& c : cases) {
    ScreenFormatEntry e{};
    e.bytes[SE_SCREEN] = 1;
    e.bytes[SE_TYPE] = SCFM_FIELD;
    e.bytes[SE_FIELD_NO] = static_cast<uint8_t>(c.field >> 8);
    e.bytes[SE_FIELD_NO + 1] = static_cast<uint8_t>(c.field);
    std::memcpy(e.bytes + SE_APP, "TVPR", 5);
    e.bytes[SE_FILE] = 2;
    e.bytes[SE_BUFFER] = 2;
    e.bytes[SE_SOURCE] = 'D';
    e.bytes[SE_WIDTH] = c.width;
    e.bytes[SE_VALUE_TYPE] = static_cast<uint8_t>(c.type);
    e.bytes[SE_DECIMALS] = 2;
    e.bytes[SE_ROUNDING] = 'N';
    e.bytes[SE_DISPLAY] = 'D';
    EXPECT_EQ(scfm_show_field(&e, -1, 0), 0) << c.field;
    EXPECT_EQ(std::string(scratch_text), c.shown) << c.field;
  }
  sys_close(handle);
  open_files_clear();
  unlock_all();
  scfm_reset(&screen_formats);
  mem_reset();
  plat_install(nullptr);
}

TEST_F(InstallSource, AFaultySourceIsNamedWhereItIsWrongAndWritesNothing) {
  struct Case {
    const char* file;
    std::string from;
    std::string to;
    const char* said;  // file, place and reason
  };
  // A layout of more bytes than 16 bits count.
  std::string wide = R"({"number": 203, "name": "HOURS", "type": "I"})";
  for (int k = 0; k < 260; ++k) wide += R"(, {"number": )" + std::to_string(300 + k) + R"(, "type": "T", "length": 254})";
  const Case cases[] = {
      {"files.json", R"({"number": 203, "name": "HOURS", "type": "I"})", wide,
       "files.json: /files/0: the record buffer (66062 bytes) does not fit the heap"},
      {"files.json", R"("capacity": 3,)", R"("capacity": 70000, "record_length": 32767,)",
       "files.json: /files/0/capacity: 70000 records of 32767 bytes do not fit a file of 2 GB"},
      {"files.json", R"("capacity": 3,)", R"("capacity": 1e300,)", "files.json: /files/0/capacity: 1e+300 is outside 0..1000000"},
      {"files.json", R"("capacity": 3,)", R"("capacity": 22e2222,)", "files.json: (top): number overflow parsing '22e2222'"},
      {"installation.json", R"("screens": "screens.json",)",
       R"("screens": {"programs": [{"program": 15, "entries": [)"
       R"({"screen": 1, "type": "line", "row": 5, "col": 1, "step": 18446744073709551615}]}]},)",
       "installation.json: /applications/0/screens/programs/0/entries/0/step: 18446744073709551615 is outside -128..127"},
      {"files.json", R"("type": "D"})", R"("type": "D", "length": 4})",
       "files.json: /files/0/groups/0/fields/1/length: a field of type D is 8 bytes long"},
      {"messages.json", R"({"number": 62,)", R"({"number": 1,)", "messages.json: /1/number: message 1 is given twice"},
      {"installation.json", R"("number": 0, "name")", R"("number": 32, "name")",
       "installation.json: /stations/0/number: 32 is outside 0..31"},
      {"files.json", R"("path": 2,)", R"("path": 3,)", "files.json: /files/0/path: path entry 3 is not in the path table"},
      {"files.json", R"("name": "EMPLOYEES",)", R"("name": "EMPLOYEES", "colour": 1,)", "files.json: /files/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::map<std::string, std::string> source = files;
    std::string& text = source[c.file];
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const std::string dest = base + "/bad" + std::to_string(builds);
    ProcessResult r = build(source, dest);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dest));
    // Nothing left beside it either.
    for (const std::string& name : list_dir(base)) EXPECT_EQ(name.find(".tvadm-"), std::string::npos) << name;
  }
}

TEST_F(InstallSource, AnIndexFileGetsItsHeaderAndNodesThatTheHeapHolds) {
  // File 2 with index 3 over its employee number; the index gives no kind.
  auto with_index = [&](int key_length, int max_keys) {
    std::map<std::string, std::string> source = files;
    source["files.json"] = R"({"work_path": 1, "files": [
      {"number": 3, "path": 2, "capacity": 2, "index_of": 2, "key": [201], "max_keys": )" +
                           std::to_string(max_keys) + R"(},
      {"number": 2, "capacity": 1, "record_length": )" +
                           std::to_string(std::max(16, key_length + 8)) + R"(, "path": 2, "indexes": [{"file": 3, "upkeep": "S"}],
       "groups": [{"group": 2, "fields": [{"number": 201, "type": "T", "length": )" +
                           std::to_string(key_length) + R"(, "key": "P"}, {"number": 202, "type": "D"}]}]}]})";
    return source;
  };
  const std::string dest = base + "/indexed";
  ProcessResult r = build(with_index(6, 4), dest);
  ASSERT_EQ(r.status, 0) << r.output;
  // Keys of 6 + 4 bytes, nodes of 6 + 4 x 14 = 62 bytes.
  Bytes want = header(62, 1, 0, 2, 0);
  put16(want, 20, 0);
  put16(want, 22, 10);
  put16(want, 24, 4);
  put16(want, 26, 8);
  want[28] = 'N';
  want += Bytes(2 * 62, '\xFF');
  const Bytes got = read_file_text(dest + "/data/TVPR0103.DAT");
  EXPECT_EQ(got, want) << hex_diff(got, want);
  // In the dictionary: the data file's index reference, the index's node
  // length, a kind other than M and its key field.
  const Bytes fr = read_file_text(dest + "/TVPR01FR.DAT");
  ASSERT_GE(fr.size(), 148u * 5);
  const Bytes data = fr.substr(148, 148), index = fr.substr(3 * 148, 148), key = fr.substr(4 * 148, 148);
  EXPECT_EQ(data.substr(34, 3), Bytes("\x03S\0", 3));
  EXPECT_EQ(index.substr(0, 4), Bytes("\x03\0\0\x3e", 4));
  EXPECT_EQ(index[31], 'I');
  EXPECT_EQ(key.substr(0, 10), Bytes("\x03\x01\0\0\0\xc9 T\x06\0", 10));

  // 1000 keys of 74 bytes need 78006-byte nodes: more than 16 bits and the heap hold.
  r = build(with_index(70, 1000), base + "/huge");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("files.json: /files/0/max_keys: a node of 78006 bytes"), std::string::npos) << r.output;
}

TEST_F(InstallSource, DumpReadsADataRecordAsTheModuleDoesWhateverTheDictionarySays) {
  const std::string dest = base + "/odd";
  ProcessResult r = build(files, dest);
  ASSERT_EQ(r.status, 0) << r.output;
  r = tvadm({"add", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"},
            "{\"201\": \"E00001\", \"202\": 1.5, \"203\": 40}\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string fr = dest + "/TVPR01FR.DAT";
  const Bytes original = read_file_text(fr);
  auto dump = [&](size_t at, char value) {
    Bytes patched = original;
    patched[at] = value;
    write_file_text(fr, patched);
    return tvadm({"dump", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"});
  };
  // Group 1 of 4 bytes, group 2 continuing it: field 201 lies at byte 4 of
  // the record, and the record is read from byte 0 of the buffer.
  r = [&] {
    Bytes patched = original;
    patched[2 * 148 + 8] = 4;
    patched[3 * 148 + 2] = 1;
    write_file_text(fr, patched);
    return tvadm({"dump", "--install", dest, "--app", "TVPR", "--company", "01", "--file", "2"});
  }();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(R"("201":"01")"), std::string::npos) << r.output;
  // Records shorter than the header they start with.
  r = dump(148 + 3, 8);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("records of 8 bytes, less than its 16-byte header"), std::string::npos) << r.output;
}

TEST_F(InstallSource, EveryCommandHasHelpAndFailuresExitNonZero) {
  for (const char* command : {"build", "dump", "add", "get", "put", "delete", "check", "rebuild", "find"}) {
    SCOPED_TRACE(command);
    ProcessResult r = tvadm({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind(std::string("usage: tvadm ") + command, 0), 0u) << r.output;
  }
  EXPECT_EQ(tvadm({"--help"}).status, 0);
  EXPECT_NE(tvadm({"frobnicate"}).status, 0);
  EXPECT_NE(tvadm({"build", base + "/nowhere", base + "/out"}).status, 0);
  EXPECT_NE(tvadm({"dump", base + "/NOFILE.DAT"}).status, 0);
}

}  // namespace
