#include <gtest/gtest.h>

#include <string>

#include "runtime/hooks.h"
#include "runtime/process.h"
#include "services/heap.h"
#include "services/svc.h"
#include "services/testsupport_services.h"

namespace {

class LockingTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    handle = open_with("LOCK.DAT", pattern_bytes(20000));
    fake.clear_calls();
  }
  // Whether another station could lock bytes offset..offset+length-1 now.
  bool free_for_others(int32_t offset, int32_t length) {
    std::string name = path("LOCK.DAT");
    if (!fake.hold_region(name.c_str(), offset, length)) return false;
    fake.release_region(name.c_str(), offset, length);
    return true;
  }
  int16_t handle = -1;
};

TEST_F(LockingTest, LockOfRecord5Length100HoldsBytes500To599) {
  for (int16_t type : {OS_DOS, OS_NETWARE, OS_MACHINE_NAME, OS_CONCURRENT, OS_TYPE19}) {
    SCOPED_TRACE(type);
    os_type = type;
    ASSERT_EQ(sys_lock(5, 100, handle), SVC_OK);
    EXPECT_FALSE(free_for_others(500, 1));
    EXPECT_FALSE(free_for_others(599, 1));
    EXPECT_TRUE(free_for_others(499, 1));
    EXPECT_TRUE(free_for_others(600, 1));
    ASSERT_EQ(sys_unlock(5, 100, handle), SVC_OK);
    EXPECT_TRUE(free_for_others(500, 100));
    EXPECT_EQ(lock_table_count(), 0);
  }
}

TEST_F(LockingTest, ARegionHeldByAnotherStationIsLocked) {
  ASSERT_TRUE(fake.hold_region(path("LOCK.DAT").c_str(), 500, 100));
  for (int16_t type : {OS_DOS, OS_NETWARE, OS_MACHINE_NAME, OS_CONCURRENT, OS_TYPE19, int16_t{42}}) {
    SCOPED_TRACE(type);
    os_type = type;
    EXPECT_EQ(sys_lock(5, 100, handle), SVC_LOCKED);
    EXPECT_EQ(lock_table_count(), 0);
    EXPECT_EQ(sys_lock(6, 100, handle), SVC_OK);
    EXPECT_EQ(sys_unlock(6, 100, handle), SVC_OK);
  }
}

TEST_F(LockingTest, DosWithoutFileSharingCountsAsLockedOnlyForTheTableTypes) {
  struct Case {
    int16_t type;
    int16_t code;
  };
  for (Case c : {Case{OS_DOS, SVC_OK}, Case{OS_TYPE19, SVC_OK}, Case{42, SVC_OK},
                 Case{OS_MACHINE_NAME, SVC_LOCKED}, Case{OS_CONCURRENT, SVC_LOCKED}}) {
    SCOPED_TRACE(c.type);
    os_type = c.type;
    fake.fail_next(FakeCall::kLock, DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(sys_lock(1, 10, handle), c.code);
    EXPECT_EQ(lock_table_count(), 0);
    fake.fail_next(FakeCall::kUnlock, DOS_EINVAL, DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(sys_unlock(1, 10, handle), SVC_OK);
  }
}

TEST_F(LockingTest, NetWareLocksARegionItHoldsOnlyOnce) {
  os_type = OS_NETWARE;
  EXPECT_EQ(sys_lock(5, 100, handle), SVC_OK);
  EXPECT_EQ(sys_lock(5, 100, handle), SVC_OK);
  EXPECT_EQ(count_calls("nw_lock_record " + std::to_string(handle) + " 500 100"), 1) << call_log();
  EXPECT_EQ(lock_table_count(), 1);
  EXPECT_EQ(sys_unlock(5, 100, handle), SVC_OK);
  EXPECT_EQ(count_calls("nw_clear_record " + std::to_string(handle) + " 500 100"), 1) << call_log();
  EXPECT_EQ(lock_table_count(), 0);
  EXPECT_TRUE(free_for_others(500, 100));
}

TEST_F(LockingTest, NetWareCodeFDhCountsAsGranted) {
  os_type = OS_NETWARE;
  fake.fail_next(FakeCall::kLock, DOS_EACCES, 0xFD);
  EXPECT_EQ(sys_lock(3, 10, handle), SVC_OK);
  EXPECT_EQ(lock_table_count(), 1);
  fake.fail_next(FakeCall::kLock, DOS_EACCES, 0xFE);
  EXPECT_EQ(sys_lock(4, 10, handle), SVC_LOCKED);
  EXPECT_EQ(lock_table_count(), 1);
}

TEST_F(LockingTest, NamedLocksCarryApplicationCompanyFileAndRecord) {
  os_type = OS_INT7F;
  rt_hooks.file_number_of = [](int16_t) -> int16_t { return 13; };
  EXPECT_EQ(sys_lock(5, 100, handle), SVC_OK);
  EXPECT_EQ(count_calls("int67 1 TVPR01130000000005"), 1) << call_log();
  EXPECT_TRUE(fake.int67_held("TVPR01130000000005"));
  EXPECT_EQ(sys_unlock(5, 100, handle), SVC_OK);
  EXPECT_FALSE(fake.int67_held("TVPR01130000000005"));
  EXPECT_EQ(lock_table_count(), 0);
}

TEST_F(LockingTest, ARefusedNamedLockIsLockedAndNotKept) {
  os_type = OS_INT7F;
  rt_hooks.file_number_of = [](int16_t) -> int16_t { return 2; };
  fake.refuse_int67("TVPR01020000000007");
  EXPECT_EQ(sys_lock(7, 64, handle), SVC_LOCKED);
  EXPECT_EQ(lock_table_count(), 0);
  EXPECT_EQ(sys_lock(8, 64, handle), SVC_OK);
  EXPECT_EQ(lock_table_count(), 1);
}

TEST_F(LockingTest, TypeEightRecordsEveryLockWithoutAnySystemCall) {
  os_type = OS_TABLE_ONLY;
  ASSERT_TRUE(fake.hold_region(path("LOCK.DAT").c_str(), 0, 20000));
  fake.clear_calls();
  for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(sys_lock(r, 100, handle), SVC_OK);
  EXPECT_EQ(lock_table_count(), 10);
  EXPECT_EQ(fake.calls().size(), 0u) << call_log();
}

TEST_F(LockingTest, AFullTableRefusesTheNextLockAndStaysAsItWas) {
  for (int16_t type : {OS_TABLE_ONLY, OS_NETWARE}) {
    SCOPED_TRACE(type);
    os_type = type;
    for (int32_t r = 0; r < MAX_HELD_LOCKS; ++r) ASSERT_EQ(sys_lock(r, 10, handle), SVC_OK);
    fake.clear_calls();
    EXPECT_EQ(sys_lock(MAX_HELD_LOCKS, 10, handle), SVC_LOCKED);
    EXPECT_EQ(lock_table_count(), MAX_HELD_LOCKS);
    EXPECT_EQ(count_calls("nw_lock_record"), 0) << call_log();
    // The held ones are still held and still granted at once.
    EXPECT_EQ(sys_lock(0, 10, handle), SVC_OK);
    if (type == OS_NETWARE) {
      EXPECT_FALSE(free_for_others(990, 10));
    }
    EXPECT_TRUE(free_for_others(MAX_HELD_LOCKS * 10, 10));
    unlock_all();
  }
}

TEST_F(LockingTest, ALockThatCannotBeCopiedToTheHeapIsRefused) {
  os_type = OS_TABLE_ONLY;
  while (mem_alloc(6000) != nullptr) {
  }
  while (mem_alloc(60) != nullptr) {
  }
  EXPECT_EQ(sys_lock(1, 10, handle), SVC_LOCKED);
  EXPECT_EQ(lock_table_count(), 0);
}

TEST_F(LockingTest, UnlockAllReleasesEveryHeldLock) {
  os_type = OS_NETWARE;
  for (int32_t r = 0; r < 5; ++r) ASSERT_EQ(sys_lock(r * 2, 100, handle), SVC_OK);
  EXPECT_FALSE(free_for_others(800, 100));
  unlock_all();
  EXPECT_EQ(lock_table_count(), 0);
  EXPECT_EQ(count_calls("nw_clear_record"), 5) << call_log();
  EXPECT_TRUE(free_for_others(0, 1000));
  // Every slot's heap copy went back.
  EXPECT_NE(mem_alloc(HEAP_MAX_BLOCK), nullptr);
}

TEST_F(LockingTest, UnlockAllReleasesANamedLockUnderTheNameItWasTakenWith) {
  os_type = OS_INT7F;
  rt_hooks.file_number_of = [](int16_t) -> int16_t { return 13; };
  ASSERT_EQ(sys_lock(5, 100, handle), SVC_OK);
  // The file was closed since: its handle has no file number any more.
  rt_hooks.file_number_of = [](int16_t) -> int16_t { return 0; };
  unlock_all();
  EXPECT_EQ(count_calls("int67 2 TVPR01130000000005"), 1) << call_log();
  EXPECT_FALSE(fake.int67_held("TVPR01130000000005"));
  EXPECT_EQ(lock_table_count(), 0);
}

TEST_F(LockingTest, TheTableMatchesWholeEntries) {
  os_type = OS_TABLE_ONLY;
  // Same offset, other length; same bytes, other handle: all different locks.
  EXPECT_EQ(lock_region(handle, 500, 100, 0), 0);
  EXPECT_EQ(lock_region(handle, 500, 50, 0), 0);
  EXPECT_EQ(lock_region(static_cast<int16_t>(handle + 1), 500, 100, 0), 0);
  EXPECT_EQ(lock_table_count(), 3);
  EXPECT_EQ(lock_region(handle, 500, 100, 0), 0);
  EXPECT_EQ(lock_table_count(), 3);
  EXPECT_EQ(lock_region(handle, 500, 50, 1), 0);
  EXPECT_EQ(lock_region(handle, 500, 50, 1), 0);  // not held: nothing to remove
  EXPECT_EQ(lock_table_count(), 2);
}

}  // namespace
