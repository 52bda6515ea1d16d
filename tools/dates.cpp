// Dates given to tvadm, checked through the system's own conversions.
#include "tools/dates.h"

#include "runtime/convert.h"
#include "tools/cli.h"

namespace tvadm {

bool date_text_shaped(const std::string& text) {
  if (text.size() != 8 || (text[2] != '/' && text[2] != '.') || text[5] != text[2]) return false;
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool date_text_days(const std::string& text, int32_t* days) {
  if (!date_text_shaped(text)) return false;
  if (text == "00/00/00") {
    *days = 0;
    return true;
  }
  // A day the month does not have comes back from the day number as another.
  const int32_t d = date_to_days(text.c_str());
  if (d < 1 || text != days_to_date(d)) return false;
  *days = d;
  return true;
}

std::string date_full_text(int32_t days) {
  if (days <= 0) return "0000-00-00";
  // MM/DD/YY is a day of the 1900s, MM.DD.YY one of the 2000s.
  const std::string text = days_to_date(days);
  if (!date_text_shaped(text)) return "0000-00-00";
  const std::string century = text[2] == '/' ? "19" : "20";
  return century + text.substr(6, 2) + "-" + text.substr(0, 2) + "-" + text.substr(3, 2);
}

int32_t date_option(const std::string& text) {
  if (text.empty()) return -1;
  if (text.find_first_not_of("0123456789") == std::string::npos)
    return static_cast<int32_t>(parse_number(text, 0, DAYS_LAST).value_or(-1));
  int32_t days = 0;
  return date_text_days(text, &days) ? days : -1;
}

}  // namespace tvadm
