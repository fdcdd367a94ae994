// The Hangul hinter on small hand-made outlines: refusals that leave the outline alone, the cut
// tree, placement on the pixel grid, the debug dump, the flattening sink and the even spacing of
// parallel edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/base/SlContext.h"
#include "src/fonts/SlHangulHinter.h"

namespace {

struct Rect {
  int32_t x0, y0, x1, y1;  // 26.6, y downwards
};

// Rectangles as closed five-point contours (the last point repeats the first).
class Outline {
 public:
  explicit Outline(const std::vector<Rect>& rects) {
    for (const Rect& r : rects) {
      const SlPoint corners[5] = {
          {r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}};
      for (const SlPoint& p : corners) {
        points.push_back(p);
        tags.push_back(kSlOutlineOnCurve);
      }
      ends.push_back(static_cast<int32_t>(points.size()) - 1);
      flags.push_back(0);
    }
    view.points = points.data();
    view.tags = tags.data();
    view.pointCount = static_cast<int32_t>(points.size());
    view.contourEnds = ends.data();
    view.contourFlags = flags.data();
    view.contourCount = static_cast<int32_t>(ends.size());
  }
  std::vector<SlPoint> points;
  std::vector<uint8_t> tags;
  std::vector<int32_t> ends;
  std::vector<uint8_t> flags;
  SlGlyphOutline view;
};

// A zone record whose design units are `unitsPerPixel` to the pixel.
SlGlyphZones zonesFor(int32_t ppem, int32_t units) {
  SlGlyphZones zones;
  zones.scaling.input[kSlScalePixelSize] = ppem << 16;
  zones.scaling.input[kSlScaleHorizontal] = 65536;
  zones.scaling.input[kSlScaleEmHeight] = units;
  return zones;
}

SlGlyphFitRecord recordFor(int32_t code) {
  SlGlyphFitRecord record;
  record.code = code;
  return record;
}

bool sameOutline(const Outline& a, const Outline& b) {
  for (size_t i = 0; i < a.points.size(); ++i) {
    if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
  }
  return true;
}

TEST(HangulHinter, RefusedOrLeftAloneOutlinesAreUnchanged) {
  std::vector<Rect> many;
  for (int32_t i = 0; i < 21; ++i) many.push_back({i * 20, 0, i * 20 + 10, 300});
  std::vector<Rect> eleven;  // eleven bars in one row: eleven intervals in the first cut
  for (int32_t i = 0; i < 11; ++i) eleven.push_back({i * 40, 0, i * 40 + 20, 600});
  std::vector<Rect> grid;  // two rows of ten: 1 + 3 + 2 x 19 = 42 groups
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t i = 0; i < 10; ++i) {
      grid.push_back({i * 40, row * 300, i * 40 + 20, row * 300 + 200});
    }
  }
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    SlResult expected;
  };
  const Case cases[] = {
      {"21 contours", many, kSlErrTooManyContours},
      {"11 intervals", eleven, kSlErrTooManyContours},
      {"41 groups", grid, kSlErrTooManyContours},
      {"65 pixels tall", {{10, 10, 300, 40}, {10, 100, 300, 65 * 64 + 10}}, kSlOk},
      {"65 pixels wide", {{10, 10, 65 * 64 + 10, 40}, {10, 100, 300, 200}}, kSlOk},
      {"no contours", {}, kSlOk},
      {"far away",
       {{1 << 30, 10, (1 << 30) + 300, 40}, {1 << 30, 100, (1 << 30) + 300, 200}},
       kSlOk},
  };
  for (const Case& k : cases) {
    Outline outline(k.rects);
    const Outline before(k.rects);
    EXPECT_EQ(slHangulHint(outline.view, zonesFor(16, 64), recordFor(0xAC00)), k.expected)
        << k.name;
    EXPECT_TRUE(sameOutline(outline, before)) << k.name;
  }
  // Eleven bars bridged by a last contour that crosses them all make one interval, not eleven.
  std::vector<Rect> bridged = eleven;
  bridged.push_back({0, 280, 440, 320});
  Outline crossed(bridged);
  EXPECT_EQ(slHangulHint(crossed.view, zonesFor(16, 64), recordFor(0xAC00)), kSlOk);
  // Exactly 64 pixels is still hinted.
  Outline edge({{10, 10, 300, 40}, {10, 100, 300, 64 * 64 + 10}});
  const Outline before = edge;
  EXPECT_EQ(slHangulHint(edge.view, zonesFor(16, 64), recordFor(0x3131)), kSlOk);
  EXPECT_FALSE(sameOutline(edge, before));
}

// Two stacked bars over a third, the top pair side by side: the first cut is vertical, the
// top interval is cut again horizontally.
TEST(HangulHinter, CutTreeAlternatesAxes) {
  Outline outline({{30, 20, 150, 200}, {250, 10, 330, 210}, {40, 300, 600, 380}});
  THangulHinter hinter;
  ASSERT_EQ(hinter.Hint(outline.view, zonesFor(12, 64), recordFor(0xAC01)), kSlOk);
  ASSERT_EQ(hinter.groupCount(), 7);
  const SlHangulGroup& root = hinter.group(0);
  EXPECT_EQ(root.axis, 1);
  EXPECT_EQ(root.child, 1);
  // Children of the root: top component, spacer, bottom bar.
  EXPECT_EQ(hinter.group(1).mask, 3u);
  EXPECT_EQ(hinter.group(1).next, 2);
  EXPECT_EQ(hinter.group(2).mask, 0u);
  EXPECT_EQ(hinter.group(2).box[1], 210);  // the gap runs from the top pair's bottom
  EXPECT_EQ(hinter.group(2).box[3], 300);  // to the bar's top
  EXPECT_EQ(hinter.group(3).mask, 4u);
  EXPECT_EQ(hinter.group(3).next, -1);
  // The top component is cut across: left bar, gap, right bar.
  EXPECT_EQ(hinter.group(1).axis, 0);
  EXPECT_EQ(hinter.group(1).child, 4);
  EXPECT_EQ(hinter.group(4).mask, 1u);
  EXPECT_EQ(hinter.group(5).mask, 0u);
  EXPECT_EQ(hinter.group(6).mask, 2u);
  // Two bars apart both ways: syllables cut vertically first, the vowels that start side by
  // side across.
  for (int32_t code : {0xAC00, 0x1153, 0x1158, 0x3185}) {
    Outline diagonal({{0, 0, 100, 100}, {200, 200, 300, 300}});
    THangulHinter other;
    ASSERT_EQ(other.Hint(diagonal.view, zonesFor(12, 64), recordFor(code)), kSlOk);
    EXPECT_EQ(other.group(0).axis, code == 0xAC00 ? 1 : 0) << std::hex << code;
  }
}

// Every component of a hinted glyph has its edges on the pixel grid, one unit outside it, and
// stays apart from its neighbours.
TEST(HangulHinter, ComponentsLandOnPixelsAndStayApart) {
  struct Case {
    std::vector<Rect> rects;
    int32_t code;
  };
  const Case cases[] = {
      {{{30, 20, 150, 200}, {250, 10, 330, 210}, {40, 300, 600, 380}}, 0xAC01},
      {{{35, 17, 100, 500}, {140, 10, 200, 505}}, 0xAC00},  // gap under a pixel: kept at one
      {{{12, 5, 200, 50}, {20, 83, 190, 130}, {30, 160, 180, 199}}, 0x3131},
      // Far from the origin, and above it.
      {{{1000030, -20000, 1000150, -19800}, {1000250, -20010, 1000330, -19790}}, 0xAC00},
  };
  for (const Case& k : cases) {
    Outline outline(k.rects);
    ASSERT_EQ(slHangulHint(outline.view, zonesFor(12, 64), recordFor(k.code)), kSlOk);
    std::vector<Rect> boxes;
    for (int32_t c = 0; c < outline.view.contourCount; ++c) {
      Rect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (int32_t i = outline.view.contourStart(c); i <= outline.view.contourEnds[c]; ++i) {
        b.x0 = std::min(b.x0, outline.points[i].x);
        b.y0 = std::min(b.y0, outline.points[i].y);
        b.x1 = std::max(b.x1, outline.points[i].x);
        b.y1 = std::max(b.y1, outline.points[i].y);
      }
      for (int32_t v : {b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1}) {
        EXPECT_EQ(v & 63, 0) << std::hex << k.code << " contour " << c << " edge " << v;
      }
      boxes.push_back(b);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const bool apart =
            boxes[i].x1 - 1 + 64 <= boxes[j].x0 + 1 || boxes[j].x1 - 1 + 64 <= boxes[i].x0 + 1 ||
            boxes[i].y1 - 1 + 64 <= boxes[j].y0 + 1 || boxes[j].y1 - 1 + 64 <= boxes[i].y0 + 1;
        EXPECT_TRUE(apart) << std::hex << k.code << " contours " << i << " and " << j;
      }
    }
  }
}

TEST(HangulHinter, ExcludedContoursStayPut) {
  Outline outline({{30, 20, 150, 200}, {250, 10, 330, 210}, {43, 301, 599, 383}});
  const uint8_t masks[] = {0, 0, 1};
  SlGlyphFitRecord record = recordFor(0xAC00);
  record.contourMasks = masks;
  record.maskCount = 3;
  const Outline before = outline;
  THangulHinter hinter;
  ASSERT_EQ(hinter.Hint(outline.view, zonesFor(12, 64), record), kSlOk);
  EXPECT_EQ(hinter.group(0).mask, 3u);
  for (int32_t i = outline.view.contourStart(2); i <= outline.view.contourEnds[2]; ++i) {
    EXPECT_EQ(outline.points[i].x, before.points[i].x);
    EXPECT_EQ(outline.points[i].y, before.points[i].y);
  }
}

std::string gDump;
int32_t captureDump(const char* text) {
  gDump += text;
  return 0;
}

TEST(HangulHinter, DebugDump) {
  Outline outline({{30, 20, 150, 200}, {250, 10, 330, 210}});
  gDump.clear();
  SlDebugHook previous = slSetDebugHook(captureDump);
  THangulHinter quiet;
  ASSERT_EQ(quiet.Hint(outline.view, zonesFor(12, 64), recordFor(0xAC00)), kSlOk);
  EXPECT_EQ(gDump, "");  // debug is off unless asked for
  Outline again({{30, 20, 150, 200}, {250, 10, 330, 210}});
  THangulHinter hinter;
  hinter.setDebug(true);
  ASSERT_EQ(hinter.Hint(again.view, zonesFor(12, 64), recordFor(0xAC00)), kSlOk);
  slSetDebugHook(previous);
  const std::string expected =
      "\nTHangulHinter::Hint: U+AC00 contours=2\n"
      "groups=4\n"
      "  group 0\n"
      "    bounds: l=30 r=330 t=10 b=210 width=6 height=3 content=1 next=-1\n"
      "    h features: closed-curve small-closed-curve-left small-closed-curve-right\n"
      "    v features: closed-curve spanning-closed-curve\n"
      "  group 1\n"
      "    bounds: l=30 r=150 t=10 b=210 width=2 height=3 content=-1 next=2\n"
      "    h features: closed-curve spanning-closed-curve small-closed-curve-left"
      " small-closed-curve-right\n"
      "    v features: closed-curve spanning-closed-curve small-closed-curve-above"
      " small-closed-curve-below\n"
      "  group 2 (space)\n"
      "    bounds: l=150 r=250 t=10 b=210 width=2 height=0 content=-1 next=3\n"
      "    h features:\n"
      "    v features:\n"
      "  group 3\n"
      "    bounds: l=250 r=330 t=10 b=210 width=2 height=3 content=-1 next=-1\n"
      "    h features: closed-curve spanning-closed-curve small-closed-curve-left"
      " small-closed-curve-right\n"
      "    v features: closed-curve spanning-closed-curve small-closed-curve-above"
      " small-closed-curve-below\n";
  EXPECT_EQ(gDump.substr(0, gDump.find('\n', 1) + 1), "\nTHangulHinter::Hint: U+AC00 contours=2\n");
  EXPECT_EQ(gDump, expected);
}

TEST(HangulHinter, FeatureNamesInTheDump) {
  // A two-point stroke shorter than 32 units proposes ticks on both sides; the bar it stands
  // beside rules out the near one, and jamo with a near tick count as even-sized.
  std::vector<SlPoint> points = {{0, 0}, {0, 640}, {64, 320}, {64 + 100, 320}};
  std::vector<uint8_t> tags(4, kSlOutlineOnCurve);
  std::vector<int32_t> ends = {1, 3};
  std::vector<uint8_t> flags(2, 0);
  SlGlyphOutline view;
  view.points = points.data();
  view.tags = tags.data();
  view.pointCount = 4;
  view.contourEnds = ends.data();
  view.contourFlags = flags.data();
  view.contourCount = 2;
  gDump.clear();
  SlDebugHook previous = slSetDebugHook(captureDump);
  THangulHinter hinter;
  hinter.setDebug(true);
  // 1/8 pixel per unit at 16 px: t32 is 4 pixels, so the 100-unit stroke is a tick.
  ASSERT_EQ(hinter.Hint(view, zonesFor(16, 128), recordFor(0x314F)), kSlOk);
  slSetDebugHook(previous);
  EXPECT_NE(gDump.find("    h features: tick-right\n"), std::string::npos) << gDump;
}

TEST(HangulHinter, SinkFlattensWithinTolerance) {
  for (int32_t tolerance : {2, 8, 32}) {
    SlHangulOutlineStore<512, 4> store;
    SlHangulPointSink sink(&store, 65536, tolerance);
    const SlPoint a{0, 0}, c{1000, 1500}, b{2000, 0};
    ASSERT_EQ(sink.moveTo(a), kSlOk);
    ASSERT_EQ(sink.conicTo(c, b), kSlOk);
    const SlPoint c1{0, 900}, c2{1200, -700}, e{2400, 300};
    ASSERT_EQ(sink.cubicTo(c1, c2, e), kSlOk);
    const SlGlyphOutline& o = store.outline();
    ASSERT_EQ(o.contourCount, 1);
    EXPECT_GT(o.pointCount, 4);
    // Every point lies on a curve, and every chord stays within the tolerance of it.
    auto conic = [&](double t) {
      return SlPoint{static_cast<int32_t>(std::lround((1 - t) * (1 - t) * a.x +
                                                      2 * t * (1 - t) * c.x + t * t * b.x)),
                     static_cast<int32_t>(std::lround((1 - t) * (1 - t) * a.y +
                                                      2 * t * (1 - t) * c.y + t * t * b.y))};
    };
    double worst = 0;
    int32_t conicEnd = 0;
    while (o.points[conicEnd].x != b.x || o.points[conicEnd].y != b.y) ++conicEnd;
    EXPECT_EQ(o.tags[conicEnd], kSlOutlineOnCurve);
    for (int32_t i = 0; i < conicEnd; ++i) {
      const SlPoint p = o.points[i], q = o.points[i + 1];
      for (int32_t s = 0; s <= 200; ++s) {
        const SlPoint r = conic(s / 200.0);
        if (r.x < p.x || r.x > q.x) continue;
        const double dx = q.x - p.x, dy = q.y - p.y;
        const double d = std::fabs((r.x - p.x) * dy - (r.y - p.y) * dx) / std::hypot(dx, dy);
        worst = std::max(worst, d);
      }
    }
    EXPECT_LE(worst, tolerance + 1) << tolerance;
    EXPECT_EQ(o.tags[0], kSlOutlineOnCurve);
    EXPECT_EQ(o.tags[1], kSlOutlineOnCurve | kSlOutlineFlattened);
    EXPECT_EQ(o.points[o.pointCount - 1].x, 2400);
    EXPECT_EQ(o.tags[o.pointCount - 1], kSlOutlineOnCurve);
  }
  // Scaling, and a full store.
  SlHangulOutlineStore<3, 1> small;
  SlHangulPointSink sink(&small, 32768, 1);
  ASSERT_EQ(sink.moveTo({100, -200}), kSlOk);
  EXPECT_EQ(small.outline().points[0].x, 50);
  EXPECT_EQ(small.outline().points[0].y, -100);
  EXPECT_EQ(sink.lineTo({10, 10}), kSlOk);
  EXPECT_EQ(sink.lineTo({20, 10}), kSlOk);
  EXPECT_EQ(sink.lineTo({30, 10}), kSlErrNoMemory);
  EXPECT_EQ(sink.moveTo({0, 0}), kSlErrNoMemory);
}

TEST(HangulHinter, ParallelEdgesEvenlySpaced) {
  // A comb: horizontal edges at 3, 70, 141, 205 units (steps of about one pixel).
  std::vector<SlPoint> points = {{0, 3},     {300, 3},   {300, 70}, {0, 70}, {0, 141},
                                 {300, 141}, {300, 205}, {0, 205},  {0, 3}};
  std::vector<uint8_t> tags(points.size(), kSlOutlineOnCurve);
  std::vector<int32_t> ends = {static_cast<int32_t>(points.size()) - 1};
  std::vector<uint8_t> flags(1, 0);
  SlGlyphOutline view;
  view.points = points.data();
  view.tags = tags.data();
  view.pointCount = static_cast<int32_t>(points.size());
  view.contourEnds = ends.data();
  view.contourFlags = flags.data();
  view.contourCount = 1;
  EXPECT_EQ(slSpaceParallelEdges(view), 1);
  // The middle edge (141) goes to 128, the others one pixel apart from it; the run began on the
  // outline's extreme (3), so the whole run moves back onto it.
  const int32_t expected[] = {3, 3, 67, 67, 131, 131, 195, 195, 3};
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].y, expected[i]) << i;
  // Unequal steps are left alone.
  std::vector<SlPoint> uneven = {{0, 0}, {300, 0}, {300, 64}, {0, 64}, {0, 200}, {300, 200}};
  std::vector<uint8_t> tags2(uneven.size(), kSlOutlineOnCurve);
  std::vector<int32_t> ends2 = {static_cast<int32_t>(uneven.size()) - 1};
  view.points = uneven.data();
  view.tags = tags2.data();
  view.pointCount = static_cast<int32_t>(uneven.size());
  view.contourEnds = ends2.data();
  EXPECT_EQ(slSpaceParallelEdges(view), 0);
  EXPECT_EQ(uneven[4].y, 200);
}

// Glyph outline fitting reaches the hinter through its hook for flag 0x800000 only; a glyph the
// hinter refuses stays as it was.
TEST(HangulHinter, InstalledAsTheFittingHook) {
  slInstallHangulHinter();
  struct Case {
    uint32_t flags;
    std::vector<Rect> rects;
    bool moves;
  };
  std::vector<Rect> many;
  for (int32_t i = 0; i < 21; ++i) many.push_back({i * 20, 0, i * 20 + 10, 300});
  const std::vector<Rect> pair = {{30, 20, 150, 200}, {250, 10, 330, 210}};
  const Case cases[] = {
      {kSlFitHangul, pair, true},
      {0, pair, false},
      {kSlFitHangul, many, false},
  };
  for (const Case& k : cases) {
    Outline outline(k.rects);
    const Outline before(k.rects);
    SlGlyphFitRecord record = recordFor(0xAC00);
    record.flags = k.flags;
    EXPECT_EQ(slFitGlyphOutline(&outline.view, zonesFor(12, 64), record, nullptr), 0);
    EXPECT_EQ(!sameOutline(outline, before), k.moves) << std::hex << k.flags;
  }
  slSetHangulHintHook(nullptr, nullptr);
}

}  // namespace
