// The raster framework's operation records, bucket tables and choosers (internal to the raster
// library, its harness and its tests).
//
// An operation record names one operation (copy, blend or fill) with the formats it accepts and
// up to three implementations: hardware (never present), vector (NEON; not built yet, so null)
// and scalar. Records live in three built-in arrays, each ending at a record with an empty name;
// registration links every record into the bucket of its hash, keeping array order, through the
// record's next word. The tables are written only by registration (under the framework's init
// lock, or by a test installing its own records before any request runs) and read without a
// lock afterwards.
//
// Implementations: each has a whole-surface entry (what the framework calls) and a rectangle
// entry (a sub-rectangle of raw surfaces, offset and then run through the whole-surface path).
// Entries return a RasterFwStatus: 0 done, RASTER_FW_BAD_ARGS when the surfaces cannot be handed
// to the blitter (pixel data or stride not a multiple of the pixel size, a null pointer) or the
// blitter refuses, RASTER_FW_NO_MATCH when the blitter cannot run over the given overlap.
#pragma once

#include <stdint.h>

#include "raster/BitMap.h"
#include "raster/RasterFw.h"

#ifdef __cplusplus
extern "C" {
#endif

// A raw surface for the rectangle entries.
typedef struct RasterRectSurface {
  void* pixels;
  uint32_t byteStride;
  uint32_t bytesPerPixel;  // must be the implementation's pixel size
} RasterRectSurface;

// A rectangle in pixels. As a destination of a copy or blend only x and y are read (the size is
// the source rectangle's); stretches and fills read all four.
typedef struct RasterRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} RasterRect;

typedef int32_t (*RasterCopyEntry)(RfwHandle handle, const BitMap* src, const BitMap* dst,
                                   const RasterFwOpts* opts);
typedef int32_t (*RasterCopyRectEntry)(RfwHandle handle, const RasterRectSurface* src,
                                       const RasterRect* srcRect, const RasterRectSurface* dst,
                                       const RasterRect* dstRect, const RasterFwOpts* opts);
typedef int32_t (*RasterBlendEntry)(RfwHandle handle, const BitMap* src, const BitMap* dst,
                                    const BlendOpts* blend, const RasterFwOpts* opts);
typedef int32_t (*RasterBlendRectEntry)(RfwHandle handle, const RasterRectSurface* src,
                                        const RasterRect* srcRect, const RasterRectSurface* dst,
                                        const RasterRect* dstRect, const BlendOpts* blend,
                                        const RasterFwOpts* opts);
typedef int32_t (*RasterFillEntry)(RfwHandle handle, const BitMap* dst, uint32_t colour,
                                   const BlendOpts* blend, const RasterFwOpts* opts);
typedef int32_t (*RasterFillRectEntry)(RfwHandle handle, const RasterRectSurface* dst,
                                       const RasterRect* dstRect, uint32_t colour,
                                       const BlendOpts* blend, const RasterFwOpts* opts);

// One implementation of an operation. overlapOK: may run when source and destination overlap;
// vflipOK: supports a vertical flip.
typedef struct RasterCopyImpl {
  RasterCopyEntry op;
  RasterCopyRectEntry rect;
  uint32_t overlapOK;
  uint32_t vflipOK;
} RasterCopyImpl;

typedef struct RasterBlendImpl {
  RasterBlendEntry op;
  RasterBlendRectEntry rect;
  uint32_t overlapOK;
  uint32_t vflipOK;
} RasterBlendImpl;

typedef struct RasterFillImpl {
  RasterFillEntry op;
  RasterFillRectEntry rect;
} RasterFillImpl;

enum { RASTER_OP_NAME_BYTES = 28 };

typedef struct RasterCopyOp {
  char name[RASTER_OP_NAME_BYTES];
  uint32_t hash;
  uint32_t srcMask;
  uint32_t dstMask;
  const RasterCopyImpl* HW_OP;
  const RasterCopyImpl* VEC_OP;
  const RasterCopyImpl* C_OP;
  int32_t hwPreference;  // -1 do not prefer hardware, 0 prefer it (no hardware exists)
  struct RasterCopyOp* next;
} RasterCopyOp;

typedef struct RasterBlendOp {
  char name[RASTER_OP_NAME_BYTES];
  uint32_t hash;
  uint32_t srcMask;
  uint32_t dstMask;
  uint32_t dstMode;
  const RasterBlendImpl* HW_OP;
  const RasterBlendImpl* VEC_OP;
  const RasterBlendImpl* C_OP;
  int32_t hwPreference;
  struct RasterBlendOp* next;
} RasterBlendOp;

typedef struct RasterFillOp {
  char name[RASTER_OP_NAME_BYTES];
  uint32_t hash;
  uint32_t dstMask;
  uint32_t dstMode;
  const RasterFillImpl* HW_OP;
  const RasterFillImpl* VEC_OP;
  const RasterFillImpl* C_OP;
  int32_t hwPreference;
  struct RasterFillOp* next;
} RasterFillOp;

enum {
  RASTER_COPY_BUCKETS = 8,
  RASTER_BLEND_BUCKETS = 32,
  RASTER_FILL_BUCKETS = 16,
};

// The built-in arrays, each ending at a record with an empty name.
extern RasterCopyOp gRasterCopyOps[];
extern RasterBlendOp gRasterBlendOps[];
extern RasterFillOp gRasterFillOps[];

// Links the built-in records into the buckets (idempotent; ZelRasterFwInit calls it).
void registerRasterOps(void);

// Tests and the harness: empties the buckets and registers the given arrays instead (each
// ending at an empty name; a null array registers nothing of that kind). No request may run
// meanwhile. rasterFwInstallOps(gRasterCopyOps, gRasterBlendOps, gRasterFillOps) restores.
void rasterFwInstallOps(RasterCopyOp* copies, RasterBlendOp* blends, RasterFillOp* fills);
// Heads of the bucket chains (null when empty or out of range).
const RasterCopyOp* rasterFwCopyBucket(uint32_t hash);
const RasterBlendOp* rasterFwBlendBucket(uint32_t hash);
const RasterFillOp* rasterFwFillBucket(uint32_t hash);

// Format bit of a bitmap type code (0 for codes that match no record).
uint32_t rasterTypeToFormatBit(uint32_t type);
// Bytes per pixel of a type code: its bits per pixel from the platform, divided by 8.
uint32_t rasterTypeBytesPerPixel(uint32_t type);
// Fill group of a type code (0 RGB565-like, 1, 2 32-bit), or -1 when it cannot be filled.
int32_t rasterTypeFillGroup(uint32_t type);

// Copy hash before the blend modes: -1 for a rotation code outside 0..3.
int32_t rasterFwCopyHash(const BitMap* src, const BitMap* dst, const RasterFwOpts* opts,
                         uint32_t srcBit, uint32_t dstBit);
// Blend hash: the copy hash plus the source mode's part; -1 as above.
int32_t rasterFwBlendHash(const BitMap* src, const BitMap* dst, const BlendOpts* blend,
                          const RasterFwOpts* opts, uint32_t srcBit, uint32_t dstBit);
// Fill hash: -1 for a type that has no fill group.
int32_t rasterFwFillHash(uint32_t type, const BlendOpts* blend);

// 1 when the source lies before the destination and its last pixel reaches the destination
// start, or the reverse (logged); 0 otherwise, also for equal starts.
uint32_t checkBufferOverlap(const BitMap* src, uint32_t srcBytesPerPixel, const BitMap* dst,
                            uint32_t dstBytesPerPixel);

// Run the chosen record's implementation; overlap is what the request computed.
int32_t copySWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst,
                      const RasterFwOpts* opts, uint32_t overlap, const RasterCopyOp* op);
int32_t blendSWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst,
                       const BlendOpts* blend, const RasterFwOpts* opts, uint32_t overlap,
                       const RasterBlendOp* op);
int32_t fillSwChooser(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blend,
                      const RasterFwOpts* opts, const RasterFillOp* op);

#ifdef __cplusplus
}  // extern "C"
#endif
