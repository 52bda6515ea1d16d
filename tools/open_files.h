// Opening an installation's files for a command, through the dictionary as a
// program opens them.
#pragma once

#include <cstdint>
#include <string>

#include "records/dict.h"
#include "tools/cli.h"

namespace tvadm {

// Where the installation keeps file `number` of ref's application and
// company, as its dictionary and path table say (read as tvadm dump reads
// them, without the system's reports); "" when they do not say.
std::string installed_file_path(const FileRef& ref, int number);
// "TVPR0113.DAT (/inst/data/TVPR0113.DAT)": the file's name and, where the
// installation says, its path.
std::string file_and_path(const FileRef& ref, int number);

// dict_open_files for a tool. Where a program would leave for a menu (a
// required file that cannot be opened chains to the module menu), a tool
// has nowhere to go: every request is then left not open (-1) and the
// result is -1. The run time has by then closed the files and discarded
// the heap, as chaining does.
int16_t open_through_dictionary(const char* app_id, const char* company, FileRequest* requests);

}  // namespace tvadm
