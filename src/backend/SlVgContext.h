// Drawing contexts that draw through OpenVG 1.1 and EGL 1.4: paths become VG paths, bitmaps VG
// images, and glyphs already registered with a VG font are queued and drawn in batches.
//
// SlVgContext runs against an EGL display, context and surface its creator provides (the
// hardware surface, SlVgSurface). SlVgDeviceContext renders into 32-bit bitmaps (format 63)
// through pixmap surfaces it re-creates when the target changes; SlVgPixmapContext owns one
// bitmap and the pixmap surface over it. A drawing pass (beginDrawing ... endDrawing) saves and
// restores the caller's EGL binding and the VG values it changes, so the back end can be used in
// the middle of a caller's own OpenVG rendering. Fills and strokes use the paints current in the
// VG context: the back end never sets paints.
//
// EGL bindings are per thread: a context is used on one thread, and its pass saves and restores
// that thread's binding. A context owns its VG path, its two paints, and (device and pixmap
// contexts) its EGL context and pixmap surface; it never owns the caller's handles.
#pragma once

#include <EGL/egl.h>
#include <VG/openvg.h>

#include <cstdint>

#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlSurface.h"

// The native pixmap record the EGL layer reads (the platform's bitmap description): type code,
// width and height as 16-bit values, the pixels and the row stride. Its layout is the device's.
struct SlVgNativePixmap {
  uint32_t type;
  uint16_t wide;
  uint16_t high;
  void* data;
  uint32_t stride;
};

// Type codes of native pixmaps: format 0 (1-bit), RGB565 and the device context's 32-bit
// targets (XRGB8888: of the 32-bit types the EGL layer takes for pixmaps, the one whose
// red, green and blue sit where an 8-bit-per-channel configuration writes them; the top byte is
// the driver's to ignore).
constexpr uint32_t kSlVgPixmapMask1 = 0x81;
constexpr uint32_t kSlVgPixmapRgb565 = 0xC5;
constexpr uint32_t kSlVgPixmapXrgb8888 = 0x1400;

// Maps the VG error just read: none 0, out of memory 1, any other 0x52450015.
SlResult slVgMapError(VGErrorCode code);

class SlVgContext : public SlDrawingContext {
 public:
  static constexpr int32_t kQueueSize = 48;

  // `record` (or null) is copied: the bitmap the surface draws into.
  SlVgContext(SlEngineRaster* engine, EGLDisplay display, EGLContext context, EGLSurface surface,
              const SlBitmap* record);
  ~SlVgContext() override;

  int32_t backend() override { return 4; }
  SlResult drawMask(const SlBitmap& bitmap, SlPoint point) override {
    return drawBitmap(bitmap, point, nullptr);
  }
  void sync() override;
  SlResult drawPath(const SlPath& path, int32_t format, bool fill, bool stroke,
                    const SlPoint* offset) override;
  SlResult fillRectMain(const SlRect& rect) override;
  SlBitmap* targetBitmap() override { return nullptr; }
  SlResult beginDrawing() override;
  SlResult endDrawing() override;
  SlResult drawBitmap(const SlBitmap& bitmap, SlPoint point,
                      const SlBitmapTransform* transform) override;
  SlResult drawStyledLine(int32_t style, SlPoint from, SlPoint to) override;

  // Draws an existing VG path (a glyph outline) translated by (x, y).
  SlResult drawVgPath(VGPath path, float x, float y, bool fill, bool stroke, bool glyphMatrix);
  // Queues a glyph of `font` at (x, y) whose pen moves on by `advance`; see flushGlyphs.
  SlResult queueGlyph(VGFont font, VGuint glyph, float x, float y, float advance, bool fill,
                      bool stroke);
  // Draws the queued glyphs with one vgDrawGlyphs.
  SlResult flushGlyphs();
  // Uploads `bitmap` as a new VG image (the caller destroys it): format 0 as VG_A_1 from a
  // bit-reversed copy, 7 as VG_A_8, 63 as VG_sBGRA_8888 from a copy with the transparency byte
  // inverted, others drawn with the main colour into a cleared 32-bit bitmap as VG_sARGB_8888.
  // Copies too large to address give 1 before anything is allocated; VG errors are mapped.
  SlResult createImage(const SlBitmap& bitmap, VGImage* out) { return uploadImage(bitmap, out); }

  EGLDisplay eglDisplay() const { return display_; }
  EGLContext eglContext() const { return context_; }
  EGLSurface eglSurface() const { return surface_; }
  void setEglDisplay(EGLDisplay display) { display_ = display; }
  void setEglContext(EGLContext context) { context_ = context; }
  void setEglSurface(EGLSurface surface) { surface_ = surface; }
  bool passOpen() const { return pass_; }
  int32_t queued() const { return count_; }

 protected:
  // Makes the context current when it is not.
  void makeOwnCurrent();
  // Destroys the VG path and paints (with the context made current for it); the kinds that own
  // the EGL context call it before they destroy that.
  void releaseVgObjects();

  EGLDisplay display_;
  EGLContext context_;
  EGLSurface surface_;
  SlBitmap record_ = {};

 private:
  class MatrixScope;
  SlResult uploadImage(const SlBitmap& bitmap, VGImage* out);

  VGPath path_ = VG_INVALID_HANDLE;
  bool pass_ = false;
  int32_t count_ = 0;
  VGFont font_ = VG_INVALID_HANDLE;
  float origin_[2] = {0, 0};
  float pen_[2] = {0, 0};
  VGbitfield modes_ = 0;
  VGuint glyphs_[kQueueSize];
  VGfloat dx_[kQueueSize];
  VGfloat dy_[kQueueSize];
  VGint savedCap_ = 0, savedJoin_ = 0, savedImageMode_ = 0;
  VGfloat savedOrigin_[2] = {0, 0};
  EGLDisplay savedDisplay_ = EGL_NO_DISPLAY;
  EGLContext savedContext_ = EGL_NO_CONTEXT;
  EGLSurface savedDraw_ = EGL_NO_SURFACE, savedRead_ = EGL_NO_SURFACE;
  bool restore_ = false;
  VGPaint paints_[2] = {VG_INVALID_HANDLE, VG_INVALID_HANDLE};
};

// Null with *error 1 when memory fails.
SlVgContext* slCreateVgContext(SlResult* error, SlEngineRaster* engine, EGLDisplay display,
                               EGLContext context, EGLSurface surface, const SlBitmap* record);

class SlVgDeviceContext : public SlVgContext {
 public:
  // Binds OpenVG, takes the device's display and one 8-bit RGBA pixmap configuration, makes an
  // EGL context: 0x52450014 without a configuration, 0x52450015 without a context, 1 memory.
  static SlVgDeviceContext* create(SlResult* error, SlEngineRaster* engine);
  ~SlVgDeviceContext() override;

  void sync() override;
  SlBitmap* targetBitmap() override;
  EGLConfig config() const { return config_; }

 private:
  SlVgDeviceContext(SlEngineRaster* engine, EGLDisplay display, EGLContext context,
                    EGLConfig config)
      : SlVgContext(engine, display, context, EGL_NO_SURFACE, nullptr), config_(config) {}
  void replaceSurface(const SlBitmap& target);

  EGLConfig config_;
  SlBitmap* target_ = nullptr;
  SlVgNativePixmap pixmap_ = {};
};

class SlVgPixmapContext : public SlVgContext {
 public:
  // Formats 0 and 47 (7 and 63 are refused with 4 once the configuration is chosen, others at
  // once); 0x52450014 when EGL gives no configuration, context or surface; 1 memory.
  static SlVgPixmapContext* create(SlResult* error, SlEngineRaster* engine, uint32_t format,
                                   int32_t width, int32_t height);
  ~SlVgPixmapContext() override;

  SlBitmap* targetBitmap() override { return bitmap_; }

 private:
  SlVgPixmapContext(SlEngineRaster* engine, EGLDisplay display, EGLContext context)
      : SlVgContext(engine, display, context, EGL_NO_SURFACE, nullptr) {}

  SlBitmap* bitmap_ = nullptr;
  SlVgNativePixmap pixmap_ = {};
};

// Makes `vg`'s display, surface and context current for the scope when its context is not, and
// puts the previous binding back afterwards (creating VG fonts and glyph paths needs the
// back end's VG context).
class SlVgCurrentScope {
 public:
  explicit SlVgCurrentScope(const SlVgContext* vg);
  ~SlVgCurrentScope();
  SlVgCurrentScope(const SlVgCurrentScope&) = delete;
  SlVgCurrentScope& operator=(const SlVgCurrentScope&) = delete;

 private:
  bool restore_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLDisplay own_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface draw_ = EGL_NO_SURFACE, read_ = EGL_NO_SURFACE;
};

// The hardware surface handed to callers: a VG context over the caller's handles. Setting the
// display stores it and forgets context and surface; setting the context stores it and makes it
// current (with the stored display and surface) when it is not; setting the surface stores it.
// Colours come as RGBA words with straight alpha.
class SlVgSurface : public SlVgContext, public SlSurface {
 public:
  using SlVgContext::SlVgContext;
  void setDisplay(void* display) override;
  void setContext(void* context) override;
  void setSurface(void* surface) override { setEglSurface(static_cast<EGLSurface>(surface)); }
  int32_t isHardware() override { return 1; }
  void setColor(uint32_t rgba) override;
  void setEffectColor(uint32_t rgba) override;
  SlDrawingContext* hardwareContext() override { return this; }
};

// Null with *error 1 when memory fails.
SlVgSurface* slCreateVgSurface(SlResult* error, SlEngineRaster* engine, EGLDisplay display,
                               EGLContext context, EGLSurface surface);
