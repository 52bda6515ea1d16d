// Program 15, "Calculate Taxes/Deduct.".
#pragma once

#include <cstdint>

int16_t pay_main();
int16_t pay_run();
