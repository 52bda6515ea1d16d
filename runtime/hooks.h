// The calls that cross a layer upward. The layer that owns a call registers
// it when the process starts: each layer has one install function
// (services_install, records_install, screen_install, dialogs_install,
// shell_install, each installing the layers below it first), called by the
// module's entry, by tvadm's main and by the tests' reset. Until a hook is
// registered it answers with the safe default named beside it.
//
// Every upward call goes through rt_hooks; callers use the plain functions
// below it (report_error, chain_to, ...), never a layer above.
#pragma once

#include <cstdint>

struct RuntimeHooks {
  // shell: the start-up checks of the process. Default: none.
  void (*startup_checks)();
  // shell: the run time's start; the station number. Default: station_number.
  int16_t (*init_runtime)();
  // dialogs: a message with its place; msg_no. Default: nothing shown.
  int16_t (*report_error)(int16_t place, int16_t msg_no, const char* text);
  // shell: the hand-over to a program; does not return. Default: returns,
  // and the process ends.
  void (*chain_to)(char* name);
  // shell: the abort prompt; returns when the operator goes on. Default:
  // returns (the operator goes on).
  void (*abort_prompt)(int16_t on_screen);
  // dialogs: the field editor's calculator on the field's text. Default:
  // the text unchanged.
  int16_t (*calculator)(char* text, int16_t length);
  // screen: a text on the console, flushed (the services' last words).
  // Default: straight to the platform's console.
  void (*console_text)(const char* text);
  // screen: one key (mode as get_key). Default: 0.
  int16_t (*console_key)(int16_t mode);
  // records: the file number of an open handle, for lock names. Default: 0.
  int16_t (*file_number_of)(int16_t handle);
  // screen: the out-of-memory text on the message line of a station whose
  // configuration is loaded. Default: none (the text goes to the console).
  void (*oom_screen)(const char* text);
  // screen: the heap was discarded (the pop-ups' shadows lived there).
  // Default: nothing.
  void (*heap_reset)();

  // The exit path's steps, in this order. Defaults: nothing.
  void (*exit_release)();           // services: the printer closed, all locks released
  void (*exit_notice)(int signal);  // screen: the signal's notice, the console flushed
  void (*exit_close_files)();       // services: every handle closed
  void (*release_screen)();         // screen: pop-ups freed (also release_runtime)

  // The tests' reset of each layer's state. Defaults: nothing.
  void (*reset_services)();
  void (*reset_records)();
  void (*reset_screen)();
  void (*reset_dialogs)();
};

extern RuntimeHooks rt_hooks;
// Every hook back to its default.
void hooks_reset();

// ---- The upward calls ---------------------------------------------------------
// Reports a message with its place; returns msg_no. Shows nothing for 0 or
// while message_line_flag is set; severity "F" ends the process.
int16_t report_error(int16_t place, int16_t msg_no, const char* text);
// name: "MAINMENU", "P" + 2 digits, or "P" + application id + 2 digits
// (upper-cased in place). Does not return.
[[noreturn]] void chain_to(char* name);
// "Abort exit, Quit, Product menu, Module menu:" on row 23 (on_screen) or
// the console; returns only when the operator chooses to go on.
void abort_prompt(int16_t on_screen);
// The calculator for a field's text of at most length characters. 0.
int16_t field_calculator(char* text, int16_t length);
// A text on the console, and one key, for the layers below the screen.
void console_text(const char* text);
int16_t console_key(int16_t mode);

// A one-line message stands on row 23; further ones are held back until the
// operator moves on.
extern int16_t message_line_flag;
