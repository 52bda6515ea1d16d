// The look-up list tests' fixture: the help tests' colour-video station
// (screen/testsupport_help_show.h), whose typed keys are never reported as
// waiting (so every page is drawn whole), and an employee file with its
// index (idxfix) written byte by byte; the list's window is read back from
// video memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "records/testsupport_index.h"
#include "runtime/bytes.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/lookup.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/testsupport_help_show.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"

namespace lookupfix {

using helpfix::down;
using helpfix::ESC;
using helpfix::HIGHLIGHT;
using helpfix::QuietKeys;

// The help tests' station, with the employee files of the lists.
class LookupTest : public helpfix::HelpTest {
 protected:
  void TearDown() override {
    for (int16_t h : opened) sys_close(h);
    open_files_clear();
    lock_table_reset();
    helpfix::HelpTest::TearDown();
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
      char num[12], name[20];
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

  idxfix::InstallLayout layout;
  int16_t data = -1;
  int16_t index = -1;
  std::vector<int16_t> opened;
  std::vector<ScreenFormatEntry> entries;
  char text[FIELD_MAX + 1] = {};
};

inline std::string up(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += xterm::UP;
  return s;
}

}  // namespace lookupfix
