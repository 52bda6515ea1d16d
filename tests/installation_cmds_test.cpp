// Installations as an administrator handles them, through tvadm: a copy
// worked on with --install leaves the original alone until it is re-pointed
// with relocate, a read-only installation is dumped and checked without a
// byte written, and the whole-installation check names each damaged file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

namespace fs = std::filesystem;

// Runs the real tvadm program on installations built for the purpose and judges it by exit status,
// printed text and the bytes left on disk. Each test builds its own installation with
// build_shipped_installation, so no test relies on what another left. tvadm_setup composes the
// command line; tvadm runs it as the current user and as_reader as one who cannot write. A
// snapshot taken before a command and compared afterwards shows whether files changed. Output is
// searched for fragments, so wording around them may change freely.
bool has(const ProcessResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// Every file below dir, by its path relative to dir, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Only names and contents are kept: an added, removed or altered file makes two snapshots
  // differ, but a changed mode, timestamp or empty directory does not. Relative keys let a tree be
  // compared after it was renamed.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file_text(e.path().string());
  return files;
}

// The target must not exist yet: cp -a would otherwise put the tree inside it and still return 0.
ProcessResult copy_tree(const std::string& from, const std::string& to) {
  ProcessSetup setup;
  setup.argv = {"/bin/cp", "-a", from, to};
  return run_process(setup);
}

// tvadm with args on installation dir, from the root directory.
ProcessSetup tvadm_setup(const std::string& dir, const std::vector<std::string>& args, const std::string& input) {
  ProcessSetup setup;
  setup.argv = {TV_ADM_PATH};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  // The option goes last, so that args[0], the command, directly follows the program path.
  setup.argv.insert(setup.argv.end(), {"--install", dir});
  setup.input = input;
  // From here a relative path cannot reach the installation by accident, so dir has to be
  // absolute.
  setup.cwd = "/";
  setup.timeout_seconds = 120;
  return setup;
}

ProcessResult tvadm(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return run_process(tvadm_setup(dir, args, input));
}

const std::vector<std::string> kPayFile = {"--app", "TVPR", "--company", "01", "--file", "13"};

// head is taken by value, so the tail is appended to a copy; the command word stays first, and the
// failure messages print it as args[0].
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(CopiedInstallation, CommandsThatWriteAreRefusedUntilRelocateRepointsTheCopy) {
  const std::string original = build_shipped_installation("copy");
  ASSERT_FALSE(original.empty());
  const std::string copy = fs::path(original).parent_path().string() + "/copy";
  ASSERT_EQ(copy_tree(original, copy).status, 0);
  const auto before = snapshot(original);

  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // One case for each command that writes. If one ran, it would follow entry 2 of the copied path
  // table into the original's data, which the snapshot comparison after the loop would catch.
  const std::vector<Case> writers = {
      {{"calc", "--start", "01.01.25", "--end", "12.31.25"}, ""},
      {with({"put", "--record", "1"}, kPayFile), "{\"276\": 1}"},
      {with({"add"}, kPayFile), "{\"16\": \"000101\"}\n"},
      {with({"delete", "--record", "2"}, kPayFile), ""},
      {{"repair", "--app", "TVPR", "--company", "01", "--file", "13"}, ""},
      {{"rebuild", "--app", "TVPR", "--company", "01", "--file", "15"}, ""},
  };
  for (const Case& c : writers) {
    ProcessResult r = tvadm(copy, c.args, c.input);
    EXPECT_NE(r.status, 0) << c.args[0] << ": " << r.output;
    // Where the table leads, by the original's own directory.
    EXPECT_TRUE(has(r, "leads outside it: entry 2 is \"" + original + "/data/\"")) << c.args[0] << ": " << r.output;
    EXPECT_TRUE(has(r, "tvadm relocate")) << r.output;
  }
  EXPECT_EQ(snapshot(original), before) << "a command on the copy changed the original";

  // A read-only command says where it reads, and goes on.
  ProcessResult dumped = tvadm(copy, with({"dump"}, kPayFile));
  EXPECT_EQ(dumped.status, 0) << dumped.output;
  // Status 0 together with the warning: for a reader the foreign path is reported but is no error.
  EXPECT_TRUE(has(dumped, "leads outside it")) << dumped.output;

  ProcessResult moved = tvadm(copy, {"relocate"});
  ASSERT_EQ(moved.status, 0) << moved.output;
  // The left side is the path as the table held it, the right side the resolved path of the copy,
  // hence canonical.
  EXPECT_TRUE(has(moved, "entry 2: " + original + "/data/ -> " + fs::canonical(copy).string() + "/data/"))
      << moved.output;

  // The original moved away: the copy works on its own files alone.
  const std::string away = original + ".away";
  // With the old path gone, an entry still leading there would find no files instead of quietly
  // using the original's.
  ASSERT_EQ(rename(original.c_str(), away.c_str()), 0);
  ProcessResult calc = tvadm(copy, {"calc", "--start", "01.01.25", "--end", "12.31.25"});
  EXPECT_EQ(calc.status, 0) << calc.output;
  EXPECT_TRUE(has(calc, "\"calculated\":5")) << calc.output;
  EXPECT_FALSE(has(calc, "leads outside")) << calc.output;
  EXPECT_EQ(snapshot(away), before);
  // The original being unchanged would also hold if calc had written nothing; this shows that the
  // copy's pay file did change.
  EXPECT_NE(read_file_text(copy + "/data/TVPR0113.DAT"), before.at("data/TVPR0113.DAT"));
}

TEST(CopiedInstallation, RelocateFindsTheCopiedDirectoryWhenOnlyADirectoryBelowItLeadsOutside) {
  const std::string original = build_shipped_installation("relocone");
  ASSERT_FALSE(original.empty());
  const std::string copy = fs::path(original).parent_path().string() + "/copy";
  ASSERT_EQ(copy_tree(original, copy).status, 0);
  ASSERT_EQ(tvadm(copy, {"relocate"}).status, 0);
  // Entry 2 leads to the original's data again, the others stay the copy's.
  std::string table = read_file_text(copy + "/UTPATHTB.DAT");
  const std::string data = original + "/data/";
  ASSERT_LT(data.size(), 52u);
  // Entries are 52 bytes wide, so entry 2 covers bytes 104 to 155. A path of 40 bytes gets 12 NULs
  // behind it. The assertion above leaves room for at least one NUL and keeps the padding length
  // from wrapping below zero.
  table.replace(2 * 52, 52, data + std::string(52 - data.size(), '\0'));
  ASSERT_TRUE(write_file_text(copy + "/UTPATHTB.DAT", table));

  ProcessResult r = tvadm(copy, {"relocate"});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string own = fs::canonical(copy).string();
  EXPECT_TRUE(has(r, "entry 2: " + data + " -> " + own + "/data/")) << r.output;
  // The 6 added to the length is that of "/data/".
  EXPECT_EQ(read_file_text(copy + "/UTPATHTB.DAT").substr(2 * 52, own.size() + 6), own + "/data/");
}

TEST(CopiedInstallation, RelocateChangesNothingWhenAnEntryWouldLeadNowhere) {
  const std::string original = build_shipped_installation("reloc");
  ASSERT_FALSE(original.empty());
  const std::string copy = fs::path(original).parent_path().string() + "/copy";
  ASSERT_EQ(copy_tree(original, copy).status, 0);
  // Only entry 3 loses its target. Entry 2 could still be re-pointed, so the unchanged table below
  // shows that relocate does not write the good entries alone.
  fs::remove_all(copy + "/work");
  const std::string table = read_file_text(copy + "/UTPATHTB.DAT");

  ProcessResult r = tvadm(copy, {"relocate"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "entry 3 would become \"" + fs::canonical(copy).string() + "/work/\", which is no directory"))
      << r.output;
  EXPECT_EQ(read_file_text(copy + "/UTPATHTB.DAT"), table);

  // --from names a directory no entry lies under.
  r = tvadm(copy, {"relocate", "--from", "/nowhere/else"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(read_file_text(copy + "/UTPATHTB.DAT"), table);
  // A surplus argument gives status 2, apart from the 1 of a relocation that was refused.
  EXPECT_EQ(tvadm(copy, {"relocate", "extra"}).status, 2);
}

// A command as a user who may not write the installation: as root, which
// may write anything, it runs as nobody.
ProcessResult as_reader(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  ProcessSetup setup = tvadm_setup(dir, args, input);
  // setpriv must come first, as it starts the rest of the line as its command. Clearing the groups
  // drops those root belongs to. Any other user runs tvadm directly and is stopped by the write
  // bits chmod_tree removed.
  if (geteuid() == 0)
    setup.argv.insert(setup.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return run_process(setup);
}

void chmod_tree(const std::string& dir, bool writable) {
  // Only write bits change, so directories stay readable and searchable for the walk below. That
  // walk does not yield dir itself, which is why it is set separately.
  const auto set = [&](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    writable ? fs::perm_options::add : fs::perm_options::remove);
  };
  set(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) set(e.path());
}

TEST(ReadOnlyInstallation, IsDumpedFoundGotAndCheckedWithoutAByteWritten) {
  const std::string dir = build_shipped_installation("readonly");
  ASSERT_FALSE(dir.empty());
  if (geteuid() == 0) {
    // nobody must reach the installation through its temp directory.
    fs::permissions(fs::path(dir).parent_path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    // Without setpriv the put below could fail for the wrong reason and seem to prove the
    // installation closed.
    ASSERT_TRUE(fs::exists("/usr/bin/setpriv"));
  }
  chmod_tree(dir, false);
  const auto before = snapshot(dir);

  // The installation really is closed to this user.
  ProcessResult put = as_reader(dir, with({"put", "--record", "1"}, kPayFile), "{\"276\": 1}");
  // If this write succeeded, the unchanged snapshot at the end would say nothing about
  // permissions.
  EXPECT_NE(put.status, 0) << put.output;

  const std::vector<std::vector<std::string>> readers = {
      with({"dump"}, kPayFile),
      {"dump", dir + "/UTPATHTB.DAT"},
      with({"get", "--record", "1"}, kPayFile),
      {"find", "--app", "TVPR", "--company", "01", "--file", "15"},
      with({"check"}, kPayFile),
      {"check", "--app", "TVPR", "--company", "01", "--file", "15"},
      {"check", "--lists", "--app", "TVPR", "--company", "01", "--file", "14"},
      {"check"},
  };
  for (const auto& args : readers) {
    ProcessResult r = as_reader(dir, args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args.back() << ": " << r.output;
  }
  // Status 0 alone does not show that a record was read, so one field's value is looked for as
  // well.
  EXPECT_TRUE(has(as_reader(dir, with({"get", "--record", "1"}, kPayFile)), "\"16\":\"000101\""));
  EXPECT_EQ(snapshot(dir), before) << "a read-only command wrote into the installation";
  // Entries can be deleted from a directory only while it is writable, so the bits are put back
  // for whoever removes the tree.
  chmod_tree(dir, true);
}

TEST(WholeInstallationCheck, IsCleanOnASoundInstallationAndNamesEachDamagedFile) {
  const std::string dir = build_shipped_installation("checkall");
  ASSERT_FALSE(dir.empty());
  ProcessResult sound = tvadm(dir, {"check"});
  EXPECT_EQ(sound.status, 0) << sound.output;
  EXPECT_TRUE(has(sound, "sound")) << sound.output;
  // The first newline must be the last character. Empty output would pass too, with npos on both
  // sides, but the search for "sound" has ruled that out.
  EXPECT_EQ(sound.output.find('\n'), sound.output.size() - 1) << "one line when sound: " << sound.output;

  // Each damage: the file, how it is damaged, the words that name it.
  struct Damage {
    std::string file;
    size_t at;        // bytes written at (npos: the file cut to `size`)
    std::string bytes;
    size_t size;
    std::string named;
  };
  // The count needs its explicit length of 4, or the string would end at its first NUL. Bytes 4 to
  // 7 then read 0, 0, 0, 9, high byte first, which check reports as record_count 9.
  const std::vector<Damage> damages = {
      {"UTAPPLTB.DAT", std::string::npos, "", 200, "UTAPPLTB.DAT: 200 bytes"},
      {"data/TVPR0113.DAT", 4, std::string("\0\0\0\x09", 4), 0, "TVPR0113.DAT: record_count 9"},
      {"data/TVPR0115.DAT", 16, "garbage", 0, "TVPR0115.DAT: "},
      {"data/TVPR0105.DAT", std::string::npos, "", 0, "TVPR0105.DAT"},
  };
  for (const Damage& d : damages) {
    const std::string path = dir + "/" + d.file;
    if (d.at == std::string::npos) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(d.size)), 0) << path;
    } else {
      std::string bytes = read_file_text(path);
      // The damage must lie within the file, or replace would lengthen it: 7 bytes at 16 need a
      // file of at least 23.
      ASSERT_GE(bytes.size(), d.at + d.bytes.size());
      bytes.replace(d.at, d.bytes.size(), d.bytes);
      ASSERT_TRUE(write_file_text(path, bytes));
    }
  }
  // One run after all four damages, so check has to go on past the first bad file to name the
  // rest.
  ProcessResult r = tvadm(dir, {"check"});
  EXPECT_EQ(r.status, 1) << r.output;
  for (const Damage& d : damages) EXPECT_TRUE(has(r, d.named)) << d.file << ": " << r.output;
  // The total is left open, so the test does not depend on how many files the installation has.
  EXPECT_TRUE(has(r, "in 4 of ")) << r.output;
  // The files left sound are not named as damaged.
  EXPECT_FALSE(has(r, "TVPR0114.DAT:")) << r.output;
  // With the colon, only a finding about the file counts, not a mere mention of its name.
  EXPECT_FALSE(has(r, "UTCONFIG.DAT:")) << r.output;
}

}  // namespace
