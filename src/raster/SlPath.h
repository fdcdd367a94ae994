// Point-list paths: glyph outlines, pens and drawn shapes, and what is done with them (the walk
// into an outline sink, boxes, flattening, translation and transformation, clipping).
//
// A path is a list of points {word, x, y, tag} split into contours. Coordinates are 26.6 pixels
// unless a caller says otherwise; tags are kSlTagOn, kSlTagConic (quadratic control) and
// kSlTagCubic (cubic control, always in pairs). The contour ends hold, for every contour but the
// last, the index one past its last point; the last contour runs to the end of the points.
//
// Ownership: a path owns its two arrays. Functions that make a path (flatten, clipToRect) hand
// the new path to the caller, who deletes it; clipToRect may instead return the path it was
// called on (see there). No locks: a path is used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/SlOutlineSink.h"
#include "src/base/sl_error.h"

struct SlBitmap;

constexpr int32_t kSlTagOn = 0;
constexpr int32_t kSlTagConic = 1;
constexpr int32_t kSlTagCubic = 2;

struct SlPathPoint {
  int32_t word;  // not used by the path operations; kept as given
  int32_t x;
  int32_t y;
  int32_t tag;
};

struct SlPointD {
  double x;
  double y;
};

struct SlPathPointD {
  int32_t word0;
  int32_t word1;
  double x;
  double y;
  int32_t tag;
};

struct SlRectD {
  double left;
  double top;
  double right;
  double bottom;
};

// The leftmost, topmost, rightmost and bottommost on-curve points of a path (in 26.6).
struct SlExtremePoints {
  int32_t word;
  SlPoint left;
  SlPoint top;
  SlPoint right;
  SlPoint bottom;
};

// The same as SlOutlineSink (src/base/SlOutlineSink.h) in doubles, for SlPointPathD.
class SlOutlineSinkD {
 public:
  virtual SlResult moveTo(const SlPointD& to) = 0;
  virtual SlResult lineTo(const SlPointD& to) = 0;
  virtual SlResult conicTo(const SlPointD& control, const SlPointD& to) = 0;
  virtual SlResult cubicTo(const SlPointD& control1, const SlPointD& control2,
                           const SlPointD& to) = 0;

 protected:
  ~SlOutlineSinkD() = default;
};

class SlPointPath;

// The path interface: the contours of 32-bit points, read by the walk, the boxes and the
// rasterisers.
class SlPath : public SlObject {
 public:
  virtual ~SlPath() = default;
  // 0 without points.
  virtual int32_t contourCount() const = 0;
  // The points of contour `index` (0 <= index < contourCount()): [*first, *end).
  virtual void contour(int32_t index, const SlPathPoint** first, const SlPathPoint** end) const = 0;
  // Called by the polygon filler before it reads the contours, with its target and fill flags;
  // a non-zero answer ends the rendering with that code. The library's paths answer 0.
  virtual SlResult prepare(const SlBitmap* target, uint32_t flags) { return kSlOk; }

  // Walks every contour into `sink` (see the file comment of SlPath.cpp for the rules). With
  // `close` each contour ends with a line back to its start. `offset` (or null) is added to every
  // point. A cubic control that is not one of a pair followed by a point (or the contour's end),
  // or a contour that starts with one, gives 0x5245000b.
  SlResult decompose(SlOutlineSink* sink, bool close, const SlPoint* offset) const;
  // The box of every point in whole pixels: left and top floored, right and bottom ceiled; the
  // empty rectangle without points.
  SlRect controlBox(const SlPoint* offset) const;
  // The box of the curves themselves in whole pixels (rounded out); `extremes`, when given,
  // receives the extreme points. A path without contours gives the empty rectangle and zeroed
  // extreme points. Returns the walk's error (0x5245000b for a malformed path).
  SlResult boundingBox(SlRect* box, SlExtremePoints* extremes, const SlPoint* offset) const;
  // A new path of line points within `tolerance` pixels of the curves (at least 1/65536);
  // `fixed26` says the coordinates are 26.6, otherwise whole units. The caller owns the result;
  // null with *error 1 when memory fails, or the walk's error.
  SlPointPath* flatten(SlResult* error, double tolerance, bool fixed26, bool close) const;
};

// The library's path of 32-bit points.
class SlPointPath : public SlPath {
 public:
  SlPointPath() = default;
  ~SlPointPath() override = default;
  SlPointPath(const SlPointPath&) = delete;
  SlPointPath& operator=(const SlPointPath&) = delete;

  int32_t contourCount() const override;
  void contour(int32_t index, const SlPathPoint** first, const SlPathPoint** end) const override;

  // A 16.16 point, stored rounded to 26.6 ((v + 512) >> 10).
  SlResult appendPoint(SlFixed x, SlFixed y, int32_t tag);
  // A point stored as given.
  SlResult appendRawPoint(int32_t x, int32_t y, int32_t tag);
  // Starts a new contour with the point (stored as given); on failure the path is unchanged.
  SlResult startContour(int32_t x, int32_t y, int32_t tag);
  // Appends the contours of `other`; its first contour continues this path's last one (into an
  // empty path: begins it), each further one starts a new contour.
  SlResult appendContours(const SlPath& other);
  // Appends the points of `other` unchanged and its contours as contours of their own.
  SlResult appendArrays(const SlPointPath& other);
  // Inserts a point at `position` counted from the start of the last contour.
  SlResult insertPoint(int32_t position, int32_t x, int32_t y, int32_t tag);
  void translate(int32_t dx, int32_t dy);
  // x' = (xx x + xy y + tx + 0x8000) >> 16, y' likewise, in 64 bits; nothing for the identity.
  void transform(const SlMatrix& matrix);
  // Appends every contour of `source`, whose coordinates have `precisionBits` fractional bits,
  // converted to 26.6 after (dx, dy) (in the source's units) is added.
  SlResult copyScaled(const SlPath& source, int32_t precisionBits, int32_t dx, int32_t dy);
  // Forgets every point and contour (keeps the storage).
  void clear();

  int32_t pointCount() const { return points_.count(); }
  SlPathPoint* points() const { return points_.items(); }
  const SlArrayOf<int32_t>& contourEnds() const { return ends_; }

 private:
  SlArrayOf<SlPathPoint> points_;
  SlArrayOf<int32_t> ends_;
};

// A path followed by an integer rectangle, cleared at construction, for callers that keep a box
// with their path.
class SlPointPathWithBounds : public SlPointPath {
 public:
  SlRect bounds{0, 0, 0, 0};
};

// The double-precision affine transform: a point maps to (a x + c y + tx, b x + d y + ty).
class SlMatrixD {
 public:
  void set(double a, double b, double c, double d, double tx, double ty);
  void setFromMatrix(const SlMatrix& matrix);
  // This transform followed by `next`.
  void concat(const SlMatrixD& next);
  // The transform taking `source` onto `target` (scale 1 on a zero-size source extent).
  void mapRect(const SlRect& source, const SlRect& target);
  SlPointD apply(const SlPointD& p) const {
    return identity ? p : SlPointD{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
  }

  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool identity = true;
};

// The double-precision twin of SlPointPath. It is not an SlPath (its points are doubles).
class SlPointPathD : public SlObject {
 public:
  SlPointPathD() = default;
  SlPointPathD(const SlPointPathD&) = delete;
  SlPointPathD& operator=(const SlPointPathD&) = delete;

  int32_t contourCount() const;
  void contour(int32_t index, const SlPathPointD** first, const SlPathPointD** end) const;
  SlResult appendPoint(double x, double y, int32_t tag);
  SlResult startContour(double x, double y, int32_t tag);
  // Appends every contour of `source`, transformed by `matrix` (null or the identity: unchanged).
  SlResult copyTransformed(const SlPointPathD& source, const SlMatrixD* matrix);
  void clear();

  // As SlPath::decompose (without the offset).
  SlResult decompose(SlOutlineSinkD* sink, bool close) const;
  // As SlPath::flatten. The caller owns the result.
  SlPointPathD* flatten(SlResult* error, double tolerance, bool fixed26, bool close) const;
  // The path cut to `rect` (a point at x >= right or y >= bottom counts as outside). When no
  // point lies outside, returns this path itself: the caller must not delete it then
  // (`if (clipped != &path) delete clipped;`). Otherwise a new path the caller owns: curves are
  // flattened first (`fixed26` coordinates, within `tolerance` pixels); without `outline` each
  // contour of two or more points is clipped as a polygon; with it every segment, the closing
  // one included, is clipped as a line and each visible piece becomes an open contour of its
  // own. Null with *error set (1 when memory fails) on failure.
  SlPointPathD* clipToRect(SlResult* error, const SlRectD& rect, bool outline, double tolerance,
                           bool fixed26);

  int32_t pointCount() const { return points_.count(); }
  SlPathPointD* points() const { return points_.items(); }
  const SlArrayOf<int32_t>& contourEnds() const { return ends_; }

 private:
  SlArrayOf<SlPathPointD> points_;
  SlArrayOf<int32_t> ends_;
};

// Rectangle and line helpers. The intersection of two lines in integers is slLineIntersect
// (src/base/SlFixed.h).
void slClearRect(SlRect* rect);
// left and top take the larger, right and bottom the smaller value.
void slIntersectRect(SlRect* rect, const SlRect& other);
void slClearRectD(SlRectD* rect);
bool slIsEmptyRectD(const SlRectD& rect);
// An empty operand takes the other.
void slUnionRectD(SlRectD* rect, const SlRectD& other);
// One Liang-Barsky step for the edge test `denominator * t <= numerator`: tightens [*t0, *t1];
// false when the segment is rejected.
bool slClipParameter(double denominator, double numerator, double* t0, double* t1);
// The point where segment p-q crosses the vertical (`vertical`) or horizontal line at `value`;
// an end point on the line is returned as it is.
SlPointD slIntersectClipLine(const SlPointD& p, const SlPointD& q, double value, bool vertical);

// Halving of Bezier curves in place (means truncated toward zero): base[0..2] becomes the five
// points of the two halves of the quadratic, base[0..3] the seven of the cubic's.
void slSplitConic(SlPoint* base);
void slSplitCubic(SlPoint* base);
