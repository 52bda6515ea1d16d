/*
 * Holds the single program block, zero at start, and module_name.
 */
#include "runtime/program_block.h"

ProgramBlock program_block;
char module_name[16] = "TVPR0502.OVR";
