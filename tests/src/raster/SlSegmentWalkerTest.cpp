// The segment walker over small contour sets: the order of segments both ways across contours
// that have no segment, lengths, and the fallback square root.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "src/raster/SlSegmentWalker.h"

namespace {

// Contours as plain vectors of records.
class Contours : public SlContourSource {
 public:
  explicit Contours(std::vector<std::vector<SlPointD>> contours) {
    for (const auto& c : contours) {
      records_.emplace_back();
      // Only x and y carry data; the other record fields are zero. The empty contour is added
      // before its points, so a contour without points still keeps its place in the numbering.
      for (const SlPointD& p : c) records_.back().push_back(SlPathPointD{0, 0, p.x, p.y, 0});
    }
  }
  int32_t contourCount() const override { return static_cast<int32_t>(records_.size()); }
  // Hands out a half-open range: end is one past the last record, and an empty contour gives an
  // empty range. The pointers stay good because the records don't change after construction.
  void contour(int32_t index, const SlPathPointD** first, const SlPathPointD** end) const override {
    *first = records_[index].data();
    *end = records_[index].data() + records_[index].size();
  }

 private:
  std::vector<std::vector<SlPathPointD>> records_;
};

// One visited segment. The index is that of its start point within its own contour, so it begins
// again at 0 in each contour.
struct Seg {
  int32_t contour;
  int32_t index;
  double x0, y0, x1, y1;
};

// Rewinds first, so the walker may come in at any position. It is taken by reference and left at
// the end, which the check after the forward walk relies on.
std::vector<Seg> walkForward(SlSegmentWalker& w) {
  std::vector<Seg> out;
  w.first();
  // On a contour too short for a segment, first() leaves length 0 and equal end points. That
  // cleared state must not be recorded as a segment; the loop then steps on to the first real one.
  if (w.length() > 0 || w.start().x != w.end().x || w.start().y != w.end().y)
    out.push_back(
        {w.contourIndex(), w.startIndex(), w.start().x, w.start().y, w.end().x, w.end().y});
  while (w.next())
    out.push_back(
        {w.contourIndex(), w.startIndex(), w.start().x, w.start().y, w.end().x, w.end().y});
  return out;
}

// Segments come in reverse order, but each still has its start and end in contour order.
std::vector<Seg> walkBackward(SlSegmentWalker& w) {
  std::vector<Seg> out;
  w.last();
  if (w.length() > 0 || w.start().x != w.end().x || w.start().y != w.end().y)
    out.push_back(
        {w.contourIndex(), w.startIndex(), w.start().x, w.start().y, w.end().x, w.end().y});
  while (w.previous())
    out.push_back(
        {w.contourIndex(), w.startIndex(), w.start().x, w.start().y, w.end().x, w.end().y});
  return out;
}

TEST(SegmentWalker, NoContoursAnswersZeroAtOnce) {
  Contours none({});
  SlSegmentWalker w(none);
  EXPECT_EQ(w.next(), 0);
  EXPECT_EQ(w.previous(), 0);
  EXPECT_EQ(w.length(), 0);
  w.last();
  EXPECT_EQ(w.previous(), 0);
  EXPECT_EQ(w.next(), 0);
}

TEST(SegmentWalker, ShortContoursAreSteppedOverBothWays) {
  // Contour 0 and 2 have one point, contour 4 none: only 1 and 3 have segments, and the first
  // and last contours themselves are short, so first() and last() start cleared.
  Contours c({{{9, 9}}, {{0, 0}, {3, 4}, {3, 0}}, {{7, 7}}, {{10, 0}, {10, 2}}, {}});
  SlSegmentWalker w(c);
  // Construction already stands on contour 0, whose single point makes no segment.
  EXPECT_EQ(w.length(), 0);
  // Contours aren't closed: contour 1 gives (0,0)-(3,4) and (3,4)-(3,0), with no segment back to
  // (0,0).
  const std::vector<Seg> expected = {{1, 0, 0, 0, 3, 4}, {1, 1, 3, 4, 3, 0}, {3, 0, 10, 0, 10, 2}};
  std::vector<Seg> forward = walkForward(w);
  ASSERT_EQ(forward.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(forward[i].contour, expected[i].contour) << i;
    EXPECT_EQ(forward[i].index, expected[i].index) << i;
    EXPECT_EQ(forward[i].x1, expected[i].x1) << i;
    EXPECT_EQ(forward[i].y1, expected[i].y1) << i;
  }
  EXPECT_EQ(w.next(), 0);  // stays at the end
  // The failed step leaves the walker on contour 3, not on the empty contour 4 after it.
  EXPECT_EQ(w.contourIndex(), 3);
  std::vector<Seg> backward = walkBackward(w);
  ASSERT_EQ(backward.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Seg& e = expected[expected.size() - 1 - i];
    EXPECT_EQ(backward[i].contour, e.contour) << i;
    EXPECT_EQ(backward[i].index, e.index) << i;
    EXPECT_EQ(backward[i].x0, e.x0) << i;
  }
  // Turning round in the middle walks the same segments back.
  w.first();
  // From the cleared start, the three steps reach contour 1 index 0, contour 1 index 1, then
  // contour 3 across the one-point contour 2. Stepping back must land on the last segment of
  // contour 1, index 1, not its first.
  ASSERT_EQ(w.next(), 1);
  ASSERT_EQ(w.next(), 1);
  EXPECT_EQ(w.contourIndex(), 1);
  EXPECT_EQ(w.startIndex(), 1);
  ASSERT_EQ(w.next(), 1);
  EXPECT_EQ(w.contourIndex(), 3);
  ASSERT_EQ(w.previous(), 1);
  EXPECT_EQ(w.contourIndex(), 1);
  EXPECT_EQ(w.startIndex(), 1);
}

TEST(SegmentWalker, LengthsAndBounds) {
  struct Case {
    SlPointD a, b;
    double length;
  };
  // The second case runs right to left, so its left bound comes from the end point. In the last,
  // the squared length is 4e300, still within the range of a double.
  const Case cases[] = {
      {{0, 0}, {3, 4}, 5},
      {{3, 4}, {0, 0}, 5},
      {{-1.5, 2}, {-1.5, 2}, 0},
      {{1e150, 0}, {-1e150, 0}, 2e150},
  };
  for (const Case& k : cases) {
    Contours c({{k.a, k.b}});
    SlSegmentWalker w(c);
    EXPECT_DOUBLE_EQ(w.length(), k.length);
    EXPECT_EQ(w.bounds().left, std::fmin(k.a.x, k.b.x));
    EXPECT_EQ(w.bounds().right, std::fmax(k.a.x, k.b.x));
    EXPECT_EQ(w.bounds().top, std::fmin(k.a.y, k.b.y));
    EXPECT_EQ(w.bounds().bottom, std::fmax(k.a.y, k.b.y));
  }
  // A broken point gives a length of 0 rather than a NaN that would spread into positions.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Contours broken({{{0, 0}, {nan, 1}}});
  SlSegmentWalker w(broken);
  EXPECT_EQ(w.length(), 0);
}

TEST(SegmentWalker, FallbackSquareRoot) {
  for (double v : {1e-300, 1e-5, 0.25, 1.0, 2.0, 25.0, 12345.678, 1e10, 1e300}) {
    // The tolerance scales with the root. At 1e-300 the root is 1e-150, and a fixed tolerance of
    // 1e-15 would accept even 0.
    EXPECT_NEAR(slSqrtFallback(v), std::sqrt(v), std::sqrt(v) * 1e-15) << v;
  }
  EXPECT_EQ(slSqrtFallback(0), 0);
  // Unlike std::sqrt, which gives NaN here, the fallback answers 0 for negative input and for NaN.
  EXPECT_EQ(slSqrtFallback(-4), 0);
  EXPECT_EQ(slSqrtFallback(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_TRUE(std::isinf(slSqrtFallback(std::numeric_limits<double>::infinity())));
}

TEST(SegmentWalker, OverAPointPath) {
  SlPointPathD path;
  ASSERT_EQ(path.startContour(0, 0, 0), kSlOk);
  ASSERT_EQ(path.appendPoint(6, 8, 0), kSlOk);
  ASSERT_EQ(path.startContour(1, 1, 0), kSlOk);
  ASSERT_EQ(path.appendPoint(1, 2, 0), kSlOk);
  SlPointPathDContours source(path);
  SlSegmentWalker w(source);
  EXPECT_DOUBLE_EQ(w.length(), 10);
  // The step goes from (0,0)-(6,8), length 10, straight to (1,1)-(1,2), length 1; nothing joins
  // the two contours.
  ASSERT_EQ(w.next(), 1);
  EXPECT_DOUBLE_EQ(w.length(), 1);
  EXPECT_EQ(w.next(), 0);
}

}  // namespace
