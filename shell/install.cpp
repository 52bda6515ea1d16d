#include "shell/install.h"

#include "dialogs/install.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "shell/chain.h"
#include "shell/startup.h"

void shell_install() {
  dialogs_install();
  rt_hooks.startup_checks = startup_checks;
  rt_hooks.init_runtime = shell_init_runtime;
  rt_hooks.chain_to = shell_chain_to;
  rt_hooks.abort_prompt = shell_abort_prompt;
}
