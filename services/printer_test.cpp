#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/process.h"
#include "services/svc.h"
#include "services/testsupport_services.h"

namespace {

using PrinterTest = ServicesTest;

TEST_F(PrinterTest, DosPrinterNumbersNameTheirDevices) {
  struct Case {
    int16_t number;
    const char* device;
  };
  for (Case c : {Case{0, "LPT1"}, Case{1, "LPT1"}, Case{3, "LPT3"}, Case{4, "COM1"},
                 Case{5, "COM2"}}) {
    SCOPED_TRACE(c.number);
    ASSERT_EQ(prt_open(c.number), SVC_OK);
    EXPECT_EQ(printer_number, c.number);
    EXPECT_GE(printer_handle, 0);
    EXPECT_EQ(prt_write(c.device, 4), SVC_OK);
    EXPECT_EQ(prt_close(), SVC_OK);
    EXPECT_EQ(printer_handle, -1);
    EXPECT_NE(read_file(c.device).find(c.device), std::string::npos);
  }
}

TEST_F(PrinterTest, NumbersOutsideTheRangeAreBadDevices) {
  for (int16_t type : {OS_DOS, OS_NETWARE, OS_INT7F}) {
    SCOPED_TRACE(type);
    os_type = type;
    max_printer = type == OS_NETWARE ? 3 : type == OS_INT7F ? 7 : 5;
    EXPECT_EQ(prt_open(static_cast<int16_t>(max_printer + 1)), SVC_BAD_DEVICE);
    EXPECT_EQ(prt_open(-1), SVC_BAD_DEVICE);
    EXPECT_EQ(printer_number, 0);
    EXPECT_EQ(printer_handle, -1);
  }
  EXPECT_EQ(fake.calls().size(), 0u) << call_log();
}

TEST_F(PrinterTest, OpeningAnotherPrinterClosesTheFirst) {
  ASSERT_EQ(prt_open(1), SVC_OK);
  int16_t first = printer_handle;
  ASSERT_EQ(prt_open(2), SVC_OK);
  EXPECT_EQ(printer_handle, first);  // the first handle was free again
  EXPECT_EQ(prt_close(), SVC_OK);
}

TEST_F(PrinterTest, CloseWithNoPrinterOpenChangesNothing) {
  for (int16_t type : {OS_DOS, OS_NETWARE, OS_INT7F, OS_TYPE19, OS_CONCURRENT}) {
    os_type = type;
    EXPECT_EQ(prt_close(), SVC_OK);
  }
  EXPECT_EQ(fake.calls().size(), 0u) << call_log();
  EXPECT_EQ(printer_handle, -1);
}

TEST_F(PrinterTest, WriteWithNoPrinterOpenPrintsOneJobOnPrinterOne) {
  EXPECT_EQ(prt_write("page one\f", 9), SVC_OK);
  EXPECT_EQ(printer_handle, -1);
  EXPECT_EQ(read_file("LPT1"), "page one\f");
  EXPECT_EQ(sys_call(SVC_OP_PRT_WRITE, [] {
              SvcArgs a;
              a.buffer = const_cast<char*>("more");
              a.length = 4;
              return a;
            }()),
            SVC_OK);
  EXPECT_EQ(read_file("LPT1"), "page one\fmore");
}

TEST_F(PrinterTest, WriteFailsWithMinus10WhenTheDefaultPrinterCannotOpen) {
  fake.fail_next(FakeCall::kOpen, DOS_EACCES, DOSERR_ACCESS_DENIED);
  EXPECT_EQ(prt_write("x", 1), -10);
  EXPECT_EQ(printer_handle, -1);
}

TEST_F(PrinterTest, NetWarePrinterZeroIsTheStandardPrinterWithoutCapture) {
  os_type = OS_NETWARE;
  max_printer = 3;
  EXPECT_EQ(prt_open(0), SVC_OK);
  EXPECT_EQ(printer_handle, DOS_HANDLE_PRINTER);
  EXPECT_EQ(fake.calls().size(), 0u) << call_log();
}

TEST_F(PrinterTest, NetWareCapturesAndSetsTheSpoolFlags) {
  os_type = OS_NETWARE;
  max_printer = 3;
  ASSERT_EQ(prt_open(2), SVC_OK);
  EXPECT_EQ(printer_handle, DOS_HANDLE_PRINTER);
  std::string block = "nw_print_services 15 00 02 28 08 01 01";
  for (int i = 7; i < 25; ++i) block += " 00";
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"nw_capture 1", "nw_capture 0", block}));
  EXPECT_EQ(prt_write("job", 3), SVC_OK);
  fake.clear_calls();
  EXPECT_EQ(prt_close(), SVC_OK);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"nw_capture 1"}));
  EXPECT_EQ(read_file("PRN"), "job");
}

TEST_F(PrinterTest, Int7FUsesTheInt17Extensions) {
  os_type = OS_INT7F;
  max_printer = 7;
  ASSERT_EQ(prt_open(6), SVC_OK);
  EXPECT_EQ(printer_handle, DOS_HANDLE_PRINTER);
  EXPECT_EQ(prt_close(), SVC_OK);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"int17 9400 0006", "int17 9900 00FF",
                                                    "int17 8400 0000"}));
}

TEST_F(PrinterTest, Type19ReleasesThePrinterThroughInt17OnClose) {
  os_type = OS_TYPE19;
  ASSERT_EQ(prt_open(2), SVC_OK);
  EXPECT_EQ(prt_write("x", 1), SVC_OK);
  EXPECT_EQ(prt_close(), SVC_OK);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"int17 6300 0001"}));
  EXPECT_EQ(read_file("LPT2"), "x");
}

TEST_F(PrinterTest, ConcurrentDosSelectsTheListDeviceAndSendsBytesOneByOne) {
  os_type = OS_CONCURRENT;
  ASSERT_EQ(prt_open(0), SVC_OK);
  EXPECT_EQ(prt_write("AB", 2), SVC_OK);
  EXPECT_EQ(prt_close(), SVC_OK);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"cdos_call A0 00", "cdos_call A1 00",
                                                    "cdos_call 05 41", "cdos_call 05 42",
                                                    "cdos_call 9F 00"}));
  fake.clear_calls();
  fake.set_cdos_result(0xA1, 0xFFFF);
  EXPECT_EQ(prt_open(3), 10);
  EXPECT_EQ(printer_handle, -1);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"cdos_call A0 02", "cdos_call A1 00"}));
}

}  // namespace
