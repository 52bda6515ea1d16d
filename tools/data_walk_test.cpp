// Walking the marks of a data file's records: the answers are those of a
// probe of each record, and the probe is made only where a chunk could not
// answer (a record another station holds, the end of the file).
#include "tools/data_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/dict.h"
#include "records/testsupport_recfiles.h"
#include "services/svc.h"

namespace tvadm {
namespace {

constexpr uint8_t kFile = 7;
constexpr uint16_t kLength = 20;  // 3,277 records to a chunk
constexpr int32_t kRecords = 8000;

class EachMarkTest : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    write_dictionary({{kFile, kLength, KIND_DATA, {{2, {{700, 'J', 4}}}}, {}}});
    std::map<int32_t, std::string> live;
    for (int32_t n = 1; n <= kRecords; ++n)
      if (n % 5 != 0 && (n / 1000) % 2 == 0) live[n] = "in use";
    write_data_file(kFile, kLength, {{1, 0, kRecords, kRecords}, kRecords, std::move(live)});
    handle = open_file(kFile);
    ASSERT_GE(handle, 0);
  }

  // Each record's answer, walking first..last until stop_at, with the
  // records the walk probed on their own.
  std::vector<std::pair<int32_t, int16_t>> walk(int32_t first, int32_t last, int32_t stop_at = 0) {
    std::vector<std::pair<int32_t, int16_t>> answers;
    probed.clear();
    each_mark(handle, first, last,
              [&](int32_t n) {
                probed.push_back(n);
                return rec_probe_open(n, handle);
              },
              [&](int32_t n, int16_t answer) {
                answers.emplace_back(n, answer);
                return n != stop_at;
              });
    return answers;
  }

  std::vector<std::pair<int32_t, int16_t>> one_by_one(int32_t first, int32_t last) {
    std::vector<std::pair<int32_t, int16_t>> answers;
    for (int32_t n = first; n <= last; ++n) answers.emplace_back(n, rec_probe_open(n, handle));
    return answers;
  }

  int16_t handle = -1;
  std::vector<int32_t> probed;
};

TEST_F(EachMarkTest, AnswersAsTheProbesAndProbesOnlyWhereAChunkCannotAnswer) {
  EXPECT_EQ(walk(1, kRecords), one_by_one(1, kRecords));
  EXPECT_TRUE(probed.empty());

  // Past the end of the file every record is probed, as the walk did.
  EXPECT_EQ(walk(7990, kRecords + 3), one_by_one(7990, kRecords + 3));
  EXPECT_EQ(probed, (std::vector<int32_t>{kRecords + 1, kRecords + 2, kRecords + 3}));

  const std::string name = dos_name(kFile);
  ASSERT_TRUE(fake.hold_region(name.c_str(), 5000 * kLength, kLength));
  const auto held = walk(1, kRecords);
  EXPECT_EQ(held, one_by_one(1, kRecords));
  EXPECT_EQ(held[4999], (std::pair<int32_t, int16_t>{5000, SVC_LOCKED}));
  EXPECT_EQ(probed, std::vector<int32_t>{5000});
  fake.release_region(name.c_str(), 5000 * kLength, kLength);
}

TEST_F(EachMarkTest, StopsWhereTheCallerSays) {
  const auto answers = walk(1, kRecords, 4000);
  ASSERT_EQ(answers.size(), 4000u);
  EXPECT_EQ(answers.back().first, 4000);
  EXPECT_TRUE(walk(5, 4).empty());
}

}  // namespace
}  // namespace tvadm
