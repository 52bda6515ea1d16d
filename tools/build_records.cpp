// tvadm build: a company's sample records, checked against the dictionary
// as tvadm put checks a value, and written into the built installation as a
// station of it would write them.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "records/dict.h"
#include "records/record_ops.h"
#include "services/heap.h"
#include "services/svc.h"
#include "tools/build_source.h"
#include "tools/cli.h"
#include "tools/field_json.h"
#include "tools/record_cmds.h"

namespace tvadm::build {

namespace {

// The field of the group and where its value starts in the record (the
// first layout that has it); nullptr when the group has no such field.
const FieldDef* group_field(const FileDef& f, uint8_t group, uint16_t number, size_t* offset) {
  for (const GroupDef& g : f.groups) {
    if (g.group != group) continue;
    for (const auto& layout : g.layouts) {
      size_t at = 0;
      for (const FieldDef& fd : layout) {
        if (fd.number == number) {
          *offset = at;
          return &fd;
        }
        at += fd.length;
      }
    }
  }
  return nullptr;
}

// A record given as field number -> value; every value checked against the
// field's type as tvadm put checks it.
Json read_record(const Node& r, const FileDef& f, uint8_t group) {
  if (!r.is_object()) r.error("a record is an object whose members are field numbers");
  for (const std::string& k : r.names()) {
    Node v = r.key(k);
    const auto number = static_cast<uint16_t>(numbered_key(v, k, 1, 65535, "a field number"));
    size_t offset = 0;
    const FieldDef* fd = group_field(f, group, number, &offset);
    if (fd == nullptr)
      v.error("field " + k + " is not a group-" + std::to_string(group) + " field of file " + std::to_string(f.number));
    if (group == 1 && offset < FILE_HEADER_SIZE)
      v.error("field " + k + " lies in the file header (the first 16 bytes of record 0)");
    const std::string why = field_value_problem(fd->type, fd->length, Json::parse(v.json().dump()));
    if (!why.empty()) v.error("field " + k + " (type " + fd->type + ") " + why);
  }
  return Json::parse(r.json().dump());
}

}  // namespace

std::vector<RecordsDef> read_records(const Node& d, const Dictionary& dict) {
  d.only({"files"});
  Node files = d.key("files");
  std::vector<RecordsDef> out;
  std::set<int64_t> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    Node e = files.item(i);
    e.only({"file", "control", "records"});
    RecordsDef rd;
    rd.where = e.file() + ": " + (e.place().empty() ? std::string("(top)") : e.place());
    rd.file = static_cast<int>(e.key("file").integer(1, 99));
    if (!seen.insert(rd.file).second) e.key("file").error("file " + std::to_string(rd.file) + " is given twice");
    auto f = std::find_if(dict.files.begin(), dict.files.end(), [&](const FileDef& x) { return x.number == rd.file; });
    if (f == dict.files.end() || f->is_index || f->kind != KIND_DATA)
      e.key("file").error("file " + std::to_string(rd.file) + " is not a data file of the dictionary");
    if (auto c = e.opt("control")) rd.control = read_record(*c, *f, 1);
    if (auto rs = e.opt("records")) {
      if (!rs->is_array()) rs->error("must be a list of records");
      if (static_cast<int64_t>(rs->size()) > f->capacity)
        rs->error(std::to_string(rs->size()) + " records do not fit file " + std::to_string(rd.file) + " (capacity " +
                  std::to_string(f->capacity) + ")");
      for (size_t k = 0; k < rs->size(); ++k) rd.records.push_back(read_record(rs->item(k), *f, 2));
    }
    out.push_back(std::move(rd));
  }
  return out;
}

// Writes the sample records into the installation at DEST as a station of
// it would: each field through fld_put, each record added with rec_op "A",
// which keeps the file header and every index. "" or what went wrong.
std::string write_records(const std::vector<RecordJob>& jobs, const std::string& source, const std::string& dest) {
  if (jobs.empty()) return "";
  const std::string prefix = dest + "/";
  setenv("AUSER", prefix.c_str(), 1);
  setenv("AFILES", prefix.c_str(), 1);
  for (const RecordJob& job : jobs) {
    const std::string where = source + "/" + job.records.where;
    FileRef ref{job.app, job.company, job.records.file};
    auto handle = open_data("build", ref);
    if (!handle) return where + ": cannot open the file";
    std::string why;
    if (job.records.control) {
      int32_t zero = 0;
      int16_t rc = rec_op(1, &zero, *handle, REC_GET);
      if (rc == 0) why = put_record(*job.records.control, *handle, 1);
      if (rc == 0 && why.empty()) rc = rec_op(1, &zero, *handle, REC_PUT);
      if (rc != 0) why = "record 0: " + result_text(rc);
      else if (!why.empty()) why = "control: " + why;
    }
    for (size_t i = 0; why.empty() && i < job.records.records.size(); ++i) {
      clear_record(*handle);
      why = put_record(job.records.records[i], *handle, 2);
      int32_t number = 0;
      if (why.empty()) {
        const int16_t rc = rec_op(2, &number, *handle, REC_ADD);
        if (rc != 0) why = "not added: " + result_text(rc);
        else if (number != static_cast<int32_t>(i + 1)) why = "became record " + std::to_string(number);
      }
      if (!why.empty()) why = "/records/" + std::to_string(i) + ": " + why;
    }
    // Every file this one opened is closed again before the next.
    for (int16_t h = 0; h < MAX_OPEN_FILES; ++h)
      if (dict_entry_valid(h)) (void)sys_close(h);
    open_files_clear();
    mem_reset();
    if (!why.empty()) return where + why;
  }
  return "";
}

}  // namespace tvadm::build
