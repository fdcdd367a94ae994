// Layer-rendered windows backed by surface-manager surfaces (the test variant's switch): creation
// and teardown, swaps through the end of a render, locking, the swap-behaviour key, resizes, the
// front-to-back copy and the multi-window swap beside vendor-backed windows.
#include <cstring>

#include "platform/DeviceErrors.h"
#include "platform/SurfaceManager.h"
#include "tests/egl/KgdBuffers.h"
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

using platform::SurfManCall;
using platform::SurfManCallKind;
using platform::WMBufferCall;
using platform::WMBufferCallKind;

// Drives the EGL entry points on windows whose pixels live in surface-manager surfaces, and after
// a step compares the EGL result with the surface record behind rec() and with the calls logged by
// the fake surface manager and window manager. Creation makes a surface and binds its handle to
// the window; a lock or a front-to-back copy opens a render; a swap ends it and posts the buffer
// id that the end produced; destruction unbinds the window and deletes the surface. Logs and
// queued failures are shared state, so tests reset them or take a mark before counting calls.
constexpr EGLint kSingle[] = {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_NONE};

// Puts a fresh surface-manager state under each test and turns a surface left behind into a
// failure of the test that left it.
class SmWindowTest : public SurfaceTest {
 protected:
  void SetUp() override {
    SurfaceTest::SetUp();
    platform::resetSurfaceManager();
  }
  // The count is read before the reset so that it reflects what the test body left. It is an
  // EXPECT, so the reset and the base teardown still run after a leak and the next test does not
  // inherit it.
  void TearDown() override {
    EXPECT_EQ(platform::surfManSurfaceCount(), 0) << "a surface-manager surface was left";
    platform::resetSurfaceManager();
    SurfaceTest::TearDown();
  }

  // The surface manager's calls of one kind, from the `from`-th call of the log on.
  static std::vector<SurfManCall> smCalls(SurfManCallKind kind, size_t from = 0) {
    // The log is copied, so a result does not grow when later EGL calls add entries; a test that
    // wants the newer calls has to ask again. A from at or past the end gives an empty vector.
    std::vector<SurfManCall> all = platform::surfManCalls(), out;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].kind == kind) out.push_back(all[i]);
    return out;
  }
  // The index the next logged call will get, meant as the from of smCalls(). resetSurfaceManager()
  // empties the log, so a mark taken before a reset must not be used after it.
  static size_t smMark() { return platform::surfManCalls().size(); }
  // Filters the window manager's log from its beginning. There is no mark here, so a test that
  // counts exactly calls resetWindowBuffers() first.
  static std::vector<WMBufferCall> wmCalls(WMBufferCallKind kind) {
    std::vector<WMBufferCall> out;
    for (const WMBufferCall& c : platform::wmBufferCalls())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // Builds an expected log line with the handle cut to 32 bits by eglLog32(), the form the layer's
  // own messages use. The format may hold one unsigned conversion or none, since printf ignores
  // surplus arguments; SwapAndLockFailures depends on that for its lines without a handle.
  static std::string hex(const char* format, const void* p) {
    char line[160];
    std::snprintf(line, sizeof line, format, eglLog32(p));
    return line;
  }
  // The stride counts bytes, so the row is found on a byte pointer and the cast to 16-bit pixels
  // comes after it. In an 8-pixel row of 16 bytes, pixel (1,1) starts at byte 1 * 16 + 1 * 2 = 18.
  // Nothing checks the range or the depth: the bitmap must be a mapped 16-bit one.
  static uint16_t& pixel16(const BitMap& b, int x, int y) {
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(b.data) + y * b.stride)[x];
  }
  // Locks the surface (which starts a render), writes x | y << 8 into every 16-bit pixel of the
  // buffer being drawn, unlocks and swaps.
  void drawNumberedAndSwap(EGLDisplay dpy, EGLSurface s) {
    ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
    // This refers to the record's own field, which is filled by the lock and cleared by the swap,
    // so it may be used only between the two.
    const BitMap& b = rec(s)->surfaceManagerBuffer;
    // The shift binds tighter than the or, so pixel (3,2) becomes 0x0203. Every pixel of a buffer
    // up to 256 on a side gets a value of its own, which lets a copy be traced back to its source
    // position.
    for (int y = 0; y < b.high; ++y)
      for (int x = 0; x < b.wide; ++x) pixel16(b, x, y) = static_cast<uint16_t>(x | y << 8);
    ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
    ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
  }
};

TEST_F(SmWindowTest, LayerWindowsGetASurfaceManagerSurfaceAndVendorWindowsAFrontBuffer) {
  EGLDisplay dpy = startDisplay();
  // The rest of the test depends on this switch: with 0 the layer gives windows its own front and
  // back buffers, as Surface_test.cpp expects.
  EXPECT_EQ(gEglLayerState.useSurfaceManager, 1u);
  static constexpr EGLint kNonPre[] = {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_NONE};
  // type is expected both in creation key 2 and in the record's front bitmap. buffers is expected
  // in key 4: three by default, one when the attributes ask for EGL_SINGLE_BUFFER.
  struct Case {
    uintptr_t config;
    const EGLint* attribs;
    uint32_t type, buffers;
  } cases[] = {
      {1, nullptr, kEglPixelRgb565, 3},      {1, kSingle, kEglPixelRgb565, 1},
      {3, nullptr, kEglPixelArgb8888Pre, 3}, {3, kNonPre, kEglPixelArgb8888, 3},
      {9, nullptr, kEglPixelYuv422, 3},      {10, nullptr, kEglPixelYuv420, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "config " << k.config << " buffers " << k.buffers);
    // Both fakes and the captured log start empty for every row, because the checks below count
    // calls exactly and the same log line could otherwise be left over from the row before.
    platform::resetSurfaceManager();
    platform::resetWindowBuffers();
    capture.clear();
    EGLNativeWindowType win = window(10, 6);
    EGLSurface s = eglCreateWindowSurface(dpy, config(k.config), win, k.attribs);
    ASSERT_NE(s, EGL_NO_SURFACE);
    std::vector<SurfManCall> made = smCalls(SurfManCallKind::kCreate);
    ASSERT_EQ(made.size(), 1u);
    // Copied into standard pairs, which compare and print without help from the fake's own type.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const platform::SurfManPair& p : made[0].pairs) pairs.push_back({p.key, p.value});
    // The whole list is compared, so order matters as well as content. The first row gives width
    // 10 under key 0, height 6 under key 1, RGB565 under key 2 and three buffers under key 4. Key
    // 5 starts at 0, the value that SwapBehaviourGoesToTheSurfaceManagersKeyFive ties to preserved
    // contents.
    EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0, 10}, {1, 6}, {2, k.type}, {3, 4}, {4, k.buffers}, {5, 0}}));
    void* handle = made[0].handle;
    EXPECT_EQ(rec(s)->surfaceManagerHandle, handle);
    // Bit 0 marks a window backed this way; the ordinary build expects flags to be 0. The mask
    // leaves the other bits open.
    EXPECT_EQ(rec(s)->flags & 1, 1u);
    EXPECT_EQ(rec(s)->backBuffer.data, nullptr);  // the surface manager's buffers are drawn
    EXPECT_EQ(rec(s)->ownsBackBuffer, 0u);
    EXPECT_EQ(rec(s)->frontBuffer.data, nullptr);
    EXPECT_EQ(rec(s)->frontBuffer.type, k.type);
    EXPECT_TRUE(logged(3, "Allocated SM surface (" + std::to_string(k.buffers) +
                              " buffers): handle = " + hex("0x%x", handle)));
    // The window is bound to the surface's handle through kSetSurface. A kSetBuffer call would
    // mean that the layer had offered a front buffer of its own.
    EXPECT_TRUE(wmCalls(WMBufferCallKind::kSetBuffer).empty());
    std::vector<WMBufferCall> bind = wmCalls(WMBufferCallKind::kSetSurface);
    ASSERT_EQ(bind.size(), 1u);
    EXPECT_EQ(bind[0].handle, handle);
    EXPECT_EQ(bind[0].window, reinterpret_cast<void*>(win));

    // Teardown: the window unbound, then the surface deleted.
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
    // The earlier vector is a snapshot, so the log is fetched again. Entry 0 is still the binding
    // from creation and entry 1, with its null handle, is the unbinding.
    bind = wmCalls(WMBufferCallKind::kSetSurface);
    ASSERT_EQ(bind.size(), 2u);
    EXPECT_EQ(bind[1].handle, nullptr);
    std::vector<SurfManCall> gone = smCalls(SurfManCallKind::kDelete);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].handle, handle);
    EXPECT_TRUE(smCalls(SurfManCallKind::kEndRender).empty());  // no render was open
    EXPECT_EQ(platform::surfManSurfaceCount(), 0);
  }

  // A vendor-backed window keeps the layer's front buffer.
  platform::resetWindowBuffers();
  // Configuration 12 goes to the vendor even with the switch on. The unchanged mark proves that
  // creating the window made no call to the surface manager.
  const size_t mark = smMark();
  EGLSurface v = eglCreateWindowSurface(dpy, config(12), window(10, 6), nullptr);
  ASSERT_NE(v, EGL_NO_SURFACE);
  EXPECT_EQ(rec(v)->surfaceManagerHandle, nullptr);
  EXPECT_EQ(wmCalls(WMBufferCallKind::kSetBuffer).size(), 1u);
  EXPECT_EQ(smMark(), mark);
  EXPECT_EQ(eglDestroySurface(dpy, v), EGL_TRUE);
}

// Failures are queued by kind, count and code before the EGL call that should meet them. The codes
// come back as numbers in the log: 55 for out of memory, 35 for an I/O error. EGL itself reports a
// failed creation as EGL_BAD_ALLOC and a failed binding as EGL_BAD_NATIVE_WINDOW.
TEST_F(SmWindowTest, CreationAndTeardownFailures) {
  EGLDisplay dpy = startDisplay();
  // The surface manager refuses: no surface, nothing bound.
  platform::surfManFailNext(SurfManCallKind::kCreate, 1, platform::kDevErrOutOfMemory);
  EXPECT_EQ(eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  EXPECT_TRUE(logged(0, "eglwarn: createwindow() SurfManCreateSurface failed 55"));
  EXPECT_TRUE(wmCalls(WMBufferCallKind::kSetSurface).empty());
  // The window manager refuses the binding: the new surface-manager surface is deleted again.
  platform::wmBufferFailNext(WMBufferCallKind::kSetSurface, 1, platform::kDevErrInvalidArgument);
  EXPECT_EQ(eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  // The log still covers the first attempt, so exactly one delete also shows that the refused
  // creation had nothing to take back.
  EXPECT_EQ(smCalls(SurfManCallKind::kDelete).size(), 1u);
  EXPECT_EQ(platform::surfManSurfaceCount(), 0);

  // A surface destroyed while a render is open ends it first; failures are logged and the
  // teardown goes on.
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  // Saved now because the record must not be read once the surface is destroyed, while the log
  // lines and the final delete still need the handle.
  void* handle = rec(s)->surfaceManagerHandle;
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  // Unlocking does not end the render; a swap or the destruction does. The surface is therefore
  // destroyed with its render still open.
  ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
  platform::surfManFailNext(SurfManCallKind::kEndRender, 1, platform::kDevErrIo);
  platform::surfManFailNext(SurfManCallKind::kDelete, 1, platform::kDevErrIo);
  // EGL_TRUE although both the end and the delete fail: by then the application can do nothing
  // more with the surface, so the errors reach the log alone.
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  EXPECT_TRUE(logged(0, hex("eglwarn: deleteSurface end render failed (err=35 h=0x%x)", handle)));
  EXPECT_TRUE(logged(
      0,
      hex("eglwarn: deleteSurface() SurfManDeleteSurface failed (err=35, handle=0x%x)", handle)));
  EXPECT_EQ(wmCalls(WMBufferCallKind::kSetSurface).back().handle, nullptr);
  // Called past EGL, since the EGL surface is already gone. Without it the surface would still be
  // counted in TearDown and fail the test there.
  EXPECT_EQ(platform::SurfManDeleteSurface(handle), 0);  // what the failed delete left

  // A successful end before the unbinding, in that order.
  s = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  // Left locked on purpose: destruction has to end the render even when the application never
  // unlocked.
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  platform::resetWindowBuffers();
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  // Destruction must leave the end and then the delete as the last two entries of the surface
  // manager's log, with nothing between them.
  std::vector<SurfManCall> all = platform::surfManCalls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].kind, SurfManCallKind::kEndRender);
  EXPECT_EQ(all[all.size() - 2].result, 0);
  EXPECT_EQ(all.back().kind, SurfManCallKind::kDelete);
}

TEST_F(SmWindowTest, SwapsEndTheRenderAndShowItsBuffer) {
  EGLDisplay dpy = startDisplay();
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single-buffered" : "back-buffered");
    platform::resetSurfaceManager();
    platform::resetWindowBuffers();
    EGLNativeWindowType win = window(8, 4);
    void* w = reinterpret_cast<void*>(win);
    EGLSurface s = eglCreateWindowSurface(dpy, config(1), win, single ? kSingle : nullptr);
    ASSERT_NE(s, EGL_NO_SURFACE);
    void* handle = rec(s)->surfaceManagerHandle;
    // Smaller than the 8 by 4 window, so a swap that passed the full size would be told apart from
    // one that passed the dirty rectangle.
    platform::wmSetDirtyRect(w, 1, 1, 2, 2);

    ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
    // A copy, because the swap clears the record's bitmap. The pixel memory belongs to the surface
    // manager and outlives the swap, so drawn can still be compared and read afterwards.
    const BitMap drawn = rec(s)->surfaceManagerBuffer;
    ASSERT_NE(drawn.data, nullptr);
    EGLint pitch = 0;
    ASSERT_EQ(eglQuerySurface(dpy, s, EGL_BITMAP_PITCH_KHR, &pitch), EGL_TRUE);
    // Eight pixels of two bytes.
    EXPECT_EQ(pitch, 16);
    pixel16(drawn, 1, 1) = 0x1234;
    ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
    ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);

    std::vector<SurfManCall> ends = smCalls(SurfManCallKind::kEndRender);
    ASSERT_EQ(ends.size(), 1u);
    // The back-buffered swap takes the window's dirty rectangle; the single-buffered one keeps
    // the surface's (the display's at creation).
    if (!single) {
      EXPECT_EQ(std::vector<uint32_t>(ends[0].rect, ends[0].rect + 4),
                (std::vector<uint32_t>{1, 1, 2, 2}));
    }
    // The id is followed from the end of the render into the record, then into the window
    // manager's post, and last back to memory through surfManBufferOfId(). That memory must be
    // what was drawn on, so the picture reaches the screen without a copy in between.
    uint32_t id = ends[0].bufferId;
    EXPECT_EQ(rec(s)->surfaceManagerBufferId, id);
    EXPECT_EQ(rec(s)->surfaceManagerBuffer.data, nullptr);
    std::vector<WMBufferCall> shown = wmCalls(WMBufferCallKind::kSetSurfaceBuffer);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].window, w);
    EXPECT_EQ(shown[0].value, id);
    EXPECT_TRUE(wmCalls(WMBufferCallKind::kSetBuffer).empty());
    platform::SurfManBuffer onScreen = platform::surfManBufferOfId(handle, id);
    ASSERT_EQ(onScreen.data, drawn.data);
    EXPECT_EQ(pixel16(drawn, 1, 1), 0x1234);

    // The next render draws another buffer (one buffer: the same) that still holds the picture;
    // a swap without a lock ends a render all the same.
    ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
    const BitMap next = rec(s)->surfaceManagerBuffer;
    // With three buffers the one on screen must not be drawn on, so the next render gets different
    // memory; with one buffer there is no other to give.
    EXPECT_EQ(next.data == drawn.data, single);
    // The new buffer holds the old picture because contents are preserved by default. After
    // EGL_BUFFER_DESTROYED it would start cleared, which the front-to-back test makes use of.
    EXPECT_EQ(pixel16(next, 1, 1), 0x1234);
    ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
    ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
    // The second swap follows directly on the first, with no lock between. The three ends below
    // are the first swap of the loop body and these two.
    ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
    ends = smCalls(SurfManCallKind::kEndRender);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(wmCalls(WMBufferCallKind::kSetSurfaceBuffer).back().value, ends[2].bufferId);
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }
}

// A failed end shows nothing: the swap fails (the single-buffered swap too, whose bare result
// would read as success); so does a failed post. A failed start leaves the surface unlocked.
TEST_F(SmWindowTest, SwapAndLockFailures) {
  EGLDisplay dpy = startDisplay();
  struct Case {
    bool single;
    bool failEnd;  // else the post fails
    const char* line;
  } cases[] = {
      {false, true, "eglwarn: eglIntSwapBuffers end render failed (err=35 h=0x%x)"},
      {true, true, "eglwarn: eglIntSwapBuffers end render failed (err=35 h=0x%x)"},
      {false, false, "eglIntSwapBuffers: set window buffer failed (34)"},
      {true, false, "eglSwapBuffers: set window buffer(1) failed (34)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EGLSurface s =
        eglCreateWindowSurface(dpy, config(1), window(8, 4), k.single ? kSingle : nullptr);
    ASSERT_NE(s, EGL_NO_SURFACE);
    // Clears the binding made at creation, so that the count of posts below covers the failing
    // swap alone.
    platform::resetWindowBuffers();
    capture.clear();
    if (k.failEnd)
      platform::surfManFailNext(SurfManCallKind::kEndRender, 1, platform::kDevErrIo);
    else
      platform::wmBufferFailNext(WMBufferCallKind::kSetSurfaceBuffer, 1,
                                 platform::kDevErrInvalidArgument);
    EXPECT_EQ(eglSwapBuffers(dpy, s), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
    EXPECT_TRUE(logged(0, hex(k.line, rec(s)->surfaceManagerHandle)));
    // When the end fails there is no buffer id to show, so the post is never tried. A refused post
    // is still logged by the fake, hence the count of 1.
    EXPECT_EQ(wmCalls(WMBufferCallKind::kSetSurfaceBuffer).size(), k.failEnd ? 0u : 1u);
    EXPECT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);  // the next one goes through
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }

  EGLSurface s = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  platform::surfManFailNext(SurfManCallKind::kStartRender, 1, platform::kDevErrBusy);
  EXPECT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_TRUE(logged(0, hex("eglwarn: eglLockSurfaceKHR start render failed (err=18, h=0x%x)",
                            rec(s)->surfaceManagerHandle)));
  // A failed start must not leave the lock set, or the retry below would be refused as a second
  // lock.
  EXPECT_EQ(rec(s)->locked, 0u);
  // A render already open is drawn on: a second lock starts none.
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  ASSERT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
  // The log has not been reset in this test, so the count also shows that the swaps in the loop
  // above, made without a lock, started no render.
  EXPECT_EQ(smCalls(SurfManCallKind::kStartRender).size(), 2u);  // the failed one and one more
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SmWindowTest, SwapBehaviourGoesToTheSurfaceManagersKeyFive) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  // key5 is the value the surface manager must be sent: 1 for destroyed, 0 for preserved. The row
  // order matters. The third row asks for destroyed while the second has left preserved in place,
  // so a record that wrongly took the refused value would be noticed.
  struct Case {
    EGLint value;
    bool fail;
    uint32_t key5;
    const char* line;
  } cases[] = {
      {EGL_BUFFER_DESTROYED, false, 1, nullptr},
      {EGL_BUFFER_PRESERVED, false, 0, nullptr},
      {EGL_BUFFER_DESTROYED, true, 1,
       "eglwarn: eglSurfaceAttrib SurfManSetConfig2() failed (err=35, handle=0x%x)"},
      {EGL_BUFFER_PRESERVED, true, 0,
       "eglwarn: eglSurfaceAttrib SurfManSetConfig1() failed (err=35, handle=0x%x)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.value << (k.fail ? " failing" : ""));
    // The surface lives through all the rows, so the log is not reset; the mark limits the check
    // to this row's single call.
    const size_t mark = smMark();
    const uint32_t before = rec(s)->swapBehavior;
    if (k.fail) platform::surfManFailNext(SurfManCallKind::kSetConfig, 1, platform::kDevErrIo);
    EXPECT_EQ(eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, k.value), k.fail ? EGL_FALSE : EGL_TRUE);
    EXPECT_EQ(eglGetError(), k.fail ? EGL_BAD_SURFACE : EGL_SUCCESS);
    std::vector<SurfManCall> set = smCalls(SurfManCallKind::kSetConfig, mark);
    ASSERT_EQ(set.size(), 1u);
    // Key 5 travels alone, so the size, type and buffer count set at creation are not sent again.
    ASSERT_EQ(set[0].pairs.size(), 1u);
    EXPECT_EQ(set[0].pairs[0].key, 5u);
    EXPECT_EQ(set[0].pairs[0].value, k.key5);
    // The record follows the surface manager: after a refusal it keeps the old value, so the two
    // do not drift apart.
    EXPECT_EQ(rec(s)->swapBehavior, k.fail ? before : static_cast<uint32_t>(k.value));
    if (k.line != nullptr) {
      EXPECT_TRUE(logged(0, hex(k.line, rec(s)->surfaceManagerHandle)));
    }
  }
  // Refused before the surface manager is asked.
  const size_t mark = smMark();
  EXPECT_EQ(eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, 0x1234), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_EQ(smMark(), mark);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SmWindowTest, ResizesSetTheSizeKeysAroundTheCurrentContext) {
  EGLDisplay dpy = startDisplay();
  EGLNativeWindowType win = window(8, 4);
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), win, nullptr);
  EGLContext c = eglCreateContext(dpy, config(1), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(s && c);
  // Made current so that the checks can show a resize handing the same context and surface back,
  // whether it succeeds or fails.
  ASSERT_EQ(eglMakeCurrent(dpy, s, s, c), EGL_TRUE);
  void* handle = rec(s)->surfaceManagerHandle;
  // Flattens the newest kSetConfig call into key, value, key, value. A resize to 20 by 10 reads
  // {0, 20, 1, 10}: key 0 is the width, key 1 the height. With no such call yet the result is
  // empty, so a comparison fails instead of reading past the end.
  auto sizeSet = [] {
    std::vector<SurfManCall> set = smCalls(SurfManCallKind::kSetConfig);
    std::vector<uint32_t> out;
    if (set.empty()) return out;
    for (const platform::SurfManPair& p : set.back().pairs) {
      out.push_back(p.key);
      out.push_back(p.value);
    }
    return out;
  };

  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, s, 20, 10), EGL_TRUE);
  EXPECT_EQ(sizeSet(), (std::vector<uint32_t>{0, 20, 1, 10}));
  // The size is read back once after it is set; that is how the mismatch further down is found.
  EXPECT_EQ(smCalls(SurfManCallKind::kGetConfig).size(), 1u);
  EXPECT_EQ(rec(s)->width, 20);
  EXPECT_EQ(rec(s)->height, 10);
  EXPECT_EQ(eglGetCurrentContext(), c);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), s);
  // Looks at the surface manager's own buffer, since the record's width alone would not prove that
  // the memory has grown.
  EXPECT_EQ(platform::surfManBuffer(handle, 0).wide, 20);

  // The surface manager keeps a size of its own: logged, not fatal.
  platform::surfManSetMaxSize(16, 0);
  capture.clear();
  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, s, 30, 12), EGL_TRUE);
  EXPECT_TRUE(logged(0, "eglwarn: resize width/height mismatch w/ SM (16,12) != (30,12)"));
  platform::surfManSetMaxSize(0, 0);

  // A size the surface manager refuses fails the resize; the surface stays current.
  platform::surfManFailNext(SurfManCallKind::kSetConfig, 1, platform::kDevErrIo);
  EXPECT_EQ(eglResizeWindowSurfaceZel(dpy, s, 40, 20), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  EXPECT_TRUE(
      logged(0, hex("eglwarn: resize SurfManSetConfig() failed (err=35, handle=0x%x)", handle)));
  // This 30 is from the resize before: the record kept the size asked for although the surface
  // manager held 16. The refused 40 must not replace it.
  EXPECT_EQ(rec(s)->width, 30);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), s);
  // Reading the size back may fail: logged, the resize stands.
  platform::surfManFailNext(SurfManCallKind::kGetConfig, 1, platform::kDevErrIo);
  ASSERT_EQ(eglResizeWindowSurfaceZel(dpy, s, 24, 12), EGL_TRUE);
  EXPECT_TRUE(
      logged(0, hex("eglwarn: resize SurfManGetConfig() failed (err=35, handle=0x%x)", handle)));
  EXPECT_EQ(rec(s)->width, 24);

  // A window the user resized is noticed after the next swap.
  platform::wmResizeTestWindow(reinterpret_cast<void*>(win), 12, 6);
  // No resize is requested through EGL here. The swap compares the window with the record and
  // sends 12 by 6 by itself.
  ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
  EXPECT_EQ(sizeSet(), (std::vector<uint32_t>{0, 12, 1, 6}));
  EXPECT_EQ(rec(s)->width, 12);
  EXPECT_EQ(rec(s)->height, 6);

  // EGL puts off destroying objects that are still current, so they are released first; otherwise
  // the surface could still be counted in TearDown.
  ASSERT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SmWindowTest, FrontToBackCopyIsTheSurfaceManagersCopyBack) {
  EGLDisplay dpy = startDisplay();
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  void* handle = rec(s)->surfaceManagerHandle;
  // Destroyed on swap, so a new render starts from cleared memory, not a copy of the picture.
  ASSERT_EQ(eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE);
  drawNumberedAndSwap(dpy, s);

  // Both rectangles are x, y, width, height. They differ in position and share a size, so a
  // swapped source and target would show in the pixels.
  const EGLRectZel read = {1, 0, 2, 2}, write = {4, 2, 2, 2};
  ASSERT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, s, &read, &write), EGL_TRUE);
  std::vector<SurfManCall> copies = smCalls(SurfManCallKind::kCopyBack);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(copies[0].sourceRect, copies[0].sourceRect + 4),
            (std::vector<uint32_t>{1, 0, 2, 2}));
  EXPECT_EQ(std::vector<uint32_t>(copies[0].rect, copies[0].rect + 4),
            (std::vector<uint32_t>{4, 2, 2, 2}));
  const BitMap b = rec(s)->surfaceManagerBuffer;  // the render the copy started
  ASSERT_NE(b.data, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The target starts 3 to the right of the source and 2 below it, hence x - 3 and y - 2.
      // Pixel (5,3) must hold what was drawn at (2,1), which is 2 | 1 << 8 = 0x0102. Everything
      // outside the target is still 0 from the cleared buffer.
      bool inside = x >= 4 && x < 6 && y >= 2 && y < 4;
      EXPECT_EQ(pixel16(b, x, y), inside ? ((x - 3) | (y - 2) << 8) : 0) << x << "," << y;
    }
  // With the render open no second one starts; null rectangles go as null.
  ASSERT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, s, nullptr, nullptr), EGL_TRUE);
  EXPECT_EQ(smCalls(SurfManCallKind::kStartRender).size(), 2u);  // the swap's lock, the copy
  copies = smCalls(SurfManCallKind::kCopyBack);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[1].nullRect && copies[1].nullSourceRect);
  // Pixel (7,3) lay outside the first target and was 0, so its own number here shows that null
  // rectangles copied the whole picture. b is still valid because the same render is open.
  EXPECT_EQ(pixel16(b, 7, 3), 7 | 3 << 8);

  // Failures: the start (EGL_BAD_ATTRIBUTE) and the copy (false).
  ASSERT_EQ(eglSwapBuffers(dpy, s), EGL_TRUE);
  platform::surfManFailNext(SurfManCallKind::kStartRender, 1, platform::kDevErrBusy);
  EXPECT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, s, &read, &write), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_TRUE(
      logged(0, hex("eglwarn: copyreadwrite start render failed (err=18, h=0x%x)", handle)));
  platform::surfManFailNext(SurfManCallKind::kCopyBack, 1, platform::kDevErrIo);
  // The failure queued for the start has been used up, so this call does open a render and fails
  // one step later, in the copy.
  EXPECT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, s, &read, &write), EGL_FALSE);
  EXPECT_TRUE(logged(
      0,
      hex("eglwarn: copyreadwrite SurfManTranslateAndCopyBack() failed (err=35 h=0x%x)", handle)));
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);

  // A single-buffered surface has nothing to copy: the surface manager's 11 is a success.
  EGLSurface one = eglCreateWindowSurface(dpy, config(1), window(8, 4), kSingle);
  ASSERT_EQ(eglCopyFromReadToWriteWindowSurfaceZel(dpy, one, nullptr, nullptr), EGL_TRUE);
  // The surface manager's result is not 0 here, yet EGL reports success: with one buffer, what is
  // read and what is written are the same memory.
  EXPECT_EQ(smCalls(SurfManCallKind::kCopyBack).back().result, platform::kSurfManNothingToCopy);
  EXPECT_EQ(eglDestroySurface(dpy, one), EGL_TRUE);
}

// Two vendor-backed and two surface-manager windows, interleaved: one post of each kind with
// two entries, none singly, and the thread's current objects back afterwards.
TEST_F(SmWindowTest, MultiSwapPostsVendorAndSurfaceManagerWindowsInOneCallEach) {
  EGLDisplay dpy = startDisplay();
  // Vendor and surface-manager windows alternate so that the swap has to sort them into two groups
  // while keeping the order inside each group.
  EGLSurface v1 = eglCreateWindowSurface(dpy, config(12), window(16, 14), nullptr);
  EGLSurface m1 = eglCreateWindowSurface(dpy, config(1), window(8, 4), nullptr);
  EGLSurface v2 = eglCreateWindowSurface(dpy, config(12), window(16, 14), nullptr);
  EGLSurface m2 = eglCreateWindowSurface(dpy, config(1), window(12, 6), nullptr);
  EGLSurface pb = eglCreatePbufferSurface(dpy, config(3), nullptr);
  EGLContext cv1 = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, nullptr);
  EGLContext cv2 = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, nullptr);
  EGLContext cm1 = eglCreateContext(dpy, config(1), EGL_NO_CONTEXT, nullptr);
  EGLContext cm2 = eglCreateContext(dpy, config(1), EGL_NO_CONTEXT, nullptr);
  EGLContext c0 = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(v1 && m1 && v2 && m2 && pb && cv1 && cv2 && cm1 && cm2 && c0);
  ASSERT_EQ(eglMakeCurrent(dpy, pb, pb, c0), EGL_TRUE);
  // The vendor windows swap synchronously here and learn their buffers from the device.
  unsigned char oemSurface[16] = {};
  rec(v1)->oemBufferHandle = oemSurface;
  rec(v2)->oemBufferHandle = oemSurface;
  KgdBuffers kgd;
  // Rows are 16 pixels of 4 bytes, hence the stride of 64 in the answers. Both vendor windows are
  // given the same two vectors, which must outlive every swap below.
  std::vector<uint32_t> front(16 * 14, 0xFF00FF00u), back(16 * 14);
  kgd.answer(40, front.data(), 16, 14, 64);
  kgd.answer(39, back.data(), 16, 14, 64);

  // The two lists are parallel, a surface with the context it is drawn by, and each ends with its
  // null value because no count is passed.
  const EGLSurface surfaces[] = {v1, m1, v2, m2, EGL_NO_SURFACE};
  const EGLContext contexts[] = {cv1, cm1, cv2, cm2, EGL_NO_CONTEXT};
  // Hides the fixture's window() from here on, so any further native window has to be created
  // above this line.
  auto window = [](EGLSurface s) { return rec(s)->nativeWindow; };
  platform::resetWindowBuffers();
  const size_t mark = smMark();
  ASSERT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_TRUE);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);

  int fronts = 0, managed = 0;
  for (const WMBufferCall& c : platform::wmBufferCalls()) {
    if (c.kind == WMBufferCallKind::kSetBuffer || c.kind == WMBufferCallKind::kSetSurfaceBuffer)
      ADD_FAILURE() << "posted singly";
    if (c.kind == WMBufferCallKind::kSetMultipleBuffers) {
      ++fronts;
      // The log keeps call order, so a zero here means that no surface-manager post came before
      // this one.
      EXPECT_EQ(managed, 0) << "front buffers go first";
      EXPECT_EQ(c.windows, (std::vector<void*>{window(v1), window(v2)}));
      ASSERT_EQ(c.buffers.size(), 2u);
      EXPECT_EQ(c.buffers[0].data, front.data());  // the device's front buffer
      EXPECT_EQ(c.modes, (std::vector<int>{2, 2}));
    }
    if (c.kind == WMBufferCallKind::kSetMultipleSurfaceBuffers) {
      ++managed;
      EXPECT_EQ(c.windows, (std::vector<void*>{window(m1), window(m2)}));
      // The ids are those the ended renders left in the records, in the same order as the windows;
      // a mix-up would show one window's picture in the other.
      EXPECT_EQ(c.bufferIds, (std::vector<uint32_t>{rec(m1)->surfaceManagerBufferId,
                                                    rec(m2)->surfaceManagerBufferId}));
    }
  }
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(managed, 1);
  std::vector<SurfManCall> ends = smCalls(SurfManCallKind::kEndRender, mark);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].handle, rec(m1)->surfaceManagerHandle);
  EXPECT_EQ(ends[1].handle, rec(m2)->surfaceManagerHandle);
  for (EGLSurface s : {v1, m1, v2, m2}) EXPECT_EQ(rec(s)->inMultiSwap, 0u);
  // The pbuffer and its context belong to none of the swapped pairs, so finding them current shows
  // that they were put back.
  EXPECT_EQ(eglGetCurrentContext(), c0);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), pb);

  // A failed second post: false, the window error, the current objects restored.
  platform::wmBufferFailNext(WMBufferCallKind::kSetMultipleSurfaceBuffers, 1,
                             platform::kDevErrInvalidArgument);
  capture.clear();
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  EXPECT_TRUE(logged(0, "WMIntSetMultipleWindowSurfaceBuffers failed(34)"));
  EXPECT_EQ(eglGetCurrentContext(), c0);
  // A failed first post: the surface-manager windows are not swapped at all.
  platform::resetWindowBuffers();
  platform::wmBufferFailNext(WMBufferCallKind::kSetMultipleBuffers, 1,
                             platform::kDevErrInvalidArgument);
  // Earlier multi-swaps have already ended renders in this log, so the check is that the number
  // does not change.
  size_t endsBefore = smCalls(SurfManCallKind::kEndRender).size();
  EXPECT_EQ(eglSwapMultipleBuffersZel(dpy, surfaces, contexts), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  EXPECT_EQ(smCalls(SurfManCallKind::kEndRender).size(), endsBefore);
  EXPECT_TRUE(wmCalls(WMBufferCallKind::kSetMultipleSurfaceBuffers).empty());

  ASSERT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  for (EGLSurface v : {v1, v2}) {
    // These bitmaps may still point into the test's own vectors, which came from the device's
    // answers. They are cleared so that destruction does not handle that memory as a surface
    // buffer.
    rec(v)->frontBuffer.data = nullptr;
    rec(v)->backBuffer.data = nullptr;
  }
  for (EGLContext c : {cv1, cv2, cm1, cm2, c0}) EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
  for (EGLSurface s : {v1, m1, v2, m2, pb}) EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

}  // namespace
}  // namespace egltest
