// The surface record and the status codes shared by the raster framework, its callers (the EGL
// layer, the OEM copy hooks) and the blitters.
//
// A BitMap only describes memory its owner keeps; nothing in the raster library writes one or
// frees what it points at. The record layout is the device's: on the 32-bit target the fields sit
// at byte offsets 0, 4, 6, 8 and 12 (16 bytes in all). On a 64-bit host `data` is pointer-sized,
// which moves `stride` to offset 16; the record never leaves the process, so no wire or file
// depends on the host layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitMap {
  uint32_t type;    // bitmap type code (197 RGB565, 5120..10240 32-bit kinds, ...)
  uint16_t wide;    // width in pixels
  uint16_t high;    // height in rows
  void* data;       // first byte of the top row
  uint32_t stride;  // bytes from one row to the next
} BitMap;

// Results of the framework's copy, blend and fill, and of every blitter that can refuse a
// request: a blitter that refuses returns the status the framework hands back for that cause.
enum RasterFwStatus {
  RASTER_FW_DONE = 0,       // done, also for an empty request
  RASTER_FW_NO_MATCH = 2,   // no record or no implementation can run the request (for a
                            // blitter: it cannot run over the given source/destination overlap)
  RASTER_FW_BAD_ARGS = 3,   // bad arguments (for a blitter: its checks refused the call)
  RASTER_FW_HW_UNABLE = 4,  // hardware required but unable; never produced by this library
};

#ifdef __cplusplus
}  // extern "C"
#endif

#if defined(__arm__) || (UINTPTR_MAX == 0xFFFFFFFFu)
#ifdef __cplusplus
static_assert(offsetof(BitMap, type) == 0, "BitMap.type offset");
static_assert(offsetof(BitMap, wide) == 4, "BitMap.wide offset");
static_assert(offsetof(BitMap, high) == 6, "BitMap.high offset");
static_assert(offsetof(BitMap, data) == 8, "BitMap.data offset");
static_assert(offsetof(BitMap, stride) == 12, "BitMap.stride offset");
static_assert(sizeof(BitMap) == 16, "BitMap size");
#else
_Static_assert(offsetof(BitMap, type) == 0, "BitMap.type offset");
_Static_assert(offsetof(BitMap, wide) == 4, "BitMap.wide offset");
_Static_assert(offsetof(BitMap, high) == 6, "BitMap.high offset");
_Static_assert(offsetof(BitMap, data) == 8, "BitMap.data offset");
_Static_assert(offsetof(BitMap, stride) == 12, "BitMap.stride offset");
_Static_assert(sizeof(BitMap) == 16, "BitMap size");
#endif
#endif
