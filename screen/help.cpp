// Help: one text of a help file read into window lines and shown through
// the message window. With AHELP set it shows the key it would have read,
// so that the people who write help texts can see which key a place asks
// for.
#include "screen/help.h"

#include <cstring>

#include "platform/platform.h"
#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "screen/field_editor.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"

namespace {

int16_t read_one_key(int row, int col) {
  char none[1] = "";
  return field_edit(static_cast<int16_t>(row), static_cast<int16_t>(col), 0, 0, none);
}

void show_help_key(int16_t program, int16_t section, char letter, int16_t number) {
  if (win_open(8, 10, 7, 60, ATTR_WINDOW) < 0) return;
  char app[5];
  program_field_text(app, program_block.app_id, 4);
  scr_write(1, 1, ATTR_WINDOW, "Help for application:%s:", app);
  scr_write(2, 1, ATTR_WINDOW, "         Program:%d:", program);
  scr_write(3, 1, ATTR_WINDOW, "         Section:%d:", section);
  scr_write(4, 1, ATTR_WINDOW, "   Data or Value:%c:", letter);
  scr_write(5, 1, ATTR_WINDOW, "     Data Number:%d:", number);
  scr_write(6, 1, ATTR_WINDOW, "<ESC>=Quit");
  while (read_one_key(6, 11) != KEY_ESCAPE) {
  }
  win_close();
}

// A line of a help record, cut and padded to the window's 60 columns.
void help_line(const uint8_t* record, char* line) {
  char text[HR_TEXT_SIZE + 1];
  std::memcpy(text, record + HR_TEXT, HR_TEXT_SIZE);
  text[HR_TEXT_SIZE] = '\0';
  xsprintf_n(line, TEXT_LINE_SIZE, "%-60.60s", text);
}

}  // namespace

void help_encode(const HelpLine& line, uint8_t* record) {
  record[HR_PROGRAM] = line.program;
  record[HR_SECTION] = line.section;
  record[HR_LETTER] = static_cast<uint8_t>(line.letter);
  record[HR_LETTER + 1] = 0;
  put_be16(record + HR_NUMBER, line.number);
  record[HR_LINE] = line.line;
  record[HR_LINE_COUNT] = line.line_count;
  bool ended = line.text == nullptr;
  for (int i = 0; i < HR_TEXT_SIZE; ++i) {
    ended = ended || line.text[i] == '\0';
    record[HR_TEXT + i] = ended ? 0 : static_cast<uint8_t>(line.text[i]);
  }
}

int16_t help_show(int16_t program, int16_t section, char letter, int16_t number) {
  if (plat().env("AHELP") != nullptr) {
    show_help_key(program, section, letter, number);
    return 0;
  }
  const bool common = program == 0 && section == 0 && number == 0 && letter != 'O';
  char app[5];
  program_field_text(app, program_block.app_id, 4);
  char name[ENV_DIR_MAX + 16];
  if (common) {
    xsprintf(name, "%s%s", env_dir("AFILES"), COMMON_HELP_FILE);
  } else {
    xsprintf(name, "%s%sHELP.DAT", env_dir("AFILES"), app);
  }
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc != SVC_OK) return report_error(HELP_OPEN_PLACE, rc, name);
  // The header is read here rather than through hdr_read, so that a
  // failure is reported once, as help's own.
  FileHeader header{};
  uint8_t raw[FILE_HEADER_SIZE];
  rc = sys_read(raw, 0, FILE_HEADER_SIZE, handle);
  if (rc == SVC_OK) hdr_decode(raw, &header);
  if (rc != SVC_OK) {
    sys_close(handle);
    return report_error(HELP_PLACE, rc, name);
  }

  uint8_t key[HELP_KEY_SIZE] = {static_cast<uint8_t>(program), static_cast<uint8_t>(section),
                                static_cast<uint8_t>(letter), 0, 0, 0, 1};
  put_be16(key + HR_NUMBER, static_cast<uint16_t>(number));
  uint8_t rec[HELP_RECORD_SIZE];
  // A missing text is no fault: nothing is reported for it.
  const int32_t first = header.high_water < 1
                            ? 0
                            : sorted_find(1, header.high_water, key, HELP_KEY_SIZE, rec, HELP_RECORD_SIZE, 0,
                                          handle, HELP_PLACE, 0);
  if (first <= 0) {
    sys_close(handle);
    return first == 0 ? int16_t{-1} : static_cast<int16_t>(-first);
  }
  const int count = rec[HR_LINE_COUNT] == 0 ? 1 : rec[HR_LINE_COUNT];
  auto* lines = static_cast<char*>(mem_alloc(static_cast<uint16_t>(count * TEXT_LINE_SIZE)));
  if (lines == nullptr) {
    sys_close(handle);
    return report_error(HELP_PLACE, HELP_NO_MEMORY, name);
  }
  help_line(rec, lines);
  // The text's own records follow its first; a record of another text, or
  // one that cannot be read, ends it early.
  int shown = 1;
  for (; shown < count; ++shown) {
    const int32_t r = first + shown;
    if (r > header.high_water || sys_read(rec, r, HELP_RECORD_SIZE, handle) != SVC_OK) break;
    if (std::memcmp(rec, key, HR_LINE) != 0 || rec[HR_LINE] != shown + 1) break;
    help_line(rec, lines + shown * TEXT_LINE_SIZE);
  }
  sys_close(handle);
  const bool standard_keys = program == 0 && section == 0 && letter == 'X' && number == 0;
  show_text_window(static_cast<int16_t>(standard_keys ? -shown : shown), ATTR_WINDOW, lines);
  mem_free(lines);
  return 0;
}
