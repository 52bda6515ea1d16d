// The short deterministic run of a fuzz target:
//   TARGET [--runs N] [--seed S]
//   TARGET --write-seeds DIR    the starting inputs as files DIR/seed-K, a
//                               corpus for the libFuzzer build of the target
// Each starting input is run as it is, then N inputs made from them by a
// few mutations each (bit flips, bytes and 32-bit numbers that headers get
// wrong, cuts and extensions), drawn from a generator seeded with S. The
// same N and S give the same inputs on every machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "runtime/bytes.h"

namespace {

void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4 && at + static_cast<size_t>(i) < s.size(); ++i)
    s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

std::string mutate(std::string s, std::mt19937& engine) {
  auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  static const uint32_t numbers[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                     0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 1000000, 0x01000000};
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const uint32_t kind = rng() % 7;
    if (s.empty() || kind == 6) {
      s.append(1 + rng() % 64, static_cast<char>(rng()));
      continue;
    }
    // Headers sit at the front: half the changes go to the first 64 bytes.
    const size_t at = (rng() % 2 == 0 ? rng() % 64 : rng()) % s.size();
    switch (kind) {
      case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
      case 1: s[at] = static_cast<char>(rng()); break;
      case 2: s[at] = static_cast<char>(rng() % 2 == 0 ? 0 : 0xFF); break;
      case 3: put_be32(s, at & ~size_t{1}, numbers[rng() % (sizeof numbers / sizeof numbers[0])]); break;
      case 4: s.resize(at); break;
      default: s.insert(at, 1 + rng() % 16, static_cast<char>(rng())); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 200;
  unsigned long seed = 1;
  const char* seed_dir = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--write-seeds") == 0) seed_dir = argv[i + 1];
  }
  const std::vector<std::string> seeds = fuzz_seed_inputs();
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no starting inputs\n", argv[0]);
    return 1;
  }
  if (seed_dir != nullptr) {
    for (size_t k = 0; k < seeds.size(); ++k) {
      const std::string path = std::string(seed_dir) + "/seed-" + std::to_string(k);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr || std::fwrite(seeds[k].data(), 1, seeds[k].size(), f) != seeds[k].size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        if (f != nullptr) std::fclose(f);
        return 1;
      }
      std::fclose(f);
    }
    return 0;
  }
  for (const std::string& s : seeds)
    LLVMFuzzerTestOneInput(static_cast<const uint8_t*>(static_cast<const void*>(s.data())), s.size());
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  for (long r = 0; r < runs; ++r) {
    const std::string input = mutate(seeds[rng() % seeds.size()], rng);
    LLVMFuzzerTestOneInput(static_cast<const uint8_t*>(static_cast<const void*>(input.data())), input.size());
  }
  std::fprintf(stderr, "%s: %zu starting inputs and %ld mutations (seed %lu) ran\n", argv[0], seeds.size(), runs,
               seed);
  return 0;
}
