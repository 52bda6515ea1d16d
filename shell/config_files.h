// The suite's shared configuration files read at program start (AUSER
// directory): the application table UTAPPLTB.DAT and the company data sets.
//
//  UTAPPLTB.DAT: record 0 the FileHeader; records 1..high_water AppRecords
//  AppRecord (128 bytes)
//  OFFSET SIZE  FIELD
//       0    5  application id, 4 characters and NUL
//   5+3s     3  company of station s (0..31) with this application, 2 + NUL
//     101   27  not used by this module
//
//  Company data set "%s%4s%2sDS.DAT" (AUSER, application id, company),
//  216-byte records: 0 the CompanyRecord, 1 ProgramPaths (byte p: the path
//  table entry of program p, 0 not available), 2 AuthorizationCodes.
#pragma once

#include <cstdint>

constexpr const char* APP_TABLE_NAME = "UTAPPLTB.DAT";
constexpr uint16_t APP_RECORD_SIZE = 128;
constexpr int AR_APP_ID = 0;
constexpr int AR_COMPANIES = 5;
constexpr uint16_t DATA_SET_RECORD_SIZE = 216;
constexpr int32_t DS_PROGRAM_PATHS = 1;
constexpr int DS_PROGRAM_COUNT = 100;  // programs 0..99 have a path entry
constexpr int16_t APP_NOT_IN_TABLE = 25;

// The station's company for app (3 bytes out). 0, a service result code, or
// 25 when the application is not in the table; failures are reported.
int16_t app_company_lookup(const char* app, char* company_out);
// True for the suite's lettered applications (same first letter as TVPR).
bool app_is_lettered(const char* app);
