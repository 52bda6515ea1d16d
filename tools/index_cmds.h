// The index commands of tvadm: check, rebuild, repair and find. Each names
// the index by its own file number (--app --company --file); the data file
// it belongs to is the one whose dictionary entry lists it. check, rebuild
// and repair also take a data file itself: its header against its records;
// with --lists, check and repair take on the pays' line lists of the payroll
// files as well (tools/line_lists.h).
#pragma once

#include "tools/cli.h"

namespace tvadm {

int check_command(const Args& args);
int rebuild_command(const Args& args);
int repair_command(const Args& args);
int find_command(const Args& args);

}  // namespace tvadm
