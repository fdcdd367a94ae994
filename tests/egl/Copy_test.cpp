// The multi-window swap, eglCopyBuffers into each target type against pixman, the copy from a
// window's front buffer into its back buffer with its clipping, and the dirty-region extension.
#include <pixman.h>

#include "egl/ApiTrace.h"
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

class CopyTest : public SurfaceTest {
 protected:
  // Writes a repeatable byte pattern over all stride * high bytes, so any padding at the row ends
  // is filled too. The product wraps in 32 bits, which is well defined for unsigned values, and
  // the low byte after the shift is kept: with seed 7, byte 0 is 0 and byte 1 is 187.
  static void fill(const BitMap& b, uint32_t seed) {
    auto* p = static_cast<uint8_t*>(b.data);
    for (uint32_t i = 0; i < b.stride * b.high; ++i)
      p[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  }
};

TEST_F(CopyTest, MultiSwapPostsAllWindowsInOneCallAndRestoresTheCurrentObjects) {
  EGLDisplay dpy = startDisplay();
  EGLSurface w1 = eglCreateWindowSurface(dpy, config(3), window(16, 8), nullptr);
  EGLSurface w2 = eglCreateWindowSurface(dpy, config(1), window(24, 4), nullptr);
  EGLSurface pb = eglCreatePbufferSurface(dpy, config(3), nullptr);
  EGLContext c1 = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
  EGLContext c2 = eglCreateContext(dpy, config(1), EGL_NO_CONTEXT, nullptr);
  EGLContext c0 = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(w1 && w2 && pb && c1 && c2 && c0);
  // A pbuffer and a context that take no part in the swap are made current, so that there is
  // something to restore afterwards.
  ASSERT_EQ(eglMakeCurrent(dpy, pb, pb, c0), EGL_TRUE);
  // Both pointers are saved before the swap, because it exchanges the buffers and the records no
  // longer name these as back buffers afterwards.
  void* back1 = rec(w1)->backBuffer.data;
  void* back2 = rec(w2)->backBuffer.data;
  platform::resetWindowBuffers();
  // The two lists are paired by index, c1 with w1 and c2 with w2. No count is passed, so each one
  // needs its closing null entry.
  const EGLSurface surfaces[] = {w1, w2, EGL_NO_SURFACE};
  const EGLContext contexts[] = {c1, c2, EGL_NO_CONTEXT};
  ASSERT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_TRUE);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  int multi = 0;
  for (const platform::WMBufferCall& c : platform::wmBufferCalls()) {
    if (c.kind == platform::WMBufferCallKind::kSetBuffer) ADD_FAILURE() << "posted singly";
    if (c.kind != platform::WMBufferCallKind::kSetMultipleBuffers) continue;
    ++multi;
    // The size is asserted before the entries are indexed; windows, buffers and modes run in
    // parallel.
    ASSERT_EQ(c.buffers.size(), 2u);
    EXPECT_EQ(c.windows[0], rec(w1)->nativeWindow);
    EXPECT_EQ(c.buffers[0].data, back1);  // the drawn buffer is the new front
    EXPECT_EQ(c.buffers[1].data, back2);
    EXPECT_EQ(c.modes[0], 2);
  }
  // This count is needed because the checks inside the loop would also pass if no such call had
  // been recorded.
  EXPECT_EQ(multi, 1);
  EXPECT_EQ(rec(w1)->inMultiSwap, 0u);
  EXPECT_EQ(eglGetCurrentContext(), c0);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), pb);
  EXPECT_EQ(rec(w1)->bound, 0);  // the swap's own bindings are gone
  EXPECT_EQ(rec(w2)->bound, 0);

  // Two surfaces face one context, so the lengths disagree at index 1. The shorter list is padded
  // with nulls to the same array size.
  const EGLSurface longer[] = {w1, w2, EGL_NO_SURFACE};
  const EGLContext shorter[] = {c1, EGL_NO_CONTEXT, EGL_NO_CONTEXT};
  const EGLSurface none[] = {EGL_NO_SURFACE};
  const EGLContext noneC[] = {EGL_NO_CONTEXT};
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, longer, shorter), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, none, contexts), EGL_FALSE);  // contexts longer
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, nullptr, contexts), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  // Two empty lists agree in length, and having nothing to swap counts as success.
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, none, noneC), EGL_TRUE);

  // A failed transaction: false, the window error, the current objects still restored.
  platform::wmBufferFailNext(platform::WMBufferCallKind::kSetMultipleBuffers, 1, 34);
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  EXPECT_EQ(eglGetCurrentContext(), c0);

  // With pb and c0 no longer current, the destroys below need not be deferred.
  EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
  for (EGLSurface s : {w1, w2, pb}) EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  for (EGLContext c : {c0, c1, c2}) EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
}

TEST_F(CopyTest, CopyBuffersPerTargetTypeAndDepthMatchesPixman) {
  EGLDisplay dpy = startDisplay();
  struct Case {
    uintptr_t config;
    uint32_t targetType;
    // The formats tell pixman how to read the same memory that the surface and the target describe
    // by their own types. In PIXMAN_r8g8b8a8 red is the top byte of the word, so on a
    // little-endian machine alpha comes first in memory.
    pixman_format_code_t source, target;
  } cases[] = {
      {1, kEglPixelRgb565, PIXMAN_r5g6b5, PIXMAN_r5g6b5},
      {1, 0x1C00, PIXMAN_r5g6b5, PIXMAN_a8r8g8b8},
      {1, 0x1800, PIXMAN_r5g6b5, PIXMAN_r8g8b8a8},
      {3, kEglPixelRgb565, PIXMAN_a8r8g8b8, PIXMAN_r5g6b5},
      {3, 0x1C00, PIXMAN_a8r8g8b8, PIXMAN_a8r8g8b8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.config << " to 0x" << std::hex << c.targetType);
    EGLSurface s = eglCreateWindowSurface(dpy, config(c.config), window(40, 30), nullptr);
    ASSERT_NE(s, EGL_NO_SURFACE);
    const BitMap& b = rec(s)->backBuffer;
    fill(b, static_cast<uint32_t>(c.config));
    // The loop starts at byte 3 and steps by 4, since a little-endian a8r8g8b8 pixel keeps its
    // alpha in the last byte.
    if (c.source == PIXMAN_a8r8g8b8)  // opaque, so that premultiplication does not matter
      for (uint32_t i = 3; i < b.stride * b.high; i += 4) static_cast<uint8_t*>(b.data)[i] = 0xFF;
    // A target larger than the surface: only the common 40 x 30 is written.
    const int tw = 100, th = 50, bytes = c.targetType == kEglPixelRgb565 ? 2 : 4;
    // The size is in 32-bit words: 100 * 50 * 2 / 4 = 2500 for a 16-bit target and 5000 for a
    // 32-bit one. Both buffers start with the same filler, so comparing them whole also catches a
    // write outside the 40 x 30 area.
    std::vector<uint32_t> got(tw * th * bytes / 4, 0x5A5A5A5A), want = got;
    BitMap target{c.targetType, tw, th, got.data(), static_cast<uint32_t>(tw * bytes)};
    ASSERT_EQ(eglCopyBuffers(dpy, s, pix(&target)), EGL_TRUE);
    pixman_image_t* src = pixman_image_create_bits(c.source, 40, 30, static_cast<uint32_t*>(b.data),
                                                   static_cast<int>(b.stride));
    pixman_image_t* dst = pixman_image_create_bits(c.target, tw, th, want.data(), tw * bytes);
    // PIXMAN_OP_SRC replaces the destination without blending. The comparison below allows no
    // tolerance, so a depth conversion has to match pixman to the last bit.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 40, 30);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    EXPECT_EQ(got, want);
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }
}

TEST_F(CopyTest, CopyBuffersRefusals) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(8, 8), nullptr);
  uint32_t pixels[64];
  BitMap shortStride{0x1C00, 8, 8, pixels, 16};  // rows of 8 pixels need 32 bytes
  BitMap noData{0x1C00, 8, 8, nullptr, 32};
  BitMap badType{0x1800, 8, 8, pixels, 32};  // RGBA from a 32-bit surface
  // The fourth case combines two faults, a null surface and a bad target type, and expects
  // EGL_BAD_SURFACE: the surface is judged before the type.
  struct Case {
    EGLSurface surface;
    const BitMap* target;
    EGLint error;
  } cases[] = {{s, &shortStride, EGL_BAD_NATIVE_PIXMAP},
               {s, &noData, EGL_BAD_NATIVE_PIXMAP},
               {s, nullptr, EGL_BAD_PARAMETER},
               {nullptr, &badType, EGL_BAD_SURFACE},
               {s, &badType, EGL_BAD_MATCH}};
  for (const Case& c : cases) {
    EXPECT_EQ(eglCopyBuffers(dpy, c.surface, pix(c.target)), EGL_FALSE);
    EXPECT_EQ(eglGetError(), c.error);
  }
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(CopyTest, ReadToWriteCopyClipsAndCopiesEqualDepthsOnly) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(32, 16), nullptr);
  const BitMap& front = rec(s)->frontBuffer;
  const BitMap& back = rec(s)->backBuffer;
  fill(front, 7);
  fill(back, 9);
  // The expected image starts as a copy of the back buffer and receives only the clipped block, so
  // the final comparison also proves that the rest was left alone.
  std::vector<uint32_t> want(back.stride / 4 * back.high);
  std::memcpy(want.data(), back.data, want.size() * 4);
  // pixman_blt takes strides in 32-bit words, while the bitmap keeps them in bytes.
  const int stride = static_cast<int>(front.stride / 4);
  // From (20, 2) a 16 x 4 block would pass the right edge: 12 wide.
  const EGLRectZel read = {20, 2, 16, 4}, write = {1, 3, 16, 4};
  // The read side sets the limit, 32 - 20 = 12 columns; the write side would have room for all 16,
  // as 1 + 16 = 17. pixman_blt returns false when it cannot do the copy, hence the assertion.
  ASSERT_TRUE(pixman_blt(static_cast<uint32_t*>(front.data), want.data(), stride, stride, 32, 32,
                         20, 2, 1, 3, 12, 4));
  ASSERT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, s, &read, &write), EGL_TRUE);
  EXPECT_EQ(std::memcmp(back.data, want.data(), want.size() * 4), 0);
  EXPECT_TRUE(logged(3, "new width = 12"));

  // A start beyond the 32 columns is pulled back to the last one, 31, which leaves a width of 1. A
  // start of exactly 32, tried next, stays where it is and gets width 0. Both count as success.
  uint16_t r[4] = {40, 0, 4, 4};
  EXPECT_TRUE(EglClipRectToBitMap(r, &front));
  EXPECT_EQ(r[0], 31);
  EXPECT_EQ(r[2], 1);
  uint16_t atEdge[4] = {32, 0, 4, 4};
  EXPECT_TRUE(EglClipRectToBitMap(atEdge, &front));
  EXPECT_EQ(atEdge[0], 32);
  EXPECT_EQ(atEdge[2], 0);
  // A bitmap without any columns has no valid position to clip to, so the call reports false.
  BitMap empty{0x1C00, 0, 4, nullptr, 0};
  EXPECT_FALSE(EglClipRectToBitMap(r, &empty));

  // The 12-bit window has no pixel size to copy by.
  EGLSurface yuv = eglCreateWindowSurface(dpy, config(10), window(8, 8), nullptr);
  EXPECT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, yuv, nullptr, nullptr), EGL_FALSE);
  // A pbuffer is refused with EGL_BAD_SURFACE, since this copy is for windows.
  EGLSurface pb = eglCreatePbufferSurface(dpy, config(3), nullptr);
  EXPECT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, pb, nullptr, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  for (EGLSurface x : {s, yuv, pb}) EXPECT_EQ(eglDestroySurface(dpy, x), EGL_TRUE);
}

TEST_F(CopyTest, DirtyRegionsAreKeptForPixmapsOnly) {
  EGLDisplay dpy = startDisplay();
  uint16_t pixels[16];
  // Four 16-bit pixels make a row of 8 bytes. The surface is created over this local array, which
  // has to outlive it.
  BitMap pm{kEglPixelRgb565, 4, 4, pixels, 8};
  EGLSurface p = eglCreatePixmapSurface(dpy, config(1), pix(&pm), nullptr);
  EGLSurface w = eglCreateWindowSurface(dpy, config(1), window(8, 8), nullptr);
  const EGLRectZel rect = {1, 2, 3, 1};
  ASSERT_EQ(eglSetDirtyRegionZel(dpy, p, &rect), EGL_TRUE);
  EXPECT_EQ(std::memcmp(rec(p)->dirtyRect, &rect, sizeof rect), 0);
  // The call on a window returns true without storing anything, so only a copy taken beforehand
  // can show that the record did not change.
  uint16_t before[4];
  std::memcpy(before, rec(w)->dirtyRect, sizeof before);
  EXPECT_EQ(eglSetDirtyRegionZel(dpy, w, &rect), EGL_TRUE);
  EXPECT_EQ(std::memcmp(rec(w)->dirtyRect, before, sizeof before), 0);
  EXPECT_EQ(eglSetDirtyRegionZel(dpy, p, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglSetDirtyRegionZel(dpy, nullptr, &rect), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  EXPECT_EQ(eglDestroySurface(dpy, p), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, w), EGL_TRUE);
}

TEST_F(CopyTest, SurfaceCallsTraceTheirArgumentsAndResults) {
  EGLDisplay dpy = startDisplay();
  setApiTrace(5);
  EGLSurface s = eglCreatePbufferSurface(dpy, config(3), nullptr);
  EGLContext c = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
  // The two create calls were traced as well; clearing here leaves only the lines from
  // eglMakeCurrent onwards.
  capture.clear();
  ASSERT_EQ(eglMakeCurrent(dpy, s, s, c), EGL_TRUE);
  char line[128];
  // The expected text passes handles through eglLog32, because the trace prints them as 32 bits
  // even where pointers are wider. The four arguments are spread over two lines, so both are
  // checked.
  std::snprintf(line, sizeof line, "eglMakeCurrent: dpy: 0x%08x  draw: 0x%08x", eglLog32(dpy),
                eglLog32(s));
  EXPECT_TRUE(logged(0, line));
  std::snprintf(line, sizeof line, "eglMakeCurrent: read: 0x%08x  ctx: 0x%08x", eglLog32(s),
                eglLog32(c));
  EXPECT_TRUE(logged(0, line));
  EXPECT_TRUE(logged(0, "eglMakeCurrent returned: (bool) 1"));
  EGLint v = 0;
  EXPECT_EQ(eglQuerySurface(dpy, s, EGL_WIDTH, &v), EGL_TRUE);
  // For an output parameter the trace shows the address of v, not the number stored in it.
  std::snprintf(line, sizeof line, "eglQuerySurface: attribute: %d  value: 0x%08x", EGL_WIDTH,
                eglLog32(&v));
  EXPECT_TRUE(logged(0, line));
  EXPECT_EQ(eglSwapBuffers(dpy, nullptr), EGL_FALSE);
  EXPECT_TRUE(logged(0, "eglSwapBuffers failed: eglGetError = EGL_BAD_SURFACE"));
  ASSERT_EQ(eglReleaseThread(), EGL_TRUE);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(logged(0, "eglGetCurrentContext returned: (context) EGL_NO_CONTEXT"));
  // Tracing is switched off before the cleanup, so that it does not stay on after the test.
  setApiTrace(0);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
}

TEST(EglPixelConvertersTest, ByteOrderAndRounding) {
  const uint8_t rgba[8] = {0x11, 0xFF, 0x80, 0x08, 0, 0, 0, 0};  // alpha, blue, green, red
  uint8_t out16[4] = {};
  EglIntRGBA8888ToRGB565(rgba, out16, 2);
  // The value is assembled low byte first, which makes the check independent of the host's byte
  // order. Here blue gives 31, green 32 << 5 = 1024 and red 1 << 11 = 2048, together 0x0C1F; the
  // alpha 0x11 is dropped.
  uint16_t v = static_cast<uint16_t>(out16[0] | out16[1] << 8);
  EXPECT_EQ(v, (0xFF >> 3) | (0x80 >> 2) << 5 | (0x08 >> 3) << 11);
  EXPECT_EQ(out16[2] | out16[3], 0);
  const uint8_t px[2] = {0x34, 0x12};  // 0x1234
  uint8_t out32[4];
  EglIntRGB565ToRGBA8888(px, out32, 1);
  EXPECT_EQ(out32[0], 255);
  // Widening only shifts the channels up and leaves the new low bits zero. For 0x1234 blue is 20
  // and becomes 160, green 17 becomes 68 and red 2 becomes 16, while alpha is set to 255.
  EXPECT_EQ(out32[1], (0x1234 << 3) & 0xFF);
  EXPECT_EQ(out32[2], (0x1234 >> 3) & 0xFC);
  EXPECT_EQ(out32[3], (0x1234 >> 8) & 0xF8);
}

}  // namespace
}  // namespace egltest
