// Posting the results into the pay's deduction lines, net pay and its
// split, the calculated mark, and the linked lists of file 14.
#pragma once

#include <cstdint>

#include "payroll/lines.h"

constexpr int16_t LIST_EARNINGS = 0;    // pay fields 8, 9
constexpr int16_t LIST_DEDUCTIONS = 2;  // pay fields 10, 11

struct LineList {
  int32_t current;  // the current record, or the predecessor of an insert
  int32_t first;
  int32_t last;
  int32_t added;
};

int16_t pay_post();
int16_t post_result(const AccumLine& line);
void pay_split();
void pay_mark();
void list_read(LineList* list, int16_t which);
void list_write(const LineList& list, int16_t which);
int16_t list_insert(LineList* list);
void list_remove(LineList* list);
int16_t rec_clear(int16_t group, int16_t file);
// null pointers: that field is neither read nor written.
int16_t link_update(int32_t record, const int32_t* set_prev, const int32_t* set_next,
                    int32_t* get_prev, int32_t* get_next);

// Before a pay's deductions are calculated: the optional rounding
// adjustment of rate-priced earnings, and the merge of deduction lines.
int16_t pay_rate_rounding();
void pay_merge_deductions();
bool same_code();
