#include "dialogs/install.h"

#include "dialogs/calculator.h"
#include "dialogs/messages.h"
#include "runtime/hooks.h"
#include "screen/install.h"

namespace {
// As a process starts: no message read ahead; program initialisation loads
// the cache again.
void reset_dialogs() {
  for (MessageCacheSlot& slot : message_cache) slot = MessageCacheSlot{};
  message_cache_loaded = 0;
}
}  // namespace

void dialogs_install() {
  screen_install();
  rt_hooks.report_error = msg_report_error;
  rt_hooks.calculator = calc_run;
  rt_hooks.reset_dialogs = reset_dialogs;
}
