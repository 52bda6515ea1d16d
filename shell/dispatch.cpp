// Module entry and program dispatch: a program name becomes a key of the
// program table; a built-in program runs here under the re-entry point, any
// other program is handed to the suite's launcher.
#include "shell/program.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "shell/startup.h"

namespace {

constexpr int NAME_BUFFER = 80;

struct CarriedProgram {
  const char* key;
  ProgramEntry entry;
};
CarriedProgram carried[PROGRAM_TABLE_ROWS];
int carried_count = 0;

ProgramEntry carried_entry(const char* key) {
  for (int i = 0; i < carried_count; ++i)
    if (std::strcmp(carried[i].key, key) == 0) return carried[i].entry;
  return nullptr;
}

void copy_name(char* dst, const char* src) {
  size_t n = std::strlen(src);
  if (n > NAME_BUFFER - 1) n = NAME_BUFFER - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Tries the launcher at path; returns only when the hand-over failed.
void exec_launcher(const char* path, const char* exe_name, const char* program) {
  const char* argv[] = {path, exe_name, program, nullptr};
  plat().exec(path, argv);
  if (plat().lib_errno() == DOS_ENOMEM) {
    xprintf("\n\aInsufficient Memory Available. (%s)", LAUNCHER_NAME);
    exit_on_failure();
  }
}

}  // namespace

int16_t find_program(const char* key) {
  for (int row = 0; ProgramTable[row].name != nullptr; ++row) {
    if (std::strcmp(ProgramTable[row].name, key) != 0) continue;
    bool own = std::strncmp(ProgramTable[row].module, module_name + 4, 2) == 0;
    return static_cast<int16_t>(own ? row + 1 : -(row + 1));
  }
  return 0;
}

void shell_register_program(const char* key, ProgramEntry entry) {
  for (int i = 0; i < carried_count; ++i) {
    if (std::strcmp(carried[i].key, key) == 0) {
      carried[i].entry = entry;
      return;
    }
  }
  if (carried_count < PROGRAM_TABLE_ROWS) carried[carried_count++] = {key, entry};
}

int16_t start_module(const char* name, const char* module) {
  char program[NAME_BUFFER];
  char exe_name[NAME_BUFFER];
  copy_name(program, name);
  copy_name(exe_name, name);
  size_t n = std::strlen(exe_name);
  if (n >= 8 && std::strcmp(exe_name, MAIN_SYSTEM_NAME) != 0) {
    exe_name[n - 8] = module[0];
    exe_name[n - 7] = module[1];
  }
  if (n >= 4) std::memcpy(exe_name + n - 4, ".EXE", 4);

  release_runtime();
  exec_launcher(LAUNCHER_NAME, exe_name, program);

  char path[NAME_BUFFER + ENV_DIR_MAX];
  xsprintf(path, "%s%s", env_dir("APROGS"), LAUNCHER_NAME);
  exec_launcher(path, exe_name, program);

  init_runtime();
  return 1;
}

void return_to_dispatcher(int16_t value) { throw DispatcherReturn{value == 0 ? int16_t{1} : value}; }

void run_program(const char* name, int16_t* status) {
  static bool first_call = true;
  if (first_call) {
    first_call = false;
    if (std::strlen(module_name) > 10) {
      xsprintf_n(module_name + 6, sizeof module_name - 6, "%02d.OVR", NAME_SUFFIX);
    }
  }

  size_t length = std::strlen(name);
  bool main_system = std::strcmp(name, MAIN_SYSTEM_NAME) == 0;
  // Names shorter than a program file name, or longer than a path allows,
  // cannot name a program.
  if (!main_system && (length < 12 || length > PROGRAM_NAME_MAX)) {
    *status = 1;
    return;
  }
  char whole[NAME_BUFFER];
  char key[NAME_BUFFER];
  copy_name(whole, name);
  if (main_system) {
    copy_name(key, whole);
  } else {
    copy_name(key, whole + length - 12);
    key[6] = '\0';
  }

  int16_t r = find_program(key);
  const ProgramEntry entry = r > 0 ? carried_entry(ProgramTable[r - 1].name) : nullptr;
  if (r > 0 && entry == nullptr) {
    *status = 1;
    return;
  }
  if (r > 0) {
    try {
      ++program_block.reentry_depth;
      int16_t value = entry();
      return_to_dispatcher(value);
    } catch (const DispatcherReturn&) {
      --program_block.reentry_depth;
      *status = 0;
      return;
    }
  }
  if (std::strncmp(key, module_name, 4) != 0) {
    *status = start_module(whole, "00");
    return;
  }
  if (r == 0) {
    *status = 1;
    return;
  }
  *status = start_module(whole, ProgramTable[-r - 1].module);
}

void module_main(int argc, char** argv) {
  copy_name(program_block.next_program, module_name);
  if (argc > 1 && argv[1] != nullptr) copy_name(program_block.next_program, argv[1]);
  std::memset(station_config.bytes, 0, sizeof station_config.bytes);
  station_config_loaded = 0;
  init_runtime();

  for (;;) {
    if (program_block.next_program[0] == '\0') copy_name(program_block.next_program, MAIN_SYSTEM_NAME);
    int16_t status = 0;
    run_program(program_block.next_program, &status);
    if (status == 0) continue;
    xprintf("\nError in loading overlay -%s, code: x'%04x' errno:%d:", program_block.next_program, status,
            plat().lib_errno());
    if (std::strcmp(program_block.next_program, MAIN_SYSTEM_NAME) == 0) {
      xprintf(" status -%d.\n", status);
      exit_on_failure();
    }
    xprintf("\nTouch any key to continue:");
    get_key(0);
    if (program_block.app_id[0] != '\0') {
      xsprintf(program_block.next_program, "%s00%02d.OVR", program_block.app_id, NAME_SUFFIX);
      program_block.app_id[0] = '\0';
    } else {
      copy_name(program_block.next_program, MAIN_SYSTEM_NAME);
    }
  }
}
