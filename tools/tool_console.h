// The run time's console in tvadm: standard error. tvadm's own output (the
// records, the summaries) goes to standard output; what the run time says on
// its console there is only ever why the process ends (a start-up check that
// failed, a signal, the heap), and belongs with the errors.
#pragma once

namespace tvadm {

// Puts the host, with its console on standard error, in the platform's place.
void tool_console_install();

}  // namespace tvadm
