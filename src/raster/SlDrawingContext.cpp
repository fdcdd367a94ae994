// Drawing contexts: the state and its changed bits, the operations expressed through others
// (rectangles as paths, strokes with the engine's pen, thin-pen hairlines, styled lines), and the
// software context over an SlBitmap.
//
// Temporary masks are sized by the path's bounds cut to the clip (and the target), computed in
// 64 bits, so that a path far larger than the target costs no more than the target.
#include "src/raster/SlDrawingContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/base/SlAllocator.h"
#include "src/raster/SlColour.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"
#include "src/raster/SlSpanSink.h"

namespace {

// Rounds 16.16 to the nearest whole pixel with halves going up, so 0x18000 (1.5) gives 2 and
// -0x8000 gives 0. The sum is taken in 64 bits because adding the half could overflow near the top
// of the range.
int32_t toPixels(SlFixed v) {
  return static_cast<int32_t>((static_cast<int64_t>(v) + 0x8000) >> 16);
}

SlRect intersect(const SlRect& a, const SlRect& b) {
  SlRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Disjoint rectangles collapse to zero size at the computed corner, so a result never has a
  // negative width or height.
  if (r.left >= r.right || r.top >= r.bottom) r = {r.left, r.top, r.left, r.top};
  return r;
}

bool empty(const SlRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Whether the clip `c` leaves out part of the box [left, right) x [top, bottom) (64 bits: a
// box at the coordinate range's end does not wrap).
bool cuts(const SlRect& c, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // An empty box has no pixels to lose, so it never counts as cut, even when it lies outside the
  // clip.
  if (left >= right || top >= bottom) return false;
  return left < c.left || top < c.top || right > c.right || bottom > c.bottom;
}
bool cuts(const SlRect& c, const SlRect& r) { return cuts(c, r.left, r.top, r.right, r.bottom); }

// Stores the native word `value` (`bytes` wide) in every pixel of `r`: the first row by doubling
// copies, the others as copies of it.
void fillWords(SlBitmap* t, const SlRect& r, uint32_t value, int32_t bytes) {
  // `r` must be non-empty and inside the bitmap: nothing here checks it, and the first pixel is
  // written unconditionally.
  size_t rowBytes = static_cast<size_t>(r.right - r.left) * bytes;
  int32_t rows = r.bottom - r.top;
  // Whole rows without padding are one run.
  if (rowBytes == static_cast<size_t>(t->stride)) {
    // A row as long as the stride means `r` spans the full width, so the rows follow each other
    // without gaps and the doubling can run through all of them.
    rowBytes *= static_cast<size_t>(rows);
    rows = 1;
  }
  uint8_t* first =
      t->pixels + static_cast<size_t>(r.top) * t->stride + static_cast<size_t>(r.left) * bytes;
  std::memcpy(first, &value, bytes);
  // Each pass copies at most what is already filled, so source and destination never overlap. Five
  // 4-byte pixels grow as 4, 8, 16 and then 20 bytes.
  for (size_t done = bytes; done < rowBytes;) {
    const size_t n = std::min(done, rowBytes - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int32_t y = 1; y < rows; ++y)
    std::memcpy(first + static_cast<size_t>(y) * t->stride, first, rowBytes);
}

// Spans into an 8-bit or 4-bit mask, keeping the larger coverage of each pixel.
class MaximumSink : public SlSpanSink {
 public:
  explicit MaximumSink(SlBitmap* target) : target_(target) {}
  void renderSpans(int32_t row, int32_t count, const SlSpan* spans) override {
    uint8_t* line = target_->pixels + static_cast<size_t>(row) * target_->stride;
    for (int32_t i = 0; i < count; ++i) {
      // Spans are cut to the target's width on both sides, but `row` is used as given and must
      // already lie inside the target.
      const int32_t end = std::min<int32_t>(spans[i].x + spans[i].length, target_->width);
      for (int32_t x = std::max<int32_t>(spans[i].x, 0); x < end; ++x) {
        if (target_->format == kSlFormatMask8) {
          if (line[x] < spans[i].coverage) line[x] = spans[i].coverage;
        } else {
          // Scales coverage 0..255 to 0..15: 255 gives 15, and anything below 17 gives 0.
          const uint32_t v = spans[i].coverage / 17u;
          uint8_t& b = line[x >> 1];
          // Two pixels share a byte, with the even x in the high four bits. The write below must
          // keep the neighbour's half.
          const int32_t shift = (x & 1) ? 0 : 4;
          if (((b >> shift) & 15u) < v)
            b = static_cast<uint8_t>((b & ~(15 << shift)) | (v << shift));
        }
      }
    }
  }
  int32_t width() const override { return target_->width; }
  int32_t height() const override { return target_->height; }

 private:
  SlBitmap* target_;
};

}  // namespace

// ---- SlDrawingContext ----

SlDrawingContext::SlDrawingContext(SlEngineRaster* engine) : engine_(engine) { updateThinPen(); }

// Derives thinPen_ from the pen mode, size, transform and box, so it has to run after a change to
// any of them. drawPath reads the result to choose between hairlines and a real stroke.
void SlDrawingContext::updateThinPen() {
  // 0x18000 is 1.5 pixels in 16.16.
  const bool smallPen = penWidth_ <= 0x18000 && penHeight_ <= 0x18000;
  const bool noShear = penTransform_.yx == 0 && penTransform_.xy == 0;
  const int64_t area =
      static_cast<int64_t>(penBox_.right - penBox_.left) * (penBox_.bottom - penBox_.top);
  // Outside mode 1 the pen is never thin. Within it, a pen over 1.5 pixels still qualifies if it
  // is unsheared and its box covers at most 9 pixels, such as 3 by 3.
  thinPen_ = penMode_ == 1 && (smallPen || (noShear && area <= 9));
}

void SlDrawingContext::setColor(uint32_t colour) {
  // The bit is raised only by a real change, so setting the same colour again does not force a
  // sync before the next operation.
  if (colour != colour_) changed_ |= kSlChangedColour;
  colour_ = colour;
}
void SlDrawingContext::setEffectColor(uint32_t colour) {
  if (colour != effectColour_) changed_ |= kSlChangedEffectColour;
  effectColour_ = colour;
}
void SlDrawingContext::setTarget(SlBitmap* bitmap) {
  // Only the pointer is compared: a bitmap whose size or format is altered in place does not raise
  // the bit, and values derived from it in sync() stay as they were.
  if (bitmap != requestedTarget_) changed_ |= kSlChangedTarget;
  requestedTarget_ = bitmap;
}
void SlDrawingContext::setClip(const SlClipRect& clip) {
  // The leading word is stored but not compared, so a change to it alone causes no sync.
  if (std::memcmp(&clip.rect, &clip_.rect, sizeof(SlRect)) != 0) changed_ |= kSlChangedClip;
  clip_ = clip;
}
void SlDrawingContext::setPenMode(int32_t mode) {
  if (mode != penMode_) changed_ |= kSlChangedPenMode;
  penMode_ = mode;
  updateThinPen();
}
void SlDrawingContext::setMaskMode(int32_t mode) {
  if (mode != maskMode_) changed_ |= kSlChangedMaskMode;
  maskMode_ = mode;
}
void SlDrawingContext::setAlpha(uint8_t alpha) {
  if (alpha != alpha_) changed_ |= kSlChangedAlpha;
  alpha_ = alpha;
}

void SlDrawingContext::setPenTransform(const SlMatrix& matrix) {
  if (!matrix.equals(penTransform_)) changed_ |= kSlChangedPenTransform;
  penTransform_ = matrix;
  if (engine_ != nullptr) {
    // The engine's pen is set even when the matrix equals the stored one, because the engine keeps
    // its own pen state. The size is read back afterwards, so this call must come first.
    engine_->setPenTransform(matrix);
    // The engine's pen is measured in 26.6; multiplying by 1024 turns that into 16.16. Without an
    // engine the previous size stays.
    penWidth_ = engine_->pen().width * 1024;
    penHeight_ = engine_->pen().height * 1024;
  }
  const int32_t w = toPixels(penWidth_), h = toPixels(penHeight_);
  // Places the box around the origin, with the odd pixel going right and down: w = 3 gives -1 to
  // 2, and w = 1 gives 0 to 1. The box is always exactly w by h.
  penBox_ = {-(w / 2), -(h / 2), w - w / 2, h - h / 2};
  updateThinPen();
}

void SlDrawingContext::setPenSize(SlFixed width, SlFixed height) {
  SlMatrix m;
  // Negative sizes are treated as 0 rather than mirroring the pen.
  m.scale(std::max(width, 0), std::max(height, 0));
  setPenTransform(m);
}

// Strokes through drawPath, so the line appears in the effect colour, not the main one.
// drawStyledLine relies on this when it swaps the effect colour.
SlResult SlDrawingContext::drawLine(SlPoint from, SlPoint to, int32_t format) {
  SlPointPath path;
  if (SlResult r = path.startContour(from.x, from.y, kSlTagOn)) return r;
  if (SlResult r = path.appendRawPoint(to.x, to.y, kSlTagOn)) return r;
  return drawPath(path, format, false, true, nullptr);
}

SlResult SlDrawingContext::fillPolygon(const SlPoint* points, int32_t count, int32_t format) {
  SlPointPath path;
  for (int32_t i = 0; i < count; ++i) {
    // The first point opens the contour and the others extend it. No closing point is added,
    // because filling treats the contour as closed.
    const SlResult r = i == 0 ? path.startContour(points[i].x, points[i].y, kSlTagOn)
                              : path.appendRawPoint(points[i].x, points[i].y, kSlTagOn);
    if (r != kSlOk) return r;
  }
  return drawPath(path, format, true, false, nullptr);
}

bool SlDrawingContext::buildCoverageCurve(int32_t kind, SlFixed exponent, int32_t low, int32_t high,
                                          uint8_t table[256]) {
  if (kind < 0 || kind > 2) return false;
  int32_t from = 0, to = 256;
  // The limits are 16.16 fractions rounded to table indices, so 0x8000 becomes 128. They apply
  // only when both are non-zero; otherwise the curve covers the whole table. Entries outside the
  // range keep their own index as value.
  if (low != 0 && high != 0) {
    from = (low + 128) >> 8;
    to = (high + 128) >> 8;
  }
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = i;
    if (i >= from && i < to) {
      if (kind == 1) {
        // Kind 1 is a plain power curve over i / 256. With an exponent of 2.0, entry 128 is 0.5,
        // whose square is 0.25, giving 64.
        v = (slFixedPow(i * 256, exponent) + 128) >> 8;
      } else if (kind == 2) {
        // Kind 2 bends both halves symmetrically about the middle: the index is mapped to -1..1,
        // the power is taken of the magnitude and the sign put back. With an exponent of 2.0,
        // entry 64 becomes -0.5, then -0.25, giving 96, while entry 192 gives 160.
        const int32_t e = i * 512 - 0x10000;
        const int32_t n = e < 0 ? -slFixedPow(-e, exponent) : slFixedPow(e, exponent);
        v = ((n + 0x10000) / 2 + 128) >> 8;
      }
    }
    // The power can round up to 256 or go beyond it, which would wrap to a small value in a byte
    // without the clamp.
    table[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
  return true;
}

SlResult SlDrawingContext::setCoverageCurve(int32_t kind, SlFixed exponent, int32_t low,
                                            int32_t high) {
  // The table lives on this stack frame, so an override of setCoverageTable that keeps it must
  // copy the entries, not the pointer.
  uint8_t table[256];
  if (!buildCoverageCurve(kind, exponent, low, high, table)) return kSlErrUnsupported;
  return setCoverageTable(table);
}

void SlDrawingContext::strokeBounds(const SlPath& path, SlRect* out, const SlRect* penBox) const {
  const SlRect& pen = penBox != nullptr ? *penBox : penBox_;
  // These modes measure the raw points in 26.6 and round outward at the end. Control points are
  // included, which is enough because a curve stays within the hull of its controls.
  if (penMode_ == 2 || penMode_ == 4) {
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (int32_t c = 0; c < path.contourCount(); ++c) {
      const SlPathPoint* p;
      const SlPathPoint* end;
      path.contour(c, &p, &end);
      for (; p < end; ++p) {
        minX = std::min<int64_t>(minX, p->x), maxX = std::max<int64_t>(maxX, p->x);
        minY = std::min<int64_t>(minY, p->y), maxY = std::max<int64_t>(maxY, p->y);
      }
    }
    // With no points the minimum is still at its starting value above the maximum, and the
    // arithmetic below would overflow.
    if (minX > maxX) {
      *out = {0, 0, 0, 0};
      return;
    }
    // Half the pen in 26.6: pixels times 64, divided by 2.
    const int64_t halfW = int64_t{pen.right - pen.left} * 32,
                  halfH = int64_t{pen.bottom - pen.top} * 32;
    // Integer division truncates toward zero, so negative values need their own branch. With a
    // one-pixel pen and minX = 10, the left edge is 10 - 32 = -22, which floors to -1.
    auto floorPx = [](int64_t v) {
      return static_cast<int32_t>(v >= 0 ? v / 64 : -((-v + 63) / 64));
    };
    // Rounds up by flooring the negated value: 70 gives 2.
    auto ceilPx = [&](int64_t v) { return -floorPx(-v); };
    *out = {floorPx(minX - halfW), floorPx(minY - halfH), ceilPx(maxX + halfW),
            ceilPx(maxY + halfH)};
    return;
  }
  SlRect box;
  if (path.boundingBox(&box, nullptr, nullptr) != kSlOk || empty(box)) {
    *out = {0, 0, 0, 0};
    return;
  }
  *out = {box.left + pen.left, box.top + pen.top, box.right + pen.right, box.bottom + pen.bottom};
}

SlResult SlDrawingContext::drawPath(const SlPath& path, int32_t format, bool fill, bool stroke,
                                    const SlPoint* offset) {
  // Pending state is applied before anything is drawn, so the target and clip are current for all
  // that follows.
  syncIfChanged();
  const SlPath* source = &path;
  SlPointPath converted;
  if (format != kSlPathFormat26) {
    const SlPoint o = offset != nullptr ? *offset : SlPoint{0, 0};
    // Scaling also adds the offset, which is why it is cleared below; passing it on would move the
    // path twice.
    if (SlResult r = converted.copyScaled(path, format, o.x, o.y)) return r;
    source = &converted;
    offset = nullptr;
  }
  // The fill goes first in the main colour, so that the stroke lies on top of it.
  if (fill) {
    if (SlResult r = fillPath(*source, offset)) return r;
  }
  if (!stroke) return kSlOk;
  // Both stroke routes paint with the main colour, so the effect colour takes its place for the
  // duration. It is put back even when the stroke fails, and the changed bits make the next
  // operation sync.
  const uint32_t saved = colour_;
  setColor(effectColour_);
  SlResult r;
  if (thinPen_) {
    r = hairlines(*source, offset);
  } else {
    r = strokeWithPen(*source, offset);
  }
  setColor(saved);
  return r;
}

SlResult SlDrawingContext::strokeWithPen(const SlPath& path, const SlPoint* offset) {
  SlResult r;
  // The outline is built in the path's own position and the offset applied only when filling. A
  // null result means failure, with the reason in `r`; otherwise the new path is owned here and
  // deleted after the fill, whatever that returns.
  SlPointPath* stroked = slStrokeToNewPath(&r, engine_, path, penTransform_, true, false);
  if (stroked == nullptr) return r;
  r = fillPath(*stroked, offset);
  delete stroked;
  return r;
}

// Renders the path into a temporary coverage mask and hands it to drawMask, which applies colour,
// alpha and clip. Anti-aliased paths into 8-bit or 4-bit targets in mask mode 1 skip the mask and
// go straight through MaximumSink.
SlResult SlDrawingContext::fillPath(const SlPath& path, const SlPoint* offset) {
  syncIfChanged();
  // Modes 1 and 3 render one bit per pixel; the other modes render 8-bit coverage.
  const bool aliased = penMode_ == 1 || penMode_ == 3;
  SlBitmap* target = targetBitmap();
  if (!aliased && target != nullptr && maskMode_ == 1 &&
      (target->format == kSlFormatMask8 || target->format == kSlFormatMask4)) {
    // Overlapping paths keep the larger coverage here instead of adding up. Colour, alpha and the
    // coverage table play no part on this route.
    MaximumSink sink(target);
    const SlRect clip = intersect(clip_.rect, {0, 0, target->width, target->height});
    // Tested before the early return, so a path wholly outside the clip is still reported as cut.
    if (cuts(clip, path.controlBox(offset))) clipped_ = 1;
    if (empty(clip)) return kSlOk;
    return engine_->renderSpans(path, &sink, offset, &clip);
  }
  // The control box holds the curves; it costs no walk of them.
  SlRect box = path.controlBox(offset);
  // Kept to tell afterwards whether the clip or the target took anything away.
  const SlRect whole = box;
  // Only the pixels the clip (and the target) can show are rendered.
  box = intersect(box, clip_.rect);
  // A context without a target bitmap is limited by the clip alone.
  if (target != nullptr) box = intersect(box, {0, 0, target->width, target->height});
  if (!empty(whole) && (box.left != whole.left || box.top != whole.top ||
                        box.right != whole.right || box.bottom != whole.bottom))
    clipped_ = 1;
  if (empty(box)) return kSlOk;
  if (aliased) {
    // One-bit masks start and end on multiples of 8 pixels, so a row is a whole number of bytes.
    // The floor also rounds negative values down: -3 to 10 becomes -8 to 16.
    box.left = static_cast<int32_t>(std::floor(box.left / 8.0)) * 8;
    box.right = box.left + (box.right - box.left + 7) / 8 * 8;
  }
  const int64_t width = box.right - box.left, height = box.bottom - box.top;
  // The one-bit width is already a multiple of 8, so the division is exact. 8-bit rows are padded
  // to 4 bytes: a width of 5 gives a stride of 8.
  const int64_t stride = aliased ? width / 8 : (width + 3) & ~int64_t{3};
  const int64_t bytes = stride * height;
  // Masks up to 256 bytes use the stack, sparing small shapes an allocation.
  uint8_t local[256];
  SlBitmap mask = {aliased ? kSlFormatMask1 : kSlFormatMask8, static_cast<int32_t>(width),
                   static_cast<int32_t>(height), static_cast<int32_t>(stride), local};
  if (bytes > 256) {
    mask.pixels =
        bytes > INT32_MAX ? nullptr : static_cast<uint8_t*>(slMalloc(static_cast<size_t>(bytes)));
    if (mask.pixels == nullptr) return kSlErrNoMemory;
  }
  // Pixels the rasteriser does not touch must read as no coverage, and neither buffer starts out
  // zeroed.
  std::memset(mask.pixels, 0, static_cast<size_t>(bytes));
  // Moves the box's corner to the mask's origin, in 26.6. With box.left = 10 and an offset of 32,
  // the x shift is 32 - 640 = -608.
  const SlPoint shift = {(offset != nullptr ? offset->x : 0) - box.left * 64,
                         (offset != nullptr ? offset->y : 0) - box.top * 64};
  SlResult r = engine_->renderPath(path, &mask, &shift);
  if (r == kSlOk) r = drawMask(mask, {box.left, box.top});
  // Reached on success and failure alike; only a mask from slMalloc may be freed.
  if (mask.pixels != local) slFree(mask.pixels);
  return r;
}

SlResult SlDrawingContext::fillRect(const SlRect& rect, bool useMain) {
  if (empty(rect)) return kSlOk;
  SlPointPath path;
  const int64_t l = int64_t{rect.left} * 64, t = int64_t{rect.top} * 64;
  const int64_t rr = int64_t{rect.right} * 64, b = int64_t{rect.bottom} * 64;
  // Limits each 26.6 coordinate to plus or minus 2^30, about 16.7 million pixels. Without it, a
  // rectangle at the end of the 32-bit range would wrap when multiplied by 64.
  auto c = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 30), 1 << 30));
  };
  SlResult r = path.startContour(c(l), c(t), kSlTagOn);
  if (r == kSlOk) r = path.appendRawPoint(c(rr), c(t), kSlTagOn);
  if (r == kSlOk) r = path.appendRawPoint(c(rr), c(b), kSlTagOn);
  if (r == kSlOk) r = path.appendRawPoint(c(l), c(b), kSlTagOn);
  if (r != kSlOk) return r;
  const uint32_t saved = colour_;
  // The fill in drawPath uses the main colour, so an effect-coloured rectangle borrows that slot
  // until the saved colour is restored.
  if (!useMain) setColor(effectColour_);
  r = drawPath(path, kSlPathFormat26, true, false, nullptr);
  setColor(saved);
  return r;
}

SlResult SlDrawingContext::drawImage(SlGlyphImage* image, double x, double y) {
  // Rounds to the nearest pixel with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return image->draw(this, static_cast<int32_t>(std::lround(x)),
                     static_cast<int32_t>(std::lround(y)));
}

SlResult SlDrawingContext::drawBitmap(const SlBitmap& bitmap, SlPoint point,
                                      const SlBitmapTransform* transform) {
  // A null transform counts as identity; anything that would scale, turn or move the bitmap is
  // refused before drawing.
  if (transform != nullptr && !transform->identity) return kSlErrUnsupported;
  return drawMask(bitmap, point);
}

SlResult SlDrawingContext::drawStyledLine(int32_t style, SlPoint from, SlPoint to) {
  if (style < 0 || style > 3) return kSlErrUnsupported;
  syncIfChanged();
  // The pen height sets thickness, dash length and wave size together. The minimum of 1 keeps thin
  // pens visible and the period below from being zero.
  const int32_t d = std::max(1, toPixels(penHeight_));
  if (style != kSlLineWavy && from.y == to.y) {
    // Centres the thickness on the line: y = 10 with d = 3 covers rows 9 to 11.
    const int32_t top = from.y - d / 2;
    const int32_t x0 = std::min(from.x, to.x), x1 = std::max(from.x, to.x);
    if (style == kSlLineSolid) return fillRect({x0, top, x1, top + d}, true);
    // Dashes are 2d on and d off, dots d on and d off.
    const int32_t period = style == kSlLineDashed ? 3 * d : 2 * d;
    const int32_t dash = style == kSlLineDashed ? 2 * d : d;
    // The first period starts at x0 rounded down (toward minus infinity) to a multiple of it.
    const int64_t first =
        static_cast<int64_t>(std::floor(static_cast<double>(x0) / period)) * period;
    // The pattern is tied to coordinate 0, not to the line's start, so lines drawn piece by piece
    // join evenly. For dashes with d = 2 and x0 = 5 the period is 6: the dash 0 to 4 ends before
    // the line and is skipped, and the first one drawn starts at 6.
    for (int64_t x = first; x < x1; x += period) {
      const int32_t l = static_cast<int32_t>(std::max<int64_t>(x, x0));
      const int32_t r = static_cast<int32_t>(std::min<int64_t>(x + dash, x1));
      if (l >= r) continue;
      if (SlResult e = fillRect({l, top, r, top + d}, true)) return e;
    }
    return kSlOk;
  }
  const uint32_t savedEffect = effectColour_;
  // What follows strokes in the effect colour, while a styled line is meant to show the main one.
  // The old effect colour is restored at the end, so errors must break out of the loop rather than
  // return.
  setEffectColor(colour_);
  SlResult result = kSlOk;
  if (style != kSlLineWavy) {
    // Format 0 means whole-pixel coordinates. Dashes exist only for horizontal lines; any other
    // straight line is one continuous stroke.
    result = drawLine(from, to, 0);
  } else {
    // Steps of d along the line, the points alternating d to either side of it.
    const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    // A wavy line of no length draws nothing, and the test also guards the divisions by it.
    if (length > 0) {
      const double ux = dx / length, uy = dy / length;
      SlPointPath line;
      int32_t inLine = 0;
      double along = 0;
      int32_t side = 1;
      for (bool last = false; !last;) {
        // The last point is pulled back to the line's end. With length 10 and d = 4 the steps fall
        // at 0, 4, 8 and 10.
        if (along >= length) {
          along = length;
          last = true;
        }
        const double off = side * static_cast<double>(d);
        // The sideways shift follows the perpendicular (-uy, ux), and the factor 64 converts to
        // 26.6. For a line running right from the origin with d = 4, the first points are (0, 4)
        // and (4, -4).
        const int32_t px = static_cast<int32_t>(std::lround((from.x + ux * along - uy * off) * 64));
        const int32_t py = static_cast<int32_t>(std::lround((from.y + uy * along + ux * off) * 64));
        result = inLine == 0 ? line.startContour(px, py, kSlTagOn)
                             : line.appendRawPoint(px, py, kSlTagOn);
        if (result != kSlOk) break;
        // The wave is stroked in batches of 16 points, which bounds the size of each path.
        if (++inLine == 16 || last) {
          result = drawPath(line, kSlPathFormat26, false, true, nullptr);
          if (result != kSlOk) break;
          line.clear();
          inLine = 0;
          if (!last) {
            // The next batch starts at the point that ended this one, otherwise there would be a
            // gap between them.
            if ((result = line.startContour(px, py, kSlTagOn)) != kSlOk) break;
            inLine = 1;
          }
        }
        along += d;
        side = -side;
      }
    }
  }
  setEffectColor(savedEffect);
  return result;
}

// ---- Thin-pen hairlines ----

// Bresenham steps between whole-pixel points, stamping the pen box; stamps that extend the
// pending run along a row (same top and bottom) or a column (same left and right) grow it, any
// other stamp flushes it through fillRect.
class SlDrawingContext::Hairline {
 public:
  explicit Hairline(SlDrawingContext* context) : context_(context) {}

  // Stamps both ends; equal points give a single stamp. `dy` is kept negative so one error term
  // serves both axes, and a diagonal step passes both tests. From (0, 0) to (2, 1) the stamps fall
  // on (0, 0), (1, 1) and (2, 1).
  SlResult line(SlPoint a, SlPoint b) {
    int32_t x = a.x, y = a.y;
    const int32_t dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int32_t sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
      if (SlResult r = stamp(x, y)) return r;
      if (x == b.x && y == b.y) return kSlOk;
      // Taken once before either update, because both tests must see the same error value.
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }

  SlResult flush() {
    if (!pending_) return kSlOk;
    // Cleared before drawing, so a run that fails is not drawn again by a later flush.
    pending_ = false;
    // The main colour is right here: drawPath has already put the effect colour in its place.
    return context_->fillRect(run_, true);
  }

 private:
  SlResult stamp(int32_t x, int32_t y) {
    const SlRect& pen = context_->penBox_;
    const SlRect s = {x + pen.left, y + pen.top, x + pen.right, y + pen.bottom};
    if (pending_) {
      // Right edges are exclusive, so equality means the stamps touch and can merge. A 1 by 1 pen
      // at x = 3, 4 and 5 becomes one rectangle from 3 to 6.
      if (s.top == run_.top && s.bottom == run_.bottom && s.left <= run_.right &&
          s.right >= run_.left) {
        run_.left = std::min(run_.left, s.left);
        run_.right = std::max(run_.right, s.right);
        return kSlOk;
      }
      if (s.left == run_.left && s.right == run_.right && s.top <= run_.bottom &&
          s.bottom >= run_.top) {
        run_.top = std::min(run_.top, s.top);
        run_.bottom = std::max(run_.bottom, s.bottom);
        return kSlOk;
      }
      if (SlResult r = flush()) return r;
    }
    // The new stamp is only held back, not drawn, so whoever uses the class must call flush()
    // after the last line.
    run_ = s;
    pending_ = true;
    return kSlOk;
  }

  SlDrawingContext* context_;
  SlRect run_ = {0, 0, 0, 0};
  bool pending_ = false;
};

namespace {

// Rounds 26.6 to the nearest pixel, halves up: 96 gives 2. The 64-bit argument leaves room for
// point plus offset.
int32_t roundPx(int64_t v26) { return static_cast<int32_t>((v26 + 32) >> 6); }

// Draws a curve (26.6 points) as straight pieces once it is within half a pixel of its chord or
// spans at most a pixel.
template <typename Line>
SlResult curve(const SlPoint* p, int32_t n, Line& line, int32_t depth) {
  const SlPoint a = p[0], b = p[n - 1];
  int64_t worst = 0;
  const int64_t cx = int64_t{b.x} - a.x, cy = int64_t{b.y} - a.y;
  const int64_t len2 = cx * cx + cy * cy;
  for (int32_t i = 1; i < n - 1; ++i) {
    const int64_t vx = int64_t{p[i].x} - a.x, vy = int64_t{p[i].y} - a.y;
    // Squared distance from the chord in 1/1024 pixels (26.6 * 16).
    int64_t d2;
    // When the ends coincide there is no chord to measure from and the division would be by zero,
    // so the distance to the point itself is used.
    if (len2 == 0) {
      d2 = (vx * vx + vy * vy) * 256;
    } else {
      // Done in floating point because the squared cross product can exceed 64 bits.
      const double cross = static_cast<double>(vx) * cy - static_cast<double>(vy) * cx;
      d2 = static_cast<int64_t>(cross * cross / static_cast<double>(len2) * 256);
    }
    worst = std::max(worst, d2);
  }
  const bool small = std::abs(b.x - a.x) <= 64 && std::abs(b.y - a.y) <= 64;
  // 0x40000 is 512 squared, half a pixel in these units: 32 in 26.6 gives 32 * 32 * 256. The depth
  // limit ends the recursion for curves that never become flat enough.
  if (worst < 0x40000 || small || depth > 16) return line(a, b);
  // Splitting works in place and leaves two halves sharing their middle point: 5 points for a
  // conic, 7 for a cubic. The second half therefore starts at index n - 1.
  SlPoint h[7];
  std::copy(p, p + n, h);
  if (n == 3)
    slSplitConic(h);
  else
    slSplitCubic(h);
  // The halves are drawn in order along the curve, so neighbouring stamps can keep extending the
  // same run.
  if (SlResult r = curve(h, n, line, depth + 1)) return r;
  return curve(h + n - 1, n, line, depth + 1);
}

}  // namespace

SlResult SlDrawingContext::hairlines(const SlPath& path, const SlPoint* offset) {
  Hairline hair(this);
  const SlPoint o = offset != nullptr ? *offset : SlPoint{0, 0};
  // Each piece is rounded only after the offset is added, and consecutive pieces share an end
  // point, so they meet on the same pixel.
  auto line = [&](SlPoint a, SlPoint b) {
    return hair.line({roundPx(int64_t{a.x} + o.x), roundPx(int64_t{a.y} + o.y)},
                     {roundPx(int64_t{b.x} + o.x), roundPx(int64_t{b.y} + o.y)});
  };
  for (int32_t c = 0; c < path.contourCount(); ++c) {
    const SlPathPoint* first;
    const SlPathPoint* end;
    path.contour(c, &first, &end);
    if (first == end || (first->word & kSlContourSkipHairline) != 0) continue;
    const int32_t n = static_cast<int32_t>(end - first);
    // Walk: on-curve points, quadratic controls (a pair implies its midpoint) and cubic pairs.
    SlPoint current = {first->x, first->y};
    // A lone point has no segment to walk, so it is stamped once here.
    if (n == 1) {
      if (SlResult r = line(current, current)) return r;
    }
    // Each step starts from `current` and must advance `i` past the points it used. A contour
    // ending on an on-curve point is left open; only trailing controls lead back to the first
    // point.
    for (int32_t i = 1; i < n;) {
      const SlPathPoint& p = first[i];
      if (p.tag == kSlTagOn) {
        if (SlResult r = line(current, {p.x, p.y})) return r;
        current = {p.x, p.y};
        ++i;
      } else if (p.tag == kSlTagConic) {
        SlPoint q[3] = {current, {p.x, p.y}, {0, 0}};
        if (i + 1 < n && first[i + 1].tag == kSlTagConic) {
          // Only one point is consumed here, as the second control begins the next piece. Controls
          // (64, 0) and (64, 128) meet at (64, 64).
          q[2] = {(p.x + first[i + 1].x) / 2, (p.y + first[i + 1].y) / 2};
          ++i;
        } else if (i + 1 < n) {
          q[2] = {first[i + 1].x, first[i + 1].y};
          i += 2;
        } else {
          // A control at the very end curves back to the contour's first point.
          q[2] = {first->x, first->y};
          ++i;
        }
        if (SlResult r = curve(q, 3, line, 0)) return r;
        current = q[2];
      } else {
        // A cubic needs its second control; if the contour ends before it, the walk stops. Only
        // the end point may be absent, and the first point then stands in for it.
        if (i + 2 >= n + 1) break;
        SlPoint q[4] = {
            current,
            {p.x, p.y},
            {first[i + 1].x, first[i + 1].y},
            i + 2 < n ? SlPoint{first[i + 2].x, first[i + 2].y} : SlPoint{first->x, first->y}};
        if (SlResult r = curve(q, 4, line, 0)) return r;
        current = q[3];
        i += 3;
      }
    }
    if ((first->word & kSlContourStrokeOffset) != 0) {
      // Once more with the pen, offset by half its size on whole pixels.
      SlPointPath stroked;
      // Stroking a contour uses whatever pen the engine holds, so this context's transform is set
      // again first.
      engine_->setPenTransform(penTransform_);
      SlResult r = slStrokeContour(&stroked, engine_, first, n, true, false);
      if (r != kSlOk) return r;
      // Half the pen in 26.6, with the fraction masked off: a width of 200 gives 100, then 64, one
      // whole pixel.
      const SlPoint shift = {o.x + ((engine_->pen().width / 2) & ~63),
                             o.y + ((engine_->pen().height / 2) & ~63)};
      if ((r = fillPath(stroked, &shift)) != kSlOk) return r;
    }
  }
  // The last run is still pending at this point and would be lost without this.
  return hair.flush();
}

// ---- SlBitmapContext ----

SlBitmapContext::SlBitmapContext(SlEngineRaster* engine, SlBitmap* bitmap, const uint8_t* table)
    : SlDrawingContext(engine), table_(table) {
  // Stored directly: the changed bits start out all set, so the first operation syncs and adopts
  // the bitmap.
  requestedTarget_ = bitmap;
}

SlBitmapContext::SlBitmapContext(SlEngineRaster* engine, SlBitmap* bitmap,
                                 const SlBitmapContext& other)
    : SlDrawingContext(engine), table_(other.table_) {
  clip_ = other.clip_;
  colour_ = other.colour_;
  effectColour_ = other.effectColour_;
  penMode_ = other.penMode_;
  maskMode_ = other.maskMode_;
  alpha_ = other.alpha_;
  reverseCorner_ = other.reverseCorner_;
  penTransform_ = other.penTransform_;
  penWidth_ = other.penWidth_;
  penHeight_ = other.penHeight_;
  penBox_ = other.penBox_;
  // The thin-pen flag is not copied but derived from the values just taken over.
  updateThinPen();
  // The fields above bypassed the setters, so their bits are raised by hand. The target bit is
  // left to setTarget, which raises it unless `bitmap` is null, the value already requested.
  changed_ = kSlChangedAll & ~kSlChangedTarget;
  setTarget(bitmap);
}

void SlBitmapContext::sync() {
  // The target comes first because the clip and the fast-fill flag below are computed from it.
  if ((changed_ & kSlChangedTarget) != 0) target_ = requestedTarget_;
  // Covers the target, clip, colour and alpha bits, the inputs of the two values derived here.
  // Without a target they stay as they were, and the drawing methods return before using them.
  if ((changed_ & 0x147) != 0 && target_ != nullptr) {
    activeClip_.rect = intersect({0, 0, target_->width, target_->height}, clip_.rect);
    const SlRect& c = activeClip_.rect;
    // Allows one-bit pixels to be set by OR-ing bits, with no blending: the target is one bit
    // deep, the clip covers all of it, and the main colour is 0 at full alpha.
    fastFill_ = target_->format == kSlFormatMask1 && c.left == 0 && c.top == 0 &&
                c.right == target_->width && c.bottom == target_->height && colour_ == 0 &&
                alpha_ == 255;
  }
  changed_ = 0;
}

SlBitmap* SlBitmapContext::targetBitmap() {
  // A target that was only requested so far becomes current here, so fillPath sizes its mask by
  // the right bitmap.
  syncIfChanged();
  return target_;
}

// Built afresh for each draw from the synced state. The colour is a parameter so that fillRect can
// pass the effect colour without changing the context.
SlBlendState SlBitmapContext::blendState(uint32_t colour) {
  SlBlendState state;
  state.colour = colour;
  state.alpha = alpha_;
  state.coverageTable = table_;
  state.clip = activeClip_.rect;
  state.maskMode = maskMode_;
  state.cache = colourCache();
  state.alphaBitmap = alphaBitmap();
  return state;
}

SlResult SlBitmapContext::drawMask(const SlBitmap& bitmap, SlPoint point) {
  syncIfChanged();
  // Drawing without a target succeeds and does nothing.
  if (target_ == nullptr) return kSlOk;
  if (cuts(activeClip_.rect, point.x, point.y, int64_t{point.x} + bitmap.width,
           int64_t{point.y} + bitmap.height))
    clipped_ = 1;
  SlBlendState state = blendState(colour_);
  SlRect drawn = {0, 0, 0, 0};
  const SlResult r = slDrawMask(target_, bitmap, point, &state, &drawn);
  // Reported even when the blit fails; the rectangle stays empty unless slDrawMask fills it in.
  dirtyRect(drawn);
  return r;
}

SlResult SlBitmapContext::fillRect(const SlRect& rect, bool useMain) {
  syncIfChanged();
  if (target_ == nullptr) return kSlOk;
  const SlRect r = intersect(rect, activeClip_.rect);
  // Compares the requested rectangle, not the cut one, so that a rectangle wholly outside the clip
  // also raises the flag.
  if (cuts(activeClip_.rect, rect)) clipped_ = 1;
  const uint32_t colour = useMain ? colour_ : effectColour_;
  SlResult result = kSlOk;
  SlBitmap* t = target_;
  if (empty(r)) {
    // Nothing to draw.
  } else if (fastFill_ && useMain) {
    // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1. The flag vouches
    // for the main colour only, which is why the effect colour cannot come this way.
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint8_t* row = t->pixels + static_cast<size_t>(y) * t->stride;
      for (int32_t x = r.left; x < r.right; ++x)
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  } else if ((t->format == kSlFormatRgb565 || t->format == kSlFormatArgb ||
              t->format == kSlFormatXrgb || t->format == kSlFormatPremultiplied) &&
             (colour >> 24) == 0 && alpha_ == 255 && alphaBitmap() == nullptr) {
    // An opaque colour at full alpha is stored as it is (alpha 255 in the 32-bit formats).
    if (t->format == kSlFormatRgb565)
      fillWords(t, r, slReduce565(colour), 2);
    else
      fillWords(t, r, 0xff000000u | (colour & 0xffffff), 4);
  } else if (t->format == kSlFormatRgb565 || t->format == kSlFormatArgb ||
             t->format == kSlFormatXrgb || t->format == kSlFormatPremultiplied) {
    SlBlendState state = blendState(colour);
    result = slBlendFillRect(t, r, &state);
  } else if ((t->format & kSlBitmapPacked) != 0) {
    result = kSlErrOpaqueBitmap;
  } else {
    const bool colourTarget = (t->format & kSlBitmapColour) != 0;
    const int32_t bits = slFormatBits(t->format);
    // Only colour targets blend here; for the others alpha is not consulted and the value is
    // simply stored.
    if (colourTarget && (alpha_ < 255 || (colour >> 24) != 0)) {
      for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
          // Read, widen to 8 bits per channel, blend, narrow and write back, pixel by pixel, since
          // the result depends on what is already there.
          uint32_t d = slBitmapPixel(*t, {x, y});
          if (bits == 16)
            d = slExpand565(d);
          else if (bits < 32)
            d &= 0xffffff;
          uint32_t v = slBlendColor(colour, d, alpha_, 255);
          if (bits == 16)
            v = slReduce565(v);
          else if (bits < 32)
            v &= 0xffffff;
          slPutPixel(t, {x, y}, v, kSlPutReplace);
        }
      }
    } else {
      uint32_t value;
      if (colourTarget) {
        value = bits == 16 ? slReduce565(colour) : bits < 32 ? colour & 0xffffff : colour;
      } else {
        // Mask targets store ink rather than brightness, so the channel mean is inverted: black
        // gives 255 and white 0.
        const uint32_t grey =
            255 - (((colour >> 16) & 255) + ((colour >> 8) & 255) + (colour & 255)) / 3;
        // Shifting a 32-bit one by 32 is undefined, hence the separate case.
        const uint32_t top = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
        // From 8 bits up the grey is repeated in each byte: for 32 bits top / 255 is 0x01010101.
        // Below that it is scaled with rounding: 128 in 4 bits gives (1920 + 127) / 255 = 8.
        value = bits >= 8 ? grey * (top / 255) : (grey * top + 127) / 255;
      }
      // A fill of the whole bitmap needs no per-pixel addressing and goes to slFillBitmap in one
      // call.
      if (r.left == 0 && r.top == 0 && r.right == t->width && r.bottom == t->height) {
        result = slFillBitmap(t, value);
      } else {
        for (int32_t y = r.top; y < r.bottom; ++y)
          for (int32_t x = r.left; x < r.right; ++x) slPutPixel(t, {x, y}, value, kSlPutReplace);
      }
    }
  }
  dirtyRect(r);
  return result;
}

SlResult SlBitmapContext::plotPoint(SlPoint point, bool useMain) {
  syncIfChanged();
  // The reference is taken after the sync, which may have recomputed the clip.
  const SlRect& c = activeClip_.rect;
  if (target_ == nullptr) return kSlOk;
  // A point outside the clip is not an error: it only raises the flag.
  if (point.x < c.left || point.x >= c.right || point.y < c.top || point.y >= c.bottom) {
    clipped_ = 1;
    return kSlOk;
  }
  if (fastFill_ && useMain) {
    target_->pixels[static_cast<size_t>(point.y) * target_->stride + (point.x >> 3)] |=
        static_cast<uint8_t>(0x80 >> (point.x & 7));
    return kSlOk;
  }
  // Any other case is a one-pixel rectangle, so formats and blending are handled in fillRect
  // alone.
  return fillRect({point.x, point.y, point.x + 1, point.y + 1}, useMain);
}
