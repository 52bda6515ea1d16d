// The station's configuration record (UTCONFIG.DAT, one 810-byte record per
// station, record s + 1 for station s).
//
//  OFFSET SIZE  FIELD
//       0   25  station name; "UNDEFINED", empty or blank: not set up
//      25   25  clear-screen sequence
//      50  175  attribute sequences 0..6, 25 bytes each
//     225   75  three sequences this module does not use
//     300  400  key sequences 0..15, 25 bytes each
//     700    1  fill character for empty field positions
//     701    1  vertical line      702 1 horizontal line
//     703    1  top-left corner    704 1 top-right corner
//     705    1  bottom-right       706 1 bottom-left corner
//     707   25  cursor-address prefix
//     732   25  cursor-address separator
//     757   25  cursor-address suffix
//     782    1  row offset         783 1 column offset
//     784    1  "Y": row sent first
//     785    1  coordinate encoding: 1 one character, 3 three digits, else two
//     786    9  working date MM/DD/YY
//     795    9  last date MM/DD/YY
//     807    1  video type: 0 terminal, 1 mono, 2 colour, 3 BIOS
#pragma once

#include <cstdint>

constexpr int STATION_CONFIG_SIZE = 810;
constexpr int STATION_COUNT = 32;  // stations 0..31
constexpr int SC_SEQ_SIZE = 25;
constexpr int SC_NAME = 0;
constexpr int SC_CLEAR = 25;
constexpr int SC_ATTR_SEQ = 50;
constexpr int SC_KEY_SEQ = 300;
constexpr int SC_FILL_CHAR = 700;
constexpr int SC_VLINE = 701;
constexpr int SC_HLINE = 702;
constexpr int SC_TOP_LEFT = 703;
constexpr int SC_TOP_RIGHT = 704;
constexpr int SC_BOTTOM_RIGHT = 705;
constexpr int SC_BOTTOM_LEFT = 706;
constexpr int SC_CUR_PREFIX = 707;
constexpr int SC_CUR_SEPARATOR = 732;
constexpr int SC_CUR_SUFFIX = 757;
constexpr int SC_ROW_OFFSET = 782;
constexpr int SC_COL_OFFSET = 783;
constexpr int SC_ROW_FIRST = 784;
constexpr int SC_COORD_ENCODING = 785;
constexpr int SC_WORKING_DATE = 786;
constexpr int SC_LAST_DATE = 795;
constexpr int SC_VIDEO_TYPE = 807;

struct StationConfig {
  uint8_t bytes[STATION_CONFIG_SIZE];
};

extern StationConfig station_config;
extern int16_t station_config_loaded;

// A 25-byte sequence field as a C string (always terminated within the field).
const char* sc_text(int offset);
// Stores text into the field of size bytes at offset of record (a
// StationConfig's bytes): at most size - 1 characters, the rest of the field
// NUL, so that sc_text reads it back.
void sc_put_text(uint8_t* record, int offset, int size, const char* text);
