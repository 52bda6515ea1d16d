// The authorization prompt: a company protects each program of an
// application, and five special functions, with a numeric code of its own,
// kept as big-endian 16-bit words in record 2 of the company's data set
// (word n for program n, 0..99, or special function n, 100..104; 0 means no
// code is needed). The operator types the code on row 22; it is never shown.
#pragma once

#include <cstdint>

constexpr int16_t AUTH_REFUSED = 22;
constexpr int16_t AUTH_CLEAR = 100;
constexpr int16_t AUTH_PURGE = 101;
constexpr int16_t AUTH_DELETE = 102;
constexpr int16_t AUTH_REPRINT = 103;
constexpr int16_t AUTH_SYSTEM_MANAGER = 104;
constexpr int32_t DS_AUTHORIZATION_CODES = 2;
// Big-endian 16-bit codes of programs and functions 0..AUTH_SYSTEM_MANAGER.
constexpr int DS_AUTHORIZATION_COUNT = AUTH_SYSTEM_MANAGER + 1;
constexpr int AUTH_CODE_MAX_DIGITS = 5;

// app: the application id; company: its 2-character code; number: the
// program (0..99) or special function (100..104). 0 when granted or no
// code is set, AUTH_REFUSED otherwise.
int16_t authorize(const char* app, const char* company, int16_t number);
