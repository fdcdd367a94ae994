// The vector blends, conversions, fill blend and row premultiply against models written from
// their arithmetic (body and tail separately), or against the scalar twin where the results must
// be equal (and for the two straight-alpha blends, which must give the scalar results exactly).
// Every entry runs one table of rectangles: narrow to long rows, one to three rows, flipped
// source, both strides negative and a forward overlap inside one buffer, with guard bytes around
// every surface. Exhaustive sweeps fold their output into one 64-bit hash, committed here, so
// the host (SIMDe) and the device (real NEON) must agree bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/RasterArith.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"

namespace {

using raster::div255r;
using raster::q;

// ---- Arithmetic of the models

uint32_t sat8(uint32_t v) { return v > 255 ? 255 : v; }
uint32_t r255a(uint32_t t) { return (t + (t >> 8) + 128) >> 8; }
uint32_t r255b(uint32_t t) { return (t + (t >> 8) + 127) >> 8; }
uint32_t r16(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t m = (65536 + n / 2) / n;
  return m > 65535 ? 65535 : m;
}
uint32_t ch(uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; }

// ---- Models: (s, d, ga, tail?, column, row) -> new destination pixel

using Model = uint32_t (*)(uint32_t s, uint32_t d, uint32_t ga, bool tail);

uint32_t modelPre(uint32_t s, uint32_t d, uint32_t, bool tail) {
  const uint32_t na = 255 - (s >> 24);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32_t t = ch(d, c) * na;
    const uint32_t v = tail ? (ch(s, c) + r255b(t)) & 0xFF : sat8(ch(s, c) + sat8(r255a(t)));
    out |= v << (8 * c);
  }
  return out;
}

uint32_t modelGlobalOnlyPre(uint32_t s, uint32_t d, uint32_t ga, bool tail) {
  const uint32_t na = 255 - ga;
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t t = ch(s, c) * ga + ch(d, c) * na;
    out |= (tail ? (t + 128) >> 8 : sat8(r255a(t))) << (8 * c);
  }
  const uint32_t t = (d >> 24) * na;
  const uint32_t alpha = tail ? ga + ((t + 128) >> 8) : sat8(ga + sat8(r255a(t)));
  return out | alpha << 24;
}

uint32_t modelPMA2XRGB(uint32_t s, uint32_t d, uint32_t ga, bool tail) {
  const uint32_t e = r255a(ga * (s >> 24));
  uint32_t out = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    uint32_t t = ch(d, c) * (255 - e) + ch(s, c) * ga;
    if (!tail && t > 65535) t = 65535;
    out |= sat8(r255a(t)) << (8 * c);
  }
  return out;
}

uint32_t modelPMA2ARGB(uint32_t s, uint32_t d, uint32_t, bool) {
  const uint32_t sa = s >> 24;
  const uint32_t g = div255r((d >> 24) * (255 - sa));
  const uint32_t A = sat8(sa + g);
  uint32_t out = A << 24;
  for (int c = 0; c < 3; ++c) {
    const uint64_t x = 255 * ch(s, c) + g * ch(d, c);
    out |= static_cast<uint32_t>(((x * r16(A) + 0x8000) >> 16) & 0xFF) << (8 * c);
  }
  return out;
}

uint32_t modelPreToStraight(uint32_t s, uint32_t, uint32_t, bool tail) {
  const uint32_t a = s >> 24;
  uint32_t out = a << 24;
  for (int c = 0; c < 3; ++c) {
    uint32_t v;
    if (tail) {
      v = q(ch(s, c) * 255, a);
    } else {
      const uint64_t t = (static_cast<uint64_t>(ch(s, c)) * 255 * r16(a) + 0x8000) >> 16;
      v = static_cast<uint32_t>(t > 65535 ? 65535 : t);
    }
    out |= (v & 0xFF) << (8 * c);
  }
  return out;
}

uint32_t modelOpaque(uint32_t s, uint32_t, uint32_t, bool) { return s | 0xFF000000u; }

// RGB565 global only: red and blue as 6-bit values with green's lowest bit appended.
uint32_t modelGlobalOnly565(uint32_t s, uint32_t d, uint32_t ga, bool) {
  const int32_t w = static_cast<int32_t>((ga + (ga >> 7)) >> 3);
  auto fields = [](uint32_t p, int32_t f[3]) {
    const int32_t g0 = (p >> 5) & 1;
    f[0] = static_cast<int32_t>(((p >> 11) << 1) | g0);
    f[1] = static_cast<int32_t>((p >> 5) & 0x3F);
    f[2] = static_cast<int32_t>(((p & 0x1F) << 1) | g0);
  };
  int32_t S[3], D[3], o[3];
  fields(s, S);
  fields(d, D);
  for (int c = 0; c < 3; ++c) o[c] = D[c] + (((S[c] - D[c]) * w) >> 5);
  return static_cast<uint32_t>((o[0] >> 1) << 11 | o[1] << 5 | (o[2] >> 1));
}

// ---- Entries

using Fn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, uint32_t);

struct Entry {
  const char* name;
  uint32_t sb, db;  // bytes per source / destination pixel
  Fn neon;
  Fn twin;      // oracle where the results must equal the scalar twin's
  Model model;  // otherwise
};

#define NO_GA(f)                                                                        \
  +[](const void* s, int32_t ss, int32_t w, int32_t h, void* d, int32_t ds, uint32_t) { \
    return f(s, ss, w, h, d, ds);                                                       \
  }

const Entry kEntries[] = {
    {"BlendARGB8888", 4, 4, NO_GA(RasterBlendARGB8888Neon), NO_GA(RasterBlendARGB8888C), nullptr},
    {"BlendGlobalARGB8888", 4, 4, RasterBlendGlobalARGB8888Neon, RasterBlendGlobalARGB8888C,
     nullptr},
    {"BlendGlobalOnlyARGB8888", 4, 4, RasterBlendGlobalOnlyARGB8888Neon,
     RasterBlendGlobalOnlyARGB8888C, nullptr},
    {"BlendGlobalARGB8888Pre", 4, 4, RasterBlendGlobalARGB8888PreNeon,
     RasterBlendGlobalARGB8888PreC, nullptr},
    {"BlendARGB8888Pre", 4, 4, NO_GA(RasterBlendARGB8888PreNeon), nullptr, modelPre},
    {"BlendGlobalOnlyARGB8888Pre", 4, 4, RasterBlendGlobalOnlyARGB8888PreNeon, nullptr,
     modelGlobalOnlyPre},
    {"BlendGlobalOnlyRGB565", 2, 2, RasterBlendGlobalOnlyRGB565Neon, nullptr, modelGlobalOnly565},
    {"BlendARGBPMA2XRGB", 4, 4, RasterBlendARGBPMA2XRGBNeon, nullptr, modelPMA2XRGB},
    {"BlendARGBPMA2ARGB", 4, 4, NO_GA(RasterBlendARGBPMA2ARGBNeon), nullptr, modelPMA2ARGB},
    {"ARGB8888PretoARGB8888", 4, 4, NO_GA(RasterARGB8888PretoARGB8888Neon), nullptr,
     modelPreToStraight},
    {"ARGB8888toRGB565", 4, 2, NO_GA(RasterARGB8888toRGB565Neon), NO_GA(RasterARGB8888toRGB565C),
     nullptr},
    {"RGB565toARGB8888", 2, 4, NO_GA(RasterRGB565toARGB8888Neon), NO_GA(RasterRGB565toARGB8888C),
     nullptr},
    {"XRGB8888toARGB8888", 4, 4, NO_GA(RasterXRGB8888toARGB8888Neon), nullptr, modelOpaque},
};

// ---- Surfaces

uint32_t getPx(const uint8_t* p, uint32_t size) {
  if (size == 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void putPx(uint8_t* p, uint32_t size, uint32_t v) {
  if (size == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    memcpy(p, &h, 2);
  } else {
    memcpy(p, &v, 4);
  }
}

// Channels that hit the special values often: 0, 255, or anything.
uint32_t randomPixel(std::mt19937& rng) {
  uint32_t p = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32_t pick = rng() % 4;
    const uint32_t v = pick == 0 ? 0 : pick == 1 ? 255 : rng() & 0xFF;
    p |= v << (8 * c);
  }
  return p;
}

enum class Strides { kPositive, kSourceUp, kBothNegative, kOverlapRow, kOverlapPixel };
const char* strideName(Strides m) {
  switch (m) {
    case Strides::kPositive:
      return "positive";
    case Strides::kSourceUp:
      return "source-up";
    case Strides::kBothNegative:
      return "both-negative";
    case Strides::kOverlapRow:
      return "overlap-row";
    case Strides::kOverlapPixel:
      return "overlap-pixel";
  }
  return "";
}

// One buffer holding both surfaces (apart, or overlapping forwards), guards around them.
struct Surfaces {
  std::vector<uint8_t> buf;
  size_t so, dof;  // byte offsets of the pointers handed over
  int32_t ss, ds;  // signed strides in pixels
};

Surfaces makeSurfaces(const Entry& e, int32_t w, int32_t h, Strides m, std::mt19937& rng) {
  Surfaces st;
  const int32_t sStride = w + 3, dStride = w + 5;
  const size_t guard = 64;
  const size_t sBytes = static_cast<size_t>(sStride) * h * e.sb;
  const size_t dBytes = static_cast<size_t>(dStride) * h * e.db;
  st.buf.resize(guard + sBytes + guard + dBytes + guard);
  for (size_t i = 0; i + 4 <= st.buf.size(); i += 4) {
    const uint32_t p = randomPixel(rng);
    memcpy(&st.buf[i], &p, 4);
  }
  const size_t sBase = guard, dBase = guard + sBytes + guard;
  st.ss = sStride;
  st.ds = dStride;
  st.so = sBase;
  st.dof = dBase;
  switch (m) {
    case Strides::kPositive:
      break;
    case Strides::kSourceUp:
      st.so = sBase + static_cast<size_t>(h - 1) * sStride * e.sb;
      st.ss = -sStride;
      break;
    case Strides::kBothNegative:
      st.so = sBase + static_cast<size_t>(h - 1) * sStride * e.sb;
      st.dof = dBase + static_cast<size_t>(h - 1) * dStride * e.db;
      st.ss = -sStride;
      st.ds = -dStride;
      break;
    case Strides::kOverlapRow:  // the destination one row and one pixel further on
      st.ds = st.ss;
      st.dof = sBase + static_cast<size_t>(sStride + 1) * e.sb;
      break;
    case Strides::kOverlapPixel:  // one pixel further on, same stride
      st.ds = st.ss;
      st.dof = sBase + e.sb;
      break;
  }
  return st;
}

// The model in the scalar twins' walking order, pixel by pixel, over the same buffer.
void runModel(const Entry& e, Surfaces& st, int32_t w, int32_t h, uint32_t ga) {
  uint8_t* s = st.buf.data() + st.so;
  uint8_t* d = st.buf.data() + st.dof;
  ptrdiff_t ss = static_cast<ptrdiff_t>(st.ss) * e.sb, ds = static_cast<ptrdiff_t>(st.ds) * e.db;
  if (ss < 0 && ds < 0) {
    s += (h - 1) * ss;
    d += (h - 1) * ds;
    ss = -ss;
    ds = -ds;
  }
  const bool back = ss >= 0 && ds >= 0 && s < d && s + (h - 1) * ss + (w - 1) * e.sb >= d;
  const int32_t bodyEnd = w & ~7;
  for (int32_t k = 0; k < h; ++k) {
    const int32_t r = back ? h - 1 - k : k;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t i = back ? w - 1 - j : j;
      uint8_t* dp = d + r * ds + i * static_cast<ptrdiff_t>(e.db);
      const uint32_t sp = getPx(s + r * ss + i * static_cast<ptrdiff_t>(e.sb), e.sb);
      putPx(dp, e.db, e.model(sp, getPx(dp, e.db), ga, i >= bodyEnd));
    }
  }
}

const int32_t kWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,
                           13, 14, 15, 16, 17, 31, 32, 33, 127, 128, 129, 1000};
const uint32_t kGas[] = {0, 1, 127, 128, 254, 255, 77};

TEST(RasterNeonBlend, EveryEntryMatchesItsModelOrTwinOverTheRectangleTable) {
  std::mt19937 rng(23);
  const Strides modes[] = {Strides::kPositive, Strides::kSourceUp, Strides::kBothNegative,
                           Strides::kOverlapRow, Strides::kOverlapPixel};
  for (const Entry& e : kEntries) {
    int run = 0;
    for (int32_t w : kWidths)
      for (int32_t h = 1; h <= 3; ++h)
        for (Strides m : modes) {
          const uint32_t ga = kGas[run++ % (sizeof(kGas) / sizeof(kGas[0]))];
          Surfaces got = makeSurfaces(e, w, h, m, rng);
          Surfaces want = got;
          const int gotStatus =
              e.neon(got.buf.data() + got.so, got.ss, w, h, got.buf.data() + got.dof, got.ds, ga);
          int wantStatus = RASTER_FW_DONE;
          if (e.twin != nullptr)
            wantStatus = e.twin(want.buf.data() + want.so, want.ss, w, h,
                                want.buf.data() + want.dof, want.ds, ga);
          else
            runModel(e, want, w, h, ga);
          ASSERT_EQ(gotStatus, wantStatus)
              << e.name << " " << w << "x" << h << " " << strideName(m);
          if (got.buf != want.buf) {
            size_t i = 0;
            while (got.buf[i] == want.buf[i]) ++i;
            FAIL() << e.name << " " << w << "x" << h << " " << strideName(m) << " ga " << ga
                   << ": first difference at byte "
                   << static_cast<long>(i) - static_cast<long>(got.dof)
                   << " from the destination: " << int{got.buf[i]} << " want " << int{want.buf[i]};
          }
        }
  }
}

TEST(RasterNeonBlend, NullPointersAndEmptyRectanglesWriteNothing) {
  uint32_t s[8] = {0xFF102030u}, d[8] = {0x80405060u};
  for (const Entry& e : kEntries) {
    EXPECT_EQ(e.neon(nullptr, 8, 8, 1, d, 8, 255), RASTER_FW_DONE) << e.name;
    EXPECT_EQ(e.neon(s, 8, 8, 1, nullptr, 8, 255), RASTER_FW_DONE) << e.name;
    EXPECT_EQ(e.neon(s, 8, 0, 1, d, 8, 255), RASTER_FW_DONE) << e.name;
    EXPECT_EQ(e.neon(s, 8, 8, 0, d, 8, 255), RASTER_FW_DONE) << e.name;
    EXPECT_EQ(d[0], 0x80405060u) << e.name;
  }
}

// ---- The mended straight-alpha blends

// The quotient the straight-alpha kernels use: one 16 x 16 multiply and a rounding narrow gives
// the table quotient for every numerator a blend can produce (x <= 255 * n).
TEST(RasterNeonBlend, R16QuotientEqualsTheTableQuotientUpTo255TimesTheDivisor) {
  for (uint32_t n = 1; n <= 255; ++n)
    for (uint32_t x = 0; x <= 255 * n; ++x)
      ASSERT_EQ((x * r16(n) + 0x8000) >> 16, q(x, n)) << "x " << x << " n " << n;
}

TEST(RasterNeonBlend, StraightAlphaGivesTheScalarColoursNotATruncatedReciprocal) {
  struct Case {
    uint32_t s, d, want;
  } cases[] = {
      {0xFFFFFFFFu, 0x80123456u, 0xFFFFFFFFu},  // opaque white stays white
      {0xABFFFFFFu, 0x00000000u, 0xABFFFFFFu},  // over a transparent pixel the colour stays
      {0x00112233u, 0x00445566u, 0x00000000u},  // transparent over transparent
      {0x00112233u, 0xFF445566u, 0xFF445566u},  // transparent over opaque leaves it
  };
  for (const Case& c : cases) {
    uint32_t s[9], d[9];
    for (int i = 0; i < 9; ++i) s[i] = c.s, d[i] = c.d;  // body and tail
    RasterBlendARGB8888Neon(s, 9, 9, 1, d, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d[i], c.want) << std::hex << c.s << " over " << c.d;
  }
}

// Random pixels, every ga: the vector results are the scalar ones.
TEST(RasterNeonBlend, StraightAlphaEqualsTheScalarTwinOnRandomPixels) {
  std::mt19937 rng(1);
  std::vector<uint32_t> s(4096), d(4096);
  for (uint32_t ga = 0; ga < 256; ga += 3) {
    for (size_t i = 0; i < s.size(); ++i) s[i] = rng(), d[i] = rng();
    std::vector<uint32_t> a = d, b = d;
    RasterBlendGlobalARGB8888Neon(s.data(), 64, 64, 64, a.data(), 64, ga);
    RasterBlendGlobalARGB8888C(s.data(), 64, 64, 64, b.data(), 64, ga);
    ASSERT_EQ(a, b) << "ga " << ga;
  }
  std::vector<uint32_t> a = d, b = d;
  RasterBlendARGB8888Neon(s.data(), 64, 64, 64, a.data(), 64);
  RasterBlendARGB8888C(s.data(), 64, 64, 64, b.data(), 64);
  EXPECT_EQ(a, b);
}

// ---- Traps

TEST(RasterNeonBlend, PremultipliedTailRoundsDownWhereTheBodyRoundsUp) {
  // d * (255 - sa) = 128 * 1: t + (t >> 8) = 128, the rounding tie.
  std::vector<uint32_t> s(13, 0xFE000000u), d(13, 0x80808080u);
  RasterBlendARGB8888PreNeon(s.data(), 13, 13, 1, d.data(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(d[i], i < 8 ? 0xFF010101u : 0xFE000000u) << "pixel " << i;
  // The global-only premultiplied tail rounds once: t = s * ga + d * (255 - ga) = 129 + 254 = 383
  // gives 2 in the body ((t + (t >> 8) + 128) >> 8) and 1 in the tail ((t + 128) >> 8).
  std::vector<uint32_t> s2(13, 0x00000081u), d2(13, 0x00000001u);
  RasterBlendGlobalOnlyARGB8888PreNeon(s2.data(), 13, 13, 1, d2.data(), 13, 1);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(d2[i] & 0xFF, i < 8 ? 2u : 1u) << "pixel " << i;
}

TEST(RasterNeonBlend, PremultipliedToXrgbSaturatesASumBeyond65535) {
  // A source that is not premultiplied: 255 * 255 + 255 * 255 saturates and must give 255.
  for (uint32_t ga : {255u, 200u}) {
    std::vector<uint32_t> s(11, 0x00FFFFFFu), d(11, 0x12FFFFFFu);
    RasterBlendARGBPMA2XRGBNeon(s.data(), 11, 11, 1, d.data(), 11, ga);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(d[i], 0xFFFFFFFFu) << "ga " << ga << " pixel " << i;
  }
}

TEST(RasterNeonBlend, FillBlendAtTheEndsOfGlobalAlpha) {
  std::vector<uint32_t> d(3 * 21, 0x11223344u);
  RasterFillBlendGlbXRGB8888Neon(0xFFAABBCCu, d.data(), 21, 19, 3, 0);
  for (uint32_t p : d) EXPECT_EQ(p, 0x11223344u);
  RasterFillBlendGlbXRGB8888Neon(0xFFAABBCCu, d.data(), 21, 19, 3, 255);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 21; ++i)
      EXPECT_EQ(d[r * 21 + i], i < 19 ? 0xFFAABBCCu : 0x11223344u) << r << "," << i;
}

TEST(RasterNeonBlend, FillBlendFollowsItsSplitRounding) {
  std::mt19937 rng(5);
  for (uint32_t ga : {1u, 64u, 128u, 200u, 254u}) {
    for (int32_t w : {1, 7, 8, 9, 16, 23, 130}) {
      const uint32_t colour = rng();
      std::vector<uint32_t> d(static_cast<size_t>(w + 2) * 2);
      for (uint32_t& p : d) p = randomPixel(rng);
      std::vector<uint32_t> want = d;
      for (int r = 0; r < 2; ++r)
        for (int i = 0; i < w; ++i) {
          uint32_t& p = want[static_cast<size_t>(r * (w + 2) + i)];
          uint32_t out = p & 0xFF000000u;
          for (int c = 0; c < 3; ++c) {
            const uint32_t k = ga * ch(colour, c) + 128;
            const uint32_t u = ch(p, c) * (255 - ga) + 128;
            out |= sat8(((k + (k >> 8)) >> 8) + ((u + (u >> 8)) >> 8)) << (8 * c);
          }
          p = out;
        }
      RasterFillBlendGlbXRGB8888Neon(colour, d.data(), w + 2, w, 2, ga);
      ASSERT_EQ(d, want) << "ga " << ga << " width " << w;
    }
  }
}

// ---- Exhaustive sweeps, hashed

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;

// Every (sa, s, d) with s and d in the three colour channels: rows of 8 for the body, rows of 7
// for the tail.
TEST(RasterNeonBlend, PremultipliedSweepOverEverySourceAlphaAndChannelPair) {
  std::vector<uint32_t> src, dst;
  for (uint32_t sa = 0; sa < 256; ++sa)
    for (uint32_t v = 0; v < 65536; v += 3) {
      uint32_t s = sa << 24, d = 0x80000000u;
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t pair = (v + c) & 0xFFFF;
        s |= (pair >> 8) << (8 * c);
        d |= (pair & 0xFF) << (8 * c);
      }
      src.push_back(s);
      dst.push_back(d);
    }
  uint64_t hash = kFnvStart;
  for (int32_t width : {8, 7}) {
    std::vector<uint32_t> out = dst;
    const int32_t rows = static_cast<int32_t>(src.size()) / width;
    RasterBlendARGB8888PreNeon(src.data(), width, width, rows, out.data(), width);
    for (size_t i = 0; i < static_cast<size_t>(rows * width); ++i)
      ASSERT_EQ(out[i], modelPre(src[i], dst[i], 0, width == 7))
          << "pixel " << i << " width " << width;
    hash = fnv(hash, out.data(), static_cast<size_t>(rows * width) * 4);
  }
  EXPECT_EQ(hash, 0x0E880BD4C399ACE1ull) << std::hex << hash;
}

// Every (c, a) at counts 0..70 in turn, in place and into another buffer.
TEST(RasterNeonBlend, PremultiplyRowSweepOverEveryColourAndAlphaAtEveryCount) {
  std::vector<uint32_t> src;
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; c += 3)
      src.push_back(a << 24 | ((c + 2) & 0xFF) << 16 | ((c + 1) & 0xFF) << 8 | c);
  std::vector<uint32_t> want(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const uint32_t a = src[i] >> 24;
    uint32_t p = a << 24;
    for (int c = 0; c < 3; ++c) p |= sat8(r255a(ch(src[i], c) * a)) << (8 * c);
    want[i] = p;
  }
  std::vector<uint32_t> out(src.size(), 0xDEADBEEFu), inPlace = src;
  size_t at = 0;
  for (uint32_t count = 0; at < src.size(); count = (count + 1) % 71) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, src.size() - at));
    RasterPremultiplyRowNeon(out.data() + at, src.data() + at, n);
    RasterPremultiplyRowNeon(inPlace.data() + at, inPlace.data() + at, n);
    at += n;
  }
  EXPECT_EQ(out, want);
  EXPECT_EQ(inPlace, want);
  EXPECT_EQ(fnv(kFnvStart, out.data(), out.size() * 4), 0xD88BF9B6053C243Bull)
      << std::hex << fnv(kFnvStart, out.data(), out.size() * 4);
  // Alpha 0 clears the colours; alpha 255 keeps them.
  uint32_t edge[2] = {0x00FFFFFFu, 0xFF123456u};
  RasterPremultiplyRowNeon(edge, edge, 2);
  EXPECT_EQ(edge[0], 0u);
  EXPECT_EQ(edge[1], 0xFF123456u);
}

// Every source pixel against a destination sampled per ga, at every ga.
TEST(RasterNeonBlend, Rgb565GlobalOnlySweepOverEverySourcePixelAndGlobalAlpha) {
  std::vector<uint16_t> src(65536), dst(65536), out(65536);
  for (uint32_t i = 0; i < 65536; ++i) src[i] = static_cast<uint16_t>(i);
  uint64_t hash = kFnvStart;
  for (uint32_t ga = 0; ga < 256; ++ga) {
    uint32_t x = ga * 2654435761u + 1;
    for (uint32_t i = 0; i < 65536; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      dst[i] = static_cast<uint16_t>(x);
    }
    out = dst;
    RasterBlendGlobalOnlyRGB565Neon(src.data(), 253, 253, 259, out.data(), 253, ga);
    for (uint32_t i = 0; i < 253 * 259; ++i)
      ASSERT_EQ(out[i], modelGlobalOnly565(src[i], dst[i], ga, false)) << "ga " << ga << " " << i;
    hash = fnv(hash, out.data(), out.size() * 2);
  }
  EXPECT_EQ(hash, 0x2BD9ADF4C2428620ull) << std::hex << hash;
  // The ends: ga 255 copies, ga 0 leaves the destination.
  std::vector<uint16_t> d2 = dst;
  RasterBlendGlobalOnlyRGB565Neon(src.data(), 256, 256, 256, d2.data(), 256, 255);
  EXPECT_EQ(d2, src);
  d2 = dst;
  RasterBlendGlobalOnlyRGB565Neon(src.data(), 256, 256, 256, d2.data(), 256, 0);
  EXPECT_EQ(d2, dst);
}

}  // namespace
