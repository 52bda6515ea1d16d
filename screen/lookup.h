// Help texts and look-up lists: the operator's aids at a field, a menu or a
// message.
#pragma once

#include <cstdint>

struct ScreenFormatEntry;

// 0 when shown, -1 when there is no such text, or the result of a report.
int16_t help_show(int16_t program, int16_t section, char letter, int16_t number);
// mode 0: 0 when the field has a usable look-up list, 45 when not. mode 1:
// 0 when the operator chose a line (its key is in text), 45 otherwise.
int16_t lookup_list(ScreenFormatEntry* field, char* text, int16_t mode);
