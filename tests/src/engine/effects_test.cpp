// The standard glyph effects: their parameters by size, every code on DejaVu Sans 'o' at 22 px
// against images computed here directly from the effect definitions (halo discs, stamps,
// compositing in floating point, screen), the glow kernel against supersampled disc coverage,
// the kernel cache, glyph placement after replacement, sub-pixel glyphs, joining-script margins,
// synthetic bold, colour glyphs left alone, oversized glows kept plain, memory and size
// failures leaving the glyph as it was, the glow layer hook and staircase smoothing.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlContext.h"
#include "src/engine/SlGlyphEffect.h"
#include "src/engine/SlTextEngine.h"
#include "src/fonts/SlFontFace.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlGlyphImage.h"
#include "src/unicode/SlUnicode.h"
#include "tests/src/engine/EngineTestUtil.h"

namespace {

constexpr SlFixed kSize22 = 22 << 16;

// The screen's division by 255 as the effects define it.
uint32_t div255(uint32_t x) { return (x + (x >> 8) + 127) >> 8; }

// 8-bit image as plain vectors, for expectations.
struct Image {
  int32_t w = 0, h = 0;
  std::vector<double> v;  // coverage 0..255 (or alpha)
  std::vector<double> r, g, b;
  double at(int32_t x, int32_t y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[y * w + x];
  }
};

struct OGlyph {
  SlBitmap* bitmap;
  SlGlyphMetrics metrics;
};

// DejaVu Sans 'o' at 22 px, 8-bit coverage, placed y down.
OGlyph renderO() {
  FT_Library lib;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, 22);
  EXPECT_EQ(FT_Load_Char(face, 'o', FT_LOAD_RENDER), 0);
  const FT_Bitmap& fb = face->glyph->bitmap;
  SlResult error;
  SlBitmap* b = slCreateBitmap(&error, kSlFormatMask8, static_cast<int32_t>(fb.width),
                               static_cast<int32_t>(fb.rows), 0, nullptr);
  for (uint32_t y = 0; y < fb.rows; ++y)
    std::memcpy(b->pixels + y * b->stride, fb.buffer + y * fb.pitch, fb.width);
  OGlyph o = {b,
              {face->glyph->bitmap_left, -face->glyph->bitmap_top,
               static_cast<SlFixed>(face->glyph->advance.x << 10), b->width, b->height}};
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return o;
}

Image imageOf(const SlBitmap& b) {
  Image im;
  im.w = b.width;
  im.h = b.height;
  im.v.resize(static_cast<size_t>(im.w) * im.h);
  const bool colour = b.format == kSlFormatColour32;
  if (colour) im.r = im.g = im.b = im.v;
  for (int32_t y = 0; y < im.h; ++y)
    for (int32_t x = 0; x < im.w; ++x) {
      const uint8_t* p = b.pixels + y * b.stride;
      if (colour) {
        im.v[y * im.w + x] = 255 - p[x * 4];
        im.r[y * im.w + x] = p[x * 4 + 1];
        im.g[y * im.w + x] = p[x * 4 + 2];
        im.b[y * im.w + x] = p[x * 4 + 3];
      } else {
        im.v[y * im.w + x] = p[x];
      }
    }
  return im;
}

// The halo: the glyph's mask at every offset (l + j, r + i) of the disc but its centre.
Image haloOf(const Image& m, int32_t r, int32_t l, int32_t extraW) {
  Image out;
  out.w = m.w + extraW;
  out.h = m.h + 2 * r;
  out.v.assign(static_cast<size_t>(out.w) * out.h, 0);
  for (int32_t y = 0; y < out.h; ++y)
    for (int32_t x = 0; x < out.w; ++x)
      for (int32_t i = -r; i <= r; ++i)
        for (int32_t j = -r; j <= r; ++j)
          if ((i || j) && i * i + j * j <= r * r)
            out.v[y * out.w + x] = std::max(out.v[y * out.w + x], m.at(x - l - j, y - r - i));
  return out;
}

// Straight-alpha "over" of a colour with coverage into an ARGB expectation.
void over(Image* im, int32_t x, int32_t y, double cover, uint32_t argb) {
  const double sa = cover / 255.0 * (argb >> 24) / 255.0;
  const size_t i = static_cast<size_t>(y) * im->w + x;
  const double da = im->v[i] / 255.0;
  const double oa = sa + da * (1 - sa);
  auto mix = [&](double d, double s) { return oa == 0 ? d : (s * sa + d * da * (1 - sa)) / oa; };
  im->r[i] = mix(im->r[i], (argb >> 16) & 0xff);
  im->g[i] = mix(im->g[i], (argb >> 8) & 0xff);
  im->b[i] = mix(im->b[i], argb & 0xff);
  im->v[i] = oa * 255;
}

// Largest difference over coverage (or alpha) and, where both have some alpha, colour.
double maxDiff(const Image& a, const Image& b) {
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  if (a.w != b.w || a.h != b.h) return 1e9;
  double worst = 0;
  for (size_t i = 0; i < a.v.size(); ++i) {
    worst = std::max(worst, std::abs(a.v[i] - b.v[i]));
    if (!a.r.empty() && !b.r.empty() && a.v[i] > 8 && b.v[i] > 8) {
      worst = std::max(
          {worst, std::abs(a.r[i] - b.r[i]), std::abs(a.g[i] - b.g[i]), std::abs(a.b[i] - b.b[i])});
    }
  }
  return worst;
}

// A glyph over a copy of `o`'s bitmap.
SlBitmapGlyph* glyphOf(const OGlyph& o, SlFontFace* face = nullptr) {
  SlResult error;
  SlBitmap* copy = slCreateBitmap(&error, o.bitmap->format, o.bitmap->width, o.bitmap->height,
                                  o.bitmap->stride, o.bitmap->pixels);
  auto* g = new SlBitmapGlyph(&error, face, o.metrics, nullptr, 0, copy);
  g->code = 'o';
  return g;
}

class Effects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { o_ = renderO(); }
  static void TearDownTestSuite() { slDestroyBitmap(o_.bitmap); }
  static OGlyph o_;
  SlGlowKernel kernels_;
};
OGlyph Effects::o_;

TEST(EffectParameters, FollowThePixelSize) {
  struct Case {
    SlFixed size;
    int32_t halo, engrave, bold;
  } cases[] = {
      {1 << 16, 1, 2, 1},  {10 << 16, 1, 2, 1}, {22 << 16, 1, 2, 1},  {33 << 16, 2, 2, 2},
      {44 << 16, 2, 3, 3}, {64 << 16, 3, 4, 4}, {110 << 16, 5, 7, 7}, {0, 1, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slHaloRadius(c.size), c.halo) << c.size;
    EXPECT_EQ(slEngraveDepth(c.size), c.engrave) << c.size;
    EXPECT_EQ(slBoldWidth(c.size), c.bold) << c.size;
  }
  struct Glow {
    uint32_t code;
    int32_t k;
  } glows[] = {{0x900, 0},  {0xa00, 1},  {0xb00, 2},  {0x1100, 8}, {0x1200, 1},
               {0x1300, 2}, {0x1900, 8}, {0x1a00, 0}, {0x100, 0}};
  for (const Glow& g : glows) EXPECT_EQ(slGlowStrength(g.code), g.k) << std::hex << g.code;
  EXPECT_EQ(slGlowRadius(kSize22, 8), 6);  // round(22 * 8 / 32)
  EXPECT_EQ(slGlowRadius(kSize22, 1), 1);  // 0.6875 rounds to 1
  EXPECT_EQ(slGlowRadius(401 << 16, 8), 100);
  EXPECT_EQ(slGlowRadius(402 << 16, 8), 101);
}

// Coverage of each kernel pixel by the disc of radius r + 1/2, sampled 16 x 16, times the
// fall-off and intensity.
TEST(GlowKernel, MatchesSupersampledDiscWithFallOff) {
  SlGlowKernel kernels;
  for (int32_t intensity : {255, 128}) {
    for (int32_t r : {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 22, 37, 64, 100}) {
      SlResult error;
      const uint8_t* k = kernels.get(&error, r, intensity);
      ASSERT_NE(k, nullptr);
      const int32_t side = 2 * r + 1;
      const double R = r + 0.5;
      double worst = 0;
      for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
          int32_t inside = 0;
          for (int32_t sy = 0; sy < 16; ++sy)
            for (int32_t sx = 0; sx < 16; ++sx) {
              const double px = x + (sx + 0.5) / 16 - R, py = y + (sy + 0.5) / 16 - R;
              inside += px * px + py * py <= R * R;
            }
          const double d = std::hypot(x - r, y - r);
          double want = inside / 256.0 * 255 * std::max(0.0, r + 1 - d) / r;
          if (intensity < 255) want *= intensity / 255.0;
          want = std::min(255.0, std::round(want));
          worst = std::max(worst, std::abs(k[y * side + x] - want));
        }
      EXPECT_LE(worst, 1.0) << "radius " << r << " intensity " << intensity;
    }
  }
}

TEST(GlowKernel, IsSymmetricCachedAndRangeChecked) {
  SlGlowKernel kernels;
  SlResult error;
  const uint8_t* a = kernels.get(&error, 6, 255);
  ASSERT_NE(a, nullptr);
  const int32_t side = 13;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      EXPECT_EQ(a[y * side + x], a[x * side + y]);
      EXPECT_EQ(a[y * side + x], a[(side - 1 - y) * side + (side - 1 - x)]);
    }
  EXPECT_EQ(a[0], 0);                         // the corners lie outside the disc
  EXPECT_EQ(kernels.get(&error, 6, 255), a);  // reused
  std::vector<uint8_t> full(a, a + side * side);
  const uint8_t* half = kernels.get(&error, 6, 100);
  ASSERT_NE(half, nullptr);
  EXPECT_LT(half[6 * side + 6], full[6 * side + 6]);
  EXPECT_EQ(kernels.radius(), 6);
  for (int32_t bad : {0, -1, 101}) {
    EXPECT_EQ(kernels.get(&error, bad, 255), nullptr);
    EXPECT_EQ(error, kSlErrUnsupported);
  }
}

// A face that only carries the two colours of its instance.
class ColourFace : public SlFontFace {
 public:
  ColourFace(SlTextEngine* engine, uint32_t first, uint32_t second) : SlFontFace(engine) {
    description_.instance.colour = first;
    description_.instance.backgroundColour = second;
  }
  SlResult prepareInstance(SlTextEngine*) override { return kSlOk; }
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine*, int32_t, uint32_t) override {
    *error = kSlErrNotFound;
    return nullptr;
  }
  int32_t hasGlyph(int32_t) override { return 0; }
  void purge() override {}
};

// The halo codes: size of the new bitmap, placement, and pixels.
TEST_F(Effects, HaloCodesOnO) {
  const Image m = imageOf(*o_.bitmap);
  const int32_t r = slHaloRadius(kSize22);
  ASSERT_EQ(r, 1);
  const Image halo = haloOf(m, r, r, 2 * r);
  struct Case {
    uint32_t code;
    int32_t dx, dy;  // where the image moves beyond the halo's margins
  } cases[] = {{0x100, 0, 0}, {0x200, 0, 0}, {0x300, 0, 0}, {0x400, -r, -r}, {0x500, r, r}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SlBitmapGlyph* g = glyphOf(o_);
    uint32_t applied = 0;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, c.code, &applied), kSlOk);
    EXPECT_EQ(applied, c.code);
    ASSERT_NE(g->bitmap, nullptr);
    EXPECT_EQ(g->metrics.width, m.w + 2 * r);
    EXPECT_EQ(g->metrics.height, m.h + 2 * r);
    EXPECT_EQ(g->metrics.left, o_.metrics.left - r + c.dx);
    EXPECT_EQ(g->metrics.top, o_.metrics.top - r + c.dy);
    EXPECT_EQ(g->metrics.advance, o_.metrics.advance);
    Image want = halo;
    if (c.code == 0x100) {
      EXPECT_EQ(g->bitmap->format, kSlFormatMask8);
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x)
          if (m.at(x, y) != 0) want.v[(y + r) * want.w + x + r] = 0;
    } else if (c.code >= 0x400) {
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) {
          double& p = want.v[(y + r) * want.w + x + r];
          p = std::max(p, m.at(x, y));
        }
    } else {
      EXPECT_EQ(g->bitmap->format, kSlFormatColour32);
      const uint32_t haloColour = 0xffaaaaaa, fill = 0xff000000;  // grey; no face: black
      want.r = want.g = want.b = want.v;
      for (size_t i = 0; i < want.v.size(); ++i) {
        want.r[i] = (haloColour >> 16) & 0xff;
        want.g[i] = (haloColour >> 8) & 0xff;
        want.b[i] = haloColour & 0xff;
      }
      if (c.code == 0x300) std::fill(want.r.begin(), want.r.end(), 0);
      if (c.code == 0x300) std::fill(want.g.begin(), want.g.end(), 0);
      if (c.code == 0x300) std::fill(want.b.begin(), want.b.end(), 0);
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) over(&want, x + r, y + r, m.at(x, y), fill);
    }
    EXPECT_LE(maxDiff(imageOf(*g->bitmap), want), 1.0);
    delete g;
  }
}

// The style's colours: a half-transparent red halo (its coverage scaling the colour's opacity)
// under an opaque blue glyph; engrave and emboss stamp the two colours.
TEST_F(Effects, StyleColoursOnO) {
  SlTextEngine engine;
  ColourFace face(&engine, 0x80ff0000u, 0x000000ffu);  // internal form: half-transparent red, blue
  const uint32_t red = 0x7fff0000u, blue = 0xff0000ffu;  // straight ARGB
  const Image m = imageOf(*o_.bitmap);
  const int32_t r = slHaloRadius(kSize22);
  {
    SlBitmapGlyph* g = glyphOf(o_, &face);
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, 0x300, &applied), kSlOk);
    Image want = haloOf(m, r, r, 2 * r);
    want.r.assign(want.v.size(), 0xff);
    want.g.assign(want.v.size(), 0);
    want.b.assign(want.v.size(), 0);
    for (double& v : want.v) v = v * (red >> 24) / 255;
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) over(&want, x + r, y + r, m.at(x, y), blue);
    EXPECT_LE(maxDiff(imageOf(*g->bitmap), want), 1.0);
    delete g;
  }
  const int32_t c = slEngraveDepth(kSize22);
  for (uint32_t code : {0x700u, 0x900u}) {
    SlBitmapGlyph* g = glyphOf(o_, &face);
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, code, &applied), kSlOk);
    Image want;
    want.w = m.w + c;
    want.h = m.h + c;
    want.v.assign(want.w * want.h, 0);
    want.r = want.g = want.b = want.v;
    const int32_t at[2][3][2] = {{{0, c}, {c - 1, 1}, {c, 0}}, {{c, c}, {1, 1}, {0, 0}}};
    const uint32_t colours[3] = {blue, 0xffffffffu, red};
    for (int32_t s = 0; s < 3; ++s)
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) {
          const int32_t* o = at[code == 0x700 ? 0 : 1][s];
          if (m.at(x, y) > 0) over(&want, x + o[0], y + o[1], m.at(x, y), colours[s]);
        }
    // Three rounded compositing steps; colours of faint pixels carry the most rounding.
    EXPECT_LE(maxDiff(imageOf(*g->bitmap), want), 3.0) << code;
    delete g;
  }
}

TEST_F(Effects, OutlineOnlyIsTransparentWhereTheGlyphIsOpaque) {
  SlBitmapGlyph* g = glyphOf(o_);
  uint32_t applied;
  ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, 0x100, &applied), kSlOk);
  const Image m = imageOf(*o_.bitmap), out = imageOf(*g->bitmap);
  int32_t opaque = 0, outline = 0;
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x)
      if (m.at(x, y) == 255) {
        ++opaque;
        EXPECT_EQ(out.at(x + 1, y + 1), 0);
      }
  for (double v : out.v) outline += v > 0;
  EXPECT_GT(opaque, 20);
  EXPECT_GT(outline, 40);
  delete g;
}

// Engrave and emboss: three stamps of the mask in the table's colours, composited in order.
TEST_F(Effects, EngraveAndEmbossOnO) {
  const Image m = imageOf(*o_.bitmap);
  const int32_t c = slEngraveDepth(kSize22);
  struct Stamp {
    int32_t x, y;
    uint32_t colour;
  };
  const uint32_t grey = 0xff555555, white = 0xffffffff, black = 0xff000000;
  struct Case {
    uint32_t code;
    bool colour;
    Stamp stamps[3];
  } cases[] = {
      {0x600, false, {{0, c, grey}, {c - 1, 1, white}, {c, 0, black}}},
      {0x700, true, {{0, c, black}, {c - 1, 1, white}, {c, 0, black}}},
      {0x800, false, {{c, c, grey}, {1, 1, white}, {0, 0, black}}},
      {0x900, true, {{c, c, black}, {1, 1, white}, {0, 0, black}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    SlBitmapGlyph* g = glyphOf(o_);
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, k.code, &applied), kSlOk);
    EXPECT_EQ(applied, k.code);
    EXPECT_EQ(g->bitmap->format, k.colour ? kSlFormatColour32 : kSlFormatMask8);
    EXPECT_EQ(g->metrics.width, m.w + c);
    EXPECT_EQ(g->metrics.height, m.h + c);
    EXPECT_EQ(g->metrics.left, o_.metrics.left);
    EXPECT_EQ(g->metrics.top, o_.metrics.top - c / 2);
    Image want;
    want.w = m.w + c;
    want.h = m.h + c;
    want.v.assign(want.w * want.h, 0);
    want.r = want.g = want.b = want.v;
    for (const Stamp& s : k.stamps)
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) {
          const double cover = m.at(x, y);
          if (cover == 0) continue;
          if (k.colour) {
            over(&want, x + s.x, y + s.y, cover, s.colour);
          } else {
            double& p = want.v[(y + s.y) * want.w + x + s.x];
            p = p + ((s.colour & 0xff) - p) * cover / 255;
          }
        }
    if (!k.colour) want.r.clear();
    EXPECT_LE(maxDiff(imageOf(*g->bitmap), want), 2.0);
    delete g;
  }
}

// Glow: the glyph, then every covered pixel screening the kernel around it.
TEST_F(Effects, GlowCodesOnO) {
  const Image m = imageOf(*o_.bitmap);
  for (uint32_t code : {0xa00u, 0xd00u, 0x1100u, 0x1200u, 0x1900u}) {
    SCOPED_TRACE(code);
    const int32_t k = slGlowStrength(code), r = slGlowRadius(kSize22, k);
    const int32_t margin = code >= 0x1200 ? std::max(2, r >> 2) : 0;
    if (code == 0x1900) {
      EXPECT_EQ(r, 6);
      EXPECT_EQ(margin, 2);
    }
    SlResult error;
    SlGlowKernel reference;
    const uint8_t* kernel = reference.get(&error, r, 255);
    ASSERT_NE(kernel, nullptr);
    Image want;
    want.w = m.w + 2 * r + 2 * margin;
    want.h = m.h + 2 * r + 2 * margin;
    want.v.assign(want.w * want.h, 0);
    const int32_t gx = r + margin, gy = r + margin;
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) want.v[(y + gy) * want.w + x + gx] = m.at(x, y);
    const int32_t side = 2 * r + 1, divisor = std::max(1, r * r / 2);
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        if (m.at(x, y) == 0) continue;
        const double weight = std::min(255.0, 2 * m.at(x, y));
        for (int32_t ky = 0; ky < side; ++ky)
          for (int32_t kx = 0; kx < side; ++kx) {
            const uint32_t v = div255(kernel[ky * side + kx] * static_cast<uint32_t>(weight)) /
                               static_cast<uint32_t>(divisor);
            double& p = want.v[(y + gy + ky - r) * want.w + x + gx + kx - r];
            p = 255 - div255((255 - static_cast<uint32_t>(p)) * (255 - v));
          }
      }
    SlBitmapGlyph* g = glyphOf(o_);
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, code, &applied), kSlOk);
    EXPECT_EQ(applied, code);
    EXPECT_EQ(g->metrics.left, o_.metrics.left - r - margin);
    EXPECT_EQ(g->metrics.top, o_.metrics.top - r - margin);
    EXPECT_EQ(kernels_.radius(), r);
    EXPECT_EQ(maxDiff(imageOf(*g->bitmap), want), 0.0);
    delete g;
  }
}

TEST_F(Effects, GlowTooWideKeepsTheGlyphPlain) {
  // k = 8 at 402 px: r = 101, past what a kernel may be; the glyph stays, the code counts done.
  SlBitmapGlyph* g = glyphOf(o_);
  const SlBitmap* before = g->bitmap;
  uint32_t applied = 0;
  EXPECT_EQ(slApplyStandardEffect(&kernels_, 402 << 16, g, 0x1100, &applied), kSlOk);
  EXPECT_EQ(applied, 0x1100u);
  EXPECT_EQ(g->bitmap, before);
  EXPECT_EQ(g->metrics.width, o_.metrics.width);
  // With bold the bold still happens.
  EXPECT_EQ(slApplyStandardEffect(&kernels_, 402 << 16, g, 0x1180, &applied), kSlOk);
  EXPECT_EQ(applied, 0x1180u);
  EXPECT_EQ(g->metrics.width, o_.metrics.width + slBoldWidth(402 << 16));
  delete g;
}

TEST_F(Effects, SyntheticBoldSmearsRight) {
  const Image m = imageOf(*o_.bitmap);
  for (uint32_t wanted : {0x80u, 0x180u}) {
    SCOPED_TRACE(wanted);
    SlBitmapGlyph* g = glyphOf(o_);
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, wanted | 0xc000, &applied), kSlOk);
    EXPECT_EQ(applied, (wanted | 0xc000) & 0x3fff);
    const int32_t n = slBoldWidth(kSize22), r = wanted == 0x180 ? slHaloRadius(kSize22) : 0;
    EXPECT_EQ(g->metrics.width, m.w + 2 * r + n);
    // The advance grows by all the width the effects added.
    EXPECT_EQ(g->metrics.advance, o_.metrics.advance + (n + 2 * r) * 65536);
    if (wanted == 0x80) {
      const Image out = imageOf(*g->bitmap);
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
          double want = 0;
          for (int32_t s = 0; s <= n; ++s) want = std::max(want, m.at(x - s, y));
          EXPECT_EQ(out.at(x, y), want) << x << "," << y;
        }
      EXPECT_EQ(g->metrics.left, o_.metrics.left);
    }
    delete g;
  }
}

TEST_F(Effects, NothingHappensWithoutATargetColourOrKnownCode) {
  uint32_t applied = 7;
  // A rectangle glyph has no effect target.
  SlResult error;
  SlRectGlyph rect(&error, nullptr, o_.metrics, nullptr, 0);
  EXPECT_EQ(slApplyStandardEffect(&kernels_, kSize22, &rect, 0x100, &applied), kSlOk);
  EXPECT_EQ(applied, 0u);
  // A colour glyph is left untouched by every code.
  SlBitmap* colour = slCreateBitmap(&error, kSlFormatColour32, 6, 5, 0, nullptr);
  SlBitmapGlyph cg(&error, nullptr, {0, -5, 7 << 16, 6, 5}, nullptr, 0, colour);
  std::vector<uint8_t> pixels(colour->pixels, colour->pixels + colour->stride * 5);
  for (uint32_t code = 0; code <= 0x1a00; code += 0x100) {
    for (uint32_t bold : {0u, 0x80u}) {
      EXPECT_EQ(slApplyStandardEffect(&kernels_, kSize22, &cg, code | bold, &applied), kSlOk);
      EXPECT_EQ(applied, 0u);
      EXPECT_EQ(cg.bitmap, colour);
      EXPECT_EQ(cg.metrics.width, 6);
    }
  }
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), colour->pixels));
  // Unknown codes without bold do nothing.
  SlBitmapGlyph* g = glyphOf(o_);
  const SlBitmap* before = g->bitmap;
  for (uint32_t code : {0x0u, 0x1a00u, 0x3f00u}) {
    EXPECT_EQ(slApplyStandardEffect(&kernels_, kSize22, g, code, &applied), kSlOk);
    EXPECT_EQ(applied, 0u);
    EXPECT_EQ(g->bitmap, before);
  }
  delete g;
}

// Joining scripts: a letter that joins to the next has no halo on its right; a combining mark
// has no left margin (or its overhang to the left).
TEST(EffectMargins, JoiningScriptsKeepTheirJoinsFree) {
  struct Case {
    int32_t flags, left, width;
    int32_t margin, extra;
  } cases[] = {
      {0, 1, 4, 2, 4},  {1, -3, 4, 2, 4},  // not a mark, not joining: r both sides
      {5, 1, 4, 2, 2},                     // joins the next one: only l
      {3, 1, 4, 0, 2},  {3, -3, 4, 3, 5},  // a mark: no margin, or its overhang below the width
      {3, -4, 4, 0, 2}, {3, -9, 4, 0, 2}, {7, -3, 4, 3, 3}, {7, 0, 4, 0, 0},  // both
  };
  for (const Case& c : cases) {
    int32_t margin, extra;
    slHaloMargins(2, c.flags, c.left, c.width, &margin, &extra);
    EXPECT_EQ(margin, c.margin) << c.flags << " " << c.left;
    EXPECT_EQ(extra, c.extra) << c.flags << " " << c.left;
  }
  // Through the handler: a mark (flag 2) of the shaped scripts hanging 3 pixels left at 44 px (r =
  // 2).
  int32_t mark = 0;
  for (int32_t ch = 0x0600; ch < 0x0a80 && mark == 0; ++ch)
    if ((slScriptShapingFlags(ch, 0) & 6) == 2) mark = ch;
  ASSERT_NE(mark, 0);
  SlGlowKernel kernels;
  for (int32_t code : {int32_t{'A'}, mark}) {
    SlResult error;
    SlBitmap* b = slCreateBitmap(&error, kSlFormatMask8, 4, 4, 0, nullptr);
    slFillBitmap(b, 255);
    SlBitmapGlyph g(&error, nullptr, {-3, -4, 5 << 16, 4, 4}, nullptr, 0, b);
    g.code = code;
    uint32_t applied;
    ASSERT_EQ(slApplyStandardEffect(&kernels, 44 << 16, &g, 0x100, &applied), kSlOk);
    EXPECT_EQ(g.metrics.width, code == 'A' ? 8 : 9);
    EXPECT_EQ(g.metrics.left, code == 'A' ? -5 : -6);
  }
}

TEST(EffectFormats, SubPixelAndOneBitGlyphs) {
  SlGlowKernel kernels;
  SlResult error;
  // A sub-pixel glyph of 2 pixels (6 samples): the halo works on samples and comes back as
  // sub-pixel rows, l + r pixels wider.
  SlBitmap* sp = slCreateBitmap(&error, kSlFormatMask1, 6, 3, 0, nullptr);
  for (int32_t x = 0; x < 6; ++x) slPutPixel(sp, {x, 1}, 1, kSlPutReplace);
  slBitmapToTriplets(sp);
  SlBitmapGlyph g(&error, nullptr, {0, -3, 3 << 16, 2, 3}, nullptr, 0, sp);
  uint32_t applied;
  ASSERT_EQ(slApplyStandardEffect(&kernels, kSize22, &g, 0x400, &applied), kSlOk);
  EXPECT_EQ(g.bitmap->format, kSlFormatTriplets);
  EXPECT_EQ(g.bitmap->width, 4);
  EXPECT_EQ(g.bitmap->height, 5);
  SlBitmap view = *g.bitmap;
  slBitmapFromTriplets(&view);
  // Row 2 holds the glyph (samples 3..8) and its halo 3 samples either side.
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(slBitmapPixel(view, {x, 2}), 1u) << x;
  EXPECT_EQ(slBitmapPixel(view, {0, 0}), 0u);
  // Coloured codes on a sub-pixel glyph give a colour glyph of whole pixels.
  SlBitmap* sc = slCreateBitmap(&error, kSlFormatMask1, 6, 3, 0, nullptr);
  for (int32_t x = 0; x < 6; ++x) slPutPixel(sc, {x, 1}, 1, kSlPutReplace);
  slBitmapToTriplets(sc);
  SlBitmapGlyph cg(&error, nullptr, {0, -3, 3 << 16, 2, 3}, nullptr, 0, sc);
  ASSERT_EQ(slApplyStandardEffect(&kernels, kSize22, &cg, 0x200, &applied), kSlOk);
  EXPECT_EQ(cg.bitmap->format, kSlFormatColour32);
  EXPECT_EQ(cg.bitmap->width, 4);
  EXPECT_EQ(cg.bitmap->pixels[2 * cg.bitmap->stride + 1 * 4], 0);  // the glyph, opaque black
  EXPECT_EQ(cg.bitmap->pixels[2 * cg.bitmap->stride + 1 * 4 + 1], 0);
  // A 1-bit glyph keeps 1 bit for the outline only, and becomes 8-bit otherwise.
  for (uint32_t code : {0x100u, 0x500u}) {
    SlBitmap* one = slCreateBitmap(&error, kSlFormatMask1, 3, 3, 0, nullptr);
    slFillBitmap(one, 1);
    SlBitmapGlyph o(&error, nullptr, {0, -3, 4 << 16, 3, 3}, nullptr, 0, one);
    ASSERT_EQ(slApplyStandardEffect(&kernels, kSize22, &o, code, &applied), kSlOk);
    EXPECT_EQ(o.bitmap->format, code == 0x100 ? kSlFormatMask1 : kSlFormatMask8);
    EXPECT_EQ(slBitmapPixel(*o.bitmap, {2, 2}), code == 0x100 ? 0u : 255u);
    EXPECT_EQ(slBitmapPixel(*o.bitmap, {0, 2}), code == 0x100 ? 1u : 255u);
  }
}

// Fails every allocation after the first `allowed`.
class CountingAllocator : public SlAllocator {
 public:
  explicit CountingAllocator(int allowed) : allowed_(allowed) {}
  void* allocate(size_t size) override { return allowed_-- > 0 ? heap_.allocate(size) : nullptr; }
  void free(void* block) override { heap_.free(block); }

 private:
  int allowed_;
  SlHeapAllocator heap_;
};

TEST_F(Effects, FailuresLeaveTheGlyphAsItWas) {
  for (uint32_t code : {0x100u, 0x300u, 0x780u, 0x1900u, 0x80u}) {
    int32_t succeeded = 0;
    for (int allowed = 0; allowed < 8 && succeeded == 0; ++allowed) {
      // Blocks remember the allocator that made them: it outlives them.
      CountingAllocator failing(allowed);
      SlGlowKernel kernels;
      SlBitmapGlyph* g = glyphOf(o_);
      const SlBitmap* before = g->bitmap;
      SlAllocator* previous = slSetAllocator(&failing);
      uint32_t applied = 0;
      const SlResult r = slApplyStandardEffect(&kernels, kSize22, g, code, &applied);
      slSetAllocator(previous);
      if (r == kSlOk) {
        ++succeeded;
        EXPECT_NE(g->bitmap, before);
      } else {
        EXPECT_EQ(r, kSlErrNoMemory) << code << " " << allowed;
        EXPECT_EQ(g->bitmap, before);
        EXPECT_EQ(g->metrics.width, o_.metrics.width);
        EXPECT_EQ(g->metrics.left, o_.metrics.left);
      }
      delete g;
    }
    EXPECT_EQ(succeeded, 1) << code;
  }
  // A glyph record whose effect bitmap could not be addressed gives 1 before anything is
  // allocated for it.
  SlResult error;
  SlBitmap* small = slCreateBitmap(&error, kSlFormatMask8, 4, 2, 0, nullptr);
  SlBitmapGlyph g(&error, nullptr, {0, -2, 4 << 16, 4, 2}, nullptr, 0, small);
  const int32_t width = small->width;
  small->width = 0x7ffffff0;  // a record claiming rows far wider than the library can hold
  small->height = 2;
  uint32_t applied;
  CountingAllocator none(0);
  SlAllocator* previous = slSetAllocator(&none);
  for (uint32_t code : {0x100u, 0x600u, 0x1900u}) {
    EXPECT_EQ(slApplyStandardEffect(&kernels_, kSize22, &g, code, &applied), kSlErrNoMemory);
    EXPECT_EQ(g.bitmap, small);
  }
  slSetAllocator(previous);
  small->width = width;
}

TEST(GlowLayer, MakesAMaskOrColourLayerAroundTheMask) {
  SlResult error;
  SlBitmap* mask = slCreateBitmap(&error, kSlFormatMask8, 5, 5, 0, nullptr);
  slPutPixel(mask, {2, 2}, 255, kSlPutReplace);
  SlBitmap* layer = nullptr;
  SlPoint offset = {0, 0};
  ASSERT_EQ(slGlowLayer(*mask, 0, 3 << 16, &layer, &offset), kSlOk);
  EXPECT_EQ(layer->format, kSlFormatMask8);
  EXPECT_EQ(layer->width, 11);
  EXPECT_EQ(layer->height, 11);
  EXPECT_EQ(offset.x, -3);
  EXPECT_EQ(offset.y, -3);
  const uint32_t centre = slBitmapPixel(*layer, {5, 5});
  EXPECT_GT(centre, 0u);
  EXPECT_EQ(slBitmapPixel(*layer, {5, 5 - 3}), slBitmapPixel(*layer, {5 + 3, 5}));
  EXPECT_EQ(slBitmapPixel(*layer, {0, 0}), 0u);
  slDestroyBitmap(layer);
  // Half-transparent red (internal form): an ARGB layer in red, fainter.
  ASSERT_EQ(slGlowLayer(*mask, 0x80ff0000, 3 << 16, &layer, &offset), kSlOk);
  EXPECT_EQ(layer->format, kSlFormatColour32);
  const uint8_t* p = layer->pixels + 5 * layer->stride + 5 * 4;
  EXPECT_LT(255 - p[0], static_cast<int32_t>(centre));
  EXPECT_EQ(p[1], 0xff);
  EXPECT_EQ(p[2], 0);
  slDestroyBitmap(layer);
  EXPECT_EQ(slGlowLayer(*mask, 0, 101 << 16, &layer, &offset), kSlErrUnsupported);
  EXPECT_EQ(layer, nullptr);
  slDestroyBitmap(mask);
}

// Bits of a 1-bit bitmap as strings of '#' and '.'.
std::vector<std::string> rowsOf(const SlBitmap& b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.height; ++y) {
    std::string s;
    for (int32_t x = 0; x < b.width; ++x) s += slBitmapPixel(b, {x, y}) ? '#' : '.';
    rows.push_back(s);
  }
  return rows;
}

SlBitmap* bitsOf(const std::vector<std::string>& rows) {
  SlResult error;
  SlBitmap* b = slCreateBitmap(&error, kSlFormatMask1, static_cast<int32_t>(rows[0].size()),
                               static_cast<int32_t>(rows.size()), 0, nullptr);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') slPutPixel(b, {int32_t(x), int32_t(y)}, 1, kSlPutReplace);
  return b;
}

std::vector<std::string> mirrored(std::vector<std::string> rows, bool lr, bool tb) {
  if (lr)
    for (auto& r : rows) {
      std::reverse(r.begin(), r.end());
    }
  if (tb) std::reverse(rows.begin(), rows.end());
  return rows;
}

TEST(Staircase, FillsStepsInEveryOrientationAndLeavesOthersAlone) {
  // A one-pixel diagonal step gains pixels only at its inner corners, the same way in all four
  // orientations; blank and full bitmaps stay as they are.
  const std::vector<std::string> step = {"..##", ".#..", "##..", "#..."};
  SlBitmap* b = bitsOf(step);
  ASSERT_EQ(slSmoothStaircase(b), kSlOk);
  const auto smoothed = rowsOf(*b);
  slDestroyBitmap(b);
  EXPECT_EQ(smoothed[1][2], '#');  // the first template's target
  for (size_t y = 0; y < step.size(); ++y) {
    for (size_t x = 0; x < 4; ++x) {
      if (step[y][x] == '#') {
        EXPECT_EQ(smoothed[y][x], '#');
      }
    }
  }
  for (int flip = 1; flip < 4; ++flip) {
    SlBitmap* m = bitsOf(mirrored(step, flip & 1, flip & 2));
    ASSERT_EQ(slSmoothStaircase(m), kSlOk);
    EXPECT_EQ(rowsOf(*m), mirrored(smoothed, flip & 1, flip & 2)) << flip;
    slDestroyBitmap(m);
  }
  for (const char* fill : {"....", "####"}) {
    SlBitmap* same = bitsOf({fill, fill, fill, fill});
    ASSERT_EQ(slSmoothStaircase(same), kSlOk);
    EXPECT_EQ(rowsOf(*same), std::vector<std::string>(4, fill));
    slDestroyBitmap(same);
  }
  // Wider than 32 pixels, or not 1-bit: untouched.
  std::vector<std::string> wideRows = step;
  for (auto& r : wideRows) r += std::string(29, '.');
  SlBitmap* wide = bitsOf(wideRows);
  EXPECT_EQ(slSmoothStaircase(wide), kSlOk);
  EXPECT_EQ(rowsOf(*wide), wideRows);
  slDestroyBitmap(wide);
  SlResult error;
  SlBitmap* grey = slCreateBitmap(&error, kSlFormatMask8, 4, 4, 0, nullptr);
  slPutPixel(grey, {0, 3}, 255, kSlPutReplace);
  slPutPixel(grey, {1, 2}, 255, kSlPutReplace);
  EXPECT_EQ(slSmoothStaircase(grey), kSlOk);
  EXPECT_EQ(slBitmapPixel(*grey, {1, 3}), 0u);
  slDestroyBitmap(grey);
}

}  // namespace

namespace {

// The engine installs the standard handler as its only one, keeps the glow kernel between
// glyphs, and makes the glow layers of layered glyphs through the same effects.
TEST(EngineEffects, TheStandardHandlerIsTheOnlyEntry) {
  SlResult error = -1;
  SlTextEngine* engine = SlTextEngine::create(&error);
  ASSERT_NE(engine, nullptr) << error;
  ASSERT_NE(engine->effects(), nullptr);
  EXPECT_EQ(engine->effects()->count(), 1);
  ASSERT_NE(engine->glowKernel(), nullptr);
  OGlyph o = renderO();
  SlBitmapGlyph* g = glyphOf(o);
  uint32_t applied = 0;
  EXPECT_EQ(engine->applyEffects(kSize22, g, 0x1980, &applied), kSlOk);
  EXPECT_EQ(applied, 0x1980u);
  EXPECT_EQ(engine->glowKernel()->radius(), 6);
  EXPECT_EQ(g->metrics.width, o.metrics.width + 2 * (6 + 2) + slBoldWidth(kSize22));
  delete g;
  // Past 400 px the strongest glow is too wide: the glyph is kept as it is, reported done, so
  // that the cache keeps it instead of dropping it.
  g = glyphOf(o);
  const SlBitmap* plain = g->bitmap;
  EXPECT_EQ(engine->applyEffects(402 << 16, g, 0x1100, &applied), kSlOk);
  EXPECT_EQ(applied, 0x1100u);
  EXPECT_EQ(g->bitmap, plain);
  delete g;
  // A layered glyph's glow layer.
  SlResult e2;
  SlLayeredGlyph layered(&e2, nullptr, o.metrics, nullptr, 0);
  SlPointPath square;
  ASSERT_EQ(square.startContour(0, 0, kSlTagOn), kSlOk);
  ASSERT_EQ(square.appendRawPoint(8 * 64, 0, kSlTagOn), kSlOk);
  ASSERT_EQ(square.appendRawPoint(8 * 64, 8 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(square.appendRawPoint(0, 8 * 64, kSlTagOn), kSlOk);
  const SlGlyphStyleLayer styles[2] = {{kSlStyleGlow, 0, false, 3 << 16, false},
                                       {kSlStyleFill, 0, false, 0, false}};
  ASSERT_EQ(layered.renderLayers(engine->raster(), styles, 2, square), kSlOk);
  ASSERT_EQ(layered.layers.count(), 2);
  EXPECT_EQ(layered.layers[0].bitmap->width, 8 + 6);
  EXPECT_EQ(layered.layers[1].x, 3);
  EXPECT_EQ(layered.layers[1].y, 3);
  slDestroyBitmap(o.bitmap);
  delete engine;
}

}  // namespace

namespace {

// Through the glyph cache: a glowing font at 22 px gets the glow, and past 400 px (where the
// strongest glow is too wide) the glyph is kept plain instead of vanishing.
TEST(EngineEffects, FindGlyphKeepsTooWideGlowsPlain) {
  SlResult error = -1;
  SlTextEngine* engine = SlTextEngine::create(&error);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(addFontFile(engine, kDejaVu), nullptr);
  struct Case {
    int32_t size;
    bool grows;
  } cases[] = {{22, true}, {420, false}};
  for (const Case& c : cases) {
    SlFont glowing(engine, familyRequest("DejaVu Sans", c.size));
    glowing.setStyleBits(0x1100);
    SlGlyphImage* b = glowing.getGlyph(&error, 'o', 2, 0, 0, true);
    ASSERT_NE(b, nullptr) << c.size << " error " << error;
    const int32_t glowWidth = b->metrics.width;
    SlFont plain(engine, familyRequest("DejaVu Sans", c.size));
    SlGlyphImage* a = plain.getGlyph(&error, 'o', 2, 0, 0, true);
    ASSERT_NE(a, nullptr) << c.size;
    if (c.grows)
      EXPECT_EQ(glowWidth, a->metrics.width + 2 * slGlowRadius(c.size << 16, 8));
    else
      EXPECT_EQ(glowWidth, a->metrics.width);
  }
  delete engine;
}

}  // namespace

namespace {

// The bytes of a glyph's bitmap, with its format and size, for comparing images.
std::vector<uint8_t> imageOf(const SlGlyphImage* g) {
  const SlBitmap* b = g->pixels();
  if (b == nullptr) return {};
  std::vector<uint8_t> out = {static_cast<uint8_t>(b->format), static_cast<uint8_t>(b->format >> 8),
                              static_cast<uint8_t>(b->width), static_cast<uint8_t>(b->height)};
  const int32_t rowBytes = (b->width * slFormatBits(b->format) + 7) / 8;
  for (int32_t y = 0; y < b->height; ++y)
    out.insert(out.end(), b->pixels + y * b->stride, b->pixels + y * b->stride + rowBytes);
  return out;
}

// Fonts of one description whose effect bits differ (the halo codes apart only in bits 8 and 9,
// and synthetic bold) asked alternately from one engine: each gets the image a fresh engine
// gives it, not the one of the font asked first; asking a font again is a cache hit.
TEST(EngineEffects, FontsDifferingOnlyInEffectBitsKeepTheirOwnGlyphs) {
  const uint32_t codes[] = {0, 0x100, 0x200, 0x300, 0x80, 0x180};
  std::vector<std::vector<uint8_t>> expected;
  for (uint32_t code : codes) {
    SlResult error = -1;
    SlTextEngine* fresh = SlTextEngine::create(&error);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(addFontFile(fresh, kDejaVu), nullptr);
    SlFont font(fresh, familyRequest("DejaVu Sans", 22));
    font.setStyleBits(code);
    SlGlyphImage* g = font.getGlyph(&error, 'o', 2, 0, 0, true);
    ASSERT_NE(g, nullptr) << code;
    expected.push_back(imageOf(g));
    delete fresh;
  }
  for (size_t i = 1; i < expected.size(); ++i)
    EXPECT_NE(expected[i], expected[0]) << "code " << codes[i] << " changes nothing";

  SlResult error = -1;
  SlTextEngine* engine = SlTextEngine::create(&error);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(addFontFile(engine, kDejaVu), nullptr);
  std::vector<std::unique_ptr<SlFont>> fonts;
  for (uint32_t code : codes) {
    fonts.push_back(std::make_unique<SlFont>(engine, familyRequest("DejaVu Sans", 22)));
    fonts.back()->setStyleBits(code);
  }
  std::vector<SlGlyphImage*> first(fonts.size(), nullptr);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < fonts.size(); ++i) {
      SlGlyphImage* g = fonts[i]->getGlyph(&error, 'o', 2, 0, 0, true);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(imageOf(g), expected[i]) << "code " << codes[i] << " round " << round;
      if (round == 0) first[i] = g;
      EXPECT_EQ(g, first[i]) << "code " << codes[i] << " asked again";
    }
    EXPECT_EQ(engine->glyphCount(), static_cast<int32_t>(fonts.size()));
  }
  // A second font with the same description and effect shares the first one's glyph.
  SlFont twin(engine, familyRequest("DejaVu Sans", 22));
  twin.setStyleBits(0x200);
  EXPECT_EQ(twin.getGlyph(&error, 'o', 2, 0, 0, true), first[2]);
  EXPECT_EQ(engine->glyphCount(), static_cast<int32_t>(fonts.size()));
  fonts.clear();
  delete engine;
}

}  // namespace

namespace {

// A font over DejaVu Sans at 22 px (with the CJK face installed for fallback glyphs) asking for
// `code` in the two colours.
std::unique_ptr<SlFont> colouredFont(SlTextEngine* engine, uint32_t code, uint32_t first,
                                     uint32_t second) {
  auto font = std::make_unique<SlFont>(engine, familyRequest("DejaVu Sans", 22));
  font->setStyleBits(code);
  font->setColours(first, second);
  return font;
}

SlTextEngine* engineWithFonts() {
  SlResult error = -1;
  SlTextEngine* engine = SlTextEngine::create(&error);
  EXPECT_NE(engine, nullptr) << error;
  if (engine == nullptr) return nullptr;
  EXPECT_NE(addFontFile(engine, kDejaVu), nullptr);
  EXPECT_NE(addFontFile(engine, kZenHei), nullptr);
  return engine;
}

// Internal form (alpha inverted): opaque red and blue, and half-transparent green and yellow.
constexpr uint32_t kRed = 0x00ff0000u, kBlue = 0x000000ffu;
constexpr uint32_t kGreen = 0x8000ff00u, kYellow = 0x80ffff00u;

// Two fonts with the same coloured effect but their own colours, asked alternately from one
// engine (a Latin glyph, and a CJK one from a fallback face, whose instance was prepared from the
// first font's request): each gets the image a fresh engine gives it. A third font in the first
// one's colours shares its glyphs.
TEST(EngineEffects, ColouredEffectsPaintInTheAskingFontsColours) {
  const uint32_t codes[] = {0x300, 0x700, 0x900, 0x380};
  const int32_t chars[] = {'o', 0x4e2d};
  const uint32_t colours[2][2] = {{kRed, kBlue}, {kGreen, kYellow}};
  for (uint32_t code : codes) {
    std::vector<uint8_t> expected[2][2];
    for (int f = 0; f < 2; ++f) {
      SlTextEngine* fresh = engineWithFonts();
      ASSERT_NE(fresh, nullptr);
      auto font = colouredFont(fresh, code, colours[f][0], colours[f][1]);
      for (int c = 0; c < 2; ++c) {
        SlResult error = -1;
        SlGlyphImage* g = font->getGlyph(&error, chars[c], 2, 0, 0, true);
        ASSERT_NE(g, nullptr) << code << " error " << error;
        expected[f][c] = imageOf(g);
      }
      font.reset();
      delete fresh;
    }
    for (int c = 0; c < 2; ++c)
      ASSERT_NE(expected[0][c], expected[1][c]) << "code " << code << ": colours change nothing";

    SlTextEngine* engine = engineWithFonts();
    ASSERT_NE(engine, nullptr);
    std::unique_ptr<SlFont> fonts[2] = {colouredFont(engine, code, kRed, kBlue),
                                        colouredFont(engine, code, kGreen, kYellow)};
    SlGlyphImage* first[2][2] = {};
    for (int round = 0; round < 2; ++round) {
      for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 2; ++f) {
          SlResult error = -1;
          SlGlyphImage* g = fonts[f]->getGlyph(&error, chars[c], 2, 0, 0, true);
          ASSERT_NE(g, nullptr) << code;
          EXPECT_EQ(imageOf(g), expected[f][c])
              << "code " << code << " font " << f << " char " << chars[c] << " round " << round;
          if (round == 0) first[f][c] = g;
          EXPECT_EQ(g, first[f][c]) << "asked again";
        }
      }
    }
    EXPECT_EQ(engine->glyphCount(), 4);
    auto twin = colouredFont(engine, code, kRed, kBlue);
    SlResult error = -1;
    EXPECT_EQ(twin->getGlyph(&error, 'o', 2, 0, 0, true), first[0][0]) << code;
    EXPECT_EQ(twin->cachedInstance(), fonts[0]->cachedInstance());
    EXPECT_EQ(engine->glyphCount(), 4);
    twin.reset();
    fonts[0].reset();
    fonts[1].reset();
    delete engine;
  }
}

// Without a code that paints in them the colours decide nothing: fonts that differ only in them
// share one instance and its glyphs, with each effect (none, the hollow and grey halos, a glow,
// synthetic bold).
TEST(EngineEffects, UnusedColoursLeaveFontsSharingOneInstance) {
  SlTextEngine* engine = engineWithFonts();
  ASSERT_NE(engine, nullptr);
  for (uint32_t code : {0x000u, 0x100u, 0x200u, 0x1200u, 0x80u}) {
    auto a = colouredFont(engine, code, kRed, kBlue);
    auto b = colouredFont(engine, code, kGreen, kYellow);
    auto none = colouredFont(engine, code, 0, 0);
    SlResult error = -1;
    SlGlyphImage* g = a->getGlyph(&error, 'o', 2, 0, 0, true);
    ASSERT_NE(g, nullptr) << code;
    const int32_t count = engine->glyphCount();
    EXPECT_EQ(b->getGlyph(&error, 'o', 2, 0, 0, true), g) << code;
    EXPECT_EQ(none->getGlyph(&error, 'o', 2, 0, 0, true), g) << code;
    EXPECT_EQ(b->cachedInstance(), a->cachedInstance()) << code;
    EXPECT_EQ(none->cachedInstance(), a->cachedInstance()) << code;
    EXPECT_EQ(engine->glyphCount(), count) << code;
  }
  delete engine;
}

}  // namespace
