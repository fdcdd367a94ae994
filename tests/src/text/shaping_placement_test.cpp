// Mark placement by code, offsets in both units, the empty-base rule and cluster layout, over
// glyph facts with boxes chosen so that every rule gives a different place.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "src/text/SlShaper.h"

namespace {

// Size 20 (gap 2); ascent 15, descent 5; line metrics 3 and 7.
class BoxFacts : public SlGlyphFacts {
 public:
  SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) override {
    auto it = glyphs.find(glyph);
    if (it == glyphs.end()) return kSlErrNotFound;
    *metrics = it->second;
    return kSlOk;
  }
  uint32_t glyphIndex(uint32_t codePoint) override { return glyphs.count(codePoint) ? 1 : 0; }
  SlResult glyphAdvance(uint32_t, int32_t*) override { return kSlErrNotFound; }
  void lineMetrics(SlLineMetrics* metrics) override { *metrics = SlLineMetrics{20, 15, 5, 3, 7}; }

  std::map<uint32_t, SlShapingGlyphMetrics> glyphs = {
      {'B', {0, -10, 8, 0, 10}},  // base: box (0,-10)..(8,0), advance 10
      {'m', {-3, -2, 0, 0, 0}},   // mark: 3 x 2, drawn left of its origin
      {'w', {1, -4, 13, 2, 0}},   // wide mark: 12 x 6
      {' ', {0, 0, 0, 0, 6}},     // empty box
      {'S', {1, -8, 5, 0, 6}},    // spacing glyph
  };
};

struct PlaceCase {
  uint32_t code;
  double left, top;  // where the mark's box lands
};

TEST(SlPlaceMark, EveryCodeOnABase) {
  const SlClusterBox base{0, -10, 8, 0};
  const SlShapingGlyphMetrics mark{-3, -2, 0, 0, 0};
  const SlLineMetrics line{20, 15, 5, 3, 7};
  const std::vector<PlaceCase> cases = {
      {1, 2.5, -14},       {4, 2.5, -14},         {3, 2.5, -14},
      {2, 0, -14},         {8, 5, -14},           {16, 0, -12},
      {32, 2.5, -12},      {64, 5, -12},          {128, 0, 2},
      {256, 2.5, 2},       {512, 5, 2},           {1024, 0, 0},
      {2048, 2.5, 0},      {4096, 5, 0},          {8192, 2.5, -6},
      {0x4000, 2.5, 3},    {0x8000, 2.5, 5},      {257, 2.5, -14},
      {0x10000, 2.5, -14}, {0x80000100u, 2.5, 2},  // the top bit (advance flag) does not change the
                                                   // place
  };
  for (const PlaceCase& c : cases) {
    double x = 0, y = 0;
    SlClusterBox box = base;
    uint32_t used = 0x1;
    slPlaceMark(base, mark, SlMarkPlacement{c.code, 0, 0, 0}, line, 0, &x, &y, &box, &used);
    EXPECT_DOUBLE_EQ(x - 3, c.left) << std::hex << c.code;  // the box's left is x + (-3)
    EXPECT_DOUBLE_EQ(y - 2, c.top) << std::hex << c.code;
    EXPECT_EQ(used, 0x1 | (c.code & 0x7FFFFFFF)) << std::hex << c.code;
    EXPECT_DOUBLE_EQ(box.left, std::min(0.0, c.left));
    EXPECT_DOUBLE_EQ(box.top, std::min(-10.0, c.top));
    EXPECT_DOUBLE_EQ(box.right, std::max(8.0, c.left + 3));
    EXPECT_DOUBLE_EQ(box.bottom, std::max(0.0, c.top + 2));
  }
}

TEST(SlPlaceMark, OffsetsEmptyBasesAndThePen) {
  const SlShapingGlyphMetrics mark{-3, -2, 0, 0, 0};
  const SlLineMetrics line{20, 15, 5, 3, 7};
  const SlClusterBox base{0, -10, 8, 0};
  struct Case {
    SlClusterBox base;
    SlMarkPlacement placement;
    double penY;
    double left, top;
  };
  const std::vector<Case> cases = {
      // 2,048 font units are one em (20 px); 26.6 values are 1/64 px.
      {base, {256, 2048, -1024, 0}, 0, 22.5, -8},
      {base, {256, 64, 32, 1}, 0, 3.5, 2.5},
      {base, {256, -128, 0, 1}, 0, 0.5, 2},
      // An empty base: the mark's own horizontal place, the line's ascent and descent.
      {{0, 0, 0, 0}, {256, 0, 0, 0}, 0, -3, 7},
      {{0, 0, 0, 0}, {4, 0, 0, 0}, 0, -3, -19},
      {{5, 1, 5, 9}, {2, 0, 0, 0}, 0, -3, -19},  // zero width counts as empty
      // Line-relative codes follow the pen's y.
      {base, {0x4000, 0, 0, 0}, 10, 2.5, 13},
      {base, {0x8000, 0, 0, 0}, 10, 2.5, 15},
  };
  for (const Case& c : cases) {
    double x = 0, y = 0;
    SlClusterBox box{};
    uint32_t used = 0;
    slPlaceMark(c.base, mark, c.placement, line, c.penY, &x, &y, &box, &used);
    EXPECT_DOUBLE_EQ(x - 3, c.left) << c.placement.code << " " << c.placement.dx;
    EXPECT_DOUBLE_EQ(y - 2, c.top) << c.placement.code << " " << c.placement.dy;
    // The cluster box was empty: it becomes the mark's box.
    EXPECT_DOUBLE_EQ(box.left, c.left);
    EXPECT_DOUBLE_EQ(box.bottom, c.top + 2);
  }
}

SlGlyphCluster makeCluster(std::vector<std::pair<uint32_t, SlMarkPlacement>> entries) {
  SlGlyphCluster cluster{};
  cluster.count = static_cast<int32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    cluster.codePoints[i] = entries[i].first;
    cluster.placements[i] = entries[i].second;
  }
  return cluster;
}

TEST(SlLayoutCluster, MarksStackOnTheClusterAndSpacingGlyphsAdvance) {
  BoxFacts facts;
  SlClusterLayout layout;
  // Two marks above: the second sits on the first.
  ASSERT_EQ(
      slLayoutCluster(makeCluster({{'B', {1, 0, 0, 0}}, {'m', {4, 0, 0, 0}}, {'m', {4, 0, 0, 0}}}),
                      facts, &layout),
      kSlOk);
  EXPECT_EQ(layout.count, 3);
  EXPECT_DOUBLE_EQ(layout.x[0], 0);
  EXPECT_DOUBLE_EQ(layout.y[0], 0);
  EXPECT_DOUBLE_EQ(layout.x[1], 5.5);
  EXPECT_DOUBLE_EQ(layout.y[1], -12);
  EXPECT_DOUBLE_EQ(layout.y[2], -16);
  EXPECT_DOUBLE_EQ(layout.advance, 10);
  EXPECT_DOUBLE_EQ(layout.box.top, -18);
  EXPECT_DOUBLE_EQ(layout.box.bottom, 0);
  EXPECT_EQ(layout.usedCodes, 4u);

  // A spacing glyph (code 1) goes after the base with its offset, and advances.
  ASSERT_EQ(slLayoutCluster(
                makeCluster({{'B', {1, 0, 0, 0}}, {'S', {1, 64, -128, 1}}, {'m', {256, 0, 0, 0}}}),
                facts, &layout),
            kSlOk);
  EXPECT_DOUBLE_EQ(layout.x[1], 11);
  EXPECT_DOUBLE_EQ(layout.y[1], -2);
  EXPECT_DOUBLE_EQ(layout.advance, 16);
  EXPECT_DOUBLE_EQ(layout.box.right, 16);
  // The mark below is centred on the box of both.
  EXPECT_DOUBLE_EQ(layout.x[2] - 3, (0 + 16 - 3) / 2.0);
  EXPECT_EQ(layout.usedCodes, 256u);

  // A mark with the top bit set advances the pen by its overhang.
  ASSERT_EQ(slLayoutCluster(makeCluster({{'B', {1, 0, 0, 0}}, {'w', {0x80000008u, 0, 0, 0}}}),
                            facts, &layout),
            kSlOk);
  // Right-aligned: box right at 8, so no overhang beyond the advance of 10.
  EXPECT_DOUBLE_EQ(layout.advance, 10);
  ASSERT_EQ(
      slLayoutCluster(makeCluster({{'B', {1, 0, 0, 0}}, {'w', {0x80000002u, 2048 / 4, 0, 0}}}),
                      facts, &layout),
      kSlOk);
  // Left-aligned at 0 plus 5 px: box right at 17, 7 past the advance.
  EXPECT_DOUBLE_EQ(layout.advance, 17);

  // A base with an empty box (a space) and a mark: the line stands in for the base.
  ASSERT_EQ(
      slLayoutCluster(makeCluster({{' ', {1, 0, 0, 0}}, {'m', {8, 0, 0, 0}}}), facts, &layout),
      kSlOk);
  EXPECT_DOUBLE_EQ(layout.y[1] - 2, -15 - 2 - 2);
  EXPECT_DOUBLE_EQ(layout.advance, 6);

  // Missing glyphs are the facts' error.
  EXPECT_EQ(
      slLayoutCluster(makeCluster({{'B', {1, 0, 0, 0}}, {'?', {4, 0, 0, 0}}}), facts, &layout),
      kSlErrNotFound);
}

}  // namespace
