// Terminal definitions shipped with tvadm.
#pragma once

#include <string>

namespace tvadm {

// The definition (JSON text of a terminal object), or nullptr.
const char* shipped_terminal(const std::string& name);
std::string shipped_terminal_names();

}  // namespace tvadm
