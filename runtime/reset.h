// The process's state back to a run's start, for tests and benchmarks: the
// run time taken as started on plain DOS (station 0, printers 0..5), no
// station configuration loaded, program 15 of application TVPR, company 01,
// version 02.04, no message standing, and each installed layer's own reset
// (the services' lock table, heap and printer, the record manager's open
// files, the screen's console and keys). The layers to use are installed
// first (records_install, screen_install, ...).
#pragma once

void runtime_reset();
