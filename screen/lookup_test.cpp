// Help texts and look-up lists on a colour-video station of the fake
// platform, over help files and record-manager files written byte by byte
// from their layouts. Keys are fed ahead but never reported as waiting, so
// every page is drawn whole; when they run out the call ends where it reads,
// with the screen as it stood.
#include "screen/lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "platform/fake_platform.h"
#include "records/btree.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/keys.h"
#include "screen/menu.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_keys.h"
#include "screen/window.h"
#include "services/heap.h"
#include "shell/program.h"
#include "shell/startup.h"
#include "shell/station.h"
#include "screen/testsupport_screen_runtime.h"

namespace {

constexpr const char* ESC = "\x1b\x1b";
constexpr uint8_t HIGHLIGHT = 0x30;  // the station's highlight attribute byte

// Typed keys stay unseen by the "is a key waiting" poll.
class QuietKeys : public FakePlatform {
 public:
  bool key_waiting() override { return false; }
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_screen_runtime(fake);
    lock_table_reset();
    open_files_clear();
    message_cache_loaded = 0;
    program_block = ProgramBlock{};
    std::memcpy(program_block.app_id, "TVPR", 5);
    std::memcpy(program_block.company, "01", 3);
    std::memcpy(program_block.version, "02.04", 6);
    program_block.program_number = 15;
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    fake.set_env("AFILES", dir.c_str());
    fake.set_signal(1, SignalAction::kDefault, nullptr);

    uint8_t* sc = station_config.bytes;
    std::strcpy(reinterpret_cast<char*>(sc + SC_NAME), "TEST");
    const uint8_t attrs[7] = {0x07, 0x0F, 0x4F, 0x70, 0x2F, 0x1F, HIGHLIGHT};
    for (int k = 0; k < 7; ++k) sc[SC_ATTR_SEQ + k * SC_SEQ_SIZE] = attrs[k];
    xterm::install_keys();
    sc[SC_FILL_CHAR] = '_';
    sc[SC_VLINE] = '|';
    sc[SC_HLINE] = '=';
    sc[SC_TOP_LEFT] = sc[SC_TOP_RIGHT] = sc[SC_BOTTOM_RIGHT] = sc[SC_BOTTOM_LEFT] = '+';
    sc[SC_VIDEO_TYPE] = VIDEO_COLOUR;
    scr_display_setup();
    win_screen_reset();
    station_config_loaded = 1;
    fake.console().clear();
  }
  void TearDown() override {
    for (int16_t h : opened) sys_close(h);
    open_files_clear();
    con_reset();
    mem_reset();
    lock_table_reset();
    station_config_loaded = 0;
    message_line_flag = 0;
    program_block = ProgramBlock{};
    runtime_initialised = 0;
    plat_install(nullptr);
  }

  // ---- Files --------------------------------------------------------------------------
  // Employees (file 1): number 101 (T, 6), name 102 (T, 30), age 103 (I);
  // index 3 on the number (four keys a node, so pages cross nodes).
  void install_employees(int32_t capacity = 40, bool with_index = true) {
    layout.data_capacity = capacity;
    layout.fields = {{101, 'T', 6, 'P'}, {102, 'T', 30, ' '}, {103, 'I', 2, ' '}};
    layout.indexes.clear();
    if (with_index) layout.indexes.push_back({3, 'P', {101}, 4});
    idxfix::write_install(dir, layout);
  }
  void open_files(bool with_index = true) {
    int16_t handles[2] = {-1, -1};
    FileRequest req[] = {{-1, 0, OPEN_SHARED, &handles[0]},
                         {static_cast<int16_t>(with_index ? -3 : 0), 0, OPEN_SHARED, &handles[1]},
                         {0, 0, 0, nullptr}};
    ASSERT_EQ(dict_open_files("TVPR", "01", req), 0);
    data = handles[0];
    index = handles[1];
    for (int16_t h : handles)
      if (h >= 0) opened.push_back(h);
  }
  void add(const std::string& number, const std::string& name) {
    char n[7] = {}, m[31] = {};
    std::strncpy(n, number.c_str(), 6);
    std::strncpy(m, name.c_str(), 30);
    int16_t age = 30;
    ASSERT_EQ(fld_put(2, 101, n, data), 0);
    ASSERT_EQ(fld_put(2, 102, m, data), 0);
    ASSERT_EQ(fld_put(2, 103, &age, data), 0);
    int32_t record = 0;
    ASSERT_EQ(rec_op(2, &record, data, REC_ADD), 0) << number;
  }
  // Employees E01 .. En named "Name 01" ...
  void add_numbered(int n) {
    for (int k = 1; k <= n; ++k) {
      char num[8], name[16];
      std::snprintf(num, sizeof num, "E%02d", k);
      std::snprintf(name, sizeof name, "Name %02d", k);
      add(num, name);
    }
  }

  // ---- The screen entries -------------------------------------------------------------
  // A field of the given width on screen 1 at (5, 20), its look-up
  // descriptor, and the end of the formats.
  void field(int width, uint16_t key_field = 101, uint16_t shown = 102, int file = 1, int index_file = 3,
             char right = ' ') {
    entries.assign(3, ScreenFormatEntry{});
    uint8_t* f = entries[0].bytes;
    f[SE_SCREEN] = 1;
    f[SE_TYPE] = SCFM_FIELD;
    f[SE_ROW] = 5;
    f[SE_COL] = 20;
    f[SE_SOURCE] = 'V';
    f[SE_WIDTH] = static_cast<uint8_t>(width);
    f[SE_VALUE_TYPE] = 'T';
    uint8_t* d = entries[1].bytes;
    d[SE_SCREEN] = 1;
    d[SE_TYPE] = SCFM_LOOKUP;
    d[SE_ROW] = 5;
    d[SE_COL] = 20;
    put_be16(d + SL_KEY_FIELD, key_field);
    put_be16(d + SL_SHOWN_FIELD, shown);
    d[SL_FILE] = static_cast<uint8_t>(file);
    d[SL_INDEX] = static_cast<uint8_t>(index_file);
    d[SL_RIGHT] = static_cast<uint8_t>(right);
    std::memset(entries[2].bytes, 0xFF, SCFM_RECORD_SIZE);
  }
  // The list, run with keys; keys that run out leave the window standing.
  int16_t list(const std::string& keys, const std::string& start = "") {
    std::memset(text, 0, sizeof text);
    std::strncpy(text, start.c_str(), sizeof text - 1);
    fake.feed_keys(keys);
    return lookup_list(&entries[0], text, 1);
  }
  void list_until_keys_end(const std::string& keys, const std::string& start = "") {
    EXPECT_THROW(list(keys, start), FakeExit);
  }

  // ---- The screen ---------------------------------------------------------------------
  std::string row(int r) {
    const uint8_t* mem = fake.video_memory(0xB800);
    std::string t;
    for (int c = 0; c < 80; ++c) t += static_cast<char>(mem[r * 160 + c * 2]);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
  }
  uint8_t attr(int r, int c) { return fake.video_memory(0xB800)[r * 160 + c * 2 + 1]; }
  // The keys of list lines 1..7 (screen rows 6..12, from column 22) of a
  // window of width 40 (origin column 20).
  std::vector<std::string> keys_shown(int origin_col = 20, int kw = 6) {
    std::vector<std::string> k;
    for (int r = 6; r <= 12; ++r) {
      std::string s = row(r).size() > static_cast<size_t>(origin_col + 2)
                          ? row(r).substr(static_cast<size_t>(origin_col + 2), static_cast<size_t>(kw))
                          : "";
      while (!s.empty() && s.back() == ' ') s.pop_back();
      k.push_back(s);
    }
    return k;
  }
  int bells() { return static_cast<int>(std::count(fake.console().begin(), fake.console().end(), '\a')); }

  QuietKeys fake;
  std::string dir;
  idxfix::InstallLayout layout;
  int16_t data = -1;
  int16_t index = -1;
  std::vector<int16_t> opened;
  std::vector<ScreenFormatEntry> entries;
  char text[FIELD_MAX + 1] = {};
};

std::string down(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += xterm::DOWN;
  return s;
}
std::string up(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += xterm::UP;
  return s;
}

// ---- Finding the list ---------------------------------------------------------------

TEST_F(LookupTest, ModeZeroTellsWhetherTheFieldHasAUsableList) {
  install_employees();
  open_files();
  struct Case {
    const char* what;
    uint16_t key_field, shown;
    int file, index_file;
    int16_t result;
  } const cases[] = {
      {"by index", 101, 102, 1, 3, 0},
      {"by record number, no index needed", 0, 102, 1, 0, 0},
      {"data file not open", 101, 102, 7, 3, EDIT_BACK},
      {"index file not open", 101, 102, 1, 9, EDIT_BACK},
      {"a key list without an index", 101, 102, 1, 0, EDIT_BACK},
      {"shown field not in the dictionary", 101, 999, 1, 3, EDIT_BACK},
      {"key field not in the dictionary", 998, 102, 1, 3, EDIT_BACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field(6, c.key_field, c.shown, c.file, c.index_file);
    EXPECT_EQ(lookup_list(&entries[0], text, 0), c.result);
    EXPECT_EQ(fake.console(), "") << "mode 0 reports nothing";
  }
  // No descriptor at the field's place: the next screen's entries do not count.
  field(6);
  entries[1].bytes[SE_COL] = 21;
  EXPECT_EQ(lookup_list(&entries[0], text, 0), EDIT_BACK);
  field(6);
  entries[1].bytes[SE_SCREEN] = 2;
  EXPECT_EQ(lookup_list(&entries[0], text, 0), EDIT_BACK);
}

TEST_F(LookupTest, AListThatCannotBeShownIsReportedAndTheScreenStays) {
  install_employees();
  open_files();
  struct Case {
    const char* what;
    int file;
    uint16_t shown;
    const char* report;
  } const cases[] = {
      {"file not open", 7, 102, "TVPR15:02.04:152/12"},
      {"field missing", 1, 999, "TVPR15:02.04:152/35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field(6, 101, c.shown, c.file, 3);
    message_line_flag = 0;
    EXPECT_EQ(list("\r"), EDIT_BACK);  // the message file is missing: return acknowledges
    EXPECT_EQ(window_level, 0);
    // The report as it stands before its acknowledgement.
    message_line_flag = 0;
    EXPECT_THROW(list(""), FakeExit);
    EXPECT_EQ(row(23).substr(0, 19), c.report);
  }
}

// ---- The window ---------------------------------------------------------------------

TEST_F(LookupTest, TheWindowIsWideEnoughForKeyAndShownField) {
  install_employees();
  open_files();
  add_numbered(3);
  // Key 6 and shown 30: 40 wide at column 20. Key 20 and shown 5: 33 at 24.
  struct Case {
    int width;
    uint16_t shown;
    int origin, w;
  } const cases[] = {{6, 102, 20, 40}, {20, 103, 24, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    field(c.width, 101, c.shown);
    list_until_keys_end("");
    EXPECT_EQ(row(5).substr(static_cast<size_t>(c.origin)), "+" + std::string(static_cast<size_t>(c.w - 1), '=') + "+");
    EXPECT_EQ(row(16).substr(static_cast<size_t>(c.origin), 1), "+");
    EXPECT_EQ(row(16).size(), static_cast<size_t>(c.origin + c.w + 1));
    win_release_popups();
    win_screen_reset();
  }
  // The first: keys, the line, the shown field at the right, the footer.
  field(6);
  list_until_keys_end("");
  EXPECT_EQ(row(6).substr(20), "| E01   |Name 01                        |");
  EXPECT_EQ(row(8).substr(20), "| E03   |Name 03                        |");
  EXPECT_EQ(row(9).substr(20), "|" + std::string(39, ' ') + "|");
  EXPECT_EQ(row(13).substr(20), "|" + std::string(39, '=') + "|");
  EXPECT_EQ(row(14).substr(20), "| Up/Dn      <RTN>=Select    <ESC>=Quit |");
  EXPECT_EQ(row(15).substr(20), "| Select:E01                            |");
  EXPECT_EQ(attr(6, 22), HIGHLIGHT);
  EXPECT_EQ(attr(6, 28), 0x1F) << "the line between stays";
  EXPECT_EQ(attr(6, 29), HIGHLIGHT);
  EXPECT_EQ(attr(6, 58), HIGHLIGHT);
  EXPECT_EQ(attr(6, 59), 0x1F);
  EXPECT_EQ(attr(7, 22), 0x1F);
}

TEST_F(LookupTest, ReturnHandsBackTheHighlightedKeyAndItsRecord) {
  install_employees();
  open_files();
  add_numbered(3);
  field(6);
  EXPECT_EQ(list(down(2) + up(1) + "\r"), 0);
  EXPECT_STREQ(text, "E02");
  EXPECT_EQ(lookup_record, 2);
  EXPECT_EQ(window_level, 0);
  // Escape and tab quit without a key.
  EXPECT_EQ(list(std::string(ESC), "E03"), EDIT_BACK);
  EXPECT_STREQ(text, "E03");
  EXPECT_EQ(list("\t"), EDIT_BACK);
  EXPECT_EQ(window_level, 0);
}

TEST_F(LookupTest, PagesFollowTheIndexAndKeepTheirPlaceAtEitherEnd) {
  install_employees();
  open_files();
  add_numbered(17);  // pages E01-E07, E08-E14, E15-E17
  field(6);
  // Down on the seventh line: the next seven keys, the first highlighted.
  list_until_keys_end(down(7));
  EXPECT_EQ(keys_shown(), (std::vector<std::string>{"E08", "E09", "E10", "E11", "E12", "E13", "E14"}));
  EXPECT_EQ(attr(6, 22), HIGHLIGHT);
  EXPECT_EQ(row(15).substr(22, 10), "Select:E08");
  win_release_popups();
  win_screen_reset();

  // Past the last key the short page stays (with the bell), and return
  // hands back its last key; up past the first key likewise.
  fake.console().clear();
  EXPECT_EQ(list(down(16) + down(2) + "\r"), 0);
  EXPECT_STREQ(text, "E17");
  EXPECT_EQ(bells(), 2);
  fake.console().clear();
  EXPECT_EQ(list(up(1) + "\r"), 0);
  EXPECT_STREQ(text, "E01");
  EXPECT_EQ(bells(), 1);

  // Up on line 1 of a later page: the page before it, its last line highlighted.
  fake.console().clear();
  list_until_keys_end(down(7) + up(1));
  EXPECT_EQ(keys_shown(), (std::vector<std::string>{"E01", "E02", "E03", "E04", "E05", "E06", "E07"}));
  EXPECT_EQ(attr(12, 22), HIGHLIGHT);
  EXPECT_EQ(attr(6, 22), 0x1F);
  win_release_popups();
  win_screen_reset();
  // From a page that starts at E03, up fills E01, E02 and the five after them.
  list_until_keys_end(up(1), "E03");
  EXPECT_EQ(keys_shown(), (std::vector<std::string>{"E01", "E02", "E03", "E04", "E05", "E06", "E07"}));
  EXPECT_EQ(attr(7, 22), HIGHLIGHT);
}

TEST_F(LookupTest, TypingFollowsTheKeysAndBackspaceRefills) {
  install_employees();
  open_files();
  add("A10", "Alpha");
  add("B20", "Bravo");
  add("B30", "Bravo Two");
  add("C40", "Charlie");
  field(6);
  // Three characters that match no key: the page from the next key.
  list_until_keys_end("B2Z");
  EXPECT_EQ(keys_shown(), (std::vector<std::string>{"B30", "C40", "", "", "", "", ""}));
  EXPECT_EQ(row(15).substr(22, 10), "Select:B30");
  EXPECT_EQ(row(9).substr(20), "|" + std::string(39, ' ') + "|") << "empty lines blanked";
  win_release_popups();
  win_screen_reset();
  // Backspace takes the last one off: "B2" starts at B20.
  EXPECT_EQ(list(std::string("B2Z") + xterm::BS + "\r"), 0);
  EXPECT_STREQ(text, "B20");
  // Beyond every key the list starts at the first.
  EXPECT_EQ(list("Z\r"), 0);
  EXPECT_STREQ(text, "A10");
  // Emptied by backspace: the page starts again at the highlighted key.
  EXPECT_EQ(list(std::string("B") + xterm::DOWN + xterm::BS + "\r"), 0);
  EXPECT_STREQ(text, "B30");
  // The field's own text is where the list starts.
  EXPECT_EQ(list("\r", "C"), 0);
  EXPECT_STREQ(text, "C40");
}

TEST_F(LookupTest, TypedTextNeverOutgrowsTheKeyWhateverArrives) {
  install_employees();
  open_files();
  add("B20", "Bravo");
  field(6);
  // A pasted line of 300 characters: six are kept, the cursor after them.
  list_until_keys_end(std::string(300, 'B'));
  EXPECT_EQ(dev_row(), 15);
  EXPECT_EQ(dev_col(), 20 + 9 + 6);
  win_release_popups();
  win_screen_reset();
  // A field text longer than the key is cut to it.
  EXPECT_EQ(list("\r", std::string(80, 'B')), 0);
  EXPECT_STREQ(text, "B20");
}

TEST_F(LookupTest, RightJustifiedKeysComeBackWithoutLeadingSpaces) {
  install_employees();
  open_files();
  add("     7", "Seven");
  add("    12", "Twelve");
  add("   300", "Three hundred");
  field(6, 101, 102, 1, 3, 'R');
  // Key order is text order: "     7", "    12", "   300". "12" starts at "    12".
  EXPECT_EQ(list("\r", "12"), 0);
  EXPECT_STREQ(text, "12");
  EXPECT_EQ(list(down(1) + "\r", " 12 "), 0);
  EXPECT_STREQ(text, "300");
  EXPECT_EQ(list(up(1) + "\r", "300"), 0);
  EXPECT_STREQ(text, "12");
}

TEST_F(LookupTest, AListByRecordNumberWalksTheRecordsInUseUpToTheHighest) {
  install_employees(12, false);
  open_files(false);
  add_numbered(5);
  int32_t gone = 2;
  ASSERT_EQ(rec_op(2, &gone, data, REC_DELETE), 0);
  field(4, 0, 102, 1, 0);
  // Records 1, 3, 4, 5 (2 is free; 6 to 12 are never used).
  list_until_keys_end("");
  // Key 4 and shown 30: 38 wide at column 21.
  EXPECT_EQ(keys_shown(21, 4), (std::vector<std::string>{"1", "3", "4", "5", "", "", ""}));
  EXPECT_EQ(row(7).substr(28, 8), "Name 03 ");
  win_release_popups();
  win_screen_reset();
  // Down past the last keeps the page; letters are not typed; digits are.
  fake.console().clear();
  EXPECT_EQ(list(down(4) + "X4\r"), 0);
  EXPECT_STREQ(text, "4");
  EXPECT_EQ(lookup_record, 4);
  EXPECT_EQ(bells(), 1);
  // A number of a free record starts at the beginning.
  EXPECT_EQ(list("\r", "2"), 0);
  EXPECT_STREQ(text, "1");
}

TEST_F(LookupTest, AHeaderBeyondTheFileEndsTheWalkAtTheFileEnd) {
  install_employees(12, false);
  open_files(false);
  add_numbered(2);
  // Record 0 says records up to 2000000000 are in use; the file holds 12.
  FileHeader h{};
  ASSERT_EQ(hdr_read(&h, data), 0);
  h.high_water = 2000000000;
  ASSERT_EQ(hdr_lock_wait(data), 0);
  ASSERT_EQ(hdr_write(&h, data), 0);
  field(4, 0, 102, 1, 0);
  EXPECT_EQ(list(down(2) + "\r"), 0);
  EXPECT_STREQ(text, "2");
}

// ---- Damaged, empty and missing indexes ---------------------------------------------

TEST_F(LookupTest, AnEmptyIndexSaysSoAndCloses) {
  install_employees();
  open_files();
  field(6);
  list_until_keys_end("");
  EXPECT_EQ(row(9).substr(20), "|          No Data To Display           |");
  EXPECT_EQ(attr(9, 31), 0x4F);
  win_release_popups();
  win_screen_reset();
  EXPECT_EQ(list("x"), EDIT_BACK);
  EXPECT_EQ(window_level, 0);
}

TEST_F(LookupTest, ADamagedOrUnreadableIndexIsReportedWithoutAWindow) {
  install_employees();
  open_files();
  add_numbered(3);
  field(6);
  sys_close(index);
  opened.pop_back();
  open_files_clear();
  opened.clear();

  struct Case {
    const char* what;
    void (*damage)(const std::string& path);
    const char* report;
  } const cases[] = {
      {"marked damaged",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(IH_DAMAGED);
         f.put('Y');
       },
       "TVPR15:02.04:152/32"},
      {"root outside the file",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(IH_ROOT);
         const char root[4] = {0x7F, 0, 0, 0};
         f.write(root, 4);
       },
       "TVPR15:02.04:152/32"},
      {"cut to nothing", [](const std::string& path) { std::filesystem::resize_file(path, 0); },
       "TVPR15:02.04:152/5"},
  };
  const std::string path = dir + "TVPR0103.DAT";
  const std::string intact = [&] {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << intact;
    c.damage(path);
    open_files();
    message_line_flag = 0;
    EXPECT_EQ(list("\r"), EDIT_BACK);
    EXPECT_EQ(window_level, 0);
    message_line_flag = 0;
    EXPECT_THROW(list(""), FakeExit);
    EXPECT_EQ(row(23).substr(0, std::strlen(c.report)), c.report);
    EXPECT_EQ(window_level, 0);
    EXPECT_FALSE(fake.key_waiting());
    for (int16_t h : opened) sys_close(h);
    opened.clear();
    open_files_clear();
  }
}

// ---- Help ---------------------------------------------------------------------------

std::vector<std::string> numbered_lines(int n, const char* what) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k) {
    char l[64];
    std::snprintf(l, sizeof l, "%s line %02d", what, k);
    lines.push_back(l);
  }
  return lines;
}

TEST_F(LookupTest, HelpComesFromTheCommonFileOnlyForTheSuitesOwnKeys) {
  helpfix::write_help_file(dir + "UTILHELP.DAT", {{0, 0, 'X', 0, {"Common standard keys"}},
                                                  {0, 0, 'W', 0, {"Common list help"}},
                                                  {0, 0, 'O', 0, {"Common menu, never shown"}}});
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 0, 'O', 0, {"Payroll main menu"}},
                                                  {0, 15, 'X', 0, {"Calculate menu"}},
                                                  {15, 1, 'V', 1, {"First pay date"}},
                                                  {0, 0, 'X', 0, {"Payroll standard keys, never shown"}}});
  struct Case {
    int16_t program, section;
    char letter;
    int16_t number;
    const char* shown;
  } const cases[] = {
      {0, 0, 'X', 0, "Common standard keys"}, {0, 0, 'W', 0, "Common list help"},
      {0, 0, 'O', 0, "Payroll main menu"},    {0, 15, 'X', 0, "Calculate menu"},
      {15, 1, 'V', 1, "First pay date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fake.feed_keys("x");
    EXPECT_EQ(help_show(c.program, c.section, c.letter, c.number), 0);
    EXPECT_EQ(window_level, 0);
    fake.feed_keys("");
    EXPECT_THROW(help_show(c.program, c.section, c.letter, c.number), FakeExit);
    EXPECT_EQ(row(10).substr(10, std::strlen(c.shown) + 1), std::string(c.shown) + " ");
    win_release_popups();
    win_screen_reset();
  }
  // No such text: -1, and nothing is shown.
  fake.video_output().clear();
  EXPECT_EQ(help_show(15, 1, 'V', 2), -1);
  EXPECT_EQ(help_show(0, 0, 'Z', 0), -1);
  EXPECT_EQ(fake.video_output(), "");

  // F1 at the menu of program 15 asks for program 0, section 15, letter X.
  static const char* const choices[] = {"", "Calculate"};
  fake.feed_keys(std::string(xterm::F1) + "x" + "Q\r");
  EXPECT_EQ(menu_select(choices, 1, MENU_SUB), 0);
  fake.feed_keys(xterm::F1);
  EXPECT_THROW(menu_select(choices, 1, MENU_SUB), FakeExit);
  EXPECT_EQ(row(10).substr(10, 15), "Calculate menu ");
}

// Records written by help_encode are the stored layout (the tests' own
// writer of help files) and help_show finds and shows them.
TEST_F(LookupTest, EncodedHelpLinesAreTheStoredRecordsAndShowAsTheirText) {
  const std::string longest(HR_TEXT_SIZE, 'w');
  const std::vector<helpfix::Text> texts = {{0, 15, 'X', 0x0102, {"First line", "Second line", longest}},
                                            {15, 1, 'V', 7, {"Pay date"}, 4}};
  std::string records;
  for (const helpfix::Text& t : texts)
    for (size_t k = 0; k < t.lines.size(); ++k) {
      const HelpLine line{static_cast<uint8_t>(t.program), static_cast<uint8_t>(t.section), t.letter,
                          static_cast<uint16_t>(t.number), static_cast<uint8_t>(k + 1),
                          static_cast<uint8_t>(t.line_count >= 0 ? t.line_count : static_cast<int>(t.lines.size())),
                          t.lines[k].c_str()};
      uint8_t r[HELP_RECORD_SIZE];
      std::memset(r, 0xEE, sizeof r);
      help_encode(line, r);
      records.append(r, r + sizeof r);
    }
  const std::string file = helpfix::help_file(texts);
  ASSERT_EQ(records, file.substr(HELP_RECORD_SIZE));
  std::ofstream(dir + "TVPRHELP.DAT", std::ios::binary | std::ios::trunc) << file;
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0x0102), FakeExit);
  // Three lines: the window at row 10 - 4 / 2 = 8.
  EXPECT_EQ(row(9).substr(10, 11), "First line ");
  EXPECT_EQ(row(10).substr(10, 12), "Second line ");
  EXPECT_EQ(row(11).substr(10, HR_TEXT_SHOWN + 1), std::string(HR_TEXT_SHOWN, 'w') + "|");
}

TEST_F(LookupTest, AHelpTextOfFortyLinesPagesEighteenAtATime) {
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 15, 'X', 0, numbered_lines(40, "Menu")},
                                                  {0, 16, 'X', 0, {"Other text"}}});
  // Down twice: lines 37 to 40 on the last page, then it stays.
  fake.feed_keys(down(3));
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  // 18 lines: the window at row 10 - 19 / 2 = 1.
  EXPECT_EQ(row(2).substr(10, 13), "Menu line 37 ");
  EXPECT_EQ(row(5).substr(10, 13), "Menu line 40 ");
  EXPECT_EQ(row(6).substr(9, 2), "| ");
  EXPECT_EQ(row(20).substr(10, 25), "Up/Dn Arrows to see more.");
  EXPECT_EQ(row(21).substr(14, 16), "F1=Standard Keys");
  win_release_popups();
  win_screen_reset();
  // A line count larger than the text stops at the text's last record.
  helpfix::write_help_file(dir + "TVPRHELP.DAT", {{0, 15, 'X', 0, {"One", "Two"}, 40},
                                                  {0, 16, 'X', 0, {"Not this text"}}});
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  EXPECT_EQ(row(10).substr(10, 3), "One");
  EXPECT_EQ(row(11).substr(10, 3), "Two");
  EXPECT_EQ(row(12).substr(10, 36), std::string(33, ' ') + "Tou");
}

TEST_F(LookupTest, AThreeLineTextWhoseThirdRecordCannotBeReadShowsTwo) {
  const std::string path = dir + "TVPRHELP.DAT";
  helpfix::write_help_file(path, {{0, 15, 'X', 0, {"First", "Second", "Third"}}});
  std::filesystem::resize_file(path, 70 * 3 + 10);
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  // Two lines: the window at row 10 - 3 / 2 = 9.
  EXPECT_EQ(row(10).substr(10, 6), "First ");
  EXPECT_EQ(row(11).substr(10, 7), "Second ");
  EXPECT_EQ(row(12).substr(10, 60), std::string(33, ' ') + "Touch any key to continue: ");
}

TEST_F(LookupTest, WithAhelpSetTheKeyIsShownUntilEscape) {
  fake.set_env("AHELP", "1");
  fake.feed_keys(std::string("xq\r") + ESC);
  EXPECT_EQ(help_show(90, 2, 'V', 3), 0);
  EXPECT_EQ(window_level, 0);
  EXPECT_FALSE(fake.key_waiting()) << "every key up to Escape was read";
  fake.feed_keys("x");
  EXPECT_THROW(help_show(90, 2, 'V', 3), FakeExit);
  EXPECT_EQ(row(8).substr(10), "+" + std::string(59, '=') + "+");
  const std::string rows[] = {"Help for application:TVPR:", "         Program:90:", "         Section:2:",
                              "   Data or Value:V:", "     Data Number:3:"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(row(9 + k).substr(11, rows[k].size() + 1), rows[k] + " ");
  EXPECT_EQ(row(14).substr(11, 10), "<ESC>=Quit");
  EXPECT_EQ(row(15).substr(10), "+" + std::string(59, '=') + "+");
}

TEST_F(LookupTest, AMissingOrUnreadableHelpFileIsReported) {
  // The message file is missing too: the report waits for return.
  fake.feed_keys("\r");
  EXPECT_EQ(help_show(0, 15, 'X', 0), SVC_NOT_FOUND);
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 15, 'X', 0), FakeExit);
  EXPECT_EQ(row(23).substr(0, 17), "TVPR15:02.04:0/1-");
  // A header that cannot be read: one report, of help's own.
  std::ofstream(dir + "UTILHELP.DAT", std::ios::binary) << "short";
  message_line_flag = 0;
  fake.feed_keys("\r");
  EXPECT_EQ(help_show(0, 0, 'X', 0), SVC_SHORT);
  EXPECT_EQ(window_level, 0);
  EXPECT_FALSE(fake.key_waiting());
  message_line_flag = 0;
  fake.feed_keys("");
  EXPECT_THROW(help_show(0, 0, 'X', 0), FakeExit);
  EXPECT_EQ(row(23).substr(0, 19), "TVPR15:02.04:149/5-");
}

}  // namespace
