// VG path glyphs and VG font registration (SlVgGlyph.h).
#include "src/backend/SlVgGlyph.h"

#include "src/backend/SlVgPathSink.h"

// Opens no SlVgCurrentScope itself: the glyph constructor and slAddToVgFont do that before
// calling. The caller owns a returned path, and on failure nothing is left to destroy.
VGPath slCreateVgGlyphPath(SlResult* error, const SlPath& outline) {
  VGPath path = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0,
                             VG_PATH_CAPABILITY_APPEND_TO);
  if (path == VG_INVALID_HANDLE) {
    // VG holds an error until it is read, so it is taken out here; otherwise a later check would
    // report it as its own.
    vgGetError();
    *error = kSlErrVgFailed;
    return VG_INVALID_HANDLE;
  }
  // Six fraction bits give a scale of 1/64, so a coordinate of 96 becomes 1.5.
  SlVgPathSink sink(path, 6);  // 26.6 outlines
  SlResult r = outline.decompose(&sink, false, nullptr);
  // The sink answers kSlOk for each segment whatever VG made of it, so a failed append shows up
  // only in this check.
  if (r == kSlOk && vgGetError() != VG_NO_ERROR) r = kSlErrVgFailed;
  if (r != kSlOk) {
    vgDestroyPath(path);
    *error = r;
    return VG_INVALID_HANDLE;
  }
  *error = kSlOk;
  return path;
}

SlVgPathGlyph::SlVgPathGlyph(SlResult* error, SlVgContext* vg_, SlFontFace* face,
                             const SlGlyphMetrics& metrics, uint32_t style, const SlPath& outline)
    : SlGlyphImage(error, face, metrics, nullptr, style), vg(vg_) {
  SlVgCurrentScope scope(vg);
  path = slCreateVgGlyphPath(error, outline);
}

SlVgPathGlyph::~SlVgPathGlyph() {
  if (path == VG_INVALID_HANDLE) return;
  SlVgCurrentScope scope(vg);
  vgDestroyPath(path);
}

SlResult SlVgPathGlyph::draw(SlDrawingContext* context, int32_t x, int32_t y) {
  // This test guards the cast below, which is valid only for a VG context.
  if (context->backend() != 4) return kSlErrUnsupported;
  if (path == VG_INVALID_HANDLE) return kSlOk;
  return static_cast<SlVgContext*>(context)->drawVgPath(path, static_cast<float>(x),
                                                        static_cast<float>(y), true, false, true);
}

VGFont slAddToVgFont(SlResult* error, SlVgContext* vg, VGFont font, SlGlyphImage* image) {
  SlVgCurrentScope scope(vg);
  *error = kSlOk;
  if (font == VG_INVALID_HANDLE) {
    font = vgCreateFont(0);
    if (font == VG_INVALID_HANDLE) {
      vgGetError();
      *error = kSlErrVgFailed;
      return VG_INVALID_HANDLE;
    }
  }
  const VGuint index = static_cast<VGuint>(image->code);
  // The advance has 16 fraction bits: 655360 becomes 10.0.
  const VGfloat escapement[2] = {static_cast<float>(image->metrics.advance) / 65536.0f, 0.0f};
  if (auto* p = dynamic_cast<SlVgPathGlyph*>(image)) {
    const VGfloat origin[2] = {0, 0};
    vgSetGlyphToPath(font, index, p->path, VG_TRUE, origin, escapement);
  } else if (auto* o = dynamic_cast<SlOutlineGlyph*>(image)) {
    if (o->outline == nullptr) return font;
    const VGPath path = slCreateVgGlyphPath(error, *o->outline);
    // The font is returned even when the glyph fails, so that one created above is not lost to the
    // caller.
    if (path == VG_INVALID_HANDLE) return font;
    const VGfloat origin[2] = {0, 0};
    vgSetGlyphToPath(font, index, path, VG_TRUE, origin, escapement);
    // The font keeps its own reference to the path, so the handle can go at once; the image below
    // is handled alike.
    vgDestroyPath(path);
  } else if (const SlBitmap* b = image->pixels()) {
    VGImage vgImage;
    *error = vg->createImage(*b, &vgImage);
    if (*error != kSlOk) return font;
    const VGfloat origin[2] = {-static_cast<float>(image->metrics.left),
                               -static_cast<float>(image->metrics.top)};
    vgSetGlyphToImage(font, index, vgImage, origin, escapement);
    vgDestroyImage(vgImage);
  } else {
    return font;
  }
  if (vgGetError() != VG_NO_ERROR) *error = kSlErrVgFailed;
  return font;
}
