// Program chaining: the request becomes the next program's file name, with
// the directory the company's data set assigns to it, and the program's
// files, locks and heap are released on the way back to the dispatcher.
#include "shell/chain.h"

#include <cstring>

#include "dialogs/messages.h"
#include "platform/platform.h"
#include "records/dict.h"
#include "records/paths.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/config_files.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

constexpr const char* MAIN_MENU_REQUEST = "MAINMENU";

int16_t two_digits(const char* p) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return 0;
  return static_cast<int16_t>((p[0] - '0') * 10 + (p[1] - '0'));
}

}  // namespace

void shell_chain_to(char* name) {
  for (char* c = name; *c; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  if (std::strcmp(name, MAIN_MENU_REQUEST) == 0) chain_main_menu();

  char app[5] = {};
  int16_t program = 0;
  size_t length = std::strlen(name);
  if (length == 3 && name[0] == 'P') {
    std::memcpy(app, program_block.app_id, 4);
    program = two_digits(name + 1);
  } else if (length == 7 && name[0] == 'P') {
    std::memcpy(app, name + 1, 4);
    program = two_digits(name + 5);
  } else {
    // Not a request this system makes: the running application's module
    // menu takes the station instead, or the main menu when none runs.
    if (program_block.app_id[0] == '\0') chain_main_menu();
    std::memcpy(app, program_block.app_id, 4);
    program = 0;
  }
  if (program < 0 || program > 99) program = 0;

  char prefix[PATH_RECORD_SIZE] = {};
  if (app_is_lettered(app) && program_path(app, program, prefix) == 1) chain_module_menu(prefix, app, program);
  chain_exec(prefix, app, program);
}

void chain_main_menu() {
  std::strcpy(program_block.next_program, MAIN_SYSTEM_NAME);
  chain_return();
}

void chain_module_menu(char* path, const char* app, int16_t program) {
  if (program == 0 || std::strcmp(app, "VMAX") == 0) chain_main_menu();
  path[0] = '\0';
  if (app_is_lettered(app) && program_path(app, 0, path) == 1) chain_main_menu();
  chain_exec(path, app, 0);
}

int16_t program_path(const char* app, int16_t program, char* path) {
  char company[3] = {};
  if (app_company_lookup(app, company) != SVC_OK) {
    path[0] = '\0';
    return 0;
  }
  char data_set[16];
  xsprintf(data_set, "%4s%2sDS.DAT", app, company);
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%s", env_dir("AUSER"), data_set);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc != SVC_OK) {
    report_error(65, rc, data_set);
    path[0] = '\0';
    if (program == 0) return 0;
    chain_module_menu(path, app, program);
  }
  uint8_t paths[DATA_SET_RECORD_SIZE];
  rc = sys_read(paths, DS_PROGRAM_PATHS, DATA_SET_RECORD_SIZE, handle);
  sys_close(handle);
  if (rc != SVC_OK) {
    report_error(65, rc, data_set);
    path[0] = '\0';
    return 0;
  }
  uint8_t index = paths[program];
  if (index == 0) return 1;
  rc = path_get(index, path);
  if (rc > 0) path[0] = '\0';  // already reported
  if (rc == -1) {
    const char* progs = env_dir("APROGS");
    size_t n = std::strlen(progs);
    if (n > PATH_RECORD_SIZE - 1) n = PATH_RECORD_SIZE - 1;
    std::memcpy(path, progs, n);
    path[n] = '\0';
  }
  return 0;
}

void chain_exec(const char* path, const char* app, int16_t program) {
  xsprintf(program_block.next_program, "%s%4s%02d%02d.OVR", path, app, program, NAME_SUFFIX);
  chain_return();
}

void chain_return() {
  if (station_config_loaded) scr_goto(23, 0);
  // The screen as it stands goes out before the next program takes over.
  con_flush();
  plat().con_sync();
  for (int16_t h = 0; h < open_handle_count; ++h) sys_close(h);
  unlock_all();
  mem_reset();
  open_files_clear();
  return_to_dispatcher(0);
}
