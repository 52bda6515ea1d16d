// The field editor: the one routine through which the operator types
// anything, and with a length of 0 the system's read of one translated key.
#pragma once

#include <cstdint>

// Added to the attribute flags: typed letters a to z become A to Z.
constexpr int16_t EDIT_UPPERCASE = 0x40;
// A column of this or more allows the look-up key; the field's column is
// the value less this.
constexpr int16_t EDIT_LOOKUP_COLUMN = 80;
// Positions of the working copy.
constexpr int FIELD_MAX = 80;

// Return codes besides 0 (accepted) and the keys KEY_F1 / KEY_F6.
constexpr int16_t EDIT_BACK = 45;             // KEY_UP, or tab in the first position
constexpr int16_t EDIT_DOWN_UNCHANGED = -45;  // KEY_DOWN without a change

// Shared by every call; each call starts in change mode.
extern int16_t edit_insert_flag;
// Set while the pop-up calculator runs from a field.
extern int16_t calc_active;

// row < 0: return cuts the text at the cursor (the row is -row). col >= 80:
// look-up allowed. length > 0: the field starts with text; < 0: -length
// positions starting empty; 0: one key is read and returned. text holds at
// least |length| + 1 bytes; nothing longer than the field is ever copied
// into it.
int16_t field_edit(int16_t row, int16_t col, int16_t attr, int16_t length, char* text);
