// tvadm, the administration tool: the command table and what every command
// shares (the command line, the installation it works on, error output).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvadm {

// An option of a command's own, beside the common ones.
struct OptionDef {
  const char* name;  // without the leading "--"
  bool takes_value;
  const char* help;  // "VALUE: what it is" when it takes a value
};

// The common options a command takes (Command::common); --help always.
constexpr unsigned COMMON_INSTALL = 1;  // --install DIR
constexpr unsigned COMMON_COMPANY = 2;  // --company CC
constexpr unsigned COMMON_FILE = 4;     // --app ID and --file N
constexpr unsigned COMMON_FILE_REF = COMMON_INSTALL | COMMON_COMPANY | COMMON_FILE;

// The parsed command line of one command.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags hold ""
  bool has(const std::string& name) const { return options.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const;
};

struct Command {
  const char* name;
  const char* summary;
  const char* usage;                     // after "tvadm NAME"
  const char* description;               // more lines for --help, may be ""
  std::vector<OptionDef> options;       // the command's own options
  int (*run)(const Args& args);          // exit status
  unsigned common = COMMON_FILE_REF;     // the common options it takes
};

// The table of commands, ended by a row without a name (tvadm.cpp).
extern const Command commands[];

// The whole of tvadm for its command line: the command argv[1] names, run
// with the rest; returns the exit status (tvadm.cpp).
int run_main(int argc, char** argv);

// Exit statuses of every command: 0 done, 1 the operation failed, 2 the
// command line is wrong (nothing was done).
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Common options: --install DIR, --app ID, --company CC, --file N, as
// cmd.common allows, and --help (also -h). Parses argv[first..]; on a usage
// error prints it and returns nullopt.
std::optional<Args> parse_args(const Command& cmd, int argc, char** argv, int first);
// The command's usage, description and the options it takes, aligned.
void print_command_help(const Command& cmd);
// "tvadm 2.4.0": the version of the system the tool was built with.
const char* tool_version();

// Numbers of the command line, all through here: a whole number from low to
// high in decimal digits, with a leading "-" only where low is negative; no
// blanks, no sign "+", no other characters. nullopt for anything else,
// a number too long for any type included.
std::optional<int64_t> parse_number(const std::string& text, int64_t low, int64_t high);
// The range as a message says it: "a number from 1 to 99", "from 1 up".
std::string number_range_text(int64_t low, int64_t high);
// The value of --name as such a number; fallback when the option is not
// given (without one: a usage message). nullopt after a usage message.
std::optional<int64_t> number_option(const char* command, const Args& args, const char* name, int64_t low,
                                     int64_t high, std::optional<int64_t> fallback = std::nullopt);

// Points AUSER and AFILES at DIR/ when --install was given; false (after
// a message) when DIR is missing, not a directory or not writable, since
// the run time's start-up writes a test file there (readable, for a
// command that only reads), and when the path table leads outside DIR and
// the command writes (tools/install_dir.h). A command that only reads is
// put in read-only mode, --install or not.
bool apply_install(const char* command, const Args& args);

// "tvadm NAME: message" on standard error; returns 1 for use as exit status.
int fail(const char* command, const std::string& message);
// The same for a command line that is wrong: the message, a pointer to the
// command's help, and 2.
int usage_error(const char* command, const std::string& message);

// A result code of the system for a message, in words ("permission denied,
// or ...", "held by another station", "no free record: ..."); a code of no
// known meaning is named as such, never left bare.
std::string result_text(int16_t code);
// The same for an operation that writes to the open files `handles`: a
// refusal for lack of room names the file that reached the file-size
// limit, or the full disk, when either explains it.
std::string write_result_text(int16_t code, const std::vector<int16_t>& handles);
// Why a file could not be opened: "no such file", not in the dictionary, its
// directory not in the path table, or the result's words.
std::string open_failure_text(int16_t code);

// The data or index file the common options name.
struct FileRef {
  std::string app;      // 4 characters
  std::string company;  // 2 characters
  int file = 0;         // 1..99
};
// nullopt (after a usage message: exit status 2) when --app, --company or
// --file is missing or malformed.
std::optional<FileRef> file_ref(const char* command, const Args& args);
// "%s%s%02d.DAT": file number of the application and company ref names.
std::string file_name(const FileRef& ref, int number);
// The dictionary of ref's application and company, under AUSER.
std::string dictionary_name(const FileRef& ref);

// Texts of the system are bytes; in JSON each byte is the code point of the
// same value (Latin-1), so every byte survives the trip both ways.
std::string bytes_to_utf8(const std::string& bytes);
// false when the text holds a code point above 0xFF or is not UTF-8.
bool utf8_to_bytes(const std::string& utf8, std::string* bytes);

}  // namespace tvadm
