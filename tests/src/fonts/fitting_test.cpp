// Glyph fitting on synthetic zone records and outlines: each flag word's effect, flat strokes
// that must be moved rather than scaled, the Hangul hook, group snapping and fitting classes.
#include <gtest/gtest.h>

#include <vector>

#include "src/fonts/SlGlyphFitting.h"

namespace {

// A 24-pixel zone record with a one-pixel pen and the design box of the stroke face.
SlGlyphZones zones24() {
  SlGlyphScaling s;
  s.input[kSlScalePixelSize] = 24 << 16;
  s.input[kSlScaleHorizontal] = 1 << 16;
  s.input[kSlScaleRenderMode] = 2;
  s.input[kSlScaleEmHeight] = 105;
  s.input[kSlScaleTopZone] = 108;
  s.input[kSlScaleMaxTop] = 3;
  s.input[kSlScaleBaseline] = 26;
  s.input[kSlScaleXHeight] = 60;
  s.input[kSlScaleSnapA] = 16;
  s.input[kSlScaleSnapB] = 12;
  s.input[kSlScaleBoxLeft] = 6;
  s.input[kSlScaleBoxTop] = 108;
  s.input[kSlScaleBoxWidth] = 116;
  s.input[kSlScaleBoxHeight] = -100;
  SlGlyphZones z;
  z.setUp(s);
  return z;
}

// Owns points and contours; contours are given as point lists (all on-curve).
struct Shape {
  std::vector<SlPoint> points;
  std::vector<uint8_t> tags;
  std::vector<int32_t> ends;
  std::vector<uint8_t> flags;
  explicit Shape(std::vector<std::vector<SlPoint>> contours) {
    for (const auto& c : contours) {
      for (const SlPoint& p : c) {
        points.push_back(p);
        tags.push_back(kSlOutlineOnCurve);
      }
      ends.push_back(static_cast<int32_t>(points.size()) - 1);
      flags.push_back(0);
    }
  }
  SlGlyphOutline view() {
    SlGlyphOutline o;
    o.points = points.data();
    o.tags = tags.data();
    o.pointCount = static_cast<int32_t>(points.size());
    o.contourEnds = ends.data();
    o.contourFlags = flags.data();
    o.contourCount = static_cast<int32_t>(ends.size());
    return o;
  }
  int32_t height() const {
    int32_t lo = points[0].y, hi = lo;
    for (const SlPoint& p : points) lo = p.y < lo ? p.y : lo, hi = p.y > hi ? p.y : hi;
    return hi - lo;
  }
  int32_t width() const {
    int32_t lo = points[0].x, hi = lo;
    for (const SlPoint& p : points) lo = p.x < lo ? p.x : lo, hi = p.x > hi ? p.x : hi;
    return hi - lo;
  }
};

SlFitBox fit(Shape* shape, uint32_t flags, int32_t code = 0x4E00,
             const SlGlyphZones& z = zones24()) {
  SlGlyphFitRecord record;
  record.code = code;
  record.flags = flags;
  record.rightLimit = 24 * 64;
  SlGlyphOutline o = shape->view();
  SlFitBox box;
  EXPECT_EQ(slFitGlyphOutline(&o, z, record, &box), 0);
  return box;
}

TEST(GlyphZones, TransformPutsTheStrokesInTheCell) {
  const SlGlyphZones z = zones24();
  // Em top at 0 (the pen is one pixel: no rows above its centre), em bottom at -24 pixels.
  EXPECT_EQ(z.primaryZone, 0);
  EXPECT_NEAR(z.baselineZone, -(82 * 24 * 64) / 105, 2);
  EXPECT_EQ(z.baselineRounded & 63, 0);
  EXPECT_EQ(z.designBox.left & 63, 0);
  EXPECT_EQ(z.designBox.top, 0);
  EXPECT_LT(z.designBox.bottom, z.designBox.top);
  EXPECT_GE(z.insetX, 64);
  EXPECT_GE(z.insetY, 64);
  EXPECT_EQ(z.snapA, (24 * 16 * 64) / 105);
  // A two-pixel pen shrinks the scale by one pixel and lowers the top by one row.
  SlGlyphScaling s = z.scaling;
  s.input[kSlScalePenBottom] = 1;
  s.input[kSlScalePenRight] = 1;
  SlGlyphZones two;
  two.setUp(s);
  EXPECT_EQ(two.primaryZone, -64);
  EXPECT_EQ(two.transform.yy, ((23 << 16) / 105));
}

TEST(GlyphFitting, FlagEffects) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<std::vector<SlPoint>> contours;
    int32_t height;  // fitted height, -1: not checked
    int32_t width;   // fitted width, -1: not checked
  };
  const Case cases[] = {
      {"0x80: 5 pixels become 6", kSlFitCentreEven, {{{100, -640}, {100, -960}}}, 384, -1},
      {"0x80: 6 pixels stay", kSlFitCentreEven, {{{100, -640}, {100, -1024}}}, 384, -1},
      {"0x80: under a pixel becomes 2", kSlFitCentreEven, {{{100, -640}, {100, -660}}}, 128, -1},
      {"0x100: to a multiple of 4", kSlFitHeightQuad, {{{100, -640}, {100, -960}}}, 256, -1},
      {"0x100: at least 4", kSlFitHeightQuad, {{{100, -640}, {100, -700}}}, 256, -1},
      {"0x4000: at least 2",
       kSlFitMinHeight2 | kSlFitKeepBottom,
       {{{100, -640}, {100, -660}}},
       128,
       -1},
      {"0x2: 3.4 pixels become 4", kSlFitQuantum2, {{{100, -640}, {318, -640}}}, -1, 256},
      {"0x4: to 3 pixels", kSlFitQuantum3, {{{100, -640}, {300, -640}}}, -1, 192},
      {"0x8: to 4 pixels", kSlFitQuantum4, {{{100, -640}, {300, -640}}}, -1, 256},
      {"0x800: at least 2 pixels", kSlFitMinWidth2, {{{100, -640}, {120, -640}}}, -1, 128},
      {"0x8000000: at least 3 pixels", kSlFitMinWidth3, {{{100, -640}, {120, -640}}}, -1, 192},
      {"0x1: whole pixels", 0x1, {{{100, -640}, {300, -640}}}, -1, 192},
      {"0x1: a ratio beyond 4/3 is not applied", 0x1, {{{100, -640}, {140, -640}}}, -1, 40},
      {"0x20: forced", 0x1 | kSlFitForceHorizontal, {{{100, -640}, {140, -640}}}, -1, 64},
  };
  for (const Case& c : cases) {
    Shape s(c.contours);
    fit(&s, c.flags);
    if (c.height >= 0) {
      EXPECT_EQ(s.height(), c.height) << c.what;
    }
    if (c.width >= 0) {
      EXPECT_EQ(s.width(), c.width) << c.what;
    }
    // Vertical fitting leaves whole-pixel ends.
    if (c.height >= 0) {
      for (const SlPoint& p : s.points) EXPECT_EQ(p.y & 63, 0) << c.what;
    }
  }
}

// A 24-pixel zone record with a two-pixel pen.
SlGlyphZones zonesPen2() {
  SlGlyphScaling s = zones24().scaling;
  s.input[kSlScalePenRight] = 1;
  s.input[kSlScalePenBottom] = 1;
  SlGlyphZones z;
  z.setUp(s);
  return z;
}

struct Extent {
  int32_t left, right, bottom, top;
};
Extent extentOf(const Shape& s) {
  Extent e = {s.points[0].x, s.points[0].x, s.points[0].y, s.points[0].y};
  for (const SlPoint& p : s.points) {
    e.left = p.x < e.left ? p.x : e.left;
    e.right = p.x > e.right ? p.x : e.right;
    e.bottom = p.y < e.bottom ? p.y : e.bottom;
    e.top = p.y > e.top ? p.y : e.top;
  }
  return e;
}

// The zone record of zones24: design box rounded {64, 0, 1792, -1472}, grid span 27 pixels,
// snap tolerances 234 and 175, inset distances 88.
TEST(GlyphFitting, BoxAndGridFlags) {
  const SlGlyphZones z24 = zones24();
  ASSERT_EQ(z24.designBoxRounded.left, 64);
  ASSERT_EQ(z24.designBoxRounded.bottom, -1472);
  ASSERT_EQ(z24.gridSpan, 27);
  ASSERT_EQ(z24.insetY, 88);
  const SlGlyphZones z2 = zonesPen2();
  const struct {
    const char* what;
    uint32_t flags;
    int32_t code;
    const SlGlyphZones* zones;
    std::vector<SlPoint> points;
    Extent expected;  // fields of -1 are not checked
  } cases[] = {
      {"0x10000000: at least half the grid span",
       kSlFitSpanWidth,
       0,
       &z24,
       {{100, -100}, {500, -100}},
       {128, 128 + 768, -1, -1}},
      {"0x10: width from the height",
       kSlFitWidthFromHeight,
       0,
       &z24,
       {{100, -100}, {400, -400}},
       {128, 128 + 320, -1, -1}},
      {"0x10000: the top comes down to the limit",
       kSlFitKeepBottom | kSlFitKeepInGrid,
       0,
       &z24,
       {{100, -200}, {100, 300}},
       {-1, -1, -512, 0}},
      {"0x100000: the bottom snaps, the height stays",
       kSlFitSnapBox,
       0,
       &z24,
       {{700, -1400}, {700, -300}},
       {-1, -1, -1472, -384}},
      {"0x2000000: both ends an inset inside the box",
       kSlFitTwoZone,
       0,
       &z24,
       {{700, -1400}, {700, -50}},
       {-1, -1, -1408, -64}},
      {"'W' with a four-pixel quantum and a two-pixel pen",
       kSlFitQuantum4,
       87,
       &z2,
       {{100, -100}, {250, -900}, {420, -300}, {250, -900}, {100, -100}},
       {128, 128 + 384, -1, -1}},
      {"another code: the quantum alone",
       kSlFitQuantum4,
       86,
       &z2,
       {{100, -100}, {250, -900}, {420, -300}, {250, -900}, {100, -100}},
       {128, 128 + 256, -1, -1}},
  };
  for (const auto& c : cases) {
    Shape s({c.points});
    SlGlyphFitRecord record;
    record.code = c.code;
    record.flags = c.flags;
    SlGlyphOutline o = s.view();
    slFitGlyphOutline(&o, *c.zones, record, nullptr);
    const Extent e = extentOf(s);
    if (c.expected.left != -1) {
      EXPECT_EQ(e.left, c.expected.left) << c.what;
    }
    if (c.expected.right != -1) {
      EXPECT_EQ(e.right, c.expected.right) << c.what;
    }
    if (c.expected.bottom != -1) {
      EXPECT_EQ(e.bottom, c.expected.bottom) << c.what;
    }
    if (c.expected.top != -1) {
      EXPECT_EQ(e.top, c.expected.top) << c.what;
    }
  }
}

TEST(GlyphFitting, PrivateUseF8EBLinesUpItsContours) {
  // Four boxes given out of order: each is fitted alone, then they stand one grid width apart.
  Shape s({{{900, -100}, {1000, -300}},
           {{100, -100}, {200, -300}},
           {{500, -100}, {620, -300}},
           {{1300, -100}, {1400, -300}}});
  fit(&s, kSlFitPerCharacter, 0xF8EB);
  std::vector<Extent> boxes;
  for (int c = 0; c < 4; ++c) {
    boxes.push_back({s.points[2 * c].x, s.points[2 * c + 1].x, 0, 0});
  }
  // In order of their left edges: contours 1, 2, 0, 3.
  EXPECT_EQ(boxes[2].left, boxes[1].right + 64);
  EXPECT_EQ(boxes[0].left, boxes[2].right + 64);
  EXPECT_EQ(boxes[3].left, boxes[0].right + 64);
}

TEST(GlyphFitting, CentringKeepsTheMiddle) {
  Shape s({{{100, -640}, {100, -960}}});  // middle at -800, rounded to -768
  fit(&s, kSlFitCentreEven);
  EXPECT_EQ(s.points[0].y, -768 + 192);
  EXPECT_EQ(s.points[1].y, -768 - 192);
}

TEST(GlyphFitting, ZonesTakeTopAndBottom) {
  const SlGlyphZones z = zones24();
  Shape s({{{100, -100}, {100, z.baselineZone + 20}}});
  fit(&s, kSlFitBothZones);
  EXPECT_EQ(s.points[0].y, (z.primaryZone + 32) & ~63);
  EXPECT_EQ(s.points[1].y, (z.baselineZone + 32) & ~63);
  // 0x200 turns into 0x400 when the bottom lies within half a pixel of the baseline.
  Shape t({{{100, -100}, {100, z.baselineZone + 20}}});
  fit(&t, kSlFitTopToPrimary);
  EXPECT_EQ(t.points[1].y, (z.baselineZone + 32) & ~63);
  // 0x8000: the rounded baseline zone.
  Shape r({{{100, -100}, {100, z.baselineZone + 20}}});
  fit(&r, kSlFitBothZones | kSlFitRoundedBaseline);
  EXPECT_EQ(r.points[1].y, z.baselineRounded);
}

TEST(GlyphFitting, FlatStrokesAreMovedNotScaled) {
  // U+4E00 and '-': no vertical extent; with vertical and horizontal flags both axes must come
  // out finite and the stroke stays flat.
  const uint32_t flagWords[] = {kSlFitKeepBottom, kSlFitBothZones,
                                kSlFitHeightQuad | kSlFitQuantum2};
  for (uint32_t flags : flagWords) {
    Shape s({{{100, -700}, {1400, -700}}});
    fit(&s, flags);
    EXPECT_EQ(s.points[0].y, s.points[1].y) << flags;
    EXPECT_GT(s.points[1].x, s.points[0].x) << flags;
  }
  Shape v({{{700, -100}, {700, -1400}}});  // a vertical stroke has no horizontal extent
  fit(&v, kSlFitQuantum2);
  EXPECT_EQ(v.points[0].x, v.points[1].x);
  EXPECT_EQ(v.points[0].x & 63, 0);
}

TEST(GlyphFitting, ZeroFlagsAndHugeBoxesAreLeftAlone) {
  Shape s({{{101, -703}, {1401, -705}}});
  const std::vector<SlPoint> before = s.points;
  fit(&s, 0);
  EXPECT_EQ(s.points[0].x, before[0].x);
  EXPECT_EQ(s.points[1].y, before[1].y);
  Shape huge({{{0, 0}, {40000 * 64, -64}}});
  fit(&huge, kSlFitCentreEven | kSlFitQuantum2);
  EXPECT_EQ(huge.points[1].x, 40000 * 64);
}

TEST(GlyphFitting, MaskedContoursStayOutOfTheBox) {
  Shape s({{{100, -640}, {318, -640}}, {{2000, -100}, {2100, -100}}});
  SlGlyphFitRecord record;
  record.code = 0x41;
  record.flags = kSlFitQuantum2;
  const uint8_t masks[2] = {0, 1};
  record.contourMasks = masks;
  record.maskCount = 2;
  SlGlyphOutline o = s.view();
  slFitGlyphOutline(&o, zones24(), record, nullptr);
  EXPECT_EQ(s.points[1].x - s.points[0].x, 256);
  EXPECT_EQ(s.points[2].x, 2000);  // outside the measured box: not mapped
}

TEST(GlyphFitting, CentredInTheLimits) {
  Shape s({{{100, -640}, {300, -640}}});
  fit(&s, 0x1 | kSlFitCentreHorizontal);
  // 192 wide in a 24-pixel cell: 21 free pixels, 10 on the left.
  EXPECT_EQ(s.points[0].x, 10 * 64);
  Shape t({{{100, -640}, {300, -640}}});
  fit(&t, 0x1 | kSlFitCentreHorizontal | kSlFitCentreDirection);
  EXPECT_EQ(t.points[0].x, 11 * 64);
}

TEST(GlyphFitting, EqualContoursMoveApart) {
  const SlGlyphZones z = zones24();
  const struct {
    const char* what;
    std::vector<std::vector<SlPoint>> contours;
    int32_t laterX;  // first x of the later contour after fitting (20 units round to 0 pixels)
  } cases[] = {
      {"later to the right", {{{640, -100}, {640, -900}}, {{660, -101}, {660, -899}}}, 660 + 64},
      {"later to the left", {{{660, -100}, {660, -900}}, {{640, -101}, {640, -899}}}, 640 - 64},
      {"already apart", {{{640, -100}, {640, -900}}, {{800, -101}, {800, -899}}}, 800},
      {"not copies", {{{640, -100}, {640, -900}}, {{660, -101}, {660, -700}}}, 660},
  };
  for (const auto& c : cases) {
    Shape s(c.contours);
    SlGlyphFitRecord record;
    record.flags = kSlFitEqualise;
    SlGlyphOutline o = s.view();
    slFitGlyphOutline(&o, z, record, nullptr);
    EXPECT_EQ(s.points[2].x, c.laterX) << c.what;
    EXPECT_EQ(s.points[0].x, c.contours[0][0].x) << c.what;
  }
}

int gHookCalls = 0;
void countingHook(void* context, SlGlyphOutline* outline, const SlGlyphZones&,
                  const SlGlyphFitRecord& record) {
  ++gHookCalls;
  *static_cast<int32_t*>(context) = record.code;
  outline->points[0].x = 12345;
}

TEST(GlyphFitting, HangulFlagCallsTheHook) {
  Shape s({{{100, -640}, {300, -640}}});
  fit(&s, kSlFitHangul, 0xAC00);  // no hook: nothing happens
  EXPECT_EQ(s.points[0].x, 100);
  int32_t seen = 0;
  slSetHangulHintHook(countingHook, &seen);
  fit(&s, kSlFitHangul, 0xAC00);
  fit(&s, kSlFitCentreEven, 0xAC01);  // without the flag: not called
  slSetHangulHintHook(nullptr, nullptr);
  EXPECT_EQ(gHookCalls, 1);
  EXPECT_EQ(seen, 0xAC00);
  EXPECT_EQ(s.points[0].x, 12345);
}

TEST(GlyphFitting, TradeMarkGroupsGetEvenWidths) {
  Shape s({{{100, -100}, {300, -100}}, {{200, -100}, {200, -500}}, {{400, -100}, {590, -400}}});
  fit(&s, kSlFitPerCharacter, 0x2122);
  EXPECT_EQ((s.points[1].x - s.points[0].x) % 128, 0);
  EXPECT_EQ(s.points[0].x & 63, 0);
  EXPECT_EQ((s.points[5].x - s.points[4].x) % 128, 0);
  EXPECT_GE(s.points[5].x - s.points[4].x, 128);
}

TEST(GlyphFitting, GroupSnapping) {
  Shape s({{{10, -10}, {100, -10}}, {{200, -300}, {300, -200}}});
  const int32_t ends[2] = {1, 3};
  SlGlyphOutline o = s.view();
  slSnapGroups(&o, ends, 2);
  // Group 0: box x 10..100, middle 55: the left point moves one unit left before rounding.
  const std::vector<SlPoint> expected = {{0, 0}, {128, 0}, {192, -320}, {320, -192}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.points[i].x, expected[i].x) << i;
    EXPECT_EQ(s.points[i].y, expected[i].y) << i;
  }
}

TEST(FittingClass, Table) {
  const struct {
    int32_t code;
    uint32_t word;
  } cases[] = {
      {0x41, 0x203},        // Latin, table 2
      {0xFF21, 0x203},      // full-width folded
      {0x2D, 0x81},         // '-': table 0x80 clears 0x240
      {0x78, 0x211},        // 'x'
      {0x627, 0x1},         // Arabic
      {0x2502, 0x0},        // box drawing
      {0xAC00, 0x800000},   // Hangul
      {0x3042, 0x4000000},  // kana
      {0x4E01, 0x180040},   // Han
      {0x4E00, 0x4080041},  // Han in the symbol list
      {0x2122, 0x41 | 0x1000000},
      {0xFFE8, 0x10000041},  // half-width mark
  };
  for (const auto& c : cases) EXPECT_EQ(slFittingClass(c.code), c.word) << std::hex << c.code;
}

}  // namespace
