// The command line every tvadm command shares: numbers through one parser
// with ranges, the common options a command takes, and its help.
#include "tools/cli.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvadm {
namespace {

TEST(ParseNumber, TakesPlainDecimalDigitsWithinTheRangeOnly) {
  struct Case {
    const char* text;
    int64_t low, high;
    std::optional<int64_t> expected;
  };
  // Besides the ends of each range, the rows cover text that from_chars would accept in part:
  // "5x", "0x10" and "1e3" begin with a digit and fail only because the whole text must be used.
  // "007" shows that leading zeros are allowed and do not mean octal.
  const Case cases[] = {
      {"1", 1, 99, 1},
      {"99", 1, 99, 99},
      {"007", 1, 99, 7},
      {"0", 1, 99, std::nullopt},
      {"100", 1, 99, std::nullopt},
      {"-1", -1, 1, -1},
      {"-1", 0, 10, std::nullopt},   // no sign where the range has no negatives
      {"-0", 0, 10, std::nullopt},
      {"+5", 0, 10, std::nullopt},
      {"", 0, 10, std::nullopt},
      {" 5", 0, 10, std::nullopt},
      {"5 ", 0, 10, std::nullopt},
      {"5x", 0, 10, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"65535", 1, 65535, 65535},
      {"65536", 1, 65535, std::nullopt},
      {"9223372036854775807", 1, INT64_MAX, INT64_MAX},
      {"9223372036854775808", 1, INT64_MAX, std::nullopt},  // beyond every type
      {"99999999999999999999999", 1, 65535, std::nullopt},
      {"-9223372036854775808", INT64_MIN, 0, INT64_MIN},
      {"-99999999999999999999999", INT64_MIN, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(std::string("\"") + c.text + "\" in " + std::to_string(c.low) + ".." + std::to_string(c.high));
    EXPECT_EQ(parse_number(c.text, c.low, c.high), c.expected);
  }
}

// A command of the test's own, taking the common options of calc.
Command company_command() {
  // The common bits leave out COMMON_FILE, which is what makes --file and --app unknown here. run
  // may be null because these tests only parse and print help.
  return Command{"try",  "Try things.", "[--count K]", "", {{"count", true, "K: how many"}, {"flag", false, "a flag"}},
                 nullptr, COMMON_INSTALL | COMMON_COMPANY};
}

// Takes the words by value, as parse_args wants writable char pointers and the strings must live
// through the call. Args holds copies, so the result may outlive them. Parsing starts at 0: the
// words hold no program or command name.
std::optional<Args> parsed(const Command& cmd, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return parse_args(cmd, static_cast<int>(argv.size()), argv.data(), 0);
}

TEST(ParseArgs, TakesOnlyTheCommonOptionsTheCommandTakesAndHelpAsMinusH) {
  const Command cmd = company_command();
  testing::internal::CaptureStderr();
  // Each of the four lines breaks a different rule or option, and each must give nullopt; their
  // messages gather in one capture, searched afterwards.
  EXPECT_FALSE(parsed(cmd, {"--file", "3"})) << "--file is not an option of this command";
  EXPECT_FALSE(parsed(cmd, {"--app", "TVPR"}));
  EXPECT_FALSE(parsed(cmd, {"--flag=1"}));
  EXPECT_FALSE(parsed(cmd, {"--count"}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("tvadm try: unknown option --file (see tvadm try --help)"), std::string::npos) << said;
  EXPECT_NE(said.find("option --count needs a value"), std::string::npos) << said;

  // Mixes both ways of giving a value, "--company 01" and "--count=3", with -h between them, which
  // must take no word for itself.
  auto args = parsed(cmd, {"--company", "01", "--install", "/x", "-h", "--count=3"});
  ASSERT_TRUE(args);
  EXPECT_TRUE(args->has("help"));
  EXPECT_EQ(args->get("company"), "01");
  EXPECT_EQ(args->get("count"), "3");
  EXPECT_TRUE(args->positional.empty());
}

TEST(NumberOption, GivesTheFallbackOrTheNumberOrSaysWhatIsWrong) {
  const Command cmd = company_command();
  testing::internal::CaptureStderr();
  // The four calls go through the outcomes in turn: fallback used, number at the upper end
  // accepted, number one above it refused, and option missing without a fallback. Only the last
  // two print a message.
  EXPECT_EQ(number_option("try", *parsed(cmd, {}), "count", 1, 10, 4), 4);
  EXPECT_EQ(number_option("try", *parsed(cmd, {"--count", "10"}), "count", 1, 10), 10);
  EXPECT_EQ(number_option("try", *parsed(cmd, {"--count", "11"}), "count", 1, 10), std::nullopt);
  // INT64_MAX as the upper end makes the message say "from 1 up" instead of printing the limit.
  EXPECT_EQ(number_option("try", *parsed(cmd, {}), "count", 1, INT64_MAX), std::nullopt);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("tvadm try: --count N: \"11\" is not a number from 1 to 10 (see tvadm try --help)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("give --count N (a number from 1 up)"), std::string::npos) << said;
}

TEST(CommandHelp, ListsTheOptionsTheCommandTakesInAlignedColumns) {
  testing::internal::CaptureStdout();
  print_command_help(company_command());
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_NE(help.find("usage: tvadm try [--count K]"), std::string::npos) << help;
  // The command's own options stand first, then the common ones in table order. "--install DIR",
  // 13 characters, sets the width of the left column.
  const char* expected =
      "options:\n"
      "  --count K      how many\n"
      "  --flag         a flag\n"
      "  --install DIR  the installation (sets AUSER and AFILES to DIR/)\n"
      "  --company CC   company code of the file (2 characters)\n"
      "  --help         show this help (also -h)\n";
  EXPECT_NE(help.find(expected), std::string::npos) << help;
  EXPECT_EQ(help.find("--file"), std::string::npos) << help;
  EXPECT_EQ(help.find("--app"), std::string::npos) << help;

  // With no options of its own and no common bits only --help is left, so the column shrinks to
  // its 6 characters and the line about AUSER and AFILES goes too.
  Command bare = company_command();
  bare.options.clear();
  bare.common = 0;
  testing::internal::CaptureStdout();
  print_command_help(bare);
  const std::string bare_help = testing::internal::GetCapturedStdout();
  EXPECT_NE(bare_help.find("options:\n  --help  show this help (also -h)\n"), std::string::npos) << bare_help;
  EXPECT_EQ(bare_help.find("--install"), std::string::npos) << bare_help;
}

}  // namespace
}  // namespace tvadm
