// Help files for the tests, written byte by byte in the stored layout
// (screen/help.h): record 0 the header (high_water the last record), then
// each text's lines in ascending key order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace helpfix {

struct Text {
  int program;
  int section;
  char letter;
  int number;
  std::vector<std::string> lines;
  int line_count = -1;  // the count stored in the first line; -1: lines.size()
};

inline std::string key_of(const Text& t) {
  return {static_cast<char>(t.program), static_cast<char>(t.section), t.letter, '\0',
          static_cast<char>(t.number >> 8), static_cast<char>(t.number & 0xFF)};
}

inline std::string help_file(std::vector<Text> texts) {
  std::sort(texts.begin(), texts.end(), [](const Text& a, const Text& b) {
    const std::string ka = key_of(a), kb = key_of(b);
    return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  std::string records;
  uint32_t count = 0;
  for (const Text& t : texts) {
    for (size_t k = 0; k < t.lines.size(); ++k) {
      std::string r(70, '\0');
      r.replace(0, 6, key_of(t));
      r[6] = static_cast<char>(k + 1);
      r[7] = static_cast<char>(t.line_count >= 0 ? t.line_count : static_cast<int>(t.lines.size()));
      r.replace(8, std::min<size_t>(t.lines[k].size(), 62), t.lines[k].substr(0, 62));
      records += r;
      ++count;
    }
  }
  std::string header(70, '\0');
  for (int i = 0; i < 4; ++i) {
    header[static_cast<size_t>(4 + i)] = static_cast<char>(count >> (24 - 8 * i));
    header[static_cast<size_t>(8 + i)] = static_cast<char>(count >> (24 - 8 * i));
    header[static_cast<size_t>(12 + i)] = static_cast<char>(count >> (24 - 8 * i));
  }
  return header + records;
}

inline void write_help_file(const std::string& path, const std::vector<Text>& texts) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << help_file(texts);
}

}  // namespace helpfix
