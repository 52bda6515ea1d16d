// The module as a user starts it: hand-over to the launcher, load errors and
// their fall-backs, and refused environments.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/process.h"
#include "tests/vterm_harness.h"

namespace {

// A launcher that writes down how it was called.
const char* kRecordingLauncher = "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$0\" \"$1\" \"$2\" > launched.txt\n";

// Starts the module's own executable with cwd as its working directory and gives back what
// run_process collected. The executable is always argv[0], so args holds only what a user would
// type after it. The environment is taken by value and moved on, so a caller's map is left as it
// was.
ProcessResult run_module(const std::string& cwd, const std::vector<std::string>& args,
                         std::map<std::string, std::string> env = {}, const std::string& input = "") {
  ProcessSetup setup;
  setup.argv.push_back(TV_EXE_PATH);
  for (const auto& a : args) setup.argv.push_back(a);
  setup.env = std::move(env);
  setup.cwd = cwd;
  setup.input = input;
  return run_process(setup);
}

}  // namespace

TEST(ModuleStart, HandsOverToTheLauncherForProgramsOfOtherModules) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // "$1|$2" as the launcher saw them
  };
  // The EXE handed over is not just the program's name with another ending: TVPR1002.OVR goes with
  // TVPR0202.EXE, while TVMAX.OVR keeps its own name.
  const Case cases[] = {
      {{"TBUT0202.OVR"}, "TBUT0002.EXE|TBUT0202.OVR"},
      {{"TVPR1002.OVR"}, "TVPR0202.EXE|TVPR1002.OVR"},
      {{"TVMAX.OVR"}, "TVMAX.EXE|TVMAX.OVR"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so a launched.txt from the case before cannot pass for this
    // one's.
    std::string dir = make_temp_dir("launch");
    write_file_text(dir + "/TVMAXC.EXE", kRecordingLauncher, true);
    ProcessResult r = run_module(dir, c.args);
    std::string launched = read_file_text(dir + "/launched.txt");
    ASSERT_FALSE(launched.empty()) << r.output;
    // The script records $0 as it was called, which may carry a directory, so only the end of the
    // name and the bar after it are looked for.
    EXPECT_NE(launched.find("TVMAXC.EXE|"), std::string::npos) << launched;
    // The bar in front and the newline behind pin both arguments whole: for the last case the line
    // must end in "|TVMAX.EXE|TVMAX.OVR".
    EXPECT_NE(launched.find("|" + c.expected + "\n"), std::string::npos) << launched;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ModuleStart, LauncherIsFoundUnderAprogsWhenNotInTheCurrentDirectory) {
  std::string dir = make_temp_dir("cwd");
  std::string progs = make_temp_dir("progs");
  // This launcher writes next to itself, through dirname of $0, and not into the working
  // directory, so a record in progs shows that the copy there was the one run.
  write_file_text(progs + "/TVMAXC.EXE", "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > \"$(dirname \"$0\")/launched.txt\"\n",
                  true);
  ProcessResult r = run_module(dir, {"TBUT0202.OVR"}, {{"APROGS", progs + "/"}});
  EXPECT_EQ(read_file_text(progs + "/launched.txt"), "TBUT0002.EXE|TBUT0202.OVR\n") << r.output;
}

TEST(ModuleStart, UnknownProgramFallsBackToTheMainSystemThenEnds) {
  std::string dir = make_temp_dir("noprog");
  // The "x" is the key that the "Touch any key" prompt waits for between the two load errors.
  ProcessResult r = run_module(dir, {"TVPR9902.OVR"}, {}, "x");
  EXPECT_EQ(r.status, 1) << "the main system could not be started either";
  const std::string& out = r.output;
  size_t first = out.find("Error in loading overlay -TVPR9902.OVR, code: x'0001' errno:");
  size_t touch = out.find("Touch any key to continue:");
  size_t main_sys = out.find("Error in loading overlay -TVMAX.OVR, code: x'0001' errno:");
  size_t status = out.find(" status -1.");
  // These must be fatal and come before the order checks: npos is the largest size_t, so a missing
  // status text would otherwise count as coming after main_sys.
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(touch, std::string::npos) << out;
  ASSERT_NE(main_sys, std::string::npos) << out;
  ASSERT_NE(status, std::string::npos) << out;
  EXPECT_LT(first, touch);
  EXPECT_LT(touch, main_sys);
  EXPECT_LT(main_sys, status);
}

TEST(ModuleStart, ExitStatusTellsHowTheModuleEnded) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string launcher;  // TVMAXC.EXE's script, "" for none
    std::map<std::string, std::string> env;
    int status;
    std::string says;  // in the output
  };
  const std::string dir = make_temp_dir("status");
  const Case cases[] = {
      {"handed over, the launcher ends well", {"TBUT0202.OVR"}, "#!/bin/sh\nexit 0\n", {}, 0, ""},
      {"handed over, the launcher fails", {"TBUT0202.OVR"}, "#!/bin/sh\nexit 5\n", {}, 5, ""},
      {"no launcher at all", {"TBUT0202.OVR"}, "", {}, 1, "Error in loading overlay -TVMAX.OVR"},
      {"AUSER unusable", {"TVPR1502.OVR"}, "", {{"AUSER", dir + "/none/"}}, 1,
       "Invalid Environment Variable \"AUSER\"."},
      {"APROGS longer than a directory prefix may be", {"TVPR1502.OVR"}, "", {{"APROGS", "/" + std::string(80, 'a') + "/"}},
       1, "Invalid Environment Variable \"APROGS\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, or a launcher written for an earlier case would still be
    // there for "no launcher at all".
    const std::string cwd = make_temp_dir("status");
    if (!c.launcher.empty()) {
      ASSERT_TRUE(write_file_text(cwd + "/TVMAXC.EXE", c.launcher, true));
    }
    ProcessResult r = run_module(cwd, c.args, c.env, "xxxx");
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST(ModuleStart, WithoutAProgramSaysHowToStartOnStandardErrorAndEndsWith2) {
  const std::string dir = make_temp_dir("usage");
  write_file_text(dir + "/TVMAXC.EXE", kRecordingLauncher, true);
  const std::vector<std::string> cases[] = {{}, {"-h"}, {"--help"}, {"-"}, {""}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "no argument" : "\"" + args[0] + "\"");
    // Built by hand because run_module does not set separate_error, and the checks below need
    // standard output and standard error apart.
    ProcessSetup setup;
    setup.argv = {TV_EXE_PATH};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.cwd = dir;
    setup.separate_error = true;
    ProcessResult r = run_process(setup);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.error.find("usage: "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("TVPR1502.OVR"), std::string::npos) << r.error;
    EXPECT_EQ(r.output, "") << "the terminal is not touched";
    // The recording launcher is put in place only for this check: had it been run, it would have
    // left launched.txt.
    EXPECT_FALSE(file_exists(dir + "/launched.txt")) << "nothing is started";
  }
}

TEST(ModuleStart, UnusableEnvironmentDirectoryEndsTheProcess) {
  std::string dir = make_temp_dir("env");
  write_file_text(dir + "/plainfile", "x");
  // Two ways to be unusable: a directory that is not there, and a path that goes on below a plain
  // file.
  const std::string bad_dirs[] = {dir + "/missing/", dir + "/plainfile/"};
  for (const auto& bad : bad_dirs) {
    // One variable is set at a time, so the name in the message can only come from the one under
    // test.
    for (const char* var : {"AUSER", "APROGS", "AFILES"}) {
      ProcessResult r = run_module(dir, {"TVPR1502.OVR"}, {{var, bad}});
      EXPECT_EQ(r.status, 1) << var;
      std::string expected = std::string("\r\n\r\nInvalid Environment Variable \"") + var +
                             "\".\r\nPlease correct and re-try.\r\nExiting to Operating System.\r\n";
      EXPECT_NE(r.output.find(expected), std::string::npos) << var << ": " << r.output;
    }
  }
  // Looked at once, after all six runs (two bad paths by three variables), since they share this
  // directory.
  for (const auto& name : list_dir(dir)) EXPECT_EQ(name.find("Q2YXTF"), std::string::npos) << name;
}

TEST(ModuleStart, UsableDirectoriesLeaveNoTestFileBehind) {
  std::string dir = make_temp_dir("okenv");
  std::string user = make_temp_dir("user");
  ProcessResult r = run_module(dir, {"TVPR9902.OVR"}, {{"AUSER", user + "/"}, {"TERMNO", "3"}}, "x");
  EXPECT_EQ(r.status, 1) << "no main system to fall back on";
  EXPECT_EQ(r.output.find("Invalid Environment"), std::string::npos) << r.output;
  EXPECT_TRUE(list_dir(user).empty());
  EXPECT_TRUE(list_dir(dir).empty());
}

// A station's terminal as a fresh pseudo-terminal starts, for comparing.
static bool fresh_terminal_modes(struct termios* t) {
  int master = -1, slave = -1;
  // With no termios passed in, the pair starts with the system's default modes, which serve as the
  // baseline.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  bool ok = tcgetattr(slave, t) == 0;
  close(slave);
  close(master);
  return ok;
}

// Compares the flag words and the control characters one by one, as a memcmp of the whole struct
// would also take in padding and members that do not matter here.
static bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(ModuleStart, TerminationSignalEndsThroughTheExitPathAndRestoresTheTerminal) {
  struct termios before = {};
  ASSERT_TRUE(fresh_terminal_modes(&before));
  std::string dir = make_temp_dir("sigterm");
  VtermSession term;
  // An unknown program is used because its load error stops at a prompt, which holds the process
  // at a known point for the signal.
  ASSERT_TRUE(term.start({TV_EXE_PATH, "TVPR9902.OVR"}, {}, dir));
  ASSERT_TRUE(term.wait_for_text("Touch any key to continue:"));
  struct termios waiting = {};
  // On Linux the master side reports the modes that the program set on its own side, so they can
  // be read from here, even after the program has ended.
  ASSERT_EQ(tcgetattr(term.master_fd(), &waiting), 0);
  // Shows that the modes really were changed; without this the comparison at the end could hold
  // for a program that never touched them.
  EXPECT_EQ(waiting.c_lflag & ICANON, 0u) << "the key wait reads the keyboard raw";

  // kill takes 0 as the caller's whole process group and -1 as every process it may signal, so a
  // pid that is not positive must stop the test here.
  ASSERT_GT(term.pid(), 0);
  kill(term.pid(), SIGTERM);
  EXPECT_EQ(term.wait_exit(), 255);
  // Lets the last output arrive before it is searched, as the process may end before all it wrote
  // has been read.
  term.settle(50, 500);
  EXPECT_NE(term.output().find("SIGNAL 15 CAUGHT!"), std::string::npos) << term.output();
  struct termios after = {};
  ASSERT_EQ(tcgetattr(term.master_fd(), &after), 0);
  EXPECT_TRUE(same_modes(before, after)) << std::hex << "lflag before " << before.c_lflag << " after "
                                         << after.c_lflag;
}
