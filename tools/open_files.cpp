#include "tools/open_files.h"

#include "shell/program.h"

namespace tvadm {

std::string file_and_path(const FileRef& ref, int number) {
  const std::string path = installed_file_path(ref, number);
  return file_name(ref, number) + (path.empty() ? "" : " (" + path + ")");
}

int16_t open_through_dictionary(const char* app_id, const char* company, FileRequest* requests) {
  try {
    return dict_open_files(app_id, company, requests);
  } catch (const DispatcherReturn&) {
    for (FileRequest* r = requests; r->file_number != 0; ++r)
      if (r->handle_var != nullptr) *r->handle_var = -1;
    return -1;
  }
}

}  // namespace tvadm
