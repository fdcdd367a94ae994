/* The system's own EGL extension entries: the multi-window swap, the copy from a window's front
 * buffer into its back buffer, the dirty region of a pixmap surface and the explicit resize of a
 * window surface. Rectangles are four 16-bit values. None of these is traced. */
#ifndef EGL_EGLZEL_H_
#define EGL_EGLZEL_H_

#include <EGL/egl.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EGLRectZel {
  uint16_t x;
  uint16_t y;
  uint16_t width;
  uint16_t height;
} EGLRectZel;

/* surfaces and contexts: arrays of the same length, each ended by a null entry. */
EGLBoolean eglSwapMultipleBuffersZel(EGLDisplay dpy, const EGLSurface* surfaces,
                                     const EGLContext* contexts);
/* Null rectangles mean the whole front (read) or back (write) buffer. */
EGLBoolean eglCopyFromReadToWriteWindowSurfaceZel(EGLDisplay dpy, EGLSurface surface,
                                                  const EGLRectZel* readRect,
                                                  const EGLRectZel* writeRect);
EGLBoolean eglSetDirtyRegionZel(EGLDisplay dpy, EGLSurface surface, const EGLRectZel* rect);
EGLBoolean eglResizeWindowSurfaceZel(EGLDisplay dpy, EGLSurface surface, EGLint width,
                                     EGLint height);

#ifdef __cplusplus
}
#endif

#endif /* EGL_EGLZEL_H_ */
