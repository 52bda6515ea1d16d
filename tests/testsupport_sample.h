// A fixture on the product installation's sample company, built once per
// test program by tvadm build: five pays of three employees whose earnings
// and deduction lists hold lines 1..27 of PAY LINES. Each test starts from
// the pays and lines as built; a test that changes another file puts it
// back itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

class SampleCompanyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // tvadm put of one record's fields (a JSON object of field numbers).
  void put(int file, int record, const std::string& fields);

  std::string dir, pays_path, lines_path, pays_good, lines_good;
};
