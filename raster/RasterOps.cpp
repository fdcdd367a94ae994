// Scalar implementations of the framework operations (see RasterOps.h). Each blend and conversion
// is a per-pixel function run by one row walker, so the walking rule lives in one place; the
// per-pixel arithmetic is the reference the vector versions are held to.
#include "raster/RasterOps.h"

#include "raster/RasterArith.h"
#include "raster/RasterBlit.h"
#include "raster/RasterInternal.h"
#include "util/Log.h"

using namespace raster;

// The table quotient stays within 32 bits for every argument the operations pass (at most
// 2 * 255 * 255): the largest mantissa is that of n = 3.
static_assert(2u * 255u * 255u * 21845u + 32768u > 2u * 255u * 255u, "q fits in 32 bits");
// Index 0 is left out of the check. With 21845 as the ceiling, the largest product is 130050 *
// 21845 + 32768 = 2840975018, below 2^32 = 4294967296. A table edit that raises any mantissa from
// 1 to 256 above that ceiling stops the build instead of letting quotients wrap.
static_assert(
    [] {
      for (uint32_t n = 1; n <= 256; ++n)
        if (kRecip.mantissa[n] > 21845) return false;
      return true;
    }(),
    "largest reciprocal mantissa");

namespace {

// Pointers, byte strides and direction of a blend or conversion after the walking rule.
struct Walk {
  const uint8_t* s;
  // Once prepareWalk has returned true, at most one of ss and ds is negative, because a pair of
  // negative strides is turned round there.
  ptrdiff_t ss;
  uint8_t* d;
  ptrdiff_t ds;
  bool backward;
};

// Fills w only when it returns true; on false the caller must not read w. SB and DB are the source
// and destination pixel sizes in bytes, which turn the pixel strides into byte strides.
template <size_t SB, size_t DB>
bool prepareWalk(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                 int32_t dstStride, Walk& w) {
  if (!src || !dst || width <= 0 || height <= 0) return false;
  w.s = bytes(src);
  w.d = bytes(dst);
  w.ss = static_cast<ptrdiff_t>(srcStride) * static_cast<ptrdiff_t>(SB);
  w.ds = static_cast<ptrdiff_t>(dstStride) * static_cast<ptrdiff_t>(DB);
  // Both pointers move to the row with the lowest address, so the same row pairs are then walked
  // upwards in memory. With height 3 and a byte stride of -40, the pointer moves by 2 * -40 = -80
  // and the stride becomes 40. Without this the overlap test below, which expects ascending rows,
  // could not cover the case.
  if (w.ss < 0 && w.ds < 0) {
    w.s += (height - 1) * w.ss;
    w.d += (height - 1) * w.ds;
    w.ss = -w.ss;
    w.ds = -w.ds;
  }
  w.backward = false;
  if (w.ss >= 0 && w.ds >= 0 && w.s < w.d) {
    // Address of the last source pixel. For one row of four 32-bit pixels with d = s + 4, last is
    // s + 12, at or past d, so a forward walk would overwrite source pixels before reading them.
    // With d = s + 16 nothing is shared and the walk stays forward.
    const uint8_t* last = w.s + (height - 1) * w.ss + static_cast<ptrdiff_t>(width - 1) * SB;
    w.backward = last >= w.d;
  }
  return true;
}

// Same-size operations: the walking rule handles any overlap.
template <size_t SB, size_t DB, class F>
int runWalk(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
            int32_t dstStride, F f) {
  Walk w;
  // A null pointer or empty rectangle counts as success, so callers cannot tell it from work done.
  if (!prepareWalk<SB, DB>(src, srcStride, width, height, dst, dstStride, w)) return RASTER_FW_DONE;
  walkRect<SB, DB>(w.s, w.ss, w.d, w.ds, width, height, w.backward, f);
  return RASTER_FW_DONE;
}

// Adapts a function on two 32-bit words to the byte-pointer walker. Both words are loaded before
// the store, so source and destination may be the very same pixel.
template <class F>
int run32(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
          int32_t dstStride, F f) {
  return runWalk<4, 4>(src, srcStride, width, height, dst, dstStride,
                       [f](const uint8_t* s, uint8_t* d) { st32(d, f(ld32(s), ld32(d))); });
}

// Applies f to each of the four bytes, alpha included. The result is cut to 8 bits, so a value
// above 255 wraps within its own channel and never spills into the next; an f that should saturate
// has to use min255 itself.
template <class F>
inline uint32_t perChannel(uint32_t s, uint32_t d, F f) {
  uint32_t out = 0;
  for (uint32_t sh = 0; sh < 32; sh += 8)
    out |= (f((s >> sh) & 0xFF, (d >> sh) & 0xFF) & 0xFF) << sh;
  return out;
}
inline uint32_t min255(uint32_t v) { return v > 255 ? 255 : v; }

// d * (255 - sa) / 255 rounded, two channels per multiply (each 16-bit lane holds at most
// 255 * 255 + 255 + 128), then the source added with each channel wrapping on its own.
inline uint32_t overPre(uint32_t s, uint32_t d) {
  const uint32_t na = 255 - (s >> 24);
  uint32_t rb = (d & 0xFF00FF) * na + 0x800080;
  // Adding the high byte of each lane back in before the shift turns a division by 256 into a
  // rounded one by 255. For d = 200 and na = 127: 25400 + 128 = 25528, plus 99 is 25627, and 25627
  // >> 8 = 100, where 25400 / 255 is 99.6.
  rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
  uint32_t ag = ((d >> 8) & 0xFF00FF) * na + 0x800080;
  ag = ((ag + ((ag >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
  // Colours no larger than the source alpha cannot wrap here, as the scaled destination is at most
  // 255 - sa. A source of alpha 16 and colour 200 over 255 gives 239 + 200 = 439, stored as 183.
  rb = (rb + (s & 0xFF00FF)) & 0xFF00FF;
  ag = (ag + ((s >> 8) & 0xFF00FF)) & 0xFF00FF;
  return rb | ag << 8;
}

// Straight-alpha result: colour channels q(x, A) from the per-channel numerator, alpha A.
template <class F>
inline uint32_t straight(uint32_t s, uint32_t d, uint32_t A, F numerator) {
  uint32_t out = A << 24;
  for (uint32_t sh = 0; sh < 24; sh += 8)
    out |= (numerator((s >> sh) & 0xFF, (d >> sh) & 0xFF) & 0xFF) << sh;
  return out;
}

// Repeats each field's top bits in its empty low bits so that full scale maps to full scale: red
// 31 becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132. p must have nothing above bit 15,
// since red is not masked.
inline uint32_t widen565(uint32_t p) {
  const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 |
         ((b << 3) | (b >> 2));
}

// Conversions that change the pixel size cannot run over shared memory in any order.
template <size_t SB, size_t DB>
bool rangesIntersect(const void* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                     const void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight) {
  return intersects(rectRange(src, static_cast<ptrdiff_t>(srcStride) * SB, srcHeight,
                              static_cast<ptrdiff_t>(srcWidth) * SB),
                    rectRange(dst, static_cast<ptrdiff_t>(dstStride) * DB, dstHeight,
                              static_cast<ptrdiff_t>(dstWidth) * DB));
}

template <size_t N>
int rotate(const char* name, const void* src, int32_t srcStride, void* dst, int32_t dstStride,
           int32_t width, int32_t height, int32_t rot) {
  // Comes before the rotation check, so an empty rectangle succeeds even with an unknown rot.
  if (!src || !dst || width <= 0 || height <= 0) return RASTER_FW_DONE;
  if (rot < 1 || rot > 3) return RASTER_FW_BAD_ARGS;
  const bool turn = rot != 2;
  // A quarter turn swaps the destination's extents: a 640 by 480 source is tested against a
  // destination 480 wide and 640 high.
  if (rangesIntersect<N, N>(src, srcStride, width, height, dst, dstStride, turn ? height : width,
                            turn ? width : height)) {
    logMessage(0, "%s: source and destination overlap", name);
    return RASTER_FW_NO_MATCH;
  }
  rotateRect<N>(bytes(src), static_cast<ptrdiff_t>(srcStride) * N, bytes(dst),
                static_cast<ptrdiff_t>(dstStride) * N, width, height, rot);
  return RASTER_FW_DONE;
}

// ---- Bilinear 32-bit stretch

// Two channels per multiply; f is the weight of p1 in 256ths.
inline uint32_t lerp(uint32_t p0, uint32_t p1, uint32_t f) {
  const uint32_t g = 256 - f;
  // The weights add up to 256, so a lane reaches at most 255 * 256 + 128 = 65408 and never carries
  // into its neighbour. With f = 64, 100 and 200 give 19200 + 12800 + 128 = 32128, and 32128 >> 8
  // = 125.
  const uint32_t lo = (((p0 & 0xFF00FF) * g + (p1 & 0xFF00FF) * f + 0x800080) >> 8) & 0xFF00FF;
  const uint32_t hi =
      ((((p0 >> 8) & 0xFF00FF) * g + ((p1 >> 8) & 0xFF00FF) * f + 0x800080) >> 8) & 0xFF00FF;
  return lo | hi << 8;
}

// One horizontal row: dw pixels from sw. In place (s at or right of d within one row) it reads
// each source pixel before any write reaches it: source column c of output x is never left of x.
inline void stretchRow(const uint8_t* s, int32_t sw, uint8_t* d, int32_t dw, uint32_t kx) {
  const uint32_t lastC = static_cast<uint32_t>(sw - 1);
  uint32_t fx = 0;
  for (int32_t x = 0; x < dw; ++x, fx += kx) {
    const uint32_t c = fx >> 16;
    uint32_t p0, p1;
    // fx is a 16.16 position: the high half picks the column and the next 8 bits weight its right
    // neighbour. The last column has no right neighbour, so it is used for both ends and no read
    // passes the row's end.
    if (c < lastC) {
      p0 = ld32(s + c * 4);
      p1 = ld32(s + c * 4 + 4);
    } else {
      p0 = p1 = ld32(s + lastC * 4);
    }
    st32(d + static_cast<ptrdiff_t>(x) * 4, lerp(p0, p1, (fx >> 8) & 0xFF));
  }
}

// n horizontally interpolated pixels of one source row, from position fx in steps of kx.
inline void interpolateRow(const uint8_t* s, uint32_t lastC, uint32_t fx, uint32_t kx, int32_t n,
                           uint32_t* out) {
  for (int32_t x = 0; x < n; ++x, fx += kx) {
    const uint32_t c = fx >> 16;
    const uint32_t c0 = c < lastC ? c : lastC;
    const uint32_t c1 = c < lastC ? c + 1 : lastC;
    out[x] = lerp(ld32(s + c0 * 4), ld32(s + c1 * 4), (fx >> 8) & 0xFF);
  }
}

inline void blendRows(const uint8_t* top, const uint8_t* bottom, uint8_t* d, int32_t w,
                      uint32_t f) {
  // Each pixel pair is read before its store, so d may be the same row as top or bottom; the
  // in-place vertical pass relies on that.
  for (int32_t i = 0; i < w; ++i) st32(d + i * 4, lerp(ld32(top + i * 4), ld32(bottom + i * 4), f));
}

// Vertical pass: dh rows from sh rows (row pointers from the callbacks, strides in bytes).
template <class SrcRow, class DstRow>
void stretchColumns(SrcRow srcRow, int32_t sh, DstRow dstRow, int32_t dh, int32_t w, uint32_t ky) {
  const uint32_t lastR = static_cast<uint32_t>(sh - 1);
  uint32_t fy = 0;
  for (int32_t y = 0; y < dh; ++y, fy += ky) {
    const uint32_t r = fy >> 16;
    const uint8_t* top = srcRow(r < lastR ? r : lastR);
    // The last source row is blended with itself, so nothing is read below the source.
    const uint8_t* bottom = r < lastR ? srcRow(r + 1) : top;
    blendRows(top, bottom, dstRow(y), w, (fy >> 8) & 0xFF);
  }
}

}  // namespace

extern "C" {

// ---- Blends

int RasterBlendARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                         void* dst, int32_t dstStride) {
  auto f = [](uint32_t s, uint32_t d) -> uint32_t {
    const uint32_t sa = s >> 24;
    if (sa == 255) return s;
    const uint32_t da = d >> 24;
    // Also keeps A at 1 or more for the division below: from here on sa is at least 1. A fully
    // clear result is stored as plain 0, dropping any colour the destination still held.
    if (sa == 0) return da == 0 ? 0 : d;
    // g is the share of the destination that shows through. With sa = 128 and da = 255, g = 127
    // and A = 255; colours 200 over 100 give (25600 + 12700) / 255, about 150. A never passes 255,
    // because g is at most 255 - sa.
    const uint32_t g = div255r((255 - sa) * da);
    const uint32_t A = sa + g;
    return straight(s, d, A, [=](uint32_t sc, uint32_t dc) { return q(sc * sa + dc * g, A); });
  };
  // Rows without gaps are handled as a single long row. The 64-bit test comes first so that width
  // * height is known to fit the 32-bit width argument.
  if (srcStride == width && dstStride == width && height > 1 &&
      static_cast<int64_t>(width) * height <= INT32_MAX)
    return run32(src, srcStride, width * height, 1, dst, dstStride, f);
  return run32(src, srcStride, width, height, dst, dstStride, f);
}

int RasterBlendGlobalARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride, uint32_t ga) {
  // The cut to 8 bits must come before the arithmetic: a larger ga could make 255 - e wrap round
  // as an unsigned value.
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    // e is the source alpha scaled by the global alpha and then plays the part of sa in the plain
    // blend: ga = 128 and sa = 128 give 16384 / 255, so e = 64.
    const uint32_t e = div255r(ga * (s >> 24));
    const uint32_t g = div255r((255 - e) * (d >> 24));
    const uint32_t A = e + g;
    return straight(s, d, A, [=](uint32_t sc, uint32_t dc) { return q(sc * e + dc * g, A); });
  });
}

// The source's own alpha byte is ignored and ga stands in for it on every pixel. Over an opaque
// destination with ga = 64, g is 191 and A is 255.
int RasterBlendGlobalOnlyARGB8888C(const void* src, int32_t srcStride, int32_t width,
                                   int32_t height, void* dst, int32_t dstStride, uint32_t ga) {
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    const uint32_t g = div255r((255 - ga) * (d >> 24));
    const uint32_t A = ga + g;
    return straight(s, d, A, [=](uint32_t sc, uint32_t dc) { return q(sc * ga + dc * g, A); });
  });
}

int RasterBlendARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride) {
  return run32(src, srcStride, width, height, dst, dstStride, overPre);
}

int RasterBlendGlobalARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                  void* dst, int32_t dstStride, uint32_t ga) {
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    const uint32_t h = 255 - div255r(ga * (s >> 24));
    // Alpha takes the same formula as colour, since the pixels are premultiplied. The two products
    // are summed before the one division, so rounding happens once: ga = 128, sa = sc = 128 and dc
    // = 200 give h = 191 and (16384 + 38200) / 255 = 214.
    return perChannel(s, d, [=](uint32_t sc, uint32_t dc) { return div255r(ga * sc + h * dc); });
  });
}

// A plain cross-fade of all four channels: the weights ga and 255 - ga add up to 255, and the
// source alpha does not affect how much destination remains. With ga = 64, 200 over 100 gives
// 31900 / 255 = 125.
int RasterBlendGlobalOnlyARGB8888PreC(const void* src, int32_t srcStride, int32_t width,
                                      int32_t height, void* dst, int32_t dstStride, uint32_t ga) {
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    return perChannel(s, d,
                      [=](uint32_t sc, uint32_t dc) { return div255r(dc * (255 - ga) + ga * sc); });
  });
}

int RasterBlendGlobalOnlyRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride, uint32_t ga) {
  const int32_t a = static_cast<int32_t>(ga & 0xFF);
  // Maps the alpha to a weight from 0 to 32. Adding the top bit lets 255 reach the full weight,
  // (255 + 1) >> 3 = 32, while 128 gives 16 and 0 gives 0.
  const int32_t w = (a + (a >> 7)) >> 3;
  return runWalk<2, 2>(
      src, srcStride, width, height, dst, dstStride, [w](const uint8_t* sp, uint8_t* dp) {
        const int32_t s = ld16(sp), d = ld16(dp);
        // Green is blended in place at bits 5 to 10; the mask drops the fraction bits that fall
        // below it. The arithmetic is signed because the difference is negative when the source is
        // darker.
        const int32_t green = ((d & 0x7E0) + ((((s & 0x7E0) - (d & 0x7E0)) * w) >> 5)) & 0x7E0;
        // Red and blue are doubled to 6 bits each, with green's lowest bit filling the new low bit
        // of both: 0x801 sets bits 0 and 11. Both channels are then blended in one multiply.
        const int32_t D = (d & 0xF81F) * 2 + ((d >> 5) & 1) * 0x801;
        const int32_t S = (s & 0xF81F) * 2 + ((s >> 5) & 1) * 0x801;
        // The shift by 1 undoes the doubling, and the mask clears what lands in green's bits.
        // Weight 32 returns the source's red and blue exactly, weight 0 the destination's.
        const int32_t redBlue = ((D + ((w * (S - D)) >> 5)) >> 1) & ~0x7E0;
        st16(dp, static_cast<uint16_t>((green | redBlue) & 0xFFFF));
      });
}

int RasterBlendARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                             void* dst, int32_t dstStride) {
  return run32(src, srcStride, width, height, dst, dstStride, [](uint32_t s, uint32_t d) {
    // The blended alpha is thrown away and the destination's top byte is kept as it was.
    return (overPre(s, d) & 0x00FFFFFFu) | (d & 0xFF000000u);
  });
}

int RasterBlendGblARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga) {
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    const uint32_t h = 255 - div255r(ga * (s >> 24));
    // The clamp matters when a colour exceeds its alpha: with ga = 255, sa = 0, sc = 200 and dc =
    // 100 the sum is 300, stored as 255 where a bare cut to 8 bits would leave 44.
    const uint32_t rgb = perChannel(
        s, d, [=](uint32_t sc, uint32_t dc) { return min255(div255r(ga * sc + dc * h)); });
    return (rgb & 0x00FFFFFFu) | (d & 0xFF000000u);
  });
}

int RasterBlendARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                             void* dst, int32_t dstStride) {
  return run32(src, srcStride, width, height, dst, dstStride, [](uint32_t s, uint32_t d) {
    const uint32_t sa = s >> 24;
    const uint32_t g = div255r((d >> 24) * (255 - sa));
    const uint32_t A = sa + g;
    // The source colour already carries its alpha, so it is scaled by 255 rather than by sa to
    // match g * dc. With sa = 128, sc = 64 over an opaque 255: (16320 + 32385) / 255 = 191.
    return straight(s, d, A, [=](uint32_t sc, uint32_t dc) { return q(255 * sc + g * dc, A); });
  });
}

int RasterBlendGblARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga) {
  ga &= 0xFF;
  return run32(src, srcStride, width, height, dst, dstStride, [ga](uint32_t s, uint32_t d) {
    const uint32_t e = div255r(ga * (s >> 24));
    const uint32_t g = div255r((d >> 24) * (255 - e));
    const uint32_t A = e + g;
    // Rounding e down can push the quotient past 255 even for well-formed pixels. With ga = 127,
    // sa = sc = 3 and a clear destination, 381 / 255 gives e = 1, so A = 1 and the quotient is
    // 381; the clamp holds it at 255.
    return straight(s, d, A,
                    [=](uint32_t sc, uint32_t dc) { return min255(q(ga * sc + g * dc, A)); });
  });
}

// ---- Fill blends

int RasterFillBlendGlbXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height,
                                uint32_t ga, uint32_t colour) {
  if (!dst || width <= 0 || height <= 0) return RASTER_FW_DONE;
  ga &= 0xFF;
  // Depends only on the arguments, so it is worked out once for the whole fill. With an opaque
  // colour it equals 255 - ga, and each result is a weighted average of colour and destination.
  const uint32_t e = 255 - div255r(ga * (colour >> 24));
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = bytes(dst) + static_cast<ptrdiff_t>(r) * stride * 4;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t d = ld32(row + i * 4);
      const uint32_t rgb = perChannel(
          colour, d, [=](uint32_t c, uint32_t dc) { return min255(div255r(ga * c + dc * e)); });
      st32(row + i * 4, (rgb & 0x00FFFFFFu) | (d & 0xFF000000u));
    }
  }
  return RASTER_FW_DONE;
}

int RasterFillBlendPreXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height,
                                uint32_t colour) {
  if (!dst || width <= 0 || height <= 0) return RASTER_FW_DONE;
  const uint32_t keep = 255 - (colour >> 24);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = bytes(dst) + static_cast<ptrdiff_t>(r) * stride * 4;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t d = ld32(row + i * 4);
      // The colour is added as it stands and only the destination is scaled: alpha 128 keeps 127
      // parts in 255, so colour 100 over 255 gives 100 + 127 = 227. The clamp catches colours
      // larger than their alpha.
      const uint32_t rgb = perChannel(
          colour, d, [=](uint32_t c, uint32_t dc) { return min255(c + div255r(dc * keep)); });
      st32(row + i * 4, (rgb & 0x00FFFFFFu) | (d & 0xFF000000u));
    }
  }
  return RASTER_FW_DONE;
}

// ---- Conversions

int RasterRGB565toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride) {
  Walk w;
  if (!prepareWalk<2, 4>(src, srcStride, width, height, dst, dstStride, w)) return RASTER_FW_DONE;
  // Tested with the caller's own pointers and strides, not those in w. Once it passes, no memory
  // is shared, so the walk below can run forwards whatever w.backward says.
  if (rangesIntersect<2, 4>(src, srcStride, width, height, dst, dstStride, width, height))
    return RASTER_FW_NO_MATCH;
  walkRect<2, 4>(w.s, w.ss, w.d, w.ds, width, height, false,
                 [](const uint8_t* s, uint8_t* d) { st32(d, widen565(ld16(s))); });
  return RASTER_FW_DONE;
}

int RasterARGB8888toRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride) {
  Walk w;
  if (!prepareWalk<4, 2>(src, srcStride, width, height, dst, dstStride, w)) return RASTER_FW_DONE;
  if (rangesIntersect<4, 2>(src, srcStride, width, height, dst, dstStride, width, height))
    return RASTER_FW_NO_MATCH;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = w.s + r * w.ss;
    uint8_t* d = w.d + r * w.ds;
    // The pattern repeats every four rows and columns. Rows are counted in walk order, so when
    // both strides are negative row 0 is the one with the lowest address.
    const uint8_t* m = kDitherMatrix + (r & 3) * 4;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t p = ld32(s + i * 4);
      const uint32_t e = m[i & 3];
      const uint32_t R = min255(((p >> 16) & 0xFF) + e);
      // Green loses only 2 bits where red and blue lose 3, so it gets half the offset. The clamps
      // protect the packing: if e were 5, a blue of 252 would become 257, and 257 >> 3 = 32 would
      // set green's lowest bit.
      const uint32_t G = min255(((p >> 8) & 0xFF) + e / 2);
      const uint32_t B = min255((p & 0xFF) + e);
      st16(d + i * 2, static_cast<uint16_t>((R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)));
    }
  }
  return RASTER_FW_DONE;
}

int RasterARGB8888PretoARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride) {
  return run32(src, srcStride, width, height, dst, dstStride, [](uint32_t s, uint32_t) {
    const uint32_t a = s >> 24;
    // Undoes the premultiplication: alpha 85 with colour 17 gives 4335 / 85 = 51. There is no
    // clamp, so a colour above its alpha keeps only the low 8 bits of its quotient.
    return straight(s, 0, a, [=](uint32_t c, uint32_t) { return q(c * 255, a); });
  });
}

int RasterXRGB8888toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height,
                              void* dst, int32_t dstStride) {
  // Overlap-capable like the other same-size conversions: a forward overlap walks backwards, so
  // each pixel is read before its own conversion can overwrite it.
  return run32(src, srcStride, width, height, dst, dstStride,
               [](uint32_t s, uint32_t) { return s | 0xFF000000u; });
}

// ---- Rotations

int RasterRotateARGB8888C(const void* src, int32_t srcStride, void* dst, int32_t dstStride,
                          int32_t width, int32_t height, int32_t rot) {
  return rotate<4>("RasterRotateARGB8888C", src, srcStride, dst, dstStride, width, height, rot);
}

int RasterRotateRGB565C(const void* src, int32_t srcStride, void* dst, int32_t dstStride,
                        int32_t width, int32_t height, int32_t rot) {
  return rotate<2>("RasterRotateRGB565C", src, srcStride, dst, dstStride, width, height, rot);
}

// ---- Stretch

int RasterStretchARGB8888C(const void* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                           void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight) {
  if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
    return RASTER_FW_DONE;
  // Taken before the overlap test, so equal sizes are not refused here; any overlap is left to the
  // copy routine.
  if (srcWidth == dstWidth && srcHeight == dstHeight)
    return RasterCopyC32(src, srcStride, 0, dst, dstStride, 0, srcWidth, srcHeight);
  if (rangesIntersect<4, 4>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
                            dstHeight)) {
    logMessage(0, "RasterStretchARGB8888C: source and destination overlap");
    return RASTER_FW_NO_MATCH;
  }
  // The step is rounded up so that positions meant to land on a source pixel do not fall just
  // short. From 2 to 6 columns it is 21846, and x = 3 gives 65538: column 1, weight 0. Rounded
  // down, 65535 would give column 0, weight 255.
  const uint32_t kx = static_cast<uint32_t>(
      (static_cast<uint64_t>(srcWidth) * 65536u + static_cast<uint64_t>(dstWidth) - 1) /
      static_cast<uint64_t>(dstWidth));
  const uint32_t ky = static_cast<uint32_t>(
      (static_cast<uint64_t>(srcHeight) * 65536u + static_cast<uint64_t>(dstHeight) - 1) /
      static_cast<uint64_t>(dstHeight));
  const uint8_t* s = bytes(src);
  uint8_t* d = bytes(dst);
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 4;
  const ptrdiff_t ds = static_cast<ptrdiff_t>(dstStride) * 4;
  auto srcRow = [s, ss](uint32_t r) { return s + static_cast<ptrdiff_t>(r) * ss; };
  auto dstRow = [d, ds](int32_t y) { return d + static_cast<ptrdiff_t>(y) * ds; };

  if (srcHeight == dstHeight) {
    for (int32_t y = 0; y < dstHeight; ++y)
      stretchRow(srcRow(static_cast<uint32_t>(y)), srcWidth, dstRow(y), dstWidth, kx);
  } else if (srcWidth == dstWidth) {
    stretchColumns(srcRow, srcHeight, dstRow, dstHeight, dstWidth, ky);
  } else if (dstWidth < srcWidth && dstHeight < srcHeight) {
    // Shrinking both ways: each output pixel from two horizontally interpolated source rows.
    // The destination is done in stripes of kChunk columns; within a stripe the interpolated
    // rows live in two small buffers, and a source row that serves two output rows in a row is
    // interpolated once.
    constexpr int32_t kChunk = 512;
    uint32_t rows[2][kChunk];
    const uint32_t lastR = static_cast<uint32_t>(srcHeight - 1);
    const uint32_t lastC = static_cast<uint32_t>(srcWidth - 1);
    for (int32_t x0 = 0; x0 < dstWidth; x0 += kChunk) {
      const int32_t n = dstWidth - x0 < kChunk ? dstWidth - x0 : kChunk;
      const uint32_t fx0 = static_cast<uint32_t>(x0) * kx;  // what x0 steps of kx add up to
      // UINT32_MAX marks an empty buffer and can never equal a row number. The marks are reset for
      // each stripe because the buffers hold only that stripe's columns.
      uint32_t held[2] = {UINT32_MAX, UINT32_MAX};          // source row in each buffer
      // Returns row r interpolated for the current stripe, reusing a buffer that already holds it.
      // Otherwise it overwrites one buffer, never the one numbered avoid; -1 protects neither.
      auto rowFor = [&](uint32_t r, int avoid) -> const uint32_t* {
        for (int k = 0; k < 2; ++k)
          if (held[k] == r) return rows[k];
        const int k = avoid == 0 ? 1 : 0;
        held[k] = r;
        interpolateRow(srcRow(r), lastC, fx0, kx, n, rows[k]);
        return rows[k];
      };
      uint32_t fy = 0;
      for (int32_t y = 0; y < dstHeight; ++y, fy += ky) {
        const uint32_t r = fy >> 16;
        const uint32_t r0 = r < lastR ? r : lastR;
        const uint32_t r1 = r < lastR ? r + 1 : lastR;
        const uint32_t* h0 = rowFor(r0, held[0] == r1 ? 0 : held[1] == r1 ? 1 : -1);
        // h0 is still needed for the blend, so its buffer is protected. Going from 3 rows to 2,
        // the first output row loads rows 0 and 1; the second finds row 1 held in buffer 1 and
        // loads row 2 into buffer 0.
        const uint32_t* h1 = rowFor(r1, h0 == rows[0] ? 0 : 1);
        blendRows(reinterpret_cast<const uint8_t*>(h0), reinterpret_cast<const uint8_t*>(h1),
                  dstRow(y) + static_cast<ptrdiff_t>(x0) * 4, n, (fy >> 8) & 0xFF);
      }
    }
  } else if (dstWidth > srcWidth && dstHeight < srcHeight) {
    // Vertical pass into the right end of each destination row, then each row widens leftwards
    // over itself.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(dstWidth - srcWidth) * 4;
    stretchColumns(
        srcRow, srcHeight, [&](int32_t y) { return dstRow(y) + offset; }, dstHeight, srcWidth, ky);
    // Widening 100 columns to 300 leaves the input at column 200 of the row. Output 150 reads
    // input column 50, stored at 250, and output 299 reads column 99, stored at 299 itself, so
    // writes never get ahead of reads.
    for (int32_t y = 0; y < dstHeight; ++y)
      stretchRow(dstRow(y) + offset, srcWidth, dstRow(y), dstWidth, kx);
  } else {
    // Horizontal pass into the bottom source-height rows of the destination, then the vertical
    // pass from there into the destination from its first row; each read row is at or below the
    // row being written.
    const int32_t base = dstHeight - srcHeight;
    for (int32_t j = 0; j < srcHeight; ++j)
      stretchRow(srcRow(static_cast<uint32_t>(j)), srcWidth, dstRow(base + j), dstWidth, kx);
    stretchColumns(
        [&](uint32_t r) -> const uint8_t* { return dstRow(base + static_cast<int32_t>(r)); },
        srcHeight, dstRow, dstHeight, dstWidth, ky);
  }
  return RASTER_FW_DONE;
}

}  // extern "C"
