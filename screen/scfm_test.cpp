// Screen formats: finding a program's entries, drawing fixed elements,
// repeat lines, field display and value slots, on files written byte by
// byte in the stored layout and on a terminal station's shadow.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/testsupport_scfm.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

using scfmfix::field;
using scfmfix::put;
using scfmfix::put_byte;
using scfmfix::rec;
using scfmfix::Record;

class ScfmTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_terminal();
    // Line characters unlike the "|" and "~" of the formats.
    station_config.bytes[SC_VLINE] = '!';
    station_config.bytes[SC_HLINE] = '=';
    scfm_reset(&screen_formats);
    message_line_flag = 1;  // reports stay off the screen (they would wait for a key)
  }
  void TearDown() override {
    scfm_reset(&screen_formats);
    ScreenTest::TearDown();
  }
  // Loads program p's records (after its header) from a file of them alone.
  int16_t load(int p, std::vector<Record> records, uint16_t slots = 0) {
    scfmfix::install(fake, scfmfix::file(scfmfix::program(p, std::move(records), slots)), p);
    return scfm_load();
  }
  static std::string row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) {
      const uint8_t ch = shadow_char(window_contexts[0], row, c);
      s += ch == 0 ? '.' : static_cast<char>(ch);
    }
    return s;
  }
  static std::string first_text() {
    const ScreenFormatEntry* e = scfm_find(1, SCFM_TEXT);
    return e == nullptr ? "" : std::string(reinterpret_cast<const char*>(e->bytes + SE_TEXT));
  }
};

Record text(int screen, int row, int col, const std::string& t) {
  Record r = rec(0, screen, SCFM_TEXT, row, col);
  return put(r, SE_TEXT, t);
}

// Two copies of program p's entries, told apart by their text; the second
// copy is reached only through the program's own directory entry, every
// other entry and the sorted search lead to the first.
std::string two_copies(int p, int32_t* second) {
  std::vector<Record> a = scfmfix::program(p, {text(1, 3, 0, "FIRST"), text(1, 4, 0, "x"), text(1, 5, 0, "y")});
  std::vector<Record> b = scfmfix::program(p, {text(1, 3, 0, "SECOND"), text(1, 4, 0, "x"), text(1, 5, 0, "y")});
  std::vector<Record> all = a;
  all.insert(all.end(), b.begin(), b.end());
  *second = static_cast<int32_t>(a.size() + 1);
  std::map<std::pair<int, int>, uint32_t> dir;
  for (int d = 0; d < 13; ++d)
    for (int k = 0; k < 8; ++k) dir[{d, k}] = 1;
  dir[{p / 8, p % 8}] = static_cast<uint32_t>(*second);
  return scfmfix::file(all, dir);
}

// Stored records (the tests' own byte writer) through scfm_decode_record
// and back through scfm_encode_record: the entry has the record's screen,
// type, row and column at its own places and the rest as stored.
TEST(ScfmRecordTest, ARecordDecodesToItsEntryAndEncodesBackByteForByte) {
  struct Case {
    int program, screen, type, row, col;
    size_t offset;  // where the case's bytes go, from 8
    std::string bytes;
  } const cases[] = {
      {15, 1, SCFM_TEXT, 4, 10, SE_TEXT, "Pay date"},
      {15, 0, SCFM_BODY, 0, 0, SCFM_HEAD_ENTRY_COUNT, std::string("\x01\x02\x00\x07", 4)},
      {99, 254, SCFM_LOOKUP, 24, 79, 8, std::string(SCFM_RECORD_SIZE - 8, '\xA5')},
      {0, 255, 200, 255, 255, 35, "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program * 1000 + c.screen);
    Record r = rec(c.program, c.screen, c.type, c.row, c.col);
    put(r, c.offset, c.bytes);
    const auto* stored = static_cast<const uint8_t*>(static_cast<const void*>(r.data()));
    ScreenFormatEntry e{};
    std::memset(e.bytes, 0xEE, sizeof e.bytes);
    scfm_decode_record(stored, &e);
    EXPECT_EQ(e.bytes[SE_SCREEN], c.screen);
    EXPECT_EQ(e.bytes[SE_TYPE], c.type);
    EXPECT_EQ(e.bytes[SE_ROW], c.row);
    EXPECT_EQ(e.bytes[SE_COL], c.col);
    EXPECT_EQ(std::string(e.bytes + 4, e.bytes + 8), std::string(4, '\0'));
    EXPECT_EQ(std::string(e.bytes + c.offset, e.bytes + c.offset + c.bytes.size()), c.bytes);
    uint8_t back[SCFM_RECORD_SIZE];
    std::memset(back, 0xEE, sizeof back);
    scfm_encode_record(e, static_cast<uint8_t>(c.program), back);
    EXPECT_EQ(std::string(back, back + sizeof back), r);
  }
}

TEST_F(ScfmTest, TheDirectoryRecordAndEntryOfTheProgramLeadToItsHeader) {
  // Program 15: record B + 2, entry 7; program 7: record B + 1, entry 7.
  for (int p : {15, 7, 0, 99}) {
    int32_t second = 0;
    const std::string bytes = two_copies(p, &second);
    scfmfix::install(fake, bytes, p);
    ASSERT_EQ(scfm_load(), 0) << p;
    EXPECT_EQ(first_text(), "SECOND") << p;
    EXPECT_EQ(screen_formats.entry_count, 4);
    EXPECT_EQ(screen_formats.handle, -1);
    const int32_t base = static_cast<int32_t>(bytes.size() / 36) - 14;
    EXPECT_EQ(screen_formats.base, base);

    // The directory record free, or cut off the file: the sorted search.
    std::string freed = bytes;
    freed.replace(static_cast<size_t>(base + p / 8 + 1) * 36, 6, std::string(6, '\xFF'));
    scfmfix::install(fake, freed, p);
    ASSERT_EQ(scfm_load(), 0) << p;
    EXPECT_EQ(first_text(), "FIRST") << p;
    scfmfix::install(fake, bytes.substr(0, static_cast<size_t>(base + 1) * 36), p);
    ASSERT_EQ(scfm_load(), 0) << p;
    EXPECT_EQ(first_text(), "FIRST") << p;
  }
}

TEST_F(ScfmTest, AFailedLoadLeavesNoFormatsAndLaterUsesReport) {
  int16_t variable = 0;
  auto expect_empty = [&](const char* what) {
    EXPECT_EQ(screen_formats.entries, nullptr) << what;
    EXPECT_EQ(screen_formats.slots, nullptr) << what;
    EXPECT_EQ(screen_formats.handle, -1) << what;
    EXPECT_EQ(scfm_find(1, SCFM_FIELD), nullptr) << what;
    EXPECT_NE(scfm_bind_value('S', 1, 1, &variable), 0) << what;
    uint8_t* ptr = nullptr;
    EXPECT_NE(scfm_value_ptr('S', 1, 1, &ptr), 0) << what;
    EXPECT_NE(scfm_show_screen(1, 0), 0) << what;
    EXPECT_NE(scfm_blank_screen(1, 0), 0) << what;
  };
  // No file at all.
  fake.set_env("AFILES", (fake.temp_dir() + "none/").c_str());
  screen_formats = FormatControl{99, 1, reinterpret_cast<ScreenFormatEntry*>(&variable), nullptr, 1, 1};
  EXPECT_EQ(scfm_load(), 1);
  expect_empty("missing file");
  // A file without program 16: its directory entry is 0 and the search finds nothing.
  std::vector<Record> recs = scfmfix::program(15, {field(0, 1, 7, 40, 1, 'V', 8, 'J', 'D')}, 1);
  scfmfix::install(fake, scfmfix::file(recs), 16);
  EXPECT_NE(scfm_load(), 0);
  expect_empty("no program");
  // A directory entry that leads to another program's header.
  scfmfix::install(fake, scfmfix::file(recs, {{{2, 0}, 1}}), 16);
  EXPECT_NE(scfm_load(), 0);
  expect_empty("wrong header");
  // The file is not held open after any of them.
  EXPECT_TRUE(fake.hold_open((fake.temp_dir() + "TVPRSCFM.DAT").c_str(), true));
}

TEST_F(ScfmTest, CountsThatWouldWrapTheHeapRequestAreRefused) {
  // 1400 entries need more than 64 KB: a 16-bit request would wrap to a
  // small block and the read would run past it.
  for (uint16_t entries : {uint16_t{1400}, uint16_t{65535}}) {
    std::vector<Record> recs{scfmfix::header(15, entries, 0)};
    scfmfix::install(fake, scfmfix::file(recs), 15);
    EXPECT_THROW(scfm_load(), FakeExit) << entries;
  }
  std::vector<Record> recs{scfmfix::header(15, 1, 65535)};
  scfmfix::install(fake, scfmfix::file(recs), 15);
  EXPECT_THROW(scfm_load(), FakeExit);
}

TEST_F(ScfmTest, DrawingTextsLinesAndNumberedColumns) {
  Record hline = rec(0, 1, SCFM_LINE, 4, 10);
  put(put_byte(put_byte(hline, SE_END_ROW, 4), SE_END_COL, 69), SE_LINE_TEXT, "~");
  Record numbers = rec(0, 1, SCFM_LINE, 5, 2);
  put(put_byte(put_byte(put_byte(numbers, SE_STEP, -2), SE_END_ROW, 15), SE_NUMBER_WIDTH, 2), SE_LINE_TEXT, "1");
  Record column = rec(0, 1, SCFM_LINE, 16, 75);
  put(put_byte(column, SE_END_ROW, 18), SE_LINE_TEXT, "|");
  Record long_text = text(1, 2, 40, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");  // 26 stored, 25 shown
  Record lines_text = text(1, 3, 40, "a|b~c");
  Record body = rec(0, 1, SCFM_BODY, 2, 0);
  put_byte(put_byte(body, SE_BOTTOM, 20), SE_RIGHT, 79);
  ASSERT_EQ(load(15, {body, long_text, lines_text, hline, numbers, column,
                      field(0, 1, 3, 0, 1, 'V', 3, 'I', 'D')}, 1),
            0);
  ASSERT_EQ(scfm_draw(1), 0);

  EXPECT_EQ(row_text(4, 9, 62), "." + std::string(60, '=') + ".");
  EXPECT_EQ(row_text(2, 40, 26), "ABCDEFGHIJKLMNOPQRSTUVWXY.");
  EXPECT_EQ(row_text(3, 40, 5), "a!b=c");
  for (int r = 5; r <= 16; ++r) {
    const std::string want = r % 2 == 1 ? " " + std::to_string((r - 5) / 2 + 1) : "..";
    EXPECT_EQ(row_text(r, 2, 2), want) << r;
  }
  for (int r = 16; r <= 18; ++r) EXPECT_EQ(row_text(r, 75, 1), "!") << r;
  EXPECT_EQ(row_text(19, 75, 1), ".");
  // The replacement is made once, in the entries.
  EXPECT_EQ(scfm_find(1, SCFM_LINE)->bytes[SE_LINE_TEXT], '=');
  // The field is not drawn.
  EXPECT_EQ(row_text(3, 0, 3), "...");

  // A screen without a body area draws nothing.
  take_console();
  EXPECT_EQ(scfm_draw(2), 0);
  EXPECT_EQ(row_text(4, 9, 1), ".");
}

TEST_F(ScfmTest, RepeatLinesTakeTheirPairsAcrossRepeatEntries) {
  Record first = field(0, 1, 6, 10, 1, 'V', 4, 'I', 'D');
  put(first, SE_REPEATS, std::string("\0\0\0\1", 4));
  Record second = field(0, 1, 6, 20, 2, 'V', 4, 'I', 'D');
  // 20 extra lines: pairs for lines 1..12 in the first entry, 13.. in the second.
  Record rep1 = rec(0, 1, SCFM_REPEAT, 6, 10);
  put_byte(rep1, SE_EXTRA_LINES, 20);
  for (int i = 0; i < 12; ++i) put_byte(put_byte(rep1, SE_PAIRS + 2 * i, 7 + i), SE_PAIRS + 2 * i + 1, 10);
  Record rep2 = rec(0, 1, SCFM_REPEAT, 6, 10);
  put_byte(put_byte(rep2, SE_PAIRS, 2), SE_PAIRS + 1, 12);
  ASSERT_EQ(load(15, {first, second, rep1, rep2}, 2), 0);

  struct Case {
    int line, row, col;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {13, 12, 0}, {14, -4, 2}, {22, 0, 0}, {23, 1, 0}};
  for (const Case& c : cases) {
    ScreenFormatEntry* e = nullptr;
    int16_t dr = 99;
    int16_t dc = 99;
    EXPECT_EQ(scfm_first_field(1, static_cast<int16_t>(c.line), &e, &dr, &dc), 0) << c.line;
    EXPECT_EQ(e, scfm_find(1, SCFM_FIELD));
    EXPECT_EQ(dr, c.row) << c.line;
    EXPECT_EQ(dc, c.col) << c.line;
  }
  // Line 14 moves the fields up by 4 rows; blanking it writes there.
  int16_t one = 1;
  int16_t two = 2;
  ASSERT_EQ(scfm_bind_value('S', 1, 1, &one), 0);
  ASSERT_EQ(scfm_bind_value('S', 1, 2, &two), 0);
  ASSERT_EQ(scfm_show_screen(1, 14), 0);
  EXPECT_EQ(row_text(2, 12, 4), "  1 ");
  EXPECT_EQ(row_text(2, 22, 4), "  2 ");
  ASSERT_EQ(scfm_blank_screen(1, 14), 0);
  EXPECT_EQ(row_text(2, 12, 4), "    ");

  // Without the second repeat entry line 14 has no position: refused, not
  // shown over line 1.
  ASSERT_EQ(load(15, {first, second, rep1}, 2), 0);
  ScreenFormatEntry* e = nullptr;
  int16_t dr = 0;
  int16_t dc = 0;
  EXPECT_NE(scfm_first_field(1, 14, &e, &dr, &dc), 0);
  EXPECT_EQ(dr, 0);
  EXPECT_NE(scfm_show_screen(1, 14), 0);
  // A screen without fields.
  EXPECT_NE(scfm_first_field(2, 0, &e, &dr, &dc), 0);
  EXPECT_EQ(e, nullptr);
}

TEST_F(ScfmTest, FieldsShowTheirValuesByTypeAndDisplayMode) {
  struct Case {
    char type;
    char display;
    int width;
    uint8_t decimals;
    double number;      // the value for the numeric types
    const char* text;   // for "T"
    const char* shown;  // scratch_text
  } cases[] = {
      {'I', 'Z', 5, 0, 0, "", ""},
      {'I', 'D', 5, 0, 0, "", "   0 "},
      {'I', 'D', 5, 0, -42, "", "  42-"},
      {'I', 'D', 3, 0, 12345, "", "12 "},  // too wide: cut at the field
      {'L', 'Z', 6, 0, 0, "", ""},
      {'L', 'D', 8, 0, 1234567, "", "1234567 "},
      {'J', 'D', 8, 0, 36526.0, "", "01.01.00"},
      {'J', 'D', 10, 0, 36525.9, "", "12/31/99  "},
      {'J', 'Z', 8, 0, 0, "", ""},
      {'J', 'D', 8, 0, 1e300, "", "12.31.99"},
      {'D', 'D', 8, 2, 12.345, "", "  12.35 "},
      {'F', 'F', 8, 2, 0.00001, "", ""},
      {'F', 'D', 8, 2, 0, "", "   0.00 "},
      {'D', 'D', 4, 2, 123456.0, "", "1234"},
      {'Y', 'D', 3, 0, 7, "", "  7"},
      {'Y', 'Z', 3, 0, 0, "", ""},
      {'T', 'D', 6, 0, 0, "ABC", "ABC   "},
      {'T', 'D', 3, 0, 0, "ABCDEFG", "ABC"},
      {'T', 'D', 200, 0, 0, "AB", nullptr},  // capped at 80 positions
  };
  for (const Case& c : cases) {
    Record f = field(0, 1, 5, 10, 1, 'V', c.width, c.type, c.display);
    put_byte(put_byte(f, SE_DECIMALS, c.decimals), SE_ROUNDING, 'N');
    ASSERT_EQ(load(15, {f}, 1), 0);
    alignas(double) uint8_t value[96] = {};
    switch (c.type) {
      case 'I': {
        const auto v = static_cast<int16_t>(c.number);
        std::memcpy(value, &v, sizeof v);
        break;
      }
      case 'L': {
        const auto v = static_cast<int32_t>(c.number);
        std::memcpy(value, &v, sizeof v);
        break;
      }
      case 'Y':
        value[0] = static_cast<uint8_t>(c.number);
        break;
      case 'T':
        std::memcpy(value, c.text, std::strlen(c.text) + 1);
        break;
      default:
        std::memcpy(value, &c.number, sizeof c.number);
        break;
    }
    ASSERT_EQ(scfm_bind_value('S', 1, 1, value), 0);
    ScreenFormatEntry* e = scfm_find(1, SCFM_FIELD);
    ASSERT_EQ(scfm_show_field(e, -1, 0), 0);
    if (c.shown == nullptr) {
      EXPECT_EQ(std::string(scratch_text), "AB" + std::string(78, ' '));
    } else {
      EXPECT_EQ(std::string(scratch_text), c.shown) << c.type << c.display << c.number << c.text;
    }
    // Shown: the field blanked, then the text; nothing past its width.
    if (c.display != 'D' && c.display != 'Z') continue;
    scr_write(5, 0, 0, "%80r", '#');
    ASSERT_EQ(scfm_show_field(e, 5, 10), 0);
    const int w = c.width > 80 ? 70 : c.width;
    std::string want = std::string(scratch_text).substr(0, static_cast<size_t>(w));
    want.resize(static_cast<size_t>(w), ' ');
    EXPECT_EQ(row_text(5, 10, w), want) << c.type << c.display << c.number;
    if (c.width < 70) {
      EXPECT_EQ(row_text(5, 10 + c.width, 1), "#") << c.type << c.number;
    }
  }
}

TEST_F(ScfmTest, OnlyDisplayModesDAndZShowWithTheScreen) {
  Record d = field(0, 1, 5, 0, 1, 'V', 4, 'I', 'D');
  Record z = field(0, 1, 6, 0, 2, 'V', 4, 'I', 'Z');
  Record n = field(0, 1, 7, 0, 3, 'V', 4, 'I', 'N');
  put_byte(z, SE_ENTRY_ATTR, 'H');
  ASSERT_EQ(load(15, {d, z, n}, 3), 0);
  for (int16_t f = 1; f <= 3; ++f) {
    uint8_t* slot = nullptr;
    ASSERT_EQ(scfm_value_ptr('S', 1, f, &slot), 0);
    const int16_t v = static_cast<int16_t>(10 * f);
    std::memcpy(slot, &v, sizeof v);
  }
  ASSERT_EQ(scfm_show_screen(1, 0), 0);
  EXPECT_EQ(row_text(5, 0, 4), " 10 ");
  EXPECT_EQ(row_text(6, 0, 4), " 20 ");
  EXPECT_EQ(shadow_attr(window_contexts[0], 6, 1), ATTR_EMPHASIS);
  EXPECT_EQ(shadow_attr(window_contexts[0], 5, 1), 0);
  EXPECT_EQ(row_text(7, 0, 4), "....");
}

TEST_F(ScfmTest, ValueSlotsAreHandedOutInEntryOrderAndNeverPastTheTable) {
  Record text_field = field(0, 1, 5, 0, 1, 'V', 10, 'T', 'D');
  Record record_field = field(0, 1, 6, 0, 9, 'D', 4, 'I', 'D');
  put(put_byte(record_field, SE_FILE, 9), SE_APP, "TVPR");
  ASSERT_EQ(load(15, {text_field, record_field, field(0, 1, 7, 0, 2, 'V', 4, 'I', 'D'),
                      field(0, 1, 8, 0, 3, 'V', 4, 'I', 'D')},
                 2),
            0);
  uint8_t* s1 = nullptr;
  uint8_t* s2 = nullptr;
  uint8_t* s3 = nullptr;
  ASSERT_EQ(scfm_value_ptr('S', 1, 1, &s1), 0);
  ASSERT_EQ(scfm_value_ptr('S', 1, 2, &s2), 0);
  EXPECT_EQ(s1, screen_formats.slots);
  EXPECT_EQ(s2, screen_formats.slots + SLOT_SIZE);
  // The third "V" field has no slot of its own.
  EXPECT_EQ(scfm_value_ptr('S', 1, 3, &s3), SCFM_NO_FIELD);
  EXPECT_EQ(s3, nullptr);
  ScreenFormatEntry* third = scfm_find(1, SCFM_FIELD) + 3;
  EXPECT_EQ(scfm_slot_capacity(third), 0);
  EXPECT_EQ(scfm_show_field(third, 8, 0), SCFM_NO_FIELD);
  // Bound to a variable it shows.
  int16_t own = 77;
  ASSERT_EQ(scfm_bind_value('S', 1, 3, &own), 0);
  EXPECT_EQ(scfm_slot_capacity(third), 2);
  ASSERT_EQ(scfm_show_field(third, 8, 0), 0);
  EXPECT_EQ(std::string(scratch_text), " 77 ");

  // An unbound text slot holds 7 characters and the terminator.
  ScreenFormatEntry* first = scfm_find(1, SCFM_FIELD);
  EXPECT_EQ(scfm_slot_capacity(first), SLOT_SIZE);
  std::memcpy(s1, "ABCDEFGH", 8);
  ASSERT_EQ(scfm_show_field(first, -1, 0), 0);
  EXPECT_EQ(std::string(scratch_text), "ABCDEFG   ");

  // A record field of a file that is not open.
  EXPECT_EQ(scfm_show_field(first + 1, 6, 0), SVC_BAD_HANDLE);
  // Fields that are not there, or not "V" fields; report formats are empty.
  EXPECT_EQ(scfm_value_ptr('S', 1, 9, &s3), SCFM_NO_FIELD);
  EXPECT_EQ(scfm_value_ptr('S', 2, 1, &s3), SCFM_NO_FIELDS);
  EXPECT_EQ(scfm_value_ptr('R', 1, 1, &s3), SCFM_NO_FIELDS);
  EXPECT_EQ(scfm_bind_value('S', 1, 9, &own), SCFM_NO_FIELD);
}

TEST_F(ScfmTest, DecimalsComeFromTheTableEntryOfEachField) {
  std::vector<Record> fields;
  for (int k : {0, 1, 8, 9, 255}) {
    Record f = field(0, 1, 5 + static_cast<int>(fields.size()), 0, static_cast<uint16_t>(k + 1), 'V', 8, 'D', 'D');
    put_byte(put_byte(f, SE_DEC_ENTRY, k), SE_DECIMALS, 0x7E);
    fields.push_back(f);
  }
  ASSERT_EQ(load(15, fields, 5), 0);
  const uint8_t table[SCFM_DECIMALS_ENTRIES] = {2, 3, 4, 5, 6, 7, 8, 0x82};
  ASSERT_EQ(scfm_set_decimals(table), 0);
  const uint8_t want[] = {0x7E, 2, 0x82, 0x7E, 0x7E};
  const ScreenFormatEntry* e = scfm_find(1, SCFM_FIELD);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e[i].bytes[SE_DECIMALS], want[i]) << i;
}

TEST_F(ScfmTest, PositionsOffTheScreenStayOnIt) {
  // A text and a field below row 23 and right of column 79.
  Record body = rec(0, 1, SCFM_BODY, 2, 0);
  ASSERT_EQ(load(15, {body, text(1, 30, 70, "ABCDEFGHIJ"), field(0, 1, 40, 200, 1, 'V', 80, 'T', 'D')}, 1), 0);
  ASSERT_EQ(scfm_draw(1), 0);
  const std::string out = take_console();
  EXPECT_NE(out.find("\x1b[24;71H<0>ABCDEFGHIJ"), std::string::npos) << out;
  ASSERT_EQ(scfm_show_screen(1, 0), 0);
  EXPECT_EQ(window_contexts[0].row, 23);
  EXPECT_EQ(take_console().find("\x1b[41"), std::string::npos);
  scr_goto(-5, 500);
  con_flush();
  EXPECT_EQ(window_contexts[0].row, 0);
  EXPECT_EQ(window_contexts[0].col, 79);
  EXPECT_NE(take_console().find("\x1b[01;80H"), std::string::npos);
}

}  // namespace
