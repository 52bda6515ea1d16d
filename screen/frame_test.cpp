// The screen frame: the header line exact to the column, the title and the
// company label centred, the ruling lines, and the modes that reset, redraw
// over pop-ups, or blank a body area.
#include <cstring>
#include <string>

#include "runtime/company.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/station.h"
#include "screen/device.h"
#include "screen/frame.h"
#include "screen/scfm.h"
#include "screen/screen.h"
#include "screen/testsupport_scfm.h"
#include "screen/testsupport_screen.h"
#include "screen/window.h"

namespace {

class FrameTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_terminal();
    set_program("TVPR", 15, "Calculate Taxes/Deduct.", "01");
    std::memset(company_record.bytes, 0, sizeof company_record.bytes);
    set_company("Acme Corp      ", "EXAMPLE PAYROLL");
    std::memcpy(station_config.bytes + SC_WORKING_DATE, "12/31/99", 9);
    station_number = 7;
    scfm_reset(&screen_formats);
  }
  void TearDown() override {
    scfm_reset(&screen_formats);
    station_number = 0;
    ScreenTest::TearDown();
  }
  static void set_program(const char* app, int number, const char* title, const char* company) {
    std::memcpy(program_block.app_id, app, 5);
    program_block.program_number = static_cast<uint8_t>(number);
    std::memcpy(program_block.version, "02.04", 6);
    std::memset(program_block.title, 0, sizeof program_block.title);
    std::memcpy(program_block.title, title, std::strlen(title));
    std::memcpy(program_block.company, company, 3);
  }
  static void set_company(const std::string& name, const std::string& heading) {
    std::memset(company_record.bytes + CR_NAME, 0, CR_TITLE - CR_NAME);
    std::memcpy(company_record.bytes + CR_NAME, name.data(), name.size());
    std::memset(company_record.bytes + CR_TITLE, 0, CR_SETTING - CR_TITLE);
    std::memcpy(company_record.bytes + CR_TITLE, heading.data(), heading.size());
  }
  static std::string row(int r, int from = 0, int n = 80) {
    std::string s;
    for (int c = from; c < from + n; ++c) {
      const uint8_t ch = shadow_char(window_contexts[0], r, c);
      s += ch == 0 ? '.' : static_cast<char>(ch);
    }
    return s;
  }
  static std::string over(std::string line, int col, const std::string& text) {
    return line.replace(static_cast<size_t>(col), text.size(), text);
  }
};

TEST_F(FrameTest, TheFrameIsExactToTheColumn) {
  ASSERT_EQ(scr_header(HEADER_RESET_AND_FRAME), 0);
  std::string header = std::string("EXAMPLE PAYROLL") + std::string(10 + 2 + 23 + 5, ' ') + "Ver.TVPR15:02.04 12/31/99";
  ASSERT_EQ(header.size(), 80u);
  EXPECT_EQ(row(0), over(header, 29, "Calculate Taxes/Deduct."));
  EXPECT_EQ(shadow_attr(window_contexts[0], 0, 29), ATTR_EMPHASIS);
  EXPECT_EQ(shadow_attr(window_contexts[0], 0, 28), ATTR_FRAME);
  // " 01-Acme Corp ", 14 characters from column 33; the name lost its spaces.
  EXPECT_EQ(row(1), over(std::string(80, '-'), 33, " 01-Acme Corp "));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(company_record.bytes + CR_NAME)), "Acme Corp");
  EXPECT_EQ(row(21), over(std::string(80, '-'), 5, "F1=Help"));
  EXPECT_EQ(shadow_attr(window_contexts[0], 21, 0), ATTR_FRAME);
  EXPECT_EQ(row(2), std::string(80, '.'));

  // A title of 24 characters starts at column 28.
  set_program("TVPR", 15, "Calculate Taxes/Deducts.", "01");
  ASSERT_EQ(scr_header(HEADER_RESET_AND_FRAME), 0);
  EXPECT_EQ(row(0, 27, 26), " Calculate Taxes/Deducts. ");
}

TEST_F(FrameTest, EditionsCompanyCodesAndLongTexts) {
  struct Case {
    const char* app;
    int number;
    const char* company;
    const char* heading;
    const char* starts;   // the first 27 columns of row 0
    const char* version;  // from column 50
    bool console;
  } cases[] = {
      {"UTIL", 2, "01", "", "Tarvex+ Premier            ", "Ver.UTIL02:02.04 12/31/99", true},
      {"TBUT", 2, "01", "", "Tarvex+ Basic              ", "Ver.TBUT02:02.04 12/31/99", true},
      {"UTIX", 2, "00", "HEADING", "HEADING                    ", "Ver.UTIX02:02.04 12/31/99", false},
      {"TVPR", 123, "  ", "A HEADING OF TWENTY-FOUR", "A HEADING OF TWENTY-FOUR   ",
       "Ver.TVPR12:02.04 12/31/99", false},
  };
  for (const Case& c : cases) {
    set_program(c.app, c.number, "", c.company);
    set_company("Acme Corp", c.heading);
    ASSERT_EQ(scr_header(HEADER_RESET_AND_FRAME), 0);
    EXPECT_EQ(row(0, 0, 27), c.starts) << c.app;
    EXPECT_EQ(row(0, 55, 25), c.version) << c.app;
    std::string ruling(80, '-');
    if (std::strcmp(c.company, "01") == 0) ruling = over(ruling, 33, " 01-Acme Corp ");
    if (c.console) ruling = over(ruling, 58, "Console:07");
    EXPECT_EQ(row(1), ruling) << c.app;
  }
  // A name too long for the row is cut to it and stays on row 1.
  set_program("TVPR", 15, "", "01");
  set_company(std::string(185, 'N'), "");
  ASSERT_EQ(scr_header(HEADER_RESET_AND_FRAME), 0);
  EXPECT_EQ(row(1), " 01-" + std::string(76, 'N'));
  EXPECT_EQ(row(2), std::string(80, '.'));
}

TEST_F(FrameTest, ResetOnlyAndTheFrameOverPopUps) {
  use_video(VIDEO_COLOUR);
  scr_write(5, 0, 0, "BODY");
  ASSERT_EQ(win_open(0, 30, 3, 20, ATTR_WINDOW), 0);
  scr_write(1, 2, ATTR_WINDOW, "POP");
  ASSERT_EQ(scr_header(HEADER_FRAME_ONLY), 0);
  // The pop-up is still open and still shown over rows 0 and 1.
  EXPECT_EQ(window_level, 1);
  EXPECT_EQ(video_char(1, 32), 'P');
  EXPECT_EQ(video_char(0, 30), '+');
  EXPECT_EQ(video_char(0, 29), 'C');  // "Calculate Taxes/Deduct." starts at 29
  EXPECT_EQ(video_char(1, 29), '-');
  EXPECT_EQ(video_char(5, 0), 'B');
  EXPECT_EQ(video_char(21, 5), 'F');
  // Under it the frame is in the full screen's shadow: closing shows it.
  ASSERT_EQ(win_close(), 0);
  EXPECT_EQ(video_char(1, 32), '-');
  EXPECT_EQ(video_char(0, 30), 'a');
  EXPECT_EQ(video_char(5, 0), 'B');

  // Mode -1 empties the window stack and the screen, and draws nothing.
  ASSERT_EQ(win_open(4, 4, 3, 3, ATTR_WINDOW), 0);
  ASSERT_EQ(scr_header(HEADER_RESET_ONLY), 0);
  EXPECT_EQ(window_level, 0);
  EXPECT_EQ(window_contexts[1].shadow, nullptr);
  EXPECT_EQ(row(0), std::string(80, '.'));
  EXPECT_EQ(video_char(5, 0), ' ');
}

TEST_F(FrameTest, ModeNBlanksTheBodyAreaOfThatScreen) {
  using scfmfix::put_byte;
  scfmfix::Record body = scfmfix::rec(0, 2, SCFM_BODY, 4, 10);
  put_byte(put_byte(body, SE_BOTTOM, 6), SE_RIGHT, 69);
  scfmfix::Record upside = scfmfix::rec(0, 3, SCFM_BODY, 9, 10);
  put_byte(put_byte(upside, SE_BOTTOM, 8), SE_RIGHT, 69);
  scfmfix::install(fake, scfmfix::file(scfmfix::program(15, {body, upside})), 15);
  ASSERT_EQ(scfm_load(), 0);
  for (int r = 3; r <= 9; ++r) scr_write(r, 0, 0, "%80r", 'x');
  ASSERT_EQ(scr_header(2), 0);
  ASSERT_EQ(scr_header(3), 0);  // bottom above top: nothing
  ASSERT_EQ(scr_header(4), 0);  // no such screen: nothing
  const std::string blanked = std::string(10, 'x') + std::string(60, ' ') + std::string(10, 'x');
  EXPECT_EQ(row(3), std::string(80, 'x'));
  for (int r = 4; r <= 6; ++r) EXPECT_EQ(row(r), blanked) << r;
  for (int r = 7; r <= 9; ++r) EXPECT_EQ(row(r), std::string(80, 'x')) << r;
}

}  // namespace
