// The pop-up calculator.
//
// Not here yet: the call returns at once with the text as it was, as it
// does when no window can be opened, so Ctrl-C at a field changes nothing.
#include "dialogs/calculator.h"

int16_t calc_run(char*, int16_t) { return 0; }
