#include "records/install.h"

#include "records/dict.h"
#include "runtime/hooks.h"
#include "services/install.h"

namespace {
void reset_records() { open_files_clear(); }
}  // namespace

void records_install() {
  services_install();
  // Locks are named after the file number of the handle they are taken on.
  rt_hooks.file_number_of = dict_handle_file_number;
  rt_hooks.reset_records = reset_records;
}
