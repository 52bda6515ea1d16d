// Help texts and look-up lists.
//
// Neither is here yet: help answers "no such text" and no field offers a
// look-up list, so F1 and F6 leave every screen as it was.
#include "screen/lookup.h"

#include "screen/field_editor.h"

int16_t help_show(int16_t, int16_t, char, int16_t) { return -1; }

int16_t lookup_list(ScreenFormatEntry*, char*, int16_t) { return EDIT_BACK; }
