// The screen frame and the screen reset.
//
//  Row  0  header line (edition or company heading, program, version,
//          processing date), the program title centred over it
//  Row  1  ruling line, the company label centred over it, "Console:NN"
//          at column 58 for the utilities
//  Row 21  ruling line, "F1=Help" at column 5
#include "screen/frame.h"

#include <cstring>

#include "runtime/bytes.h"
#include "runtime/company.h"
#include "runtime/format.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "services/svc.h"

namespace {

constexpr int HEADER_ROW = 0;
constexpr int RULING_ROW = 1;
constexpr int HELP_ROW = 21;
constexpr int HELP_COL = 5;
constexpr int CONSOLE_COL = 58;
constexpr int CENTRE_COL = 40;
constexpr int TITLE_MAX = 24;
constexpr int NAME_SIZE = CR_TITLE - CR_NAME;      // 186 bytes
constexpr int HEADING_SIZE = CR_SETTING - CR_TITLE;  // 24 bytes
constexpr int DATE_SIZE = 8;

bool app_is(const char* id) { return bytes_compare(program_block.app_id, id, 5) == 0; }

// A fixed-width text of a stored record as a terminated text.
template <size_t N>
void stored_text(char (&out)[N], const uint8_t* field, size_t n) {
  size_t i = 0;
  for (; i < n && i + 1 < N && field[i] != '\0'; ++i) out[i] = static_cast<char>(field[i]);
  out[i] = '\0';
}

bool code_blank(const char* code) {
  for (int i = 0; i < 2 && code[i] != '\0'; ++i)
    if (code[i] != ' ') return false;
  return true;
}

// The company name of the company record, its trailing spaces removed in
// the record itself; a name without a terminator ends at the field's last byte.
void trim_company_name() {
  uint8_t* name = company_record.bytes + CR_NAME;
  size_t len = 0;
  while (len < NAME_SIZE - 1 && name[len] != '\0') ++len;
  name[len] = '\0';
  while (len > 0 && name[len - 1] == ' ') name[--len] = '\0';
}

void draw_frame() {
  // The frame belongs to the full screen; open pop-ups keep what they show.
  const int16_t level = window_level;
  window_level = 0;
  scr_set_attr(ATTR_FRAME);
  const uint8_t hline = station_config.bytes[SC_HLINE];
  scr_write(RULING_ROW, 0, ATTR_FRAME, "%*r", SCREEN_COLS, hline);
  scr_write(HELP_ROW, 0, ATTR_FRAME, "%*r", SCREEN_COLS, hline);
  scr_write(HELP_ROW, HELP_COL, ATTR_FRAME, "F1=Help");

  const bool utility = app_is("UTIL") || app_is("TBUT");
  char heading[HEADING_SIZE + 1];
  stored_text(heading, company_record.bytes + CR_TITLE, HEADING_SIZE);
  const char* first = app_is("UTIL") ? "Tarvex+ Premier" : app_is("TBUT") ? "Tarvex+ Basic" : heading;
  char date[DATE_SIZE + 1];
  stored_text(date, station_config.bytes + SC_WORKING_DATE, DATE_SIZE);
  scr_write(HEADER_ROW, 0, ATTR_FRAME, "%-25.25s  %s     Ver.%4.4s%02.2d:%5.5s %8.8s", first,
            "                       ", program_block.app_id, program_block.program_number, program_block.version,
            date);

  char title[TITLE_MAX + 1];
  program_field_text(title, program_block.title, TITLE_MAX);
  const int title_len = static_cast<int>(std::strlen(title));
  scr_write(HEADER_ROW, CENTRE_COL - title_len / 2, ATTR_EMPHASIS, "%s", title);

  trim_company_name();
  char code[3];
  program_field_text(code, program_block.company, 2);
  if (!code_blank(code) && bytes_compare(code, "00", 3) != 0) {
    // Cut to the screen's width, so that it stays centred on its own row.
    char label[SCREEN_COLS + 1];
    xsprintf(label, " %2s-%s ", code, company_record.bytes + CR_NAME);
    const int len = static_cast<int>(std::strlen(label));
    scr_write(RULING_ROW, CENTRE_COL - len / 2, ATTR_FRAME, "%s", label);
  }
  if (utility) scr_write(RULING_ROW, CONSOLE_COL, ATTR_FRAME, "Console:%02d", sys_station());

  window_level = level;
  for (int row : {HEADER_ROW, RULING_ROW, HELP_ROW}) win_repaint_popups(row);
}

void blank_body(int16_t screen) {
  const ScreenFormatEntry* e = scfm_find(screen, SCFM_BODY);
  if (e == nullptr) return;
  const int top = e->bytes[SE_ROW];
  const int left = e->bytes[SE_COL];
  const int bottom = e->bytes[SE_BOTTOM];
  const int right = e->bytes[SE_RIGHT];
  int count = (right > left ? right - left : left - right) + 1;
  if (count > SCREEN_COLS) count = SCREEN_COLS;
  for (int r = top; r <= bottom; ++r) scr_write(r, left, 0, "%*r", count, ' ');
}

}  // namespace

int16_t scr_header(int16_t mode) {
  if (mode == HEADER_RESET_AND_FRAME || mode == HEADER_RESET_ONLY) {
    win_screen_reset();
    if (mode == HEADER_RESET_ONLY) return 0;
  }
  if (mode == HEADER_RESET_AND_FRAME || mode == HEADER_FRAME_ONLY) {
    draw_frame();
    return 0;
  }
  blank_body(mode);
  return 0;
}
