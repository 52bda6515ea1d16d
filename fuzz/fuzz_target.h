// A fuzz target: one function that reads one input the way the system
// reads a stored file, and the inputs a run starts from. Built with the
// compiler's fuzzer (clang, -DTV_FUZZ=ON) each target is a libFuzzer
// program; otherwise fuzz_driver.cpp runs it over a fixed number of
// seeded mutations of its starting inputs, the same ones every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Sound inputs and the damaged ones found so far (kept as fixed cases).
std::vector<std::string> fuzz_seed_inputs();
