// TVPR0502.EXE: the payroll application's module 05.
#include "payroll/pay_main.h"
#include "shell/install.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  shell_install();
  shell_register_program("TVPR15", pay_main);
  module_main(argc, argv);
}
