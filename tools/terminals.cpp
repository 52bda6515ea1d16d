// The terminal definitions shipped with tvadm; a station names one with
// "terminal": "xterm". The format is that of a terminal object of the
// installation source (docs/install-source.md).
#include "tools/terminals.h"

namespace tvadm {

namespace {

// xterm and the terminals that follow it (VTE, kitty, the Linux console in
// its xterm mode). Every key the system acts on can be typed:
//   arrows, F1..F9, Delete, Backspace (sends DEL) as they are;
//   Escape is pressed twice (ESC alone starts every other sequence);
//   return, tab, Ctrl-C, Ctrl-Z are plain characters.
// Cursor addressing is CSI row;col H with 1-based decimal coordinates. The
// attribute sequences each start from normal for 0 and emphasis, and add
// one rendition for the others, as the device layer combines them.
const char* const xterm_definition = R"({
  "video_type": 0,
  "clear": "\u001b[H\u001b[2J",
  "attributes": ["\u001b[0m", "\u001b[0;1m", "\u001b[7m", "\u001b[36m",
                 "\u001b[4m", "\u001b[44m", "\u001b[7m"],
  "keys": {
    "up": "\u001b[A", "down": "\u001b[B", "left": "\u001b[D", "right": "\u001b[C",
    "f1": "\u001bOP", "f2": "\u001bOQ", "f3": "\u001bOR", "f4": "\u001bOS",
    "f5": "\u001b[15~", "f6": "\u001b[17~", "f7": "\u001b[18~", "f8": "\u001b[19~",
    "f9": "\u001b[20~", "delete": "\u001b[3~", "backspace": "\u007f",
    "escape": "\u001b\u001b"
  },
  "fill": "_",
  "vline": "|", "hline": "-",
  "top_left": "+", "top_right": "+", "bottom_right": "+", "bottom_left": "+",
  "cursor": {"prefix": "\u001b[", "separator": ";", "suffix": "H",
             "row_offset": 1, "col_offset": 1, "row_first": true, "encoding": 2}
})";

struct Shipped {
  const char* name;
  const char* definition;
};
const Shipped shipped[] = {{"xterm", xterm_definition}};

}  // namespace

const char* shipped_terminal(const std::string& name) {
  for (const Shipped& s : shipped)
    if (name == s.name) return s.definition;
  return nullptr;
}

std::string shipped_terminal_names() {
  std::string out;
  for (const Shipped& s : shipped) out += std::string(out.empty() ? "" : ", ") + s.name;
  return out;
}

}  // namespace tvadm
