// The segment walker (see the header). A contour of fewer than two records has no segment: the
// walk steps over it in either direction.
#include "src/raster/SlSegmentWalker.h"

#include <cmath>

double slSqrtFallback(double value) {
  // NaN fails every comparison: it lands here with the negatives and gives 0, so that a broken
  // point cannot spread a NaN length into the positions computed from it.
  if (!(value > 0)) return 0;
  if (std::isinf(value)) return value;
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent
  // Start within a factor of two of the root, then Newton doubles the correct digits each time.
  double root = std::ldexp(mantissa + 0.5, exponent / 2);
  for (int i = 0; i < 8; ++i) root = 0.5 * (root + value / root);
  return root;
}

SlSegmentWalker::SlSegmentWalker(const SlContourSource& source)
    : source_(source), contourCount_(source.contourCount()) {
  first();
}

void SlSegmentWalker::load(int32_t contour) {
  contour_ = contour;
  const SlPathPointD* end = nullptr;
  source_.contour(contour, &records_, &end);
  recordCount_ = static_cast<int32_t>(end - records_);
}

void SlSegmentWalker::clear() {
  start_ = end_ = SlPointD{0, 0};
  bounds_ = SlRectD{0, 0, 0, 0};
  length_ = 0;
  index_ = 0;
}

void SlSegmentWalker::setSegment(int32_t index) {
  index_ = index;
  start_ = {records_[index].x, records_[index].y};
  end_ = {records_[index + 1].x, records_[index + 1].y};
  bounds_ = {std::fmin(start_.x, end_.x), std::fmin(start_.y, end_.y), std::fmax(start_.x, end_.x),
             std::fmax(start_.y, end_.y)};
  const double dx = end_.x - start_.x;
  const double dy = end_.y - start_.y;
  length_ = std::sqrt(dx * dx + dy * dy);
  if (std::isnan(length_)) length_ = slSqrtFallback(dx * dx + dy * dy);
}

void SlSegmentWalker::first() {
  clear();
  contour_ = -1;
  records_ = nullptr;
  recordCount_ = 0;
  if (contourCount_ <= 0) return;
  load(0);
  if (recordCount_ >= 2) setSegment(0);
}

void SlSegmentWalker::last() {
  clear();
  contour_ = -1;
  records_ = nullptr;
  recordCount_ = 0;
  if (contourCount_ <= 0) return;
  load(contourCount_ - 1);
  if (recordCount_ >= 2) setSegment(recordCount_ - 2);
}

int32_t SlSegmentWalker::next() {
  if (contour_ < 0) return 0;
  // A cleared segment (a short contour was loaded) has no place inside its contour yet.
  int32_t index = recordCount_ >= 2 ? index_ + 1 : recordCount_;
  int32_t contour = contour_;
  const SlPathPointD* records = records_;
  int32_t count = recordCount_;
  while (index + 1 >= count) {
    if (contour + 1 >= contourCount_) return 0;
    ++contour;
    const SlPathPointD* end = nullptr;
    source_.contour(contour, &records, &end);
    count = static_cast<int32_t>(end - records);
    index = 0;
  }
  contour_ = contour;
  records_ = records;
  recordCount_ = count;
  setSegment(index);
  return 1;
}

int32_t SlSegmentWalker::previous() {
  if (contour_ < 0) return 0;
  int32_t index = recordCount_ >= 2 ? index_ - 1 : -1;
  int32_t contour = contour_;
  const SlPathPointD* records = records_;
  int32_t count = recordCount_;
  while (index < 0) {
    if (contour <= 0) return 0;
    --contour;
    const SlPathPointD* end = nullptr;
    source_.contour(contour, &records, &end);
    count = static_cast<int32_t>(end - records);
    index = count - 2;
  }
  contour_ = contour;
  records_ = records;
  recordCount_ = count;
  setSegment(index);
  return 1;
}
