// tvadm check, find, rebuild, repair and dump, in-process, on a damaged
// data or index file: the input's first byte chooses which file it
// replaces, the rest is the file.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_install.h"
#include "fuzz/fuzz_target.h"
#include "shell/install.h"
#include "tools/commands.h"
#include "tools/index_cmds.h"

std::vector<std::string> fuzz_seed_inputs() {
  const fuzzfix::SoundFiles& f = fuzzfix::sound();
  std::vector<std::string> seeds = {"D" + f.data, "I" + f.index};
  for (const std::string& d : fuzzfix::damaged_headers(f.data)) seeds.push_back("D" + d);
  for (const std::string& d : fuzzfix::damaged_headers(f.index)) seeds.push_back("I" + d);
  return seeds;
}

namespace {

int run(int (*command)(const tvadm::Args&), int file, bool all = false) {
  tvadm::Args args;
  args.options = {{"app", "TVPR"}, {"company", "01"}, {"file", std::to_string(file)}};
  if (all) args.options["all"] = "";
  const int status = command(args);
  fuzzfix::close_everything();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_install();
  // What the commands print is not the point here.
  static FILE* quiet = [] {
    FILE* f = getenv("FUZZ_SHOW") ? stdout : std::freopen("/dev/null", "w", stdout);
    return f;
  }();
  (void)quiet;
  if (size == 0) return 0;
  (void)fuzzfix::sound();
  idxfix::IndexEnv env;
  const int target = data[0] % 2 == 0 ? fuzzfix::kData : fuzzfix::kIndex;
  fuzzfix::install_with(env, target, data + 1, size - 1);
  run(tvadm::check_command, fuzzfix::kIndex);
  run(tvadm::check_command, fuzzfix::kData);
  run(tvadm::find_command, fuzzfix::kIndex);
  run(tvadm::dump_command, target, true);
  run(tvadm::repair_command, fuzzfix::kData);
  run(tvadm::rebuild_command, fuzzfix::kIndex);
  run(tvadm::check_command, fuzzfix::kIndex);
  return 0;
}
