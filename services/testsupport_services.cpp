#include "runtime/hooks.h"
#include "services/testsupport_services.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/program_block.h"
#include "runtime/reset.h"
#include "services/svc.h"

void ServicesTest::SetUp() {
  plat_install(&fake);
  saved_file_number_of_ = rt_hooks.file_number_of;
  runtime_reset();
}

void ServicesTest::TearDown() {
  rt_hooks.file_number_of = saved_file_number_of_;
  plat_install(nullptr);
}

std::string ServicesTest::path(const char* name) { return fake.temp_dir() + name; }

void ServicesTest::write_file(const char* name, const std::string& content) {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ServicesTest::read_file(const char* name) {
  std::ifstream in(path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ServicesTest::file_exists(const char* name) { return std::filesystem::exists(path(name)); }

int16_t ServicesTest::open_with(const char* name, const std::string& content) {
  write_file(name, content);
  std::string full = path(name);
  int16_t handle = -1;
  EXPECT_EQ(sys_open(full.data(), OPEN_SHARED, &handle), SVC_OK);
  return handle;
}

int ServicesTest::count_calls(const std::string& prefix) const {
  int n = 0;
  for (const std::string& call : fake.calls()) {
    if (call.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

std::string ServicesTest::call_log() const {
  std::ostringstream out;
  for (const std::string& call : fake.calls()) out << call << "\n";
  return out.str();
}

std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}
