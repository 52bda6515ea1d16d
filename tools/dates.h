// Dates as an administrator gives them to tvadm, in the system's own scheme
// (screen/convert.h): MM/DD/YY for the 1900s, MM.DD.YY for the 2000s,
// "00/00/00" for no date.
#pragma once

#include <cstdint>
#include <string>

namespace tvadm {

// Two digits, a separator ("/" or "."), two digits, the same separator, two
// digits; the day itself is not looked at.
bool date_text_shaped(const std::string& text);

// The day number of a date text in *days: a day the calendar has, or 0 for
// "00/00/00". False for anything else (a day the month does not have
// included).
bool date_text_days(const std::string& text, int32_t* days);

// A date option of the command line: a date text as the screens take it or
// a day number (0 to the last day); -1 when it is neither.
int32_t date_option(const std::string& text);

// A day number as YYYY-MM-DD, the century written out ("0000-00-00" for no
// date), so that a 1900s date given by mistake shows for what it is.
std::string date_full_text(int32_t days);

}  // namespace tvadm
