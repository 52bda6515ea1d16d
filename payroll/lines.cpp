// Accumulation lines of the pay being calculated: 150 in memory, the rest
// as records of the station's work file (layout in payroll/lines.h).
#include "payroll/lines.h"

#include <cstring>

#include "records/dict.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "services/svc.h"

int16_t work_handle = -1;
int32_t work_count = 0;

namespace {

// Offsets of the stored line.
constexpr int AL_REFERENCE = 0;
constexpr int AL_KEY = 4;
constexpr int AL_AREA_A = 10;
constexpr int AL_AREA_B = 11;
constexpr int AL_TYPE = 12;
constexpr int AL_FOLLOW_TAG_A = 13;
constexpr int AL_FOLLOW_TAG_B = 22;
constexpr int AL_SHARE_TAG = 29;
constexpr int AL_LABEL = 38;
constexpr int AL_CLASS = 45;
constexpr int AL_CLASS_GROUP = 46;
constexpr int AL_EXEMPT = 48;
constexpr int AL_DAY = 80;
constexpr int AL_QUANTITY = 84;
constexpr int AL_AMOUNT = 92;
constexpr int AL_FLAG = 100;

constexpr size_t KEY_CHARS = 6;
constexpr size_t FOLLOW_TAG_A_CHARS = 8;
constexpr size_t FOLLOW_TAG_B_CHARS = 6;
constexpr size_t SHARE_TAG_CHARS = 8;
constexpr size_t LABEL_CHARS = 6;

// Rounding of sums and days: half up.
constexpr int16_t MONEY_DECIMALS = 2;
constexpr int16_t HOURS_DECIMALS = 4;
constexpr int DAYS_DECIMALS_ENTRY = 4;
constexpr double DAY_HOURS_LIMIT = 24.0;

// One zero line past the last slot, so a walk always meets an empty one.
AccumLine line_table[LINE_CAPACITY + 1];

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put_double(uint8_t* p, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
double get_double(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Up to chars characters of text into a field of chars + 1 bytes (or chars
// bytes without a terminator when terminated is false), zero filled.
void put_text(char* field, size_t chars, const char* text, bool terminated = true) {
  bytes_fill(field, 0, terminated ? chars + 1 : chars);
  if (text == nullptr) return;
  for (size_t i = 0; i < chars && text[i] != '\0'; ++i) field[i] = text[i];
}

// strncmp over n characters, a null text as an empty one.
bool same_text(const char* a, const char* b, size_t n) {
  return std::strncmp(a != nullptr ? a : "", b != nullptr ? b : "", n) == 0;
}

// Empty or only spaces.
bool is_blank(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text)
    if (*text != ' ') return false;
  return true;
}

double rounded(double value, int16_t decimals) {
  round_decimal(&value, decimals, ROUND_NEAREST);
  return value;
}

int16_t days_decimals() { return pay_control.decimals[DAYS_DECIMALS_ENTRY]; }
// The control record's 0 stands for the default 8, as when it is loaded.
double hours_per_day() { return pay_control.hours_per_day != 0 ? pay_control.hours_per_day : 8.0; }

// Work-file record n (1 up). A record that cannot be read is reported and
// reads as an empty line, which every walk passes over; it is never taken
// as a free slot, so nothing is written over it.
bool work_read(int32_t record, AccumLine* line) {
  uint8_t bytes[ACCUM_LINE_SIZE];
  const int16_t rc = sys_read(bytes, record, ACCUM_LINE_SIZE, work_handle);
  if (rc != SVC_OK) {
    wf_report(3, rc);
    *line = AccumLine{};
    return false;
  }
  accum_decode(bytes, line);
  return true;
}

bool work_write(int32_t record, const AccumLine& line) {
  uint8_t bytes[ACCUM_LINE_SIZE];
  accum_encode(line, bytes);
  const int16_t rc = sys_write(bytes, record, ACCUM_LINE_SIZE, work_handle);
  if (rc != SVC_OK) {
    wf_report(3, rc);
    return false;
  }
  return true;
}

bool line_matches(const AccumLine& line, uint8_t type, uint8_t area_a, uint8_t area_b,
                  const char* key6, int16_t code, const char* follow_tag_a,
                  const char* follow_tag_b, const char* share_tag, int32_t day) {
  if (line.type != type) return false;
  switch (type) {
    case LINE_EARNINGS:
      if (line.day != day || line.line_class != cur_class) return false;
      if (line.class_group != cur_group && cur_group != 0) return false;
      for (int i = 0; i < EXEMPT_CODES; ++i)
        if (line.exempt[i] != cur_exempt[i]) return false;
      break;
    case LINE_KEY:
      if (std::strncmp(line.key, key6, KEY_CHARS) != 0) return false;
      if (line.line_class != cur_class || line.day != day) return false;
      break;
    case LINE_EXEMPTION:
      if (line.code != code) return false;
      break;
    case LINE_RESULT:
      if (line.code != code || line.line_class != cur_class || line.day != day) return false;
      break;
    default:
      return false;
  }
  if (type != LINE_KEY && (line.area_a != area_a || line.area_b != area_b)) return false;
  return same_text(line.share_tag, share_tag, SHARE_TAG_CHARS) &&
         same_text(line.follow_tag_a, follow_tag_a, FOLLOW_TAG_A_CHARS) &&
         line.reference == cur_reference &&
         same_text(line.follow_tag_b, follow_tag_b, FOLLOW_TAG_B_CHARS);
}

// Every line in use, memory slots (all 150, empty ones passed over) and
// then work-file records 1 to work_count, to visit(line).
template <typename Visit>
void table_walk(Visit visit) {
  for (int32_t i = 0; i < LINE_CAPACITY; ++i)
    if (line_table[i].type != LINE_EMPTY) visit(line_table[i]);
  AccumLine line;
  for (int32_t n = 1; n <= work_count; ++n)
    if (work_read(n, &line) && line.type != LINE_EMPTY) visit(line);
}

}  // namespace

void accum_encode(const AccumLine& line, uint8_t* bytes) {
  bytes_fill(bytes, 0, ACCUM_LINE_SIZE);
  put_le32(bytes + AL_REFERENCE, static_cast<uint32_t>(line.reference));
  bytes_copy(bytes + AL_KEY, line.key, KEY_CHARS);
  if (line.type == LINE_EXEMPTION || line.type == LINE_RESULT)
    put_le16(bytes + AL_KEY, static_cast<uint16_t>(line.code));
  bytes[AL_AREA_A] = line.area_a;
  bytes[AL_AREA_B] = line.area_b;
  bytes[AL_TYPE] = line.type;
  bytes_copy(bytes + AL_FOLLOW_TAG_A, line.follow_tag_a, FOLLOW_TAG_A_CHARS + 1);
  bytes_copy(bytes + AL_FOLLOW_TAG_B, line.follow_tag_b, FOLLOW_TAG_B_CHARS + 1);
  bytes_copy(bytes + AL_SHARE_TAG, line.share_tag, SHARE_TAG_CHARS + 1);
  bytes_copy(bytes + AL_LABEL, line.label, LABEL_CHARS + 1);
  bytes[AL_CLASS] = line.line_class;
  bytes[AL_CLASS_GROUP] = line.class_group;
  for (int i = 0; i < EXEMPT_CODES; ++i)
    put_le16(bytes + AL_EXEMPT + 2 * i, static_cast<uint16_t>(line.exempt[i]));
  put_le32(bytes + AL_DAY, static_cast<uint32_t>(line.day));
  put_double(bytes + AL_QUANTITY, line.quantity);
  put_double(bytes + AL_AMOUNT, line.amount);
  bytes[AL_FLAG] = static_cast<uint8_t>(line.flag);
}

void accum_decode(const uint8_t* bytes, AccumLine* line) {
  *line = AccumLine{};
  line->reference = static_cast<int32_t>(get_le32(bytes + AL_REFERENCE));
  bytes_copy(line->key, bytes + AL_KEY, KEY_CHARS);
  line->code = static_cast<int16_t>(get_le16(bytes + AL_KEY));
  line->area_a = bytes[AL_AREA_A];
  line->area_b = bytes[AL_AREA_B];
  line->type = bytes[AL_TYPE];
  // The texts come from a file: each keeps its terminator whatever it holds.
  bytes_copy(line->follow_tag_a, bytes + AL_FOLLOW_TAG_A, FOLLOW_TAG_A_CHARS);
  bytes_copy(line->follow_tag_b, bytes + AL_FOLLOW_TAG_B, FOLLOW_TAG_B_CHARS);
  bytes_copy(line->share_tag, bytes + AL_SHARE_TAG, SHARE_TAG_CHARS);
  bytes_copy(line->label, bytes + AL_LABEL, LABEL_CHARS);
  line->line_class = bytes[AL_CLASS];
  line->class_group = bytes[AL_CLASS_GROUP];
  for (int i = 0; i < EXEMPT_CODES; ++i)
    line->exempt[i] = static_cast<int16_t>(get_le16(bytes + AL_EXEMPT + 2 * i));
  line->day = static_cast<int32_t>(get_le32(bytes + AL_DAY));
  line->quantity = get_double(bytes + AL_QUANTITY);
  line->amount = get_double(bytes + AL_AMOUNT);
  line->flag = static_cast<char>(bytes[AL_FLAG]);
}

char earnings_line_flag = 0;

void line_clear() {
  for (auto& line : line_table) line = AccumLine{};
  work_count = 0;
  earnings_line_flag = 0;
}

void line_add(uint8_t type, uint8_t area_a, uint8_t area_b, const char* key, int16_t code,
              const char* follow_tag_a, const char* follow_tag_b, const char* share_tag,
              int32_t day, double quantity, double amount) {
  char key6[KEY_CHARS + 1];
  put_text(key6, KEY_CHARS, key);

  auto merge = [&](AccumLine& line) {
    if (type == LINE_RESULT) {
      line.quantity = rounded(line.quantity + quantity, MONEY_DECIMALS);
      if (!is_blank(key)) put_text(line.label, LABEL_CHARS, key);
    } else {
      line.quantity = time_add(line.quantity, quantity);
    }
    line.amount = rounded(line.amount + amount, MONEY_DECIMALS);
  };

  // The search of line_add stops at the first empty memory slot, which is
  // where a new line goes while memory has room.
  int32_t slot = 0;
  for (; slot < LINE_CAPACITY; ++slot) {
    AccumLine& line = line_table[slot];
    if (line.type == LINE_EMPTY) break;
    if (line_matches(line, type, area_a, area_b, key6, code, follow_tag_a, follow_tag_b, share_tag,
                     day)) {
      merge(line);
      return;
    }
  }
  if (slot == LINE_CAPACITY) {
    AccumLine line;
    for (int32_t n = 1; n <= work_count; ++n) {
      if (!work_read(n, &line)) continue;
      if (line.type == LINE_EMPTY) {
        slot = LINE_CAPACITY + n - 1;
        break;
      }
      if (line_matches(line, type, area_a, area_b, key6, code, follow_tag_a, follow_tag_b,
                       share_tag, day)) {
        merge(line);
        work_write(n, line);
        return;
      }
    }
  }

  AccumLine line{};
  line.type = type;
  switch (type) {
    case LINE_EARNINGS:
      line.class_group = cur_group;
      line.flag = earnings_line_flag;
      for (int i = 0; i < EXEMPT_CODES; ++i) line.exempt[i] = cur_exempt[i];
      break;
    case LINE_KEY:
      bytes_copy(line.key, key6, KEY_CHARS);
      line.flag = 'N';
      break;
    case LINE_EXEMPTION:
    case LINE_RESULT:
      line.code = code;
      put_text(line.label, LABEL_CHARS, key);
      line.flag = 'N';
      break;
    default:
      break;
  }
  line.area_a = area_a;
  line.area_b = area_b;
  line.line_class = cur_class;
  put_text(line.share_tag, SHARE_TAG_CHARS, share_tag);
  put_text(line.follow_tag_a, FOLLOW_TAG_A_CHARS, follow_tag_a);
  put_text(line.follow_tag_b, FOLLOW_TAG_B_CHARS, follow_tag_b);
  line.reference = cur_reference;
  line.quantity = quantity;
  line.amount = amount;
  line.day = day;

  if (slot < LINE_CAPACITY) {
    line_table[slot] = line;
    return;
  }
  // Past memory: an empty work-file record met on the way, else the next
  // record; a line that could not be written is not counted.
  const int32_t record = slot == LINE_CAPACITY ? work_count + 1 : slot - LINE_CAPACITY + 1;
  if (work_write(record, line) && record > work_count) work_count = record;
}

LineSums line_sums(LineSumMode mode, int16_t code, uint8_t area_a, uint8_t area_b,
                   const char* follow_tag_a, const char* follow_tag_b, const char* share_tag) {
  LineSums sums;
  const bool any_tag_a = is_blank(follow_tag_a);
  const bool any_tag_b = is_blank(follow_tag_b);
  const bool any_share_tag = is_blank(share_tag);
  auto tags_pass = [&](const AccumLine& line) {
    return (any_tag_a || same_text(follow_tag_a, line.follow_tag_a, FOLLOW_TAG_A_CHARS)) &&
           (any_tag_b || same_text(follow_tag_b, line.follow_tag_b, FOLLOW_TAG_B_CHARS)) &&
           (any_share_tag || same_text(share_tag, line.share_tag, SHARE_TAG_CHARS));
  };
  auto areas_pass = [&](const AccumLine& line) {
    return (area_a == 0 || area_a == line.area_a) && (area_b == 0 || area_b == line.area_b);
  };

  table_walk([&](const AccumLine& line) {
    if (mode == LineSumMode::RESULTS) {
      if (line.type != LINE_RESULT || line.code != code || !tags_pass(line)) return;
      sums.employee = rounded(sums.employee + line.quantity, MONEY_DECIMALS);
      sums.employer = rounded(sums.employer + line.amount, MONEY_DECIMALS);
      return;
    }
    if (mode != LineSumMode::WAGE_BASE || line.type == LINE_KEY || !tags_pass(line)) return;
    if (cur_group != 0 && cur_group_level > 1 && line.class_group != cur_group) return;

    double days = 0.0;
    if (line.quantity > DAY_HOURS_LIMIT) {
      days = rounded(hours_from_hm(line.quantity) / hours_per_day(), days_decimals());
    } else if (line.day != 0) {
      days = 1.0;
    }
    const double value = cur_side == 0 ? line.quantity : line.amount;

    switch (line.type) {
      case LINE_EARNINGS:
        if (areas_pass(line)) {
          sums.base += line.amount;
          sums.total += line.amount;
          sums.hours = time_add(line.quantity, sums.hours);
          sums.days += days;
        }
        break;
      case LINE_EXEMPTION:
        if (line.code == code && areas_pass(line)) {
          sums.base -= line.amount;
          sums.hours = time_add(-line.quantity, sums.hours);
          sums.days -= days;
        }
        break;
      case LINE_RESULT: {
        bool found = false;
        int16_t mask = 0;
        for (int i = 0; i + 1 < REDUCTION_VALUES; i += 2) {
          if (pay_control.reductions[i] == line.code) {
            found = true;
            mask = pay_control.reductions[i + 1];
            break;
          }
        }
        if (found) {
          int k = 0;
          if (cur_kind >= 1 && cur_kind <= 3) {
            k = 1 << cur_kind;
          } else {
            if (area_a != 0 && (line.area_a == area_a || line.area_a == 0))
              k = cur_kind == 4 ? 16 : 32;
            if (area_b != 0 && (line.area_b == area_b || line.area_b == 0)) k |= 64;
            if (k == 0) k = 128;
          }
          if ((mask & k) != 0) sums.base -= value;
        }
        sums.total -= value;
        break;
      }
      default:
        return;
    }
    sums.base = rounded(sums.base, MONEY_DECIMALS);
    sums.total = rounded(sums.total, MONEY_DECIMALS);
    sums.days = rounded(sums.days, days_decimals());
  });
  return sums;
}

bool line_next(LineCursor* cursor, AccumLine* line) {
  if (cursor->slot < 0) cursor->slot = 0;
  if (cursor->slot < LINE_CAPACITY) {
    const AccumLine& held = line_table[cursor->slot];
    if (held.type != LINE_EMPTY) {
      ++cursor->slot;
      *line = held;
      return true;
    }
    cursor->slot = LINE_CAPACITY;
  }
  while (cursor->slot - LINE_CAPACITY < work_count) {
    const int32_t record = cursor->slot - LINE_CAPACITY + 1;
    ++cursor->slot;
    if (work_read(record, line) && line->type != LINE_EMPTY) return true;
  }
  return false;
}

double hours_from_hm(double x) {
  if (pay_control.hours_minutes == 0) return x;
  double w = x;
  round_decimal(&w, 0, 'T');
  const double f = x - w;
  return w + f * 100.0 / 60.0;
}

double hours_to_hm(double x) {
  double w = x;
  round_decimal(&w, 0, 'T');
  const double f = x - w;
  return rounded(w + f * 60.0 / 100.0, MONEY_DECIMALS);
}

double time_add(double a, double b) {
  if (pay_control.hours_minutes == 0) return rounded(a + b, HOURS_DECIMALS);
  return hours_to_hm(hours_from_hm(a) + hours_from_hm(b));
}
