// Paths: the walk and the boxes against FreeType on every glyph of DejaVu Sans and on crafted
// contours, the path operations' edge cases, flattening error, and clipping (rendering a
// clipped path equals cropping the rendered one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "tests/src/raster/FtOracle.h"

namespace {

// Both walks written as the same text, one call a line.
struct Recorder final : SlOutlineSink {
  std::string calls;
  // One call becomes one line, so comparing two strings checks the calls, their order and their
  // coordinates at once. A conic with control 0,0 and end 50,0 reads "Q 0,0 50,0".
  void add(const char* op, std::initializer_list<SlPoint> points) {
    calls += op;
    for (const SlPoint& p : points) calls += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    calls += "\n";
  }
  // The comma runs add, which returns nothing, and then yields kSlOk, so recording never stops a
  // walk.
  SlResult moveTo(const SlPoint& p) override { return add("M", {p}), kSlOk; }
  SlResult lineTo(const SlPoint& p) override { return add("L", {p}), kSlOk; }
  SlResult conicTo(const SlPoint& c, const SlPoint& p) override { return add("Q", {c, p}), kSlOk; }
  SlResult cubicTo(const SlPoint& a, const SlPoint& b, const SlPoint& p) override {
    return add("C", {a, b, p}), kSlOk;
  }
};

// FT_Pos is a long, which may be 64 bits wide, and braces refuse a narrowing conversion, hence the
// casts.
SlPoint v(const FT_Vector* p) { return {static_cast<int32_t>(p->x), static_cast<int32_t>(p->y)}; }
// FreeType hands its user pointer back as r, here the Recorder. The callbacks use the same letters
// as Recorder's own overrides, which makes the two texts comparable, and return 0 so that FreeType
// goes on.
int ftMove(const FT_Vector* to, void* r) { return static_cast<Recorder*>(r)->add("M", {v(to)}), 0; }
int ftLine(const FT_Vector* to, void* r) { return static_cast<Recorder*>(r)->add("L", {v(to)}), 0; }
int ftConic(const FT_Vector* c, const FT_Vector* to, void* r) {
  return static_cast<Recorder*>(r)->add("Q", {v(c), v(to)}), 0;
}
int ftCubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* r) {
  return static_cast<Recorder*>(r)->add("C", {v(a), v(b), v(to)}), 0;
}

std::string freetypeWalk(FT_Outline* outline) {
  // The last two members are FreeType's shift and delta. With both 0 the callbacks receive the
  // outline's coordinates unchanged.
  FT_Outline_Funcs funcs{ftMove, ftLine, ftConic, ftCubic, 0, 0};
  Recorder r;
  // Calls recorded before a failure are dropped. ourWalk gives the same word, so an outline that
  // both sides refuse compares equal.
  if (FT_Outline_Decompose(outline, &funcs, &r) != 0) return "error";
  return r.calls;
}

std::string ourWalk(const SlPath& path) {
  Recorder r;
  if (path.decompose(&r, true, nullptr) != kSlOk) return "error";
  return r.calls;
}

// FreeType's exact box, pixel-rounded, against ours; a side may differ only where FreeType's
// value lies within a few 1/64 of a pixel edge (our curve extremes come from integer halving).
void expectBoundingBox(FT_Outline* outline, const SlPath& path, const std::string& what) {
  FT_BBox bb;
  FT_Outline_Get_BBox(outline, &bb);
  SlRect ours;
  ASSERT_EQ(path.boundingBox(&ours, nullptr, nullptr), kSlOk);
  // Distance from the edge to the nearest multiple of 64, at most 3 units. For 126, (126 + 32) &
  // ~63 is 128, so the distance is 2 and the edge is close; for 100 the nearest is again 128, and
  // 28 is too far.
  auto close = [](FT_Pos edge) {
    return std::abs(static_cast<long>(((edge + 32) & ~63) - edge)) <= 3;
  };
  // The low sides round down and the high sides round up to whole pixels: an xMin of 70 gives 1,
  // an xMax of 129 gives (129 + 63) >> 6 = 3. The shift also rounds negative values down, so -1
  // gives -1.
  const int32_t want[4] = {static_cast<int32_t>(bb.xMin >> 6), static_cast<int32_t>(bb.yMin >> 6),
                           static_cast<int32_t>((bb.xMax + 63) >> 6),
                           static_cast<int32_t>((bb.yMax + 63) >> 6)};
  // Same side order as want and got (left, top, right, bottom), since the loop uses one index for
  // all three.
  const FT_Pos edges[4] = {bb.xMin, bb.yMin, bb.xMax, bb.yMax};
  const int32_t got[4] = {ours.left, ours.top, ours.right, ours.bottom};
  for (int i = 0; i < 4; ++i) {
    if (got[i] != want[i]) {
      // Both conditions must hold. With an xMax of 129 FreeType's side is 3; ours may be 2,
      // because 129 is one unit from the pixel edge at 128. With an xMax of 150 the same
      // difference would fail.
      EXPECT_TRUE(close(edges[i]) && std::abs(got[i] - want[i]) == 1)
          << what << " side " << i << " ours " << got[i] << " FreeType " << want[i] << " ("
          << edges[i] << ")";
    }
  }
}

// The control box bounds the raw points, controls included, so no curve is evaluated and no
// tolerance is needed: the sides must be equal.
void expectControlBox(FT_Outline* outline, const SlPath& path, const std::string& what) {
  FT_BBox cb;
  FT_Outline_Get_CBox(outline, &cb);
  const SlRect ours = path.controlBox(nullptr);
  EXPECT_EQ(ours.left, cb.xMin >> 6) << what;
  EXPECT_EQ(ours.top, cb.yMin >> 6) << what;
  EXPECT_EQ(ours.right, (cb.xMax + 63) >> 6) << what;
  EXPECT_EQ(ours.bottom, (cb.yMax + 63) >> 6) << what;
}

TEST(Path, WalkAndBoxesMatchFreeTypeOnEveryDejaVuGlyph) {
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  SlPointPath path;
  int32_t compared = 0;
  for (int32_t size : {13, 200}) {
    for (int32_t g = 0; g < face.glyphCount(); ++g) {
      FT_Outline* outline = face.load(static_cast<uint32_t>(g), size);
      // Glyphs that give no outline or have no points, such as the space, are skipped and not
      // counted.
      if (outline == nullptr || outline->n_points == 0) continue;
      ftoracle::toPath(*outline, &path);
      const std::string what = "glyph " + std::to_string(g) + " at " + std::to_string(size);
      // An assertion rather than an expectation, so the first differing glyph ends the test
      // instead of being followed by thousands of similar reports.
      ASSERT_EQ(ourWalk(path), freetypeWalk(outline)) << what;
      expectControlBox(outline, path, what);
      expectBoundingBox(outline, path, what);
      ++compared;
    }
  }
  // Glyphs are skipped silently above, so without this count a font that yielded no outlines would
  // pass.
  EXPECT_GT(compared, 1000);
}

// Crafted contours: quadratic controls only, a control first after an on-curve last point,
// cubics (closing back to the start too), mixed.
std::vector<std::vector<std::vector<SlPathPoint>>> craftedOutlines() {
  auto on = [](int32_t x, int32_t y) { return SlPathPoint{0, x, y, kSlTagOn}; };
  auto q = [](int32_t x, int32_t y) { return SlPathPoint{0, x, y, kSlTagConic}; };
  auto c = [](int32_t x, int32_t y) { return SlPathPoint{0, x, y, kSlTagCubic}; };
  // The nesting is outline, contour, point. Some implied midpoints are not whole: in the second
  // outline the controls at y = 7 and y = -400 average to -196.5, so both walks must round alike.
  // The last outline holds contours of one and of two points.
  return {
      {{q(0, 0), q(640, 0), q(640, 640), q(0, 640)}},
      {{q(-101, 7), q(333, -400), q(901, 77)}},
      {{q(100, 0), on(600, 100), q(500, 700), on(0, 500)}},
      {{on(0, 0), c(300, -200), c(700, 900), on(1000, 0), c(900, 500), c(100, 700)}},
      {{on(-50, -50), c(1200, -300), c(-300, 1200), on(800, 800)},
       {q(10, 10), on(90, 20), on(40, 70)}},
      {{on(0, 0), q(130, 900), q(400, -300), on(700, 20), c(800, 600), c(200, 650), on(100, 300)}},
      {{on(5, 5)}, {on(0, 0), on(64, 0)}},
  };
}

TEST(Path, CraftedContoursMatchFreeType) {
  const auto outlines = craftedOutlines();
  for (size_t k = 0; k < outlines.size(); ++k) {
    ftoracle::OwnedOutline owned;
    SlPointPath path;
    for (const auto& contour : outlines[k]) {
      owned.addContour(contour);
      for (size_t i = 0; i < contour.size(); ++i) {
        // The first point has to open a contour; appended like the others it would extend the
        // contour before it, and the walk would draw one shape where FreeType draws two.
        if (i == 0) {
          path.startContour(contour[i].x, contour[i].y, contour[i].tag);
        } else {
          path.appendRawPoint(contour[i].x, contour[i].y, contour[i].tag);
        }
      }
    }
    FT_Outline* outline = owned.get();
    const std::string what = "crafted " + std::to_string(k);
    EXPECT_EQ(ourWalk(path), freetypeWalk(outline)) << what;
    expectControlBox(outline, path, what);
    expectBoundingBox(outline, path, what);
  }
}

TEST(Path, AllQuadraticControlsStartAtTheMidpointOfLastAndFirst) {
  SlPointPath path;
  path.startContour(0, 0, kSlTagConic);
  path.appendRawPoint(100, 0, kSlTagConic);
  path.appendRawPoint(100, 100, kSlTagConic);
  path.appendRawPoint(1, 101, kSlTagConic);
  // The start is halfway between the last control 1,101 and the first 0,0, that is 0.5,50.5,
  // truncated to 0,50. The other implied points follow the same way: 100,100 and 1,101 give
  // 50,100. The last curve ends at the start again.
  EXPECT_EQ(ourWalk(path), "M 0,50\nQ 0,0 50,0\nQ 100,0 100,50\nQ 100,100 50,100\nQ 1,101 0,50\n");
}

TEST(Path, MisplacedCubicControlsAreRefusedWithoutReadingPastTheContour) {
  struct Case {
    std::vector<int32_t> tags;
  } cases[] = {
      {{kSlTagOn, kSlTagCubic}},                         // lone control at the contour's end
      {{kSlTagOn, kSlTagCubic, kSlTagOn}},               // lone control before a point
      {{kSlTagCubic, kSlTagCubic, kSlTagOn}},            // contour starting with a control
      {{kSlTagOn, kSlTagConic, kSlTagCubic, kSlTagOn}},  // quadratic then cubic control
  };
  for (const Case& c : cases) {
    // The contour is followed by a valid one whose points a runaway walk would read.
    SlPointPath path;
    for (size_t i = 0; i < c.tags.size(); ++i) {
      const int32_t x = static_cast<int32_t>(i) * 64;
      if (i == 0) {
        path.startContour(x, 0, c.tags[i]);
      } else {
        path.appendRawPoint(x, 64, c.tags[i]);
      }
    }
    path.startContour(0, 0, kSlTagCubic);
    path.appendRawPoint(0, 0, kSlTagOn);
    Recorder r;
    // The Recorder accepts whatever it is given, so the error can come only from the path's own
    // check of its tags.
    EXPECT_EQ(path.decompose(&r, false, nullptr), kSlErrPathElement);
  }
}

TEST(Path, SinkErrorEndsTheWalk) {
  // Lines fail with 77, a code of the sink's own, to show that decompose passes a sink's error
  // through as it is.
  struct Failing final : SlOutlineSink {
    int32_t calls = 0;
    SlResult moveTo(const SlPoint&) override { return ++calls, kSlOk; }
    SlResult lineTo(const SlPoint&) override { return ++calls, 77; }
    SlResult conicTo(const SlPoint&, const SlPoint&) override { return ++calls, kSlOk; }
    SlResult cubicTo(const SlPoint&, const SlPoint&, const SlPoint&) override {
      return ++calls, kSlOk;
    }
  } sink;
  SlPointPath path;
  path.startContour(0, 0, kSlTagOn);
  path.appendRawPoint(64, 0, kSlTagOn);
  path.appendRawPoint(64, 64, kSlTagOn);
  EXPECT_EQ(path.decompose(&sink, true, nullptr), 77);
  // One moveTo and the first lineTo. A walk that went on after the error would also have drawn the
  // line to 64,64.
  EXPECT_EQ(sink.calls, 2);
}

TEST(Path, ControlBoxAndOffsetsAndEmptyPaths) {
  SlPointPath one;
  // One unit past a pixel edge in x and one before it in y. Rounding outwards gives 65 >> 6 = 1
  // and (65 + 63) >> 6 = 2 for x, and -1 and (-1 + 63) >> 6 = 0 for y.
  one.appendRawPoint(65, -1, kSlTagOn);
  const SlRect box = one.controlBox(nullptr);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.top, -1);
  EXPECT_EQ(box.right, 2);
  EXPECT_EQ(box.bottom, 0);
  // The offset is in 26.6 units and is added before the rounding: 65 + 64 = 129 gives left 2, and
  // -1 + 128 = 127 gives top 1.
  const SlPoint offset{64, 128};
  const SlRect moved = one.controlBox(&offset);
  EXPECT_EQ(moved.left, 2);
  EXPECT_EQ(moved.top, 1);

  SlPointPath empty;
  EXPECT_EQ(empty.contourCount(), 0);
  const SlRect none = empty.controlBox(nullptr);
  // The sides or-ed together are 0 only if all four are 0.
  EXPECT_EQ(none.left | none.top | none.right | none.bottom, 0);
  // The outputs start out nonzero, so a boundingBox that returned early on an empty path without
  // writing them would be caught.
  SlRect bb{1, 2, 3, 4};
  SlExtremePoints ex{9, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
  EXPECT_EQ(empty.boundingBox(&bb, &ex, nullptr), kSlOk);
  EXPECT_EQ(bb.left | bb.top | bb.right | bb.bottom, 0);
  EXPECT_EQ(ex.left.x | ex.left.y | ex.top.x | ex.right.y | ex.bottom.x | ex.bottom.y, 0);
}

TEST(Path, ExtremePointsIncludeCurveExtremes) {
  // A parabola bulging to x = 200 at y = 50 between two points on x = 0.
  SlPointPath path;
  path.startContour(0, 0, kSlTagOn);
  path.appendRawPoint(400, 50, kSlTagConic);
  path.appendRawPoint(0, 100, kSlTagOn);
  SlRect box;
  SlExtremePoints ex;
  ASSERT_EQ(path.boundingBox(&box, &ex, nullptr), kSlOk);
  // At t = 1/2 the curve is at x = 400 / 2 = 200 and y = 50 / 2 + 100 / 4 = 50. The margin of 2
  // leaves room for integer halving.
  EXPECT_NEAR(ex.right.x, 200, 2);
  EXPECT_NEAR(ex.right.y, 50, 2);
  EXPECT_EQ(ex.left.x, 0);
  EXPECT_EQ(box.right, 4);  // 200 / 64 rounded up
  // Without an output for the extremes the box must still follow the curve. Taking in the control
  // at x = 400 instead would give a right side of (400 + 63) >> 6 = 7.
  SlRect plain;
  ASSERT_EQ(path.boundingBox(&plain, nullptr, nullptr), kSlOk);
  EXPECT_EQ(plain.right, 4);
  EXPECT_EQ(plain.left, 0);
  EXPECT_EQ(plain.bottom, 2);
}

TEST(Path, PointOperations) {
  SlPointPath path;
  // appendPoint takes 16.16 and stores 26.6, dividing by 1024: 0x18000 = 98304 becomes 96.
  // appendRawPoint stores its values as they are. Appending to an empty path also opens a contour,
  // which is why two are counted below.
  ASSERT_EQ(path.appendPoint(0x18000, -0x8000, kSlTagOn), kSlOk);  // 1.5, -0.5 px
  EXPECT_EQ(path.points()[0].x, 96);
  EXPECT_EQ(path.points()[0].y, -32);
  path.startContour(10, 10, kSlTagOn);
  path.appendRawPoint(20, 10, kSlTagOn);
  // The index counts points over the whole path, and the new point goes behind it: after 10,10,
  // the start of the second contour, which keeps its start and grows to three points. The path
  // then has four points, so index 5 is out of range.
  ASSERT_EQ(path.insertPoint(1, 15, 5, kSlTagConic), kSlOk);
  EXPECT_EQ(path.insertPoint(5, 0, 0, kSlTagOn), kSlErrIndexRange);
  ASSERT_EQ(path.contourCount(), 2);
  const SlPathPoint* first;
  const SlPathPoint* end;
  path.contour(1, &first, &end);
  ASSERT_EQ(end - first, 3);
  EXPECT_EQ(first[1].x, 15);

  // Translating by nothing leaves every point as it was.
  const SlPathPoint before = path.points()[1];
  path.translate(0, 0);
  EXPECT_EQ(path.points()[1].x, before.x);
  path.translate(3, -4);
  EXPECT_EQ(path.points()[1].x, 13);
  EXPECT_EQ(path.points()[1].y, 6);

  // 16.16 matrix over 26.6 points, products in 64 bits.
  SlPointPath big;
  big.appendRawPoint(1 << 24, -(1 << 24), kSlTagOn);
  SlMatrix m;
  // Three times in x, half in y, and a translation of 1 << 16, which moves x by one unit. The x
  // product is 3 * 2^40 before the shift by 16, far beyond 32 bits.
  m.set(3 << 16, 0, 0, 1 << 15, 1 << 16, 0);
  big.transform(m);
  EXPECT_EQ(big.points()[0].x, 3 * (1 << 24) + 1);
  EXPECT_EQ(big.points()[0].y, -(1 << 23));

  SlPointPath copy;
  ASSERT_EQ(copy.appendArrays(path), kSlOk);
  // A second append must add to the path rather than replace it: four contours, and the walk of
  // the source twice over.
  ASSERT_EQ(copy.appendArrays(path), kSlOk);
  EXPECT_EQ(copy.contourCount(), 4);
  EXPECT_EQ(ourWalk(copy), ourWalk(path) + ourWalk(path));
  SlPointPath joined;
  ASSERT_EQ(joined.appendContours(path), kSlOk);
  EXPECT_EQ(ourWalk(joined), ourWalk(path));

  struct Scale {
    int32_t bits;
    int32_t in;
    int32_t dx;
    int32_t out;
  } scales[] = {{6, 100, 5, 105}, {2, 3, 1, 64}, {10, 1024, 0, 64}, {10, -1, 0, -1}};
  // Bits is the number of fraction bits in the source. The offset is added before scaling to 26.6:
  // (3 + 1) * 16 = 64, where adding it afterwards would give 49. Scaling down rounds towards minus
  // infinity, so -1 with 10 bits stays -1 and does not become 0.
  for (const Scale& s : scales) {
    SlPointPath src, dst;
    src.appendRawPoint(s.in, s.in, kSlTagOn);
    ASSERT_EQ(dst.copyScaled(src, s.bits, s.dx, s.dx), kSlOk);
    EXPECT_EQ(dst.points()[0].x, s.out) << s.bits;
  }
}

TEST(Path, DoubleMatrix) {
  SlMatrixD m;
  m.set(1, 0, 0, 1, 0, 0);
  EXPECT_TRUE(m.identity);
  SlMatrix fixed;
  fixed.set(2 << 16, 0, 0, 3 << 16, 1 << 15, 0);
  SlMatrixD f;
  f.setFromMatrix(fixed);
  EXPECT_FALSE(f.identity);
  // concat applies its argument after the matrix it is called on. Scaling and then moving takes x
  // = 1 to 2 + 0.5 and then to 12.5; the other order would give (1 + 10) * 2 + 0.5 = 22.5.
  m.concat(f);
  EXPECT_EQ(m.apply({1, 1}).x, 2.5);
  SlMatrixD t;
  t.set(1, 0, 0, 1, 10, 20);
  m.concat(t);
  EXPECT_EQ(m.apply({1, 1}).x, 12.5);
  EXPECT_EQ(m.apply({1, 1}).y, 23);
  SlMatrixD r;
  // Maps the first rectangle onto the second, with a separate scale for each axis: x by 100 / 10
  // and y by 100 / 20, after moving 10,10 to the origin.
  r.mapRect(SlRect{10, 10, 20, 30}, SlRect{0, 0, 100, 100});
  EXPECT_EQ(r.apply({20, 30}).x, 100);
  EXPECT_EQ(r.apply({20, 30}).y, 100);
  EXPECT_EQ(r.apply({10, 10}).x, 0);

  SlPointPathD path, moved;
  path.startContour(1, 2, kSlTagOn);
  path.appendPoint(3, 4, kSlTagConic);
  ASSERT_EQ(moved.copyTransformed(path, &t), kSlOk);
  EXPECT_EQ(moved.points()[1].x, 13);
  EXPECT_EQ(moved.points()[1].tag, kSlTagConic);
}

TEST(Path, RectanglesAndLines) {
  SlRect a{0, 0, 10, 10};
  // The result replaces the first rectangle.
  slIntersectRect(&a, SlRect{5, -5, 20, 8});
  EXPECT_EQ(a.left, 5);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.right, 10);
  EXPECT_EQ(a.bottom, 8);
  SlRectD u;
  slClearRectD(&u);
  slUnionRectD(&u, SlRectD{1, 2, 3, 4});
  EXPECT_EQ(u.right, 3);
  // An empty rectangle must not pull the union to the origin: left stays 1. That also shows that
  // the cleared start value left no 0 behind in the first union.
  slUnionRectD(&u, SlRectD{0, 0, 0, 0});
  EXPECT_EQ(u.left, 1);
  slUnionRectD(&u, SlRectD{-1, 3, 2, 9});
  EXPECT_EQ(u.left, -1);
  EXPECT_EQ(u.bottom, 9);

  // The two parameters carry over from call to call, narrowing the visible part of a line, so the
  // order of these calls matters. A call reads as first * t <= second: 0 <= 0 holds, 0 <= -1
  // cannot, and 2t <= 1 lowers t1 to 0.5. Then -t <= -0.75 asks for t >= 0.75, past t1, and
  // nothing is left.
  double t0 = 0, t1 = 1;
  EXPECT_TRUE(slClipParameter(0, 0, &t0, &t1));
  EXPECT_FALSE(slClipParameter(0, -1, &t0, &t1));
  EXPECT_TRUE(slClipParameter(2, 1, &t0, &t1));
  EXPECT_EQ(t1, 0.5);
  EXPECT_FALSE(slClipParameter(-1, -0.75, &t0, &t1));

  // The flag picks the axis of the cutting line: true cuts at x = 5, where y is 10, and false at y
  // = 20, where x is 10.
  const SlPointD hit = slIntersectClipLine({0, 0}, {10, 20}, 5, true);
  EXPECT_EQ(hit.y, 10);
  const SlPointD end = slIntersectClipLine({0, 0}, {10, 20}, 20, false);
  EXPECT_EQ(end.x, 10);

  // Four points go in and seven come out in the same array: the halves share index 3, and the old
  // end moves to index 6.
  SlPoint cubic[7] = {{0, 0}, {3, 9}, {9, 9}, {12, 0}};
  // Each halving truncates, so the errors add up. In x the first step gives 1, 6 and 10, the
  // second 3 and 8, the third 5, while the exact middle is 6.
  slSplitCubic(cubic);
  EXPECT_EQ(cubic[3].x, 5);  // (3 + 8) / 2 truncated
  EXPECT_EQ(cubic[3].y, 6);
  EXPECT_EQ(cubic[6].x, 12);
  SlPoint conic[5] = {{0, 0}, {-5, 8}, {-9, 0}};
  // The shared point is at index 2. In x, -5 / 2 gives -2, -14 / 2 gives -7 and -9 / 2 gives -4. A
  // right shift would give -3 for the first.
  slSplitConic(conic);
  EXPECT_EQ(conic[1].x, -2);  // truncated toward zero
  EXPECT_EQ(conic[2].x, -4);
  EXPECT_EQ(conic[4].x, -9);
}

// The flattened curve stays within the tolerance: every point on the curve is near a segment.
TEST(Path, FlatteningStaysWithinTheTolerance) {
  for (double tolerance : {0.01, 0.25, 2.0}) {
    SlPointPath path;
    path.startContour(0, 0, kSlTagOn);
    path.appendRawPoint(3000, 9000, kSlTagCubic);
    path.appendRawPoint(9000, -6000, kSlTagCubic);
    path.appendRawPoint(12000, 3000, kSlTagOn);
    path.appendRawPoint(6000, 8000, kSlTagConic);
    SlResult error;
    // The tolerance is in pixels while the points are in 1/64 pixel, so the distances measured
    // below are divided by 64 before the comparison. The caller owns the returned path.
    SlPointPath* flat = path.flatten(&error, tolerance, true, true);
    ASSERT_NE(flat, nullptr);
    const SlPathPoint* p = flat->points();
    const int32_t n = flat->pointCount();
    EXPECT_EQ(p[n - 1].x, 0);  // closed
    // Smallest distance from a point to the segments of the flattened path. The point is projected
    // onto each segment and t clamped to 0..1, so beyond an end the distance to that end counts.
    // len is the squared length; a segment of length 0 takes t = 0, which avoids dividing by zero.
    auto distance = [&](double x, double y) {
      double best = 1e30;
      for (int32_t i = 0; i + 1 < n; ++i) {
        const double ax = p[i].x, ay = p[i].y, bx = p[i + 1].x, by = p[i + 1].y;
        const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
        double t = len == 0 ? 0 : ((x - ax) * dx + (y - ay) * dy) / len;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        best = std::fmin(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
      }
      return best;
    };
    double worst = 0;
    for (int32_t i = 0; i <= 200; ++i) {
      const double t = i / 200.0, s = 1 - t;
      // The cubic at t, from 0,0 to 12000,3000; the terms of its start are zero. The second curve
      // is the quadratic that closes the contour from there back to 0,0, so its last term drops
      // out.
      worst = std::fmax(
          worst,
          distance(s * s * s * 0 + 3 * s * s * t * 3000 + 3 * s * t * t * 9000 + t * t * t * 12000,
                   3 * s * s * t * 9000 - 3 * s * t * t * 6000 + t * t * t * 3000));
      worst = std::fmax(
          worst, distance(s * s * 12000 + 2 * s * t * 6000, s * s * 3000 + 2 * s * t * 8000));
    }
    // Rounding the points to 1/64 adds at most half a unit.
    EXPECT_LE(worst / 64, tolerance + 0.5 / 64) << tolerance;
    delete flat;
  }
}

// The bitmap holds a raw pointer into bytes. Resizing the vector would leave it dangling, and the
// bitmap of a copied Mask would still write into the original.
struct Mask {
  Mask(int32_t w, int32_t h) : bytes(static_cast<size_t>(w) * h, 0) {
    bitmap = SlBitmap{kSlFormatMask8, w, h, w, bytes.data()};
  }
  std::vector<uint8_t> bytes;
  SlBitmap bitmap;
};

// Rounds to whole units, halves away from zero, which is the rounding the clipping test's margins
// allow for. The output is cleared first, and contour boundaries are kept because each contour's
// first point goes through startContour.
void toIntPath(const SlPointPathD& d, SlPointPath* out) {
  out->clear();
  for (int32_t c = 0; c < d.contourCount(); ++c) {
    const SlPathPointD* p;
    const SlPathPointD* end;
    d.contour(c, &p, &end);
    for (bool first = true; p < end; ++p, first = false) {
      const int32_t x = static_cast<int32_t>(std::lround(p->x)),
                    y = static_cast<int32_t>(std::lround(p->y));
      if (first) {
        out->startContour(x, y, p->tag);
      } else {
        out->appendRawPoint(x, y, p->tag);
      }
    }
  }
}

// Paths that cannot be made are released and reported with 1.
TEST(Path, MemoryFailuresGiveOne) {
  SlPointPath curve;
  curve.startContour(0, 0, kSlTagOn);
  // 49 arcs, the odd ones with controls 100 pixels high: at a tolerance of 0.01 the flattened path
  // must need more than the largest budget below, or flatten would succeed.
  for (int32_t i = 1; i < 50; ++i) {
    curve.appendRawPoint(i * 640, (i % 2) * 6400, kSlTagConic);
    curve.appendRawPoint(i * 640 + 320, 0, kSlTagOn);
  }
  SlPointPathD curveD;
  curveD.startContour(0, 0, kSlTagOn);
  // The control lies far above the clip rectangle's 6400, so clipToRect has to build a new path. A
  // path wholly inside is returned as it is, without any failure.
  curveD.appendPoint(6400, 64000, kSlTagConic);
  curveD.appendPoint(12800, 0, kSlTagOn);
  // A limit of 0 fails the first allocation; the larger ones let some succeed, so that a partly
  // built path has to be released.
  for (int32_t limit : {0, 64, 600, 4000}) {
    SlBudgetAllocator budget(limit);
    SlAllocator* previous = slSetAllocator(&budget);
    SlResult error = 0;
    SlPointPath* flat = curve.flatten(&error, 0.01, true, true);
    SlResult errorD = 0;
    SlPointPathD* clipped =
        curveD.clipToRect(&errorD, SlRectD{0, 0, 6400, 6400}, false, 0.01, true);
    // Restored before the checks and before budget goes out of scope. The source paths were built
    // before the swap and are not charged to it.
    slSetAllocator(previous);
    EXPECT_EQ(flat, nullptr) << limit;
    EXPECT_EQ(error, kSlErrNoMemory) << limit;
    EXPECT_EQ(clipped, nullptr) << limit;
    EXPECT_EQ(errorD, kSlErrNoMemory) << limit;
    // Nothing may stay allocated after the failures, half-built paths included.
    EXPECT_EQ(budget.bytesInUse(), 0) << limit;
  }
}

TEST(Path, ClipToRectReturnsTheSamePathWhenNothingIsOutside) {
  SlPointPathD path;
  path.startContour(10, 10, kSlTagOn);
  path.appendPoint(20, 30, kSlTagConic);
  path.appendPoint(40, 10, kSlTagOn);
  SlResult error = 99;
  // The input's own pointer comes back, so a caller must compare before deleting the result. The
  // error starts at 99 to show that success is written too.
  EXPECT_EQ(path.clipToRect(&error, SlRectD{0, 0, 64, 64}, false, 0.1, true), &path);
  EXPECT_EQ(error, kSlOk);
  // The right edge itself counts as outside.
  SlPointPathD* clipped = path.clipToRect(&error, SlRectD{0, 0, 40, 64}, false, 0.1, true);
  ASSERT_NE(clipped, nullptr);
  EXPECT_NE(clipped, &path);
  delete clipped;
}

TEST(Path, OutlineClippingCutsEverySegment) {
  SlPointPathD square;
  square.startContour(-10, 0, kSlTagOn);
  square.appendPoint(10, 0, kSlTagOn);
  square.appendPoint(10, 10, kSlTagOn);
  square.appendPoint(-10, 10, kSlTagOn);
  SlResult error;
  SlPointPathD* out = square.clipToRect(&error, SlRectD{0, -5, 20, 20}, true, 0.1, false);
  ASSERT_NE(out, nullptr);
  // Top and bottom edges cut at x = 0, the right edge whole, the left edge gone.
  ASSERT_EQ(out->contourCount(), 3);
  // Three separate lines of two points: 0,0 to 10,0, then 10,0 to 10,10, then 10,10 to 0,10. They
  // are not joined along the cut at x = 0, as a filled shape would need.
  EXPECT_EQ(out->pointCount(), 6);
  EXPECT_EQ(out->points()[0].x, 0);
  EXPECT_EQ(out->points()[1].x, 10);
  EXPECT_EQ(out->points()[5].x, 0);
  delete out;
}

// Clipping a glyph to a rectangle and rendering it gives the rendering of the whole glyph
// cropped to that rectangle. The points where the outline meets the rectangle are new and are
// rounded to 1/64 pixel for the rasteriser, which tilts each cut edge by up to half a unit: 2
// levels of coverage along such an edge, 3 in the pixels on the rectangle's border.
TEST(Path, RenderingAClippedGlyphEqualsCroppingItsRendering) {
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  // 4096 cells of 4 bytes make the 16384 passed below. The rasteriser works in this memory, so the
  // vector must outlive it.
  std::vector<uint32_t> cells(4096);
  SlResult error;
  SlOutlineRasterizer* r = slCreateOutlineRasterizer(&error, cells.data(), 16384);
  for (uint32_t ch : {'g', '@', 'S', 'W', '&', 'o'}) {
    FT_Outline* outline = face.load(face.glyphOf(ch), 40);
    ASSERT_NE(outline, nullptr);
    const ftoracle::Placement place = ftoracle::placeOutline(*outline, 1);
    SlPointPath placed;
    ftoracle::toPlacedPath(*outline, place, &placed);
    // The same points as doubles, still in 1/64 pixel, which is why the pixel rectangle is
    // multiplied by 64 below.
    SlPointPathD d;
    for (int32_t c = 0; c < placed.contourCount(); ++c) {
      const SlPathPoint* p;
      const SlPathPoint* end;
      placed.contour(c, &p, &end);
      for (bool first = true; p < end; ++p, first = false) {
        if (first) {
          d.startContour(p->x, p->y, p->tag);
        } else {
          d.appendPoint(p->x, p->y, p->tag);
        }
      }
    }
    // Roughly the middle of the glyph, so that the outline crosses the border: a 40 by 33 mask
    // gives columns 10 to 29 and rows 11 to 22.
    const SlRect crop{place.width / 4, place.height / 3, place.width * 3 / 4,
                      place.height * 2 / 3 + 1};
    const SlRectD rect{crop.left * 64.0, crop.top * 64.0, crop.right * 64.0, crop.bottom * 64.0};
    // The whole glyph is flattened with the clip's tolerance too, rather than rendered from its
    // curves, so the comparison is about the cut and not about two ways of splitting curves.
    SlPointPathD* flat = d.flatten(&error, 0.05, true, false);
    SlPointPathD* clipped = d.clipToRect(&error, rect, false, 0.05, true);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(clipped, nullptr);
    SlPointPath whole, part;
    toIntPath(*flat, &whole);
    toIntPath(*clipped, &part);
    Mask a(place.width, place.height), b(place.width, place.height);
    ASSERT_EQ(r->renderToMask(whole, &a.bitmap, kSlFillNonZero, nullptr), kSlOk);
    ASSERT_EQ(r->renderToMask(part, &b.bitmap, kSlFillNonZero, nullptr), kSlOk);
    for (int32_t y = 0; y < place.height; ++y) {
      for (int32_t x = 0; x < place.width; ++x) {
        const bool inside = x >= crop.left && x < crop.right && y >= crop.top && y < crop.bottom;
        // Outside the rectangle the clipped glyph must leave the mask empty, within the same
        // margin.
        const int32_t want = inside ? a.bytes[y * place.width + x] : 0;
        const bool edge =
            x == crop.left || x == crop.right - 1 || y == crop.top || y == crop.bottom - 1;
        EXPECT_NEAR(b.bytes[y * place.width + x], want, edge ? 3 : 2)
            << char(ch) << " at " << x << "," << y;
      }
    }
    delete flat;
    // clipToRect may return d itself, which is a local and must not be deleted.
    if (clipped != &d) delete clipped;
  }
  delete r;
}

}  // namespace
