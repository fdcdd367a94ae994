// VG glyphs: path glyph images and their VG paths, registration with a VG font (path, outline
// and bitmap glyphs, the font made when none is given, VG failures), and text drawn through the
// glyph queue into a device context's pixmap against the software context drawing the same
// glyphs, within one grey level. Also one device context through the EGL layer itself.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <VG/openvg.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "egl/EglTesting.h"
#include "kd/KdTesting.h"
#include "platform/VendorLibraries.h"
#include "platform/vendor/FakeVgState.h"
#include "platform/vendor/VendorRecorder.h"
#include "src/backend/SlVgContext.h"
#include "src/backend/SlVgEgl.h"
#include "src/backend/SlVgGlyph.h"
#include "src/raster/SlEngineRaster.h"
#include "tests/src/backend/FakeVgEgl.h"

// Exercises VG glyph images on fake EGL and VG vendors, so calls can be counted, made to fail and
// rasterised in memory. The fixture installs a table of EGL entry points with slSetVgEgl, then
// builds a raster engine and a device context on top of it. Glyph images are registered with
// slAddToVgFont, queued between beginDrawing and endDrawing, and the pixmap is compared with a
// software bitmap of the same size. The vendor state is global, so it is reset before a test
// creates its objects. The last test stands outside the fixture and passes a null table.
extern "C" void eglInitZel(void);

namespace {

using vgtest::fakeTable;
using vgtest::vendor;

// Looks at everything recorded under "vg" since the log was last cleared, so a test that wants the
// cost of one step calls clearCalls just before it.
int countCalls(const char* entry) {
  int n = 0;
  for (const vendorfake::Call& c : vendorfake::callsOf("vg")) n += c.entry == entry;
  return n;
}

constexpr int32_t kSize = 64;

// White format-63 bitmap (the software context's target).
SlBitmap* whiteTarget() {
  // Null pixels leave the storage to slCreateBitmap, and the caller releases the result with
  // slDestroyBitmap.
  SlResult error;
  SlBitmap* b = slCreateBitmap(&error, kSlFormatColour32, kSize, kSize, 0, nullptr);
  // Pixels are addressed as one run of 4 * 64 * 64 = 16384 bytes, which relies on rows following
  // each other without padding.
  for (int32_t i = 0; i < kSize * kSize; ++i) {
    b->pixels[4 * i] = 0;
    b->pixels[4 * i + 1] = b->pixels[4 * i + 2] = b->pixels[4 * i + 3] = 255;
  }
  return b;
}

// The largest difference of the red channel: software format 63 against the ARGB words the
// pixmap surface holds.
int32_t worstDifference(const SlBitmap& software, const SlBitmap& vg, int32_t* inked) {
  // inked counts software pixels darker than white, so a caller can tell two matching drawings
  // from two matching blank bitmaps.
  int32_t worst = 0;
  *inked = 0;
  for (int32_t i = 0; i < kSize * kSize; ++i) {
    uint32_t word;
    std::memcpy(&word, vg.pixels + 4 * i, 4);
    // The two layouts differ: VG red is bits 16 to 23 of the word, so 0xff804020 gives 0x80, while
    // software red is byte 1 of the pixel.
    const int32_t v = (word >> 16) & 0xff, s = software.pixels[4 * i + 1];
    worst = std::max(worst, std::abs(v - s));
    *inked += s < 255;
  }
  return worst;
}

struct GlyphFixture : ::testing::Test {
  static void SetUpTestSuite() { eglInitZel(); }
  void SetUp() override {
    vendorfake::resetAll();
    vgfake::reset();
    table = fakeTable();
    // The table is a fixture member, so its address stays valid until TearDown has withdrawn it.
    slSetVgEgl(&table);
    display = table.getDisplay(nullptr);
    ASSERT_TRUE(vendor<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("verevInitialize")(
        display, nullptr, nullptr));
    // The only configuration on offer supports pixmap surfaces, the kind the device context uses
    // to draw into a bitmap's pixels.
    const vendorfake::EglConfig rgba = {8, 8, 8, 8, 0, 0, EGL_PIXMAP_BIT, 0, 32, 0};
    vendorfake::setEglConfigs(&rgba, 1);
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    SlResult error = -1;
    engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    ASSERT_NE(engine, nullptr);
    vg = SlVgDeviceContext::create(&error, engine);
    ASSERT_NE(vg, nullptr);
  }
  void TearDown() override {
    // The device context goes first because it was built on both the engine and the EGL table. The
    // pointers start null, so a SetUp that stopped early leaves nothing to delete here.
    delete vg;
    slSetVgEgl(nullptr);
    delete engine;
    FT_Done_FreeType(library);
  }

  SlVgEgl table;
  EGLDisplay display = EGL_NO_DISPLAY;
  FT_Library library = nullptr;
  SlEngineRaster* engine = nullptr;
  SlVgDeviceContext* vg = nullptr;
};

using VgGlyph = GlyphFixture;

// Builds a triangle in 1/64 pixel units with y growing downward, so negative y is above the
// baseline. The extra 13 units keep the apex off the pixel grid: size 20 gives -1280 + 13 = -1267,
// or -19.796875 pixels. The caller owns the path.
SlPointPath* triangle(int32_t size) {
  auto* p = new SlPointPath();
  p->startContour(0, 0, kSlTagOn);
  p->appendRawPoint(size * 64, -size * 32, kSlTagOn);
  p->appendRawPoint(size * 16, -size * 64 + 13, kSlTagOn);
  return p;
}

TEST_F(VgGlyph, PathGlyphsAndRegistration) {
  const SlGlyphMetrics m = {0, -20, 21 << 16, 20, 20};
  SlPointPath* outline = triangle(20);
  SlResult error = -1;
  {
    // The glyph lives in this inner block so that its destructor has run before the live objects
    // are counted at the end.
    SlVgPathGlyph glyph(&error, vg, nullptr, m, 0, *outline);
    ASSERT_EQ(error, 0);
    glyph.code = 7;
    vgfake::Path p;
    ASSERT_TRUE(vgfake::path(glyph.path, &p));
    // Units become pixels by dividing by 64 and y keeps its sign. The results have exact float
    // values, so plain equality works.
    EXPECT_EQ(p.coords, (std::vector<float>{0, 0, 20, -10, 5, -20 + 13.0f / 64}));
    // A software context cannot draw it.
    SlBitmap* target = whiteTarget();
    SlBitmapContext software(engine, target, nullptr);
    EXPECT_EQ(glyph.draw(&software, 0, 0), 4);
    slDestroyBitmap(target);

    vendorfake::clearCalls();
    const VGFont font = slAddToVgFont(&error, vg, VG_INVALID_HANDLE, &glyph);
    EXPECT_EQ(error, 0);
    ASSERT_NE(font, VG_INVALID_HANDLE);
    EXPECT_EQ(countCalls("vgCreateFont"), 1);
    EXPECT_EQ(vgfake::glyphCount(font), 1);
    // An outline glyph goes through a path of its own, destroyed once registered.
    SlOutlineGlyph og(&error, nullptr, m, nullptr, 0, triangle(10));
    og.code = 8;
    const int32_t before = vgfake::liveObjects();
    EXPECT_EQ(slAddToVgFont(&error, vg, font, &og), font);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(vgfake::liveObjects(), before);
    EXPECT_EQ(vgfake::glyphCount(font), 2);
    EXPECT_EQ(countCalls("vgCreateFont"), 1);
    // VG failures: the font, the glyph registration.
    vendorfake::failNext("vgCreateFont", 1, VG_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(slAddToVgFont(&error, vg, VG_INVALID_HANDLE, &glyph), VG_INVALID_HANDLE);
    // The three failures below use different VG error codes and entry points, yet they all arrive
    // as this one result.
    EXPECT_EQ(error, 0x52450015);
    vendorfake::failNext("vgSetGlyphToPath", 1, VG_ILLEGAL_ARGUMENT_ERROR);
    // A failed registration still returns the font it was given, so callers must look at error and
    // not at the handle.
    EXPECT_EQ(slAddToVgFont(&error, vg, font, &glyph), font);
    EXPECT_EQ(error, 0x52450015);
    vendorfake::failNext("vgCreatePath", 1, VG_OUT_OF_MEMORY_ERROR);
    // The constructor reports failure through error and leaves path invalid; the destructor still
    // runs on this half-built glyph when the block ends.
    SlVgPathGlyph failed(&error, vg, nullptr, m, 0, *outline);
    EXPECT_EQ(error, 0x52450015);
    EXPECT_EQ(failed.path, VG_INVALID_HANDLE);
    // The font is a live VG object too and would spoil the final count of zero.
    vgDestroyFont(font);
  }
  EXPECT_EQ(vgfake::liveObjects(), 0) << "the glyph's path is destroyed with it";
  delete outline;
}

// Text: bitmap glyphs of DejaVu Sans at 22 px and a polygon path glyph, through the queue and
// through drawVgPath, against the software context.
TEST_F(VgGlyph, TextMatchesSoftwareDrawing) {
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 22), 0);
  std::vector<SlGlyphImage*> glyphs;
  for (char ch : std::string("ogW&")) {
    ASSERT_EQ(FT_Load_Char(face, ch, FT_LOAD_RENDER), 0);
    // The bitmap belongs to the face's glyph slot, which the next FT_Load_Char reuses, so its
    // pixels are copied out row by row with each side's own row step.
    const FT_Bitmap& fb = face->glyph->bitmap;
    SlResult error;
    SlBitmap* b = slCreateBitmap(&error, kSlFormatMask8, fb.width, fb.rows, 0, nullptr);
    for (uint32_t y = 0; y < fb.rows; ++y)
      std::memcpy(b->pixels + y * b->stride, fb.buffer + y * fb.pitch, fb.width);
    // FreeType counts bitmap_top upward, hence the minus sign. Its advance is in 1/64 pixel, and
    // shifting by 10 makes it 16.16: 13 pixels are 832, and 832 << 10 equals 13 << 16.
    const SlGlyphMetrics m = {face->glyph->bitmap_left, -face->glyph->bitmap_top,
                              static_cast<SlFixed>(face->glyph->advance.x << 10),
                              static_cast<int32_t>(fb.width), static_cast<int32_t>(fb.rows)};
    auto* g = new SlBitmapGlyph(&error, nullptr, m, nullptr, 0, b);
    g->code = ch;
    glyphs.push_back(g);
  }
  FT_Done_Face(face);
  SlResult error;
  SlPointPath* outline = triangle(12);
  const SlGlyphMetrics tm = {0, -12, 13 << 16, 12, 12};
  auto* pathGlyph = new SlVgPathGlyph(&error, vg, nullptr, tm, 0, *outline);
  pathGlyph->code = 1000;
  delete outline;

  SlBitmap* software = whiteTarget();
  SlBitmap* pixmap = whiteTarget();
  // whiteTarget leaves byte 0 of each pixel at 0, which is not opaque white once the pixel is read
  // as an ARGB word.
  for (int32_t i = 0; i < kSize * kSize; ++i) std::memset(pixmap->pixels + 4 * i, 0xff, 4);
  SlBitmapContext sw(engine, software, nullptr);
  sw.setColor(0x00000000);
  int32_t x = 3;
  for (SlGlyphImage* g : glyphs) {
    ASSERT_EQ(g->draw(&sw, x, 30), 0);
    // The pen moves by whole pixels and drops the fraction. The VG loop below steps the same way,
    // or the two drawings would drift apart.
    x += g->metrics.advance >> 16;
  }
  // A VG path glyph refuses a software context, so an outline glyph of the same triangle supplies
  // the reference.
  SlOutlineGlyph swTriangle(&error, nullptr, tm, nullptr, 0, triangle(12));
  ASSERT_EQ(swTriangle.draw(&sw, 10, 55), 0);

  // The first slAddToVgFont call creates the font, and each later call gets the handle back and
  // adds to it.
  VGFont font = VG_INVALID_HANDLE;
  for (SlGlyphImage* g : glyphs) {
    font = slAddToVgFont(&error, vg, font, g);
    ASSERT_EQ(error, 0);
  }
  vg->setTarget(pixmap);
  // sync makes the device context's EGL context current, which the direct VG calls below depend
  // on.
  vg->sync();
  // The caller's glyph matrix turns VG's upward y into the library's downward one.
  vgSeti(VG_MATRIX_MODE, VG_MATRIX_GLYPH_USER_TO_SURFACE);
  // The matrix is stored by columns and maps y to 64 - y, so a glyph origin at 30 lands on VG row
  // 34.
  const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, kSize, 1};
  vgLoadMatrix(flip);
  ASSERT_EQ(vg->beginDrawing(), 0);
  x = 3;
  for (SlGlyphImage* g : glyphs) {
    ASSERT_EQ(vg->queueGlyph(font, g->code, x, 30, g->metrics.advance / 65536.0f, true, false), 0);
    x += g->metrics.advance >> 16;
  }
  ASSERT_EQ(pathGlyph->draw(vg, 10, 55), 0);
  ASSERT_EQ(vg->endDrawing(), 0);
  // The four queued glyphs must reach VG as a single run.
  EXPECT_EQ(vgfake::glyphRuns().size(), 1u);
  int32_t inked = 0;
  EXPECT_LE(worstDifference(*software, *pixmap, &inked), 1);
  EXPECT_GT(inked, 200);

  // VG calls need a current context, so the font is destroyed before TearDown deletes the device
  // context.
  vgDestroyFont(font);
  delete pathGlyph;
  for (SlGlyphImage* g : glyphs) delete g;
  slDestroyBitmap(software);
  slDestroyBitmap(pixmap);
}

// A device context through the EGL layer (its configurations, contexts and pixmap surfaces over
// the vendor's), drawing a fill into its target.
TEST(VgThroughEglLayer, DeviceContextDrawsIntoItsTarget) {
  eglResetForTesting();
  kd::resetForTesting();
  vendorfake::resetAll();
  vgfake::reset();
  // With no table installed the device context uses the real EGL layer, which is why
  // eglGetCurrentContext can see its context below.
  slSetVgEgl(nullptr);
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_NE(dpy, EGL_NO_DISPLAY);
  ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  SlResult error = -1;
  SlEngineRaster* engine =
      SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
  SlVgDeviceContext* c = SlVgDeviceContext::create(&error, engine);
  ASSERT_EQ(error, 0);
  ASSERT_NE(c, nullptr);
  SlBitmap* target = whiteTarget();
  for (int32_t i = 0; i < kSize * kSize; ++i) std::memset(target->pixels + 4 * i, 0xff, 4);
  c->setTarget(target);
  c->sync();
  EXPECT_NE(c->eglSurface(), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetCurrentContext(), c->eglContext());
  // The square spans pixels 4 to 12 both ways with edges on pixel boundaries, so exactly 8 * 8 =
  // 64 pixels are covered and none partly.
  SlPointPath square;
  square.startContour(64 * 4, 64 * 4, kSlTagOn);
  square.appendRawPoint(64 * 12, 64 * 4, kSlTagOn);
  square.appendRawPoint(64 * 12, 64 * 12, kSlTagOn);
  square.appendRawPoint(64 * 4, 64 * 12, kSlTagOn);
  c->setColor(0);
  EXPECT_EQ(c->drawPath(square, 6, true, false, nullptr), 0);
  int32_t black = 0;
  for (int32_t i = 0; i < kSize * kSize; ++i) {
    uint32_t word;
    std::memcpy(&word, target->pixels + 4 * i, 4);
    black += (word & 0xffffff) == 0;
  }
  EXPECT_EQ(black, 64);
  delete c;
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  // The pixmap surface must be gone before the bitmap whose pixels it draws into is destroyed.
  EXPECT_EQ(vgfake::pixmapSurfaceCount(), 0);
  slDestroyBitmap(target);
  delete engine;
  FT_Done_FreeType(library);
  eglTerminate(dpy);
  eglResetForTesting();
}

}  // namespace
