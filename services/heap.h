// The system's own heap: one 64512-byte area, first fit, 6-byte headers.
#pragma once

#include <cstdint>

constexpr uint32_t HEAP_SIZE = 64512;
constexpr uint16_t HEAP_MAX_BLOCK = 64488;

void* mem_alloc(uint16_t size);
int16_t mem_free(void* address);
uint16_t mem_size(const void* address);
void mem_compact();
void mem_reset();
[[noreturn]] void out_of_memory(int16_t place, int32_t size);

// out_of_memory shows its text through the screen's hook rt_hooks.oom_screen
// (row 23, cleared first, emphasis) once the station configuration is
// loaded; before, or without a screen, the text goes to the console.
// mem_reset calls rt_hooks.heap_reset: the pop-up windows' contexts 1..9 are
// zero-filled and the window level set to 0, since their shadows lived in
// the heap.

// Heap-resident structures keep offsets into the area, not host pointers.
uint8_t* heap_base();
inline uint16_t heap_offset(const void* p) {
  return static_cast<uint16_t>(static_cast<const uint8_t*>(p) - heap_base());
}
inline uint8_t* heap_at(uint16_t offset) { return heap_base() + offset; }
