// The OpenVG drawing contexts (SlVgContext.h). Every EGL call goes through the back end's EGL
// table (SlVgEgl.h); OpenVG calls go to the standard entry points.
#include "src/backend/SlVgContext.h"

#include "src/backend/SlVgPathSink.h"

#include <new>

#include "src/backend/SlVgEgl.h"
#include "src/base/SlMemory.h"

namespace {

constexpr int32_t kNativeDisplay = 255;

EGLDisplay deviceDisplay() {
  return slVgEgl().getDisplay(
      reinterpret_cast<EGLNativeDisplayType>(static_cast<uintptr_t>(kNativeDisplay)));
}

// Swaps nibbles, then bit pairs, then single bits. For example 0xB0 becomes 0x0B, then 0x0E, then
// 0x0D. uploadImage needs this because VG_A_1 keeps the leftmost pixel in the lowest bit of a
// byte.
uint8_t reverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// A copy of `bytes` bytes from the library's allocator; null when the size does not fit in 31
// bits (checked before allocating) or memory fails.
uint8_t* allocateCopy(int64_t bytes) {
  if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
  return static_cast<uint8_t*>(slAllocate(static_cast<size_t>(bytes)));
}

}  // namespace

SlResult slVgMapError(VGErrorCode code) {
  if (code == VG_NO_ERROR) return kSlOk;
  if (code == VG_OUT_OF_MEMORY_ERROR) return kSlErrNoMemory;
  return kSlErrVgFailed;
}

// Sets the matrix mode for a draw; with the glyph flag that mode's matrix is replaced by the
// glyph matrix for the scope, so everything drawn in a pass shares the text's transform.
class SlVgContext::MatrixScope {
 public:
  // Both vgGetMatrix and vgLoadMatrix act on the matrix that the current mode selects, so the
  // order matters: the target matrix is saved first, the mode moves to the glyph matrix just to
  // read it, and it moves back before the load.
  MatrixScope(VGMatrixMode mode, bool glyph) : glyph_(glyph) {
    savedMode_ = vgGeti(VG_MATRIX_MODE);
    vgSeti(VG_MATRIX_MODE, mode);
    // Without the glyph flag saved_ stays unset; the destructor tests the same flag before it
    // reads it.
    if (!glyph_) return;
    vgGetMatrix(saved_);
    VGfloat g[9];
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_GLYPH_USER_TO_SURFACE);
    vgGetMatrix(g);
    vgSeti(VG_MATRIX_MODE, mode);
    vgLoadMatrix(g);
  }
  // The matrix goes back before the mode does, because the load must hit the mode chosen in the
  // constructor. Code inside the scope must therefore leave VG_MATRIX_MODE as it found it.
  ~MatrixScope() {
    if (glyph_) vgLoadMatrix(saved_);
    vgSeti(VG_MATRIX_MODE, savedMode_);
  }
  MatrixScope(const MatrixScope&) = delete;
  MatrixScope& operator=(const MatrixScope&) = delete;

 private:
  bool glyph_;
  VGint savedMode_;
  VGfloat saved_[9];
};

SlVgContext::SlVgContext(SlEngineRaster* engine, EGLDisplay display, EGLContext context,
                         EGLSurface surface, const SlBitmap* record)
    : SlDrawingContext(engine), display_(display), context_(context), surface_(surface) {
  if (record != nullptr) record_ = *record;
}

// For the kinds that own their EGL context this is a second call: their destructors have already
// released the objects and destroyed the context.
SlVgContext::~SlVgContext() { releaseVgObjects(); }

void SlVgContext::releaseVgObjects() {
  // With no handles left the function returns before it touches EGL, so a repeated call never
  // tries to make an already destroyed context current.
  if (path_ == VG_INVALID_HANDLE && paints_[0] == VG_INVALID_HANDLE &&
      paints_[1] == VG_INVALID_HANDLE)
    return;
  // VG handles belong to a context, so the destroy calls must run with this one bound; the scope
  // then gives the thread its earlier binding back.
  SlVgCurrentScope scope(this);
  if (path_ != VG_INVALID_HANDLE) vgDestroyPath(path_);
  for (VGPaint& p : paints_) {
    if (p != VG_INVALID_HANDLE) vgDestroyPaint(p);
    p = VG_INVALID_HANDLE;
  }
  path_ = VG_INVALID_HANDLE;
}

// Compares contexts and nothing else: when this context is already current, a newly stored surface
// or display is not bound by this call. Without a context it does nothing.
void SlVgContext::makeOwnCurrent() {
  const SlVgEgl& egl = slVgEgl();
  if (context_ != EGL_NO_CONTEXT && egl.getCurrentContext() != context_)
    egl.makeCurrent(display_, surface_, surface_, context_);
}

void SlVgContext::sync() {
  makeOwnCurrent();
  changed_ = 0;
}

// Opens a pass: binds this context, then saves the VG values that the pass changes. The binding
// comes first because the vgGet calls read from whichever context is current. Passes do not nest;
// a second call fails and leaves the saved values of the open pass intact.
SlResult SlVgContext::beginDrawing() {
  if (pass_) return kSlErrBadArgument;
  pass_ = true;
  const SlVgEgl& egl = slVgEgl();
  restore_ = false;
  const EGLContext current = egl.getCurrentContext();
  if (current != context_) {
    // A previous binding is recorded just when there was one. If the thread had no current
    // context, restore_ stays false and this context remains current after endDrawing.
    if (current != EGL_NO_CONTEXT) {
      savedContext_ = current;
      savedDraw_ = egl.getCurrentSurface(EGL_DRAW);
      savedRead_ = egl.getCurrentSurface(EGL_READ);
      savedDisplay_ = egl.getCurrentDisplay();
      restore_ = true;
    }
    egl.makeCurrent(display_, surface_, surface_, context_);
  }
  savedCap_ = vgGeti(VG_STROKE_CAP_STYLE);
  savedJoin_ = vgGeti(VG_STROKE_JOIN_STYLE);
  savedImageMode_ = vgGeti(VG_IMAGE_MODE);
  // vgDrawGlyphs moves VG_GLYPH_ORIGIN as it draws, so the caller's value has to be kept for
  // endDrawing.
  vgGetfv(VG_GLYPH_ORIGIN, 2, savedOrigin_);
  vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_ROUND);
  vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND);
  // In stencil mode a glyph stored as an image masks the current paint, so image glyphs take the
  // text colour as outline glyphs do.
  vgSeti(VG_IMAGE_MODE, VG_DRAW_IMAGE_STENCIL);
  // Glyphs still queued from before the pass are dropped, not drawn.
  count_ = 0;
  return kSlOk;
}

SlResult SlVgContext::endDrawing() {
  if (!pass_) return kSlErrBadArgument;
  pass_ = false;
  // The waiting glyphs must be drawn before the cap, join and image mode are put back, since they
  // rely on the pass's values, and before the caller's context returns. A failed flush is
  // reported, but the restoring steps still run.
  const SlResult r = flushGlyphs();
  vgSeti(VG_STROKE_CAP_STYLE, savedCap_);
  vgSeti(VG_STROKE_JOIN_STYLE, savedJoin_);
  vgSeti(VG_IMAGE_MODE, savedImageMode_);
  vgSetfv(VG_GLYPH_ORIGIN, 2, savedOrigin_);
  if (restore_) slVgEgl().makeCurrent(savedDisplay_, savedDraw_, savedRead_, savedContext_);
  restore_ = false;
  return r;
}

// Collects glyphs that share a font and paint modes into one batch. OpenVG moves the origin by
// each glyph's own escapement plus an adjustment, so just the difference between the wanted
// position and the predicted pen is stored. `advance` must therefore equal the escapement
// registered for the glyph in the font, or later glyphs of the batch drift.
SlResult SlVgContext::queueGlyph(VGFont font, VGuint glyph, float x, float y, float advance,
                                 bool fill, bool stroke) {
  const VGbitfield modes = (fill ? VG_FILL_PATH : 0) | (stroke ? VG_STROKE_PATH : 0);
  if (modes == 0) return kSlOk;
  SlResult result = kSlOk;
  // One vgDrawGlyphs call takes a single font and a single set of modes, so a change of either
  // ends the batch. The new glyph is queued even if this flush fails, because flushing empties the
  // queue in either case.
  if (count_ > 0 && (font != font_ || modes != modes_)) result = flushGlyphs();
  if (count_ == 0) {
    font_ = font;
    modes_ = modes;
    origin_[0] = x;
    origin_[1] = y;
  } else {
    // The correction belongs to the previous glyph's slot, as OpenVG applies adjustment i after
    // drawing glyph i. A glyph at x = 10 with advance 6 puts the pen at 16; if the next one is
    // wanted at x = 18, dx_[0] becomes 2.
    dx_[count_ - 1] = x - pen_[0];
    dy_[count_ - 1] = y - pen_[1];
  }
  glyphs_[count_] = glyph;
  dx_[count_] = 0;
  dy_[count_] = 0;
  ++count_;
  pen_[0] = x + advance;
  pen_[1] = y;
  // Flushing as soon as the queue is full keeps count_ below kQueueSize on entry, so the writes
  // above stay inside the arrays. When both flushes of one call fail, the first error is returned.
  if (count_ == kQueueSize) {
    const SlResult r = flushGlyphs();
    if (result == kSlOk) result = r;
  }
  return result;
}

// Draws the batch from its first glyph's origin and empties the queue whether or not the draw
// succeeds, so a failed batch is not tried again. It does not bind the context: the caller must
// have it current, as it is within a pass.
SlResult SlVgContext::flushGlyphs() {
  if (count_ == 0) return kSlOk;
  const VGint rule = vgGeti(VG_FILL_RULE);
  // The fill rule is set here and not for the whole pass, so the caller's rule still applies to
  // other drawing between flushes.
  vgSeti(VG_FILL_RULE, VG_NON_ZERO);
  vgSetfv(VG_GLYPH_ORIGIN, 2, origin_);
  vgDrawGlyphs(font_, count_, glyphs_, dx_, dy_, modes_, VG_FALSE);
  count_ = 0;
  const SlResult r = slVgMapError(vgGetError());
  vgSeti(VG_FILL_RULE, rule);
  return r;
}

// Converts the outline into the one VG path this context keeps, then draws it under the current
// path matrix. Stroke settings are changed for this call alone and are put back on failure too,
// which is why errors are carried in `r` instead of returned at once.
SlResult SlVgContext::drawPath(const SlPath& path, int32_t format, bool fill, bool stroke,
                               const SlPoint* offset) {
  if (!fill && !stroke) return kSlOk;
  if (format >= 17 || format < 0) return kSlErrUnsupported;
  sync();
  VGfloat savedWidth = 0;
  VGint savedCap = 0, savedJoin = 0;
  if (stroke) {
    savedWidth = vgGetf(VG_STROKE_LINE_WIDTH);
    // The pen width is 16.16 fixed point: 65536 gives 1.0 and 98304 gives 1.5.
    vgSetf(VG_STROKE_LINE_WIDTH, static_cast<float>(penWidth_) / 65536.0f);
    savedCap = vgGeti(VG_STROKE_CAP_STYLE);
    savedJoin = vgGeti(VG_STROKE_JOIN_STYLE);
    vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_ROUND);
    vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND);
  }
  SlResult r = kSlOk;
  if (path_ != VG_INVALID_HANDLE) {
    // Clearing keeps the handle for reuse but resets its capabilities, so the append capability is
    // asked for again; the sink could not add segments without it.
    vgClearPath(path_, VG_PATH_CAPABILITY_APPEND_TO);
  } else {
    path_ = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0,
                         VG_PATH_CAPABILITY_APPEND_TO);
    if (path_ == VG_INVALID_HANDLE) {
      // Reading the error clears it; otherwise the next VG call that checks would report this
      // failure as its own.
      vgGetError();
      r = kSlErrVgFailed;
    }
  }
  if (r == kSlOk) {
    SlVgPathSink sink(path_, format);
    r = path.decompose(&sink, false, offset);
  }
  if (r == kSlOk) {
    VGbitfield modes = 0;
    // The top byte of a colour is transparency, so 0xff is fully transparent and that part is left
    // out. The paints themselves are not touched.
    if (fill && (colour_ >> 24) != 0xff) modes |= VG_FILL_PATH;
    if (stroke && (effectColour_ >> 24) != 0xff) modes |= VG_STROKE_PATH;
    if (modes != 0) vgDrawPath(path_, modes);
    // Read even when nothing was drawn, so an error raised while the segments were appended still
    // comes out.
    r = slVgMapError(vgGetError());
  }
  if (stroke) {
    vgSetf(VG_STROKE_LINE_WIDTH, savedWidth);
    vgSeti(VG_STROKE_CAP_STYLE, savedCap);
    vgSeti(VG_STROKE_JOIN_STYLE, savedJoin);
  }
  return r;
}

SlResult SlVgContext::fillRectMain(const SlRect& rect) {
  // The rectangle goes through the path matrix, which is replaced here so that it lines up with
  // text drawn through the glyph matrix.
  MatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, true);
  return fillRect(rect, true);
}

SlResult SlVgContext::drawStyledLine(int32_t style, SlPoint from, SlPoint to) {
  MatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, true);
  return SlDrawingContext::drawStyledLine(style, from, to);
}

// Draws at once and does not flush the queue, so glyphs queued earlier and still waiting are
// painted after this path. The stroke width is not set here: whatever width the VG context holds
// is used.
SlResult SlVgContext::drawVgPath(VGPath path, float x, float y, bool fill, bool stroke,
                                 bool glyphMatrix) {
  if (!fill && !stroke) return kSlOk;
  sync();
  MatrixScope scope(VG_MATRIX_PATH_USER_TO_SURFACE, glyphMatrix);
  VGint savedCap = 0, savedJoin = 0, savedRule = 0;
  // The non-zero rule is forced just for glyph-matrix draws that fill without stroking; other
  // draws keep the rule already in force.
  const bool setRule = glyphMatrix && !stroke;
  if (stroke) {
    savedCap = vgGeti(VG_STROKE_CAP_STYLE);
    savedJoin = vgGeti(VG_STROKE_JOIN_STYLE);
    vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_ROUND);
    vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND);
  }
  if (setRule) {
    savedRule = vgGeti(VG_FILL_RULE);
    vgSeti(VG_FILL_RULE, VG_NON_ZERO);
  }
  vgTranslate(x, y);
  vgDrawPath(path, (fill ? VG_FILL_PATH : 0) | (stroke ? VG_STROKE_PATH : 0));
  // Without glyphMatrix the scope saves no matrix, so the translation has to be undone by hand.
  vgTranslate(-x, -y);
  const SlResult r = slVgMapError(vgGetError());
  if (setRule) vgSeti(VG_FILL_RULE, savedRule);
  if (stroke) {
    vgSeti(VG_STROKE_CAP_STYLE, savedCap);
    vgSeti(VG_STROKE_JOIN_STYLE, savedJoin);
  }
  return r;
}

// Picks a VG format for the bitmap, prepares the pixels where the layouts differ, and uploads
// them. The VG context must already be current. On failure `*out` stays VG_INVALID_HANDLE; on
// success the caller owns the image. vgImageSubData copies the pixels, so the copy and the
// temporary bitmap can be freed before returning.
SlResult SlVgContext::uploadImage(const SlBitmap& bitmap, VGImage* out) {
  *out = VG_INVALID_HANDLE;
  const int32_t w = bitmap.width, h = bitmap.height;
  VGImageFormat format;
  const uint8_t* data = bitmap.pixels;
  int32_t stride = bitmap.stride;
  uint8_t* copy = nullptr;
  SlBitmap* temporary = nullptr;
  // Widened to 64 bits before multiplying, so an oversized bitmap reaches the size check in
  // allocateCopy as its true value and not as a wrapped one.
  const int64_t bytes = int64_t{bitmap.stride} * h;
  switch (bitmap.format) {
    case kSlFormatMask1:
      format = VG_A_1;
      copy = allocateCopy(bytes);
      if (copy == nullptr) return kSlErrNoMemory;
      for (int64_t i = 0; i < bytes; ++i) copy[i] = reverseBits(bitmap.pixels[i]);
      data = copy;
      break;
    case kSlFormatMask8:
      format = VG_A_8;
      break;
    case kSlFormatColour32:
      format = VG_sBGRA_8888;
      // Checked before the copy exists: the loops below write 4 * w bytes in each row, which a
      // shorter stride would not hold.
      if (int64_t{w} * 4 > bitmap.stride) return kSlErrBadArgument;
      copy = allocateCopy(bytes);
      if (copy == nullptr) return kSlErrNoMemory;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = bitmap.pixels + int64_t{y} * stride;
        uint8_t* d = copy + int64_t{y} * stride;
        for (int32_t x = 0; x < stride; ++x) d[x] = s[x];
        // Byte 0 of each pixel holds transparency here but alpha in the VG format. Opaque 0x00
        // becomes 0xFF, and fully transparent 0xFF becomes 0x00.
        for (int32_t x = 0; x < w; ++x) d[4 * x] = static_cast<uint8_t>(~s[4 * x]);
      }
      data = copy;
      break;
    default: {
      format = VG_sARGB_8888;
      // A 30000 by 30000 bitmap would need 3,600,000,000 bytes, above INT32_MAX, and is refused
      // before anything is created.
      if (int64_t{w} * h * 4 > INT32_MAX) return kSlErrNoMemory;
      SlResult e = kSlOk;
      temporary = slCreateBitmap(&e, kSlFormatArgb, w, h, 0, nullptr);
      if (temporary == nullptr) return e == kSlOk ? kSlErrNoMemory : e;
      // Zero is transparent in VG_sARGB_8888, so pixels the mask leaves alone do not show when the
      // image is drawn.
      slFillBitmap(temporary, 0);
      // This drawing is done in memory by a bitmap context carrying the same main colour, so the
      // colour is baked into the image instead of coming from the VG paint.
      SlBitmapContext drawer(engine_, temporary, nullptr);
      drawer.setColor(colour_);
      e = drawer.drawMask(bitmap, {0, 0});
      if (e != kSlOk) {
        slDestroyBitmap(temporary);
        return e;
      }
      data = temporary->pixels;
      stride = temporary->stride;
      break;
    }
  }
  SlResult r = kSlOk;
  const VGImage image = vgCreateImage(format, w, h, VG_IMAGE_QUALITY_BETTER);
  // Also picks up an error left by an earlier VG call. In that case the image may be valid, yet it
  // is destroyed below and the error is returned.
  VGErrorCode e = vgGetError();
  if (image != VG_INVALID_HANDLE && e == VG_NO_ERROR) {
    vgImageSubData(image, data, stride, format, 0, 0, w, h);
    e = vgGetError();
  }
  if (e != VG_NO_ERROR || image == VG_INVALID_HANDLE) {
    if (image != VG_INVALID_HANDLE) vgDestroyImage(image);
    r = e == VG_NO_ERROR ? kSlErrVgFailed : slVgMapError(e);
  } else {
    *out = image;
  }
  slDeallocate(copy);
  slDestroyBitmap(temporary);
  return r;
}

// Uploads the bitmap as a short-lived image, draws it once and destroys it. An empty bitmap counts
// as success. The context has to be synced before the upload, because the image is created in
// whichever VG context is current.
SlResult SlVgContext::drawBitmap(const SlBitmap& bitmap, SlPoint point,
                                 const SlBitmapTransform* transform) {
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels == nullptr) return kSlOk;
  sync();
  VGImage image;
  SlResult r = uploadImage(bitmap, &image);
  if (r != kSlOk) return r;
  {
    // Within a pass the image follows the glyph matrix, so bitmap glyphs land with the rest of the
    // text; outside one the caller's image matrix applies.
    MatrixScope scope(VG_MATRIX_IMAGE_USER_TO_SURFACE, pass_);
    const VGint format = vgGetParameteri(image, VG_IMAGE_FORMAT_QUERY);
    const VGint savedMode = vgGeti(VG_IMAGE_MODE);
    const bool stencil = format == VG_A_8 || format == VG_A_1 || format == VG_A_4;
    // Alpha-only images act as a stencil for the current paint, while images with colours of their
    // own are drawn as they are.
    vgSeti(VG_IMAGE_MODE, stencil ? VG_DRAW_IMAGE_STENCIL : VG_DRAW_IMAGE_NORMAL);
    VGfloat saved[9];
    // Needed because the scope restores a matrix just during a pass; outside one, this copy is
    // what undoes the placement.
    vgGetMatrix(saved);
    const float x = static_cast<float>(point.x), y = static_cast<float>(point.y);
    if (transform != nullptr && !transform->identity) {
      const double* t = transform->m;
      // OpenVG matrices are stored by column, so the translation fills the last three entries. The
      // point is added to it after scaling: with a scale of 2, an offset of (3, 4) and the point
      // (10, 20), image position (1, 1) maps to (15, 26).
      const VGfloat m[9] = {static_cast<float>(t[0]),     static_cast<float>(t[1]),     0,
                            static_cast<float>(t[2]),     static_cast<float>(t[3]),     0,
                            static_cast<float>(t[4]) + x, static_cast<float>(t[5]) + y, 1};
      vgMultMatrix(m);
    } else {
      vgTranslate(x, y);
    }
    vgDrawImage(image);
    vgLoadMatrix(saved);
    r = slVgMapError(vgGetError());
    vgSeti(VG_IMAGE_MODE, savedMode);
  }
  vgDestroyImage(image);
  return r;
}

SlVgContext* slCreateVgContext(SlResult* error, SlEngineRaster* engine, EGLDisplay display,
                               EGLContext context, EGLSurface surface, const SlBitmap* record) {
  SlVgContext* c = new SlVgContext(engine, display, context, surface, record);
  *error = c == nullptr ? kSlErrNoMemory : kSlOk;
  return c;
}

// ---- device context ----

SlVgDeviceContext* SlVgDeviceContext::create(SlResult* error, SlEngineRaster* engine) {
  const SlVgEgl& egl = slVgEgl();
  egl.bindAPI(EGL_OPENVG_API);
  const EGLDisplay display = deviceDisplay();
  static const EGLint kAttributes[] = {EGL_RED_SIZE,     8,
                                       EGL_GREEN_SIZE,   8,
                                       EGL_BLUE_SIZE,    8,
                                       EGL_ALPHA_SIZE,   8,
                                       EGL_SURFACE_TYPE, EGL_PIXMAP_BIT,
                                       EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // eglChooseConfig can succeed with no match, so the count has to be tested as well as the
  // result.
  if (!egl.chooseConfig(display, kAttributes, &config, 1, &found) || found < 1) {
    *error = kSlErrNoEglConfig;
    return nullptr;
  }
  const EGLContext context = egl.createContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    *error = kSlErrVgFailed;
    return nullptr;
  }
  // The context starts without a surface; the configuration is kept so that sync can create one
  // when a target is set.
  SlVgDeviceContext* c = new SlVgDeviceContext(engine, display, context, config);
  if (c == nullptr) {
    egl.destroyContext(display, context);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return c;
}

// The order matters: VG objects go while their context still exists, then the context is unbound,
// since EGL puts off destroying a context or surface that is current, and then the surface and
// context are destroyed.
SlVgDeviceContext::~SlVgDeviceContext() {
  releaseVgObjects();
  const SlVgEgl& egl = slVgEgl();
  if (egl.getCurrentContext() == context_)
    egl.makeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) egl.destroySurface(display_, surface_);
  egl.destroyContext(display_, context_);
}

// Moves the context to a new bitmap. An EGL pixmap surface is tied to its pixmap for life, so a
// change of pixels, size or stride needs a new surface.
void SlVgDeviceContext::replaceSurface(const SlBitmap& target) {
  const SlVgEgl& egl = slVgEgl();
  if (surface_ != EGL_NO_SURFACE) {
    egl.makeCurrent(display_, surface_, surface_, context_);
    // Waits until pending drawing has reached the old bitmap, which the caller may read or free
    // once the target has changed.
    vgFinish();
    egl.makeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    egl.destroySurface(display_, surface_);
    surface_ = EGL_NO_SURFACE;
  }
  // The record holds 16-bit sizes: a larger target gets no surface (nothing is drawn).
  if (target.width > 0xFFFF || target.height > 0xFFFF) return;
  // Filled in only after the old surface is gone. The record is a member, not a local, so it lives
  // as long as the surface made from its address.
  pixmap_ = {kSlVgPixmapXrgb8888, static_cast<uint16_t>(target.width),
             static_cast<uint16_t>(target.height), target.pixels,
             static_cast<uint32_t>(target.stride)};
  surface_ = egl.createPixmapSurface(display_, config_,
                                     reinterpret_cast<EGLNativePixmapType>(&pixmap_), nullptr);
  if (surface_ != EGL_NO_SURFACE) egl.makeCurrent(display_, surface_, surface_, context_);
  clip_.rect = {0, 0, target.width, target.height};
}

// Applies a pending target change, then binds the context. A format other than the 32-bit one goes
// to slFatal before anything is stored.
void SlVgDeviceContext::sync() {
  if ((changed_ & kSlChangedTarget) != 0 && requestedTarget_ != nullptr) {
    const SlBitmap& t = *requestedTarget_;
    if (t.format != kSlFormatColour32) slFatal(kSlErrBadArgument, __FILE__, __LINE__);
    target_ = requestedTarget_;
    // Compared by value with the last bitmap used, so setting an equal description again keeps the
    // surface and avoids the wait in replaceSurface.
    if (t.pixels != record_.pixels || t.width != record_.width || t.height != record_.height ||
        t.stride != record_.stride || t.format != record_.format) {
      record_ = t;
      replaceSurface(t);
    }
  }
  makeOwnCurrent();
  changed_ = 0;
}

// Applies a pending target first. The result points to this context's own copy of the bitmap
// description, not to the caller's structure, and is null until a target with pixels has been
// synced.
SlBitmap* SlVgDeviceContext::targetBitmap() {
  syncIfChanged();
  return record_.pixels != nullptr ? &record_ : nullptr;
}

// ---- pixmap context ----

SlVgPixmapContext* SlVgPixmapContext::create(SlResult* error, SlEngineRaster* engine,
                                             uint32_t format, int32_t width, int32_t height) {
  // Channels a format lacks stay at 0, which asks for no minimum: EGL treats these sizes as lower
  // bounds.
  EGLint red = 0, green = 0, blue = 0, alpha = 0;
  switch (format) {
    case kSlFormatMask1:
      alpha = 1;
      break;
    case kSlFormatMask8:
      alpha = 8;
      break;
    case kSlFormatRgb565:
      red = 5, green = 6, blue = 5;
      break;
    case kSlFormatColour32:
      red = green = blue = alpha = 8;
      break;
    default:
      *error = kSlErrUnsupported;
      return nullptr;
  }
  // The pixmap record holds 16-bit sizes; a width of 65536 would be stored as 0.
  if (width > 0xFFFF || height > 0xFFFF) {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  const SlVgEgl& egl = slVgEgl();
  const EGLDisplay display = deviceDisplay();
  const EGLint attributes[] = {
      EGL_RED_SIZE,   red,   EGL_GREEN_SIZE,   green,          EGL_BLUE_SIZE, blue,
      EGL_ALPHA_SIZE, alpha, EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (display == EGL_NO_DISPLAY || !egl.chooseConfig(display, attributes, &config, 1, &found) ||
      found < 1) {
    *error = kSlErrNoEglConfig;
    return nullptr;
  }
  const EGLContext context = egl.createContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    *error = kSlErrNoEglConfig;
    return nullptr;
  }
  SlResult e = kSlOk;
  SlBitmap* bitmap = slCreateBitmap(&e, format, width, height, 0, nullptr);
  if (bitmap == nullptr || format == kSlFormatMask8 || format == kSlFormatColour32) {
    slDestroyBitmap(bitmap);
    egl.destroyContext(display, context);
    *error = bitmap == nullptr ? (e == kSlOk ? kSlErrNoMemory : e) : kSlErrUnsupported;
    return nullptr;
  }
  SlVgPixmapContext* c = new SlVgPixmapContext(engine, display, context);
  if (c == nullptr) {
    slDestroyBitmap(bitmap);
    egl.destroyContext(display, context);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // From here the context owns the bitmap and the EGL context, so a later failure needs just
  // `delete c`, whose destructor frees both.
  c->bitmap_ = bitmap;
  c->record_ = *bitmap;
  c->pixmap_ = {format == kSlFormatMask1 ? kSlVgPixmapMask1 : kSlVgPixmapRgb565,
                static_cast<uint16_t>(width), static_cast<uint16_t>(height), bitmap->pixels,
                static_cast<uint32_t>(bitmap->stride)};
  c->surface_ = egl.createPixmapSurface(
      display, config, reinterpret_cast<EGLNativePixmapType>(&c->pixmap_), nullptr);
  if (c->surface_ == EGL_NO_SURFACE) {
    delete c;
    *error = kSlErrNoEglConfig;
    return nullptr;
  }
  c->clip_.rect = {0, 0, width, height};
  *error = kSlOk;
  return c;
}

// The bitmap goes last, because the pixmap surface draws into its pixels until it is destroyed.
SlVgPixmapContext::~SlVgPixmapContext() {
  releaseVgObjects();
  const SlVgEgl& egl = slVgEgl();
  if (egl.getCurrentContext() == context_)
    egl.makeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) egl.destroySurface(display_, surface_);
  egl.destroyContext(display_, context_);
  slDestroyBitmap(bitmap_);
}

// ---- current scope ----

SlVgCurrentScope::SlVgCurrentScope(const SlVgContext* vg) {
  const SlVgEgl& egl = slVgEgl();
  const EGLContext current = egl.getCurrentContext();
  if (vg == nullptr || vg->eglContext() == EGL_NO_CONTEXT || current == vg->eglContext()) return;
  context_ = current;
  draw_ = egl.getCurrentSurface(EGL_DRAW);
  read_ = egl.getCurrentSurface(EGL_READ);
  display_ = egl.getCurrentDisplay();
  own_ = vg->eglDisplay();
  egl.makeCurrent(vg->eglDisplay(), vg->eglSurface(), vg->eglSurface(), vg->eglContext());
  restore_ = true;
}

SlVgCurrentScope::~SlVgCurrentScope() {
  if (!restore_) return;
  const SlVgEgl& egl = slVgEgl();
  if (context_ == EGL_NO_CONTEXT) {
    // With nothing bound before, the saved display is EGL_NO_DISPLAY, which eglMakeCurrent cannot
    // use to unbind, so the display bound by the constructor is used.
    egl.makeCurrent(own_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  } else {
    egl.makeCurrent(display_, draw_, read_, context_);
  }
}

// ---- hardware surface ----

namespace {

// Moves red, green and blue down a byte and puts inverted alpha on top. 0x11223380 becomes
// 0x7F112233: 255 - 0x80 = 0x7F.
uint32_t internalColour(uint32_t rgba) { return (rgba >> 8) | ((255 - (rgba & 0xff)) << 24); }

}  // namespace

void SlVgSurface::setDisplay(void* display) {
  display_ = static_cast<EGLDisplay>(display);
  context_ = EGL_NO_CONTEXT;
  surface_ = EGL_NO_SURFACE;
}

// Binds with the display and surface stored at this moment, and setDisplay clears the surface, so
// a caller sets the display, then the surface, then the context.
void SlVgSurface::setContext(void* context) {
  context_ = static_cast<EGLContext>(context);
  makeOwnCurrent();
}

void SlVgSurface::setColor(uint32_t rgba) { SlDrawingContext::setColor(internalColour(rgba)); }

void SlVgSurface::setEffectColor(uint32_t rgba) {
  SlDrawingContext::setEffectColor(internalColour(rgba));
}

SlVgSurface* slCreateVgSurface(SlResult* error, SlEngineRaster* engine, EGLDisplay display,
                               EGLContext context, EGLSurface surface) {
  SlVgSurface* s = new SlVgSurface(engine, display, context, surface, nullptr);
  *error = s == nullptr ? kSlErrNoMemory : kSlOk;
  return s;
}
