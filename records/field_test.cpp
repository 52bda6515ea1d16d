// Field access: the stored form of every type, the rounding of amounts, the
// change marks and the missing-field reports.
#include "records/field.h"
#include "runtime/hooks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/testsupport_recfiles.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

constexpr uint8_t kFile = 3;
constexpr uint16_t kLength = 40;

// Group 2 layout (offsets): 100 F@0 S, 101 D@4, 102 I@12, 103 J@14 P,
// 104 L@18, 105 T5@22 S, 106 raw3@27, 107 F2@30 (too short), 108 F6@32.
const recfix::File kFileLayout{
    kFile,
    kLength,
    KIND_DATA,
    {
        {1, {{900, 'X', 16}, {901, 'T', 10}, {102, 'I', 2}}},
        {2,
         {{100, 'F', 4, 'S'},
          {101, 'D', 8},
          {102, 'I', 2},
          {103, 'J', 4, 'P'},
          {104, 'L', 4},
          {105, 'T', 5, 'S'},
          {106, 'X', 3},
          {107, 'F', 2},
          {108, 'F', 6}}},
    },
    {}};

class FieldTest : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    write_dictionary({kFileLayout});
    write_data_file(kFile, kLength, {{1, 0, 5, 0}, 5, {}});
    handle = open_file(kFile);
    ASSERT_GE(handle, 0);
    image = fd_value(fld_find(2, 0, handle));
  }

  std::string stored(uint16_t field) {
    const FieldDesc* fd = fld_find(2, field, handle);
    return std::string(reinterpret_cast<const char*>(fd_value(fd)), fd->length);
  }
  char track(uint16_t field) { return fld_find(2, field, handle)->track; }

  int16_t handle = -1;
  uint8_t* image = nullptr;
};

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string le_double(double d) {
  auto bits = std::bit_cast<uint64_t>(d);
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(bits >> (8 * i));
  return s;
}

TEST_F(FieldTest, FixedPointAmountsAreRoundedToFourPlacesAtEachStep) {
  struct Case {
    double put;
    int32_t stored;
    double got;
  };
  const Case cases[] = {
      {12.34565, 123457, 12.3457},      {1234.56789, 12345679, 1234.5679},
      {-0.00005, -1, -0.0001},          {0.00004, 0, 0.0},
      {-12.34565, -123457, -12.3457},   {99999.99995, 1000000000, 100000.0},
      {0.1 + 0.2, 3000, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    ASSERT_EQ(fld_put(2, 100, &c.put, handle), 0);
    EXPECT_EQ(stored(100), be32(static_cast<uint32_t>(c.stored)));
    double got = -1;
    ASSERT_EQ(fld_get(2, 100, &got, handle), 0);
    EXPECT_EQ(got, c.got);
  }
}

TEST_F(FieldTest, FixedPointGetOfStoredBytes) {
  std::memcpy(image, be32(123457).data(), 4);
  double got = 0;
  ASSERT_EQ(fld_get(2, 100, &got, handle), 0);
  EXPECT_EQ(got, 12.3457);
  std::memcpy(image, be32(static_cast<uint32_t>(-5)).data(), 4);
  ASSERT_EQ(fld_get(2, 100, &got, handle), 0);
  EXPECT_EQ(got, -0.0005);
}

TEST_F(FieldTest, FixedPointBeyondThirtyTwoBitsWrapsAsTheConversionLeavesIt) {
  const double big = 300000.0;  // 3,000,000,000 ten-thousandths
  ASSERT_EQ(fld_put(2, 100, &big, handle), 0);
  EXPECT_EQ(stored(100), be32(3000000000u));
}

TEST_F(FieldTest, DoublesAreRoundedOnPutAndStoredLittleEndian) {
  const double in = 1.23456;
  ASSERT_EQ(fld_put(2, 101, &in, handle), 0);
  EXPECT_EQ(stored(101), le_double(1.2346));
  // A get returns the stored value as it is, unrounded.
  std::memcpy(image + 4, le_double(1.23456789).data(), 8);
  double got = 0;
  ASSERT_EQ(fld_get(2, 101, &got, handle), 0);
  EXPECT_EQ(got, 1.23456789);
}

TEST_F(FieldTest, IntegersAreBigEndian) {
  const int16_t i = -2;
  const int32_t j = 0x01020304;
  const int32_t l = -70000;
  ASSERT_EQ(fld_put(2, 102, &i, handle), 0);
  ASSERT_EQ(fld_put(2, 103, &j, handle), 0);
  ASSERT_EQ(fld_put(2, 104, &l, handle), 0);
  EXPECT_EQ(stored(102), std::string("\xFF\xFE", 2));
  EXPECT_EQ(stored(103), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(stored(104), be32(static_cast<uint32_t>(-70000)));
  int16_t gi = 0;
  int32_t gj = 0;
  int32_t gl = 0;
  ASSERT_EQ(fld_get(2, 102, &gi, handle), 0);
  ASSERT_EQ(fld_get(2, 103, &gj, handle), 0);
  ASSERT_EQ(fld_get(2, 104, &gl, handle), 0);
  EXPECT_EQ(gi, -2);
  EXPECT_EQ(gj, 0x01020304);
  EXPECT_EQ(gl, -70000);
}

TEST_F(FieldTest, TextsAreSpacePaddedAndCut) {
  ASSERT_EQ(fld_put(2, 105, "AB", handle), 0);
  EXPECT_EQ(stored(105), "AB   ");
  char got[8];
  std::memset(got, '#', sizeof got);
  ASSERT_EQ(fld_get(2, 105, got, handle), 0);
  EXPECT_EQ(std::string(got, 6), std::string("AB   \0", 6));
  EXPECT_EQ(got[6], '#');  // length + 1 bytes, no more
  ASSERT_EQ(fld_put(2, 105, "ABCDEFG", handle), 0);
  EXPECT_EQ(stored(105), "ABCDE");
  EXPECT_EQ(image[27], 0) << "the next field is untouched";
}

TEST_F(FieldTest, OtherTypesAreRawBytes) {
  const char raw[3] = {'\0', '\x7F', '\xFF'};
  ASSERT_EQ(fld_put(2, 106, raw, handle), 0);
  EXPECT_EQ(stored(106), std::string(raw, 3));
  char got[4] = {'#', '#', '#', '#'};
  ASSERT_EQ(fld_get(2, 106, got, handle), 0);
  EXPECT_EQ(std::string(got, 4), std::string(raw, 3) + "#");
}

TEST_F(FieldTest, NumericFieldLongerThanItsTypeKeepsItsOtherBytes) {
  image[36] = 'x';
  image[37] = 'y';
  const double v = 1.5;
  ASSERT_EQ(fld_put(2, 108, &v, handle), 0);
  EXPECT_EQ(stored(108), be32(15000) + "xy");
  double got = 0;
  ASSERT_EQ(fld_get(2, 108, &got, handle), 0);
  EXPECT_EQ(got, 1.5);
}

TEST_F(FieldTest, ChangeMarksFollowTheSavedCopy) {
  FieldDesc* text = fld_find(2, 105, handle);
  std::memcpy(fd_saved(text), "AB   ", 5);
  text->track = 'N';
  ASSERT_EQ(fld_put(2, 105, "AB", handle), 0);
  EXPECT_EQ(track(105), 'N');
  ASSERT_EQ(fld_put(2, 105, "XY", handle), 0);
  EXPECT_EQ(track(105), 'Y');
  ASSERT_EQ(fld_put(2, 105, "AB   ", handle), 0);
  EXPECT_EQ(track(105), 'N') << "back to the saved value";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fd_saved(text)), 5), "AB   ");

  // A key part keeps "P" and a field without a saved copy keeps "X".
  const int32_t j = 77;
  ASSERT_EQ(fld_put(2, 103, &j, handle), 0);
  EXPECT_EQ(track(103), 'P');
  ASSERT_EQ(fld_put(2, 104, &j, handle), 0);
  EXPECT_EQ(track(104), 'X');
}

TEST_F(FieldTest, UntrackedFileHasNoMarks) {
  const int16_t h2 = open_file(kFile, 1);
  ASSERT_GE(h2, 0);
  const FieldDesc* fd = fld_find(2, 105, h2);
  EXPECT_EQ(fd->track, 'X');
  EXPECT_EQ(fd_saved(fd), nullptr);
  ASSERT_EQ(fld_put(2, 105, "XY", h2), 0);
  EXPECT_EQ(fld_find(2, 105, h2)->track, 'X');
}

TEST_F(FieldTest, FindByGroupAndNumber) {
  const FieldDesc* any = fld_find(0, 102, handle);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->group, 1) << "the first group that lists it";
  const FieldDesc* data = fld_find(2, 102, handle);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->group, 2);
  EXPECT_EQ(fd_value(data), image + 12);
  const FieldDesc* first = fld_find(1, 0, handle);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->field_number, 900);
  EXPECT_EQ(fd_value(first), image) << "every group starts at the buffer's start";
  EXPECT_EQ(fld_find(2, 901, handle), nullptr);
  EXPECT_EQ(fld_find(3, 0, handle), nullptr);
  EXPECT_EQ(fld_find(2, 100, 19), nullptr) << "a handle with no open file";
}

// ---- The lookup against its definition --------------------------------------

// fld_find's definition: the first descriptor in list order of the group
// (0: any) with the number (0: any).
const FieldDesc* first_match(int16_t group, uint16_t number, int16_t handle) {
  for (const FieldDesc* fd = dict_fields(handle); fd != nullptr && fd->group != FD_END_GROUP; ++fd)
    if ((group == 0 || fd->group == group) && (number == 0 || fd->field_number == number)) return fd;
  return nullptr;
}

// Duplicates within a group and across groups, field numbers 0 and 65535,
// group 0 (found only by any-group queries), and a group 255 record, which
// ends the list: the fields after it are not the file's.
const recfix::File kOddLayout{
    4,
    200,
    KIND_DATA,
    {
        {1, {{7, 'T', 2}, {7, 'I', 2}, {0, 'X', 1}, {65535, 'J', 4}, {300, 'I', 2}}},
        {2, {{7, 'J', 4}, {40000, 'X', 3}, {1, 'I', 2}, {300, 'X', 2}, {1, 'X', 1}}},
        {0, {{9, 'X', 1}, {7, 'X', 5}}},
        {2, {{1, 'T', 3}, {41, 'X', 1}}},
        {5, {{65535, 'X', 6}}},
        {255, {{8, 'X', 1}}},
        {6, {{12, 'X', 1}}},
    },
    {}};

const recfix::File kNoFields{5, 20, KIND_DATA, {}, {}};

// Three groups of 100 one-byte fields over 4 dictionary records each, the
// numbers spread over the whole range with repeats: the index's collisions.
recfix::File many_fields() {
  recfix::File f{6, 120, KIND_DATA, {}, {}};
  uint32_t x = 12345;
  for (const uint8_t g : {uint8_t{2}, uint8_t{1}, uint8_t{3}}) {
    recfix::Group group{g, {}};
    for (int i = 0; i < 100; ++i) {
      x = x * 1103515245u + 12345u;
      const auto number = static_cast<uint16_t>(i % 10 == 0 ? (x >> 16) % 40 : x >> 16);
      group.fields.push_back({number, 'X', 1});
    }
    f.groups.push_back(group);
  }
  return f;
}

class FieldLookupTest : public RecordFileTest {
 protected:
  void write_files(const std::vector<recfix::File>& files) {
    write_dictionary(files);
    for (const recfix::File& f : files) write_data_file(f.number, f.record_length, {{1, 0, 5, 0}, 5, {}});
  }

  // Every query over the file's groups and numbers, their neighbours, 0 and
  // values no descriptor has, answered as the definition answers it.
  static void expect_every_query_as_defined(const recfix::File& f, int16_t handle) {
    std::set<int16_t> groups{0, 3, 4, 254, 255, 256, -1, INT16_MAX, INT16_MIN};
    std::set<uint16_t> numbers{0, 2, 65534, 65535};
    for (const recfix::Group& g : f.groups) {
      groups.insert(g.group);
      for (const recfix::Field& fl : g.fields) {
        numbers.insert(fl.number);
        numbers.insert(static_cast<uint16_t>(fl.number + 1));
      }
    }
    for (int16_t g : groups)
      for (uint16_t n : numbers)
        ASSERT_EQ(fld_find(g, n, handle), first_match(g, n, handle)) << "group " << g << ", field " << n;
  }
};

TEST_F(FieldLookupTest, EveryQueryFindsTheFirstMatchInListOrder) {
  const recfix::File many = many_fields();
  write_files({kOddLayout, kNoFields, many});
  const recfix::File* files[] = {&kOddLayout, &kNoFields, &many};
  for (const recfix::File* f : files) {
    SCOPED_TRACE(testing::Message() << "file " << int{f->number});
    const int16_t h = open_file(f->number);
    ASSERT_GE(h, 0);
    expect_every_query_as_defined(*f, h);
  }

  const int16_t h = open_file(4);
  const FieldDesc* list = dict_fields(h);
  struct Case {
    int16_t group;
    uint16_t number;
    int position;  // in the list; -1 none
  };
  const Case cases[] = {
      {1, 7, 0},       {0, 7, 0},      {2, 7, 5},      {0, 0, 0},     {2, 0, 5},
      {0, 9, 10},      {0, 1, 7},      {2, 1, 7},      {0, 300, 4},   {2, 300, 8},
      {1, 65535, 3},   {5, 65535, 14}, {2, 41, 13},    {0, 40000, 6}, {5, 0, 14},
      {1, 0, 0},       {0, 8, -1},     {6, 12, -1},    {6, 0, -1},    {255, 0, -1},
      {3, 0, -1},      {1, 1, -1},     {2, 9, -1},     {-1, 0, -1},   {256, 7, -1},
  };
  for (const Case& c : cases) {
    const FieldDesc* want = c.position < 0 ? nullptr : list + c.position;
    EXPECT_EQ(fld_find(c.group, c.number, h), want) << "group " << c.group << ", field " << c.number;
  }
  EXPECT_EQ(fld_find(0, 0, open_file(5)), nullptr) << "a file without fields";
}

// A file opened again with another dictionary is answered from its new list,
// whether the list lies where the old one lay (the heap discarded, as a chain
// leaves it), elsewhere (closed and opened again) or beside it (opened twice).
TEST_F(FieldLookupTest, AReopenWithOtherDescriptorsIsSeen) {
  const recfix::File before{4, 20, KIND_DATA, {{1, {{51, 'X', 1}}}, {2, {{50, 'I', 2}, {51, 'J', 4}}}}, {}};
  const recfix::File after{4, 20, KIND_DATA, {{1, {{50, 'J', 4}}}, {2, {{51, 'T', 3}, {60, 'I', 2}}}}, {}};
  auto answers = [](int16_t h) {
    std::string s;
    const std::pair<int16_t, uint16_t> queries[] = {{2, 50}, {0, 50}, {2, 51}, {0, 51}, {2, 0}, {1, 0}, {2, 60}};
    for (auto [g, n] : queries) {
      const FieldDesc* fd = fld_find(g, n, h);
      s += fd == nullptr ? std::string("- ") : std::to_string(fd->group) + fd->type + " ";
    }
    return s;
  };
  const std::string answers_before = "2I 2I 2J 1X 2I 1X - ";
  const std::string answers_after = "- 1J 2T 2T 2T 1J 2I ";

  enum class Way { kHeapDiscarded, kClosed, kStillOpen };
  for (Way way : {Way::kHeapDiscarded, Way::kClosed, Way::kStillOpen}) {
    SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way));
    write_files({before});
    const int16_t h = open_file(4);
    ASSERT_GE(h, 0);
    ASSERT_EQ(answers(h), answers_before);
    const FieldDesc* old_list = dict_fields(h);

    if (way != Way::kStillOpen) sys_close(h);
    if (way == Way::kHeapDiscarded) {
      open_files_clear();
      mem_reset();
    }
    write_files({after});
    const int16_t again = open_file(4);
    ASSERT_GE(again, 0);
    if (way == Way::kHeapDiscarded) {
      ASSERT_EQ(dict_fields(again), old_list) << "the same file's new list where the old one lay";
    }
    EXPECT_EQ(answers(again), answers_after);
    expect_every_query_as_defined(after, again);
    if (way == Way::kStillOpen) {
      ASSERT_NE(again, h);
      EXPECT_EQ(answers(h), answers_before) << "the first open keeps its own list";
    }
    for (int16_t open : {h, again}) sys_close(open);
    open_files_clear();
    mem_reset();
  }
}

TEST_F(FieldTest, MissingFieldsAreReportedAndChangeNothing) {
  struct Case {
    bool put;
    int16_t group;
    uint16_t field;
    const char* place;
  };
  const Case cases[] = {
      {false, 2, 901, "51/35"},  // only in group 1
      {true, 2, 999, "70/35"},
      {false, 2, 107, "51/35"},  // "F" field of 2 bytes cannot hold its form
      {true, 2, 107, "70/35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    message_line_flag = 0;
    fake.console().clear();
    fake.feed_keys("\r\r\r");
    std::string before(reinterpret_cast<const char*>(image), kLength);
    double value = 42.0;
    const int16_t rc = c.put ? fld_put(c.group, c.field, &value, handle)
                             : fld_get(c.group, c.field, &value, handle);
    EXPECT_EQ(rc, FLD_MISSING);
    EXPECT_EQ(value, 42.0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), kLength), before);
    EXPECT_NE(fake.console().find(c.place), std::string::npos) << fake.console();
  }
}

// What the caller's buffer must hold for each form, the text's terminator
// counted; 0 for a field that cannot be used.
TEST_F(FieldTest, CallerSizeFollowsTheDictionary) {
  const std::pair<uint16_t, uint16_t> cases[] = {{100, 8}, {101, 8}, {102, 2}, {103, 4}, {104, 4},
                                                 {105, 6}, {106, 3}, {107, 0}, {108, 8}};
  for (const auto& [field, size] : cases) EXPECT_EQ(fld_caller_size(fld_find(2, field, handle)), size) << field;
  EXPECT_EQ(fld_caller_size(nullptr), 0);
}

// A buffer one byte short of the field's form is refused (reported, nothing
// read or written); one that holds it works as fld_get and fld_put do and
// is not touched beyond the form.
TEST_F(FieldTest, SizedAccessNeverPassesTheCallersBuffer) {
  // Amounts already at four places and a padded text, so that a put of
  // what was read stores the same bytes again.
  const double amount = 1.25;
  ASSERT_EQ(fld_put(2, 100, &amount, handle), 0);
  ASSERT_EQ(fld_put(2, 101, &amount, handle), 0);
  ASSERT_EQ(fld_put(2, 105, "AB", handle), 0);
  for (const uint16_t field : std::initializer_list<uint16_t>{100, 101, 102, 103, 104, 105, 106}) {
    SCOPED_TRACE(field);
    const uint16_t size = fld_caller_size(fld_find(2, field, handle));
    ASSERT_GT(size, 0);
    uint8_t buf[16];
    std::memset(buf, '#', sizeof buf);
    const std::string before(reinterpret_cast<const char*>(image), kLength);

    message_line_flag = 0;
    fake.console().clear();
    fake.feed_keys("\r\r\r\r\r\r");
    EXPECT_EQ(fld_get_sized(2, field, buf, size - 1u, handle), FLD_MISSING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), sizeof buf), std::string(sizeof buf, '#'));
    // A text put takes what the buffer holds; every other form needs it whole.
    if (field != 105) {
      EXPECT_EQ(fld_put_sized(2, field, buf, size - 1u, handle), FLD_MISSING);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), kLength), before);
      EXPECT_NE(fake.console().find("70/35"), std::string::npos) << fake.console();
    }
    EXPECT_NE(fake.console().find("51/35"), std::string::npos) << fake.console();
    message_line_flag = 1;

    EXPECT_EQ(fld_get_sized(2, field, buf, size, handle), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf) + size, sizeof buf - size),
              std::string(sizeof buf - size, '#'));
    EXPECT_EQ(fld_put_sized(2, field, buf, size, handle), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), kLength), before) << "put back as read";
  }
}

// A text put from a buffer without a terminator stops at the buffer's end.
TEST_F(FieldTest, SizedTextPutStopsAtTheBuffersEnd) {
  const char three[3] = {'A', 'B', 'C'};
  ASSERT_EQ(fld_put_sized(2, 105, three, sizeof three, handle), 0);
  EXPECT_EQ(stored(105), "ABC  ");
  ASSERT_EQ(fld_put_sized(2, 105, "VWXYZ12", 8, handle), 0);
  EXPECT_EQ(stored(105), "VWXYZ");
}

}  // namespace
