// tvadm: builds and inspects an installation of the system.
//
//   tvadm COMMAND [ARGUMENTS] [OPTIONS]
//   tvadm COMMAND --help
//
// Every command works on the installation that AUSER and AFILES name, or on
// the one --install DIR names; errors go to standard error and a failure
// gives a non-zero exit status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/install.h"
#include "tools/check_all.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/index_cmds.h"
#include "tools/record_cmds.h"
#include "tools/tool_console.h"

namespace tvadm {

// One row per command; a new command adds its row here and its file beside
// this one.
const Command commands[] = {
    {"build", "Compile an installation source into the files the system reads.", "SOURCE DEST",
     "SOURCE is a directory holding installation.json and the files it names\n"
     "(format: docs/install-source.md). DEST must not exist or be empty; it is\n"
     "written only when the whole source is sound.",
     {},
     build_command,
     0},
    {"dump", "Print the records of an installation file as JSON lines.",
     "[FILE] [--app ID --company CC --file N]",
     "FILE is any file of an installation: UTCONFIG.DAT, UTAPPLTB.DAT, UTPATHTB.DAT,\n"
     "UTMESSAG.DAT, a data set (..DS.DAT), a dictionary (..FR.DAT), a screen-format or\n"
     "help file, or a data or index file. A data or index file may instead be named\n"
     "with --app, --company and --file; it is then found through the installation's\n"
     "dictionary and path table, and a data file's records are decoded field by field.\n"
     "The header comes first, then one object per record:\n"
     "  {\"record\": n, \"fields\": {\"280\": ...}}\n"
     "A screen-format file shows its entries in the members of the screens source;\n"
     "with --source it is printed as one screens source that tvadm build reads back.",
     {{"all", false, "also list free records"},
      {"source", false, "screen formats: print the file as a screens source"},
      {"record-length", true, "N: record length of a file of no known kind"},
      {"dates", false, "data file: date fields (J) as MM/DD/YY or MM.DD.YY, as put takes them"},
      {"names", false, "data file: fields keyed by name (the names tvadm build keeps; put takes them)"}},
     dump_command},
    {"add", "Add records to a data file, as a station of the installation.",
     "--app ID --company CC --file N < RECORDS",
     "RECORDS: one JSON object per line, keys field numbers of the data records\n"
     "({\"1301\": 36526, \"1302\": \"000042\"}); fields not given are 0 or blank.\n"
     "Values: numbers for types D F I J L, texts for T, and for any other type (raw\n"
     "bytes) the bytes in hex, at most the field's length (the rest zero); a B of one\n"
     "byte may be a number 0..255, an A whose length is a multiple of 8 a list of\n"
     "numbers (little-endian doubles, 8 bytes each).\n"
     "Prints the number of each record added, one per line. TERMNO sets the station.",
     {},
     add_command},
    {"get", "Print one record of a data file as a JSON object of its fields.",
     "--record N --app ID --company CC --file N",
     "Waits while another station holds the record. Record 0 shows the fields of\n"
     "the control record (group 1).",
     {{"record", true, "N: the record number"},
      {"dates", false, "date fields (J) as MM/DD/YY or MM.DD.YY, as put takes them"},
      {"names", false, "fields keyed by name (the names tvadm build keeps; put takes them)"}},
     get_command},
    {"put", "Change fields of one record of a data file.",
     "--record N --app ID --company CC --file N < FIELDS",
     "FIELDS: one JSON object of the fields to change (values as for add); the\n"
     "others are kept, and so is a field given the value tvadm get shows of it. The\n"
     "record is held against other stations from its read to its rewrite, and the\n"
     "indexes whose key fields change are kept up to date. A key field that a\n"
     "rewrite cannot move (a key part, \"P\", or a field without a saved copy) is\n"
     "not changed: delete the record and add it again. Record 0 takes the fields\n"
     "of the control record (group 1), not those in its file header; additions\n"
     "and deletions of other stations wait meanwhile.",
     {{"record", true, "N: the record number"}},
     put_command},
    {"delete", "Delete one record of a data file (mark it free).",
     "--record N --app ID --company CC --file N",
     "Waits while another station holds the record. Deleting a free record changes\n"
     "nothing.",
     {{"record", true, "N: the record number"}},
     delete_command},
    {"check", "Verify an index file against its data file, a data file's header, or a whole installation.",
     "[--app ID --company CC --file N [--lists]]",
     "Without --file: the whole installation, every file checked as below and\n"
     "read through (the configuration files, message, screen-format and help\n"
     "files, data sets and dictionaries, and every data and index file of every\n"
     "company with a dictionary, with the payroll's line lists); one line per\n"
     "problem on standard output, then a summary; exit status 1 on any problem.\n"
     "N is an index's own file number, or a data file's. For an index: its data\n"
     "file is the one whose dictionary entry lists it. Checks the header, the key\n"
     "order within nodes and across the tree, every leaf at the tree's height, the\n"
     "key counts of the nodes, no node reached twice, record_count against the nodes\n"
     "in use, every other node marked free, and (for an index kept on add and\n"
     "delete) that the tree holds exactly the keys of the live records. For a data\n"
     "file, and for the data file of an index: record_count, high_water and\n"
     "next_free against the records (a station stopped between writing a record\n"
     "and its header leaves them behind). Exit status 0 when sound; 1 with one\n"
     "line per problem on standard output when not. Additions and deletions by\n"
     "other stations wait while it runs.\n"
     "With --lists, N is file 13 (pays) or 14 (pay lines) of TVPR: after the file's\n"
     "header, the earnings and deduction lists of every pay in use are walked both\n"
     "ways. Each line in use must be on exactly one list, of the pay its field 5\n"
     "names; each line's next and previous must name its neighbours (0 at the ends);\n"
     "the list must start and end at the pay's first and last line (fields 8 and 9,\n"
     "10 and 11); and no list may loop, reach a free record or a record number\n"
     "outside the file. Every problem is named with its pay and line numbers. A pay\n"
     "held by another station (being calculated) is waited for up to 10 seconds,\n"
     "then passed by and reported: its lists are not checked and the exit status is\n"
     "1. No line is added or freed while it runs.",
     {{"lists", false, "file 13 or 14 of TVPR: also check the pays' line lists"}},
     check_any_command},
    {"rebuild", "Rebuild an index file from its data file (a data file: as repair).",
     "--app ID --company CC --file N",
     "N is the index's own file number. Every node is freed, the key of each live\n"
     "record of the data file is inserted by the system's own insert, and the\n"
     "damaged mark, set while this runs, is cleared with the last header write: a\n"
     "rebuild cut short leaves the index marked damaged. The index is opened for\n"
     "this tool alone: no station may have it open. A capacity beyond the nodes\n"
     "the file holds is lowered to them. A long rebuild prints a progress line on\n"
     "standard error every 10000 records. Given a data file, rebuild repairs its\n"
     "header (see repair).",
     {},
     rebuild_command},
    {"repair", "Recount a data file's header from its records (--lists: free stray pay lines).",
     "--app ID --company CC --file N [--lists]",
     "N is the data file's number. record_count and high_water are recounted from\n"
     "the records in use, and next_free lowered to the first free record when a\n"
     "free record lies below it. The file is opened for this tool alone (no station\n"
     "may have it open) and its record 0 is held while it runs. Prints what changed.\n"
     "With --lists, N is file 14 (pay lines) of TVPR: after its header, the pays'\n"
     "lists are walked as check --lists walks them, and every line in use that is on\n"
     "no pay's list (reached from neither end of any list) is freed by the record\n"
     "manager's delete, which keeps the header right. A line on a list is never\n"
     "freed: broken links, loops and the like are reported and left as they are,\n"
     "for mending by hand (tvadm put). Nor is a line that names a pay whose lists\n"
     "are broken (it may have been cut off one of them), nor any line while a pay\n"
     "is held by another station or cannot be read. Prints how many lines it freed\n"
     "and which; exit status 1 when problems are left on the lists.",
     {{"lists", false, "file 14 of TVPR: also free the lines on no pay's list"}},
     repair_command},
    {"find", "Find keys of an index by prefix, or walk it in key order.",
     "--app ID --company CC --file N [--key JSON | --hex HEX] [--mode M] [--count K]",
     "N is the index's own file number. The key is given as a JSON array of the\n"
     "values of the key fields in key order (a prefix: the first fields only, the\n"
     "last given may be a shortened text), optionally followed by the record\n"
     "number, or as the key's bytes in hex. Modes, as the system searches:\n"
     "  0   the keys carrying the prefix, in key order (no key: every key)\n"
     "  1   the keys after the given key, forwards (no key: from the first)\n"
     "  -1  the keys before the given key, backwards (no key: from the last)\n"
     "Prints one JSON object per key found:\n"
     "  {\"record\": n, \"key\": [values...], \"hex\": \"...\"}\n"
     "Exit status 1 when no key is found or the index is damaged.",
     {{"key", true, "JSON: the key's field values (and record number)"},
      {"hex", true, "HEX: the key's first bytes"},
      {"mode", true, "M: 0 (default), 1 or -1"},
      {"count", true, "K: at most K keys"}},
     find_command},
    {"calc", "Calculate the due pays of a range, as program 15 does, without a terminal.",
     "--start DATE --end DATE [--emp-first E] [--emp-last E] [--rate-rounding Y|N] [--company CC] [--strict]",
     "Runs program 15's calculation run over the pays of TVPR dated from --start to\n"
     "--end (MM/DD/YY, MM.DD.YY or a day number) whose employee numbers lie from\n"
     "--emp-first (default: the lowest) to --emp-last (default \"zzzzzz\"), as a\n"
     "station of the installation (TERMNO gives its number); pays already calculated\n"
     "are passed by. Stations of other numbers may calculate at the same time: a pay\n"
     "another station is calculating is waited for, then passed by. --rate-rounding Y\n"
     "first adjusts the rounding of rate-priced earnings lines. The company is the\n"
     "application table's unless --company names one. Prints one JSON object per\n"
     "pay calculated, as soon as it is marked, one per pay of the range passed by for\n"
     "another reason than that it is calculated already (its employee record missing,\n"
     "not in use or numbered 0 or below, the pay record unreadable, another station\n"
     "with the pay in progress), then a summary:\n"
     "  {\"record\": n, \"employee\": \"...\", \"date\": \"2025-01-10\", \"name\": \"...\", \"gross\": g,\n"
     "   \"deductions\": e, \"net\": n, \"direct\": d, \"cheque\": c}   (e: the employee's deductions)\n"
     "  {\"record\": n, \"employee\": \"...\", \"date\": \"01.10.25\", \"passed_by\": \"why\"}\n"
     "  {\"start\": \"1925-01-10\", \"end\": \"2025-01-17\", \"calculated\": k, \"examined\": m, \"passed_by\": p, \"error\": 0}\n"
     "(the range's dates with their centuries written out). A range whose start is after its\n"
     "end, or whose first employee number comes after the last, is refused (status 2).\n"
     "A progress line goes to standard error every 1000 pays. Each pay is calculated\n"
     "completely or not at all: a pay a stopped station left half done is put back\n"
     "first, and a pay whose writes fail is put back and ends the run. Exit status 1\n"
     "when the run ended on an error (the pays printed stay calculated), when the\n"
     "output cannot be written, and with --strict when any pay was passed by.",
     {{"start", true, "DATE: the first pay date"},
      {"end", true, "DATE: the last pay date"},
      {"emp-first", true, "E: the first employee number"},
      {"emp-last", true, "E: the last employee number"},
      {"rate-rounding", true, "Y|N: the rounding adjustment first (default N)"},
      {"strict", false, "end with status 1 when any pay of the range was passed by"}},
     calc_command,
     COMMON_INSTALL | COMMON_COMPANY},
    {"register", "Print the pay register of a range: each pay's earnings, deductions and payment, checked, and totals.", "[--start DATE] [--end DATE] [--emp-first E] [--emp-last E] [--all] [--format text|csv|json] [--print [--printer N]] [--company CC] [--strict]", "Reads the pays of TVPR dated from --start to --end (default: every date) whose\nemployee numbers lie from --emp-first to --emp-last, in pay-date order; the\ncalculated ones only unless --all. Per pay: pay date, employee number and name,\nhours, each earnings line (code, name, quantity, rate, amount), gross, each\ndeduction code with the employee's and the employer's amount (the stored lines\nof a code summed, as a payslip shows them), net, direct and cheque; then the\ntotals per code and overall. A calculated pay whose earnings do not add up to\ngross, whose gross less the employee's deductions is not net, or whose direct\nand cheque do not make net less its non-cash earnings, is marked CHECK with\nthe figures. --format csv: one row per pay (RFC 4180, a header row, a column\nper code), no totals row; --format json: one object per pay, then\n{\"totals\": ...}, dates ISO 8601. --print sends the text register to printer\nN (default 1) through the system's printer services. Exit status 1 when the\npays cannot be read or the output written, and with --strict when a pay is\nmarked CHECK. The format is in docs/administration.md.", {{"start", true, "DATE: the first pay date"}, {"end", true, "DATE: the last pay date"}, {"emp-first", true, "E: the first employee number"}, {"emp-last", true, "E: the last employee number"}, {"all", false, "also the pays not calculated"}, {"format", true, "text (default), csv or json"}, {"print", false, "print the text register"}, {"printer", true, "N: the printer number (implies --print)"}, {"strict", false, "end with status 1 when a pay is marked CHECK"}}, register_command},
    {"relocate", "Re-point the path table of a copied or moved installation at its own directories.",
     "--install DIR [--from OLD]",
     "Every path entry that names OLD or a directory below it is rewritten to the\n"
     "same place below DIR, which must exist there; entries elsewhere are kept\n"
     "and listed. Without --from, OLD is the highest directory that all the\n"
     "entries outside DIR lie in and below which each leads to a directory of\n"
     "DIR (the installation the copy was made from).\n"
     "Prints each entry changed. No station may be running on the installation.\n"
     "Every other command run with --install DIR names the entries that lead\n"
     "outside DIR, and one that writes is refused until they are re-pointed.",
     {{"from", true, "OLD: the directory the installation was copied or moved from"}},
     relocate_command},
    {nullptr, nullptr, nullptr, nullptr, {}, nullptr},
};

namespace {

void print_usage(FILE* out) {
  std::fprintf(out, "usage: tvadm COMMAND [ARGUMENTS] [OPTIONS]\n\ncommands:\n");
  int width = 0;
  for (const Command* c = commands; c->name != nullptr; ++c) width = std::max(width, static_cast<int>(std::strlen(c->name)));
  for (const Command* c = commands; c->name != nullptr; ++c)
    std::fprintf(out, "  %-*s  %s\n", width, c->name, c->summary);
  std::fprintf(out,
               "\n'tvadm COMMAND --help' describes a command; 'tvadm --version' names the version.\n"
               "Exit status: 0 done, 1 the operation failed, 2 a wrong command line.\n");
}

}  // namespace

int run_main(int argc, char** argv) {
  shell_install();
  if (argc < 2) {
    print_usage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("%s\n", tool_version());
    return 0;
  }
  for (const Command* c = commands; c->name != nullptr; ++c) {
    if (name != c->name) continue;
    auto args = parse_args(*c, argc, argv, 2);
    if (!args) return EXIT_USAGE;
    if (args->has("help")) {
      print_command_help(*c);
      return 0;
    }
    if (!apply_install(c->name, *args)) return EXIT_FAILED;
    return c->run(*args);
  }
  std::fprintf(stderr, "tvadm: unknown command \"%s\"\n", name.c_str());
  print_usage(stderr);
  return EXIT_USAGE;
}

}  // namespace tvadm

// A program that wraps tvadm (a test's, with a platform of its own) compiles
// this file without its main and calls run_main itself.
#ifndef TVADM_NO_MAIN
int main(int argc, char** argv) {
  tvadm::tool_console_install();
  return tvadm::run_main(argc, argv);
}
#endif
