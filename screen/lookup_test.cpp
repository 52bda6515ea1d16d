// Look-up lists on a colour-video station of the fake platform, over
// record-manager files written byte by byte from their layouts. Keys are
// fed ahead but never reported as waiting, so every page is drawn whole;
// when they run out the call ends where it reads, with the screen as it
// stood.
#include "screen/lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "records/btree.h"
#include "records/record_ops.h"
#include "screen/testsupport_lookup.h"
#include "screen/window.h"

namespace {

using namespace lookupfix;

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

}  // namespace
