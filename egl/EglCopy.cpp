// Operations built on the window swap: the multi-window swap in one window-manager transaction,
// the copy from a window's front buffer into its back buffer, eglCopyBuffers into a native
// pixmap, and the dirty-region extension.
//
// Locking: the multi-window swap runs under the surface mutex throughout and calls the public
// eglMakeCurrent and eglSwapBuffers while holding it (the mutex is recursive). The copies read
// buffers of surfaces the caller renders and take no lock.
#include <cstring>
#include <vector>

#include "egl/EglSurface.h"
#include "platform/BitmapAttributes.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowBuffers.h"
#include "raster/RasterBlit.h"
#include "util/Log.h"

namespace {

EglSurfaceDesc* asSurface(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// Same rule as for contexts: a vendor handle that is null or the descriptor itself means that the
// layer owns the surface.
bool vendorBacked(const EglSurfaceDesc* s) {
  return s->vendorSurface != nullptr && s->vendorSurface != s;
}

}  // namespace

// Clips {x, y, width, height} in place and returns false, with the rectangle untouched, only for
// an empty bitmap. The corner is moved before the size is cut, because the size depends on it.
// With a bitmap 100 wide, x=90 w=20 becomes w=10, and x=150 w=20 becomes x=99 w=1.
bool EglClipRectToBitMap(uint16_t* rect, const BitMap* bitmap) {
  if (bitmap->wide == 0 || bitmap->high == 0) return false;
  if (rect[0] > bitmap->wide) rect[0] = static_cast<uint16_t>(bitmap->wide - 1);
  if (static_cast<uint32_t>(rect[0]) + rect[2] > bitmap->wide)
    rect[2] = static_cast<uint16_t>(bitmap->wide - rect[0]);
  if (rect[1] > bitmap->high) rect[1] = static_cast<uint16_t>(bitmap->high - 1);
  if (static_cast<uint32_t>(rect[1]) + rect[3] > bitmap->high)
    rect[3] = static_cast<uint16_t>(bitmap->high - rect[1]);
  return true;
}

// Source bytes are alpha, blue, green, red in memory order; alpha is dropped and the low bits are
// cut off. Pure red, bytes FF 00 00 FF, gives 31 << 11 = 0xF800, stored as 00 F8. Writing the low
// byte first by hand makes the result independent of the host's byte order and of alignment.
void EglIntRGBA8888ToRGB565(const void* source, void* destination, uint32_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i, s += 4, d += 2) {
    uint16_t v = static_cast<uint16_t>((s[1] >> 3) | (s[2] >> 2) << 5 | (s[3] >> 3) << 11);
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
  }
}

// Reverse of the above with alpha set to 255. The missing low bits are filled with zeros, so white
// 0xFFFF becomes FF F8 FC F8 and not full white. The output advances twice as fast as the input,
// so converting in place would overwrite pixels not yet read.
void EglIntRGB565ToRGBA8888(const void* source, void* destination, uint32_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i, s += 2, d += 4) {
    uint32_t p = static_cast<uint32_t>(s[0] | s[1] << 8);
    d[0] = 255;
    d[1] = static_cast<uint8_t>((p << 3) & 0xFF);
    d[2] = static_cast<uint8_t>((p >> 3) & 0xFC);
    d[3] = static_cast<uint8_t>((p >> 8) & 0xF8);
  }
}

extern "C" {

// Swaps a list of windows as one step. Both arrays end with a null entry and must have the same
// length; surfaces[i] is swapped with contexts[i] current. The caller's own context and surfaces
// are made current again at the end.
EGLBoolean eglSwapMultipleBuffersZel(EGLDisplay dpy, const EGLSurface* surfaces,
                                     const EGLContext* contexts) {
  logMessage(3, "eglSwapMultipleBuffersZel");
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglSwapMultipleBuffersZel");
  if (d == nullptr) return EGL_FALSE;
  if (surfaces == nullptr || contexts == nullptr) {
    logMessage(0, surfaces == nullptr ? "eglSwapMultipleBuffersZel : surface array is null"
                                      : "eglSwapMultipleBuffersZel : context array is null");
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  int n = 0;
  while (surfaces[n] != EGL_NO_SURFACE) ++n;
  bool sameLength = true;
  // Stops at the first null context, so a shorter context array is not read past its terminator.
  // With surfaces {A, B, 0} and contexts {X, 0} the loop ends at i=1 and contexts[2] is not
  // touched.
  for (int i = 0; i < n && sameLength; ++i) sameLength = contexts[i] != EGL_NO_CONTEXT;
  if (!sameLength || contexts[n] != EGL_NO_CONTEXT) {
    logMessage(0, "eglSwapMultipleBuffersZel : surface and context arrays not same length");
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  // An empty list is a success and leaves the current context alone.
  if (n == 0) return EGL_TRUE;
  std::vector<void*> windows;
  std::vector<platform::WMBuffer> fronts;
  std::vector<int> modes;
  windows.reserve(n);
  fronts.reserve(n);
  modes.reserve(n);

  EglContextRecord* oldCtx = eglIntGetCurrentContext();
  EglSurfaceDesc* oldRead = oldCtx != nullptr ? oldCtx->readSurface : nullptr;
  EglSurfaceDesc* oldDraw = oldCtx != nullptr ? oldCtx->drawSurface : nullptr;
  logMessage(3, "count=%d oldCtx=0x%08x oldRead=0x%08x oldDraw=0x%08x", n, eglLog32(oldCtx),
             eglLog32(oldRead), eglLog32(oldDraw));
  // The first eglMakeCurrent below deletes marked objects of the previous context, so these
  // pointers would dangle by the time of the restore. With nulls, the restore becomes a plain
  // release.
  if ((oldCtx != nullptr && oldCtx->markedForDelete) ||
      (oldRead != nullptr && oldRead->markedForDelete) ||
      (oldDraw != nullptr && oldDraw->markedForDelete)) {
    oldCtx = nullptr;
    oldRead = oldDraw = nullptr;
  }

  kdThreadMutexLock(gEglLayerState.surfaceMutex);
  EGLBoolean result = EGL_TRUE;
  EGLint error = EGL_SUCCESS;
  // Pass 1 posts front buffers, pass 2 surface-manager buffers; each pass makes every surface
  // of its kind current and swaps it without posting, then posts them all in one call.
  std::vector<uint32_t> ids;
  ids.reserve(n);
  // A failure ends both loops, so pass 2 does not start after a failed pass 1. When pass 2 fails,
  // the windows of pass 1 have already been posted.
  for (int pass = 1; pass <= 2 && result; ++pass) {
    const uint32_t managed = pass == 2 ? 1u : 0u;
    // The window list is shared by both passes and must start empty to stay in step with the
    // buffer lists. fronts and modes are filled in pass 1 alone and ids in pass 2 alone, so they
    // need no clearing.
    windows.clear();
    for (int i = 0; i < n; ++i) {
      EglSurfaceDesc* s = asSurface(surfaces[i]);
      if ((s->flags & 1) != managed) continue;
      // The same surface serves as draw and read, which also satisfies the APIs for which
      // eglMakeCurrent demands equal surfaces.
      if (!::eglMakeCurrent(dpy, s, s, contexts[i])) {
        logMessage(0, "eglSwapMultipleBuffersZel : eglMakeCurrent failed");
        // The error is saved at once, because the eglMakeCurrent that restores the old context
        // resets it.
        error = eglIntPeekError();
        result = EGL_FALSE;
        break;
      }
      // Set before the swap so that eglSwapBuffers leaves the posting to this function.
      s->inMultiSwap = 1;
      if (!::eglSwapBuffers(dpy, s)) {
        logMessage(0, "eglSwapMultipleBuffersZel : eglSwapBuffers failed");
        error = eglIntPeekError();
        result = EGL_FALSE;
        break;
      }
      windows.push_back(s->nativeWindow);
      if (managed) {
        ids.push_back(s->surfaceManagerBufferId);
      } else {
        // Read after the swap, so the list describes the front buffer as eglSwapBuffers left it.
        const BitMap& f = s->frontBuffer;
        fronts.push_back({f.type, f.wide, f.high, f.data, f.stride});
        modes.push_back(2);
      }
    }
    // A failed pass posts nothing, and a pass without windows of its kind makes no window-manager
    // call.
    if (!result || windows.empty()) continue;
    int r = managed ? platform::WMIntSetMultipleWindowSurfaceBuffers(
                          windows.data(), ids.data(), static_cast<int>(windows.size()))
                    : platform::WMIntSetMultipleWindowBuffers(windows.data(), fronts.data(),
                                                              modes.data(),
                                                              static_cast<int>(windows.size()));
    if (r != 0) {
      logMessage(0,
                 managed ? "WMIntSetMultipleWindowSurfaceBuffers failed(%d)"
                         : "WMIntSetMultipleWindowBuffers failed(%d)",
                 r);
      error = EGL_BAD_NATIVE_WINDOW;
      result = EGL_FALSE;
    }
  }
  for (int i = 0; i < n; ++i) {
    EglSurfaceDesc* s = asSurface(surfaces[i]);
    // Cleared for the whole list, also after a failure and for surfaces that were not reached; a
    // flag left set would keep later single swaps from posting.
    s->inMultiSwap = 0;
    // The work that follows a swap runs only when both passes succeeded, and only now that the
    // windows have been posted.
    if (result) {
      eglIntCopyBackAfterSwap(s);
      EglIntPostSwap(dpy, s, EGL_TRUE);
    }
  }
  // A failed restore is logged but does not change the result, since the swap itself is already
  // decided.
  if (!::eglMakeCurrent(oldCtx != nullptr ? dpy : dpy, oldDraw, oldRead, oldCtx))
    logMessage(0, "eglSwapMultipleBuffersZel: eglMakeCurrent() failed - 0x%x", eglIntPeekError());
  kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
  // Has to come last: the restoring eglMakeCurrent sets the error to EGL_SUCCESS on entry and
  // would hide an earlier failure.
  eglIntSetError(error);
  return result;
}

// Copies part of a window's front buffer into its back buffer. Surfaces with a surface-manager
// handle leave the copy to that service; others are clipped and copied here. A null rectangle
// means the whole buffer in the local path.
EGLBoolean eglCopyFromReadToWriteWindowSurfaceZel(EGLDisplay dpy, EGLSurface surface,
                                                  const EGLRectZel* readRectZel,
                                                  const EGLRectZel* writeRectZel) {
  // The rectangles are read as x, y, width, height in four 16-bit values, which holds only while
  // the structure has exactly this size.
  static_assert(sizeof(EGLRectZel) == 4 * sizeof(uint16_t), "four 16-bit values");
  const auto* readRect = reinterpret_cast<const uint16_t*>(readRectZel);
  const auto* writeRect = reinterpret_cast<const uint16_t*>(writeRectZel);
  logMessage(3, "eglCopyFromReadToWriteWindowSurfaceZel surface=0x%x", eglLog32(surface));
  if (readRect != nullptr)
    logMessage(3, "readRect x,y=%d,%d w,h=%d,%d", readRect[0], readRect[1], readRect[2],
               readRect[3]);
  if (writeRect != nullptr)
    logMessage(3, "writeRect x,y=%d,%d w,h=%d,%d", writeRect[0], writeRect[1], writeRect[2],
               writeRect[3]);
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "eglCopyFromReadToWriteWindowSurfaceZel : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  EglSurfaceDesc* s = asSurface(surface);
  const char* refusal =
      s == nullptr                   ? "eglCopyFromReadToWriteWindowSurfaceZel: no egl surface"
      : s->type != kEglSurfaceWindow ? "eglCopyFromReadToWriteWindowSurfaceZel: non-window surface"
      : !s->nativeRenderable ? "eglCopyFromReadToWriteWindowSurfaceZel: not natively rendered"
                             : nullptr;
  if (refusal != nullptr) {
    logMessage(0, "%s", refusal);
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  if (s->surfaceManagerHandle != nullptr) {
    void* h = s->surfaceManagerHandle;
    // Rendering has to be started on the surface before its buffers can be copied; if that fails,
    // no copy is tried.
    int r = eglIntStartSurfaceManagerRender(s);
    if (r != 0) {
      logMessage(0, "eglwarn: copyreadwrite start render failed (err=%d, h=0x%x)", r, eglLog32(h));
      eglIntSetError(EGL_BAD_ATTRIBUTE);
      return EGL_FALSE;
    }
    // The surface manager takes 32-bit values, so the 16-bit ones are widened. A missing rectangle
    // is passed on as null, not as these zeros.
    uint32_t from[4], to[4];
    for (int i = 0; i < 4; ++i) {
      from[i] = readRect != nullptr ? readRect[i] : 0;
      to[i] = writeRect != nullptr ? writeRect[i] : 0;
    }
    r = platform::SurfManTranslateAndCopyBack(h, readRect != nullptr ? from : nullptr,
                                              writeRect != nullptr ? to : nullptr);
    // Having nothing to copy counts as success.
    if (r == 0 || r == platform::kSurfManNothingToCopy) return EGL_TRUE;
    logMessage(0, "eglwarn: copyreadwrite SurfManTranslateAndCopyBack() failed (err=%d h=0x%x)", r,
               eglLog32(h));
    return EGL_FALSE;
  }
  const BitMap& front = s->frontBuffer;
  const BitMap& back = s->backBuffer;
  uint16_t src[4] = {0, 0, front.wide, front.high};
  uint16_t dst[4] = {0, 0, back.wide, back.high};
  if (readRect != nullptr) std::memcpy(src, readRect, sizeof src);
  if (writeRect != nullptr) std::memcpy(dst, writeRect, sizeof dst);
  // Each rectangle is clipped to its own bitmap, since front and back may differ in size.
  if (!EglClipRectToBitMap(src, &front)) {
    logMessage(0, "eglCopyFromReadToWriteSurface: couldn't clip src rect xy=%d,%d wh=%d,%d", src[0],
               src[1], src[2], src[3]);
    logMessage(0, "eglCopyFromReadToWriteSurface: src bmp wh=%d,%d", front.wide, front.high);
    return EGL_FALSE;
  }
  if (!EglClipRectToBitMap(dst, &back)) {
    logMessage(0, "eglCopyFromReadToWriteSurface: couldn't clip dst rect xy=%d,%d wh=%d,%d", dst[0],
               dst[1], dst[2], dst[3]);
    logMessage(0, "eglCopyFromReadToWriteSurface: dst bmp wh=%d,%d", back.wide, back.high);
    return EGL_FALSE;
  }
  // The write rectangle sets the size of the copy and the read rectangle only its starting corner,
  // so the write size must also fit in the front buffer from that corner. With a front buffer 320
  // wide, src x=300 and a width of 100, the width becomes 20. Shrinking can't push the write area
  // out of the back buffer, which was clipped before.
  if (static_cast<uint32_t>(src[0]) + dst[2] > front.wide) {
    logMessage(3, "massaging width: srcRect.x=%d dstRect.width=%d srcBmp->wide=%d", src[0], dst[2],
               front.wide);
    logMessage(3, "srcRect x,y=%d,%d w,h=%d,%d", src[0], src[1], src[2], src[3]);
    logMessage(3, "dstRect x,y=%d,%d w,h=%d,%d", dst[0], dst[1], dst[2], dst[3]);
    dst[2] = static_cast<uint16_t>(front.wide - src[0]);
    logMessage(3, "new width = %d", dst[2]);
  }
  if (static_cast<uint32_t>(src[1]) + dst[3] > front.high) {
    logMessage(3, "massaging height: srcRect.y=%d dstRect.height=%d srcBmp->high=%d", src[1],
               dst[3], front.high);
    logMessage(3, "srcRect x,y=%d,%d w,h=%d,%d", src[0], src[1], src[2], src[3]);
    logMessage(3, "dstRect x,y=%d,%d w,h=%d,%d", dst[0], dst[1], dst[2], dst[3]);
    dst[3] = static_cast<uint16_t>(front.high - src[1]);
    logMessage(3, "new height = %d", dst[3]);
  }
  uint32_t frontBits = platform::osBitmapGetAttribute(front.type, platform::kBitmapBitsPerPixel);
  uint32_t backBits = platform::osBitmapGetAttribute(back.type, platform::kBitmapBitsPerPixel);
  // Only whole pixels of one size can be copied: a 12-bit buffer has no pixel stride.
  if (frontBits == 0 || frontBits != backBits || (frontBits != 16 && frontBits != 32) ||
      front.data == nullptr || back.data == nullptr)
    return EGL_FALSE;
  logMessage(3, "Copy from x,y=%d,%d w,h=%d,%d", src[0], src[1], dst[2], dst[3]);
  logMessage(3, "Copy to x,y=%d,%d w,h=%d,%d", dst[0], dst[1], dst[2], dst[3]);
  logMessage(3, "Copy src bmp wh=%d,%d dst bmp wh=%d,%d", front.wide, front.high, back.wide,
             back.high);
  // The raster routines count strides in pixels while BitMap holds bytes: 1280 bytes per row are
  // 640 pixels at 16 bits and 320 at 32.
  int32_t srcStride = static_cast<int32_t>(front.stride / (frontBits / 8));
  int32_t dstStride = static_cast<int32_t>(back.stride / (backBits / 8));
  // Only the row offset is applied here, in bytes; the x offset is passed separately in pixels.
  // Adding x here as well would shift the copy twice.
  const uint8_t* from =
      static_cast<const uint8_t*>(front.data) + static_cast<size_t>(src[1]) * front.stride;
  uint8_t* to = static_cast<uint8_t*>(back.data) + static_cast<size_t>(dst[1]) * back.stride;
  if (frontBits == 32)
    RasterCopyC32(from, srcStride, src[0], to, dstStride, dst[0], dst[2], dst[3]);
  else
    RasterCopyC16(from, srcStride, src[0], to, dstStride, dst[0], dst[2], dst[3]);
  logMessage(3, "Copy complete.");
  return EGL_TRUE;
}

// Stores the changed rectangle for pixmap surfaces and for the layer's front pbuffer. For other
// surfaces the call succeeds without effect, even with a null rectangle, so callers needn't know
// which kind they have.
EGLBoolean eglSetDirtyRegionZel(EGLDisplay dpy, EGLSurface surface, const EGLRectZel* rectZel) {
  const auto* rect = reinterpret_cast<const uint16_t*>(rectZel);
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    logMessage(0, "Current EGL Surface is EGL_NO_SURFACE");
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglSetDirtyRegionZel");
  if (d == nullptr) return EGL_FALSE;
  if (s->type == kEglSurfacePixmap || s == gEglLayerState.frontPbuffer) {
    if (rect == nullptr) {
      logMessage(0, "eglSetDirtyRegionZel : no rectangle");
      eglIntSetError(EGL_BAD_PARAMETER);
      return EGL_FALSE;
    }
    logMessage(3, "Setting dirty region to %d %d %d %d", rect[0], rect[1], rect[2], rect[3]);
    std::memcpy(s->dirtyRect, rect, sizeof s->dirtyRect);
  }
  return EGL_TRUE;
}

}  // extern "C"

// Translates the display and surface to vendor handles and calls the vendor directly. Both are
// dereferenced without a test, so the caller must pass a known display and a vendor-backed
// surface, as eglCopyBuffers makes sure before it turns to the vendor.
EGLBoolean verevCopyBuffersWrap(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target) {
  logMessage(3, "Calling verevCopyBuffers()!!");
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  EglSurfaceDesc* s = asSurface(surface);
  EGLBoolean r = gVendorEglEntries.copyBuffers(d->vendorDisplay, s->vendorSurface, target);
  if (r) eglIntSetError(EGL_SUCCESS);
  return r ? EGL_TRUE : EGL_FALSE;
}

namespace EglLayer {

// Copies a surface's back buffer to the top-left corner of a native pixmap, converting the pixel
// format where a routine for the pair exists. The pixmap is checked before the vendor branch, so
// vendor surfaces get the same checks.
EGLBoolean eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr || !d->initialised) {
    logMessage(0, d == nullptr ? "eglCopyBuffers: bad display"
                               : "eglCopyBuffers: display not initialized");
    eglIntSetError(d == nullptr ? EGL_BAD_DISPLAY : EGL_NOT_INITIALIZED);
    return EGL_FALSE;
  }
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    logMessage(0, "eglCopyBuffers: surface 0x%08x", eglLog32(s));
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  // The native pixmap handle is the address of a BitMap, so its fields are read directly.
  auto* t = reinterpret_cast<BitMap*>(target);
  if (t == nullptr) {
    logMessage(0, "eglCopyBuffers: target 0x%08x", eglLog32(t));
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  // Any type other than RGB565 is measured at 4 bytes per pixel: a pixmap 100 wide needs a stride
  // of at least 400 bytes, or 200 for RGB565. Types that can't be converted are refused further
  // down.
  uint32_t targetBytes = t->type == kEglPixelRgb565 ? 2 : 4;
  // A stride shorter than a row would make the rows overlap and run past the pixmap's end.
  if (t->data == nullptr || t->wide == 0 || t->high == 0 || t->stride == 0 ||
      t->stride < t->wide * targetBytes) {
    logMessage(0, "eglCopyBuffers: target 0x%08x", eglLog32(t));
    logMessage(0, "                wide 0x%04x high 0x%04x stride 0x%04x data 0x%08x", t->wide,
               t->high, static_cast<unsigned>(t->stride), eglLog32(t->data));
    eglIntSetError(EGL_BAD_NATIVE_PIXMAP);
    return EGL_FALSE;
  }
  // The vendor holds the pixels of such a surface, so the layer's back buffer is not looked at.
  // The layer's own handles are passed on.
  if (vendorBacked(s)) return gVendorEglTable.copyBuffers(dpy, s, target);
  const BitMap& b = s->backBuffer;
  if (b.data == nullptr) {
    logMessage(0, "eglCopyBuffers: buffer 0x%08x", eglLog32(b.data));
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  // The copied area is the smallest of pixmap, surface and buffer, so neither side is overrun.
  // Widths of 200, 150 and 128 give 128; the rest of the pixmap keeps its contents.
  int32_t w = t->wide < s->width ? t->wide : s->width;
  int32_t h = t->high < s->height ? t->high : s->height;
  if (w > b.wide) w = b.wide;
  if (h > b.high) h = b.high;
  const uint32_t type = t->type;
  const bool to565 = type == kEglPixelRgb565;
  const bool toArgb = type == 0x1400 || type == 0x1C00 || type == 0x2400;
  // This group has a conversion from 16-bit surfaces only; with a 32-bit surface it ends at the
  // unsupported exit.
  const bool toRgba = type == 0x1800 || type == 0x2000 || type == 0x2800;
  // The surface's depth selects the routine and with it the divisor that turns byte strides into
  // pixels: 4 here, 2 in the 16-bit branch.
  if (s->bitsPerPixel == 32) {
    int32_t ss = static_cast<int32_t>(b.stride / 4);
    if (to565)
      RasterARGB8888ToRGB565Copy(b.data, ss, 0, t->data, static_cast<int32_t>(t->stride / 2), 0, w,
                                 h);
    else if (toArgb)
      RasterCopyC32(b.data, ss, 0, t->data, static_cast<int32_t>(t->stride / 4), 0, w, h);
    else
      goto unsupported;
  } else if (s->bitsPerPixel == 16) {
    int32_t ss = static_cast<int32_t>(b.stride / 2);
    if (to565)
      RasterCopyC16(b.data, ss, 0, t->data, static_cast<int32_t>(t->stride / 2), 0, w, h);
    else if (toArgb)
      RasterRGB565A8PreToARGB8888Copy(b.data, ss, nullptr, 0, t->data,
                                      static_cast<int32_t>(t->stride / 4), w, h);
    else if (toRgba)
      RasterRGB565A8PreToRGBA8888Copy(b.data, ss, nullptr, 0, t->data,
                                      static_cast<int32_t>(t->stride / 4), w, h);
    else
      goto unsupported;
  } else {
    logMessage(0, "Unknown bit depth %d", static_cast<int>(s->bitsPerPixel));
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  return EGL_TRUE;
// Shared exit for format pairs without a routine, reached before any pixel is written. C++ forbids
// a goto past an initialised variable in the same scope, so new locals belong above the branches
// or inside them.
unsupported:
  logMessage(0, "Unsupported target bitmap type for eglCopyBuffers: %x", type);
  eglIntSetError(EGL_BAD_MATCH);
  return EGL_FALSE;
}

}  // namespace EglLayer
