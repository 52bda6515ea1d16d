#include "dialogs/install.h"

#include "dialogs/calculator.h"
#include "dialogs/messages.h"
#include "runtime/hooks.h"
#include "screen/install.h"

void dialogs_install() {
  screen_install();
  rt_hooks.report_error = msg_report_error;
  rt_hooks.calculator = calc_run;
}
