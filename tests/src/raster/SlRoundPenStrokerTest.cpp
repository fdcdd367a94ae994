// The round-pen stroker against FreeType's stroker (round caps and joins): both outlines are
// rendered by FreeType's smooth renderer into the same box and must agree within one grey level
// on hand-made strokes (lines, every kind of join, curves that are halved, implied midpoints,
// several strokes), a seeded sweep of glyph-like strokes must agree but for the rare unit of
// rounding, and the inputs left to FreeType's stroker are refused.
#include "src/raster/SlRoundPenStroker.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A centre line: x, y (26.6, y up) and whether the point is on the curve.
struct P {
  int32_t x, y;
  bool on;
};
using Lines = std::vector<std::vector<P>>;

class RoundPenStrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    ASSERT_EQ(FT_Stroker_New(library_, &stroker_), 0);
  }
  void TearDown() override {
    FT_Stroker_Done(stroker_);
    FT_Done_FreeType(library_);
  }

  // The outline form of `lines` for both strokers.
  struct Input {
    std::vector<SlPoint> points;
    std::vector<uint8_t> tags;
    std::vector<int32_t> ends;
    std::vector<FT_Vector> ftPoints;
    std::vector<char> ftTags;
    std::vector<short> ftEnds;  // NOLINT(runtime/int)
    SlGlyphOutline outline() {
      SlGlyphOutline o;
      o.points = points.data();
      o.tags = tags.data();
      o.pointCount = static_cast<int32_t>(points.size());
      o.contourEnds = ends.data();
      o.contourCount = static_cast<int32_t>(ends.size());
      return o;
    }
  };
  static Input input(const Lines& lines) {
    Input in;
    for (const std::vector<P>& c : lines) {
      for (const P& p : c) {
        in.points.push_back({p.x, p.y});
        in.tags.push_back(p.on ? kSlOutlineOnCurve : 0);
        in.ftPoints.push_back({p.x, p.y});
        in.ftTags.push_back(p.on ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC);
      }
      in.ends.push_back(static_cast<int32_t>(in.points.size()) - 1);
      in.ftEnds.push_back(static_cast<short>(in.points.size() - 1));  // NOLINT(runtime/int)
    }
    return in;
  }

  // FreeType's stroke of `in`; the caller frees it with FT_Outline_Done.
  FT_Outline freetypeStroke(Input* in, int32_t radius) {
    FT_Outline source = {};
    source.n_points = static_cast<short>(in->ftPoints.size());  // NOLINT(runtime/int)
    source.n_contours = static_cast<short>(in->ftEnds.size());  // NOLINT(runtime/int)
    source.points = in->ftPoints.data();
    source.tags = in->ftTags.data();
    source.contours = in->ftEnds.data();
    FT_Stroker_Set(stroker_, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
    EXPECT_EQ(FT_Stroker_ParseOutline(stroker_, &source, 1), 0);
    FT_UInt points = 0, contours = 0;
    FT_Stroker_GetCounts(stroker_, &points, &contours);
    FT_Outline stroked;
    FT_Outline_New(library_, points, contours, &stroked);
    stroked.n_points = 0;
    stroked.n_contours = 0;
    FT_Stroker_Export(stroker_, &stroked);
    return stroked;
  }

  std::vector<uint8_t> render(FT_Outline* outline, int32_t w, int32_t h) {
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    FT_Bitmap bitmap = {};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = w;
    bitmap.buffer = grey.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params = {};
    params.target = &bitmap;
    params.source = outline;
    params.flags = FT_RASTER_FLAG_AA;
    EXPECT_EQ(FT_Outline_Render(library_, outline, &params), 0);
    return grey;
  }

  // The largest grey difference between the two strokes of `lines` (which lie in the positive
  // quadrant, inside 128 x 128 pixels), or -1 when ours refuses them.
  int32_t worstDifference(const Lines& lines, int32_t radius) {
    Input in = input(lines);
    if (pen_.stroke(in.outline(), radius, {0, 0}) != kSlOk) return -1;
    FT_Outline theirs = freetypeStroke(&in, radius);
    const std::vector<uint8_t> a = render(&theirs, 128, 128);
    const std::vector<uint8_t> b = render(pen_.outline(), 128, 128);
    FT_Outline_Done(library_, &theirs);
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
  }

  FT_Library library_ = nullptr;
  FT_Stroker stroker_ = nullptr;
  SlRoundPenStroker pen_;
};

constexpr int32_t B = 1024;  // 16 pixels in, so that every stroke lies inside the box

TEST_F(RoundPenStrokerTest, MatchesFreeTypesStrokerOnHandMadeStrokes) {
  struct Case {
    const char* name;
    int32_t radius;
    Lines lines;
  };
  const Case cases[] = {
      {"horizontal", 32, {{{B, B, true}, {B + 1600, B, true}}}},
      {"vertical, wide pen", 96, {{{B, B + 1600, true}, {B, B, true}}}},
      {"diagonal", 32, {{{B, B, true}, {B + 300, B + 400, true}}}},
      {"left turn", 32, {{{B, B, true}, {B + 640, B, true}, {B + 640, B + 640, true}}}},
      {"right turn", 64, {{{B, B + 900, true}, {B + 640, B + 900, true}, {B + 640, B, true}}}},
      {"slight turn", 32, {{{B, B, true}, {B + 640, B, true}, {B + 1280, B + 100, true}}}},
      {"sharp turn", 32, {{{B, B, true}, {B + 640, B, true}, {B, B + 60, true}}}},
      {"short second line", 32, {{{B, B, true}, {B + 640, B, true}, {B + 640, B + 20, true}}}},
      {"short first line", 32, {{{B, B, true}, {B + 20, B, true}, {B + 20, B + 640, true}}}},
      {"straight on", 32, {{{B, B, true}, {B + 300, B + 100, true}, {B + 900, B + 300, true}}}},
      {"repeated point",
       32,
       {{{B, B, true}, {B + 640, B, true}, {B + 640, B, true}, {B + 640, B + 640, true}}}},
      {"gentle curve",
       32,
       {{{B, B + 900, true}, {B + 433, B + 459, false}, {B + 864, B + 165, true}}}},
      {"curve halved twice",
       64,
       {{{B, B, true}, {B + 640, B, true}, {B + 900, B, false}, {B + 900, B + 400, true}}}},
      {"curve into a line",
       32,
       {{{B + 326, B + 1700, true},
         {B + 614, B + 966, false},
         {B + 182, B + 231, true},
         {B + 900, B + 231, true}}}},
      {"implied midpoint",
       32,
       {{{B, B, true},
         {B + 400, B + 800, false},
         {B + 1200, B + 800, false},
         {B + 1600, B, true}}}},
      {"crossing strokes",
       32,
       {{{B, B + 800, true}, {B + 1600, B + 800, true}},
        {{B + 800, B, true}, {B + 800, B + 1600, true}},
        {{B + 100, B + 100, true}, {B + 1500, B + 1500, true}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worstDifference(c.lines, c.radius), 0) << c.name;
  }
}

TEST_F(RoundPenStrokerTest, DotsDrawNothingLikeFreeType) {
  // A contour without a segment of any length: no contour (FreeType's stroker makes none).
  Input in =
      input({{{B, B, true}}, {{B, B, true}, {B, B, true}}, {{B, B, true}, {B + 640, B, true}}});
  ASSERT_EQ(pen_.stroke(in.outline(), 32, {0, 0}), kSlOk);
  EXPECT_EQ(pen_.outline()->n_contours, 1);
  FT_Outline theirs = freetypeStroke(&in, 32);
  EXPECT_EQ(theirs.n_contours, 1);
  FT_Outline_Done(library_, &theirs);
}

TEST_F(RoundPenStrokerTest, RefusesWhatItLeavesToFreeType) {
  const Lines refused[] = {
      {{{B, B, true}, {B + 640, B, true}, {B, B, true}}},  // straight back
      {{{B, B, false}, {B + 640, B, true}}},               // starts off the curve
      {{{B, B, true}, {B + 640, B, false}}},               // ends off the curve
      {{{B, B, true},
        {B + 640, B, true},
        {B + 900, B, false},
        {B, B, true}}},  // curve turning back
  };
  for (const Lines& lines : refused) {
    Input in = input(lines);
    EXPECT_EQ(pen_.stroke(in.outline(), 32, {0, 0}), kSlErrUnsupported);
  }
  // The stroker stays usable.
  EXPECT_EQ(worstDifference({{{B, B, true}, {B + 640, B, true}}}, 32), 0);
}

TEST_F(RoundPenStrokerTest, OffsetMovesTheStroke) {
  Input in = input({{{0, 0, true}, {640, 0, true}}});
  ASSERT_EQ(pen_.stroke(in.outline(), 32, {B, B}), kSlOk);
  FT_BBox box;
  FT_Outline_Get_CBox(pen_.outline(), &box);
  EXPECT_EQ(box.xMin, B - 32);
  EXPECT_EQ(box.xMax, B + 640 + 32);
  EXPECT_EQ(box.yMin, B - 32);
  EXPECT_EQ(box.yMax, B + 32);
}

TEST_F(RoundPenStrokerTest, GlyphLikeStrokesMatchButForRounding) {
  // Polylines and curves of a few segments at any angle, turns up to 150 degrees. The two
  // strokers round some diagonal normals differently (FreeType's come from its fixed-point
  // angles), which moves an edge by a unit: a few grey levels on a rare stroke. A wrong join,
  // cap or curve offset would show on many strokes and by far more.
  std::mt19937 random(19);
  const double pi = 3.14159265358979323846;
  int32_t overOne = 0, worst = 0;
  const int32_t strokes = 1500;
  for (int32_t k = 0; k < strokes; ++k) {
    const int32_t radius = 32 * (1 + static_cast<int32_t>(random() % 3));
    std::vector<P> c;
    double x = 3584 + random() % 1024, y = 3584 + random() % 1024;
    double angle = (random() % 360) * pi / 180;
    c.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), true});
    const int32_t segments = 1 + static_cast<int32_t>(random() % 4);
    for (int32_t i = 0; i < segments; ++i) {
      angle += (static_cast<int32_t>(random() % 301) - 150) * pi / 180;
      const double length = 128 + random() % 600;
      if (random() % 3 == 0) {
        const double cx = x + std::cos(angle) * length / 2, cy = y + std::sin(angle) * length / 2;
        c.push_back({static_cast<int32_t>(cx), static_cast<int32_t>(cy), false});
        angle += (static_cast<int32_t>(random() % 121) - 60) * pi / 180;
        x = cx + std::cos(angle) * length / 2;
        y = cy + std::sin(angle) * length / 2;
      } else {
        x += std::cos(angle) * length;
        y += std::sin(angle) * length;
      }
      c.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y), true});
    }
    const int32_t d = worstDifference({c}, radius);
    ASSERT_GE(d, 0) << "refused stroke " << k;
    overOne += d > 1 ? 1 : 0;
    worst = std::max(worst, d);
  }
  EXPECT_LE(overOne, strokes / 100);
  EXPECT_LE(worst, 8);
}

}  // namespace
