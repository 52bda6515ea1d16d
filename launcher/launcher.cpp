// TVMAXC.EXE, the suite's launcher: a module hands a program of another
// module (its module menu, the main system) to it as
//
//   TVMAXC.EXE PROGRAM.EXE PROGRAM.OVR
//
// and it starts that module's executable with the program file name. The
// executable is looked up as named, then by its own name under APROGS. When
// it is not installed, the launcher says so in one line on standard error
// and ends normally (status 0): the operator left the module, and there is
// nothing more to go to. Status 2 for a command line it cannot read, 1 when
// an installed program cannot be started.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the executable is: as named, then under APROGS; "" when nowhere.
std::string find_program(const std::string& named) {
  std::string host = named;
  for (char& c : host)
    if (c == '\\') c = '/';
  if (access(host.c_str(), X_OK) == 0) return host;
  if (const char* progs = std::getenv("APROGS"); progs != nullptr && *progs != '\0') {
    const std::string there = std::string(progs) + base_name(host);
    if (access(there.c_str(), X_OK) == 0) return there;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argc > 0 ? argv[0] : "TVMAXC.EXE";
  if (argc != 3 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s PROGRAM.EXE PROGRAM.OVR (the suite's launcher, started by its modules)\n",
                 base_name(self).c_str());
    return 2;
  }
  const std::string program = find_program(argv[1]);
  const std::string overlay = base_name(argv[2]);
  if (program.empty()) {
    const char* progs = std::getenv("APROGS");
    std::fprintf(stderr, "%s: %s is not installed (%s; looked for %s%s%s), nothing more to start\n",
                 base_name(self).c_str(), base_name(argv[1]).c_str(), overlay.c_str(), argv[1],
                 progs != nullptr && *progs != '\0' ? " and under APROGS " : "",
                 progs != nullptr ? progs : "");
    return 0;
  }
  char* const next[] = {const_cast<char*>(program.c_str()), argv[2], nullptr};
  execv(program.c_str(), next);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", base_name(self).c_str(), program.c_str(), std::strerror(errno));
  return 1;
}
