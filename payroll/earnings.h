// Earnings and gross pay, the class look-up and the cached record loads the
// steps share.
#pragma once

#include <cstdint>

void pay_earnings(int16_t hand_entered);
// "~~~%03d" into the scratch text; cur_group and cur_group_level from the
// class record of file 9 when there is one. 0.
int16_t class_lookup(int16_t class_number);
// True when record is live in file; read into group 2 unless it is the one
// last read there.
bool pay_load(int16_t file, int32_t record);
