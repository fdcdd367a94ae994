// The layout's font-free arithmetic: mode dispatch, rotation, baseline shifts, cut modes and
// limits, tracking, tab stops, decorations, hit-test answers and the guards for doubles.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/engine/SlTextLayoutRules.h"

namespace {

// The low six bits hold the truncation mode and 0x40 and 0x80 the alignment. Low values above 5
// become 0, and both alignment bits together cancel out, so 0xc0 | 4 becomes 4. A single alignment
// bit is enough to choose the truncation stage: 0x80 | 5 goes there, although plain 5 goes to the
// run stage.
TEST(LayoutRules, ModeNormalisationAndDispatch) {
  struct Case {
    int32_t mode;
    int32_t normalised;
    SlLayoutStage stage;
  } cases[] = {
      {0, 0, SlLayoutStage::kRun},
      {1, 1, SlLayoutStage::kTruncation},
      {2, 2, SlLayoutStage::kTruncation},
      {3, 3, SlLayoutStage::kTruncation},
      {4, 4, SlLayoutStage::kRun},
      {5, 5, SlLayoutStage::kRun},
      {6, 0, SlLayoutStage::kRun},
      {0x3f, 0, SlLayoutStage::kRun},
      {0x40, 0x40, SlLayoutStage::kTruncation},
      {0x80 | 5, 0x85, SlLayoutStage::kTruncation},
      {0xc0 | 2, 2, SlLayoutStage::kTruncation},
      {0xc0 | 4, 4, SlLayoutStage::kRun},
  };
  for (const Case& c : cases) {
    SlTextLayoutOptions options;
    options.mode = c.mode;
    EXPECT_EQ(slNormaliseLayoutMode(c.mode), c.normalised) << c.mode;
    EXPECT_EQ(slLayoutStageFor(options), c.stage) << c.mode;
  }
  // The box flag outranks the mode: mode 2 alone would choose the truncation stage.
  SlTextLayoutExtras extras;
  extras.boxFlag = 1;
  SlTextLayoutOptions boxed;
  boxed.mode = 2;
  boxed.extras = &extras;
  EXPECT_EQ(slLayoutStageFor(boxed), SlLayoutStage::kBox);
}

TEST(LayoutRules, RotationMatchesDoublesPastThe32BitOverflow) {
  // 28.6 degrees is where angle * 1144 leaves 32 bits; go well past it and round the circle.
  const double degreesList[] = {0,   1,     28.5, 29,       45,  64,   90,   180,
                                270, 359.5, 360,  720 + 64, -64, -300, 32767};
  for (double degrees : degreesList) {
    // 32767 is the largest whole number of degrees that 16.16 holds in 32 bits: 32767 * 65536 is
    // 2147418112, and one degree more would overflow.
    const SlFixed angle = static_cast<SlFixed>(std::lround(degrees * 65536));
    const SlMatrix m = slLayoutRotation(angle);
    const double r = degrees * M_PI / 180;
    const double tolerance = 0.002;
    EXPECT_NEAR(m.xx / 65536.0, std::cos(r), tolerance) << degrees;
    EXPECT_NEAR(m.xy / 65536.0, std::sin(r), tolerance) << degrees;
    EXPECT_NEAR(m.yx / 65536.0, -std::sin(r), tolerance) << degrees;
    EXPECT_NEAR(m.yy / 65536.0, std::cos(r), tolerance) << degrees;
    // The angle is reduced to one non-negative turn before conversion, so -64 degrees comes back
    // as the radians of 296. The upper bound leaves room for one unit of 1/65536 beyond the
    // constant for a full turn.
    const SlFixed radians = slLayoutRotationRadians(angle);
    EXPECT_GE(radians, 0);
    EXPECT_LT(radians, kSlFixedTwoPi + 2);
  }
  // INT32_MIN is -32768 degrees and cannot be negated in 32 bits. The remainder keeps its sign, -8
  // degrees, and both forms must reduce to the same angle.
  EXPECT_EQ(slLayoutRotationRadians(INT32_MIN), slLayoutRotationRadians(INT32_MIN % (360 << 16)));
}

TEST(LayoutRules, BaselineShiftBySelector) {
  SlLayoutFaceMetrics metrics = {};
  metrics.m[0] = 20;  // pixel size
  metrics.m[1] = 16;  // ascent
  metrics.m[3] = 5;   // descent
  metrics.m[7] = 3;
  metrics.m[8] = 2;
  // Positive shifts move text down, since y grows downwards. Selector 8 adds m[7] to the ascent,
  // 16 + 3, and selector 10 gives -(5 + 2), the descent with m[8]. Selector 11, like -1 below,
  // falls outside the known ones and gives 0.
  const int32_t expected[] = {0, -5, 16, 8, 16 - 10, 5, 16, -5, 16 + 3, 19 - 11, -7, 0};
  for (int32_t selector = 0; selector <= 11; ++selector) {
    EXPECT_EQ(slBaselineShift(selector, metrics), expected[selector]) << selector;
  }
  EXPECT_EQ(slBaselineShift(-1, metrics), 0);
}

// A shift of 7 is applied across the text's direction: orientation 0 adds it to y, 1 takes it from
// x, 2 takes it from y and 3 adds it to x. Orientation 4 or a path leaves the origin alone and
// returns false, which tells the caller that the shift is still to be applied.
TEST(LayoutRules, BaselineShiftByOrientation) {
  struct Case {
    int32_t orientation;
    bool path;
    bool moved;
    SlPoint origin;
  } cases[] = {
      {0, false, true, {10, 27}}, {1, false, true, {3, 20}},   {2, false, true, {10, 13}},
      {3, false, true, {17, 20}}, {4, false, false, {10, 20}}, {0, true, false, {10, 20}},
  };
  for (const Case& c : cases) {
    SlPoint origin = {10, 20};
    EXPECT_EQ(slApplyBaselineShift(7, c.orientation, c.path, &origin), c.moved);
    EXPECT_EQ(origin.x, c.origin.x) << c.orientation;
    EXPECT_EQ(origin.y, c.origin.y) << c.orientation;
  }
  // A shift of zero counts as done even where a non-zero one would be refused, here with
  // orientation 4 and a path.
  SlPoint origin = {1, 2};
  EXPECT_TRUE(slApplyBaselineShift(0, 4, true, &origin));
}

TEST(LayoutRules, CutModeAndCharLimit) {
  // A cut needs a width limit. With one, the answer is 2, or 1 when the extras ask for advances
  // only; a true second argument or a non-zero third one switches cutting off despite the limit.
  SlTextLayoutExtras advanceOnly;
  advanceOnly.advanceOnlyCut = 1;
  SlTextLayoutOptions options;
  EXPECT_EQ(slLayoutCutMode(options, false, 0), 0);
  options.widthLimit = 100;
  EXPECT_EQ(slLayoutCutMode(options, false, 0), 2);
  EXPECT_EQ(slLayoutCutMode(options, true, 0), 0);
  EXPECT_EQ(slLayoutCutMode(options, false, 1), 0);
  options.extras = &advanceOnly;
  EXPECT_EQ(slLayoutCutMode(options, false, 0), 1);

  // The smaller of the window and the character limit wins: [2, 6) holds 4 characters, and a limit
  // of 3 lowers that to 3. In direction 1 a start of 3 with an open end does set a limit, 10 - 3 =
  // 7.
  struct Case {
    int32_t direction, start, end, charLimit, length, limit;
  } cases[] = {
      {0, 0, kSlNoLimit, kSlNoLimit, 10, kSlNoLimit},  // whole text: no limit
      {0, 2, 6, kSlNoLimit, 10, 4},
      {0, 2, 6, 3, 10, 3},
      {0, 3, kSlNoLimit, kSlNoLimit, 10, kSlNoLimit},  // left to right: start alone sets none
      {1, 3, kSlNoLimit, kSlNoLimit, 10, 7},
      {1, 0, kSlNoLimit, 5, 10, 5},
      {0, 8, 6, kSlNoLimit, 10, 0},  // an end before the start lays out nothing
  };
  for (const Case& c : cases) {
    SlTextLayoutOptions o;
    o.direction = c.direction;
    o.start = c.start;
    o.end = c.end;
    o.charLimit = c.charLimit;
    EXPECT_EQ(slLayoutCharLimit(o, c.length), c.limit) << c.start << " " << c.end;
  }
}

TEST(LayoutRules, Tracking) {
  SlLayoutFaceMetrics metrics = {};
  metrics.m[9] = 3;
  metrics.m[10] = 2;
  SlTextLayoutExtras extras;
  extras.tracking = 0x8000;
  // From a spacing of 1.0 and a tracking of 0.5: mode 0 ignores the tracking, mode 1 adds it for
  // 1.5, mode 2 also adds m[9] whole pixels for 4.5, and mode 3 adds the tracking times m[10], 0.5
  // * 2, for 2.0.
  const SlFixed expected[] = {0x10000, 0x18000, 0x10000 + 0x8000 + 0x30000, 0x10000 + 0x10000};
  for (int32_t mode = 0; mode <= 3; ++mode) {
    extras.trackingMode = mode;
    EXPECT_EQ(slTrackedSpacing(0x10000, &extras, metrics), expected[mode]) << mode;
  }
  EXPECT_EQ(slTrackedSpacing(5, nullptr, metrics), 5);
  // Both the product and the sum exceed 32 bits here; the result must saturate, as wrapping would
  // turn a huge spacing negative.
  extras.trackingMode = 3;
  extras.tracking = INT32_MAX;
  EXPECT_EQ(slTrackedSpacing(INT32_MAX, &extras, metrics), INT32_MAX);
}

// The position is rounded to a pixel first, so 23.4 counts as 23 and needs 1, while 23.6 counts as
// 24. A pen already on a stop moves a full 24, never 0. 1e300 is clamped to INT32_MAX, whose
// remainder by 24 is 7, leaving 17.
TEST(LayoutRules, TabStopsEvery24PixelsOnBothSidesOfTheOrigin) {
  struct Case {
    double x;
    int32_t advance;
  } cases[] = {{0, 24},    {1, 23},  {23, 1},    {23.4, 1},
               {23.6, 24}, {24, 24}, {-1, 1},    {-23, 23},
               {-24, 24},  {-25, 1}, {-0.4, 24}, {1e300, 24 - (INT32_MAX % 24)}};
  for (const Case& c : cases) {
    const int32_t advance = slTabAdvance(c.x);
    EXPECT_EQ(advance, c.advance) << c.x;
    EXPECT_GE(advance, 1);
    EXPECT_LE(advance, 24);
  }
  // Every stop lands on a multiple of 24.
  for (int32_t x = -100; x <= 100; ++x) {
    EXPECT_EQ(((x + slTabAdvance(x)) % 24 + 24) % 24, 0) << x;
  }
}

// The run's list of tab advances holds for its first tabs only; a list without values (a count
// without a pointer) is no list.
TEST(LayoutRules, TabAdvancesFromTheListWhileItLasts) {
  // A listed 0 is a real advance that leaves the pen in place, not a missing entry. Index 3 is
  // past the list and -1 before it, so both use the 24-pixel stops: from x = 5 that is 19.
  const int32_t list[] = {30, 0, 7};
  SlTextLayoutExtras extras;
  extras.tabAdvances = list;
  extras.tabCount = 3;
  SlTextLayoutExtras countOnly;
  countOnly.tabCount = 3;
  struct Case {
    const SlTextLayoutExtras* extras;
    double x;
    int32_t index;
    int32_t advance;
  } cases[] = {{&extras, 5, 0, 30},    {&extras, 5, 1, 0},  {&extras, -7, 2, 7},
               {&extras, 5, 3, 19},    {&extras, -7, 3, 7}, {&extras, 5, -1, 19},
               {&countOnly, 5, 0, 19}, {nullptr, 5, 0, 19}};
  for (const Case& c : cases) {
    EXPECT_EQ(slRunTabAdvance(c.x, c.index, c.extras), c.advance) << c.x << " " << c.index;
  }
}

TEST(LayoutRules, DecorationLines) {
  SlLayoutFaceMetrics metrics = {};
  metrics.m[1] = 12;  // ascent
  metrics.m[4] = 2;   // underline offset
  metrics.m[5] = 1;
  metrics.m[6] = 1;  // thickness
  SlDecorationLine lines[6];
  EXPECT_EQ(slDecorationLines(0, metrics, nullptr, lines), 0);
  // Each byte carries one decoration's style: underline lowest, then strike-through, then
  // overline. With the baseline at 0 and y down, they land at 2, at -6 (half the ascent) and at
  // -13, a pixel above the ascent.
  ASSERT_EQ(slDecorationLines(0x030201, metrics, nullptr, lines), 3);
  EXPECT_EQ(lines[0].style, 1);
  EXPECT_EQ(lines[0].y, 2);
  EXPECT_EQ(lines[1].style, 2);
  EXPECT_EQ(lines[1].y, -6);
  EXPECT_EQ(lines[2].style, 3);
  EXPECT_EQ(lines[2].y, -13);
  EXPECT_EQ(lines[2].thickness, 0x10000);
  // A double underline: two strokes of t, 2t apart, with the options' thickness and offset.
  SlTextLayoutExtras extras;
  extras.decorationThickness = 0x28000;  // 2.5 rounds to 3
  extras.decorationOffsetGiven = 1;
  extras.decorationOffset = 0x40000;
  // With t = 3 and an offset of 4, the strokes lie at 4 - 3 = 1 and 4 + 3 = 7. The given offset
  // replaces the font's 2.
  ASSERT_EQ(slDecorationLines(0x000004, metrics, &extras, lines), 2);
  EXPECT_EQ(lines[0].y, 1);
  EXPECT_EQ(lines[1].y, 7);
  EXPECT_EQ(lines[0].thickness, 0x30000);
  EXPECT_EQ(slDecorationLines(0x050505, metrics, nullptr, lines), 0);  // unknown styles
}

TEST(LayoutRules, HitTestAnswersByMode) {
  // A straddling cluster of two characters from advance 30 to 40, at x = 33 and x = 38.
  SlTextMetrics m = {};
  // Offset 4 lies before the cluster and 6 after it. Mode 0 answers the first, mode 2 the second,
  // and mode 1 the nearer one: the middle is 35, and a tie goes to the boundary before. Direction
  // 1 counts from the end of the 10 characters, so modes 3 and 4 answer the lower and the higher
  // text offset in both directions.
  m.fitChars = 4;
  m.fitAdvanceX = 30;
  m.consumedChars = 6;
  m.lastAdvanceX = 40;
  struct Case {
    int32_t mode, direction, x, offset;
  } cases[] = {
      {0, 0, 33, 4}, {2, 0, 33, 6},      {3, 0, 33, 4},      {3, 1, 33, 10 - 6},
      {4, 0, 33, 6}, {4, 1, 33, 10 - 4}, {1, 0, 33, 4},      {1, 0, 38, 6},
      {5, 0, 38, 6}, {1, 0, 35, 4},      {1, 1, 38, 10 - 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slHitTestOffset(c.mode, c.direction, c.x, 10, m), c.offset)
        << c.mode << " " << c.direction << " " << c.x;
  }
  // Beyond the text nothing straddles: every mode answers the length.
  SlTextMetrics all = {};
  all.fitChars = all.consumedChars = 10;
  all.fitAdvanceX = all.lastAdvanceX = 80;
  for (int32_t mode = 0; mode <= 4; ++mode) EXPECT_EQ(slHitTestOffset(mode, 0, 500, 10, all), 10);
}

TEST(LayoutRules, GuardsForCallerDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Conversion truncates towards zero and saturates at the 32-bit ends; NaN becomes 0. A plain
  // cast of such doubles would be undefined behaviour.
  struct Clamp {
    double in;
    int32_t out;
  } clamps[] = {{0, 0},           {-3.7, -3},        {1e10, INT32_MAX}, {-1e10, INT32_MIN},
                {inf, INT32_MAX}, {-inf, INT32_MIN}, {nan, 0},          {2147483647.0, INT32_MAX}};
  for (const Clamp& c : clamps) EXPECT_EQ(slClampCoordinate(c.in), c.out) << c.in;
  EXPECT_EQ(slSanitiseSize(12, 511), 12);
  // Sizes that are not finite, not positive or above the limit fall back to 16 rather than to the
  // nearest bound, and such radii fall back to 0.
  for (double bad : {nan, inf, -inf, 0.0, -2.0, 1e9}) {
    EXPECT_EQ(slSanitiseSize(bad, 511), 16) << bad;
    EXPECT_EQ(slSanitiseRadius(bad), 0) << bad;
  }
  EXPECT_EQ(slSanitiseRadius(2.5), 2.5);
  const double good[6] = {1, 0, 0, 1, 100.5, -200};
  EXPECT_EQ(slCheckTransformEntries(good, 6), kSlOk);
  // One bad entry is enough to refuse the whole transform. A million does not fit 16.16, whose
  // values stay below 32768 in magnitude.
  for (double bad : {nan, inf, 1e6, -1e6}) {
    double entries[6] = {1, 0, 0, 1, 0, 0};
    entries[3] = bad;
    EXPECT_EQ(slCheckTransformEntries(entries, 6), kSlErrTransformRange) << bad;
  }
  // The box grows outwards so that no partly covered pixel is lost: left and top round down, right
  // and bottom up, and a whole 3.0 stays 3.
  const SlRect box = slInkBoxPixels(-0.5, -10.25, 20.1, 3.0);
  EXPECT_EQ(box.left, -1);
  EXPECT_EQ(box.top, -11);
  EXPECT_EQ(box.right, 21);
  EXPECT_EQ(box.bottom, 3);
}

TEST(LayoutRules, MirrorsAndRightToLeftCharacters) {
  const char16_t* from = u"()<>[]{}a";
  const char16_t* to = u")(><][}{a";
  for (int i = 0; from[i] != 0; ++i) EXPECT_EQ(slLayoutMirror(from[i]), to[i]);
  for (uint32_t c : {0x5d0u, 0x627u, 0x202eu, 0xfb1du, 0xfefcu, 0xfffcu}) {
    EXPECT_TRUE(slMarksRightToLeft(c)) << c;
  }
  // This is narrower than Unicode's right-to-left property: Thaana at 0x780 answers false. 0xfefd
  // sits just past the last marked presentation form, 0xfefc, and 0x58f just before the Hebrew
  // block.
  for (uint32_t c : {0x41u, 0x58fu, 0x780u, 0x2029u, 0xfefdu}) EXPECT_FALSE(slMarksRightToLeft(c));
  // Simple clusters are not one range up from zero: 0xab is already refused, yet the ideograph
  // 0x4e00 is accepted and 0x9fb0 refused again.
  EXPECT_TRUE(slIsSimpleCluster(0xaa));
  EXPECT_FALSE(slIsSimpleCluster(0xab));
  EXPECT_TRUE(slIsSimpleCluster(0x4e00));
  EXPECT_FALSE(slIsSimpleCluster(0x9fb0));
}

}  // namespace
