// The authorization prompt (codes and numbers in dialogs/authorize.h).
#include "dialogs/authorize.h"

#include <cstring>

#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/company.h"
#include "runtime/format.h"
#include "runtime/process.h"
#include "screen/console.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

constexpr int PROMPT_ROW = 22;
constexpr int LAST_COL = 79;
constexpr int16_t LAST_NUMBER = AUTH_SYSTEM_MANAGER;

const char* const FUNCTION_NAMES[] = {"Clear", "Purge", "Delete", "Reprint", "System Manager"};

// At most n characters of text, always terminated.
template <size_t N>
void bounded_copy(char (&out)[N], const char* text) {
  size_t i = 0;
  while (i + 1 < N && text != nullptr && text[i] != '\0') {
    out[i] = text[i];
    ++i;
  }
  out[i] = '\0';
}

// The stored code of number (big-endian word), or -1 when the codes cannot
// be read: the data set is missing or short.
int32_t stored_code(const char* app, const char* company, int16_t number) {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%4s%2sDS.DAT", env_dir("AUSER"), app, company);
  int16_t handle = -1;
  if (sys_open(name, OPEN_SHARED, &handle) != SVC_OK) return -1;
  uint8_t codes[DATA_SET_RECORD_SIZE];
  const int16_t rc = sys_read(codes, DS_AUTHORIZATION_CODES, DATA_SET_RECORD_SIZE, handle);
  sys_close(handle);
  if (rc != SVC_OK) return -1;
  return get_be16(codes + 2 * number);
}

void ring_bell() {
  scr_putc(7);
  con_flush();
}

}  // namespace

int16_t authorize(const char* app, const char* company, int16_t number) {
  if (number < 0 || number > LAST_NUMBER) return AUTH_REFUSED;
  char app_id[5];
  char code_text[3];
  bounded_copy(app_id, app);
  bounded_copy(code_text, company);

  const int32_t code = stored_code(app_id, code_text, number);
  if (code < 0) return AUTH_REFUSED;
  if (code == 0) return 0;

  char label[16];
  if (number <= 99) {
    xsprintf(label, "Program %4s%02d", app_id, number);
  } else {
    bounded_copy(label, FUNCTION_NAMES[number - AUTH_CLEAR]);
  }
  char prompt[80];
  xsprintf(prompt, "Enter Company %2s's Authorization For %s:", code_text, label);
  scr_clear_line(PROMPT_ROW);
  scr_write(PROMPT_ROW, 0, ATTR_EMPHASIS, "%s", prompt);
  const int input_col = static_cast<int>(std::strlen(prompt));

  // Whatever arrives, a pasted line included, no more than the digits a
  // code can have are kept; every further key rings the bell.
  char typed[AUTH_CODE_MAX_DIGITS + 1] = {};
  int count = 0;
  for (;;) {
    char key_text[1] = {};
    const int16_t key = field_edit(PROMPT_ROW, static_cast<int16_t>(input_col + count), ATTR_EMPHASIS, 0, key_text);
    if (key == KEY_RETURN) break;
    if (key == KEY_F1 && count == 0) {
      help_show(0, 0, 'Z', 0);
      continue;
    }
    if (count == AUTH_CODE_MAX_DIGITS) {
      ring_bell();
      continue;
    }
    typed[count] = static_cast<char>(key);
    scr_write(PROMPT_ROW, input_col + count, ATTR_EMPHASIS, "X");
    ++count;
  }
  scr_goto(PROMPT_ROW, LAST_COL);

  // The stored word is unsigned; the typed value counts by its low 16 bits,
  // as the 16-bit comparison always did, so 65535 matches a code of 65535.
  const auto value = static_cast<uint16_t>(static_cast<uint32_t>(env_atoi(typed)));
  scr_clear_line(PROMPT_ROW);
  if (value != code) return AUTH_REFUSED;
  if (number >= AUTH_CLEAR && number < AUTH_SYSTEM_MANAGER) {
    scr_write(PROMPT_ROW, 0, ATTR_EMPHASIS, "%s Selected.", FUNCTION_NAMES[number - AUTH_CLEAR]);
  }
  return 0;
}
