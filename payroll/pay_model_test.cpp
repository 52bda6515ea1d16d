// A thousand random pays calculated twice: by the program's own run (pay_walk
// over records stored through the payroll dictionary) and by a second,
// independent computation on plain structs written from the rules of the
// calculation. Every stored result is compared: the pay record's fields, the
// earnings lines (after the rounding adjustment) and the deduction lines
// (after merging and posting), field by field and line by line.
//
// Money fields agree within 0.005 (to the cent); quantities, codes, tags,
// labels, classes, kinds, references, links and marks agree exactly.
//
// The model uses the system's decimal rounding (round_decimal) as its one
// shared primitive; everything else is its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "payroll/pay_main.h"
#include "payroll/pay_state.h"
#include "payroll/testsupport_payroll.h"
#include "runtime/convert.h"

namespace {

using payfix::Fields;

// ---------------------------------------------------------------- the model

double rnd(double x, int d, char mode = 'N') {
  round_decimal(&x, static_cast<int16_t>(d), mode);
  return x;
}
double r2(double x) { return rnd(x, 2); }
// Every double the program stores goes through fld_put, which keeps 4 places.
double r4(double x) { return rnd(x, 4); }
double div0(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }
bool same(const std::string& a, const std::string& b, size_t n) {
  return std::strncmp(a.c_str(), b.c_str(), n) == 0;
}
std::string pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, std::min(n, s.size()));
  r.resize(n, ' ');
  return r;
}

struct Control {
  bool hm = false;        // field 26
  double minimum = 0.0;   // 28
  uint8_t periods = 52;   // 21
  uint8_t per_day = 8;    // 24
  uint8_t dec4 = 2;       // 20
  std::array<int16_t, 20> reductions{};  // 371..390 (370 'Y')
  bool bracket = false;   // the company's bracket-method flag
  bool rounding = false;  // run parameter 5
};

struct ECode {  // file 5
  char f146 = 'Y', f116 = 'N', f113 = ' ';
  uint8_t a = 0, b = 0, kind = 0;
  std::array<int16_t, 16> exempt{};
};
struct DCode {  // file 6
  uint8_t a = 0, b = 0, kind = 0;
  char f360 = 'N', f361 = 'Y', f362 = ' ';
  double f149 = 0, f158 = 0;
  int16_t f148 = 0, f157 = 0;
};
struct Table {  // file 7
  char f353 = 'N', f354 = 'N', f201 = 'G';
  int16_t f199 = 0, f200 = 0;
  double f161 = 100.0;
  std::array<double, 50> limit{}, rate{};
  std::map<int, double> item;  // fields 162..239, 355..357 that are not 0
  double v(int field) const {
    auto it = item.find(field);
    return it == item.end() ? 0.0 : it->second;
  }
};
struct Assign {  // file 9
  std::string key;
  double f243 = 0, f244 = 0, f246 = 0;
  char f245 = ' ';
  int16_t f259 = 0;
  uint8_t f350 = 0, f351 = 0;
};
struct Ytd {
  int16_t code;
  double e, r;
  int32_t rec = 0;
};
struct Emp {  // file 1
  std::string no;
  std::array<uint8_t, 4> f44{};  // 44..47
  uint8_t f68 = 0;
  double f70 = 0;
  char f71 = ' ';
  int16_t f72 = 0;
  double f73 = 0, f76 = 0;
  std::vector<Ytd> ytd;  // the chain of file 16, ascending code
  int32_t rec = 0;
};
struct ELine {  // file 14, earnings
  int16_t code = 0;
  std::string t281 = pad("", 8), t282 = pad("", 6), t48 = pad("", 8), k49 = pad("", 6);
  uint8_t cls = 0;
  int32_t day = 0, ref = 0;
  double q = 0, r = 0, xq = 0, xr = 0;
  char priced = 'N';
  uint8_t f400 = 0;
};
struct DLine {  // file 14, deductions
  int16_t code = 0;
  std::string t281 = pad("", 8), t282 = pad("", 6), t48 = pad("", 8), l49 = pad("", 6);
  uint8_t cls = 0, f400 = 0, f279 = 0;
  int32_t ref = 0;
  double e = 0, r = 0;
};
struct Pay {  // file 13 and its lists
  int emp = 0;         // index into World::emps, -1 for an employee number of 0
  int32_t date = 0;
  char f263 = 'N';
  double f272 = 1.0;
  std::vector<ELine> earn;
  std::vector<DLine> ded;
  // results
  uint8_t premarked = 0;  // field 276 before the run
  bool calculated = false;
  double f268 = 0, f269 = 0, f270 = 0, f271 = 0, f274 = 0;
  int32_t rec = 0;
};
struct World {
  Control ctl;
  std::map<int, ECode> ecodes;
  std::map<int, DCode> dcodes;
  std::map<int, Table> tables;
  std::vector<Assign> assigns;
  std::vector<Emp> emps;
  std::vector<Pay> pays;
  const Assign* find(const std::string& key) const {
    for (const Assign& a : assigns)
      if (a.key == key) return &a;
    return nullptr;
  }
};

// How often the random pays reach each path, printed per batch so that a
// generator change that stops reaching one shows.
struct Reach {
  int tax_nonzero = 0, spread = 0, one_line = 0, assigned = 0, merged = 0, removed = 0,
      adjusted = 0, folded = 0, makeup = 0, negative = 0, hand = 0, inserted = 0, updated = 0,
      direct = 0, most_lines = 0, capped_below = 0;
};
Reach reach;

struct Acc {
  uint8_t type = 0;
  int32_t ref = 0;
  std::string key;  // type 2
  int16_t code = 0;
  uint8_t a = 0, b = 0, cls = 0, grp = 0;
  std::string t281, t282, t48, label;
  std::array<int16_t, 16> ex{};
  int32_t day = 0;
  double q = 0, amt = 0;
  char flag = 0;
};

// One pay's calculation.
class Calc {
 public:
  Calc(const World& w, const Emp& e, Pay& p) : w_(w), ctl_(w.ctl), emp_(e), pay_(p) {}

  void run() {
    if (ctl_.rounding) rate_rounding();
    if (pay_.f263 == 'Y') {
      ++reach.hand;
      earnings(true);
      pay_.f271 = r4(pay_.f269 - noncash_);
      pay_.calculated = true;
      return;
    }
    double period = pay_.f272 == 0.0 ? 1.0 : pay_.f272;
    af_ = std::fabs(ctl_.periods / period);
    if (af_ == 0.0) af_ = 1.0;
    af_ = rnd(af_, ctl_.dec4);
    if (af_ == 0.0) af_ = 1.0;
    earnings(false);
    merge();
    assigned();
    deductions();
    post();
    reach.most_lines = std::max(reach.most_lines, static_cast<int>(acc_.size()));
    split();
    pay_.calculated = true;
  }

 private:
  // -- hours and lines
  double hfh(double x) const {
    if (!ctl_.hm) return x;
    const double wh = rnd(x, 0, 'T');
    return wh + (x - wh) * 100.0 / 60.0;
  }
  double hth(double x) const {
    const double wh = rnd(x, 0, 'T');
    return r2(wh + (x - wh) * 60.0 / 100.0);
  }
  double tadd(double a, double b) const {
    if (!ctl_.hm) return rnd(a + b, 4);
    return hth(hfh(a) + hfh(b));
  }

  void line_add(uint8_t type, uint8_t a, uint8_t b, const std::string& key, int16_t code,
                const std::string& t281, const std::string& t282, const std::string& t48,
                int32_t day, double q, double amt) {
    for (Acc& l : acc_) {
      if (l.type != type) continue;
      bool m = true;
      if (type == 1)
        m = l.day == day && l.cls == cur_class_ && (l.grp == cur_group_ || cur_group_ == 0) &&
            l.ex == cur_exempt_;
      if (type == 2) m = same(l.key, key, 6) && l.cls == cur_class_ && l.day == day;
      if (type == 3) m = l.code == code;
      if (type == 4) m = l.code == code && l.cls == cur_class_ && l.day == day;
      if (type != 2) m = m && l.a == a && l.b == b;
      m = m && same(l.t48, t48, 8) && same(l.t281, t281, 8) && l.ref == cur_ref_ &&
          same(l.t282, t282, 6);
      if (!m) continue;
      if (type == 4) {
        l.q = r2(l.q + q);
        if (!blank(key)) l.label = key.substr(0, 6);
      } else {
        l.q = tadd(l.q, q);
      }
      l.amt = r2(l.amt + amt);
      return;
    }
    Acc l;
    l.type = type;
    if (type == 1) {
      l.grp = cur_group_;
      l.flag = flag_;
      l.ex = cur_exempt_;
    } else {
      l.flag = 'N';
    }
    if (type == 2) l.key = key.substr(0, 6);
    if (type == 3 || type == 4) {
      l.code = code;
      l.label = key.substr(0, 6);
    }
    l.a = a;
    l.b = b;
    l.cls = cur_class_;
    l.t48 = t48;
    l.t281 = t281;
    l.t282 = t282;
    l.ref = cur_ref_;
    l.q = q;
    l.amt = amt;
    l.day = day;
    acc_.push_back(l);
  }

  bool tags_pass(const Acc& l, const std::string& t281, const std::string& t282,
                 const std::string& t48) const {
    if (!blank(t281) && !same(t281, l.t281, 8)) return false;
    if (!blank(t282) && !same(t282, l.t282, 6)) return false;
    if (!blank(t48) && !same(t48, l.t48, 8)) return false;
    return true;
  }

  void sums2(int16_t code, const std::string& t281, const std::string& t282,
             const std::string& t48, double* s1, double* s2) const {
    *s1 = *s2 = 0;
    for (const Acc& l : acc_) {
      if (l.type != 4 || l.code != code || !tags_pass(l, t281, t282, t48)) continue;
      *s1 = r2(*s1 + l.q);
      *s2 = r2(*s2 + l.amt);
    }
  }

  void sums4(int16_t code, uint8_t a, uint8_t b, const std::string& t281, const std::string& t282,
             const std::string& t48, double* hours, double* days, double* base,
             double* total) const {
    *hours = *days = *base = *total = 0;
    for (const Acc& l : acc_) {
      if (l.type == 0 || l.type == 2) continue;
      if (!tags_pass(l, t281, t282, t48)) continue;
      if (cur_group_ != 0 && cur_group_level_ > 1 && l.grp != cur_group_) continue;
      double d = 0;
      if (l.q > 24.0) d = rnd(hfh(l.q) / ctl_.per_day, ctl_.dec4);
      else if (l.day != 0) d = 1.0;
      const bool area_out = (a != 0 && a != l.a) || (b != 0 && b != l.b);
      if (l.type == 1) {
        if (!area_out) {
          *base += l.amt;
          *total += l.amt;
          *hours = tadd(l.q, *hours);
          *days += d;
        }
      } else if (l.type == 3) {
        if (l.code != code) continue;
        if (!area_out) {
          *base -= l.amt;
          *hours = tadd(-l.q, *hours);
          *days -= d;
        }
      } else if (l.type == 4) {
        int pair = -1;
        for (int k = 0; k < 10; ++k)
          if (ctl_.reductions[2 * k] == l.code) {
            pair = k;
            break;
          }
        int bits = 0;
        if (cur_kind_ >= 1 && cur_kind_ <= 3) {
          bits = 1 << cur_kind_;
        } else {
          if (a != 0 && (l.a == a || l.a == 0)) bits = cur_kind_ == 4 ? 16 : 32;
          if (b != 0 && (l.b == b || l.b == 0)) bits |= 64;
          if (bits == 0) bits = 128;
        }
        const double value = cur_side_ == 0 ? l.q : l.amt;
        if (pair >= 0 && (ctl_.reductions[2 * pair + 1] & bits) != 0) *base -= value;
        *total -= value;
      } else {
        continue;
      }
      *base = r2(*base);
      *total = r2(*total);
      *days = rnd(*days, ctl_.dec4);
    }
  }

  void class_lookup(uint8_t cls) {
    cur_group_ = cur_group_level_ = 0;
    if (cls == 0) return;
    if (const Assign* a = w_.find(class_key(cls))) {
      cur_group_ = a->f350;
      cur_group_level_ = a->f351;
    }
  }
  static std::string class_key(int cls) {
    char k[8];
    std::snprintf(k, sizeof k, "~~~%03d", cls);
    return k;
  }

  // -- earnings and gross pay
  void earnings(bool hand) {
    makeup_ = noncash_ = sep_ = gross_ = 0;
    emp_rate_ = emp_.f73;
    auto base = w_.ecodes.find(emp_.f72);
    if (base != w_.ecodes.end()) {
      const double std_hours = hfh(emp_.f76);
      if (base->second.f146 != 'Y') emp_rate_ = std_hours == 0 ? 0 : emp_.f73 / std_hours;
    }
    for (const ELine& e : pay_.earn) {
      no_earnings_read_ = 0;
      const ECode& c = w_.ecodes.at(e.code);
      const double hours = hfh(e.q);
      class_lookup(e.cls);
      if (e.cls != 0) no_class_ = 0;
      if (!blank(e.t281) || !blank(e.t282)) no_tags_ = 0;
      if (e.ref != 0) no_reference_ = 0;
      if (c.f116 == 'Y' && c.f146 == 'N') noncash_ += e.r;
      double amount = e.priced == 'Y' ? hours * e.r : e.r;
      double key_amount = (e.priced == 'Y' && (c.kind == 1 || c.kind == 2) && emp_rate_ != 0)
                              ? emp_rate_ * hours
                              : amount;
      amount = r2(amount);
      if (c.f116 == 'Y') {
        key_amount = 0;
        sep_ = r2(sep_ + amount);
      } else if (e.priced == 'Y') {
        double minimum = hours * ctl_.minimum;
        if (c.kind == 1) minimum *= 1.5;
        if (c.kind == 2) minimum *= 2;
        if ((amount >= 0 && amount < minimum) || (amount < 0 && amount > minimum)) {
          double shortfall = minimum - amount;
          const double cap = std::fabs(hours * ctl_.minimum * 0.4);
          if (std::fabs(shortfall) > cap) {
            if (shortfall < 0) ++reach.capped_below;
            shortfall = shortfall < 0 ? -cap : cap;
          }
          makeup_ = r2(makeup_ + shortfall);
        }
      }
      const double extra = e.xq * e.xr;
      amount = r2(amount + extra);
      key_amount = r2(key_amount + extra);
      gross_ = r2(gross_ + amount);
      cur_exempt_ = c.exempt;
      cur_ref_ = e.ref;
      cur_class_ = e.cls;
      flag_ = c.f116 == 'Y' ? 'Y' : 'N';
      line_add(1, c.a, c.b, "", 0, e.t281, e.t282, e.t48, e.day, e.q, amount);
      cur_group_ = 0;
      for (int16_t x : c.exempt) {
        if (x == 0) continue;
        cur_class_ = 0;
        line_add(3, c.a, c.b, "", x, e.t281, e.t282, e.t48, 0, e.q, amount);
      }
      double hv = e.q;
      if (c.f113 == 'T') {
        amount = r2(hfh(e.xq) * e.xr);
        key_amount = amount;
        hv = 0;
      }
      cur_class_ = e.cls;
      if (!blank(e.k49) && c.f116 != 'Y')
        line_add(2, 0, 0, e.k49, 0, e.t281, e.t282, e.t48, e.day, hv, key_amount);
      if (e.cls != 0)
        line_add(2, 0, 0, class_key(e.cls), 0, e.t281, e.t282, e.t48, e.day, hv, amount);
    }
    pay_.f268 = r4(gross_);
    if (hand)
      for (const DLine& d : pay_.ded) gross_ -= d.e;
    pay_.f269 = r4(gross_);
    gross_ = pay_.f268;
    pay_.f274 = r4(sep_);
    const bool negative = gross_ < 0;
    if (negative) ++reach.negative;
    if (negative) makeup_ = -makeup_;
    if (makeup_ != 0) {
      ++reach.makeup;
      makeup_seen_ = 1;
      if (makeup_ > sep_) makeup_ = sep_;
      makeup_ = r2(makeup_ - sep_);
    }
    if (negative) makeup_ = -makeup_;
  }

  // -- year to date
  double ytd(int16_t code, int which) const {
    double s = 0;
    for (const Ytd& y : emp_.ytd) {
      if (y.code > code) break;
      if (y.code == code) s = r2(s + (which == 0 ? y.e : y.r));
    }
    return s;
  }

  // -- tax table
  struct Base {
    double hours, days, base, total, annual_base, annual_total;
  };
  // Returns true when the item is left out.
  bool item_source(const Base& bs, int16_t source, double* amount, const std::string& t281,
                   const std::string& t282, double* mn, double* mx, char yearly, double p) const {
    if (source == -2) {
      const double b = yearly == 'Y' ? bs.annual_base : bs.base;
      if ((*mn != 0 && b < *mn) || (*mx != 0 && b > *mx)) return true;
      *mn = *mx = 0;
      *amount = bs.base;
    } else if (source == -1) {
      *amount = bs.base;
    } else if (source == 0) {
      return true;
    } else {
      double e, r;
      sums2(source, t281, t282, "", &e, &r);
      *amount = cur_side_ != 0 ? r : e;
    }
    if (yearly == 'Y') *amount *= af_;
    *amount = *amount * p * 0.01;
    return false;
  }

  double tax_table(const Table& t, int side, uint8_t a, uint8_t b, const std::string& t281,
                   const std::string& t282, const std::string& t48) {
    const bool negative = pay_.f268 < 0;
    const DCode& dc = w_.dcodes.at(cur_code_);
    cur_side_ = (cur_kind_ == 0 || cur_kind_ == 1) ? static_cast<int16_t>(side) : 0;
    Base bs{};
    sums4(cur_code_, a, b, t281, t282, t48, &bs.hours, &bs.days, &bs.base, &bs.total);
    if (side == 1 && dc.f361 != 'Y') {
      if (makeup_seen_ == 0) {
        bs.base -= sep_;
        bs.total -= sep_;
      } else {
        bs.base += makeup_;
        bs.total += makeup_;
      }
    }
    if (negative) {
      bs.base = -bs.base;
      bs.total = -bs.total;
    }
    if (bs.base < 0) bs.base = 0;
    if (bs.total < 0) bs.total = 0;
    bs.annual_base = r2(bs.base * af_);
    bs.annual_total = r2(bs.total * af_);

    static const int adj[10][5] = {
        {0, 162, 163, 164, 165}, {0, 166, 167, 168, 169}, {170, 0, 171, 172, 173},
        {174, 0, 175, 176, 177}, {178, 0, 179, 180, 181}, {0, 182, 183, 184, 185},
        {0, 186, 187, 188, 189}, {0, 190, 191, 192, 193}, {0, 194, 195, 196, 197},
        {355, 0, 198, 356, 357}};
    double adjust = 0;
    const char y1 = t.f353;
    for (int i = 0; i < 10; ++i) {
      double amount = 0;
      const double p = adj[i][0] ? t.v(adj[i][0]) : 0, u = adj[i][1] ? t.v(adj[i][1]) : 0;
      const double addend = t.v(adj[i][2]);
      double mn = t.v(adj[i][3]), mx = t.v(adj[i][4]);
      if (i == 0 || i == 1) {
        double x = i == 0 ? hfh(std::fabs(bs.hours)) : std::fabs(bs.days);
        if (y1 == 'Y') x *= af_;
        amount = x * u;
      } else if (i == 2) {
        amount = (y1 == 'Y' ? bs.annual_base : bs.base) * p * 0.01;
      } else if (i == 3 || i == 4) {
        if (item_source(bs, i == 3 ? t.f199 : t.f200, &amount, t281, t282, &mn, &mx, y1, p))
          continue;
      } else if (i <= 8) {
        amount = emp_.f44[i - 5] * u;
      } else {
        amount = adjust * p * 0.01;
      }
      amount = r2(amount);
      amount = r2(amount + addend);
      const bool neg = amount < 0;
      if (neg) amount = -amount;
      if (i == 2 && t.f201 == 'A') {
        const double y = ytd(cur_code_, side);
        if (amount + y > mx && mx != 0) {
          amount = mx - y;
          if (amount < 0) amount = 0;
        }
      } else if (amount > mx && mx != 0) {
        amount = mx;
      }
      if (amount < mn && mn != 0) amount = mn;
      if (neg) amount = -amount;
      adjust = r2(adjust + amount);
    }
    double taxable = 0;
    if (t.f201 == 'A') taxable = adjust;
    if (t.f201 == 'G') taxable = (y1 == 'Y' ? bs.annual_base : bs.base) * t.f161 * 0.01 - adjust;
    if (t.f201 == 'N') taxable = (y1 == 'Y' ? bs.annual_total : bs.total) * t.f161 * 0.01 - adjust;
    taxable = r2(taxable);
    if (t.f353 != 'Y') taxable = r2(taxable * af_);

    double tax = 0;
    if (t.limit[0] >= 999999999.0 && t.rate[0] == 0) {
      tax = taxable;
    } else {
      double prev_limit = 0, prev_tax = 0;
      for (int i = 0; i < 50; ++i) {
        if (t.limit[i] == 0) break;
        const double x = t.limit[i] >= taxable ? taxable : t.limit[i];
        if (ctl_.bracket) tax = t.rate[i] * x * 0.01;
        else tax = (x - prev_limit) * t.rate[i] * 0.01 + prev_tax;
        tax = r2(tax);
        if (t.limit[i] > taxable) break;
        prev_limit = t.limit[i];
        prev_tax = tax;
      }
    }
    if (t.f354 != 'Y') tax = tax / af_;
    tax = r2(tax);

    static const int cred[9][5] = {
        {0, 204, 205, 206, 207}, {0, 208, 209, 210, 211}, {212, 0, 213, 214, 215},
        {216, 0, 217, 218, 219}, {220, 0, 221, 222, 223}, {0, 224, 225, 226, 227},
        {0, 228, 229, 230, 231}, {0, 232, 233, 234, 235}, {0, 236, 237, 238, 239}};
    const char y2 = t.f354;
    double credit = 0;
    for (int i = 0; i < 9; ++i) {
      double amount = 0;
      const double p = cred[i][0] ? t.v(cred[i][0]) : 0, u = cred[i][1] ? t.v(cred[i][1]) : 0;
      const double addend = t.v(cred[i][2]);
      double mn = t.v(cred[i][3]), mx = t.v(cred[i][4]);
      if (i == 0 || i == 1) {
        double x = i == 0 ? hfh(bs.hours) : bs.days;
        if (y2 == 'Y') x *= af_;
        amount = x * u;
      } else if (i == 2) {
        amount = tax * p * 0.01;
      } else if (i == 3 || i == 4) {
        if (item_source(bs, i == 3 ? t.f199 : t.f200, &amount, t281, t282, &mn, &mx, y2, p))
          continue;
      } else {
        amount = emp_.f44[i - 5] * u;
      }
      amount = r2(amount);
      amount = r2(amount + addend);
      if (mn != 0 && amount < mn) amount = mn;
      if (mx != 0 && amount > mx) amount = mx;
      credit = r2(credit + amount);
    }
    double result = r2(tax - credit);
    if (result < 0) result = 0;
    if (t.f354 == 'Y') result = r2(result / af_);
    if (negative) result = -result;
    return result;
  }

  // -- deduction lines
  void deductions() {
    for (DLine& d : pay_.ded) {
      cur_code_ = d.code;
      const DCode& c = w_.dcodes.at(d.code);
      class_lookup(d.cls);
      cur_side_ = 0;
      cur_kind_ = c.kind;
      double hours, x1, base, x2;
      sums4(d.code, c.a, c.b, d.t281, d.t282, d.t48, &hours, &x1, &base, &x2);
      double side_amount[2];
      bool fixed = false;
      for (int side = 0; side < 2; ++side) {
        double& line_amount = side == 0 ? d.e : d.r;
        double amount = side == 0 ? c.f149 : c.f158;
        bool table = false;
        if (amount != 0 && line_amount != 0) amount = line_amount;
        if (amount == 0) {
          const int16_t tn = side == 0 ? c.f148 : c.f157;
          auto t = w_.tables.find(tn);
          if (tn != 0 && t != w_.tables.end()) {
            amount = tax_table(t->second, side, c.a, c.b, d.t281, d.t282, d.t48);
            if (amount != 0) ++reach.tax_nonzero;
            table = true;
            line_amount = 0;
          }
        }
        if (amount == 0) amount = line_amount;
        if (gross_ < 0 && !table) amount = -amount;
        side_amount[side] = amount;
        if (!table && amount != 0) fixed = true;
      }
      const bool one =
          no_earnings_read_ != 0 ||
          (!blank(d.t48) && no_reference_ != 0 && (d.cls != 0 || no_class_ != 0) &&
           ((!blank(d.t281) && !blank(d.t282)) ||
            (blank(d.t281) && blank(d.t282) && (c.f360 != 'Y' || no_tags_ != 0))));
      ++(one ? reach.one_line : reach.spread);
      if (one) {
        cur_class_ = d.cls;
        cur_ref_ = 0;
        line_add(4, c.a, c.b, d.l49, d.code, d.t281, d.t282, d.t48, 0, side_amount[0],
                 side_amount[1]);
        continue;
      }
      if (fixed) {
        cur_class_ = d.cls;
        cur_ref_ = 0;
        line_add(4, c.a, c.b, d.l49, d.code, d.t281, d.t282, d.t48, 0, side_amount[0],
                 side_amount[1]);
        line_add(4, c.a, c.b, d.l49, d.code, d.t281, d.t282, d.t48, 1, -side_amount[0],
                 -side_amount[1]);
      }
      double remaining[2] = {side_amount[0], side_amount[1]};
      double makeup_left = makeup_;
      std::string lt281 = d.t281, lt282 = d.t282, lt48 = d.t48;
      uint8_t lcls = d.cls;
      int32_t lref = d.ref;
      for (size_t i = 0; i < acc_.size(); ++i) {
        const Acc l = acc_[i];
        if (l.type != 1) continue;
        bool out = false;
        for (int16_t x : l.ex)
          if (x == d.code) out = true;
        if (c.f360 == 'Y' && l.ref == 0 &&
            ((!blank(d.t281) && !same(d.t281, l.t281, 8)) ||
             (!blank(d.t282) && !same(d.t282, l.t282, 6))))
          out = true;
        if (!blank(d.t48) && !same(d.t48, l.t48, 8)) out = true;
        if (d.cls != 0 && d.cls != l.cls && cur_group_level_ < 2) out = true;
        if ((c.a != 0 && c.a != l.a) || (c.b != 0 && c.b != l.b)) out = true;
        if (cur_group_ != 0 && cur_group_ != l.grp) out = true;
        if (out) continue;
        std::string tt281 = l.t281, tt282 = l.t282;
        if (c.f360 != 'Y' || l.ref != 0) {
          tt281 = d.t281;
          tt282 = d.t282;
        }
        double share[2];
        for (int side = 0; side < 2; ++side) {
          double ratio;
          if (c.f362 == 'H') {
            ratio = div0(l.q, hours);
          } else {
            double b = base;
            if (side == 1 && c.f361 == 'N') b += makeup_;
            if (side == 1 && c.f361 == 'N' && l.flag == 'Y') {
              if (makeup_left == 0 && makeup_seen_ == 0) {
                ratio = 0;
              } else if (-makeup_left > l.amt) {
                ratio = 0;
                makeup_left += l.amt;
              } else {
                ratio = div0(makeup_left + l.amt, b);
                makeup_left = 0;
              }
            } else {
              ratio = div0(l.amt, b);
            }
          }
          share[side] = r2(side_amount[side] * ratio);
          remaining[side] = r2(remaining[side] - share[side]);
        }
        cur_class_ = cur_group_level_ > 1 ? d.cls : l.cls;
        cur_ref_ = l.ref;
        line_add(4, c.a, c.b, d.l49, d.code, tt281, tt282, l.t48, 2, share[0], share[1]);
        lt281 = tt281;
        lt282 = tt282;
        lt48 = l.t48;
        lcls = cur_class_;
        lref = cur_ref_;
      }
      cur_class_ = lcls;
      cur_ref_ = lref;
      line_add(4, c.a, c.b, d.l49, d.code, lt281, lt282, lt48, 2, remaining[0], remaining[1]);
    }
  }

  // -- assigned deductions
  double days_share(const Acc& line) const {
    double total = 0;
    for (const Acc& l : acc_)
      if (l.type == 2 && l.key == line.key && l.day == line.day) total = tadd(total, l.q);
    double result = hfh(total);
    if (result == 0) return 0;
    if (result >= 24.0) {
      result = result / ctl_.per_day;
      for (int d = 3; d >= 0; --d) result = rnd(result, d, 'U');
    } else {
      result = 1.0;
    }
    return line.q / total * result;
  }

  void assigned() {
    for (size_t i = 0; i < acc_.size(); ++i) {
      if (acc_[i].type != 2) continue;
      Acc line = acc_[i];
      const Assign* as = w_.find(line.key);
      if (as == nullptr) continue;
      if (w_.dcodes.count(as->f259) == 0) continue;
      const int16_t code = as->f259;
      const DCode& c = w_.dcodes.at(code);
      double base = 0, de, dr;
      switch (as->f245) {
        case 'A':
        case 'W': base = line.amt; break;
        case 'H': base = hfh(line.q); break;
        case 'D': base = days_share(line); break;
        case 'P':
          sums2(code, "", "", "", &de, &dr);
          if (de != 0 || dr != 0) continue;
          base = 1.0;
          break;
        default: base = 0;
      }
      double e = r2(as->f243 * base), r = r2(as->f244 * base);
      const double ye = ytd(code, 0), yr = ytd(code, 1);
      sums2(code, "", "", "", &de, &dr);
      const bool neg = e < 0 || r < 0;
      if (neg) {
        e = -e;
        r = -r;
      }
      if (as->f246 != 0) {
        if (e + ye + de > as->f246) e = as->f246 - ye - de;
        if (r + yr + dr > as->f246) r = as->f246 - yr - dr;
      }
      if (e < 0) e = 0;
      if (r < 0) r = 0;
      if (neg) {
        e = -e;
        r = -r;
      }
      e = r2(e);
      r = r2(r);
      if (e == 0 && r == 0) continue;
      const std::string label = line.key.compare(0, 3, "~~~") == 0 ? "" : line.key.substr(0, 6);
      if (c.f360 != 'Y') {
        line.t281 = pad("", 8);
        line.t282 = pad("", 6);
      }
      cur_group_ = 0;
      cur_class_ = line.cls;
      cur_ref_ = line.ref;
      line_add(4, 0, 0, label, code, line.t281, line.t282, line.t48, 2, e, r);
      ++reach.assigned;
    }
  }

  // -- posting, net pay and its split
  static std::string post_key(const std::string& t281, const std::string& t282,
                              const std::string& t48, uint8_t kind, uint8_t cls, int32_t ref) {
    std::string k = pad(t281, 8) + pad(t282, 6) + pad(t48, 8);
    k += static_cast<char>(kind);
    k += static_cast<char>(cls);
    const auto u = static_cast<uint32_t>(ref);
    for (int s = 24; s >= 0; s -= 8) k += static_cast<char>((u >> s) & 0xFF);
    return k;
  }
  static int cmp(const std::string& a, const std::string& b) {
    return std::memcmp(a.data(), b.data(), a.size());  // memcmp compares unsigned bytes
  }

  void post() {
    double net = pay_.f268;
    for (const Acc& l : acc_) {
      if (l.type != 4) continue;
      const std::string rk = post_key(l.t281, l.t282, l.t48, static_cast<uint8_t>(l.day & 0xFF),
                                      l.cls, l.ref);
      size_t at = 0;  // insert position
      bool done = false;
      for (size_t i = 0; i < pay_.ded.size(); ++i) {
        DLine& d = pay_.ded[i];
        if (d.code > l.code) break;
        const std::string dk = post_key(d.t281, d.t282, d.t48, d.f400, d.cls, d.ref);
        if (d.code == l.code && cmp(dk, rk) > 0) break;
        at = i + 1;
        if (d.code == l.code && dk == rk) {
          d.e = r4(l.q);
          d.r = r4(l.amt);
          if (!blank(l.label)) d.l49 = pad(l.label, 6);
          done = true;
          ++reach.updated;
          break;
        }
      }
      if (!done && !(l.q == 0 && l.amt == 0)) {
        DLine n;
        n.code = l.code;
        n.f279 = 1;
        n.e = r4(l.q);
        n.r = r4(l.amt);
        n.t281 = pad(l.t281, 8);
        n.t282 = pad(l.t282, 6);
        n.t48 = pad(l.t48, 8);
        n.ref = l.ref;
        n.l49 = pad(l.label, 6);
        n.cls = l.cls;
        n.f400 = static_cast<uint8_t>(l.day & 0xFF);
        ++reach.inserted;
        pay_.ded.insert(pay_.ded.begin() + static_cast<long>(at), n);
      }
      net = r2(net - l.q);
    }
    pay_.f269 = r4(net);
  }

  void split() {
    const double x = pay_.f269 - noncash_;
    double direct = 0;
    if (emp_.f68 != 0) direct = r2(emp_.f71 == 'D' ? emp_.f70 : x - emp_.f70);
    if (x >= 0 && (direct < 0 || direct > x)) direct = 0;
    if (x < 0 && (direct < x || direct > 0)) direct = 0;
    if (direct != 0) ++reach.direct;
    pay_.f270 = r4(direct);
    pay_.f271 = r4(r2(x - direct));
  }

  // -- merging and the rounding adjustment
  void merge() {
    std::vector<DLine> out;
    int ref = -1;
    DLine refkey;
    for (const DLine& t : pay_.ded) {
      if (t.f400 != 0) {
        ++reach.removed;
        continue;
      }
      if (ref < 0 || t.code != refkey.code || t.t281 != refkey.t281 || t.t282 != refkey.t282 ||
          (!blank(t.t48) && !blank(refkey.t48) && t.t48 != refkey.t48) ||
          (t.ref != 0 && refkey.ref != 0 && t.ref != refkey.ref)) {
        out.push_back(t);
        ref = static_cast<int>(out.size()) - 1;
        refkey = t;
        continue;
      }
      ++reach.merged;
      DLine& r = out[static_cast<size_t>(ref)];
      r.e = r4(r.e + t.e);
      r.r = r4(r.r + t.r);
      if (!blank(t.t48)) r.t48 = t.t48;
      if (t.ref != 0) r.ref = t.ref;
    }
    pay_.ded = out;
  }

  static bool match_fields(const ELine& a, const ELine& b) {
    return a.code == b.code && a.t281 == b.t281 && a.t282 == b.t282 && a.t48 == b.t48 &&
           a.k49 == b.k49 && a.cls == b.cls && a.day == b.day;
  }

  void rate_rounding() {
    std::vector<ELine>& v = pay_.earn;
    int16_t last = 0;
    size_t i = 0;
    while (i < v.size()) {
      if (v[i].code == last) {
        ++i;
        continue;
      }
      last = 0;
      const int16_t code = v[i].code;
      const ECode& c = w_.ecodes.at(code);
      if (v[i].priced != 'Y' || c.f116 == 'Y' || c.f113 == 'T') {
        last = code;
        ++i;
        continue;
      }
      const size_t start = i;
      auto run_end = [&]() {
        size_t e = start;
        while (e < v.size() && v[e].code == code) ++e;
        return e;
      };
      size_t end = run_end();
      for (size_t a = start; a < end; ++a) {
        if (v[a].f400 != 1) continue;
        size_t b = a;
        bool found = false;
        while (b > 0 && v[b - 1].code == code) {
          --b;
          if (match_fields(v[b], v[a])) {
            found = true;
            break;
          }
        }
        if (found) {
          v[b].q = r4(v[b].q + 1.0);
          ++reach.folded;
          v.erase(v.begin() + static_cast<long>(a));
        } else {
          v[a].f400 = 0;
        }
        break;
      }
      end = run_end();
      double total = 0, sum = 0, rate = 0;
      bool differ = false;
      for (size_t k = start; k < end; ++k) {
        total = tadd(v[k].q, total);
        if (v[k].r != rate && rate != 0) {
          differ = true;
          break;
        }
        rate = v[k].r;
        sum = r2(sum + r2(hfh(v[k].q) * rate));
      }
      if (!differ) {
        const double combined = r2(hfh(total) * rate);
        if (combined != sum) {
          ELine& l = v[end - 1];
          const double r = l.r, q = l.q;
          sum = r2(sum - r2(hfh(q) * r));
          l.q = r4(q - 1.0);
          sum = r2(sum + r2((hfh(q) - 1.0) * r));
          const double difference = r2(combined - sum);
          ELine n = l;
          n.xq = n.xr = 0;
          n.r = r4(difference);
          n.q = 1.0;
          n.f400 = 1;
          ++reach.adjusted;
          v.insert(v.begin() + static_cast<long>(end), n);
        }
      }
      last = code;
      i = start;
    }
  }

  const World& w_;
  const Control& ctl_;
  const Emp& emp_;
  Pay& pay_;
  std::vector<Acc> acc_;
  int16_t no_earnings_read_ = 1, no_class_ = 1, no_tags_ = 1, no_reference_ = 1;
  uint8_t makeup_seen_ = 0;
  double af_ = 1.0;
  double gross_ = 0, sep_ = 0, noncash_ = 0, makeup_ = 0, emp_rate_ = 0;
  int32_t cur_ref_ = 0;
  uint8_t cur_class_ = 0, cur_group_ = 0, cur_group_level_ = 0, cur_kind_ = 0;
  std::array<int16_t, 16> cur_exempt_{};
  int16_t cur_side_ = 0, cur_code_ = 0;
  char flag_ = 0;
};

// ---------------------------------------------------------------- the data

class Rng {
 public:
  explicit Rng(uint32_t seed) : g_(seed) {}
  int upto(int n) { return static_cast<int>(g_() % static_cast<uint32_t>(n)); }  // 0..n-1
  bool chance(int percent) { return upto(100) < percent; }
  double money(int lo, int hi) { return (lo * 100 + upto((hi - lo) * 100 + 1)) / 100.0; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(upto(static_cast<int>(v.size())))];
  }

 private:
  std::mt19937 g_;
};

constexpr int ECODES = 8, DCODES = 8, TABLES = 5, EMPS = 30;

std::string emp_no(int k) {
  char b[8];
  std::snprintf(b, sizeof b, "%06d", k);
  return b;
}

World make_world(Rng& g, const Control& ctl, int pays, int min_earn, int max_earn) {
  World w;
  w.ctl = ctl;
  const std::vector<std::string> t281s = {pad("", 8), pad("", 8), "JOB1    ", "JOB2    "};
  const std::vector<std::string> t282s = {pad("", 6), pad("", 6), "DEPA  ", "DEPB  "};
  const std::vector<std::string> t48s = {pad("", 8), pad("", 8), "ST01    ", "ST02    "};
  const std::vector<std::string> keys = {pad("", 6), pad("", 6), "K00001", "K00002", "K00003",
                                         "K00004", "K00009"};
  for (int c = 1; c <= ECODES; ++c) {
    ECode e;
    e.f146 = g.chance(70) ? 'Y' : 'N';
    e.f116 = g.chance(15) ? 'Y' : 'N';
    e.f113 = g.chance(15) ? 'T' : ' ';
    e.a = static_cast<uint8_t>(g.chance(60) ? 0 : 1 + g.upto(2));
    e.b = static_cast<uint8_t>(g.chance(70) ? 0 : 1 + g.upto(2));
    e.kind = static_cast<uint8_t>(g.upto(3));
    const int n = g.upto(3);
    for (int k = 0; k < n; ++k) e.exempt[static_cast<size_t>(g.upto(16))] =
        static_cast<int16_t>(1 + g.upto(DCODES));
    w.ecodes[c] = e;
  }
  for (int t = 1; t <= TABLES; ++t) {
    Table tb;
    tb.f353 = g.chance(40) ? 'Y' : 'N';
    tb.f354 = g.chance(40) ? 'Y' : 'N';
    tb.f201 = "AGGNN"[g.upto(5)];
    static const int16_t sources[] = {-2, -1, 0, 1, 2, 3};
    tb.f199 = sources[g.upto(6)];
    tb.f200 = sources[g.upto(6)];
    tb.f161 = g.chance(60) ? 100.0 : g.money(50, 100);
    if (g.chance(10)) {
      tb.limit[0] = 999999999.0;
    } else {
      const int n = 1 + g.upto(6);
      double lim = 0;
      for (int k = 0; k < n; ++k) {
        lim += g.money(100, 20000);
        tb.limit[static_cast<size_t>(k)] = k == n - 1 && g.chance(50) ? 999999999.0 : lim;
        tb.rate[static_cast<size_t>(k)] = g.upto(40) + (g.chance(30) ? 0.5 : 0.0);
      }
    }
    // A few items with values: percentages, units, addends, limits.
    static const int fields[] = {162, 163, 164, 165, 166, 167, 170, 171, 172, 173, 174, 175, 176,
                                 177, 178, 179, 180, 181, 182, 183, 186, 190, 194, 197, 198, 355,
                                 356, 357, 204, 205, 206, 207, 208, 209, 212, 213, 214, 215, 216,
                                 217, 218, 219, 220, 221, 224, 225, 228, 232, 236, 239};
    for (int f : fields)
      if (g.chance(12)) {
        double v = g.money(0, 50);
        const bool limit = f == 164 || f == 165 || f == 172 || f == 173 || f == 176 || f == 177 ||
                           f == 180 || f == 181 || f == 197 || f == 207 || f == 215 || f == 218 ||
                           f == 219 || f == 239 || f == 206 || f == 214 || f == 356 || f == 357;
        if (limit) v = g.money(0, 3000);
        if (f == 170 || f == 174 || f == 178 || f == 212 || f == 216 || f == 220 || f == 355)
          v = g.money(0, 30);
        if (g.chance(10)) v = -v;
        tb.item[f] = v;
      }
    w.tables[t] = tb;
  }
  for (int c = 1; c <= DCODES; ++c) {
    DCode d;
    d.a = static_cast<uint8_t>(g.chance(70) ? 0 : 1 + g.upto(2));
    d.b = static_cast<uint8_t>(g.chance(80) ? 0 : 1 + g.upto(2));
    d.kind = static_cast<uint8_t>(g.upto(6));
    d.f360 = g.chance(50) ? 'Y' : 'N';
    d.f361 = "YNN "[g.upto(4)];
    d.f362 = g.chance(25) ? 'H' : ' ';
    if (g.chance(30)) d.f149 = g.money(1, 80);
    if (g.chance(30)) d.f158 = g.money(1, 80);
    d.f148 = static_cast<int16_t>(g.chance(70) ? 1 + g.upto(TABLES) : g.upto(2) * 40);
    d.f157 = static_cast<int16_t>(g.chance(50) ? 1 + g.upto(TABLES) : 0);
    w.dcodes[c] = d;
  }
  static const char methods[] = "AWHDPX";
  for (int k = 1; k <= 4; ++k) {
    char key[8];
    std::snprintf(key, sizeof key, "K%05d", k);
    Assign a;
    a.key = key;
    a.f243 = g.money(0, 5) / (g.chance(50) ? 100.0 : 1.0);
    a.f244 = g.money(0, 5) / (g.chance(50) ? 100.0 : 1.0);
    a.f245 = methods[g.upto(6)];
    a.f246 = g.chance(40) ? g.money(20, 600) : 0;
    a.f259 = static_cast<int16_t>(1 + g.upto(DCODES));
    w.assigns.push_back(a);
  }
  for (int k = 1; k <= 4; ++k) {
    char key[8];
    std::snprintf(key, sizeof key, "~~~%03d", k);
    Assign a;
    a.key = key;
    a.f350 = static_cast<uint8_t>(g.upto(3));
    a.f351 = static_cast<uint8_t>(g.upto(3));
    if (g.chance(60)) {
      a.f243 = g.money(0, 3) / 100.0;
      a.f244 = g.money(0, 3) / 100.0;
      a.f245 = methods[g.upto(6)];
      a.f246 = g.chance(30) ? g.money(20, 600) : 0;
      a.f259 = static_cast<int16_t>(1 + g.upto(DCODES));
    }
    if (k != 4) w.assigns.push_back(a);  // class 4 has no record
  }
  for (int k = 1; k <= EMPS; ++k) {
    Emp e;
    e.no = emp_no(k);
    for (auto& b : e.f44) b = static_cast<uint8_t>(g.upto(4));
    e.f68 = static_cast<uint8_t>(g.chance(60) ? 1 : 0);
    e.f70 = g.money(0, 900);
    e.f71 = g.chance(50) ? 'D' : ' ';
    e.f72 = static_cast<int16_t>(g.chance(80) ? 1 + g.upto(ECODES) : 0);
    e.f73 = g.chance(50) ? g.money(8, 40) : g.money(300, 3000);
    e.f76 = g.chance(20) ? 0 : (ctl.hm ? 37.30 : 37.5);
    for (int c = 1; c <= DCODES; ++c)
      if (g.chance(30)) {
        const int n = 1 + g.upto(2);
        for (int j = 0; j < n; ++j) e.ytd.push_back({static_cast<int16_t>(c), g.money(0, 700),
                                                      g.money(0, 700)});
      }
    w.emps.push_back(e);
  }
  auto hours = [&](bool big) {
    const int whole = big ? g.upto(60) : g.upto(12);
    if (ctl.hm) return whole + (g.upto(4) * 15) / 100.0;
    return whole + g.upto(4) * 0.25 + (g.chance(40) ? 0.333 : 0.0);
  };
  for (int p = 0; p < pays; ++p) {
    Pay y;
    y.emp = g.chance(2) ? -1 : g.upto(EMPS);
    y.date = 36000 + g.upto(40);
    if (g.chance(2)) y.premarked = CALCULATED_MARK;
    if (g.chance(2)) y.date = g.chance(50) ? 35990 : 36200;  // before or after the run
    y.f263 = g.chance(8) ? 'Y' : 'N';
    static const double periods[] = {1, 1, 1, 2, 4, 0, -1, 0.5, 52};
    y.f272 = periods[g.upto(9)];
    const int ne = min_earn + g.upto(max_earn - min_earn + 1);
    for (int k = 0; k < ne; ++k) {
      ELine e;
      e.code = static_cast<int16_t>(
          k > 0 && g.chance(50) ? y.earn.back().code : 1 + g.upto(ECODES));
      e.t281 = g.pick(t281s);
      e.t282 = g.pick(t282s);
      e.t48 = g.pick(t48s);
      e.k49 = g.pick(keys);
      e.cls = static_cast<uint8_t>(g.chance(60) ? 0 : 1 + g.upto(4));
      e.day = g.chance(40) ? 0 : 36000 + g.upto(5);
      e.ref = g.chance(85) ? 0 : 1 + g.upto(70000);
      e.priced = g.chance(70) ? 'Y' : 'N';
      e.q = hours(g.chance(50));
      if (g.chance(4)) {  // a correction line, at times below the minimum
        e.q = -e.q;
        if (e.priced == 'Y' && g.chance(50)) e.r = g.money(1, 6);
      }
      e.r = e.priced == 'Y' ? g.money(5, 40) + (g.chance(50) ? 0.005 : 0) : g.money(0, 900);
      if (k > 0 && y.earn.back().code == e.code && g.chance(80)) e.r = y.earn.back().r;
      if (g.chance(5)) e.r = -e.r;
      if (g.chance(20)) {
        e.xq = hours(false);
        e.xr = g.money(0, 15);
      }
      y.earn.push_back(e);
      if (e.priced == 'Y' && g.chance(8)) {  // an adjustment left by an earlier run
        ELine a = e;
        a.q = 1.0;
        a.xq = a.xr = 0;
        a.r = g.money(0, 2);
        a.f400 = 1;
        if (g.chance(30)) a.day = e.day + 1;
        y.earn.push_back(a);
      }
    }
    const int nd = g.upto(5);
    for (int k = 0; k < nd; ++k) {
      DLine d;
      const bool again = k > 0 && g.chance(30);
      d.code = static_cast<int16_t>(again ? y.ded.back().code : 1 + g.upto(DCODES));
      d.t281 = again && g.chance(70) ? y.ded.back().t281 : g.pick(t281s);
      d.t282 = again && g.chance(70) ? y.ded.back().t282 : g.pick(t282s);
      d.t48 = g.pick(t48s);
      d.l49 = g.chance(50) ? pad("", 6) : "LBL" + std::to_string(k) + "  ";
      d.cls = static_cast<uint8_t>(g.chance(70) ? 0 : 1 + g.upto(4));
      d.ref = g.chance(80) ? 0 : 1 + g.upto(70000);
      if (g.chance(40)) d.e = g.money(0, 60);
      if (g.chance(30)) d.r = g.money(0, 60);
      if (g.chance(10)) d.f400 = static_cast<uint8_t>(1 + g.upto(2));
      y.ded.push_back(d);
    }
    w.pays.push_back(y);
  }
  return w;
}

// ---------------------------------------------------------------- the test

class PayModelTest : public PayrollTest {
 protected:
  void store(World& w) {
    const Control& c = w.ctl;
    Fields ctl = {{20, c.dec4}, {26, c.hm ? 1 : 0}, {28, c.minimum}, {21, c.periods},
                  {24, c.per_day}, {370, "Y"}};
    for (int k = 0; k < 20; ++k) ctl.push_back({static_cast<uint16_t>(371 + k), c.reductions[k]});
    set_control(ctl);
    bracket_method = c.bracket;
    for (auto& [n, e] : w.ecodes) {
      Fields f = {{146, std::string(1, e.f146)}, {116, std::string(1, e.f116)},
                  {113, std::string(1, e.f113)}, {331, e.a}, {332, e.b}, {358, e.kind}};
      static const uint16_t ex[16] = {121, 122, 123, 124, 125, 126, 127, 128,
                                      129, 130, 364, 365, 366, 367, 368, 369};
      for (int k = 0; k < 16; ++k) f.push_back({ex[k], e.exempt[static_cast<size_t>(k)]});
      ASSERT_EQ(add_record(PF_EARNINGS_CODE, f), n);
    }
    for (auto& [n, d] : w.dcodes)
      ASSERT_EQ(add_record(PF_DEDUCTION_CODE,
                           {{331, d.a}, {332, d.b}, {333, d.kind}, {360, std::string(1, d.f360)},
                            {361, std::string(1, d.f361)}, {362, std::string(1, d.f362)},
                            {149, d.f149}, {158, d.f158}, {148, d.f148}, {157, d.f157}}),
                n);
    for (auto& [n, t] : w.tables) {
      Fields f = {{353, std::string(1, t.f353)}, {354, std::string(1, t.f354)},
                  {201, std::string(1, t.f201)}, {199, t.f199}, {200, t.f200}, {161, t.f161}};
      for (int k = 0; k < 4; ++k) {
        const size_t from = static_cast<size_t>(k) * 15, count = k == 3 ? 5 : 15;
        f.push_back({static_cast<uint16_t>(337 + k),
                     std::vector<double>(t.limit.begin() + static_cast<long>(from),
                                         t.limit.begin() + static_cast<long>(from + count))});
        f.push_back({static_cast<uint16_t>(341 + k),
                     std::vector<double>(t.rate.begin() + static_cast<long>(from),
                                         t.rate.begin() + static_cast<long>(from + count))});
      }
      for (auto& [field, v] : t.item) f.push_back({static_cast<uint16_t>(field), v});
      ASSERT_EQ(add_record(PF_TAX_TABLE, f), n);
    }
    for (const Assign& a : w.assigns)
      ASSERT_GT(add_record(PF_ASSIGNMENT, {{241, a.key}, {243, a.f243}, {244, a.f244},
                                           {245, std::string(1, a.f245)}, {246, a.f246},
                                           {259, a.f259}, {350, a.f350}, {351, a.f351}}),
                0);
    for (Emp& e : w.emps) {
      int32_t next = 0;
      for (auto y = e.ytd.rbegin(); y != e.ytd.rend(); ++y) {
        next = add_record(PF_YTD, {{16, e.no}, {6, next}, {294, y->code}, {299, y->e}, {300, y->r}});
        ASSERT_GT(next, 0);
        y->rec = next;
      }
      e.rec = add_record(PF_EMPLOYEE, {{16, e.no}, {8, next}, {44, e.f44[0]}, {45, e.f44[1]},
                                       {46, e.f44[2]}, {47, e.f44[3]}, {68, e.f68}, {70, e.f70},
                                       {71, std::string(1, e.f71)}, {72, e.f72}, {73, e.f73},
                                       {76, e.f76}});
      ASSERT_GT(e.rec, 0);
    }
    for (Pay& p : w.pays) {
      const std::string no = p.emp < 0 ? "000000" : w.emps[static_cast<size_t>(p.emp)].no;
      const int32_t er = p.emp < 0 ? 0 : w.emps[static_cast<size_t>(p.emp)].rec;
      p.rec = add_record(PF_PAY, {{5, er}, {16, no}, {275, p.date}, {276, p.premarked},
                                  {263, std::string(1, p.f263)}, {272, p.f272}});
      ASSERT_GT(p.rec, 0);
      for (const ELine& e : p.earn)
        ASSERT_GT(add_earnings_line(p.rec, {{280, e.code}, {281, e.t281}, {282, e.t282},
                                            {48, e.t48}, {49, e.k49}, {290, e.cls}, {325, e.day},
                                            {285, e.q}, {286, e.r},
                                            {287, std::string(1, e.priced)}, {288, e.xq},
                                            {289, e.xr}, {400, e.f400}, {404, e.ref}}),
                  0);
      for (const DLine& d : p.ded)
        ASSERT_GT(add_deduction_line(p.rec, {{280, d.code}, {281, d.t281}, {282, d.t282},
                                             {48, d.t48}, {49, d.l49}, {290, d.cls},
                                             {404, d.ref}, {291, d.e}, {292, d.r},
                                             {400, d.f400}}),
                  0);
    }
  }

  static std::string show_inputs(const World& w, const Pay& p, int32_t record) {
    std::ostringstream o;
    o.precision(10);
    o << "pay record " << record << " emp " << p.emp << " hand " << p.f263 << " period " << p.f272
      << "\n";
    if (p.emp >= 0) {
      const Emp& e = w.emps[static_cast<size_t>(p.emp)];
      o << " employee 72=" << e.f72 << " 73=" << e.f73 << " 76=" << e.f76
        << " 68=" << int(e.f68) << " 70=" << e.f70 << " 71=" << e.f71 << "\n";
    }
    for (const ELine& e : p.earn) {
      const ECode& c = w.ecodes.at(e.code);
      o << " earn code " << e.code << " [146=" << c.f146 << " 116=" << c.f116 << " 113=" << c.f113
        << " area " << int(c.a) << "/" << int(c.b) << " kind " << int(c.kind) << "] '" << e.t281
        << "' '" << e.t282 << "' '" << e.t48 << "' key '" << e.k49 << "' cls " << int(e.cls)
        << " day " << e.day << " ref " << e.ref << " q " << e.q << " r " << e.r << " priced "
        << e.priced << " x " << e.xq << "*" << e.xr << " 400=" << int(e.f400) << "\n";
    }
    for (const DLine& d : p.ded) {
      const DCode& c = w.dcodes.at(d.code);
      o << " ded code " << d.code << " [area " << int(c.a) << "/" << int(c.b) << " kind "
        << int(c.kind) << " 360=" << c.f360 << " 361=" << c.f361 << " 362=" << c.f362 << " fixed "
        << c.f149 << "/" << c.f158 << " tables " << c.f148 << "/" << c.f157 << "] '" << d.t281
        << "' '" << d.t282 << "' '" << d.t48 << "' label '" << d.l49 << "' cls " << int(d.cls)
        << " ref " << d.ref << " amounts " << d.e << "/" << d.r << " 400=" << int(d.f400) << "\n";
    }
    std::vector<int> tables;
    for (const DLine& d : p.ded) {
      const DCode& c = w.dcodes.at(d.code);
      for (int t : {static_cast<int>(c.f148), static_cast<int>(c.f157)})
        if (w.tables.count(t) != 0 && std::find(tables.begin(), tables.end(), t) == tables.end())
          tables.push_back(t);
    }
    for (int n : tables) {
      const Table& t = w.tables.at(n);
      o << " table " << n << " 353=" << t.f353 << " 354=" << t.f354 << " 201=" << t.f201
        << " 199=" << t.f199 << " 200=" << t.f200 << " 161=" << t.f161 << " brackets";
      for (size_t k = 0; k < 50 && t.limit[k] != 0; ++k) o << " " << t.limit[k] << "@" << t.rate[k];
      o << " items";
      for (const auto& [f, v] : t.item) o << " " << f << "=" << v;
      o << "\n";
    }
    for (const Assign& a : w.assigns)
      o << " assignment '" << a.key << "' " << a.f243 << "/" << a.f244 << " method " << a.f245
        << " limit " << a.f246 << " code " << a.f259 << " group " << int(a.f350) << "/"
        << int(a.f351) << "\n";
    return o.str();
  }

  // Compares one pay; "" when it agrees, else what differs.
  std::string compare(const World& w, const Pay& m) {
    std::ostringstream o;
    o.precision(17);
    std::string at;  // which line, when a line's field differs
    auto money = [&](const char* what, double got, double want) {
      if (std::fabs(got - want) >= 0.005) o << " " << at << what << ": program " << got << " model " << want << "\n";
    };
    auto exact = [&](const char* what, double got, double want) {
      if (got != want) o << " " << at << what << ": program " << got << " model " << want << "\n";
    };
    auto texts = [&](const char* what, const std::string& got, const std::string& want) {
      std::string w2 = want;
      while (!w2.empty() && w2.back() == ' ') w2.pop_back();
      if (got != w2) o << " " << at << what << ": program '" << got << "' model '" << w2 << "'\n";
    };
    exact("mark 276", number(PF_PAY, m.rec, 276), m.calculated ? 1 : m.premarked);
    if (m.calculated) {
      money("gross 268", number(PF_PAY, m.rec, 268), m.f268);
      money("net 269", number(PF_PAY, m.rec, 269), m.f269);
      money("direct 270", number(PF_PAY, m.rec, 270), m.f270);
      money("cheque 271", number(PF_PAY, m.rec, 271), m.f271);
      money("separate 274", number(PF_PAY, m.rec, 274), m.f274);
    }
    const std::vector<int32_t> er = list_records(m.rec, 0);
    if (er.size() != m.earn.size()) {
      o << " earnings lines: program " << er.size() << " model " << m.earn.size() << "\n";
    } else {
      for (size_t k = 0; k < er.size(); ++k) {
        const ELine& e = m.earn[k];
        const int32_t r = er[k];
        at = "line " + std::to_string(k + 1) + " (record " + std::to_string(r) + ") ";
        exact("earn 280", number(PF_PAY_LINE, r, 280), e.code);
        exact("earn 285", number(PF_PAY_LINE, r, 285), e.q);
        money("earn 286", number(PF_PAY_LINE, r, 286), e.r);
        exact("earn 288", number(PF_PAY_LINE, r, 288), e.xq);
        exact("earn 289", number(PF_PAY_LINE, r, 289), e.xr);
        exact("earn 400", number(PF_PAY_LINE, r, 400), e.f400);
        exact("earn 325", number(PF_PAY_LINE, r, 325), e.day);
        exact("earn 290", number(PF_PAY_LINE, r, 290), e.cls);
        exact("earn 404", number(PF_PAY_LINE, r, 404), e.ref);
        exact("earn 5", number(PF_PAY_LINE, r, 5), m.rec);
        exact("earn 7", number(PF_PAY_LINE, r, 7), k == 0 ? 0 : er[k - 1]);
        texts("earn 287", text(PF_PAY_LINE, r, 287), std::string(1, e.priced));
        texts("earn 281", text(PF_PAY_LINE, r, 281), e.t281);
        texts("earn 49", text(PF_PAY_LINE, r, 49), e.k49);
      }
      at.clear();
      if (m.calculated && !er.empty()) exact("pay 9", number(PF_PAY, m.rec, 9), er.back());
    }
    const std::vector<int32_t> dr = list_records(m.rec, 2);
    if (dr.size() != m.ded.size()) {
      o << " deduction lines: program " << dr.size() << " model " << m.ded.size() << "\n";
    } else {
      const std::string no = m.emp < 0 ? "000000" : w.emps[static_cast<size_t>(m.emp)].no;
      for (size_t k = 0; k < dr.size(); ++k) {
        const DLine& d = m.ded[k];
        const int32_t r = dr[k];
        at = "line " + std::to_string(k + 1) + " (record " + std::to_string(r) + ") ";
        exact("ded 280", number(PF_PAY_LINE, r, 280), d.code);
        money("ded 291", number(PF_PAY_LINE, r, 291), d.e);
        money("ded 292", number(PF_PAY_LINE, r, 292), d.r);
        texts("ded 281", text(PF_PAY_LINE, r, 281), d.t281);
        texts("ded 282", text(PF_PAY_LINE, r, 282), d.t282);
        texts("ded 48", text(PF_PAY_LINE, r, 48), d.t48);
        texts("ded 49", text(PF_PAY_LINE, r, 49), d.l49);
        exact("ded 290", number(PF_PAY_LINE, r, 290), d.cls);
        exact("ded 400", number(PF_PAY_LINE, r, 400), d.f400);
        exact("ded 404", number(PF_PAY_LINE, r, 404), d.ref);
        exact("ded 7", number(PF_PAY_LINE, r, 7), k == 0 ? 0 : dr[k - 1]);
        if (d.f279 != 0) {
          exact("ded 279", number(PF_PAY_LINE, r, 279), d.f279);
          exact("ded 5", number(PF_PAY_LINE, r, 5), m.rec);
          texts("ded 16", text(PF_PAY_LINE, r, 16), no);
        }
      }
      at.clear();
      if (m.calculated && !dr.empty()) exact("pay 11", number(PF_PAY, m.rec, 11), dr.back());
    }
    return o.str();
  }

  void run_batch(uint32_t seed, const Control& ctl, int pays, int min_earn = 0, int max_earn = 5) {
    Rng g(seed);
    World w = make_world(g, ctl, pays, min_earn, max_earn);
    const World inputs = w;
    store(w);
    if (HasFatalFailure()) return;
    reach = Reach{};
    for (Pay& p : w.pays)
      if (p.emp >= 0 && p.premarked == 0 && p.date >= 36000 && p.date <= 36100) Calc(w, w.emps[static_cast<size_t>(p.emp)], p).run();

    run_parameters_default();
    std::snprintf(run_parameters.rate_rounding, sizeof run_parameters.rate_rounding, "%s",
                  ctl.rounding ? "Y" : "N");
    run_start = 36000;
    run_end = 36100;
    PayWalk walk;
    ASSERT_EQ(pay_walk(&walk), 0);
    EXPECT_EQ(walk.error, 0);

    int calculated = 0, differing = 0;
    for (size_t k = 0; k < w.pays.size(); ++k) {
      calculated += w.pays[k].calculated ? 1 : 0;
      const std::string diff = compare(w, w.pays[k]);
      if (diff.empty()) continue;
      if (++differing == 1)
        ADD_FAILURE() << "seed " << seed << ", first differing pay:\n"
                      << show_inputs(inputs, inputs.pays[k], w.pays[k].rec) << "differences:\n"
                      << diff;
    }
    std::printf(
        "seed %u: %d pays calculated; taxes %d, spread %d, one line %d, assigned %d, merged %d, "
        "removed %d, adjusted %d, folded %d, make-up %d, negative gross %d, hand %d, posted "
        "%d new %d over, direct %d, most lines %d, negative make-up capped %d\n",
        seed, calculated, reach.tax_nonzero, reach.spread, reach.one_line, reach.assigned,
        reach.merged, reach.removed, reach.adjusted, reach.folded, reach.makeup, reach.negative,
        reach.hand, reach.inserted, reach.updated, reach.direct, reach.most_lines, reach.capped_below);
    // The calculation reads the year-to-date totals and never writes them.
    for (const Emp& e : w.emps)
      for (const Ytd& y : e.ytd) {
        EXPECT_EQ(number(PF_YTD, y.rec, 299), y.e) << "employee " << e.no;
        EXPECT_EQ(number(PF_YTD, y.rec, 300), y.r) << "employee " << e.no;
      }
    EXPECT_EQ(differing, 0) << "of " << w.pays.size() << " pays";
    EXPECT_EQ(walk.calculated, calculated);
  }
};

// Four batches of 250 pays, each on a fresh installation (the line file
// holds 10,000 lines), covering both hour forms, both bracket methods, the
// rounding adjustment on and off, wage-base reductions and a make-up minimum.
TEST_F(PayModelTest, DecimalHoursMarginalBrackets) {
  Control c;
  c.minimum = 9.5;
  c.reductions = {1, 0xFF, 3, 2 | 32 | 128, 5, 64 | 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  run_batch(1001, c, 250);
}

TEST_F(PayModelTest, HoursMinutesWholeAmountBracketsRounding) {
  Control c;
  c.hm = true;
  c.bracket = true;
  c.rounding = true;
  c.minimum = 11.0;
  c.periods = 26;
  c.per_day = 7;
  run_batch(2002, c, 250);
}

TEST_F(PayModelTest, DecimalHoursRoundingWholeAmountBrackets) {
  Control c;
  c.bracket = true;
  c.rounding = true;
  c.dec4 = 3;
  c.reductions = {2, 0xFF, 4, 8 | 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  run_batch(3003, c, 250);
}

TEST_F(PayModelTest, HoursMinutesMarginalBrackets) {
  Control c;
  c.hm = true;
  c.minimum = 14.25;
  c.periods = 12;
  c.reductions = {6, 4 | 128, 7, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  run_batch(4004, c, 250);
}

// Pays of 60 to 90 earnings lines: their accumulation lines go past the 150
// kept in memory into the station's work file.
TEST_F(PayModelTest, LongPaysSpillIntoTheWorkFile) {
  Control c;
  c.minimum = 10.0;
  c.rounding = true;
  c.reductions = {1, 0xFF, 2, 16 | 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  run_batch(5005, c, 12, 60, 90);
  EXPECT_GT(reach.most_lines, 150);
}

// No decimals for the period factor: 12 base periods over a period of 52
// rounds to 0, which counts as 1; other periods give whole factors.
TEST_F(PayModelTest, WholePeriodFactors) {
  Control c;
  c.dec4 = 0;
  c.periods = 12;
  c.per_day = 10;
  c.bracket = true;
  c.minimum = 8.0;
  run_batch(6006, c, 120);
}

}  // namespace
