// The text window: up to 18 lines at a time, a two-line footer kept in view
// when the text begins one with "Message".
#include "screen/text_window.h"

#include <cstring>

#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

constexpr int PAGE_LINES = 18;
constexpr int PAGE_LINES_WITH_FOOTER = 16;
constexpr int WINDOW_COL = 9;
constexpr int WINDOW_COLS = 61;

}  // namespace

int16_t show_text_window(int16_t n, int16_t attr, const char* lines) {
  const bool help = n >= 0;
  const int total = n < 0 ? -n : n;
  if (total == 0) return 0;
  // A footer is two lines: a text of one line is body, whatever it begins with.
  const int footer =
      total >= 2 && std::strncmp(lines + (total - 1) * TEXT_LINE_SIZE, "Message", 7) == 0 ? 2 : 0;
  const int body = total - footer;
  const bool paging = total > PAGE_LINES;
  const int visible = !paging ? body : footer ? PAGE_LINES_WITH_FOOTER : PAGE_LINES;
  const int rows = visible + footer + 2;
  const int prompt_row = visible + footer + 1;

  win_open(10 - (visible + footer + 1) / 2, WINDOW_COL, rows, WINDOW_COLS, attr);
  if (help) scr_write(rows, 5, attr, "F1=Standard Keys");
  int first = 0;
  bool draw = true;
  for (;;) {
    if (draw) {
      for (int r = 1; r <= visible; ++r) {
        const int i = first + r - 1;
        scr_write(r, 1, attr, "%-60.60s", i < body ? lines + i * TEXT_LINE_SIZE : "");
      }
      for (int k = 0; k < footer; ++k)
        scr_write(visible + 1 + k, 1, attr, "%-60.60s", lines + (body + k) * TEXT_LINE_SIZE);
      if (paging) scr_write(prompt_row, 1, attr, "Up/Dn Arrows to see more.");
      scr_write(prompt_row, 34, attr, "Touch any key to continue:");
    }
    draw = false;
    char none[1] = "";
    const int16_t key = field_edit(static_cast<int16_t>(prompt_row), 60, 0, 0, none);
    if (key == KEY_UP && paging) {
      if (first == 0) continue;
      first = first - visible < 0 ? 0 : first - visible;
      draw = true;
    } else if (key == KEY_DOWN && paging) {
      // The last page stays when no body line follows it.
      if (first + visible < body) {
        first += visible;
        draw = true;
      }
    } else if (key == KEY_F1 && help) {
      help_show(0, 0, 'X', 0);
    } else {
      win_close();
      return 0;
    }
  }
}
