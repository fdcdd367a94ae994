// The layer built with the test variant's switches: guard bytes on every buffer, asynchronous
// vendor swaps, and the swap's pixel test.
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

TEST_F(SurfaceTest, VariantGuardsEveryBuffer) {
  EGLDisplay dpy = startDisplay();
  EXPECT_EQ(gEglLayerState.useGuardCookies, 1);
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), window(8, 2), nullptr);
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

}  // namespace
}  // namespace egltest
