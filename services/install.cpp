/*
 * Ties the services to the run time's hooks, for releasing the printer and locks, closing files
 * and resetting state.
 */
#include "services/install.h"

#include "runtime/hooks.h"
#include "runtime/process.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

void release_printer_and_locks() {
  (void)sys_call(SVC_OP_PRT_CLOSE);
  unlock_all();
}

void close_every_handle() {
  for (int16_t h = 0; h < open_handle_count; ++h) sys_close(h);
}

void reset_services() {
  // This only empties the slots; the copies they pointed to vanish with the heap.
  lock_table_reset();
  mem_reset();
  printer_handle = -1;
  printer_number = 0;
}

}  // namespace

void services_install() {
  rt_hooks.exit_release = release_printer_and_locks;
  rt_hooks.exit_close_files = close_every_handle;
  rt_hooks.reset_services = reset_services;
}
