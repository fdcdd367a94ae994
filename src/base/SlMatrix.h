// The library's 16.16 affine transform. A point (x, y) maps to
// (x*xx + y*xy + tx, x*yx + y*yy + ty). `identity` is 1 exactly when the transform is the
// identity; every operation keeps it current and short-cuts on it.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"

struct SlRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

class SlMatrix {
 public:
  void set(SlFixed xx, SlFixed yx, SlFixed xy, SlFixed yy, SlFixed tx, SlFixed ty);
  void setIdentity();
  void setFromDoubles(double xx, double yx, double xy, double yy, double tx, double ty);
  void translate(SlFixed dx, SlFixed dy);
  // This transform followed by `n`.
  void concat(const SlMatrix& n);
  // Rotates by the angle of the integer vector (x, y).
  void rotateToward(int32_t x, int32_t y);
  void scale(SlFixed sx, SlFixed sy);
  // The transform taking segment (a, b)-(c, d) onto (e, f)-(g, h) (integer points).
  void mapSegment(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                  int32_t h);
  // The transform taking the source rectangle onto the target rectangle.
  void mapRect(const SlRect& source, const SlRect& target);
  void transformPoint(SlFixed* x, SlFixed* y) const;
  void transformIntPoint(SlPoint* out, int32_t x, int32_t y) const;
  // Maps a 26.6 vector; `snap` rounds each component to a multiple of 64, and `keepNonZero`
  // keeps a vector that snapping turned into (0, 0) at +-64 in its larger component.
  void transformVector26(SlPoint* out, int32_t dx, int32_t dy, bool snap, bool keepNonZero) const;
  bool equals(const SlMatrix& n) const;

  int32_t lead = 0;  // not used by the operations; copied along
  SlFixed xx = kSlFixedOne;
  SlFixed yx = 0;
  SlFixed xy = 0;
  SlFixed yy = kSlFixedOne;
  SlFixed tx = 0;
  SlFixed ty = 0;
  uint8_t identity = 1;

 private:
  void updateIdentity();
};

// The point at `distance` from `from` in the direction of `target`.
void slPointAlong(SlPoint* out, int32_t distance, const SlPoint& from, const SlPoint& target);
