// The path table: directory prefixes by entry number.
#include "records/paths.h"

#include "records/dict.h"
#include "runtime/format.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "services/svc.h"

namespace {

int16_t path_error(int16_t result, int16_t handle) {
  report_error(PATH_PLACE, result, PATH_TABLE_NAME);
  if (handle >= 0) sys_close(handle);
  return result;
}

}  // namespace

int16_t path_table_create(int16_t* handle) {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%s", env_dir("AUSER"), PATH_TABLE_NAME);
  int16_t rc = sys_create(name, OPEN_EXCLUSIVE, handle);
  if (rc != SVC_OK) return rc;
  uint8_t bytes[FILE_HEADER_SIZE];
  hdr_encode(FileHeader{1, 0, 0, 0}, bytes);
  return sys_write(bytes, 0, FILE_HEADER_SIZE, *handle);
}

int16_t path_get(int16_t index, char* out) {
  char name[ENV_DIR_MAX + 16];
  xsprintf(name, "%s%s", env_dir("AUSER"), PATH_TABLE_NAME);
  int16_t handle = -1;
  int16_t rc = sys_open(name, OPEN_SHARED, &handle);
  if (rc == SVC_NOT_FOUND) rc = path_table_create(&handle);
  if (rc != SVC_OK) return path_error(rc, handle);

  // The header is read here, not through hdr_read, so that a failure is
  // reported once, as the path table's.
  uint8_t bytes[FILE_HEADER_SIZE];
  rc = sys_read(bytes, 0, FILE_HEADER_SIZE, handle);
  if (rc != SVC_OK) return path_error(rc, handle);
  FileHeader header{};
  hdr_decode(bytes, &header);
  if (index <= 0 || index > header.high_water) {
    sys_close(handle);
    return -1;
  }
  uint8_t record[PATH_RECORD_SIZE];
  rc = sys_read(record, index, PATH_RECORD_SIZE, handle);
  if (rc != SVC_OK) return path_error(rc, handle);
  sys_close(handle);
  // A prefix that fills its record is cut so that it always ends.
  for (int i = 0; i < PATH_RECORD_SIZE - 1; ++i) out[i] = static_cast<char>(record[i]);
  out[PATH_RECORD_SIZE - 1] = '\0';
  return SVC_OK;
}
