// The index commands of tvadm: check, rebuild and find. Each names the index
// by its own file number (--app --company --file); the data file it belongs
// to is the one whose dictionary entry lists it.
#pragma once

#include "tools/cli.h"

namespace tvadm {

int check_command(const Args& args);
int rebuild_command(const Args& args);
int find_command(const Args& args);

}  // namespace tvadm
