// The raster framework's public entries: one call copies (with format conversion, stretch,
// quarter- or half-turn rotation, vertical flip), blends or fills whole surfaces described by
// BitMap records. Each request is classified into a hash, matched against the built-in operation
// records of that hash's bucket and run synchronously by the first capable software
// implementation; the result is a RasterFwStatus (raster/BitMap.h).
//
// Threads: the first ZelRasterFwInit registers the records and creates the one framework handle
// under an internal lock; copies, blends and fills take no lock and may run on any threads at
// once as long as they do not write overlapping pixels. A copy, blend or fill issued before any
// init finds no record and returns RASTER_FW_NO_MATCH.
//
// Handles: the handle is the address of the framework's RFW_OBJ record, pointer-sized on every
// build. The record itself keeps the device's nine 32-bit words; on a 64-bit host its self word
// holds the low 32 bits of the address.
#pragma once

#include <stdint.h>

#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t RfwHandle;

// Options of a request, nine 32-bit words. srcCacheable, dstCacheable and async are only logged;
// the last two words are not read.
typedef struct RasterFwOpts {
  uint32_t srcCacheable;
  uint32_t dstCacheable;
  uint32_t rot;    // 0 none, 1 and 3 quarter turns, 2 half turn
  uint32_t vFlip;  // non-zero: the source's bottom row is read first
  uint32_t async;
  uint32_t forceSW;
  uint32_t forceHW;  // there is no hardware: a request that sets it is refused
  uint32_t reserved0;
  uint32_t reserved1;
} RasterFwOpts;

// Blend and fill options, four 32-bit words. dstGlobalAlpha is only logged.
typedef struct BlendOpts {
  uint32_t srcMode;  // 0 none, 1 per-pixel source alpha, 2 global alpha only, 3 both
  uint32_t srcGlblAlpha;
  uint32_t dstMode;  // must equal the matched record's destination mode
  uint32_t dstGlobalAlpha;
} BlendOpts;

// Filled by ZelRasterFwInit: three words, each 1.
typedef struct RasterFwCapabilities {
  uint32_t word[3];
} RasterFwCapabilities;

// Returns 1 and stores the handle (the same one on every call) and the capabilities; 0 on a null
// argument, a flag of 0 or exhausted memory.
int32_t ZelRasterFwInit(RfwHandle* handleOut, RasterFwCapabilities* capsOut, uint32_t flag);

// The handle is not checked by these three (callers that want it call validateRfwHandle);
// it may be 0. The colour of a fill is a pixel of the destination format (16-bit: low 16 bits).
int32_t ZelRasterFwCopy(RfwHandle handle, const BitMap* src, const BitMap* dst,
                        const RasterFwOpts* opts);
int32_t ZelRasterFwBlend(RfwHandle handle, const BitMap* src, const BitMap* dst,
                         const BlendOpts* blend, const RasterFwOpts* opts);
int32_t ZelRasterFwFill(RfwHandle handle, const BitMap* dst, uint32_t colour,
                        const BlendOpts* blend, const RasterFwOpts* opts);

// 1 valid, 0 not (logged at level 0 with the reason).
int32_t validateRfwHandle(RfwHandle handle);
// 0 valid, RASTER_FW_BAD_ARGS not.
int32_t rfwStatusFromHandle(RfwHandle handle);
// 1 not valid, 0 valid.
int32_t isRfwHandleInvalid(RfwHandle handle);

// Logs the framework state at level 3.
void dumpRasterFwState(void);

#ifdef __cplusplus
}  // extern "C"
#endif
