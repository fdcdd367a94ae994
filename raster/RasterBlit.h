// Scalar blitters: fills, inversions, copies (plain, rotated, byte-swapped, masked, colour-keyed),
// RGB565 / 32-bit / A8-plane conversions, 4-bit coverage blends, 1-bit expansion, bit-plane
// packing, the bilinear RGB565 stretch and the RGB565+A8 alpha blends.
//
// Conventions. Two-surface routines take (src, srcStride, srcx, dst, dstStride, dstx, width,
// height, ...); one-surface routines (dst, dstStride, dstx, width, height, ...). Strides and x
// offsets count pixels of that surface; row r starts at pointer + r * stride + x. There is no y
// offset: the caller adds it to the pointer. Pixel pointers need no alignment: every access to a
// pixel that may be misaligned goes through memcpy.
//
// Results: RASTER_FW_DONE (0) when the routine ran or had nothing to do; a routine that refuses
// leaves memory untouched and returns RASTER_FW_BAD_ARGS (its checks failed: null pointer, strides,
// widths, misaligned 32-bit data, unknown code) or RASTER_FW_NO_MATCH (the source and destination
// intersect where the routine cannot give a correct result over shared memory). Non-validating
// routines trust their arguments (non-null pointers, rectangles inside their surfaces) and return
// 0.
//
// Every routine is re-entrant and stateless except the dithered RGB565+A8 blend, whose generator
// words are process-wide (relaxed atomics: concurrent callers may interleave the sequence but only
// touch their own pixels). None allocates.
#pragma once

#include <stdint.h>

#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Fills and one-surface routines (validating unless noted)

int RasterFillC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                  uint16_t colour);
int RasterFillC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                  uint32_t colour);
int RasterInvertC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height);
// alphaHigh non-zero: XOR 0x00FFFFFF (top byte kept); zero: the upper three bytes inverted.
int RasterInvertC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                    int32_t alphaHigh);
// Not validating. alpha 0..256; per 5/6-bit field (alpha * colour + (256 - alpha) * dst) >> 8.
int RasterFillBlendC16(void* dst, int32_t dstStride, int32_t dstx, uint32_t alpha, int32_t width,
                       int32_t height, uint16_t colour);
// Not validating. count 32-bit words = value.
int RasterMemsetC32(void* dst, uint32_t value, uint32_t count);

// ---- Copies

int RasterCopyC8(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                 int32_t dstx, int32_t width, int32_t height);
int RasterCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                  int32_t dstx, int32_t width, int32_t height);
// Refuses (logs, copies nothing) when src or dst is not 4-byte aligned.
int RasterCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                  int32_t dstx, int32_t width, int32_t height);
// Not validating. Signed strides in pixels; a negative stride walks rows upwards.
int RasterCopyRect16(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                     int32_t dstStride);
int RasterCopyRect32(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                     int32_t dstStride);
int RasterByteSwapCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                          int32_t dstStride, int32_t dstx, int32_t width, int32_t height);
int RasterByteSwapCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                          int32_t dstStride, int32_t dstx, int32_t width, int32_t height);
// Not validating. Source pixels equal to key are not written.
int RasterColourKeyCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint16_t key);
// Not validating. Column k of a row uses bit (firstBit + k), least significant first within each
// 32-bit word, counted from the row's first mask word (maskStride in words); copied when the bit,
// after XOR with invert, is 1.
int RasterMaskedCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                        int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride,
                        int32_t firstBit, int32_t width, int32_t height, uint32_t invert);

// ---- Transformed copies. Orientations 0..3; codes 0 (plain), 1 (quarter turn counter-clockwise),
// 2 (half turn), 4 (quarter turn clockwise).

// Returns 1 and stores the code for from -> to, or logs "Bad orientation" and returns 0.
int RasterGetTransformation(int32_t* out, int32_t from, int32_t to);
int RasterCopyC8Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                               int32_t transformation);
int RasterCopyC16Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                                int32_t transformation);
int RasterCopyC32Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                                int32_t transformation);

// ---- Conversions (validating)

// RGB565 -> 32-bit: alpha << 24 and the channels shifted (low bits zero).
int Raster565To888Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                       int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                       uint32_t alpha);
int RasterARGB8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height);
int RasterRGBA8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height);
// Colour to dst as above; the alpha byte to the A8 plane (strides and x in bytes = pixels).
int RasterARGB8888ToRGB565A8Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                 int32_t dstStride, int32_t dstx, uint8_t* dstAlpha,
                                 int32_t dstAlphaStride, int32_t dstAlphax, int32_t width,
                                 int32_t height);

// Not validating. RGB565 (+ optional A8 plane, stride in bytes) -> 32-bit, channels replicated;
// A = plane byte, or 0xFF without a plane. "Pre" sources are un-premultiplied (clamped to 255).
int RasterRGB565A8PreToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                    int32_t planeStride, void* dst, int32_t dstStride,
                                    int32_t width, int32_t height);
int RasterRGB565A8ToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                 int32_t planeStride, void* dst, int32_t dstStride, int32_t width,
                                 int32_t height);
int RasterRGB565A8PreToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                    int32_t planeStride, void* dst, int32_t dstStride,
                                    int32_t width, int32_t height);
int RasterRGB565A8ToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                 int32_t planeStride, void* dst, int32_t dstStride, int32_t width,
                                 int32_t height);

// ---- Coverage blends on RGB565 (not validating; mask words 32-bit, mask stride in words,
// invert XORed onto every mask word before use)

// 4-bit coverage k, eight fields per word, least significant first: (colour*k + dst*(16-k)) >> 4.
int RasterBlendColourMask4C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask,
                              int32_t maskStride, int32_t firstField, int32_t width, int32_t height,
                              uint16_t colour, uint32_t invert);
int RasterBlendMask4C16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                        int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride,
                        int32_t firstField, int32_t width, int32_t height, uint32_t invert);
// One 16-bit half-word of coverage per pixel: blue bits 0-3, green 4-7, red 8-11.
int RasterBlendColourMask444C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask,
                                int32_t maskStride, int32_t firstHalf, int32_t width,
                                int32_t height, uint16_t colour, uint32_t invert);

// ---- 1-bit expansion and bit planes (not validating; mask stride in bytes, bits least
// significant first). transpose 1: mask row i fills destination column i top to bottom.

int RasterExpandMask1ToC16(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint16_t foreground, uint16_t background, int32_t transpose);
int RasterExpandMask1ToC32(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint32_t foreground, uint32_t background, int32_t transpose);
int RasterPackBitPlanes(const uint8_t* src, int32_t srcStep, uint8_t* planes, int32_t planeStride,
                        int32_t count, int32_t rows);

// ---- Bilinear RGB565 stretch (validating)

int RasterStretchBltC16(const void* src, int32_t srcStride, int32_t srcx, int32_t srcWidth,
                        int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstx,
                        int32_t dstWidth, int32_t dstHeight);

// ---- Premultiplied 32-bit over RGB565 with an optional A8 plane (strides in pixels; flip
// non-zero reads the source from its last row upwards)

int RasterAlphaBlendARGB8888ToRGB565A8Pre(const void* src, int32_t srcStride, int32_t flip,
                                          void* dst, int32_t dstStride, uint8_t* plane,
                                          int32_t planeStride, int32_t width, int32_t height);
// RGBA8888 sources (alpha in the low byte), narrowed with error carry and the process-wide
// dither generator.
int RasterAlphaBlendRGBA8888ToRGB565A8PreDither(const void* src, int32_t srcStride, int32_t flip,
                                                void* dst, int32_t dstStride, uint8_t* plane,
                                                int32_t planeStride, int32_t width, int32_t height);

#ifdef __cplusplus
}  // extern "C"
#endif
