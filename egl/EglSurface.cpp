// EGL surfaces: the buffer allocator with guard bytes, window, pbuffer and pixmap creation,
// destruction and teardown, queries and attributes. Records are built and torn down under the
// surface mutex; vendor calls are made without it. Queries read without a lock.
#include "egl/EglSurface.h"

#include <cstring>

#include "platform/SurfaceManager.h"
#include "platform/WindowBuffers.h"
#include "platform/WindowManager.h"
#include "util/Log.h"

namespace {

// Scoped hold on the layer's surfaceMutex, so that a return in the middle of a creation path still
// unlocks. It is taken again inside deleteSurface while callers such as eglDestroySurface already
// hold it, so this code needs a mutex that its owning thread can lock more than once.
class SurfaceLock {
 public:
  SurfaceLock() { kdThreadMutexLock(gEglLayerState.surfaceMutex); }
  ~SurfaceLock() { kdThreadMutexUnlock(gEglLayerState.surfaceMutex); }
  // A copied lock would unlock a second time from its own destructor, so copying is ruled out.
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
};

// Guard byte for position i of a guard row: the values run 10, 11, 12, 13, 14 and then start again
// at 10, so i = 7 gives 12. The writer and the checker both take the pattern from here and must go
// on doing so.
uint8_t cookiePattern(uint32_t i) { return static_cast<uint8_t>(i % 5 + 10); }

// An EGLSurface handle is simply the address of the layer's record, so the cast does no lookup and
// callers test the result for null.
EglSurfaceDesc* asSurface(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// A vendor surface field that names a vendor object (not 0 and not the record itself).
bool hasVendorSurface(const EglSurfaceDesc* s) {
  return s->vendorSurface != nullptr && s->vendorSurface != s;
}

// Field by field copy into the window manager's order. The pixel pointer is shared, not the
// pixels, so the buffer has to outlive its binding to the window.
platform::WMBuffer wmBuffer(const BitMap& b) { return {b.type, b.wide, b.high, b.data, b.stride}; }

// Display checks, then the configuration checks every creation shares. Answers the
// configuration ID, or 0 with the error set and the line logged.
uint32_t checkConfig(EglDisplayContext* d, EGLConfig config, const char* function,
                     EGLint surfaceBit, const char* missingBitLine) {
  // The EGLConfig handle is the configuration ID itself, a small integer from 1 to 12, and not a
  // pointer. Zero is out of range, which is why 0 can serve as the failure answer.
  uintptr_t id = reinterpret_cast<uintptr_t>(config);
  if (id < 1 || id > kEglConfigCount) {
    logMessage(0, "%s : invalid config", function);
    eglIntSetError(EGL_BAD_CONFIG);
    return 0;
  }
  const EglConfigRecord& rec = eglIntConfig(static_cast<uint32_t>(id));
  // Bit n of displayMask stands for display index n: on display 1 the record needs mask bit 2 set.
  if ((rec.displayMask & (1u << d->index)) == 0) {
    logMessage(0, "%s : config is not for this display", function);
    eglIntSetError(EGL_BAD_CONFIG);
    return 0;
  }
  if ((rec.attribute(EGL_SURFACE_TYPE) & surfaceBit) == 0) {
    // Pixmap creation passes no line here, so that mismatch is reported through the error code
    // alone.
    if (missingBitLine != nullptr) logMessage(0, "%s", missingBitLine);
    eglIntSetError(EGL_BAD_MATCH);
    return 0;
  }
  return static_cast<uint32_t>(id);
}

// Allocates and zero-fills `b` (whose type, size and stride are set). False on failure.
bool allocCleared(BitMap* b, uint8_t cookies) {
  // Both null and an all-ones pointer count as a failed mapping. On failure data is set to null,
  // so that a later eglIntFreeBuffer on the same descriptor does nothing.
  void* p = eglIntAllocBuffer(b, cookies);
  if (p == nullptr || p == reinterpret_cast<void*>(-1)) {
    b->data = nullptr;
    return false;
  }
  b->data = p;
  // Clears the pixel rows only. With guard bytes on, p already points past the leading guard row,
  // so neither guard row is overwritten.
  std::memset(p, 0, static_cast<size_t>(b->stride) * b->high);
  return true;
}

EglSurfaceDesc* allocRecord() {
  auto* s = static_cast<EglSurfaceDesc*>(kdMalloc(sizeof(EglSurfaceDesc)));
  if (s == nullptr) {
    logMessage(0, "eglwarn: Couldn't allocate wrapper (%d bytes)",
               static_cast<int>(sizeof(EglSurfaceDesc)));
    eglIntSetError(EGL_BAD_ALLOC);
    return nullptr;
  }
  // The teardown code tells what a surface holds by null pointers and zero flags, so a record must
  // not carry leftover heap bytes.
  std::memset(s, 0, sizeof *s);
  return s;
}

}  // namespace

// IDs start at 1 and the table at 0, so ID 1 is record 0. There is no range check: the ID must
// come from checkConfig or from a record that was built with one. eglInitZel aborts if the table's
// own IDs do not follow this order.
const EglConfigRecord& eglIntConfig(uint32_t id) { return gEglConfigRecords[id - 1]; }

// The map exists only while the display is initialised. Without it the answer is false, which
// sends the configuration down the layer's own rendering path.
bool eglIntVendorBacked(const EglDisplayContext* d, uint32_t id) {
  return d->vendorConfigMap != nullptr && d->vendorConfigMap[id - 1].vendorConfigAvail != 0;
}

// Answers 0 when the size fits, and otherwise the EGL error to report. It does not answer
// EGL_SUCCESS, which is not zero, so callers can test the result directly in an if. The 0xFFFF
// limit matters because width and height are later stored in 16-bit bitmap fields.
EGLint eglIntCheckBufferSize(int32_t width, int32_t height, uint32_t bitsPerPixel, bool padded) {
  if (width < 0 || height < 0) return EGL_BAD_PARAMETER;
  if (width > 0xFFFF || height > 0xFFFF) return EGL_BAD_ALLOC;
  // Adding 7 before masking rounds a padded row up to a multiple of 8 bytes: width 101 at 16 bits
  // is 202 bytes, plus 7 is 209, masked to 208. The arithmetic is 64-bit, so the test below sees
  // the true product: 65535 pixels at 32 bits give a stride of 262144, and the tallest accepted
  // height is then 16381.
  uint64_t stride = (static_cast<uint64_t>(width) * bitsPerPixel / 8 + (padded ? 7 : 0)) & ~7ull;
  // The mask above also rounds unpadded rows, downwards, so their exact byte count is worked out
  // afresh: 202 bytes stay 202 and do not become 200.
  if (!padded) stride = static_cast<uint64_t>(width) * bitsPerPixel / 8;
  // Room for the two guard rows as well, so the mapped size never wraps either.
  if (stride * (static_cast<uint64_t>(height) + 2) > 0xFFFFFFFFull) return EGL_BAD_ALLOC;
  return 0;
}

// Maps stride * high bytes for a descriptor whose size fields are already set, and leaves
// bitmap->data for the caller to store. With cookies on, one extra row is mapped before and after
// the pixels and filled with the pattern that eglIntCheckBufferCookies looks for.
void* eglIntAllocBuffer(BitMap* bitmap, uint8_t cookies) {
  if (bitmap == nullptr) {
    logMessage(0, "eglIntAllocBuffer : null bmap?");
    return nullptr;
  }
  size_t size = static_cast<size_t>(bitmap->stride) * bitmap->high;
  if (!cookies) return kdMmapZel(size);
  size_t stride = bitmap->stride;
  // Layout is guard row, pixels, guard row. With stride 208 and 10 rows the pixels take 2080
  // bytes, the mapping 2496, the pixels start at offset 208 and the rear guard at 2288.
  auto* base = static_cast<uint8_t*>(kdMmapZel(size + 2 * stride));
  if (base == nullptr) return nullptr;
  for (size_t i = 0; i < stride; ++i) {
    base[i] = cookiePattern(static_cast<uint32_t>(i));
    base[stride + size + i] = cookiePattern(static_cast<uint32_t>(i));
  }
  // The caller gets the address of the first pixel and not of the mapping, so such a buffer must
  // be released through eglIntFreeBuffer, which steps back by one stride.
  return base + stride;
}

// Compares both guard rows around a buffer and logs the first damaged one, the front row before
// the rear. `data`, `size` and `stride` must be those of the allocation, or the wrong bytes are
// compared. Buffers without guards, and null ones, count as intact.
bool eglIntCheckBufferCookies(const void* data, uint32_t size, uint32_t stride, uint8_t cookies) {
  if (!cookies || data == nullptr) return true;
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < stride; ++i) {
    // The subtraction is done on signed values because the front guard lies at negative offsets:
    // for stride 208 the index runs from -208 to -1.
    if (p[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(stride)] != cookiePattern(i)) {
      logMessage(0, "bad cookie check underrun!");
      return false;
    }
  }
  for (uint32_t i = 0; i < stride; ++i) {
    if (p[size + i] != cookiePattern(i)) {
      logMessage(0, "bad cookie check overrun!");
      return false;
    }
  }
  return true;
}

// Releases a buffer made by eglIntAllocBuffer. The mapped length is not stored anywhere; it is
// worked out again from stride, high and the cookie flag, so none of these may change while the
// buffer lives. An empty descriptor is accepted, which lets teardown call this on buffers that
// were never allocated.
void eglIntFreeBuffer(BitMap* bitmap, uint8_t cookies) {
  if (bitmap == nullptr || bitmap->data == nullptr) return;
  size_t size = static_cast<size_t>(bitmap->stride) * bitmap->high;
  if (cookies) {
    // The result is not used: a damaged guard row is logged and the memory is unmapped all the
    // same.
    eglIntCheckBufferCookies(bitmap->data, static_cast<uint32_t>(size), bitmap->stride, cookies);
    kdMunmapZel(static_cast<uint8_t*>(bitmap->data) - bitmap->stride, size + 2 * bitmap->stride);
  } else {
    kdMunmapZel(bitmap->data, size);
  }
  // Makes a second free of this descriptor a no-op. Other descriptors that hold the same address
  // keep it, so the ownsFrontBuffer and ownsBackBuffer flags must name a single owner for shared
  // memory.
  bitmap->data = nullptr;
}

// Gives a fresh record its common defaults. It wipes the whole record first, so callers fill in
// their own fields after this call. The one failure is an unknown display, and the record is then
// left as it was.
EGLBoolean eglInitializeSurface(EGLDisplay dpy, EglSurfaceDesc* surface, uint8_t type,
                                uint8_t cookies) {
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "eglInitializeSurface : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  logMessage(3, "Initializing surface 0x%x", eglLog32(surface));
  std::memset(surface, 0, sizeof *surface);
  surface->type = type;
  // Set before any front buffer exists. This is harmless for pbuffers and pixmaps, since freeing
  // an empty descriptor does nothing.
  surface->ownsFrontBuffer = 1;
  surface->swapBehavior = EGL_BUFFER_PRESERVED;
  // The descriptor is a process-wide copy that the next eglIntGetDisplayInfo call rewrites, so its
  // width and height are used here at once and the pointer is not kept.
  const platform::DisplayInfo* info = eglIntGetDisplayInfo(d->index);
  surface->dirtyRect[0] = 0;
  surface->dirtyRect[1] = 0;
  surface->dirtyRect[2] = info->width;
  surface->dirtyRect[3] = info->height;
  logMessage(3, "Initializing dirty region to %d %d %d %d", 0, 0, info->width, info->height);
  surface->guardCookies = cookies;
  surface->rasterHandle = 1001;
  return EGL_TRUE;
}

// Frees a record with the buffers, window binding and surface manager handle it owns. It does not
// destroy the vendor's surface: callers that have one must do that first. Each part is tested
// before release, so half-built records from failed creations can be passed in, but
// eglInitializeSurface must have run on them.
void deleteSurface(EglSurfaceDesc* s) {
  SurfaceLock whole;
  logMessage(3, "deleteSurface: 0x%08x v0x%08x", eglLog32(s), eglLog32(s->vendorSurface));
  {
    SurfaceLock back;
    logMessage(3, "deleteSurfaceBackBuffer: 0x%08x v0x%08x", eglLog32(s),
               eglLog32(s->vendorSurface));
    // Where backBuffer is only an alias of the front buffer, or an application's pixmap, the flag
    // is 0 and the memory is left alone here.
    if (s->ownsBackBuffer) eglIntFreeBuffer(&s->backBuffer, s->guardCookies);
  }
  // The window is detached before the buffers are freed further down; in the other order it would
  // still refer to unmapped memory. nativeWindow is set only after a successful bind, so a surface
  // whose bind failed skips this step.
  if (s->type == kEglSurfaceWindow && s->nativeWindow != nullptr) {
    logMessage(3, "deleteSurface: releasing native window n0x%08x", eglLog32(s->nativeWindow));
    int r;
    if (s->surfaceManagerHandle != nullptr) {
      // A non-null data pointer means a buffer obtained from the surface manager is still held for
      // rendering. It is given back before the window lets go of the surface and before the
      // surface itself is deleted.
      if (s->surfaceManagerBuffer.data != nullptr) {
        int e = eglIntEndSurfaceManagerRender(s);
        if (e != 0)
          logMessage(0, "eglwarn: deleteSurface end render failed (err=%d h=0x%x)", e,
                     eglLog32(s->surfaceManagerHandle));
        std::memset(&s->surfaceManagerBuffer, 0, sizeof s->surfaceManagerBuffer);
      }
      r = platform::WMIntSetWindowSurface(s->nativeWindow, nullptr);
    } else {
      r = platform::WMIntSetWindowBuffer(s->nativeWindow, nullptr, 0);
    }
    if (r != 0) logMessage(0, "eglwarn: deleteSurface WMIntSetWindowSurface() failed (err=%d)", r);
  }
  // At most one descriptor releases the front memory: when eglCreateWindowSurface hands it to
  // tempFrontBuffer it clears ownsFrontBuffer, and the free of tempFrontBuffer below does the
  // work.
  if (s->ownsFrontBuffer) eglIntFreeBuffer(&s->frontBuffer, s->guardCookies);
  if (s->resizeFrontBuffer.data != nullptr)
    eglIntFreeBuffer(&s->resizeFrontBuffer, s->guardCookies);
  if (s->tempFrontBuffer.data != nullptr) eglIntFreeBuffer(&s->tempFrontBuffer, s->guardCookies);
  // The handle goes last among the drawing resources, after the window has been pointed away from
  // it.
  if (s->surfaceManagerHandle != nullptr) {
    int r = platform::SurfManDeleteSurface(s->surfaceManagerHandle);
    if (r != 0)
      logMessage(0, "eglwarn: deleteSurface() SurfManDeleteSurface failed (err=%d, handle=0x%x)", r,
                 eglLog32(s->surfaceManagerHandle));
  }
  kdFree(s->creationAttributes);
  kdFree(s);
}

namespace EglLayer {

// Builds a window surface in stages: check the window, parse the attributes, get a front buffer or
// a surface manager handle, bind it to the window, then set up either the layer's own back buffer
// or the vendor's surface. Once the record is initialised, failures go through deleteSurface, so
// each resource must be stored in the record as soon as it is obtained.
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attribList) {
  logMessage(3, "define ZEL_WINDOW_MANAGER");
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreateWindowSurface");
  if (d == nullptr) return EGL_NO_SURFACE;
  uint32_t id =
      checkConfig(d, config, "eglCreateWindowSurface", EGL_WINDOW_BIT,
                  "eglCreateWindowSurface : config does not support rendering to windows");
  if (id == 0) return EGL_NO_SURFACE;
  const EglConfigRecord& rec = eglIntConfig(id);
  void* win = reinterpret_cast<void*>(window);

  int32_t winSize[2] = {0, 0};
  uint8_t displayId = 0;
  int sizeResult = platform::WMGetWindowPropertyiv(win, platform::kWindowPropertySize, winSize);
  if (sizeResult == 0) {
    logMessage(3, "winSize[0]=%d", winSize[0]);
    logMessage(3, "winSize[1]=%d", winSize[1]);
  }
  // The order of the tests matters: displayId is filled in by the second one and compared by the
  // third. A window that sits on another display is refused in the same way as an invalid handle.
  if (sizeResult != 0 || platform::WMGetWindowDisplay(win, &displayId) != 0 ||
      displayId != d->index) {
    logMessage(0, "eglCreateWindowSurface : bad native window");
    eglIntSetError(EGL_BAD_NATIVE_WINDOW);
    return EGL_NO_SURFACE;
  }
  uint32_t bpp = static_cast<uint32_t>(rec.attribute(EGL_BUFFER_SIZE));
  // A window size the buffer records cannot hold would wrap the allocation.
  if (EGLint e = eglIntCheckBufferSize(winSize[0], winSize[1], bpp, true)) {
    logMessage(0, "eglCreateWindowSurface : bad window size %d x %d", winSize[0], winSize[1]);
    // The size came from the window and not from the caller's attributes, so a negative one is
    // reported as a bad window. A size that is too large stays EGL_BAD_ALLOC.
    eglIntSetError(e == EGL_BAD_PARAMETER ? EGL_BAD_NATIVE_WINDOW : e);
    return EGL_NO_SURFACE;
  }

  EglSurfaceDesc* s = allocRecord();
  if (s == nullptr) return EGL_NO_SURFACE;
  if (!eglInitializeSurface(dpy, s, kEglSurfaceWindow, gEglLayerState.useGuardCookies)) {
    // The record owns nothing yet, so a plain free is enough.
    kdFree(s);
    return EGL_NO_SURFACE;
  }

  EGLint colorSpace = EGL_VG_COLORSPACE_sRGB, alphaFormat = EGL_VG_ALPHA_FORMAT_PRE;
  // Remembers whether the caller named either OpenVG attribute. If not, no attribute copy is made
  // and the vendor later receives a null list.
  bool vgGiven = false;
  EGLint transparent = EGL_NONE;
  uint32_t requestedBuffer = EGL_BACK_BUFFER;
  for (const EGLint* a = attribList; a != nullptr && a[0] != EGL_NONE; a += 2) {
    switch (a[0]) {
      case EGL_VG_COLORSPACE:
        colorSpace = a[1];
        vgGiven = true;
        break;
      case EGL_VG_ALPHA_FORMAT:
        alphaFormat = a[1];
        vgGiven = true;
        break;
      case EGL_TRANSPARENT_TYPE:
        transparent = a[1];
        break;
      case EGL_RENDER_BUFFER:
        // A transparent type that comes earlier in the list makes the layer ignore the render
        // buffer request, so the order of the caller's pairs matters. A request with an unknown
        // value is logged and the default of EGL_BACK_BUFFER stays, without an error.
        if (transparent != EGL_NONE) break;
        if (a[1] == EGL_BACK_BUFFER || a[1] == EGL_SINGLE_BUFFER)
          requestedBuffer = static_cast<uint32_t>(a[1]);
        else
          logMessage(0, "unexpected attrib(EGL_RENDER_BUFFER) value: %d", a[1]);
        break;
      default:
        break;
    }
  }
  if (vgGiven) {
    // Five words hold two name and value pairs and the terminator. Both pairs are written even if
    // the caller gave one, the other carrying its default. The record owns the copy and
    // deleteSurface frees it.
    auto* copy = static_cast<int32_t*>(kdMalloc(5 * sizeof(int32_t)));
    if (copy == nullptr) {
      logMessage(0, "eglwarn: Couldn't allocate creationAttrib: %d bytes",
                 static_cast<int>(5 * sizeof(int32_t)));
      deleteSurface(s);
      // The error is set after the teardown, so that nothing deleteSurface calls can replace the
      // code the application reads.
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_SURFACE;
    }
    copy[0] = EGL_VG_COLORSPACE;
    copy[1] = colorSpace;
    copy[2] = EGL_VG_ALPHA_FORMAT;
    copy[3] = alphaFormat;
    copy[4] = EGL_NONE;
    s->creationAttributes = copy;
  }
  logMessage(3, "Config BD: %d", static_cast<int>(bpp));
  EGLint colorType = rec.attribute(EGL_COLOR_BUFFER_TYPE);
  logMessage(3, "EGL_COLOR_BUFFER_TYPE is 0x%x", colorType);

  const bool vendor = eglIntVendorBacked(d, id);
  const bool luminance = colorType == EGL_LUMINANCE_BUFFER;
  // The caller's choice of buffer counts only for natively renderable configurations drawn by the
  // layer. Other layer surfaces always get a back buffer, and vendor surfaces have theirs set
  // further down.
  if (!vendor) {
    if (rec.attribute(EGL_NATIVE_RENDERABLE) == 1) {
      s->renderBuffer = requestedBuffer;
      s->nativeRenderable = 1;
    } else {
      s->renderBuffer = EGL_BACK_BUFFER;
    }
  }

  BitMap front{};
  if (bpp == 32) {
    // Vendor surfaces start as non-premultiplied and may be switched once the vendor's surface
    // exists, because the alpha format may have to be asked of the vendor.
    if (vendor) {
      front.type = kEglPixelArgb8888;
    } else {
      // Any value other than EGL_VG_ALPHA_FORMAT_NONPRE counts as premultiplied, including the
      // default when the caller gave none.
      bool pma = alphaFormat != EGL_VG_ALPHA_FORMAT_NONPRE;
      logMessage(3, "Using PMA=%c", pma ? 'Y' : 'N');
      front.type = pma ? kEglPixelArgb8888Pre : kEglPixelArgb8888;
    }
  } else if (bpp == 16 && luminance) {
    logMessage(3, "is YUV422");
    front.type = kEglPixelYuv422;
  } else if (bpp == 12 && luminance) {
    logMessage(3, "is YUV420");
    front.type = kEglPixelYuv420;
  } else {
    // The remaining case takes in ordinary 16-bit colour and also any other depth without a branch
    // of its own.
    front.type = kEglPixelRgb565;
  }
  // These casts cannot cut the values, since eglIntCheckBufferSize has already refused negative
  // sizes and sizes above 0xFFFF.
  front.wide = static_cast<uint16_t>(winSize[0]);
  front.high = static_cast<uint16_t>(winSize[1]);
  front.stride = eglIntWindowStride(winSize[0], bpp);

  int bound;
  // The layer maps the front buffer itself when the surface manager is switched off, and also for
  // vendor configurations, whose driver is given plain memory to work with.
  if (gEglLayerState.useSurfaceManager == 0 || vendor) {
    logMessage(3, "Allocate memory for front buffer");
    if (!allocCleared(&front, s->guardCookies)) {
      logMessage(0, "Couldn't allocate front buffer");
      deleteSurface(s);
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_SURFACE;
    }
    // Stored before the bind, so that deleteSurface unmaps the buffer if the window refuses it.
    s->frontBuffer = front;
    platform::WMBuffer wm = wmBuffer(front);
    logMessage(3, "Bind front buffer to window");
    bound = platform::WMIntSetWindowBuffer(win, &wm, 1);
  } else {
    // The surface manager owns the window's buffers; the front description only names the
    // pixel type and size.
    const uint32_t buffers = s->renderBuffer == EGL_SINGLE_BUFFER ? 1 : 3;
    // Key and value pairs for the surface manager: size, pixel type, buffer count and, under key
    // 5, whether contents may be lost on a swap. swapBehavior still has its initial
    // EGL_BUFFER_PRESERVED here, so key 5 goes in as 0; eglSurfaceAttrib rewrites the same key
    // later.
    const platform::SurfManPair pairs[6] = {{0, static_cast<uint32_t>(winSize[0])},
                                            {1, static_cast<uint32_t>(winSize[1])},
                                            {2, front.type},
                                            {3, 4},
                                            {4, buffers},
                                            {5, s->swapBehavior != EGL_BUFFER_PRESERVED ? 1u : 0u}};
    void* handle = nullptr;
    int r = platform::SurfManCreateSurface(pairs, 6, &handle);
    if (r != 0) {
      logMessage(0, "eglwarn: createwindow() SurfManCreateSurface failed %d", r);
      deleteSurface(s);
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_SURFACE;
    }
    logMessage(3, "Allocated SM surface (%d buffers): handle = 0x%x", static_cast<int>(buffers),
               eglLog32(handle));
    // From here on the record owns the handle, and a failed bind below releases it through
    // deleteSurface.
    s->surfaceManagerHandle = handle;
    s->flags |= 1;
    // front.data is still null on this path, so teardown finds no front memory to unmap.
    s->frontBuffer = front;
    logMessage(3, "Bind front buffer to window");
    bound = platform::WMIntSetWindowSurface(win, handle);
  }
  // Covers both kinds of binding. nativeWindow is still null at this point, so deleteSurface will
  // not try to detach a window that never accepted the surface.
  if (bound != 0) {
    logMessage(0, "eglCreateWindowSurface : bad native window");
    deleteSurface(s);
    eglIntSetError(EGL_BAD_NATIVE_WINDOW);
    return EGL_NO_SURFACE;
  }
  s->nativeWindow = win;

  if (!vendor) {
    logMessage(3, "Creating window surface - non vendor");
    SurfaceLock lock;
    s->vgColorSpace = static_cast<uint32_t>(colorSpace);
    s->bitsPerPixel = bpp;
    s->vgAlphaFormat = static_cast<uint32_t>(alphaFormat);
    s->width = winSize[0];
    s->height = winSize[1];
    logMessage(3, "Current config context is %s",
               s->nativeRenderable ? "native renderable" : "not native renderable");
    // A separate back buffer is needed only for double-buffered surfaces outside the surface
    // manager. A single-buffered one is drawn straight into frontBuffer, and a managed one gets
    // its buffers from the manager.
    if (s->renderBuffer == EGL_BACK_BUFFER && s->surfaceManagerHandle == nullptr) {
      logMessage(3, "Using Auxillary buffer");
      s->ownsBackBuffer = 1;
      BitMap back{};
      if (bpp == 32) {
        back.type = front.type;
      } else if (front.type == kEglPixelYuv422 || front.type == kEglPixelYuv420) {
        back.type = front.type;
        // YUV surfaces lose the preserved default that eglInitializeSurface gave them, so a query
        // reports EGL_BUFFER_DESTROYED.
        s->swapBehavior = EGL_BUFFER_DESTROYED;
        logMessage(
            3, front.type == kEglPixelYuv422 ? "back buffer is YUV422" : "back buffer is YUV420");
      } else {
        back.type = kEglPixelRgb565;
      }
      back.wide = front.wide;
      back.high = front.high;
      back.stride = front.stride;
      logMessage(3, "bufferSize = %d", static_cast<int>(back.stride * back.high));
      if (!allocCleared(&back, s->guardCookies)) {
        // ownsBackBuffer is already 1, but s->backBuffer is still empty, so teardown skips it and
        // releases the front buffer and the window binding. The lock is held here and
        // deleteSurface takes it again.
        deleteSurface(s);
        eglIntSetError(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
      }
      s->backBuffer = back;
    }
    s->vendorSurface = nullptr;
    s->configId = id;
    eglIntSetError(EGL_SUCCESS);
  } else {
    logMessage(3, "dpyContext->vendorConfigMap[config_id-1].vendorConfigAvail == TRUE");
    {
      SurfaceLock lock;
      s->configId = id;
      s->ownsBackBuffer = 0;
      s->vgAlphaFormat = static_cast<uint32_t>(alphaFormat);
      s->vgColorSpace = static_cast<uint32_t>(colorSpace);
      // A vendor surface is always recorded as back-buffered, whatever EGL_RENDER_BUFFER the
      // caller asked for.
      s->renderBuffer = EGL_BACK_BUFFER;
      s->width = winSize[0];
      s->height = winSize[1];
      if (gEglVendorCaps.UsesTempFrontBuffer) {
        logMessage(3, "eglCreateWindowSurface: UsesTempFrontBuffer");
        // Ownership of the front memory moves to tempFrontBuffer. Both descriptors still hold the
        // same address, and clearing the flag keeps deleteSurface from unmapping it twice.
        s->ownsFrontBuffer = 0;
        s->tempFrontBuffer = s->frontBuffer;
      }
      // By default the back buffer is the front buffer under another name. ownsBackBuffer is 0 at
      // this point, so the shared memory is freed only through its front owner.
      s->backBuffer = s->frontBuffer;
      if (gEglVendorCaps.driverBackBufferHook != nullptr &&
          gEglVendorCaps.driverBackBufferHook(s)) {
        logMessage(3, "eglCreateWindowSurface: allocating back buffer to be used by driver");
        BitMap back = s->frontBuffer;
        // The copied descriptor supplies type, size and stride. Its address still belongs to the
        // front buffer and must be dropped before a new mapping is made.
        back.data = nullptr;
        if (!allocCleared(&back, s->guardCookies)) {
          logMessage(0, "Couldn't allocate back buffer");
          deleteSurface(s);
          eglIntSetError(EGL_BAD_ALLOC);
          return EGL_NO_SURFACE;
        }
        // Set only once the separate memory exists. Setting it while backBuffer was still the
        // alias would make a failed allocation free the front memory twice.
        s->ownsBackBuffer = 1;
        s->backBuffer = back;
      }
      // The vendor's window hook reads the record back from this property (the window manager
      // keeps the pointer itself).
      if (platform::WMSetWindowPropertypv(win, platform::kWindowPropertySurface, s) != 0) {
        logMessage(0, "eglCreateWindowSurface : bad native window");
        deleteSurface(s);
        eglIntSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_NO_SURFACE;
      }
      s->bitsPerPixel = bpp;
    }
    // The vendor gets its own display and configuration handles, and only the OpenVG attributes
    // from the private copy. The window property above must be set first, since the vendor's hook
    // reads the record during this call. The surface mutex has been released by now.
    EGLSurface v = gVendorEglTable.createWindowSurface(
        d->vendorDisplay, d->vendorConfigMap[id - 1].vendorConfig, window, s->creationAttributes);
    eglIntCopyVendorError();
    if (v == EGL_NO_SURFACE) {
      logMessage(0, "vndr eglCreateWindowSurface failed 0x%04x", eglIntPeekError());
      // The error taken over from the vendor is left in place for the application. There is no
      // vendor surface to destroy, only the layer's record and its buffers.
      deleteSurface(s);
      return EGL_NO_SURFACE;
    }
    logMessage(3, "vndr eglCreateWindowSurface success 0x%04x", eglIntPeekError());
    // Must come before the query below: eglQuerySurface passes a request on to the vendor only
    // when this field is set.
    s->vendorSurface = v;
    if (bpp == 32) {
      EGLint renderable = rec.attribute(EGL_RENDERABLE_TYPE);
      bool pma;
      // Renderable types 1 and 4 mean OpenGL ES 1.x alone or OpenGL ES 2.0 alone; there the parsed
      // alpha format decides. For any other combination of bits the vendor's surface is asked what
      // it really uses.
      if (renderable == 1 || renderable == 4) {
        pma = alphaFormat == EGL_VG_ALPHA_FORMAT_PRE;
      } else {
        EGLint queried = 0;
        if (!::eglQuerySurface(dpy, s, EGL_VG_ALPHA_FORMAT, &queried)) {
          logMessage(0, "eglQuerySurface(EGL_ALPHA_FORMAT) failed 0x%04x", eglIntPeekError());
          // deleteSurface leaves vendor objects alone, so the new vendor surface has to be
          // destroyed here first.
          gVendorEglTable.destroySurface(d->vendorDisplay, v);
          deleteSurface(s);
          return EGL_NO_SURFACE;
        }
        pma = queried == EGL_VG_ALPHA_FORMAT_PRE;
      }
      logMessage(3, "EGL PMA Surface: %c", pma ? 'Y' : 'N');
      if (pma) {
        s->frontBuffer.type = kEglPixelArgb8888Pre;
        s->backBuffer.type = kEglPixelArgb8888Pre;
      }
    }
  }
  logMessage(3, "eglCreateWindowSurface: 0x%08x n0x%08x v0x%08x", eglLog32(s), eglLog32(win),
             eglLog32(s->vendorSurface));
  return s;
}

EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreatePbufferSurface");
  if (d == nullptr) return EGL_NO_SURFACE;
  uint32_t id = checkConfig(d, config, "eglCreatePbufferSurface", EGL_PBUFFER_BIT,
                            "eglCreatePbufferSurface : config does not support rendering PBuffers");
  if (id == 0) return EGL_NO_SURFACE;
  const EglConfigRecord& rec = eglIntConfig(id);
  uint32_t bpp = static_cast<uint32_t>(rec.attribute(EGL_BUFFER_SIZE));
  EglSurfaceDesc* s = nullptr;

  // A vendor-backed configuration goes to the vendor only if the thread has another API bound than
  // the layer's own. With kEglLayerApi bound, the same configuration gets a buffer allocated by
  // the layer.
  if (eglIntVendorBacked(d, id) && eglIntGetBoundApi() != kEglLayerApi) {
    // A preset that remains visible only if the vendor table has no getError entry; otherwise
    // eglIntCopyVendorError replaces it straight after the call.
    eglIntSetError(EGL_BAD_CONFIG);
    logMessage(3, "Vndr eglCreatePbufferSurface");
    EGLSurface v = gVendorEglTable.createPbufferSurface(
        d->vendorDisplay, d->vendorConfigMap[id - 1].vendorConfig, attribList);
    eglIntCopyVendorError();
    if (v == EGL_NO_SURFACE) return EGL_NO_SURFACE;
    s = allocRecord();
    if (s == nullptr) {
      // The application never gets a handle for this vendor surface, so it has to be given back
      // here or it would leak. The error is set afterwards, once the vendor call is over.
      gVendorEglTable.destroySurface(d->vendorDisplay, v);
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_SURFACE;
    }
    eglInitializeSurface(dpy, s, kEglSurfacePbuffer, gEglLayerState.useGuardCookies);
    s->vendorSurface = v;
    s->configId = id;
    s->ownsBackBuffer = 0;
    s->bitsPerPixel = bpp;
    // The record's size comes from the list alone and stays 0 for an attribute left out. Size
    // queries on such a surface are answered by the vendor and not from these fields.
    for (const EGLint* a = attribList; a != nullptr && a[0] != EGL_NONE; a += 2) {
      if (a[0] == EGL_HEIGHT) s->height = a[1];
      if (a[0] == EGL_WIDTH) s->width = a[1];
      if (a[0] == EGL_VG_ALPHA_FORMAT) {
        s->vgAlphaFormat = static_cast<uint32_t>(a[1]);
        logMessage(3, "alphaFormat=0x%x", a[1]);
      }
    }
  } else {
    if (bpp == 16 && eglIntGetBoundApi() == kEglLayerApi) {
      // Such a buffer would be the display's front buffer, which user mode cannot reach.
      logMessage(0, "Using front buffer directly is not supported in user mode");
      eglIntSetError(EGL_BAD_MATCH);
      return EGL_NO_SURFACE;
    }
    // The default here is non-premultiplied, unlike window surfaces, which default to
    // premultiplied.
    EGLint colorSpace = EGL_VG_COLORSPACE_sRGB, alphaFormat = EGL_VG_ALPHA_FORMAT_NONPRE;
    int32_t width = 0, height = 0;
    for (const EGLint* a = attribList; a != nullptr && a[0] != EGL_NONE; a += 2) {
      if (a[0] == EGL_VG_COLORSPACE) colorSpace = a[1];
      if (a[0] == EGL_VG_ALPHA_FORMAT) alphaFormat = a[1];
      if (a[0] == EGL_HEIGHT) height = a[1];
      if (a[0] == EGL_WIDTH) width = a[1];
    }
    const platform::DisplayInfo* info = eglIntGetDisplayInfo(d->index);
    // A size that is missing and a size given as 0 are treated alike: the display's own dimension
    // is used. This must happen before the size check so that the real dimensions are tested.
    if (width == 0) width = info->width;
    if (height == 0) height = info->height;
    // Checked without padding to 8 bytes: width 101 at 16 bits counts as 202 bytes a row, where a
    // window would count 208.
    if (EGLint e = eglIntCheckBufferSize(width, height, bpp, false)) {
      logMessage(0, "eglCreatePbufferSurface : bad size %d x %d", width, height);
      eglIntSetError(e);
      return EGL_NO_SURFACE;
    }
    s = allocRecord();
    if (s == nullptr) return EGL_NO_SURFACE;
    SurfaceLock lock;
    eglInitializeSurface(dpy, s, kEglSurfacePbuffer, gEglLayerState.useGuardCookies);
    s->vgColorSpace = static_cast<uint32_t>(colorSpace);
    s->vgAlphaFormat = static_cast<uint32_t>(alphaFormat);
    s->renderBuffer = EGL_BACK_BUFFER;
    s->width = width;
    s->height = height;
    s->configId = id;
    s->nativeRenderable = 1;
    s->vendorSurface = nullptr;
    s->bitsPerPixel = bpp;
    logMessage(3, "Use an Auxillary buffer");
    s->ownsBackBuffer = 1;
    BitMap back{};
    back.type = bpp == 32 ? kEglPixelArgb8888 : kEglPixelRgb565;
    back.wide = static_cast<uint16_t>(width);
    back.high = static_cast<uint16_t>(height);
    back.stride = eglIntPbufferStride(width, bpp);
    if (!allocCleared(&back, s->guardCookies)) {
      // Only the record exists so far, with no window, handle or attribute copy, so it is freed
      // directly.
      kdFree(s);
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_SURFACE;
    }
    s->backBuffer = back;
    eglIntSetError(EGL_SUCCESS);
  }
  logMessage(3, "eglCreatePbufferSurface: 0x%08x v0x%08x", eglLog32(s), eglLog32(s->vendorSurface));
  return s;
}

EGLSurface eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                  const EGLint* attribList) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreatePixmapSurface");
  if (d == nullptr) return EGL_NO_SURFACE;
  uint32_t id = checkConfig(d, config, "eglCreatePixmapSurface", EGL_PIXMAP_BIT, nullptr);
  if (id == 0) return EGL_NO_SURFACE;
  const EglConfigRecord& rec = eglIntConfig(id);
  uint32_t bpp = static_cast<uint32_t>(rec.attribute(EGL_BUFFER_SIZE));
  // The native pixmap handle is the address of the application's own BitMap descriptor.
  const auto* bm = reinterpret_cast<const BitMap*>(pixmap);
  if (bm == nullptr) {
    logMessage(0, "eglCreatePixmapSurface : invalid pixmap - 0x%08x", eglLog32(bm));
    eglIntSetError(EGL_BAD_NATIVE_PIXMAP);
    return EGL_NO_SURFACE;
  }
  // The zero checks also protect the division by bm->wide that follows.
  if (bm->stride == 0 || bm->wide == 0 || bm->high == 0 || bm->data == nullptr) {
    logMessage(0, "eglCreatePixmapSurface : invalid pixmap - stride %d wide %d high %d data 0x%08x",
               static_cast<int>(bm->stride), bm->wide, bm->high, eglLog32(bm->data));
    eglIntSetError(EGL_BAD_NATIVE_PIXMAP);
    return EGL_NO_SURFACE;
  }
  // Integer division allows some row padding: a stride of 208 for 101 pixels gives 2, which
  // matches 16 bits. Once the padding reaches one byte per pixel the quotient changes and the
  // pixmap is refused.
  if (bm->stride / bm->wide != bpp / 8) {
    logMessage(0, "eglCreatePixmapSurface : pixmap does not match the config");
    eglIntSetError(EGL_BAD_NATIVE_PIXMAP);
    return EGL_NO_SURFACE;
  }
  EglSurfaceDesc* s = nullptr;
  if (eglIntVendorBacked(d, id)) {
    // This slot is called with the layer's own display and configuration ID, and its result is
    // used as a layer record. It therefore has to hold a wrapper such as
    // verevCreatePixmapSurfaceWrap and not the vendor's raw entry.
    s = asSurface(gVendorEglTable.createPixmapSurface(dpy, config, pixmap, attribList));
    if (s == nullptr) return EGL_NO_SURFACE;
  } else {
    s = allocRecord();
    if (s == nullptr) return EGL_NO_SURFACE;
    SurfaceLock lock;
    eglInitializeSurface(dpy, s, kEglSurfacePixmap, gEglLayerState.useGuardCookies);
    s->ownsBackBuffer = 0;
    s->bitsPerPixel = bpp;
    // Copies the descriptor, not the pixels. The memory stays the application's, which is why
    // ownsBackBuffer is 0, and it must remain valid for as long as the surface is drawn to.
    s->backBuffer = *bm;
    s->vgColorSpace = EGL_VG_COLORSPACE_sRGB;
    s->vgAlphaFormat = EGL_VG_ALPHA_FORMAT_NONPRE;
    s->renderBuffer = EGL_SINGLE_BUFFER;
    s->height = bm->high;
    s->width = bm->wide;
    for (const EGLint* a = attribList; a != nullptr && a[0] != EGL_NONE; a += 2) {
      if (a[0] == EGL_VG_COLORSPACE) s->vgColorSpace = static_cast<uint32_t>(a[1]);
      if (a[0] == EGL_VG_ALPHA_FORMAT) s->vgAlphaFormat = static_cast<uint32_t>(a[1]);
    }
    s->vendorSurface = nullptr;
    s->configId = id;
    eglIntSetError(EGL_SUCCESS);
  }
  logMessage(3, "eglCreatePixmapSurface: 0x%08x v0x%08x", eglLog32(s), eglLog32(s->vendorSurface));
  return s;
}

EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                            EGLConfig config, const EGLint* attribList) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreatePbufferFromClientBuffer");
  if (d == nullptr) return EGL_NO_SURFACE;
  uint32_t id = checkConfig(d, config, "eglCreatePbufferFromClientBuffer", EGL_PBUFFER_BIT,
                            "eglCreatePbufferFromClientBuffer : config does not support "
                            "rendering PBuffers");
  if (id == 0) return EGL_NO_SURFACE;
  // The layer has no version of its own for client buffers, so configurations without vendor
  // backing are refused.
  if (!eglIntVendorBacked(d, id)) {
    eglIntSetError(EGL_BAD_MATCH);
    return EGL_NO_SURFACE;
  }
  eglIntSetError(EGL_BAD_CONFIG);
  logMessage(3, "Vndr eglCreatePbufferFromClientBuffer");
  EGLSurface v = gVendorEglTable.createPbufferFromClientBuffer(
      d->vendorDisplay, buftype, buffer, d->vendorConfigMap[id - 1].vendorConfig, attribList);
  eglIntCopyVendorError();
  if (v == EGL_NO_SURFACE) return EGL_NO_SURFACE;
  EglSurfaceDesc* s = allocRecord();
  if (s == nullptr) {
    gVendorEglTable.destroySurface(d->vendorDisplay, v);
    eglIntSetError(EGL_BAD_ALLOC);
    return EGL_NO_SURFACE;
  }
  // Only the common defaults and the fields below are filled in. Width, height and depth stay 0 in
  // the record, and queries for them are forwarded to the vendor surface.
  eglInitializeSurface(dpy, s, kEglSurfacePbuffer, gEglLayerState.useGuardCookies);
  s->vendorSurface = v;
  s->configId = id;
  s->ownsBackBuffer = 0;
  return s;
}

EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglDestroySurface");
  if (d == nullptr) return EGL_FALSE;
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  EGLBoolean r = EGL_TRUE;
  // The vendor's surface goes first. If the vendor refuses, the record is left untouched and the
  // handle remains usable for another attempt.
  if (hasVendorSurface(s)) {
    logMessage(3, "Vdr eglDestroySurface");
    r = gVendorEglTable.destroySurface(d->vendorDisplay, s->vendorSurface);
    eglIntCopyVendorError();
    if (!r) {
      logMessage(0, "Vendor eglDestroySurface failed");
      logMessage(3, "Error 0x%04x", eglIntPeekError());
      return EGL_FALSE;
    }
  }
  eglIntSetError(EGL_SUCCESS);
  SurfaceLock lock;
  // A surface that is still bound to a context is only marked, and its record lives on until it is
  // unbound. The mark and the test are made under one lock, so that a release on another thread
  // under the same mutex cannot slip in between them.
  s->markedForDelete = 1;
  if (!s->bound) {
    logMessage(3, "eglDestroySurface: destroying 0x%08x", eglLog32(s));
    deleteSurface(s);
  }
  return r;
}

EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglQuerySurface");
  if (d == nullptr) return EGL_FALSE;
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  // Answered from the display descriptor before the vendor is considered, so vendor-backed
  // surfaces get these values from the layer too.
  if (attribute == EGL_HORIZONTAL_RESOLUTION || attribute == EGL_VERTICAL_RESOLUTION ||
      attribute == EGL_PIXEL_ASPECT_RATIO) {
    if (s->type != kEglSurfaceWindow) {
      *value = EGL_UNKNOWN;
    } else {
      const platform::DisplayInfo* info = eglIntGetDisplayInfo(d->index);
      // Both values are read in one go, because the descriptor is shared and a later call may
      // rewrite it.
      uint32_t x = info->xResolution, y = info->yResolution;
      if (attribute == EGL_HORIZONTAL_RESOLUTION)
        *value = static_cast<EGLint>(x * 1000);
      else if (attribute == EGL_VERTICAL_RESOLUTION)
        *value = static_cast<EGLint>(y * 1000);
      else
        *value = y == 0 ? 0 : static_cast<EGLint>(x / y);
    }
    return EGL_TRUE;
  }
  // The application knows configurations by the layer's IDs, while the vendor would answer with
  // its own numbering, so this is never forwarded.
  if (attribute == EGL_CONFIG_ID) {
    *value = static_cast<EGLint>(s->configId);
    return EGL_TRUE;
  }
  if (hasVendorSurface(s)) {
    logMessage(3, "vendor eglQuerySurface");
    EGLBoolean r =
        gVendorEglTable.querySurface(d->vendorDisplay, s->vendorSurface, attribute, value);
    eglIntCopyVendorError();
    return r;
  }
  logMessage(3, "ZEL eglQuerySurface");
  // Values kept in the record for surfaces that the layer draws itself. An attribute with no case
  // here leaves *value as it was, and the bitmap attributes are left to the second switch below.
  switch (attribute) {
    case EGL_VG_COLORSPACE:
      *value = static_cast<EGLint>(s->vgColorSpace);
      break;
    case EGL_VG_ALPHA_FORMAT:
      *value = static_cast<EGLint>(s->vgAlphaFormat);
      break;
    case EGL_HEIGHT:
      *value = s->height;
      break;
    case EGL_WIDTH:
      *value = s->width;
      break;
    case EGL_RENDER_BUFFER:
      *value = static_cast<EGLint>(s->renderBuffer);
      break;
    case EGL_SWAP_BEHAVIOR:
      *value = static_cast<EGLint>(s->swapBehavior);
      break;
    case EGL_MULTISAMPLE_RESOLVE:
      *value = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
      break;
    case EGL_TEXTURE_FORMAT:
    case EGL_TEXTURE_TARGET:
      if (s->type == kEglSurfacePbuffer) *value = EGL_NO_TEXTURE;
      break;
    case EGL_MIPMAP_TEXTURE:
    case EGL_MIPMAP_LEVEL:
    case EGL_LARGEST_PBUFFER:
      if (s->type == kEglSurfacePbuffer) *value = 0;
      break;
    default:
      break;
  }
  logMessage(3, "Surface locked = %d, native renderable = %d", static_cast<int>(s->locked),
             static_cast<int>(s->nativeRenderable));
  // The buffer's address and layout are given out only while the surface is locked.
  if (s->locked && s->nativeRenderable) {
    // Pbuffers and pixmaps always use backBuffer. For a window it is the surface manager's current
    // buffer if there is a manager, frontBuffer if single-buffered, and backBuffer otherwise.
    const BitMap* b = &s->backBuffer;
    if (s->type == kEglSurfaceWindow) {
      if (s->surfaceManagerHandle != nullptr) {
        b = &s->surfaceManagerBuffer;
      } else if (s->renderBuffer == EGL_SINGLE_BUFFER) {
        b = &s->frontBuffer;
      } else if (s->renderBuffer != EGL_BACK_BUFFER) {
        logMessage(0, "eglQuerySurface: unexpected renderBuffer: %d",
                   static_cast<int>(s->renderBuffer));
      }
    }
    // Bit offsets follow the two packed layouts. In 565, red starts at bit 11, green at 5 and blue
    // at 0, and alpha reports 0 as there is none; in 8888, alpha is at 24, red at 16, green at 8
    // and blue at 0. Other depths, such as 12-bit YUV, leave *value unchanged.
    const bool is16 = s->bitsPerPixel == 16, is32 = s->bitsPerPixel == 32;
    switch (attribute) {
      case EGL_BITMAP_POINTER_KHR:
        logMessage(3, "Returning pointer to 0x%x", eglLog32(b->data));
        // The whole pointer does not fit an EGLint on a 64-bit host; the device's is 32 bits.
        *value = static_cast<EGLint>(reinterpret_cast<uintptr_t>(b->data));
        break;
      case EGL_BITMAP_PITCH_KHR:
        logMessage(3, "Returning stride=%d, w=%d, bpp=%d, type=%d", static_cast<int>(b->stride),
                   b->wide, static_cast<int>(s->bitsPerPixel), static_cast<int>(b->type));
        *value = static_cast<EGLint>(b->stride);
        break;
      case EGL_BITMAP_ORIGIN_KHR:
        // Rows run down from the pointer.
        *value = EGL_UPPER_LEFT_KHR;
        break;
      case EGL_BITMAP_PIXEL_RED_OFFSET_KHR:
        if (is16 || is32) *value = is16 ? 11 : 16;
        break;
      case EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR:
        if (is16 || is32) *value = is16 ? 5 : 8;
        break;
      case EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR:
        if (is16 || is32) *value = 0;
        break;
      case EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR:
        if (is16 || is32) *value = is16 ? 0 : 24;
        break;
      default:
        break;
    }
  }
  return EGL_TRUE;
}

EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglSurfaceAttrib");
  if (d == nullptr) return EGL_FALSE;
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  if (hasVendorSurface(s)) {
    logMessage(3, "vendor eglSurfaceAttrib");
    EGLBoolean r =
        gVendorEglTable.surfaceAttrib(d->vendorDisplay, s->vendorSurface, attribute, value);
    eglIntCopyVendorError();
    return r;
  }
  logMessage(3, "ZEL eglSurfaceAttrib");
  // Layer-drawn surfaces have had a checked configId stored at creation, as eglIntConfig requires.
  const EglConfigRecord& rec = eglIntConfig(s->configId);
  EGLint surfaceType = rec.attribute(EGL_SURFACE_TYPE);
  switch (attribute) {
    case EGL_MIPMAP_LEVEL:
      if ((rec.attribute(EGL_RENDERABLE_TYPE) & (EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT)) == 0) {
        eglIntSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
      }
      return EGL_TRUE;
    case EGL_SWAP_BEHAVIOR:
      if (value == EGL_BUFFER_PRESERVED) {
        // Preserved contents are allowed only if the configuration advertises them. Destroyed
        // needs no such bit, and any third value is a bad attribute.
        if ((surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) == 0) {
          eglIntSetError(EGL_BAD_MATCH);
          return EGL_FALSE;
        }
      } else if (value != EGL_BUFFER_DESTROYED) {
        eglIntSetError(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
      }
      if (s->surfaceManagerHandle != nullptr) {
        const bool destroyed = value == EGL_BUFFER_DESTROYED;
        // Key 5 is the entry that eglCreateWindowSurface filled in at creation: 1 when contents
        // may be destroyed, 0 when they are preserved.
        const platform::SurfManPair pair = {5, destroyed ? 1u : 0u};
        int r = platform::SurfManSetConfig(s->surfaceManagerHandle, &pair, 1);
        if (r != 0) {
          logMessage(
              0,
              destroyed
                  ? "eglwarn: eglSurfaceAttrib SurfManSetConfig2() failed (err=%d, handle=0x%x)"
                  : "eglwarn: eglSurfaceAttrib SurfManSetConfig1() failed (err=%d, handle=0x%x)",
              r, eglLog32(s->surfaceManagerHandle));
          eglIntSetError(EGL_BAD_SURFACE);
          return EGL_FALSE;
        }
      }
      // Recorded only after the surface manager has accepted the change, so that the record and
      // the manager do not disagree after a failure.
      s->swapBehavior = static_cast<uint32_t>(value);
      return EGL_TRUE;
    case EGL_MULTISAMPLE_RESOLVE:
      if ((surfaceType & EGL_MULTISAMPLE_RESOLVE_BOX_BIT) == 0) {
        eglIntSetError(EGL_BAD_MATCH);
        return EGL_FALSE;
      }
      return EGL_TRUE;
    default:
      return EGL_TRUE;
  }
}

// Shared body of the bind and release calls, which differ only in the vendor slot and the logged
// name. The work is the vendor's; the layer translates the display and surface handles and takes
// over the resulting error.
static EGLBoolean texImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer, bool bind) {
  const char* name = bind ? "eglBindTexImage" : "eglReleaseTexImage";
  // Stands as the error only if the vendor table has no getError entry. A failed display check or
  // the vendor's own error replaces it.
  eglIntSetError(EGL_BAD_SURFACE);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, name);
  if (d == nullptr) return EGL_FALSE;
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    logMessage(0, "%s : invalid surface", name);
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  logMessage(3, bind ? "Vndr eglBindTexImage" : "Vndr eglReleaseTexImage");
  EGLBoolean r = bind ? gVendorEglTable.bindTexImage(d->vendorDisplay, s->vendorSurface, buffer)
                      : gVendorEglTable.releaseTexImage(d->vendorDisplay, s->vendorSurface, buffer);
  eglIntCopyVendorError();
  return r;
}

EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
  return texImage(dpy, surface, buffer, true);
}

EGLBoolean eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
  return texImage(dpy, surface, buffer, false);
}

}  // namespace EglLayer

// Pixmap creation in the form the vendor table slot expects: it takes the layer's display and
// configuration ID, calls the vendor, and answers with a layer record around the vendor's surface.
// It repeats only the display check, so the configuration and pixmap must already have been
// checked, as eglCreatePixmapSurface does before using the slot.
EGLSurface verevCreatePixmapSurfaceWrap(EGLDisplay dpy, EGLConfig configId,
                                        EGLNativePixmapType pixmap, const EGLint* attribList) {
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "verevCreatePixmapSurfaceWrap : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_NO_SURFACE;
  }
  logMessage(3, "ZIDOZ eglCreatePixmapSurface");
  // Used as an index without a range check, so it must lie between 1 and kEglConfigCount, and the
  // display must be initialised for the map to exist.
  uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(configId));
  // The vendor's pixmap hooks describe the application's pixmap, so the vendor gets it whole.
  EGLSurface v = gVendorEglEntries.createPixmapSurface(
      d->vendorDisplay, d->vendorConfigMap[id - 1].vendorConfig, pixmap, attribList);
  // The call above goes through gVendorEglEntries because gVendorEglTable may hold this very
  // wrapper in the same slot, and calling that would come back here.
  eglIntCopyVendorError();
  if (v == EGL_NO_SURFACE) return EGL_NO_SURFACE;
  EglSurfaceDesc* s = allocRecord();
  if (s == nullptr) {
    gVendorEglTable.destroySurface(d->vendorDisplay, v);
    eglIntSetError(EGL_BAD_ALLOC);
    return EGL_NO_SURFACE;
  }
  // Locked by hand and not by scope, so no return may be added before the matching unlock.
  kdThreadMutexLock(gEglLayerState.surfaceMutex);
  eglInitializeSurface(dpy, s, kEglSurfacePixmap, gEglLayerState.useGuardCookies);
  const auto* bm = reinterpret_cast<const BitMap*>(pixmap);
  s->vendorSurface = v;
  s->bitsPerPixel = static_cast<uint32_t>(eglIntConfig(id).attribute(EGL_BUFFER_SIZE));
  s->ownsBackBuffer = 0;
  // As in eglCreatePixmapSurface, only the descriptor is copied and the application keeps the
  // pixels. The pointer is read without a null test, which relies on the caller's check.
  s->backBuffer = *bm;
  s->renderBuffer = EGL_SINGLE_BUFFER;
  s->width = bm->wide;
  s->height = bm->high;
  s->configId = id;
  kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
  return s;
}
