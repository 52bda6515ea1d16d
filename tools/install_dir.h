// The installation a tvadm command works on: the commands that only read
// it, the path table's directories against the installation's own, and
// re-pointing the path table of a copied or moved installation.
#pragma once

#include <string>
#include <vector>

#include "tools/cli.h"

namespace tvadm {

// dump, get, find and check: they read an installation and write nothing.
bool command_reads_only(const std::string& command);

// For such a command: every file of the process is opened for reading
// alone and nothing is created, deleted or written (the host platform's
// read-only opens), and the start-up checks ask that each directory can be
// read rather than written. Off for every other command.
void set_reads_only(bool on);

// One entry of an installation's path table.
struct PathEntry {
  int number = 0;    // 1..
  std::string text;  // the directory prefix as stored
};

// The entries of DIR/UTPATHTB.DAT read straight from the file, or false
// with the reason.
bool read_path_table(const std::string& dir, std::vector<PathEntry>* entries, std::string* why);

// Whether the directory an entry names lies inside root (both taken as the
// host resolves them; a directory not there is compared by its name).
bool path_inside(const std::string& entry, const std::string& root);

// After --install DIR: the entries of DIR's path table that lead outside
// DIR are named on standard error. A command that writes is then refused
// (false): it would change the files of another installation, the one a
// copy was made from. A command that only reads goes on.
bool check_path_table(const char* command, const std::string& dir, bool reads_only);

int relocate_command(const Args& args);

}  // namespace tvadm
