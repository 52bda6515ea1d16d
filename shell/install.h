// The shell's part of the process: the start-up checks, the run time's
// start, chaining and the abort prompt, registered in the run time's hooks
// (every layer below installed first). The module's entry, tvadm and the
// tests call it once before anything else.
#pragma once

#include <cstdint>

void shell_install();
// The abort prompt, registered as abort_prompt (runtime/hooks.h).
void shell_abort_prompt(int16_t on_screen);
