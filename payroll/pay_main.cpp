// Program 15's entry.
//
// TEMPORARY: the calculation program is not built yet. Until it is, the
// entry runs program initialisation, then says so on the console and ends
// the process through the exit path.
#include "payroll/pay_main.h"

#include "screen/format.h"
#include "shell/program.h"
#include "shell/program_init.h"
#include "shell/startup.h"

#include <cstring>

int16_t pay_main() {
  std::strcpy(program_block.app_id, "TVPR");
  std::strcpy(program_block.version, "02.04");
  std::strcpy(program_block.title, "Calculate Taxes/Deduct.");
  program_block.program_number = 15;
  program_init();
  xprintf("\nProgram %s%02d (%s) is not built yet.\n", program_block.app_id,
          program_block.program_number, program_block.title);
  exit_program(0);
}
