// The message file and the single reporting path (layout in
// dialogs/messages.h), and the prompts for return and for
// yes/no. Messages of more than a line use the text window of screen/.
#include "dialogs/messages.h"

#include <cstring>

#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/field_editor.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"

MessageCacheSlot message_cache[MESSAGE_CACHE_SIZE];
int16_t message_cache_loaded = 0;

namespace {

// The record number each cache slot holds, 0 for none: the answer to the
// yes/no question is needed where the message file may be out of reach.
constexpr int32_t CACHE_RECORDS[MESSAGE_CACHE_SIZE] = {62};

constexpr int16_t YES_NO_PLACE = 44;
constexpr int16_t YES_NO_INVALID = 62;
constexpr int PROMPT_ROW = 22;
constexpr int MESSAGE_ROW = 23;

void message_file_name(char* name, size_t size) {
  xsprintf_n(name, size, "%s%s", env_dir("AFILES"), MESSAGE_FILE_NAME);
}

int16_t read_message(int32_t record, int16_t handle, MessageRecord* out) {
  uint8_t bytes[MESSAGE_RECORD_SIZE];
  int16_t rc = sys_read(bytes, record, MESSAGE_RECORD_SIZE, handle);
  if (rc == SVC_OK) msg_decode(bytes, out);
  return rc;
}

void set_text(MessageRecord* record, const char* text) {
  size_t i = 0;
  for (; i < MR_TEXT_SIZE - 1 && text[i] != '\0'; ++i) record->text[i] = text[i];
  record->text[i] = '\0';
}

// A message the file cannot give: the manual is named, and return awaited.
void show_no_message(int16_t place, int16_t msg_no, const char* text) {
  MessageRecord record{};
  set_text(&record, NO_MESSAGE_TEXT);
  show_message(place, msg_no, &record, -1, text);
  wait_rtn();
}

void ring_bell() {
  scr_putc(7);
  con_flush();
}

void discard_typed_ahead() {
  while (get_key(-1) != 0) (void)get_key(0);
}

constexpr int YES_NO_COL = 73;
constexpr int YES_NO_ATTR = EDIT_UPPERCASE | ATTR_EMPHASIS;

}  // namespace

void msg_decode(const uint8_t* bytes, MessageRecord* record) {
  record->severity = static_cast<char>(bytes[MR_SEVERITY]);
  record->display = static_cast<char>(bytes[MR_DISPLAY]);
  record->line_count = bytes[MR_LINE_COUNT];
  for (int i = 0; i < MR_TEXT_SIZE; ++i) record->text[i] = static_cast<char>(bytes[MR_TEXT + i]);
  // A wording that fills its field is cut at 60 characters.
  record->text[MR_TEXT_SIZE - 1] = '\0';
  record->next_record = static_cast<int32_t>(get_be32(bytes + MR_NEXT_RECORD));
}

void msg_encode(const MessageRecord& record, uint8_t* bytes) {
  bytes[MR_SEVERITY] = static_cast<uint8_t>(record.severity);
  bytes[MR_DISPLAY] = static_cast<uint8_t>(record.display);
  bytes[MR_LINE_COUNT] = record.line_count;
  bool ended = false;
  for (int i = 0; i < MR_TEXT_SIZE; ++i) {
    ended = ended || record.text[i] == '\0' || i == MR_TEXT_SIZE - 1;
    bytes[MR_TEXT + i] = ended ? 0 : static_cast<uint8_t>(record.text[i]);
  }
  put_be32(bytes + MR_NEXT_RECORD, static_cast<uint32_t>(record.next_record));
}

void message_cache_load() {
  for (MessageCacheSlot& slot : message_cache) slot = MessageCacheSlot{};
  char name[ENV_DIR_MAX + 16];
  message_file_name(name, sizeof name);
  int16_t handle = -1;
  if (sys_open(name, OPEN_SHARED, &handle) == SVC_OK) {
    for (int i = 0; i < MESSAGE_CACHE_SIZE; ++i) {
      if (CACHE_RECORDS[i] == 0) continue;
      if (read_message(CACHE_RECORDS[i], handle, &message_cache[i].message) == SVC_OK)
        message_cache[i].record = CACHE_RECORDS[i];
      else
        message_cache[i] = MessageCacheSlot{};
    }
    sys_close(handle);
  }
  message_cache_loaded = 1;
}

int16_t msg_report_error(int16_t place, int16_t msg_no, const char* text) {
  if (msg_no == 0 || message_line_flag) return msg_no;
  MessageRecord record{};

  if (message_cache_loaded) {
    for (const MessageCacheSlot& slot : message_cache) {
      if (slot.record == 0 || slot.record != msg_no) continue;
      record.severity = slot.message.severity;
      set_text(&record, slot.message.text);
      show_message(place, msg_no, &record, -1, text);
      if (record.severity == 'F') exit_on_failure();
      return msg_no;
    }
  }

  char name[ENV_DIR_MAX + 16];
  message_file_name(name, sizeof name);
  int16_t handle = -1;
  if (sys_open(name, OPEN_SHARED, &handle) != SVC_OK) {
    show_no_message(place, msg_no, text);
    return msg_no;
  }
  // The header is read without hdr_read: its failure report would come back
  // here and open the same unreadable file again, without end.
  uint8_t bytes[FILE_HEADER_SIZE];
  FileHeader header{};
  bool found = sys_read(bytes, 0, FILE_HEADER_SIZE, handle) == SVC_OK;
  if (found) hdr_decode(bytes, &header);
  found = found && msg_no >= 1 && msg_no <= header.high_water &&
          read_message(msg_no, handle, &record) == SVC_OK;
  if (!found) {
    show_no_message(place, msg_no, text);
    sys_close(handle);
    return msg_no;
  }
  show_message(place, msg_no, &record, handle, text);
  if (record.severity == 'F') exit_on_failure();
  sys_close(handle);
  return msg_no;
}

void show_message(int16_t place, int16_t msg_no, MessageRecord* record, int16_t handle,
                  const char* text) {
  char line[160];
  xsprintf(line, "%s%02d:%5s:%d/%d%c-%-58.58s", program_block.app_id,
           program_block.program_number, program_block.version, place, msg_no, record->severity,
           record->text);

  if (!station_config_loaded) {
    xprintf("\n\a%s\nPress Press RTN To Continue:", line);
    (void)get_key(0);
    message_line_flag = 1;
    return;
  }

  if (record->line_count == 0) record->line_count = 1;
  char* lines = nullptr;
  const int count = record->line_count;
  if (record->display == 'W' || window_level != 0) {
    lines = static_cast<char*>(mem_alloc(static_cast<uint16_t>((count + 2) * TEXT_LINE_SIZE)));
  }
  if (lines == nullptr) {
    scr_clear_line(MESSAGE_ROW);
    scr_write(MESSAGE_ROW, 0, ATTR_ERROR, "\a%s", line);
    message_line_flag = 1;
    return;
  }

  bytes_fill(lines, 0, static_cast<size_t>(count) * TEXT_LINE_SIZE);
  xsprintf_n(lines, TEXT_LINE_SIZE, record->text, text);
  int filled = 1;
  MessageRecord next = *record;
  while (next.next_record != 0 && handle >= 0 && filled < count) {
    if (read_message(next.next_record, handle, &next) != SVC_OK) break;
    xsprintf_n(lines + filled * TEXT_LINE_SIZE, TEXT_LINE_SIZE, next.text, text);
    ++filled;
  }
  const char hline = static_cast<char>(station_config.bytes[SC_HLINE]);
  xsprintf_n(lines + count * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "%-60.60s", repeat_char(hline, 60));
  char footer[100];
  xsprintf(footer, "Message Number:%3d/%3d%c:   Program:%s%02d:    Version:%s:", place, msg_no,
           record->severity, program_block.app_id, program_block.program_number,
           program_block.version);
  xsprintf_n(lines + (count + 1) * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "%-60.60s", footer);
  ring_bell();
  discard_typed_ahead();
  show_text_window(static_cast<int16_t>(count + 2), ATTR_ERROR, lines);
  mem_free(lines);
  message_line_flag = 1;
}

int16_t wait_rtn() {
  scr_clear_line(PROMPT_ROW);
  static const char prompt[] = "Please Enter RTN To Continue:";
  scr_write(PROMPT_ROW, 0, 0, prompt);
  for (;;) {
    char none[1] = "";
    const int16_t key = field_edit(PROMPT_ROW, static_cast<int16_t>(sizeof prompt - 1), 0, 0, none);
    // F1 (help) and Ctrl-Z (the abort prompt) do not answer the prompt.
    if (key == KEY_CTRL_Z) abort_prompt(1);
    if (key == KEY_F1 || key == KEY_CTRL_Z) {
      help_show(0, 0, 'R', 0);
      continue;
    }
    scr_clear_line(PROMPT_ROW);
    scr_clear_line(MESSAGE_ROW);
    message_line_flag = 0;
    return 0;
  }
}

int16_t confirm_yes_no() {
  for (;;) {
    scr_write(PROMPT_ROW, 60, ATTR_EMPHASIS, "ARE YOU SURE   (Y/N)");
    char answer[2] = "";
    if (field_edit(PROMPT_ROW, YES_NO_COL, YES_NO_ATTR, 1, answer) == KEY_F1) {
      help_show(0, 0, 'Y', 0);
      continue;
    }
    scr_write(PROMPT_ROW, 60, 0, "%20r", ' ');
    if (answer[0] == 'N') return 0;
    if (answer[0] == 'Y') return 1;
    report_error(YES_NO_PLACE, YES_NO_INVALID, "");
  }
}
