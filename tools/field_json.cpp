#include "tools/field_json.h"

#include <cstring>
#include <string>

#include "records/field.h"
#include "tools/cli.h"

namespace tvadm {

namespace {

template <class T>
T stored(const uint8_t* buf) {
  T v{};
  std::memcpy(&v, buf, sizeof v);
  return v;
}

}  // namespace

Json field_json(const FieldDesc& fd, int16_t handle) {
  uint8_t buf[257] = {};
  if (fld_get(fd.group, fd.field_number, buf, handle) != 0) return nullptr;
  const char* text = static_cast<const char*>(static_cast<const void*>(buf));
  switch (fd.type) {
    case 'D':
    case 'F':
      return stored<double>(buf);
    case 'I':
      return stored<int16_t>(buf);
    case 'J':
    case 'L':
      return stored<int32_t>(buf);
    case 'T':
      // Up to its terminator, as a program reads it.
      return bytes_to_utf8(std::string(text, strnlen(text, fd.length)));
    default:
      return bytes_to_utf8(std::string(text, fd.length));
  }
}

Json group_json(int16_t handle, uint8_t group) {
  Json fields = Json::object();
  for (const FieldDesc* fd = dict_fields(handle); fd != nullptr && fd->group != FD_END_GROUP; ++fd) {
    if (fd->group != group) continue;
    const std::string key = std::to_string(fd->field_number);
    if (!fields.contains(key)) fields[key] = field_json(*fd, handle);
  }
  return fields;
}

}  // namespace tvadm
