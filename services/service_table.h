// The services behind the table of sys_call that live outside the file
// services: the lock and unlock services (per OS type).
#pragma once

#include <cstdint>

// Lock (unlock 0) or unlock (unlock 1) length bytes of record number record;
// returns a result code. op is SVC_OP_LOCK or SVC_OP_UNLOCK.
int16_t svc_lock_service(int16_t op, int32_t record, uint16_t length, int16_t handle);

// record x length as the signed 32-bit byte position of a record; false when
// the product does not fit (such a record cannot be addressed).
bool svc_record_offset(int32_t record, uint16_t length, int32_t* offset);
