// Deduction lines and deductions assigned to earnings keys.
#pragma once

#include <cstdint>

#include "payroll/lines.h"

void pay_deductions();
int16_t pay_assigned();
int16_t assigned_calc(const char* key, AccumLine* line);
void days_share(double* result, const AccumLine& line);
