// EGL surfaces over the fakes: buffer geometry, guard bytes, each creation error, vendor-backed
// windows, queries, attributes and teardown.
#include <functional>

#include "platform/GraphicsDevice.h"
#include "platform/SurfaceManager.h"
#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

// Creates window, pbuffer and pixmap surfaces through EGL and checks the record behind the handle,
// the memory around its buffers and the calls logged by the fake window manager, graphics device
// and vendor library. The surface manager stays switched off, so plain windows get a front and a
// back buffer from the layer, while configurations 2 and 12 go through the vendor. Tables of cases
// share one display, and the surfaces they make are destroyed again before the next row. In the
// first table 321 pixels of two bytes make 642 bytes, which a window rounds up to 648 and a
// pbuffer keeps.
TEST_F(SurfaceTest, WindowRowsArePaddedToEightBytesAndPbufferRowsAreNot) {
  EGLDisplay dpy = startDisplay();
  ASSERT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_TRUE);  // an own 16-bit pbuffer needs another API
  struct Case {
    bool windowSurface;
    int32_t width;
    uint32_t stride;
  } cases[] = {{true, 320, 640}, {true, 321, 648}, {false, 321, 642}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    capture.clear();
    EGLSurface s;
    if (c.windowSurface) {
      s = eglCreateWindowSurface(dpy, config(1), window(c.width, 10), nullptr);
    } else {
      const EGLint attribs[] = {EGL_WIDTH, c.width, EGL_HEIGHT, 10, EGL_NONE};
      s = eglCreatePbufferSurface(dpy, config(1), attribs);
    }
    ASSERT_NE(s, EGL_NO_SURFACE);
    EXPECT_EQ(rec(s)->backBuffer.stride, c.stride);
    EXPECT_EQ(rec(s)->backBuffer.wide, c.width);
    EXPECT_EQ(rec(s)->backBuffer.type, kEglPixelRgb565);
    EXPECT_EQ(rec(s)->rasterHandle, 1001u);
    if (c.windowSurface) {
      EXPECT_EQ(rec(s)->frontBuffer.stride, c.stride);
      // The normal build's windows have the layer's buffers, never a surface-manager surface.
      EXPECT_EQ(rec(s)->surfaceManagerHandle, nullptr);
      EXPECT_EQ(rec(s)->flags, 0u);
    }
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
    EXPECT_EQ(surfaceDeletions(s), 1);
  }
  EXPECT_EQ(gEglLayerState.useSurfaceManager, 0u);
  EXPECT_TRUE(platform::surfManCalls().empty());
}

TEST_F(SurfaceTest, GuardBytesSurroundEachBufferAndAStompIsCaught) {
  startDisplay();
  // Two rows of 8 bytes make 16 bytes of pixels. With 8 guard bytes on either side the block is 32
  // bytes long, the length looked for among the device's map calls below.
  BitMap b{kEglPixelRgb565, 4, 2, nullptr, 8};
  auto* data = static_cast<uint8_t*>(eglIntAllocBuffer(&b, 1));
  ASSERT_NE(data, nullptr);
  const uint8_t pattern[8] = {10, 11, 12, 13, 14, 10, 11, 12};
  EXPECT_EQ(std::memcmp(data - 8, pattern, 8), 0);
  EXPECT_EQ(std::memcmp(data + 16, pattern, 8), 0);
  // The arguments are the first pixel, the pixel byte count, the guard length and whether there
  // are guards at all. The byte count must match the allocation, or the trailing guard is looked
  // for in the wrong place.
  EXPECT_TRUE(eglIntCheckBufferCookies(data, 16, 8, 1));
  bool mapped32 = false;
  for (const platform::GraphicsDeviceCall& c : platform::graphicsDeviceCalls())
    if (c.kind == platform::GraphicsDeviceCall::kMap && c.length == 32) mapped32 = true;
  EXPECT_TRUE(mapped32);
  // Offset 16 is the first byte after the pixels. The same flip undoes it before the leading guard
  // is damaged, so each failure has a single cause and its own log line.
  data[16] ^= 1;
  EXPECT_FALSE(eglIntCheckBufferCookies(data, 16, 8, 1));
  EXPECT_TRUE(logged(0, "bad cookie check overrun!"));
  data[16] ^= 1;
  data[-1] ^= 1;
  EXPECT_FALSE(eglIntCheckBufferCookies(data, 16, 8, 1));
  EXPECT_TRUE(logged(0, "bad cookie check underrun!"));
  EXPECT_TRUE(eglIntCheckBufferCookies(data, 16, 8, 0));  // no cookies: nothing to check
  b.data = data;
  // The leading guard is still damaged at this point. The flag must be the one used for the
  // allocation, because with guards the pixels start 8 bytes into the block.
  eglIntFreeBuffer(&b, 1);  // freed all the same
  EXPECT_EQ(b.data, nullptr);
  // A null bitmap is answered with null and a log line, not a crash.
  EXPECT_EQ(eglIntAllocBuffer(nullptr, 1), nullptr);
  EXPECT_TRUE(logged(0, "eglIntAllocBuffer : null bmap?"));
}

TEST_F(SurfaceTest, AOneByteStompBeforeALockedBackBufferFailsTheUnlock) {
  EGLDisplay dpy = startDisplay();
  // Must be set before the surface is created: the record takes its own guardCookies value, and
  // buffers made without guards would have nothing to compare.
  gEglLayerState.useGuardCookies = 1;
  EGLSurface s = eglCreateWindowSurface(dpy, config(3), window(16, 4), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  EXPECT_EQ(rec(s)->guardCookies, 1);
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  // Locks do not nest. A second lock, and likewise a second unlock, is refused with EGL_BAD_ACCESS
  // and leaves the surface usable.
  EXPECT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
  EXPECT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
  EXPECT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
  ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
  // Index -1 is the last guard byte before the first pixel. The damage is done while the surface
  // is locked, the time when an application writes through the raw pointer, and the unlock is
  // where it is found.
  static_cast<uint8_t*>(rec(s)->backBuffer.data)[-1] ^= 0xFF;
  EXPECT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
  EXPECT_TRUE(logged(0, "eglUnlockSurfaceKHR: backbuffer stomped!"));
  // A second exclusive-or with 0xFF restores the byte, so the surface is destroyed with whole
  // guards.
  static_cast<uint8_t*>(rec(s)->backBuffer.data)[-1] ^= 0xFF;
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SurfaceTest, LockedSurfacesAnswerTheLockAttributes) {
  EGLDisplay dpy = startDisplay();
  struct Case {
    // The expected values are bit positions inside a pixel. RGB565 has red from bit 11, green from
    // bit 5 and blue from bit 0; the 32-bit layout has alpha from bit 24 and red from bit 16. A
    // format without alpha answers 0.
    uintptr_t config;
    EGLint red, green, blue, alpha;
  } cases[] = {{1, 11, 5, 0, 0}, {3, 16, 8, 0, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The odd width makes the pitch differ from the plain row size: 33 pixels of two bytes are 66,
    // padded to 72.
    EGLSurface s = eglCreateWindowSurface(dpy, config(c.config), window(33, 4), nullptr);
    ASSERT_NE(s, EGL_NO_SURFACE);
    // No query here can answer -7, so it shows whether the value was written. Asking an unlocked
    // surface succeeds but writes nothing.
    EGLint v = -7;
    EXPECT_EQ(eglQuerySurface(dpy, s, EGL_BITMAP_PITCH_KHR, &v), EGL_TRUE);
    EXPECT_EQ(v, -7);  // not locked: unchanged
    ASSERT_EQ(eglLockSurfaceKHR(dpy, s, nullptr), EGL_TRUE);
    EXPECT_EQ(eglQuerySurface(dpy, s, EGL_BITMAP_PITCH_KHR, &v), EGL_TRUE);
    EXPECT_EQ(static_cast<uint32_t>(v), rec(s)->backBuffer.stride);
    EXPECT_EQ(eglQuerySurface(dpy, s, EGL_BITMAP_ORIGIN_KHR, &v), EGL_TRUE);
    EXPECT_EQ(v, EGL_UPPER_LEFT_KHR);
    EXPECT_EQ(eglQuerySurface(dpy, s, EGL_BITMAP_POINTER_KHR, &v), EGL_TRUE);
    // An EGLint has 32 bits, so on a 64-bit build the query can carry just the low half of the
    // address, and the comparison is cut to the same half.
    EXPECT_EQ(static_cast<uint32_t>(v),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec(s)->backBuffer.data)));
    const EGLint attrs[4] = {EGL_BITMAP_PIXEL_RED_OFFSET_KHR, EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR,
                             EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR, EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR};
    const EGLint want[4] = {c.red, c.green, c.blue, c.alpha};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(eglQuerySurface(dpy, s, attrs[i], &v), EGL_TRUE);
      EXPECT_EQ(v, want[i]);
    }
    EXPECT_EQ(eglUnlockSurfaceKHR(dpy, s), EGL_TRUE);
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }
}

TEST_F(SurfaceTest, CreationErrors) {
  EGLDisplay dpy = startDisplay();
  EGLNativeWindowType good = window(8, 8);
  // The last argument puts this window on another display than the one under test; size and
  // everything else match the good one.
  EGLNativeWindowType otherDisplay = window(8, 8, 1);
  uint8_t pixels[64];
  // Well formed apart from the stride, so the stride alone can cause the refusal.
  BitMap zeroStride{kEglPixelRgb565, 4, 4, pixels, 0};
  // A 16-byte row for 4 pixels means 4 bytes a pixel, while configuration 1 needs 2. The depth is
  // thus judged from the stride, as the type field itself says RGB565.
  BitMap wrongDepth{kEglPixelRgb565, 4, 4, pixels, 16};  // 4 bytes a pixel for a 16-bit config
  const EGLint negative[] = {EGL_WIDTH, -1, EGL_HEIGHT, 4, EGL_NONE};
  const EGLint wide[] = {EGL_WIDTH, 70000, EGL_HEIGHT, 4, EGL_NONE};
  // Each side still fits in 16 bits, but 65535 * 65535 * 4 is about 17.2 billion bytes, far past
  // what 32 bits can count. The product has to be refused, not wrapped round to a small
  // allocation.
  const EGLint huge[] = {EGL_WIDTH, 65535, EGL_HEIGHT, 65535, EGL_NONE};
  struct Case {
    const char* name;
    // Held as a callable so that the creation runs inside the loop, after the captured log is
    // cleared, and not while the table is being built.
    std::function<EGLSurface()> create;  // NOLINT
    EGLint error;
    const char* line;
  } cases[] = {
      {"config 0", [&] { return eglCreateWindowSurface(dpy, config(0), good, nullptr); },
       EGL_BAD_CONFIG, "eglCreateWindowSurface : invalid config"},
      {"config 13", [&] { return eglCreatePbufferSurface(dpy, config(13), nullptr); },
       EGL_BAD_CONFIG, "eglCreatePbufferSurface : invalid config"},
      {"window on another display",
       [&] { return eglCreateWindowSurface(dpy, config(3), otherDisplay, nullptr); },
       EGL_BAD_NATIVE_WINDOW, "eglCreateWindowSurface : bad native window"},
      {"not a window",
       [&] {
         return eglCreateWindowSurface(dpy, config(3), static_cast<EGLNativeWindowType>(8),
                                       nullptr);
       },
       EGL_BAD_NATIVE_WINDOW, "eglCreateWindowSurface : bad native window"},
      {"no pixmap bit",
       [&] { return eglCreatePixmapSurface(dpy, config(3), pix(pixels), nullptr); }, EGL_BAD_MATCH,
       nullptr},
      {"null pixmap", [&] { return eglCreatePixmapSurface(dpy, config(1), pix(nullptr), nullptr); },
       EGL_BAD_NATIVE_PIXMAP, "eglCreatePixmapSurface : invalid pixmap - 0x00000000"},
      {"zero stride",
       [&] { return eglCreatePixmapSurface(dpy, config(1), pix(&zeroStride), nullptr); },
       EGL_BAD_NATIVE_PIXMAP, nullptr},
      {"pixmap depth",
       [&] { return eglCreatePixmapSurface(dpy, config(1), pix(&wrongDepth), nullptr); },
       EGL_BAD_NATIVE_PIXMAP, "eglCreatePixmapSurface : pixmap does not match the config"},
      {"negative pbuffer", [&] { return eglCreatePbufferSurface(dpy, config(3), negative); },
       EGL_BAD_PARAMETER, nullptr},
      {"pbuffer too wide", [&] { return eglCreatePbufferSurface(dpy, config(3), wide); },
       EGL_BAD_ALLOC, nullptr},
      {"pbuffer bytes past 32 bits", [&] { return eglCreatePbufferSurface(dpy, config(3), huge); },
       EGL_BAD_ALLOC, nullptr},
      {"own 16-bit pbuffer under the layer's API",
       [&] { return eglCreatePbufferSurface(dpy, config(1), nullptr); }, EGL_BAD_MATCH,
       "Using front buffer directly is not supported in user mode"},
      {"bad display", [&] { return eglCreatePbufferSurface(nullptr, config(3), nullptr); },
       EGL_BAD_DISPLAY, "eglCreatePbufferSurface : bad display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    EXPECT_EQ(c.create(), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), c.error);
    // A null line means that the row checks the EGL error alone.
    if (c.line != nullptr) {
      EXPECT_TRUE(logged(0, c.line));
    }
  }
  // A failed window binding deletes the record it made.
  platform::wmBufferFailNext(platform::WMBufferCallKind::kSetBuffer, 1, 34);
  EXPECT_EQ(eglCreateWindowSurface(dpy, config(3), good, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
}

TEST_F(SurfaceTest, PixelTypesFollowDepthAlphaAndLuminance) {
  EGLDisplay dpy = startDisplay();
  const EGLint nonPre[] = {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_NONE};
  // front and back are expected separately because the record types its two bitmaps separately.
  // swapBehavior is the default before any eglSurfaceAttrib() call: preserved for the RGB
  // configurations, destroyed for the YUV ones.
  struct Case {
    uintptr_t config;
    const EGLint* attribs;
    uint32_t front, back, swapBehavior;
  } cases[] = {
      {1, nullptr, kEglPixelRgb565, kEglPixelRgb565, EGL_BUFFER_PRESERVED},
      {3, nullptr, kEglPixelArgb8888Pre, kEglPixelArgb8888Pre, EGL_BUFFER_PRESERVED},
      {3, nonPre, kEglPixelArgb8888, kEglPixelArgb8888, EGL_BUFFER_PRESERVED},
      {9, nullptr, kEglPixelYuv422, kEglPixelYuv422, EGL_BUFFER_DESTROYED},
      {10, nullptr, kEglPixelYuv420, kEglPixelYuv420, EGL_BUFFER_DESTROYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EGLSurface s = eglCreateWindowSurface(dpy, config(c.config), window(10, 2), c.attribs);
    ASSERT_NE(s, EGL_NO_SURFACE);
    EXPECT_EQ(rec(s)->frontBuffer.type, c.front);
    EXPECT_EQ(rec(s)->backBuffer.type, c.back);
    EXPECT_EQ(rec(s)->swapBehavior, c.swapBehavior);
    // The pointer is null exactly when the caller passed no attribute list.
    EXPECT_EQ(rec(s)->creationAttributes != nullptr, c.attribs != nullptr);
    EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  }
  // The 12-bit window: 10 pixels are 15 bytes, padded to 16.
  EGLSurface s = eglCreateWindowSurface(dpy, config(10), window(10, 2), nullptr);
  EXPECT_EQ(rec(s)->frontBuffer.stride, 16u);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

TEST_F(SurfaceTest, VendorBackedWindowStoresItsRecordOnTheWindowBeforeTheVendorCreates) {
  EGLDisplay dpy = startDisplay();
  EGLNativeWindowType win = window(16, 8);
  const EGLint attribs[] = {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE, EGL_NONE};
  // Empties the vendor log, so that its first entries below belong to this creation and not to
  // starting the display.
  vendorfake::clearCalls();
  EGLSurface s = eglCreateWindowSurface(dpy, config(12), win, attribs);
  ASSERT_NE(s, EGL_NO_SURFACE);
  EXPECT_NE(rec(s)->vendorSurface, nullptr);
  void* stored = nullptr;
  EXPECT_EQ(platform::WMGetWindowPropertypv(reinterpret_cast<void*>(win),
                                            platform::kWindowPropertySurface, &stored),
            0);
  // The stored property equals the EGL handle itself, so the OEM hook can get from the native
  // window to the surface record.
  EXPECT_EQ(stored, s);
  bool setBeforeCreate = false;
  for (const platform::WindowManagerCall& c : platform::wmCalls())
    if (c.kind == platform::WindowManagerCall::kSet && c.property == 0x2002) setBeforeCreate = true;
  EXPECT_TRUE(setBeforeCreate);
  EXPECT_EQ(vendorEglEntries().front(), "verevCreateWindowSurface");
  // The vendor described the window through the OEM hook, which read the record back.
  std::vector<vendorfake::Call> made = vendorfake::callsOf("egl");
  ASSERT_GE(made.size(), 2u);
  // Entry 0 is the vendor's create call and entry 1 the hook it calls from inside. The hook could
  // not answer 16, 8 and 32 bits unless the record was already on the window, so the property must
  // be set before the vendor is called.
  EXPECT_EQ(made[1].entry, "OEMegl_NW_getInfo");
  EXPECT_EQ(made[1].args, "16,8,32");
  // OpenGL ES configuration, premultiplied request: both buffers premultiplied.
  EXPECT_EQ(rec(s)->frontBuffer.type, kEglPixelArgb8888Pre);
  EXPECT_EQ(rec(s)->backBuffer.type, kEglPixelArgb8888Pre);
  EXPECT_EQ(rec(s)->ownsFrontBuffer, 0u);  // the vendor caps use a temporary front buffer
  // The front bitmap borrows the temporary buffer's memory, which is why it is not marked as owned
  // and must not be freed a second time.
  EXPECT_EQ(rec(s)->tempFrontBuffer.data, rec(s)->frontBuffer.data);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  EXPECT_EQ(vendorEglEntries().back(), "verevDestroySurface");

  // A vendor failure deletes the record and releases the window.
  vendorfake::failNext("verevCreateWindowSurface", 1, EGL_BAD_ALLOC);
  platform::resetWindowBuffers();
  EXPECT_EQ(eglCreateWindowSurface(dpy, config(12), win, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  std::vector<platform::WMBufferCall> calls = platform::wmBufferCalls();
  ASSERT_FALSE(calls.empty());
  // The last word to the window manager is a null buffer, so the window is not left showing memory
  // that has been freed.
  EXPECT_EQ(calls.back().kind, platform::WMBufferCallKind::kSetBuffer);
  EXPECT_TRUE(calls.back().nullBuffer);
}

TEST_F(SurfaceTest, WindowFrontBufferIsBoundWholeAndReleasedAtDestroy) {
  EGLDisplay dpy = startDisplay();
  EGLNativeWindowType win = window(20, 6);
  EGLSurface s = eglCreateWindowSurface(dpy, config(1), win, nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  std::vector<platform::WMBufferCall> calls = platform::wmBufferCalls();
  ASSERT_FALSE(calls.empty());
  // This refers into calls, so the checks on it have to come before calls is filled again after
  // the destruction.
  const platform::WMBufferCall& bind = calls.back();
  EXPECT_EQ(bind.kind, platform::WMBufferCallKind::kSetBuffer);
  EXPECT_EQ(bind.value, 1u);
  EXPECT_EQ(bind.buffer.data, rec(s)->frontBuffer.data);
  EXPECT_EQ(bind.buffer.wide, 20);
  EXPECT_EQ(bind.buffer.high, 6);
  // 20 pixels of two bytes are 40, already a multiple of eight, so no padding is added.
  EXPECT_EQ(bind.buffer.stride, 40u);
  // Two separate blocks: drawing goes to the back while the window shows the front.
  EXPECT_NE(rec(s)->frontBuffer.data, rec(s)->backBuffer.data);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  calls = platform::wmBufferCalls();
  EXPECT_EQ(calls.back().kind, platform::WMBufferCallKind::kSetBuffer);
  EXPECT_TRUE(calls.back().nullBuffer);
  EXPECT_EQ(calls.back().value, 0u);
  EXPECT_TRUE(logged(
      3, "deleteSurface: releasing native window n0x" + [&] {
        char b[16];
        // The line holds the window's value cut to 32 bits and written as eight hex digits, so 16
        // characters are enough.
        std::snprintf(b, sizeof b, "%08x", eglLog32(reinterpret_cast<void*>(win)));
        return std::string(b);
      }()));
}

TEST_F(SurfaceTest, QueriesAndAttributes) {
  EGLDisplay dpy = startDisplay();
  EGLSurface pb = eglCreatePbufferSurface(dpy, config(3), nullptr);
  ASSERT_NE(pb, EGL_NO_SURFACE);
  EGLint v = 0;
  EXPECT_EQ(eglQuerySurface(dpy, pb, EGL_HORIZONTAL_RESOLUTION, &v), EGL_TRUE);
  // A pbuffer has no physical size, so its resolution is unknown; the window further down gets a
  // real number from the same query.
  EXPECT_EQ(v, EGL_UNKNOWN);
  EXPECT_EQ(eglQuerySurface(dpy, pb, EGL_WIDTH, &v), EGL_TRUE);
  EXPECT_EQ(v, 480);  // a size of 0 takes the display's
  EXPECT_EQ(eglQuerySurface(dpy, pb, EGL_TEXTURE_FORMAT, &v), EGL_TRUE);
  EXPECT_EQ(v, EGL_NO_TEXTURE);
  EXPECT_EQ(eglQuerySurface(dpy, pb, EGL_CONFIG_ID, &v), EGL_TRUE);
  EXPECT_EQ(v, 3);
  EGLSurface win = eglCreateWindowSurface(dpy, config(9), window(4, 4), nullptr);
  ASSERT_NE(win, EGL_NO_SURFACE);
  EXPECT_EQ(eglQuerySurface(dpy, win, EGL_HORIZONTAL_RESOLUTION, &v), EGL_TRUE);
  EXPECT_EQ(v, 72000);
  EXPECT_EQ(eglQuerySurface(dpy, win, EGL_PIXEL_ASPECT_RATIO, &v), EGL_TRUE);
  EXPECT_EQ(v, 1);
  // The 5 is put in by hand to show that the query succeeds for a window without writing anything.
  v = 5;
  EXPECT_EQ(eglQuerySurface(dpy, win, EGL_TEXTURE_FORMAT, &v), EGL_TRUE);
  EXPECT_EQ(v, 5);  // not a pbuffer: unchanged
  EXPECT_EQ(eglQuerySurface(dpy, nullptr, EGL_WIDTH, &v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);

  // Configuration 9 lacks the preserved-swap bit; configuration 3 has it.
  EXPECT_EQ(eglSurfaceAttrib(dpy, win, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EXPECT_EQ(eglSurfaceAttrib(dpy, pb, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE);
  // Read back through EGL, so the query and the attribute call are shown to use the same stored
  // value.
  EXPECT_EQ(eglQuerySurface(dpy, pb, EGL_SWAP_BEHAVIOR, &v), EGL_TRUE);
  EXPECT_EQ(v, EGL_BUFFER_DESTROYED);
  EXPECT_EQ(eglSurfaceAttrib(dpy, pb, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), EGL_TRUE);
  // The three refusals that follow differ in their error: an unknown swap value is
  // EGL_BAD_ATTRIBUTE, the mipmap level here is EGL_BAD_PARAMETER, and a resolve mode the
  // configuration cannot do is EGL_BAD_MATCH.
  EXPECT_EQ(eglSurfaceAttrib(dpy, pb, EGL_SWAP_BEHAVIOR, 0x1234), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_EQ(eglSurfaceAttrib(dpy, pb, EGL_MIPMAP_LEVEL, 0), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglSurfaceAttrib(dpy, pb, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_BOX),
            EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EXPECT_EQ(eglDestroySurface(dpy, pb), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, win), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

TEST_F(SurfaceTest, PixmapsKeepTheApplicationsPixels) {
  EGLDisplay dpy = startDisplay();
  // 4 pixels of two bytes give rows of 8 bytes, and 8 rows fill the 64 bytes exactly, matching the
  // stride in the bitmap below.
  alignas(4) uint8_t pixels[4 * 8 * 2];
  BitMap pm{kEglPixelRgb565, 4, 8, pixels, 8};
  EGLSurface s = eglCreatePixmapSurface(dpy, config(1), pix(&pm), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  // The surface draws straight into the application's array. The cleared ownership flag keeps
  // destruction from freeing it, which matters because the array lives on the stack and is used
  // again for the vendor-backed pixmap.
  EXPECT_EQ(rec(s)->backBuffer.data, pixels);
  EXPECT_EQ(rec(s)->ownsBackBuffer, 0u);
  EXPECT_EQ(rec(s)->renderBuffer, static_cast<uint32_t>(EGL_SINGLE_BUFFER));
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);

  // Vendor-backed: the installed wrapper hands the application's pixmap to the vendor and the
  // surface record is the one it builds.
  vendorfake::clearCalls();
  s = eglCreatePixmapSurface(dpy, config(2), pix(&pm), nullptr);
  ASSERT_NE(s, EGL_NO_SURFACE);
  EXPECT_NE(rec(s)->vendorSurface, nullptr);
  EXPECT_EQ(rec(s)->type, kEglSurfacePixmap);
  std::vector<vendorfake::Call> calls = vendorfake::callsOf("egl");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().entry, "verevCreatePixmapSurface");
  // The vendor log holds arguments as text, so the pixmap's address is searched for in decimal.
  // Finding it shows that the vendor got the application's own bitmap and not a copy.
  std::string want = std::to_string(reinterpret_cast<uintptr_t>(&pm));
  EXPECT_NE(calls.front().args.find(want), std::string::npos) << calls.front().args;
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
}

}  // namespace
}  // namespace egltest
