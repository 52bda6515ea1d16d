#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/process.h"
#include "services/svc.h"
#include "services/testsupport_services.h"

namespace {

using FileServicesTest = ServicesTest;

TEST_F(FileServicesTest, OpsOutsideTheTableReturnMinusOne) {
  EXPECT_EQ(sys_call(15), -1);
  EXPECT_EQ(sys_call(-1), -1);
  EXPECT_EQ(sys_call(SVC_OP_NOP), 0);
}

TEST_F(FileServicesTest, CreateMode0OfAnExistingFileLeavesItUntouched) {
  write_file("KEEP.DAT", "precious");
  std::string name = path("KEEP.DAT");
  int16_t handle = 99;
  EXPECT_EQ(sys_create(name.data(), OPEN_SHARED, &handle), SVC_EXISTS);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(read_file("KEEP.DAT"), "precious");
  // The probe was closed again: the file is not held by us.
  EXPECT_TRUE(fake.hold_open(path("KEEP.DAT").c_str(), true));
}

TEST_F(FileServicesTest, CreateMode0MakesANewSharedFileWithAnUpperCaseName) {
  std::string name = fake.temp_dir() + "new.dat";
  int16_t handle = -1;
  ASSERT_EQ(sys_create(name.data(), OPEN_SHARED, &handle), SVC_OK);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(current_open_mode, OPEN_SHARED);
  EXPECT_TRUE(file_exists("NEW.DAT"));
  // Shared: another station may open it too.
  EXPECT_TRUE(fake.hold_open(path("NEW.DAT").c_str(), false));
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, CreateMode1EmptiesAnExistingFileAndHoldsItExclusively) {
  write_file("WORK.DAT", "old contents");
  std::string name = path("WORK.DAT");
  int16_t handle = -1;
  ASSERT_EQ(sys_create(name.data(), OPEN_EXCLUSIVE, &handle), SVC_OK);
  EXPECT_EQ(current_open_mode, OPEN_EXCLUSIVE);
  EXPECT_EQ(read_file("WORK.DAT"), "");
  EXPECT_FALSE(fake.hold_open(path("WORK.DAT").c_str(), false));
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, CreateNeverTruncatesAFileAnotherStationHasOpen) {
  for (int16_t mode : {OPEN_SHARED, OPEN_EXCLUSIVE}) {
    SCOPED_TRACE(mode);
    write_file("INUSE.DAT", "in use");
    ASSERT_TRUE(fake.hold_open(path("INUSE.DAT").c_str(), false));
    std::string name = path("INUSE.DAT");
    int16_t handle = 99;
    EXPECT_EQ(sys_create(name.data(), mode, &handle), SVC_DENIED);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(read_file("INUSE.DAT"), "in use");
    fake.release_stations();
  }
}

// The look that finds the file in use and the make are two steps: a
// station that leaves in between leaves what it wrote, never an empty file.
TEST_F(FileServicesTest, CreateMode0OfAFileWhoseUsersLeaveMeanwhileLeavesItUntouched) {
  write_file("TABLE.DAT", "a station's slot");
  std::string name = path("TABLE.DAT");
  int16_t handle = 99;
  // The exclusive look is refused as while another station had it open.
  fake.fail_next(FakeCall::kOpen, DOS_EACCES, DOSERR_SHARING_VIOLATION);
  EXPECT_EQ(sys_create(name.data(), OPEN_SHARED, &handle), SVC_DENIED);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(read_file("TABLE.DAT"), "a station's slot");
}

TEST_F(FileServicesTest, CreateFailuresAreMappedAsCreateThenAsOpen) {
  std::string name = path("FAIL.DAT");
  int16_t handle = 99;
  fake.fail_next(FakeCall::kCreate, DOS_ENOSPC, DOSERR_DISK_FULL);
  EXPECT_EQ(sys_create(name.data(), OPEN_EXCLUSIVE, &handle), SVC_DISK_FULL);
  EXPECT_EQ(handle, -1);
  // The reopen after the create counts as an open: EBADF is 7 there, not 12.
  fake.fail_next(FakeCall::kOpen, DOS_EBADF, DOSERR_INVALID_HANDLE);
  EXPECT_EQ(sys_create(name.data(), OPEN_EXCLUSIVE, &handle), SVC_DENIED);
  EXPECT_EQ(handle, -1);
}

TEST_F(FileServicesTest, ExclusiveOpensKeepOtherStationsOut) {
  write_file("SHARED.DAT", "x");
  std::string name = path("SHARED.DAT");
  int16_t handle = -1;
  // Another station holds it exclusively: our open is refused.
  ASSERT_TRUE(fake.hold_open(path("SHARED.DAT").c_str(), true));
  EXPECT_EQ(sys_open(name.data(), OPEN_SHARED, &handle), SVC_DENIED);
  EXPECT_EQ(handle, -1);
  fake.release_stations();
  // Another station has it open shared: our exclusive open is refused.
  ASSERT_TRUE(fake.hold_open(path("SHARED.DAT").c_str(), false));
  EXPECT_EQ(sys_open(name.data(), OPEN_EXCLUSIVE, &handle), SVC_DENIED);
  EXPECT_EQ(sys_open(name.data(), OPEN_SHARED, &handle), SVC_OK);
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, OpenOfAMissingFileIsNotFound) {
  std::string name = path("NONE.DAT");
  int16_t handle = 99;
  EXPECT_EQ(sys_open(name.data(), OPEN_SHARED, &handle), SVC_NOT_FOUND);
  EXPECT_EQ(handle, -1);
  name = fake.temp_dir() + "NODIR\\NONE.DAT";
  EXPECT_EQ(sys_open(name.data(), OPEN_SHARED, &handle), SVC_NOT_FOUND);
}

TEST_F(FileServicesTest, OpenWithBit1PositionsAtTheEnd) {
  write_file("LOG.DAT", "abc");
  std::string name = path("LOG.DAT");
  int16_t handle = -1;
  ASSERT_EQ(sys_open(name.data(), OPEN_EXCLUSIVE | OPEN_APPEND, &handle), SVC_OK);
  EXPECT_EQ(sys_write("de", -1, 2, handle), SVC_OK);
  EXPECT_EQ(sys_close(handle), SVC_OK);
  EXPECT_EQ(read_file("LOG.DAT"), "abcde");
}

TEST_F(FileServicesTest, DeleteRemovesAndMapsItsFailures) {
  write_file("GONE.DAT", "x");
  std::string name = path("gone.dat");
  EXPECT_EQ(sys_delete(name.data()), SVC_OK);
  EXPECT_EQ(name.substr(name.size() - 8), "GONE.DAT");  // upper-cased in place
  EXPECT_FALSE(file_exists("GONE.DAT"));
  EXPECT_EQ(sys_delete(name.data()), SVC_NOT_FOUND);
  // A file in use by another station cannot be deleted; DOS says so as
  // access denied, which delete reports as "not found".
  write_file("BUSY.DAT", "x");
  ASSERT_TRUE(fake.hold_open(path("BUSY.DAT").c_str(), false));
  std::string busy = path("BUSY.DAT");
  EXPECT_EQ(sys_delete(busy.data()), SVC_NOT_FOUND);
  EXPECT_TRUE(file_exists("BUSY.DAT"));
}

TEST_F(FileServicesTest, CloseLeavesTheStandardHandlesAlone) {
  // A close failure is due: any handle that reached the OS would consume it.
  fake.fail_next(FakeCall::kClose, DOS_EBADF, DOSERR_INVALID_HANDLE);
  for (int h : {0, 1, 2, 4, -1, -32768}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(sys_close(static_cast<int16_t>(h)), SVC_OK);
  }
  int16_t handle = open_with("CLOSE.DAT", "x");
  EXPECT_EQ(sys_close(handle), SVC_BAD_HANDLE);
  EXPECT_EQ(sys_close(handle), SVC_OK);
  EXPECT_EQ(sys_close(handle), SVC_BAD_HANDLE);
}

TEST_F(FileServicesTest, ReadAddressesRecordsByNumberTimesLength) {
  const std::string data = pattern_bytes(1000);
  int16_t handle = open_with("REC.DAT", data);
  char buf[100];
  ASSERT_EQ(sys_read(buf, 5, 100, handle), SVC_OK);
  EXPECT_EQ(std::string(buf, 100), data.substr(500, 100));
  // Record -1: where the previous transfer ended.
  ASSERT_EQ(sys_read(buf, -1, 50, handle), SVC_OK);
  EXPECT_EQ(std::string(buf, 50), data.substr(600, 50));
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, ShortAndEmptyTransfersReturn5) {
  int16_t handle = open_with("SHORT.DAT", pattern_bytes(250));
  char buf[100];
  EXPECT_EQ(sys_read(buf, 2, 100, handle), SVC_SHORT);  // 50 bytes left
  EXPECT_EQ(sys_read(buf, 3, 100, handle), SVC_SHORT);  // past the end
  EXPECT_EQ(sys_read(buf, 0, 0, handle), SVC_SHORT);
  EXPECT_EQ(sys_write(buf, 0, 0, handle), SVC_SHORT);
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, WriteAddressesRecordsAndTheCurrentPosition) {
  int16_t handle = open_with("OUT.DAT", std::string(30, '.'));
  EXPECT_EQ(sys_write("AAAAA", 2, 5, handle), SVC_OK);
  EXPECT_EQ(sys_write("BB", -1, 2, handle), SVC_OK);
  EXPECT_EQ(sys_write("CCCCC", 6, 5, handle), SVC_OK);  // grows the file
  EXPECT_EQ(sys_close(handle), SVC_OK);
  EXPECT_EQ(read_file("OUT.DAT"), ".........." "AAAAABB..." ".........." "CCCCC");
}

TEST_F(FileServicesTest, RecordsBeyond32BitPositionsAreRefused) {
  int16_t handle = open_with("BIG.DAT", "x");
  char buf[100] = {};
  // 30000000 x 100 does not fit a signed 32-bit position.
  EXPECT_EQ(sys_read(buf, 30000000, 100, handle), SVC_DISK_FULL);
  EXPECT_EQ(sys_write(buf, 30000000, 100, handle), SVC_DISK_FULL);
  EXPECT_EQ(sys_lock(30000000, 100, handle), SVC_DISK_FULL);
  EXPECT_EQ(read_file("BIG.DAT"), "x");
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, TransferFailuresAreMappedPerOp) {
  int16_t handle = open_with("ERR.DAT", pattern_bytes(100));
  char buf[10];
  fake.fail_next(FakeCall::kRead, DOS_EACCES, DOSERR_LOCK_VIOLATION);
  EXPECT_EQ(sys_read(buf, 0, 10, handle), SVC_LOCKED);
  fake.fail_next(FakeCall::kWrite, DOS_ENOSPC, DOSERR_DISK_FULL);
  EXPECT_EQ(sys_write(buf, 0, 10, handle), SVC_DISK_FULL);
  fake.fail_next(FakeCall::kSeek, DOS_EBADF, DOSERR_INVALID_HANDLE);
  EXPECT_EQ(sys_read(buf, 1, 10, handle), SVC_BAD_HANDLE);
  EXPECT_EQ(sys_read(buf, 0, 10, 17), SVC_BAD_HANDLE);  // never opened
  EXPECT_EQ(fake.console(), "");
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, ARecordLockedByAnotherStationReadsAsLocked) {
  int16_t handle = open_with("LOCKED.DAT", pattern_bytes(1000));
  ASSERT_TRUE(fake.hold_region(path("LOCKED.DAT").c_str(), 500, 100));
  char buf[100];
  EXPECT_EQ(sys_read(buf, 5, 100, handle), SVC_LOCKED);
  EXPECT_EQ(sys_write(buf, 5, 100, handle), SVC_LOCKED);
  EXPECT_EQ(sys_read(buf, 4, 100, handle), SVC_OK);
  fake.release_region(path("LOCKED.DAT").c_str(), 500, 100);
  EXPECT_EQ(sys_read(buf, 5, 100, handle), SVC_OK);
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, SeekPositionsAndFailsSilentlyWith11) {
  const std::string data = pattern_bytes(100);
  int16_t handle = open_with("SEEK.DAT", data);
  char buf[5];
  ASSERT_EQ(sys_seek(handle, 42), SVC_OK);
  ASSERT_EQ(sys_read(buf, -1, 5, handle), SVC_OK);
  EXPECT_EQ(std::string(buf, 5), data.substr(42, 5));
  fake.fail_next(FakeCall::kSeek, DOS_EINVAL, DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(sys_seek(handle, 10), SVC_UNKNOWN);
  fake.fail_next(FakeCall::kSeek, -1, DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(sys_seek(handle, 10), SVC_UNKNOWN);
  EXPECT_EQ(fake.console(), "");
  EXPECT_EQ(sys_close(handle), SVC_OK);
}

TEST_F(FileServicesTest, AnUnmappedOpenFailureIsShownAndWaitsForAKey) {
  std::string name = path("ANY.DAT");
  int16_t handle = 99;
  fake.feed_keys("\r");
  fake.fail_next(FakeCall::kOpen, DOS_EIO, 99);
  EXPECT_EQ(sys_open(name.data(), OPEN_SHARED, &handle), SVC_UNKNOWN);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(fake.console(), "\r\nUnknown Error:Function Code:2: errno:5: doserrno:99:\r\nTouch RTN:");
  EXPECT_FALSE(fake.key_waiting());
}

struct MapCase {
  int16_t op;
  int16_t err;
  int16_t os;
  int16_t code;
};

TEST_F(FileServicesTest, ErrorMappingTriesTheLibraryNumberThenTheOsCode) {
  const MapCase cases[] = {
      {SVC_OP_CREATE, DOS_EEXIST, 80, SVC_EXISTS},
      {SVC_OP_CREATE, DOS_EXDEV, 17, SVC_BAD_DEVICE},
      {SVC_OP_CREATE, DOS_EINVAL, 0x9C, SVC_NOT_FOUND},
      {SVC_OP_DELETE, DOS_EINVAL, 0x80, SVC_DENIED},
      {SVC_OP_DELETE, DOS_EINVAL, 0xFF, SVC_NOT_FOUND},
      {SVC_OP_OPEN, DOS_EMFILE, 4, SVC_NO_HANDLES},
      {SVC_OP_OPEN, DOS_EINVAL, 0x9D, SVC_NO_HANDLES},
      {SVC_OP_OPEN, DOS_EINVAL, 0x8E, SVC_DENIED},
      {SVC_OP_CLOSE, DOS_EBADF, 6, SVC_BAD_HANDLE},
      {SVC_OP_READ, DOS_EAGAIN, 33, SVC_LOCKED},
      {SVC_OP_READ, DOS_EINVAL, 0xA2, SVC_LOCKED},
      {SVC_OP_WRITE, DOS_EFBIG, 0, SVC_DISK_FULL},
      // The library number wins over the OS code.
      {SVC_OP_LOCK, DOS_EACCES, 1, SVC_LOCKED},
      {SVC_OP_LOCK, DOS_EDEADLOCK, 0, SVC_LOCKED},
      {SVC_OP_LOCK, DOS_EINVAL, 1, SVC_OK},
      {SVC_OP_LOCK, DOS_EINVAL, 0xFD, SVC_OK},
      {SVC_OP_UNLOCK, DOS_EINVAL, 0xFF, SVC_LOCKED},
      // A negative library number goes straight to the OS code.
      {SVC_OP_OPEN, -1, 5, SVC_DENIED},
      // Ops without rows: 11 at once, whatever the codes.
      {SVC_OP_PRT_OPEN, DOS_EACCES, 5, SVC_UNKNOWN},
      {SVC_OP_SEEK, -1, 5, SVC_UNKNOWN},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " errno " << c.err << " os " << c.os);
    fake.set_errors(0, c.os);
    EXPECT_EQ(svc_map_error(c.op, c.err), c.code);
  }
  EXPECT_EQ(fake.console(), "");
}

TEST_F(FileServicesTest, AnUnclassifiedCloseFailureIsShown) {
  fake.feed_keys(" ");
  fake.set_errors(0, 31);
  EXPECT_EQ(svc_map_error(SVC_OP_CLOSE, DOS_EIO), SVC_UNKNOWN);
  EXPECT_EQ(fake.console(), "\r\nUnknown Error:Function Code:3: errno:5: doserrno:31:\r\nTouch RTN:");
}

TEST_F(FileServicesTest, DateTextsKeepNineBytesInEveryCentury) {
  struct DateCase {
    DosDateTime now;
    const char* date;
    const char* time;
  };
  const DateCase cases[] = {
      {{2026, 12, 23, 14, 5, 59}, "12.23.26", "14:05"},
      {{2000, 1, 1, 0, 0, 0}, "01.01.00", "00:00"},
      {{1999, 12, 31, 23, 59, 0}, "12/31/99", "23:59"},
      {{1980, 2, 29, 9, 7, 0}, "02/29/80", "09:07"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.date);
    fake.set_date_time(c.now);
    char date[9];
    char time[6];
    std::memset(date, 'x', sizeof date);
    std::memset(time, 'x', sizeof time);
    EXPECT_EQ(sys_date_time(date, time), SVC_OK);
    EXPECT_STREQ(date, c.date);
    EXPECT_STREQ(time, c.time);
  }
}

TEST_F(FileServicesTest, StationServiceAnswersTheStationNumber) {
  station_number = 17;
  EXPECT_EQ(sys_station(), 17);
}

}  // namespace
