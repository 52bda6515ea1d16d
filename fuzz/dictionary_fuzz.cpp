// The run time on a damaged file dictionary (the input): the open of a data
// file and its index through it, then additions, reads and deletions.
#include "fuzz/fuzz_install.h"
#include "fuzz/fuzz_target.h"

std::vector<std::string> fuzz_seed_inputs() {
  idxfix::IndexEnv env;
  env.install(fuzzfix::layout());
  const std::string dictionary = fuzzfix::bytes_text(idxfix::read_bytes(env.dir + "TVPR01FR.DAT"));
  std::vector<std::string> seeds = {dictionary};
  for (const std::string& d : fuzzfix::damaged_headers(dictionary)) seeds.push_back(d);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzzfix::sound();
  idxfix::IndexEnv env;
  fuzzfix::install_with(env, fuzzfix::kIndex, idxfix::Bytes(fuzzfix::sound().index.begin(), fuzzfix::sound().index.end()).data(), fuzzfix::sound().index.size());
  idxfix::write_bytes(env.dir + "TVPR01FR.DAT", idxfix::Bytes(data, data + size));
  // A dictionary the open cannot use sends a program back to its menu, or
  // (asking for more memory than there is) ends it with a message.
  try {
    env.open();
  } catch (const DispatcherReturn&) {
    return 0;
  } catch (const FakeExit&) {
    return 0;
  }
  if (env.data < 0) return 0;
  for (int32_t r = 1; r <= 5; ++r) {
    int32_t n = r;
    rec_op(2, &n, env.data, REC_GET);
  }
  fuzzfix::add(env.data, 36540, "G");
  int32_t n = 2;
  rec_op(2, &n, env.data, REC_DELETE);
  return 0;
}
