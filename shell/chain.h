// Program chaining: a program ends by naming its successor; everything it
// holds is released and control goes back to the dispatcher.
#pragma once

#include <cstdint>

#include "runtime/hooks.h"

// The hand-over registered as chain_to (runtime/hooks.h): name is
// "MAINMENU", "P" + 2 digits, or "P" + application id + 2 digits
// (upper-cased in place). Does not return.
[[noreturn]] void shell_chain_to(char* name);
[[noreturn]] void chain_main_menu();
[[noreturn]] void chain_module_menu(char* path, const char* app, int16_t program);
// 0 when path (at least 52 bytes) holds the directory prefix to use, 1 when
// the program is not available for the company.
int16_t program_path(const char* app, int16_t program, char* path);
[[noreturn]] void chain_exec(const char* path, const char* app, int16_t program);
[[noreturn]] void chain_return();
