// Printer output per OS type: DOS printer and serial devices, NetWare print
// capture, the INT 17h extensions of the INT 7Fh system and the list device
// of Concurrent DOS. At most one printer is open at a time.
#include <cstdint>

#include "platform/platform.h"
#include "runtime/bytes.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "services/heap.h"
#include "services/svc.h"

int16_t printer_handle = -1;
int16_t printer_number = 0;

namespace {

// NetWare print-services request (set spool flags), 25 bytes:
//  OFFSET SIZE  FIELD
//       0    1  request length (21)
//       2    1  function: 2 set spool flags
//       3    1  spool flags (28h)
//       4    1  tab size
//       5    1  printer (number less one)
//       6    1  copies
constexpr int NW_BLOCK_SIZE = 25;
constexpr int NW_LENGTH = 0;
constexpr int NW_FUNCTION = 2;
constexpr int NW_FLAGS = 3;
constexpr int NW_TAB_SIZE = 4;
constexpr int NW_PRINTER = 5;
constexpr int NW_COPIES = 6;

constexpr int DEVICE_NAME_SIZE = 8;

uint8_t printer_index = 0;
char device_name[DEVICE_NAME_SIZE] = "";

int16_t open_device() {
  int16_t h = -1;
  if (plat().file_open(device_name, SHARE_EXCLUSIVE, &h) == -1) return SVC_BAD_DEVICE;
  printer_handle = h;
  return SVC_OK;
}

int16_t open_dos_printer(int16_t number) {
  if (number == 0) number = 1;
  if (number > 3) {
    xsprintf(device_name, "COM%d", number - 3);
  } else {
    xsprintf(device_name, "LPT%d", number);
  }
  printer_index = static_cast<uint8_t>(number - 1);
  return open_device();
}

int16_t open_netware_printer(int16_t number) {
  Platform& p = plat();
  if (number <= 0) {
    // The standard printer as it stands, without capture.
    printer_handle = DOS_HANDLE_PRINTER;
    printer_index = static_cast<uint8_t>(number - 1);
    return SVC_OK;
  }
  if (number > 3) return SVC_BAD_DEVICE;
  p.nw_capture(1);
  p.nw_capture(0);
  auto* block = static_cast<uint8_t*>(mem_alloc(NW_BLOCK_SIZE));
  if (block == nullptr) return SVC_BAD_DEVICE;
  bytes_fill(block, 0, NW_BLOCK_SIZE);
  block[NW_LENGTH] = 21;
  block[NW_FUNCTION] = 2;
  block[NW_FLAGS] = 0x28;
  block[NW_TAB_SIZE] = 8;
  block[NW_PRINTER] = static_cast<uint8_t>(number - 1);
  block[NW_COPIES] = 1;
  p.nw_print_services(block);
  mem_free(block);
  printer_index = static_cast<uint8_t>(number - 1);
  printer_handle = DOS_HANDLE_PRINTER;
  return SVC_OK;
}

}  // namespace

int16_t prt_open(int16_t number) {
  printer_number = 0;
  ensure_startup();
  if (number < 0 || number > max_printer) return SVC_BAD_DEVICE;
  if (printer_handle != -1) prt_close();
  printer_number = number;
  Platform& p = plat();
  switch (os_type) {
    case OS_DOS:
    case OS_MACHINE_NAME:
    case OS_TYPE19:
      return open_dos_printer(number);
    case OS_NETWARE:
      return open_netware_printer(number);
    case OS_INT7F:
      p.int17(0x9400, static_cast<uint16_t>(number));
      p.int17(0x9900, 0xFF);
      printer_handle = DOS_HANDLE_PRINTER;
      xsprintf(device_name, "PRN");
      printer_index = static_cast<uint8_t>(number - 1);
      return SVC_OK;
    case OS_CONCURRENT: {
      if (number == 0) number = 1;
      p.cdos_call(0xA0, static_cast<uint8_t>(number - 1));
      if (p.cdos_call(0xA1, 0) == 0xFFFF) return 10;
      printer_handle = DOS_HANDLE_PRINTER;
      return SVC_OK;
    }
    default:
      // No device of its own: whatever device was named last.
      return open_device();
  }
}

int16_t prt_close() {
  if (printer_handle != -1) {
    Platform& p = plat();
    switch (os_type) {
      case OS_DOS:
      case OS_MACHINE_NAME:
        p.file_close(printer_handle);
        break;
      case OS_NETWARE:
        // Ending the capture sends the job to the queue.
        p.nw_capture(1);
        break;
      case OS_INT7F:
        p.int17(0x8400, 0);
        break;
      case OS_TYPE19:
        p.int17(0x6300, printer_index);
        p.file_close(printer_handle);
        break;
      case OS_CONCURRENT:
        p.cdos_call(0x9F, 0);
        break;
      default:
        break;
    }
  }
  printer_handle = -1;
  return SVC_OK;
}

int16_t prt_write(const void* buffer, uint16_t count) {
  if (buffer == nullptr) count = 0;
  Platform& p = plat();
  if (printer_handle == -1) {
    // A one-shot job on the default printer.
    if (prt_open(0) != SVC_OK) return -10;
    p.file_write(printer_handle, buffer, count);
    prt_close();
    return SVC_OK;
  }
  if (os_type == OS_CONCURRENT) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; ++i) p.cdos_call(0x05, bytes[i]);
  } else {
    p.file_write(printer_handle, buffer, count);
  }
  return SVC_OK;
}
