// The four operations into which paths and glyph outlines are decomposed, shared by the areas
// that make outlines (the faces of src/fonts) and those that walk and render them (src/raster).
//
// A sink is owned by whoever walks into it, usually on the stack; no locks.
#pragma once

#include "src/base/SlFixed.h"
#include "src/base/sl_error.h"

// Each operation returns 0 or an error code; the first non-zero code ends the walk and is its
// result.
class SlOutlineSink {
 public:
  virtual SlResult moveTo(const SlPoint& to) = 0;
  virtual SlResult lineTo(const SlPoint& to) = 0;
  virtual SlResult conicTo(const SlPoint& control, const SlPoint& to) = 0;
  virtual SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) = 0;

 protected:
  ~SlOutlineSink() = default;
};
