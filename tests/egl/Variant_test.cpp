// The layer built with the test variant's switches: guard bytes on every buffer, surface-manager
// windows, asynchronous vendor swaps, and the swap's pixel test.
#include "tests/egl/KgdBuffers.h"
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

// (The variant's layer-rendered windows have surface-manager buffers: a pbuffer shows the
// layer's own.)
TEST_F(SurfaceTest, VariantGuardsEveryBuffer) {
  EGLDisplay dpy = startDisplay();
  EXPECT_EQ(gEglLayerState.useGuardCookies, 1);
  const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 2, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(dpy, config(3), size);
  ASSERT_NE(s, EGL_NO_SURFACE);
  const BitMap& b = rec(s)->backBuffer;
  EXPECT_TRUE(eglIntCheckBufferCookies(b.data, b.stride * b.high, b.stride, 1));
  EXPECT_EQ(static_cast<uint8_t*>(b.data)[-1], 10 + (b.stride - 1) % 5);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SurfaceTest, VariantVendorSwapIsTheVendorsAlone) {
  EGLDisplay dpy = startDisplay();
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(16, 8), nullptr);
  ASSERT_NE(v, EGL_NO_SURFACE);
  vendorfake::clearCalls();
  EXPECT_EQ(eglSwapBuffers(dpy, v), EGL_TRUE);
  EXPECT_EQ(vendorEglEntries(), std::vector<std::string>{"verevSwapBuffers"});
  EXPECT_EQ(rec(v)->tempFrontBuffer.data, nullptr);  // the release hook freed it
  // An explicit resize waits in the record until the next swap.
  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, v, 30, 12), EGL_TRUE);
  EXPECT_EQ(rec(v)->explicitResizePending, 1u);
  EXPECT_EQ(rec(v)->width, 30);
  EXPECT_EQ(eglSwapBuffers(dpy, v), EGL_TRUE);
  EXPECT_EQ(rec(v)->explicitResizePending, 0u);
  EXPECT_TRUE(logged(3, "EglIntPostSwap: Explicit resize no longer pending."));
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
}

// A vendor window in a multi-swap takes the synchronous path even with asynchronous swaps, and
// there the pixel test reads the middle column of the device's front buffer above its last ten
// rows: green is silent; each other pixel is counted. 16- and 32-bit buffers, told apart by the
// stride.
TEST_F(SurfaceTest, VariantPixelTestCountsTheFrontBuffersOffColourPixels) {
  EGLDisplay dpy = startDisplay();
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(16, 14), nullptr);
  EGLContext c = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(v && c);
  unsigned char oemSurface[16] = {};
  rec(v)->oemBufferHandle = oemSurface;
  KgdBuffers kgd;
  std::vector<uint32_t> back(16 * 14);
  kgd.answer(39, back.data(), 16, 14, 64);
  const EGLSurface surfaces[] = {v, EGL_NO_SURFACE};
  const EGLContext contexts[] = {c, EGL_NO_CONTEXT};
  struct Case {
    bool wide;  // 32-bit pixels
    int offColour;
    const char* line;
  } cases[] = {
      {true, 0, nullptr},
      {true, 3, "verevVerifyPixelTest failed: found 3 pixel(s) with 0x0000ff00 colour"},
      {false, 0, nullptr},
      {false, 2, "verevVerifyPixelTest16 failed: found 2 pixel(s) with 0x000007e0 colour"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.wide ? "32-bit" : "16-bit");
    std::vector<uint32_t> front32(16 * 14, 0xFF00FF00u);
    std::vector<uint16_t> front16(20 * 14, 0x07E0);  // 40-byte rows: wider than 16 words
    // Off-colour pixels in the tested column, and one in the untested last ten rows.
    for (int i = 0; i < k.offColour; ++i) {
      front32[i * 16 + 8] = 0xFF0000FFu;
      front16[i * 20 + 10] = 0x001F;
    }
    front32[13 * 16 + 8] = 0;
    front16[13 * 20 + 10] = 0;
    if (k.wide)
      kgd.answer(40, front32.data(), 16, 14, 64);
    else
      kgd.answer(40, front16.data(), 16, 14, 40);
    capture.clear();
    ASSERT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_TRUE);
    bool any = false;
    for (const qjtest::LogLine& l : capture.lines())
      if (l.text.find("verevVerifyPixelTest") != std::string::npos) {
        any = true;
        EXPECT_EQ(l.text, k.line ? k.line : "");
      }
    EXPECT_EQ(any, k.line != nullptr);
  }
  ASSERT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  rec(v)->frontBuffer.data = nullptr;
  rec(v)->backBuffer.data = nullptr;
  EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
}

}  // namespace
}  // namespace egltest
