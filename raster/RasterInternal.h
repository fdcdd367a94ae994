// Helpers shared by the scalar blitters and the scalar operations: pixel loads and stores that
// need no alignment, the byte ranges of rectangles (for overlap decisions) and the walk of a
// rectangle in either direction. Internal to the raster library.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Pointers in log lines: the device prints 32-bit values with %d / %x; a 64-bit host prints the
// whole address so two surfaces stay distinguishable.
#if UINTPTR_MAX > 0xFFFFFFFFu
#define RASTER_PTR_D "%lld"
#define RASTER_PTR_X "%llx"
#define RASTER_PTR_D_ARG(p) static_cast<long long>(reinterpret_cast<intptr_t>(p))
#define RASTER_PTR_X_ARG(p) static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p))
#else
#define RASTER_PTR_D "%d"
#define RASTER_PTR_X "%x"
#define RASTER_PTR_D_ARG(p) static_cast<int>(reinterpret_cast<intptr_t>(p))
#define RASTER_PTR_X_ARG(p) static_cast<unsigned>(reinterpret_cast<uintptr_t>(p))
#endif

namespace raster {

inline uint16_t ld16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void st16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void st32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

template <size_t N>
struct PixelOf;
template <>
struct PixelOf<1> {
  using type = uint8_t;
};
template <>
struct PixelOf<2> {
  using type = uint16_t;
};
template <>
struct PixelOf<4> {
  using type = uint32_t;
};

template <size_t N>
inline typename PixelOf<N>::type ld(const uint8_t* p) {
  typename PixelOf<N>::type v;
  memcpy(&v, p, N);
  return v;
}
template <size_t N>
inline void st(uint8_t* p, typename PixelOf<N>::type v) {
  memcpy(p, &v, N);
}

inline const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// Inclusive byte range covered by `rows` rows of `rowBytes` bytes, `strideBytes` apart (signed).
struct ByteRange {
  uintptr_t lo;
  uintptr_t hi;
};
inline ByteRange rectRange(const void* p, ptrdiff_t strideBytes, int32_t rows, ptrdiff_t rowBytes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const ptrdiff_t last = static_cast<ptrdiff_t>(rows - 1) * strideBytes;
  ByteRange r;
  r.lo = a + static_cast<uintptr_t>(last < 0 ? last : 0);
  r.hi = a + static_cast<uintptr_t>(last > 0 ? last : 0) + static_cast<uintptr_t>(rowBytes - 1);
  return r;
}
inline bool intersects(ByteRange a, ByteRange b) { return a.lo <= b.hi && b.lo <= a.hi; }

// Runs f(sourcePixel, destinationPixel) over a rectangle: first row first and left to right, or
// (backward) last row first and right to left. Strides in bytes, signed.
template <size_t SB, size_t DB, class F>
inline void walkRect(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                     bool backward, F f) {
  if (!backward) {
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t* sr = s + r * ss;
      uint8_t* dr = d + r * ds;
      for (int32_t i = 0; i < w; ++i) f(sr + i * SB, dr + i * DB);
    }
  } else {
    for (int32_t r = h - 1; r >= 0; --r) {
      const uint8_t* sr = s + r * ss;
      uint8_t* dr = d + r * ds;
      for (int32_t i = w - 1; i >= 0; --i) f(sr + i * SB, dr + i * DB);
    }
  }
}

// Quarter and half turns of a w x h rectangle of N-byte pixels (strides in bytes, signed), in
// destination stripes so that both the reads and the writes run through memory in short
// sequential pieces.
// code 1: (i, j) -> (j, w-1-i); code 2: -> (w-1-i, h-1-j); code 3: -> (h-1-j, i).
template <size_t N>
void rotateRect(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                int code);

}  // namespace raster
