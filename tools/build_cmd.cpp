// tvadm build SOURCE DEST: compiles an installation source (JSON, format in
// docs/install-source.md) into the binary files the system reads. The whole
// source is read and checked first; the files are then written into a
// temporary directory beside DEST, which becomes DEST only when all of them
// are written, so a faulty source writes nothing. Each file's layout is
// built in its own build_*.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "dialogs/messages.h"
#include "runtime/station.h"
#include "tools/build_source.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/field_names.h"
#include "tools/source.h"

namespace fs = std::filesystem;

namespace tvadm {

namespace {

using namespace build;

AppDef read_app(const Node& a, const Install& inst) {
  a.only({"id", "company", "station_companies", "companies", "dictionary", "screens", "help"});
  AppDef app;
  app.id = a.key("id").text(4);
  if (app.id.size() != 4) a.key("id").error("an application id is 4 characters");
  if (auto cs = a.opt("companies")) {
    std::set<std::string> seen;
    for (size_t i = 0; i < cs->size(); ++i) {
      app.companies.push_back(read_company(cs->item(i), inst));
      if (!seen.insert(app.companies.back().code).second)
        cs->item(i).key("code").error("company " + app.companies.back().code + " is given twice");
    }
  }
  std::string company = "00";
  if (auto c = a.opt("company")) {
    company = c->text(2);
    if (company.size() != 2) c->error("a company code is 2 characters");
  } else if (!app.companies.empty()) {
    company = app.companies[0].code;
  }
  app.station_company.fill(company);
  if (auto sc = a.opt("station_companies")) {
    for (const std::string& k : sc->names()) {
      Node v = sc->key(k);
      const size_t s = numbered_key(v, k, 0, STATION_COUNT, "a station number 0..31");
      std::string code = v.text(2);
      if (code.size() != 2) v.error("a company code is 2 characters");
      app.station_company[s] = code;
    }
  }
  if (auto d = a.opt("dictionary")) {
    app.dictionary = read_dictionary(d->follow(), inst);
    if (app.companies.empty()) d->error("a dictionary is written per company, and the application has no companies");
  }
  for (CompanyDef& co : app.companies) {
    if (!co.data) continue;
    if (!app.dictionary) co.place.key("data").error("records need the application's dictionary");
    co.records = read_records(*co.data, *app.dictionary);
  }
  if (auto s = a.opt("screens")) app.screens = build_screens(s->follow());
  if (auto h = a.opt("help")) app.help = build_help(h->follow());
  return app;
}

struct Output {
  std::map<std::string, Bytes> files;  // relative name under DEST -> contents
  std::set<std::string> dirs;
  std::vector<RecordJob> records;
  void add(const Node& where, const std::string& name, Bytes contents) {
    if (files.count(name)) where.error("two parts of the source write the same file " + name);
    files[name] = std::move(contents);
  }
};

Output compile(Source& source, const std::string& dest) {
  Node root = source.load("installation.json");
  root.only({"paths", "stations", "messages", "applications", "common_help"});
  Install inst;
  read_paths(root.key("paths"), dest, &inst);
  Output out;
  for (const std::string& d : inst.path_dirs)
    if (d != "-" && !d.empty()) out.dirs.insert(d);
  out.add(root, "UTPATHTB.DAT", build_path_table(inst));
  out.add(root, "UTCONFIG.DAT", build_config(root.key("stations")));
  out.add(root, MESSAGE_FILE_NAME, build_messages(root.key("messages").follow()));
  if (auto h = root.opt("common_help")) out.add(*h, "UTILHELP.DAT", build_help(h->follow()));
  Node apps = root.key("applications");
  std::set<std::string> seen;
  for (size_t i = 0; i < apps.size(); ++i) {
    AppDef app = read_app(apps.item(i), inst);
    if (!seen.insert(app.id).second) apps.item(i).key("id").error("application " + app.id + " is given twice");
    for (const CompanyDef& co : app.companies) {
      for (const RecordsDef& rd : co.records) out.records.push_back({app.id, co.code, rd});
      out.add(co.place, app.id + co.code + "DS.DAT", build_company(co));
      if (!app.dictionary) continue;
      out.add(co.place, app.id + co.code + "FR.DAT", build_dictionary(*app.dictionary));
      out.add(co.place, app.id + co.code + FIELD_NAMES_SUFFIX, build_field_names(*app.dictionary));
      for (const FileDef& f : app.dictionary->files) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%s%02d.DAT", app.id.c_str(), co.code.c_str(), f.number);
        std::string dir = inst.path_dirs[f.path - 1];
        if (!dir.empty() && dir.back() != '/') dir += '/';
        out.add(f.place, dir + name, build_data_file(f));
      }
    }
    if (app.screens) out.add(apps.item(i), app.id + "SCFM.DAT", *app.screens);
    if (app.help) out.add(apps.item(i), app.id + "HELP.DAT", *app.help);
    inst.apps.push_back(std::move(app));
  }
  out.add(root, "UTAPPLTB.DAT", build_app_table(inst.apps));
  return out;
}

// What stopped a write, in the words of an administrator.
std::string write_error(int e) {
  if (e == EFBIG) return "the file-size limit is reached";
  if (e == ENOSPC || e == EDQUOT) return "the disk is full";
  return std::strerror(e);
}

// Writes one file whole; false with the file and the reason in *error. A
// write cut short is tried again for the rest, which then says why.
// In pieces of 64 KiB, as the system itself writes: the host's page cache
// keeps a file written in one large write in large pages, and every small
// record write the stations make into it later costs two to four times as
// much (each dirties and writes back a whole large page).
bool write_file(const fs::path& p, const std::string& bytes, std::string* error) {
  constexpr size_t kPiece = 64 * 1024;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    *error = "cannot create " + p.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      *error = "cannot write " + p.string() + " (" + std::to_string(bytes.size()) + " bytes): " + write_error(e);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    *error = "cannot write " + p.string() + ": " + write_error(errno);
    return false;
  }
  return true;
}

bool write_all(const fs::path& dir, const Output& out, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  for (const std::string& d : out.dirs) {
    fs::create_directories(dir / d, ec);
    if (ec) {
      *error = "cannot create " + (dir / d).string() + ": " + ec.message();
      return false;
    }
  }
  for (const auto& [name, bytes] : out.files) {
    const fs::path p = dir / name;
    if (!write_file(p, bytes, error)) return false;
  }
  return true;
}

}  // namespace

int build_command(const Args& args) {
  if (args.positional.size() != 2) return usage_error("build", "needs SOURCE and DEST");
  const fs::path source_dir = args.positional[0];
  std::error_code ec;
  fs::path dest = fs::absolute(fs::path(args.positional[1]), ec).lexically_normal();
  if (ec) return fail("build", "cannot resolve " + args.positional[1] + ": " + ec.message());
  std::string dest_text = dest.string();
  while (dest_text.size() > 1 && dest_text.back() == '/') dest_text.pop_back();
  dest = dest_text;
  if (fs::exists(dest) && !(fs::is_directory(dest) && fs::is_empty(dest)))
    return fail("build", dest_text + " exists and is not an empty directory");

  Output out;
  try {
    Source source(source_dir.string());
    out = compile(source, dest_text);
  } catch (const SourceError& e) {
    return fail("build", std::string(source_dir.string()) + "/" + e.what());
  }

  // A write beyond the file-size limit is refused (EFBIG) instead of
  // ending the process, so that the build says so and cleans up after it.
  std::signal(SIGXFSZ, SIG_IGN);
  std::random_device rd;
  const fs::path tmp = dest.parent_path() / ("." + dest.filename().string() + ".tvadm-" + std::to_string(rd()));
  std::string error;
  if (!write_all(tmp, out, &error)) {
    fs::remove_all(tmp, ec);
    return fail("build", error);
  }
  if (fs::exists(dest)) fs::remove(dest, ec);
  fs::rename(tmp, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return fail("build", "cannot rename " + tmp.string() + " to " + dest_text + ": " + ec.message());
  }
  // The records go in through the system's own record operations, which
  // find the files through the path table, so DEST must be in place first.
  error = write_records(out.records, source_dir.string(), dest_text);
  if (!error.empty()) {
    fs::remove_all(dest, ec);
    return fail("build", error);
  }
  return 0;
}

}  // namespace tvadm
