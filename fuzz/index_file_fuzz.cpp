// The run time on a damaged index file (the input): searches in every mode,
// and additions and deletions that keep the index. Nothing may read or
// write outside a buffer, loop without end, or grow the file beyond what
// the additions need.
#include <cstring>

#include "fuzz/fuzz_install.h"
#include "fuzz/fuzz_target.h"
#include "records/index.h"
#include "shell/install.h"

std::vector<std::string> fuzz_seed_inputs() {
  const fuzzfix::SoundFiles& f = fuzzfix::sound();
  std::vector<std::string> seeds = {f.index};
  for (const std::string& d : fuzzfix::damaged_headers(f.index)) seeds.push_back(d);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_install();
  (void)fuzzfix::sound();
  idxfix::IndexEnv env;
  fuzzfix::install_with(env, fuzzfix::kIndex, data, size);
  // A header that asks for nodes larger than the heap holds ends the
  // program with its out-of-memory message, at the open or at the first
  // search or addition that sets up a node.
  if (fuzzfix::ended_out_of_memory(env, [&env] { env.open(); })) return 0;
  const int16_t index = env.index[fuzzfix::kIndex];
  if (env.data < 0 || index < 0) return 0;
  (void)fuzzfix::ended_out_of_memory(env, [&env, index] {
    uint8_t key[KEY_MAX] = {};
    for (int16_t mode : {IDX_NEXT, IDX_PREV, IDX_FIRST}) {
      std::memset(key, mode == IDX_PREV ? 0xFF : 0, sizeof key);
      int32_t r = idx_find(key, mode == IDX_FIRST ? 4 : KEY_MAX, mode, index);
      for (int steps = 0; r > 0 && steps < 64; ++steps)
        r = idx_find(key, KEY_MAX, mode == IDX_PREV ? IDX_PREV : IDX_NEXT, index);
    }
    for (int i = 0; i < 3; ++i) fuzzfix::add(env.data, 36530 + i, "F");
    for (int32_t r : {1, 2, 21}) {
      int32_t n = r;
      rec_op(2, &n, env.data, REC_DELETE);
    }
  });
  return 0;
}
