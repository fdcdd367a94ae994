// Paths: the walk into outline sinks, boxes, flattening, clipping and the path containers.
//
// The walk follows the usual rules of quadratic outlines: a contour whose first point is a
// quadratic control starts at its last point when that is on-curve (the walk then ends one point
// early), else at the midpoint of its last and first points; two quadratic controls in a row
// imply an on-curve point at their midpoint; a control at the contour's end curves back to the
// start. Cubic controls come in pairs followed by the end point (or the start at the contour's
// end). Every read stays inside the contour.
#include "src/raster/SlPath.h"

#include <cmath>
#include <cstring>

namespace {

// Adding through uint32_t makes an overflow wrap round, INT32_MAX + 1 giving INT32_MIN, where a
// signed addition would be undefined behaviour.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Midpoints truncate toward zero, as the integer halving of curves does.
SlPoint mid(const SlPoint& a, const SlPoint& b) {
  // The sum is taken in 64 bits, since two large coordinates of the same sign would overflow 32.
  // With -3 and 0 the result is -1, where a right shift would give -2.
  return {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) / 2),
          static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) / 2)};
}
SlPointD mid(const SlPointD& a, const SlPointD& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Lets walkContour serve both path kinds: the traits name the point, vector and sink types, and
// get() reads a point with the optional offset already applied.
struct IntTraits {
  using Point = SlPathPoint;
  using Vec = SlPoint;
  using Sink = SlOutlineSink;
  static Vec get(const Point& p, const SlPoint* offset) {
    return offset == nullptr ? Vec{p.x, p.y}
                             : Vec{wrapAdd(p.x, offset->x), wrapAdd(p.y, offset->y)};
  }
};
struct DoubleTraits {
  using Point = SlPathPointD;
  using Vec = SlPointD;
  using Sink = SlOutlineSinkD;
  // The offset is ignored here; SlPointPathD::decompose passes null for it.
  static Vec get(const Point& p, const SlPoint*) { return {p.x, p.y}; }
};

// Walks one contour from p up to and including limit, and passes the sink's first non-zero result
// straight back. Malformed tags are found as they are reached, so the sink may already hold the
// earlier segments when kSlErrPathElement comes back.
template <typename T>
SlResult walkContour(const typename T::Point* first, const typename T::Point* end,
                     typename T::Sink* sink, bool close, const SlPoint* offset) {
  using Vec = typename T::Vec;
  // An empty contour must be caught before last is formed, which would otherwise point before the
  // array.
  if (first == end) return kSlOk;
  const auto* last = end - 1;
  const auto* p = first;
  const auto* limit = last;  // the last point the walk reads
  Vec start;
  if (first->tag == kSlTagCubic) return kSlErrPathElement;
  if (first->tag == kSlTagOn) {
    start = T::get(*first, offset);
    // Without this step the start would be walked again as a line of no length. In the two cases
    // below p stays on the first point, because it is a control still to be used.
    ++p;
  } else if (last->tag == kSlTagOn) {
    start = T::get(*last, offset);
    // The last point has already served as the start. Leaving it in the range would emit it a
    // second time; for the two points control, on-curve the walk now reads just the control and
    // curves back to the start.
    --limit;
  } else {
    start = mid(T::get(*first, offset), T::get(*last, offset));
  }
  if (SlResult r = sink->moveTo(start)) return r;
  while (p <= limit) {
    if (p->tag == kSlTagOn) {
      if (SlResult r = sink->lineTo(T::get(*p, offset))) return r;
      ++p;
    } else if (p->tag == kSlTagConic) {
      Vec control = T::get(*p, offset);
      ++p;
      for (;;) {
        // The control just read was the contour's last usable point, so the curve ends on the
        // start. Returning here also skips the closing line below, which would have no length.
        if (p > limit) {
          if (SlResult r = sink->conicTo(control, start)) return r;
          return kSlOk;
        }
        const Vec v = T::get(*p, offset);
        if (p->tag == kSlTagOn) {
          if (SlResult r = sink->conicTo(control, v)) return r;
          ++p;
          break;
        }
        // A lone quadratic control can be followed by an on-curve point or another quadratic
        // control; a cubic control here has no meaning.
        if (p->tag != kSlTagConic) return kSlErrPathElement;
        // Controls at x 0 and 10 in a row give a curve that ends at x 5, after which the second
        // control takes the place of the first and the loop looks for its end.
        if (SlResult r = sink->conicTo(control, mid(control, v))) return r;
        control = v;
        ++p;
      }
    } else {
      // The test for the limit has to come first, as p[1] would lie past the range when p is the
      // last point.
      if (p == limit || p[1].tag != kSlTagCubic) return kSlErrPathElement;
      const Vec c1 = T::get(p[0], offset);
      const Vec c2 = T::get(p[1], offset);
      p += 2;
      // Both controls were the contour's last points: the curve ends on the start, and as with the
      // quadratic case no closing line is needed.
      if (p > limit) {
        if (SlResult r = sink->cubicTo(c1, c2, start)) return r;
        return kSlOk;
      }
      if (SlResult r = sink->cubicTo(c1, c2, T::get(*p, offset))) return r;
      ++p;
    }
  }
  // Reached when the contour did not end in a curve back to its start. A contour of one on-curve
  // point gets here as well, and gives a line of no length when close is set.
  if (close) return sink->lineTo(start);
  return kSlOk;
}

// The shift rounds toward minus infinity, so negative positions go to the pixel that holds them:
// 65 gives 1 and -1 gives -1, where a division would give 0.
int32_t floorDiv64(int64_t v) { return static_cast<int32_t>(v >> 6); }
// Rounds up to the next whole pixel: 1 and 64 both give 1, 65 gives 2, and -63 gives 0.
int32_t ceilDiv64(int64_t v) { return static_cast<int32_t>((v + 63) >> 6); }
// Rounds down but stays in 26.6, as ceil64 does upward: -1 becomes -64, and 70 becomes 64 or 128.
int64_t floor64(int64_t v) { return v & ~int64_t{63}; }
int64_t ceil64(int64_t v) { return (v + 63) & ~int64_t{63}; }

// A box in 26.6 while it is being grown.
struct Box {
  // The limits start inverted, so the first add() sets all four sides and contains() is false for
  // every point until then.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  void add(int64_t x, int64_t y) {
    if (x < left) left = x;
    if (x > right) right = x;
    if (y < top) top = y;
    if (y > bottom) bottom = y;
  }
  bool contains(const SlPoint& p) const {
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
  }
  // Testing one axis is enough, because add() updates both together.
  bool empty() const { return left > right; }
};

// Asks that both controls lie between the ends, not that they are in order themselves: 0, 8, 2, 10
// passes. That is enough for a box, since a Bezier curve stays within the range of its points,
// here the range of its two ends.
bool monotonic(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a <= d ? (a <= b && b <= d && a <= c && c <= d) : (a >= b && b >= d && a >= c && c >= d);
}

// Grows a box (and the extreme points) to the true extent of the curves. The box starts as the
// box of the on-curve points, which the end points of every segment already lie in.
class BoundsSink final : public SlOutlineSink {
 public:
  // A box that already holds points means the caller has filled the extreme points too. With an
  // empty box the first point seen by extend() must set all four of them.
  BoundsSink(Box* box, SlExtremePoints* extremes)
      : box_(box), extremes_(extremes), seeded_(!box->empty()) {}

  // Every end point is on the curve; implied ones (midpoints of two controls) are not among
  // the path's on-curve points, so each extends the box before its curve is tested.
  SlResult moveTo(const SlPoint& to) override {
    extend(to);
    current_ = to;
    return kSlOk;
  }
  SlResult lineTo(const SlPoint& to) override { return moveTo(to); }
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override {
    extend(to);
    // A curve lies within the hull of its points and both ends are in the box by now, so a control
    // inside the box means the curve cannot leave it.
    if (!box_->contains(control)) {
      if (extremes_ != nullptr) {
        // Raised to a cubic with the same curve, which the monotonic split handles exactly.
        const SlPoint c1{
            static_cast<int32_t>((current_.x + 2 * static_cast<int64_t>(control.x)) / 3),
            static_cast<int32_t>((current_.y + 2 * static_cast<int64_t>(control.y)) / 3)};
        // Raising the degree puts each new control two thirds of the way from an end to the old
        // control: with ends at 0 and the control at 30, both become 20. The thirds are truncated
        // to whole units.
        const SlPoint c2{static_cast<int32_t>((to.x + 2 * static_cast<int64_t>(control.x)) / 3),
                         static_cast<int32_t>((to.y + 2 * static_cast<int64_t>(control.y)) / 3)};
        splitCubic(current_, c1, c2, to);
      } else {
        // With no extreme points to report, the limit on each axis can be computed directly and no
        // splitting is needed.
        parabolaExtreme(current_.x, control.x, to.x, &box_->left, &box_->right);
        parabolaExtreme(current_.y, control.y, to.y, &box_->top, &box_->bottom);
      }
    }
    current_ = to;
    return kSlOk;
  }
  SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) override {
    extend(to);
    if (!box_->contains(control1) || !box_->contains(control2))
      splitCubic(current_, control1, control2, to);
    current_ = to;
    return kSlOk;
  }

 private:
  // The extreme of the parabola a-b-c on one axis, when its control lies outside [lo, hi];
  // rounded out to whole pixels.
  static void parabolaExtreme(int64_t a, int64_t b, int64_t c, int64_t* lo, int64_t* hi) {
    // The box already holds a and c, so a control beyond it lies beyond both ends and the parabola
    // turns back between them. A control inside the range leaves this axis alone.
    if (b >= *lo && b <= *hi) return;
    // The turning value of the parabola is (ac - bb) / (a - 2b + c). For 0, 100, 0 that is -10000
    // / -200 = 50, which lifts an upper limit of 0 to 64. The inputs are 32-bit values, so the
    // products fit in 64 bits.
    const int64_t den = a - 2 * b + c;
    if (den == 0) return;
    const double v = static_cast<double>(a * c - b * b) / static_cast<double>(den);
    // Rounding outward cannot change the final pixel box, which boundingBox rounds outward in the
    // same way. It does let later curves that stay within the same pixel pass the containment test
    // and skip their own computation.
    if (v < static_cast<double>(*lo)) *lo = floor64(static_cast<int64_t>(std::floor(v)));
    if (v > static_cast<double>(*hi)) *hi = ceil64(static_cast<int64_t>(std::ceil(v)));
  }

  void extend(const SlPoint& p) {
    box_->add(p.x, p.y);
    if (extremes_ == nullptr) return;
    // Without a first point the comparisons below would run against the zeros boundingBox put
    // there, and a path lying wholly to the right of 0 would report a leftmost point it does not
    // have.
    if (!seeded_) {
      extremes_->left = extremes_->top = extremes_->right = extremes_->bottom = p;
      seeded_ = true;
    }
    // Strict comparisons keep the point met first when several share the same extreme.
    if (p.x < extremes_->left.x) extremes_->left = p;
    if (p.y < extremes_->top.y) extremes_->top = p;
    if (p.x > extremes_->right.x) extremes_->right = p;
    if (p.y > extremes_->bottom.y) extremes_->bottom = p;
  }

  void splitCubic(const SlPoint& p0, const SlPoint& p1, const SlPoint& p2, const SlPoint& p3) {
    // Depth-first over the halves; a piece that is monotonic on both axes is bounded by its
    // end points, one whose controls lie in the box adds nothing. Integer halving reaches
    // monotonic pieces within the coordinates' 32 bits, the depth limit is a backstop.
    constexpr int kDepth = 40;
    struct Piece {
      SlPoint p[4];
      int depth;
    };
    // A split takes one piece off and puts two back, so the stack grows by one for each level. At
    // most kDepth + 1 pieces are held at once, which the array has room for.
    Piece stack[kDepth + 2];
    int n = 0;
    stack[n++] = Piece{{p0, p1, p2, p3}, 0};
    while (n > 0) {
      const Piece piece = stack[--n];
      const SlPoint* q = piece.p;
      // The box grows while the pieces are handled, so a piece that stuck out when it was pushed
      // may be dropped by the time it is taken off.
      if (box_->contains(q[1]) && box_->contains(q[2])) continue;
      const bool flat =
          monotonic(q[0].x, q[1].x, q[2].x, q[3].x) && monotonic(q[0].y, q[1].y, q[2].y, q[3].y);
      // At the depth limit a piece is treated as if it were monotonic: its ends still enter the
      // box, and the loop is sure to finish.
      if (flat || piece.depth >= kDepth) {
        extend(q[0]);
        extend(q[3]);
        continue;
      }
      // slSplitCubic reads the first four entries and fills all seven. Entry 3 is the point on the
      // curve that both halves share.
      SlPoint halves[7] = {q[0], q[1], q[2], q[3]};
      slSplitCubic(halves);
      // The second half goes on first, so the first half is taken off next and the pieces are
      // handled in the curve's own order.
      stack[n++] = Piece{{halves[3], halves[4], halves[5], halves[6]}, piece.depth + 1};
      stack[n++] = Piece{{halves[0], halves[1], halves[2], halves[3]}, piece.depth + 1};
    }
  }

  Box* box_;
  SlExtremePoints* extremes_;
  bool seeded_;
  SlPoint current_{0, 0};
};

// Replaces each curve by n chords at even steps of t and adds them to an integer path as on-curve
// points. Every operation leaves current_ at its end point, as the next curve starts from there.
class FlattenSink final : public SlOutlineSink {
 public:
  FlattenSink(SlPointPath* out, double tolerance, double scale)
      : out_(out), tolerance_(tolerance), scale_(scale) {}
  SlResult moveTo(const SlPoint& to) override {
    current_ = to;
    return out_->startContour(to.x, to.y, kSlTagOn);
  }
  SlResult lineTo(const SlPoint& to) override {
    current_ = to;
    return out_->appendRawPoint(to.x, to.y, kSlTagOn);
  }
  SlResult conicTo(const SlPoint& c, const SlPoint& to) override {
    const double x0 = current_.x, y0 = current_.y, x1 = c.x, y1 = c.y, x2 = to.x, y2 = to.y;
    // For even steps the chord error of a quadratic is at most dd / (4 n n) on an axis, which
    // gives the factor 0.25. The larger axis decides, so the tolerance holds for each axis rather
    // than for the distance in the plane.
    const double dd = std::fmax(std::fabs(x0 - 2 * x1 + x2), std::fabs(y0 - 2 * y1 + y2));
    const int32_t n = steps(dd, 0.25);
    // The loop stops before n, and lineTo adds the end point itself. The contour thus meets the
    // exact end, with no rounding from the formula, and current_ is updated in one place.
    for (int32_t i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) / n, s = 1 - t;
      const double x = s * s * x0 + 2 * s * t * x1 + t * t * x2;
      const double y = s * s * y0 + 2 * s * t * y1 + t * t * y2;
      if (SlResult r = out_->appendRawPoint(static_cast<int32_t>(std::lround(x)),
                                            static_cast<int32_t>(std::lround(y)), kSlTagOn))
        return r;
    }
    return lineTo(to);
  }
  SlResult cubicTo(const SlPoint& c1, const SlPoint& c2, const SlPoint& to) override {
    const double x0 = current_.x, y0 = current_.y, x1 = c1.x, y1 = c1.y, x2 = c2.x, y2 = c2.y;
    const double x3 = to.x, y3 = to.y;
    // The second derivative of a cubic is at most six times the larger of these two control
    // differences. An eighth of that, over n squared, bounds the chord error, hence the factor
    // 0.75.
    const double dd =
        std::fmax(std::fmax(std::fabs(x0 - 2 * x1 + x2), std::fabs(y0 - 2 * y1 + y2)),
                  std::fmax(std::fabs(x1 - 2 * x2 + x3), std::fabs(y1 - 2 * y2 + y3)));
    const int32_t n = steps(dd, 0.75);
    for (int32_t i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) / n, s = 1 - t;
      const double x = s * s * s * x0 + 3 * s * s * t * x1 + 3 * s * t * t * x2 + t * t * t * x3;
      const double y = s * s * s * y0 + 3 * s * s * t * y1 + 3 * s * t * t * y2 + t * t * t * y3;
      if (SlResult r = out_->appendRawPoint(static_cast<int32_t>(std::lround(x)),
                                            static_cast<int32_t>(std::lround(y)), kSlTagOn))
        return r;
    }
    return lineTo(to);
  }

 private:
  int32_t steps(double dd, double factor) const {
    // Solves the error bound for n. With dd 6400 in 26.6 (100 pixels), factor 0.25 and tolerance
    // 0.25 the root is of 100, so the curve gets 10 chords.
    const double n = std::ceil(std::sqrt(dd * scale_ * factor / tolerance_));
    // Written as a negation so that NaN also gives one chord, as does a dd of 0, which is a curve
    // whose control points are evenly spaced on a line.
    if (!(n >= 1)) return 1;
    // The limit is applied before the cast, because converting a huge or infinite double to
    // int32_t is undefined. It also bounds the points one curve can add.
    return n > 4096 ? 4096 : static_cast<int32_t>(n);
  }
  SlPointPath* out_;
  double tolerance_;
  double scale_;
  SlPoint current_{0, 0};
};

// The same subdivision as FlattenSink for paths in doubles: the points on the curve are stored as
// computed, without rounding to whole units.
class FlattenSinkD final : public SlOutlineSinkD {
 public:
  FlattenSinkD(SlPointPathD* out, double tolerance, double scale)
      : out_(out), tolerance_(tolerance), scale_(scale) {}
  SlResult moveTo(const SlPointD& to) override {
    current_ = to;
    return out_->startContour(to.x, to.y, kSlTagOn);
  }
  SlResult lineTo(const SlPointD& to) override {
    current_ = to;
    return out_->appendPoint(to.x, to.y, kSlTagOn);
  }
  SlResult conicTo(const SlPointD& c, const SlPointD& to) override {
    const SlPointD p0 = current_;
    const double dd = std::fmax(std::fabs(p0.x - 2 * c.x + to.x), std::fabs(p0.y - 2 * c.y + to.y));
    const int32_t n = steps(dd, 0.25);
    for (int32_t i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) / n, s = 1 - t;
      if (SlResult r = out_->appendPoint(s * s * p0.x + 2 * s * t * c.x + t * t * to.x,
                                         s * s * p0.y + 2 * s * t * c.y + t * t * to.y, kSlTagOn))
        return r;
    }
    return lineTo(to);
  }
  SlResult cubicTo(const SlPointD& c1, const SlPointD& c2, const SlPointD& to) override {
    const SlPointD p0 = current_;
    const double dd =
        std::fmax(std::fmax(std::fabs(p0.x - 2 * c1.x + c2.x), std::fabs(p0.y - 2 * c1.y + c2.y)),
                  std::fmax(std::fabs(c1.x - 2 * c2.x + to.x), std::fabs(c1.y - 2 * c2.y + to.y)));
    const int32_t n = steps(dd, 0.75);
    // The weights a, b, cc and d are the cubic Bernstein polynomials and sum to 1; at t = 0.5 they
    // are 0.125, 0.375, 0.375 and 0.125.
    for (int32_t i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) / n, s = 1 - t;
      const double a = s * s * s, b = 3 * s * s * t, cc = 3 * s * t * t, d = t * t * t;
      if (SlResult r = out_->appendPoint(a * p0.x + b * c1.x + cc * c2.x + d * to.x,
                                         a * p0.y + b * c1.y + cc * c2.y + d * to.y, kSlTagOn))
        return r;
    }
    return lineTo(to);
  }

 private:
  int32_t steps(double dd, double factor) const {
    const double n = std::ceil(std::sqrt(dd * scale_ * factor / tolerance_));
    if (!(n >= 1)) return 1;
    return n > 4096 ? 4096 : static_cast<int32_t>(n);
  }
  SlPointPathD* out_;
  double tolerance_;
  double scale_;
  SlPointD current_{0, 0};
};

// steps() divides by this value, so zero, negative and NaN tolerances are raised to 1/65536 of a
// pixel.
double tolerancePixels(double tolerance) {
  return tolerance < 1.0 / 65536 || std::isnan(tolerance) ? 1.0 / 65536 : tolerance;
}

}  // namespace

// ---- SlPath ----

SlResult SlPath::decompose(SlOutlineSink* sink, bool close, const SlPoint* offset) const {
  const int32_t n = contourCount();
  for (int32_t i = 0; i < n; ++i) {
    const SlPathPoint* first;
    const SlPathPoint* end;
    contour(i, &first, &end);
    // The first failure ends the walk, whether it came from the sink or from a malformed contour;
    // the contours before it have been delivered in full.
    if (SlResult r = walkContour<IntTraits>(first, end, sink, close, offset)) return r;
  }
  return kSlOk;
}

// Takes controls and on-curve points alike, so the box encloses the path but may be larger than
// its true extent. Sides of 70 and 130 in 26.6 become pixels 1 and 3.
SlRect SlPath::controlBox(const SlPoint* offset) const {
  Box box;
  const int32_t n = contourCount();
  for (int32_t i = 0; i < n; ++i) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    contour(i, &p, &end);
    for (; p < end; ++p) box.add(p->x, p->y);
  }
  // A path without points gives the zero box whatever the offset is.
  if (box.empty()) return SlRect{0, 0, 0, 0};
  // The offset is added to the finished box in 64 bits, so a sum beyond 32 bits does not wrap here
  // as it does in the walk.
  const int64_t dx = offset != nullptr ? offset->x : 0, dy = offset != nullptr ? offset->y : 0;
  return SlRect{floorDiv64(box.left + dx), floorDiv64(box.top + dy), ceilDiv64(box.right + dx),
                ceilDiv64(box.bottom + dy)};
}

// Compares the box of all points with that of the on-curve points. If they agree, no control
// sticks out and the box is exact without looking at a curve; otherwise the path is walked through
// a BoundsSink that grows the on-curve box. An empty path or a failed walk leaves *out at zero.
SlResult SlPath::boundingBox(SlRect* out, SlExtremePoints* extremes, const SlPoint* offset) const {
  Box all;
  Box on;
  if (extremes != nullptr) *extremes = SlExtremePoints{0, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  *out = SlRect{0, 0, 0, 0};
  const SlPoint shift = offset != nullptr ? *offset : SlPoint{0, 0};
  const int32_t n = contourCount();
  if (extremes == nullptr) {
    // The common case: two boxes in 32 bits, offset added afterwards.
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    int32_t ol = INT32_MAX, ot = INT32_MAX, orr = INT32_MIN, ob = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
      const SlPathPoint* p;
      const SlPathPoint* end;
      contour(i, &p, &end);
      for (; p < end; ++p) {
        const int32_t x = p->x, y = p->y;
        l = x < l ? x : l;
        r = x > r ? x : r;
        t = y < t ? y : t;
        b = y > b ? y : b;
        if (p->tag == kSlTagOn) {
          ol = x < ol ? x : ol;
          orr = x > orr ? x : orr;
          ot = y < ot ? y : ot;
          ob = y > ob ? y : ob;
        }
      }
    }
    // Still inverted: there were no points, and the zeros set above stand.
    if (l > r) return kSlOk;
    all =
        Box{int64_t{l} + shift.x, int64_t{t} + shift.y, int64_t{r} + shift.x, int64_t{b} + shift.y};
    // A path made up of controls alone leaves `on` empty, which forces the walk below; the
    // inverted 32-bit limits must not be shifted and taken for a box.
    if (ol <= orr) {
      on = Box{int64_t{ol} + shift.x, int64_t{ot} + shift.y, int64_t{orr} + shift.x,
               int64_t{ob} + shift.y};
    }
  } else {
    bool firstOn = true;
    for (int32_t i = 0; i < n; ++i) {
      const SlPathPoint* p;
      const SlPathPoint* end;
      contour(i, &p, &end);
      for (; p < end; ++p) {
        // The offset is added with the same wrapping as in the walk, so the extreme points found
        // here and those found by BoundsSink are in the same coordinates.
        const int32_t x = wrapAdd(p->x, shift.x), y = wrapAdd(p->y, shift.y);
        all.add(x, y);
        if (p->tag != kSlTagOn) continue;
        on.add(x, y);
        const SlPoint q{x, y};
        if (firstOn) {
          extremes->left = extremes->top = extremes->right = extremes->bottom = q;
          firstOn = false;
        }
        if (x < extremes->left.x) extremes->left = q;
        if (y < extremes->top.y) extremes->top = q;
        if (x > extremes->right.x) extremes->right = q;
        if (y > extremes->bottom.y) extremes->bottom = q;
      }
    }
  }
  if (all.empty()) return kSlOk;
  // `on` is part of `all`, so any side where they differ is a control lying outside the on-curve
  // points.
  if (on.empty() || on.left > all.left || on.top > all.top || on.right < all.right ||
      on.bottom < all.bottom) {
    // The walk needs no closing line: the start of every contour has gone through moveTo and so is
    // in the box already.
    BoundsSink sink(&on, extremes);
    if (SlResult r = decompose(&sink, false, offset)) return r;
  }
  *out = SlRect{floorDiv64(floor64(on.left)), floorDiv64(floor64(on.top)),
                ceilDiv64(ceil64(on.right)), ceilDiv64(ceil64(on.bottom))};
  return kSlOk;
}

// The result belongs to the caller. If the walk fails, the partly built path is deleted and null
// is returned with the walk's error.
SlPointPath* SlPath::flatten(SlResult* error, double tolerance, bool fixed26, bool close) const {
  auto* out = new SlPointPath();
  if (out == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  FlattenSink sink(out, tolerancePixels(tolerance), fixed26 ? 1.0 / 64 : 1.0);
  if (SlResult r = decompose(&sink, close, nullptr)) {
    delete out;
    *error = r;
    return nullptr;
  }
  *error = kSlOk;
  return out;
}

// ---- SlPointPath ----

int32_t SlPointPath::contourCount() const { return points_.count() == 0 ? 0 : ends_.count() + 1; }

// ends_ holds one index for every contour but the last, whose end is the point count. With 7
// points and ends_ {3} the contours are 0 to 3 and 3 to 7, the end being exclusive. The index is
// not checked and must be below contourCount().
void SlPointPath::contour(int32_t index, const SlPathPoint** first, const SlPathPoint** end) const {
  const int32_t begin = index == 0 ? 0 : ends_[index - 1];
  const int32_t stop = index < ends_.count() ? ends_[index] : points_.count();
  *first = points_.items() + begin;
  *end = points_.items() + stop;
}

SlResult SlPointPath::appendPoint(SlFixed x, SlFixed y, int32_t tag) {
  // Drops ten fraction bits with rounding, halves going up: 65536 becomes 64 and 512 becomes 1.
  // The sum is made in 64 bits so that adding 512 cannot overflow.
  return appendRawPoint(static_cast<int32_t>((static_cast<int64_t>(x) + 512) >> 10),
                        static_cast<int32_t>((static_cast<int64_t>(y) + 512) >> 10), tag);
}

SlResult SlPointPath::appendRawPoint(int32_t x, int32_t y, int32_t tag) {
  return points_.push(SlPathPoint{0, x, y, tag});
}

// The current point count is recorded as the end of the contour before, so this must happen before
// the new point is added. The very first contour has nothing before it and records no end.
SlResult SlPointPath::startContour(int32_t x, int32_t y, int32_t tag) {
  const bool pushed = points_.count() > 0;
  if (pushed) {
    if (SlResult r = ends_.push(points_.count())) return r;
  }
  if (SlResult r = appendRawPoint(x, y, tag)) {
    // Taking the end back restores the state from before the call; left in place, it would make an
    // empty contour at the end of the path.
    if (pushed) ends_.remove(ends_.count() - 1, 1);
    return r;
  }
  return kSlOk;
}

// The first contour of `other` continues this path's last contour, and each later one that is not
// empty starts a contour of its own. A failure leaves the points added so far in place.
SlResult SlPointPath::appendContours(const SlPath& other) {
  const int32_t n = other.contourCount();
  for (int32_t i = 0; i < n; ++i) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    other.contour(i, &p, &end);
    if (p == end) continue;
    if (i > 0) {
      if (SlResult r = startContour(p->x, p->y, p->tag)) return r;
      ++p;
    }
    // After startContour has taken the first point, a contour of one point has nothing left to
    // insert.
    if (end > p) {
      if (SlResult r = points_.insert(p, points_.count(), static_cast<int32_t>(end - p))) return r;
    }
  }
  return kSlOk;
}

// Joins two paths with their contours kept apart, unlike appendContours. With 4 points here and 7
// points split at 3 there, the ends 4 and 7 are added, giving contours 0 to 4, 4 to 7 and 7 to 11.
SlResult SlPointPath::appendArrays(const SlPointPath& other) {
  if (other.points_.count() == 0) return kSlOk;
  const int32_t base = points_.count();
  const int32_t endsBefore = ends_.count();
  if (base > 0) {
    if (SlResult r = ends_.push(base)) return r;
  }
  for (int32_t i = 0; i < other.ends_.count(); ++i) {
    // The other path's ends count from its own first point, so they move up by the points already
    // here. A failure removes every end this call added.
    if (SlResult r = ends_.push(base + other.ends_[i])) {
      ends_.remove(endsBefore, ends_.count() - endsBefore);
      return r;
    }
  }
  if (SlResult r = points_.insert(other.points_.data(), base, other.points_.count())) {
    ends_.remove(endsBefore, ends_.count() - endsBefore);
    return r;
  }
  return kSlOk;
}

SlResult SlPointPath::insertPoint(int32_t position, int32_t x, int32_t y, int32_t tag) {
  // The position counts from the start of the last contour. With 7 points and ends_ {3}, position
  // 4 appends and 5 is out of range. As insertion never happens before the last contour, no stored
  // end has to move.
  const int32_t start = ends_.count() == 0 ? 0 : ends_[ends_.count() - 1];
  if (position < 0 || static_cast<int64_t>(start) + position > points_.count())
    return kSlErrIndexRange;
  const SlPathPoint point{0, x, y, tag};
  return points_.insert(&point, start + position, 1);
}

void SlPointPath::translate(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  SlPathPoint* p = points_.items();
  for (int32_t i = 0, n = points_.count(); i < n; ++i) {
    p[i].x = wrapAdd(p[i].x, dx);
    p[i].y = wrapAdd(p[i].y, dy);
  }
}

// Controls are mapped along with on-curve points, while tags and contour ends stay as they are.
void SlPointPath::transform(const SlMatrix& matrix) {
  if (matrix.identity) return;
  SlPathPoint* p = points_.items();
  for (int32_t i = 0, n = points_.count(); i < n; ++i) {
    SlPoint q;
    matrix.transformIntPoint(&q, p[i].x, p[i].y);
    p[i].x = q.x;
    p[i].y = q.y;
  }
}

// Converts coordinates with precisionBits fraction bits to 26.6 and adds the contours behind those
// already here. The offset is in the source's units, as it is added before the scaling.
SlResult SlPointPath::copyScaled(const SlPath& source, int32_t precisionBits, int32_t dx,
                                 int32_t dy) {
  const int32_t n = source.contourCount();
  for (int32_t i = 0; i < n; ++i) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    source.contour(i, &p, &end);
    for (bool first = true; p < end; ++p, first = false) {
      int64_t x = static_cast<int64_t>(p->x) + dx;
      int64_t y = static_cast<int64_t>(p->y) + dy;
      if (precisionBits < 6) {
        // A multiplication, because shifting a negative value left was undefined before C++20.
        // With precision 0 the value 5 becomes 320.
        x *= int64_t{1} << (6 - precisionBits);
        y *= int64_t{1} << (6 - precisionBits);
      } else if (precisionBits > 6) {
        // Surplus bits are dropped toward minus infinity: with precision 8, 256 becomes 64 and -1
        // stays -1.
        x >>= precisionBits - 6;
        y >>= precisionBits - 6;
      }
      const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
      if (SlResult r = first ? startContour(px, py, p->tag) : appendRawPoint(px, py, p->tag))
        return r;
    }
  }
  return kSlOk;
}

// Both arrays have to go together; an end left behind would split the next path built here at the
// wrong point.
void SlPointPath::clear() {
  points_.clear();
  ends_.clear();
}

// ---- SlMatrixD ----

void SlMatrixD::set(double na, double nb, double nc, double nd, double ntx, double nty) {
  a = na;
  b = nb;
  c = nc;
  d = nd;
  tx = ntx;
  ty = nty;
  // concat and copyTransformed take shortcuts on this flag, so the elements should be changed
  // through set(), which keeps the flag in step. The comparison is exact: a value merely close to
  // 1 or 0 does not count.
  identity = a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0;
}

void SlMatrixD::setFromMatrix(const SlMatrix& m) {
  // Converts 16.16 fixed point to double. The factor is a power of two, so a 32-bit element
  // converts without loss.
  constexpr double k = 1.0 / 65536;
  set(m.xx * k, m.yx * k, m.xy * k, m.yy * k, m.tx * k, m.ty * k);
}

// The result applies this matrix first and then n: scaling by 2 followed by moving by 5 takes x =
// 3 to 11. All six values are computed before set() overwrites any of them.
void SlMatrixD::concat(const SlMatrixD& n) {
  if (n.identity) return;
  if (identity) {
    *this = n;
    return;
  }
  set(a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c, c * n.b + d * n.d,
      tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty);
}

// Builds the scale and shift that take source onto target. For x from 5 to 15 onto 20 to 40 the
// scale is 2 and the shift -5 * 2 + 20 = 10, so 5 goes to 20 and 15 to 40.
void SlMatrixD::mapRect(const SlRect& source, const SlRect& target) {
  const double sw = static_cast<double>(source.right) - source.left;
  const double sh = static_cast<double>(source.bottom) - source.top;
  // A source without width cannot be stretched, so the scale stays 1 and just its left edge is
  // placed; height is treated alike.
  const double sx = sw == 0 ? 1 : (static_cast<double>(target.right) - target.left) / sw;
  const double sy = sh == 0 ? 1 : (static_cast<double>(target.bottom) - target.top) / sh;
  set(sx, 0, 0, sy, -source.left * sx + target.left, -source.top * sy + target.top);
}

// ---- SlPointPathD ----

int32_t SlPointPathD::contourCount() const { return points_.count() == 0 ? 0 : ends_.count() + 1; }

// Uses the same layout as SlPointPath: one stored end for each contour but the last, and an index
// the caller keeps in range.
void SlPointPathD::contour(int32_t index, const SlPathPointD** first,
                           const SlPathPointD** end) const {
  const int32_t begin = index == 0 ? 0 : ends_[index - 1];
  const int32_t stop = index < ends_.count() ? ends_[index] : points_.count();
  *first = points_.items() + begin;
  *end = points_.items() + stop;
}

SlResult SlPointPathD::appendPoint(double x, double y, int32_t tag) {
  return points_.push(SlPathPointD{0, 0, x, y, tag});
}

SlResult SlPointPathD::startContour(double x, double y, int32_t tag) {
  const bool pushed = points_.count() > 0;
  if (pushed) {
    if (SlResult r = ends_.push(points_.count())) return r;
  }
  // As in SlPointPath, a failed point takes back the end recorded for it.
  if (SlResult r = appendPoint(x, y, tag)) {
    if (pushed) ends_.remove(ends_.count() - 1, 1);
    return r;
  }
  return kSlOk;
}

// Adds the mapped contours behind those already here. A null matrix means a plain copy, and empty
// source contours disappear, since a contour begins with its first point.
SlResult SlPointPathD::copyTransformed(const SlPointPathD& source, const SlMatrixD* matrix) {
  const bool plain = matrix == nullptr || matrix->identity;
  for (int32_t i = 0, n = source.contourCount(); i < n; ++i) {
    const SlPathPointD* p;
    const SlPathPointD* end;
    source.contour(i, &p, &end);
    for (bool first = true; p < end; ++p, first = false) {
      const SlPointD q = plain ? SlPointD{p->x, p->y} : matrix->apply({p->x, p->y});
      if (SlResult r = first ? startContour(q.x, q.y, p->tag) : appendPoint(q.x, q.y, p->tag))
        return r;
    }
  }
  return kSlOk;
}

void SlPointPathD::clear() {
  points_.clear();
  ends_.clear();
}

SlResult SlPointPathD::decompose(SlOutlineSinkD* sink, bool close) const {
  for (int32_t i = 0, n = contourCount(); i < n; ++i) {
    const SlPathPointD* first;
    const SlPathPointD* end;
    contour(i, &first, &end);
    if (SlResult r = walkContour<DoubleTraits>(first, end, sink, close, nullptr)) return r;
  }
  return kSlOk;
}

SlPointPathD* SlPointPathD::flatten(SlResult* error, double tolerance, bool fixed26,
                                    bool close) const {
  auto* out = new SlPointPathD();
  if (out == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  FlattenSinkD sink(out, tolerancePixels(tolerance), fixed26 ? 1.0 / 64 : 1.0);
  if (SlResult r = decompose(&sink, close)) {
    delete out;
    *error = r;
    return nullptr;
  }
  *error = kSlOk;
  return out;
}

namespace {

// One Sutherland-Hodgman pass of `in` against one edge; points on the edge are kept.
SlResult clipPolygonEdge(const SlArrayOf<SlPointD>& in, SlArrayOf<SlPointD>* out, double value,
                         bool vertical, bool keepBelow) {
  // `in` and `out` must be different arrays, as the output is emptied before the input is read.
  out->clear();
  const int32_t n = in.count();
  auto inside = [&](const SlPointD& p) {
    const double v = vertical ? p.x : p.y;
    return keepBelow ? v <= value : v >= value;
  };
  for (int32_t i = 0; i < n; ++i) {
    // The polygon is closed, so the first point's predecessor is the last one. With an empty input
    // the loop does not run and there is no remainder by zero.
    const SlPointD& prev = in[(i + n - 1) % n];
    const SlPointD& cur = in[i];
    const bool curIn = inside(cur), prevIn = inside(prev);
    // The crossing goes in before the current point to keep the order round the polygon. Keeping
    // values up to 10, a step from 4 to 14 adds the crossing at 10 alone, and a step from 14 to 4
    // adds 10 and then 4.
    if (curIn != prevIn) {
      if (SlResult r = out->push(slIntersectClipLine(prev, cur, value, vertical))) return r;
    }
    if (curIn) {
      if (SlResult r = out->push(cur)) return r;
    }
  }
  return kSlOk;
}

}  // namespace

// Clips filled contours as polygons and outlines segment by segment. The result is this path
// itself when nothing lies outside, a new path otherwise, or null with *error set, so a caller
// must compare pointers before deleting it.
SlPointPathD* SlPointPathD::clipToRect(SlResult* error, const SlRectD& rect, bool outline,
                                       double tolerance, bool fixed26) {
  *error = kSlOk;
  bool outside = false;
  bool curves = false;
  for (int32_t i = 0, n = points_.count(); i < n; ++i) {
    const SlPathPointD& p = points_[i];
    // Right and bottom count as outside, so a point exactly on them sends the path through
    // clipping. Controls are tested too: with all of them inside, no curve can leave the
    // rectangle.
    if (p.x < rect.left || p.x >= rect.right || p.y < rect.top || p.y >= rect.bottom)
      outside = true;
    if (p.tag != kSlTagOn) curves = true;
  }
  if (!outside) return this;

  SlPointPathD* flat = nullptr;
  const SlPointPathD* source = this;
  if (curves) {
    // Both clippers work on straight segments, so curves become chords first. The temporary path
    // is deleted below, on success and on failure.
    flat = flatten(error, tolerance, fixed26, outline);
    if (flat == nullptr) return nullptr;
    source = flat;
  }
  auto* out = new SlPointPathD();
  SlArrayOf<SlPointD> a;
  SlArrayOf<SlPointD> b;
  SlResult r = out == nullptr ? kSlErrNoMemory : kSlOk;
  for (int32_t i = 0, n = source->contourCount(); r == kSlOk && i < n; ++i) {
    const SlPathPointD* first;
    const SlPathPointD* end;
    source->contour(i, &first, &end);
    const int32_t count = static_cast<int32_t>(end - first);
    if (!outline) {
      if (count < 2) continue;
      a.clear();
      for (const SlPathPointD* p = first; r == kSlOk && p < end; ++p) r = a.push({p->x, p->y});
      // The four passes swap the two arrays and the result ends up in `a`. Each pass needs the
      // finished output of the one before.
      if (r == kSlOk) r = clipPolygonEdge(a, &b, rect.left, true, false);
      if (r == kSlOk) r = clipPolygonEdge(b, &a, rect.right, true, true);
      if (r == kSlOk) r = clipPolygonEdge(a, &b, rect.top, false, false);
      if (r == kSlOk) r = clipPolygonEdge(b, &a, rect.bottom, false, true);
      // A contour lying wholly outside leaves `a` empty and adds no contour.
      for (int32_t k = 0; r == kSlOk && k < a.count(); ++k)
        r = k == 0 ? out->startContour(a[k].x, a[k].y, kSlTagOn)
                   : out->appendPoint(a[k].x, a[k].y, kSlTagOn);
      continue;
    }
    for (int32_t k = 0; r == kSlOk && k < count && count >= 2; ++k) {
      // Segment k runs to the next point; the last one closes the contour.
      const SlPathPointD& p = first[k];
      // The modulus pairs the last point with the first, making the segment that closes the
      // contour.
      const SlPathPointD& q = first[(k + 1) % count];
      const double dx = q.x - p.x, dy = q.y - p.y;
      double t0 = 0, t1 = 1;
      // Each call narrows the range t0 to t1 of the segment inside one side of the rectangle. For
      // x from -10 to 10 and a left side at 0, -10 / -20 sets t0 to 0.5, which is x = 0.
      if (!slClipParameter(-dx, p.x - rect.left, &t0, &t1) ||
          !slClipParameter(dx, rect.right - p.x, &t0, &t1) ||
          !slClipParameter(-dy, p.y - rect.top, &t0, &t1) ||
          !slClipParameter(dy, rect.bottom - p.y, &t0, &t1))
        continue;
      // Every surviving piece becomes a contour of two points. Joining them would draw lines along
      // the rectangle's edge where the outline had left it.
      r = out->startContour(p.x + t0 * dx, p.y + t0 * dy, kSlTagOn);
      if (r == kSlOk) r = out->appendPoint(p.x + t1 * dx, p.y + t1 * dy, kSlTagOn);
    }
  }
  delete flat;
  if (r != kSlOk) {
    delete out;
    *error = r;
    return nullptr;
  }
  return out;
}

// ---- rectangles, lines, curve halving ----

void slClearRect(SlRect* rect) { *rect = SlRect{0, 0, 0, 0}; }

// Rectangles that do not overlap come out with left beyond right or top beyond bottom; the result
// is not reset to zero.
void slIntersectRect(SlRect* rect, const SlRect& o) {
  if (o.left > rect->left) rect->left = o.left;
  if (o.top > rect->top) rect->top = o.top;
  if (o.right < rect->right) rect->right = o.right;
  if (o.bottom < rect->bottom) rect->bottom = o.bottom;
}

void slClearRectD(SlRectD* rect) { *rect = SlRectD{0, 0, 0, 0}; }

// The negated comparison makes a rectangle with a NaN side count as empty.
bool slIsEmptyRectD(const SlRectD& r) { return !(r.right > r.left && r.bottom > r.top); }

// Empty rectangles are left out, since the zeros set by slClearRectD would otherwise pull the
// union to the origin.
void slUnionRectD(SlRectD* rect, const SlRectD& o) {
  if (slIsEmptyRectD(o)) return;
  if (slIsEmptyRectD(*rect)) {
    *rect = o;
    return;
  }
  rect->left = std::fmin(rect->left, o.left);
  rect->top = std::fmin(rect->top, o.top);
  rect->right = std::fmax(rect->right, o.right);
  rect->bottom = std::fmax(rect->bottom, o.bottom);
}

// One step of Liang-Barsky clipping. The range must start as 0 to 1 and is shared by the calls for
// all four sides; false means nothing of the segment is left.
bool slClipParameter(double denominator, double numerator, double* t0, double* t1) {
  // The segment runs parallel to this side, so it is wholly inside or wholly outside it, and the
  // sign of the numerator tells which. A value of 0 lies on the side and is kept.
  if (denominator == 0) return numerator >= 0;
  const double t = numerator / denominator;
  // A negative denominator means the segment enters here, which can raise t0; a positive one means
  // it leaves, which can lower t1. Passing the other limit leaves an empty range.
  if (denominator < 0) {
    if (t > *t1) return false;
    if (t > *t0) *t0 = t;
  } else {
    if (t < *t0) return false;
    if (t < *t1) *t1 = t;
  }
  return true;
}

SlPointD slIntersectClipLine(const SlPointD& p, const SlPointD& q, double value, bool vertical) {
  const double pv = vertical ? p.x : p.y, qv = vertical ? q.x : q.y;
  // An end lying on the line is returned unchanged, free of rounding. Otherwise the ends must
  // differ on this axis, as they do when one is inside and the other outside, or the division
  // below would be by zero.
  if (pv == value) return p;
  if (qv == value) return q;
  const double t = (value - pv) / (qv - pv);
  // The clipped coordinate is set to value itself rather than computed, so the point tests as
  // lying on the edge. From (0, 0) to (10, 20) with x = 5, t is 0.5 and the result (5, 10).
  if (vertical) return {value, p.y + t * (q.y - p.y)};
  return {p.x + t * (q.x - p.x), value};
}

namespace {
int32_t half(int64_t a, int64_t b) { return static_cast<int32_t>((a + b) / 2); }
}  // namespace

// Halves a quadratic in place by de Casteljau's method. The array needs room for five points: 0 to
// 2 become the first half and 2 to 4 the second. The x values 0, 8, 0 become 0, 4, 4, 4, 0.
void slSplitConic(SlPoint* b) {
  // Copied first, because the results are written over the inputs.
  const SlPoint p0 = b[0], p1 = b[1], p2 = b[2];
  const SlPoint c0{half(p0.x, p1.x), half(p0.y, p1.y)};
  const SlPoint c1{half(p1.x, p2.x), half(p1.y, p2.y)};
  b[1] = c0;
  b[2] = SlPoint{half(c0.x, c1.x), half(c0.y, c1.y)};
  b[3] = c1;
  b[4] = p2;
}

// The cubic counterpart needs room for seven points: 0 to 3 are the first half, 3 to 6 the second,
// and b[0] stays as it was. The x values 0, 8, 8, 0 become 0, 4, 6, 6, 6, 4, 0.
void slSplitCubic(SlPoint* b) {
  const SlPoint p0 = b[0], p1 = b[1], p2 = b[2], p3 = b[3];
  const SlPoint a{half(p0.x, p1.x), half(p0.y, p1.y)};
  const SlPoint m{half(p1.x, p2.x), half(p1.y, p2.y)};
  const SlPoint c{half(p2.x, p3.x), half(p2.y, p3.y)};
  const SlPoint ab{half(a.x, m.x), half(a.y, m.y)};
  const SlPoint bc{half(m.x, c.x), half(m.y, c.y)};
  b[1] = a;
  b[2] = ab;
  b[3] = SlPoint{half(ab.x, bc.x), half(ab.y, bc.y)};
  b[4] = bc;
  b[5] = c;
  b[6] = p3;
}
