// The framework handle record, for the framework itself and its tests.
//
// RFW_OBJ keeps the device's nine 32-bit words on every build. The handle handed to callers is
// the record's address (pointer-sized); the self word holds its low 32 bits, which on the device
// is the whole address. The record is created once by the first successful init and never freed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RfwObj {
  uint32_t magic;            // 0x1569
  uint32_t self;             // low 32 bits of the record's address
  uint32_t owner;            // process id of the creator
  uint32_t hardwareEnabled;  // always 0
  uint32_t zero0;
  uint32_t surfaceCount;  // always 0
  uint32_t surfaceList;   // always null
  uint32_t zero1;
  // 32-bit sum of the 32 bytes above taken as unsigned bytes plus the same bytes taken as
  // sixteen unsigned little-endian 16-bit values.
  uint32_t checksum;
} RfwObj;

// The checksum as the record should hold it.
uint32_t rasterFwObjChecksum(const RfwObj* obj);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(RfwObj) == 36, "RFW_OBJ is nine 32-bit words");
#endif
