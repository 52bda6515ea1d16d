#include "services/heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/hooks.h"
#include "runtime/station.h"
#include "services/testsupport_services.h"

namespace {

using HeapTest = ServicesTest;

TEST_F(HeapTest, SizesRoundUpToMultiplesOfSix) {
  struct Case {
    uint16_t asked;
    uint16_t size;
  };
  for (Case c : {Case{1, 6}, Case{6, 6}, Case{7, 12}, Case{72, 72}, Case{100, 102}}) {
    SCOPED_TRACE(c.asked);
    void* p = mem_alloc(c.asked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem_size(p), c.size);
  }
}

TEST_F(HeapTest, BlocksFollowEachOtherFromTheBottom) {
  void* a = mem_alloc(1);
  void* b = mem_alloc(10);
  EXPECT_EQ(heap_offset(a), 6);
  EXPECT_EQ(heap_offset(b), 18);  // 6 data bytes, then b's header
}

TEST_F(HeapTest, TheLargestBlockOfAFreshHeapIs64488Bytes) {
  EXPECT_EQ(mem_alloc(64489), nullptr);
  EXPECT_EQ(mem_alloc(65535), nullptr);
  void* p = mem_alloc(HEAP_MAX_BLOCK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mem_size(p), HEAP_MAX_BLOCK);
  std::memset(p, 0xAB, HEAP_MAX_BLOCK);  // all of it is ours
  EXPECT_EQ(mem_alloc(1), nullptr);
  EXPECT_EQ(mem_free(p), 0);
  EXPECT_EQ(mem_alloc(HEAP_MAX_BLOCK), p);
}

TEST_F(HeapTest, FreedNeighboursMergeIntoOneBlock) {
  for (bool lower_first : {true, false}) {
    SCOPED_TRACE(lower_first);
    mem_reset();
    void* a = mem_alloc(60);
    void* b = mem_alloc(60);
    void* c = mem_alloc(60);
    ASSERT_NE(c, nullptr);
    mem_free(lower_first ? a : b);
    mem_free(lower_first ? b : a);
    EXPECT_EQ(mem_size(a), 0);
    // 60 + 6 + 60 bytes now lie free below c; 114 leaves room for a header.
    EXPECT_EQ(mem_alloc(114), a);
    EXPECT_EQ(mem_size(c), 60);
  }
}

TEST_F(HeapTest, AFreedEmptyBlockIsNeverHandedOutOverItsNeighbour) {
  // mem_alloc(0) leaves a block without data; once free it cannot hold
  // anything, and taking it would put a header inside the next block.
  void* empty = mem_alloc(0);
  void* b = mem_alloc(6);
  ASSERT_NE(b, nullptr);
  std::memset(b, 0x5A, 6);
  mem_free(empty);
  void* c = mem_alloc(6);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, b);
  EXPECT_GT(heap_offset(c), heap_offset(b));
  EXPECT_EQ(mem_size(b), 6);
  EXPECT_EQ(static_cast<uint8_t*>(b)[0], 0x5A);
  EXPECT_EQ(static_cast<uint8_t*>(b)[5], 0x5A);
}

TEST_F(HeapTest, AllocationIsFirstFit) {
  void* a = mem_alloc(60);
  void* b = mem_alloc(600);
  void* c = mem_alloc(60);
  ASSERT_NE(c, nullptr);
  mem_free(a);
  mem_free(c);
  EXPECT_EQ(mem_alloc(30), a);
  EXPECT_NE(b, nullptr);
}

TEST_F(HeapTest, ResetStartsAgainAtTheBottomAndClearsThePopUps) {
  static int resets = 0;
  resets = 0;
  const auto saved = rt_hooks.heap_reset;
  rt_hooks.heap_reset = [] { ++resets; };
  void* first = mem_alloc(100);
  mem_alloc(200);
  mem_reset();
  EXPECT_EQ(resets, 1);
  rt_hooks.heap_reset = saved;
  EXPECT_EQ(mem_alloc(10), first);
  EXPECT_NE(mem_alloc(HEAP_MAX_BLOCK - 30), nullptr);
}

TEST_F(HeapTest, FreeingABlockTwiceEndsTheProcess) {
  void* a = mem_alloc(10);
  void* b = mem_alloc(10);  // 12 bytes above a: offset 24
  ASSERT_EQ(mem_free(b), 0);
  try {
    mem_free(b);
    FAIL() << "mem_free returned";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(fake.console().find("\r\nAllocation Error. 0018\r\n"), std::string::npos)
      << fake.console();
  EXPECT_NE(a, nullptr);
}

TEST_F(HeapTest, FreeingWhatIsNotABlockEndsTheProcess) {
  auto* a = static_cast<uint8_t*>(mem_alloc(60));
  // Inside a block, with bytes that look like an allocated header before it.
  a[10] = 0;
  a[11] = 1;
  EXPECT_THROW(mem_free(a + 12), FakeExit);
  EXPECT_NE(fake.console().find("Allocation Error. 0012"), std::string::npos) << fake.console();
  fake.console().clear();
  int outside = 0;
  EXPECT_THROW(mem_free(&outside), FakeExit);
  EXPECT_NE(fake.console().find("Allocation Error."), std::string::npos);
  EXPECT_EQ(mem_size(a + 12), 0);
  EXPECT_EQ(mem_size(&outside), 0);
}

TEST_F(HeapTest, AnOverrunIntoTheNextHeaderEndsTheProcessInsteadOfWalkingWild) {
  auto* a = static_cast<uint8_t*>(mem_alloc(6));
  ASSERT_NE(mem_alloc(6), nullptr);
  std::memset(a, 0xFF, 10);  // 4 bytes too many: the next header's link
  EXPECT_THROW(mem_alloc(HEAP_MAX_BLOCK), FakeExit);
  EXPECT_NE(fake.console().find("Allocation Error."), std::string::npos) << fake.console();
}

TEST_F(HeapTest, OutOfMemoryNamesTheProgramAndTheSize) {
  EXPECT_THROW(out_of_memory(3, 100), FakeExit);
  EXPECT_NE(fake.console().find("\r\n\aTVPR15:02.04:3/26R Out Of Memory. Size Needed - 100\r\n"),
            std::string::npos)
      << fake.console();
}

TEST_F(HeapTest, OutOfMemoryGoesToTheScreenOnceTheStationIsLoaded) {
  static std::string shown;
  shown.clear();
  const auto saved = rt_hooks.oom_screen;
  rt_hooks.oom_screen = [](const char* text) { shown = text; };
  station_config_loaded = 1;
  EXPECT_THROW(out_of_memory(7, 72), FakeExit);
  rt_hooks.oom_screen = saved;
  EXPECT_EQ(shown, "\aTVPR15:02.04:7/26R Out Of Memory. Size Needed - 72");
  EXPECT_EQ(fake.console().find("Out Of Memory"), std::string::npos);
}

}  // namespace
