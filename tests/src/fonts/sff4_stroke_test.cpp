// sff4 strokes against FreeType: the fitted centre lines of the fixture characters, stroked by
// the face's renderer, must match FreeType's round stroker and FT_Outline_Render on the same
// lines within one grey level per pixel; lines the renderer's stroker refuses are stroked by
// FreeType's. Also the glyph images the renderer makes: placement,
// advances and the hint table charge.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "src/base/sl_error.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFontManager.h"
#include "src/fonts/SlSff4Face.h"
#include "src/raster/SlRoundPenStroker.h"
#include "src/raster/SlSff4Renderer.h"

namespace {

// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives an
// empty vector rather than an error, so a missing fixture shows up later, when its data is loaded.
std::vector<uint8_t> readFile(const std::string& name) {
  std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The renderer under test and the comparison drawing share one FreeType library, so a difference
// between them comes from the stroking and not from two rasterizer setups.
class Sff4StrokeTest : public ::testing::Test {
 protected:
  // FreeType has to be up before the raster is created over it. A failed assertion here keeps the
  // test body from running, so tests can use raster_ without checking it.
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    SlResult error;
    raster_ = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library_));
    ASSERT_NE(raster_, nullptr);
  }
  // The raster goes first because it was created over library_, which must still be alive while
  // the raster is destroyed.
  void TearDown() override {
    delete raster_;
    FT_Done_FreeType(library_);
  }

  // The face reads the bytes in place, so the caller's vector must outlive the returned face. The
  // caller also deletes the face.
  SlSff4Face* open(const std::vector<uint8_t>& data) {
    SlResult error;
    SlDataReader reader(data.data(), static_cast<int32_t>(data.size()));
    SlSff4Face* face = readSff4Face(&error, &engine_, reader);
    EXPECT_EQ(error, kSlOk);
    return face;
  }
  // Selects size and render mode under the face's own style. Callers give each new setting on a
  // face an id they have not used on it before.
  SlResult applySize(SlSff4Face* face, int32_t size, int32_t mode, uint32_t id) {
    SlFontDescription request;
    request.style = face->description().style;
    request.instance.size = size;
    request.instance.renderMode = mode;
    return face->setInstance(&engine_, request, id);
  }

  // FreeType's rendering of the glyph's strokes into a w x h grey map whose top-left pixel is
  // `origin` (y-down pixels).
  std::vector<uint8_t> oracle(const SlSff4Glyph& g, SlPoint origin, int32_t w, int32_t h) {
    const SlGlyphOutline& o = g.outline;
    std::vector<FT_Vector> points(o.pointCount);
    std::vector<char> tags(o.pointCount);
    std::vector<short> ends(o.contourCount);
    // Glyph points are y-up in 1/64 pixel, while origin is y-down in whole pixels. Adding
    // (origin.y + h) * 64 brings the mask's bottom edge to 0: with origin.y = -10 and h = 12 that
    // edge is at -2 pixels, or -128, and the shift is +128.
    for (int32_t i = 0; i < o.pointCount; ++i) {
      // In the mask's frame before stroking, as the renderer strokes.
      points[i] = {o.points[i].x - origin.x * 64, o.points[i].y + (origin.y + h) * 64};
      // Off-curve points are passed as conic, that is quadratic, control points; the outline has
      // no cubic ones.
      tags[i] = (o.tags[i] & kSlOutlineOnCurve) != 0 ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC;
    }
    // Both outline forms store the index of a contour's last point, inclusive, so the values carry
    // over without adjustment.
    for (int32_t c = 0; c < o.contourCount; ++c) ends[c] = static_cast<short>(o.contourEnds[c]);
    FT_Outline source = {};
    source.n_points = static_cast<short>(o.pointCount);
    source.n_contours = static_cast<short>(o.contourCount);
    source.points = points.data();
    source.tags = tags.data();
    source.contours = ends.data();
    FT_Stroker stroker;
    EXPECT_EQ(FT_Stroker_New(library_, &stroker), 0);
    // The stroker takes a radius in 1/64 pixel, hence half the pen width times 64: a pen of 2
    // pixels gives 64, one pixel to each side. The last argument is a miter limit, which round
    // joins do not use.
    FT_Stroker_Set(stroker, g.penWidth * 32, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                   0x10000);
    // The final 1 marks the contours as open paths. Each centre line then gets caps at its two
    // ends and is not closed from the last point back to the first.
    EXPECT_EQ(FT_Stroker_ParseOutline(stroker, &source, 1), 0);
    FT_UInt np = 0, nc = 0;
    FT_Stroker_GetCounts(stroker, &np, &nc);
    FT_Outline stroked;
    FT_Outline_New(library_, np, nc, &stroked);
    // FT_Outline_New sets the counts to the allocated sizes, but FT_Stroker_Export appends after
    // the points already counted. Without the reset it would write past the arrays.
    stroked.n_points = 0;
    stroked.n_contours = 0;
    FT_Stroker_Export(stroker, &stroked);
    FT_Stroker_Done(stroker);
    // The points were moved into the mask's frame before stroking, so origin.y = -h is passed to
    // make the translation in renderOutline zero.
    std::vector<uint8_t> grey = renderOutline(&stroked, {0, -h}, w, h);
    FT_Outline_Done(library_, &stroked);
    return grey;
  }

  // Moves the caller's outline in place, then renders it. The vector starts out zeroed, which
  // gives the background, and the positive pitch puts the top row first, matching the row order of
  // the renderer's masks.
  std::vector<uint8_t> renderOutline(FT_Outline* outline, SlPoint origin, int32_t w, int32_t h) {
    FT_Outline_Translate(outline, -origin.x * 64, (origin.y + h) * 64);
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    FT_Bitmap bitmap = {};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = w;
    bitmap.buffer = grey.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params = {};
    params.target = &bitmap;
    params.source = outline;
    params.flags = FT_RASTER_FLAG_AA;
    EXPECT_EQ(FT_Outline_Render(library_, outline, &params), 0);
    return grey;
  }

  SlTextEngine engine_;
  FT_Library library_ = nullptr;
  SlEngineRaster* raster_ = nullptr;
};

// Each pass checks two things: that the library's pen accepts or refuses the glyph as expected,
// and that the renderer's mask agrees with FreeType whichever stroker produced it.
TEST_F(Sff4StrokeTest, StrokesMatchFreeTypesStroker) {
  SlSff4RasterRenderer renderer(raster_);
  SlRoundPenStroker pen;
  int32_t compared = 0, ownStrokes = 0;
  int64_t totalDiff = 0, pixels = 0;
  for (const char* font : {"sff4_basic.sff4", "sff4_cjk.sff4"}) {
    const std::vector<uint8_t> data = readFile(font);
    SlSff4Face* face = open(data);
    ASSERT_NE(face, nullptr);
    // Counts up over the eight size and weight settings of a font, so no two instances of one face
    // share an id.
    uint32_t id = 1;
    for (int32_t size : {12, 16, 24, 40}) {
      for (uint32_t weight : {0u, 200u}) {
        SlFontDescription request;
        request.style = face->description().style;
        request.instance.size = size;
        request.instance.renderMode = 2;
        request.instance.renderFlags = weight;
        ASSERT_EQ(face->setInstance(&engine_, request, id++), kSlOk);
        // endCode() is exclusive, and the range is mostly gaps, which hasGlyph() skips.
        for (int32_t code = face->firstCode(); code < face->endCode(); ++code) {
          if (!face->hasGlyph(code)) continue;
          SlSff4Glyph g;
          ASSERT_EQ(face->prepareGlyph(code, &g), kSlOk) << std::hex << code;
          // The oracle's pen is round: bold steps that widen one direction only are swept by
          // the engine's own pen.
          if (g.penWidth != g.penHeight) continue;
          // The library's own stroker draws every fixture character whose contours start and
          // end on the curve (the others go to FreeType's stroker), so that the comparison
          // below is of two strokers.
          bool onEnds = true;
          // Looks at the first and last point of each contour; one off-curve end anywhere makes
          // the whole glyph one that the pen must refuse.
          for (int32_t c = 0; c < g.outline.contourCount; ++c) {
            onEnds = onEnds && (g.outline.tags[g.outline.contourStart(c)] & kSlOutlineOnCurve) &&
                     (g.outline.tags[g.outline.contourEnds[c]] & kSlOutlineOnCurve);
          }
          EXPECT_EQ(pen.stroke(g.outline, g.penWidth * 32, {0, 0}),
                    onEnds ? kSlOk : kSlErrUnsupported)
              << font << " U+" << std::hex << code;
          ownStrokes += onEnds ? 1 : 0;
          SlResult error;
          SlPoint origin;
          // The renderer chooses the mask's extent and reports its top-left pixel in origin. The
          // oracle then draws into exactly that frame, so pixels can be compared index by index.
          // The test owns the mask.
          SlBitmap* mask = renderer.strokeMask(&error, g, 7, &origin);
          ASSERT_NE(mask, nullptr) << std::hex << code << " " << error;
          const std::vector<uint8_t> want = oracle(g, origin, mask->width, mask->height);
          int32_t worstMask = 0;
          for (int32_t y = 0; y < mask->height; ++y) {
            for (int32_t x = 0; x < mask->width; ++x) {
              const size_t i = static_cast<size_t>(y) * mask->width + x;
              // Mask rows are stride bytes apart, while the oracle's rows are packed at width.
              // Both bytes are promoted to int, so the difference can go negative before abs.
              const int32_t m = std::abs(mask->pixels[y * mask->stride + x] - want[i]);
              worstMask = m > worstMask ? m : worstMask;
              totalDiff += m;
              ++pixels;
            }
          }
          EXPECT_LE(worstMask, 1) << font << " U+" << std::hex << code << std::dec << " at " << size
                                  << " weight " << weight;
          // Empty masks have no pixels to compare and are not counted.
          compared += mask->width > 0 ? 1 : 0;
          slDestroyBitmap(mask);
        }
      }
    }
    delete face;
  }
  // These totals keep the test from passing with little or nothing compared. The share is integer
  // arithmetic: with 60 masks compared, more than 54 glyphs must have been drawn by the library's
  // own pen. The mean limit is stricter than the per-pixel one: one pixel in twenty off by a
  // single level already fails.
  EXPECT_GT(compared, 50);
  EXPECT_GT(ownStrokes, compared * 9 / 10);
  EXPECT_LT(static_cast<double>(totalDiff) / pixels, 0.05);
}

TEST_F(Sff4StrokeTest, RefusedLinesAreStrokedByFreeType) {
  // A stroke that goes straight back on itself next to an ordinary one: the whole glyph goes
  // to FreeType's stroker and comes out as the oracle draws it.
  SlPoint points[] = {{100, -300}, {900, -300}, {300, -300}, {200, -800}, {800, -1200}};
  uint8_t tags[] = {kSlOutlineOnCurve, kSlOutlineOnCurve, kSlOutlineOnCurve, kSlOutlineOnCurve,
                    kSlOutlineOnCurve};
  int32_t ends[] = {2, 4};
  // The glyph is filled in by hand and only points at the local arrays, which therefore have to
  // stay in scope until the mask is made.
  SlSff4Glyph g;
  g.outline.points = points;
  g.outline.tags = tags;
  g.outline.pointCount = 5;
  g.outline.contourEnds = ends;
  g.outline.contourCount = 2;
  g.penWidth = g.penHeight = 2;
  SlRoundPenStroker pen;
  // Confirms the refusal first, so that the mask below is known to come from the fallback. The
  // radius 64 is the same penWidth * 32 used elsewhere.
  EXPECT_EQ(pen.stroke(g.outline, 64, {0, 0}), kSlErrUnsupported);
  SlSff4RasterRenderer renderer(raster_);
  SlResult error;
  SlPoint origin;
  SlBitmap* mask = renderer.strokeMask(&error, g, 7, &origin);
  ASSERT_NE(mask, nullptr) << error;
  const std::vector<uint8_t> want = oracle(g, origin, mask->width, mask->height);
  int32_t ink = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    for (int32_t x = 0; x < mask->width; ++x) {
      // Equality is exact here, without the one-level tolerance, since both sides use FreeType's
      // stroker and rasterizer.
      ASSERT_EQ(mask->pixels[y * mask->stride + x], want[static_cast<size_t>(y) * mask->width + x]);
      ink += mask->pixels[y * mask->stride + x];
    }
  }
  // Two blank maps would also be equal, so some ink is required.
  EXPECT_GT(ink, 0);
  slDestroyBitmap(mask);
}

TEST_F(Sff4StrokeTest, GlyphImagesArePlacedAndCharged) {
  const std::vector<uint8_t> data = readFile("sff4_basic.sff4");
  SlSff4Face* face = open(data);
  ASSERT_NE(face, nullptr);
  SlSff4RasterRenderer renderer(raster_);
  // The face draws through this local object, so it must outlive the face, which is deleted at the
  // end of the test.
  face->setRenderer(&renderer);
  ASSERT_EQ(applySize(face, 24, 2, 1), kSlOk);
  SlResult error;
  // A wide character takes the em advance; its glyph lies inside the cell.
  SlGlyphImage* wide = face->renderGlyph(&error, &engine_, 0x4E8C, 0);
  ASSERT_NE(wide, nullptr) << error;
  // Advances are 16.16 fixed point, while left, top and width are whole pixels.
  EXPECT_EQ(wide->metrics.advance, 24 << 16);
  // Too wide for its cell: its right edge goes to the cell's right edge.
  EXPECT_LE(wide->metrics.left + wide->metrics.width, 24);
  EXPECT_LT(wide->metrics.top, 0);  // above the baseline
  ASSERT_NE(wide->pixels(), nullptr);
  EXPECT_EQ(wide->pixels()->format, 7u);
  const SlBitmap* b = wide->pixels();
  // 80 bytes, the mask, and the two-pair, two-single hint table.
  EXPECT_EQ(wide->size(), 80 + b->stride * b->height + 2 * 6 + 2 * 4 + 4);
  delete wide;
  SlGlyphImage* latin = face->renderGlyph(&error, &engine_, 0x41, 0);
  ASSERT_NE(latin, nullptr) << error;
  EXPECT_GT(latin->metrics.advance, 0);
  // U+0041 has no hint entry, so nothing is charged beyond the fixed 80 bytes and the mask.
  EXPECT_EQ(latin->size(), 80 + latin->pixels()->stride * latin->pixels()->height);
  delete latin;
  // The fixture has no U+0042. The failure is a null image with the reason in error.
  EXPECT_EQ(face->renderGlyph(&error, &engine_, 0x42, 0), nullptr);
  EXPECT_EQ(error, kSlErrNotFound);
  // Outline styles: a path glyph of the stroke, y down from the baseline, inside the cell.
  {
    SlFontDescription request;
    request.style = face->description().style;
    request.instance.size = 24;
    request.instance.renderMode = 2;
    // The style bit in renderFlags, not the render mode, switches the result from a bitmap to an
    // outline; the mode stays 2 as before.
    request.instance.renderFlags = kSlSff4OutlineStyle;
    ASSERT_EQ(face->setInstance(&engine_, request, 5), kSlOk);
    SlGlyphImage* path = face->renderGlyph(&error, &engine_, 0x4E8C, 0);
    ASSERT_NE(path, nullptr) << error;
    SlOutlineGlyph* outline = dynamic_cast<SlOutlineGlyph*>(path);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(path->pixels(), nullptr);
    ASSERT_NE(outline->outline, nullptr);
    EXPECT_GT(outline->outline->pointCount(), 0);
    EXPECT_GT(path->metrics.width, 0);
    EXPECT_LT(path->metrics.top, 0);
    EXPECT_LE(path->metrics.left + path->metrics.width, 24);
    delete path;
  }
  // Mode 4: 16 levels; mode 1: a 1-bit mask.
  ASSERT_EQ(applySize(face, 24, 4, 3), kSlOk);
  SlGlyphImage* grey4 = face->renderGlyph(&error, &engine_, 0x4E00, 0);
  ASSERT_NE(grey4, nullptr) << error;
  EXPECT_EQ(grey4->pixels()->format, 3u);
  // Higher values mean more ink, so the maximum is searched from 0. Reaching exactly 15 shows that
  // full coverage maps to the top of the 0 to 15 scale.
  uint32_t darkest = 0;
  for (int32_t y = 0; y < grey4->pixels()->height; ++y) {
    for (int32_t x = 0; x < grey4->pixels()->width; ++x) {
      darkest = std::max(darkest, slBitmapPixel(*grey4->pixels(), {x, y}));
    }
  }
  EXPECT_EQ(darkest, 15u);
  delete grey4;
  ASSERT_EQ(applySize(face, 24, 1, 2), kSlOk);
  SlGlyphImage* mono = face->renderGlyph(&error, &engine_, 0x4E00, 0);
  ASSERT_NE(mono, nullptr) << error;
  EXPECT_EQ(mono->pixels()->format, 0u);
  delete mono;
  delete face;
}

TEST_F(Sff4StrokeTest, ProviderOpensSff4AndRefusesOtherData) {
  SlResult error;
  // The provider borrows raster_; TearDown still deletes it after the provider is gone.
  SlFontProvider* provider = slCreateSff4RasterProvider(&error, raster_);
  ASSERT_NE(provider, nullptr);
  std::vector<uint8_t> data = readFile("sff4_cjk.sff4");
  SlSff4Face* face = nullptr;
  {
    SlStream* stream =
        slCreateMemoryStream(&error, data.data(), static_cast<int32_t>(data.size()), false);
    ASSERT_NE(stream, nullptr);
    SlFontFile* file = provider->openFont(&error, &engine_, stream);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_EQ(file->faceCount(), 1);
    // The face belongs to the file and goes away with it, so it is not deleted separately. The
    // cast relies on this provider making only sff4 faces.
    face = static_cast<SlSff4Face*>(file->face(0));
    ASSERT_EQ(applySize(face, 20, 2, 1), kSlOk);
    SlGlyphImage* image = face->renderGlyph(&error, &engine_, 0x6C38, 0);
    ASSERT_NE(image, nullptr) << error;
    delete image;
    // Hands the stream to the file, so only the file is deleted here. After the refused open
    // below, the stream stays with the test, which deletes it itself.
    file->setStream(stream);
    delete file;
  }
  // Changing the first byte breaks the format tag. The answer must be the code for foreign data,
  // not the one for a damaged sff4 font.
  data[0] = 'x';
  SlStream* other =
      slCreateMemoryStream(&error, data.data(), static_cast<int32_t>(data.size()), false);
  EXPECT_EQ(provider->openFont(&error, &engine_, other), nullptr);
  EXPECT_EQ(error, kSlErrNotThisFormat);
  delete other;
  delete provider;
}

TEST_F(Sff4StrokeTest, InstalledThroughTheFontManager) {
  SlResult error;
  SlFontManager* manager = SlFontManager::create(&error);
  ASSERT_NE(manager, nullptr);
  engine_.fontManager = manager;
  // No pointer to the provider is kept: the manager takes it over. It uses raster_, which lives
  // until TearDown, after the manager has been deleted.
  ASSERT_EQ(manager->addProvider(slCreateSff4RasterProvider(&error, raster_), nullptr), kSlOk);
  const std::vector<uint8_t> data = readFile("sff4_cjk.sff4");
  SlFontSource source{};
  source.kind = kSlSourceMemory;
  source.data = data.data();
  source.size = static_cast<int32_t>(data.size());
  source.copy = 1;
  SlFontFile* font = nullptr;
  ASSERT_EQ(manager->addFont(&engine_, &source, &font, nullptr, false, 0, 0, 0), kSlOk);
  ASSERT_NE(font, nullptr);
  SlFontDescription request;
  // The request names only the family and leaves the style unset, so the face has to be found by
  // the name stored in the font and by the character asked for.
  request.family.assignAscii("Stroke CJK");
  request.instance.size = 20;
  request.instance.renderMode = 2;
  SlFontFace* face = manager->selectFace(&engine_, request, 0x6C38, 0);
  ASSERT_NE(face, nullptr);
  // Selection must return the very face object of the added file, not a second one made from the
  // same data.
  EXPECT_EQ(face, font->face(0));
  EXPECT_NE(face->description().style & kSlStyleOwnFormat, 0u);
  ASSERT_EQ(face->setInstance(&engine_, request, 1), kSlOk);
  SlGlyphImage* image = face->renderGlyph(&error, &engine_, 0x6C38, 0);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(image->metrics.advance, 20 << 16);
  delete image;
  // engine_ outlives this test body, so its pointer is cleared before the manager it refers to is
  // deleted.
  engine_.fontManager = nullptr;
  delete manager;
}

}  // namespace
