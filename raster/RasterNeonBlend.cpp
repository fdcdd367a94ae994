// Vector blends, conversions, the XRGB fill blend and the row premultiply (see RasterNeon.h).
//
// Kernels work on 8 pixels in NEON registers: 32-bit pixels de-interleaved by vld4 into blue,
// green, red and alpha byte vectors (little-endian words), products widened to 16 bits, quotients
// by 255 as rounding high-half narrows. Per-lane divisors (the straight-alpha results) fetch their
// reciprocal from a constant table one lane at a time; the quotient is then one widening multiply
// and a rounding narrow. The x86 build runs the same intrinsics through SIMDe.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "raster/NeonCompat.h"
#include "raster/RasterArith.h"
#include "raster/RasterNeon.h"
#include "raster/RasterNeonRows.h"
#include "raster/RasterNeonTables.h"

using namespace raster;
using namespace raster::neon;

namespace {

// Blends, converts and fills rows of 32-bit and 16-bit pixels, eight at a time. An exported
// function builds a kernel, loads its constants such as the global alpha, and hands it to
// blendWalk or convertWalk; these let prepareWalk fill a Walk and then have runWalk drive the
// kernel over the rows. A kernel's fields therefore have to be set before the walk starts. Its
// body takes one block of eight pixels and its tail a shorter run of n. The XRGB fill blend and
// the row premultiply loop over their pixels themselves.
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
// memcpy allows an unaligned address. The word keeps machine byte order, so on a little-endian
// target alpha sits in bits 24-31, where the scalar pixel functions look for it.
inline void st32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

inline uint32_t min255(uint32_t v) { return v > 255 ? 255 : v; }

// ---- Lane arithmetic

// (t + (t >> 8) + 128) >> 8 for t + (t >> 8) + 128 < 65536 (every product of two bytes).
inline uint8x8_t r255a(uint16x8_t t) { return vraddhn_u16(t, vshrq_n_u16(t, 8)); }
// Rounded t / 255, (t + ((t + 128) >> 8) + 128) >> 8, for t up to 65153.
inline uint8x8_t div255r(uint16x8_t t) { return vraddhn_u16(t, vrshrq_n_u16(t, 8)); }

// Reciprocals per lane: R16[n] of each divisor lane.
inline uint16x8_t gatherR16(uint8x8_t n) {
  // The divisors go through memory because NEON has no gather load: each byte becomes an ordinary
  // array index, and the eight 16-bit results are loaded back as one vector.
  uint8_t idx[8];
  vst1_u8(idx, n);
  uint16_t r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = kR16[idx[i]];
  return vld1q_u16(r);
}

// (x * R16[n] + 0x8000) >> 16 narrowed to bytes: the table quotient q(x, n) for x <= 255 * n.
inline uint8x8_t quotientR16(uint16x8_t x, uint16x8_t r) {
  const uint32x4_t lo = vmull_u16(vget_low_u16(x), vget_low_u16(r));
  const uint32x4_t hi = vmull_u16(vget_high_u16(x), vget_high_u16(r));
  return vmovn_u16(vcombine_u16(vrshrn_n_u32(lo, 16), vrshrn_n_u32(hi, 16)));
}

// The low byte of div255r(a + b) for two byte products a and b (a sum t up to 130050, past 16
// bits). Only bits 8-15 of t + 128 + ((t + 128) >> 8) are kept, and the wrapped 16-bit sum has
// them; the inner term needs all of t, which the halving add keeps: (t + 128) >> 8 equals
// ((t >> 1) + 64) >> 7.
inline uint8x8_t div255rLowByte(uint16x8_t a, uint16x8_t b) {
  // With a = b = 65025 the true sum is 130050, whose quotient is 510. The wrapped sum is 64514,
  // the halving add gives 65025 and the inner term (65025 + 64) >> 7 = 508; (64514 + 508 + 128) >>
  // 8 = 254, the low byte of 510.
  return vraddhn_u16(vaddq_u16(a, b), vrshrq_n_u16(vhaddq_u16(a, b), 7));
}

inline uint8x8_t not8(uint8x8_t v) { return vmvn_u8(v); }  // 255 - v

// ---- Scalar pieces of the tails that differ from their bodies

inline uint32_t r255bScalar(uint32_t t) { return (t + (t >> 8) + 127) >> 8; }

// ---- Kernels

template <size_t SB, size_t DB>
struct Kernel : NoRowState {
  // Bytes per source and per destination pixel. The walks scale strides and widths, which are
  // counted in pixels, by these two constants.
  static constexpr size_t kSB = SB;
  static constexpr size_t kDB = DB;
};

// Straight-alpha source over straight-alpha destination. The destination's weight g is its alpha
// times 255 - sa, the result alpha is A = sa + g, and a colour is (s * sa + d * g) / A. With sa =
// 128, da = 128, s = 200 and d = 100: g = 64, A = 192, and 32000 / 192 is about 167.
struct BlendStraight : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t sa = S.val[3];
    // g is at most 255 - sa, so the plain add for A cannot wrap. It also bounds the numerator by
    // 255 * A, which fits 16 bits and meets the precondition of quotientR16.
    const uint8x8_t g = div255r(vmull_u8(not8(sa), D.val[3]));
    const uint8x8_t A = vadd_u8(sa, g);
    // A is 0 just when both alphas leave nothing visible. The numerators are then 0 too, so the
    // colours come out as 0 whatever the table holds for a zero divisor.
    const uint16x8_t r = gatherR16(A);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c)
      D.val[c] = quotientR16(vmlal_u8(vmull_u8(S.val[c], sa), D.val[c], g), r);
    D.val[3] = A;
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// BlendStraight with the source alpha first scaled by the global alpha: e = ga * sa / 255 takes
// the place of sa in both the weights and the result alpha. With ga = 128 and sa = 128, e is 64;
// with ga = 255, e is sa itself.
struct BlendGlobalStraight : Kernel<4, 4> {
  // One global alpha repeated in the eight lanes, set by the exported function before the walk.
  uint8x8_t ga;
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t e = div255r(vmull_u8(ga, S.val[3]));
    const uint8x8_t g = div255r(vmull_u8(not8(e), D.val[3]));
    const uint8x8_t A = vadd_u8(e, g);
    const uint16x8_t r = gatherR16(A);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c)
      D.val[c] = quotientR16(vmlal_u8(vmull_u8(S.val[c], e), D.val[c], g), r);
    D.val[3] = A;
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Ignores the source's alpha byte and uses ga as the alpha of the whole source, so a source whose
// fourth byte means nothing still blends properly.
struct BlendGlobalOnlyStraight : Kernel<4, 4> {
  uint8x8_t ga;
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t g = div255r(vmull_u8(not8(ga), D.val[3]));
    const uint8x8_t A = vadd_u8(ga, g);
    // s * ga + d * g <= 255 * A: the R16 quotient is the table quotient exactly.
    const uint16x8_t r = gatherR16(A);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c)
      D.val[c] = quotientR16(vmlal_u8(vmull_u8(S.val[c], ga), D.val[c], g), r);
    D.val[3] = A;
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Premultiplied source over premultiplied destination: s + d * (255 - sa) / 255, with alpha
// treated as a fourth channel. No division by the result alpha is needed, hence no table lookup.
struct BlendPre : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t na = not8(S.val[3]);
#pragma GCC unroll 4
    // The saturating add matters for a source colour above its own alpha, where the sum can pass
    // 255 and would otherwise wrap to a dark value.
    for (int c = 0; c < 4; ++c) D.val[c] = vqadd_u8(S.val[c], r255a(vmull_u8(D.val[c], na)));
    vst4_u8(d, D);
  }
  static uint32_t pixel(uint32_t s, uint32_t d) {
    const uint32_t na = 255 - (s >> 24);
    uint32_t out = 0;
    for (uint32_t sh = 0; sh < 32; sh += 8) {
      // This rounding adds 127 where the body's r255a adds 128, so the two part on a product such
      // as 128: (128 + 0 + 127) >> 8 = 0 here, 1 in the body. Results can thus depend on whether a
      // column falls into a block or the tail.
      const uint32_t v = r255bScalar(((d >> sh) & 0xFF) * na);
      // For a colour no greater than its alpha the sum is at most sa + na = 255, so the mask cuts
      // nothing off.
      out |= (((s >> sh) + v) & 0xFF) << sh;
    }
    return out;
  }
  // Backward visits the last pixel first. When the destination lies later in the same memory, a
  // pixel is then read as source before an earlier one's result is stored over it.
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool backward) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = backward ? n - 1 - k : k;
      st32(d + i * 4, pixel(ld32(s + i * 4), ld32(d + i * 4)));
    }
  }
};

// Blends premultiplied pixels by ga alone: the colours are a weighted mean of source and
// destination, and the source's alpha byte is not read because the source counts as opaque before
// ga is applied.
struct BlendGlobalOnlyPre : Kernel<4, 4> {
  // The same value as ga, kept as a plain integer for the tail. It has to be within 0-255, or 255
  // - gaScalar would wrap.
  uint32_t gaScalar;
  uint8x8_t ga;
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t na = not8(ga);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) D.val[c] = r255a(vmlal_u8(vmull_u8(S.val[c], ga), D.val[c], na));
    D.val[3] = vqadd_u8(ga, r255a(vmull_u8(D.val[3], na)));
    vst4_u8(d, D);
  }
  uint32_t pixel(uint32_t s, uint32_t d) const {
    const uint32_t na = 255 - gaScalar;
    uint32_t out = 0;
    // The tail divides by 256, not by 255 as the body does: for source and destination both 255
    // the weighted sum is 65025 and (65025 + 128) >> 8 = 254, while the body yields 255.
    for (uint32_t sh = 0; sh < 24; sh += 8)
      out |= ((((s >> sh) & 0xFF) * gaScalar + ((d >> sh) & 0xFF) * na + 128) >> 8) << sh;
    const uint32_t alpha = gaScalar + (((d >> 24) * na + 128) >> 8);
    return out | (alpha & 0xFF) << 24;
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool backward) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = backward ? n - 1 - k : k;
      st32(d + i * 4, pixel(ld32(s + i * 4), ld32(d + i * 4)));
    }
  }
};

// Premultiplied source scaled by ga, over a premultiplied destination. Both products are summed
// before a single division, so rounding happens once. With ga = 128, sa = 255, s = 200 and d =
// 100: h = 127 and (25600 + 12700) / 255 rounds to 150.
struct BlendGlobalPre : Kernel<4, 4> {
  uint8x8_t ga;
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t h = not8(div255r(vmull_u8(ga, S.val[3])));
    // A colour above its alpha (a source that is not premultiplied) can carry the sum past 16
    // bits; the alpha cannot: ga * sa <= 255 * e + 127 with e = div255r(ga * sa), so its sum stays
    // below 65153.
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      D.val[c] = div255rLowByte(vmull_u8(ga, S.val[c]), vmull_u8(h, D.val[c]));
    D.val[3] = div255r(vmlal_u8(vmull_u8(ga, S.val[3]), h, D.val[3]));
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Blends RGB565 pixels by a constant weight in 32nds, computing d + (s - d) * w / 32 on three
// 6-bit channels in signed 16-bit lanes.
struct BlendGlobalOnly565 : Kernel<2, 2> {
  // Weight from 0 to 32. At 32 the result is exactly the source, at 0 the destination. Differences
  // lie within -63..63, so the product stays within 2016 either way and fits a signed lane.
  int16x8_t w;
  // Red and blue as 6-bit values with the green field's lowest bit appended; green as is.
  static void split(uint16x8_t p, int16x8_t out[3]) {
    const uint16x8_t g0 = vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(1));
    out[0] = vreinterpretq_s16_u16(vorrq_u16(vshlq_n_u16(vshrq_n_u16(p, 11), 1), g0));
    out[1] = vreinterpretq_s16_u16(vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(0x3F)));
    out[2] = vreinterpretq_s16_u16(vorrq_u16(vshlq_n_u16(vandq_u16(p, vdupq_n_u16(0x1F)), 1), g0));
  }
  void body(const uint8_t* s, uint8_t* d) {
    int16x8_t S[3], D[3];
    split(vreinterpretq_u16_u8(vld1q_u8(s)), S);
    split(vreinterpretq_u16_u8(vld1q_u8(d)), D);
    uint16x8_t o[3];
#pragma GCC unroll 4
    // The arithmetic shift rounds towards minus infinity: s = 10, d = 13 and w = 16 give -48 >> 5
    // = -2, hence 11. Since w is at most 32 the result never leaves the interval between d and s,
    // so it needs no clamp.
    for (int c = 0; c < 3; ++c)
      o[c] = vreinterpretq_u16_s16(
          vaddq_s16(D[c], vshrq_n_s16(vmulq_s16(vsubq_s16(S[c], D[c]), w), 5)));
    // The shifts by one drop the bit that split appended. The fields go in from the lowest up,
    // because each shift-left-insert keeps just the bits below its position and overwrites those
    // above.
    uint16x8_t out = vshrq_n_u16(o[2], 1);
    out = vsliq_n_u16(out, o[1], 5);
    out = vsliq_n_u16(out, vshrq_n_u16(o[0], 1), 11);
    vst1q_u8(d, vreinterpretq_u8_u16(out));
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Premultiplied source scaled by ga, over a destination without meaningful alpha: the
// destination's alpha byte is never used as an input and is stored as 255.
struct BlendPMA2XRGB : Kernel<4, 4> {
  uint8x8_t ga;
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t ne = not8(r255a(vmull_u8(ga, S.val[3])));
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
      // The sum saturates at 65535; the rounding then runs without wrapping and saturates to a
      // byte (a wrapping rounding add would turn 65535 into 1).
      const uint16x8_t t = vqaddq_u16(vmull_u8(D.val[c], ne), vmull_u8(S.val[c], ga));
      // For t = 65535 the add stays at 65535, the rounding shift gives 256, and the narrowing
      // clamps that to 255. For 255 * 255 = 65025 it gives 65407 >> 8 = 255 with no clamp.
      D.val[c] = vqrshrn_n_u16(vqaddq_u16(t, vshrq_n_u16(t, 8)), 8);
    }
    D.val[3] = vdup_n_u8(255);
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Premultiplied source over a straight-alpha destination, with a straight-alpha result. The source
// colour already contains its alpha, so it is weighted by 255 instead of sa: (255 * s + g * d) /
// A. With s = 100, sa = 128, d = 100 and da = 255: g = 127, A = 255, and 38200 / 255 rounds to
// 150.
struct BlendPMA2ARGB : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    uint8x8x4_t D = vld4_u8(d);
    const uint8x8_t g = div255r(vmull_u8(D.val[3], not8(S.val[3])));
    const uint8x8_t A = vqadd_u8(S.val[3], g);
    const uint16x8_t r = gatherR16(A);
    // The reciprocals are widened once, outside the channel loop, because the 17-bit numerators
    // need full 32-bit multiplies.
    const uint32x4_t r32[2] = {vmovl_u16(vget_low_u16(r)), vmovl_u16(vget_high_u16(r))};
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
      // 255 * s + g * d reaches 130050 for a source that is not premultiplied: 32-bit lanes.
      // Only bits 16-23 of the product are kept, and those survive its wrap modulo 2^32.
      const uint16x8_t a = vmull_u8(S.val[c], vdup_n_u8(255));
      const uint16x8_t b = vmull_u8(g, D.val[c]);
      const uint32x4_t lo = vmulq_u32(vaddl_u16(vget_low_u16(a), vget_low_u16(b)), r32[0]);
      const uint32x4_t hi = vmulq_u32(vaddl_u16(vget_high_u16(a), vget_high_u16(b)), r32[1]);
      D.val[c] = vmovn_u16(vcombine_u16(vrshrn_n_u32(lo, 16), vrshrn_n_u32(hi, 16)));
    }
    D.val[3] = A;
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// ---- Conversion kernels

struct To565 : Kernel<4, 2> {
  uint8x8_t e;   // dither of the row's columns 0..7
  uint8x8_t eg;  // halved for green
  // Has to run before the blocks of row r. The 4x4 matrix repeats every four columns, so one
  // vector of eight serves any block that starts at a column divisible by four.
  void row(int32_t r) {
    uint8_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = kDitherMatrix[(r & 3) * 4 + (i & 3)];
    e = vld1_u8(m);
    eg = vshr_n_u8(e, 1);
  }
  void body(const uint8_t* s, uint8_t* d) {
    const uint8x8x4_t S = vld4_u8(s);
    // The dither is added before the low bits are cut, and the add saturates: 252 plus a dither of
    // 5 stays at 255 and becomes 31, where a wrapped 1 would become 0. Green keeps six bits, so
    // its step is half as large and it takes the halved dither.
    const uint16x8_t b = vmovl_u8(vshr_n_u8(vqadd_u8(S.val[0], e), 3));
    const uint16x8_t g = vmovl_u8(vshr_n_u8(vqadd_u8(S.val[1], eg), 2));
    const uint16x8_t r = vmovl_u8(vshr_n_u8(vqadd_u8(S.val[2], e), 3));
    const uint16x8_t out = vsliq_n_u16(vsliq_n_u16(b, g, 5), r, 11);
    vst1q_u8(d, vreinterpretq_u8_u16(out));
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Widens RGB565 to opaque 32-bit pixels by repeating a field's top bits below it, so 0 maps to 0
// and the maximum to 255. A 5-bit value of 16 becomes 128 + 4 = 132.
struct From565 : Kernel<2, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    const uint16x8_t p = vreinterpretq_u16_u8(vld1q_u8(s));
    uint8x8x4_t D;
    const uint8x8_t r = vshrn_n_u16(p, 8);             // red in bits 3-7
    const uint8x8_t g = vshrn_n_u16(p, 3);             // green in bits 2-7
    const uint8x8_t b = vmovn_u16(vshlq_n_u16(p, 3));  // blue in bits 3-7
    // After the narrowing, red and green still carry bits of the neighbouring field at the bottom.
    // The shift-right-insert keeps the field's own top bits and overwrites exactly those strays.
    D.val[0] = vsri_n_u8(b, b, 5);
    D.val[1] = vsri_n_u8(g, g, 6);
    D.val[2] = vsri_n_u8(r, r, 5);
    D.val[3] = vdup_n_u8(255);
    vst4_u8(d, D);
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool) { stagedTail(*this, s, d, n); }
};

// Undoes premultiplication: a colour becomes s * 255 / a through the reciprocal table and alpha
// passes through unchanged. With s = 60 and a = 100 that is 15300 / 100 = 153.
struct PreToStraight : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    uint8x8x4_t S = vld4_u8(s);
    const uint16x8_t r = gatherR16(S.val[3]);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
      const uint16x8_t x = vmull_u8(S.val[c], vdup_n_u8(255));
      const uint32x4_t lo = vmull_u16(vget_low_u16(x), vget_low_u16(r));
      const uint32x4_t hi = vmull_u16(vget_high_u16(x), vget_high_u16(r));
      S.val[c] = vmovn_u16(vcombine_u16(vqrshrn_n_u32(lo, 16), vqrshrn_n_u32(hi, 16)));
    }
    vst4_u8(d, S);
  }
  static uint32_t pixel(uint32_t s) {
    const uint32_t a = s >> 24;
    uint32_t out = a << 24;
    // For a colour above its alpha the quotient exceeds a byte; the mask keeps its low eight bits,
    // as the final narrowing in the body does.
    for (uint32_t sh = 0; sh < 24; sh += 8) out |= (q(((s >> sh) & 0xFF) * 255, a) & 0xFF) << sh;
    return out;
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool backward) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = backward ? n - 1 - k : k;
      st32(d + i * 4, pixel(ld32(s + i * 4)));
    }
  }
};

// Four pixels per step: no de-interleaving needed.
struct Opaque : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    const uint32x4_t alpha = vdupq_n_u32(0xFF000000u);
    const uint32x4_t a = vreinterpretq_u32_u8(vld1q_u8(s));
    // Both halves are loaded before the first store, so a destination overlapping this block
    // cannot change pixels still to be read.
    const uint32x4_t b = vreinterpretq_u32_u8(vld1q_u8(s + 16));
    vst1q_u8(d, vreinterpretq_u8_u32(vorrq_u32(a, alpha)));
    vst1q_u8(d + 16, vreinterpretq_u8_u32(vorrq_u32(b, alpha)));
  }
  void tail(const uint8_t* s, uint8_t* d, int32_t n, bool backward) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = backward ? n - 1 - k : k;
      st32(d + i * 4, ld32(s + i * 4) | 0xFF000000u);
    }
  }
};

// Multiplies the colours by alpha / 255 and keeps alpha: 200 at alpha 128 is 25600 / 255, rounded
// to 100. It has no tail of its own; RasterPremultiplyRowNeon passes the remainder to stagedTail.
struct Premultiply : Kernel<4, 4> {
  void body(const uint8_t* s, uint8_t* d) {
    uint8x8x4_t S = vld4_u8(s);
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) S.val[c] = r255a(vmull_u8(S.val[c], S.val[3]));
    vst4_u8(d, S);
  }
};

// Runs a kernel over the rectangle. When prepareWalk returns false nothing is drawn and the result
// is still RASTER_FW_DONE, so callers can't tell the two cases apart.
template <class K>
int blendWalk(K& k, const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
              int32_t dstStride) {
  Walk w;
  if (prepareWalk<K::kSB, K::kDB>(src, srcStride, width, height, dst, dstStride, w))
    runWalk(k, w, width, height);
  return RASTER_FW_DONE;
}

// Conversions that change the pixel size: no walking order survives shared memory.
template <class K>
int convertWalk(K& k, const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                int32_t dstStride) {
  Walk w;
  if (!prepareWalk<K::kSB, K::kDB>(src, srcStride, width, height, dst, dstStride, w))
    return RASTER_FW_DONE;
  // Finds the first and last byte a surface touches, both inclusive. A negative stride puts the
  // last row lowest: for three rows at -40 bytes, last is -80, so lo is p - 80 and hi is the end
  // of the row at p.
  auto range = [height](const void* p, ptrdiff_t stride, ptrdiff_t rowBytes, uintptr_t& lo,
                        uintptr_t& hi) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const ptrdiff_t last = static_cast<ptrdiff_t>(height - 1) * stride;
    lo = a + static_cast<uintptr_t>(last < 0 ? last : 0);
    hi = a + static_cast<uintptr_t>(last > 0 ? last : 0) + static_cast<uintptr_t>(rowBytes - 1);
  };
  uintptr_t slo, shi, dlo, dhi;
  range(src, static_cast<ptrdiff_t>(srcStride) * static_cast<ptrdiff_t>(K::kSB),
        static_cast<ptrdiff_t>(width) * static_cast<ptrdiff_t>(K::kSB), slo, shi);
  range(dst, static_cast<ptrdiff_t>(dstStride) * static_cast<ptrdiff_t>(K::kDB),
        static_cast<ptrdiff_t>(width) * static_cast<ptrdiff_t>(K::kDB), dlo, dhi);
  // The spans include the gaps between rows, so surfaces interleaved side by side are refused as
  // well. A destination starting right after the source's last byte passes, as the ends are
  // inclusive. The refusal comes before runWalk, so no pixel has been written.
  if (slo <= dhi && dlo <= shi) return RASTER_FW_NO_MATCH;
  runWalk(k, w, width, height);
  return RASTER_FW_DONE;
}

}  // namespace

extern "C" {

int RasterBlendARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride) {
  BlendStraight k;
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendGlobalARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                  void* dst, int32_t dstStride, uint32_t ga) {
  BlendGlobalStraight k;
  k.ga = vdup_n_u8(static_cast<uint8_t>(ga));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendGlobalOnlyARGB8888Neon(const void* src, int32_t srcStride, int32_t width,
                                      int32_t height, void* dst, int32_t dstStride, uint32_t ga) {
  BlendGlobalOnlyStraight k;
  k.ga = vdup_n_u8(static_cast<uint8_t>(ga));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride) {
  BlendPre k;
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendGlobalOnlyARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width,
                                         int32_t height, void* dst, int32_t dstStride,
                                         uint32_t ga) {
  BlendGlobalOnlyPre k;
  // Scalar and vector copies must agree, so both keep just the low byte of ga.
  k.gaScalar = ga & 0xFF;
  k.ga = vdup_n_u8(static_cast<uint8_t>(ga));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendGlobalARGB8888PreNeon(const void* src, int32_t srcStride, int32_t width,
                                     int32_t height, void* dst, int32_t dstStride, uint32_t ga) {
  BlendGlobalPre k;
  k.ga = vdup_n_u8(static_cast<uint8_t>(ga));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendGlobalOnlyRGB565Neon(const void* src, int32_t srcStride, int32_t width,
                                    int32_t height, void* dst, int32_t dstStride, uint32_t ga) {
  BlendGlobalOnly565 k;
  const int32_t a = static_cast<int32_t>(ga & 0xFF);
  // Maps 0-255 to 0-32. Adding the top bit lets 255 reach 256 >> 3 = 32, a full replacement; 128
  // gives 129 >> 3 = 16, and values below 8 give 0, which leaves the destination unchanged.
  k.w = vdupq_n_s16(static_cast<int16_t>((a + (a >> 7)) >> 3));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendARGBPMA2XRGBNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride, uint32_t ga) {
  BlendPMA2XRGB k;
  k.ga = vdup_n_u8(static_cast<uint8_t>(ga));
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterBlendARGBPMA2ARGBNeon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                void* dst, int32_t dstStride) {
  BlendPMA2ARGB k;
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterARGB8888toRGB565Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride) {
  To565 k;
  // Source and destination pixels differ in size, so this goes through convertWalk and can return
  // RASTER_FW_NO_MATCH for overlapping surfaces; the caller has to handle that result.
  return convertWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterRGB565toARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                               void* dst, int32_t dstStride) {
  From565 k;
  return convertWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterARGB8888PretoARGB8888Neon(const void* src, int32_t srcStride, int32_t width,
                                    int32_t height, void* dst, int32_t dstStride) {
  PreToStraight k;
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

int RasterXRGB8888toARGB8888Neon(const void* src, int32_t srcStride, int32_t width, int32_t height,
                                 void* dst, int32_t dstStride) {
  Opaque k;
  return blendWalk(k, src, srcStride, width, height, dst, dstStride);
}

// Blends one colour over a rectangle as colour * ga / 255 + d * (255 - ga) / 255, each term
// rounded on its own. The stride counts pixels.
int RasterFillBlendGlbXRGB8888Neon(uint32_t colour, void* dst, int32_t stride, int32_t width,
                                   int32_t height, uint32_t ga) {
  // Masked before the zero test, so a ga of 256 counts as 0 and draws nothing.
  ga &= 0xFF;
  if (dst == nullptr || width <= 0 || height <= 0 || ga == 0) return RASTER_FW_DONE;
  const uint32_t na = 255 - ga;
  uint32_t contribution[3];
#pragma GCC unroll 4
  // The colour's share is the same for every pixel, so it is computed once. Adding 128 first and
  // then k >> 8 gives the rounded quotient by 255: ga = 128 and a channel of 200 give 25728, then
  // (25728 + 100) >> 8 = 100.
  for (int c = 0; c < 3; ++c) {
    const uint32_t k = ga * ((colour >> (8 * c)) & 0xFF) + 128;
    contribution[c] = (k + (k >> 8)) >> 8;
  }
  const uint8x8_t vna = vdup_n_u8(static_cast<uint8_t>(na));
  const uint16x8_t half = vdupq_n_u16(128);
  const uint32x4_t word = vdupq_n_u32(colour);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* d = static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(r) * stride * 4;
    const int32_t body = width & ~7;
    // At full alpha the destination need not be read. The whole colour word is stored, its top
    // byte included, whereas the blended path below keeps the destination's top byte.
    if (ga == 255) {
      for (int32_t i = 0; i < body; i += 8) {
        vst1q_u8(d + i * 4, vreinterpretq_u8_u32(word));
        vst1q_u8(d + i * 4 + 16, vreinterpretq_u8_u32(word));
      }
      for (int32_t i = body; i < width; ++i) st32(d + i * 4, colour);
      continue;
    }
    for (int32_t i = 0; i < body; i += 8) {
      uint8x8x4_t D = vld4_u8(d + i * 4);
#pragma GCC unroll 4
      for (int c = 0; c < 3; ++c) {
        // The 128 is already in u, so the narrowing add truncates. u is at most 65153 and u + (u
        // >> 8) at most 65407, so neither wraps.
        const uint16x8_t u = vmlal_u8(half, D.val[c], vna);
        D.val[c] = vqadd_u8(vdup_n_u8(static_cast<uint8_t>(contribution[c])),
                            vaddhn_u16(u, vshrq_n_u16(u, 8)));
      }
      vst4_u8(d + i * 4, D);
    }
    for (int32_t i = body; i < width; ++i) {
      const uint32_t p = ld32(d + i * 4);
      // Same arithmetic as the vector loop, so a column's result does not depend on which loop
      // reaches it.
      uint32_t out = p & 0xFF000000u;
#pragma GCC unroll 4
      for (int c = 0; c < 3; ++c) {
        const uint32_t u = ((p >> (8 * c)) & 0xFF) * na + 128;
        out |= min255(contribution[c] + ((u + (u >> 8)) >> 8)) << (8 * c);
      }
      st32(d + i * 4, out);
    }
  }
  return RASTER_FW_DONE;
}

// Premultiplies count pixels; the destination comes first in the parameters, unlike in the walks
// above. A block is loaded in full before it is stored, so dst may equal src.
void RasterPremultiplyRowNeon(void* dst, const void* src, uint32_t count) {
  if (dst == nullptr || src == nullptr) return;
  Premultiply k;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t i = 0;
  // Comparing count - i instead of i + 32 avoids unsigned overflow near the top of the range; i
  // never exceeds count, so the difference can't wrap.
  for (; count - i >= 32; i += 32) {
    // One step covers 128 bytes, so the prefetch reaches three steps, or 96 pixels, ahead.
    RASTER_PREFETCH(s + i * 4 + 384);
    for (uint32_t j = i; j < i + 32; j += 8) k.body(s + j * 4, d + j * 4);
  }
  for (; count - i >= 8; i += 8) k.body(s + i * 4, d + i * 4);
  // One to seven pixels are left here, too few for a full block.
  if (i < count) stagedTail(k, s + i * 4, d + i * 4, static_cast<int32_t>(count - i));
}

}  // extern "C"
