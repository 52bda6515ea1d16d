// Opening an installation's files for a command, through the dictionary as a
// program opens them.
#pragma once

#include <cstdint>

#include "records/dict.h"

namespace tvadm {

// dict_open_files for a tool. Where a program would leave for a menu (a
// required file that cannot be opened chains to the module menu), a tool
// has nowhere to go: every request is then left not open (-1) and the
// result is -1. The run time has by then closed the files and discarded
// the heap, as chaining does.
int16_t open_through_dictionary(const char* app_id, const char* company, FileRequest* requests);

}  // namespace tvadm
