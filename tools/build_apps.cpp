// tvadm build: the application table UTAPPLTB.DAT (shell/config_files.h),
// one record per application with each station's company.
#include <vector>

#include "runtime/station.h"
#include "shell/config_files.h"
#include "tools/build_source.h"

namespace tvadm::build {

Bytes build_app_table(const std::vector<AppDef>& apps) {
  const auto n = static_cast<int32_t>(apps.size());
  Bytes file = header_record(APP_RECORD_SIZE, n + 1, n, n, n);
  for (const AppDef& a : apps) {
    Bytes r(APP_RECORD_SIZE, '\0');
    put_text(r, AR_APP_ID, a.id);
    for (int s = 0; s < STATION_COUNT; ++s) put_text(r, AR_COMPANIES + 3 * static_cast<size_t>(s), a.station_company[static_cast<size_t>(s)]);
    file += r;
  }
  return file;
}

}  // namespace tvadm::build
