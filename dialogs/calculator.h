// The pop-up calculator, opened with Ctrl-C at a field's first position: a
// desk adding machine with a printing tape, a memory register, percent,
// sign change and clear, whose displayed value can be handed to the field.
#pragma once

#include <cstdint>

// Values are limited to nine integer digits and four decimals.
constexpr double CALC_MAX = 999999999.9999;
constexpr double CALC_MIN = -999999999.9999;
// The lowest value the display shows; anything beyond shows as an error.
constexpr double CALC_SHOW_MIN = -999999999.999;
// What a division by zero leaves in the running total: beyond the limits,
// so that it ends in the error display.
constexpr double CALC_DIV_ZERO = -9999999999.0;

constexpr int TAPE_LINES = 130;
constexpr int TAPE_LINE_SIZE = 26;
constexpr int TAPE_VISIBLE = 13;
// Past this many lines the tape starts over empty.
constexpr int16_t TAPE_LINE_LAST = 32766;

constexpr const char* CALC_VERSION = "02.09";

// calc_read_operand's answers besides the key that ended the operand.
constexpr int16_t CALC_QUIT = -1;    // "Q" or Escape
constexpr int16_t CALC_SELECT = -2;  // "S"

// Opens the calculator. On "S" writes the value as "%.4lf" into text (at
// most length characters and a NUL); on "Q" or Escape leaves text as it
// was. Returns at once when no window can be opened. 0.
int16_t calc_run(char* text, int16_t length);

// The parts of calc_run, acting on the open calculator (each does nothing
// while none is open).
//
// Reads keys until one ends the operand: returns that key ("+", "-", "*",
// "/", "=", "C", "T", "Y" for MR, "Z" for MC), CALC_QUIT or CALC_SELECT.
int16_t calc_read_operand();
// Shows value on the display, or the error when it is beyond the limits
// (which also clears the operands and the pending operator). 0.
int16_t calc_show(double value);
// Shows the memory register on its line, or its error. 0.
int16_t calc_show_memory();
// Adds a tape line for value with the label of key code (none for 0). 0.
int16_t calc_tape_add(double value, int16_t code);
// Redraws the visible tape lines among from..to. 0.
int16_t calc_tape_draw(int16_t from, int16_t to);
