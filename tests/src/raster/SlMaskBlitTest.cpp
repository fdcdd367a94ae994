// Mask blits: the colour blends, every (mask, target) pair against a per-pixel reference written
// from the blending rules, pixman as an outside oracle, the colour cache (on and off alike, black
// grounds, both layouts of its first entries), alpha bitmaps, fills and mask-to-mask.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/raster/SlColour.h"
#include "src/raster/SlMaskBlit.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

TEST(SlColour, BlendEdgeCases) {
  const uint32_t orange = 0x00ff8000, grey = 0x00404040;
  EXPECT_EQ(slBlendColor(orange, grey, 255, 255), orange);
  EXPECT_EQ(slBlendColor(orange, grey, 255, 0), grey);
  EXPECT_EQ(slBlendColor(orange, grey, 0, 255), grey);
  EXPECT_EQ(slBlendColor(0xff123456, grey, 255, 200), grey);
  EXPECT_EQ(slBlendColor(orange, 0xff000000, 255, 255), orange);
  // Half coverage of white over black: opaque grey 0x7f or 0x80.
  const uint32_t half = slBlendColor(0x00ffffff, 0, 255, 128);
  EXPECT_EQ(half >> 24, 0u);
  for (int32_t shift : {0, 8, 16}) {
    const uint32_t c = (half >> shift) & 255;
    EXPECT_TRUE(c == 0x7f || c == 0x80) << std::hex << half;
  }
  // Over a transparent destination the coverage becomes the alpha.
  EXPECT_EQ(slBlendColor(orange, 0xff000000, 255, 100), 0x9bff8000u);
  // An opaque channel keeps its value when the colour adds nothing to it, at every coverage.
  for (uint32_t c = 1; c < 255; c += 7) {
    EXPECT_EQ(slBlendColor(0x00ffffff, 0x00ffffff, 255, c), 0x00ffffffu) << c;
    EXPECT_EQ(slBlendColor(0x00102030, 0x00102030, 200, c), 0x00102030u) << c;
  }
  EXPECT_EQ(slPremultiply(0x00ff8040), 0xffff8040u);
  EXPECT_EQ(slPremultiply(0x80ff8040), 0x7f7f4020u);
  uint32_t pixel = 0;
  slCompositePremultiplied(&pixel, 0x7f7f4020);
  EXPECT_EQ(pixel, 0x7f7f4020u);
  pixel = 0xff000000;
  slCompositePremultiplied(&pixel, 0x7f7f4020);
  EXPECT_EQ(pixel, 0xff7f4020u);
  EXPECT_EQ(slExpand565(0xffff), 0x00ffffffu);
  EXPECT_EQ(slReduce565(0x00ffffff), 0xffffu);
}

// ---- reference --------------------------------------------------------------------------------

constexpr uint8_t kFilter[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};

uint32_t tableOf(const uint8_t* t, uint32_t c) { return t ? t[c] : c; }

// Straight-alpha writer of 1087 and the opaque and premultiplied writers, as the rules say.
uint32_t ref1087(uint32_t pixel, uint32_t v, uint32_t col, uint32_t a) {
  const uint32_t k = slMul255(v, slMul255(255 - (col >> 24), a));
  if (k == 0) return pixel;
  if (k == 255) return 0xff000000u | (col & 0xffffff);
  const int32_t c = int32_t(pixel >> 24), ki = int32_t(k);
  const int32_t e = ki + c - ((ki * c + ((ki * c) >> 8)) >> 8);
  uint32_t out = uint32_t(std::min(e, 255)) << 24;
  for (int32_t s = 16; s >= 0; s -= 8) {
    out |= slBlendChannel(int32_t((col >> s) & 255), int32_t((pixel >> s) & 255), c, ki, e) << s;
  }
  return out;
}

uint32_t ref3135(uint32_t pixel, uint32_t v, uint32_t col, uint32_t a) {
  const uint32_t k = slMul255(v, slMul255(255 - (col >> 24), a));
  if (k == 0) return pixel;
  if (k == 255) return 0xff000000u | (col & 0xffffff);
  uint32_t out = 0xff000000u;
  for (int32_t s = 16; s >= 0; s -= 8) {
    const int32_t d = int32_t((pixel >> s) & 255), c = int32_t((col >> s) & 255);
    const int32_t m =
        c >= d ? int32_t(slMul255(uint32_t(c - d), k)) : -int32_t(slMul255(uint32_t(d - c), k));
    out |= uint32_t(d + m) << s;
  }
  return out;
}

uint32_t ref5183(uint32_t pixel, uint32_t v, uint32_t col, uint32_t a) {
  const uint32_t w = a == 255 ? v : slMul255(v, a);
  if (w == 0) return pixel;
  const uint32_t p = slPremultiply(col);
  const uint32_t keep = 255 - slMul255(p >> 24, w);
  uint32_t out = 0;
  for (int32_t s = 24; s >= 0; s -= 8) {
    out |= std::min<uint32_t>(255, slMul255((p >> s) & 255, w) + slMul255((pixel >> s) & 255, keep))
           << s;
  }
  return out;
}

struct Fixture {
  uint32_t maskFormat;
  BitmapPtr mask;
  uint32_t palette[256];
  uint32_t handle = 0;
};

// The source pixel at (x, y) of the mask blended over `d` (internal form), for sources other than
// coverage masks onto 32-bit targets: the generic rule.
bool sourceOver(const SlBitmap& m, const uint32_t* palette, int32_t x, int32_t y, uint32_t col,
                uint32_t a, const uint8_t* t, uint32_t d, uint32_t* out) {
  SlBitmap plain = m;
  plain.format &= ~(kSlBitmapSubpixel | kSlBitmapPacked);
  const uint32_t v = slBitmapPixel(plain, {x, y});
  switch (plain.format) {
    case 0:
      if (!v) return false;
      *out = slBlendColor(col, d, a, 255);
      return true;
    case 3:
      if (!v) return false;
      *out = slBlendColor(col, d, a, tableOf(t, v * 17));
      return true;
    case 7:
      if (!v) return false;
      *out = slBlendColor(col, d, a, tableOf(t, v));
      return true;
    case 2: {  // sub-pixel samples
      const uint32_t w =
          (slBitmapPixel(plain, {x - 1, y}) << 6) | (v << 3) | slBitmapPixel(plain, {x + 1, y});
      if (!(w & 0xfe)) return false;
      auto b = [w](int32_t n) { return (w >> n) & 1; };
      *out = slBlendColorLcd(col, d, a,
                             tableOf(t, kFilter[b(7) + 2 * b(6) + 3 * b(5) + 2 * b(4) + b(3)]),
                             tableOf(t, kFilter[b(6) + 2 * b(5) + 3 * b(4) + 2 * b(3) + b(2)]),
                             tableOf(t, kFilter[b(5) + 2 * b(4) + 3 * b(3) + 2 * b(2) + b(1)]));
      return true;
    }
    case 47:
      *out = slBlendColor(slExpand565(v), d, a, 255);
      return true;
    case 63:
      *out = slBlendColor(v, d, a, 255);
      return true;
    case 295:
      *out = palette[v] > 0xfeffffffu ? d : slBlendColor(palette[v], d, a, 255);
      return true;
    default:
      ADD_FAILURE() << "no reference for " << m.format;
      return false;
  }
}

uint32_t coverageOf(const SlBitmap& m, int32_t x, int32_t y) {
  SlBitmap plain = m;
  plain.format &= ~kSlBitmapPacked;
  const uint32_t v = slBitmapPixel(plain, {x, y});
  return plain.format == 3 ? v * 17 : v;
}

// `packed`: the blit received the packed form of `m`, which takes the generic rule.
void referenceDraw(SlBitmap* target, const SlBitmap& m, const uint32_t* palette, SlPoint p,
                   const SlBlendState& s, const SlRect& clip, bool packed = false) {
  for (int32_t y = std::max(clip.top, 0); y < std::min(clip.bottom, target->height); ++y) {
    for (int32_t x = std::max(clip.left, 0); x < std::min(clip.right, target->width); ++x) {
      const int32_t mx = x - p.x, my = y - p.y;
      if (mx < 0 || my < 0 || mx >= m.width || my >= m.height) continue;
      uint8_t* row = target->pixels + int64_t(y) * target->stride;
      const uint32_t plainMask = m.format & ~kSlBitmapPacked;
      if (target->format != 47 && (plainMask == 3 || plainMask == 7) && !packed) {
        const uint32_t v = coverageOf(m, mx, my);
        if (v == 0) continue;
        const uint32_t c = tableOf(s.coverageTable, v);
        uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        switch (target->format) {
          case 1087:
            px = ref1087(px, c, s.colour, s.alpha);
            break;
          case 3135:
            px = ref3135(px, c, s.colour, s.alpha);
            break;
          case 5183:
            px = ref5183(px, c, s.colour, s.alpha);
            break;
          default: {
            const uint32_t d = slBitmapPixel(*target, {x, y});
            slPutPixel(target, {x, y}, slBlendColor(s.colour, d, s.alpha, c), kSlPutReplace);
            continue;
          }
        }
        std::memcpy(row + 4 * x, &px, 4);
        continue;
      }
      uint32_t d, out;
      switch (target->format) {
        case 47: {
          uint16_t v;
          std::memcpy(&v, row + 2 * x, 2);
          if (!sourceOver(m, palette, mx, my, s.colour, s.alpha, s.coverageTable, slExpand565(v),
                          &out))
            continue;
          v = uint16_t(slReduce565(out));
          std::memcpy(row + 2 * x, &v, 2);
          continue;
        }
        case 1087:
        case 3135: {
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          d = target->format == 3135 ? v & 0xffffff : ((255 - (v >> 24)) << 24) | (v & 0xffffff);
          if (!sourceOver(m, palette, mx, my, s.colour, s.alpha, s.coverageTable, d, &out))
            continue;
          v = target->format == 3135 ? 0xff000000u | out
                                     : ((255 - (out >> 24)) << 24) | (out & 0xffffff);
          std::memcpy(row + 4 * x, &v, 4);
          continue;
        }
        case 5183: {
          if (!sourceOver(m, palette, mx, my, s.colour, s.alpha, s.coverageTable, 0xffffffffu,
                          &out))
            continue;
          if (out >= 0xff000000u) continue;
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          slCompositePremultiplied(&v, slPremultiply(out));
          std::memcpy(row + 4 * x, &v, 4);
          continue;
        }
        default:
          d = slBitmapPixel(*target, {x, y});
          if (!sourceOver(m, palette, mx, my, s.colour, s.alpha, s.coverageTable, d, &out))
            continue;
          slPutPixel(target, {x, y}, out, kSlPutReplace);
          continue;
      }
    }
  }
}

BitmapPtr copyOf(const SlBitmap& b) {
  SlResult error;
  return BitmapPtr(slCreateBitmap(&error, b.format, b.width, b.height, b.stride, b.pixels));
}

void randomTarget(SlBitmap* t, std::mt19937* rng, bool uniform) {
  const uint32_t value = (*rng)();
  for (int64_t i = 0; i < int64_t(t->stride) * t->height; ++i) {
    t->pixels[i] = uint8_t(uniform ? value >> (8 * (i & 3)) : (*rng)());
  }
}

const uint32_t kAlphas[] = {0, 1, 128, 254, 255};
const uint32_t kColours[] = {0x00c08040, 0x80c08040, 0xffc08040, 0x00ffffff, 0x00000000};

TEST(SlDrawMask, EveryPairAgainstTheReference) {
  std::mt19937 rng(11);
  const uint32_t masks[] = {0, 3, 7, 66, 47, 63, 295, 128, 0x87, 0x83};
  const uint32_t targets[] = {47, 63, 1087, 3135, 5183};
  uint8_t table[256];
  for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(std::min(255, i * 3 / 2));
  uint32_t palette[256];
  for (uint32_t& c : palette)
    c = rng() % 3 == 0 ? 0xff000000u | rng() : rng() % 2 ? rng() & 0xffffff : rng();
  uint32_t handle;
  ASSERT_EQ(slRegisterPalette(palette, &handle), kSlOk);
  SlColourCache cache;
  for (uint32_t mf : masks) {
    for (uint32_t tf : targets) {
      for (uint32_t alpha : kAlphas) {
        for (uint32_t colour : kColours) {
          for (int32_t variant = 0; variant < 3; ++variant) {
            const uint32_t plain = mf & ~kSlBitmapPacked;
            BitmapPtr mask = makeBitmap(plain, 1 + int32_t(rng() % 19), 1 + int32_t(rng() % 7));
            fillRandom(mask.get(), &rng, 0.7);
            if (plain & kSlBitmapTagged) slSetBitmapTag(mask.get(), handle);
            BitmapPtr packedMask = copyOf(*mask);
            if ((mf & kSlBitmapPacked) && slPackBitmap(packedMask.get()) != kSlOk) continue;
            BitmapPtr target = makeBitmap(tf, 24, 10);
            randomTarget(target.get(), &rng, variant == 2);
            BitmapPtr want = copyOf(*target);
            SlBlendState state;
            state.colour = colour;
            state.alpha = alpha;
            state.coverageTable = variant == 1 ? table : nullptr;
            state.clip = {int32_t(rng() % 6), int32_t(rng() % 3), 24 - int32_t(rng() % 6), 10};
            state.cache = variant != 0 ? &cache : nullptr;
            const SlPoint at = {int32_t(rng() % 28) - 6, int32_t(rng() % 12) - 3};
            SlRect drawn;
            ASSERT_EQ(slDrawMask(target.get(), *packedMask, at, &state, &drawn), kSlOk);
            referenceDraw(want.get(), *mask, palette, at, state, state.clip,
                          (mf & kSlBitmapPacked) != 0);
            ASSERT_EQ(std::memcmp(target->pixels, want->pixels, size_t(target->stride) * 10), 0)
                << "mask " << mf << " target " << tf << " alpha " << alpha << " colour " << std::hex
                << colour << " variant " << variant;
          }
        }
      }
    }
  }
  slUnregisterPalette(handle);
}

// Opaque text into format 63 skips empty and full runs and reuses the last blend per coverage:
// long rows of such runs, at odd and even mask columns, over grounds where the reuse hits
// (uniform) and where it must not (varied, partly transparent), still match pixel by pixel.
TEST(SlDrawMask, OpaqueTextRunsIntoColour32) {
  std::mt19937 rng(53);
  for (int32_t round = 0; round < 200; ++round) {
    const uint32_t mf = round % 4 == 0 ? 7 : 3;
    BitmapPtr mask = makeBitmap(mf, 1 + int32_t(rng() % 45), 1 + int32_t(rng() % 5));
    for (int32_t y = 0; y < mask->height; ++y) {
      for (int32_t x = 0; x < mask->width;) {
        const int32_t run = 1 + int32_t(rng() % 12);
        const uint32_t kind = rng() % 3;  // empty, full, mixed
        for (int32_t i = x; i < std::min(mask->width, x + run); ++i) {
          const uint32_t n = kind == 0 ? 0 : kind == 1 ? 15 : rng() % 16;
          slPutPixel(mask.get(), {i, y}, mf == 3 || n == 0 ? n : n * 17 - rng() % 2, kSlPutReplace);
        }
        x += run;
      }
    }
    BitmapPtr target = makeBitmap(63, 52, 8);
    const uint32_t ground = rng() % 3;
    randomTarget(target.get(), &rng, ground != 0);
    if (ground == 2) {  // opaque and transparent pixels scattered on an opaque ground
      for (int32_t i = 0; i < 40; ++i)
        target->pixels[target->stride * int32_t(rng() % 8) + 4 * int32_t(rng() % 52)] =
            uint8_t(rng() % 2 ? 0xff : rng());
    } else if (ground == 1) {
      for (int32_t i = 0; i < target->stride * 8; i += 4) target->pixels[i] = 0;
    }
    BitmapPtr want = copyOf(*target);
    SlBlendState state;
    state.colour = rng() % 4 == 0 ? 0 : rng() & 0xffffff;
    state.alpha = 255;
    state.clip = {int32_t(rng() % 5), 0, 52 - int32_t(rng() % 5), 8};
    const SlPoint at = {int32_t(rng() % 14) - 4, int32_t(rng() % 6) - 2};
    // Twice: the second pass meets the first pass's results as its destinations.
    for (int32_t pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(slDrawMask(target.get(), *mask, at, &state, nullptr), kSlOk);
      referenceDraw(want.get(), *mask, nullptr, at, state, state.clip);
    }
    ASSERT_EQ(std::memcmp(target->pixels, want->pixels, size_t(target->stride) * 8), 0)
        << "round " << round << " mask " << mf << " ground " << ground;
  }
}

// Opaque text into format 63 blends four pixels at a time in vector lanes: at every coverage of
// both mask depths, every destination channel value under colour channels that take every value
// (4-bit) or a spread of them (8-bit), over opaque, transparent and partly transparent grounds,
// from even and odd first mask columns and with every length of row tail, each pixel equals the
// blend rule's.
TEST(SlDrawMask, OpaqueTextEveryCoverageAndChannel) {
  std::mt19937 rng(5);
  constexpr int32_t kWidth = 259, kRows = 3;
  for (uint32_t mf : {3u, 7u}) {
    const uint32_t coverages = mf == 3 ? 16 : 256;
    std::vector<uint32_t> shades;
    if (mf == 3) {
      for (uint32_t v = 0; v < 256; v += 3) shades.push_back(v);
    } else {
      shades = {0, 1, 64, 126, 127, 128, 200, 253, 255};
    }
    for (uint32_t v = 0; v < coverages; ++v) {
      BitmapPtr mask = makeBitmap(mf, kWidth, kRows);
      for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < kWidth; ++x) slPutPixel(mask.get(), {x, y}, v, kSlPutReplace);
      const uint32_t c = mf == 3 ? v * 17 : v;
      for (uint32_t shade : shades) {
        // Red, green and blue take three neighbouring values.
        const uint32_t colour = (shade << 16) | (((shade + 1) & 255) << 8) | ((shade + 2) & 255);
        const int32_t start = int32_t(rng() % 4);  // the first column drawn, odd or even
        const int32_t end = kWidth + 1 - int32_t(rng() % 4);
        BitmapPtr target = makeBitmap(63, kWidth + 1, kRows);
        for (int32_t y = 0; y < kRows; ++y) {
          for (int32_t x = 0; x <= kWidth; ++x) {
            // Rows: opaque, transparent, then opaque, transparent and partly transparent mixed.
            const uint32_t t = y == 0       ? 0
                               : y == 1     ? 255
                               : x % 3 == 0 ? 0
                               : x % 3 == 1 ? 255
                                            : rng();
            const uint32_t d = uint32_t(x) & 255;
            const uint8_t bytes[4] = {uint8_t(t), uint8_t(d), uint8_t(255 - d), uint8_t(d ^ 0x5a)};
            std::memcpy(target->pixels + y * target->stride + 4 * x, bytes, 4);
          }
        }
        BitmapPtr want = copyOf(*target);
        for (int32_t y = 0; y < kRows; ++y) {
          for (int32_t x = std::max(start, 1); x < end; ++x) {
            const uint32_t d = slBitmapPixel(*want, {x, y});
            if (c != 0)
              slPutPixel(want.get(), {x, y}, slBlendColor(colour, d, 255, c), kSlPutReplace);
          }
        }
        SlBlendState state;
        state.colour = colour;
        state.clip = {start, 0, end, kRows};
        ASSERT_EQ(slDrawMask(target.get(), *mask, {1, 0}, &state, nullptr), kSlOk);
        ASSERT_EQ(std::memcmp(target->pixels, want->pixels, size_t(target->stride) * kRows), 0)
            << "mask " << mf << " coverage " << v << " shade " << shade << " from " << start
            << " to " << end;
      }
    }
  }
}

// The premultiplied target blends four pixels at a time in 16-bit lanes: for both mask depths at
// every coverage (uniform rows, and rows mixing it with empty and full coverage in one group of
// four), every destination byte value over opaque, transparent, partly transparent and arbitrary
// grounds, opaque and translucent colours at full and partial global alpha, from even and odd
// first mask columns and with every row tail length, each pixel equals the per-pixel rule.
TEST(SlDrawMask, PremultipliedEveryCoverageAndChannel) {
  std::mt19937 rng(11);
  constexpr int32_t kWidth = 259, kRows = 6;
  struct Paint {
    uint32_t colour, alpha;
  };
  const Paint paints[] = {{0x00c08040, 255}, {0x00ff00ff, 128}, {0x7f20e0a0, 255}, {0xfe102030, 1}};
  for (uint32_t mf : {3u, 7u}) {
    const uint32_t coverages = mf == 3 ? 16 : 256;
    for (uint32_t v = 0; v < coverages; ++v) {
      // Rows 0 to 3 at coverage v; rows 4 and 5 mix v with empty and full coverage.
      BitmapPtr mask = makeBitmap(mf, kWidth, kRows);
      for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          const uint32_t pick = y < 4 ? 0 : rng() % 3;
          slPutPixel(mask.get(), {x, y},
                     pick == 0   ? v
                     : pick == 1 ? 0
                                 : coverages - 1,
                     kSlPutReplace);
        }
      }
      // Every start column 0..3 (the mask sits at 1) and every tail length across the coverages.
      const int32_t start = int32_t(v % 4), end = kWidth + 1 - int32_t((v / 4) % 4);
      for (const Paint& paint : paints) {
        BitmapPtr target = makeBitmap(5183, kWidth + 1, kRows);
        for (int32_t y = 0; y < kRows; ++y) {
          for (int32_t x = 0; x <= kWidth; ++x) {
            const uint32_t d = uint32_t(x) & 255;
            // Opaque, transparent (empty), partly transparent, then any bytes.
            const uint32_t a = y == 0 ? 255 : y == 1 ? 0 : y == 2 ? 128 + (d & 127) : rng() & 255;
            uint32_t pixel = a << 24;
            if (y == 0) pixel |= (d << 16) | ((255 - d) << 8) | (d ^ 0x5a);
            if (y == 2) pixel |= (d * a / 255) << 16 | (((255 - d) * a / 255) << 8) | (a / 2);
            if (y >= 3) pixel = rng();
            std::memcpy(target->pixels + y * target->stride + 4 * x, &pixel, 4);
          }
        }
        BitmapPtr want = copyOf(*target);
        for (int32_t y = 0; y < kRows; ++y) {
          for (int32_t x = std::max(start, 1); x < end; ++x) {
            const uint32_t c = slBitmapPixel(*mask, {x - 1, y}) * (mf == 3 ? 17 : 1);
            uint8_t* p = want->pixels + y * want->stride + 4 * x;
            uint32_t pixel;
            std::memcpy(&pixel, p, 4);
            pixel = ref5183(pixel, c, paint.colour, paint.alpha);
            std::memcpy(p, &pixel, 4);
          }
        }
        SlBlendState state;
        state.colour = paint.colour;
        state.alpha = paint.alpha;
        state.clip = {start, 0, end, kRows};
        ASSERT_EQ(slDrawMask(target.get(), *mask, {1, 0}, &state, nullptr), kSlOk);
        for (int32_t y = 0; y < kRows; ++y) {
          ASSERT_EQ(std::memcmp(target->pixels + y * target->stride,
                                want->pixels + y * want->stride, size_t(target->stride)),
                    0)
              << "mask " << mf << " coverage " << v << " colour " << std::hex << paint.colour
              << std::dec << " alpha " << paint.alpha << " row " << y << " from " << start << " to "
              << end;
        }
      }
    }
  }
}

// Narrow masks (rows of 1 to 19 pixels, every odd or even first column) whose rows end before
// the clip and the target's edge, so that the last pixels of a row may be blended in a whole
// four-pixel step: the pixels drawn equal slBlendColor's and every pixel past the mask, on any
// ground, stays as it was.
TEST(SlDrawMask, OpaqueTextRowEndsLeaveTheirNeighbours) {
  std::mt19937 rng(11);
  constexpr int32_t kTargetWidth = 24, kRows = 4;
  for (uint32_t mf : {3u, 7u}) {
    for (int32_t width = 1; width <= 19; ++width) {
      for (int32_t left = 0; left < 4; ++left) {
        // Clips ending at the mask's right edge, one to three pixels after it, and the target.
        for (int32_t past : {0, 1, 2, 3, kTargetWidth}) {
          const int32_t clipRight = std::min(kTargetWidth, left + width + past);
          BitmapPtr mask = makeBitmap(mf, width, kRows);
          // Whatever a row's unused low half-byte holds must not be drawn.
          for (int32_t i = 0; i < mask->stride * kRows; ++i) mask->pixels[i] = uint8_t(rng());
          for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
              const uint32_t v = rng() % 3 == 0 ? 0 : rng() % (mf == 3 ? 16 : 256);
              slPutPixel(mask.get(), {x, y}, v, kSlPutReplace);
            }
          }
          BitmapPtr target = makeBitmap(63, kTargetWidth, kRows);
          for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = 0; x < kTargetWidth; ++x) {
              // Mostly opaque or transparent, as text draws over, some partly transparent.
              const uint32_t pick = rng() % 8;
              const uint32_t tr = pick < 4 ? 0 : pick < 7 ? 255 : 1 + rng() % 254;
              const uint32_t d = rng();
              const uint8_t bytes[4] = {uint8_t(tr), uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16)};
              std::memcpy(target->pixels + y * target->stride + 4 * x, bytes, 4);
            }
          }
          const uint32_t colour = rng() & 0xffffff;
          BitmapPtr want = copyOf(*target);
          for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = left; x < std::min(left + width, clipRight); ++x) {
              uint32_t v = slBitmapPixel(*mask, {x - left, y});
              if (mf == 3) v *= 17;
              if (v == 0) continue;
              const uint32_t d = slBitmapPixel(*want, {x, y});
              slPutPixel(want.get(), {x, y}, slBlendColor(colour, d, 255, v), kSlPutReplace);
            }
          }
          SlBlendState state;
          state.colour = colour;
          state.clip = {0, 0, clipRight, kRows};
          ASSERT_EQ(slDrawMask(target.get(), *mask, {left, 0}, &state, nullptr), kSlOk);
          ASSERT_EQ(std::memcmp(target->pixels, want->pixels, size_t(target->stride) * kRows), 0)
              << "mask " << mf << " width " << width << " at " << left << " clip " << clipRight;
        }
      }
    }
  }
}

// Cache on and off give the same pixels, on varied and on uniform grounds, black included, and
// across changes of colour, alpha, table and mask depth.
TEST(SlDrawMask, CacheOnAndOffAlike) {
  std::mt19937 rng(23);
  SlColourCache cache;
  uint8_t table[256];
  for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
  for (int32_t round = 0; round < 300; ++round) {
    const uint32_t mf = std::vector<uint32_t>{0, 3, 7, 66}[rng() % 4];
    BitmapPtr mask = makeBitmap(mf, 1 + int32_t(rng() % 16), 1 + int32_t(rng() % 16));
    fillRandom(mask.get(), &rng, 0.8);
    BitmapPtr with = makeBitmap(47, 20, 20);
    const int32_t ground = int32_t(rng() % 3);
    if (ground == 0)
      std::memset(with->pixels, 0, size_t(with->stride) * 20);  // black
    else
      randomTarget(with.get(), &rng, ground == 1);
    BitmapPtr without = copyOf(*with);
    BitmapPtr alphaWith = makeBitmap(7, 20, 20), alphaWithout = makeBitmap(7, 20, 20);
    SlBlendState state;
    state.colour = kColours[rng() % 5];
    state.alpha = kAlphas[rng() % 5];
    const bool useTable = rng() % 4 == 0;
    state.coverageTable = useTable ? table : nullptr;
    const bool useAlpha = !useTable && rng() % 2;
    const SlPoint at = {int32_t(rng() % 10), int32_t(rng() % 10)};
    SlBlendState plain = state;
    state.cache = &cache;
    state.alphaBitmap = useAlpha ? alphaWith.get() : nullptr;
    plain.alphaBitmap = useAlpha ? alphaWithout.get() : nullptr;
    ASSERT_EQ(slDrawMask(with.get(), *mask, at, &state, nullptr), kSlOk);
    ASSERT_EQ(slDrawMask(without.get(), *mask, at, &plain, nullptr), kSlOk);
    ASSERT_EQ(std::memcmp(with->pixels, without->pixels, size_t(with->stride) * 20), 0)
        << "round " << round << " mask " << mf << " alpha " << state.alpha << " table " << useTable
        << " ground " << ground << " colour " << std::hex << state.colour;
    ASSERT_EQ(std::memcmp(alphaWith->pixels, alphaWithout->pixels, 20 * 20), 0)
        << "round " << round;
  }
}

// A fresh cache must not answer black for a black destination.
TEST(SlDrawMask, GlyphOnBlackGround) {
  BitmapPtr mask = makeBitmap(7, 4, 1);
  const uint8_t coverages[4] = {255, 128, 1, 0};
  std::memcpy(mask->pixels, coverages, 4);
  for (uint32_t mf : {7u, 0u}) {
    BitmapPtr m = mf == 7 ? copyOf(*mask) : makeBitmap(0, 4, 1);
    if (mf == 0) m->pixels[0] = 0xc0;
    for (uint32_t alpha : {255u, 128u}) {
      BitmapPtr target = makeBitmap(47, 4, 1);
      std::memset(target->pixels, 0, 8);
      SlColourCache cache;
      SlBlendState state;
      state.colour = 0x00ffffff;
      state.alpha = alpha;
      state.cache = &cache;
      ASSERT_EQ(slDrawMask(target.get(), *m, {0, 0}, &state, nullptr), kSlOk);
      uint16_t px[4];
      std::memcpy(px, target->pixels, 8);
      EXPECT_NE(px[0], 0) << mf << " " << alpha;
      EXPECT_NE(px[1], 0) << mf << " " << alpha;
    }
  }
}

// The first 16 entries hold coverage entries for 8-bit masks and half-byte entries with swapped
// halves for 4-bit masks; switching between the two never reads the other's entries.
TEST(SlDrawMask, CacheLayoutsDoNotMix) {
  SlColourCache cache;
  BitmapPtr eight = makeBitmap(7, 1, 1);
  eight->pixels[0] = 3;
  BitmapPtr four = makeBitmap(3, 2, 1);
  four->pixels[0] = 0x30;
  for (int32_t round = 0; round < 4; ++round) {
    for (uint16_t ground : {uint16_t(0x1234), uint16_t(0x0000), uint16_t(0xffff)}) {
      BitmapPtr t1 = makeBitmap(47, 1, 1), t2 = makeBitmap(47, 1, 1);
      std::memcpy(t1->pixels, &ground, 2);
      std::memcpy(t2->pixels, &ground, 2);
      SlBlendState state;
      state.colour = 0x00ff0000;
      state.cache = &cache;
      const SlBitmap& m = round % 2 ? *four : *eight;
      ASSERT_EQ(slDrawMask(t1.get(), m, {0, 0}, &state, nullptr), kSlOk);
      state.cache = nullptr;
      ASSERT_EQ(slDrawMask(t2.get(), m, {0, 0}, &state, nullptr), kSlOk);
      EXPECT_EQ(std::memcmp(t1->pixels, t2->pixels, 2), 0) << round << " " << ground;
    }
  }
}

TEST(SlDrawMask, EdgeCases) {
  // A 4-bit byte 0xA5 gives coverages 0xAA and 0x55.
  BitmapPtr four = makeBitmap(3, 2, 1);
  four->pixels[0] = 0xa5;
  BitmapPtr target = makeBitmap(63, 2, 1);
  std::memset(target->pixels, 0, 8);
  SlBlendState state;
  state.colour = 0x00ffffff;
  ASSERT_EQ(slDrawMask(target.get(), *four, {0, 0}, &state, nullptr), kSlOk);
  EXPECT_EQ(slBitmapPixel(*target, {0, 0}), slBlendColor(0x00ffffff, 0, 255, 0xaa));
  EXPECT_EQ(slBitmapPixel(*target, {1, 0}), slBlendColor(0x00ffffff, 0, 255, 0x55));
  // Wholly outside the clip: nothing changes, the drawn rectangle is empty.
  BitmapPtr before = copyOf(*target);
  state.clip = {10, 10, 20, 20};
  SlRect drawn = {1, 1, 2, 2};
  ASSERT_EQ(slDrawMask(target.get(), *four, {0, 0}, &state, &drawn), kSlOk);
  EXPECT_EQ(drawn.left, drawn.right);
  EXPECT_EQ(std::memcmp(target->pixels, before->pixels, 8), 0);
  // On RGB565 the colour's own value stays at full coverage; a translucent colour through a
  // 1-bit mask is blended, not stored.
  for (uint32_t colour : {0x00ff8040u, 0x80ff8040u}) {
    BitmapPtr bit = makeBitmap(0, 1, 1);
    bit->pixels[0] = 0x80;
    BitmapPtr t = makeBitmap(47, 1, 1);
    const uint16_t own = uint16_t(slReduce565(colour)), black = 0;
    std::memcpy(t->pixels, colour >> 24 ? &black : &own, 2);
    SlBlendState s;
    s.colour = colour;
    ASSERT_EQ(slDrawMask(t.get(), *bit, {0, 0}, &s, nullptr), kSlOk);
    uint16_t v;
    std::memcpy(&v, t->pixels, 2);
    EXPECT_EQ(v, colour >> 24 ? slReduce565(slBlendColor(colour, 0, 255, 255)) : own);
  }
  // 1087: zero coverage after the table over a transparent pixel leaves it.
  uint8_t zero[256] = {};
  BitmapPtr eight = makeBitmap(7, 1, 1);
  eight->pixels[0] = 9;
  BitmapPtr argb = makeBitmap(1087, 1, 1);
  std::memset(argb->pixels, 0, 4);
  SlBlendState s;
  s.colour = 0x00ff0000;
  s.coverageTable = zero;
  ASSERT_EQ(slDrawMask(argb.get(), *eight, {0, 0}, &s, nullptr), kSlOk);
  EXPECT_EQ(slBitmapPixel(*argb, {0, 0}), 0u);
}

// A translucent colour onto premultiplied pixels counts its alpha once.
TEST(SlDrawMask, PremultipliedTargetWeighsTheAlphaOnce) {
  BitmapPtr eight = makeBitmap(7, 1, 1);
  eight->pixels[0] = 255;
  BitmapPtr t = makeBitmap(5183, 1, 1);
  std::memset(t->pixels, 0, 4);
  SlBlendState s;
  s.colour = 0x80ffffff;  // white at alpha 127
  ASSERT_EQ(slDrawMask(t.get(), *eight, {0, 0}, &s, nullptr), kSlOk);
  uint32_t v;
  std::memcpy(&v, t->pixels, 4);
  EXPECT_EQ(v, 0x7f7f7f7fu);
}

TEST(SlDrawMask, FillRect) {
  std::mt19937 rng(2);
  for (uint32_t tf : {47u, 63u, 1087u, 3135u, 5183u}) {
    for (uint32_t alpha : kAlphas) {
      for (uint32_t colour : kColours) {
        BitmapPtr t = makeBitmap(tf, 6, 4);
        randomTarget(t.get(), &rng, false);
        BitmapPtr want = copyOf(*t);
        BitmapPtr full = makeBitmap(7, 6, 4);
        std::memset(full->pixels, 255, size_t(full->stride) * 4);
        SlColourCache cache;
        SlBlendState s;
        s.colour = colour;
        s.alpha = alpha;
        s.cache = tf == 47 ? &cache : nullptr;
        BitmapPtr alphaBitmap = makeBitmap(7, 6, 4);
        s.alphaBitmap = tf == 47 ? alphaBitmap.get() : nullptr;
        ASSERT_EQ(slBlendFillRect(t.get(), {1, 1, 5, 3}, &s), kSlOk);
        s.clip = {1, 1, 5, 3};
        s.alphaBitmap = nullptr;
        referenceDraw(want.get(), *full, nullptr, {0, 0}, s, s.clip);
        EXPECT_EQ(std::memcmp(t->pixels, want->pixels, size_t(t->stride) * 4), 0)
            << tf << " " << alpha << " " << std::hex << colour;
        if (tf == 47) {
          const uint32_t k = slMul255(255 - (colour >> 24), alpha);
          EXPECT_EQ(slBitmapPixel(*alphaBitmap, {1, 1}), k == 255 ? 255u : k);
          EXPECT_EQ(slBitmapPixel(*alphaBitmap, {0, 0}), 0u);
        }
      }
    }
  }
  BitmapPtr mask = makeBitmap(7, 2, 2);
  SlBlendState s;
  EXPECT_EQ(slBlendFillRect(mask.get(), {0, 0, 2, 2}, &s), kSlErrUnsupported);
}

TEST(SlDrawMask, MaskToMask) {
  struct Case {
    uint32_t target, mask;
    int32_t mode;
    uint32_t alpha;
    uint32_t old, value, expected;
    bool inside;
  };
  const Case cases[] = {
      {7, 7, 0, 255, 128, 128, 192, true}, {7, 7, 0, 255, 128, 128, 192, false},
      {7, 7, 1, 255, 100, 50, 100, true},  {7, 7, 1, 255, 100, 50, 100, false},
      {7, 7, 0, 128, 0, 255, 128, true},   {7, 7, 0, 128, 0, 255, 128, false},
      {7, 0, 0, 255, 10, 1, 255, false},   {7, 3, 0, 255, 0, 10, 170, false},
      {3, 7, 1, 255, 2, 0x50, 5, false},   {0, 7, 0, 255, 0, 0x80, 1, false},
      {0, 0, 0, 255, 0, 1, 1, true},       {7, 3, 0, 128, 0, 15, 128, true},
  };
  for (const Case& c : cases) {
    BitmapPtr target = makeBitmap(c.target, 16, 2);
    BitmapPtr mask = makeBitmap(c.mask, 8, 1);
    slPutPixel(target.get(), {8, 1}, c.old, kSlPutReplace);
    slPutPixel(mask.get(), {0, 0}, c.value, kSlPutReplace);
    SlBlendState s;
    s.maskMode = c.mode;
    s.alpha = c.alpha;
    if (!c.inside) s.clip = {0, 0, 12, 2};
    ASSERT_EQ(slDrawMask(target.get(), *mask, {8, 1}, &s, nullptr), kSlOk);
    EXPECT_EQ(slBitmapPixel(*target, {8, 1}), c.expected)
        << c.target << " " << c.mask << " " << c.mode << " " << c.alpha;
  }
  // A colour image onto a mask gives the grey level 255 - mean.
  BitmapPtr image = makeBitmap(63, 1, 1);
  slPutPixel(image.get(), {0, 0}, 0x00306090, kSlPutReplace);
  BitmapPtr grey = makeBitmap(7, 1, 1);
  SlBlendState s;
  ASSERT_EQ(slDrawMask(grey.get(), *image, {0, 0}, &s, nullptr), kSlOk);
  EXPECT_EQ(slBitmapPixel(*grey, {0, 0}), 255u - (0x30 + 0x60 + 0x90) / 3);
  // The vertical 1-bit target: white clears, other colours set.
  BitmapPtr vertical = makeBitmap(512, 2, 9);
  BitmapPtr bit = makeBitmap(0, 1, 1);
  bit->pixels[0] = 0x80;
  s.colour = 0x00000000;
  ASSERT_EQ(slDrawMask(vertical.get(), *bit, {1, 8}, &s, nullptr), kSlOk);
  EXPECT_EQ(vertical->pixels[2 + 1], 1);
  s.colour = 0x00ffffff;
  ASSERT_EQ(slDrawMask(vertical.get(), *bit, {1, 8}, &s, nullptr), kSlOk);
  EXPECT_EQ(vertical->pixels[2 + 1], 0);
}

// ---- pixman -----------------------------------------------------------------------------------

struct PixmanCase {
  uint32_t target;
  pixman_format_code_t format;
};

// Per-channel difference in the target's own units.
int32_t channelDifference(uint32_t format, uint32_t a, uint32_t b) {
  int32_t worst = 0;
  if (format == 47) {
    const int32_t shifts[3] = {11, 5, 0}, masks[3] = {31, 63, 31};
    for (int32_t i = 0; i < 3; ++i) {
      worst = std::max(worst, std::abs(int32_t((a >> shifts[i]) & masks[i]) -
                                       int32_t((b >> shifts[i]) & masks[i])));
    }
    return worst;
  }
  for (int32_t s = 0; s < 32; s += 8) {
    if (format == 3135 && s == 24) continue;
    worst = std::max(worst, std::abs(int32_t((a >> s) & 255) - int32_t((b >> s) & 255)));
  }
  return worst;
}

TEST(SlDrawMask, AgreesWithPixmanWithinOne) {
  std::mt19937 rng(31);
  const PixmanCase cases[] = {
      {47, PIXMAN_r5g6b5}, {5183, PIXMAN_a8r8g8b8}, {3135, PIXMAN_x8r8g8b8}};
  for (const PixmanCase& pc : cases) {
    for (uint32_t mf : {0u, 3u, 7u}) {
      for (uint32_t alpha : kAlphas) {
        for (uint32_t colour : kColours) {
          const int32_t w = 32, h = 8;
          BitmapPtr mask = makeBitmap(mf, w, h);
          fillRandom(mask.get(), &rng, 0.8);
          BitmapPtr target = makeBitmap(pc.target, w, h);
          randomTarget(target.get(), &rng, false);
          if (pc.target == 5183) {
            // Valid premultiplied pixels.
            for (int32_t i = 0; i < w * h; ++i) {
              uint32_t v;
              std::memcpy(&v, target->pixels + 4 * i, 4);
              const uint32_t a = v >> 24;
              v = (a << 24) | (slMul255((v >> 16) & 255, a) << 16) |
                  (slMul255((v >> 8) & 255, a) << 8) | slMul255(v & 255, a);
              std::memcpy(target->pixels + 4 * i, &v, 4);
            }
          }
          BitmapPtr ours = copyOf(*target);
          SlColourCache cache;
          SlBlendState s;
          s.colour = colour;
          s.alpha = alpha;
          s.cache = pc.target == 47 ? &cache : nullptr;
          ASSERT_EQ(slDrawMask(ours.get(), *mask, {0, 0}, &s, nullptr), kSlOk);

          // pixman: premultiplied solid colour through an a8 mask of coverage x global alpha.
          std::vector<uint8_t> a8(size_t(w) * h);
          for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
              uint32_t v = slBitmapPixel(*mask, {x, y});
              v = mf == 0 ? (v ? 255 : 0) : mf == 3 ? v * 17 : v;
              a8[size_t(y) * w + x] = uint8_t(slMul255(v, alpha));
            }
          }
          const uint32_t ca = 255 - (colour >> 24);
          auto pre = [ca](uint32_t c) { return uint16_t(slMul255(c, ca) * 257); };
          const pixman_color_t pcolour = {pre((colour >> 16) & 255), pre((colour >> 8) & 255),
                                          pre(colour & 255), uint16_t(ca * 257)};
          pixman_image_t* src = pixman_image_create_solid_fill(&pcolour);
          pixman_image_t* msk =
              pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(a8.data()), w);
          pixman_image_t* dst = pixman_image_create_bits(
              pc.format, w, h, reinterpret_cast<uint32_t*>(target->pixels), target->stride);
          pixman_image_composite32(PIXMAN_OP_OVER, src, msk, dst, 0, 0, 0, 0, 0, 0, w, h);
          pixman_image_unref(src);
          pixman_image_unref(msk);
          pixman_image_unref(dst);
          int32_t worst = 0;
          const int32_t bytes = pc.target == 47 ? 2 : 4;
          for (int32_t i = 0; i < w * h; ++i) {
            uint32_t a = 0, b = 0;
            std::memcpy(&a, ours->pixels + bytes * i, size_t(bytes));
            std::memcpy(&b, target->pixels + bytes * i, size_t(bytes));
            worst = std::max(worst, channelDifference(pc.target, a, b));
          }
          // pixman rounds the premultiplied colour and then its product with the mask: one
          // rounding more than ours for a translucent colour.
          EXPECT_LE(worst, (colour >> 24) == 0 ? 1 : 2)
              << "target " << pc.target << " mask " << mf << " alpha " << alpha << " colour "
              << std::hex << colour;
        }
      }
    }
  }
}

// Straight alpha has no pixman format: compare 1087 with the exact real-valued blend.
TEST(SlDrawMask, StraightAlphaAgreesWithRealArithmetic) {
  std::mt19937 rng(41);
  for (int32_t i = 0; i < 20000; ++i) {
    const uint32_t pixel = rng(), colour = rng() & 0x00ffffff, v = rng() % 256;
    const uint32_t got = ref1087(pixel, v, colour, 255);
    BitmapPtr m = makeBitmap(7, 1, 1), t = makeBitmap(1087, 1, 1);
    m->pixels[0] = uint8_t(v);
    std::memcpy(t->pixels, &pixel, 4);
    SlBlendState s;
    s.colour = colour;
    ASSERT_EQ(slDrawMask(t.get(), *m, {0, 0}, &s, nullptr), kSlOk);
    uint32_t ours;
    std::memcpy(&ours, t->pixels, 4);
    ASSERT_EQ(ours, v == 0 ? pixel : got);
    const double k = v / 255.0, c = (pixel >> 24) / 255.0;
    const double f = k + c * (1 - k);
    if (v == 0) continue;
    ASSERT_LE(std::abs(int32_t(ours >> 24) - int32_t(std::lround(f * 255))), 1)
        << std::hex << pixel;
    // The channels pass through an 8-bit premultiplied value, so their error grows as the
    // result alpha shrinks: the roundings of the value and of the alpha, each worth up to
    // 256 / alpha, plus one.
    const double allowed = 2 + 512.0 / (f * 255);
    for (int32_t sh = 0; sh < 24; sh += 8) {
      const double want = (((colour >> sh) & 255) * k + ((pixel >> sh) & 255) * c * (1 - k)) / f;
      ASSERT_LE(std::abs(double((ours >> sh) & 255) - want), allowed)
          << std::hex << pixel << " " << colour << " " << v;
    }
  }
}

}  // namespace
