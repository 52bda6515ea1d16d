// The tests' reset: the process's state as a run finds it at its start, and
// each installed layer's reset called.
#include "runtime/reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"

namespace {

// State a run leaves behind: another system, station and program, a loaded
// station, a standing message, a noted failure, a chain under way.
void leave_a_run_behind() {
  startup_done = 1;
  runtime_initialised = 1;
  os_type = OS_NETWARE;
  station_number = 7;
  max_printer = 3;
  exit_after_failure = true;
  message_line_flag = 1;
  std::memset(station_config.bytes, 'x', sizeof station_config.bytes);
  station_config_loaded = 1;
  std::memset(&program_block, 'x', sizeof program_block);
  program_block.reentry_depth = 2;
}

TEST(RuntimeResetTest, EitherStartLeavesTheStateOfAProcessStart) {
  const struct {
    RuntimeStart start;
    int16_t started;
  } cases[] = {{RuntimeStart::kFresh, 0}, {RuntimeStart::kStarted, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    leave_a_run_behind();
    runtime_reset(c.start);
    EXPECT_EQ(startup_done, c.started);
    EXPECT_EQ(runtime_initialised, c.started);
    EXPECT_EQ(os_type, OS_DOS);
    EXPECT_EQ(station_number, 0);
    EXPECT_EQ(max_printer, 5);
    EXPECT_FALSE(exit_after_failure);
    EXPECT_EQ(message_line_flag, 0);
    EXPECT_EQ(station_config_loaded, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(station_config.bytes), sizeof station_config.bytes),
              std::string(sizeof station_config.bytes, '\0'));
    EXPECT_STREQ(program_block.app_id, "TVPR");
    EXPECT_STREQ(program_block.company, "01");
    EXPECT_STREQ(program_block.version, "02.04");
    EXPECT_EQ(program_block.program_number, 15);
    // Nothing of the last run's program: no title, no chain, no re-entry.
    EXPECT_EQ(std::string(program_block.title, sizeof program_block.title),
              std::string(sizeof program_block.title, '\0'));
    EXPECT_EQ(std::string(program_block.next_program, sizeof program_block.next_program),
              std::string(sizeof program_block.next_program, '\0'));
    EXPECT_EQ(program_block.reentry_depth, 0);
  }
}

std::string layers_reset;

TEST(RuntimeResetTest, EveryLayersResetIsCalledOnceFromTheBottomUp) {
  rt_hooks.reset_services = [] { layers_reset += "services "; };
  rt_hooks.reset_records = [] { layers_reset += "records "; };
  rt_hooks.reset_screen = [] { layers_reset += "screen "; };
  rt_hooks.reset_dialogs = [] { layers_reset += "dialogs "; };
  layers_reset.clear();
  runtime_reset();
  hooks_reset();
  EXPECT_EQ(layers_reset, "services records screen dialogs ");
}

}  // namespace
