// Stroking and arcs: round pens against FreeType's stroker point for point on DejaVu Sans
// glyphs, elliptical pens by their covered pixels, pixels against 26.6 input, the closed-contour
// rule, and arcs against the true circle with their exact end points and piece counts.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "src/raster/SlEngineRaster.h"
#include "tests/src/raster/FtOracle.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

struct EngineFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    SlResult error = -1;
    engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    delete engine;
    FT_Done_FreeType(library);
  }
  FT_Library library = nullptr;
  SlEngineRaster* engine = nullptr;
};

SlMatrix scaling(double w, double h) {
  SlMatrix m;
  m.setFromDoubles(w, 0, 0, h, 0, 0);
  return m;
}

// What FreeType's own stroker makes of the outline (closed contours, round caps and joins).
void freeTypeStroke(FT_Library library, FT_Outline* outline, int32_t radius, SlPointPath* out) {
  FT_Stroker stroker;
  ASSERT_EQ(FT_Stroker_New(library, &stroker), 0);
  FT_Stroker_Set(stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
  ASSERT_EQ(FT_Stroker_ParseOutline(stroker, outline, false), 0);
  FT_UInt points, contours;
  FT_Stroker_GetCounts(stroker, &points, &contours);
  FT_Outline result;
  ASSERT_EQ(FT_Outline_New(library, points, contours, &result), 0);
  result.n_points = 0;
  result.n_contours = 0;
  FT_Stroker_Export(stroker, &result);
  ftoracle::toPath(result, out);
  FT_Outline_Done(library, &result);
  FT_Stroker_Done(stroker);
}

void expectSamePoints(const SlPointPath& a, const SlPointPath& b) {
  ASSERT_EQ(a.pointCount(), b.pointCount());
  ASSERT_EQ(a.contourCount(), b.contourCount());
  for (int32_t i = 0; i < a.pointCount(); ++i) {
    ASSERT_EQ(a.points()[i].x, b.points()[i].x) << i;
    ASSERT_EQ(a.points()[i].y, b.points()[i].y) << i;
    ASSERT_EQ(a.points()[i].tag, b.points()[i].tag) << i;
  }
  for (int32_t i = 0; i < a.contourEnds().count(); ++i)
    ASSERT_EQ(a.contourEnds()[i], b.contourEnds()[i]);
}

using RoundPen = EngineFixture;

std::vector<uint8_t> render(SlEngineRaster* engine, const SlPointPath& path, int32_t w, int32_t h);

TEST_F(RoundPen, ClosedOutlinesEqualFreeTypesStroker) {
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  // Every printable ASCII glyph; some carry a one-point contour, which neither stroker draws.
  for (char c = 33; c < 127; ++c) {
    for (const double pen : {1.0, 2.5, 6.0}) {
      FT_Outline* outline = face.load(face.glyphOf(static_cast<uint8_t>(c)), 16);
      SlPointPath source, ours, theirs;
      ftoracle::toPath(*outline, &source);
      ASSERT_EQ(slStrokePath(&ours, engine, source, scaling(pen, pen), true, true), kSlOk);
      freeTypeStroke(library, outline, engine->pen().width / 2, &theirs);
      SCOPED_TRACE(std::string(1, c) + " pen " + std::to_string(pen));
      expectSamePoints(ours, theirs);
    }
  }
}

// Open contours (each stroked by itself, with caps) cover what FreeType's stroker makes of the
// whole outline opened.
TEST_F(RoundPen, OpenContoursCoverFreeTypesOpenStroke) {
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  for (const char c : std::string("aOgS&e")) {
    FT_Outline* outline = face.load(face.glyphOf(static_cast<uint8_t>(c)), 32);
    SlPointPath source, ours;
    ftoracle::toPath(*outline, &source);
    ASSERT_EQ(slStrokePath(&ours, engine, source, scaling(2, 2), true, false), kSlOk);
    FT_Stroker stroker;
    ASSERT_EQ(FT_Stroker_New(library, &stroker), 0);
    FT_Stroker_Set(stroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
    ASSERT_EQ(FT_Stroker_ParseOutline(stroker, outline, true), 0);
    FT_UInt points, contours;
    FT_Stroker_GetCounts(stroker, &points, &contours);
    FT_Outline result;
    ASSERT_EQ(FT_Outline_New(library, points, contours, &result), 0);
    result.n_points = 0;
    result.n_contours = 0;
    FT_Stroker_Export(stroker, &result);
    SlPointPath theirs;
    ftoracle::toPath(result, &theirs);
    FT_Outline_Done(library, &result);
    FT_Stroker_Done(stroker);
    // Glyph coordinates are y up: move both into a 40 x 40 box.
    for (SlPointPath* p : {&ours, &theirs}) p->translate(4 * 64, 4 * 64);
    const std::vector<uint8_t> a = render(engine, ours, 40, 40), b = render(engine, theirs, 40, 40);
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 1) << c;
  }
}

// The same shapes given in whole pixels and in 26.6 stroke alike; a contour whose last point
// repeats the first counts as closed even without the closed flag.
TEST_F(RoundPen, PixelsAndClosedContourRule) {
  const std::vector<SlPoint> square = {{2, 2}, {12, 2}, {12, 9}, {2, 9}, {2, 2}};
  SlPointPath pixels, fixed;
  for (size_t i = 0; i < square.size(); ++i) {
    if (i == 0) {
      pixels.startContour(square[i].x, square[i].y, kSlTagOn);
      fixed.startContour(square[i].x * 64, square[i].y * 64, kSlTagOn);
    } else {
      pixels.appendRawPoint(square[i].x, square[i].y, kSlTagOn);
      fixed.appendRawPoint(square[i].x * 64, square[i].y * 64, kSlTagOn);
    }
  }
  for (const double pen : {1.0, 3.0}) {
    for (const double h : {pen, pen / 2}) {  // round, then elliptical
      SlPointPath a, b, closed;
      ASSERT_EQ(slStrokePath(&a, engine, pixels, scaling(pen, h), false, false), kSlOk);
      ASSERT_EQ(slStrokePath(&b, engine, fixed, scaling(pen, h), true, false), kSlOk);
      ASSERT_EQ(slStrokePath(&closed, engine, fixed, scaling(pen, h), true, true), kSlOk);
      expectSamePoints(a, b);
      if (pen == h) {
        // Closed by its repeated point: FreeType gives two borders (inside and outside), no caps.
        EXPECT_EQ(a.contourCount(), 2);
      }
    }
  }
  // An open polyline with a round pen has one border with caps.
  SlPointPath open, stroked;
  open.startContour(0, 0, kSlTagOn);
  open.appendRawPoint(640, 0, kSlTagOn);
  open.appendRawPoint(640, 640, kSlTagOn);
  ASSERT_EQ(slStrokePath(&stroked, engine, open, scaling(2, 2), true, false), kSlOk);
  EXPECT_EQ(stroked.contourCount(), 1);
}

TEST_F(RoundPen, WithoutFreeTypeGivesTwo) {
  SlResult error = -1;
  SlEngineRaster* bare = SlEngineRaster::create(&error, nullptr);
  ASSERT_NE(bare, nullptr);
  SlPointPath source;
  source.startContour(0, 0, kSlTagOn);
  source.appendRawPoint(640, 0, kSlTagOn);
  EXPECT_EQ(slStrokeToNewPath(&error, bare, source, scaling(1, 1), true, false), nullptr);
  EXPECT_EQ(error, kSlErrBadArgument);
  delete bare;
}

// Covered pixels of a stroke rendered into an 8-bit mask.
std::vector<uint8_t> render(SlEngineRaster* engine, const SlPointPath& path, int32_t w, int32_t h) {
  BitmapPtr mask = makeBitmap(kSlFormatMask8, w, h);
  EXPECT_EQ(engine->renderPath(path, mask.get(), nullptr), kSlOk);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[y * w + x] = mask->pixels[y * mask->stride + x];
  return out;
}

using EllipticalPen = EngineFixture;

// The pen turns with the segment: its height lies across the direction of travel, its width
// along it, whichever way the segment runs.
TEST_F(EllipticalPen, PenTurnsWithTheSegment) {
  struct Case {
    SlPoint from, to;
  };
  const Case cases[] = {
      {{8, 20}, {32, 20}}, {{32, 20}, {8, 20}}, {{20, 8}, {20, 32}}, {{20, 32}, {20, 8}}};
  for (const Case& c : cases) {
    SlPointPath line, stroked;
    line.startContour(c.from.x * 64, c.from.y * 64, kSlTagOn);
    line.appendRawPoint(c.to.x * 64, c.to.y * 64, kSlTagOn);
    ASSERT_EQ(slStrokePath(&stroked, engine, line, scaling(8, 4), true, false), kSlOk);
    ASSERT_FALSE(engine->roundPen());
    const std::vector<uint8_t> px = render(engine, stroked, 40, 40);
    const bool horizontal = c.from.y == c.to.y;
    // Across the middle of the segment: 4 pixels fully covered, nothing beyond.
    for (int32_t k = 14; k < 26; ++k) {
      const int32_t inside =
          horizontal ? px[18 * 40 + k] + px[21 * 40 + k] : px[k * 40 + 18] + px[k * 40 + 21];
      const int32_t outside =
          horizontal ? px[17 * 40 + k] + px[22 * 40 + k] : px[k * 40 + 17] + px[k * 40 + 22];
      EXPECT_EQ(inside, 510) << k;
      EXPECT_EQ(outside, 0) << k;
    }
    // Along it the pen reaches half its width (4 px) beyond the ends.
    const int32_t endA = horizontal ? px[20 * 40 + 4] : px[4 * 40 + 20];
    const int32_t beyond = horizontal ? px[20 * 40 + 3] : px[3 * 40 + 20];
    EXPECT_GT(endA, 128);
    EXPECT_EQ(beyond, 0);
  }
}

// A closed contour meets itself at the start point as at every other corner: the stroke of a
// square is symmetric under the square's mirror images.
TEST_F(EllipticalPen, ClosedContourMeetsItselfAtTheStart) {
  SlPointPath square, stroked;
  const SlPoint corners[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  for (int32_t i = 0; i < 4; ++i) {
    if (i == 0)
      square.startContour(corners[i].x * 64, corners[i].y * 64, kSlTagOn);
    else
      square.appendRawPoint(corners[i].x * 64, corners[i].y * 64, kSlTagOn);
  }
  ASSERT_EQ(slStrokePath(&stroked, engine, square, scaling(6, 6.5), true, true), kSlOk);
  const std::vector<uint8_t> px = render(engine, stroked, 40, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      // Turning with each side makes the shape symmetric under the quarter turn.
      ASSERT_NEAR(px[y * 40 + x], px[x * 40 + (39 - y)], 24) << x << "," << y;
    }
  }
  // The corners themselves (the start included) are covered and the inside stays clear.
  EXPECT_EQ(px[10 * 40 + 10], 255);
  EXPECT_EQ(px[30 * 40 + 30], 255);
  EXPECT_EQ(px[20 * 40 + 20], 0);
}

// Consecutive segments meet in a mitred join: the outer offset edges are extended to their
// intersection, which the pens alone would round off; the inner side and a straight run get
// nothing extra.
TEST_F(EllipticalPen, ConsecutiveSegmentsMeetInAMitre) {
  SlPointPath corner, stroked;
  corner.startContour(10 * 64, 30 * 64, kSlTagOn);
  corner.appendRawPoint(10 * 64, 10 * 64, kSlTagOn);
  corner.appendRawPoint(30 * 64, 10 * 64, kSlTagOn);
  // 4 pixels along the travel, 4.5 across: the outer edges lie 2.25 pixels out, so the mitre
  // point is (7.75, 7.75).
  ASSERT_EQ(slStrokePath(&stroked, engine, corner, scaling(4, 4.5), true, false), kSlOk);
  const std::vector<uint8_t> px = render(engine, stroked, 40, 40);
  EXPECT_EQ(px[8 * 40 + 8], 255);
  EXPECT_NEAR(px[7 * 40 + 7], 255 / 16, 8);
  EXPECT_EQ(px[7 * 40 + 12], 64);  // the edge a quarter into its pixel, as along the side
  EXPECT_EQ(px[6 * 40 + 6], 0);
  // A sharp turn back gives no spike: the mitre past four pen extents is left out.
  SlPointPath spike, sharp;
  spike.startContour(5 * 64, 20 * 64, kSlTagOn);
  spike.appendRawPoint(35 * 64, 20 * 64, kSlTagOn);
  spike.appendRawPoint(5 * 64, 21 * 64, kSlTagOn);
  ASSERT_EQ(slStrokePath(&sharp, engine, spike, scaling(2, 1.5), true, false), kSlOk);
  const SlRect box = sharp.controlBox(nullptr);
  EXPECT_LE(box.right, 37);
}

// Curves are swept along the curve, not their control points: a quadratic arc's stroke stays
// within the pen's reach of the curve.
TEST_F(EllipticalPen, CurvesFollowTheCurve) {
  SlPointPath curve, stroked;
  curve.startContour(4 * 64, 36 * 64, kSlTagOn);
  curve.appendRawPoint(20 * 64, 4 * 64, kSlTagConic);
  curve.appendRawPoint(36 * 64, 36 * 64, kSlTagOn);
  ASSERT_EQ(slStrokePath(&stroked, engine, curve, scaling(3, 2), true, false), kSlOk);
  const std::vector<uint8_t> px = render(engine, stroked, 40, 40);
  // The curve's apex is at y = 20; the control point (20, 4) is far outside the stroke.
  EXPECT_EQ(px[4 * 40 + 20], 0);
  EXPECT_EQ(px[10 * 40 + 20], 0);
  EXPECT_GT(px[20 * 40 + 20], 200);
}

// The square-pen sweeper: 2b + 7 points; a straight run covers the pen's square swept from end
// to end, and a corner is mitred square.
TEST_F(EllipticalPen, SquarePenSweep) {
  struct Case {
    std::vector<SlPoint> points;  // pixels
    int32_t side;                 // pixels
    std::vector<SlPoint> covered, clear;
  };
  const Case cases[] = {
      {{{5, 5}, {15, 5}}, 2, {{4, 4}, {15, 5}, {10, 4}}, {{3, 5}, {16, 5}, {10, 3}, {10, 6}}},
      {{{5, 20}, {5, 5}, {20, 5}}, 2, {{4, 4}, {5, 12}, {12, 4}}, {{3, 3}, {6, 6}, {3, 12}}},
      {{{10, 10}}, 4, {{8, 8}, {11, 11}}, {{7, 10}, {12, 10}}},
      // A repeated point keeps the direction; an odd side halves in 26.6 (1.5 pixels each way).
      {{{5, 30}, {20, 30}, {20, 30}, {35, 30}},
       3,
       {{4, 29}, {35, 30}, {20, 30}},
       {{20, 32}, {37, 30}, {2, 30}}},
  };
  for (const Case& c : cases) {
    std::vector<SlPoint> p26;
    for (const SlPoint& p : c.points) p26.push_back({p.x * 64, p.y * 64});
    SlPointPath out;
    ASSERT_EQ(slSweepSquarePen(&out, p26.data(), static_cast<int32_t>(p26.size()), c.side * 64),
              kSlOk);
    EXPECT_EQ(out.pointCount(), 2 * static_cast<int32_t>(p26.size()) + 7);
    EXPECT_EQ(out.contourCount(), 1);
    const std::vector<uint8_t> px = render(engine, out, 40, 40);
    for (const SlPoint& q : c.covered) EXPECT_EQ(px[q.y * 40 + q.x], 255) << q.x << "," << q.y;
    for (const SlPoint& q : c.clear) EXPECT_EQ(px[q.y * 40 + q.x], 0) << q.x << "," << q.y;
  }
}

// ---- arcs ----

struct ArcPoint {
  int32_t x, y, tag;
};

std::vector<ArcPoint> arc(SlPoint c, SlPoint s, SlPoint e, bool emit = true) {
  SlPointPath path;
  EXPECT_EQ(slAppendArc(&path, c, s, e, emit, true), kSlOk);
  std::vector<ArcPoint> out;
  for (int32_t i = 0; i < path.pointCount(); ++i)
    out.push_back({path.points()[i].x, path.points()[i].y, path.points()[i].tag});
  return out;
}

TEST(Arc, QuarterTurnsAreOnePieceWithTheExactConstant) {
  // k = 36195 / 65536 of 640 units: (640 << 10) * 36195 >> 16 = 361950, stored (v + 512) >> 10.
  const auto plus = arc({0, 0}, {640, 0}, {0, 640});
  ASSERT_EQ(plus.size(), 4u);
  EXPECT_EQ(plus[1].x, 640);
  EXPECT_EQ(plus[1].y, 353);
  EXPECT_EQ(plus[2].x, 353);
  EXPECT_EQ(plus[2].y, 640);
  EXPECT_EQ(plus[3].x, 0);
  EXPECT_EQ(plus[3].y, 640);
  EXPECT_EQ(plus[1].tag, kSlTagCubic);
  EXPECT_EQ(plus[3].tag, kSlTagOn);
  const auto minus = arc({64, 64}, {704, 64}, {64, -576});
  ASSERT_EQ(minus.size(), 4u);
  EXPECT_EQ(minus[1].x, 704);
  EXPECT_EQ(minus[1].y, 64 - 353);
  EXPECT_EQ(minus[2].x, 64 + 353);
  EXPECT_EQ(minus[2].y, -576);
}

// Pieces, direction and end points; every point of every piece within 3e-4 of the radius of the
// true circle (plus the 26.6 rounding).
TEST(Arc, PiecesAndTheTrueCircle) {
  struct Case {
    double startDeg, endDeg;
    size_t pieces;
    int32_t turnSign;
  };
  const Case cases[] = {{0, 90, 1, 1},      {0, -90, 1, -1},   {0, 180, 2, 1},
                        {0, 181, 2, -1},    {10, 100.5, 2, 1}, {30, 29, 1, -1},
                        {-170, 170, 1, -1}, {45, 315, 1, -1},  {0, 179, 2, 1}};
  const double radius = 100 * 64;
  const SlPoint centre = {1000, -500};
  for (const Case& c : cases) {
    const double a0 = c.startDeg * M_PI / 180, a1 = c.endDeg * M_PI / 180;
    const SlPoint s = {centre.x + static_cast<int32_t>(std::lround(radius * std::cos(a0))),
                       centre.y + static_cast<int32_t>(std::lround(radius * std::sin(a0)))};
    const SlPoint e = {centre.x + static_cast<int32_t>(std::lround(radius * std::cos(a1))),
                       centre.y + static_cast<int32_t>(std::lround(radius * std::sin(a1)))};
    const auto pts = arc(centre, s, e);
    SCOPED_TRACE(c.endDeg);
    ASSERT_EQ(pts.size(), 1 + 3 * c.pieces);
    EXPECT_EQ(pts.front().x, s.x);
    EXPECT_EQ(pts.front().y, s.y);
    EXPECT_EQ(pts.back().x, e.x);
    EXPECT_EQ(pts.back().y, e.y);
    for (size_t p = 0; p < c.pieces; ++p) {
      const ArcPoint* q = &pts[3 * p];
      double turn = 0;
      for (int32_t i = 0; i <= 32; ++i) {
        const double t = i / 32.0, u = 1 - t;
        const double x = u * u * u * q[0].x + 3 * u * u * t * q[1].x + 3 * u * t * t * q[2].x +
                         t * t * t * q[3].x;
        const double y = u * u * u * q[0].y + 3 * u * u * t * q[1].y + 3 * u * t * t * q[2].y +
                         t * t * t * q[3].y;
        const double r = std::hypot(x - centre.x, y - centre.y);
        EXPECT_NEAR(r, radius, 3e-4 * radius + 1.5) << p << " " << t;
      }
      turn = (q[0].x - centre.x) * (q[3].y - centre.y) - (q[0].y - centre.y) * (q[3].x - centre.x);
      EXPECT_EQ(turn > 0 ? 1 : -1, c.turnSign);
    }
  }
}

// Degenerate arcs: start = end or at the centre appends only the start; one direction at two
// radii, or a turn too small to measure, is one straight piece (no division by zero).
TEST(Arc, DegenerateCases) {
  EXPECT_EQ(arc({0, 0}, {640, 0}, {640, 0}).size(), 1u);
  EXPECT_EQ(arc({0, 0}, {0, 0}, {640, 0}).size(), 1u);
  EXPECT_EQ(arc({0, 0}, {640, 0}, {0, 0}).size(), 1u);
  EXPECT_EQ(arc({0, 0}, {640, 0}, {640, 0}, false).size(), 0u);
  struct Case {
    SlPoint s, e;
  };
  const Case straight[] = {
      {{640, 0}, {1280, 0}}, {{640000, 0}, {640000, 1}}, {{-64, -64}, {-6400, -6400}}};
  for (const Case& c : straight) {
    const auto pts = arc({0, 0}, c.s, c.e);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[1].x, c.s.x);
    EXPECT_EQ(pts[1].y, c.s.y);
    EXPECT_EQ(pts[2].x, c.e.x);
    EXPECT_EQ(pts[2].y, c.e.y);
    EXPECT_EQ(pts[3].x, c.e.x);
    EXPECT_EQ(pts[3].y, c.e.y);
  }
  // Continuing a contour: the start is appended to the last contour.
  SlPointPath path;
  path.startContour(0, 0, kSlTagOn);
  ASSERT_EQ(slAppendArc(&path, {0, 0}, {640, 0}, {0, 640}, true, false), kSlOk);
  EXPECT_EQ(path.contourCount(), 1);
  EXPECT_EQ(path.pointCount(), 5);
}

}  // namespace
