// Stroke-face glyph drawing (see SlSff4Renderer.h).
#include "src/raster/SlSff4Renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstring>

#include "src/base/sl_error.h"

namespace {

// Largest mask side we make: the outline is limited to +-32768 pixels, and a mask of that
// size would still overflow its byte count on the device.
constexpr int64_t kMaxMaskBytes = int64_t{1} << 26;

// Capacity for at least `n` elements (the count is left alone).
SlResult makeRoom(SlArray* array, int64_t n) {
  // The size is checked in 64 bits before it is narrowed. reserve() is given the shortfall, not
  // the total: capacity 100 and n 130 ask it for 30.
  if (n > INT32_MAX) return kSlErrNoMemory;
  if (array->capacity() >= n) return kSlOk;
  return array->reserve(static_cast<int32_t>(n) - array->capacity());
}

// From 26.6 units to whole pixels. The shift rounds towards minus infinity, so -1 gives -1 and 63
// gives 0; a division would pull negative coordinates towards zero and cut the mask's left or top
// edge.
int32_t floorPixel(int64_t v) { return static_cast<int32_t>(v >> 6); }
// Adding 63 first rounds up: 1 gives 1, 64 gives 1 and -63 gives 0.
int32_t ceilPixel(int64_t v) { return static_cast<int32_t>((v + 63) >> 6); }

}  // namespace

SlSff4RasterRenderer::~SlSff4RasterRenderer() {
  // The stroker was allocated from the engine raster's FreeType library, so that library must
  // still be alive when the renderer goes.
  if (stroker_ != nullptr) FT_Stroker_Done(stroker_);
}

// FreeType's stroker, for the lines the library's round pen leaves to it.
bool SlSff4RasterRenderer::strokeWithFreeType(SlResult* error, const SlGlyphOutline& o,
                                              int32_t radius, SlPoint shift, FT_Outline* stroked) {
  // Made at the first line that needs it, then kept for later glyphs.
  if (stroker_ == nullptr) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(reinterpret_cast<FT_Library>(raster_->freetype()), &stroker) != 0) {
      *error = kSlErrBadArgument;
      return false;
    }
    stroker_ = stroker;
  }
  // The radius starts at -1, which no pen of zero or more pixels has, so a new stroker gets its
  // settings before its first use.
  if (radius != strokerRadius_) {
    FT_Stroker_Set(stroker_, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
    strokerRadius_ = radius;
  }
  if (makeRoom(&linePoints_, o.pointCount) != kSlOk || makeRoom(&lineTags_, o.pointCount) ||
      makeRoom(&lineEnds_, o.contourCount)) {
    *error = kSlErrNoMemory;
    return false;
  }
  SlPoint* lp = linePoints_.items();
  // The shift is applied before stroking, so the exported stroke is already in the mask's frame. A
  // point off the curve is a quadratic control point; the centre lines carry no cubic ones.
  for (int32_t i = 0; i < o.pointCount; ++i) {
    lp[i] = {o.points[i].x + shift.x, o.points[i].y + shift.y};
    lineTags_[i] = (o.tags[i] & kSlOutlineOnCurve) != 0 ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC;
  }
  for (int32_t c = 0; c < o.contourCount; ++c) {
    // The ends fit 16 bits because strokeRound turns away outlines of more than 32767 points or
    // contours before it calls this.
    lineEnds_[c] = static_cast<int16_t>(o.contourEnds[c]);
  }
  // FT_Vector holds longs: copy through it on hosts where long is wider than 32 bits.
  static_assert(sizeof(SlPoint) == 2 * sizeof(int32_t), "point layout");
  FT_Outline line = {};
  // Where long has 32 bits the two point types have the same layout and the points are passed as
  // they are. With 64-bit longs each point is widened into two longs of widePoints_.
  if (sizeof(FT_Vector) == sizeof(SlPoint)) {
    line.points = reinterpret_cast<FT_Vector*>(lp);
  } else {
    if (makeRoom(&widePoints_, int64_t{2} * o.pointCount) != kSlOk) {
      *error = kSlErrNoMemory;
      return false;
    }
    FT_Vector* v = reinterpret_cast<FT_Vector*>(widePoints_.items());
    for (int32_t i = 0; i < o.pointCount; ++i) v[i] = {lp[i].x, lp[i].y};
    line.points = v;
  }
  line.n_points = static_cast<short>(o.pointCount);
  line.n_contours = static_cast<short>(o.contourCount);
  line.tags = lineTags_.items();
  line.contours = reinterpret_cast<short*>(lineEnds_.items());
  // The last argument keeps the contours open, so each line gets a round cap at both ends instead
  // of being joined back to its start. The call also rewinds the stroker, so nothing of the
  // previous glyph remains in it.
  if (FT_Stroker_ParseOutline(stroker_, &line, 1) != 0) {
    *error = kSlErrNoMemory;
    return false;
  }
  FT_UInt points = 0, contours = 0;
  // The contour ends are stored in 16 bits and the counts may be too, so a larger stroke cannot be
  // described by an FT_Outline.
  if (FT_Stroker_GetCounts(stroker_, &points, &contours) != 0 || points > 32767 ||
      contours > 32767) {
    *error = kSlErrNoMemory;
    return false;
  }
  static_assert(sizeof(FT_Vector) == 2 * sizeof(FT_Pos) && sizeof(FT_Pos) == sizeof(long),
                "vector layout");
  if (makeRoom(&strokePoints_, int64_t{2} * points) != kSlOk ||
      makeRoom(&strokeTags_, points) != kSlOk || makeRoom(&strokeEnds_, contours) != kSlOk) {
    *error = kSlErrNoMemory;
    return false;
  }
  *stroked = {};
  // The export appends after the points already counted in the outline, so the counts must be zero
  // here. The outline borrows this renderer's arrays: it holds only until the next stroke.
  stroked->points = reinterpret_cast<FT_Vector*>(strokePoints_.items());
  stroked->tags = strokeTags_.items();
  stroked->contours = reinterpret_cast<short*>(strokeEnds_.items());
  FT_Stroker_Export(stroker_, stroked);
  return true;
}

SlBitmap* SlSff4RasterRenderer::strokeRound(SlResult* error, const SlSff4Glyph& glyph,
                                            uint32_t format, SlPoint* origin) {
  const SlGlyphOutline& o = glyph.outline;
  *origin = {0, 0};
  // A glyph without lines is no error: it gets an empty mask, so that render() can still return an
  // image with its advance.
  if (o.pointCount == 0 || o.contourCount == 0)
    return slCreateBitmap(error, format, 0, 0, 0, nullptr);
  if (o.pointCount > 32767 || o.contourCount > 32767) {
    *error = kSlErrFontSection;
    return nullptr;
  }
  // Half the pen in 26.6 units: a pen of 3 pixels is 192 units wide and has radius 96.
  const int32_t radius = glyph.penWidth * 32;
  // The round pen stays within `radius` of the curves, which stay within their control points:
  // the mask's box follows from the points alone.
  int64_t xMin = o.points[0].x, xMax = xMin, yMin = o.points[0].y, yMax = yMin;
  for (int32_t i = 1; i < o.pointCount; ++i) {
    const SlPoint& p = o.points[i];
    xMin = p.x < xMin ? p.x : xMin;
    xMax = p.x > xMax ? p.x : xMax;
    yMin = p.y < yMin ? p.y : yMin;
    yMax = p.y > yMax ? p.y : yMax;
  }
  // Negating y turns the upward frame into mask rows, so yMax gives the top. With x from 100 to
  // 300, y from 0 to 640 and radius 32, left is 1, right 6, top -11 and bottom 1: a mask of 5 by
  // 12 pixels.
  const int32_t left = floorPixel(xMin - radius), right = ceilPixel(xMax + radius);
  const int32_t top = floorPixel(-yMax - radius), bottom = ceilPixel(-yMin + radius);
  const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
  // The product is taken in 64 bits, so a huge outline is refused here instead of wrapping round
  // to a small size.
  if (width <= 0 || height <= 0 || width * height > kMaxMaskBytes) {
    *error = kSlErrBitmapSize;
    return nullptr;
  }
  // Into the mask's frame: x from its left edge, y upwards from its bottom edge (FreeType's).
  const SlPoint shift = {-left * 64, bottom * 64};
  FT_Outline stroked = {};
  // Running out of memory ends the glyph; any other refusal sends the same line, with the same
  // radius and shift, to FreeType's stroker.
  const SlResult stroking = pen_.stroke(o, radius, shift);
  if (stroking == kSlOk) {
    // Only the outline's record is copied: its points stay where the pen keeps them, so the pen
    // must not stroke again before the mask is drawn.
    stroked = *pen_.outline();
  } else if (stroking == kSlErrNoMemory) {
    *error = stroking;
    return nullptr;
  } else if (!strokeWithFreeType(error, o, radius, shift, &stroked)) {
    return nullptr;
  }
  // Created after the stroking, so that the failures above have no mask to free.
  SlBitmap* mask = slCreateBitmap(error, format, static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), 0, nullptr);
  if (mask == nullptr) return nullptr;
  *origin = {left, top};
  if (format == kSlFormatMask8) {
    // The 8-bit mask straight from FreeType's smooth renderer, which draws what its stroker
    // made; a library without that renderer takes the library's rasteriser below.
    FT_Bitmap target = {};
    target.rows = static_cast<unsigned>(height);
    target.width = static_cast<unsigned>(width);
    // A positive pitch means that the buffer begins with the top row, which matches an outline
    // whose y grows upwards from the bottom edge.
    target.pitch = mask->stride;
    target.buffer = mask->pixels;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params = {};
    params.target = &target;
    params.source = &stroked;
    params.flags = FT_RASTER_FLAG_AA;
    if (FT_Outline_Render(reinterpret_cast<FT_Library>(raster_->freetype()), &stroked, &params) ==
        0) {
      *error = kSlOk;
      return mask;
    }
    // The failed attempt may have left coverage behind, and the rasteriser below must begin with
    // an empty mask.
    std::memset(mask->pixels, 0, static_cast<size_t>(slBitmapDataSize(*mask)));
  }
  // The library's y-down path in the mask's frame.
  stroke_.clear();
  int32_t start = 0;
  for (int32_t c = 0; c < stroked.n_contours; ++c) {
    // Contour ends are inclusive indexes, hence the + 1.
    const int32_t end = stroked.contours[c] + 1;
    for (int32_t i = start; i < end; ++i) {
      const char t = FT_CURVE_TAG(stroked.tags[i]);
      const int32_t tag =
          t == FT_CURVE_TAG_ON ? kSlTagOn : (t == FT_CURVE_TAG_CONIC ? kSlTagConic : kSlTagCubic);
      const int32_t x = static_cast<int32_t>(stroked.points[i].x);
      // Flips y inside the mask: with 12 rows, the bottom edge at 0 becomes 768 and the top edge
      // at 768 becomes 0.
      const int32_t y = static_cast<int32_t>(height * 64 - stroked.points[i].y);
      const SlResult rc =
          i == start ? stroke_.startContour(x, y, tag) : stroke_.appendRawPoint(x, y, tag);
      if (rc != kSlOk) {
        slDestroyBitmap(mask);
        *error = rc;
        return nullptr;
      }
    }
    start = end;
  }
  *error = raster_->renderPath(stroke_, mask, nullptr);
  if (*error != kSlOk) {
    slDestroyBitmap(mask);
    return nullptr;
  }
  return mask;
}

int32_t SlSff4BitmapGlyph::size() const {
  int32_t charge = kSlSff4GlyphCharge;
  if (bitmap != nullptr) {
    // For a packed bitmap the stride is taken as the size of all its data, otherwise as the bytes
    // of one row.
    charge +=
        (bitmap->format & kSlBitmapPacked) != 0 ? bitmap->stride : bitmap->stride * bitmap->height;
  }
  if (hints != nullptr) {
    // The table opens with its counts of pairs and singles, so it must hold at least two words.
    // Three pairs and two singles add 18 + 8 + 4 = 30.
    charge += kSlSff4HintPairCharge * hints[0] + kSlSff4HintSingleCharge * hints[1] +
              kSlSff4HintTableCharge;
  }
  return charge;
}

SlPointPath* SlSff4RasterRenderer::strokePath(SlResult* error, const SlSff4Glyph& glyph) {
  // path_ is reused between glyphs and holds the centre lines only; the stroke comes back as a new
  // path that the caller must delete.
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
  // The engine's unit pen has radius 32, one pixel across in 26.6, so the 16.16 scale is the pen's
  // size in pixels: a width of 3 gives radius 96.
  pen.scale(glyph.penWidth << 16, glyph.penHeight << 16);
  // The points are already 26.6 (true) and the lines open (false). A contour of three or more
  // points whose last point repeats the first, tag included, is still stroked as closed.
  return slStrokeToNewPath(error, raster_, path_, pen, true, false);
}

SlBitmap* SlSff4RasterRenderer::strokeMask(SlResult* error, const SlSff4Glyph& glyph,
                                           uint32_t format, SlPoint* origin) {
  // Equal sides mean a round pen. strokeRound hands the FreeType library to the smooth renderer,
  // so it is taken only when there is one.
  if (glyph.penWidth == glyph.penHeight && raster_->freetype() != nullptr) {
    return strokeRound(error, glyph, format, origin);
  }
  SlPointPath* stroke = strokePath(error, glyph);
  if (stroke == nullptr) return nullptr;
  const SlRect box = stroke->controlBox(nullptr);
  const int64_t width = int64_t{box.right} - box.left;
  const int64_t height = int64_t{box.bottom} - box.top;
  // An empty stroke gives an empty mask at the origin, as in strokeRound. The error is set before
  // the bitmap is created, so that a failure there is not overwritten.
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
  // Moves the box's corner to the mask's first pixel, in 26.6 units: a left edge of -3 pixels
  // gives an offset of 192.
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
  if ((face->description().instance.renderFlags & kSlSff4OutlineStyle) != 0) {
    return renderOutline(error, face, glyph);
  }
  const uint32_t format = glyph.renderMode == 2 || glyph.renderMode == 4 ? 7 : 0;
  SlPoint origin;
  SlBitmap* mask = strokeMask(error, glyph, format, &origin);
  if (mask == nullptr) return nullptr;
  // From here on a single mask is owned at a time, and each failure must destroy it before
  // returning.
  if (glyph.renderMode == 4) {
    // Mode 4 keeps 16 levels: the 8-bit mask requantised.
    SlBitmap* grey4 = slCreateBitmap(error, kSlFormatMask4, mask->width, mask->height, 0, nullptr);
    if (grey4 == nullptr) {
      slDestroyBitmap(mask);
      return nullptr;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
      const uint8_t* row = mask->pixels + static_cast<size_t>(y) * mask->stride;
      for (int32_t x = 0; x < mask->width; ++x) {
        // Rounds to the nearest of the levels 0 to 15: 8 gives 0, 9 gives 1, 128 gives 8 and 255
        // gives 15.
        slPutPixel(grey4, {x, y}, (row[x] * 15u + 127u) / 255u, kSlPutReplace);
      }
    }
    slDestroyBitmap(mask);
    mask = grey4;
  }
  // Widening comes before the metrics are filled in, because they must describe the bitmap as it
  // is after this step.
  if ((glyph.widenX > 0 || glyph.widenY > 0) && mask->width > 0) {
    *error = slEmboldenBitmap(mask, glyph.widenX, glyph.widenY);
    if (*error != kSlOk) {
      slDestroyBitmap(mask);
      return nullptr;
    }
  }
  // The baseline is measured upwards from the em's top, so it is negated and rounded to the
  // nearest row: -640 gives row 10. A mask whose top is at row 2 then gets metrics.top = -8, eight
  // rows above the baseline.
  const int32_t baselineRow = (-glyph.baseline + 32) >> 6;
  SlGlyphMetrics metrics;
  metrics.width = mask->width;
  metrics.height = mask->height;
  metrics.left = slSff4PlaceInCell(glyph.cell, origin.x, mask->width);
  metrics.top = origin.y - baselineRow;
  metrics.advance = static_cast<SlFixed>((int64_t{glyph.cell.advance} * glyph.advanceUnit));
  SlSff4BitmapGlyph* image =
      new SlSff4BitmapGlyph(error, face, metrics, nullptr, face->description().style, mask);
  // Without an image the mask is still ours to destroy; once the image exists it owns the mask,
  // and deleting the image is the whole clean-up.
  if (image == nullptr) {
    slDestroyBitmap(mask);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The image outlives this call, so it takes its own copy of the table. If the copy cannot be
  // made the whole glyph fails, rather than being returned without its hints.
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

SlGlyphImage* SlSff4RasterRenderer::renderOutline(SlResult* error, SlSff4Face* face,
                                                  const SlSff4Glyph& glyph) {
  SlPointPath* stroke = strokePath(error, glyph);
  if (stroke == nullptr) return nullptr;
  // y-down relative to the pen on the baseline, moved like a mask into the cell.
  stroke->translate(0, glyph.baseline);
  const SlRect box = stroke->controlBox(nullptr);
  // A stroke without area keeps its image and advance but gets size 0, and is not placed in the
  // cell.
  const int32_t width = box.right > box.left ? box.right - box.left : 0;
  const int32_t height = box.bottom > box.top ? box.bottom - box.top : 0;
  const int32_t left = width > 0 ? slSff4PlaceInCell(glyph.cell, box.left, width) : 0;
  // The move is a whole number of pixels, so the outline keeps its position within a pixel: from
  // box.left 1 to left 3 adds 128.
  if (width > 0) stroke->translate((left - box.left) * 64, 0);
  SlGlyphMetrics metrics;
  metrics.left = left;
  metrics.top = box.top;
  metrics.width = width;
  metrics.height = height;
  metrics.advance = static_cast<SlFixed>(int64_t{glyph.cell.advance} * glyph.advanceUnit);
  SlOutlineGlyph* image =
      new SlOutlineGlyph(error, face, metrics, nullptr, face->description().style, stroke);
  if (image == nullptr) {
    delete stroke;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The image owns the stroke by now, so only the image is deleted.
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
  // The inner provider goes first; the renderer, a member, is destroyed after this body.
  ~SlSff4RasterProvider() override { delete inner_; }
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override {
    SlFontFile* file = inner_->openFont(error, engine, stream);
    if (file != nullptr) {
      for (int32_t i = 0; i < file->faceCount(); ++i) {
        // The cast relies on the inner provider being the sff4 one, whose faces are SlSff4Face.
        // They are given the address of this provider's own renderer, so the provider must stay
        // alive as long as they draw.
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
  // When this fails, the error it reported is passed on unchanged.
  SlFontProvider* inner = slCreateSff4Provider(error, nullptr);
  if (inner == nullptr) return nullptr;
  SlSff4RasterProvider* provider = new SlSff4RasterProvider(raster, inner);
  if (provider == nullptr) {
    // The inner provider has no owner until the new provider takes it, so it is freed here.
    delete inner;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return provider;
}
