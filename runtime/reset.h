// The process's state back to a run's start, for tests and benchmarks. Every
// installed layer's own state is reset too (the services' lock table, heap
// and printer, the record manager's open files, the screen's console and
// keys, the dialogs' message cache; each layer registers its reset in its
// install function), and the rest is as a process finds it at its start: no
// station configuration loaded (all zero), no message standing, no failure
// noted, plain DOS, station 0, printers 0..5, and a program block that holds
// only program 15 of application TVPR, company 01, version 02.04 (no title,
// no program to chain to).
//   kFresh: nothing started yet; the first service runs the start-up checks
//           and the first init_runtime starts the run time, as in a process.
//   kStarted: start-up and the run time taken as done.
#pragma once

enum class RuntimeStart { kFresh, kStarted };

void runtime_reset(RuntimeStart start = RuntimeStart::kStarted);
