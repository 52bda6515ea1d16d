// tvadm check of a whole installation: the configuration files, and every
// data and index file of every company with a dictionary.
#pragma once

#include "tools/cli.h"

namespace tvadm {

// Every problem on standard output, one line each, then a summary: 0 when
// the installation is sound, 1 (summary on standard error) when not.
int check_installation(const Args& args);
// check: the whole installation without --file, else the file named.
int check_any_command(const Args& args);

}  // namespace tvadm
