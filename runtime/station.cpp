// The station's configuration record, read once per process.
#include "runtime/station.h"

StationConfig station_config;
int16_t station_config_loaded = 0;

// The result lies in one static buffer that the next call overwrites.
const char* sc_text(int offset) {
  static char text[SC_SEQ_SIZE];
  if (offset < 0 || offset + SC_SEQ_SIZE > STATION_CONFIG_SIZE) {
    text[0] = '\0';
    return text;
  }
  for (int i = 0; i < SC_SEQ_SIZE - 1; ++i) text[i] = static_cast<char>(station_config.bytes[offset + i]);
  text[SC_SEQ_SIZE - 1] = '\0';
  return text;
}

void sc_put_text(uint8_t* record, int offset, int size, const char* text) {
  if (offset < 0 || size < 1 || offset + size > STATION_CONFIG_SIZE) return;
  bool ended = false;
  for (int i = 0; i < size; ++i) {
    // Once the text has ended, the rest is zero-filled and text is read no further. With size 4,
    // "ab" gives a, b, 0, 0 and "abcdef" gives a, b, c, 0.
    ended = ended || text[i] == '\0' || i == size - 1;
    record[offset + i] = ended ? 0 : static_cast<uint8_t>(text[i]);
  }
}
