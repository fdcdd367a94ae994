// The EGL layer's surfaces, shared by its source files (not a public header): the buffer
// allocator with optional guard bytes, surface initialisation and teardown, and the creation,
// query and destruction calls. Records are EglSurfaceDesc (egl/EglSurfaceDesc.h); the handle an
// application holds is the record's address.
//
// Locking: the layer's surface mutex (recursive) guards every record's fields while it is built,
// bound, released or torn down; queries read without it.
#pragma once

#include "egl/EglLayer.h"
#include "egl/EglSurfaceDesc.h"
#include "egl/include/EGL/eglZel.h"

constexpr uint8_t kEglSurfacePbuffer = 1;
constexpr uint8_t kEglSurfacePixmap = 2;
constexpr uint8_t kEglSurfaceWindow = 4;

// Build switches of the vendor swaps: every vendor swap synchronous, the copy-back flag after a
// vendor swap, and the swap's pixel test.
#ifndef QJ_EGL_VENDOR_SYNC_SWAP
#define QJ_EGL_VENDOR_SYNC_SWAP 1
#endif
#ifndef QJ_EGL_VENDOR_PIXEL_TEST
#define QJ_EGL_VENDOR_PIXEL_TEST 0
#endif
constexpr int kEglVendorSyncSwap = QJ_EGL_VENDOR_SYNC_SWAP;
constexpr int kEglVendorSwapCopyBack = 0;
constexpr int kEglVendorPixelTest = QJ_EGL_VENDOR_PIXEL_TEST;

// Pixel type codes of the layer's buffers.
constexpr uint32_t kEglPixelRgb565 = 0xC5;
constexpr uint32_t kEglPixelArgb8888 = 0x1C00;
constexpr uint32_t kEglPixelArgb8888Pre = 0x2400;
constexpr uint32_t kEglPixelYuv422 = 0x3800;
constexpr uint32_t kEglPixelYuv420 = 0x4000;

// Rows padded to 8 bytes (window buffers) and unpadded (pbuffer back buffers).
inline uint32_t eglIntWindowStride(int32_t width, uint32_t bitsPerPixel) {
  return (static_cast<uint32_t>(width) * bitsPerPixel / 8 + 7) & ~7u;
}
inline uint32_t eglIntPbufferStride(int32_t width, uint32_t bitsPerPixel) {
  return static_cast<uint32_t>(width) * bitsPerPixel / 8;
}
// A buffer size the records can hold: 0 when fine, else the EGL error (negative sizes
// EGL_BAD_PARAMETER; over 65535 pixels or a byte count past 32 bits EGL_BAD_ALLOC).
EGLint eglIntCheckBufferSize(int32_t width, int32_t height, uint32_t bitsPerPixel, bool padded);

void* eglIntAllocBuffer(BitMap* bitmap, uint8_t cookies);
void eglIntFreeBuffer(BitMap* bitmap, uint8_t cookies);
bool eglIntCheckBufferCookies(const void* data, uint32_t size, uint32_t stride, uint8_t cookies);

EGLBoolean eglInitializeSurface(EGLDisplay dpy, EglSurfaceDesc* surface, uint8_t type,
                                uint8_t cookies);
void deleteSurface(EglSurfaceDesc* surface);
// The configuration record of a surface or an ID 1..12.
const EglConfigRecord& eglIntConfig(uint32_t id);
// Whether a configuration ID has a vendor configuration on the display.
bool eglIntVendorBacked(const EglDisplayContext* d, uint32_t id);

// The installed slot 10: the surface record built around the vendor's pixmap surface.
EGLSurface verevCreatePixmapSurfaceWrap(EGLDisplay dpy, EGLConfig configId,
                                        EGLNativePixmapType pixmap, const EGLint* attribList);
// The installed slot 24 and slot 34.
EGLBoolean verevMakeCurrentWrap(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx);
EGLBoolean verevUnlockSurfaceWrap(EGLDisplay vendorDisplay, EGLSurface vendorSurface);

// Releases the thread's current context as eglMakeCurrent with no context does (flags, bindings,
// marked objects); the caller holds the surface mutex. Used by eglReleaseThread.
void eglIntReleaseCurrent();
void deleteContext(EglContextRecord* ctx);

// A window's surface-manager surface (only with the layer's surface-manager switch on): start a
// render into the surface-manager buffer unless one is being drawn, and end it with the dirty
// rectangle (the id to show is kept, the buffer description cleared). Both answer 0 or the
// surface manager's error; the caller holds the surface mutex or owns the surface alone.
int eglIntStartSurfaceManagerRender(EglSurfaceDesc* surface);
int eglIntEndSurfaceManagerRender(EglSurfaceDesc* surface);

// Swaps and resizing. Results of eglIntSwapBuffers: 0 done, 1 and 2 no bit depth for the front
// or back buffer, 3 copy-back not applicable, 4 surface suspended, 5 posting failed, 6 ending
// the surface-manager render failed.
bool EglDoesRectFitBitMap(const uint16_t* rect, const BitMap* bitmap);
int eglIntSwapBuffers(EglSurfaceDesc* surface, bool exchange, bool copyBack);
int eglIntCopyBackAfterSwap(EglSurfaceDesc* surface);
int EglIntPreSwap(EGLDisplay dpy, EglSurfaceDesc* surface);
int EglIntPrepareResizeFrontBuffer(EGLDisplay dpy, EglSurfaceDesc* surface, int32_t width,
                                   int32_t height);
int EglIntPostSwap(EGLDisplay dpy, EglSurfaceDesc* surface, EGLBoolean force);
int EglIntResizeBackBuffer(EGLDisplay dpy, EglSurfaceDesc* surface, int32_t width, int32_t height);
void verevSurfaceReleaseHook(EglSurfaceDesc* surface, EGLBoolean force);
EGLBoolean verevSwapBuffersAsynchronous(EGLDisplay dpy, EGLSurface surface);
EGLBoolean verevSwapBuffersSynchronous(EGLDisplay dpy, EGLSurface surface);

// Multi-window swap, copies and dirty regions.
bool EglClipRectToBitMap(uint16_t* rect, const BitMap* bitmap);
void EglIntRGBA8888ToRGB565(const void* source, void* destination, uint32_t count);
void EglIntRGB565ToRGBA8888(const void* source, void* destination, uint32_t count);
EGLBoolean verevCopyBuffersWrap(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target);

namespace EglLayer {
EGLBoolean eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target);
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface);
EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval);
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attribList);
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList);
EGLSurface eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                  const EGLint* attribList);
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                            EGLConfig config, const EGLint* attribList);
EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface);
EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value);
EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value);
EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLBoolean eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext,
                            const EGLint* attribList);
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx);
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx);
EGLContext eglGetCurrentContext();
EGLDisplay eglGetCurrentDisplay();
EGLSurface eglGetCurrentSurface(EGLint readdraw);
EGLBoolean eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value);
EGLBoolean eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint* attribList);
EGLBoolean eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface);
}  // namespace EglLayer
