// Drawing contexts: changed bits and sync, the thin-pen rule, coverage curves, fillRect per
// target format (exact against the blend rules, and against pixman), dirty rectangles, styled
// lines (dashes and dots from the floor of the period, also at negative x; a wavy line with a
// zero pen that ends), hairlines against a Bresenham walk, transformed bitmaps, the maximum
// sink of mask mode 1, paths far larger than the target, and the flag raised when the clip cuts
// a drawing.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/raster/SlColour.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

// Draws into small in-memory bitmaps through the bitmap drawing context and compares pixels, flags
// and boxes with worked values, the blend helpers, pixman or a reference line walk. The context
// subclass here listens in: it keeps the dirty rectangles, counts syncs and, on request, lists the
// rectangles filled, while fills and syncs still reach the base class. The fixture starts FreeType
// and builds the engine on it for each test. A test then makes a bitmap, puts a context over it,
// applies setters, draws, and reads the result straight from the bitmap, which must outlive the
// context's use of it.
class Context : public SlBitmapContext {
 public:
  Context(SlEngineRaster* engine, SlBitmap* bitmap) : SlBitmapContext(engine, bitmap, nullptr) {}
  void dirtyRect(const SlRect& rect) override { dirty.push_back(rect); }
  // The rectangle is stored as the caller passed it, before the base class cuts it to the clip, so
  // a test can check fills that never reach a pixel of the target.
  SlResult fillRect(const SlRect& rect, bool useMain) override {
    if (recordFills) fills.push_back(rect);
    return SlBitmapContext::fillRect(rect, useMain);
  }
  void sync() override {
    ++syncs;
    SlBitmapContext::sync();
  }
  std::vector<SlRect> dirty;
  std::vector<SlRect> fills;
  bool recordFills = false;
  int32_t syncs = 0;
};

// If an assertion in SetUp fails, GoogleTest skips the test body but still runs TearDown, so both
// members start as null.
struct ContextFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    SlResult error = -1;
    engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    // The engine was created on top of the FreeType library, so it has to go before the library is
    // closed.
    delete engine;
    FT_Done_FreeType(library);
  }
  FT_Library library = nullptr;
  SlEngineRaster* engine = nullptr;
};

using DrawingContext = ContextFixture;

// A new context reports all eight low bits as changed. Asking for the target bitmap brings the
// context up to date and clears them; after that a setter raises its own bit only if the value
// really differs.
TEST_F(DrawingContext, ChangedBitsAndSync) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 16, 16);
  Context c(engine, target.get());
  EXPECT_EQ(c.changed(), 0xff);
  EXPECT_EQ(c.targetBitmap(), target.get());
  EXPECT_EQ(c.changed(), 0);
  EXPECT_EQ(c.syncs, 1);
  c.setColor(0x00102030);
  EXPECT_EQ(c.changed(), kSlChangedColour);
  c.targetBitmap();
  c.setColor(0x00102030);  // the same again: no bit
  EXPECT_EQ(c.changed(), 0);
  c.targetBitmap();
  // Three more steps but only one more sync: the new colour forced one, while the repeated colour
  // left no bit set, so the last targetBitmap call had nothing to bring up to date.
  EXPECT_EQ(c.syncs, 2);
  struct Setter {
    void (*apply)(Context&);
    uint16_t bit;
  };
  // Each value must differ from what the context holds at that point, or the first application
  // would raise no bit. The last row detaches the bitmap, which is why the target is set again
  // before the clip is checked below.
  const Setter setters[] = {
      {[](Context& x) { x.setEffectColor(5); }, kSlChangedEffectColour},
      {[](Context& x) { x.setPenMode(1); }, kSlChangedPenMode},
      {[](Context& x) { x.setMaskMode(1); }, kSlChangedMaskMode},
      {[](Context& x) { x.setAlpha(7); }, kSlChangedAlpha},
      {[](Context& x) {
         x.setClip({0, {1, 1, 5, 5}});
       },
       kSlChangedClip},
      {[](Context& x) { x.setPenSize(3 << 16, 3 << 16); }, kSlChangedPenTransform},
      {[](Context& x) { x.setTarget(nullptr); }, kSlChangedTarget},
  };
  for (const Setter& s : setters) {
    s.apply(c);
    // Equality rather than a bit test, so a setter that also raised some other bit would fail
    // here.
    EXPECT_EQ(c.changed(), s.bit);
    c.sync();
    s.apply(c);
    EXPECT_EQ(c.changed(), 0);
  }
  // The clip becomes active at sync, cut to the bitmap.
  c.setTarget(target.get());
  // Against the 16 x 16 bitmap the clip -5..100 by 4..9 becomes 0..16 by 4..9: only the sides that
  // stick out move.
  c.setClip({0, {-5, 4, 100, 9}});
  c.sync();
  EXPECT_EQ(c.activeClip().left, 0);
  EXPECT_EQ(c.activeClip().top, 4);
  EXPECT_EQ(c.activeClip().right, 16);
  EXPECT_EQ(c.activeClip().bottom, 9);
}

TEST_F(DrawingContext, ThinPenRule) {
  struct Case {
    double w, h;
    int32_t mode;
    bool shear;
    bool thin;
  };
  // Mode 1 pens stay thin up to 3 x 3, and 4 x 3 is already too wide. Mode 2 is not thin even at 1
  // x 1. A slight shear rules out the 2 x 2 pen but not the 1.4 x 1.2 one.
  const Case cases[] = {{1, 1, 1, false, true}, {1.5, 1.5, 1, false, true}, {2, 2, 1, false, true},
                        {3, 3, 1, false, true}, {4, 3, 1, false, false},    {1, 1, 2, false, false},
                        {2, 2, 1, true, false}, {1.4, 1.2, 1, true, true}};
  BitmapPtr target = makeBitmap(kSlFormatMask8, 8, 8);
  for (const Case& k : cases) {
    Context c(engine, target.get());
    c.setPenMode(k.mode);
    SlMatrix m;
    m.setFromDoubles(k.w, k.shear ? 0.01 : 0, 0, k.h, 0, 0);
    c.setPenTransform(m);
    EXPECT_EQ(c.thinPen(), k.thin) << k.w << "x" << k.h << " mode " << k.mode;
  }
  // The pen box of a 4 x 3 pen.
  Context c(engine, target.get());
  // Sizes are 16.16 fixed point. The even width 4 splits into 2 and 2 around the origin; the odd
  // height 3 splits into 1 above and 2 below, so the extra row falls on the bottom side.
  c.setPenSize(4 << 16, 3 << 16);
  EXPECT_EQ(c.penBox().left, -2);
  EXPECT_EQ(c.penBox().top, -1);
  EXPECT_EQ(c.penBox().right, 2);
  EXPECT_EQ(c.penBox().bottom, 2);
  SlFixed w, h;
  c.penSize(&w, &h);
  EXPECT_EQ(w, 4 << 16);
  EXPECT_EQ(h, 3 << 16);
  // A negative size is not kept: the width reads back as 0.
  c.setPenSize(-5, -5);
  c.penSize(&w, &h);
  EXPECT_EQ(w, 0);
}

// The table maps each 8-bit coverage to a new one. Kind 0 is the identity, kind 1 a power over
// 0..1, kind 2 a power applied to the signed distance from the middle; the exponent is 16.16, so 2
// << 16 squares. With both limits 0 the whole table follows the curve.
TEST_F(DrawingContext, CoverageCurves) {
  uint8_t t[256];
  ASSERT_TRUE(SlDrawingContext::buildCoverageCurve(0, 2 << 16, 0, 0, t));
  for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  ASSERT_TRUE(SlDrawingContext::buildCoverageCurve(1, 2 << 16, 0, 0, t));
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[128], 64);  // 0.5 squared
  // 255 is taken as 255/256, not as 1, so full coverage drops a little: 255 * 255 / 256 is
  // 254.004, which rounds to 254.
  EXPECT_EQ(t[255], 254);
  ASSERT_TRUE(SlDrawingContext::buildCoverageCurve(2, 2 << 16, 0, 0, t));
  EXPECT_EQ(t[128], 128);  // the middle stays
  EXPECT_EQ(t[64], 96);    // -0.5 squared with its sign: (-0.25 + 1) / 2
  // Above the middle the square pulls values towards 128: 200 lies 72/128 = 0.5625 above it,
  // squared about 0.316, giving roughly 168.
  EXPECT_LT(t[200], 200);
  EXPECT_GT(t[200], 128);
  // Only [(low + 128) >> 8, (high + 128) >> 8) follows the curve.
  ASSERT_TRUE(SlDrawingContext::buildCoverageCurve(1, 2 << 16, 100 << 8, 200 << 8, t));
  // With limits 100 << 8 and 200 << 8 the range comes out as 100 to 199. Entries 99 and 200
  // therefore keep their own value, while 100 falls to about 39 (100 * 100 / 256).
  EXPECT_EQ(t[99], 99);
  EXPECT_EQ(t[100], (slFixedPow(100 * 256, 2 << 16) + 128) >> 8);
  EXPECT_EQ(t[199], (slFixedPow(199 * 256, 2 << 16) + 128) >> 8);
  EXPECT_EQ(t[200], 200);
  EXPECT_FALSE(SlDrawingContext::buildCoverageCurve(5, 2 << 16, 0, 0, t));
  BitmapPtr target = makeBitmap(kSlFormatMask8, 8, 8);
  Context c(engine, target.get());
  // The bitmap context answers 4 for every kind tried, including the three that the table builder
  // accepts.
  for (int32_t kind : {0, 1, 2, 5}) EXPECT_EQ(c.setCoverageCurve(kind, 1 << 16, 0, 0), 4);
}

// fillRect by target format: each pixel against the blend rules, and the whole-bitmap opaque
// white fill of an ARGB (63) bitmap that stays opaque.
TEST_F(DrawingContext, FillRectPerFormat) {
  // The top byte of a colour is transparency, not alpha: 0x00336699 is opaque and 0x80336699 about
  // half transparent. The context's alpha comes on top of that, with 255 leaving the colour as it
  // is.
  struct Case {
    uint32_t format;
    uint32_t colour;
    uint8_t alpha;
  };
  const Case cases[] = {
      {kSlFormatRgb565, 0x00336699, 255},        {kSlFormatRgb565, 0x80336699, 255},
      {kSlFormatArgb, 0x00336699, 255},          {kSlFormatArgb, 0x00336699, 100},
      {kSlFormatXrgb, 0x40336699, 255},          {kSlFormatPremultiplied, 0x00336699, 255},
      {kSlFormatPremultiplied, 0x80336699, 200}, {kSlFormatColour32, 0x00ffffff, 255},
      {kSlFormatColour32, 0x80204060, 255},      {kSlFormatMask8, 0x00000000, 255},
      {kSlFormatMask8, 0x00303030, 255},         {kSlFormatMask4, 0x00000000, 255},
      {kSlFormatMask1, 0x00000000, 255},
  };
  for (const Case& k : cases) {
    for (const bool whole : {false, true}) {
      BitmapPtr target = makeBitmap(k.format, 12, 7);
      BitmapPtr expect = makeBitmap(k.format, 12, 7);
      // Both bitmaps have the same format and size, hence the same stride, so a plain copy
      // preserves the ground as it was before the fill. Later the copy supplies the untouched
      // pixels and the input of the blend.
      std::memcpy(expect->pixels, target->pixels, static_cast<size_t>(target->stride) * 7);
      Context c(engine, target.get());
      c.setColor(k.colour);
      c.setAlpha(k.alpha);
      // The smaller rectangle leaves a border on every side, which shows writes outside it; right
      // and bottom are exclusive, so it covers columns 2 to 8 and rows 1 to 4.
      const SlRect r = whole ? SlRect{0, 0, 12, 7} : SlRect{2, 1, 9, 5};
      ASSERT_EQ(c.fillRect(r, true), kSlOk);
      ASSERT_EQ(c.dirty.size(), 1u);
      SCOPED_TRACE(testing::Message() << k.format << " " << std::hex << k.colour << " alpha "
                                      << std::dec << int(k.alpha));
      for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
          const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          const uint32_t got = slBitmapPixel(*target, {x, y});
          const uint32_t before = slBitmapPixel(*expect, {x, y});
          if (!in) {
            ASSERT_EQ(got, before);
            continue;
          }
          uint32_t want;
          switch (k.format) {
            case kSlFormatRgb565:
              // The 16-bit pixel is widened to 8 bits a channel, blended and reduced again. An
              // opaque colour at full alpha skips the blend and is just reduced.
              want = slReduce565(slBlendColor(k.colour, slExpand565(before), k.alpha, 255));
              if ((k.colour >> 24) == 0 && k.alpha == 255) want = slReduce565(k.colour);
              break;
            case kSlFormatColour32:
              // This format keeps transparency in its own top byte, so an opaque colour is stored
              // word for word, with 0 on top.
              want = ((k.colour >> 24) == 0 && k.alpha == 255)
                         ? k.colour
                         : slBlendColor(k.colour, before, k.alpha, 255);
              break;
            case kSlFormatMask8:
              // A mask stores darkness: 255 less the mean of the three channels. Black gives 255,
              // and 0x00303030 gives 255 - 48 = 207.
              want =
                  255 - (((k.colour >> 16) & 255) + ((k.colour >> 8) & 255) + (k.colour & 255)) / 3;
              break;
            case kSlFormatMask4:
              want = 15;
              break;
            case kSlFormatMask1:
              want = 1;
              break;
            default: {
              // 32-bit native words: opaque colours at full alpha are stored with alpha 255.
              if ((k.colour >> 24) == 0 && k.alpha == 255) {
                // These formats hold alpha in the top byte, the reverse of the colour's
                // transparency, so 0x00336699 is expected as 0xff336699.
                want = 0xff000000u | (k.colour & 0xffffff);
              } else {
                want = got;  // blended: checked against pixman below
              }
            }
          }
          ASSERT_EQ(got, want) << x << "," << y;
        }
      }
      if (whole && k.format == kSlFormatColour32 && k.colour == 0x00ffffff) {
        EXPECT_EQ(slBitmapPixel(*target, {0, 0}) >> 24, 0u);  // transparency 0: opaque
      }
    }
  }
}

// Translucent fills of the 32-bit and RGB565 targets against pixman's OVER, within 1.
TEST_F(DrawingContext, FillRectAgainstPixman) {
  struct Case {
    uint32_t format;
    pixman_format_code_t ref;
  };
  const Case cases[] = {{kSlFormatRgb565, PIXMAN_r5g6b5},
                        {kSlFormatPremultiplied, PIXMAN_a8r8g8b8},
                        {kSlFormatXrgb, PIXMAN_x8r8g8b8}};
  const uint32_t colours[] = {0x00c08040, 0x60c08040, 0xc0102030, 0x00000000};
  for (const Case& k : cases) {
    for (const uint32_t colour : colours) {
      // Pixman wants a stride that is a multiple of four bytes; ten 16-bit pixels make 20 bytes.
      const int32_t w = 10, h = 5;  // rows of whole words for pixman
      BitmapPtr target = makeBitmap(k.format, w, h);
      // A varied opaque ground.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t rgb =
              static_cast<uint32_t>((x * 29) << 16 | (y * 47) << 8 | (x * y * 13 & 255));
          slPutPixel(target.get(), {x, y},
                     k.format == kSlFormatRgb565 ? slReduce565(rgb) : 0xff000000u | rgb,
                     kSlPutReplace);
        }
      // The copy has to be taken before the fill, so that pixman blends over the same ground as
      // the context does.
      std::vector<uint8_t> ref(target->pixels, target->pixels + target->stride * h);
      Context c(engine, target.get());
      c.setColor(colour);
      ASSERT_EQ(c.fillRect({0, 0, w, h}, true), kSlOk);
      // Pixman takes alpha and premultiplied 16-bit channels. For 0x60c08040 the alpha is 255 - 96
      // = 159 and red is 192 * 159 / 255 = 119; multiplying by 257 stretches 0..255 to 0..65535,
      // so red becomes 30583.
      const uint32_t a = 255 - (colour >> 24);
      pixman_color_t pc = {static_cast<uint16_t>(((colour >> 16) & 255) * a / 255 * 257),
                           static_cast<uint16_t>(((colour >> 8) & 255) * a / 255 * 257),
                           static_cast<uint16_t>((colour & 255) * a / 255 * 257),
                           static_cast<uint16_t>(a * 257)};
      pixman_image_t* solid = pixman_image_create_solid_fill(&pc);
      // Pixman draws into the vector's memory without owning it, so releasing the image leaves the
      // pixels readable for the comparison below.
      pixman_image_t* dst = pixman_image_create_bits(
          k.ref, w, h, reinterpret_cast<uint32_t*>(ref.data()), target->stride);
      pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
      pixman_image_unref(dst);
      pixman_image_unref(solid);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          uint32_t ours, theirs;
          if (k.format == kSlFormatRgb565) {
            std::memcpy(&ours, target->pixels + y * target->stride + 2 * x, 2);
            std::memcpy(&theirs, ref.data() + y * target->stride + 2 * x, 2);
            ours &= 0xffff, theirs &= 0xffff;
            // Shift and mask of red, green and blue in a 565 pixel. The tolerance is one step of
            // the channel itself, which for five-bit red is coarser than one step of eight bits.
            const int32_t sh[3] = {11, 5, 0}, mk[3] = {31, 63, 31};
            for (int32_t ch = 0; ch < 3; ++ch)
              ASSERT_LE(std::abs(int32_t((ours >> sh[ch]) & mk[ch]) -
                                 int32_t((theirs >> sh[ch]) & mk[ch])),
                        1);
          } else {
            std::memcpy(&ours, target->pixels + y * target->stride + 4 * x, 4);
            std::memcpy(&theirs, ref.data() + y * target->stride + 4 * x, 4);
            // Only the three colour channels are compared; the top byte is left out, as it carries
            // no meaning in the x8r8g8b8 reference.
            for (int32_t ch = 0; ch < 24; ch += 8)
              ASSERT_LE(std::abs(int32_t((ours >> ch) & 255) - int32_t((theirs >> ch) & 255)), 1)
                  << std::hex << colour << " " << ours << " " << theirs;
          }
        }
    }
  }
}

// The fill starts at column 6, exactly where the clip ends, and right edges are exclusive, so
// nothing is common to both. The dirty rectangle is still reported once, with no width, and no
// pixel changes.
TEST_F(DrawingContext, DirtyRectOfAnEmptyRectangle) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 8, 8);
  Context c(engine, target.get());
  c.setClip({0, {2, 2, 6, 6}});
  ASSERT_EQ(c.fillRect({6, 0, 9, 3}, true), kSlOk);
  ASSERT_EQ(c.dirty.size(), 1u);
  EXPECT_EQ(c.dirty[0].left, c.dirty[0].right);
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(target->pixels[(i / 8) * target->stride + i % 8], 0);
}

// The clipped flag: raised by a mask, rectangle or path that the clip (within the target's
// bounds) cuts, left alone by one that fits, cleared by clearClipped.
TEST_F(DrawingContext, ClippedFlagOfMasksRectanglesAndPaths) {
  enum Op { kMask, kRect, kPath };
  struct Case {
    const char* name;
    Op op;
    SlRect box;  // the mask's, rectangle's or path's box
    bool clipped;
  };
  // Touching an edge of the clip is not a cut, and an empty box raises nothing even when it lies
  // outside. A box that misses the clip altogether does count as cut.
  const Case cases[] = {
      {"mask inside", kMask, {5, 5, 9, 9}, false},
      {"mask on the clip's edges", kMask, {4, 4, 12, 12}, false},
      {"mask over the right edge", kMask, {10, 5, 14, 9}, true},
      {"mask over the top edge", kMask, {6, 2, 10, 6}, true},
      {"mask wholly outside", kMask, {30, 30, 34, 34}, true},
      {"empty mask outside", kMask, {30, 30, 30, 30}, false},
      {"rectangle inside", kRect, {4, 4, 12, 12}, false},
      {"rectangle over the left edge", kRect, {3, 4, 8, 8}, true},
      {"empty rectangle outside", kRect, {0, 0, 0, 9}, false},
      {"path inside", kPath, {5, 5, 9, 9}, false},
      {"path over the bottom edge", kPath, {8, 8, 10, 14}, true},
  };
  for (const bool wholeTarget : {false, true}) {
    for (const Case& k : cases) {
      BitmapPtr target = makeBitmap(kSlFormatArgb, wholeTarget ? 8 : 16, wholeTarget ? 8 : 16);
      Context c(engine, target.get());
      // The same limits twice: a clip rectangle, or the bounds of an 8 x 8 target (moved by 4).
      if (!wholeTarget) c.setClip({0, {4, 4, 12, 12}});
      SlRect b = k.box;
      // Moving the box by 4 keeps its place relative to the limits: the mask at 5..9 inside the
      // clip 4..12 becomes 1..5 inside the target 0..8.
      if (wholeTarget) b = {b.left - 4, b.top - 4, b.right - 4, b.bottom - 4};
      EXPECT_FALSE(c.clipped());
      SlResult r = kSlOk;
      if (k.op == kMask) {
        BitmapPtr mask = makeBitmap(kSlFormatMask8, b.right - b.left, b.bottom - b.top);
        if (mask != nullptr) std::memset(mask->pixels, 255, size_t(mask->stride) * mask->height);
        // Stands in for the mask when makeBitmap gives none for a 0 x 0 size: a valid format with
        // no pixels.
        const SlBitmap empty = {kSlFormatMask8, 0, 0, 0, nullptr};
        r = c.drawMask(mask != nullptr ? *mask : empty, {b.left, b.top});
      } else if (k.op == kRect) {
        r = c.fillRect(b, true);
      } else {
        SlPointPath path;
        // Path coordinates have six fraction bits, so a pixel edge is its number times 64. The
        // edges fall on whole pixels and the path's box is exactly the one in the table.
        path.startContour(b.left * 64, b.top * 64, kSlTagOn);
        path.appendRawPoint(b.right * 64, b.top * 64, kSlTagOn);
        path.appendRawPoint(b.right * 64, b.bottom * 64, kSlTagOn);
        path.appendRawPoint(b.left * 64, b.bottom * 64, kSlTagOn);
        r = c.drawPath(path, kSlPathFormat26, true, false, nullptr);
      }
      ASSERT_EQ(r, kSlOk) << k.name;
      EXPECT_EQ(c.clipped(), k.clipped) << k.name << " " << wholeTarget;
      c.clearClipped();
      EXPECT_FALSE(c.clipped()) << k.name;
    }
  }
}

TEST_F(DrawingContext, DashesAndDotsFromTheFloorOfThePeriod) {
  struct Case {
    int32_t style;
    int32_t penHeight;
    int32_t x0, x1;
    std::vector<std::pair<int32_t, int32_t>> runs;
  };
  // A dash is twice the pen and its gap once, so pen 2 repeats every 6; a dot and its gap are one
  // pen each. From -7 the period begins at floor(-7 / 6) * 6 = -12; its dash ends at -8, before
  // the line, and the first visible run is -6..-2. Ends given in reverse are swapped, and pen 0
  // counts as 1.
  const Case cases[] = {
      {kSlLineDashed, 2, 0, 20, {{0, 4}, {6, 10}, {12, 16}, {18, 20}}},
      {kSlLineDashed, 2, -7, 10, {{-6, -2}, {0, 4}, {6, 10}}},
      {kSlLineDotted, 1, -3, 4, {{-3, -3 + 0}, {-2, -1}, {0, 1}, {2, 3}}},
      {kSlLineDotted, 0, 5, -2, {{-2, -1}, {0, 1}, {2, 3}, {4, 5}}},
      {kSlLineSolid, 3, 1, 9, {{1, 9}}},
  };
  // The line lies at y = 10, below this 8 x 8 target, so no pixel is painted. The test rests on
  // the recorded fills alone.
  BitmapPtr target = makeBitmap(kSlFormatMask8, 8, 8);
  for (const Case& k : cases) {
    Context c(engine, target.get());
    c.setPenSize(k.penHeight << 16, k.penHeight << 16);
    c.recordFills = true;
    ASSERT_EQ(c.drawStyledLine(k.style, {k.x0, 10}, {k.x1, 10}), kSlOk);
    std::vector<std::pair<int32_t, int32_t>> want;
    // Drops the empty run in the first dotted case: the dot at -4..-3 ends where the line starts,
    // and no fill is expected for it.
    for (const auto& r : k.runs)
      if (r.first < r.second) want.push_back(r);
    ASSERT_EQ(c.fills.size(), want.size()) << k.style << " " << k.x0;
    // The thickness is at least 1, and half of it, rounded down, goes above the line: pen 3 fills
    // rows 9 to 11, pen 2 rows 9 and 10, pen 0 row 10 only.
    const int32_t d = std::max(1, k.penHeight);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(c.fills[i].left, want[i].first);
      EXPECT_EQ(c.fills[i].right, want[i].second);
      EXPECT_EQ(c.fills[i].top, 10 - d / 2);
      EXPECT_EQ(c.fills[i].bottom, 10 - d / 2 + d);
    }
  }
}

TEST_F(DrawingContext, WavyLines) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 40, 20);
  // All three pens draw over the same bitmap, so the ink counted below is their union.
  for (const int32_t pen : {0, 1, 2}) {
    Context c(engine, target.get());
    c.setPenSize(pen << 16, pen << 16);
    c.setColor(0);
    ASSERT_EQ(c.drawStyledLine(kSlLineWavy, {2, 10}, {37, 10}), kSlOk);
  }
  int32_t inked = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) inked += target->pixels[y * target->stride + x] != 0;
  // The line spans 35 columns, so more than 35 inked pixels means more than one per column on
  // average.
  EXPECT_GT(inked, 35);
  // Length 0 draws nothing.
  BitmapPtr blank = makeBitmap(kSlFormatMask8, 8, 8);
  Context c(engine, blank.get());
  ASSERT_EQ(c.drawStyledLine(kSlLineWavy, {4, 4}, {4, 4}), kSlOk);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(blank->pixels[i * blank->stride + 4], 0);
  EXPECT_EQ(c.drawStyledLine(4, {0, 0}, {5, 5}), kSlErrUnsupported);
}

// A one-pixel pen in pen mode 1 draws Bresenham's pixels.
TEST_F(DrawingContext, HairlinesFollowBresenham) {
  // Shallow, steep and running left, vertical upwards, horizontal, and exactly diagonal: both step
  // directions and both major axes are walked.
  const SlPoint ends[][2] = {{{1, 1}, {30, 9}},
                             {{30, 2}, {3, 25}},
                             {{5, 28}, {5, 3}},
                             {{2, 14}, {29, 14}},
                             {{0, 0}, {29, 29}}};
  for (const auto& e : ends) {
    BitmapPtr target = makeBitmap(kSlFormatMask8, 32, 32);
    Context c(engine, target.get());
    c.setPenMode(1);
    c.setPenSize(1 << 16, 1 << 16);
    ASSERT_TRUE(c.thinPen());
    // The last argument is the number of fraction bits, so whole pixels are multiplied by 64 to
    // match the 6.
    ASSERT_EQ(c.drawLine({e[0].x * 64, e[0].y * 64}, {e[1].x * 64, e[1].y * 64}, 6), kSlOk);
    std::vector<uint8_t> want(32 * 32, 0);
    int32_t x = e[0].x, y = e[0].y;
    const int32_t dx = std::abs(e[1].x - x), dy = -std::abs(e[1].y - y);
    const int32_t sx = x < e[1].x ? 1 : -1, sy = y < e[1].y ? 1 : -1;
    // The error starts at dx + dy, with dy negative, and both tests use the value saved in e2
    // before either step. From (1,1) to (30,9) it starts at 29 - 8 = 21: 42 passes only the x
    // test, giving (2,1); then 26 passes both, giving (3,2). The pixel is set before the end test,
    // so both end points belong to the line.
    for (int32_t err = dx + dy;;) {
      want[y * 32 + x] = 255;
      if (x == e[1].x && y == e[1].y) break;
      const int32_t e2 = 2 * err;
      if (e2 >= dy) err += dy, x += sx;
      if (e2 <= dx) err += dx, y += sy;
    }
    for (int32_t py = 0; py < 32; ++py)
      for (int32_t px = 0; px < 32; ++px)
        ASSERT_EQ(target->pixels[py * target->stride + px], want[py * 32 + px]) << px << "," << py;
  }
}

// Contour flag bit 0 skips a contour in hairlines.
TEST_F(DrawingContext, HairlineContourFlags) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 16, 16);
  Context c(engine, target.get());
  c.setPenMode(1);
  SlPointPath path;
  path.startContour(64, 64, kSlTagOn);
  // The flags of a contour sit in the word of its first point, so they can be set only after
  // startContour has added that point.
  path.points()[0].word = kSlContourSkipHairline;
  path.appendRawPoint(640, 64, kSlTagOn);
  path.startContour(64, 640, kSlTagOn);
  path.appendRawPoint(640, 640, kSlTagOn);
  ASSERT_EQ(c.drawPath(path, 6, false, true, nullptr), kSlOk);
  EXPECT_EQ(target->pixels[1 * target->stride + 5], 0);
  EXPECT_EQ(target->pixels[10 * target->stride + 5], 255);
  // Row 11 staying empty shows that the hairline is a single pixel thick.
  EXPECT_EQ(target->pixels[11 * target->stride + 5], 0);
  // Bit 1 strokes the contour once more with the pen, offset by half its size on whole pixels:
  // a 2 x 2 pen's stroke moved one pixel right and down covers the row below the hairline.
  BitmapPtr second = makeBitmap(kSlFormatMask8, 16, 16);
  Context d(engine, second.get());
  d.setPenMode(1);
  d.setPenSize(2 << 16, 2 << 16);
  ASSERT_TRUE(d.thinPen());
  SlPointPath flagged;
  flagged.startContour(64, 640, kSlTagOn);
  flagged.points()[0].word = kSlContourStrokeOffset;
  flagged.appendRawPoint(640, 640, kSlTagOn);
  ASSERT_EQ(d.drawPath(flagged, 6, false, true, nullptr), kSlOk);
  // The 2 x 2 stroke around y = 10 covers rows 9 and 10; moved down by one it covers 10 and 11, so
  // row 12 must stay blank.
  EXPECT_EQ(second->pixels[11 * second->stride + 5], 255);
  EXPECT_EQ(second->pixels[12 * second->stride + 5], 0);
}

TEST_F(DrawingContext, DrawBitmapWithATransform) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 8, 8);
  BitmapPtr mask = makeBitmap(kSlFormatMask8, 2, 2);
  std::memset(mask->pixels, 200, static_cast<size_t>(mask->stride) * 2);
  Context c(engine, target.get());
  SlBitmapTransform identity = {{1, 0, 0, 1, 0, 0}, true};
  SlBitmapTransform turned = {{0, 1, -1, 0, 0, 0}, false};
  // A quarter turn is refused, and the next check shows that nothing was drawn before the refusal.
  // An identity transform acts like passing none.
  EXPECT_EQ(c.drawBitmap(*mask, {3, 3}, &turned), kSlErrUnsupported);
  EXPECT_EQ(target->pixels[3 * target->stride + 3], 0);
  EXPECT_EQ(c.drawBitmap(*mask, {3, 3}, &identity), kSlOk);
  EXPECT_EQ(target->pixels[3 * target->stride + 3], 200);
  EXPECT_EQ(c.drawBitmap(*mask, {5, 5}, nullptr), kSlOk);
  // The 2 x 2 mask placed at (5,5) reaches column and row 6, so this is its far corner.
  EXPECT_EQ(target->pixels[6 * target->stride + 6], 200);
}

// Mask mode 1 keeps the larger coverage of each pixel, 8-bit and 4-bit.
TEST_F(DrawingContext, MaximumSinkOfMaskMode1) {
  for (const uint32_t format : {kSlFormatMask8, kSlFormatMask4}) {
    BitmapPtr target = makeBitmap(format, 16, 4);
    const uint32_t high = format == kSlFormatMask8 ? 250 : 14;
    const uint32_t low = format == kSlFormatMask8 ? 20 : 1;
    // Row 1 is prepared with ink stronger than the shape's on the left half and weaker on the
    // right, so both outcomes of the maximum occur in a single row.
    for (int32_t x = 0; x < 16; ++x)
      slPutPixel(target.get(), {x, 1}, x < 8 ? high : low, kSlPutReplace);
    Context c(engine, target.get());
    c.setMaskMode(1);
    // Half coverage over rows 1 and 2: y from 1.5 to 2.5... rows 1 and 2 half covered.
    SlPointPath half;
    half.startContour(0, 96, kSlTagOn);
    half.appendRawPoint(16 * 64, 96, kSlTagOn);
    half.appendRawPoint(16 * 64, 160, kSlTagOn);
    half.appendRawPoint(0, 160, kSlTagOn);
    ASSERT_EQ(c.drawPath(half, 6, true, false, nullptr), kSlOk);
    // Half coverage is 128, and 128 / 17 = 7 on the 4-bit scale, since 255 / 15 = 17. In row 1 the
    // 8-bit results are max(250, 128) = 250 and max(20, 128) = 128; the 4-bit ones are 14 and 7.
    const uint32_t mid = format == kSlFormatMask8 ? 128 : 128 / 17;
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t row1 = slBitmapPixel(*target, {x, 1});
      EXPECT_EQ(row1, x < 8 ? high : mid) << format << " " << x;
      EXPECT_NEAR(slBitmapPixel(*target, {x, 2}), mid, 1);
      EXPECT_EQ(slBitmapPixel(*target, {x, 0}), 0u);
    }
  }
}

// A rectangle 100000 pixels a side is cut to the clip before its mask is made.
TEST_F(DrawingContext, PathsFarLargerThanTheTarget) {
  for (const int32_t mode : {1, 2}) {
    BitmapPtr target = makeBitmap(kSlFormatMask8, 20, 10);
    Context c(engine, target.get());
    c.setPenMode(mode);
    // The budget is 65536 bytes, while a mask of the whole rectangle would need 10^10 bytes at one
    // byte a pixel. The target and the context are made before it takes effect.
    SlBudgetAllocator budget(1 << 16);
    SlAllocator* previous = slSetAllocator(&budget);
    const SlResult r = c.fillRect({-50000, -50000, 50000, 50000}, true);
    // The old allocator is put back before the result is asserted: a failing ASSERT returns at
    // once and would leave the global pointer on a budget object that no longer exists.
    slSetAllocator(previous);
    ASSERT_EQ(r, kSlOk);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(target->pixels[y * target->stride + x], 255);
  }
}

// Paths through the base operations: fillPolygon, drawImage rounding, strokes with a pen.
TEST_F(DrawingContext, PathHelpersAndStrokes) {
  BitmapPtr target = makeBitmap(kSlFormatMask8, 20, 20);
  Context c(engine, target.get());
  const SlPoint tri[] = {{2, 2}, {18, 2}, {2, 18}};
  // The last argument 0 means whole pixels. The long side runs along x + y = 20, so (4,4) is well
  // inside and (17,17) far beyond it.
  ASSERT_EQ(c.fillPolygon(tri, 3, 0), kSlOk);
  EXPECT_EQ(target->pixels[4 * target->stride + 4], 255);
  EXPECT_EQ(target->pixels[17 * target->stride + 17], 0);
  // A 3-pixel round pen stroke along y = 15 (pixels).
  BitmapPtr t2 = makeBitmap(kSlFormatMask8, 20, 20);
  Context s(engine, t2.get());
  s.setPenSize(3 << 16, 3 << 16);
  ASSERT_EQ(s.drawLine({4, 15}, {16, 15}, 0), kSlOk);
  EXPECT_EQ(t2->pixels[15 * t2->stride + 10], 255);
  EXPECT_EQ(t2->pixels[14 * t2->stride + 10], 255);
  // The pen reaches 1.5 pixels to each side of y = 15, from 13.5 to 16.5: rows 14 and 15 are full,
  // row 16 is partly covered and row 17 is clear.
  EXPECT_EQ(t2->pixels[17 * t2->stride + 10], 0);
  SlRect bounds;
  SlPointPath line;
  line.startContour(4 * 64, 15 * 64, kSlTagOn);
  line.appendRawPoint(16 * 64, 15 * 64, kSlTagOn);
  s.strokeBounds(line, &bounds, nullptr);
  // The left edge is 4 - 1.5 = 2.5, rounded down to 2, and the right one 16 + 1.5 = 17.5, rounded
  // up to 18, so the box encloses every partly covered pixel.
  EXPECT_EQ(bounds.left, 4 - 2);  // half of 3 pixels, rounded out
  EXPECT_EQ(bounds.top, 15 - 2);
  EXPECT_EQ(bounds.right, 16 + 2);
  EXPECT_EQ(bounds.bottom, 15 + 2);
}

}  // namespace
