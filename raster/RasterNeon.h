// Vector (NEON) blitters: the vector implementations of the raster framework's operations and the
// row premultiply of the copy hooks. One source serves both builds (raster/NeonCompat.h): the
// device runs real NEON, the host the same intrinsics through SIMDe, with the same results.
//
// Arguments are those of the scalar twins (raster/RasterBlit.h, raster/RasterOps.h): pointers to
// the first pixel, strides and offsets in pixels (signed for blends and conversions), sizes in
// pixels. Results are RasterFwStatus codes: RASTER_FW_DONE when the routine ran or had nothing to
// do, RASTER_FW_BAD_ARGS when its checks refused the call (logged, nothing written),
// RASTER_FW_NO_MATCH where the scalar twin refuses shared memory it cannot handle. Every routine
// is re-entrant and keeps no state; the tables it reads are constant.
//
// Blends and conversions walk rows as the scalar twins do (a negative source stride alone reads
// the source upwards; both negative flip both; a source that starts below the destination and
// reaches it runs last row first, each row from its end). Each row is a vector body of whole
// 8-pixel groups and a tail of the last width mod 8 pixels; where a tail's arithmetic differs from
// its body the comment says so. Pixel pointers need no alignment unless a routine says so.
#pragma once

#include <stdint.h>

#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Fills and copies (checked like RasterFillC16/32 and RasterCopyC16/32, with their texts)

// stride = width: the rectangle is one run.
int RasterFillC16Neon(void* dst, int32_t stride, int32_t x, int32_t width, int32_t height,
                      uint16_t colour);
int RasterFillC32Neon(void* dst, int32_t stride, int32_t x, int32_t width, int32_t height,
                      uint32_t colour);
// y offsets add y * stride. Refuses an odd source or destination address (logged). The source
// below the destination: last row first, each row backwards; else first row first, forwards.
int RasterCopyC16Neon(const void* src, int32_t srcStride, int32_t srcx, int32_t srcy, void* dst,
                      int32_t dstStride, int32_t dstx, int32_t dsty, int32_t width, int32_t height,
                      uint32_t flags);
// Refuses a source or destination address that is not 4-byte aligned (logged). Moves like
// memmove per row and over the rectangle; bit 0 of prefetchFlags asks for cache-line preloads.
int RasterCopyC32Neon(const void* src, int32_t srcStride, int32_t srcx, int32_t srcy, void* dst,
                      int32_t dstStride, int32_t dstx, int32_t dsty, int32_t width, int32_t height,
                      uint32_t prefetchFlags);

// ---- Blends: (src, srcStride, width, height, dst, dstStride[, ga]); ga's low 8 bits are used

// Straight alpha: the results of RasterBlendARGB8888C / RasterBlendGlobalARGB8888C exactly.
int RasterBlendARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride);
int RasterBlendGlobalARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                  void* dst, int32_t dstStride, uint32_t ga);
// Body: sat8(s + sat8(r255a(d * (255 - sa)))); tail: (s + r255b(d * (255 - sa))) & 0xFF, where
// r255a(t) = (t + (t >> 8) + 128) >> 8 and r255b rounds with 127.
int RasterBlendARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride);
// Body: colour sat8(r255a(s * ga + d * (255 - ga))), alpha sat8(ga + r255a(da * (255 - ga)));
// tail: colour (s * ga + d * (255 - ga) + 128) >> 8, alpha ga + ((da * (255 - ga) + 128) >> 8).
int RasterBlendGlobalOnlyARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width,
                                         int32_t height, void* dst, int32_t dstStride, uint32_t ga);
// As RasterBlendGlobalARGB8888PreC / RasterBlendGlobalOnlyARGB8888C.
int RasterBlendGlobalARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width,
                                     int32_t height, void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendGlobalOnlyARGB8888Neon(const void* src, int32_t srcStride, int32_t width,
                                      int32_t height, void* dst, int32_t dstStride, uint32_t ga);
// w = (ga + (ga >> 7)) >> 3; per channel d + (((s - d) * w) >> 5), red and blue as 6-bit values
// carrying the green field's lowest bit, which they drop afterwards. Same arithmetic at any width.
int RasterBlendGlobalOnlyRGB565Neon(const void* src, int32_t srcStride, int32_t width,
                                    int32_t height, void* dst, int32_t dstStride, uint32_t ga);
// e = r255a(ga * sa); colour sat8(r255a(min(65535, d * (255 - e) + s * ga))); alpha 255.
int RasterBlendARGBPMA2XRGBNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga);
// g = div255r(da * (255 - sa)), A = sat8(sa + g); colour the low byte of
// ((255 * s + g * d) * R16[A] + 0x8000) >> 16; alpha A.
int RasterBlendARGBPMA2ARGBNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride);

// ---- Conversions: (src, srcStride, width, height, dst, dstStride)

// As the C twins; the two that change the pixel size refuse intersecting memory as they do.
int RasterARGB8888toRGB565Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride);
int RasterRGB565toARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride);
// Walks like the blends, so a destination inside the source converts what the source held.
int RasterXRGB8888toARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride);
// Body: colour the low byte of min(65535, (c * 255 * R16[a] + 0x8000) >> 16); tail q(c * 255, a).
int RasterARGB8888PretoARGB8888Neon(const void* src, int32_t srcStride, int32_t width,
                                    int32_t height, void* dst, int32_t dstStride);

// ---- Fill blend and row premultiply

// ga 0: nothing; ga 255: every pixel = colour; otherwise per colour channel
// sat8(c' + ((u + (u >> 8)) >> 8)) with k = ga * c + 128, c' = (k + (k >> 8)) >> 8 and
// u = d * (255 - ga) + 128; the destination alpha byte stays.
int RasterFillBlendGlbXRGB8888Neon(uint32_t colour, void* dst, int32_t stride, int32_t width,
                                   int32_t height, uint32_t ga);
// count pixels: each low byte c becomes r255a(c * a), a the top byte (copied). dst may be src.
void RasterPremultiplyRowNeon(void* dst, const void* src, uint32_t count);

// ---- Stretches and rotations

// Bilinear RGB565 with 16-bit weights as RasterStretchBltC16, channels widened by shifting and
// narrowed by truncation. A destination narrower than 2 runs RasterStretchBltC16.
int RasterStretch16_neon_zel(const void* src, int32_t srcStride, int32_t srcWidth,
                             int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstWidth,
                             int32_t dstHeight);
// The results of RasterStretchARGB8888C.
int RasterStretchARGB8888Neon(const void* src, int32_t srcStride, int32_t srcWidth,
                              int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstWidth,
                              int32_t dstHeight);
// Rotations 1, 2, 3 as RasterRotateRGB565C / RasterRotateARGB8888C, which also run rectangles
// narrower or lower than 4.
int RasterRotate16_neon_zel(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride, int32_t rotation);
int RasterRotate32_neon_zel(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride, int32_t rotation);

#ifdef __cplusplus
}  // extern "C"
#endif
