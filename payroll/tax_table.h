// Tax-table computation of one side of a deduction.
#pragma once

#include <cstdint>

// The amount of side (0 employee, 1 employer) for one pay, from the tax
// table loaded in group 2 of file 7.
void tax_table_calc(int16_t side, double* result, uint8_t area_a, uint8_t area_b,
                    const char* follow_tag_a, const char* follow_tag_b, const char* share_tag);
// Sum of field 299 (which 0) or 300 (which 1) of the employee's year-to-date
// records of code.
void ytd_sum(int16_t code, double* result, int16_t which);
