// The scalar operations: the division tables and dither matrix against their rule and known
// entries, the blends against their formulas and (straight alpha) against real-number OVER, the
// conversions, the row-walking rule against a move through a temporary, rotations against their
// coordinate maps and the stretch against the same passes run through separate buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "raster/RasterArith.h"
#include "raster/RasterOps.h"
#include "tests/support/LogCapture.h"

namespace {

using raster::div255r;
using raster::kDitherMatrix;
using raster::kRecip;
using raster::q;

// ---- Tables

TEST(RasterArith, ReciprocalTablesFollowTheirRuleAndKnownEntries) {
  // Entry n is 65536 / n rounded, halved until it is odd or the shift is down to 1. For 7 that is
  // 9362, halved once to 4681 with shift 15; for 1 it stops at 2 with shift 1. Entry 0 has
  // mantissa 0, which makes a quotient by zero come out as 0.
  const uint16_t firstR[10] = {0, 2, 1, 21845, 1, 13107, 10923, 4681, 1, 3641};
  const uint16_t firstS[10] = {1, 1, 1, 16, 2, 16, 16, 15, 3, 15};
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(kRecip.mantissa[n], firstR[n]) << n;
    EXPECT_EQ(kRecip.shift[n], firstS[n]) << n;
  }
  EXPECT_EQ(kRecip.mantissa[255], 257);
  EXPECT_EQ(kRecip.shift[255], 16);
  // 65536 / 256 is exactly 256, a power of two, so the halving runs down to 1 and leaves shift 8.
  EXPECT_EQ(kRecip.mantissa[256], 1);
  EXPECT_EQ(kRecip.shift[256], 8);
  // Every entry: m / 2^(16 - s') reproduces 65536 / n rounded, with m odd or s at its floor.
  for (uint32_t n = 1; n <= 256; ++n) {
    const uint32_t m = kRecip.mantissa[n], s = kRecip.shift[n];
    EXPECT_EQ(m << (16 - s), (65536 + n / 2) / n) << n;
    EXPECT_TRUE(m % 2 == 1 || s == 1) << n;
  }
}

TEST(RasterArith, QuotientsAndRoundedDivision) {
  // 255 * 255 = 65025 is the largest product of two 8-bit values. The divisor is odd, so no
  // numerator lands on an exact half: 127 gives 0 and 128 gives 1.
  for (uint32_t t = 0; t <= 255 * 255; ++t)
    ASSERT_EQ(div255r(t), static_cast<uint32_t>(std::floor(t / 255.0 + 0.5))) << t;
  // The reciprocal of 12 is stored as 5461, a little under 5461.33, so 6 * 5461 = 32766 falls just
  // short of the 32768 that would round up.
  EXPECT_EQ(q(6, 12), 0u);  // 0.5 rounds down here
  // The straight-alpha blends reach a zero divisor when source and destination are both
  // transparent, and their total alpha is then 0. They rely on getting 0 back here.
  EXPECT_EQ(q(12345, 0), 0u);
  // Full colour at full weight has to come back as exactly 255. A result of 256 would turn into 0
  // once cut to eight bits, making white pixels black.
  for (uint32_t n = 1; n <= 256; ++n) EXPECT_EQ(q(255 * n, n), 255u) << n;
  // Within one of x / n for the numerators the blends pass.
  for (uint32_t n = 1; n <= 256; ++n)
    for (uint32_t x = 0; x <= 255 * n; x += 7)
      ASSERT_LE(std::fabs(static_cast<double>(q(x, n)) - static_cast<double>(x) / n), 1.0)
          << x << "/" << n;
  // The values 0 to 7 appear twice each. Rows are four entries wide, and the dithering check
  // further down indexes the matrix as row * 4 + column.
  const uint8_t matrix[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};
  EXPECT_EQ(std::memcmp(kDitherMatrix, matrix, 16), 0);
}

// ---- Blends

std::vector<uint32_t> interestingPixels(int n, uint32_t seed, bool premultiplied) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& p : v) {
    const uint32_t pick = rng() % 5;
    const uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : rng() & 255;
    p = a << 24;
    for (int sh = 0; sh < 24; sh += 8) p |= (premultiplied ? rng() % (a + 1) : rng() & 255) << sh;
  }
  return v;
}

// Channel 0 is the low byte (blue) and channel 3 the top byte (alpha). Loops up to 3 therefore
// cover colour alone, loops up to 4 include alpha.
uint32_t ch(uint32_t p, int i) { return (p >> (8 * i)) & 255; }

// One row of the table for the straight-alpha destinations: the blend to run, an integer formula
// it must match bit for bit, and the source alpha for an independent floating-point OVER. The
// formula pins the rounding, while the real-number check shows that the formula itself is a sound
// blend.
struct StraightCase {
  const char* name;
  bool premultipliedSource;
  // The global premultiplied blend divides a numerator built from the exact global alpha by a
  // total built from the rounded product of the alphas: for nearly transparent sources the
  // straight colour strays (up to 127 at alpha 1 or 2) while what it contributes once drawn,
  // colour x alpha, stays close. That one is compared premultiplied.
  bool comparePremultiplied;
  std::function<void(const uint32_t*, uint32_t*, int, uint32_t)> run;  // (src, dst, n, ga)
  std::function<uint32_t(uint32_t, uint32_t, uint32_t)> formula;       // (s, d, ga)
  // Real-number OVER: source alpha as a fraction (for the global blends the rounded product of
  // the two alphas, the one quantity they must round), from (s, ga).
  std::function<double(uint32_t, uint32_t)> sourceAlpha;
};

// Puts alpha A on top and applies c to the three colour channels. The mask cuts a quotient to
// eight bits, so a formula that can exceed 255 has to clamp before returning.
uint32_t straightWord(uint32_t A, const std::function<uint32_t(uint32_t, uint32_t)>& c, uint32_t s,
                      uint32_t d) {
  uint32_t out = A << 24;
  for (int i = 0; i < 3; ++i) out |= (c(ch(s, i), ch(d, i)) & 255) << (8 * i);
  return out;
}

TEST(RasterOps, StraightAlphaBlendsFollowTheirFormulasAndRealOver) {
  const StraightCase cases[] = {
      {"BlendARGB8888", false, false,
       [](const uint32_t* s, uint32_t* d, int n, uint32_t) {
         RasterBlendARGB8888C(s, n, n, 1, d, n);
       },
       [](uint32_t s, uint32_t d, uint32_t) -> uint32_t {
         const uint32_t sa = s >> 24, da = d >> 24;
         // An opaque source replaces the destination word outright. A transparent one keeps it,
         // except that a destination with alpha 0 is cleared, so its leftover colour bits do not
         // survive.
         if (sa == 255) return s;
         if (sa == 0) return da == 0 ? 0 : d;
         // g is what remains of the destination's alpha under the source, and A is the result's
         // alpha. With both alphas 128, g = div255r(127 * 128) = 64 and A = 192; a source channel
         // of 255 over 0 then gives 255 * 128 / 192 = 170.
         const uint32_t g = div255r((255 - sa) * da), A = sa + g;
         return straightWord(
             A, [&](uint32_t sc, uint32_t dc) { return q(sc * sa + dc * g, A); }, s, d);
       },
       [](uint32_t s, uint32_t) { return (s >> 24) / 255.0; }},
      {"BlendGlobalARGB8888", false, false,
       [](const uint32_t* s, uint32_t* d, int n, uint32_t ga) {
         RasterBlendGlobalARGB8888C(s, n, n, 1, d, n, ga);
       },
       [](uint32_t s, uint32_t d, uint32_t ga) {
         // The rounded product e both weights the source and reduces the destination, so the two
         // weights add up to A. There is no shortcut for transparent or opaque sources here: A = 0
         // goes through the zero entry of the quotient.
         const uint32_t e = div255r(ga * (s >> 24)), g = div255r((255 - e) * (d >> 24)), A = e + g;
         return straightWord(
             A, [&](uint32_t sc, uint32_t dc) { return q(sc * e + dc * g, A); }, s, d);
       },
       [](uint32_t s, uint32_t ga) { return div255r(ga * (s >> 24)) / 255.0; }},
      {"BlendGlobalOnlyARGB8888", false, false,
       [](const uint32_t* s, uint32_t* d, int n, uint32_t ga) {
         RasterBlendGlobalOnlyARGB8888C(s, n, n, 1, d, n, ga);
       },
       [](uint32_t s, uint32_t d, uint32_t ga) {
         // The global alpha stands in for the source's own alpha, which is not read at all.
         const uint32_t g = div255r((255 - ga) * (d >> 24)), A = ga + g;
         return straightWord(
             A, [&](uint32_t sc, uint32_t dc) { return q(sc * ga + dc * g, A); }, s, d);
       },
       [](uint32_t, uint32_t ga) { return ga / 255.0; }},
      {"BlendARGBPMA2ARGB", true, false,
       [](const uint32_t* s, uint32_t* d, int n, uint32_t) {
         RasterBlendARGBPMA2ARGBC(s, n, n, 1, d, n);
       },
       [](uint32_t s, uint32_t d, uint32_t) {
         // The source colour already contains its alpha, so it is weighted by 255 rather than by
         // sa to bring it to the same scale as g * dc. Colour 64 at alpha 128 over a transparent
         // pixel gives 255 * 64 / 128, stored as 128.
         const uint32_t sa = s >> 24, g = div255r((d >> 24) * (255 - sa)), A = sa + g;
         return straightWord(
             A, [&](uint32_t sc, uint32_t dc) { return q(255 * sc + g * dc, A); }, s, d);
       },
       [](uint32_t s, uint32_t) { return (s >> 24) / 255.0; }},
      {"BlendGblARGBPMA2ARGB", true, true,
       [](const uint32_t* s, uint32_t* d, int n, uint32_t ga) {
         RasterBlendGblARGBPMA2ARGBC(s, n, n, 1, d, n, ga);
       },
       [](uint32_t s, uint32_t d, uint32_t ga) {
         const uint32_t e = div255r(ga * (s >> 24)), g = div255r((d >> 24) * (255 - e)), A = e + g;
         // The clamp matters because the numerator uses ga * sc while A comes from the rounded e.
         // With ga 2, source alpha and colour 190 and a transparent destination, e = 1 and the
         // quotient is 380; masking that without the clamp would leave 124.
         return straightWord(
             A, [&](uint32_t sc, uint32_t dc) { return std::min(255u, q(ga * sc + g * dc, A)); }, s,
             d);
       },
       [](uint32_t s, uint32_t ga) { return div255r(ga * (s >> 24)) / 255.0; }},
  };
  const int n = 4096;
  for (const StraightCase& c : cases) {
    // 0x1FF has bits above the low byte. The formulas are given ga & 255, so the blends must treat
    // it just like 255.
    for (uint32_t ga : {0u, 1u, 100u, 128u, 254u, 255u, 0x1FFu}) {
      SCOPED_TRACE(testing::Message() << c.name << " ga " << ga);
      const auto src = interestingPixels(n, 1 + ga, c.premultipliedSource);
      const auto dst0 = interestingPixels(n, 2 + ga, false);
      // The blends write in place, so the untouched dst0 is kept as input for the formula and for
      // the real-number comparison.
      auto dst = dst0;
      c.run(src.data(), dst.data(), n, ga);
      int worst = 0;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(dst[i], c.formula(src[i], dst0[i], ga & 255)) << i;
        // wd is the destination's real weight, its alpha times what the source lets through; sa +
        // wd is the unrounded result alpha.
        const double sa = c.sourceAlpha(src[i], ga & 255), wd = (dst0[i] >> 24) / 255.0 * (1 - sa);
        const double A = sa + wd;
        if (std::fabs(A * 255 - (dst[i] >> 24)) > 1) ADD_FAILURE() << "alpha " << i;
        // Below one alpha step the straight colour has no useful meaning and dividing by A would
        // blow up tiny errors. Source alpha 0 would also divide by zero in the rescaling below.
        // Those pixels and the opaque ones have already been held to the exact formula.
        if (A * 255 < 1 || (src[i] >> 24) == 255 || (src[i] >> 24) == 0) continue;
        for (int k = 0; k < 3; ++k) {
          // A premultiplied colour already carries its own alpha: rescale it to the effective
          // one; a straight colour is weighted by it.
          const double pre = c.premultipliedSource ? ch(src[i], k) * sa * 255.0 / (src[i] >> 24)
                                                   : ch(src[i], k) * sa;
          const double want = (pre + ch(dst0[i], k) * wd) / A;
          const double got = ch(dst[i], k);
          const double error = c.comparePremultiplied
                                   ? std::fabs(want * A - got * (dst[i] >> 24) / 255.0)
                                   : std::fabs(want - got);
          // The error is rounded up to a whole step. Taking off 1e-9 first stops floating-point
          // noise from turning an exact 2 into 3.
          worst = std::max(worst, static_cast<int>(std::ceil(error - 1e-9)));
        }
      }
      EXPECT_LE(worst, 5);
    }
  }
}

TEST(RasterOps, OpaqueAndTransparentSourcesOfTheStraightBlend) {
  // The four pairs are opaque over half transparent, transparent over transparent, transparent
  // over opaque, and transparent over alpha 1. The last shows that clearing needs a destination
  // alpha of exactly 0.
  const uint32_t src[4] = {0xFF123456u, 0x00ABCDEFu, 0x00ABCDEFu, 0x00000000u};
  uint32_t dst[4] = {0x80FFFFFFu, 0x00112233u, 0xFF445566u, 0x01020304u};
  RasterBlendARGB8888C(src, 4, 4, 1, dst, 4);
  EXPECT_EQ(dst[0], 0xFF123456u);
  EXPECT_EQ(dst[1], 0u);  // transparent over transparent
  EXPECT_EQ(dst[2], 0xFF445566u);
  EXPECT_EQ(dst[3], 0x01020304u);
}

TEST(RasterOps, PremultipliedBlendsFollowTheirFormulas) {
  const int n = 4096;
  for (uint32_t ga : {0u, 1u, 128u, 255u}) {
    SCOPED_TRACE(ga);
    const auto src = interestingPixels(n, 3 + ga, true);
    const auto dst0 = interestingPixels(n, 4 + ga, true);
    auto pre = dst0, glob = dst0, only = dst0, x = dst0;
    RasterBlendARGB8888PreC(src.data(), n, n, 1, pre.data(), n);
    RasterBlendGlobalARGB8888PreC(src.data(), n, n, 1, glob.data(), n, ga);
    RasterBlendGlobalOnlyARGB8888PreC(src.data(), n, n, 1, only.data(), n, ga);
    RasterBlendARGBPMA2XRGBC(src.data(), n, n, 1, x.data(), n);
    for (int i = 0; i < n; ++i) {
      // h is the destination weight left by the global blend. It is taken from the rounded product
      // of the two alphas, not from ga alone.
      const uint32_t s = src[i], d = dst0[i], sa = s >> 24, h = 255 - div255r(ga * sa);
      for (int k = 0; k < 4; ++k) {
        // With valid premultiplied input the sum cannot pass 255: the source channel is at most sa
        // and the scaled destination at most 255 - sa. Alpha follows the same rule as colour,
        // hence four channels.
        ASSERT_EQ(ch(pre[i], k), (ch(s, k) + div255r(ch(d, k) * (255 - sa))) & 255) << i;
        // Both products are added before a single division, so there is one rounding per channel.
        // Dividing them separately could differ by one.
        ASSERT_EQ(ch(glob[i], k), div255r(ga * ch(s, k) + h * ch(d, k)) & 255) << i;
        ASSERT_EQ(ch(only[i], k), div255r(ch(d, k) * (255 - ga) + ga * ch(s, k)) & 255) << i;
        // The XRGB variant must produce the same colours as the ARGB blend but leave the
        // destination's top byte as it was.
        ASSERT_EQ(ch(x[i], k), k == 3 ? ch(d, 3) : ch(pre[i], k)) << i;
      }
    }
  }
}

TEST(RasterOps, GlobalOnly565BlendCopiesKeepsAndMixes) {
  std::vector<uint16_t> src(65536), dst0(65536);
  std::mt19937 rng(5);
  // The source runs through every 16-bit value once, so each combination of the three fields is
  // met, against random destinations.
  for (uint32_t i = 0; i < 65536; ++i)
    src[i] = static_cast<uint16_t>(i), dst0[i] = static_cast<uint16_t>(rng());
  for (uint32_t ga : {255u, 0u, 128u, 64u}) {
    SCOPED_TRACE(ga);
    auto dst = dst0;
    RasterBlendGlobalOnlyRGB565C(src.data(), 256, 256, 256, dst.data(), 256, ga);
    // The alpha is reduced to a weight in 32nds. Adding ga >> 7 first lifts 255 to 256, so full
    // alpha reaches 32 / 32 instead of 31 / 32; 128 gives 16 and 64 gives 8.
    const double w = ((ga + (ga >> 7)) >> 3) / 32.0;
    for (uint32_t i = 0; i < 65536; ++i) {
      if (ga == 255) {
        ASSERT_EQ(dst[i], src[i]);
      }
      if (ga == 0) {
        ASSERT_EQ(dst[i], dst0[i]);
      }
      // Shift and mask of red, green and blue. Green has six bits, so its tolerance of 1 is half
      // as coarse as that of the other two.
      const int fields[3][2] = {{11, 31}, {5, 63}, {0, 31}};
      for (const auto& f : fields) {
        const double want = ((src[i] >> f[0]) & f[1]) * w + ((dst0[i] >> f[0]) & f[1]) * (1 - w);
        ASSERT_LE(std::fabs(want - ((dst[i] >> f[0]) & f[1])), 1.0) << i;
      }
    }
  }
}

TEST(RasterOps, FillBlendsKeepTheDestinationAlpha) {
  const int w = 5, h = 3;
  std::vector<uint32_t> a(w * h, 0x7F808080u), b(w * h, 0x01FF0000u);
  RasterFillBlendGlbXRGB8888C(a.data(), w, w, h, 255, 0xFF102030u);
  for (uint32_t p : a) EXPECT_EQ(p, 0x7F102030u);
  // A premultiplied half-transparent colour, rows given upwards: the same pixels either way.
  RasterFillBlendPreXRGB8888C(b.data() + (h - 1) * w, -w, w, h, 0x80400000u);
  // Red becomes 0x40 + div255r(255 * 127) = 64 + 127 = 191, so the word is 0x01BF0000 with the
  // destination's alpha byte 0x01 intact.
  for (uint32_t p : b) EXPECT_EQ(p, 0x01400000u + (div255r(255 * 127) << 16));
}

// ---- Conversions

TEST(RasterOps, DitheredConversionTo565) {
  // 2x2 block of channel 124: dither 7, 0 / 2, 6 gives red and blue 16, 15 then 15, 16.
  const uint32_t src[4] = {0xFF7C7C7Cu, 0xFF7C7C7Cu, 0xFF7C7C7Cu, 0xFF7C7C7Cu};
  uint16_t out[4];
  RasterARGB8888toRGB565C(src, 2, 2, 2, out, 2);
  const int wantRB[4] = {16, 15, 15, 16};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i] >> 11, wantRB[i]) << i;
    EXPECT_EQ(out[i] & 31, wantRB[i]) << i;
    EXPECT_EQ((out[i] >> 5) & 63, 31) << i;
  }
  // Every colour value at every matrix position, clamped at 255.
  const int w = 4, h = 4;
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t block[16];
    // Green runs opposite to red and blue, so a swapped channel or a wrong shift shows up. The
    // alpha byte is 0 and must have no effect.
    for (auto& p : block) p = v << 16 | (255 - v) << 8 | v;
    uint16_t o[16];
    RasterARGB8888toRGB565C(block, w, w, h, o, w);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint32_t e = kDitherMatrix[r * 4 + c];
        // Red and blue drop three bits and take the full dither of 0 to 7; green drops two and
        // takes 0 to 3. Without the clamp, 250 + 7 = 257 would shift to 32 and spill into the
        // neighbouring field.
        const uint32_t R = std::min(v + e, 255u) >> 3, G = std::min(255 - v + e / 2, 255u) >> 2,
                       B = std::min(v + e, 255u) >> 3;
        ASSERT_EQ(o[r * w + c], R << 11 | G << 5 | B) << v << " " << r << "," << c;
      }
  }
}

TEST(RasterOps, UnpremultiplyAndOpaqueConversions) {
  // Every valid (alpha, colour <= alpha): within one of the true quotient; the two known cases.
  std::vector<uint32_t> src, out;
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c <= a; ++c) src.push_back(a << 24 | c << 16 | c << 8 | c);
  out.resize(src.size());
  RasterARGB8888PretoARGB8888C(src.data(), static_cast<int32_t>(src.size()),
                               static_cast<int32_t>(src.size()), 1, out.data(),
                               static_cast<int32_t>(src.size()));
  for (size_t i = 0; i < src.size(); ++i) {
    const uint32_t a = src[i] >> 24, c = src[i] & 255;
    ASSERT_EQ(out[i] >> 24, a);
    const uint32_t got = out[i] & 255;
    ASSERT_EQ(got, a == 0 ? 0 : (q(c * 255, a) & 255)) << a << " " << c;
    if (a) {
      ASSERT_LE(std::fabs(got - c * 255.0 / a), 1.0);
    }
  }
  // Source and destination are the same memory here: conversions that keep the pixel size may run
  // in place.
  uint32_t pair[2] = {0x80404040u, 0x0C020202u};
  RasterARGB8888PretoARGB8888C(pair, 2, 2, 1, pair, 2);
  EXPECT_EQ(pair[0], 0x80808080u);
  // 2 * 255 / 12 is 42.5, but the stored reciprocal of 12 is slightly low and the quotient ends
  // just under the half. For alpha 128 above, the reciprocal is exact and 127.5 goes up to 128.
  EXPECT_EQ(pair[1], 0x0C2A2A2Au);  // 42, where 42.5 would round to 43

  uint32_t x[3] = {0x00123456u, 0x7F000000u, 0xFFFFFFFFu};
  RasterXRGB8888toARGB8888C(x, 3, 3, 1, x, 3);
  EXPECT_EQ(x[0], 0xFF123456u);
  EXPECT_EQ(x[1], 0xFF000000u);
  EXPECT_EQ(x[2], 0xFFFFFFFFu);
}

// ---- Row walking

struct Placement {
  int srcRow, srcx, dstRow, dstx;
};

// One buffer, a same-size operation that is the identity on these pixels, every nearby
// placement: the result must be that of reading the whole source before writing.
template <size_t N>
void checkWalk(const char* name,
               const std::function<void(const void*, int, void*, int, int, int)>& op,
               const std::function<void(uint8_t*, size_t)>& prepare) {
  // The margins keep all placements inside the buffer: destination rows start at 2 to 6 and
  // columns at 2 to 8, so the furthest edges are row 11 of 14 and column 17 of 24.
  const int stride = 24, rows = 14, w = 9, h = 5;
  for (int dr = -2; dr <= 2; ++dr)
    for (int dx = -3; dx <= 3; ++dx) {
      // With dr = 1 the second source row is also the first destination row, so going from the top
      // down would overwrite it before it is read. With dr = 0 and dx = 1 the same happens between
      // pixels within a row.
      const Placement p{4, 5, 4 + dr, 5 + dx};
      SCOPED_TRACE(testing::Message() << name << " dst offset " << dx << "," << dr);
      std::vector<uint8_t> buf(static_cast<size_t>(stride) * rows * N);
      prepare(buf.data(), buf.size());
      auto model = buf;
      std::vector<uint8_t> temp(static_cast<size_t>(w) * h * N);
      for (int r = 0; r < h; ++r)
        std::memcpy(&temp[r * w * N], &buf[((p.srcRow + r) * stride + p.srcx) * N], w * N);
      for (int r = 0; r < h; ++r)
        std::memcpy(&model[((p.dstRow + r) * stride + p.dstx) * N], &temp[r * w * N], w * N);
      op(&buf[(p.srcRow * stride + p.srcx) * N], stride, &buf[(p.dstRow * stride + p.dstx) * N],
         stride, w, h);
      // The whole buffer is compared, so a stray write outside the destination rectangle fails as
      // well.
      ASSERT_EQ(buf, model);
    }
}

TEST(RasterOps, RowWalkingHandlesOverlapLikeAMove) {
  std::mt19937 rng(6);
  checkWalk<4>(
      "ARGB8888PretoARGB8888",
      [](const void* s, int ss, void* d, int ds, int w, int h) {
        RasterARGB8888PretoARGB8888C(s, ss, w, h, d, ds);
      },
      [&](uint8_t* b, size_t n) {  // opaque pixels convert to themselves
        for (size_t i = 0; i < n; i += 4) {
          const uint32_t p = rng() | 0xFF000000u;
          std::memcpy(b + i, &p, 4);
        }
      });
  checkWalk<4>(
      "XRGB8888toARGB8888",
      [](const void* s, int ss, void* d, int ds, int w, int h) {
        RasterXRGB8888toARGB8888C(s, ss, w, h, d, ds);
      },
      [&](uint8_t* b, size_t n) {  // opaque pixels stay as they are
        for (size_t i = 0; i < n; i += 4) {
          const uint32_t p = rng() | 0xFF000000u;
          std::memcpy(b + i, &p, 4);
        }
      });
  // Full global alpha makes this blend a plain copy, and RGB565 has no alpha, so random bytes will
  // do.
  checkWalk<2>(
      "BlendGlobalOnlyRGB565 at 255",
      [](const void* s, int ss, void* d, int ds, int w, int h) {
        RasterBlendGlobalOnlyRGB565C(s, ss, w, h, d, ds, 255);
      },
      [&](uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng());
      });
}

TEST(RasterOps, NegativeStridesFlipTheSourceOrBoth) {
  const int w = 6, h = 4;
  std::vector<uint32_t> src(w * h);
  // The largest index, 23, keeps each byte of the product below 256 (23 * 7 = 161). No carry
  // reaches the alpha, the pixels stay opaque and distinct, and both conversions return them
  // unchanged.
  for (int i = 0; i < w * h; ++i) src[i] = 0xFF000000u | (i * 0x030507u);
  std::vector<uint32_t> flipped(w * h), both(w * h), plain(w * h);
  // Source upwards, destination downwards: the vertical flip.
  RasterXRGB8888toARGB8888C(src.data() + (h - 1) * w, -w, w, h, flipped.data(), w);
  RasterARGB8888PretoARGB8888C(src.data() + (h - 1) * w, -w, w, h, plain.data(), w);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      ASSERT_EQ(flipped[r * w + i], src[(h - 1 - r) * w + i]);
      ASSERT_EQ(plain[r * w + i], src[(h - 1 - r) * w + i]);
    }
  // Both upwards: the same pixels land where a plain copy puts them.
  RasterARGB8888PretoARGB8888C(src.data() + (h - 1) * w, -w, w, h, both.data() + (h - 1) * w, -w);
  EXPECT_EQ(both, src);
  // Conversions, blends and rotations ignore a null pointer or an empty size.
  EXPECT_EQ(RasterBlendARGB8888PreC(nullptr, w, w, h, both.data(), w), 0);
  EXPECT_EQ(RasterRGB565toARGB8888C(src.data(), w, 0, h, both.data(), w), 0);
  EXPECT_EQ(RasterStretchARGB8888C(src.data(), w, w, h, both.data(), w, 0, 3), 0);
  EXPECT_EQ(both, src);
}

TEST(RasterOps, SizeChangingConversionsRefuseSharedMemory) {
  std::vector<uint32_t> buf(64 * 8);
  std::mt19937 rng(7);
  for (auto& p : buf) p = rng();
  const auto before = buf;
  auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
  // Equal starts, and a 16-bit source half-way into its 32-bit destination.
  EXPECT_EQ(RasterRGB565toARGB8888C(bytes, 64, 32, 4, bytes, 32), 2);
  // Strides are in pixels of the buffer's own format: 64 RGB565 pixels and 32 ARGB pixels both
  // span 128 bytes. Offset 64 therefore lies in the middle of the first destination row.
  EXPECT_EQ(RasterRGB565toARGB8888C(bytes + 64, 64, 32, 4, bytes, 32), 2);
  EXPECT_EQ(RasterARGB8888toRGB565C(bytes, 32, 32, 4, bytes, 64), 2);
  EXPECT_EQ(RasterARGB8888toRGB565C(bytes, 32, 32, 4, bytes + 256, 64), 2);
  EXPECT_EQ(buf, before);
  // Disjoint parts of one buffer are fine.
  EXPECT_EQ(RasterRGB565toARGB8888C(bytes, 32, 32, 2, bytes + 1024, 32), 0);
}

// ---- Rotations

TEST(RasterOps, RotationsFollowTheirMapsAndRefuseWhatTheyCannotDo) {
  for (auto [w, h] : {std::pair{37, 23}, std::pair{1, 5}, std::pair{48, 32}}) {
    for (int rot : {1, 2, 3}) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " rot " << rot << " flip " << flip);
        // Quarter turns swap width and height. The three extra words per row stay 0 in both output
        // and model, so writing past a row's end is caught.
        const int dw = rot == 2 ? w : h, dh = rot == 2 ? h : w, ds = dw + 3;
        std::vector<uint32_t> src(w * h);
        std::vector<uint16_t> s16(w * h);
        // The multiplier is odd, so the 32-bit products differ for different i and a misplaced
        // pixel cannot go unnoticed.
        for (int i = 0; i < w * h; ++i)
          src[i] = 0x9E3779B9u * (i + 1), s16[i] = uint16_t(src[i] >> 7);
        std::vector<uint32_t> out(ds * dh, 0), model(ds * dh, 0);
        std::vector<uint16_t> o16(ds * dh, 0), m16(ds * dh, 0);
        const uint32_t* base = flip ? src.data() + (h - 1) * w : src.data();
        const uint16_t* base16 = flip ? s16.data() + (h - 1) * w : s16.data();
        const int ss = flip ? -w : w;
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i) {
            // For rot 1 the source's top right pixel lands at (0, 0), a counter-clockwise turn;
            // for rot 3 the top left pixel lands at the top right, a clockwise one. j counts rows
            // from base in the stride's direction, so the same maps serve the flipped source.
            int x = w - 1 - i, y = h - 1 - j;  // rot 2
            if (rot == 1) x = j, y = w - 1 - i;
            if (rot == 3) x = h - 1 - j, y = i;
            model[y * ds + x] = base[j * ss + i];
            m16[y * ds + x] = base16[j * ss + i];
          }
        ASSERT_EQ(RasterRotateARGB8888C(base, ss, out.data(), ds, w, h, rot), 0);
        ASSERT_EQ(RasterRotateRGB565C(base16, ss, o16.data(), ds, w, h, rot), 0);
        EXPECT_EQ(out, model);
        EXPECT_EQ(o16, m16);
      }
    }
  }
  std::vector<uint32_t> buf(16 * 16, 0x5A5A5A5Au);
  const auto before = buf;
  qjtest::LogCapture log;
  for (int rot : {0, 4, -1})
    EXPECT_EQ(RasterRotateARGB8888C(buf.data(), 8, buf.data() + 128, 8, 8, 8, rot), 3);
  EXPECT_EQ(RasterRotateARGB8888C(buf.data(), 16, buf.data(), 16, 8, 8, 1), 2);  // in place
  EXPECT_EQ(RasterRotateRGB565C(buf.data(), 16, buf.data(), 16, 8, 8, 2), 2);
  EXPECT_EQ(buf, before);
}

// ---- Stretch

uint32_t lerp(uint32_t p0, uint32_t p1, uint32_t f) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k)
    out |= (((ch(p0, k) * (256 - f) + ch(p1, k) * f + 0x80) >> 8) & 255) << (8 * k);
  return out;
}

using Img = std::vector<uint32_t>;  // tightly packed

// Horizontal pass in 16.16 fixed point with the step rounded up: 7 to 20 gives 22937.6, taken as
// 22938. The upper half of fx picks the column and the next eight bits are the weight.
Img hpass(const Img& s, int sw, int h, int dw) {
  const uint32_t kx = static_cast<uint32_t>((uint64_t(sw) * 65536 + dw - 1) / dw);
  Img d(dw * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < dw; ++x) {
      const uint32_t fx = kx * x, c = fx >> 16;
      const uint32_t p0 = c < uint32_t(sw - 1) ? s[y * sw + c] : s[y * sw + sw - 1];
      // The last column has no right neighbour, so it is blended with itself. Going from 2 to 4
      // the step is 0.5, and output 3 falls at 1.5: it must repeat column 1 rather than read past
      // the row.
      const uint32_t p1 = c < uint32_t(sw - 1) ? s[y * sw + c + 1] : p0;
      d[y * dw + x] = lerp(p0, p1, (fx >> 8) & 255);
    }
  return d;
}

// The same stepping and edge rule applied to rows; the width is unchanged, so whole rows r0 and r1
// are mixed with one weight.
Img vpass(const Img& s, int w, int sh, int dh) {
  const uint32_t ky = static_cast<uint32_t>((uint64_t(sh) * 65536 + dh - 1) / dh);
  Img d(w * dh);
  for (int y = 0; y < dh; ++y) {
    const uint32_t fy = ky * y, r = fy >> 16;
    const uint32_t r0 = r < uint32_t(sh - 1) ? r : sh - 1,
                   r1 = r < uint32_t(sh - 1) ? r + 1 : sh - 1;
    for (int x = 0; x < w; ++x) d[y * w + x] = lerp(s[r0 * w + x], s[r1 * w + x], (fy >> 8) & 255);
  }
  return d;
}

TEST(RasterOps, StretchThroughTheDestinationEqualsSeparateBuffers) {
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{4, 4, 2, 2},   {2, 4, 4, 2},     {7, 5, 20, 13},    {20, 13, 7, 5},
                        {9, 9, 23, 4},  {23, 4, 9, 9},    {8, 3, 8, 11},     {8, 11, 8, 3},
                        {3, 6, 17, 6},  {17, 6, 3, 6},    {1, 1, 5, 7},      {5, 7, 1, 1},
                        {16, 9, 6, 27}, {64, 36, 48, 36}, {1100, 9, 530, 5}, {1500, 3, 1030, 2}};
  std::mt19937 rng(9);
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    Img src(s.sw * s.sh);
    for (auto& p : src) p = rng();
    Img want;
    // Both passes round to eight bits, so their order can change the result and must match the
    // operation's. Widening while shortening goes vertical first: 9x9 to 23x4 then passes through
    // 9x4 pixels instead of 23x9.
    if (s.dw > s.sw && s.dh < s.sh)
      want = hpass(vpass(src, s.sw, s.sh, s.dh), s.sw, s.dh, s.dw);
    else
      want = vpass(hpass(src, s.sw, s.sh, s.dw), s.dw, s.sh, s.dh);
    // Destination rows wider than the image, a guard row after it.
    const int ds = s.dw + 2;
    Img dst(ds * (s.dh + 1), 0xDEADBEEFu);
    ASSERT_EQ(RasterStretchARGB8888C(src.data(), s.sw, s.sw, s.sh, dst.data(), ds, s.dw, s.dh), 0);
    for (int y = 0; y <= s.dh; ++y)
      for (int x = 0; x < ds; ++x) {
        const bool inside = y < s.dh && x < s.dw;
        if (inside) {
          ASSERT_EQ(dst[y * ds + x], want[y * s.dw + x]) << x << "," << y;
        } else if (!(s.dw > s.sw && s.dh < s.sh) && !(s.dh > s.sh)) {
          ASSERT_EQ(dst[y * ds + x], 0xDEADBEEFu) << x << "," << y;
        }
      }
  }
  // 4x4 to 2x2 steps by 2 with weight 0: columns and rows 0 and 2 exactly.
  Img four(16);
  for (int i = 0; i < 16; ++i) four[i] = 0x01010101u * i;
  Img two(4);
  RasterStretchARGB8888C(four.data(), 4, 4, 4, two.data(), 2, 2, 2);
  EXPECT_EQ(two, (Img{four[0], four[2], four[8], four[10]}));
  // Equal sizes copy; overlapping stretches refuse and leave memory alone.
  Img same(16);
  RasterStretchARGB8888C(four.data(), 4, 4, 4, same.data(), 4, 4, 4);
  EXPECT_EQ(same, four);
  Img big(64, 7);
  qjtest::LogCapture log;
  // The 4x4 source is the top left corner of its own 8x8 destination, so writing would destroy
  // pixels that are still to be read.
  EXPECT_EQ(RasterStretchARGB8888C(big.data(), 8, 4, 4, big.data(), 8, 8, 8), 2);
  EXPECT_EQ(big, Img(64, 7));
}

}  // namespace
