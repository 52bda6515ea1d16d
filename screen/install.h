// The screen's part of the process: the console for the layers below it,
// the heap's out-of-memory line and pop-ups, its steps of the exit path and
// its reset, registered in the run time's hooks (the record manager's part
// installed first).
#pragma once

void screen_install();
