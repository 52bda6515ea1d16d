// tvadm add, get, put and delete: records of one data file of an
// installation, through the system's own field access and record operations,
// as a station of the installation (TERMNO gives its number).
#pragma once

#include "tools/cli.h"

namespace tvadm {

int add_command(const Args& args);
int get_command(const Args& args);
int put_command(const Args& args);
int delete_command(const Args& args);

}  // namespace tvadm
