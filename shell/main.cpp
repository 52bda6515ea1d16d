// TVPR0502.EXE: the payroll application's module 05.
#include "shell/program.h"

int main(int argc, char** argv) { module_main(argc, argv); }
