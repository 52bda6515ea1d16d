// The commands of tvadm, one function each (the table is in tvadm.cpp).
#pragma once

#include "tools/cli.h"

namespace tvadm {

int build_command(const Args& args);
int dump_command(const Args& args);
int calc_command(const Args& args);
int register_command(const Args& args);
int relocate_command(const Args& args);

}  // namespace tvadm
