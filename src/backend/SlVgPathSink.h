// The outline sink that appends a library path to a VG path, one segment per operation: the
// back end's path drawing and the VG path glyphs share it.
#pragma once

#include "src/backend/SlVgContext.h"

// Appends one segment per outline operation, coordinates scaled by 1/2^f.
class SlVgPathSink : public SlOutlineSink {
 public:
  SlVgPathSink(VGPath path, int32_t fractionBits)
      : path_(path), scale_(1.0f / static_cast<float>(1 << fractionBits)) {}
  SlResult moveTo(const SlPoint& to) override { return append(VG_MOVE_TO_ABS, &to, 1); }
  SlResult lineTo(const SlPoint& to) override { return append(VG_LINE_TO_ABS, &to, 1); }
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override {
    const SlPoint p[2] = {control, to};
    return append(VG_QUAD_TO_ABS, p, 2);
  }
  SlResult cubicTo(const SlPoint& c1, const SlPoint& c2, const SlPoint& to) override {
    const SlPoint p[3] = {c1, c2, to};
    return append(VG_CUBIC_TO_ABS, p, 3);
  }

 private:
  SlResult append(VGPathCommand segment, const SlPoint* points, int32_t count) {
    VGfloat coords[6];
    for (int32_t i = 0; i < count; ++i) {
      coords[2 * i] = static_cast<float>(points[i].x) * scale_;
      coords[2 * i + 1] = static_cast<float>(points[i].y) * scale_;
    }
    const VGubyte s = static_cast<VGubyte>(segment);
    vgAppendPathData(path_, 1, &s, coords);
    return kSlOk;
  }

  VGPath path_;
  float scale_;
};
