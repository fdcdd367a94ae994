// Scalar implementations of the raster framework's blends, conversions, stretch and rotation: the
// reference arithmetic of each operation (the vector versions are measured against these).
//
// Pixels are ARGB8888 words (alpha 24-31, red 16-23, green 8-15, blue 0-7; "Pre"/"PMA" colour
// premultiplied) or RGB565 half-words. Strides are signed and count pixels; ga is a global alpha
// whose low 8 bits are used.
//
// Row walking of the blends and conversions: a null pointer or an empty rectangle does nothing.
// A negative source stride with a non-negative destination stride reads the source upwards (the
// framework's vertical flip). Both negative: both pointers move to their last rows and both
// strides are negated. With both strides non-negative, when the source starts below the
// destination and its last pixel reaches the destination start the rectangle is processed from
// its last pixel backwards, else from its first forwards.
//
// Results as the blitters give them (raster/RasterBlit.h): 0 done, RASTER_FW_NO_MATCH when a
// conversion that changes the pixel size, a rotation or a stretch is asked to run over
// intersecting source and destination memory (no walking order gives a correct result there),
// RASTER_FW_BAD_ARGS for an unknown rotation code. Nothing is written on a refusal.
#pragma once

#include <stdint.h>

#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Blends: (src, srcStride, width, height, dst, dstStride[, ga])

int RasterBlendARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                         void* dst, int32_t dstStride);
int RasterBlendGlobalARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendGlobalOnlyARGB8888C(const void* src, int32_t srcStride, int32_t width,
                                   int32_t height, void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride);
int RasterBlendGlobalARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                  void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendGlobalOnlyARGB8888PreC(const void* src, int32_t srcStride, int32_t width,
                                      int32_t height, void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendGlobalOnlyRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                             void* dst, int32_t dstStride);
int RasterBlendGblARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga);
int RasterBlendARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                             void* dst, int32_t dstStride);
int RasterBlendGblARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga);

// ---- Fill blends on XRGB8888 (the destination alpha byte stays)

// colour's own alpha ca (the framework passes 0xFF): e = 255 - div255r(ga * ca).
int RasterFillBlendGlbXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height,
                                uint32_t ga, uint32_t colour);
// Premultiplied colour; a negative stride starts at the last row.
int RasterFillBlendPreXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height,
                                uint32_t colour);

// ---- Conversions: (src, srcStride, width, height, dst, dstStride)

int RasterRGB565toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride);
// Ordered dither with the 4x4 matrix, counted from the rectangle's first pixel.
int RasterARGB8888toRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride);
int RasterARGB8888PretoARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride);
int RasterXRGB8888toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                              void* dst, int32_t dstStride);

// ---- Rotations: rot 1 quarter turn counter-clockwise, 2 half turn, 3 quarter turn clockwise.
// For 1 and 3 the destination holds height columns and width rows.

int RasterRotateARGB8888C(const void* src, int32_t srcStride, void* dst, int32_t dstStride,
                          int32_t width, int32_t height, int32_t rot);
int RasterRotateRGB565C(const void* src, int32_t srcStride, void* dst, int32_t dstStride,
                        int32_t width, int32_t height, int32_t rot);

// ---- Bilinear ARGB8888 stretch (all four channels interpolated, 8-bit weights). Grows and mixed
// sizes run two passes through the destination itself.

int RasterStretchARGB8888C(const void* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                           void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight);

#ifdef __cplusplus
}  // extern "C"
#endif
