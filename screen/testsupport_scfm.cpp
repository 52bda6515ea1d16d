#include "screen/testsupport_scfm.h"

#include <cstring>
#include <fstream>

#include "runtime/program_block.h"

namespace scfmfix {

namespace {
constexpr size_t SIZE = 36;
constexpr int DIRECTORY_RECORDS = 13;

void be32(Record& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void be16(Record& r, size_t at, uint16_t v) {
  r[at] = static_cast<char>(v >> 8);
  r[at + 1] = static_cast<char>(v);
}
}  // namespace

Record rec(int program, int screen, int type, int row, int col) {
  Record r(SIZE, '\0');
  r[0] = static_cast<char>(program);
  r[2] = static_cast<char>(screen);
  r[3] = static_cast<char>(type);
  r[4] = static_cast<char>(row);
  r[5] = static_cast<char>(col);
  return r;
}

Record header(int program, uint16_t records, uint16_t slots) {
  Record r = rec(program, 0, 0, 0, 0);
  be16(r, 8, records);
  be16(r, 10, slots);
  return r;
}

Record field(int program, int screen, int row, int col, uint16_t number, char source, int width,
             char value_type, char display) {
  Record r = rec(program, screen, 3, row, col);
  be16(r, 8, number);
  r[17] = source;
  r[18] = static_cast<char>(width);
  r[19] = value_type;
  r[24] = display;
  return r;
}

Record& put(Record& r, size_t offset, const std::string& bytes) {
  r.replace(offset, bytes.size(), bytes);
  r.resize(SIZE);
  return r;
}

Record& put_byte(Record& r, size_t offset, int value) {
  r[offset] = static_cast<char>(value);
  return r;
}

std::string file(const std::vector<Record>& records, const std::map<std::pair<int, int>, uint32_t>& directory) {
  const auto base = static_cast<uint32_t>(records.size());
  Record head(SIZE, '\0');
  be32(head, 4, base);
  be32(head, 8, base + DIRECTORY_RECORDS);
  be32(head, 12, base);
  std::string out = head;
  std::map<int, uint32_t> first;
  for (size_t i = 0; i < records.size(); ++i) {
    out += records[i];
    const Record& r = records[i];
    if (r[1] == 0 && r[2] == 0 && !first.count(static_cast<uint8_t>(r[0])))
      first[static_cast<uint8_t>(r[0])] = static_cast<uint32_t>(i + 1);
  }
  for (int d = 0; d < DIRECTORY_RECORDS; ++d) {
    Record r(SIZE, '\0');
    for (int k = 0; k < 8; ++k) {
      uint32_t h = 0;
      if (auto f = first.find(d * 8 + k); f != first.end()) h = f->second;
      if (auto o = directory.find({d, k}); o != directory.end()) h = o->second;
      be32(r, 4 * static_cast<size_t>(k), h);
    }
    out += r;
  }
  return out;
}

void install(FakePlatform& fake, const std::string& bytes, int number) {
  fake.set_env("AFILES", fake.temp_dir().c_str());
  std::ofstream(fake.temp_dir() + "TVPRSCFM.DAT", std::ios::binary | std::ios::trunc) << bytes;
  std::memcpy(program_block.app_id, "TVPR", 5);
  program_block.program_number = static_cast<uint8_t>(number);
}

std::vector<Record> program(int number, std::vector<Record> records, uint16_t slots) {
  std::vector<Record> out{header(number, static_cast<uint16_t>(records.size() + 1), slots)};
  for (Record& r : records) {
    r[0] = static_cast<char>(number);
    out.push_back(r);
  }
  return out;
}

}  // namespace scfmfix
