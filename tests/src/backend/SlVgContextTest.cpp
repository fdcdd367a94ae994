// The OpenVG back end against the fake vendor drivers: the drawing pass (its call sequence, the
// caller's EGL binding and the four VG values restored, unbalanced begin/end), the glyph queue,
// path drawing (segments, reuse, fraction bits, transparent colours), each bitmap format's
// uploaded bytes, the mapping of VG errors, the device and pixmap contexts' EGL set-up and
// surface replacement, and VG fills against the software context's pixels. The back end's EGL
// table points at the fake vendor EGL, except in the one test that goes through the EGL layer.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <VG/openvg.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/VendorLibraries.h"
#include "platform/vendor/FakeVgState.h"
#include "platform/vendor/VendorRecorder.h"
#include "src/backend/SlVgContext.h"
#include "src/backend/SlVgEgl.h"
#include "src/raster/SlEngineRaster.h"
#include "tests/src/backend/FakeVgEgl.h"

// Declared by hand with C linkage. The fixture calls it once per suite, before a test's SetUp
// touches the fake EGL.
extern "C" void eglInitZel(void);

namespace {

using vgtest::fakeTable;
using vgtest::vendor;

// Keeps the recorded order, so comparing the whole vector checks the sequence and also that no
// extra call slipped in. Queries made by a test itself are recorded too and have to be counted in
// the expected lists.
std::vector<std::string> entries(const char* library) {
  std::vector<std::string> out;
  for (const vendorfake::Call& c : vendorfake::callsOf(library)) out.push_back(c.entry);
  return out;
}

// Returns the argument text of every recorded call whose entry name equals `entry` exactly, oldest
// first. The text has the form built by `vendorfake::Args`, which the tests use to build their
// expectations.
std::vector<std::string> vgCalls(const char* entry) {
  std::vector<std::string> out;
  for (const vendorfake::Call& c : vendorfake::callsOf("vg"))
    if (c.entry == entry) out.push_back(c.args);
  return out;
}

// Adds the result of each comparison as 0 or 1. Matches are on the whole string, so "vgSeti" does
// not count a "vgSetiv".
int count(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& x : v) n += x == s;
  return n;
}

// Gives each test freshly reset fakes, the back end's table pointed at them and an engine over its
// own FreeType library. TearDown undoes this in reverse: the binding is dropped while the table is
// still installed, and the engine goes before the FreeType library it was built on.
struct VgFixture : ::testing::Test {
  static void SetUpTestSuite() { eglInitZel(); }
  void SetUp() override {
    vendorfake::resetAll();
    vgfake::reset();
    table = fakeTable();
    ASSERT_NE(table.makeCurrent, nullptr);
    // `table` is a fixture member, so its address stays valid for the whole test. TearDown passes
    // nullptr before the fixture is destroyed, which keeps the back end from holding a dangling
    // pointer.
    slSetVgEgl(&table);
    display = table.getDisplay(nullptr);
    // Called through the vendor entry directly because `fakeTable` fills in no initialise
    // function. The display has to be initialised before configurations, contexts and surfaces can
    // be used.
    ASSERT_TRUE(vendor<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("verevInitialize")(
        display, nullptr, nullptr));
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    SlResult error = -1;
    engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    // Tests leave made-up or already deleted contexts current, so the binding is cleared here and
    // not left to the next test.
    table.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    slSetVgEgl(nullptr);
    delete engine;
    FT_Done_FreeType(library);
  }
  // A device context drawing into `target` (format 63), made current by a sync.
  SlVgDeviceContext* device(SlBitmap* target) {
    // One distractor without alpha before the 8-bit RGBA pixmap configuration.
    const vendorfake::EglConfig configs[] = {{8, 8, 8, 0, 0, 0, EGL_PIXMAP_BIT, 0, 24, 0},
                                             {8, 8, 8, 8, 0, 0, EGL_PIXMAP_BIT, 0, 32, 0}};
    // The order matters: a search that took the first pixmap configuration without looking at
    // alpha would pick the 24-bit one.
    vendorfake::setEglConfigs(configs, 2);
    SlResult error = -1;
    SlVgDeviceContext* c = SlVgDeviceContext::create(&error, engine);
    EXPECT_EQ(error, 0);
    // With a null target no sync is made, so the caller gets a context that has no surface yet. In
    // both cases the caller owns the result and deletes it before destroying the target bitmap.
    if (c != nullptr && target != nullptr) {
      c->setTarget(target);
      c->sync();
    }
    return c;
  }

  SlVgEgl table;
  EGLDisplay display = EGL_NO_DISPLAY;
  FT_Library library = nullptr;
  SlEngineRaster* engine = nullptr;
};

using VgContext = VgFixture;

TEST_F(VgContext, PassRestoresTheCallersBindingAndTheFourValues) {
  // The caller has its own context current, with its own VG values.
  const EGLContext callers = reinterpret_cast<EGLContext>(0x7777);
  // The handles are plain numbers that the fake accepts. Draw and read surfaces differ so that
  // restoring them in the wrong order, or restoring one of them twice, would show.
  const EGLSurface callersDraw = reinterpret_cast<EGLSurface>(0x8881);
  const EGLSurface callersRead = reinterpret_cast<EGLSurface>(0x8882);
  table.makeCurrent(display, callersDraw, callersRead, callers);
  // All four values are moved away from OpenVG's defaults (butt cap, miter join, normal image
  // mode, origin 0,0). A pass that merely reset them to the defaults would therefore fail the
  // checks at the end.
  vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_SQUARE);
  vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_BEVEL);
  vgSeti(VG_IMAGE_MODE, VG_DRAW_IMAGE_MULTIPLY);
  const VGfloat origin[2] = {3.5f, -2.0f};
  vgSetfv(VG_GLYPH_ORIGIN, 2, origin);

  const EGLContext own = reinterpret_cast<EGLContext>(0x6001);
  const EGLSurface surface = reinterpret_cast<EGLSurface>(0x5555);
  SlVgContext c(engine, display, own, surface, nullptr);
  vendorfake::clearCalls();
  EXPECT_EQ(c.beginDrawing(), 0);
  // A second begin inside an open pass is refused with 2. The call lists below hold one set of
  // saves and one binding, which shows that the refused call changed nothing.
  EXPECT_EQ(c.beginDrawing(), 2);
  EXPECT_EQ(vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_ROUND);
  EXPECT_EQ(vgGeti(VG_IMAGE_MODE), VG_DRAW_IMAGE_STENCIL);
  // The caller's context, both surfaces and display are read before the back end binds its own
  // context, because afterwards these queries would return the back end's binding.
  EXPECT_EQ(entries("egl"),
            (std::vector<std::string>{"verevGetCurrentContext", "verevGetCurrentSurface",
                                      "verevGetCurrentSurface", "verevGetCurrentDisplay",
                                      "verevMakeCurrent"}));
  EXPECT_EQ(vendorfake::callsOf("egl").back().args,
            vendorfake::Args().add(display).add(surface).add(surface).add(own).text());
  // The first seven entries are the pass: three integer values and the glyph origin saved, then
  // three values set. The last two vgGeti calls are this test's own checks just above.
  EXPECT_EQ(entries("vg"),
            (std::vector<std::string>{"vgGeti", "vgGeti", "vgGeti", "vgGetfv", "vgSeti", "vgSeti",
                                      "vgSeti", "vgGeti", "vgGeti"}));
  vendorfake::clearCalls();
  EXPECT_EQ(c.endDrawing(), 0);
  EXPECT_EQ(c.endDrawing(), 2);
  // Read after both end calls, so the list also shows that the unbalanced second one, answered
  // with 2, restores nothing again.
  EXPECT_EQ(entries("vg"), (std::vector<std::string>{"vgSeti", "vgSeti", "vgSeti", "vgSetfv"}));
  EXPECT_EQ(vendorfake::callsOf("egl").back().args,
            vendorfake::Args().add(display).add(callersDraw).add(callersRead).add(callers).text());
  EXPECT_EQ(table.getCurrentContext(), callers);
  EXPECT_EQ(vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_SQUARE);
  EXPECT_EQ(vgGeti(VG_STROKE_JOIN_STYLE), VG_JOIN_BEVEL);
  EXPECT_EQ(vgGeti(VG_IMAGE_MODE), VG_DRAW_IMAGE_MULTIPLY);
  VGfloat back[2];
  vgGetfv(VG_GLYPH_ORIGIN, 2, back);
  EXPECT_EQ(back[0], 3.5f);
  EXPECT_EQ(back[1], -2.0f);

  // Without a caller's context nothing is saved, and the context stays current afterwards.
  table.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  vendorfake::clearCalls();
  EXPECT_EQ(c.beginDrawing(), 0);
  EXPECT_EQ(c.endDrawing(), 0);
  // The list covers the begin and the end together: one query, which finds no context, and one
  // binding. The surfaces and display are not asked for, and endDrawing makes no EGL call.
  EXPECT_EQ(entries("egl"),
            (std::vector<std::string>{"verevGetCurrentContext", "verevMakeCurrent"}));
  EXPECT_EQ(table.getCurrentContext(), own);
}

TEST_F(VgContext, GlyphQueue) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
  const VGFont a = vgCreateFont(0);
  // The escapement of 7 equals the spacing used when queueing below, so each glyph lands exactly
  // on the pen position and needs no adjustment.
  const VGfloat zero[2] = {0, 0}, esc[2] = {7, 0};
  for (VGuint g = 100; g < 149; ++g) vgSetGlyphToPath(a, g, VG_INVALID_HANDLE, VG_FALSE, zero, esc);
  ASSERT_EQ(c.beginDrawing(), 0);
  // 49 glyphs of one font: 48 drawn at the 48th, one at the end of the pass.
  for (int i = 0; i < 49; ++i) {
    // The queue empties itself when the glyph with i = 47 arrives as the 48th. The one with i =
    // 48, glyph 148, then starts a new run and is the single entry still queued.
    EXPECT_EQ(c.queueGlyph(a, 100 + i, 10.0f + 7.0f * i, 20.0f, 7.0f, true, false), 0);
  }
  EXPECT_EQ(c.queued(), 1);
  // Nothing is queued without paint modes.
  EXPECT_EQ(c.queueGlyph(a, 5, 0, 0, 1, false, false), 0);
  // Glyph 5 was never added to the font. With neither fill nor stroke the call returns 0 before
  // the queue is touched, so the pending glyph is neither flushed nor joined.
  EXPECT_EQ(c.queued(), 1);
  EXPECT_EQ(c.endDrawing(), 0);
  std::vector<vgfake::GlyphRun> runs = vgfake::glyphRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].glyphs.size(), 48u);
  EXPECT_EQ(runs[1].glyphs, (std::vector<uint32_t>{148}));
  // A run's origin is the position of its first glyph. For glyph 148 that is 10 + 7 * 48 = 346.
  EXPECT_EQ(runs[1].origin[0], 10.0f + 7.0f * 48);
  EXPECT_EQ(runs[0].dx, std::vector<float>(48, 0.0f));
}

TEST_F(VgContext, GlyphQueueAdjustmentsOriginAndFontChanges) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
  const VGFont a = vgCreateFont(0), b = vgCreateFont(0);
  const VGfloat zero[2] = {0, 0}, esc[2] = {7, 0};
  for (VGFont f : {a, b})
    for (VGuint g = 1; g <= 3; ++g) vgSetGlyphToPath(f, g, VG_INVALID_HANDLE, VG_FALSE, zero, esc);
  ASSERT_EQ(c.beginDrawing(), 0);
  EXPECT_EQ(c.queueGlyph(a, 1, 10, 20, 7, true, false), 0);
  EXPECT_EQ(c.queueGlyph(a, 2, 18.5f, 20, 7, true, false), 0);  // 1.5 right of the pen
  EXPECT_EQ(c.queueGlyph(a, 3, 25.5f, 19, 7, true, false), 0);  // 1 up
  EXPECT_EQ(c.queueGlyph(b, 1, 40, 20, 7, true, false), 0);     // another font: flush
  EXPECT_EQ(c.queueGlyph(a, 1, 50, 20, 7, true, false), 0);     // and back
  // Same font and exactly on the pen (50 + 7 = 57), so the changed paint modes alone force the
  // flush. One vgDrawGlyphs call has one set of modes for all its glyphs.
  EXPECT_EQ(c.queueGlyph(a, 2, 57, 20, 7, true, true), 0);      // other modes
  EXPECT_EQ(c.endDrawing(), 0);
  std::vector<vgfake::GlyphRun> runs = vgfake::glyphRuns();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].font, a);
  EXPECT_EQ(runs[0].glyphs, (std::vector<uint32_t>{1, 2, 3}));
  // OpenVG applies an adjustment after its glyph, so an offset is stored with the glyph before the
  // one it moves. Glyph 1 at 10 leaves the pen at 17; glyph 2 at 18.5 puts 1.5 in dx[0]. The pen
  // is then at 25.5, where glyph 3 sits, so dx[1] is 0, and its y of 19 against 20 puts -1 in
  // dy[1]. The last pair stays 0.
  EXPECT_EQ(runs[0].dx, (std::vector<float>{1.5f, 0.0f, 0.0f}));
  EXPECT_EQ(runs[0].dy, (std::vector<float>{0.0f, -1.0f, 0.0f}));
  EXPECT_EQ(runs[0].origin[0], 10.0f);
  EXPECT_EQ(runs[0].origin[1], 20.0f);
  EXPECT_EQ(runs[0].paintModes, uint32_t{VG_FILL_PATH});
  EXPECT_EQ(runs[1].font, b);
  EXPECT_EQ(runs[2].font, a);
  EXPECT_EQ(runs[2].origin[0], 50.0f);
  EXPECT_EQ(runs[3].paintModes, uint32_t{VG_FILL_PATH | VG_STROKE_PATH});
  // Each flush sets the non-zero rule for the draw and puts the caller's rule back.
  EXPECT_EQ(vgGeti(VG_FILL_RULE), VG_EVEN_ODD);
  // Four runs were drawn, three flushed by a change of font or modes and one by endDrawing, so the
  // rule is set four times.
  EXPECT_EQ(
      count(vgCalls("vgSeti"), std::to_string(VG_FILL_RULE) + "," + std::to_string(VG_NON_ZERO)),
      4);
}

TEST_F(VgContext, PathSegmentsReuseAndTransparentColours) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
  SlPointPath p;
  // Coordinates are divided by 2 to the number of fraction bits: with 6 bits, 64 becomes 1, 128
  // becomes 2 and 640 becomes 10. The conic point does not give a segment of its own; it becomes
  // the control point (10, 5) of the quadratic that ends at (1, 10).
  ASSERT_EQ(p.startContour(64, 128, kSlTagOn), 0);
  ASSERT_EQ(p.appendRawPoint(640, 128, kSlTagOn), 0);
  ASSERT_EQ(p.appendRawPoint(640, 320, kSlTagConic), 0);
  ASSERT_EQ(p.appendRawPoint(64, 640, kSlTagOn), 0);
  // The top byte of a colour is transparency, not alpha: 0x00 is opaque and 0xff fully
  // transparent. This is opaque black, so the fill is drawn.
  c.setColor(0x00000000);
  EXPECT_EQ(c.drawPath(p, 6, true, false, nullptr), 0);
  std::vector<std::string> created = vgCalls("vgCreatePath");
  ASSERT_EQ(created.size(), 1u);
  // Scale 1 and bias 0, because the back end has already turned the coordinates into floats.
  // Without the append capability the segments could not be added.
  EXPECT_EQ(created[0], vendorfake::Args()
                            .add(VG_PATH_FORMAT_STANDARD)
                            .add(VG_PATH_DATATYPE_F)
                            .add(1.0f)
                            .add(0.0f)
                            .add(0)
                            .add(0)
                            .add(VG_PATH_CAPABILITY_APPEND_TO)
                            .text());
  // The handle the fake gives to the first path created after a reset. Finding the same handle in
  // the later calls shows that the path object is reused.
  const uint32_t handle = 0x10001;
  vgfake::Path got;
  ASSERT_TRUE(vgfake::path(handle, &got));
  EXPECT_EQ(got.segments, (std::vector<uint8_t>{
                              VG_MOVE_TO_ABS,
                              VG_LINE_TO_ABS,
                              VG_QUAD_TO_ABS,
                          }));
  EXPECT_EQ(got.coords, (std::vector<float>{1, 2, 10, 2, 10, 5, 1, 10}));
  EXPECT_EQ(vgCalls("vgDrawPath"),
            (std::vector<std::string>{vendorfake::Args().add(handle).add(VG_FILL_PATH).text()}));

  // The path is reused; 16.16 coordinates are scaled by 1/65536; a transparent main colour
  // draws nothing but the stroke colour still strokes, with the pen width and round ends for
  // the call only.
  vendorfake::clearCalls();
  SlPointPath q;
  ASSERT_EQ(q.startContour(65536, 0, kSlTagOn), 0);
  // 3 * 65536 + 32768 is 229376, which divided by 65536 gives the 3.5 expected below.
  ASSERT_EQ(q.appendRawPoint(3 * 65536 + 32768, 0, kSlTagOn), 0);
  c.setColor(0xff000000);
  c.setEffectColor(0x00ff0000);
  c.setPenSize(2 * 65536, 2 * 65536);
  EXPECT_EQ(c.drawPath(q, 16, true, true, nullptr), 0);
  EXPECT_TRUE(vgCalls("vgCreatePath").empty());
  // Clearing takes the capabilities afresh, so append has to be passed again for the path to be
  // filled a second time.
  EXPECT_EQ(vgCalls("vgClearPath"),
            (std::vector<std::string>{
                vendorfake::Args().add(handle).add(VG_PATH_CAPABILITY_APPEND_TO).text()}));
  ASSERT_TRUE(vgfake::path(handle, &got));
  EXPECT_EQ(got.coords, (std::vector<float>{1, 0, 3.5f, 0}));
  EXPECT_EQ(vgCalls("vgDrawPath"),
            (std::vector<std::string>{vendorfake::Args().add(handle).add(VG_STROKE_PATH).text()}));
  // The first vgSetf sets the width: a pen of 2 * 65536 in 16.16 is 2.0. The getters below then
  // find OpenVG's default width of 1 and butt cap, so the draw has put the old values back.
  EXPECT_EQ(vgCalls("vgSetf")[0], vendorfake::Args().add(VG_STROKE_LINE_WIDTH).add(2.0f).text());
  EXPECT_EQ(vgGetf(VG_STROKE_LINE_WIDTH), 1.0f);
  EXPECT_EQ(vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_BUTT);

  // Both colours transparent: no draw at all, still 0.
  vendorfake::clearCalls();
  c.setEffectColor(0xff000000);
  EXPECT_EQ(c.drawPath(q, 16, true, true, nullptr), 0);
  EXPECT_TRUE(vgCalls("vgDrawPath").empty());

  // Neither fill nor stroke does nothing; 17 fraction bits or more are refused.
  vendorfake::clearCalls();
  EXPECT_EQ(c.drawPath(q, 6, false, false, nullptr), 0);
  // 16 is the largest accepted number of fraction bits. The refusal, code 4, comes before the
  // shared path is cleared, as the empty VG call list shows.
  EXPECT_EQ(c.drawPath(q, 17, true, false, nullptr), 4);
  EXPECT_EQ(c.drawPath(q, 31, true, false, nullptr), 4);
  EXPECT_TRUE(vendorfake::callsOf("vg").empty());
}

// Each VG error of a draw maps to the library's code; a path that cannot be created gives
// 0x52450015 whatever the reason, and leaves the stroke values restored.
TEST_F(VgContext, ErrorMapping) {
  // One injected failure and the result it must give. Out of memory maps to 1 and the other errors
  // to 0x52450015, except that a failing vgCreatePath gives 0x52450015 even when memory ran out.
  struct Case {
    const char* entry;
    int32_t vgError;
    SlResult expected;
    // Counts calls of the named entry from 1. The path drawn below has a start and one line, which
    // gives at least two vgAppendPathData calls, so the second can fail after the first has
    // succeeded.
    int nth = 1;  // the failing call
  } cases[] = {
      {"vgDrawPath", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgDrawPath", VG_ILLEGAL_ARGUMENT_ERROR, 0x52450015},
      {"vgDrawPath", VG_BAD_HANDLE_ERROR, 0x52450015},
      {"vgAppendPathData", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgAppendPathData", VG_OUT_OF_MEMORY_ERROR, 1, 2},
      {"vgCreatePath", VG_OUT_OF_MEMORY_ERROR, 0x52450015},
      {"vgCreateImage", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgCreateImage", VG_UNSUPPORTED_IMAGE_FORMAT_ERROR, 0x52450015},
      {"vgImageSubData", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgImageSubData", VG_ILLEGAL_ARGUMENT_ERROR, 0x52450015},
      {"vgDrawImage", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgDrawImage", VG_PATH_CAPABILITY_ERROR, 0x52450015},
      {"vgDrawGlyphs", VG_OUT_OF_MEMORY_ERROR, 1},
      {"vgDrawGlyphs", VG_ILLEGAL_ARGUMENT_ERROR, 0x52450015},
  };
  EXPECT_EQ(slVgMapError(VG_NO_ERROR), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.entry) + " " + std::to_string(k.vgError) + " call " +
                 std::to_string(k.nth));
    vendorfake::resetAll();
    vgfake::reset();
    // A new context for each case: one that had already drawn would reuse its path and never reach
    // vgCreatePath, and its handle would not outlive the reset of the fake.
    SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
    vendorfake::failOnCall(k.entry, k.nth, k.vgError);
    SlResult r;
    const std::string e = k.entry;
    if (e == "vgDrawGlyphs") {
      const VGFont f = vgCreateFont(0);
      const VGfloat z[2] = {0, 0};
      vgSetGlyphToPath(f, 1, VG_INVALID_HANDLE, VG_FALSE, z, z);
      ASSERT_EQ(c.beginDrawing(), 0);
      ASSERT_EQ(c.queueGlyph(f, 1, 0, 0, 1, true, false), 0);
      // Queueing only stores the glyph, so the draw and its error come with the flush here. That
      // is why queueGlyph has to succeed and endDrawing carries the result.
      r = c.endDrawing();
    } else if (e.find("Image") != e.npos) {
      SlBitmap mask = {kSlFormatMask8, 2, 2, 2, nullptr};
      uint8_t pixels[4] = {1, 2, 3, 4};
      mask.pixels = pixels;
      r = c.drawBitmap(mask, {0, 0}, nullptr);
      // Holds whether creation, upload or drawing failed: either no image was made, or it was
      // destroyed in spite of the error.
      EXPECT_EQ(vgfake::liveObjects(), 0) << "the image is destroyed on every path";
    } else {
      SlPointPath p;
      ASSERT_EQ(p.startContour(0, 0, kSlTagOn), 0);
      ASSERT_EQ(p.appendRawPoint(640, 640, kSlTagOn), 0);
      // An opaque stroke colour, so that the stroke is not skipped and the pen width and join are
      // changed before the draw. The checks below would prove little otherwise.
      c.setEffectColor(0);
      r = c.drawPath(p, 6, true, true, nullptr);
      EXPECT_EQ(vgGetf(VG_STROKE_LINE_WIDTH), 1.0f);
      EXPECT_EQ(vgGeti(VG_STROKE_JOIN_STYLE), VG_JOIN_MITER);
    }
    EXPECT_EQ(r, k.expected);
    EXPECT_GE(count(entries("vg"), k.entry), k.nth) << "the failing call was made";
    // vgGetError clears the error it returns. An error left unread would be blamed on the next,
    // unrelated call that checks.
    EXPECT_EQ(vgGetError(), VG_NO_ERROR) << "the error is read by the back end";
  }
}

// The uploaded bytes of each format, and the calls around the draw.
TEST_F(VgContext, BitmapUploads) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
  // VG_A_1 has the leftmost pixel in the lowest bit, so each byte is mirrored for the upload: 0x80
  // becomes 0x01, and 0x35 (00110101) becomes 0xAC (10101100).
  uint8_t a1[4] = {0x80, 0x01, 0xC0, 0x35};  // two rows of 16 pixels, leftmost in the top bit
  uint8_t a8[6] = {0, 10, 255, 128, 7, 9};
  // The upload inverts the first byte into alpha, 0x00 to 0xff and 0xff to 0x00, and leaves the
  // other three. Read as a little-endian word, alpha, red, green, blue in memory is what
  // VG_sBGRA_8888 describes.
  uint8_t c63[8] = {0x00, 0x11, 0x22, 0x33, 0xff, 0x44, 0x55, 0x66};  // transparency first
  uint8_t rgb565[4] = {0x00, 0xF8, 0xE0, 0x07};                       // red, green (native words)
  struct Case {
    SlBitmap bitmap;
    int32_t format;
    std::vector<uint8_t> bytes;
    // Masks are drawn as stencils, so the paint shows through them; colour bitmaps bring their own
    // colours and are drawn in normal mode.
    bool stencil;
  } cases[] = {
      {{kSlFormatMask1, 16, 2, 2, a1}, VG_A_1, {0x01, 0x80, 0x03, 0xAC}, true},
      {{kSlFormatMask8, 3, 2, 3, a8}, VG_A_8, {0, 10, 255, 128, 7, 9}, true},
      {{kSlFormatColour32, 2, 1, 8, c63},
       VG_sBGRA_8888,
       {0xff, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    vendorfake::clearCalls();
    // Empties the list of uploads, so that the one found after the draw belongs to this case.
    vgfake::reset();
    ASSERT_EQ(c.drawBitmap(k.bitmap, {5, 6}, nullptr), 0);
    std::vector<vgfake::Upload> up = vgfake::uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].dataFormat, k.format);
    EXPECT_EQ(up[0].dataStride, k.bitmap.stride);
    EXPECT_EQ(up[0].bytes, k.bytes);
    EXPECT_EQ(vgCalls("vgCreateImage"), (std::vector<std::string>{vendorfake::Args()
                                                                      .add(k.format)
                                                                      .add(k.bitmap.width)
                                                                      .add(k.bitmap.height)
                                                                      .add(4)
                                                                      .text()}));
    // Creation, upload and draw are each followed by a vgGetError. The matrix is read before the
    // translation and loaded back after the draw, before the draw's error is fetched, so it is
    // restored even on failure. The last two vgSeti calls restore modes, and the image is
    // destroyed at the end.
    EXPECT_EQ(entries("vg"), (std::vector<std::string>{
                                 "vgCreateImage", "vgGetError", "vgImageSubData", "vgGetError",
                                 "vgGeti", "vgSeti", "vgGetParameteri", "vgGeti", "vgSeti",
                                 "vgGetMatrix", "vgTranslate", "vgDrawImage", "vgLoadMatrix",
                                 "vgGetError", "vgSeti", "vgSeti", "vgDestroyImage"}));
    const std::vector<std::string> modes = vgCalls("vgSeti");
    // Index 1 because the back end's first vgSeti comes earlier, ahead of reading the matrix; the
    // image mode is the second one set.
    EXPECT_EQ(modes[1], vendorfake::Args()
                            .add(VG_IMAGE_MODE)
                            .add(k.stencil ? VG_DRAW_IMAGE_STENCIL : VG_DRAW_IMAGE_NORMAL)
                            .text());
    EXPECT_EQ(vgCalls("vgTranslate")[0], vendorfake::Args().add(5.0f).add(6.0f).text());
    EXPECT_EQ(vgfake::liveObjects(), 0);
    // vgGetMatrix, vgTranslate and vgLoadMatrix act on the matrix chosen by the matrix mode, so a
    // mode left changed would send a caller's next matrix call to the wrong matrix.
    EXPECT_EQ(vgGeti(VG_MATRIX_MODE), VG_MATRIX_PATH_USER_TO_SURFACE);
  }

  // Other formats are drawn into a cleared 32-bit bitmap with the main colour first.
  vgfake::reset();
  c.setColor(0x00204060);
  SlBitmap other = {kSlFormatRgb565, 2, 1, 4, rgb565};
  ASSERT_EQ(c.drawBitmap(other, {0, 0}, nullptr), 0);
  std::vector<vgfake::Upload> up = vgfake::uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].dataFormat, VG_sARGB_8888);
  std::vector<uint32_t> words(2);
  // The copy turns the bytes into native words, the form in which VG_sARGB_8888 is defined, so the
  // comparison does not depend on byte order.
  std::memcpy(words.data(), up[0].bytes.data(), 8);
  EXPECT_EQ(words[0], 0xffff0000u);
  EXPECT_EQ(words[1], 0xff00ff00u);

  // A transform multiplies the matrix, translated by the point.
  vendorfake::clearCalls();
  const SlBitmapTransform t = {{2, 0, 0, 3, 1.5, -4}, false};
  // The point goes into the multiplied matrix together with the transform, hence one vgMultMatrix
  // and no vgTranslate.
  ASSERT_EQ(c.drawBitmap(cases[1].bitmap, {10, 20}, &t), 0);
  EXPECT_TRUE(vgCalls("vgTranslate").empty());
  EXPECT_EQ(vgCalls("vgMultMatrix").size(), 1u);
  EXPECT_EQ(c.drawMask(cases[1].bitmap, {1, 1}), 0);

  // Copies whose size does not fit are refused with 1 before anything is allocated or read.
  uint8_t byte = 0;
  // 0x10000 rows of 0x10000 bytes make 2^32, which wraps to 0 in 32 bits. Only one byte stands
  // behind the pointer, so the size has to be refused before a row is read.
  const SlBitmap huge = {kSlFormatMask1, 8, 0x10000, 0x10000, &byte};
  vendorfake::clearCalls();
  EXPECT_EQ(c.drawBitmap(huge, {0, 0}, nullptr), 1);
  EXPECT_TRUE(vgCalls("vgCreateImage").empty());
  // Here 0x8000 * 0x10000 is 2^31, one more than a signed 32-bit size can hold. It checks the
  // colour format's copy at the nearer limit.
  const SlBitmap huge63 = {kSlFormatColour32, 0x4000, 0x8000, 0x10000, &byte};
  EXPECT_EQ(c.drawBitmap(huge63, {0, 0}, nullptr), 1);
}

TEST_F(VgContext, DrawVgPath) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001), EGL_NO_SURFACE, nullptr);
  const VGPath p = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 0, 0,
                                VG_PATH_CAPABILITY_APPEND_TO);
  vendorfake::clearCalls();
  // With neither fill nor stroke the call succeeds without touching VG, even though an offset and
  // the non-zero rule are given.
  EXPECT_EQ(c.drawVgPath(p, 3, 4, false, false, true), 0);
  EXPECT_TRUE(vendorfake::callsOf("vg").empty());
  EXPECT_EQ(c.drawVgPath(p, 3, 4, true, false, true), 0);
  // The offset is undone by translating back by its negative, not by saving and reloading the
  // matrix.
  EXPECT_EQ(vgCalls("vgTranslate"),
            (std::vector<std::string>{vendorfake::Args().add(3.0f).add(4.0f).text(),
                                      vendorfake::Args().add(-3.0f).add(-4.0f).text()}));
  EXPECT_EQ(count(vgCalls("vgSeti"), vendorfake::Args().add(VG_FILL_RULE).add(VG_NON_ZERO).text()),
            1);
  EXPECT_EQ(vgGeti(VG_FILL_RULE), VG_EVEN_ODD);
  vendorfake::clearCalls();
  // With the last argument false the fill rule is left as the caller set it, so no call selects
  // the non-zero rule.
  EXPECT_EQ(c.drawVgPath(p, 0, 0, true, true, false), 0);
  EXPECT_EQ(vgCalls("vgDrawPath"),
            (std::vector<std::string>{
                vendorfake::Args().add(p).add(VG_FILL_PATH | VG_STROKE_PATH).text()}));
  EXPECT_EQ(count(vgCalls("vgSeti"), vendorfake::Args().add(VG_FILL_RULE).add(VG_NON_ZERO).text()),
            0);
  EXPECT_EQ(vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_BUTT);
  // The path belongs to the caller: drawVgPath only draws it, and the test destroys it.
  vgDestroyPath(p);
}

TEST_F(VgContext, DeviceContextSetUpAndSurfaceReplacement) {
  vendorfake::clearCalls();
  SlVgDeviceContext* c = device(nullptr);
  ASSERT_NE(c, nullptr);
  // The API is bound first because eglCreateContext makes a context for the API bound at that
  // moment. No surface is made yet, as there is no target.
  EXPECT_EQ(entries("egl"), (std::vector<std::string>{"verevBindAPI", "verevGetDisplay",
                                                      "verevChooseConfig", "verevCreateContext"}));
  SlResult error = -1;
  SlBitmap* a = slCreateBitmap(&error, kSlFormatColour32, 8, 4, 0, nullptr);
  SlBitmap* b = slCreateBitmap(&error, kSlFormatColour32, 6, 6, 0, nullptr);
  vendorfake::clearCalls();
  c->setTarget(a);
  // The test calls no sync here, yet the surface exists and is current by the time targetBitmap
  // returns.
  EXPECT_EQ(c->targetBitmap()->pixels, a->pixels);
  EXPECT_EQ(entries("egl"),
            (std::vector<std::string>{"verevCreatePixmapSurface", "OEMegl_NP_getInfo",
                                      "verevMakeCurrent", "verevGetCurrentContext"}));
  EXPECT_EQ(vgfake::pixmapSurfaceCount(), 1);
  // The same bitmap again: no new surface. Another: the old one is finished and destroyed.
  c->setTarget(a);
  c->sync();
  EXPECT_EQ(vgfake::pixmapSurfaceCount(), 1);
  vendorfake::clearCalls();
  c->setTarget(b);
  c->sync();
  // The old surface is destroyed before the new one is created, so the two never exist together.
  // The vgFinish checked below completes the pending drawing, which would otherwise be missing
  // from the old bitmap.
  EXPECT_EQ(entries("egl"),
            (std::vector<std::string>{"verevMakeCurrent", "verevMakeCurrent", "verevDestroySurface",
                                      "verevCreatePixmapSurface", "OEMegl_NP_getInfo",
                                      "verevMakeCurrent", "verevGetCurrentContext"}));
  EXPECT_EQ(entries("vg"), (std::vector<std::string>{"vgFinish"}));
  EXPECT_EQ(vgfake::pixmapSurfaceCount(), 1);
  vendorfake::clearCalls();
  // The context goes before the bitmaps because its pixmap surface refers to the memory of `b`. It
  // destroys its surface and EGL context but not the bitmaps, which stay the test's to free.
  delete c;
  EXPECT_EQ(vgfake::pixmapSurfaceCount(), 0);
  EXPECT_EQ(count(entries("egl"), "verevDestroyContext"), 1);
  slDestroyBitmap(a);
  slDestroyBitmap(b);

  // Failures: no configuration, no context.
  vendorfake::failNext("verevChooseConfig", 1, EGL_BAD_ATTRIBUTE);
  // A failed create returns null and reports through `error`: 0x52450014 when no configuration is
  // found, 0x52450015 when the EGL context cannot be made.
  EXPECT_EQ(SlVgDeviceContext::create(&error, engine), nullptr);
  EXPECT_EQ(error, 0x52450014);
  vendorfake::failNext("verevCreateContext", 1, EGL_BAD_ALLOC);
  EXPECT_EQ(SlVgDeviceContext::create(&error, engine), nullptr);
  EXPECT_EQ(error, 0x52450015);
  const vendorfake::EglConfig rgb565 = {5, 6, 5, 0, 0, 0, EGL_PIXMAP_BIT, 0, 16, 0};
  vendorfake::setEglConfigs(&rgb565, 1);
  // Here the search itself works but only a 16-bit configuration without alpha is on offer, which
  // counts as having no configuration.
  EXPECT_EQ(SlVgDeviceContext::create(&error, engine), nullptr);
  EXPECT_EQ(error, 0x52450014);
}

TEST_F(VgContext, DeviceContextRefusesOtherTargetFormats) {
  SlVgDeviceContext* c = device(nullptr);
  ASSERT_NE(c, nullptr);
  SlResult error;
  SlBitmap* m = slCreateBitmap(&error, kSlFormatMask8, 4, 4, 0, nullptr);
  c->setTarget(m);
  // setTarget accepts the mask and the format is checked only by sync, which ends the process. The
  // death test runs that in a child, so this process still has the mask as its target and drops it
  // before the clean-up.
  EXPECT_DEATH(c->sync(), "");
  c->setTarget(nullptr);
  delete c;
  slDestroyBitmap(m);
}

TEST_F(VgContext, PixmapContexts) {
  // Formats fall into three groups: 0 and 47 work; 7 and 63 are refused with 4 after a
  // configuration was chosen and a context made; 3 and 1087 are refused with 4 before EGL is asked
  // for a configuration.
  struct Case {
    uint32_t format;
    SlResult expected;
    bool configChosen;
  } cases[] = {{0, 0, true},  {47, 0, true}, {7, 4, true},
               {63, 4, true}, {3, 4, false}, {1087, 4, false}};
  const vendorfake::EglConfig configs[] = {{0, 0, 0, 1, 0, 0, EGL_PIXMAP_BIT, 0, 1, 0},
                                           {5, 6, 5, 0, 0, 0, EGL_PIXMAP_BIT, 0, 16, 0},
                                           {0, 0, 0, 8, 0, 0, EGL_PIXMAP_BIT, 0, 8, 0},
                                           {8, 8, 8, 8, 0, 0, EGL_PIXMAP_BIT, 0, 32, 0}};
  vendorfake::setEglConfigs(configs, 4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    vendorfake::clearCalls();
    SlResult error = -1;
    SlVgPixmapContext* c = SlVgPixmapContext::create(&error, engine, k.format, 5, 3);
    EXPECT_EQ(error, k.expected);
    EXPECT_EQ(count(entries("egl"), "verevChooseConfig"), k.configChosen ? 1 : 0);
    if (k.expected != 0) {
      EXPECT_EQ(c, nullptr);
      // A refusal that comes after the EGL context was created has to destroy it again, and an
      // early one has nothing to destroy.
      EXPECT_EQ(count(entries("egl"), "verevDestroyContext"), k.configChosen ? 1 : 0);
      continue;
    }
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->targetBitmap(), nullptr);
    EXPECT_EQ(c->targetBitmap()->format, k.format);
    EXPECT_EQ(c->targetBitmap()->width, 5);
    EXPECT_EQ(vgfake::pixmapSurfaceCount(), 1);
    delete c;
    // The pixmap context makes its own target bitmap and surface, so deleting it is enough to
    // release the surface.
    EXPECT_EQ(vgfake::pixmapSurfaceCount(), 0);
  }
  SlResult error = -1;
  vendorfake::failNext("verevCreatePixmapSurface", 1, EGL_BAD_NATIVE_PIXMAP);
  EXPECT_EQ(SlVgPixmapContext::create(&error, engine, 47, 4, 4), nullptr);
  EXPECT_EQ(error, 0x52450014);
  vendorfake::failNext("verevCreateContext", 1, EGL_BAD_ALLOC);
  EXPECT_EQ(SlVgPixmapContext::create(&error, engine, 47, 4, 4), nullptr);
  // Unlike the device context, which reports 0x52450015 when its EGL context cannot be made, the
  // pixmap context gives 0x52450014 for this and for a failed surface.
  EXPECT_EQ(error, 0x52450014);
}

TEST_F(VgContext, HardwareSurface) {
  SlResult error = -1;
  SlVgSurface* s = slCreateVgSurface(&error, engine, display, reinterpret_cast<EGLContext>(0x6001),
                                     reinterpret_cast<EGLSurface>(0x5555));
  ASSERT_EQ(error, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->isHardware(), 1);
  EXPECT_EQ(s->backend(), 4);
  // Drawing goes straight to the EGL surface, so there is no bitmap to hand out.
  EXPECT_EQ(s->targetBitmap(), nullptr);
  s->setColor(0x11223380);  // RGBA, straight alpha
  // Alpha moves from the lowest byte to the top and is inverted into transparency: 0xff - 0x80 is
  // 0x7f, followed by 11, 22, 33. In the same way the full alpha of the effect colour below
  // becomes 0x00.
  EXPECT_EQ(s->colour(), 0x7f112233u);
  s->setEffectColor(0x000000ff);
  EXPECT_EQ(s->effectColour(), 0x00000000u);
  // Setting the display drops the context and surface, even when it is the same display. It
  // therefore has to come first, with surface and context set again afterwards.
  s->setDisplay(display);
  EXPECT_EQ(s->eglContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(s->eglSurface(), EGL_NO_SURFACE);
  s->setSurface(reinterpret_cast<EGLSurface>(0x5556));
  vendorfake::clearCalls();
  s->setContext(reinterpret_cast<EGLContext>(0x6002));
  EXPECT_EQ(table.getCurrentContext(), reinterpret_cast<EGLContext>(0x6002));
  EXPECT_EQ(table.getCurrentSurface(EGL_DRAW), reinterpret_cast<EGLSurface>(0x5556));
  s->setContext(reinterpret_cast<EGLContext>(0x6002));  // already current: no second binding
  EXPECT_EQ(count(entries("egl"), "verevMakeCurrent"), 1);
  delete s;
}

TEST_F(VgContext, CurrentScope) {
  SlVgContext c(engine, display, reinterpret_cast<EGLContext>(0x6001),
                reinterpret_cast<EGLSurface>(0x5555), nullptr);
  const EGLContext callers = reinterpret_cast<EGLContext>(0x7777);
  const EGLSurface s = reinterpret_cast<EGLSurface>(0x8881);
  table.makeCurrent(display, s, s, callers);
  {
    // The constructor remembers the caller's binding and makes the context of `c` current; the
    // destructor puts the caller's binding back.
    SlVgCurrentScope scope(&c);
    EXPECT_EQ(table.getCurrentContext(), c.eglContext());
    {
      SlVgCurrentScope inner(&c);  // already current: nothing to do
      EXPECT_EQ(table.getCurrentContext(), c.eglContext());
    }
    // The inner scope changed nothing, so its end must not bring back the caller's binding while
    // the outer scope is still open.
    EXPECT_EQ(table.getCurrentContext(), c.eglContext());
  }
  EXPECT_EQ(table.getCurrentContext(), callers);
  EXPECT_EQ(table.getCurrentSurface(EGL_DRAW), s);
}

// A filled shape through the device context's pixmap surface against the software context
// drawing the same path into a bitmap of the same format: within one grey level everywhere.
TEST_F(VgContext, FillMatchesSoftwareDrawing) {
  constexpr int32_t kSize = 40;
  SlResult error;
  SlBitmap* vgTarget = slCreateBitmap(&error, kSlFormatColour32, kSize, kSize, 0, nullptr);
  SlBitmap* swTarget = slCreateBitmap(&error, kSlFormatColour32, kSize, kSize, 0, nullptr);
  // White backgrounds: the software one in its own form, the VG one as the ARGB words that the
  // pixmap surface holds.
  std::memset(swTarget->pixels, 0, swTarget->stride * kSize);
  // The two bitmaps write white differently: ARGB words have alpha 0xff for opaque, while the
  // software form has a first byte of 0 for no transparency and then three colour bytes of 255.
  for (int32_t i = 0; i < kSize * kSize; ++i)
    reinterpret_cast<uint32_t*>(vgTarget->pixels)[i] = 0xffffffffu;
  for (int32_t i = 0; i < kSize * kSize; ++i) {
    swTarget->pixels[4 * i] = 0;
    swTarget->pixels[4 * i + 1] = swTarget->pixels[4 * i + 2] = swTarget->pixels[4 * i + 3] = 255;
  }
  // A ring with a hole, of slanted edges at sixteen angles, in 26.6 (curves are left out: the two
  // rasterisers flatten them differently).
  SlPointPath path;
  // The centre lies off the pixel grid, at 20.3 and 19.7, so the edges cut pixels at many
  // different coverages.
  const double cx = 20.3 * 64, cy = 19.7 * 64;
  for (int contour = 0; contour < 2; ++contour) {
    const double r = (contour == 0 ? 15.2 : 7.6) * 64;
    for (int i = 0; i < 16; ++i) {
      // Sixteen steps of 22.5 degrees. The second contour runs the other way round, so the
      // windings cancel inside it (1 - 1 = 0) and the hole stays empty under the non-zero rule as
      // well as the even-odd rule.
      const double a = (contour == 0 ? 1 : -1) * i * M_PI / 8;
      const int32_t x = static_cast<int32_t>(std::lround(cx + r * std::cos(a)));
      const int32_t y = static_cast<int32_t>(std::lround(cy + r * std::sin(a)));
      const int32_t tag = kSlTagOn;
      ASSERT_EQ(i == 0 ? path.startContour(x, y, tag) : path.appendRawPoint(x, y, tag), 0);
    }
  }
  SlBitmapContext software(engine, swTarget, nullptr);
  software.setColor(0x00000000);
  ASSERT_EQ(software.drawPath(path, 6, true, false, nullptr), 0);

  // The sync in `device` makes this context current, which the direct VG calls below need, as they
  // act on whatever context is current.
  SlVgDeviceContext* c = device(vgTarget);
  ASSERT_NE(c, nullptr);
  // VG's surface has y upwards: the path matrix flips it, as a caller of the back end does.
  vgSeti(VG_MATRIX_MODE, VG_MATRIX_PATH_USER_TO_SURFACE);
  // OpenVG matrices are stored by columns, so this maps y to 40 - y and leaves x alone: the top
  // edge, y = 0, goes to 40.
  const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, kSize, 1};
  vgLoadMatrix(flip);
  c->setColor(0x00000000);
  ASSERT_EQ(c->drawPath(path, 6, true, false, nullptr), 0);
  int32_t worst = 0, inked = 0;
  for (int32_t i = 0; i < kSize * kSize; ++i) {
    // Both sides read red: bits 16 to 23 of the ARGB word, and the byte after transparency in the
    // software form. With black drawn on white, one channel gives the grey level.
    const int32_t vg = (reinterpret_cast<uint32_t*>(vgTarget->pixels)[i] >> 16) & 0xff;
    const int32_t sw = swTarget->pixels[4 * i + 1];
    worst = std::max(worst, std::abs(vg - sw));
    inked += sw < 255;
  }
  // Keeps two blank bitmaps from passing as equal. The ring covers about 530 pixels: a
  // sixteen-sided polygon has an area of about 3.06 r², and 3.06 * (15.2² - 7.6²) is roughly 530.
  EXPECT_GT(inked, 400);
  EXPECT_LE(worst, 1);
  delete c;
  slDestroyBitmap(vgTarget);
  slDestroyBitmap(swTarget);
}

}  // namespace
