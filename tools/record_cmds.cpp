// tvadm add, get, put and delete. Each opens the data file (and the index
// files it keeps) through the dictionary as a program does, and works on it
// with fld_put, fld_get and rec_op, taking and honouring the same record
// locks as every station, so that several tvadm processes are several
// stations. A record is a JSON object whose keys are field numbers of the
// data records (group 2) and whose values are numbers or texts as fld_get
// gives them.
#include "tools/record_cmds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "records/btree.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/index.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"
#include "screen/window.h"
#include "services/svc.h"
#include "tools/field_json.h"
#include "tools/open_files.h"

namespace tvadm {

namespace {

constexpr int16_t CONTROL_GROUP = 1;
constexpr int16_t DATA_GROUP = 2;

// Why the data file could not be opened, as the dictionary's open met it.
std::string open_refusal(const FileRef& ref, const std::string& name) {
  const int16_t rc = dict_last_result();
  if (rc == SVC_NOT_FOUND && access(dictionary_name(ref).c_str(), F_OK) != 0)
    return "cannot open " + name + ": there is no dictionary " + dictionary_name(ref);
  const std::string path = installed_file_path(ref, ref.file);
  if (!path.empty()) return "cannot open " + name + " (" + path + "): " + open_failure_text(rc);
  return "cannot open " + name + " through the dictionary " + dictionary_name(ref) + ": " + open_failure_text(rc);
}

}  // namespace

// Messages of the system would wait for a key on the console; tvadm says
// what went wrong on standard error instead.
std::optional<int16_t> open_data(const char* command, const FileRef& ref) {
  (void)sys_station();
  message_line_flag = 1;
  const std::string name = file_name(ref, ref.file);
  int16_t handle = -1;
  FileRequest data[] = {{static_cast<int16_t>(-ref.file), 0, OPEN_SHARED, &handle}, {0, 0, 0, nullptr}};
  if (open_through_dictionary(ref.app.c_str(), ref.company.c_str(), data) != 0 || handle < 0) {
    fail(command, open_refusal(ref, name));
    return std::nullopt;
  }
  if (open_files[handle].kind != KIND_DATA || rec_buffer(handle) == nullptr) {
    fail(command, name + " is not a data file");
    return std::nullopt;
  }
  std::vector<int16_t> numbers;
  for (const IndexRef& ix : open_files[handle].indexes) {
    if (ix.index_file == 0 || ix.index_file == 0xFF) break;
    if (ix.index_file != ref.file) numbers.push_back(ix.index_file);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.empty()) return handle;
  // The dictionary is searched in ascending file-number order.
  std::vector<int16_t> handles(numbers.size(), -1);
  std::vector<FileRequest> requests;
  for (size_t i = 0; i < numbers.size(); ++i)
    requests.push_back({static_cast<int16_t>(-numbers[i]), 0, OPEN_SHARED, &handles[i]});
  requests.push_back({0, 0, 0, nullptr});
  if (open_through_dictionary(ref.app.c_str(), ref.company.c_str(), requests.data()) != 0) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (handles[i] < 0) {
        fail(command, "cannot open index file " + file_and_path(ref, numbers[i]) + " of " + name + ": " +
                          open_failure_text(dict_last_result()));
        return std::nullopt;
      }
    }
  }
  return handle;
}

namespace {

// --record N; 0, the control record, only where lowest is 0.
std::optional<int32_t> record_option(const char* command, const Args& args, int32_t lowest = 1) {
  const auto n = number_option(command, args, "record", lowest, std::numeric_limits<int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<int32_t>(*n);
}

// Record 0 is the control record, read and written in its own layout.
int16_t group_of(int32_t record) { return record == 0 ? CONTROL_GROUP : DATA_GROUP; }

// Every file the command has open: where a write that found no room may
// have gone.
std::vector<int16_t> open_handles() {
  std::vector<int16_t> out;
  for (int16_t h = 0; h < MAX_OPEN_FILES; ++h)
    if (dict_entry_valid(h)) out.push_back(h);
  return out;
}


bool record_is_free(int16_t handle) { return bytes_all(rec_buffer(handle), FREE_MARK_SIZE, FREE_MARK); }

}  // namespace

std::string put_record(const Json& record, int16_t handle, int16_t group, bool keep_equal, const FieldNames* names,
                       const std::string& names_missing) {
  if (!record.is_object()) return "a record is a JSON object whose keys are field numbers";
  for (const auto& item : record.items()) {
    const std::string& key = item.key();
    const auto number = parse_number(key, 1, 65534);
    int64_t n = number ? *number : 0;
    if (!number) {
      const std::optional<uint16_t> named = names != nullptr ? names->number_of(key) : std::nullopt;
      if (!named) {
        if (names != nullptr)
          return "\"" + key + "\" is neither a field number (1 to 65534) nor the name of one field of the group";
        return "\"" + key + "\" is not a field number (1 to 65534)" +
               (names_missing.empty() ? "" : " (" + names_missing + ")");
      }
      n = *named;
    }
    const FieldDesc* fd = fld_find(group, static_cast<uint16_t>(n), handle);
    if (fd == nullptr)
      return "field " + std::to_string(n) + (group == DATA_GROUP ? " is not a field of the data records"
                                                   : " is not a field of the control record (record 0)");
    // The header numbers of record 0 belong to the record manager.
    // A value given as it stands (a record shown by dump or get, given back)
    // changes nothing there.
    if (group == CONTROL_GROUP && fd_value(fd) < rec_buffer(handle) + FILE_HEADER_SIZE && field_json(*fd, handle) == item.value())
      continue;
    if (group == CONTROL_GROUP && fd_value(fd) < rec_buffer(handle) + FILE_HEADER_SIZE)
      return "field " + std::to_string(n) + " lies in the file header (the first " + std::to_string(FILE_HEADER_SIZE) +
             " bytes of record 0), which only the record manager writes";
    std::string why = put_field_json(*fd, item.value(), handle, keep_equal);
    if (!why.empty()) return why;
  }
  // A record that starts with the free mark would count as free.
  if (group == DATA_GROUP && record_is_free(handle))
    return "the record would start with the free mark (six bytes 0xFF) and read as free";
  return "";
}

namespace {

bool overlaps(const FieldDesc& a, const FieldDesc& b) {
  const uint8_t* pa = fd_value(&a);
  const uint8_t* pb = fd_value(&b);
  return pa < pb + b.length && pb < pa + a.length;
}

}  // namespace

void clear_record(int16_t handle) {
  bytes_fill(rec_buffer(handle), 0, open_files[handle].record_length);
  const FieldDesc* first = dict_fields(handle);
  for (const FieldDesc* fd = first; fd->group != FD_END_GROUP; ++fd) {
    if (fd->group != DATA_GROUP || fd->type != 'T') continue;
    bool shared = false;
    for (const FieldDesc* other = first; other->group != FD_END_GROUP && !shared; ++other)
      shared = other != fd && other->group == DATA_GROUP && other->type != 'T' && overlaps(*fd, *other);
    if (!shared) bytes_fill(fd_value(fd), ' ', fd->length);
  }
}

namespace {

// Holds the record against other stations, waiting while one of them does.
int16_t lock_wait(int32_t record, int16_t handle) {
  int16_t rc = SVC_OK;
  while ((rc = rec_lock(record, handle)) == SVC_LOCKED) rec_pause();
  return rc;
}

std::string numbered(int32_t record) { return "record " + std::to_string(record); }

// Why a record could not be read: a read past the end means no such record.
std::string read_failure(int16_t rc) {
  return rc == SVC_SHORT ? "no such record (the file ends before it)" : result_text(rc);
}

// A rewrite moves a record's key in an index only when a key field with a
// change mark changed; a key part ("P") and a field without a saved copy are
// never marked, so changing one would leave the old key in the tree. Such a
// put is refused: "" when the buffer changes no such field against before.
std::string unmoved_key_change(int16_t handle, const std::vector<uint8_t>& before) {
  const FileEntry& fe = open_files[handle];
  const uint8_t* image = rec_buffer(handle);
  for (const IndexRef& ix : fe.indexes) {
    if (ix.index_file == 0 || ix.index_file == 0xFF) break;
    const int16_t index_handle = open_file_find(fe.app_id, fe.company, ix.index_file);
    const FieldDesc* key = index_handle < 0 ? nullptr : dict_fields(index_handle);
    if (key == nullptr) continue;
    for (; key->group != FD_END_GROUP; ++key) {
      const FieldDesc* fd = fld_find(DATA_GROUP, key->field_number, handle);
      if (fd == nullptr || fd->track == 'N' || fd->track == 'Y') continue;
      const auto at = static_cast<size_t>(fd_value(fd) - image);
      if (at + fd->length > before.size() ||
          bytes_compare(fd_value(fd), before.data() + at, fd->length) == 0)
        continue;
      return "field " + std::to_string(fd->field_number) + " is part of the key of index file " +
             std::to_string(ix.index_file) +
             ", which a rewrite does not move (delete the record and add it again)";
    }
  }
  return "";
}

}  // namespace

int add_command(const Args& args) {
  auto ref = file_ref("add", args);
  if (!ref) return EXIT_USAGE;
  auto handle = open_data("add", *ref);
  if (!handle) return 1;
  FieldNames names;
  const std::string names_missing = load_field_names(*ref, DATA_GROUP, &names);
  std::string line;
  int line_number = 0;
  while (std::getline(std::cin, line)) {
    ++line_number;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded()) return fail("add", where + "not a JSON object");
    clear_record(*handle);
    std::string why = put_record(record, *handle, DATA_GROUP, false, names_missing.empty() ? &names : nullptr, names_missing);
    if (!why.empty()) return fail("add", where + why + "; nothing added from this line on");
    int32_t number = 0;
    const int16_t rc = rec_op(DATA_GROUP, &number, *handle, REC_ADD);
    if (rc != 0) return fail("add", where + "not added: " + write_result_text(rc, open_handles()));
    std::printf("%d\n", number);
    std::fflush(stdout);
  }
  return 0;
}

int get_command(const Args& args) {
  auto ref = file_ref("get", args);
  if (!ref) return EXIT_USAGE;
  auto record = record_option("get", args, 0);
  if (!record) return EXIT_USAGE;
  auto handle = open_data("get", *ref);
  if (!handle) return 1;
  const int16_t group = group_of(*record);
  int32_t number = *record;
  const int16_t rc = rec_op(group, &number, *handle, REC_GET);
  if (rc != 0) return fail("get", numbered(*record) + ": " + read_failure(rc));
  if (group == DATA_GROUP && record_is_free(*handle)) return fail("get", numbered(*record) + " is free");
  FieldNames names;
  if (args.has("names")) {
    if (std::string why = load_field_names(*ref, group, &names); !why.empty()) return fail("get", why);
  }
  const Json fields = args.has("names") || args.has("dates")
                          ? readable_group_json(*handle, static_cast<uint8_t>(group), args.has("names") ? &names : nullptr,
                                                args.has("dates"))
                          : group_json(*handle, static_cast<uint8_t>(group));
  std::printf("%s\n", fields.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  return 0;
}

int put_command(const Args& args) {
  auto ref = file_ref("put", args);
  if (!ref) return EXIT_USAGE;
  auto record = record_option("put", args, 0);
  if (!record) return EXIT_USAGE;
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const Json changes = Json::parse(input, nullptr, false);
  if (changes.is_discarded() || !changes.is_object())
    return fail("put", "standard input must hold one JSON object of the fields to change");
  auto handle = open_data("put", *ref);
  if (!handle) return 1;
  // Held from the read to the rewrite, so that no other station's change
  // of the same record is lost in between. Holding record 0 also keeps
  // additions and deletions, which rewrite its header, out meanwhile.
  int16_t rc = lock_wait(*record, *handle);
  if (rc != 0) return fail("put", numbered(*record) + ": " + result_text(rc));
  const int16_t group = group_of(*record);
  int32_t number = *record;
  rc = rec_op(group, &number, *handle, REC_GET);
  std::string why;
  if (rc != 0)
    why = read_failure(rc);
  else if (group == DATA_GROUP && record_is_free(*handle))
    why = "it is free (add records with tvadm add)";
  else {
    const uint8_t* image = rec_buffer(*handle);
    const std::vector<uint8_t> before(image, image + open_files[*handle].record_length);
    FieldNames names;
    const std::string names_missing = load_field_names(*ref, group, &names);
    why = put_record(changes, *handle, group, true, names_missing.empty() ? &names : nullptr, names_missing);
    if (why.empty() && group == DATA_GROUP) why = unmoved_key_change(*handle, before);
  }
  if (why.empty()) {
    rc = rec_op(group, &number, *handle, REC_PUT);
    if (rc != 0) why = write_result_text(rc, open_handles());
  }
  rec_unlock(*record, *handle);
  if (!why.empty()) return fail("put", numbered(*record) + " not changed: " + why);
  return 0;
}

int delete_command(const Args& args) {
  auto ref = file_ref("delete", args);
  if (!ref) return EXIT_USAGE;
  auto record = record_option("delete", args);
  if (!record) return EXIT_USAGE;
  auto handle = open_data("delete", *ref);
  if (!handle) return 1;
  // Waits while another station holds the record; the delete lets go of it.
  int16_t rc = lock_wait(*record, *handle);
  if (rc != 0) return fail("delete", numbered(*record) + ": " + result_text(rc));
  const int16_t probe = rec_probe_open(*record, *handle);
  if (probe == 0) {
    rec_unlock(*record, *handle);
    std::fprintf(stderr, "tvadm delete: %s is free already; nothing changed\n", numbered(*record).c_str());
    return 0;
  }
  int32_t number = *record;
  rc = rec_op(DATA_GROUP, &number, *handle, REC_DELETE);
  rec_unlock(*record, *handle);
  if (rc != 0) return fail("delete", numbered(*record) + ": " + write_result_text(rc, open_handles()));
  return 0;
}

}  // namespace tvadm
