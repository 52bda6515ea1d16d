// tvadm add, get, put and delete: records of one data file of an
// installation, through the system's own field access and record operations,
// as a station of the installation (TERMNO gives its number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli.h"
#include "tools/field_json.h"
#include "tools/field_names.h"

namespace tvadm {

int add_command(const Args& args);
int get_command(const Args& args);
int put_command(const Args& args);
int delete_command(const Args& args);

// Shared with tvadm build, which writes an installation's sample records
// the same way.
//
// Opens the data file ref names and the index files it keeps, as a program
// does; nullopt after a message on standard error.
std::optional<int16_t> open_data(const char* command, const FileRef& ref);
// A new record in the buffer: every field 0, every text blank (a text that
// shares its bytes with a field of another kind, in a second layout, stays
// zero).
void clear_record(int16_t handle);
// Puts the fields of record (a JSON object, keys field numbers of the group)
// into the buffer; "" or what is wrong. Group 1 (record 0) refuses fields in
// the file header. With keep_equal (a change of a record read) a value equal
// to what the field shows leaves its bytes as they are. A key may also be a
// field's name when names (the group's, tools/field_names.h) is given;
// names_missing says why there are none, for the message.
std::string put_record(const Json& record, int16_t handle, int16_t group, bool keep_equal = false,
                       const FieldNames* names = nullptr, const std::string& names_missing = "");

}  // namespace tvadm
