// What the deduction-step tests share: the accumulation lines an earnings
// step would have left, and the result lines a step added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payroll/lines.h"
#include "payroll/pay_state.h"

namespace dedfix {

// The keys an earnings or key line is filed under.
struct Keys {
  std::string follow_tag_a;
  std::string follow_tag_b;
  std::string share_tag;
  uint8_t line_class = 0;
  int32_t reference = 0;
  uint8_t area_a = 0;
  uint8_t area_b = 0;
  uint8_t class_group = 0;
  int16_t exempt = 0;  // one exemption code, 0 none
};

// Texts as fld_get gives them: padded with spaces to the field's width.
inline std::string padded(const std::string& text, size_t width) {
  std::string t = text.substr(0, width);
  t.resize(width, ' ');
  return t;
}

inline void set_keys(const Keys& k) {
  cur_class = k.line_class;
  cur_reference = k.reference;
  cur_group = k.class_group;
  for (auto& c : cur_exempt) c = 0;
  cur_exempt[0] = k.exempt;
}

inline void add_earnings(const Keys& k, int32_t day, double hours, double amount) {
  set_keys(k);
  line_add(LINE_EARNINGS, k.area_a, k.area_b, "", 0, padded(k.follow_tag_a, 8).c_str(),
           padded(k.follow_tag_b, 6).c_str(), padded(k.share_tag, 8).c_str(), day, hours, amount);
  cur_group = 0;
}

inline void add_key(const std::string& key, const Keys& k, int32_t day, double hours,
                    double amount) {
  set_keys(k);
  cur_group = 0;
  line_add(LINE_KEY, 0, 0, padded(key, 6).c_str(), 0, padded(k.follow_tag_a, 8).c_str(),
           padded(k.follow_tag_b, 6).c_str(), padded(k.share_tag, 8).c_str(), day, hours, amount);
}

// The result lines (type 4) in table order.
inline std::vector<AccumLine> results() {
  std::vector<AccumLine> out;
  LineCursor cursor;
  AccumLine line{};
  while (line_next(&cursor, &line)) {
    if (line.type == LINE_RESULT) out.push_back(line);
  }
  return out;
}

inline std::string trimmed(const char* text) {
  std::string t(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace dedfix
