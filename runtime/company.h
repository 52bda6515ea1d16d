// The company record of the running program: record 0 of the company's data
// set "%s%4s%2sDS.DAT" (216-byte records: 0 the company record, 1 the
// program paths, 2 the authorization codes), read at every program start.
//
//  OFFSET SIZE  FIELD
//       0    3  company code, 2 characters and NUL
//       3  186  company name, NUL-terminated, trailing blanks not significant
//     189   24  title text of the screen header, NUL-terminated before 213
//     213    1  a setting character of the payroll calculation
//     214    2  not used by this module
#pragma once

#include <cstdint>

constexpr uint16_t DATA_SET_RECORD_SIZE = 216;
constexpr int32_t DS_PROGRAM_PATHS = 1;
constexpr int DS_PROGRAM_COUNT = 100;  // programs 0..99 have a path entry

constexpr int CR_CODE = 0;
constexpr int CR_NAME = 3;
constexpr int CR_TITLE = 189;
constexpr int CR_SETTING = 213;

struct CompanyRecord {
  uint8_t bytes[216];
};

extern CompanyRecord company_record;
