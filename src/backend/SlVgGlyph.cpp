// VG path glyphs and VG font registration (SlVgGlyph.h).
#include "src/backend/SlVgGlyph.h"

namespace {

class Sink : public SlOutlineSink {
 public:
  explicit Sink(VGPath path) : path_(path) {}
  SlResult moveTo(const SlPoint& to) override { return append(VG_MOVE_TO_ABS, &to, 1); }
  SlResult lineTo(const SlPoint& to) override { return append(VG_LINE_TO_ABS, &to, 1); }
  SlResult conicTo(const SlPoint& c, const SlPoint& to) override {
    const SlPoint p[2] = {c, to};
    return append(VG_QUAD_TO_ABS, p, 2);
  }
  SlResult cubicTo(const SlPoint& c1, const SlPoint& c2, const SlPoint& to) override {
    const SlPoint p[3] = {c1, c2, to};
    return append(VG_CUBIC_TO_ABS, p, 3);
  }

 private:
  SlResult append(VGPathCommand command, const SlPoint* points, int32_t count) {
    VGfloat coords[6];
    for (int32_t i = 0; i < count; ++i) {
      coords[2 * i] = static_cast<float>(points[i].x) / 64.0f;
      coords[2 * i + 1] = static_cast<float>(points[i].y) / 64.0f;
    }
    const VGubyte segment = static_cast<VGubyte>(command);
    vgAppendPathData(path_, 1, &segment, coords);
    return kSlOk;
  }
  VGPath path_;
};

}  // namespace

VGPath slCreateVgGlyphPath(SlResult* error, const SlPath& outline) {
  VGPath path = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0,
                             VG_PATH_CAPABILITY_APPEND_TO);
  if (path == VG_INVALID_HANDLE) {
    vgGetError();
    *error = kSlErrVgFailed;
    return VG_INVALID_HANDLE;
  }
  Sink sink(path);
  SlResult r = outline.decompose(&sink, false, nullptr);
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
  const VGfloat escapement[2] = {static_cast<float>(image->metrics.advance) / 65536.0f, 0.0f};
  if (auto* p = dynamic_cast<SlVgPathGlyph*>(image)) {
    const VGfloat origin[2] = {0, 0};
    vgSetGlyphToPath(font, index, p->path, VG_TRUE, origin, escapement);
  } else if (auto* o = dynamic_cast<SlOutlineGlyph*>(image)) {
    if (o->outline == nullptr) return font;
    const VGPath path = slCreateVgGlyphPath(error, *o->outline);
    if (path == VG_INVALID_HANDLE) return font;
    const VGfloat origin[2] = {0, 0};
    vgSetGlyphToPath(font, index, path, VG_TRUE, origin, escapement);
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
