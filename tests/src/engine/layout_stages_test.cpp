// The truncation and box stages over a scripted pass: every character advances 10 pixels
// (spaces 4), the ellipsis 6, and the ink of a line is its advance by 10 pixels above the
// baseline, scaled by the font's transform.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/SlTextLayoutStages.h"

namespace {

constexpr int32_t kEllipsis = 0x2026;

class ScriptedPass : public SlLayoutPass {
 public:
  struct Drawn {
    std::u16string text;  // what was laid out, ellipsis as '~'
    SlPoint origin;
  };

  static int32_t widthOf(uint16_t c) { return c == ' ' ? 4 : c == kEllipsis ? 6 : 10; }

  SlResult run(const uint16_t* text, int32_t length, SlPoint origin,
               const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
               int32_t* advance) override {
    std::vector<uint16_t> chars;
    if (options.mode == 4) chars.push_back(kEllipsis);
    const int32_t end = options.end > length ? length : options.end;
    for (int32_t i = options.start; i < end; ++i) chars.push_back(text[i]);
    if (options.mode == 5) chars.push_back(kEllipsis);
    SlTextMetrics m = {};
    int32_t x = 0;
    int32_t count = 0;
    for (uint16_t c : chars) {
      const int32_t next = x + widthOf(c);
      const int32_t consumed = c == kEllipsis ? 0 : 1;
      m.lastAdvanceX = next;
      m.consumedChars = count + consumed;
      if (options.widthLimit != kSlNoLimit && next > options.widthLimit) break;
      x = next;
      count += consumed;
      m.fitChars = count;
      m.fitAdvanceX = x;
    }
    if (m.consumedChars < count) m.consumedChars = count;
    const double sx = transform_.xx / 65536.0;
    const double sy = transform_.yy / 65536.0;
    m.inkLeft = 0;
    m.inkRight = static_cast<int32_t>(x * sx + 0.5);
    m.inkTop = static_cast<int32_t>(-10 * sy - 0.5);
    m.inkBottom = 0;
    *metrics = m;
    *advance = x;
    ++passes;
    if (draw) {
      std::u16string s;
      for (uint16_t c : chars) s.push_back(c == kEllipsis ? u'~' : c);
      drawn.push_back({s, origin});
    }
    return kSlOk;
  }
  int32_t ellipsisAdvance(int32_t) override { return 6; }
  int32_t ellipsisChar() override { return kEllipsis; }
  int32_t spaceMetric() override { return 4; }
  SlResult reorderVisual(const uint16_t* text, int32_t length, uint16_t* out) override {
    for (int32_t i = 0; i < length; ++i) out[i] = text[length - 1 - i];
    return kSlOk;
  }
  SlMatrix transform() override { return transform_; }
  void setTransform(const SlMatrix& m) override { transform_ = m; }

  SlMatrix transform_;
  std::vector<Drawn> drawn;
  int32_t passes = 0;
};

const uint16_t* u16(const char16_t* s) { return reinterpret_cast<const uint16_t*>(s); }

TEST(LayoutStages, TruncationModesAndAlignments) {
  struct Case {
    const char16_t* text;
    int32_t mode;
    int32_t direction;
    int32_t widthLimit;
    const char16_t* drawn;
    int32_t originX;
  } cases[] = {
      // Fits: nothing cut, nothing added.
      {u"abc", 2, 0, 40, u"abc", 0},
      // End with an ellipsis: 36 - 6 leaves room for three characters.
      {u"abcdef", 2, 0, 36, u"abc~", 0},
      // Start with an ellipsis: 60 + 6 - 36 = 30 to drop, three characters.
      {u"abcdef", 1, 0, 36, u"~def", 0},
      // Start without an ellipsis.
      {u"abcdef", 3, 0, 36, u"def", 0},
      // Right to left in visual order exchanges start and end.
      {u"abcdef", 2, 2, 36, u"~def", 0},
      {u"abcdef", 1, 3, 36, u"abc~", 0},  // unspecified counts as visual right to left
      // Right to left in logical order is reordered first, then cut as visual.
      {u"abcdef", 2, 1, 36, u"~cba", 0},
      // Spaces after the cut do not stay at the line's end, nor before the ellipsis.
      {u"ab  cdef", 2, 0, 36, u"ab~", 0},
      {u"abcd  ef", 1, 0, 30, u"~ef", 0},
      // Trailing spaces alone beyond the limit do not cut the text, and are put back.
      {u"abc     ", 2, 0, 32, u"abc     ", 0},
      // Alignment in a 100-pixel line: right ends at 100, centre halves the room.
      {u"abc", 0x80, 0, 100, u"abc", 70},
      {u"abc", 0x40, 0, 100, u"abc", 35},
      {u"abcdef", 0x80 | 2, 0, 36, u"abc~", 0},
      {u"abcdefgh", 0x40 | 2, 0, 50, u"abcd~", 2},
      // Modes 4 and 5 with alignment keep their ellipsis.
      {u"ab", 0x80 | 5, 0, 100, u"ab~", 74},
      // Both alignment bits count as none.
      {u"abc", 0xc0 | 2, 0, 100, u"abc", 0},
  };
  for (const Case& c : cases) {
    ScriptedPass pass;
    SlTextLayoutOptions options;
    options.mode = c.mode;
    options.direction = c.direction;
    options.widthLimit = c.widthLimit;
    const int32_t length = static_cast<int32_t>(std::char_traits<char16_t>::length(c.text));
    SlTextMetrics metrics;
    int32_t advance = -1;
    ASSERT_EQ(slTruncationStage(pass, u16(c.text), length, {0, 0}, options, false, true, &metrics,
                                &advance),
              kSlOk);
    ASSERT_EQ(pass.drawn.size(), 1u);
    const std::u16string expected(c.drawn);
    EXPECT_TRUE(pass.drawn[0].text == expected)
        << "mode " << c.mode << " text " << std::string(c.text, c.text + length);
    EXPECT_EQ(pass.drawn[0].origin.x, c.originX) << "mode " << c.mode;
    // Whatever was cut fits; a text cut nowhere may run past the limit (trailing spaces).
    if (expected != std::u16string(c.text)) {
      EXPECT_LE(advance, c.widthLimit) << "mode " << c.mode;
    }
  }
}

TEST(LayoutStages, TruncationWindowAndCharLimit) {
  ScriptedPass pass;
  SlTextLayoutOptions options;
  options.mode = 2;
  options.direction = 0;
  options.start = -5;  // clamped
  options.end = 100;   // clamped
  options.charLimit = 4;
  SlTextMetrics metrics;
  int32_t advance;
  ASSERT_EQ(
      slTruncationStage(pass, u16(u"abcdef"), 6, {0, 0}, options, false, true, &metrics, &advance),
      kSlOk);
  EXPECT_TRUE(pass.drawn[0].text == u"abcd");
  // Direction 1 keeps the last characters of an over-long window.
  ScriptedPass rtl;
  options.direction = 1;
  ASSERT_EQ(
      slTruncationStage(rtl, u16(u"abcdef"), 6, {0, 0}, options, false, true, &metrics, &advance),
      kSlOk);
  EXPECT_TRUE(rtl.drawn[0].text == u"fedc");
  // The caller's swap flag exchanges the cut once more.
  ScriptedPass swapped;
  options.direction = 0;
  options.charLimit = kSlNoLimit;
  options.widthLimit = 36;
  ASSERT_EQ(slTruncationStage(swapped, u16(u"abcdef"), 6, {0, 0}, options, true, true, &metrics,
                              &advance),
            kSlOk);
  EXPECT_TRUE(swapped.drawn[0].text == u"~def");
}

TEST(LayoutStages, BoxFitsTheInkAndKeepsScaleOneWhereTheInkIsFlat) {
  SlTextLayoutExtras extras;
  extras.boxFlag = 1;
  SlTextLayoutOptions options;
  options.extras = &extras;
  options.direction = 0;
  struct Case {
    const char16_t* text;
    SlMatrix start;
    SlRect box;
    double sx, sy;  // expected scale of the drawing pass
  } cases[] = {
      {u"abcd", {}, {0, -20, 80, 0}, 1, 1},  // identity font transform: drawn directly
      {u"    ", {}, {0, -20, 80, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    ScriptedPass pass;
    extras.box = c.box;
    SlTextMetrics metrics;
    int32_t advance;
    ASSERT_EQ(slBoxStage(pass, u16(c.text), 4, {0, 0}, options, true, &metrics, &advance), kSlOk);
    EXPECT_EQ(pass.passes, 1);
  }
  // A scaled font is fitted: 40 x 10 ink at scale 0.5 x 1 goes onto an 80 x 20 box.
  ScriptedPass pass;
  SlMatrix half;
  half.set(0x8000, 0, 0, 0x10000, 0, 0);
  pass.setTransform(half);
  extras.box = {0, -20, 40, 0};
  SlTextMetrics metrics;
  int32_t advance;
  ASSERT_EQ(slBoxStage(pass, u16(u"abcd"), 4, {0, 0}, options, true, &metrics, &advance), kSlOk);
  EXPECT_EQ(metrics.inkRight - metrics.inkLeft, 40);
  EXPECT_EQ(metrics.inkBottom - metrics.inkTop, 20);
  EXPECT_LE(pass.passes, 6);
  EXPECT_EQ(pass.transform().xx, 0x8000);  // restored
  // Only spaces with a zero-height box side: the flat direction keeps its scale, no division
  // by zero, and the fit still ends.
  ScriptedPass flat;
  flat.setTransform(half);
  extras.box = {0, 0, 0, 0};
  extras.box = {0, -5, 0, -5};  // empty in both directions: drawn as is
  ASSERT_EQ(slBoxStage(flat, u16(u"    "), 4, {0, 0}, options, true, &metrics, &advance), kSlOk);
  EXPECT_EQ(flat.passes, 1);
  ScriptedPass wide;
  wide.setTransform(half);
  extras.box = {0, -10, 64, -10};  // zero height: only x is fitted
  ASSERT_EQ(slBoxStage(wide, u16(u"abcd"), 4, {0, 0}, options, true, &metrics, &advance), kSlOk);
  EXPECT_NEAR(metrics.inkRight - metrics.inkLeft, 64, 1);
  EXPECT_EQ(metrics.inkBottom - metrics.inkTop, 10);
}

}  // namespace
