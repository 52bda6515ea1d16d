// Menus and the jump to another program by its number.
#include "screen/menu.h"

#include <cstring>

#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

constexpr int PROMPT_ROW = 22;
constexpr int MESSAGE_ROW = 23;
constexpr int PROMPT_AREA = 74;  // "Select- Quit," and up to 60 characters of names
constexpr int PROMPT_SHOWN = 64;  // leaves room for the answer on the line
constexpr int ANSWER_LENGTH = 15;
constexpr int NAME_MAX = 80;
constexpr int16_t JUMP_REFUSED_PLACE = 21;
constexpr int16_t JUMP_REFUSED = 413;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The decimal value of the leading digits, 0 when there are none; stops
// before it could pass 999.
int decimal_value(const char* p) {
  int n = 0;
  while (is_digit(*p) && n < 1000) n = n * 10 + (*p++ - '0');
  return n;
}

void build_prompt(char (&prompt)[PROMPT_AREA], const char* const* choices, int16_t count) {
  size_t at = static_cast<size_t>(xsprintf(prompt, "Select- Quit,"));
  for (int i = 1; i <= count; ++i) {
    at += static_cast<size_t>(xsprintf_n(prompt + at, sizeof prompt - at, "%s,", choices[i]));
  }
  if (at > 0 && prompt[at - 1] == ',') prompt[at - 1] = ':';
  prompt[PROMPT_SHOWN] = '\0';
}

// The name upper-cased in a bounded copy.
void upper_name(char (&out)[NAME_MAX + 1], const char* name) {
  size_t i = 0;
  for (; i < NAME_MAX && name[i] != '\0'; ++i) out[i] = name[i];
  out[i] = '\0';
  upcase_string(out);
}

bool name_begins_with(const char* name, const char* answer) {
  char upper[NAME_MAX + 1];
  upper_name(upper, name);
  return std::strncmp(upper, answer, std::strlen(answer)) == 0;
}

// 0 when no name begins with the answer (and no number answers it).
int16_t choose(const char* const* choices, int16_t count, const char* answer) {
  for (int16_t i = 1; i <= count; ++i) {
    if (!name_begins_with(choices[i], answer)) continue;
    scr_clear_line(PROMPT_ROW);
    scr_write(PROMPT_ROW, 0, 0, "%s Selected.", choices[i]);
    return i;
  }
  if (count >= 1 && is_digit(answer[0]) && choices[count][0] == '#') {
    const int n = decimal_value(answer);
    if (n >= 0 && n < 100) return static_cast<int16_t>(count + n);
  }
  return 0;
}

// The first name beginning with P, or nullptr.
const char* p_choice(const char* const* choices, int16_t count) {
  for (int i = 1; i <= count; ++i) {
    if (upcase_char(static_cast<unsigned char>(choices[i][0])) == 'P') return choices[i];
  }
  return nullptr;
}

// "P" and a program number, or "P", an application id and a number: chains
// to it. Returns when the answer is not such a request or the menu refuses jumps.
void jump(const char* answer, int16_t type) {
  char app[5] = {};
  const char* number;
  if (is_digit(answer[1])) {
    std::memcpy(app, program_block.app_id, 4);
    number = answer + 1;
  } else {
    if (!is_letter(answer[1]) || !(is_letter(answer[2]) || is_digit(answer[2])) || !is_letter(answer[3]) ||
        !is_letter(answer[4]) || !(is_digit(answer[5]) || answer[5] == '\0')) {
      return;
    }
    std::memcpy(app, answer + 1, 4);
    number = answer + 5;
  }
  const size_t length = std::strlen(answer);
  if (!((length >= 2 && length <= 3) || (length >= 5 && length <= 7))) return;
  if (type == MENU_NO_JUMP) {
    report_error(JUMP_REFUSED_PLACE, JUMP_REFUSED, "");
    return;
  }
  const int n = decimal_value(number);
  if (n > 99) return;
  char name[16];
  xsprintf(name, "P%4.4s%02d", app, n);
  chain_to(name);
}

// 1 when a quit returns to the caller (types 1 and 3).
bool quit(int16_t type) {
  scr_clear_line(PROMPT_ROW);
  scr_write(PROMPT_ROW, 0, ATTR_EMPHASIS, "Quit Selected.");
  if (type == MENU_MAIN || type == MENU_TO_SYSTEM) {
    scr_use_attr(0);
    char request[16];
    std::strcpy(request, type == MENU_MAIN ? "P00" : "MAINMENU");
    chain_to(request);
  }
  return type == MENU_SUB || type == MENU_NO_JUMP;
}

}  // namespace

char* upcase_string(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

int16_t upcase_char(int16_t c) { return c >= 'a' && c <= 'z' ? static_cast<int16_t>(c - 'a' + 'A') : c; }

int16_t menu_select(const char* const* choices, int16_t count, int16_t type) {
  if (count < 0) count = 0;
  char prompt[PROMPT_AREA];
  build_prompt(prompt, choices, count);
  const int field_col = static_cast<int>(std::strlen(prompt));
  const char* const named_p = p_choice(choices, count);
  for (;;) {
    char answer[ANSWER_LENGTH + 1] = {};
    scr_use_attr(0);
    scr_clear_line(PROMPT_ROW);
    scr_write(PROMPT_ROW, 0, 0, "%s", prompt);
    const int16_t rc = field_edit(PROMPT_ROW, static_cast<int16_t>(field_col),
                                  static_cast<int16_t>(ATTR_EMPHASIS | EDIT_UPPERCASE), ANSWER_LENGTH, answer);
    if (rc == KEY_F1) {
      const int16_t program = program_block.program_number;
      if (program == 0) {
        help_show(0, 0, 'O', 0);
      } else {
        help_show(0, program, 'X', 0);
      }
      continue;
    }
    scr_use_attr(0);
    scr_goto(PROMPT_ROW, 79);
    switch (answer[0]) {
      case '\0':
        continue;
      case '#':
        scr_clear_line(MESSAGE_ROW);
        scr_write(MESSAGE_ROW, 0, ATTR_EMPHASIS, "Please Enter A Number From The Above Menu\a");
        message_line_flag = 1;
        continue;
      case 'Q':
        if (quit(type)) return 0;
        continue;
      case 'P':
        if (named_p == nullptr || !name_begins_with(named_p, answer)) {
          jump(answer, type);
          continue;
        }
        break;
      default:
        break;
    }
    const int16_t chosen = choose(choices, count, answer);
    if (chosen != 0) return chosen;
  }
}
