// The control-box path sink: the outline sink into which a glyph outline is walked to find the
// box of its curves.
//
// The box starts as the box of the outline's on-curve points, so a line adds nothing to it:
// moveTo and lineTo only record the current point, where the next curve starts. The curve
// operations, which grow the box to the curves' true extent, are the path code's (the bounding
// box of src/raster/SlPath.cpp derives from this class); they read the current point through
// current().
//
// A sink is owned by whoever walks into it, usually on the stack; no locks.
#pragma once

#include "src/base/SlOutlineSink.h"

class SlControlBoxSink : public SlOutlineSink {
 public:
  SlResult moveTo(const SlPoint& to) override {
    current_ = to;
    return kSlOk;
  }
  SlResult lineTo(const SlPoint& to) override {
    current_ = to;
    return kSlOk;
  }

  // Where the next segment starts: the end of the last one.
  const SlPoint& current() const { return current_; }

 protected:
  ~SlControlBoxSink() = default;
  void setCurrent(const SlPoint& point) { current_ = point; }

 private:
  SlPoint current_{0, 0};
};
