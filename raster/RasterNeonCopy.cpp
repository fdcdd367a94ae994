// Vector fills and copies (see RasterNeon.h). Stores and loads go through byte vectors, so no
// pixel pointer needs more alignment than its routine checks; every block of a copy loads before
// it stores, which makes a block walk in the safe direction behave as a move.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "raster/NeonCompat.h"
#include "raster/RasterInternal.h"
#include "raster/RasterNeon.h"
#include "util/Log.h"

namespace {

constexpr int kBad = RASTER_FW_BAD_ARGS;

// The checks of the scalar fills: null pointer, negative offset or a stride below the offset are
// invalid parameters; a row narrower than the width an invalid width.
bool checkFill(const char* name, const void* dst, int32_t stride, int32_t x, int32_t width,
               int32_t height, uint32_t colour) {
  const bool badParams = dst == nullptr || stride < x || x < 0;
  const bool badWidth = !badParams && stride - x < width;
  if (!badParams && !badWidth) return true;
  logMessage(0, "%s: dstStride=%d dstx=%d width=%d height=%d colour=%d", name, stride, x, width,
             height, static_cast<int>(colour));
  if (badParams)
    logMessage(0, "Invalid parameters for %s API", name);
  else
    logMessage(0, "Invalid width for %s API", name);
  return false;
}

// The checks of the scalar copies; a negative y offset is an invalid parameter too (it would
// address memory before the surface).
bool checkCopy(const char* name, const void* src, int32_t srcStride, int32_t srcx, int32_t srcy,
               const void* dst, int32_t dstStride, int32_t dstx, int32_t dsty, int32_t width,
               int32_t height) {
  const bool badParams = src == nullptr || dst == nullptr || dstStride < dstx || srcStride < srcx ||
                         dstx < 0 || srcx < 0 || srcy < 0 || dsty < 0;
  const bool badWidth = !badParams && (srcStride - srcx < width || dstStride - dstx < width);
  if (!badParams && !badWidth) return true;
  logMessage(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", name, srcStride, srcx, dstStride,
             dstx);
  logMessage(0, "%s: width=%d height=%d", name, width, height);
  if (badParams)
    logMessage(0, "Invalid parameters for %s API", name);
  else
    logMessage(0, "Invalid width %s API!", name);
  return false;
}

// ---- Fills

// n bytes of a repeating 4-byte pattern (pat holds 32 bytes of it): one interleaving store
// writes 32 bytes, four per step.
void fillBytes(uint8_t* p, size_t n, const uint8_t* pat) {
  const uint8x8x4_t v = vld4_dup_u8(pat);
  uint8_t* const end = p + (n & ~static_cast<size_t>(127));
  while (p != end) {
    vst4_u8(p, v);
    p += 32;
    vst4_u8(p, v);
    p += 32;
    vst4_u8(p, v);
    p += 32;
    vst4_u8(p, v);
    p += 32;
  }
  for (n &= 127; n >= 32; n -= 32, p += 32) vst4_u8(p, v);
  memcpy(p, pat, n);
}

// ---- Copies

// n half-words: 32, 16 or 8 per step, then the last 0-7 one by one; backwards from the end.
void copyRow16(const uint8_t* s, uint8_t* d, size_t n, bool backward) {
  if (!backward) {
    for (; n >= 32; n -= 32, s += 64, d += 64) {
      const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32),
                       e = vld1q_u8(s + 48);
      vst1q_u8(d, a);
      vst1q_u8(d + 16, b);
      vst1q_u8(d + 32, c);
      vst1q_u8(d + 48, e);
    }
    if (n >= 16) {
      const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16);
      vst1q_u8(d, a);
      vst1q_u8(d + 16, b);
      n -= 16, s += 32, d += 32;
    }
    if (n >= 8) {
      vst1q_u8(d, vld1q_u8(s));
      n -= 8, s += 16, d += 16;
    }
    for (size_t i = 0; i < n; ++i) raster::st16(d + 2 * i, raster::ld16(s + 2 * i));
    return;
  }
  s += 2 * n;
  d += 2 * n;
  for (; n >= 32; n -= 32) {
    s -= 64, d -= 64;
    const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32),
                     e = vld1q_u8(s + 48);
    vst1q_u8(d, a);
    vst1q_u8(d + 16, b);
    vst1q_u8(d + 32, c);
    vst1q_u8(d + 48, e);
  }
  if (n >= 16) {
    s -= 32, d -= 32, n -= 16;
    const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16);
    vst1q_u8(d, a);
    vst1q_u8(d + 16, b);
  }
  if (n >= 8) {
    s -= 16, d -= 16, n -= 8;
    vst1q_u8(d, vld1q_u8(s));
  }
  for (size_t i = n; i-- > 0;) raster::st16(d - 2 * (n - i), raster::ld16(s - 2 * (n - i)));
}

// n words (both pointers 4-byte aligned). Forwards, a head of up to 3 words first brings the
// source to a 16-byte boundary when that aligns the destination too; 16 words per step with
// preloads ahead when asked. Backwards (a destination inside the row after the source) from the
// end in the same steps.
void copyRow32(const uint8_t* s, uint8_t* d, size_t n, bool preload) {
  const uintptr_t sa = reinterpret_cast<uintptr_t>(s), da = reinterpret_cast<uintptr_t>(d);
  const bool backward = da > sa && da < sa + 4 * n;
  if (!backward) {
    if (((sa ^ da) & 15) == 0)
      for (; n > 0 && (reinterpret_cast<uintptr_t>(s) & 15) != 0; --n, s += 4, d += 4)
        raster::st32(d, raster::ld32(s));
    for (; n >= 16; n -= 16, s += 64, d += 64) {
      if (preload) RASTER_PREFETCH(s + 384);
      const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32),
                       e = vld1q_u8(s + 48);
      vst1q_u8(d, a);
      vst1q_u8(d + 16, b);
      vst1q_u8(d + 32, c);
      vst1q_u8(d + 48, e);
    }
    for (; n >= 4; n -= 4, s += 16, d += 16) vst1q_u8(d, vld1q_u8(s));
    for (; n > 0; --n, s += 4, d += 4) raster::st32(d, raster::ld32(s));
    return;
  }
  s += 4 * n;
  d += 4 * n;
  for (; n >= 16; n -= 16) {
    s -= 64, d -= 64;
    if (preload) RASTER_PREFETCH(s - 384);
    const uint8x16_t a = vld1q_u8(s), b = vld1q_u8(s + 16), c = vld1q_u8(s + 32),
                     e = vld1q_u8(s + 48);
    vst1q_u8(d, a);
    vst1q_u8(d + 16, b);
    vst1q_u8(d + 32, c);
    vst1q_u8(d + 48, e);
  }
  for (; n >= 4; n -= 4) {
    s -= 16, d -= 16;
    vst1q_u8(d, vld1q_u8(s));
  }
  for (; n > 0; --n) {
    s -= 4, d -= 4;
    raster::st32(d, raster::ld32(s));
  }
}

// Cache-line preloads of the row that follows, planned from the row length in 128-byte lines.
void preloadRow(const uint8_t* row, size_t bytes) {
  const size_t lines = (bytes + 127) / 128;
  for (size_t k = 0; k < lines && k < 8; ++k) RASTER_PREFETCH(row + 128 * k);
}

}  // namespace

extern "C" {

int RasterFillC16Neon(void* dst, int32_t stride, int32_t x, int32_t width, int32_t height,
                      uint16_t colour) {
  if (!checkFill("RasterFillC16", dst, stride, x, width, height, colour)) return kBad;
  if (width <= 0 || height <= 0) return RASTER_FW_DONE;
  uint16_t pat[16];
  for (uint16_t& p : pat) p = colour;
  uint8_t* d = static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(x) * 2;
  const uint8_t* patBytes = reinterpret_cast<const uint8_t*>(pat);
  if (stride == width) {
    fillBytes(d, static_cast<size_t>(width) * static_cast<size_t>(height) * 2, patBytes);
    return RASTER_FW_DONE;
  }
  for (int32_t r = 0; r < height; ++r)
    fillBytes(d + static_cast<ptrdiff_t>(r) * stride * 2, static_cast<size_t>(width) * 2, patBytes);
  return RASTER_FW_DONE;
}

int RasterFillC32Neon(void* dst, int32_t stride, int32_t x, int32_t width, int32_t height,
                      uint32_t colour) {
  if (!checkFill("RasterFillC32", dst, stride, x, width, height, colour)) return kBad;
  if (width <= 0 || height <= 0) return RASTER_FW_DONE;
  uint32_t pat[8];
  for (uint32_t& p : pat) p = colour;
  uint8_t* d = static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(x) * 4;
  for (int32_t r = 0; r < height; ++r)
    fillBytes(d + static_cast<ptrdiff_t>(r) * stride * 4, static_cast<size_t>(width) * 4,
              reinterpret_cast<const uint8_t*>(pat));
  return RASTER_FW_DONE;
}

int RasterCopyC16Neon(const void* src, int32_t srcStride, int32_t srcx, int32_t srcy, void* dst,
                      int32_t dstStride, int32_t dstx, int32_t dsty, int32_t width, int32_t height,
                      uint32_t flags) {
  if (!checkCopy("RasterCopyC16", src, srcStride, srcx, srcy, dst, dstStride, dstx, dsty, width,
                 height))
    return kBad;
  if (width <= 0 || height <= 0) return RASTER_FW_DONE;
  if ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 1) {
    logMessage(0, "RasterCopyC16: src or dst is not WORD aligned. src %p. dst %p", src, dst);
    return kBad;
  }
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 2,
                  ds = static_cast<ptrdiff_t>(dstStride) * 2;
  const uint8_t* s =
      static_cast<const uint8_t*>(src) + srcy * ss + static_cast<ptrdiff_t>(srcx) * 2;
  uint8_t* d = static_cast<uint8_t*>(dst) + dsty * ds + static_cast<ptrdiff_t>(dstx) * 2;
  const size_t n = static_cast<size_t>(width);
  if (reinterpret_cast<uintptr_t>(s) < reinterpret_cast<uintptr_t>(d)) {
    for (int32_t r = height - 1; r >= 0; --r) copyRow16(s + r * ss, d + r * ds, n, true);
  } else {
    for (int32_t r = 0; r < height; ++r) copyRow16(s + r * ss, d + r * ds, n, false);
  }
  return RASTER_FW_DONE;
}

int RasterCopyC32Neon(const void* src, int32_t srcStride, int32_t srcx, int32_t srcy, void* dst,
                      int32_t dstStride, int32_t dstx, int32_t dsty, int32_t width, int32_t height,
                      uint32_t prefetchFlags) {
  if (!checkCopy("RasterCopyC32", src, srcStride, srcx, srcy, dst, dstStride, dstx, dsty, width,
                 height))
    return kBad;
  if (width <= 0 || height <= 0) return RASTER_FW_DONE;
  if ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 3) {
    logMessage(0, "RasterCopyC32: src or dst is not DWORD aligned. src %p. dst %p", src, dst);
    return kBad;
  }
  ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 4, ds = static_cast<ptrdiff_t>(dstStride) * 4;
  const uint8_t* s =
      static_cast<const uint8_t*>(src) + srcy * ss + static_cast<ptrdiff_t>(srcx) * 4;
  uint8_t* d = static_cast<uint8_t*>(dst) + dsty * ds + static_cast<ptrdiff_t>(dstx) * 4;
  if (width == 1 && height == 1) {
    raster::st32(d, raster::ld32(s));
    return RASTER_FW_DONE;
  }
  const bool preload = (prefetchFlags & 1) != 0;
  size_t n = static_cast<size_t>(width);
  int32_t rows = height;
  if (srcStride == width && dstStride == width) {
    n *= static_cast<size_t>(height);
    rows = 1;
  }
  // The destination after the source, reached by its last row: rows from the last one.
  const uintptr_t sa = reinterpret_cast<uintptr_t>(s), da = reinterpret_cast<uintptr_t>(d);
  if (rows > 1 && da > sa && da <= sa + static_cast<uintptr_t>((rows - 1) * ss) + 4 * n - 4) {
    s += (rows - 1) * ss;
    d += (rows - 1) * ds;
    ss = -ss;
    ds = -ds;
  }
  for (int32_t r = 0; r < rows; ++r) {
    if (preload && r + 1 < rows) preloadRow(s + (r + 1) * ss, 4 * n);
    copyRow32(s + r * ss, d + r * ds, n, preload);
  }
  return RASTER_FW_DONE;
}

}  // extern "C"
