// Glyph images: the cache charges of every kind, drawing through a recording context (bitmap at
// the bearing, the empty rectangle, the outline at the pen in 26.6, layers in order with the
// tint restored), the bitmap replacement of effects, effect bitmap formats, the instance pin,
// and rendering an outline in layers.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

// Exercises the glyph image classes without a font: glyphs are built with a null face and
// hand-made metrics, bitmaps or paths. Where drawing matters, a recording context logs every call
// with its bitmap, position and current colour, and the test compares that log with numbers worked
// out by hand. Other tests read sizes, metrics or pin counts directly. The last one runs the
// engine's rasteriser, and installs a global glow hook that it removes again once the glow layer
// is rendered.
struct Call {
  std::string op;
  // Null for rectangles and paths. For masks it is the address of the drawn bitmap, not a copy, so
  // tests can check identity but must keep the glyph alive.
  const SlBitmap* bitmap;
  SlPoint point;
  SlRect rect;
  uint32_t colour;
  int32_t format;
};

// Paints nothing. Colours are captured at the time of each call, which is how a temporary tint set
// by a glyph becomes visible. The log grows until a test clears it.
class Recorder : public SlDrawingContext {
 public:
  Recorder() : SlDrawingContext(nullptr) {}
  int32_t backend() override { return 0; }
  SlResult drawMask(const SlBitmap& bitmap, SlPoint point) override {
    calls.push_back({"mask", &bitmap, point, {}, colour(), 0});
    return kSlOk;
  }
  // There is no backend state to bring up to date, so pending changes are simply marked as
  // handled.
  void sync() override { changed_ = 0; }
  // A call asking for both fill and stroke is logged as "fill", and a null offset is logged as the
  // origin.
  SlResult drawPath(const SlPath& path, int32_t format, bool fill, bool stroke,
                    const SlPoint* offset) override {
    calls.push_back({fill ? "fill" : "stroke",
                     nullptr,
                     offset ? *offset : SlPoint{0, 0},
                     {},
                     colour(),
                     format});
    return kSlOk;
  }
  SlResult fillRect(const SlRect& rect, bool useMain) override {
    calls.push_back({"rect", nullptr, {}, rect, useMain ? colour() : effectColour(), 0});
    return kSlOk;
  }
  std::vector<Call> calls;
};

// Left 2, top -10, advance 9 pixels in 16.16, width 7, height 12. Drawn at pen (100, 50) the box
// spans x 102 to 109 and y 40 to 52.
const SlGlyphMetrics kMetrics = {2, -10, 9 << 16, 7, 12};

// The tests hand the result to a glyph and never destroy it themselves. Stride 0 leaves the row
// size to slCreateBitmap.
SlBitmap* newBitmap(uint32_t format, int32_t w, int32_t h) {
  SlResult error;
  return slCreateBitmap(&error, format, w, h, 0, nullptr);
}

TEST(GlyphImage, CacheCharges) {
  SlResult error = -1;
  const SlGlyphMetrics layout = {0, -9, 8 << 16, 6, 11};
  for (const bool withLayout : {false, true}) {
    // A second set of metrics for layout adds 20 to the fixed charge.
    const int32_t base = withLayout ? 92 : 72;
    const SlGlyphMetrics* l = withLayout ? &layout : nullptr;
    SlRectGlyph rect(&error, nullptr, kMetrics, l, 0);
    EXPECT_EQ(rect.size(), base);
    // 8-bit 7 x 12: stride 8 (rows rounded to 4 bytes).
    SlBitmapGlyph bitmap(&error, nullptr, kMetrics, l, 0, newBitmap(kSlFormatMask8, 7, 12));
    EXPECT_EQ(bitmap.size(), base + 8 * 12 + 20);
    // A packed bitmap charges its data length alone.
    SlBitmap* packed = newBitmap(kSlFormatMask1, 16, 16);
    // Fills the first eight pixels of every other row, so the packer meets both set and empty
    // runs.
    for (int32_t y = 0; y < 16; y += 2) packed->pixels[y * packed->stride] = 0xff;
    ASSERT_EQ(slPackBitmap(packed), kSlOk);
    // After packing, stride holds the length of the whole data instead of a row size, so
    // multiplying it by the height would be wrong.
    const int32_t length = packed->stride;
    SlBitmapGlyph packedGlyph(&error, nullptr, kMetrics, l, 0, packed);
    EXPECT_EQ(packedGlyph.size(), base + length + 20);
    // Outline: points x 16 + contours x 4 + 40.
    auto* outline = new SlPointPath();
    outline->startContour(0, 0, kSlTagOn);
    outline->appendRawPoint(64, 0, kSlTagOn);
    outline->appendRawPoint(64, 64, kSlTagOn);
    outline->startContour(0, 0, kSlTagOn);
    outline->appendRawPoint(32, 32, kSlTagConic);
    SlOutlineGlyph outlineGlyph(&error, nullptr, kMetrics, l, 0, outline);
    // startContour adds the first point of its contour, which makes 3 + 2 = 5 points in 2
    // contours: 80 + 8 + 40 = 128 on top of the base.
    EXPECT_EQ(outlineGlyph.size(), base + 5 * 16 + 2 * 4 + 40);
    SlLayeredGlyph layered(&error, nullptr, kMetrics, l, 0);
    ASSERT_EQ(layered.addLayer(kSlFormatMask8, 4, 3, 0, 0, kSlLayerMask), kSlOk);
    ASSERT_EQ(layered.addLayer(kSlFormatColour32, 2, 2, 1, 1, kSlLayerImage), kSlOk);
    // Each layer is charged like a bitmap of its own: 12 + 20 for the 4 x 3 mask and 16 + 20 for
    // the 2 x 2 colour image with its 8-byte rows, 68 together.
    EXPECT_EQ(layered.size(), base + (4 * 3 + 20) + (8 * 2 + 20));
    EXPECT_EQ(layered.pinCount(), 0);
  }
}

// With zero rows the glyph keeps no bitmap, its charge falls back to the bare 72, and drawing
// succeeds without emitting a call.
TEST(GlyphImage, BitmapWithoutRowsIsDropped) {
  SlResult error = -1;
  SlBitmapGlyph glyph(&error, nullptr, kMetrics, nullptr, 0, newBitmap(kSlFormatMask8, 5, 0));
  EXPECT_EQ(glyph.bitmap, nullptr);
  EXPECT_EQ(glyph.size(), 72);
  Recorder r;
  EXPECT_EQ(glyph.draw(&r, 10, 20), kSlOk);
  EXPECT_TRUE(r.calls.empty());
}

TEST(GlyphImage, DrawPlacesEachKind) {
  SlResult error = -1;
  Recorder r;
  SlBitmapGlyph bitmap(&error, nullptr, kMetrics, nullptr, 0, newBitmap(kSlFormatMask8, 7, 12));
  ASSERT_EQ(bitmap.draw(&r, 100, 50), kSlOk);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].op, "mask");
  EXPECT_EQ(r.calls[0].bitmap, bitmap.bitmap);
  EXPECT_EQ(r.calls[0].point.x, 102);
  EXPECT_EQ(r.calls[0].point.y, 40);

  r.calls.clear();
  SlRectGlyph rect(&error, nullptr, kMetrics, nullptr, 0);
  ASSERT_EQ(rect.draw(&r, 100, 50), kSlOk);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].rect.left, 102);
  EXPECT_EQ(r.calls[0].rect.top, 40);
  EXPECT_EQ(r.calls[0].rect.right, 109);
  EXPECT_EQ(r.calls[0].rect.bottom, 52);
  // Zero width or zero height alone is enough to suppress the fill, and the draw still reports
  // success.
  for (const SlGlyphMetrics m : {SlGlyphMetrics{0, 0, 0, 0, 5}, SlGlyphMetrics{0, 0, 0, 5, 0}}) {
    r.calls.clear();
    SlRectGlyph flat(&error, nullptr, m, nullptr, 0);
    ASSERT_EQ(flat.draw(&r, 3, 3), kSlOk);
    EXPECT_TRUE(r.calls.empty());
  }

  r.calls.clear();
  auto* path = new SlPointPath();
  // One point suffices, as the recorder never looks into the path.
  path->startContour(0, 0, kSlTagOn);
  SlOutlineGlyph outline(&error, nullptr, kMetrics, nullptr, 0, path);
  ASSERT_EQ(outline.draw(&r, 100, -3), kSlOk);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].op, "fill");
  EXPECT_EQ(r.calls[0].format, 6);
  // The pen is scaled by 64, 100 to 6400 and -3 to -192, and the bearings 2 and -10 are not added
  // as they are for bitmaps. The negative pen checks that the sign survives scaling.
  EXPECT_EQ(r.calls[0].point.x, 6400);
  EXPECT_EQ(r.calls[0].point.y, -192);
}

TEST(GlyphImage, LayersInOrderWithTheTintRestored) {
  SlResult error = -1;
  SlLayeredGlyph glyph(&error, nullptr, kMetrics, nullptr, 0);
  ASSERT_EQ(glyph.addLayer(kSlFormatMask8, 4, 4, 0, 0, kSlLayerMask), kSlOk);
  // The only tinted layer sits between two others, so the third call shows whether the main colour
  // came back.
  ASSERT_EQ(glyph.addLayer(kSlFormatMask8, 6, 6, -1, -1, kSlLayerTinted), kSlOk);
  ASSERT_EQ(glyph.addLayer(kSlFormatColour32, 4, 4, 0, 0, kSlLayerImage), kSlOk);
  Recorder r;
  r.setColor(0x00112233);
  r.setEffectColor(0x00aabbcc);
  ASSERT_EQ(glyph.draw(&r, 10, 10), kSlOk);
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0].bitmap, glyph.layers[0].bitmap);
  EXPECT_EQ(r.calls[0].colour, 0x00112233u);
  EXPECT_EQ(r.calls[1].bitmap, glyph.layers[1].bitmap);
  EXPECT_EQ(r.calls[1].colour, 0x00aabbccu);
  // Pen, bearing and layer offset add up: 10 + 2 - 1 = 11 across and 10 - 10 - 1 = -1 down.
  EXPECT_EQ(r.calls[1].point.x, 11);
  EXPECT_EQ(r.calls[1].point.y, -1);
  EXPECT_EQ(r.calls[2].bitmap, glyph.layers[2].bitmap);
  EXPECT_EQ(r.calls[2].colour, 0x00112233u);
  EXPECT_EQ(r.colour(), 0x00112233u);
}

// Metrics move by the difference between the old and new bitmap, not to absolute values, so the
// layout metrics can follow although they describe another box.
TEST(GlyphImage, ReplaceBitmapMovesTheMetrics) {
  SlResult error = -1;
  const SlGlyphMetrics layout = {1, -9, 8 << 16, 6, 11};
  SlBitmapGlyph glyph(&error, nullptr, kMetrics, &layout, 0, newBitmap(kSlFormatMask8, 7, 12));
  // 2 wider, 4 taller, shifted 1 to the left, the advance grows.
  glyph.replaceBitmap(newBitmap(kSlFormatMask8, 9, 16), true, 1);
  EXPECT_EQ(glyph.metrics.left, 1);
  // Half of the 4 extra rows go above the glyph: -10 - 2 = -12. The advance grows by the 2 extra
  // columns, from 9 to 11.
  EXPECT_EQ(glyph.metrics.top, -12);
  EXPECT_EQ(glyph.metrics.advance, 11 << 16);
  EXPECT_EQ(glyph.metrics.width, 9);
  EXPECT_EQ(glyph.metrics.height, 16);
  EXPECT_EQ(glyph.layoutMetrics->left, 0);
  EXPECT_EQ(glyph.layoutMetrics->top, -11);
  EXPECT_EQ(glyph.layoutMetrics->advance, 10 << 16);
  // The layout width takes the same change, 6 + 2 = 8, and does not become the bitmap's 9.
  EXPECT_EQ(glyph.layoutMetrics->width, 8);
  EXPECT_EQ(glyph.bitmap->width, 9);
  // Without the flag the advance stays.
  glyph.replaceBitmap(newBitmap(kSlFormatMask8, 5, 16), false, 0);
  EXPECT_EQ(glyph.metrics.advance, 11 << 16);
  // Old and new bitmap are both 16 high, so the top does not move.
  EXPECT_EQ(glyph.metrics.top, -12);
  EXPECT_EQ(glyph.metrics.width, 5);
}

TEST(GlyphImage, EffectBitmapFormats) {
  struct Case {
    uint32_t input;
    bool hollow, colour;
    uint32_t format;
    // Solid effects on triplets get three samples per pixel, so the 7 + 4 = 11 columns become 33;
    // in the other cases the width stays 11.
    int32_t widthFactor;
  };
  const Case cases[] = {
      {kSlFormatMask8, false, true, kSlFormatColour32, 1},
      {kSlFormatMask8, false, false, kSlFormatMask8, 1},
      {kSlFormatMask4, true, false, kSlFormatMask8, 1},
      {kSlFormatTriplets, true, false, kSlFormatMask4, 1},
      {kSlFormatTriplets, false, false, kSlFormatMask8, 3},
      {kSlFormatMask1, true, false, kSlFormatMask1, 1},
      {kSlFormatMask1, false, false, kSlFormatMask8, 1},
      {kSlFormatColour32, false, false, kSlFormatColour32, 1},
  };
  for (const Case& c : cases) {
    SlResult error = -1;
    SlBitmapGlyph glyph(&error, nullptr, kMetrics, nullptr, 0, newBitmap(c.input, 7, 12));
    SlBitmap* out = glyph.makeEffectBitmap(&error, 4, 2, c.hollow, c.colour);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format, c.format) << c.input;
    EXPECT_EQ(out->width, 11 * c.widthFactor) << c.input;
    EXPECT_EQ(out->height, 14);
    // The effect bitmap belongs to the caller and is not attached to the glyph, so it must be
    // freed in every round.
    slDestroyBitmap(out);
  }
}

// Keeps the balance of pins and unpins; 0 at the end means that every pin was released.
struct CountingPin : SlInstancePin {
  int32_t pins = 0;
  void pin() override { ++pins; }
  void unpin() override { --pins; }
};

TEST(GlyphImage, HoldsOnePinOnItsInstance) {
  // Declared outside the inner block so that they outlive the glyph, whose destructor has to
  // release the last pin.
  CountingPin a, b;
  {
    SlResult error = -1;
    SlRectGlyph glyph(&error, nullptr, kMetrics, nullptr, 0);
    glyph.setInstance(&a);
    EXPECT_EQ(a.pins, 1);
    // Changing the instance must release the old one as well as pin the new one, otherwise the
    // first count would stay at 1.
    glyph.setInstance(&b);
    EXPECT_EQ(a.pins, 0);
    EXPECT_EQ(b.pins, 1);
    glyph.code = 65;
    glyph.variant = 3;
    // The key is code, instance and variant together. Each of the following checks changes just
    // one of the three, so ignoring any part would show.
    EXPECT_TRUE(glyph.keyEquals(65, &b, 3));
    EXPECT_FALSE(glyph.keyEquals(65, &a, 3));
    EXPECT_FALSE(glyph.keyEquals(66, &b, 3));
    EXPECT_FALSE(glyph.keyEquals(65, &b, 4));
  }
  EXPECT_EQ(b.pins, 0);
}

TEST(GlyphImage, RenderLayersShareTheOrigin) {
  SlResult error = -1;
  SlEngineRaster* engine = SlEngineRaster::create(&error, nullptr);
  ASSERT_NE(engine, nullptr);
  // A 10 x 10 pixel square (26.6), pen at the origin.
  SlPointPath square;
  // Y grows downwards, so the square from -640 to 0 stands on the baseline; 640 / 64 = 10 pixels,
  // hence the top of -10.
  square.startContour(0, -640, kSlTagOn);
  square.appendRawPoint(640, -640, kSlTagOn);
  square.appendRawPoint(640, 0, kSlTagOn);
  square.appendRawPoint(0, 0, kSlTagOn);
  SlLayeredGlyph glyph(&error, nullptr, kMetrics, nullptr, 0);
  // The first style has no colour of its own and becomes a mask drawn in the text colour. The
  // second sets the flag for its own red and becomes an image layer.
  const SlGlyphStyleLayer styles[] = {{kSlStyleFill, 0, false, 0, false},
                                      {kSlStyleFill, 0x00ff0000, true, 0, false}};
  ASSERT_EQ(glyph.renderLayers(engine, styles, 2, square), kSlOk);
  ASSERT_EQ(glyph.layers.count(), 2);
  EXPECT_EQ(glyph.metrics.left, 0);
  EXPECT_EQ(glyph.metrics.top, -10);
  EXPECT_EQ(glyph.metrics.width, 10);
  EXPECT_EQ(glyph.layers[0].kind, kSlLayerMask);
  EXPECT_EQ(glyph.layers[1].kind, kSlLayerImage);
  // The square's edges fall on whole pixels, so even the corner pixel is fully covered.
  EXPECT_EQ(glyph.layers[0].bitmap->pixels[0], 255);
  EXPECT_EQ(slBitmapPixel(*glyph.layers[1].bitmap, {3, 3}), 0x00ff0000u);

  // Glow layers need the effects' hook: 4 until it is installed, and nothing is added.
  const SlGlyphStyleLayer glow[] = {{kSlStyleGlow, 0, false, 2 << 16, false}};
  EXPECT_EQ(glyph.renderLayers(engine, glow, 1, square), kSlErrUnsupported);
  EXPECT_EQ(glyph.layers.count(), 2);
  slSetGlowHook([](const SlBitmap& mask, uint32_t, SlFixed, SlBitmap** layer, SlPoint* offset) {
    SlResult e;
    *layer = slCreateBitmap(&e, kSlFormatMask8, mask.width + 4, mask.height + 4, 0, nullptr);
    *offset = {-2, -2};
    return e;
  });
  SlLayeredGlyph glowing(&error, nullptr, kMetrics, nullptr, 0);
  const SlGlyphStyleLayer both[] = {{kSlStyleGlow, 0, false, 2 << 16, true},
                                    {kSlStyleFill, 0, false, 0, false}};
  ASSERT_EQ(glowing.renderLayers(engine, both, 2, square), kSlOk);
  // The hook is global, so it is removed to keep later renders from using it.
  slSetGlowHook(nullptr);
  EXPECT_EQ(glowing.metrics.left, -2);
  EXPECT_EQ(glowing.metrics.top, -12);
  EXPECT_EQ(glowing.layers[0].kind, kSlLayerTinted);
  // Layer positions count from the top left of the union of all layers, here (-2, -12). The glow
  // begins there, and the fill, which begins at (0, -10), therefore lies at (2, 2).
  EXPECT_EQ(glowing.layers[0].x, 0);
  EXPECT_EQ(glowing.layers[1].x, 2);
  EXPECT_EQ(glowing.layers[1].y, 2);
  delete engine;

  // A stroke layer of a 4-pixel pen reaches 2 pixels beyond the fill on every side.
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
  SlLayeredGlyph outlined(&error, nullptr, kMetrics, nullptr, 0);
  const SlGlyphStyleLayer stroke[] = {{kSlStyleStroke, 0, false, 4 << 16, true},
                                      {kSlStyleFill, 0, false, 0, false}};
  ASSERT_EQ(outlined.renderLayers(engine, stroke, 2, square), kSlOk);
  EXPECT_EQ(outlined.metrics.left, -2);
  EXPECT_EQ(outlined.metrics.top, -12);
  // Half of the pen lies outside the outline on each side: 2 + 10 + 2 = 14.
  EXPECT_EQ(outlined.metrics.width, 14);
  EXPECT_EQ(outlined.layers[1].x, 2);
  EXPECT_EQ(outlined.layers[1].y, 2);
  // The stroke's inside edge: 2 pixels into the square it is covered, 3 pixels in it is not.
  const SlBitmap& ring = *outlined.layers[0].bitmap;
  // The ring's bitmap begins at (-2, -12), so row 7 is y -5, halfway up and clear of the
  // horizontal edges. Column 3 is the pixel from x 1 to 2, still under the pen, and column 5 the
  // one from 3 to 4, beyond it.
  EXPECT_EQ(ring.pixels[7 * ring.stride + 3], 255);
  EXPECT_EQ(ring.pixels[7 * ring.stride + 5], 0);
  // The engine was created on this library, so it goes first.
  delete engine;
  FT_Done_FreeType(library);
}

}  // namespace
