// The system's own heap: one area, a singly linked list of blocks in address
// order, allocated first fit and compacted lazily. Chaining discards it whole.
//
// BlockHeader (6 bytes, in front of every block, inside the area):
//
//  OFFSET SIZE  FIELD
//       0    4  offset of the next header within the area (0 in the end header)
//       4    2  in use: 0 free, 1 allocated, FFFFh the end header
//
// The end header occupies the last 6 bytes of the area. A block's data size
// is the distance to the next header less 6, always a multiple of 6.
#include "services/heap.h"

#include <cstddef>
#include <cstdint>

#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"


namespace {

constexpr uint32_t HDR_SIZE = 6;
constexpr uint32_t HDR_NEXT = 0;
constexpr uint32_t HDR_IN_USE = 4;
constexpr uint32_t END_HEADER = HEAP_SIZE - HDR_SIZE;
constexpr uint16_t BLOCK_FREE = 0;
constexpr uint16_t BLOCK_USED = 1;
constexpr uint16_t BLOCK_END = 0xFFFF;
constexpr int32_t NO_HEADER = -1;

alignas(8) uint8_t heap_area[HEAP_SIZE];
// Offset of the first header; none until the first allocation.
int32_t first_header = NO_HEADER;

uint32_t hdr_next(uint32_t h) {
  const uint8_t* p = heap_area + h + HDR_NEXT;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void set_next(uint32_t h, uint32_t next) {
  uint8_t* p = heap_area + h + HDR_NEXT;
  p[0] = static_cast<uint8_t>(next >> 24);
  p[1] = static_cast<uint8_t>(next >> 16);
  p[2] = static_cast<uint8_t>(next >> 8);
  p[3] = static_cast<uint8_t>(next);
}
uint16_t hdr_in_use(uint32_t h) {
  const uint8_t* p = heap_area + h + HDR_IN_USE;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void set_in_use(uint32_t h, uint16_t v) {
  uint8_t* p = heap_area + h + HDR_IN_USE;
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

[[noreturn]] void allocation_error(uint16_t offset) {
  char text[32];
  xsprintf(text, "\nAllocation Error. %04x\n", offset);
  console_text(text);
  exit_on_failure();
}

// The header after h. The links live in the area, where an overrun of a
// block can reach them; a link that does not lead forward within the area
// ends the process as any other misuse of the heap does.
uint32_t next_of(uint32_t h) {
  uint32_t next = hdr_next(h);
  if (next <= h || next > END_HEADER || (next - h) % HDR_SIZE != 0) {
    allocation_error(static_cast<uint16_t>(h + HDR_SIZE));
  }
  return next;
}

void heap_setup() {
  set_next(0, END_HEADER);
  set_in_use(0, BLOCK_FREE);
  set_next(END_HEADER, 0);
  set_in_use(END_HEADER, BLOCK_END);
  first_header = 0;
}

void* first_fit(uint32_t size) {
  for (uint32_t h = static_cast<uint32_t>(first_header); hdr_in_use(h) != BLOCK_END;) {
    uint32_t next = next_of(h);
    // The remainder must carry a header of its own. Added, not subtracted:
    // a free block without data (left by mem_alloc(0)) must not qualify.
    if (hdr_in_use(h) == BLOCK_FREE && next - h > size + 2 * HDR_SIZE) {
      uint32_t split = h + HDR_SIZE + size;
      set_next(split, next);
      set_in_use(split, BLOCK_FREE);
      set_next(h, split);
      set_in_use(h, BLOCK_USED);
      return heap_area + h + HDR_SIZE;
    }
    h = next;
  }
  return nullptr;
}

// The header of the allocated or free block whose data starts at address;
// -1 when address is not the data of a block.
int32_t header_of(const void* address) {
  if (first_header == NO_HEADER || address == nullptr) return -1;
  auto a = reinterpret_cast<uintptr_t>(address);
  auto base = reinterpret_cast<uintptr_t>(heap_area);
  if (a < base + HDR_SIZE || a > base + END_HEADER) return -1;
  auto target = static_cast<uint32_t>(a - base - HDR_SIZE);
  for (uint32_t h = static_cast<uint32_t>(first_header); hdr_in_use(h) != BLOCK_END;
       h = next_of(h)) {
    if (h == target) return static_cast<int32_t>(h);
    if (h > target) break;
  }
  return -1;
}

}  // namespace

uint8_t* heap_base() { return heap_area; }

void* mem_alloc(uint16_t size) {
  if (first_header == NO_HEADER) heap_setup();
  uint32_t rounded = (static_cast<uint32_t>(size) + 5) / 6 * 6;
  if (rounded > HEAP_MAX_BLOCK) return nullptr;
  void* block = first_fit(rounded);
  if (block != nullptr) return block;
  mem_compact();
  return first_fit(rounded);
}

int16_t mem_free(void* address) {
  int32_t h = header_of(address);
  if (h < 0 || hdr_in_use(static_cast<uint32_t>(h)) != BLOCK_USED) {
    auto offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(heap_area);
    allocation_error(static_cast<uint16_t>(offset));
  }
  set_in_use(static_cast<uint32_t>(h), BLOCK_FREE);
  mem_compact();
  return 0;
}

uint16_t mem_size(const void* address) {
  int32_t h = header_of(address);
  if (h < 0) return 0;
  auto header = static_cast<uint32_t>(h);
  if (hdr_in_use(header) != BLOCK_USED) return 0;
  return static_cast<uint16_t>(next_of(header) - header - HDR_SIZE);
}

void mem_compact() {
  if (first_header == NO_HEADER) return;
  uint32_t h = static_cast<uint32_t>(first_header);
  while (hdr_in_use(h) != BLOCK_END) {
    uint32_t next = next_of(h);
    if (hdr_in_use(h) == BLOCK_FREE && hdr_in_use(next) == BLOCK_FREE) {
      set_next(h, next_of(next));
      continue;
    }
    h = next;
  }
}

void mem_reset() {
  first_header = NO_HEADER;
  // The pop-up windows' shadows lived in the heap.
  rt_hooks.heap_reset();
}

void out_of_memory(int16_t place, int32_t size) {
  char app[5];
  char version[6];
  program_field_text(app, program_block.app_id, 4);
  program_field_text(version, program_block.version, 5);
  char text[128];
  xsprintf(text, "\a%4s%02d:%5s:%d/26R Out Of Memory. Size Needed - %d", app,
           program_block.program_number, version, place, size);
  if (station_config_loaded && rt_hooks.oom_screen != nullptr) {
    rt_hooks.oom_screen(text);
  } else {
    char line[sizeof text + 2];
    xsprintf(line, "\n%s\n", text);
    console_text(line);
  }
  exit_on_failure();
}
