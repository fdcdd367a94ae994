/* The EGL layer's description of one surface (EglSurfaceDesc), field by field in the layer's
 * order. The EGL layer owns, fills and frees it (egl/EglSurfaceDesc.h is its name there); it
 * lives here, below the layer, because the OEM window hook reads the record the layer stored on
 * a native window (its size while an explicit resize is pending, the front buffer's pixel type).
 * The record never leaves the process: handles and pointers have their natural size.
 *
 * Locking: the EGL layer's surface mutex guards every field; the OEM hook reads the record on the
 * vendor's thread while the layer holds that mutex around the vendor call.
 */
#ifndef PORT_EGL_SURFACE_DESC_H_
#define PORT_EGL_SURFACE_DESC_H_

#include <stdint.h>

#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EglSurfaceDesc {
  uint32_t renderBuffer;  /* EGL_BACK_BUFFER (0x3084) or EGL_SINGLE_BUFFER (0x3085) */
  uint32_t vgColorSpace;  /* 0x3089 sRGB (default) or 0x308A linear */
  uint32_t vgAlphaFormat; /* 0x308B non-premultiplied or 0x308C premultiplied */
  int32_t height;
  int32_t width;
  uint8_t bound;            /* draw or read surface of a context */
  uint32_t markedForDelete; /* destroyed while bound */
  uint8_t type;             /* 1 pbuffer, 2 pixmap, 4 window */
  uint8_t guardCookies;     /* copy of the cookie switch at creation */
  uint32_t ownsBackBuffer;
  uint32_t bitsPerPixel; /* EGL_BUFFER_SIZE: 16, 32, or 12 for YUV 4:2:0 */
  BitMap backBuffer;
  uint16_t dirtyRect[4]; /* x, y, width, height */
  void* vendorSurface;   /* 0 for a layer-rendered surface */
  void* nativeWindow;
  uint32_t ownsFrontBuffer;
  BitMap frontBuffer;
  uint32_t swapBehavior; /* EGL_BUFFER_PRESERVED (0x3094) or EGL_BUFFER_DESTROYED (0x3095) */
  BitMap resizeFrontBuffer;
  uint32_t inMultiSwap;
  BitMap tempFrontBuffer;
  void* oemBufferHandle; /* the vendor's surface attribute 0x4000 */
  uint32_t explicitResizePending;
  void* surfaceManagerHandle;
  BitMap surfaceManagerBuffer;
  uint32_t surfaceManagerBufferId;
  uint32_t configId; /* 1..12 */
  uint32_t locked;
  uint32_t nativeRenderable;
  uint32_t rasterHandle; /* 1001 at creation */
  uint32_t asyncCopyBackStarted;
  int32_t* creationAttributes; /* private copy of the window attributes; freed with the surface */
  uint32_t flags;              /* bit 0: a surface-manager surface was made for it */
} EglSurfaceDesc;

#ifdef __cplusplus
}
#endif

#endif /* PORT_EGL_SURFACE_DESC_H_ */
