// Program initialisation: every built-in program runs program_init right
// after it has filled its ProgramBlock fields. The station's record of
// UTCONFIG.DAT (AUSER directory, record s + 1 for station s; layout in
// shell/station.h) must describe a station that has been set up, or the
// station goes to Utility Program 2 (Specify Station); then the display,
// the message cache, the working date, the company and the program's
// authorization.
#pragma once

#include <cstdint>

constexpr const char* STATION_FILE_NAME = "UTCONFIG.DAT";
constexpr int16_t STATION_PLACE = 50;
constexpr int16_t DATE_UPDATE_PLACE = 136;
// Between two attempts at UTCONFIG.DAT while another station holds it.
constexpr uint16_t STATION_RETRY_MS = 50;

// Ends in a hand-over (Utility Program 2, the module menu) or the process
// end when the station or the authorization does not let the program run.
void program_init();
// 0; station_config_loaded stays clear when UTCONFIG.DAT cannot be opened
// for another reason than those that hand over or wait.
int16_t station_config_load();
// rc: a service result to report first, 0 none. Chains to Utility Program 2.
[[noreturn]] void util2_fallback(int16_t rc);
// Sets the working date and the last date to today, in memory and in the
// station's record (only when today differs from the last date, unless
// force). 0 or a reported service result code.
int16_t station_date_update(int16_t force);
// Fills company_record: the built-in company for applications ending in
// "IL", nothing for company "00", else record 0 of the data set. 0 or the
// service result code (not reported).
int16_t load_company(const char* app, const char* company);
