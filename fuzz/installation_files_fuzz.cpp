// tvadm dump, in-process, on a damaged file of an installation: the input's
// first byte chooses the file (configuration tables, messages, data set,
// dictionary, screen formats, help, data and index files), the rest
// replaces it for one dump.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_install.h"
#include "fuzz/fuzz_installation.h"
#include "fuzz/fuzz_target.h"
#include "shell/install.h"

namespace {

const char* const files[] = {"UTCONFIG.DAT", "UTAPPLTB.DAT", "UTPATHTB.DAT",      "UTMESSAG.DAT",
                             "TVPR01DS.DAT", "TVPR01FR.DAT", "TVPRSCFM.DAT",      "TVPRHELP.DAT",
                             "UTILHELP.DAT", "data/TVPR0113.DAT", "data/TVPR0115.DAT"};
constexpr size_t kFiles = sizeof files / sizeof files[0];

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::vector<std::string> fuzz_seed_inputs() {
  const std::string& dir = fuzzfix::built_installation();
  std::vector<std::string> seeds;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string f = read_all(dir + "/" + files[i]);
    seeds.push_back(std::string(1, static_cast<char>(i)) + f);
    for (const std::string& d : fuzzfix::damaged_headers(f)) seeds.push_back(std::string(1, static_cast<char>(i)) + d);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_install();
  static FILE* quiet = getenv("FUZZ_SHOW") ? stdout : std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  if (size == 0) return 0;
  const std::string& dir = fuzzfix::built_installation();
  const std::string path = dir + "/" + files[data[0] % kFiles];
  const std::string original = read_all(path);
  write_all(path, std::string(data + 1, data + size));
  {
    idxfix::IndexEnv env;
    env.fake.set_env("AUSER", (dir + "/").c_str());
    env.fake.set_env("AFILES", (dir + "/").c_str());
    tvadm::Args args;
    args.positional = {path};
    args.options = {{"all", ""}};
    tvadm::dump_command(args);
    fuzzfix::close_everything();
  }
  write_all(path, original);
  return 0;
}
