// The data entry tests' fixture: a small screen format built in memory on a
// terminal station, its fields stored in the fixture's own variables and in
// two slots of a loaded table, and the field loop run with typed keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/station.h"
#include "screen/data_entry.h"
#include "screen/field_editor.h"
#include "screen/scfm.h"
#include "screen/testsupport_screen.h"

class DataEntryTest : public ScreenTest {
 protected:
  // Entry indexes of the test screen (screen 1).
  enum : int {
    BODY,
    F_INT,       // field 1: I, width 6
    F_BYTE,      // field 2: Y, width 3
    F_AMOUNT,    // field 3: D, width 8, 2 decimals, trailing sign position
    F_ANSWER,    // field 4: T, width 1, mandatory, choices Y|N
    F_CODE,      // field 5: T, width 4, range "AA" .. "MZ"
    F_SHOWN,     // field 6: I, shown only
    F_COUNT,     // field 7: L, range 10 .. 20
    F_DATE,      // field 8: J, checked
    F_LONGTEXT,  // field 9: T, width 20, in a slot of the loaded table
    R_ANSWER,
    R_CODE,
    R_COUNT,
    ENTRY_COUNT
  };

  void SetUp() override {
    ScreenTest::SetUp();
    use_terminal();
    std::memcpy(station_config.bytes + SC_WORKING_DATE, "06/15/95", 9);
    station_config_loaded = 1;  // messages go to the message line
    entries.assign(ENTRY_COUNT + 1, ScreenFormatEntry{});
    for (ScreenFormatEntry& e : entries) e.bytes[SE_SCREEN] = 1;
    std::memset(entries[ENTRY_COUNT].bytes, 0xFF, SCFM_RECORD_SIZE);
    entries[BODY].bytes[SE_TYPE] = SCFM_BODY;
    field(F_INT, 1, 'I', 6, 'I');
    field(F_BYTE, 2, 'Y', 3, 'I');
    field(F_AMOUNT, 3, 'D', 8, 'I');
    entries[F_AMOUNT].bytes[SE_DECIMALS] = 2;
    entries[F_AMOUNT].bytes[SE_ROUNDING] = 'N';
    field(F_ANSWER, 4, 'T', 1, 'M', 'Y');
    field(F_CODE, 5, 'T', 4, 'I', 'Y');
    field(F_SHOWN, 6, 'I', 6, 'S');
    field(F_COUNT, 7, 'L', 6, 'I', 'Y');
    field(F_DATE, 8, 'J', 8, 'I', 'Y');
    field(F_LONGTEXT, 9, 'T', 20, 'I');
    rule(R_ANSWER, F_ANSWER, '3');
    entries[R_ANSWER].bytes[SR_CHOICE_COUNT] = 2;
    std::memcpy(entries[R_ANSWER].bytes + SR_CHOICES, "Y|N|", 4);
    rule(R_CODE, F_CODE, 'R');
    std::memcpy(entries[R_CODE].bytes + SR_LOW, "AA", 2);
    std::memcpy(entries[R_CODE].bytes + SR_HIGH, "MZ", 2);
    rule(R_COUNT, F_COUNT, 'R');
    std::memcpy(entries[R_COUNT].bytes + SR_LOW, "10", 2);
    std::memcpy(entries[R_COUNT].bytes + SR_HIGH, "20", 2);

    entries[F_INT].slot = reinterpret_cast<uint8_t*>(&v_int);
    entries[F_BYTE].slot = &v_byte;
    entries[F_AMOUNT].slot = reinterpret_cast<uint8_t*>(&v_amount);
    entries[F_ANSWER].slot = reinterpret_cast<uint8_t*>(v_answer);
    entries[F_CODE].slot = reinterpret_cast<uint8_t*>(v_code);
    entries[F_SHOWN].slot = reinterpret_cast<uint8_t*>(&v_shown);
    entries[F_COUNT].slot = reinterpret_cast<uint8_t*>(&v_count);
    entries[F_DATE].slot = reinterpret_cast<uint8_t*>(&v_date);
    std::memset(table, '#', sizeof table);
    table[0] = 0;
    entries[F_LONGTEXT].slot = table;
    screen_formats.entries = entries.data();
    screen_formats.entry_count = ENTRY_COUNT;
    screen_formats.slots = table;
    screen_formats.slot_count = 2;
  }
  void TearDown() override {
    scfm_reset(&screen_formats);
    entry_current = nullptr;
    ScreenTest::TearDown();
  }

  void field(int k, uint16_t number, char type, uint8_t width, char entry_class, char check = 'N') {
    uint8_t* b = entries[static_cast<size_t>(k)].bytes;
    b[SE_TYPE] = SCFM_FIELD;
    b[SE_ROW] = static_cast<uint8_t>(3 + k);
    b[SE_COL] = 20;
    put_be16(b + SE_FIELD_NO, number);
    b[SE_SOURCE] = 'V';
    b[SE_WIDTH] = width;
    b[SE_VALUE_TYPE] = static_cast<uint8_t>(type);
    b[SE_ENTRY_ATTR] = 'L';
    b[SE_ENTRY_CLASS] = static_cast<uint8_t>(entry_class);
    b[SE_DISPLAY] = 'D';
    b[SE_JUSTIFY] = 'L';
    b[SE_CHECK] = static_cast<uint8_t>(check);
  }
  void rule(int k, int of, char kind) {
    uint8_t* b = entries[static_cast<size_t>(k)].bytes;
    b[SE_TYPE] = SCFM_RULE;
    b[SE_ROW] = entries[static_cast<size_t>(of)].bytes[SE_ROW];
    b[SE_COL] = entries[static_cast<size_t>(of)].bytes[SE_COL];
    b[SR_KIND] = static_cast<uint8_t>(kind);
  }
  ScreenFormatEntry* at(int k) { return &entries[static_cast<size_t>(k)]; }
  int16_t accept(int k, const std::string& typed) {
    entry_current = at(k);
    std::strncpy(text, typed.c_str(), sizeof text - 1);
    return field_accept(1, text);
  }
  int16_t check(int k, const std::string& typed) {
    entry_current = at(k);
    std::strncpy(text, typed.c_str(), sizeof text - 1);
    return field_rule_check(1, text);
  }

  std::vector<ScreenFormatEntry> entries;
  int16_t v_int = 0;
  uint8_t v_byte = 0;
  double v_amount = 0;
  char v_answer[2] = "Y";
  char v_code[5] = "BB";
  int16_t v_shown = 0;
  int32_t v_count = 15;
  double v_date = 35000;
  uint8_t table[2 * SLOT_SIZE];
  char text[FIELD_MAX + 1] = {};
};

// The field loop, with keys typed into the editor.
class DataEntryKeysTest : public DataEntryTest {
 protected:
  int16_t run(const std::string& keys, int16_t* position) {
    fake.feed_keys(keys);
    return data_entry(1, 0, position);
  }
};
