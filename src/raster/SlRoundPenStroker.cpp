// Round-pen stroking of centre lines into FreeType outlines (see SlRoundPenStroker.h).
#include "src/raster/SlRoundPenStroker.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Points one curve piece, join or cap can add to a border: a piece adds two, a join a point
// and two cubic quarter arcs (seven), a cap two quarter arcs (six).
constexpr int32_t kPieceRoom = 16;
// Halving depth of one curve: deeper pieces are refused (smooth curves need a few halvings to
// turn by less than 30 degrees per piece; only near-cusps go deeper).
constexpr int32_t kMaxDepth = 12;
// A curve piece turns by less than 30 degrees: tan^2(30) = 1/3.
constexpr double kPieceTan2 = 1.0 / 3.0;
// Where a curve was halved, its two pieces may meet at an angle (the halving rounds to whole
// units); up to 7.5 degrees they are joined as they are.
constexpr double kPieceKinkCos = 0.99144486137381041;  // cos(7.5 degrees)
// The inner side of a join meets at the lines' crossing up to a turn of 179.5 degrees: the
// half-turn's cosine.
constexpr double kCrossingCos = 0.0043633092847465;  // cos(89.75 degrees)

// a * b / 65536 rounded half away from zero (16.16 products in 64 bits).
int32_t mulFix(int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  const int64_t m = ((p < 0 ? -p : p) + 0x8000) >> 16;
  return static_cast<int32_t>(p < 0 ? -m : m);
}

// Rounded half away from zero (llround's rule, inline: it is called for every point).
inline int64_t roundWide(double v) { return static_cast<int64_t>(v < 0.0 ? v - 0.5 : v + 0.5); }
inline int32_t roundUnit(double v) { return static_cast<int32_t>(roundWide(v)); }

// The control distance of a cubic arc piece in radii, 16.16: 4/3 tan(piece / 4), given that
// tangent (signed as the turn).
int32_t arcCoefficient(double quarterTan) {
  const int64_t t = roundWide(quarterTan * 65536.0);
  return static_cast<int32_t>(t + t / 3);
}
// Caps turn clockwise by half a turn in two quarter arcs: tan(22.5 degrees) = sqrt(2) - 1.
const int32_t kCapCoefficient = arcCoefficient(-0.41421356237309503);

bool near(SlPoint a, SlPoint b) {
  const int32_t dx = a.x - b.x, dy = a.y - b.y;
  return dx > -2 && dx < 2 && dy > -2 && dy < 2;
}

SlPoint plus(SlPoint a, SlPoint b) { return {a.x + b.x, a.y + b.y}; }
SlPoint minus(SlPoint a, SlPoint b) { return {a.x - b.x, a.y - b.y}; }
SlPoint negate(SlPoint a) { return {-a.x, -a.y}; }

}  // namespace

SlRoundPenStroker::Direction SlRoundPenStroker::direction(int64_t dx, int64_t dy) const {
  Direction d;
  d.dx = dx;
  d.dy = dy;
  const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  const double inverse = 1.0 / length;
  d.length = roundWide(length);
  d.ux = static_cast<double>(dx) * inverse;
  d.uy = static_cast<double>(dy) * inverse;
  d.normal = {roundUnit(-d.uy * radius_), roundUnit(d.ux * radius_)};
  return d;
}

template <typename T>
SlResult SlRoundPenStroker::Store<T>::fit(int64_t needed, int32_t keep) {
  if (needed <= capacity) return kSlOk;
  if (needed > INT32_MAX / 2) return kSlErrNoMemory;
  const int32_t grown = static_cast<int32_t>(needed < 64 ? 64 : needed * 2);
  T* more = static_cast<T*>(slMalloc(sizeof(T) * static_cast<size_t>(grown)));
  if (more == nullptr) return kSlErrNoMemory;
  if (keep > 0) std::memcpy(more, items, sizeof(T) * static_cast<size_t>(keep));
  slFree(items);
  items = more;
  capacity = grown;
  return kSlOk;
}

template <typename T>
void SlRoundPenStroker::Store<T>::release() {
  slFree(items);
  items = nullptr;
  capacity = 0;
}

SlRoundPenStroker::~SlRoundPenStroker() {
  for (Border* b : {&left_, &right_}) {
    b->points.release();
    b->tags.release();
  }
  scratch_.release();
  points_.release();
  tags_.release();
  ends_.release();
  lefts_.release();
  order_.release();
  sortedEnds_.release();
}

SlResult SlRoundPenStroker::room(int32_t points) {
  for (Border* b : {&left_, &right_}) {
    const int64_t need = int64_t{b->count} + points;
    if (b->points.fit(need, b->count) != kSlOk || b->tags.fit(need, b->count) != kSlOk) {
      return kSlErrNoMemory;
    }
  }
  return kSlOk;
}

void SlRoundPenStroker::arc(Border* border, SlPoint centre, SlPoint radial0, SlPoint radialMid,
                            SlPoint radial1, int32_t pieces, int32_t coefficient) {
  SlPoint a0 = radial0;
  for (int32_t i = 0; i < pieces; ++i) {
    const SlPoint a3 = i + 1 < pieces ? radialMid : radial1;
    // Each control point lies on the tangent at its end, `coefficient` times the radius away.
    const SlPoint c1 = {centre.x + a0.x + mulFix(-a0.y, coefficient),
                        centre.y + a0.y + mulFix(a0.x, coefficient)};
    const SlPoint c2 = {centre.x + a3.x + mulFix(a3.y, coefficient),
                        centre.y + a3.y + mulFix(-a3.x, coefficient)};
    border->cubicTo(c1, c2, plus(centre, a3));
    a0 = a3;
  }
}

void SlRoundPenStroker::cap(SlPoint centre, SlPoint normal, SlPoint ahead) {
  // Half a turn clockwise from `normal` through `ahead` to -normal: arc() with the products
  // its second quarter shares with the first (mulFix is odd).
  const SlPoint tn = {mulFix(-normal.y, kCapCoefficient), mulFix(normal.x, kCapCoefficient)};
  const SlPoint ta = {mulFix(ahead.y, kCapCoefficient), mulFix(-ahead.x, kCapCoefficient)};
  const SlPoint n = plus(centre, normal), a = plus(centre, ahead), m = minus(centre, normal);
  left_.cubicTo(plus(n, tn), plus(a, ta), a);
  left_.cubicTo(minus(a, ta), plus(m, tn), m);
}

void SlRoundPenStroker::startPath(const Direction& d) {
  open_ = true;
  start_ = centre_;
  first_ = d;
  left_.moveTo(plus(centre_, d.normal));
  right_.moveTo(minus(centre_, d.normal));
}

void SlRoundPenStroker::corner(const Direction& out, int64_t lineLength) {
  const int64_t cross = in_.dx * out.dy - in_.dy * out.dx;
  if (cross == 0) return;  // straight on (straight back is refused by the callers)
  const bool turnsLeft = cross > 0;
  double c = in_.ux * out.ux + in_.uy * out.uy;
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  // The half-turn's cosine and sine (signed as the turn).
  const double halfCos = std::sqrt((1.0 + c) * 0.5);
  const double halfSin = (turnsLeft ? 1.0 : -1.0) * std::sqrt((1.0 - c) * 0.5);
  // The side normals: the left side is the normal, the right its negation.
  Border* inside = turnsLeft ? &left_ : &right_;
  Border* outside = turnsLeft ? &right_ : &left_;
  const int32_t sideIn = turnsLeft ? 1 : -1;  // sign of the inner side's normal
  const SlPoint innerOut = {sideIn * out.normal.x, sideIn * out.normal.y};

  // Inner side: where both lines are long enough the offset lines are cut at their crossing,
  // otherwise the border goes through the new line's start.
  bool crossing = inside->movable && lineLength != 0 && halfCos >= kCrossingCos;
  int64_t reach = 0;
  if (crossing) {
    const int64_t least = std::llabs(roundWide(radius_ * halfSin / halfCos));
    crossing = least != 0 && lineLength_ >= least && lineLength >= least;
    reach = roundWide(radius_ / halfCos);
  }
  if (crossing) {
    // Along the bisector of the two normals, radius / cos(half-turn) from the centre.
    const double bx = (in_.ux + out.ux) / (2.0 * halfCos);
    const double by = (in_.uy + out.uy) / (2.0 * halfCos);
    const SlPoint p = {centre_.x + roundUnit(-by * sideIn * reach),
                       centre_.y + roundUnit(bx * sideIn * reach)};
    inside->lineTo(p, false);
  } else {
    inside->movable = false;
    inside->lineTo(plus(centre_, innerOut), false);
  }

  // Outer side: the arc from the old normal to the new one, one cubic per quarter turn.
  const int32_t sideOut = -sideIn;
  const SlPoint radial0 = {sideOut * in_.normal.x, sideOut * in_.normal.y};
  const SlPoint radial1 = {sideOut * out.normal.x, sideOut * out.normal.y};
  if (c >= 0.0) {
    const double quarterTan = halfSin / (1.0 + halfCos);
    arc(outside, centre_, radial0, radial0, radial1, 1, arcCoefficient(quarterTan));
  } else {
    // Two pieces meeting at the normal turned by half the turn.
    const double quarterCos = std::sqrt((1.0 + halfCos) * 0.5);
    const double quarterSin = halfSin / (2.0 * quarterCos);
    const double eighthTan = quarterSin / (1.0 + quarterCos);
    const double vx = -in_.uy * sideOut, vy = in_.ux * sideOut;
    const SlPoint mid = {roundUnit((vx * halfCos - vy * halfSin) * radius_),
                         roundUnit((vx * halfSin + vy * halfCos) * radius_)};
    arc(outside, centre_, radial0, mid, radial1, 2, arcCoefficient(eighthTan));
  }
  outside->movable = false;
}

SlResult SlRoundPenStroker::lineTo(SlPoint to) {
  if (to.x == centre_.x && to.y == centre_.y) return kSlOk;  // a line of no length is skipped
  const int64_t dx = int64_t{to.x} - centre_.x, dy = int64_t{to.y} - centre_.y;
  const Direction d = direction(dx, dy);
  const int64_t length = d.length;
  const SlResult rc = room(kPieceRoom);
  if (rc != kSlOk) return rc;
  if (!open_) {
    startPath(d);
  } else {
    if (in_.dx * d.dy - in_.dy * d.dx == 0 && in_.dx * d.dx + in_.dy * d.dy < 0) {
      return kSlErrUnsupported;  // straight back on itself
    }
    corner(d, length);
  }
  left_.lineTo(plus(to, d.normal), true);
  right_.lineTo(minus(to, d.normal), true);
  in_ = d;
  lineLength_ = length;
  centre_ = to;
  return kSlOk;
}

SlResult SlRoundPenStroker::conicPiece(SlPoint p0, SlPoint control, SlPoint p2, int32_t depth,
                                       bool* first) {
  const bool closeIn = near(control, p0), closeOut = near(p2, control);
  Direction in, out;
  if (closeIn && closeOut) {
    if (!open_) return kSlErrUnsupported;  // no direction to go on with
    in = out = in_;
  } else if (closeIn) {
    in = out = direction(int64_t{p2.x} - control.x, int64_t{p2.y} - control.y);
  } else if (closeOut) {
    in = out = direction(int64_t{control.x} - p0.x, int64_t{control.y} - p0.y);
  } else {
    in = direction(int64_t{control.x} - p0.x, int64_t{control.y} - p0.y);
    out = direction(int64_t{p2.x} - control.x, int64_t{p2.y} - control.y);
  }
  const double dot = in.ux * out.ux + in.uy * out.uy;
  const double cross = in.ux * out.uy - in.uy * out.ux;
  if (!(dot > 0.0 && cross * cross < kPieceTan2 * dot * dot)) {
    // Turns by 30 degrees or more: halved (de Casteljau at one half, on whole units).
    if (depth >= kMaxDepth) return kSlErrUnsupported;
    const int32_t ax = p0.x + control.x, ay = p0.y + control.y;
    const int32_t bx = control.x + p2.x, by = control.y + p2.y;
    const SlPoint mid = {(ax + bx) >> 2, (ay + by) >> 2};
    SlResult rc = conicPiece(p0, {ax >> 1, ay >> 1}, mid, depth + 1, first);
    if (rc != kSlOk) return rc;
    return conicPiece(mid, {bx >> 1, by >> 1}, p2, depth + 1, first);
  }
  const SlResult rc = room(kPieceRoom);
  if (rc != kSlOk) return rc;
  const bool kink = !*first && in_.ux * in.ux + in_.uy * in.uy < kPieceKinkCos;
  if (!open_) {
    startPath(in);
  } else if (*first || kink) {
    // The curve's start, or where two halves meet at a visible kink (tiny pieces whose
    // direction is their chord): a join.
    if (in_.dx * in.dy - in_.dy * in.dx == 0 && in_.dx * in.dx + in_.dy * in.dy < 0) {
      return kSlErrUnsupported;
    }
    centre_ = p0;
    corner(in, 0);
  }
  *first = false;
  // The offset control point is where the offset tangents of both ends cross.
  const double halfCos = std::sqrt((1.0 + (dot > 1.0 ? 1.0 : dot)) * 0.5);
  const double reach = static_cast<double>(roundWide(radius_ / halfCos));
  const double bx = (in.ux + out.ux) / (2.0 * halfCos), by = (in.uy + out.uy) / (2.0 * halfCos);
  const SlPoint offset = {roundUnit(-by * reach), roundUnit(bx * reach)};
  left_.conicTo(plus(control, offset), plus(p2, out.normal));
  right_.conicTo(minus(control, offset), minus(p2, out.normal));
  in_ = out;
  return kSlOk;
}

SlResult SlRoundPenStroker::conicTo(SlPoint control, SlPoint to) {
  if (near(centre_, control) && near(control, to)) {
    centre_ = to;  // a curve inside a unit draws nothing
    return kSlOk;
  }
  bool first = true;
  const SlResult rc = conicPiece(centre_, control, to, 0, &first);
  if (rc != kSlOk) return rc;
  lineLength_ = 0;
  centre_ = to;
  return kSlOk;
}

SlResult SlRoundPenStroker::finishContour() {
  if (!open_) return kSlOk;  // no segment: nothing is drawn
  // The end cap, the right border backwards and the start cap follow the left border: one
  // contour.
  const int64_t total = int64_t{left_.count} + right_.count + 12;
  if (total > 32767 || contourCount_ >= 32767) return kSlErrFontSection;
  if (left_.points.fit(total, left_.count) != kSlOk ||
      left_.tags.fit(total, left_.count) != kSlOk ||
      ends_.fit(int64_t{contourCount_} + 1, contourCount_) != kSlOk ||
      lefts_.fit(int64_t{contourCount_} + 1, contourCount_) != kSlOk) {
    return kSlErrNoMemory;
  }
  const SlPoint endAhead = {roundUnit(in_.ux * radius_), roundUnit(in_.uy * radius_)};
  cap(centre_, in_.normal, endAhead);
  SlPoint* out = left_.points.items;
  char* outTags = left_.tags.items;
  int32_t n = left_.count;
  int32_t i = right_.count - 1;
  // The right border's end is where the cap ended.
  if (right_.points.items[i].x == out[n - 1].x && right_.points.items[i].y == out[n - 1].y) --i;
  for (; i >= 0; --i, ++n) {
    out[n] = right_.points.items[i];
    outTags[n] = right_.tags.items[i];
  }
  left_.count = n;
  const SlPoint startBack = {-roundUnit(first_.ux * radius_), -roundUnit(first_.uy * radius_)};
  cap(start_, negate(first_.normal), startBack);
  --left_.count;  // the cap's end is the contour's first point
  lefts_.items[contourCount_] = leftmost_;
  pointCount_ = left_.count;
  ends_.items[contourCount_++] = static_cast<short>(pointCount_ - 1);  // NOLINT(runtime/int)
  return kSlOk;
}

SlResult SlRoundPenStroker::order() {
  // FreeType's smooth renderer keeps each pixel row's cells in a list sorted by x and finds a
  // new cell by walking it from the left: contours drawn from right to left mostly add cells
  // at the front. The coverage is the same in any order (the cells' sums do not depend on it).
  const int32_t n = contourCount_;
  if (order_.fit(n, 0) != kSlOk || points_.fit(pointCount_, 0) != kSlOk ||
      tags_.fit(pointCount_, 0) != kSlOk || sortedEnds_.fit(n, 0) != kSlOk) {
    return kSlErrNoMemory;
  }
  int32_t* rank = order_.items;
  for (int32_t i = 0; i < n; ++i) {
    // Insertion sort, stable: glyphs have a few dozen contours.
    int32_t j = i;
    while (j > 0 && lefts_.items[rank[j - 1]] < lefts_.items[i]) {
      rank[j] = rank[j - 1];
      --j;
    }
    rank[j] = i;
  }
  const SlPoint* from = left_.points.items;
  FT_Vector* to = points_.items;
  int32_t at = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t c = rank[k];
    const int32_t first = c == 0 ? 0 : ends_.items[c - 1] + 1;
    const int32_t count = ends_.items[c] + 1 - first;
    for (int32_t i = 0; i < count; ++i) {
      to[at + i].x = from[first + i].x;
      to[at + i].y = from[first + i].y;
    }
    std::memcpy(tags_.items + at, left_.tags.items + first, static_cast<size_t>(count));
    at += count;
    sortedEnds_.items[k] = static_cast<short>(at - 1);  // NOLINT(runtime/int)
  }
  return kSlOk;
}

SlResult SlRoundPenStroker::strokeContour(const SlPoint* points, const uint8_t* tags,
                                          int32_t count) {
  if ((tags[0] & kSlOutlineOnCurve) == 0 || (tags[count - 1] & kSlOutlineOnCurve) == 0) {
    return kSlErrUnsupported;
  }
  left_.start = left_.count = pointCount_;
  right_.start = right_.count = 0;
  left_.movable = right_.movable = false;
  open_ = false;
  lineLength_ = 0;
  centre_ = points[0];
  // The contours' order key: the stroke reaches the radius left of its leftmost point.
  leftmost_ = points[0].x;
  for (int32_t i = 1; i < count; ++i) leftmost_ = points[i].x < leftmost_ ? points[i].x : leftmost_;
  for (int32_t i = 1; i < count;) {
    SlResult rc;
    if ((tags[i] & kSlOutlineOnCurve) != 0) {
      rc = lineTo(points[i]);
      ++i;
    } else if ((tags[i + 1] & kSlOutlineOnCurve) != 0) {
      rc = conicTo(points[i], points[i + 1]);
      i += 2;
    } else {
      // Two controls in a row: the curve passes halfway between them.
      const SlPoint mid = {(points[i].x + points[i + 1].x) / 2,
                           (points[i].y + points[i + 1].y) / 2};
      rc = conicTo(points[i], mid);
      ++i;
    }
    if (rc != kSlOk) return rc;
  }
  return finishContour();
}

SlResult SlRoundPenStroker::stroke(const SlGlyphOutline& lines, int32_t radius, SlPoint offset) {
  radius_ = radius;
  pointCount_ = 0;
  contourCount_ = 0;
  outline_ = {};
  if (scratch_.fit(lines.pointCount, 0) != kSlOk) return kSlErrNoMemory;
  SlPoint* moved = scratch_.items;
  for (int32_t i = 0; i < lines.pointCount; ++i) {
    moved[i] = {lines.points[i].x + offset.x, lines.points[i].y + offset.y};
  }
  for (int32_t c = 0; c < lines.contourCount; ++c) {
    const int32_t first = lines.contourStart(c), last = lines.contourEnds[c];
    if (first > last || last >= lines.pointCount) return kSlErrFontSection;
    const SlResult rc = strokeContour(moved + first, lines.tags + first, last - first + 1);
    if (rc != kSlOk) return rc;
  }
  const SlResult rc = order();
  if (rc != kSlOk) return rc;
  outline_.n_points = static_cast<short>(pointCount_);
  outline_.n_contours = static_cast<short>(contourCount_);
  outline_.points = points_.items;
  outline_.tags = tags_.items;
  outline_.contours = sortedEnds_.items;
  return kSlOk;
}
