// Program initialisation: the station's record, the display, the message
// cache, the working date, the company and the program's authorization.
#include "shell/program_init.h"

#include <cstring>

#include "dialogs/authorize.h"
#include "dialogs/messages.h"
#include "platform/platform.h"
#include "runtime/bytes.h"
#include "runtime/company.h"
#include "runtime/convert.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "services/svc.h"
#include "shell/chain.h"
#include "shell/config_files.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

constexpr const char* UNDEFINED_STATION = "UNDEFINED";
constexpr int STATION_NAME_SIZE = 25;
constexpr const char* BUILT_IN_COMPANY_CODE = "00";
constexpr const char* BUILT_IN_COMPANY_NAME = "Vexon Systems, Inc.";

void station_file_name(char* name, size_t size) {
  xsprintf_n(name, size, "%s%s", env_dir("AUSER"), STATION_FILE_NAME);
}

bool main_system_is_tvmax() { return std::strncmp(MAIN_SYSTEM_NAME, "TVMAX", 5) == 0; }

// A date field of the station's record as a text of at most 8 characters:
// the record comes from a file and need not hold the terminator.
void date_field_text(int offset, char* out) {
  int i = 0;
  for (; i < DATE_TEXT_SIZE - 1 && station_config.bytes[offset + i] != 0; ++i) {
    out[i] = static_cast<char>(station_config.bytes[offset + i]);
  }
  out[i] = '\0';
}

void set_date_field(uint8_t* record, int offset, const char* date) {
  bytes_fill(record + offset, 0, DATE_TEXT_SIZE);
  for (int i = 0; i < DATE_TEXT_SIZE - 1 && date[i] != '\0'; ++i) record[offset + i] = static_cast<uint8_t>(date[i]);
}

// "UNDEFINED", empty or all blanks, within the 25 bytes of the field.
bool station_not_set_up() {
  const uint8_t* name = station_config.bytes + SC_NAME;
  int length = 0;
  while (length < STATION_NAME_SIZE && name[length] != 0) ++length;
  bool blank = true;
  for (int i = 0; i < length && blank; ++i) blank = name[i] == ' ';
  if (blank) return true;
  const int undefined_length = static_cast<int>(std::strlen(UNDEFINED_STATION));
  return length == undefined_length && std::memcmp(name, UNDEFINED_STATION, static_cast<size_t>(length)) == 0;
}

// Waits while another station holds UTCONFIG.DAT exclusively (Utility
// Program 2 at work); Q ends the process. Each new attempt comes after a
// pause, so that the waiting station leaves the holder the processor.
int16_t open_station_file(char* name, int16_t* handle) {
  int16_t rc = sys_open(name, OPEN_SHARED, handle);
  bool noticed = false;
  while (rc == SVC_DENIED) {
    if (!noticed) {
      xprintf("\n\aThe %s file is locked. Another station may be", STATION_FILE_NAME);
      xprintf("\nusing Utility Program 2, Specify Station. Processing");
      xprintf("\nwill continue as soon as the file is unlocked.");
      xprintf("\n         Press 'Q' to Quit\n");
      noticed = true;
    } else if (get_key(-1) != 0) {
      const int16_t key = get_key(0);
      if (key == 'Q' || key == 'q') exit_on_failure();
    }
    plat().idle(STATION_RETRY_MS);
    rc = sys_open(name, OPEN_SHARED, handle);
  }
  return rc;
}

}  // namespace

int16_t station_config_load() {
  if (station_config_loaded) return 0;
  char name[ENV_DIR_MAX + 16];
  station_file_name(name, sizeof name);
  int16_t handle = -1;
  int16_t rc = open_station_file(name, &handle);
  if (rc == SVC_NOT_FOUND) util2_fallback(0);
  if (rc != SVC_OK) {
    report_error(STATION_PLACE, rc, STATION_FILE_NAME);
    return 0;
  }
  rc = sys_read(station_config.bytes, station_number + 1, STATION_CONFIG_SIZE, handle);
  if (rc != SVC_OK) {
    sys_close(handle);
    util2_fallback(rc);
  }
  if (station_not_set_up()) {
    sys_close(handle);
    util2_fallback(0);
  }
  scr_display_setup();
  station_config_loaded = 1;
  sys_close(handle);
  return 0;
}

void util2_fallback(int16_t rc) {
  if (rc != 0) report_error(STATION_PLACE, rc, STATION_FILE_NAME);
  xsprintf(program_block.next_program, main_system_is_tvmax() ? "UTIL02%02d.OVR" : "TBUT02%02d.OVR",
           NAME_SUFFIX);
  chain_return();
}

int16_t station_date_update(int16_t force) {
  char today[DATE_TEXT_SIZE];
  char time[6];
  sys_date_time(today, time);
  date_normalize(today);
  char last[DATE_TEXT_SIZE];
  date_field_text(SC_LAST_DATE, last);
  if (force == 0 && std::strcmp(today, last) == 0) return 0;

  char name[ENV_DIR_MAX + 16];
  station_file_name(name, sizeof name);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_EXCLUSIVE, &handle);
  if (rc != SVC_OK) return report_error(DATE_UPDATE_PLACE, rc, STATION_FILE_NAME);

  // The record is read again so that what the station's utilities changed
  // since start-up stays. When it cannot be read nothing is written: the
  // start-up copy could undo another station's change.
  uint8_t record[STATION_CONFIG_SIZE];
  const int32_t number = station_number + 1;
  rc = sys_read(record, number, STATION_CONFIG_SIZE, handle);
  if (rc != SVC_OK) {
    report_error(DATE_UPDATE_PLACE, rc, STATION_FILE_NAME);
    sys_close(handle);
    return rc;
  }
  set_date_field(record, SC_WORKING_DATE, today);
  set_date_field(record, SC_LAST_DATE, today);
  bytes_copy(station_config.bytes, record, STATION_CONFIG_SIZE);
  rc = sys_write(record, number, STATION_CONFIG_SIZE, handle);
  if (rc != SVC_OK) report_error(DATE_UPDATE_PLACE, rc, STATION_FILE_NAME);
  sys_close(handle);
  return rc;
}

int16_t load_company(const char* app_in, const char* company_in) {
  bytes_fill(company_record.bytes, 0, sizeof company_record.bytes);
  char app[5];
  char company[3];
  program_field_text(app, app_in, 4);
  program_field_text(company, company_in, 2);
  if (std::strlen(app) == 4 && app[2] == 'I' && app[3] == 'L' && app_in[4] == '\0') {
    std::memcpy(company_record.bytes + CR_CODE, BUILT_IN_COMPANY_CODE, 3);
    std::memcpy(company_record.bytes + CR_NAME, BUILT_IN_COMPANY_NAME, std::strlen(BUILT_IN_COMPANY_NAME) + 1);
    return 0;
  }
  if (std::strcmp(company, BUILT_IN_COMPANY_CODE) == 0) return 0;
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%4s%2sDS.DAT", env_dir("AUSER"), app, company);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc != SVC_OK) return rc;
  rc = sys_read(company_record.bytes, 0, sizeof company_record.bytes, handle);
  sys_close(handle);
  // A record that could not be read whole is no company.
  if (rc != SVC_OK) bytes_fill(company_record.bytes, 0, sizeof company_record.bytes);
  return rc;
}

void program_init() {
  station_config_load();
  if (!station_config_loaded) {
    char request[8];
    std::strcpy(request, main_system_is_tvmax() ? "PUTIL02" : "PTBUT02");
    chain_to(request);
  }
  scr_set_attr(0);
  scfm_reset(&screen_formats);
  scfm_reset(&report_formats);
  if (!message_cache_loaded) message_cache_load();

  date_field_text(SC_WORKING_DATE, scratch_text);
  date_normalize(scratch_text);
  if (std::strcmp(scratch_text, "00/00/00") == 0) station_date_update(1);

  char app[5];
  program_field_text(app, program_block.app_id, 4);
  if (app_is_lettered(app)) {
    char company[3];
    program_field_text(company, program_block.company, 2);
    if (app_company_lookup(app, company) == SVC_OK) std::memcpy(program_block.company, company, 3);
  } else {
    std::memcpy(program_block.company, BUILT_IN_COMPANY_CODE, 3);
  }

  char company[3];
  program_field_text(company, program_block.company, 2);
  if (program_block.program_number != 0 && std::strcmp(company, BUILT_IN_COMPANY_CODE) != 0 &&
      app_is_lettered(app) &&
      authorize(app, company, program_block.program_number) == AUTH_REFUSED) {
    report_error(0, AUTH_REFUSED, "");
    char request[4];
    std::strcpy(request, "P00");
    chain_to(request);
  }
  load_company(app, company);
}
