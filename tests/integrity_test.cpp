// What a crash, a damaged header or a refused write leaves behind, through
// tvadm on the test installation: data-file headers checked and recounted,
// a rebuild cut short that stays marked damaged, adds and deletes an index
// refuses that change nothing, header numbers far beyond the file, and the
// tool's own errors.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "tests/process.h"
#include "tests/testsupport_tvinst.h"

namespace {

using nlohmann::json;

constexpr int kPays = 13;   // PAYS: capacity 50, index 15 (pay date, employee; max_keys 4)
constexpr int kIndex = 15;

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}
void put_be32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}
// FileHeader offsets.
constexpr size_t kNextFree = 0, kCount = 4, kCapacity = 8, kHighWater = 12;
constexpr size_t kDamaged = 28;

bool has(const ProcessResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = build_test_installation("integrity", &why);
    ASSERT_FALSE(dir.empty()) << why;
    data_path = dir + "/data/TVPR0113.DAT";
    index_path = dir + "/data/TVPR0115.DAT";
    std::string input;
    for (int r = 1; r <= 30; ++r)
      input += "{\"1301\": " + std::to_string(36526 + r % 4) + ", \"1302\": \"E" + std::to_string(r % 7) + "\"}\n";
    ProcessResult added = tvadm({"add"}, kPays, input);
    ASSERT_EQ(added.status, 0) << added.output;
    record_length = read_file_text(data_path).size() / 51;
  }

  ProcessResult tvadm(const std::vector<std::string>& args, int file = kPays, const std::string& input = "") {
    return run_tvadm(dir, args, file, input);
  }
  // The records find walks through the index, in key order.
  std::vector<int> found() {
    ProcessResult r = tvadm({"find"}, kIndex);
    std::vector<int> out;
    size_t at = 0;
    while ((at = r.output.find("\"record\":", at)) != std::string::npos) out.push_back(std::stoi(r.output.substr(at += 9)));
    return out;
  }

  std::string dir, data_path, index_path;
  size_t record_length = 0;
};

TEST_F(IntegrityTest, DataHeaderNumbersThatDisagreeWithTheRecordsAreReportedAndRecounted) {
  ASSERT_EQ(tvadm({"delete", "--record", "4"}).status, 0);  // records 1..3, 5..30 in use, next_free 4
  const std::string good = read_file_text(data_path);
  ProcessResult sound = tvadm({"check"});
  ASSERT_EQ(sound.status, 0) << sound.output;
  EXPECT_TRUE(has(sound, "TVPR0113.DAT: sound: 29 records in use, high_water 30, next_free 4")) << sound.output;

  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* says;
  };
  // What a station stopped between its record write and its header write
  // leaves: an added record not counted, or a deleted one still counted.
  const Case cases[] = {
      {"an add not counted", kCount, 28, "record_count 28 but 29 records are in use"},
      {"a delete still counted", kCount, 30, "record_count 30 but 29 records are in use"},
      {"high_water below the highest record", kHighWater, 29, "high_water 29 but the highest record in use is 30"},
      {"high_water above it", kHighWater, 31, "high_water 31 but the highest record in use is 30"},
      {"next_free past a free record", kNextFree, 5, "next_free 5 but record 4 below it is free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = good;
    put_be32(f, c.at, c.value);
    write_file_text(data_path, f);
    for (int file : {kPays, kIndex}) {
      ProcessResult r = tvadm({"check"}, file);
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(has(r, std::string("TVPR0113.DAT: ") + c.says)) << r.output;
    }
    ProcessResult repaired = tvadm({"repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_TRUE(has(repaired, "header repaired")) << repaired.output;
    EXPECT_EQ(read_file_text(data_path), good) << "recounted to what the records say";
    EXPECT_EQ(tvadm({"check"}).status, 0);
  }

  // rebuild of a data file repairs it too; neither while a station has it open.
  std::string f = good;
  put_be32(f, kCount, 3);
  write_file_text(data_path, f);
  {
    StationHold station(data_path, 0, 0, -1, true);
    ASSERT_TRUE(station.held());
    for (const char* command : {"repair", "rebuild"}) {
      ProcessResult busy = tvadm({command});
      EXPECT_EQ(busy.status, 1) << busy.output;
      EXPECT_TRUE(has(busy, "no station may have it open while it is repaired")) << busy.output;
    }
    EXPECT_EQ(read_file_text(data_path), f);
  }
  ProcessResult rebuilt = tvadm({"rebuild"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.output;
  EXPECT_TRUE(has(rebuilt, "record_count 3 -> 29")) << rebuilt.output;
  EXPECT_EQ(read_file_text(data_path), good);
  ProcessResult again = tvadm({"repair"});
  EXPECT_TRUE(has(again, "nothing changed")) << again.output;
}

TEST_F(IntegrityTest, ARebuildCutShortLeavesTheIndexMarkedDamaged) {
  const std::vector<int> before = found();
  ASSERT_EQ(before.size(), 30u);
  pid_t rebuild = -1;
  {
    // The rebuild reads record 15 as a station does and waits while another
    // station holds it: halfway through the records, it is stopped dead.
    StationHold holder(data_path, static_cast<off_t>(15 * record_length), static_cast<off_t>(record_length));
    ASSERT_TRUE(holder.held());
    rebuild = fork();
    if (rebuild == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(TV_ADM_PATH, TV_ADM_PATH, "rebuild", "--install", dir.c_str(), "--app", "TVPR", "--company", "01",
            "--file", "15", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the rebuild has begun and put in keys of the records before
    // record 15, then a moment more.
    auto started = [&] {
      const std::string f = read_file_text(index_path);
      return f[kDamaged] == 'Y' && be32(f, kCount) > 0 && be32(f, kCount) < be32(f, kCapacity);
    };
    for (int i = 0; i < 250 && !started(); ++i) usleep(20000);
    usleep(100000);
    kill(rebuild, SIGKILL);
    int status = 0;
    waitpid(rebuild, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rebuild was to be stopped while it waited";
  }
  const std::string cut = read_file_text(index_path);
  EXPECT_EQ(cut[kDamaged], 'Y');
  EXPECT_GT(be32(cut, kCount), 0u) << "a part of the tree was built";
  ProcessResult search = tvadm({"find"}, kIndex);
  EXPECT_EQ(search.status, 1);
  EXPECT_TRUE(has(search, "damaged")) << search.output;
  ProcessResult add = tvadm({"add"}, kPays, "{\"1301\": 1}\n");
  EXPECT_EQ(add.status, 1) << "no station changes a half-built index";
  EXPECT_TRUE(has(tvadm({"check"}, kIndex), "the index is marked damaged"));

  ProcessResult rebuilt = tvadm({"rebuild"}, kIndex);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
  EXPECT_EQ(read_file_text(index_path)[kDamaged], 'N');
  EXPECT_EQ(found(), before);
  EXPECT_EQ(tvadm({"check"}, kIndex).status, 0);
}

TEST_F(IntegrityTest, AnAddOrDeleteAnIndexRefusesChangesNothing) {
  // A damaged index: refused before anything is written.
  std::string index = read_file_text(index_path);
  index[kDamaged] = 'Y';
  write_file_text(index_path, index);
  const std::string data = read_file_text(data_path);
  ProcessResult add = tvadm({"add"}, kPays, "{\"1301\": 7, \"1302\": \"X\"}\n");
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(has(add, "not added: an index is damaged and must be rebuilt")) << add.output;
  ProcessResult del = tvadm({"delete", "--record", "3"});
  EXPECT_EQ(del.status, 1);
  EXPECT_TRUE(has(del, "record 3: an index is damaged and must be rebuilt")) << del.output;
  EXPECT_EQ(read_file_text(data_path), data);
  EXPECT_EQ(read_file_text(index_path), index);

  // An index that runs out of nodes halfway through an insertion: the tree
  // is marked damaged, the record is free again and the header as it was,
  // so a retry after the rebuild adds the record once.
  ASSERT_EQ(tvadm({"rebuild"}, kIndex).status, 0);
  index = read_file_text(index_path);
  put_be32(index, kCapacity, be32(index, kCount));
  write_file_text(index_path, index);
  std::string before;
  ProcessResult refused;
  int added = 0;
  for (int i = 0; i < 20; ++i) {
    before = read_file_text(data_path);
    refused = tvadm({"add"}, kPays, "{\"1301\": 40000, \"1302\": \"N" + std::to_string(i) + "\"}\n");
    if (refused.status != 0) break;
    ++added;
  }
  ASSERT_NE(refused.status, 0) << "some insertion needs a node";
  EXPECT_TRUE(has(refused, "not added: no free record: the file, or an index of it, is full")) << refused.output;
  EXPECT_EQ(read_file_text(data_path), before) << "the refused add left its record behind";
  EXPECT_EQ(read_file_text(index_path)[kDamaged], 'Y');
  index = read_file_text(index_path);
  put_be32(index, kCapacity, 50);
  write_file_text(index_path, index);
  ASSERT_EQ(tvadm({"rebuild"}, kIndex).status, 0);
  EXPECT_EQ(found().size(), static_cast<size_t>(30 + added));
  EXPECT_EQ(tvadm({"check"}, kIndex).status, 0);
  EXPECT_EQ(tvadm({"check"}, kPays).status, 0);
}

TEST_F(IntegrityTest, HeaderNumbersFarBeyondTheFileDriveNoLongWalkAndNoGrowth) {
  const std::string good_index = read_file_text(index_path);
  const std::string good_data = read_file_text(data_path);
  auto timed = [&](const std::vector<std::string>& args, int file, const std::string& input = "") {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = tvadm(args, file, input);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << args[0];
    return r;
  };

  // An index whose capacity reaches two billion nodes past a 3 KB file,
  // beyond what a 32-bit position reaches.
  std::string index = good_index;
  put_be32(index, kCapacity, 0x7FFFFFFF);
  write_file_text(index_path, index);
  ProcessResult check = timed({"check"}, kIndex);
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has(check, "the file holds " + std::to_string(be32(good_index, kCapacity)) + " nodes, capacity is 2147483647")) << check.output;
  // The run time's node search stops at the end of the file: a station's
  // additions and deletions go on (and find a free node when they split).
  put_be32(index, kNextFree, 1000);
  write_file_text(index_path, index);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(timed({"add"}, kPays, "{\"1301\": 1}\n").status, 0);
  EXPECT_GT(be32(read_file_text(index_path), kCount), be32(good_index, kCount)) << "no split took a node";
  ProcessResult rebuilt = timed({"rebuild"}, kIndex);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.output;
  EXPECT_TRUE(has(rebuilt, "capacity 2147483647 lowered to the " + std::to_string(be32(good_index, kCapacity)) + " nodes the file holds")) << rebuilt.output;
  EXPECT_EQ(read_file_text(index_path).size(), good_index.size()) << "the rebuild grew the file";
  EXPECT_EQ(timed({"check"}, kIndex).status, 0);

  // A data file whose next search starts beyond the reach of a 32-bit
  // position, under a capacity of two billion: the add wraps to record 1.
  std::string data = read_file_text(data_path);
  put_be32(data, kCapacity, 0x7FFFFFFF);
  put_be32(data, kNextFree, 0x10000000);
  write_file_text(data_path, data);
  ProcessResult add = timed({"add"}, kPays, "{\"1301\": 2}\n");
  EXPECT_EQ(add.status, 0) << add.output;
  EXPECT_EQ(add.output, "39\n");
  ProcessResult data_check = timed({"check"}, kPays);
  EXPECT_TRUE(has(data_check, "the file holds 50 records, capacity is 2147483647")) << data_check.output;
  EXPECT_EQ(read_file_text(data_path).size(), good_data.size());
}

TEST_F(IntegrityTest, DateTextsAreAcceptedForJFieldsInAddAndPut) {
  ProcessResult added = tvadm({"add"}, kPays, "{\"1301\": \"06/15/95\", \"1302\": \"D1\"}\n{\"1301\": \"01.02.05\"}\n");
  ASSERT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output, "31\n32\n");
  auto date_of = [&](int record) {
    ProcessResult r = tvadm({"get", "--record", std::to_string(record)});
    return json::parse(r.output, nullptr, false).value("1301", -1);
  };
  EXPECT_EQ(date_of(31), date_to_days("06/15/95"));
  EXPECT_EQ(date_of(32), date_to_days("01.02.05"));
  EXPECT_GT(date_of(32), date_of(31));
  ASSERT_EQ(tvadm({"put", "--record", "31"}, kPays, "{\"1301\": \"12/31/99\"}").status, 0);
  EXPECT_EQ(date_of(31), date_to_days("12/31/99"));
  ASSERT_EQ(tvadm({"put", "--record", "31"}, kPays, "{\"1301\": \"00/00/00\"}").status, 0);
  EXPECT_EQ(date_of(31), 0);
  for (const char* bad : {"02/30/95", "13/01/95", "6/15/95", "06-15-95", "06/15.95", "tomorrow"}) {
    SCOPED_TRACE(bad);
    ProcessResult r = tvadm({"add"}, kPays, std::string("{\"1301\": \"") + bad + "\"}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "needs a day number or a date MM/DD/YY")) << r.output;
  }
  EXPECT_EQ(tvadm({"check"}, kIndex).status, 0);
}

// The tool run as an ordinary user where the tests run as root, so that
// permissions count.
std::vector<std::string> as_user(std::vector<std::string> args) {
  if (geteuid() != 0) return args;
  args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return args;
}

ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessSetup setup;
  setup.argv = argv;
  setup.cwd = cwd;
  return run_process(setup);
}

TEST_F(IntegrityTest, TheToolsOwnErrorsSayWhatIsWrong) {
  const std::vector<std::string> pays = {"--app", "TVPR", "--company", "01", "--file", "13"};
  auto get = [&](const std::string& verb, const std::string& install, bool user) {
    std::vector<std::string> argv = {TV_ADM_PATH, verb, "--record", "1", "--install", install};
    argv.insert(argv.end(), pays.begin(), pays.end());
    ProcessSetup setup;
    setup.argv = user ? as_user(argv) : argv;
    setup.cwd = "/";
    return run_process(setup);
  };
  chmod(dir.c_str(), 0755);
  chmod((dir + "/..").c_str(), 0755);
  struct Case {
    const char* name;
    const char* verb;  // get only reads; delete writes
    std::string install;
    bool user;
    const char* says;
  };
  const Case cases[] = {
      {"missing", "get", dir + "/nothing", false, "no such directory"},
      {"a file", "get", data_path, false, "not a directory"},
      {"not writable", "delete", dir, true, "not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run as its owner, the directory itself is made read-only.
    if (c.user && geteuid() != 0) chmod(dir.c_str(), 0555);
    ProcessResult r = get(c.verb, c.install, c.user);
    chmod(dir.c_str(), 0755);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, std::string("tvadm ") + c.verb + ": --install ")) << r.output;
    EXPECT_TRUE(has(r, c.says)) << r.output;
  }

  // Writable for the user, the data file not readable by it.
  for (const std::string& d : {dir, dir + "/data", dir + "/work"}) chmod(d.c_str(), 0777);
  for (const std::string& f : list_dir(dir)) chmod((dir + "/" + f).c_str(), 0666);
  for (const std::string& f : list_dir(dir + "/data")) chmod((dir + "/data/" + f).c_str(), 0666);
  chmod(data_path.c_str(), 0);
  ProcessResult denied = get("get", dir, true);
  EXPECT_EQ(denied.status, 1);
  EXPECT_TRUE(has(denied, "cannot open TVPR0113.DAT (" + data_path + "): permission denied")) << denied.output;
  chmod(data_path.c_str(), 0666);

  // A write cut short by the file-size limit names the file and the limit.
  const std::string limit = std::to_string(32 * record_length + 10);
  std::vector<std::string> add = {"/usr/bin/prlimit", "--fsize=" + limit, TV_ADM_PATH, "add", "--install", dir};
  add.insert(add.end(), pays.begin(), pays.end());
  ProcessSetup limited;
  limited.argv = add;
  limited.cwd = dir;
  limited.input = "{\"1301\": 1}\n{\"1301\": 2}\n";
  const std::string data = read_file_text(data_path);
  ProcessResult cut = run_process(limited);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.output.substr(0, 3), "31\n") << cut.output;
  EXPECT_TRUE(has(cut, "TVPR0113.DAT has reached the file-size limit of " + limit + " bytes")) << cut.output;
  EXPECT_FALSE(has(cut, "beyond the end of the file")) << cut.output;
  const std::string after = read_file_text(data_path);
  EXPECT_EQ(after.substr(32 * record_length, record_length), data.substr(32 * record_length, record_length))
      << "the record the cut write began is free as it was";
  EXPECT_EQ(tvadm({"check"}, kIndex).status, 0);
  // A rewrite or a deletion cut short leaves the record as it was.
  struct Cut {
    std::string command;
    int record;
    std::string input;
  };
  for (const Cut& c : {Cut{"put", 20, "{\"1303\": 5.0}"}, Cut{"delete", 25, ""}}) {
    SCOPED_TRACE(c.command);
    const std::string at = std::to_string(static_cast<size_t>(c.record) * record_length + 3);
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=" + at, TV_ADM_PATH, c.command, "--record",
                                     std::to_string(c.record), "--install", dir};
    argv.insert(argv.end(), pays.begin(), pays.end());
    ProcessSetup one;
    one.argv = argv;
    one.cwd = dir;
    one.input = c.input;
    const std::string was = read_file_text(data_path);
    ProcessResult r = run_process(one);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "has reached the file-size limit of " + at + " bytes")) << r.output;
    EXPECT_EQ(read_file_text(data_path), was);
  }
  EXPECT_EQ(tvadm({"check"}, kIndex).status, 0);

  // The dictionary itself missing.
  ASSERT_EQ(std::rename((dir + "/TVPR01FR.DAT").c_str(), (dir + "/SAVED.DAT").c_str()), 0);
  for (const char* command : {"get", "check"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> argv = {TV_ADM_PATH, command, "--record", "1", "--install", dir};
    if (std::string(command) == "check") argv.erase(argv.begin() + 2, argv.begin() + 4);
    argv.insert(argv.end(), pays.begin(), pays.end());
    ProcessResult r = run(argv, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "there is no dictionary " + dir + "/TVPR01FR.DAT")) << r.output;
  }
  ASSERT_EQ(std::rename((dir + "/SAVED.DAT").c_str(), (dir + "/TVPR01FR.DAT").c_str()), 0);

  // A build under a file-size limit says which file and why, and leaves
  // nothing behind.
  const std::string parent = make_temp_dir("limited-build");
  ProcessResult build = run({"/usr/bin/prlimit", "--fsize=3000", TV_ADM_PATH, "build",
                             std::string(TV_SOURCE_DIR) + "/tests/install", parent + "/inst"},
                            parent);
  EXPECT_EQ(build.status, 1) << build.output;
  EXPECT_TRUE(has(build, "cannot write ")) << build.output;
  EXPECT_TRUE(has(build, "the file-size limit is reached")) << build.output;
  EXPECT_TRUE(list_dir(parent).empty()) << list_dir(parent).size() << " entries left behind";
}

}  // namespace
