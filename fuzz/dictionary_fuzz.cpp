// The run time on a damaged file dictionary (the input): the open of a data
// file and its index through it, then additions, reads and deletions.
#include "fuzz/fuzz_install.h"
#include "fuzz/fuzz_target.h"
#include "shell/install.h"
#include "shell/program.h"

namespace {

// The dictionary of the installation with the given layout.
std::string dictionary_of(const idxfix::InstallLayout& layout) {
  idxfix::IndexEnv env;
  env.install(layout);
  return fuzzfix::bytes_text(idxfix::read_bytes(env.dir + "TVPR01FR.DAT"));
}

}  // namespace

std::vector<std::string> fuzz_seed_inputs() {
  const std::string dictionary = dictionary_of(fuzzfix::layout());
  std::vector<std::string> seeds = {dictionary};
  for (const std::string& d : fuzzfix::damaged_headers(dictionary)) seeds.push_back(d);
  // Found so far: key fields longer than the values an addition puts into
  // them (read past the values), and index nodes longer than the heap
  // holds three of (the insertion's set-up ran out of memory).
  idxfix::InstallLayout longer = fuzzfix::layout();
  longer.fields[0] = {101, 'X', 8, 'S'};
  longer.fields[1] = {102, 'X', 16, 'S'};
  seeds.push_back(dictionary_of(longer));
  idxfix::InstallLayout wide_nodes = fuzzfix::layout();
  wide_nodes.indexes[0].node_length = 30000;
  seeds.push_back(dictionary_of(wide_nodes));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_install();
  (void)fuzzfix::sound();
  idxfix::IndexEnv env;
  fuzzfix::install_with(env, fuzzfix::kIndex, idxfix::Bytes(fuzzfix::sound().index.begin(), fuzzfix::sound().index.end()).data(), fuzzfix::sound().index.size());
  idxfix::write_bytes(env.dir + "TVPR01FR.DAT", idxfix::Bytes(data, data + size));
  // A dictionary the open cannot use sends a program back to its menu, or
  // (asking for more memory than there is) ends it with a message; so can
  // the first addition, whose node buffers are as long as the dictionary
  // says the index's records are.
  try {
    if (fuzzfix::ended_out_of_memory(env, [&env] { env.open(); })) return 0;
  } catch (const DispatcherReturn&) {
    return 0;
  }
  if (env.data < 0) return 0;
  (void)fuzzfix::ended_out_of_memory(env, [&env] {
    for (int32_t r = 1; r <= 5; ++r) {
      int32_t n = r;
      rec_op(2, &n, env.data, REC_GET);
    }
    fuzzfix::add(env.data, 36540, "G");
    int32_t n = 2;
    rec_op(2, &n, env.data, REC_DELETE);
  });
  return 0;
}
