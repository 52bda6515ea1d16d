// The field numbers of a pay (file 13) and of a pay line (file 14) in their
// data records, as the payroll dictionary numbers them.
#pragma once

#include <cstdint>

// Pay (file 13).
constexpr uint16_t PAY_EMPLOYEE_RECORD = 5;
constexpr uint16_t PAY_FIRST_EARNINGS = 8;  // the list ends: first and last line
constexpr uint16_t PAY_LAST_EARNINGS = 9;
constexpr uint16_t PAY_FIRST_DEDUCTION = 10;
constexpr uint16_t PAY_LAST_DEDUCTION = 11;
constexpr uint16_t PAY_EMPLOYEE_NO = 16;
constexpr uint16_t PAY_HAND_ENTERED = 263;
constexpr uint16_t PAY_GROSS = 268;
constexpr uint16_t PAY_NET = 269;
constexpr uint16_t PAY_DIRECT = 270;
constexpr uint16_t PAY_CHEQUE = 271;
constexpr uint16_t PAY_PERIOD_LENGTH = 272;
constexpr uint16_t PAY_SEPARATE = 274;
constexpr uint16_t PAY_DATE = 275;
constexpr uint16_t PAY_MARK = 276;

// Pay line (file 14).
constexpr uint16_t LINE_PAY = 5;
constexpr uint16_t LINE_NEXT = 6;
constexpr uint16_t LINE_PREV = 7;
constexpr uint16_t LINE_EMPLOYEE_NO = 16;
constexpr uint16_t LINE_SHARE_TAG = 48;
constexpr uint16_t LINE_LABEL = 49;
constexpr uint16_t LINE_COUNT = 279;
constexpr uint16_t LINE_CODE = 280;
constexpr uint16_t LINE_FOLLOW_TAG_A = 281;
constexpr uint16_t LINE_FOLLOW_TAG_B = 282;
constexpr uint16_t LINE_HOURS = 285;  // hours, or the quantity of the line
constexpr uint16_t LINE_RATE = 286;
constexpr uint16_t LINE_RATE_PRICED = 287;
constexpr uint16_t LINE_EXTRA_QUANTITY = 288;
constexpr uint16_t LINE_EXTRA_RATE = 289;
constexpr uint16_t LINE_CLASS = 290;
constexpr uint16_t LINE_EMPLOYEE_AMOUNT = 291;
constexpr uint16_t LINE_EMPLOYER_AMOUNT = 292;
constexpr uint16_t LINE_DAY = 325;
constexpr uint16_t LINE_KIND = 400;
constexpr uint16_t LINE_REFERENCE = 404;
