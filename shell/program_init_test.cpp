// Program initialisation on the fake platform: the station's record and the
// hand-over to Utility Program 2, the wait while UTCONFIG.DAT is held, the
// working date, the company from the application table and its data set,
// and the authorization step.
#include "shell/program_init.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/messages.h"
#include "platform/fake_platform.h"
#include "runtime/company.h"
#include "runtime/hooks.h"
#include "runtime/process.h"
#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "runtime/station.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/scfm.h"
#include "screen/window.h"
#include "services/heap.h"
#include "services/svc.h"
#include "shell/config_files.h"
#include "shell/program.h"
#include "shell/startup.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_text(Bytes& b, size_t at, const std::string& text) { std::memcpy(&b[at], text.data(), text.size()); }

struct Station {
  std::string name = "STATION";
  std::string working_date = "06/15/95";
  std::string last_date = "06/15/95";
};

// A station record in terminal mode (video type 0), as Utility Program 2
// writes it.
Bytes station_record(const Station& s) {
  Bytes r(STATION_CONFIG_SIZE, 0);
  put_text(r, SC_NAME, s.name);
  put_text(r, SC_WORKING_DATE, s.working_date);
  put_text(r, SC_LAST_DATE, s.last_date);
  r[SC_FILL_CHAR] = '_';
  return r;
}

class ProgramInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_install(&fake);
    runtime_reset(RuntimeStart::kFresh);
    dir = fake.temp_dir();
    fake.set_env("AUSER", dir.c_str());
    fake.set_env("AFILES", dir.c_str());
    init_runtime();
    reset_state();
    program_block = ProgramBlock{};
    std::strcpy(program_block.app_id, "TVPR");
    std::strcpy(program_block.version, "02.04");
    program_block.program_number = 15;
    fake.set_date_time(DosDateTime{2026, 12, 24, 9, 30, 0});

    std::vector<Station> stations(32);
    write_stations(stations);
    write_app_table({{"TVPR", std::vector<std::string>(32, "01")}});
    write_data_set("TVPR01DS.DAT", "01", "Vexon Test Payroll Co.", 0);
  }
  void TearDown() override { plat_install(nullptr); }
  void reset_state() {
    std::memset(station_config.bytes, 0, sizeof station_config.bytes);
    station_config_loaded = 0;
    message_cache_loaded = 0;
    message_line_flag = 0;
    std::memset(company_record.bytes, 0xAA, sizeof company_record.bytes);
    con_reset();
    kbd_reset();
    kbd_seq_reset();
    mem_reset();
  }

  static void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read(const std::string& name) {
    std::ifstream in(dir + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Record 0 of UTCONFIG.DAT is never read: it holds a defined station so
  // that reading it by mistake would show.
  void write_stations(const std::vector<Station>& stations) {
    Bytes file = station_record(Station{"RECORD ZERO", "01/01/90", "01/01/90"});
    for (const Station& s : stations) {
      Bytes r = station_record(s);
      file.insert(file.end(), r.begin(), r.end());
    }
    write(dir + "UTCONFIG.DAT", file);
  }
  Bytes station_in_file(int station) {
    Bytes file = read("UTCONFIG.DAT");
    const auto at = static_cast<size_t>(station + 1) * STATION_CONFIG_SIZE;
    if (file.size() < at + STATION_CONFIG_SIZE) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + STATION_CONFIG_SIZE));
  }
  struct App {
    std::string id;
    std::vector<std::string> companies;  // 3 bytes each, as stored
  };
  void write_app_table(const std::vector<App>& apps) {
    Bytes file((apps.size() + 1) * APP_RECORD_SIZE, 0);
    put32(file, 12, static_cast<uint32_t>(apps.size()));
    for (size_t i = 0; i < apps.size(); ++i) {
      const size_t at = (i + 1) * APP_RECORD_SIZE;
      put_text(file, at, apps[i].id);
      for (size_t s = 0; s < apps[i].companies.size(); ++s) put_text(file, at + 5 + 3 * s, apps[i].companies[s]);
    }
    write(dir + "UTAPPLTB.DAT", file);
  }
  // Record 0 the company, record 1 the module menu in path entry 1, record 2
  // the code of program 15.
  void write_data_set(const std::string& name, const std::string& code, const std::string& company,
                      uint16_t code_15) {
    Bytes file(3 * DATA_SET_RECORD_SIZE, 0);
    put_text(file, 0, code);
    put_text(file, 3, company);
    put_text(file, 189, "TITLE");
    file[213] = 'S';
    file[DATA_SET_RECORD_SIZE + 0] = 1;
    put16(file, 2 * DATA_SET_RECORD_SIZE + 30, code_15);
    write(dir + name, file);
  }

  // Runs f: "" when it returned, the next program when it chained, "exit N"
  // when it ended the process.
  template <class F>
  std::string outcome(F f) {
    try {
      f();
    } catch (const DispatcherReturn&) {
      return program_block.next_program;
    } catch (const FakeExit& e) {
      return "exit " + std::to_string(e.status);
    }
    return "";
  }
  std::string station_name() { return reinterpret_cast<const char*>(station_config.bytes + SC_NAME); }
  std::string date_at(const uint8_t* record, int offset) { return reinterpret_cast<const char*>(record + offset); }
  size_t count(const std::string& text) {
    size_t n = 0;
    for (size_t at = fake.console().find(text); at != std::string::npos; at = fake.console().find(text, at + 1)) ++n;
    return n;
  }

  FakePlatform fake;
  std::string dir;
};

TEST_F(ProgramInitTest, EachStationReadsTheRecordAfterItsNumber) {
  std::vector<Station> stations(32);
  for (int s = 0; s < 32; ++s) stations[static_cast<size_t>(s)].name = "STATION " + std::to_string(s);
  write_stations(stations);
  for (int16_t s : {int16_t{0}, int16_t{7}, int16_t{31}}) {
    SCOPED_TRACE(s);
    reset_state();
    station_number = s;
    EXPECT_EQ(station_config_load(), 0);
    EXPECT_EQ(station_config_loaded, 1);
    EXPECT_EQ(station_name(), "STATION " + std::to_string(s));
  }
  // Once loaded, the file is not read again.
  std::filesystem::remove(dir + "UTCONFIG.DAT");
  EXPECT_EQ(station_config_load(), 0);
  EXPECT_EQ(station_name(), "STATION 31");
}

// A station not set up, a missing file and an unreadable record all hand
// the station to Utility Program 2 through the chaining exit; only the
// unreadable record is reported first.
TEST_F(ProgramInitTest, StationNotSetUpGoesToUtilityProgram2) {
  struct Case {
    const char* what;
    std::string name;
    int stations;  // records after record 0; -1 no file
    const char* report;
  };
  const Case cases[] = {
      {"undefined", "UNDEFINED", 32, nullptr},
      {"empty", "", 32, nullptr},
      {"blank", "          ", 32, nullptr},
      {"no file", "STATION", -1, nullptr},
      {"record missing", "STATION", 0, ":50/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_state();
    fake.console().clear();
    std::filesystem::remove(dir + "UTCONFIG.DAT");
    if (c.stations >= 0) {
      Station s;
      s.name = c.name;
      write_stations(std::vector<Station>(static_cast<size_t>(c.stations), s));
    }
    fake.feed_keys("\r\r");
    EXPECT_EQ(outcome([] { program_init(); }), "UTIL0202.OVR");
    EXPECT_EQ(station_config_loaded, 0);
    EXPECT_EQ(fake.console().find(":50/") != std::string::npos, c.report != nullptr) << fake.console();
    if (c.report != nullptr) {
      EXPECT_NE(fake.console().find(c.report), std::string::npos) << fake.console();
    }
  }
}

TEST_F(ProgramInitTest, OtherOpenFailuresAreReportedAndTheProgramChainsToUtilityProgram2) {
  fake.fail_next(FakeCall::kOpen, DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  fake.feed_keys("\r\r");
  EXPECT_EQ(station_config_load(), 0);
  EXPECT_EQ(station_config_loaded, 0);
  EXPECT_NE(fake.console().find(":50/13"), std::string::npos) << fake.console();

  fake.fail_next(FakeCall::kOpen, DOS_EMFILE, DOSERR_TOO_MANY_OPEN);
  message_line_flag = 0;
  fake.feed_keys("\r\r");
  EXPECT_EQ(outcome([] { program_init(); }), "UTIL0202.OVR");
}

// While another station holds UTCONFIG.DAT exclusively the notice is shown
// once and the station tries again after a pause each time, never at full
// speed; it goes on once the file is free.
TEST_F(ProgramInitTest, WaitsWithPausesWhileTheFileIsHeldExclusively) {
  // Four opens refused as while another station has the file to itself.
  fake.fail_next(FakeCall::kOpen, DOS_EACCES, DOSERR_SHARING_VIOLATION, 4);
  EXPECT_EQ(station_config_load(), 0);
  EXPECT_EQ(station_config_loaded, 1);
  EXPECT_EQ(fake.idles(), std::vector<uint16_t>(4, STATION_RETRY_MS));
  EXPECT_EQ(count("The UTCONFIG.DAT file is locked. Another station may be"), 1u) << fake.console();
  const std::string notice =
      "\r\n\aThe UTCONFIG.DAT file is locked. Another station may be"
      "\r\nusing Utility Program 2, Specify Station. Processing"
      "\r\nwill continue as soon as the file is unlocked."
      "\r\n         Press 'Q' to Quit\r\n";
  EXPECT_EQ(fake.console(), notice);
}

TEST_F(ProgramInitTest, QEndsTheWaitAndAnyOtherKeyIsPassedOver) {
  const std::string name = dir + "UTCONFIG.DAT";
  // Should the keyboard not be polled, the wait still ends and the test fails.
  fake.on_idle([&](int n) {
    if (n > 1000) fake.release_stations();
  });
  for (const char* keys : {"Q", "xq"}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(fake.hold_open(name.c_str(), true));
    fake.feed_keys(keys);
    const size_t before = fake.idles().size();
    EXPECT_EQ(outcome([] { station_config_load(); }), "exit 1") << "the station could not work";
    EXPECT_EQ(station_config_loaded, 0);
    // The notice's own attempt, then one per key read.
    EXPECT_EQ(fake.idles().size() - before, std::strlen(keys));
    fake.release_stations();
    runtime_initialised = 0;
    init_runtime();
  }
}

// "00/00/00" after normalising (none, or no readable date) is replaced by
// today's date in memory and in the file; a date of either century stays.
TEST_F(ProgramInitTest, WorkingDateIsSetOnlyWhenItHasNone) {
  struct Case {
    const char* working;
    const char* expected;
  };
  const Case cases[] = {
      {"00/00/00", "12.24.26"}, {"", "12.24.26"},         {"13/45/99", "12.24.26"},
      {"06/15/95", "06/15/95"}, {"12.24.26", "12.24.26"}, {"02.29.24", "02.29.24"},
  };
  std::strcpy(program_block.app_id, "UTIL");
  program_block.program_number = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.working);
    reset_state();
    std::vector<Station> stations(32, Station{"STATION", c.working, "01/02/95"});
    write_stations(stations);
    const Bytes before = read("UTCONFIG.DAT");
    EXPECT_EQ(outcome([] { program_init(); }), "");
    EXPECT_EQ(date_at(station_config.bytes, SC_WORKING_DATE), c.expected);
    const Bytes record = station_in_file(0);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(date_at(record.data(), SC_WORKING_DATE), c.expected);
    if (std::strcmp(c.working, c.expected) == 0) {
      EXPECT_EQ(read("UTCONFIG.DAT"), before) << "the file is left alone";
    } else {
      EXPECT_EQ(date_at(record.data(), SC_LAST_DATE), "12.24.26");
      EXPECT_EQ(date_at(station_config.bytes, SC_LAST_DATE), "12.24.26");
    }
  }
}

TEST_F(ProgramInitTest, DateUpdateWritesWhenTheDayChangedOrWhenForced) {
  struct Case {
    DosDateTime now;
    const char* last;
    int16_t force;
    bool written;
  };
  const Case cases[] = {
      {{2026, 12, 24, 0, 0, 0}, "12.24.26", 0, false},  // same day of this century
      {{1999, 12, 31, 0, 0, 0}, "12/31/99", 0, false},
      {{2026, 12, 24, 0, 0, 0}, "12.23.26", 0, true},
      {{2026, 12, 24, 0, 0, 0}, "12/24/26", 0, true},  // another century's date
      {{2026, 12, 24, 0, 0, 0}, "12.24.26", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    reset_state();
    std::vector<Station> stations(32, Station{"STATION", "05/05/95", c.last});
    write_stations(stations);
    ASSERT_EQ(station_config_load(), 0);
    fake.set_date_time(c.now);
    const Bytes before = read("UTCONFIG.DAT");
    EXPECT_EQ(station_date_update(c.force), 0);
    if (!c.written) {
      EXPECT_EQ(read("UTCONFIG.DAT"), before);
      EXPECT_EQ(date_at(station_config.bytes, SC_WORKING_DATE), "05/05/95");
      continue;
    }
    const Bytes record = station_in_file(0);
    EXPECT_EQ(date_at(record.data(), SC_WORKING_DATE), "12.24.26");
    EXPECT_EQ(date_at(record.data(), SC_LAST_DATE), "12.24.26");
    EXPECT_EQ(date_at(station_config.bytes, SC_WORKING_DATE), "12.24.26");
  }
}

// The record is read again before it is written, so another station's change
// since start-up stays; when that read fails nothing is written at all.
TEST_F(ProgramInitTest, DateUpdateRereadsTheRecordAndWritesNothingWhenItCannot) {
  ASSERT_EQ(station_config_load(), 0);
  std::vector<Station> stations(32, Station{"RENAMED", "06/15/95", "06/15/95"});
  write_stations(stations);
  EXPECT_EQ(station_date_update(1), 0);
  Bytes record = station_in_file(0);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data()), "RENAMED");
  EXPECT_EQ(date_at(record.data(), SC_WORKING_DATE), "12.24.26");
  EXPECT_EQ(station_name(), "RENAMED");

  write_stations(stations);
  const Bytes before = read("UTCONFIG.DAT");
  fake.fail_next(FakeCall::kRead, DOS_EIO, 0);
  fake.feed_keys("\r\r");
  message_line_flag = 0;
  EXPECT_NE(station_date_update(1), 0);
  EXPECT_EQ(read("UTCONFIG.DAT"), before);
  EXPECT_NE(fake.console().find(":136/"), std::string::npos) << fake.console();
  // The file was closed: another station can have it to itself.
  EXPECT_TRUE(fake.hold_open((dir + "UTCONFIG.DAT").c_str(), true));
  fake.release_stations();

  // Held by another station: reported, nothing changed.
  ASSERT_TRUE(fake.hold_open((dir + "UTCONFIG.DAT").c_str(), false));
  fake.feed_keys("\r\r");
  message_line_flag = 0;
  EXPECT_EQ(station_date_update(1), SVC_DENIED);
  EXPECT_EQ(read("UTCONFIG.DAT"), before);
  fake.release_stations();
}

TEST_F(ProgramInitTest, UtilitiesGetTheBuiltInCompanyWithoutADataSet) {
  std::strcpy(program_block.app_id, "UTIL");
  program_block.program_number = 2;
  EXPECT_EQ(outcome([] { program_init(); }), "");
  EXPECT_STREQ(program_block.company, "00");
  Bytes expected(sizeof company_record.bytes, 0);
  put_text(expected, CR_CODE, std::string("00", 3));
  put_text(expected, CR_NAME, "Vexon Systems, Inc.");
  EXPECT_EQ(Bytes(company_record.bytes, company_record.bytes + sizeof company_record.bytes), expected);
  EXPECT_EQ(fake.console().find(":"), std::string::npos) << "nothing reported: " << fake.console();
}

TEST_F(ProgramInitTest, TheCompanyComesFromTheApplicationTableAndItsDataSet) {
  std::vector<std::string> companies(32, "01");
  companies[3] = "02X";  // a code whose third byte is not the terminator
  write_app_table({{"TVPA", std::vector<std::string>(32, "09")}, {"TVPR", companies}});
  write_data_set("TVPR02DS.DAT", "02", "SECOND COMPANY", 0);
  station_number = 3;
  EXPECT_EQ(outcome([] { program_init(); }), "");
  EXPECT_STREQ(program_block.company, "02");
  EXPECT_STREQ(reinterpret_cast<const char*>(company_record.bytes + CR_NAME), "SECOND COMPANY");
  EXPECT_EQ(company_record.bytes[CR_SETTING], 'S');

  struct Case {
    const char* app;
    const char* company;
    int16_t rc;
  };
  const Case cases[] = {
      {"TVPR", "00", 0},           // no company: nothing read
      {"TVPR", "07", SVC_NOT_FOUND},  // no data set: zero, not reported
  };
  for (const Case& c : cases) {
    std::memset(company_record.bytes, 0xAA, sizeof company_record.bytes);
    EXPECT_EQ(load_company(c.app, c.company), c.rc) << c.company;
    EXPECT_EQ(Bytes(company_record.bytes, company_record.bytes + 216), Bytes(216, 0)) << c.company;
  }
  write(dir + "TVPR07DS.DAT", Bytes(100, 'x'));  // too short for its record 0
  EXPECT_EQ(load_company("TVPR", "07"), SVC_SHORT);
  EXPECT_EQ(Bytes(company_record.bytes, company_record.bytes + 216), Bytes(216, 0));
}

// An application the table does not hold is reported with place 91 for a
// program (message 25), and the company keeps the value it had.
TEST_F(ProgramInitTest, AnApplicationNotInTheTableIsReportedAndTheCompanyKept) {
  write_app_table({{"TVPA", std::vector<std::string>(32, "09")}});
  std::strcpy(program_block.company, "01");
  fake.feed_keys("\r\r");
  EXPECT_EQ(outcome([] { program_init(); }), "");
  EXPECT_NE(fake.console().find(":91/25"), std::string::npos) << fake.console();
  EXPECT_STREQ(program_block.company, "01");

  char company[3] = "xy";
  for (uint8_t program : {uint8_t{0}, uint8_t{15}}) {
    SCOPED_TRACE(int(program));
    program_block.program_number = program;
    message_line_flag = 0;
    fake.console().clear();
    fake.feed_keys("\r\r");
    EXPECT_EQ(app_company_lookup("TVPR", company), APP_NOT_IN_TABLE);
    EXPECT_EQ(fake.console().find(":91/25") != std::string::npos, program != 0) << fake.console();
    EXPECT_STREQ(company, "xy");
  }
  // While a message shows nothing more is reported, and the table is still
  // closed and its code returned.
  message_line_flag = 1;
  fake.console().clear();
  EXPECT_EQ(app_company_lookup("TVPR", company), APP_NOT_IN_TABLE);
  EXPECT_EQ(fake.console(), "");
  EXPECT_TRUE(fake.hold_open((dir + "UTAPPLTB.DAT").c_str(), true)) << "the table was left open";
  fake.release_stations();
  Bytes header(APP_RECORD_SIZE, 0);
  put32(header, 12, 3);  // three records claimed, none there
  write(dir + "UTAPPLTB.DAT", header);
  EXPECT_EQ(app_company_lookup("TVPR", company), SVC_SHORT);
  EXPECT_TRUE(fake.hold_open((dir + "UTAPPLTB.DAT").c_str(), true)) << "the table was left open";
  fake.release_stations();
  std::filesystem::remove(dir + "UTAPPLTB.DAT");
  EXPECT_EQ(app_company_lookup("TVPR", company), APP_NOT_IN_TABLE);
}

TEST_F(ProgramInitTest, FormatControlBlocksStartEmpty) {
  screen_formats.handle = 7;
  screen_formats.entry_count = 3;
  report_formats.slot_count = 9;
  std::strcpy(program_block.app_id, "UTIL");
  EXPECT_EQ(outcome([] { program_init(); }), "");
  for (const FormatControl* f : {&screen_formats, &report_formats}) {
    EXPECT_EQ(f->handle, -1);
    EXPECT_EQ(f->entries, nullptr);
    EXPECT_EQ(f->slots, nullptr);
    EXPECT_EQ(f->entry_count, 0);
    EXPECT_EQ(f->slot_count, 0);
  }
  EXPECT_EQ(message_cache_loaded, 1);
}

// A program with a code asks for it; a wrong code is message 22 and the
// application's module menu.
TEST_F(ProgramInitTest, AProtectedProgramStartsOnlyWithItsCode) {
  write_data_set("TVPR01DS.DAT", "01", "Vexon Test Payroll Co.", 1234);
  fake.feed_keys("1234\r");
  EXPECT_EQ(outcome([] { program_init(); }), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(company_record.bytes + CR_NAME), "Vexon Test Payroll Co.");

  reset_state();
  fake.feed_keys("4321\r\r");
  EXPECT_EQ(outcome([] { program_init(); }), "TVPR0002.OVR");
  EXPECT_NE(fake.console().find(":0/22"), std::string::npos) << fake.console();

  // Company "00" and program 0 are never asked.
  reset_state();
  program_block.program_number = 0;
  EXPECT_EQ(outcome([] { program_init(); }), "");
}

}  // namespace
