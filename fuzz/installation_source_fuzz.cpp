// tvadm build, in-process, on a damaged installation source: the input's
// first byte chooses one file of tests/install, the rest replaces it. The
// build must refuse what it cannot compile and leave nothing behind.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_installation.h"
#include "fuzz/fuzz_target.h"
#include "shell/install.h"

namespace fs = std::filesystem;

namespace {

const char* const sources[] = {"installation.json", "messages.json", "utilhelp.json", "tvpr/files.json",
                               "tvpr/screens.json", "tvpr/help.json"};
constexpr size_t kSources = sizeof sources / sizeof sources[0];

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of tests/install to change.
const fs::path& source_copy() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(fuzzfix::temp_dir("src")) / "install";
    fs::copy(fs::path(TV_SOURCE_DIR) / "tests/install", d, fs::copy_options::recursive);
    return d;
  }();
  return dir;
}

}  // namespace

std::vector<std::string> fuzz_seed_inputs() {
  std::vector<std::string> seeds;
  for (size_t i = 0; i < kSources; ++i)
    seeds.push_back(std::string(1, static_cast<char>(i)) + read_all(source_copy() / sources[i]));
  // Found so far: a number no double holds ended the build with an
  // exception instead of a message.
  seeds.push_back(std::string(1, '\0') + "{\"paths\": [22e2222]}");
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_install();
  if (size == 0) return 0;
  const fs::path& dir = source_copy();
  const fs::path file = dir / sources[data[0] % kSources];
  const std::string original = read_all(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(static_cast<const void*>(data + 1)), static_cast<std::streamsize>(size - 1));
  }
  const fs::path dest = dir.parent_path() / "out";
  tvadm::Args args;
  args.positional = {dir.string(), dest.string()};
  const int status = tvadm::build_command(args);
  std::error_code ec;
  // A refused build leaves no directory, a finished one its whole output.
  if (status != 0 && fs::exists(dest)) std::abort();
  fs::remove_all(dest, ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
  return 0;
}
