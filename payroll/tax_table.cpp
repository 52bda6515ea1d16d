// Tax-table computation: the amount of one side of a deduction from the
// pay's wage base and the tax table loaded in group 2 of file 7.
//
// The table's shape: the base is annualised, ten adjustment items (0 to 9)
// turn it into the taxable amount, up to 50 brackets give the tax, nine
// credit items (10 to 18) are taken off, and the result is brought back to
// one pay. Every rate, limit and item value is data of the table.
//
//  Bracket fields of file 7 (raw bytes, IEEE 754 binary64 little-endian)
//  FIELD  SIZE  HOLDS
//   337    120  limits 0..14      341   120  rates 0..14 (percent)
//   338    120  limits 15..29     342   120  rates 15..29
//   339    120  limits 30..44     343   120  rates 30..44
//   340     40  limits 45..49     344    40  rates 45..49
//  A limit of 0 ends the list; a first limit of at least 999999999 with a
//  first rate of 0 means no brackets (the taxable amount is the tax).
//
//  Year-to-date chain (file 16, group 2): the first record is employee
//  field 8, the next field 6 of each record (0 ends it), in ascending code
//  order; field 294 the deduction code, 299 the employee amount, 300 the
//  employer amount.
#include "payroll/tax_table.h"

#include <set>

#include <bit>
#include <cmath>

#include "dialogs/messages.h"
#include "payroll/line_fields.h"
#include "payroll/lines.h"
#include "payroll/pay_fields.h"
#include "payroll/pay_state.h"
#include "records/dict.h"
#include "records/field.h"
#include "records/record_ops.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/hooks.h"

namespace {

constexpr int BRACKETS = 50;
constexpr double NO_BRACKETS_LIMIT = 999999999.0;
constexpr double PERCENT = 0.01;

// A chain that comes back on itself is a damaged file: reported once, with
// the message that names a file which cannot be used.
constexpr int16_t YTD_PLACE = 163;
constexpr int16_t FILE_DAMAGED = 120;

// Tax-table fields.
constexpr uint16_t TT_ANNUAL_ITEMS = 353;
constexpr uint16_t TT_ANNUAL_CREDITS = 354;
constexpr uint16_t TT_SOURCE_A = 199;  // items 3 and 13
constexpr uint16_t TT_SOURCE_B = 200;  // items 4 and 14
constexpr uint16_t TT_PERCENT = 161;
constexpr uint16_t TT_METHOD = 201;
constexpr uint16_t TT_LIMIT_FIELDS[] = {337, 338, 339, 340};
constexpr uint16_t TT_RATE_FIELDS[] = {341, 342, 343, 344};
constexpr int BRACKET_COUNTS[] = {15, 15, 15, 5};

constexpr uint16_t DC_NO_ADJUSTMENT = 361;  // deduction code: 'Y' leaves the employer base alone
constexpr uint16_t EMP_YTD_FIRST = 8;
constexpr uint16_t EMP_ITEM_BYTES = 39;    // + item 5..8 gives fields 44..47
constexpr uint16_t EMP_CREDIT_BYTES = 29;  // + item 15..18 gives the same fields
constexpr uint16_t YTD_NEXT = 6;
constexpr uint16_t YTD_CODE = 294;
constexpr uint16_t YTD_AMOUNT[] = {299, 300};

constexpr int ADJUSTMENT_ITEMS = 10;
constexpr int ITEM_COUNT = 19;

// The fields of one item; 0 where the item has no such field.
struct ItemFields {
  uint16_t percent;      // a percentage of what the item draws on
  uint16_t unit_amount;  // an amount per hour, day or count
  uint16_t addend;
  uint16_t minimum;
  uint16_t maximum;
};
constexpr ItemFields ITEMS[ITEM_COUNT] = {
    {0, 162, 163, 164, 165},   {0, 166, 167, 168, 169},   {170, 0, 171, 172, 173},
    {174, 0, 175, 176, 177},   {178, 0, 179, 180, 181},   {0, 182, 183, 184, 185},
    {0, 186, 187, 188, 189},   {0, 190, 191, 192, 193},   {0, 194, 195, 196, 197},
    {355, 0, 198, 356, 357},   {0, 204, 205, 206, 207},   {0, 208, 209, 210, 211},
    {212, 0, 213, 214, 215},   {216, 0, 217, 218, 219},   {220, 0, 221, 222, 223},
    {0, 224, 225, 226, 227},   {0, 228, 229, 230, 231},   {0, 232, 233, 234, 235},
    {0, 236, 237, 238, 239},
};

// What item_source needs of the computation in progress.
double base;
double annual_base;
double item_percent;  // percentage of the item being computed

// A divisor that is never 0: the run makes a rounded factor of 0 into 1,
// and nothing here may divide by 0 whatever the factor holds.
double factor_divisor() { return annual_factor != 0.0 ? annual_factor : 1.0; }

// A field of the table or the pay as an amount; an item's field number 0
// (the item has no such field) is 0 without a read, since field number 0
// would name the group's first field.
double get_double(int16_t file, uint16_t field) {
  return field == 0 ? 0.0 : pf_get_double(file, field);
}

// An item's values as the table holds them; its percentage goes to
// item_percent, where item_source finds it.
struct ItemValues {
  double unit_amount, addend, minimum, maximum;
};
ItemValues item_values(const ItemFields& f) {
  item_percent = get_double(PF_TAX_TABLE, f.percent);
  return {get_double(PF_TAX_TABLE, f.unit_amount), get_double(PF_TAX_TABLE, f.addend),
          get_double(PF_TAX_TABLE, f.minimum), get_double(PF_TAX_TABLE, f.maximum)};
}

// count doubles of a raw bracket field into values; those beyond what the
// field holds are 0.
void get_doubles(uint16_t field, int count, double* values) {
  for (int i = 0; i < count; ++i) values[i] = 0.0;
  const int16_t handle = pay_handle(PF_TAX_TABLE);
  uint8_t room[FIELD_TEXT_SIZE] = {};
  if (fld_get(GROUP_DATA, field, room, handle) != 0) return;
  const FieldDesc* fd = fld_find(GROUP_DATA, field, handle);
  const int held = fd->length / 8;
  for (int i = 0; i < count && i < held; ++i) values[i] = get_le_double(room + 8 * i);
}

// The amount of an item that draws on the base or on another deduction's
// results; 1 when the item is left out, 0 when amount holds the item's
// amount before its addend. yearly is the item's annual flag.
int16_t item_source(int16_t source, double* amount, const char* follow_tag_a,
                    const char* follow_tag_b, double* minimum, double* maximum, char yearly) {
  if (source == -2) {
    // The item applies only to a base inside its limits, which it then uses
    // up: they do not limit the amount as well.
    const double b = yearly == 'Y' ? annual_base : base;
    if ((*minimum != 0.0 && b < *minimum) || (*maximum != 0.0 && b > *maximum)) return 1;
    *minimum = 0.0;
    *maximum = 0.0;
    *amount = base;
  } else if (source == -1) {
    *amount = base;
  } else if (source == 0) {
    return 1;
  } else {
    const LineSums done =
        line_sums(LineSumMode::RESULTS, source, 0, 0, follow_tag_a, follow_tag_b, "");
    *amount = cur_side != 0 ? done.employer : done.employee;
  }
  if (yearly == 'Y') *amount *= annual_factor;
  *amount = *amount * item_percent * PERCENT;
  return 0;
}

}  // namespace

void ytd_sum(int16_t code, double* result, int16_t which) {
  *result = 0.0;
  const int16_t handle = pay_handle(PF_YTD);
  const uint16_t amount_field = YTD_AMOUNT[which != 0 ? 1 : 0];
  int32_t record = pf_get_int(PF_EMPLOYEE, EMP_YTD_FIRST);
  if (record == 0) return;

  // A sound chain visits each record once; a record met again means the
  // walk has come back on itself.
  std::set<int32_t> visited;
  double sum = 0.0;
  while (record != 0) {
    if (!visited.insert(record).second) {
      report_error(YTD_PLACE, FILE_DAMAGED, data_file_name(handle));
      break;
    }
    // A failed read leaves the buffer of an earlier record, whose link
    // would lead the walk astray.
    if (rec_op(GROUP_DATA, &record, handle, REC_GET) != 0) break;
    const int16_t record_code = static_cast<int16_t>(pf_get_int(PF_YTD, YTD_CODE));
    if (record_code > code) break;
    if (record_code == code) sum = round_money(sum + get_double(PF_YTD, amount_field));
    record = pf_get_int(PF_YTD, YTD_NEXT);
  }
  *result = sum;
}

namespace {

// The wage base of the deduction being calculated, on the side asked; its
// base and annual_base are the file's own state, where item_source finds
// them.
struct WageBase {
  bool negative;       // the pay's gross is below 0
  char no_adjustment;  // deduction-code field 361
  double hours;
  double days;
  double total;
  double annual_total;
};

// 1. The wage base.
WageBase wage_base_sum(int16_t side, uint8_t area_a, uint8_t area_b, const char* follow_tag_a,
                       const char* follow_tag_b, const char* share_tag) {
  WageBase wage{};
  wage.negative = get_double(PF_PAY, PAY_GROSS) < 0.0;
  wage.no_adjustment = pf_get_char(PF_DEDUCTION_CODE, DC_NO_ADJUSTMENT);
  cur_side = cur_kind == 0 || cur_kind == 1 ? side : 0;
  const LineSums sums = line_sums(LineSumMode::WAGE_BASE, cur_code, area_a, area_b, follow_tag_a,
                                  follow_tag_b, share_tag);
  wage.hours = sums.hours;
  wage.days = sums.days;
  base = sums.base;
  wage.total = sums.total;
  return wage;
}

// 2. The employer's base leaves out what is paid separately, or takes in
// the make-up; a negative pay is taxed as the positive one.
void wage_base_adjust(int16_t side, WageBase* wage) {
  if (side == 1 && wage->no_adjustment != 'Y') {
    if (makeup_seen == 0) {
      base -= separate_total;
      wage->total -= separate_total;
    } else {
      base += makeup;
      wage->total += makeup;
    }
  }
  if (wage->negative) {
    base = -base;
    wage->total = -wage->total;
  }
  if (base < 0.0) base = 0.0;
  if (wage->total < 0.0) wage->total = 0.0;
  annual_base = round_money(base * annual_factor);
  wage->annual_total = round_money(wage->total * annual_factor);
}

// What the tax table says of the shape of its computation.
struct TableSettings {
  char annual_items;    // 'Y': the adjustment items are yearly
  char annual_credits;  // 'Y': the credits are yearly, the tax stays yearly until after them
  int16_t sources[2];   // what items 3 and 13, and 4 and 14, draw on
  double percent;       // of the base, for methods 'G' and 'N'
  char method;          // 'A', 'G' or 'N'
};
TableSettings table_settings() {
  TableSettings table{};
  table.annual_items = pf_get_char(PF_TAX_TABLE, TT_ANNUAL_ITEMS);
  table.annual_credits = pf_get_char(PF_TAX_TABLE, TT_ANNUAL_CREDITS);
  table.sources[0] = static_cast<int16_t>(pf_get_int(PF_TAX_TABLE, TT_SOURCE_A));
  table.sources[1] = static_cast<int16_t>(pf_get_int(PF_TAX_TABLE, TT_SOURCE_B));
  table.percent = get_double(PF_TAX_TABLE, TT_PERCENT);
  table.method = pf_get_char(PF_TAX_TABLE, TT_METHOD);
  return table;
}

// 3. The adjustment items.
double adjustment_total(const TableSettings& table, const WageBase& wage, int16_t side,
                        const char* follow_tag_a, const char* follow_tag_b) {
  const double item_factor = table.annual_items == 'Y' ? annual_factor : 1.0;
  double adjust = 0;
  for (int item = 0; item < ADJUSTMENT_ITEMS; ++item) {
    ItemValues v = item_values(ITEMS[item]);
    double amount = 0;
    switch (item) {
      case 0:
        amount = hours_from_hm(std::fabs(wage.hours)) * item_factor * v.unit_amount;
        break;
      case 1:
        amount = std::fabs(wage.days) * item_factor * v.unit_amount;
        break;
      case 2:
        amount = (table.annual_items == 'Y' ? annual_base : base) * item_percent * PERCENT;
        break;
      case 3:
      case 4:
        if (item_source(table.sources[item - 3], &amount, follow_tag_a, follow_tag_b, &v.minimum,
                        &v.maximum, table.annual_items) != 0)
          continue;
        break;
      case 9:
        amount = adjust * item_percent * PERCENT;
        break;
      default:  // 5 to 8
        amount =
            get_double(PF_EMPLOYEE, static_cast<uint16_t>(EMP_ITEM_BYTES + item)) * v.unit_amount;
    }
    amount = round_money(round_money(amount) + v.addend);
    // The limits bound the size of the amount; its sign is kept.
    const bool below_zero = amount < 0.0;
    amount = std::fabs(amount);
    if (item == 2 && table.method == 'A') {
      double ytd = 0;
      ytd_sum(cur_code, &ytd, side);
      if (amount + ytd > v.maximum && v.maximum != 0.0) {
        amount = v.maximum - ytd;
        if (amount < 0.0) amount = 0.0;
      }
    } else if (amount > v.maximum && v.maximum != 0.0) {
      amount = v.maximum;
    }
    if (amount < v.minimum && v.minimum != 0.0) amount = v.minimum;
    if (below_zero) amount = -amount;
    adjust = round_money(adjust + amount);
  }
  return adjust;
}

// 4. The taxable amount, yearly.
double taxable_amount(const TableSettings& table, const WageBase& wage, double adjust) {
  double taxable = 0;
  switch (table.method) {
    case 'A':
      taxable = adjust;
      break;
    case 'G':
      taxable = (table.annual_items == 'Y' ? annual_base : base) * table.percent * PERCENT - adjust;
      break;
    case 'N':
      taxable =
          (table.annual_items == 'Y' ? wage.annual_total : wage.total) * table.percent * PERCENT -
          adjust;
      break;
    default:
      // A table without one of the three methods taxes nothing.
      taxable = 0;
  }
  taxable = round_money(taxable);
  if (table.annual_items != 'Y') taxable = round_money(taxable * annual_factor);
  return taxable;
}

// 5. The brackets.
double bracket_tax(double taxable, char annual_credits) {
  double limit[BRACKETS];
  double rate[BRACKETS];
  for (int part = 0, first = 0; part < 4; first += BRACKET_COUNTS[part], ++part) {
    get_doubles(TT_LIMIT_FIELDS[part], BRACKET_COUNTS[part], limit + first);
    get_doubles(TT_RATE_FIELDS[part], BRACKET_COUNTS[part], rate + first);
  }
  double tax = 0;
  if (limit[0] >= NO_BRACKETS_LIMIT && rate[0] == 0.0) {
    tax = taxable;
  } else {
    double prev_limit = 0;
    double prev_tax = 0;
    for (int i = 0; i < BRACKETS; ++i) {
      if (limit[i] == 0.0) break;
      const double x = limit[i] >= taxable ? taxable : limit[i];
      if (bracket_method)
        tax = rate[i] * x * PERCENT;
      else
        tax = (x - prev_limit) * rate[i] * PERCENT + prev_tax;
      tax = round_money(tax);
      if (limit[i] > taxable) break;
      prev_limit = limit[i];
      prev_tax = tax;
    }
  }
  if (annual_credits != 'Y') tax /= factor_divisor();
  return round_money(tax);
}

// 6. The credits.
double credit_total(const TableSettings& table, const WageBase& wage, double tax,
                    const char* follow_tag_a, const char* follow_tag_b) {
  const double credit_factor = table.annual_credits == 'Y' ? annual_factor : 1.0;
  double credit = 0;
  for (int item = ADJUSTMENT_ITEMS; item < ITEM_COUNT; ++item) {
    ItemValues v = item_values(ITEMS[item]);
    double amount = 0;
    switch (item) {
      case 10:
        amount = hours_from_hm(wage.hours) * credit_factor * v.unit_amount;
        break;
      case 11:
        amount = wage.days * credit_factor * v.unit_amount;
        break;
      case 12:
        amount = tax * item_percent * PERCENT;
        break;
      case 13:
      case 14:
        if (item_source(table.sources[item - 13], &amount, follow_tag_a, follow_tag_b, &v.minimum,
                        &v.maximum, table.annual_credits) != 0)
          continue;
        break;
      default:  // 15 to 18
        amount =
            get_double(PF_EMPLOYEE, static_cast<uint16_t>(EMP_CREDIT_BYTES + item)) * v.unit_amount;
    }
    amount = round_money(round_money(amount) + v.addend);
    if (amount < v.minimum && v.minimum != 0.0) amount = v.minimum;
    if (amount > v.maximum && v.maximum != 0.0) amount = v.maximum;
    credit = round_money(credit + amount);
  }
  return credit;
}

// 7. Back to one pay.
double one_pay_amount(double tax, double credit, char annual_credits, bool negative) {
  double amount = round_money(tax - credit);
  if (amount < 0.0) amount = 0.0;
  if (annual_credits == 'Y') amount = round_money(amount / factor_divisor());
  if (negative) amount = -amount;
  return amount;
}

}  // namespace

void tax_table_calc(int16_t side, double* result, uint8_t area_a, uint8_t area_b,
                    const char* follow_tag_a, const char* follow_tag_b, const char* share_tag) {
  WageBase wage = wage_base_sum(side, area_a, area_b, follow_tag_a, follow_tag_b, share_tag);
  wage_base_adjust(side, &wage);
  const TableSettings table = table_settings();
  const double adjust = adjustment_total(table, wage, side, follow_tag_a, follow_tag_b);
  const double taxable = taxable_amount(table, wage, adjust);
  const double tax = bracket_tax(taxable, table.annual_credits);
  const double credit = credit_total(table, wage, tax, follow_tag_a, follow_tag_b);
  *result = one_pay_amount(tax, credit, table.annual_credits, wage.negative);
}
