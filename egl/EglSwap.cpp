// Window swaps and resizing: eglSwapBuffers for layer-rendered and vendor-backed windows, the
// copy-back that keeps a preserved window's contents, the implicit resize noticed after a swap
// and the explicit eglResizeWindowSurfaceZel, and the two vendor swaps of the vendor table.
//
// Locking: layer-rendered swaps, the vendor swaps and the back-buffer teardown of a resize run
// under the surface mutex (recursive). A resize releases and re-makes the current context through
// the public eglMakeCurrent.
#include <cstring>

#include "egl/EglSurface.h"
#include "platform/AddressWord.h"
#include "platform/BitmapAttributes.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowBuffers.h"
#include "port/OemHooks.h"
#include "raster/RasterBlit.h"
#include "util/Log.h"

namespace {

// Holds the surface mutex for a scope, so the many early returns below release it without further
// code. Because the mutex is recursive, a scope may be entered by a thread that already holds it.
class SurfaceLock {
 public:
  SurfaceLock() { kdThreadMutexLock(gEglLayerState.surfaceMutex); }
  ~SurfaceLock() { kdThreadMutexUnlock(gEglLayerState.surfaceMutex); }
  // A copy would unlock the mutex a second time when it was destroyed.
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
};

// Surface handles are the addresses of the layer's records, so this is a plain cast with no check.
// Null stays null and callers test for it.
EglSurfaceDesc* asSurface(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// True only when a separate vendor surface exists. A null vendorSurface means there is none, and
// one equal to the record itself does not count, so a resize will not destroy and re-create it
// through the vendor table.
bool vendorBacked(const EglSurfaceDesc* s) {
  return s->vendorSurface != nullptr && s->vendorSurface != s;
}

// Copies the description only: the result points at the same pixels as the bitmap, so it is of use
// only while that buffer lives.
platform::WMBuffer wmBuffer(const BitMap& b) { return {b.type, b.wide, b.high, b.data, b.stride}; }

// Shows the window's new contents: the surface-manager buffer last ended, or the front buffer.
int postFront(EglSurfaceDesc* s) {
  // The buffer id is the one eglIntEndSurfaceManagerRender stored, so that call has to succeed
  // before this one for the new frame to appear. A non-zero result means the window did not take
  // the buffer.
  if (s->surfaceManagerHandle != nullptr)
    return platform::WMIntSetWindowSurfaceBuffer(s->nativeWindow, s->surfaceManagerBufferId, -1);
  platform::WMBuffer wm = wmBuffer(s->frontBuffer);
  return platform::WMIntSetWindowBuffer(s->nativeWindow, &wm, 2);
}

// The buffer record of the OEM buffer hooks: word 0 the data's address word, then width, height
// and stride in bytes.
void fromBufferRecord(const KgdBufferRecord& r, BitMap* b) {
  // The record carries no pixel type, so b->type keeps its earlier value. eglIntCopyBackAfterSwap
  // later looks up the bits per pixel from that type.
  b->data = platform::addressFromWord(r.words[0]);
  b->wide = static_cast<uint16_t>(r.words[1]);
  b->high = static_cast<uint16_t>(r.words[2]);
  b->stride = r.words[3];
}

// Diagnostic for a test picture that is plain green: checks one pixel per row, in the middle
// column, and logs how many differ. The last 10 rows are left out, and a buffer of 10 rows or
// fewer is not tested at all.
void pixelTest(const BitMap& b) {
  if (b.data == nullptr || b.high <= 10) return;
  // The pixel size is inferred from the stride. With 480 pixels per row, a stride of 1920 gives
  // 1920 / 4 = 480 and the 32-bit test; a stride of 960 gives 240 and the 16-bit test.
  if (b.stride / 4 == b.wide) {
    const auto* p = static_cast<const uint32_t*>(b.data);
    int bad = 0;
    // The mask drops the top byte, so alpha has no influence on the comparison.
    for (int y = 0; y < b.high - 10; ++y)
      if ((p[y * b.wide + b.wide / 2] & 0xFFFFFF) != 0x00FF00) ++bad;
    if (bad)
      logMessage(0, "verevVerifyPixelTest failed: found %d pixel(s) with 0x%08x colour", bad,
                 0xFF00);
  } else {
    const auto* p = static_cast<const uint16_t*>(b.data);
    // Rows are stepped by the stride in 16-bit pixels instead of by the width, so padding at the
    // end of a row does not shift the rows after it.
    uint32_t w = b.stride / 2;
    int bad = 0;
    for (int y = 0; y < b.high - 10; ++y)
      if (p[y * w + w / 2] != 0x07E0) ++bad;
    if (bad)
      logMessage(0, "verevVerifyPixelTest16 failed: found %d pixel(s) with 0x%08x colour", bad,
                 0x07E0);
  }
}

// The surface manager resizes its own buffers: the layer only tells it the new size, with the
// surface released from its context meanwhile.
int resizeSurfaceManagerSurface(EGLDisplay dpy, EglSurfaceDesc* s, int32_t width, int32_t height) {
  // Remembers the context only if the surface is bound. EGL_NO_CONTEXT then tells rebind that
  // there is nothing to restore.
  EGLContext released = EGL_NO_CONTEXT;
  if (s->bound) {
    released = eglIntGetCurrentContext();
    ::eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  // Makes the released context current again with this surface as both draw and read surface.
  // Having nothing to restore counts as success.
  auto rebind = [&]() {
    if (released == EGL_NO_CONTEXT) return true;
    return ::eglMakeCurrent(dpy, s, s, released) == EGL_TRUE;
  };
  void* h = s->surfaceManagerHandle;
  // Pairs of key and value: key 0 carries the width and key 1 the height. The read-back below uses
  // the same keys.
  const platform::SurfManPair size[2] = {{0, static_cast<uint32_t>(width)},
                                         {1, static_cast<uint32_t>(height)}};
  int r = platform::SurfManSetConfig(h, size, 2);
  if (r != 0) {
    logMessage(0, "eglwarn: resize SurfManSetConfig() failed (err=%d, handle=0x%x)", r,
               eglLog32(h));
    // The record still has its old size here, so the surface is bound again as it was. The error
    // is set after the rebind because eglMakeCurrent updates the EGL error itself and would
    // replace it.
    rebind();
    eglIntSetError(EGL_BAD_ALLOC);
    return 0;
  }
  // Stored before the rebind, so the surface becomes current with its new size already in the
  // record.
  s->width = width;
  s->height = height;
  // The read-back is only a check. If it fails or reports another size, that is logged and the
  // resize still goes on with the requested size.
  platform::SurfManPair got[2] = {{0, 0}, {1, 0}};
  r = platform::SurfManGetConfig(h, got, 2);
  if (r != 0) {
    logMessage(0, "eglwarn: resize SurfManGetConfig() failed (err=%d, handle=0x%x)", r,
               eglLog32(h));
  } else if (got[0].value != static_cast<uint32_t>(width) ||
             got[1].value != static_cast<uint32_t>(height)) {
    logMessage(0, "eglwarn: resize width/height mismatch w/ SM (%d,%d) != (%d,%d)",
               static_cast<int>(got[0].value), static_cast<int>(got[1].value), width, height);
  }
  if (!rebind()) {
    logMessage(0, "eglwarn: eglResizeWindowSurfaceZel: can not make current (err=0x%x)",
               eglIntPeekError());
    eglIntSetError(EGL_BAD_CURRENT_SURFACE);
    return 0;
  }
  return 1;
}

}  // namespace

// Takes a buffer from the surface manager to render into, unless the record already holds one, so
// repeated calls within a frame are harmless. Returns 0 or the manager's error; on an error the
// record is unchanged.
int eglIntStartSurfaceManagerRender(EglSurfaceDesc* s) {
  if (s->surfaceManagerBuffer.data != nullptr) return 0;
  platform::SurfManBuffer b{};
  int r = platform::SurfManStartRender(s->surfaceManagerHandle, &b);
  if (r != 0) return r;
  s->surfaceManagerBuffer = {b.type, b.wide, b.high, b.data, b.stride};
  return 0;
}

// Hands the rendered buffer back together with the dirty rectangle (x, y, width, height), and
// keeps the id that postFront will show. On failure the old id and the held buffer both stay in
// the record.
int eglIntEndSurfaceManagerRender(EglSurfaceDesc* s) {
  const uint32_t rect[4] = {s->dirtyRect[0], s->dirtyRect[1], s->dirtyRect[2], s->dirtyRect[3]};
  uint32_t id = 0;
  int r = platform::SurfManEndRender(s->surfaceManagerHandle, rect, &id);
  if (r != 0) return r;
  s->surfaceManagerBufferId = id;
  // Clearing the data pointer is what makes the next eglIntStartSurfaceManagerRender ask for a new
  // buffer instead of reusing the one just handed over.
  std::memset(&s->surfaceManagerBuffer, 0, sizeof s->surfaceManagerBuffer);
  return 0;
}

// rect holds x, y, width and height. The sums are made in 32 bits, so 0xFFFF + 0xFFFF gives 131070
// and is rejected instead of wrapping to a small number. Touching the edge is allowed: x 400 with
// width 80 fits a bitmap 480 wide.
bool EglDoesRectFitBitMap(const uint16_t* rect, const BitMap* bitmap) {
  if (rect == nullptr || bitmap == nullptr) {
    logMessage(0, "EglDoesRectFitBitMap: bad params rect=0x%08x bmap=0x%08x", eglLog32(rect),
               eglLog32(bitmap));
    return false;
  }
  return static_cast<uint32_t>(rect[0]) + rect[2] <= bitmap->wide &&
         static_cast<uint32_t>(rect[1]) + rect[3] <= bitmap->high;
}

// Copies the dirty area of the frame just shown from the front buffer into the back buffer, so
// that drawing can continue on top of it. Returns 0 when done or not needed, 1 or 2 when the front
// or back type has no bit depth, 3 when the surface has no back buffer of the layer's own or is
// not native renderable, and 4 during a multi-swap.
int eglIntCopyBackAfterSwap(EglSurfaceDesc* s) {
  if (s->surfaceManagerHandle != nullptr) return 0;
  if (!s->ownsBackBuffer || !s->nativeRenderable) return 3;
  if (s->inMultiSwap) {
    logMessage(0, "surface still suspended?!");
    return 4;
  }
  BitMap& front = s->frontBuffer;
  BitMap& back = s->backBuffer;
  if (!gEglLayerState.copyBackPreserved || s->swapBehavior != EGL_BUFFER_PRESERVED ||
      front.data == nullptr || back.data == nullptr)
    return 0;
  uint16_t* r = s->dirtyRect;
  // A rectangle that does not fit either buffer is replaced by the area both have in common: a
  // 480x800 front and a 320x480 back give 0,0,320,480. The 0xFFFF values eglSwapBuffers stores for
  // out-of-range input end up here too.
  if (!EglDoesRectFitBitMap(r, &front) || !EglDoesRectFitBitMap(r, &back)) {
    r[0] = 0;
    r[1] = 0;
    r[2] = front.wide < back.wide ? front.wide : back.wide;
    r[3] = front.high < back.high ? front.high : back.high;
  }
  logMessage(3, "Preserve buffer: dirty xy=%d,%d wh=%d,%d", r[0], r[1], r[2], r[3]);
  // The raster framework's copy is never used: the raster handle stays 1001.
  uint32_t frontBits = platform::osBitmapGetAttribute(front.type, platform::kBitmapBitsPerPixel);
  if (frontBits == 0) return 1;
  uint32_t backBits = platform::osBitmapGetAttribute(back.type, platform::kBitmapBitsPerPixel);
  if (backBits == 0) return 2;
  // The raster copies take strides in pixels, while the bitmaps keep them in bytes: 1920 bytes at
  // 32 bits per pixel become 1920 / 4 = 480.
  int32_t frontStride = static_cast<int32_t>(front.stride / (frontBits / 8));
  int32_t backStride = static_cast<int32_t>(back.stride / (backBits / 8));
  // Only the rows are skipped here, each buffer by its own byte stride. The column offset goes to
  // the raster copy as a pixel position, so adding it here as well would apply it twice.
  const uint8_t* src =
      static_cast<const uint8_t*>(front.data) + static_cast<size_t>(r[1]) * front.stride;
  uint8_t* dst = static_cast<uint8_t*>(back.data) + static_cast<size_t>(r[1]) * back.stride;
  if (s->bitsPerPixel == 32)
    RasterCopyC32(src, frontStride, r[0], dst, backStride, r[0], r[2], r[3]);
  else
    RasterCopyC16(src, frontStride, r[0], dst, backStride, r[0], r[2], r[3]);
  return 0;
}

// Ends or exchanges the buffers, shows the result and, if asked, restores the back buffer. Returns
// 6 if the surface manager could not end the render, 5 if the window refused the buffer, and
// otherwise 0 or the code of eglIntCopyBackAfterSwap. Callers hold the surface mutex.
int eglIntSwapBuffers(EglSurfaceDesc* s, bool exchange, bool copyBack) {
  if (s->surfaceManagerHandle != nullptr) {
    int e = eglIntEndSurfaceManagerRender(s);
    if (e != 0) {
      logMessage(0, "eglwarn: eglIntSwapBuffers end render failed (err=%d h=0x%x)", e,
                 eglLog32(s->surfaceManagerHandle));
      return 6;
    }
  } else if (exchange) {
    // Only the two descriptions change places; no pixels move. The vendor swap passes exchange as
    // false because it has just fetched both pointers again from the driver.
    BitMap t = s->frontBuffer;
    s->frontBuffer = s->backBuffer;
    s->backBuffer = t;
  }
  // During a multi-swap the buffers have changed roles by now, but nothing is posted and nothing
  // is copied back.
  if (s->inMultiSwap) return 0;
  int r = postFront(s);
  if (r != 0) {
    logMessage(0, "eglIntSwapBuffers: set window buffer failed (%d)", r);
    return 5;
  }
  // The copy has to follow the exchange: the finished frame is then in frontBuffer, which is where
  // eglIntCopyBackAfterSwap reads from.
  return copyBack ? eglIntCopyBackAfterSwap(s) : 0;
}

// Allocates a zeroed front buffer of the new size into resizeFrontBuffer and leaves the current
// front buffer in use. EglIntPreSwap puts it in place at a later swap. Returns 1 on success and 0
// if there is no memory.
int EglIntPrepareResizeFrontBuffer(EGLDisplay dpy, EglSurfaceDesc* s, int32_t width,
                                   int32_t height) {
  (void)dpy;
  BitMap& rf = s->resizeFrontBuffer;
  // A buffer from an earlier resize may still wait here if no swap took place in between. It is
  // freed first, since the slot is about to be overwritten.
  if (rf.data != nullptr) {
    logMessage(3, "EglIntPrepareResizeFrontBuffer: free old FB buffer (%d,%d) 0x%08x", rf.wide,
               rf.high, eglLog32(rf.data));
    eglIntFreeBuffer(&rf, s->guardCookies);
  }
  // Copied for the pixel type. The data pointer that comes along still belongs to the current
  // front buffer until it is replaced below.
  rf = s->frontBuffer;
  rf.wide = static_cast<uint16_t>(width);
  rf.high = static_cast<uint16_t>(height);
  rf.stride = eglIntWindowStride(width, s->bitsPerPixel);
  void* p = eglIntAllocBuffer(&rf, s->guardCookies);
  // Both null and the all-ones pointer mean failure. Clearing the slot also removes the copied
  // data pointer; otherwise the live front buffer would later be freed as if it were a leftover of
  // the resize.
  if (p == nullptr || p == reinterpret_cast<void*>(-1)) {
    logMessage(0, "EglIntPrepareResizeFrontBuffer : unable to alloc FB buffer");
    std::memset(&rf, 0, sizeof rf);
    return 0;
  }
  rf.data = p;
  std::memset(p, 0, static_cast<size_t>(rf.stride) * rf.high);
  logMessage(3, "EglIntPrepareResizeFrontBuffer: new FB buffer (%d,%d) 0x%08x", rf.wide, rf.high,
             eglLog32(p));
  return 1;
}

// Puts a front buffer of the new size in place before the frame is swapped. Returns 1 only if the
// front buffer was replaced; 0 covers both "nothing to do" and failure. eglSwapBuffers uses the 1
// to treat the whole window as dirty.
int EglIntPreSwap(EGLDisplay dpy, EglSurfaceDesc* s) {
  if (s == nullptr) {
    logMessage(0, "EglIntPreSwap: no surface");
    return 0;
  }
  // When the vendor library can resize surface buffers itself, its surfaces need no front buffer
  // from the layer. EglIntPostSwap tests the opposite condition.
  if (!s->nativeRenderable && gEglVendorCaps.CanResizeSurfaceBuffers) return 0;
  if (s->type != kEglSurfaceWindow) {
    logMessage(0, "EglIntPreSwap: only for window surfaces");
    return 0;
  }
  if (s->surfaceManagerHandle != nullptr) return 0;
  // A resize of a natively rendered surface replaces the back buffer and the recorded size but
  // leaves the front buffer alone. The mismatch shows up here, and the matching front buffer is
  // allocated now.
  if ((s->frontBuffer.wide != s->width || s->frontBuffer.high != s->height) &&
      s->resizeFrontBuffer.data == nullptr) {
    logMessage(3, "EglIntPreSwap: Invalid buffer ptr.");
    if (!EglIntPrepareResizeFrontBuffer(dpy, s, s->width, s->height)) {
      logMessage(0, "EglIntPreSwap: resize failed.");
      return 0;
    }
  }
  if (s->resizeFrontBuffer.data == nullptr) {
    logMessage(3, "EglIntPreSwap: resize not needed.");
    return 0;
  }
  logMessage(3, "EglIntPreSwap: swap old and new FB.");
  logMessage(3, "EglIntPreSwap: swapping FB (%d,%d)->(%d,%d)", s->frontBuffer.wide,
             s->frontBuffer.high, s->resizeFrontBuffer.wide, s->resizeFrontBuffer.high);
  logMessage(3, "EglIntPreSwap: swapping FB 0x%08x -> 0x%08x", eglLog32(s->frontBuffer.data),
             eglLog32(s->resizeFrontBuffer.data));
  // The old front buffer is parked in the resize slot instead of being freed, because the new one
  // has not been posted yet. EglIntPostSwap frees it after the swap. In a resize from 640x480 to
  // 800x600, the blank 800x600 buffer becomes the front, and the exchange that follows turns it
  // into the next back buffer.
  BitMap t = s->frontBuffer;
  s->frontBuffer = s->resizeFrontBuffer;
  s->resizeFrontBuffer = t;
  return 1;
}

// Gives the surface a new size in a fixed order: release the context, destroy the vendor surface,
// replace the back buffer, create the vendor surface again and bind the context. Steps that do not
// apply to the surface are skipped. Returns 1 on success and 0 on failure.
int EglIntResizeBackBuffer(EGLDisplay dpy, EglSurfaceDesc* s, int32_t width, int32_t height) {
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "EglIntResizeBackBuffer : bad display");
    return 0;
  }
  if (EGLint e = eglIntCheckBufferSize(width, height, s->bitsPerPixel, true)) {
    logMessage(0, "EglIntResizeBackBuffer : bad size %d x %d", width, height);
    eglIntSetError(e);
    return 0;
  }
  // Kept so the recorded size can be put back if the vendor surface cannot be created again.
  int32_t oldWidth = s->width, oldHeight = s->height;
  // The config id is needed to create the vendor surface again, so it is read while the old one
  // still exists.
  EGLint configId = 0;
  ::eglQuerySurface(dpy, s, EGL_CONFIG_ID, &configId);
  logMessage(3, "EglIntResizeBackBuffer: (%d,%d)->(%d,%d)", oldWidth, oldHeight, width, height);
  // Decided once up front, because vendorSurface changes further down and the later steps must
  // follow the same choice.
  const bool vendor = vendorBacked(s);
  EGLContext released = EGL_NO_CONTEXT;
  if (s->surfaceManagerHandle != nullptr) return resizeSurfaceManagerSurface(dpy, s, width, height);
  if (vendor) {
    // EGL puts off destroying a surface that is current until it is released, so the context has
    // to let go of it first.
    if (s->bound) {
      released = eglIntGetCurrentContext();
      ::eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    logMessage(3, "Vdr eglDestroySurface");
    if (!gVendorEglTable.destroySurface(d->vendorDisplay, s->vendorSurface)) {
      eglIntCopyVendorError();
      logMessage(0, "Vendor eglDestroySurface failed");
      logMessage(3, "Error 0x%04x", eglIntPeekError());
      return 0;
    }
  }
  if (s->backBuffer.data != nullptr) {
    SurfaceLock lock;
    logMessage(3, "deleteSurfaceBackBuffer: 0x%08x v0x%08x", eglLog32(s),
               eglLog32(s->vendorSurface));
    // Only a back buffer the layer allocated is freed; a pointer that came from the driver is not
    // the layer's to release.
    if (s->ownsBackBuffer) eglIntFreeBuffer(&s->backBuffer, s->guardCookies);
  }
  if (s->ownsBackBuffer) {
    BitMap& b = s->backBuffer;
    // The size and stride are filled in before the allocation because eglIntAllocBuffer gets its
    // information from this record. The pixel type carries over from the old buffer.
    b.wide = static_cast<uint16_t>(width);
    b.high = static_cast<uint16_t>(height);
    b.stride = eglIntWindowStride(width, s->bitsPerPixel);
    void* p = eglIntAllocBuffer(&b, s->guardCookies);
    if (p == nullptr || p == reinterpret_cast<void*>(-1)) {
      logMessage(0, "EglIntResizeBackBuffer : unable to alloc backbuffer");
      // The old buffer has already been freed, so its address must not remain in the record.
      b.data = nullptr;
      return 0;
    }
    b.data = p;
    std::memset(p, 0, static_cast<size_t>(b.stride) * b.high);
    // A vendor-backed surface gets its matching front buffer at once. If that fails, the new back
    // buffer is released too, so the pair never ends up with two different sizes.
    if (vendor && !EglIntPrepareResizeFrontBuffer(dpy, s, width, height)) {
      eglIntFreeBuffer(&b, s->guardCookies);
      std::memset(&b, 0, sizeof b);
      return 0;
    }
  }
  s->width = width;
  s->height = height;
  if (vendor) {
    // Config ids start at 1 and the map at 0, so id 3 uses entry 2. The same native window and the
    // attributes kept from creation give the new surface the properties of the old one.
    EGLSurface v = gVendorEglTable.createWindowSurface(
        d->vendorDisplay, d->vendorConfigMap[configId - 1].vendorConfig,
        reinterpret_cast<EGLNativeWindowType>(s->nativeWindow), s->creationAttributes);
    eglIntCopyVendorError();
    if (v == EGL_NO_SURFACE) {
      logMessage(0, "vndr eglCreateWindowSurface failed 0x%04x", eglIntPeekError());
      s->width = oldWidth;
      s->height = oldHeight;
      // The vendor surface is gone: the record names none rather than a destroyed one.
      s->vendorSurface = nullptr;
      return 0;
    }
    logMessage(3, "vndr eglCreateWindowSurface success 0x%04x (%d,%d)->(%d,%d)", eglIntPeekError(),
               oldWidth, oldHeight, width, height);
    s->vendorSurface = v;
  }
  // released is set only on the vendor path above, so a surface without a vendor counterpart skips
  // this step and its context stays current throughout.
  if (released != EGL_NO_CONTEXT) {
    if (!::eglMakeCurrent(dpy, s, s, released) || eglIntPeekError() != EGL_SUCCESS) {
      logMessage(0, "eglResizeWindowSurfaceZel: can not make current");
      eglIntSetError(EGL_BAD_CURRENT_SURFACE);
      return 0;
    }
  }
  // With a single buffer, eglSwapBuffers never calls EglIntPreSwap for a native renderable
  // surface, so the front buffer of the new size is put in place here.
  if (s->nativeRenderable && s->renderBuffer == EGL_SINGLE_BUFFER) EglIntPreSwap(dpy, s);
  return 1;
}

// Cleans up after a swap and notices when the window itself has changed size. Returns 0 for a null
// surface, an unreadable window size or a failed resize, otherwise 1. eglSwapBuffers ignores the
// result, since the frame has already been swapped.
int EglIntPostSwap(EGLDisplay dpy, EglSurfaceDesc* s, EGLBoolean force) {
  if (s == nullptr) {
    logMessage(0, "EglIntPostSwap: no surface");
    return 0;
  }
  if (gEglVendorCaps.postSwapHook != nullptr) gEglVendorCaps.postSwapHook(s, force);
  if (s->nativeRenderable || !gEglVendorCaps.CanResizeSurfaceBuffers) {
    // This is the front buffer EglIntPreSwap took out of use. It can go now that the new one has
    // taken over.
    if (s->resizeFrontBuffer.data != nullptr) {
      logMessage(3, "EglIntPostSwap: destroy old FB 0x%08x", eglLog32(s->resizeFrontBuffer.data));
      eglIntFreeBuffer(&s->resizeFrontBuffer, s->guardCookies);
    }
    int32_t size[2] = {0, 0};
    int r = platform::WMGetWindowPropertyiv(s->nativeWindow, 0x1000, size);
    if (r != 0) {
      logMessage(0, "EglIntPostSwap: no window properties %d", r);
      return 0;
    }
    // The implicit resize: if the window reports 800x600 while the record says 640x480, the
    // buffers are rebuilt to 800x600 and the next frame is drawn at that size.
    if ((size[0] != s->width || size[1] != s->height) &&
        !EglIntResizeBackBuffer(dpy, s, size[0], size[1]))
      return 0;
    return 1;
  }
  // Reached only for surfaces whose buffers the vendor library resizes. The flag was set by
  // eglResizeWindowSurfaceZel, and one completed swap ends the pending state.
  if (s->explicitResizePending) {
    s->explicitResizePending = 0;
    logMessage(3, "EglIntPostSwap: Explicit resize no longer pending.");
  }
  return 1;
}

// Does nothing for natively rendered surfaces. For the others it has the OEM layer update its
// buffers, either on request through force or whenever synchronous vendor swaps are built in, and
// frees a temporary front buffer if one is left.
void verevSurfaceReleaseHook(EglSurfaceDesc* s, EGLBoolean force) {
  if (s->nativeRenderable) return;
  if (force != EGL_FALSE || kEglVendorSyncSwap != 0) OEMegl_updateBuffers(s->oemBufferHandle);
  if (s->tempFrontBuffer.data != nullptr) eglIntFreeBuffer(&s->tempFrontBuffer, s->guardCookies);
}

// Swaps through the vendor library, then fetches the addresses of its front and back buffers and
// posts the front one to the window itself. A null or non-window surface has nothing to swap and
// counts as success.
EGLBoolean verevSwapBuffersSynchronous(EGLDisplay dpy, EGLSurface surface) {
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "verevSwapBuffersSynchronous : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr || s->type != kEglSurfaceWindow) {
    eglIntSetError(EGL_SUCCESS);
    return EGL_TRUE;
  }
  logMessage(3, "verevSwapBuffersSynchronous: surface=0x%08x v0x%08x", eglLog32(s),
             eglLog32(s->vendorSurface));
  // Locked by hand, not with SurfaceLock, so that the mutex can be released before the error is
  // set or the process is aborted. Every return from here on has to unlock it once.
  kdThreadMutexLock(gEglLayerState.surfaceMutex);
  // For use only while the mutex is held: it unlocks, sets EGL_BAD_SURFACE and supplies the return
  // value.
  auto fail = [] {
    kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  };
  const VendorEglTable& v = gVendorEglEntries;
  // Attribute 0x4001 is set to 0x4002 before the swap and to 0x4003 after both buffer pointers
  // have been read, so the swap and the reads all lie between the two settings.
  if (v.surfaceAttrib(d->vendorDisplay, s->vendorSurface, 0x4001, 0x4002) != EGL_TRUE) {
    logMessage(0, "verevSwapBuffersSynchronous: verevSurfaceAttrib failed!");
    return fail();
  }
  if (!v.swapBuffers(d->vendorDisplay, s->vendorSurface)) {
    logMessage(0, "verevSwapBuffersSynchronous: verevSwapBuffers failed!");
    return fail();
  }
  // Queried at every swap but stored only while the record has no handle yet, so the first one
  // stays in use.
  EGLint handle = 0;
  EGLBoolean q = v.querySurface(d->vendorDisplay, s->vendorSurface, 0x4000, &handle);
  if (!q) {
    logMessage(0, "verevSwapBuffersSynchronous: verevQuerySurface failed, rc=0x%08x",
               static_cast<unsigned>(v.getError()));
    return fail();
  }
  // The handle is a 32-bit attribute value: an address word on a 64-bit host.
  if (s->oemBufferHandle == nullptr)
    s->oemBufferHandle = platform::addressFromWord(static_cast<uint32_t>(handle));
  KgdBufferRecord rec{};
  int32_t rc = OEMegl_getFrontBufferPointer(s->oemBufferHandle, &rec);
  if (rc != 0) {
    logMessage(0, "verevSwapBuffersSynchronous: OEMegl_getFrontBufferPointer failed, rc=0x%08x",
               static_cast<unsigned>(rc));
    return fail();
  }
  // The driver may use a different buffer after each swap, so the front and back descriptions are
  // read afresh every time.
  fromBufferRecord(rec, &s->frontBuffer);
  if (kEglVendorPixelTest) pixelTest(s->frontBuffer);
  // Cleared so that no value of the front buffer can pass for one of the back buffer.
  rec = KgdBufferRecord{};
  rc = OEMegl_getBackBufferPointer(s->oemBufferHandle, &rec);
  if (rc != 0) {
    logMessage(0, "verevSwapBuffersSynchronous: OEMegl_getBackBufferPointer failed, rc=0x%08x",
               static_cast<unsigned>(rc));
    // The earlier address may no longer belong to the back buffer, so it is dropped instead of
    // being left for later drawing or copying.
    s->backBuffer.data = nullptr;
    return fail();
  }
  fromBufferRecord(rec, &s->backBuffer);
  if (v.surfaceAttrib(d->vendorDisplay, s->vendorSurface, 0x4001, 0x4003) != EGL_TRUE) {
    logMessage(0, "verevSwapBuffersSynchronous: verevSurfaceAttrib failed, rc=0x%08x",
               static_cast<unsigned>(v.getError()));
    return fail();
  }
  if (!s->inMultiSwap) {
    // The vendor library has already exchanged the buffers, so exchange is false and this call
    // only posts the front buffer and, if built in, copies it back.
    int r = eglIntSwapBuffers(s, false, kEglVendorSwapCopyBack != 0);
    // Codes 1 and 2 mean a buffer type without a bit depth and end the process. Other non-zero
    // codes are logged, and the swap still reports success.
    if (r == 1 || r == 2) {
      kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
      _kdAbortWithMessage(r == 1 ? "verevSwapBuffersSynchronous: No bit depth for EGL front buffer"
                                 : "verevSwapBuffersSynchronous: No bit depth for EGL back buffer");
    }
    if (r != 0) logMessage(0, "verevSwapBuffersSynchronous: unhandled eglIntSwapBuffers() result");
  }
  kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
  logMessage(3, "verevSwapBuffersSynchronous: window=0x%x buf=0x%x surface=0x%08x v0x%08x done",
             eglLog32(s->nativeWindow), eglLog32(s->frontBuffer.data), eglLog32(s),
             eglLog32(s->vendorSurface));
  eglIntSetError(EGL_SUCCESS);
  return EGL_TRUE;
}

// Leaves showing the frame to the vendor library: it neither reads the buffer pointers back nor
// posts anything. A multi-swap needs the buffer addresses in the record, so it takes the
// synchronous route, as does a build with kEglVendorSyncSwap set.
EGLBoolean verevSwapBuffersAsynchronous(EGLDisplay dpy, EGLSurface surface) {
  EglSurfaceDesc* s = asSurface(surface);
  if (kEglVendorSyncSwap || (s != nullptr && s->inMultiSwap))
    return verevSwapBuffersSynchronous(dpy, surface);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "verevSwapBuffersAsynchronous: bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  if (s != nullptr && s->type == kEglSurfaceWindow) {
    logMessage(3, "verevSwapBuffersAsynchronous: surface=0x%08x v0x%08x", eglLog32(s),
               eglLog32(s->vendorSurface));
    // The lock covers only the vendor swap and its log line; it is released at the end of this
    // block, before the error is set.
    SurfaceLock lock;
    if (!gVendorEglEntries.swapBuffers(d->vendorDisplay, s->vendorSurface)) {
      logMessage(0, "verevSwapBuffersAsynchronous: verevSwapBuffers failed!");
      return EGL_FALSE;
    }
    logMessage(3, "verevSwapBuffersAsynchronous: window=0x%x buf=0x%x surface=0x%08x v0x%08x done",
               eglLog32(s->nativeWindow), eglLog32(s->frontBuffer.data), eglLog32(s),
               eglLog32(s->vendorSurface));
  }
  eglIntSetError(EGL_SUCCESS);
  return EGL_TRUE;
}

namespace EglLayer {

// Sends the frame down one of three paths: the vendor swap for surfaces that are not native
// renderable, an exchange of front and back for double-buffered windows, or a repost of the front
// buffer for single-buffered ones. EglIntPreSwap comes before an exchange or vendor swap, and
// EglIntPostSwap closes the frame unless a multi-swap is running.
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    logMessage(0, "eglSwapBuffers: no surface");
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "eglSwapBuffers : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  eglIntSetError(EGL_SUCCESS);
  logMessage(3, "eglswapbuffers surface = 0x%x, display = 0x%x", eglLog32(s), eglLog32(dpy));
  if (!d->initialised) {
    logMessage(0, "eglSwapBuffers : display not initialized");
    eglIntSetError(EGL_NOT_INITIALIZED);
    return EGL_FALSE;
  }
  if (!s->nativeRenderable) {
    logMessage(3, " call eglSwapBuffersVndr");
    EglIntPreSwap(dpy, s);
    // This table entry gets the layer's own display and surface, not the vendor's. The two vendor
    // swaps above look up the vendor handles themselves.
    EGLBoolean r = gVendorEglTable.swapBuffers(dpy, s);
    if (!r) {
      logMessage(0, "eglSwapBuffersVndr failed!");
      return EGL_FALSE;
    }
    if (!s->inMultiSwap) EglIntPostSwap(dpy, s, EGL_FALSE);
    return r;
  }
  logMessage(3, "Surface type is native renderable");
  if (s->type != kEglSurfaceWindow) return EGL_FALSE;
  if (s->renderBuffer == EGL_BACK_BUFFER) {
    const bool preserved = s->swapBehavior == EGL_BUFFER_PRESERVED;
    // Must precede the exchange, so that after a resize both buffers have the new size. The result
    // decides below how much of the frame counts as dirty.
    int pre = EglIntPreSwap(dpy, s);
    SurfaceLock lock;
    int r;
    if (preserved) {
      logMessage(3, "surfaceDesc->swapBehavior == EGL_BUFFER_PRESERVED");
      if (pre == 0) {
        int32_t rect[4];
        if (platform::WMGetWindowPropertyiv(s->nativeWindow, platform::kWindowPropertyDirtyRect,
                                            rect) != 0) {
          logMessage(0, "eglSwapBuffers: WMGetWindowPropertyiv() bad native window");
          eglIntSetError(EGL_BAD_NATIVE_WINDOW);
          return EGL_FALSE;
        }
        // Values outside 16 bits cannot fit the buffers: the copy then takes the whole area.
        for (int i = 0; i < 4; ++i)
          s->dirtyRect[i] =
              rect[i] < 0 || rect[i] > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(rect[i]);
      } else {
        // The front buffer was just replaced by a zeroed one, and the exchange makes it the back
        // buffer. Copying only the window's dirty rectangle would leave the rest blank, so the
        // whole surface is marked.
        s->dirtyRect[0] = 0;
        s->dirtyRect[1] = 0;
        s->dirtyRect[2] = static_cast<uint16_t>(s->width);
        s->dirtyRect[3] = static_cast<uint16_t>(s->height);
      }
      r = eglIntSwapBuffers(s, true, true);
      if (r == 1 || r == 2) {
        // The mutex is given up before the abort call instead of being left to the guard.
        kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
        _kdAbortWithMessage(r == 1 ? "No bit depth for EGL front buffer"
                                   : "No bit depth for EGL back buffer");
      }
      // 6: the surface manager did not end the render, so nothing new is shown.
      if (r == 5 || r == 6) {
        eglIntSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_FALSE;
      }
      if (r != 0)
        logMessage(0, "eglwarn: eglSwapBuffers: unhandled eglIntSwapBuffers() result - %d", r);
    } else {
      logMessage(3, "surfaceDesc->swapBehavior != EGL_BUFFER_PRESERVED");
      logMessage(3, "flip front and back buffers");
      // No copy-back: without EGL_BUFFER_PRESERVED, EGL leaves the contents of the back buffer
      // undefined after a swap, so the copy can be saved.
      r = eglIntSwapBuffers(s, true, false);
      if (r == 5 || r == 6) {
        eglIntSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_FALSE;
      }
      if (r != 0) logMessage(0, "Unexpected error from eglIntSwapBuffers() - %d", r);
    }
  } else if (s->renderBuffer == EGL_SINGLE_BUFFER) {
    logMessage(0, "single buffer - not SurfMan friendly!");
    // The application draws straight into the front buffer here, so there is nothing to exchange;
    // the same buffer is posted again to show the new contents.
    SurfaceLock lock;
    if (s->surfaceManagerHandle != nullptr) {
      int e = eglIntEndSurfaceManagerRender(s);
      if (e != 0) {
        // Nothing new can be shown: a failure, not the success the bare code would read as.
        logMessage(0, "eglwarn: eglIntSwapBuffers end render failed (err=%d h=0x%x)", e,
                   eglLog32(s->surfaceManagerHandle));
        eglIntSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_FALSE;
      }
    }
    if (!s->inMultiSwap) {
      int r = postFront(s);
      if (r != 0) {
        logMessage(0, "eglSwapBuffers: set window buffer(1) failed (%d)", r);
        eglIntSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_FALSE;
      }
    }
  } else {
    logMessage(0, "eglSwapBuffers: unexpected renderBuffer: %d", static_cast<int>(s->renderBuffer));
  }
  // The locks of the branches above have ended by now. This call may resize the surface, which
  // releases and re-makes the current context through the public entry.
  if (!s->inMultiSwap) EglIntPostSwap(dpy, s, EGL_FALSE);
  return EGL_TRUE;
}

// Passes the interval on unchanged; the vendor library decides what range it accepts. Its error is
// copied into the layer afterwards, so eglGetError reports the vendor's outcome.
EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglSwapInterval");
  if (d == nullptr) return EGL_FALSE;
  logMessage(3, "Vndr eglSwapInterval");
  EGLBoolean r = gVendorEglTable.swapInterval(d->vendorDisplay, interval);
  eglIntCopyVendorError();
  logMessage(3, "Vndr eglSwapInterval rc=%x interval=%d", r, interval);
  return r;
}

}  // namespace EglLayer

extern "C" {

// Resizes at the application's request, in one of two ways. If the vendor library can resize
// buffers, the new size is only recorded and the surface is bound again; otherwise
// EglIntResizeBackBuffer rebuilds the buffers at once.
EGLBoolean eglResizeWindowSurfaceZel(EGLDisplay dpy, EGLSurface surface, EGLint width,
                                     EGLint height) {
  logMessage(3, "eglResizeWindowSurfaceZel: w=%d h=%d", width, height);
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "eglResizeWindowSurfaceZel : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  EglSurfaceDesc* s = asSurface(surface);
  // The order of the tests matters: null is ruled out before type and locked are read.
  const char* refusal = s == nullptr ? "eglResizeWindowSurfaceZel: no egl surface"
                        : s->type != kEglSurfaceWindow
                            ? "eglResizeWindowSurfaceZel: non-window surface"
                        : s->locked ? "eglResizeWindowSurfaceZel: can not resize locked surface"
                                    : nullptr;
  if (refusal != nullptr) {
    logMessage(0, "%s", refusal);
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  if (EGLint e = eglIntCheckBufferSize(width, height, s->bitsPerPixel, true)) {
    logMessage(0, "eglResizeWindowSurfaceZel: bad size %d x %d", width, height);
    eglIntSetError(e);
    return EGL_FALSE;
  }
  if (vendorBacked(s) && gEglVendorCaps.CanResizeSurfaceBuffers) {
    s->width = width;
    s->height = height;
    s->explicitResizePending = 1;
    logMessage(3, "eglResizeWindowSurfaceZel: EXPLICIT RESIZE: explicit resize pending.");
    // With no context to release and bind again, recording the size and the pending flag is all
    // that is done now.
    if (!s->bound) {
      logMessage(3, "eglResizeWindowSurfaceZel: EXPLICIT RESIZE: surface not bound.");
      return EGL_TRUE;
    }
    EGLContext ctx = eglIntGetCurrentContext();
    // Releasing and binding the same context again makes the surface current anew with its new
    // size. The chain stops at the first failure, and each step must both return true and leave
    // the error at EGL_SUCCESS.
    bool ok = ::eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) &&
              eglIntPeekError() == EGL_SUCCESS && ::eglMakeCurrent(dpy, s, s, ctx) &&
              eglIntPeekError() == EGL_SUCCESS;
    if (!ok) {
      logMessage(0, "eglResizeWindowSurfaceZel: eglMakeCurrent failed 0x%x", eglIntPeekError());
      eglIntSetError(EGL_BAD_CURRENT_SURFACE);
      return EGL_FALSE;
    }
    return EGL_TRUE;
  }
  // Asking for the size the surface already has succeeds without touching the buffers. If the
  // rebuild fails, the caller sees EGL_BAD_ALLOC whichever step went wrong; the log has the
  // detail.
  if ((width != s->width || height != s->height) &&
      !EglIntResizeBackBuffer(dpy, s, width, height)) {
    logMessage(0, "eglResizeWindowSurfaceZel: resize failed");
    eglIntSetError(EGL_BAD_ALLOC);
    return EGL_FALSE;
  }
  return EGL_TRUE;
}

}  // extern "C"
