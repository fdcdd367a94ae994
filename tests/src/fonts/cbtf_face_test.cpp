// The cbtf face against the writer's fixtures: every depth, palettes and packed rows give back the
// writer's pixels; strike choice and scaled strikes; embolden; glyphs missing in one strike;
// bearings, kerning, banks; the format checks; the provider behind the font manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "src/fonts/SlFontManager.h"
#include "src/raster/SlCbtfFace.h"
#include "src/raster/SlPixelReader.h"
#include "tests/src/fonts/cbtf_fixture.h"

namespace {

using namespace cbtftest;

// The pixel values of a glyph bitmap, row by row: plain rows are read bit by bit here, packed
// rows through the library's pixel reader.
std::vector<uint32_t> pixelsOf(const SlBitmap& b, int32_t bpp) {
  // Filled with zeros first, so a pixel the packed reader does not stop at counts as value 0.
  std::vector<uint32_t> out(static_cast<size_t>(b.width) * b.height, 0);
  if (b.format & kSlBitmapPacked) {
    SlPixelReader reader;
    reader.init(b, {0, 0}, nullptr, 255, nullptr, nullptr);
    while (reader.next())
      out[static_cast<size_t>(reader.y()) * b.width + reader.x()] = reader.value();
    return out;
  }
  for (int32_t y = 0; y < b.height; ++y) {
    // Rows are found by stride, not by width, since each row starts on a byte of its own; the
    // padding bits at the end of a row are not compared.
    const uint8_t* row = b.pixels + static_cast<size_t>(y) * b.stride;
    for (int32_t x = 0; x < b.width; ++x) {
      uint32_t v = 0;
      for (int32_t k = 0; k < bpp; ++k) {
        const int64_t bit = static_cast<int64_t>(x) * bpp + k;
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 1 covers bits 4 to
        // 7, the low half of byte 0, and gathers them from the top down.
        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
      }
      out[static_cast<size_t>(y) * b.width + x] = v;
    }
  }
  return out;
}

// The low five bits hold the depth minus one, so even 32 bits per pixel (0x1f) stays clear of the
// flag 0x20. A packed 8-bit palette glyph gives 7 | 0x80 | 0x20 | 0x100 = 0x1a7.
uint32_t expectedFormat(int32_t bpp, bool packed, bool palette) {
  uint32_t f = static_cast<uint32_t>(bpp - 1);
  if (packed) f |= 0x80;
  if (bpp >= 16 || palette) f |= 0x20;
  if (palette) f |= 0x100;
  return f;
}

// Whole buffers, and chunks of 5 and 64 bytes: glyph headers, bitmaps and presence bitmaps then
// cross chunk boundaries.
class CbtfFixture : public ::testing::TestWithParam<std::tuple<const char*, int32_t>> {};

TEST_P(CbtfFixture, GlyphsAndMetricsAreTheWritersOwn) {
  const std::string name = std::get<0>(GetParam());
  const Manifest m = readManifest(name);
  OpenFace open(readFile(fixturePath(name, ".cbtf")), std::get<1>(GetParam()));
  ASSERT_EQ(open.error, kSlOk);
  SlCbtfFace* face = open.face.get();
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->flags() & kSlFaceScalable, 0u);
  EXPECT_NE(face->description().style & 0x4000, 0u);
  SlUtf16String family;
  family.assignAscii(m.family.c_str());
  EXPECT_TRUE(face->description().family.view().equals(family.view(), false));
  EXPECT_EQ(face->font().bitsPerPixel(), m.bpp);

  // Word 0 of a strike is its size, so asking for exactly that size selects this strike without
  // scaling.
  for (const std::vector<int32_t>& strike : m.strikes) {
    ASSERT_EQ(open.apply(strike[0]), kSlOk);
    for (int32_t i = 0; i < 11; ++i) {
      // The face base raises the leading below so that the underline fits.
      if (i == kSlMetricLeadingBelow) continue;
      EXPECT_EQ(face->metricWords()[i], strike[i]) << name << " size " << strike[0] << " " << i;
    }
    // The manifest row is compared only up to word 10; the average advance is expected to equal
    // the space advance.
    EXPECT_EQ(face->metricWords()[kSlMetricAverageAdvance], strike[kSlMetricSpaceAdvance]);
    for (const ExpectedGlyph& g : m.glyphs) {
      // The manifest lists the glyphs of all strikes together; those of other sizes are tested
      // when their strike is applied.
      if (g.size != strike[0]) continue;
      SCOPED_TRACE(name + " size " + std::to_string(g.size) + " U+" + std::to_string(g.code));
      EXPECT_TRUE(face->hasGlyph(g.code));
      SlResult rc;
      std::unique_ptr<SlGlyphImage> image(face->renderGlyph(&rc, &open.engine, g.code, 0));
      // hasGlyph was true just above although this strike lacks the glyph: it answers for the
      // font, not for the current strike. A caller therefore has to handle kSlErrNotFound even
      // after asking.
      if (g.missing) {
        EXPECT_EQ(rc, kSlErrNotFound);
        EXPECT_EQ(image, nullptr);
        continue;
      }
      ASSERT_EQ(rc, kSlOk);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->metrics.left, g.left);
      EXPECT_EQ(image->metrics.top, g.top);
      // The advance is 16.16 fixed point while the manifest counts whole pixels: 7 becomes 458752.
      EXPECT_EQ(image->metrics.advance, g.advance * 65536);
      EXPECT_EQ(image->metrics.width, g.width);
      EXPECT_EQ(image->metrics.height, g.height);
      const SlBitmap* b = image->pixels();
      // A glyph without rows, such as a space, has metrics but need not have a bitmap, so the
      // checks on the bitmap stop here.
      if (g.height == 0) continue;
      ASSERT_NE(b, nullptr);
      const bool palette = !m.palette.empty();
      EXPECT_EQ(b->format, expectedFormat(m.bpp, g.packed, palette));
      EXPECT_EQ(b->width, g.width);
      EXPECT_EQ(b->height, g.height);
      if (g.packed) {
        // The buffer holds exactly the packed bytes (and the palette's tag word).
        EXPECT_EQ(slBitmapDataSize(*b), b->stride);
      } else {
        // Plain rows are rounded up to whole bytes and no further: three pixels of 4 bits take (12
        // + 7) / 8 = 2 bytes.
        EXPECT_EQ(b->stride, (m.bpp * g.width + 7) / 8);
      }
      EXPECT_EQ(pixelsOf(*b, m.bpp), g.pixels);
      if (palette) {
        const uint32_t* colours = slBitmapPalette(*b);
        ASSERT_NE(colours, nullptr);
        // All 256 entries are checked although the file may store fewer, because an 8-bit pixel
        // can name any of them.
        for (size_t i = 0; i < 256; ++i) {
          // The top byte is inverted on loading: a stored 0xff102030 becomes 0x00102030. Entries
          // past the stored colours are 0xff000000, the same as a stored colour whose top byte is
          // 0.
          const uint32_t want = i < m.palette.size() ? ((255u - (m.palette[i] >> 24)) << 24) |
                                                           (m.palette[i] & 0xffffffu)
                                                     : 0xff000000u;
          EXPECT_EQ(colours[i], want) << i;
        }
      }
    }
  }
  // 0x10 is in no strike, so here hasGlyph is false too, while renderGlyph gives the same code as
  // for a glyph missing in one strike.
  EXPECT_FALSE(face->hasGlyph(0x10));
  SlResult rc;
  EXPECT_EQ(face->renderGlyph(&rc, &open.engine, 0x10, 0), nullptr);
  EXPECT_EQ(rc, kSlErrNotFound);
}

// Each fixture runs three times, with chunk sizes 0, 5 and 64; the size is the second parameter
// given to OpenFace.
INSTANTIATE_TEST_SUITE_P(All, CbtfFixture,
                         ::testing::Combine(::testing::ValuesIn(kFixtures),
                                            ::testing::Values(0, 5, 64)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int32_t>>& p) {
                           // Test names may hold only letters, digits and underscores, hence names
                           // such as palette8_chunk5.
                           return std::string(std::get<0>(p.param)) + "_chunk" +
                                  std::to_string(std::get<1>(p.param));
                         });

TEST(CbtfFace, ExtremeInstancesStayInRange) {
  // Sizes from nothing to the largest a face can be asked for, plain and scaled, with and
  // without a large transform: metrics saturate, nothing overflows.
  OpenFace open(readFile(fixturePath("kerning", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  SlCbtfFace* face = open.face.get();
  // Each combination gets an id of its own, so no request can pass for the one before it.
  uint32_t id = 100;
  for (int32_t size : {0, 1, 255, 30000, INT32_MAX}) {
    for (uint32_t flags : {0u, 0x8000u}) {
      // 0x7fff0000 is 32767.0 in 16.16, the largest whole scale the format can hold.
      for (SlFixed scale : {kSlFixedOne, 0x7fff0000}) {
        SlFontDescription request;
        request.style = face->description().style;
        request.instance.size = size;
        request.instance.renderFlags = flags;
        request.instance.transform.set(scale, 0, 0, scale, 0, 0);
        ASSERT_EQ(face->setInstance(&open.engine, request, id++), kSlOk);
        SlResult rc;
        std::unique_ptr<SlGlyphImage> a(face->renderGlyph(&rc, &open.engine, 'A', 0));
        std::unique_ptr<SlGlyphImage> v(face->renderGlyph(&rc, &open.engine, 'V', 0));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(v, nullptr);
        // A product that wrapped around in 32 bits could show up as a negative width or height.
        EXPECT_GE(a->metrics.width, 0);
        EXPECT_GE(a->metrics.height, 0);
        // The result has no expected value; the call is there to run the kerning arithmetic at the
        // extreme sizes too.
        a->kernWithNext(v.get());
      }
    }
  }
}

TEST(CbtfFace, PaletteDrawsIndexesPastItsColoursAsNothing) {
  // palette8 stores five colours; index 5 and above must read as transparent entries.
  OpenFace open(readFile(fixturePath("palette8", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  ASSERT_EQ(open.apply(12), kSlOk);
  SlResult rc;
  std::unique_ptr<SlGlyphImage> image(open.face->renderGlyph(&rc, &open.engine, 0x2606, 0));
  ASSERT_NE(image, nullptr);
  SlPixelReader reader;
  reader.init(*image->pixels(), {0, 0}, nullptr, 255, nullptr, nullptr);
  int32_t far = 0;
  while (reader.next()) {
    if (reader.value() >= 5) {
      ++far;
      // Blending a transparent entry has to give back the colour already on the destination, bit
      // for bit.
      EXPECT_EQ(reader.blend(0x00123456u), 0x00123456u);
    }
  }
  // Without a pixel of index 5 or more, the loop above would have compared nothing and still
  // passed.
  EXPECT_GT(far, 0);
}

TEST(CbtfFace, StrikeChoice) {
  // Strikes 12, 16 and 24: the nearest one, the earlier on a tie.
  OpenFace open(readFile(fixturePath("strikes", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  SlCbtfFace* face = open.face.get();
  // 14 is 2 away from both 12 and 16, and 20 is 4 away from both 16 and 24; the smaller strike
  // comes first and wins. Requests outside the range, such as 1 and 200, get the strike at that
  // end.
  const struct {
    int32_t requested;
    int32_t strike;
  } cases[] = {{1, 12},  {12, 12}, {13, 12}, {14, 12}, {15, 16},
               {16, 16}, {20, 16}, {21, 24}, {24, 24}, {200, 24}};
  for (const auto& c : cases) {
    ASSERT_EQ(open.apply(c.requested), kSlOk);
    // Without the scaling flag the face reports the size of the strike it uses, not the size asked
    // for.
    EXPECT_EQ(face->metricWords()[kSlMetricPixelSize], c.strike) << c.requested;
    SlFontInstancePart request, out;
    request.size = c.requested;
    // adjustInstance predicts the size without applying it, so it has to pick the same strike as
    // the instance set just before.
    face->adjustInstance(request, &out);
    EXPECT_EQ(out.size, c.strike) << c.requested;
  }
  // mapSize: the strike whose size plus leading is nearest (leading 2 in every strike).
  int32_t em, extra;
  // With leading the strikes count as 14, 18 and 26, so 18 meets strike 16 exactly. The 14 below
  // meets strike 12, with no tie.
  face->mapSize(18, &em, &extra);
  EXPECT_EQ(em, 16);
  EXPECT_EQ(extra, 2);
  face->mapSize(14, &em, &extra);
  EXPECT_EQ(em, 12);
}

TEST(CbtfFace, GlyphMissingInOneStrikeOnly) {
  OpenFace open(readFile(fixturePath("strikes", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  for (int32_t size : {12, 16, 24}) {
    ASSERT_EQ(open.apply(size), kSlOk);
    SlResult rc;
    std::unique_ptr<SlGlyphImage> image(open.face->renderGlyph(&rc, &open.engine, 'X', 0));
    // Only strike 16 lacks the glyph. The face does not borrow it from a neighbouring strike but
    // reports it as missing, while hasGlyph stays true at each size.
    EXPECT_EQ(rc, size == 16 ? kSlErrNotFound : kSlOk) << size;
    EXPECT_TRUE(open.face->hasGlyph('X'));
  }
}

TEST(CbtfFace, BearingMinus128WithoutKerningSectionStaysABearing) {
  OpenFace open(readFile(fixturePath("strikes", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  ASSERT_EQ(open.apply(12), kSlOk);
  SlResult rc;
  std::unique_ptr<SlGlyphImage> image(open.face->renderGlyph(&rc, &open.engine, 'I', 0));
  ASSERT_NE(image, nullptr);
  // This font has no kerning section, so a stored -128 is an ordinary bearing and must not set the
  // kerning flag. The '.' of the kerning font shows the other case, where the bearing comes from
  // the extended header.
  EXPECT_EQ(image->metrics.left, -128);
  EXPECT_EQ(image->flags & kSlGlyphKernAsRight, 0);
}

TEST(CbtfFace, ScaledStrike) {
  OpenFace open(readFile(fixturePath("strikes", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  SlCbtfFace* face = open.face.get();
  const Manifest m = readManifest("strikes");
  // Flag 0x8000 asks for scaling. 19 is 3 away from 16 and 5 away from 24, so strike 16 is the
  // base and the factor is 1.1875.
  ASSERT_EQ(open.apply(19, 0x8000), kSlOk);  // strike 16, scaled by 19/16
  ASSERT_TRUE(face->scaled());
  const std::vector<int32_t>& s = m.strikes[1];
  ASSERT_EQ(s[0], 16);
  const double f = 19.0 / 16;
  const int32_t* w = face->metricWords();
  EXPECT_EQ(w[kSlMetricPixelSize], 19);
  // Ascents are rounded up so that a scaled glyph is not cut: a strike ascent of 13 would give
  // 15.44 and so 16.
  EXPECT_EQ(w[kSlMetricAscent], static_cast<int32_t>(std::ceil(s[1] * f)));
  EXPECT_EQ(w[kSlMetricMaxAscent], static_cast<int32_t>(std::ceil(s[2] * f)));
  // The descent is what the ascent leaves of the size, so the two add up to 19. Rounding it up on
  // its own could make the line one pixel too tall.
  EXPECT_EQ(w[kSlMetricDescent], 19 - w[kSlMetricAscent]);
  EXPECT_EQ(w[kSlMetricMaxDescent], static_cast<int32_t>(std::ceil(s[4] * f)));
  EXPECT_EQ(w[kSlMetricUnderlinePosition], std::lround(s[5] * f));
  // A thin underline scaled down could round to 0 and vanish, so the thickness is at least 1.
  EXPECT_EQ(w[kSlMetricUnderlineThickness], std::max<long>(1, std::lround(s[6] * f)));
  EXPECT_EQ(w[kSlMetricLeading], std::lround(s[7] * f));
  EXPECT_EQ(w[kSlMetricSpaceAdvance], std::lround(s[9] * f));
  EXPECT_EQ(w[kSlMetricMaxAdvance], std::lround(s[10] * f));
  EXPECT_EQ(w[kSlMetricAverageAdvance], w[kSlMetricSpaceAdvance]);
  EXPECT_FALSE(face->matrixIsIdentity());
  EXPECT_DOUBLE_EQ(face->matrix()[0], f);
  EXPECT_DOUBLE_EQ(face->matrix()[3], f);

  for (const ExpectedGlyph& g : m.glyphs) {
    if (g.size != 16 || g.missing) continue;
    SlResult rc;
    std::unique_ptr<SlGlyphImage> image(face->renderGlyph(&rc, &open.engine, g.code, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->metrics.left, std::lround(g.left * f));
    EXPECT_EQ(image->metrics.top, std::lround(g.top * f));
    // The scaled advance is rounded to a whole pixel before it becomes 16.16: 9 gives 10.69, then
    // 11 * 65536. Kerning, by contrast, keeps its fraction.
    EXPECT_EQ(image->metrics.advance, std::lround(g.advance * f) * 65536);
    // Width and height are rounded up, because the box has to cover the whole scaled bitmap: 9
    // columns need 11.
    EXPECT_EQ(image->metrics.width, static_cast<int32_t>(std::ceil(g.width * f)));
    EXPECT_EQ(image->metrics.height, static_cast<int32_t>(std::ceil(g.height * f)));
    auto* cbtf = static_cast<SlCbtfGlyph*>(image.get());
    // The metrics are already in scaled pixels while the bitmap is not; the glyph's matrix carries
    // the factor between them, so code that draws the bitmap needs both.
    EXPECT_TRUE(cbtf->hasMatrix);
    EXPECT_DOUBLE_EQ(cbtf->matrix[0], f);
    // The bitmap itself is the strike's.
    EXPECT_EQ(image->pixels()->width, g.width);
  }

  // Back to an unscaled request: identity again.
  ASSERT_EQ(open.apply(19), kSlOk);
  // The same face served a scaled request before, so this shows that the new instance resets the
  // matrix and the flag, and that 19 without the flag falls back to strike 16.
  EXPECT_FALSE(face->scaled());
  EXPECT_TRUE(face->matrixIsIdentity());
  EXPECT_EQ(face->metricWords()[kSlMetricPixelSize], 16);
}

TEST(CbtfFace, EmboldenWidensOneBitGlyphsOnly) {
  for (const char* name : {"depth1", "depth8"}) {
    const Manifest m = readManifest(name);
    OpenFace open(readFile(fixturePath(name, ".cbtf")));
    ASSERT_EQ(open.error, kSlOk);
    ASSERT_EQ(open.apply(14, 0, 192), kSlOk);  // weight 192 over a regular face
    // True for the 8-bit font as well: the state follows the requested weight, while the widening
    // below depends on the depth.
    EXPECT_TRUE(open.face->emboldened());
    for (const ExpectedGlyph& g : m.glyphs) {
      // Glyphs without pixels are left out, so the test says nothing about how a space behaves
      // when emboldened.
      if (g.size != 14 || g.width == 0 || g.height == 0) continue;
      SlResult rc;
      std::unique_ptr<SlGlyphImage> image(open.face->renderGlyph(&rc, &open.engine, g.code, 0));
      ASSERT_NE(image, nullptr) << name;
      // A 1-bit glyph gains one column, and its advance grows with it so that the next glyph does
      // not touch the new column. Deeper glyphs keep both.
      const int32_t grow = m.bpp == 1 ? 1 : 0;
      EXPECT_EQ(image->metrics.advance, (g.advance + grow) * 65536) << name << " " << g.code;
      EXPECT_EQ(image->metrics.width, g.width + grow);
      EXPECT_EQ(image->pixels()->width, g.width + grow);
    }
    // A weight below 128 does not embolden.
    ASSERT_EQ(open.apply(14, 0, 100), kSlOk);
    EXPECT_FALSE(open.face->emboldened());
  }
}

TEST(CbtfFace, KerningByClass) {
  const Manifest m = readManifest("kerning");
  OpenFace open(readFile(fixturePath("kerning", ".cbtf")));
  ASSERT_EQ(open.error, kSlOk);
  SlCbtfFace* face = open.face.get();
  EXPECT_NE(face->flags() & kSlFaceExtraData, 0u);
  for (uint32_t flags : {0u, 0x8000u}) {
    // Size 15 with the scaling flag is 1.5 times the 10-pixel strike, the factor used below; size
    // 10 without the flag uses the strike as it is.
    const int32_t size = flags ? 15 : 10;
    ASSERT_EQ(open.apply(size, flags), kSlOk);
    const double scale = flags ? 1.5 : 1.0;
    int32_t nonzero = 0;
    for (const Manifest::Kern& k : m.kerning) {
      SlResult rc;
      std::unique_ptr<SlGlyphImage> a(face->renderGlyph(&rc, &open.engine, k.left, 0));
      std::unique_ptr<SlGlyphImage> b(face->renderGlyph(&rc, &open.engine, k.right, 0));
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      // Kerning keeps fractions of a pixel: an adjustment of -1 at scale 1.5 gives -98304, which
      // is -1.5 in 16.16.
      EXPECT_EQ(a->kernWithNext(b.get()),
                static_cast<SlFixed>(std::lround(k.adjustment * scale * 65536)))
          << std::hex << k.left << " " << k.right;
      nonzero += k.adjustment != 0;
    }
    // Pairs with a zero adjustment would also match if kerning did nothing, so more than four real
    // adjustments are required at each size.
    EXPECT_GT(nonzero, 4);
  }
  // Glyphs with a kerning record carry image flag 4; '.' stores a real bearing of -128 in the
  // extended header (with an empty kerning record).
  ASSERT_EQ(open.apply(10), kSlOk);
  SlResult rc;
  std::unique_ptr<SlGlyphImage> a(face->renderGlyph(&rc, &open.engine, 'A', 0));
  std::unique_ptr<SlGlyphImage> o(face->renderGlyph(&rc, &open.engine, 'o', 0));
  std::unique_ptr<SlGlyphImage> dot(face->renderGlyph(&rc, &open.engine, '.', 0));
  EXPECT_NE(a->flags & kSlGlyphKernAsRight, 0);
  EXPECT_EQ(o->flags & kSlGlyphKernAsRight, 0);
  EXPECT_EQ(dot->metrics.left, -128);
  // The flag follows from the kerning record being there, even an empty one, and not from the
  // value of the bearing.
  EXPECT_NE(dot->flags & kSlGlyphKernAsRight, 0);
}

// ---- format checks ---------------------------------------------------------------------------

struct Damage {
  const char* what;
  // The entries are lambdas without captures, which convert to plain function pointers and so fit
  // this table.
  void (*apply)(std::vector<uint8_t>* b);
  SlResult expected;
};

// Writes high byte first, the order be16 reads back. It changes bytes in place and does not grow
// the vector, so at + 1 has to lie inside it.
void put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v >> 8);
  (*b)[at + 1] = static_cast<uint8_t>(v);
}

// Damage to the tag or the version means the data is not this format. Once the header fits, a
// broken section is kSlErrFontSection, and a palette form that is not handled is
// kSlErrUnsupported. The edits are meant for a font with section 6, since the last entry changes
// its palette.
const Damage kDamage[] = {
    {"version 1", [](std::vector<uint8_t>* b) { put16(b, 6, 1); }, kSlErrNotThisFormat},
    {"version 3", [](std::vector<uint8_t>* b) { put16(b, 6, 3); }, kSlErrNotThisFormat},
    {"tag", [](std::vector<uint8_t>* b) { (*b)[0] = 'C'; }, kSlErrNotThisFormat},
    {"directory past the end", [](std::vector<uint8_t>* b) { put16(b, 4, 0xfff0); },
     kSlErrFontSection},
    {"no section 3",
     [](std::vector<uint8_t>* b) {
       // The 16-bit value at 4 locates the directory: a count, then records of 6 bytes that begin
       // with the section number. Record 2, for example, starts at dir + 14.
       const uint32_t dir = be16(*b, 4);
       for (uint32_t i = 0; i < be16(*b, dir); ++i) {
         // Renames section 3 to 9 instead of removing it, so that the other records and offsets
         // stay as they were and only the missing section can cause the error.
         if (be16(*b, dir + 2 + 6 * i) == 3) put16(b, dir + 2 + 6 * i, 9);
       }
     },
     kSlErrFontSection},
    {"no name record", [](std::vector<uint8_t>* b) { put16(b, sectionOffset(*b, 0), 0); },
     kSlErrFontSection},
    {"3 bits per pixel", [](std::vector<uint8_t>* b) { (*b)[sectionOffset(*b, 1) + 2] = 3; },
     kSlErrFontSection},
    {"strike record of 10 bytes",
     [](std::vector<uint8_t>* b) { put16(b, sectionOffset(*b, 2), 10); }, kSlErrFontSection},
    {"no strike", [](std::vector<uint8_t>* b) { (*b)[sectionOffset(*b, 2) + 2] = 0; },
     kSlErrFontSection},
    {"offset table past the end",
     [](std::vector<uint8_t>* b) { put16(b, sectionOffset(*b, 1) + 3, 0xffff); },
     kSlErrFontSection},
    {"palette of 16-bit entries", [](std::vector<uint8_t>* b) { (*b)[sectionOffset(*b, 6)] = 16; },
     kSlErrUnsupported},
};

TEST(CbtfFace, FormatChecks) {
  const std::vector<uint8_t> good = readFile(fixturePath("palette8", ".cbtf"));
  for (const Damage& d : kDamage) {
    // Each entry starts from an undamaged copy, so no damage carries over to the next.
    std::vector<uint8_t> bytes = good;
    d.apply(&bytes);
    OpenFace open(bytes);
    EXPECT_EQ(open.error, d.expected) << d.what;
    EXPECT_EQ(open.face, nullptr) << d.what;
  }
}

TEST(CbtfFace, GlyphIndexBeyondTheStrikesIsMissing) {
  // Claim one glyph fewer per strike than the character map hands out: the last glyph is gone,
  // and the others stay where they were.
  std::vector<uint8_t> bytes = readFile(fixturePath("depth1", ".cbtf"));
  const uint32_t style = sectionOffset(bytes, 1);
  const uint32_t count = be16(bytes, style + 3);
  // Only the claimed count changes; the character map still hands out the old last index, which is
  // now equal to the count and so out of range.
  put16(&bytes, style + 3, count - 1);
  OpenFace open(bytes);
  ASSERT_EQ(open.error, kSlOk);
  const Manifest m = readManifest("depth1");
  const std::vector<int32_t> codes = m.codes();
  // Makes sure that the manifest lists as many codes as the font has glyphs; only then does the
  // last code stand for the last index.
  ASSERT_EQ(static_cast<uint32_t>(codes.size()), count);
  EXPECT_EQ(open.face->glyphIndex(codes.back()), -1);
  EXPECT_EQ(open.face->glyphIndex(codes.front()), 0);
}

// ---- provider --------------------------------------------------------------------------------

TEST(CbtfProvider, InstallsThroughTheFontManager) {
  SlResult rc;
  std::unique_ptr<SlFontManager> manager(SlFontManager::create(&rc));
  ASSERT_NE(manager, nullptr);
  SlTextEngine engine;
  engine.fontManager = manager.get();
  SlFontProvider* provider = slCreateCbtfProvider(&rc);
  ASSERT_NE(provider, nullptr);
  ASSERT_EQ(manager->addProvider(provider, nullptr), kSlOk);

  // Other data: the provider answers "not mine", so the manager finds no provider (3).
  const uint8_t other[16] = {'s', 'f', 'f', '4'};
  SlFontSource source{};
  source.kind = kSlSourceMemory;
  source.data = other;
  source.size = sizeof other;
  source.copy = 1;
  SlFontFile* font = nullptr;
  EXPECT_EQ(manager->addFont(&engine, &source, &font, nullptr, false, 0, 0, 0), kSlErrNotFound);
  std::unique_ptr<SlStream> stream(slCreateMemoryStream(&rc, other, sizeof other, false));
  // Asked directly, the provider says that the format is not its own; the manager turns that
  // answer into kSlErrNotFound, as checked above.
  EXPECT_EQ(provider->openFont(&rc, &engine, stream.get()), nullptr);
  EXPECT_EQ(rc, kSlErrNotThisFormat);

  const std::vector<uint8_t> bytes = readFile(fixturePath("strikes", ".cbtf"));
  source.data = bytes.data();
  source.size = static_cast<int32_t>(bytes.size());
  ASSERT_EQ(manager->addFont(&engine, &source, &font, nullptr, false, 0, 0, 0), kSlOk);
  ASSERT_EQ(font->faceCount(), 1);
  SlFontDescription request;
  request.family.assignAscii("Strikes");
  // No strike has size 15; the face is still selected, since a bitmap face answers with its
  // nearest strike.
  request.instance.size = 15;
  SlFontFace* face = manager->selectFace(&engine, request, 'H', 0);
  // Compares pointers: the manager gives out the font's own face object and not a copy of it.
  ASSERT_EQ(face, font->face(0));
  // Coverage: of the probes only U+4E00 is there.
  EXPECT_EQ(face->coverage(), 0x40000000u);
}

}  // namespace
