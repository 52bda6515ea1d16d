// TVPR0502.EXE: the payroll application's module 05.
#include <cstdio>

#include "payroll/pay_main.h"
#include "shell/install.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  // Started by hand without a program to run: say how, before the terminal
  // or the installation is touched.
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: %s PROGRAM\n"
                 "  PROGRAM  the program file to run, e.g. TVPR1502.OVR (Calculate Taxes/Deduct.)\n"
                 "The installation is the one AUSER, AFILES and APROGS name (see README.md).\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "TVPR0502.EXE");
    return 2;
  }
  shell_install();
  shell_register_program("TVPR15", pay_main);
  module_main(argc, argv);
}
