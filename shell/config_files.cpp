// Reading the application table.
#include "shell/config_files.h"

#include <cstring>

#include "dialogs/messages.h"
#include "records/dict.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "screen/window.h"
#include "services/svc.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

// Code -1 stands for a missing table or an application not in it.
int16_t app_table_error(int16_t code, int16_t handle, int16_t place) {
  if (!message_line_flag) {
    if (code == -1) {
      if (std::strcmp(program_block.app_id, "VMAX") == 0 || program_block.program_number != 0) {
        report_error(place, APP_NOT_IN_TABLE, "");
      }
    } else {
      report_error(place, code, APP_TABLE_NAME);
    }
  }
  if (handle >= 0) sys_close(handle);
  return code == -1 ? APP_NOT_IN_TABLE : code;
}

}  // namespace

bool app_is_lettered(const char* app) { return app != nullptr && app[0] == 'T'; }

int16_t app_company_lookup(const char* app, char* company_out) {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%s", env_dir("AUSER"), APP_TABLE_NAME);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc != SVC_OK) return app_table_error(rc == SVC_NOT_FOUND ? -1 : rc, -1, 91);
  FileHeader header{};
  rc = hdr_read(&header, handle);
  if (rc != SVC_OK) return app_table_error(rc, handle, 91);
  uint8_t record[APP_RECORD_SIZE];
  for (int32_t r = 1; r <= header.high_water; ++r) {
    rc = sys_read(record, r, APP_RECORD_SIZE, handle);
    if (rc != SVC_OK) return app_table_error(rc, handle, 91);
    if (std::strncmp(reinterpret_cast<const char*>(record + AR_APP_ID), app, 5) != 0) continue;
    int at = AR_COMPANIES + 3 * station_number;
    std::memcpy(company_out, record + at, 3);
    company_out[2] = '\0';
    sys_close(handle);
    return SVC_OK;
  }
  return app_table_error(-1, handle, 91);
}
