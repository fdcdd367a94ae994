// The engine's pen, stroking and arcs.
//
// Round pens go through FreeType's stroker (round caps and joins at half the pen width). Other
// pens are swept: for a segment from p to q the pen, turned with the segment, is split at its
// lowest and highest points across the direction of travel into its two halves; the swept shape
// is the trailing half around p, the leading half around q and the two offset edges between
// them. Every piece has the pen's orientation, so the non-zero fill of all pieces is the stroke.
// Curves reach the sweeper as line pieces within a quarter pixel.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "src/raster/SlEngineRaster.h"

namespace {

// The unit pen: four quadratic arcs through the axis points of a circle of radius 32.
const SlPathPoint kPen[8] = {{0, 32, 0, kSlTagOn},  {0, 32, 32, kSlTagConic},
                             {0, 0, 32, kSlTagOn},  {0, -32, 32, kSlTagConic},
                             {0, -32, 0, kSlTagOn}, {0, -32, -32, kSlTagConic},
                             {0, 0, -32, kSlTagOn}, {0, 32, -32, kSlTagConic}};

// Half away from zero, as lround, without the library call; saturating at the 32-bit range.
inline int32_t roundToInt(double v) {
  if (!(v < 2147483647.0)) return INT32_MAX;
  if (!(v > -2147483647.0)) return -INT32_MAX;
  return v >= 0 ? static_cast<int32_t>(v + 0.5) : -static_cast<int32_t>(-v + 0.5);
}

}  // namespace

SlEngineRaster* SlEngineRaster::create(SlResult* error, FT_LibraryRec_* freetype) {
  SlEngineRaster* engine = new SlEngineRaster();
  if (engine == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  engine->freetype_ = freetype;
  engine->rasterizer_ = slCreateOutlineRasterizer(error, engine->cells_, kCellBytes);
  if (engine->rasterizer_ != nullptr)
    engine->filler_ = SlPolygonFiller::create(error, engine->pool_, kPoolBytes);
  if (engine->filler_ == nullptr) {
    delete engine;
    return nullptr;
  }
  engine->resetPen();
  if (engine->penPath_.pointCount() != 8) {
    delete engine;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return engine;
}

SlEngineRaster::~SlEngineRaster() {
  delete rasterizer_;
  SlPolygonFiller::destroy(filler_);
}

void SlEngineRaster::setPenTransform(const SlMatrix& matrix) {
  SlMatrix m = matrix;
  m.tx = 0;
  m.ty = 0;
  penPath_.clear();
  for (int32_t i = 0; i < 8; ++i) {
    const SlResult r = i == 0 ? penPath_.startContour(kPen[i].x, kPen[i].y, kPen[i].tag)
                              : penPath_.appendRawPoint(kPen[i].x, kPen[i].y, kPen[i].tag);
    if (r != kSlOk) {
      penPath_.clear();
      return;
    }
  }
  m.set(matrix.xx, matrix.yx, matrix.xy, matrix.yy, 0, 0);
  penPath_.transform(m);
  // The extents of the circle's image: 64 times the lengths of the matrix rows.
  const double xx = matrix.xx, xy = matrix.xy, yx = matrix.yx, yy = matrix.yy;
  pen_.width = roundToInt(64.0 * std::sqrt(xx * xx + xy * xy) / 65536.0);
  pen_.height = roundToInt(64.0 * std::sqrt(yx * yx + yy * yy) / 65536.0);
}

void SlEngineRaster::resetPen() {
  SlMatrix identity;
  setPenTransform(identity);
}

SlResult SlEngineRaster::renderPath(const SlPath& path, SlBitmap* mask, const SlPoint* offset) {
  if (mask->format == kSlFormatMask1) {
    // The filler reads contours and adds the offset itself.
    return filler_->render(const_cast<SlPath&>(path), mask, 0, offset);
  }
  if (mask->format != kSlFormatMask8) return kSlErrTargetFormat;
  if (offset == nullptr || (offset->x == 0 && offset->y == 0)) {
    rasterizer_->reset();
    return rasterizer_->renderToMask(path, mask, kSlFillNonZero, nullptr);
  }
  scratch2_.clear();
  if (SlResult r = scratch2_.copyScaled(path, 6, offset->x, offset->y)) return r;
  rasterizer_->reset();
  return rasterizer_->renderToMask(scratch2_, mask, kSlFillNonZero, nullptr);
}

SlResult SlEngineRaster::renderSpans(const SlPath& path, SlSpanSink* sink, const SlPoint* offset,
                                     const SlRect* clip) {
  const SlPath* source = &path;
  if (offset != nullptr && (offset->x != 0 || offset->y != 0)) {
    scratch2_.clear();
    if (SlResult r = scratch2_.copyScaled(path, 6, offset->x, offset->y)) return r;
    source = &scratch2_;
  }
  rasterizer_->reset();
  return rasterizer_->renderToSink(*source, sink, kSlFillNonZero, clip);
}

// ---- FreeType stroking (round pens) ----

namespace {

// A sub-path is begun at its first segment that moves: FreeType's stroker cannot end a sub-path
// without one (a one-point contour, as glyphs carry for hinting, would crash it), and its own
// outline walk skips such contours too.
class StrokerSink : public SlOutlineSink {
 public:
  StrokerSink(FT_Stroker stroker, int32_t shift, bool open)
      : stroker_(stroker), shift_(shift), open_(open) {}

  SlResult moveTo(const SlPoint& to) override {
    if (SlResult r = finish()) return r;
    start_ = to;
    current_ = to;
    return kSlOk;
  }
  SlResult lineTo(const SlPoint& to) override {
    if (SlResult r = begin({to})) return r == kSkip ? kSlOk : r;
    FT_Vector v = vec(to);
    current_ = to;
    return FT_Stroker_LineTo(stroker_, &v) == 0 ? kSlOk : kSlErrNoMemory;
  }
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override {
    if (SlResult r = begin({control, to})) return r == kSkip ? kSlOk : r;
    FT_Vector c = vec(control), v = vec(to);
    current_ = to;
    return FT_Stroker_ConicTo(stroker_, &c, &v) == 0 ? kSlOk : kSlErrNoMemory;
  }
  SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) override {
    if (SlResult r = begin({control1, control2, to})) return r == kSkip ? kSlOk : r;
    FT_Vector c1 = vec(control1), c2 = vec(control2), v = vec(to);
    current_ = to;
    return FT_Stroker_CubicTo(stroker_, &c1, &c2, &v) == 0 ? kSlOk : kSlErrNoMemory;
  }
  SlResult finish() {
    if (!started_) return kSlOk;
    started_ = false;
    return FT_Stroker_EndSubPath(stroker_) == 0 ? kSlOk : kSlErrNoMemory;
  }

 private:
  static constexpr SlResult kSkip = -1;

  // Begins the sub-path before its first segment that leaves the current point; kSkip for a
  // segment that does not.
  SlResult begin(std::initializer_list<SlPoint> points) {
    if (started_) return kSlOk;
    bool moves = false;
    for (const SlPoint& p : points) moves |= p.x != current_.x || p.y != current_.y;
    if (!moves) return kSkip;
    FT_Vector v = vec(start_);
    started_ = true;
    return FT_Stroker_BeginSubPath(stroker_, &v, open_) == 0 ? kSlOk : kSlErrNoMemory;
  }
  FT_Vector vec(const SlPoint& p) const {
    return FT_Vector{static_cast<FT_Pos>(static_cast<int64_t>(p.x) * (1 << shift_)),
                     static_cast<FT_Pos>(static_cast<int64_t>(p.y) * (1 << shift_))};
  }

  FT_Stroker stroker_;
  int32_t shift_;
  bool open_;
  bool started_ = false;
  SlPoint start_ = {0, 0};
  SlPoint current_ = {0, 0};
};

// A path over one contour of someone else's points.
class ContourView : public SlPath {
 public:
  ContourView(const SlPathPoint* points, int32_t count) : points_(points), count_(count) {}
  int32_t contourCount() const override { return count_ > 0 ? 1 : 0; }
  void contour(int32_t, const SlPathPoint** first, const SlPathPoint** end) const override {
    *first = points_;
    *end = points_ + count_;
  }

 private:
  const SlPathPoint* points_;
  int32_t count_;
};

SlResult appendFtOutline(SlPointPath* target, const FT_Outline& outline) {
  int32_t start = 0;
  for (int32_t c = 0; c < outline.n_contours; ++c) {
    const int32_t end = outline.contours[c] + 1;
    for (int32_t i = start; i < end; ++i) {
      const int32_t tag = FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_ON      ? kSlTagOn
                          : FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_CONIC ? kSlTagConic
                                                                                : kSlTagCubic;
      const int32_t x = static_cast<int32_t>(outline.points[i].x);
      const int32_t y = static_cast<int32_t>(outline.points[i].y);
      const SlResult r =
          i == start ? target->startContour(x, y, tag) : target->appendRawPoint(x, y, tag);
      if (r != kSlOk) return r;
    }
    start = end;
  }
  return kSlOk;
}

SlResult strokeWithFreeType(SlPointPath* target, SlEngineRaster* engine, const SlPath& source,
                            bool fixed26, bool closed) {
  FT_Stroker stroker = nullptr;
  if (engine->freetype() == nullptr ||
      FT_Stroker_New(reinterpret_cast<FT_Library>(engine->freetype()), &stroker) != 0)
    return kSlErrBadArgument;
  FT_Stroker_Set(stroker, engine->pen().width / 2, FT_STROKER_LINECAP_ROUND,
                 FT_STROKER_LINEJOIN_ROUND, 0x10000);
  StrokerSink sink(stroker, fixed26 ? 0 : 6, !closed);
  SlResult r = source.decompose(&sink, closed, nullptr);
  if (r == kSlOk) r = sink.finish();
  FT_UInt points = 0, contours = 0;
  if (r == kSlOk && FT_Stroker_GetCounts(stroker, &points, &contours) != 0) r = kSlErrNoMemory;
  if (r == kSlOk && points > 0) {
    FT_Outline outline;
    if (FT_Outline_New(reinterpret_cast<FT_Library>(engine->freetype()), points,
                       static_cast<FT_Int>(contours), &outline) != 0) {
      r = kSlErrNoMemory;
    } else {
      outline.n_points = 0;
      outline.n_contours = 0;
      FT_Stroker_Export(stroker, &outline);
      r = appendFtOutline(target, outline);
      FT_Outline_Done(reinterpret_cast<FT_Library>(engine->freetype()), &outline);
    }
  }
  FT_Stroker_Done(stroker);
  return r;
}

bool contourIsClosed(const SlPathPoint* p, int32_t count) {
  return count >= 3 && p[0].x == p[count - 1].x && p[0].y == p[count - 1].y &&
         p[0].tag == p[count - 1].tag;
}

}  // namespace

SlResult slStrokeContour(SlPointPath* target, SlEngineRaster* engine, const SlPathPoint* points,
                         int32_t count, bool fixed26, bool closed) {
  ContourView view(points, count);
  if (engine->roundPen()) return strokeWithFreeType(target, engine, view, fixed26, closed);
  SlPathBuilder builder(engine, target, fixed26, closed);
  if (SlResult r = view.decompose(&builder, closed, nullptr)) return r;
  return builder.finish();
}

SlResult slStrokePath(SlPointPath* target, SlEngineRaster* engine, const SlPath& source,
                      const SlMatrix& penMatrix, bool fixed26, bool closed) {
  engine->setPenTransform(penMatrix);
  if (closed && engine->roundPen())
    return strokeWithFreeType(target, engine, source, fixed26, true);
  const int32_t n = source.contourCount();
  for (int32_t i = 0; i < n; ++i) {
    const SlPathPoint* first;
    const SlPathPoint* end;
    source.contour(i, &first, &end);
    const int32_t count = static_cast<int32_t>(end - first);
    const bool isClosed = contourIsClosed(first, count) || closed;
    if (SlResult r = slStrokeContour(target, engine, first, count, fixed26, isClosed)) return r;
  }
  return kSlOk;
}

SlPointPath* slStrokeToNewPath(SlResult* error, SlEngineRaster* engine, const SlPath& source,
                               const SlMatrix& penMatrix, bool fixed26, bool closed) {
  SlPointPath* path = new SlPointPath();
  if (path == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = slStrokePath(path, engine, source, penMatrix, fixed26, closed);
  if (*error != kSlOk) {
    delete path;
    return nullptr;
  }
  return path;
}

// ---- The pen sweeper ----

namespace {

template <typename PenPoint>

// The pen contour in the segment's frame, with the quadratic arcs split at their y extremes; the
// indexes of the lowest and highest on-curve points.
int32_t splitPen(const SlPointPath& pen, PenPoint* out, int32_t* low, int32_t* high) {
  // Four arcs, each split at most once: at most 12 samples.
  const SlPathPoint* p = pen.points();
  const int32_t n = pen.pointCount();
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].tag != kSlTagConic) {
      out[count++] = {static_cast<double>(p[i].x), static_cast<double>(p[i].y), kSlTagOn};
      continue;
    }
    const SlPathPoint& a = p[(i + n - 1) % n];
    const SlPathPoint& c = p[i];
    const SlPathPoint& b = p[(i + 1) % n];
    const double den = static_cast<double>(a.y) - 2.0 * c.y + b.y;
    const double t = den != 0 ? (static_cast<double>(a.y) - c.y) / den : -1;
    if (t <= 0 || t >= 1) {
      out[count++] = {static_cast<double>(c.x), static_cast<double>(c.y), kSlTagConic};
      continue;
    }
    // de Casteljau at t: control, on-curve point, control.
    const double c1x = a.x + (c.x - a.x) * t, c1y = a.y + (c.y - a.y) * t;
    const double c2x = c.x + (b.x - c.x) * t, c2y = c.y + (b.y - c.y) * t;
    out[count++] = {c1x, c1y, kSlTagConic};
    out[count++] = {c1x + (c2x - c1x) * t, c1y + (c2y - c1y) * t, kSlTagOn};
    out[count++] = {c2x, c2y, kSlTagConic};
  }
  *low = *high = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (out[i].tag != kSlTagOn) continue;
    if (*low < 0 || out[i].y < out[*low].y) *low = i;
    if (*high < 0 || out[i].y > out[*high].y) *high = i;
  }
  return count;
}

}  // namespace

SlResult SlPathBuilder::sweep(SlPoint from, SlPoint to) {
  if (!fixed26_) {
    from = {from.x * 64, from.y * 64};
    to = {to.x * 64, to.y * 64};
  }
  const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  // The pen turns with the segment: in the segment's frame it is the pen itself.
  const double cs = length > 0 ? dx / length : 1, sn = length > 0 ? dy / length : 0;
  if (length > 0) {
    const Direction here = {cs, sn};
    if (hasSegment_ && lastEnd_.x == from.x && lastEnd_.y == from.y) {
      if (SlResult r = join(from, last_, here)) return r;
    }
    if (!hasSegment_) {
      contourStart_ = from;
      first_ = here;
      hasSegment_ = true;
    }
    last_ = here;
    lastEnd_ = to;
  }
  if (!preparePen()) return kSlOk;
  const PenSample* pen = pen_;
  const int32_t n = penCount_, low = low_, high = high_;
  auto emit = [&](const PenSample& p, double shift, bool first) {
    const double x = p.x + shift, y = p.y;
    const int32_t px = roundToInt(from.x + x * cs - y * sn);
    const int32_t py = roundToInt(from.y + x * sn + y * cs);
    return first ? target_->startContour(px, py, p.tag) : target_->appendRawPoint(px, py, p.tag);
  };
  // The pen runs from its lowest point through its front (+x) side to its highest: that half
  // goes around the end point; from the highest through the back to the lowest around the start.
  bool first = true;
  for (int32_t i = low;; i = (i + 1) % n) {
    if (SlResult r = emit(pen[i], length, first)) return r;
    first = false;
    if (i == high) break;
  }
  for (int32_t i = high;; i = (i + 1) % n) {
    if (SlResult r = emit(pen[i], 0, false)) return r;
    if (i == low) break;
  }
  return kSlOk;
}

SlResult SlPathBuilder::join(SlPoint at, const Direction& before, const Direction& after) {
  const double cross = before.cosine * after.sine - before.sine * after.cosine;
  const double dot = before.cosine * after.cosine + before.sine * after.sine;
  // Parallel edges (straight on, or turning back) keep their end points.
  if (std::fabs(cross) < 1e-9 || dot < -1 + 1e-9) return kSlOk;
  if (!preparePen()) return kSlOk;
  // Turning toward the frame's +y side puts the outer side at the pen's lowest point.
  const PenSample& p = cross > 0 ? pen_[low_] : pen_[high_];
  auto place = [&](const Direction& d) {
    return SlPoint{roundToInt(at.x + p.x * d.cosine - p.y * d.sine),
                   roundToInt(at.y + p.x * d.sine + p.y * d.cosine)};
  };
  const SlPoint a1 = place(before), a2 = place(after);
  // The offset edges in 16.16 for the library's integer intersection (16 pixels of each line).
  constexpr double kReach = 1024;
  auto fixed = [](double x, double y) {
    return SlPoint{roundToInt(x * 1024), roundToInt(y * 1024)};
  };
  SlPoint hit;
  if (slLineIntersect(&hit, fixed(a1.x - before.cosine * kReach, a1.y - before.sine * kReach),
                      fixed(a1.x, a1.y), fixed(a2.x, a2.y),
                      fixed(a2.x + after.cosine * kReach, a2.y + after.sine * kReach)) != kSlOk)
    return kSlOk;
  const SlPoint mitre = {static_cast<int32_t>((static_cast<int64_t>(hit.x) + 512) >> 10),
                         static_cast<int32_t>((static_cast<int64_t>(hit.y) + 512) >> 10)};
  if (std::hypot(static_cast<double>(mitre.x) - at.x, static_cast<double>(mitre.y) - at.y) >
      4 * extent_)
    return kSlOk;
  // A turn too small to show leaves no wedge.
  if ((mitre.x == a1.x && mitre.y == a1.y) || (mitre.x == a2.x && mitre.y == a2.y)) return kSlOk;
  // The wedge between the two pens and the mitre point, wound as the pen is.
  const SlPoint quad[4] = {at, a1, mitre, a2};
  double area = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const SlPoint& u = quad[i];
    const SlPoint& v = quad[(i + 1) % 4];
    area += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  const bool reverse = (area > 0) != (penArea_ > 0);
  for (int32_t i = 0; i < 4; ++i) {
    const SlPoint& q = quad[reverse ? (4 - i) % 4 : i];
    const SlResult r = i == 0 ? target_->startContour(q.x, q.y, kSlTagOn)
                              : target_->appendRawPoint(q.x, q.y, kSlTagOn);
    if (r != kSlOk) return r;
  }
  return kSlOk;
}

bool SlPathBuilder::preparePen() {
  if (penCount_ < 0) {
    penCount_ = splitPen(engine_->penPath(), pen_, &low_, &high_);
    for (int32_t i = 0; i < penCount_; ++i) {
      const PenSample& u = pen_[i];
      const PenSample& v = pen_[(i + 1) % penCount_];
      extent_ = std::max(extent_, std::hypot(u.x, u.y));
      penArea_ += u.x * v.y - v.x * u.y;
    }
  }
  return low_ >= 0;
}

SlResult SlPathBuilder::finish() {
  SlResult r = kSlOk;
  if (closed_ && hasSegment_ && lastEnd_.x == contourStart_.x && lastEnd_.y == contourStart_.y)
    r = join(contourStart_, last_, first_);
  hasSegment_ = false;
  return r;
}

SlResult SlPathBuilder::moveTo(const SlPoint& to) {
  current_ = to;
  return finish();
}

SlResult SlPathBuilder::lineTo(const SlPoint& to) {
  segment_[0] = current_;
  segment_[1] = to;
  const SlResult r = sweep(current_, to);
  current_ = to;
  return r;
}

namespace {
// Pieces enough for a quarter pixel (26.6: 16 units) of chord deviation.
int32_t pieces(double deviation, bool fixed26) {
  const double d = fixed26 ? deviation : deviation * 64;
  int32_t n = 1;
  while (n < 256 && d / (n * n) > 16) n *= 2;
  return n;
}
}  // namespace

SlResult SlPathBuilder::conicTo(const SlPoint& control, const SlPoint& to) {
  segment_[0] = current_;
  segment_[1] = control;
  segment_[2] = to;
  const SlPoint a = current_;
  const double ddx = a.x - 2.0 * control.x + to.x, ddy = a.y - 2.0 * control.y + to.y;
  const int32_t n = pieces(std::sqrt(ddx * ddx + ddy * ddy) / 4, fixed26_);
  SlPoint previous = a;
  for (int32_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const SlPoint p = i == n
                          ? to
                          : SlPoint{roundToInt(u * u * a.x + 2 * u * t * control.x + t * t * to.x),
                                    roundToInt(u * u * a.y + 2 * u * t * control.y + t * t * to.y)};
    if (SlResult r = sweep(previous, p)) return r;
    previous = p;
  }
  current_ = to;
  return kSlOk;
}

SlResult SlPathBuilder::cubicTo(const SlPoint& control1, const SlPoint& control2,
                                const SlPoint& to) {
  segment_[0] = current_;
  segment_[1] = control1;
  segment_[2] = control2;
  segment_[3] = to;
  const SlPoint a = current_;
  const double d1x = a.x - 2.0 * control1.x + control2.x, d1y = a.y - 2.0 * control1.y + control2.y;
  const double d2x = control1.x - 2.0 * control2.x + to.x,
               d2y = control1.y - 2.0 * control2.y + to.y;
  const double dev =
      0.75 * std::max(std::sqrt(d1x * d1x + d1y * d1y), std::sqrt(d2x * d2x + d2y * d2y));
  const int32_t n = pieces(dev, fixed26_);
  SlPoint previous = a;
  for (int32_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    const SlPoint p =
        i == n ? to
               : SlPoint{roundToInt(b0 * a.x + b1 * control1.x + b2 * control2.x + b3 * to.x),
                         roundToInt(b0 * a.y + b1 * control1.y + b2 * control2.y + b3 * to.y)};
    if (SlResult r = sweep(previous, p)) return r;
    previous = p;
  }
  current_ = to;
  return kSlOk;
}

// ---- The square-pen sweeper ----

namespace {

struct Unit {
  double x, y;
};

// The direction of segment i (from point i to i + 1), or of the nearest segment before it that
// has a length; (1, 0) for a polyline without any.
Unit segmentDirection(const SlPoint* p, int32_t count, int32_t i) {
  for (int32_t k = i; k >= 0; --k) {
    if (k + 1 >= count) continue;
    const double dx = static_cast<double>(p[k + 1].x) - p[k].x;
    const double dy = static_cast<double>(p[k + 1].y) - p[k].y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) return {dx / len, dy / len};
  }
  for (int32_t k = i + 1; k + 1 < count; ++k) {
    const double dx = static_cast<double>(p[k + 1].x) - p[k].x;
    const double dy = static_cast<double>(p[k + 1].y) - p[k].y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) return {dx / len, dy / len};
  }
  return {1, 0};
}

SlPoint offsetPoint(const SlPoint& p, const Unit& d, double along, double across) {
  // Left of the travel in y-down coordinates: (d.y, -d.x).
  return {static_cast<int32_t>(std::lround(p.x + d.x * along + d.y * across)),
          static_cast<int32_t>(std::lround(p.y + d.y * along - d.x * across))};
}

// The offset of interior point i on one side: the intersection of the offset edges of the
// segments before and after it, or the offset along the earlier segment when they are parallel.
SlPoint mitredOffset(const SlPoint* p, int32_t count, int32_t i, double across) {
  const Unit before = segmentDirection(p, count, i - 1);
  const SlPoint a = offsetPoint(p[i], before, 0, across);
  if (i == 0 || i == count - 1)
    return i == 0 ? offsetPoint(p[i], segmentDirection(p, count, 0), 0, across) : a;
  const Unit after = segmentDirection(p, count, i);
  const SlPoint b = offsetPoint(p[i], after, 0, across);
  auto fixed = [](const SlPoint& q, const Unit& d, double t) {
    return SlPoint{static_cast<int32_t>(std::lround((q.x + d.x * t) * 1024)),
                   static_cast<int32_t>(std::lround((q.y + d.y * t) * 1024))};
  };
  SlPoint hit;
  if (slLineIntersect(&hit, fixed(a, before, -1024), fixed(a, before, 0), fixed(b, after, 0),
                      fixed(b, after, 1024)) != kSlOk)
    return a;
  return {static_cast<int32_t>((static_cast<int64_t>(hit.x) + 512) >> 10),
          static_cast<int32_t>((static_cast<int64_t>(hit.y) + 512) >> 10)};
}

}  // namespace

SlResult slSweepSquarePen(SlPointPath* target, const SlPoint* points, int32_t count, int32_t side) {
  if (count <= 0) return kSlOk;
  const double left = side / 2, right = side - side / 2;
  const Unit first = segmentDirection(points, count, 0);
  const Unit last = segmentDirection(points, count, count - 2);
  const SlPoint& start = points[0];
  const SlPoint& end = points[count - 1];
  auto add = [&](const SlPoint& q, bool begin) {
    return begin ? target->startContour(q.x, q.y, kSlTagOn)
                 : target->appendRawPoint(q.x, q.y, kSlTagOn);
  };
  const SlPoint backLeft = offsetPoint(start, first, -left, left);
  if (SlResult r = add(backLeft, true)) return r;
  for (int32_t i = 0; i < count; ++i) {
    if (SlResult r = add(mitredOffset(points, count, i, left), false)) return r;
  }
  if (SlResult r = add(offsetPoint(end, last, right, left), false)) return r;
  if (SlResult r = add(offsetPoint(end, last, right, 0), false)) return r;
  if (SlResult r = add(offsetPoint(end, last, right, -right), false)) return r;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (SlResult r = add(mitredOffset(points, count, i, -right), false)) return r;
  }
  if (SlResult r = add(offsetPoint(start, first, -left, -right), false)) return r;
  if (SlResult r = add(offsetPoint(start, first, -left, 0), false)) return r;
  return add(backLeft, false);
}

// ---- Arcs ----

namespace {

// (x, y) turned by the angle whose sine and cosine are given (16.16).
void rotate(int64_t* x, int64_t* y, SlFixed sine, SlFixed cosine) {
  const int64_t nx = (*x * cosine - *y * sine + 0x8000) >> 16;
  const int64_t ny = (*x * sine + *y * cosine + 0x8000) >> 16;
  *x = nx;
  *y = ny;
}

}  // namespace

SlResult slAppendArc(SlPointPath* path, SlPoint centre, SlPoint start, SlPoint end, bool emitStart,
                     bool newContour) {
  const int64_t cx = int64_t{centre.x} * 1024, cy = int64_t{centre.y} * 1024;
  const int64_t sx = (int64_t{start.x} * 1024) - cx, sy = (int64_t{start.y} * 1024) - cy;
  const int64_t ex = (int64_t{end.x} * 1024) - cx, ey = (int64_t{end.y} * 1024) - cy;
  auto append = [&](int64_t x, int64_t y, int32_t tag) {
    return path->appendPoint(static_cast<SlFixed>(x + cx), static_cast<SlFixed>(y + cy), tag);
  };
  if (emitStart) {
    const SlResult r = newContour ? path->startContour(start.x, start.y, kSlTagOn)
                                  : path->appendRawPoint(start.x, start.y, kSlTagOn);
    if (r != kSlOk) return r;
  }
  if ((sx == ex && sy == ey) || (sx == 0 && sy == 0) || (ex == 0 && ey == 0)) return kSlOk;

  int32_t n = 1;
  SlFixed k;
  SlFixed sine = 0, cosine = kSlFixedOne;
  if (ex == -sy && ey == sx) {
    k = 36195;
  } else if (ex == sy && ey == -sx) {
    k = -36195;
  } else {
    // Angles of vectors beyond 32 bits are taken at a scale that fits.
    int64_t ax = sx, ay = sy, bx = ex, by = ey;
    while (std::llabs(ax) > 0x3fffffff || std::llabs(ay) > 0x3fffffff ||
           std::llabs(bx) > 0x3fffffff || std::llabs(by) > 0x3fffffff) {
      ax /= 2, ay /= 2, bx /= 2, by /= 2;
    }
    SlFixed o = slFixedAtan2({static_cast<int32_t>(bx), static_cast<int32_t>(by)}) -
                slFixedAtan2({static_cast<int32_t>(ax), static_cast<int32_t>(ay)});
    if (o > kSlFixedPi) o -= kSlFixedTwoPi;
    if (o <= -kSlFixedPi) o += kSlFixedTwoPi;
    // At least one piece, so that a turn of (almost) nothing is a straight piece.
    const double quarters = (std::abs(o) - 2) * 2 / M_PI / 65536;
    n = std::max(1, static_cast<int32_t>(std::floor(quarters)) + 1);
    const SlFixed t = o / n;
    if (t == 0) {
      k = 0;
    } else {
      const double half = t / 131072.0;
      k = static_cast<SlFixed>(
          std::lround(4 * (1 - std::cos(half)) / (3 * std::sin(half)) * 65536));
    }
    slFixedSinCos(t, &sine, &cosine);
  }
  auto kmul = [k](int64_t v) { return (v * k + (v * k >= 0 ? 0x8000 : -0x8000)) / 65536; };
  int64_t px = sx, py = sy;
  for (int32_t i = 0; i < n; ++i) {
    int64_t qx = px, qy = py;
    if (i == n - 1) {
      qx = ex;
      qy = ey;
    } else {
      rotate(&qx, &qy, sine, cosine);
    }
    if (SlResult r = append(px - kmul(py), py + kmul(px), kSlTagCubic)) return r;
    if (SlResult r = append(qx + kmul(qy), qy - kmul(qx), kSlTagCubic)) return r;
    if (SlResult r = append(qx, qy, kSlTagOn)) return r;
    px = qx;
    py = qy;
  }
  return kSlOk;
}
