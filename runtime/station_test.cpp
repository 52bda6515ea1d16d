// The station record's text fields: stored by sc_put_text, read back as the
// screens read them (sc_text).
#include "runtime/station.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StationRecordTest, AStoredTextReadsBackAndStaysInsideItsField) {
  struct Case {
    int offset;
    int size;
    std::string text;
    std::string read;  // what the field then holds
  } const cases[] = {
      {SC_NAME, SC_SEQ_SIZE, "STATION 1", "STATION 1"},
      {SC_CLEAR, SC_SEQ_SIZE, "\x1b[H\x1b[2J", "\x1b[H\x1b[2J"},
      {SC_KEY_SEQ + 15 * SC_SEQ_SIZE, SC_SEQ_SIZE, std::string(SC_SEQ_SIZE - 1, 'k'), std::string(SC_SEQ_SIZE - 1, 'k')},
      {SC_CUR_SUFFIX, SC_SEQ_SIZE, std::string(40, 's'), std::string(SC_SEQ_SIZE - 1, 's')},
      {SC_WORKING_DATE, SC_LAST_DATE - SC_WORKING_DATE, "01.10.25", "01.10.25"},
      {SC_ATTR_SEQ, SC_SEQ_SIZE, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::memset(station_config.bytes, 'x', sizeof station_config.bytes);
    sc_put_text(station_config.bytes, c.offset, c.size, c.text.c_str());
    const char* field = static_cast<const char*>(static_cast<const void*>(station_config.bytes + c.offset));
    EXPECT_EQ(std::string(field, strnlen(field, static_cast<size_t>(c.size))), c.read);
    // The sequences as the screens read them; the dates are read by their own length.
    if (c.size == SC_SEQ_SIZE) {
      EXPECT_EQ(std::string(sc_text(c.offset)), c.read);
    }
    // The whole field is written, nothing beside it.
    for (int i = static_cast<int>(c.read.size()); i < c.size; ++i) EXPECT_EQ(station_config.bytes[c.offset + i], 0) << i;
    if (c.offset > 0) {
      EXPECT_EQ(station_config.bytes[c.offset - 1], 'x');
    }
    EXPECT_EQ(station_config.bytes[c.offset + c.size], 'x');
  }
}

}  // namespace
