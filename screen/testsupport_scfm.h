// Screen-format files for the screen tests, written byte by byte in the
// stored layout: record 0 the header (base B at 12), records 1..B the format
// records as given, then the thirteen directory records of programs 0..99.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_platform.h"

namespace scfmfix {

using Record = std::string;  // 36 stored bytes

// A stored record of program p: key (p, 0), screen, type, row, column.
Record rec(int program, int screen, int type, int row, int col);
// Program p's header record: N records (itself included) and S slots.
Record header(int program, uint16_t records, uint16_t slots);
// A field (type 3) with the members every case sets; others stay 0.
Record field(int program, int screen, int row, int col, uint16_t number, char source, int width,
             char value_type, char display);
// Bytes put into a record at an offset (texts as given, no terminator added).
Record& put(Record& r, size_t offset, const std::string& bytes);
Record& put_byte(Record& r, size_t offset, int value);

// The whole file: directory entries default to each program's first header
// among records (program -> record number); `directory` overrides entries
// ((record offset from B + 1, entry) -> record number).
std::string file(const std::vector<Record>& records,
                 const std::map<std::pair<int, int>, uint32_t>& directory = {});

// Writes TVPRSCFM.DAT into the fake's temp directory, AFILES pointing there,
// and makes the running program TVPR number `program`.
void install(FakePlatform& fake, const std::string& bytes, int program);

// The records of one program: its header, then the records given.
std::vector<Record> program(int number, std::vector<Record> records, uint16_t slots = 0);

}  // namespace scfmfix
