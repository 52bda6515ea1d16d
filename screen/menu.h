// The one-line menu of a program: "Select- Quit," and its choices on the
// prompt line, the answer in a field after them.
#pragma once

#include <cstdint>

constexpr int16_t MENU_MAIN = 0;       // quit goes to the application's module menu
constexpr int16_t MENU_SUB = 1;        // quit returns 0
constexpr int16_t MENU_TO_SYSTEM = 2;  // quit goes to the suite's main menu
constexpr int16_t MENU_NO_JUMP = 3;    // quit returns 0; no jumps to other programs

// choices[1] .. choices[count] are the names (choices[0] is not used); a
// last name beginning with "#" lets the operator answer with a number n
// (0..99), which returns count + n. Returns the chosen number, or 0 when a
// menu of type 1 or 3 is quit; a quit of type 0 or 2 and a jump to another
// program ("P" and a program number, optionally after an application id)
// chain and do not return.
int16_t menu_select(const char* const* choices, int16_t count, int16_t type);

// a to z become A to Z in place; returns text.
char* upcase_string(char* text);
// a to z become A to Z; every other code, negative key codes included, is kept.
int16_t upcase_char(int16_t c);
