// The segment walker: the straight segments of flattened contours one by one, forwards or
// backwards, each with its length. Text laid along a path and the label placement walk paths
// with it.
//
// The walker reads its source and never owns it; the source must outlive the walker and stay
// unchanged while it is walked. No locks: a walker is used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/raster/SlPath.h"

// Flattened contours: contour i is the range [*first, *end) of point records in doubles.
class SlContourSource {
 public:
  virtual int32_t contourCount() const = 0;
  virtual void contour(int32_t index, const SlPathPointD** first,
                       const SlPathPointD** end) const = 0;

 protected:
  ~SlContourSource() = default;
};

// SlPointPathD as a contour source (its curve points are walked as corners: flatten it first).
class SlPointPathDContours : public SlContourSource {
 public:
  explicit SlPointPathDContours(const SlPointPathD& path) : path_(path) {}
  int32_t contourCount() const override { return path_.contourCount(); }
  void contour(int32_t index, const SlPathPointD** first, const SlPathPointD** end) const override {
    path_.contour(index, first, end);
  }

 private:
  const SlPointPathD& path_;
};

class SlSegmentWalker {
 public:
  // Starts on the first segment (see first()).
  explicit SlSegmentWalker(const SlContourSource& source);

  // Back to the first two records of contour 0; a contour 0 of fewer than two records leaves
  // the segment cleared (points and length 0), so that next() goes on with contour 1.
  void first();
  // To the last two records of the last contour (cleared with fewer than two).
  void last();
  // The following segment, across contours (a contour of fewer than two records gives none):
  // 1 with the segment loaded, 0 at the end (the last segment stays loaded).
  int32_t next();
  // The mirror image of next(), towards the first segment of the first contour.
  int32_t previous();

  const SlPointD& start() const { return start_; }
  const SlPointD& end() const { return end_; }
  // The segment's box: left <= right, top <= bottom.
  const SlRectD& bounds() const { return bounds_; }
  double length() const { return length_; }
  int32_t contourIndex() const { return contour_; }
  // The index, inside its contour, of the current segment's start record.
  int32_t startIndex() const { return index_; }

 private:
  void load(int32_t contour);
  void setSegment(int32_t index);
  void clear();

  const SlContourSource& source_;
  SlPointD start_{0, 0};
  SlPointD end_{0, 0};
  SlRectD bounds_{0, 0, 0, 0};
  double length_ = 0;
  int32_t contour_ = -1;
  int32_t contourCount_ = 0;
  const SlPathPointD* records_ = nullptr;
  int32_t recordCount_ = 0;
  int32_t index_ = 0;
};

// The square root computed without the C library (Newton's iteration); the walker falls back on
// it when the library's answer is not a number. A not-a-number or negative argument gives 0.
double slSqrtFallback(double value);
