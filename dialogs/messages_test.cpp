// The reporting path and its prompts on a colour-video station of the fake
// platform, against message files written byte by byte from the layout.
#include "dialogs/messages.h"

#include "dialogs/testsupport_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/device.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/testsupport_help.h"
#include "screen/testsupport_screen_runtime.h"
#include "screen/text_window.h"
#include "screen/window.h"
#include "services/heap.h"

namespace {

TEST_F(MessagesTest, NothingIsShownForMessageZeroOrWhileAMessageStands) {
  use_video();
  write_messages({{7, 'E', ' ', 1, "Access denied."}}, 10);
  EXPECT_EQ(report_error(50, 0, "X"), 0);
  message_line_flag = 1;
  EXPECT_EQ(report_error(50, 7, "X"), 7);
  EXPECT_EQ(row(23), "");

  message_line_flag = 0;
  EXPECT_EQ(report_error(50, 7, "X"), 7);
  EXPECT_EQ(row(23), "TVPR15:02.04:50/7E-Access denied.");
  EXPECT_EQ(attr(23, 0), 0x4F);  // ATTR_ERROR
  EXPECT_EQ(message_line_flag, 1);
  // The next report before the operator moves on is dropped.
  EXPECT_EQ(report_error(51, 7, "X"), 7);
  EXPECT_EQ(row(23), "TVPR15:02.04:50/7E-Access denied.");
}

TEST_F(MessagesTest, BeforeTheScreenIsSetUpTheMessageGoesToTheConsoleAndWaits) {
  write_messages({{7, 'E', 'W', 2, "Access denied to %s."}}, 10);
  fake.feed_keys("k");
  EXPECT_EQ(report_error(50, 7, "UTCONFIG.DAT"), 7);
  // Even a window message: the wording as stored, on one line.
  EXPECT_EQ(fake.console(), "\r\n\aTVPR15:02.04:50/7E-" + std::string("Access denied to %s.") + std::string(38, ' ') +
                                "\r\nPress Press RTN To Continue:");
  EXPECT_EQ(message_line_flag, 1);
}

TEST_F(MessagesTest, WithoutItsRecordTheManualIsNamedAndReturnAwaited) {
  write_messages({{3, 'E', ' ', 1, "Path not found."}}, 5);
  struct Case {
    const char* what;
    int16_t msg_no;
    bool file;
    const char* line;
  };
  const Case cases[] = {
      {"beyond high_water", 6, true, "TVPR15:02.04:90/6-"},
      {"negative", -3, true, "TVPR15:02.04:90/-3-"},
      {"no message file", 3, false, "TVPR15:02.04:90/3-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    if (!c.file) std::filesystem::remove(dir + "UTMESSAG.DAT");
    fake.feed_keys("\x1bOP\r");  // help does not answer the wait
    EXPECT_EQ(report_error(90, c.msg_no, "X"), c.msg_no);
    // What the terminal was shown while the wait read its keys.
    const std::string shown = fake.video_output();
    EXPECT_NE(shown.find(std::string(c.line) + "Please refer to manual for error description."), std::string::npos)
        << shown;
    // The prompt, and the key read just after it (row 22, column 29).
    EXPECT_NE(shown.find("Continue:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[23;30H"), std::string::npos) << shown;
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(message_line_flag, 0);
  }
}

TEST_F(MessagesTest, WindowLinesFollowTheChainUpToTheLineCount) {
  use_video();
  // Chains: 20 -> 21 -> 22; 30 -> 99 (beyond the file); 40 with line count 0.
  write_messages({{20, 'E', 'W', 2, "First %s", 21},
                  {21, 'E', ' ', 0, "Second %s", 22},
                  {22, 'E', ' ', 0, "Third", 0},
                  {30, 'W', 'W', 3, "Only", 99},
                  {40, 'E', 'W', 0, "Single %s."}},
                 50);
  struct Case {
    int16_t msg_no;
    std::vector<std::string> lines;  // the window's text lines
  };
  const Case cases[] = {{20, {"First A", "Second A"}}, {30, {"Only", "", ""}}, {40, {"Single A."}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg_no);
    restart();
    const int lines = static_cast<int>(c.lines.size());
    const int top = 10 - (lines + 3) / 2;
    // Keys typed ahead are discarded: the window then waits, and the empty
    // keyboard ends the process with the window on the screen.
    fake.feed_keys("zz");
    EXPECT_THROW(report_error(70, c.msg_no, "A"), FakeExit);
    for (int k = 0; k < lines; ++k) {
      std::string want = "|" + c.lines[k] + std::string(60 - c.lines[k].size(), ' ') + "|";
      EXPECT_EQ(row(top + 1 + k).substr(9), want) << screen();
    }
    EXPECT_EQ(row(top + 1 + lines).substr(9), "|" + std::string(60, '=') + "|");
    char footer[80];
    std::snprintf(footer, sizeof footer, "|Message Number: 70/%3d%c:   Program:TVPR15:    Version:02.04:|", c.msg_no,
                  c.msg_no == 30 ? 'W' : 'E');
    EXPECT_EQ(row(top + 2 + lines).substr(9), footer);
    EXPECT_EQ(row(top + 3 + lines).substr(10, 60), std::string(33, ' ') + "Touch any key to continue: ");
    EXPECT_EQ(attr(top + 1, 10), 0x4F);
  }
}

TEST_F(MessagesTest, TheYesNoAnswerMessageComesFromTheCacheWithoutTheFile) {
  use_video();
  write_messages({{62, 'W', 'W', 3, "Please answer Y or N.", 7}, {7, 'E', ' ', 1, "Access denied."}}, 62);
  message_cache_load();
  std::filesystem::remove(dir + "UTMESSAG.DAT");
  // One line on row 23 (the cached copy keeps only severity and wording),
  // and no wait for return.
  EXPECT_EQ(report_error(44, 62, ""), 62);
  EXPECT_EQ(row(23), "TVPR15:02.04:44/62W-Please answer Y or N.");
  EXPECT_EQ(row(22), "");
  // Another message needs the file, which is gone.
  message_line_flag = 0;
  fake.feed_keys("\r");
  EXPECT_EQ(report_error(44, 7, ""), 7);
  EXPECT_NE(fake.video_output().find("44/7-Please refer to manual"), std::string::npos);
}

TEST_F(MessagesTest, RuntimeResetForgetsTheCachedMessages) {
  use_video();
  write_messages({{62, 'W', 'W', 3, "Please answer Y or N.", 7}}, 62);
  message_cache_load();
  ASSERT_EQ(message_cache_loaded, 1);
  ASSERT_TRUE(std::any_of(std::begin(message_cache), std::end(message_cache),
                          [](const MessageCacheSlot& slot) { return slot.record == 62; }));
  runtime_reset();
  EXPECT_EQ(message_cache_loaded, 0);
  EXPECT_TRUE(std::all_of(std::begin(message_cache), std::end(message_cache),
                          [](const MessageCacheSlot& slot) { return slot.record == 0; }));
}

TEST_F(MessagesTest, WithoutHeapForTheWindowTheMessageTakesRow23) {
  use_video();
  write_messages({{20, 'E', 'W', 2, "First %s"}}, 30);
  for (uint16_t size = 4096; size > 0; size = static_cast<uint16_t>(size / 2)) {
    while (mem_alloc(size) != nullptr) {
    }
  }
  EXPECT_EQ(report_error(70, 20, "A"), 20);
  EXPECT_EQ(row(23), "TVPR15:02.04:70/20E-First %s");
}

TEST_F(MessagesTest, AFatalMessageEndsTheProcessAfterItIsShown) {
  use_video();
  write_messages({{9, 'F', ' ', 1, "Invalid drive."}}, 9);
  fake.feed_keys("");
  try {
    report_error(12, 9, "");
    ADD_FAILURE() << "returned";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(row(23), "TVPR15:02.04:12/9F-Invalid drive.");
}

// ---- The text window -----------------------------------------------------------------

TEST_F(MessagesTest, AFooterStaysOnEveryPageOfSixteenLines) {
  use_video();
  // 20 body lines and a message footer: 16 visible, the window at row 1.
  std::vector<char> lines(22 * TEXT_LINE_SIZE, '\0');
  for (int k = 0; k < 20; ++k) std::snprintf(lines.data() + k * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "Body %02d", k + 1);
  std::snprintf(lines.data() + 20 * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "%s", "----");
  std::snprintf(lines.data() + 21 * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "%s", "Message Number: 1");
  // Down twice (the second keeps the last page), then the end of the keys.
  fake.feed_keys("\x1b[B\x1b[B");
  EXPECT_THROW(show_text_window(-22, ATTR_WINDOW, lines.data()), FakeExit);
  EXPECT_EQ(row(2).substr(10, 7), "Body 17");
  EXPECT_EQ(row(5).substr(10, 7), "Body 20");
  EXPECT_EQ(row(6).substr(9), "|" + std::string(60, ' ') + "|");
  EXPECT_EQ(row(18).substr(10, 4), "----");
  EXPECT_EQ(row(19).substr(10, 17), "Message Number: 1");
  EXPECT_EQ(row(20).substr(10, 25), "Up/Dn Arrows to see more.");
  // A negative count offers no help key. (The end of the process wrote its
  // notice over the start of the row.)
  EXPECT_EQ(row(21).substr(18), std::string(52, '=') + "+");
}

TEST_F(MessagesTest, AShortTextNeitherPagesNorTakesTheArrows) {
  use_video();
  std::vector<char> lines(3 * TEXT_LINE_SIZE, '\0');
  for (int k = 0; k < 3; ++k) std::snprintf(lines.data() + k * TEXT_LINE_SIZE, TEXT_LINE_SIZE, "Text %d", k + 1);
  // F1 is help (it does not close); Down closes a window that does not page.
  fake.feed_keys("\x1bOP\x1b[B");
  EXPECT_EQ(show_text_window(3, ATTR_WINDOW, lines.data()), 0);
  EXPECT_EQ(window_level, 0);
  fake.feed_keys("");
  EXPECT_THROW(show_text_window(3, ATTR_WINDOW, lines.data()), FakeExit);
  // Three rows at row 10 - 2 = 8, the prompt, and the help key on the border.
  EXPECT_EQ(row(9).substr(10, 6), "Text 1");
  EXPECT_EQ(row(11).substr(10, 6), "Text 3");
  EXPECT_EQ(row(12).substr(10, 60), std::string(33, ' ') + "Touch any key to continue: ");
  // (The end of the process wrote its notice over the start of the row.)
  EXPECT_EQ(row(13).substr(18), "tandard Keys" + std::string(40, '=') + "+");
}

TEST_F(MessagesTest, AOneLineTextIsBodyEvenWhenItBeginsWithMessage) {
  use_video();
  // The line before the text is not the caller's: it must not be shown.
  std::vector<char> lines(2 * TEXT_LINE_SIZE, '\0');
  std::snprintf(lines.data(), TEXT_LINE_SIZE, "%s", "NOT MINE");
  std::snprintf(lines.data() + TEXT_LINE_SIZE, TEXT_LINE_SIZE, "%s", "Message of one line");
  fake.feed_keys("x");
  EXPECT_EQ(show_text_window(-1, ATTR_WINDOW, lines.data() + TEXT_LINE_SIZE), 0);
  // The window (rows 9 to 12) put back what it covered; what it showed
  // went to the terminal.
  const std::string shown = fake.video_output();
  EXPECT_EQ(shown.find("NOT MINE"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Message of one line"), std::string::npos) << shown;
}

// ---- The prompts ---------------------------------------------------------------------

TEST_F(MessagesTest, YesOrNoInEitherCaseAndAnythingElseAsksAgain) {
  use_video();
  write_messages({{62, 'W', ' ', 1, "Please answer Y or N."}}, 62);
  message_cache_load();
  // bells: each report of the wrong answer rings once (leaving the field
  // lets the next one through), and so does a refused character.
  struct Case {
    const char* keys;
    int16_t answer;
    long bells;
  };
  const Case cases[] = {
      {"y\r", 1, 0},    {"N\r", 0, 0},    {"n\x1b[B", 0, 0},  // Down accepts too
      {"yq\r", 1, 1},   // one position: the second character is refused
      {"x\ry\r", 1, 1}, {"\rn\r", 0, 1},
      {"\ty\r", 1, 1},  // tab leaves the empty field without an answer
      {"x\rz\rn\r", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    message_line_flag = 0;
    win_screen_reset();
    fake.console().clear();
    fake.feed_keys(c.keys);
    EXPECT_EQ(confirm_yes_no(), c.answer);
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(std::count(fake.console().begin(), fake.console().end(), '\a'), c.bells);
  }
}

TEST_F(MessagesTest, WaitForReturnClearsTheMessageAndTheFlag) {
  use_video();
  scr_write(23, 0, 0, "a message");
  message_line_flag = 1;
  fake.feed_keys("\x1bOPx");  // help does not answer it
  EXPECT_EQ(wait_rtn(), 0);
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(message_line_flag, 0);
}

}  // namespace

namespace {

// What msg_encode writes reads back through msg_decode, and is the stored
// layout byte for byte (the test's own writer of the file above).
TEST(MessageRecordTest, AnEncodedRecordDecodesToItsFieldsInTheStoredLayout) {
  struct Case {
    char severity;
    char display;
    uint8_t line_count;
    std::string text;
    int32_t next_record;
  } const cases[] = {
      {'W', 'L', 1, "Record is locked", 0},
      {'F', 'W', 3, "Line one of three", 0x01020304},
      {'I', 'W', 255, std::string(60, 'x'), 9999},
      {' ', ' ', 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MessageRecord in{};
    in.severity = c.severity;
    in.display = c.display;
    in.line_count = c.line_count;
    std::memset(in.text, '?', sizeof in.text);  // nothing after the end is stored
    std::memcpy(in.text, c.text.c_str(), c.text.size() + 1);
    in.next_record = c.next_record;
    uint8_t bytes[MESSAGE_RECORD_SIZE];
    std::memset(bytes, 0xEE, sizeof bytes);
    msg_encode(in, bytes);
    const std::string file = message_file(
        {{1, c.severity, c.display, c.line_count, c.text, static_cast<uint32_t>(c.next_record)}}, 1);
    EXPECT_EQ(std::string(bytes, bytes + sizeof bytes), file.substr(MESSAGE_RECORD_SIZE));
    MessageRecord out{};
    msg_decode(bytes, &out);
    EXPECT_EQ(out.severity, c.severity);
    EXPECT_EQ(out.display, c.display);
    EXPECT_EQ(out.line_count, c.line_count);
    EXPECT_EQ(std::string(out.text), c.text);
    EXPECT_EQ(out.next_record, c.next_record);
  }
}

}  // namespace
