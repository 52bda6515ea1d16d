// Byte layouts of the installation files that tvadm writes and reads, where
// the system itself has no header that names them. The dictionary, the
// messages, the path table and the station record use the system's own
// constants (records/dict.h, records/btree.h, dialogs/messages.h,
// shell/paths.h, shell/station.h, shell/config_files.h).
//
//  Company data set record 0 (the CompanyRecord, 216 bytes):
//       0    3  company code       3  name, NUL-terminated
//     189       title, NUL-terminated, ends before 213
//     213    1  setting character
//  record 1: byte p = path-table entry of program p (0..99), 0 none
//  record 2: big-endian word p = authorization code of program p (0..104)
//
//  "%4sSCFM.DAT" screen formats: 36-byte records; record 0 the FileHeader
//  whose fourth number is the base B of the program directory; records
//  1..B the format records of all programs in order of (program, screen);
//  records B+1.. the directory, eight big-endian record numbers each
//  (program P: record B + P/8 + 1, entry P mod 8). A program's first record
//  (0 program, 1 0, 2 screen 0) holds at 8 the number of its records N
//  (itself included) and at 10 the number of its value slots.
//   format record: 0 program, 1 0, 2 screen, 3 element type, 4 row,
//   5 column, 6..7 0, 8..35 by type.
//
//  "%4sHELP.DAT" / "UTILHELP.DAT": 70-byte records; record 0 the
//  FileHeader; records in ascending order of their first 7 bytes:
//       0    1  program       1 1 section      2 1 letter    3 1 0
//       4    2  data number (big-endian)      6 1 line (from 1)
//       7    1  lines of the text              8 62 the line's text
#pragma once

#include <cstdint>

namespace tvadm {

constexpr int STATION_COUNT = 32;

constexpr int CO_CODE = 0;
constexpr int CO_NAME = 3;
constexpr int CO_TITLE = 189;
constexpr int CO_SETTING = 213;
constexpr int PROGRAM_PATHS = 100;
constexpr int AUTHORIZATION_CODES = 105;

constexpr uint16_t SCFM_RECORD_SIZE = 36;
constexpr int SCFM_DIRECTORY_ENTRIES = 8;
constexpr int SCFM_PROGRAMS = 100;

constexpr uint16_t HELP_RECORD_SIZE = 70;
constexpr int HELP_KEY_SIZE = 7;
constexpr int HELP_TEXT = 8;
constexpr int HELP_TEXT_MAX = 60;

}  // namespace tvadm
