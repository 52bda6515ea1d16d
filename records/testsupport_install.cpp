/*
 * Points the report hook at a console line, so that a test can read reports back as text.
 */
#include "records/testsupport_install.h"

#include "records/install.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/program_block.h"

namespace {

int16_t report_line(int16_t place, int16_t msg_no, const char* text) {
  // Number 0 reports nothing; the caller gets its number back either way.
  if (msg_no == 0 || message_line_flag) return msg_no;
  char line[160];
  xsprintf(line, "%s%02d:%5s:%d/%d %s\n", program_block.app_id, program_block.program_number,
           program_block.version, place, msg_no, text == nullptr ? "" : text);
  console_text(line);
  return msg_no;
}

}  // namespace

void records_test_install() {
  records_install();
  rt_hooks.report_error = report_line;
}
