// Window swaps and resizing over the window manager's stand-in: the copy-back of a preserved
// window against pixman, oversized and destroyed-behaviour cases, the resize noticed at the next
// swap, the explicit resize of a vendor window, the synchronous vendor swap's calls, and the
// process end when a buffer has no pixel depth.
#include <pixman.h>

#include "platform/AddressWord.h"
#include "platform/DebugLog.h"
#include "tests/egl/KgdBuffers.h"
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

// Drives swaps and resizes on surface records and judges them from three sides: the record's front
// and back descriptions, the pixels behind them, and the calls recorded by the window manager,
// vendor and device fakes. Surfaces from config 12 take the vendor's path, while configs 1 and 3
// exchange the record's own two buffers. The fakes keep call lists and armed failures between
// steps, so a test that counts vendor calls clears them just before the step it measures. The
// pixel helpers read 32-bit pixels and are therefore used with config 3 only.
class SwapTest : public SurfaceTest {
 protected:
  // Every position gets its own value as long as a row is under 1000 pixels: with seed 0x11000000,
  // pixel x=5, y=2 holds the seed plus 2005. A copy shifted by a row or a column therefore shows
  // up. Rows advance by the stride in bytes, x by whole pixels.
  static void fillPattern(const BitMap& b, uint32_t seed) {
    for (int y = 0; y < b.high; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(b.data) + y * b.stride);
      for (int x = 0; x < b.wide; ++x) row[x] = seed + static_cast<uint32_t>(y * 1000 + x);
    }
  }
  // Takes whole strides, row padding included, so a comparison also covers bytes beyond the
  // visible width. The result is a snapshot: later swaps and copies do not change it.
  static std::vector<uint32_t> pixels(const BitMap& b) {
    std::vector<uint32_t> out(b.stride / 4 * b.high);
    std::memcpy(out.data(), b.data, out.size() * 4);
    return out;
  }
};

TEST_F(SwapTest, PreservedWindowCopiesExactlyTheDirtyRectangleBack) {
  EGLDisplay dpy = startDisplay();
  // A rectangle that leaves the window is not clipped but replaced by the whole area. In the
  // second case 10 + 500 runs past the width of 64; in the third x = -1 would clip to 3 by 4
  // pixels, yet all 64 by 48 are expected.
  struct Case {
    const char* name;
    int32_t x, y, w, h;
    int32_t cx, cy, cw, ch;  // what is copied
  } cases[] = {
      {"inside", 10, 10, 20, 20, 10, 10, 20, 20},
      {"oversized: the whole common area", 10, 10, 500, 20, 0, 0, 64, 48},
      {"negative", -1, 0, 4, 4, 0, 0, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EGLNativeWindowType win = window(64, 48);
    EGLSurface s = eglCreateWindowSurface(dpy, config(3), win, nullptr);
    ASSERT_NE(s, EGL_NO_SURFACE);
    // Copies of the two descriptions, not references: the swap exchanges those in the record, and
    // these locals go on naming the buffers by their old roles.
    BitMap front = rec(s)->frontBuffer, back = rec(s)->backBuffer;
    fillPattern(front, 0x11000000);
    fillPattern(back, 0x22000000);
    // The reference: the old front with the rectangle of the old back over it.
    std::vector<uint32_t> want = pixels(front), drawn = pixels(back);
    // pixman counts strides in 32-bit words, not bytes. One value serves both images, so front and
    // back must have the same stride.
    int stride = static_cast<int>(front.stride / 4);
    // Source and destination offsets are equal because the rectangle goes back to the place it was
    // drawn at. pixman_blt returns false when it has no routine for the copy, and the reference
    // would then be plain old front pixels.
    ASSERT_TRUE(pixman_blt(drawn.data(), want.data(), stride, stride, 32, 32, c.cx, c.cy, c.cx,
                           c.cy, c.cw, c.ch));
    platform::wmSetDirtyRect(reinterpret_cast<void*>(win), c.x, c.y, c.w, c.h);
    ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
    EXPECT_EQ(rec(s)->frontBuffer.data, back.data);  // descriptions exchanged
    EXPECT_EQ(rec(s)->backBuffer.data, front.data);
    EXPECT_EQ(pixels(rec(s)->frontBuffer), drawn);
    EXPECT_EQ(pixels(rec(s)->backBuffer), want);
    // The loop runs to the end on purpose: the call list is not cleared between cases, so only the
    // last kSetBuffer belongs to this swap.
    platform::WMBufferCall post{};
    for (const platform::WMBufferCall& call : platform::wmBufferCalls())
      if (call.kind == platform::WMBufferCallKind::kSetBuffer) post = call;
    EXPECT_EQ(post.kind, platform::WMBufferCallKind::kSetBuffer);
    EXPECT_EQ(post.value, 2u);
    EXPECT_EQ(post.buffer.data, back.data);
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }
}

TEST_F(SwapTest, DestroyedBehaviourExchangesAndCopiesNothing) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(16, 8), nullptr);
  ASSERT_EQ(eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE);
  BitMap front = rec(s)->frontBuffer, back = rec(s)->backBuffer;
  fillPattern(front, 1);
  fillPattern(back, 2);
  // Both contents are saved before the swap. A copy-back would leave the seed 2 pattern in the new
  // back buffer, whereas a pure exchange leaves the old front with seed 1 there.
  std::vector<uint32_t> oldFront = pixels(front), oldBack = pixels(back);
  ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
  EXPECT_EQ(rec(s)->frontBuffer.data, back.data);
  EXPECT_EQ(pixels(rec(s)->frontBuffer), oldBack);
  EXPECT_EQ(pixels(rec(s)->backBuffer), oldFront);
  EXPECT_TRUE(logged(3, "flip front and back buffers"));
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SwapTest, SwapErrors) {
  EGLDisplay dpy = startDisplay();
  EXPECT_EQ(eglSwapBuffers(dpy, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  EGLNativeWindowType win = window(16, 8);
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), win, nullptr);
  // Arms a single failure of the posting call, so the next swap fails there and the one after it
  // gets past that point to meet the failure armed for the property query.
  platform::wmBufferFailNext(platform::WMBufferCallKind::kSetBuffer, 1, 34);
  EXPECT_EQ(eglSwapBuffers(dpy, s), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  platform::wmBufferFailNext(platform::WMBufferCallKind::kGetPropertyiv, 1, 34);
  EXPECT_EQ(eglSwapBuffers(dpy, s), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  EXPECT_TRUE(logged(0, "eglSwapBuffers: WMGetWindowPropertyiv() bad native window"));
  EGLSurface pb = eglCreatePbufferSurface(dpy, config(3), nullptr);
  // A pbuffer swap returns EGL_FALSE but records no error. The eglGetError calls above have
  // already reset the thread's error, so EGL_SUCCESS here shows that this swap set none.
  EXPECT_EQ(eglSwapBuffers(dpy, pb), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(eglDestroySurface(dpy, pb), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SwapTest, AWindowResizeIsNoticedAtTheNextSwap) {
  EGLDisplay dpy = startDisplay();
  EGLNativeWindowType win = window(16, 8);
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), win, nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  // Only the window changes here; EGL is not told and has to find the new size by itself during
  // the swap.
  platform::wmResizeTestWindow(reinterpret_cast<void*>(win), 40, 20);
  ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);  // the post-swap step resizes the back buffer
  EXPECT_EQ(rec(s)->width, 40);
  EXPECT_EQ(rec(s)->backBuffer.wide, 40);
  // Config 1 has two bytes per pixel, so 40 pixels make a stride of 80. The front stays 16 wide
  // because it is the buffer that was just posted.
  EXPECT_EQ(rec(s)->backBuffer.stride, 80u);
  EXPECT_EQ(rec(s)->frontBuffer.wide, 16);
  BitMap back = rec(s)->backBuffer;
  // The new back buffer must start zeroed over its full 80 * 20 = 1600 bytes, so no stale memory
  // can reach the screen.
  for (uint32_t i = 0; i < back.stride * back.high; ++i)
    ASSERT_EQ(static_cast<uint8_t*>(back.data)[i], 0) << i;
  // The next swap brings in a front buffer of the new size; the old one goes after it.
  ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
  EXPECT_EQ(rec(s)->frontBuffer.wide, 40);
  EXPECT_EQ(rec(s)->backBuffer.wide, 40);
  EXPECT_EQ(rec(s)->resizeFrontBuffer.data, nullptr);
  EXPECT_TRUE(logged(3, "EglIntPreSwap: swap old and new FB."));
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SwapTest, ExplicitResize) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(16, 8), nullptr);
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  // The size is a valid one, the same that succeeds further down, so the refusal comes from the
  // lock alone.
  EXPECT_EQ(eglResizeWindowSurfaceZel(dpy, s, 20, 10), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
  EXPECT_EQ(eglResizeWindowSurfaceZel(dpy, s, -1, 10), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  // A size that is positive but too large counts as a failed allocation, unlike the negative one,
  // which is a bad parameter.
  EXPECT_EQ(eglResizeWindowSurfaceZel(dpy, s, 70000, 10), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, s, 20, 10), EGL_TRUE);
  EXPECT_EQ(rec(s)->backBuffer.wide, 20);
  EXPECT_EQ(rec(s)->width, 20);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);

  // A vendor window: the new size waits in the record for the vendor's window hook.
  ASSERT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_TRUE);
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(16, 8), nullptr);
  EGLContext ctx = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(v && ctx);
  ASSERT_EQ(eglMakeCurrent(dpy, v, v, ctx), EGL_TRUE);
  // Cleared after eglMakeCurrent, so the two verevMakeCurrent entries expected below come from the
  // resize itself. The surface is still current afterwards, so the caller does not have to bind it
  // again.
  vendorfake::clearCalls();
  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, v, 30, 12), EGL_TRUE);
  EXPECT_EQ(rec(v)->explicitResizePending, 1u);
  EXPECT_EQ(rec(v)->width, 30);
  EXPECT_EQ(vendorEglEntries(), (std::vector<std::string>{"verevMakeCurrent", "verevMakeCurrent"}));
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), v);
  // EGL puts off destroying a surface or context that is current, so both are released first.
  ASSERT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, ctx), EGL_TRUE);
}

TEST_F(SwapTest, SynchronousVendorSwapAsksInOrderAndStopsAtAFailedBufferQuery) {
  EGLDisplay dpy = startDisplay();
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(16, 8), nullptr);
  ASSERT_NE(v, EGL_NO_SURFACE);
  vendorfake::clearCalls();
  // The fake vendor names no OEM buffers: the front-buffer query fails.
  EXPECT_EQ(eglSwapBuffers(dpy, v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  std::vector<vendorfake::Call> calls = vendorfake::callsOf("egl");
  // Exactly three calls: the attribute is set, the vendor swaps, and the query for 16384 fails.
  // Nothing may follow the failed query, not even the closing verevSurfaceAttrib that a complete
  // swap makes.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].entry, "verevSurfaceAttrib");
  EXPECT_NE(calls[0].args.find(",16385,16386"), std::string::npos) << calls[0].args;
  EXPECT_EQ(calls[1].entry, "verevSwapBuffers");
  EXPECT_EQ(calls[2].entry, "verevQuerySurface");
  EXPECT_NE(calls[2].args.find(",16384,"), std::string::npos) << calls[2].args;
  vendorfake::failNext("verevSwapBuffers", 1, EGL_BAD_SURFACE);
  EXPECT_EQ(eglSwapBuffers(dpy, v), EGL_FALSE);
  EXPECT_TRUE(logged(0, "verevSwapBuffersSynchronous: verevSwapBuffers failed!"));
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
}

TEST_F(SwapTest, SynchronousVendorSwapTakesTheDevicesBuffersAndPostsTheFront) {
  EGLDisplay dpy = startDisplay();
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(16, 8), nullptr);
  ASSERT_NE(v, EGL_NO_SURFACE);
  void* win = rec(v)->nativeWindow;
  // The test owns this memory and the fake device only hands out its address. The stride of 64
  // given below is 16 pixels of four bytes.
  std::vector<uint32_t> front(16 * 8, 0x11), back(16 * 8, 0x22);
  KgdBuffers kgd;
  kgd.answer(40, front.data(), 16, 8, 64);
  kgd.answer(39, back.data(), 16, 8, 64);
  // The OEM buffer handle the vendor names at its first 0x4000 answer (an address word).
  unsigned char oemSurface[16] = {}, otherSurface[16] = {};
  vendorfake::setSurfaceAnswer(0x4000, static_cast<int32_t>(platform::addressWord(oemSurface)));
  ASSERT_EQ(rec(v)->oemBufferHandle, nullptr);
  vendorfake::clearCalls();
  platform::resetWindowBuffers();
  // The result is kept in a variable so that the error lines of a failed swap can be reported
  // before ASSERT_TRUE leaves the test.
  const bool swapped = eglSwapBuffers(dpy, v) == EGL_TRUE;
  for (const qjtest::LogLine& l : capture.lines())
    if (!swapped && l.level == 0) ADD_FAILURE() << l.text;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(rec(v)->oemBufferHandle, static_cast<void*>(oemSurface));
  EXPECT_EQ(rec(v)->frontBuffer.data, front.data());
  EXPECT_EQ(rec(v)->backBuffer.data, back.data());
  EXPECT_EQ(rec(v)->backBuffer.stride, 64u);
  // Front first, then back, both about the vendor's OEM surface.
  std::vector<platform::FakeKgdDevice::Call> calls = kgd.device().calls();
  std::vector<int> commands;
  // Other device commands may occur and are passed over; 40 asks for the front and 39 for the
  // back.
  for (const auto& c : calls)
    if (c.command == 39 || c.command == 40) {
      commands.push_back(c.command);
      EXPECT_EQ(platform::addressFromWord(c.in.at(0)), static_cast<void*>(oemSurface));
    }
  EXPECT_EQ(commands, (std::vector<int>{40, 39}));
  std::vector<std::string> entries = vendorEglEntries();
  ASSERT_GE(entries.size(), 4u);
  // A complete swap sets attribute 16385 twice: to 16386 before the vendor swaps, and to 16387 as
  // its last vendor call.
  EXPECT_EQ(entries.back(), "verevSurfaceAttrib");
  EXPECT_NE(vendorfake::callsOf("egl").back().args.find(",16385,16387"), std::string::npos);
  // The device's front buffer is what the window manager is given.
  bool posted = false;
  for (const platform::WMBufferCall& c : platform::wmBufferCalls())
    if (c.kind == platform::WMBufferCallKind::kSetBuffer && c.window == win && c.value == 2 &&
        c.buffer.data == front.data())
      posted = true;
  EXPECT_TRUE(posted);

  // A later answer naming another handle changes nothing: the first one is kept.
  vendorfake::setSurfaceAnswer(0x4000, static_cast<int32_t>(platform::addressWord(otherSurface)));
  kgd.device().clearCalls();
  ASSERT_EQ(eglSwapBuffers(dpy, v), EGL_TRUE);
  EXPECT_EQ(rec(v)->oemBufferHandle, static_cast<void*>(oemSurface));
  for (const auto& c : kgd.device().calls()) {
    if (c.command == 39 || c.command == 40) {
      EXPECT_EQ(platform::addressFromWord(c.in.at(0)), static_cast<void*>(oemSurface));
    }
  }

  // A failed back-buffer query leaves no back buffer and fails the swap.
  platform::FakeKgdDevice::Reply broken;
  // The result code reappears in the log line below as rc=0x00000005.
  broken.result = 5;
  kgd.device().script(39, broken);
  EXPECT_EQ(eglSwapBuffers(dpy, v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
  EXPECT_EQ(rec(v)->backBuffer.data, nullptr);
  EXPECT_TRUE(logged(0,
                     "verevSwapBuffersSynchronous: OEMegl_getBackBufferPointer failed, "
                     "rc=0x00000005"));
  // The front still points into the test's own vector, which the surface does not own, so the
  // record lets go of it before the surface is destroyed.
  rec(v)->backBuffer.data = nullptr;
  rec(v)->frontBuffer.data = nullptr;
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
}

using SwapDeathTest = SwapTest;

TEST_F(SwapDeathTest, ABufferWithoutPixelDepthEndsTheProcess) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(16, 8), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  rec(s)->backBuffer.type = 0x1234;  // becomes the front at the swap
  // The child writes its log to stderr rather than to the capture.
  auto swap = [&] {
    // EXPECT_DEATH runs the lambda in a child process, so dropping the sink there leaves the
    // parent's capture in place.
    platform::setDebugLogSink(nullptr, nullptr);
    eglSwapBuffers(dpy, s);
  };
  EXPECT_DEATH(swap(), "No bit depth for EGL front buffer");
  // The child's swap did not touch the parent's record, so front and back keep their roles. The
  // back type must be valid again here, or the second death could come from the front check.
  rec(s)->backBuffer.type = kEglPixelArgb8888Pre;
  rec(s)->frontBuffer.type = 0x1234;  // becomes the back
  EXPECT_DEATH(swap(), "No bit depth for EGL back buffer");
  rec(s)->frontBuffer.type = kEglPixelArgb8888Pre;
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

}  // namespace
}  // namespace egltest
