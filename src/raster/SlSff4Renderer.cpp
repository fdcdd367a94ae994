// Stroke-face glyph drawing (see SlSff4Renderer.h).
#include "src/raster/SlSff4Renderer.h"

#include <cstring>

#include "src/base/sl_error.h"

namespace {

// Largest mask side we make: the outline is limited to +-32768 pixels, and a mask of that
// size would still overflow its byte count on the device.
constexpr int64_t kMaxMaskBytes = int64_t{1} << 26;

}  // namespace

int32_t SlSff4BitmapGlyph::size() const {
  int32_t charge = kSlSff4GlyphCharge;
  if (bitmap != nullptr) {
    charge +=
        (bitmap->format & kSlBitmapPacked) != 0 ? bitmap->stride : bitmap->stride * bitmap->height;
  }
  if (hints != nullptr) {
    charge += kSlSff4HintPairCharge * hints[0] + kSlSff4HintSingleCharge * hints[1] +
              kSlSff4HintTableCharge;
  }
  return charge;
}

SlPointPath* SlSff4RasterRenderer::strokePath(SlResult* error, const SlSff4Glyph& glyph) {
  path_.clear();
  const SlGlyphOutline& o = glyph.outline;
  for (int32_t c = 0; c < o.contourCount; ++c) {
    const int32_t first = o.contourStart(c), last = o.contourEnds[c];
    for (int32_t i = first; i <= last; ++i) {
      const int32_t tag = (o.tags[i] & kSlOutlineOnCurve) != 0 ? kSlTagOn : kSlTagConic;
      // y upwards in the fitting frame, downwards in masks.
      SlResult rc = i == first ? path_.startContour(o.points[i].x, -o.points[i].y, tag)
                               : path_.appendRawPoint(o.points[i].x, -o.points[i].y, tag);
      if (rc != kSlOk) {
        *error = rc;
        return nullptr;
      }
    }
  }
  SlMatrix pen;
  pen.setIdentity();
  pen.scale(glyph.penWidth << 16, glyph.penHeight << 16);
  return slStrokeToNewPath(error, raster_, path_, pen, true, false);
}

SlBitmap* SlSff4RasterRenderer::strokeMask(SlResult* error, const SlSff4Glyph& glyph,
                                           uint32_t format, SlPoint* origin) {
  SlPointPath* stroke = strokePath(error, glyph);
  if (stroke == nullptr) return nullptr;
  const SlRect box = stroke->controlBox(nullptr);
  const int64_t width = int64_t{box.right} - box.left;
  const int64_t height = int64_t{box.bottom} - box.top;
  if (width <= 0 || height <= 0) {
    delete stroke;
    *origin = {0, 0};
    *error = kSlOk;
    return slCreateBitmap(error, format, 0, 0, 0, nullptr);
  }
  if (width * height > kMaxMaskBytes) {
    delete stroke;
    *error = kSlErrBitmapSize;
    return nullptr;
  }
  SlBitmap* mask = slCreateBitmap(error, format, static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), 0, nullptr);
  if (mask == nullptr) {
    delete stroke;
    return nullptr;
  }
  const SlPoint offset = {-box.left * 64, -box.top * 64};
  *error = raster_->renderPath(*stroke, mask, &offset);
  delete stroke;
  if (*error != kSlOk) {
    slDestroyBitmap(mask);
    return nullptr;
  }
  *origin = {box.left, box.top};
  return mask;
}

SlGlyphImage* SlSff4RasterRenderer::render(SlResult* error, SlSff4Face* face,
                                           const SlSff4Glyph& glyph) {
  // 4-bit masks are not made by the rasterisers: mode 4 draws the 8-bit mask.
  const uint32_t format = glyph.renderMode == 2 || glyph.renderMode == 4 ? 7 : 0;
  SlPoint origin;
  SlBitmap* mask = strokeMask(error, glyph, format, &origin);
  if (mask == nullptr) return nullptr;
  if ((glyph.widenX > 0 || glyph.widenY > 0) && mask->width > 0) {
    *error = slEmboldenBitmap(mask, glyph.widenX, glyph.widenY);
    if (*error != kSlOk) {
      slDestroyBitmap(mask);
      return nullptr;
    }
  }
  const int32_t baselineRow = (-glyph.baseline + 32) >> 6;
  SlGlyphMetrics metrics;
  metrics.width = mask->width;
  metrics.height = mask->height;
  metrics.left = slSff4PlaceInCell(glyph.cell, origin.x, mask->width);
  metrics.top = origin.y - baselineRow;
  metrics.advance = static_cast<SlFixed>((int64_t{glyph.cell.advance} * glyph.advanceUnit));
  SlSff4BitmapGlyph* image =
      new SlSff4BitmapGlyph(error, face, metrics, nullptr, face->description().style, mask);
  if (image == nullptr) {
    slDestroyBitmap(mask);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  if (*error == kSlOk && glyph.hints != nullptr && glyph.hintWords > 0) {
    image->hints = static_cast<uint16_t*>(slMalloc(sizeof(uint16_t) * glyph.hintWords));
    if (image->hints == nullptr) {
      *error = kSlErrNoMemory;
    } else {
      std::memcpy(image->hints, glyph.hints, sizeof(uint16_t) * glyph.hintWords);
      image->hintWords = glyph.hintWords;
    }
  }
  if (*error != kSlOk) {
    delete image;
    return nullptr;
  }
  image->code = glyph.code;
  return image;
}

namespace {

class SlSff4RasterProvider : public SlFontProvider {
 public:
  SlSff4RasterProvider(SlEngineRaster* raster, SlFontProvider* inner)
      : renderer_(raster), inner_(inner) {}
  ~SlSff4RasterProvider() override { delete inner_; }
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override {
    SlFontFile* file = inner_->openFont(error, engine, stream);
    if (file != nullptr) {
      for (int32_t i = 0; i < file->faceCount(); ++i) {
        static_cast<SlSff4Face*>(file->face(i))->setRenderer(&renderer_);
      }
    }
    return file;
  }

 private:
  SlSff4RasterRenderer renderer_;
  SlFontProvider* inner_;
};

}  // namespace

SlFontProvider* slCreateSff4RasterProvider(SlResult* error, SlEngineRaster* raster) {
  SlFontProvider* inner = slCreateSff4Provider(error, nullptr);
  if (inner == nullptr) return nullptr;
  SlSff4RasterProvider* provider = new SlSff4RasterProvider(raster, inner);
  if (provider == nullptr) {
    delete inner;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return provider;
}
