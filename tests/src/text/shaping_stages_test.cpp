// The shaping chain and its script stages: which stage takes what, the clusters and
// alternatives they make, the chain's run handling (case change, reordering, callbacks, stages
// that misbehave) and the reads that must stay inside the run's text.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/text/SlShaper.h"
#include "src/text/SlShaperStages.h"
#include "src/text/SlUtf16String.h"
#include "src/unicode/SlUnicode.h"
#include "tests/src/text/ShapingTestUtil.h"

namespace {

constexpr uint32_t kKana = 1u << kSlScriptHan;
constexpr uint32_t kArabic = 1u << kSlScriptArabic;
constexpr uint32_t kHebrew = 1u << kSlScriptHebrew;
constexpr uint32_t kThai = 1u << kSlScriptThai;

std::unique_ptr<SlShaperChain> makeChain(uint32_t mask) {
  SlResult error = -1;
  SlShaperChain* chain = slCreateShaperChain(&error, mask);
  EXPECT_EQ(error, kSlOk);
  return std::unique_ptr<SlShaperChain>(chain);
}

using Cps = std::vector<uint32_t>;

std::vector<Cps> codePoints(const std::vector<ShapedCluster>& clusters) {
  std::vector<Cps> out;
  for (const ShapedCluster& c : clusters) out.push_back(c.codePoints);
  return out;
}

std::vector<uint32_t> codes(const std::vector<SlMarkPlacement>& placements) {
  std::vector<uint32_t> out;
  for (const SlMarkPlacement& p : placements) out.push_back(p.code);
  return out;
}

TEST(SlShaperChain, StagesFollowTheScriptMask) {
  struct Case {
    uint32_t mask;
    int32_t stages;
  };
  for (const Case& c : std::vector<Case>{{0, 1},
                                         {1u << kSlScriptLatin, 2},
                                         {1u << kSlScriptArmenian, 2},
                                         {kKana, 2},
                                         {kArabic | kHebrew, 3},
                                         {kThai, 2},
                                         {0xFFFFFFFFu, 5}}) {
    auto chain = makeChain(c.mask);
    EXPECT_EQ(chain->stageCount(), c.stages) << std::hex << c.mask;
  }
  // Hebrew before Thai, default last: a Hebrew letter and a Thai consonant each get their stage.
  auto chain = makeChain(0xFFFFFFFFu);
  EXPECT_EQ(codePoints(shape(chain.get(), u"\u0644\u0627")), (std::vector<Cps>{{0xFEFB}}));
}

// ---------------------------------------------------------------------------------------------
// Latin rules and the kana stage

struct LatinCase {
  uint32_t mask;
  std::u16string text;
  Cps cluster;        // first cluster
  Cps alternative;    // its alternative (empty: none)
  uint32_t markCode;  // placement of the alternative's (or cluster's) mark, 0: unchecked
};

TEST(SlShaperLatin, PrecomposedAndDecomposedChoices) {
  const std::vector<LatinCase> cases = {
      {kKana, u"e\u0301", {0xE9}, {'e', 0x301}, 4},
      {0, u"e\u0301", {'e', 0x301}, {}, 4},
      {kKana, u"i\u0308", {0xEF}, {0x131, 0x308}, 4},
      {kKana, u"\u00EF", {0xEF}, {0x131, 0x308}, 4},
      {kKana, u"I\u0308", {0xCF}, {'I', 0x308}, 4},
      {kKana, u"E\u0301", {0xC9}, {'E', 0x301}, 4},
      {kKana, u"a\u030A", {0xE5}, {'a', 0x30A}, 32},
      {kKana, u"c\u0327", {0xE7}, {'c', 0x327}, 0},
      {kKana, u"Y\u0301", {0xDD}, {'Y', 0x301}, 0},
      // Not in the precomposition table: canonical composition.
      {kKana, u"c\u030C", {0x10D}, {'c', 0x30C}, 4},
      {kKana, u"i\u0304", {0x12B}, {0x131, 0x304}, 4},
      {kKana, u"i\u0328", {0x12F}, {'i', 0x328}, 0},  // keeps its dot
      {kKana, u"x\u0301", {'x', 0x301}, {}, 4},       // nothing composes
      // Lone precomposed letters.
      {kKana, u"\u00C5", {0xC5}, {'A', 0x30A}, 32},
      {kKana, u"\u00ED", {0xED}, {0x131, 0x301}, 4},
      {kKana, u"\u00D7", {0xD7}, {}, 0},
      {kKana, u"\u0101", {0x101}, {'a', 0x304}, 4},
      {kKana, u"\u012F", {0x12F}, {'i', 0x328}, 0},
      {kKana, u"\u0133", {0x133}, {}, 0},  // a compatibility ligature has no alternative
      {kKana, u"\u017E", {0x17E}, {'z', 0x30C}, 4},
      // Two marks are never composed.
      {kKana, u"a\u0301\u0323", {'a', 0x301, 0x323}, {}, 0},
      // Greek goes through the Latin rules of the kana stage.
      {kKana, u"\u03B1\u0301", {0x3B1, 0x301}, {}, 4},
  };
  for (const LatinCase& c : cases) {
    auto chain = makeChain(c.mask);
    const auto clusters = shape(chain.get(), c.text);
    ASSERT_EQ(clusters.size(), 1u) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(clusters[0].codePoints, c.cluster);
    EXPECT_EQ(clusters[0].alternative, c.alternative) << std::hex << c.cluster[0];
    if (c.markCode != 0) {
      const auto& placements =
          c.alternative.empty() ? clusters[0].placements : clusters[0].alternativePlacements;
      EXPECT_EQ(placements[1].code, c.markCode) << std::hex << c.cluster[0];
      EXPECT_EQ(placements[0].code, kSlPlaceAbove);
    }
    EXPECT_EQ(clusters[0].consumed, static_cast<int32_t>(c.text.size()));
  }
}

TEST(SlShaperLatin, MarkTableAndClusterLimit) {
  // The binding rows, and the totals of the 112 codes.
  for (int32_t c = 0x300; c <= 0x309; ++c) EXPECT_EQ(kSlLatinMarkPlacement[c - 0x300], 4);
  for (int32_t c = 0x30B; c <= 0x314; ++c) EXPECT_EQ(kSlLatinMarkPlacement[c - 0x300], 4);
  EXPECT_EQ(kSlLatinMarkPlacement[0x0A], 32);
  EXPECT_EQ(kSlLatinMarkPlacement[0x15], 8);
  EXPECT_EQ(kSlLatinMarkPlacement[0x16], 256);
  EXPECT_EQ(kSlLatinMarkPlacement[0x17], 256);
  std::map<uint32_t, int> totals;
  for (int32_t i = 0; i < kSlLatinMarkCount; ++i) ++totals[kSlLatinMarkPlacement[i]];
  EXPECT_EQ(totals, (std::map<uint32_t, int>{{2, 1},
                                             {4, 49},
                                             {8, 7},
                                             {32, 1},
                                             {64, 1},
                                             {256, 39},
                                             {512, 3},
                                             {2048, 2},
                                             {4096, 2},
                                             {8192, 6},
                                             {0x4000, 1}}));

  // Twelve code points at most; the marks left over start the next cluster.
  auto chain = makeChain(0);
  std::u16string text = u"a";
  for (int i = 0; i < 13; ++i) text += u'\u0301';
  const auto clusters = shape(chain.get(), text);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].codePoints.size(), 12u);
  EXPECT_EQ(clusters[0].consumed, 12);
  EXPECT_EQ(clusters[1].codePoints.size(), 2u);  // a lone mark takes the next one
  // A supplementary base is one code point of two units.
  const auto wide = shape(chain.get(), u"\U0001D400\u0301b");
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].codePoints, (Cps{0x1D400, 0x301}));
  EXPECT_EQ(wide[0].consumed, 3);
}

TEST(SlShaperKana, VoicingMarksAndIdeographs) {
  auto chain = makeChain(kKana);
  auto clusters = shape(chain.get(), u"\u304B\u3099\u4E00\u3042\u3099\u30CF\u309A");
  ASSERT_EQ(clusters.size(), 5u);
  EXPECT_EQ(clusters[0].codePoints, (Cps{0x304C}));
  EXPECT_EQ(clusters[0].alternative, (Cps{0x304B, 0x3099}));
  EXPECT_EQ(clusters[0].consumed, 2);
  EXPECT_EQ(clusters[1].codePoints, (Cps{0x4E00}));
  EXPECT_TRUE(clusters[1].alternative.empty());
  // U+3042 has no voiced form: the mark is a cluster of its own.
  EXPECT_EQ(clusters[2].codePoints, (Cps{0x3042}));
  EXPECT_EQ(clusters[2].consumed, 1);
  EXPECT_EQ(clusters[3].codePoints, (Cps{0x3099}));
  EXPECT_EQ(clusters[4].codePoints, (Cps{0x30D1}));
  EXPECT_EQ(clusters[4].alternative, (Cps{0x30CF, 0x309A}));
}

// ---------------------------------------------------------------------------------------------
// Arabic

struct ArabicCase {
  std::u16string text;
  std::vector<Cps> clusters;
  uint32_t flags;
};

TEST(SlShaperArabic, JoiningFormsLigaturesAndMarks) {
  const std::vector<ArabicCase> cases = {
      {u"\u0644\u0627", {{0xFEFB}}, 0},
      {u"\u0628\u0644\u0627", {{0xFE91}, {0xFEFC}}, 0},
      {u"\u0644\u0622\u0644\u0623\u0644\u0625", {{0xFEF5}, {0xFEF7}, {0xFEF9}}, 0},
      {u"\u0628\u0644\u0622", {{0xFE91}, {0xFEF6}}, 0},
      {u"\u0628\u0628\u0628", {{0xFE91}, {0xFE92}, {0xFE90}}, 0},
      {u"\u0646", {{0xFEE5}}, 0},
      {u"\u0646\u0646", {{0xFEE7}, {0xFEE6}}, 0},
      {u"\u0627\u0628", {{0x0627}, {0x0628}}, 0},  // alef does not join forward
      {u"\u0628\u0627", {{0xFE91}, {0xFE8E}}, 0},
      {u"\u0621\u0628", {{0x0621}, {0x0628}}, 0},  // hamza joins on neither side
      {u"\u0640\u0628\u0640", {{0x0640}, {0xFE92}, {0x0640}}, 0},
      {u"\u0628\u064E\u0628", {{0xFE91, 0x064E}, {0xFE90}}, 0},
      {u"\u0628\u0670\u0628", {{0x0628}, {0x0670}, {0x0628}}, 0},  // U+0670 is no mark here
      {u"\u0644\u0627\u064E", {{0xFEFB, 0x064E}}, 0},
      {u"\u0628\u0651\u0650", {{0x0628, 0x0650, 0x0651}}, 0},
      {u"\u0628\u0650\u0651", {{0x0628, 0x0650, 0x0651}}, 0},
      {u"\u067E\u06A9\u06CC", {{0xFB58}, {0xFB91}, {0xFBFD}}, 0},
      // In visual order the neighbours exchange roles.
      {u"\u0628\u0628", {{0xFE90}, {0xFE91}}, kSlShaperRunVisualOrder},
      {u"\u0628\u0628\u0628", {{0xFE90}, {0xFE92}, {0xFE91}}, kSlShaperRunVisualOrder},
  };
  auto chain = makeChain(kArabic);
  for (const ArabicCase& c : cases) {
    EXPECT_EQ(codePoints(shape(chain.get(), c.text, false, c.flags)), c.clusters)
        << std::hex << c.text[0] << " " << c.text.size();
  }
}

TEST(SlShaperArabic, MarkPlacementAndUnbasedMarks) {
  auto chain = makeChain(kArabic);
  auto clusters = shape(chain.get(), u"\u0628\u064D\u0651");
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(codes(clusters[0].placements), (std::vector<uint32_t>{1, 256, 4}));
  clusters = shape(chain.get(), u"\u0628\u0651\u0650");
  EXPECT_EQ(codes(clusters[0].placements), (std::vector<uint32_t>{1, 4, 4}));
  // Three marks: no exchange.
  clusters = shape(chain.get(), u"\u0628\u0651\u0650\u064E");
  EXPECT_EQ(clusters[0].codePoints, (Cps{0x0628, 0x0651, 0x0650, 0x064E}));
  EXPECT_EQ(codes(clusters[0].placements), (std::vector<uint32_t>{1, 4, 256, 4}));

  struct Unbased {
    char16_t mark;
    uint32_t spacing;
    uint32_t combining;
    uint32_t code;
  };
  for (const Unbased& u : std::vector<Unbased>{{0x0650, 0xFE7A, 0x0650, 256},
                                               {0x064B, 0xFE70, 0x064B, 4},
                                               {0xFE7C, 0xFE7C, 0x0651, 4},
                                               {0xFE74, 0xFE74, 0x064D, 256},
                                               {0x0655, 0x0655, 0x0655, 256},
                                               {0x0670, 0x0670, 0x0670, 4}}) {
    clusters = shape(chain.get(), std::u16string(1, u.mark));
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].codePoints, (Cps{u.spacing})) << std::hex << u.mark;
    EXPECT_EQ(clusters[0].alternative, (Cps{0x20, u.combining})) << std::hex << u.mark;
    EXPECT_EQ(clusters[0].alternativePlacements[1].code, u.code) << std::hex << u.mark;
  }
  // Digits and punctuation are the default stage's.
  clusters = shape(chain.get(), u"\u0660\u060C");
  EXPECT_EQ(codePoints(clusters), (std::vector<Cps>{{0x0660}, {0x060C}}));
}

// ---------------------------------------------------------------------------------------------
// Hebrew

struct HebrewPointCase {
  std::u16string text;
  std::vector<SlMarkPlacement> placements;  // base first
};

TEST(SlShaperHebrew, PointsAndLetterAdjustments) {
  const std::vector<HebrewPointCase> cases = {
      {u"\u05D1\u05B8", {{1, 0, 0, 0}, {256, 0, 0, 0}}},
      {u"\u05D1\u05BC", {{1, 0, 0, 0}, {8192, 0, 0, 0}}},
      {u"\u05D1\u0599", {{1, 0, 0, 0}, {2, -320, 0, 0}}},
      {u"\u05D1\u059D", {{1, 0, 0, 0}, {8, 320, 0, 0}}},
      {u"\u05D1\u05BB", {{1, 0, 0, 0}, {256, 0, 0, 0}}},
      {u"\u05D1\u05BD", {{1, 0, 0, 0}, {128, 0, 0, 0}}},
      {u"\u05D1\u05AD", {{1, 0, 0, 0}, {512, 320, 0, 0}}},
      {u"\u05D1\u05A8", {{1, 0, 0, 0}, {4, -320, 0, 0}}},
      {u"\u05D1\u05B9", {{1, 0, 0, 0}, {2, 0, 0, 0}}},
      // Lamed with a point above left: base and point move left, the point down, others right.
      {u"\u05DC\u05B9", {{1, -400, 0, 0}, {2, -400, 640, 0}}},
      {u"\u05DC\u05B8\u05B9\u05B0",
       {{1, -400, 0, 0}, {256, 400, 0, 0}, {2, -400, 640, 0}, {256, 400, 0, 0}}},
      {u"\u05DC\u05B8", {{1, 0, 0, 0}, {256, 0, 0, 0}}},
      // Final kaf: the first point below moves up into the letter.
      {u"\u05DA\u05B8\u05B0", {{1, 0, 0, 0}, {256, -128, -1728, 0}, {256, 0, 0, 0}}},
      // Qof: a point below (256 or 512) moves up.
      {u"\u05E7\u05B0", {{1, 0, 0, 0}, {256, 0, -768, 0}}},
      {u"\u05E7\u059A", {{1, 0, 0, 0}, {512, 0, -768, 0}}},
      {u"\uFB2A\u05B8", {{1, 0, 0, 0}, {256, 0, 0, 0}}},
  };
  auto chain = makeChain(kHebrew);
  for (const HebrewPointCase& c : cases) {
    const auto clusters = shape(chain.get(), c.text);
    ASSERT_EQ(clusters.size(), 1u) << std::hex << c.text[0];
    ASSERT_EQ(clusters[0].placements.size(), c.placements.size());
    for (size_t i = 0; i < c.placements.size(); ++i) {
      EXPECT_EQ(clusters[0].placements[i].code, c.placements[i].code) << std::hex << c.text[i];
      EXPECT_EQ(clusters[0].placements[i].dx, c.placements[i].dx) << std::hex << c.text[i];
      EXPECT_EQ(clusters[0].placements[i].dy, c.placements[i].dy) << std::hex << c.text[i];
      EXPECT_EQ(clusters[0].placements[i].absolute, 0u);
    }
  }
}

TEST(SlShaperHebrew, WhatTheStageTakes) {
  auto chain = makeChain(kHebrew);
  // Maqaf, paseq, sof pasuq and nun hafukha do not join a letter.
  EXPECT_EQ(
      codePoints(shape(chain.get(), u"\u05D1\u05BE\u05D1\u05C0\u05D1\u05C3\u05D1\u05C6")),
      (std::vector<Cps>{{0x5D1}, {0x5BE}, {0x5D1}, {0x5C0}, {0x5D1}, {0x5C3}, {0x5D1}, {0x5C6}}));
  // Geresh-like punctuation and presentation forms are taken with their points; U+05BA as a
  // base is not (the default stage takes it), but it joins a letter.
  EXPECT_EQ(codePoints(shape(chain.get(), u"\u05BA'\u05B8\u05BA\u2019\uFB4F")),
            (std::vector<Cps>{{0x5BA}, {'\'', 0x5B8, 0x5BA}, {0x2019}, {0xFB4F}}));
  // Twelve code points at most.
  std::u16string text = u"\u05D1";
  for (int i = 0; i < 14; ++i) text += u'\u05B8';
  const auto clusters = shape(chain.get(), text);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].codePoints.size(), 12u);
}

// ---------------------------------------------------------------------------------------------
// Thai

struct ThaiCase {
  std::u16string text;
  std::vector<Cps> clusters;
};

TEST(SlShaperThai, ClustersAttachmentAndSaraAm) {
  const std::vector<ThaiCase> cases = {
      {u"\u0E01\u0E33", {{0x0E01, 0x0E4D, 0x0E32}}},
      {u"\u0E01\u0E32\u0E4D", {{0x0E01, 0x0E4D, 0x0E32}}},          // SARA AA + NIKHAHIT is SARA AM
      {u"\u0E01\u0E48\u0E33", {{0x0E01, 0x0E4D, 0x0E48, 0x0E32}}},  // after a tone mark
      {u"\u0E01\u0E34\u0E48\u0E33", {{0x0E01, 0x0E34, 0x0E48}, {0x0E33}}},
      {u"\u0E33", {{0x0E33}}},
      {u"\u0E01\u0E32", {{0x0E01}, {0x0E32}}},
      {u"\u0E01\u0E34\u0E48", {{0x0E01, 0x0E34, 0x0E48}}},
      {u"\u0E01\u0E38\u0E4C", {{0x0E01, 0x0E38, 0x0E4C}}},
      {u"\u0E01\u0E39\u0E4C", {{0x0E01, 0x0E39}, {0x20, 0x0E4C}}},  // 3 takes only 5
      {u"\u0E01\u0E35\u0E47", {{0x0E01, 0x0E35, 0x0E47}}},
      {u"\u0E40\u0E01", {{0x0E40}, {0x0E01}}},
      // Five marks after one consonant: at most three marks in the cluster, the others alone
      // on a space.
      {u"\u0E01\u0E38\u0E48\u0E48\u0E48\u0E48",
       {{0x0E01, 0x0E38, 0x0E48}, {0x20, 0x0E48}, {0x20, 0x0E48}, {0x20, 0x0E48}}},
      // A lone mark at the very start of the text keeps no base; after a space it gets one.
      {u"\u0E48", {{0x0E48}}},
      {u" \u0E48", {{0x20}, {0x20, 0x0E48}}},
      // YO YING and THO THAN lose their descender under a below vowel.
      {u"\u0E10\u0E38", {{0xF700, 0x0E38}}},
      {u"\u0E0D\u0E39", {{0xF70F, 0x0E39}}},
      {u"\u0E0D\u0E3A", {{0xF70F, 0x0E3A}}},
      {u"\u0E10\u0E34", {{0x0E10, 0x0E34}}},
      {u"\u0E24\u0E48", {{0x0E24}, {0x20, 0x0E48}}},  // RU is no consonant here
  };
  auto chain = makeChain(kThai);
  for (const ThaiCase& c : cases) {
    EXPECT_EQ(codePoints(shape(chain.get(), c.text)), c.clusters)
        << std::hex << c.text[0] << " " << c.text.size();
  }
}

struct ThaiPlacementCase {
  std::u16string text;
  std::vector<SlMarkPlacement> marks;  // after the base
};

TEST(SlShaperThai, OffsetsAndFlags) {
  const std::vector<ThaiPlacementCase> cases = {
      {u"\u0E01\u0E38", {{512, 0, 0, 0}}},
      {u"\u0E01\u0E48", {{8, 0, 0, 0}}},
      {u"\u0E01\u0E49", {{8, 96, 0, 0}}},
      {u"\u0E01\u0E31", {{8, 288, 0, 0}}},
      {u"\u0E0A\u0E48", {{8, -128, 0, 0}}},
      {u"\u0E23\u0E38", {{512, -176, 0, 0}}},
      {u"\u0E2C\u0E34", {{8, -256 - 212, 0, 0}}},
      {u"\u0E19\u0E4B", {{8, -128 + 84 + 96, 0, 0}}},
      {u"\u0E13\u0E38", {{512, -128 - 212, 0, 0}}},
      // Two marks: a tone mark is lowered.
      {u"\u0E01\u0E34\u0E48", {{8, 0, 0, 0}, {8, 0, 128, 0}}},
      {u"\u0E01\u0E38\u0E49", {{512, 0, 0, 0}, {8, 96, 128, 0}}},
      // Tall consonants: the first above mark moves left and down; a second one after an above
      // mark only left.
      {u"\u0E1B\u0E34", {{8, -320, 496, 0}}},
      {u"\u0E1D\u0E48", {{8, -320, 496, 0}}},
      {u"\u0E1F\u0E34\u0E48", {{8, -320, 496, 0}, {8, -320, 128, 0}}},
      {u"\u0E1B\u0E38\u0E48", {{512, 0, 0, 0}, {8, -320, 496, 0}}},
      {u"\u0E1B\u0E33", {{8, -320, 496, 0}, {1, 0, 0, 0}}},
      // SARA AA after the split keeps its own advance.
      {u"\u0E01\u0E33", {{8, 0, 128, 0}, {1, 0, 0, 0}}},
      // A lone mark on a space gets its own offset.
      {u" \u0E49", {{8, 96, 0, 0}}},
  };
  auto chain = makeChain(kThai);
  for (const ThaiPlacementCase& c : cases) {
    const auto clusters = shape(chain.get(), c.text);
    ASSERT_FALSE(clusters.empty());
    const ShapedCluster& cluster = clusters.back();
    ASSERT_EQ(cluster.placements.size(), c.marks.size() + 1) << std::hex << c.text[1];
    EXPECT_EQ(cluster.placements[0].code, kSlPlaceAbove);
    for (size_t i = 0; i < c.marks.size(); ++i) {
      const SlMarkPlacement& got = cluster.placements[i + 1];
      EXPECT_EQ(got.code, c.marks[i].code) << std::hex << c.text[1] << " mark " << i;
      EXPECT_EQ(got.dx, c.marks[i].dx) << std::hex << c.text[1] << " mark " << i;
      EXPECT_EQ(got.dy, c.marks[i].dy) << std::hex << c.text[1] << " mark " << i;
    }
  }
}

TEST(SlShaperThai, Classes) {
  EXPECT_EQ(slThaiClass(0x0E01), 1);
  EXPECT_EQ(slThaiClass(0x0E2E), 1);
  EXPECT_EQ(slThaiClass(0x0E24), 0);
  EXPECT_EQ(slThaiClass(0x0E26), 0);
  EXPECT_EQ(slThaiClass(0x0E2F), 0);
  const int expected[] = {10, 0, 0, 9, 11, 10, 11, 2, 3, 4, 0, 0, 0, 0, 0,
                          0,  0, 0, 0, 0,  0,  0,  7, 5, 5, 5, 5, 6, 6, 8};
  for (int32_t c = 0x0E31; c <= 0x0E4E; ++c) EXPECT_EQ(slThaiClass(c), expected[c - 0x0E31]);
  EXPECT_EQ(slThaiClass(0x0E4F), 0);
  EXPECT_EQ(slThaiClass('a'), 0);
}

// ---------------------------------------------------------------------------------------------
// Reads stay inside the run's text

TEST(SlShaperChain, ContextStaysInsideTheText) {
  struct Case {
    uint32_t mask;
    std::u16string buffer;
    int32_t from, to;
    std::vector<Cps> clusters;
  };
  const std::vector<Case> cases = {
      // Arabic neighbours outside the text do not join.
      {kArabic, u"\u0628\u0628\u0628", 1, 2, {{0x0628}}},
      {kArabic, u"\u0644\u0627", 0, 1, {{0x0644}}},  // lam alone: no ligature with the alef
      {kArabic, u"\u0628\u064E\u0628", 0, 2, {{0x0628, 0x064E}}},
      // Kana marks and Latin marks beyond the end.
      {kKana, u"\u304B\u3099", 0, 1, {{0x304B}}},
      {kKana, u"e\u0301", 0, 1, {{'e'}}},
      {kHebrew, u"\u05D1\u05B8", 0, 1, {{0x5D1}}},
      // Thai pairs: SARA AA + NIKHAHIT cut by the end, a mark after the end, a mark at the
      // text's start with a space before it outside.
      {kThai, u"\u0E01\u0E32\u0E4D", 0, 2, {{0x0E01}, {0x0E32}}},
      {kThai, u"\u0E01\u0E48", 0, 1, {{0x0E01}}},
      {kThai, u" \u0E48", 1, 2, {{0x0E48}}},
      // A surrogate pair cut by the end reads as its high unit.
      {0, u"\U0001D400", 0, 1, {{0xD835}}},
  };
  for (const Case& c : cases) {
    auto chain = makeChain(c.mask);
    SlResult error = kSlOk;
    const auto clusters =
        shapeWith(chain.get(), units(c.buffer), &error, false, 0, 0, c.from, c.to);
    EXPECT_EQ(error, kSlOk);
    EXPECT_EQ(codePoints(clusters), c.clusters) << std::hex << c.buffer[0];
  }
}

// ---------------------------------------------------------------------------------------------
// The chain's run handling

// Takes every cluster but consumes nothing, or jumps past the text, as odd stages may.
class StuckStage : public SlShaperStage {
 public:
  explicit StuckStage(int32_t jump) : jump_(jump) {}
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    cluster->count = 1;
    cluster->codePoints[0] = 'X';
    cluster->placements[0] = SlMarkPlacement{1, 0, 0, 0};
    *position += jump_;
    ++takes;
    return 1;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }
  int32_t takes = 0;

 private:
  int32_t jump_;
};

TEST(SlShaperChain, EveryTakeConsumesAtLeastOneCharacterInsideTheText) {
  for (int32_t jump : {0, -1, 100}) {
    auto chain = makeChain(0);
    StuckStage stuck(jump);
    ASSERT_EQ(chain->insertStage(0, &stuck, false), kSlOk);
    SlResult error = kSlOk;
    const auto clusters = shapeWith(chain.get(), units(u"a\U0001D400b"), &error);
    EXPECT_EQ(error, kSlOk);
    std::vector<int32_t> consumed;
    for (const auto& c : clusters) consumed.push_back(c.consumed);
    EXPECT_EQ(consumed, (std::vector<int32_t>{1, 2, 1})) << jump;
    EXPECT_EQ(chain->removeStage(&stuck), kSlOk);
    EXPECT_EQ(chain->removeStage(&stuck), kSlErrNotFound);
  }
}

// Declines everything, or fails.
class DecliningStage : public SlShaperStage {
 public:
  explicit DecliningStage(SlResult error) : error_(error) {}
  int32_t takeCluster(const uint16_t**, const SlShaperRun&, SlGlyphCluster*,
                      SlResult* error) override {
    ++offers;
    *error = error_;
    return 0;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }
  int offers = 0;

 private:
  SlResult error_;
};

// Takes one letter only, and counts the offers.
class LetterStage : public SlShaperStage {
 public:
  explicit LetterStage(uint16_t letter) : letter_(letter) {}
  int32_t takeCluster(const uint16_t** position, const SlShaperRun&, SlGlyphCluster* cluster,
                      SlResult*) override {
    ++offers;
    if (**position != letter_) return 0;
    cluster->count = 1;
    cluster->codePoints[0] = 0x100 + letter_;
    cluster->placements[0] = SlMarkPlacement{1, 0, 0, 0};
    ++*position;
    return 1;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }
  int offers = 0;

 private:
  uint16_t letter_;
};

TEST(SlShaperChain, OffersStartWithTheLastTakerAndTheDefaultStageComesLast) {
  auto chain = makeChain(0);
  auto* a = new LetterStage('a');
  LetterStage b('b');
  ASSERT_EQ(chain->insertStage(0, a, true), kSlOk);
  ASSERT_EQ(chain->insertStage(1, &b, false), kSlOk);
  // 'c' goes to the default stage, after which the letters still reach their stages.
  EXPECT_EQ(flatten(shape(chain.get(), u"aabbca")), (Cps{0x161, 0x161, 0x162, 0x162, 'c', 0x161}));
  // a: offered a, a, the first b, c (after b declined it) and the last a (after b, the last
  // script stage that took, declined it: the default stage does not count as a taker).
  EXPECT_EQ(a->offers, 5);
  // b: offered the first b (after a declined), the second b first, c first and the last a first.
  EXPECT_EQ(b.offers, 4);
  ASSERT_EQ(chain->removeStage(&b), kSlOk);
}

// Takes every character, answering `answer`, and always offers an alternative.
class AlternativeStage : public SlShaperStage {
 public:
  explicit AlternativeStage(int32_t answer) : answer_(answer) {}
  int32_t takeCluster(const uint16_t** position, const SlShaperRun&, SlGlyphCluster* cluster,
                      SlResult*) override {
    cluster->count = 1;
    cluster->codePoints[0] = **position;
    cluster->placements[0] = SlMarkPlacement{1, 0, 0, 0};
    ++*position;
    return answer_;
  }
  int32_t alternative(SlGlyphCluster* cluster) override {
    ++asked;
    cluster->count = 2;
    cluster->codePoints[0] = 'y';
    cluster->codePoints[1] = 0x301;
    return 1;
  }
  int asked = 0;

 private:
  int32_t answer_;
};

TEST(SlShaperChain, AlternativesAreAskedUnlessTheStageTookAlone) {
  for (int32_t answer : {1, kSlTakenAlone}) {
    auto chain = makeChain(0);
    AlternativeStage stage(answer);
    ASSERT_EQ(chain->insertStage(0, &stage, false), kSlOk);
    const auto clusters = shape(chain.get(), u"ab");
    ASSERT_EQ(clusters.size(), 2u);
    if (answer == 1) {
      EXPECT_EQ(stage.asked, 2);
      EXPECT_EQ(clusters[1].alternative, (Cps{'y', 0x301}));
    } else {
      EXPECT_EQ(stage.asked, 0);
      EXPECT_TRUE(clusters[1].alternative.empty());
    }
    ASSERT_EQ(chain->removeStage(&stage), kSlOk);
  }
}

TEST(SlShaperChain, StageErrorsStopTheRun) {
  auto chain = makeChain(0);
  DecliningStage failing(kSlErrUnsupported);
  ASSERT_EQ(chain->insertStage(0, &failing, false), kSlOk);
  SlResult error = kSlOk;
  const auto clusters = shapeWith(chain.get(), units(u"abc"), &error);
  EXPECT_TRUE(clusters.empty());
  EXPECT_EQ(error, kSlErrUnsupported);
  ASSERT_EQ(chain->removeStage(&failing), kSlOk);
}

class RecordingCallback : public SlShaperRunCallback {
 public:
  SlResult begin(void** token) override {
    ++begins;
    *token = this;
    return beginError;
  }
  void end(void* token) override {
    ++ends;
    EXPECT_EQ(token, this);
  }
  int begins = 0, ends = 0;
  SlResult beginError = kSlOk;
};

TEST(SlShaperChain, CallbackBeginsAndEndsEachRunOnce) {
  auto chain = makeChain(0);
  RecordingCallback callback;
  SlResult error = kSlOk;
  auto clusters = shapeWith(chain.get(), units(u"ab"), &error, false, 0, 0, 0, -1, &callback);
  EXPECT_EQ(clusters.size(), 2u);
  EXPECT_EQ(callback.begins, 1);
  EXPECT_EQ(callback.ends, 1);  // nextCluster at the end ended the run
  chain->endRun();
  EXPECT_EQ(callback.ends, 1);

  // A run left unfinished is ended by the next beginRun.
  std::vector<uint16_t> text = units(u"ab");
  SlShaperRunRequest request{text.data(), text.data() + 2, text.data(), text.data() + 2, 0,
                             0,           &callback};
  ASSERT_EQ(chain->beginRun(request, false), kSlOk);
  ASSERT_EQ(chain->beginRun(request, false), kSlOk);
  EXPECT_EQ(callback.ends, 2);
  chain->endRun();
  EXPECT_EQ(callback.ends, 3);

  // The callback's error fails the run, which then has nothing to end.
  callback.beginError = kSlErrUnsupported;
  EXPECT_EQ(chain->beginRun(request, false), kSlErrUnsupported);
  int32_t consumed, count;
  EXPECT_EQ(chain->nextCluster(&consumed, &count, &error), 0);
  chain->endRun();
  EXPECT_EQ(callback.ends, 3);
}

// Fails every allocation after the first `allowed`.
class CountingAllocator : public SlAllocator {
 public:
  explicit CountingAllocator(int allowed) : allowed_(allowed) {}
  void* allocate(size_t size) override { return allowed_-- > 0 ? heap_.allocate(size) : nullptr; }
  void free(void* block) override { heap_.free(block); }

 private:
  int allowed_;
  SlHeapAllocator heap_;
};

TEST(SlShaperChain, MemoryFailuresAreReportedAndReleaseEverything) {
  // Every step of building a chain of five stages may fail: nothing leaks (the sanitizer
  // build checks), the error is 1.
  for (int allowed = 0; allowed < 7; ++allowed) {
    CountingAllocator failing(allowed);
    SlAllocator* previous = slSetAllocator(&failing);
    SlResult error = -1;
    SlShaperChain* chain = slCreateShaperChain(&error, 0xFFFFFFFFu);
    slSetAllocator(previous);
    if (chain != nullptr) {
      EXPECT_EQ(error, kSlOk);
      EXPECT_EQ(chain->stageCount(), 5);
      delete chain;
    } else {
      EXPECT_EQ(error, kSlErrNoMemory) << allowed;
    }
  }
  // A run whose reordering buffer cannot be had fails with 1 and ends its callback.
  auto chain = makeChain(0);
  RecordingCallback callback;
  std::vector<uint16_t> text = units(u"abc");
  const uint16_t* t = text.data();
  CountingAllocator failing(0);
  SlAllocator* previous = slSetAllocator(&failing);
  const SlResult reordered =
      chain->beginRun(SlShaperRunRequest{t, t + 3, t, t + 3, 0, 0, &callback}, true);
  const SlResult cased =
      chain->beginRun(SlShaperRunRequest{t, t + 3, t, t + 3, 0, kSlCaseUpper, &callback}, false);
  slSetAllocator(previous);
  EXPECT_EQ(reordered, kSlErrNoMemory);
  EXPECT_EQ(cased, kSlErrNoMemory);
  EXPECT_EQ(callback.begins, 2);
  EXPECT_EQ(callback.ends, 2);
  int32_t consumed, count;
  SlResult error;
  EXPECT_EQ(chain->nextCluster(&consumed, &count, &error), 0);
}

TEST(SlShaperChain, BadRunsAreRefused) {
  auto chain = makeChain(0);
  std::vector<uint16_t> text = units(u"a\U0001D400b");
  const uint16_t* t = text.data();
  struct Case {
    SlShaperRunRequest request;
    bool reorder;
    SlResult expected;
  };
  const std::vector<Case> cases = {
      {{t, t + 4, t + 2, t + 4, 0, 0, nullptr}, false, kSlErrSplitSurrogate},
      {{t, t + 4, t, t + 2, 0, 0, nullptr}, true, kSlErrSplitSurrogate},
      {{t, t + 4, t + 3, t + 2, 0, 0, nullptr}, false, kSlErrBadArgument},
      {{t + 1, t + 4, t, t + 4, 0, 0, nullptr}, false, kSlErrBadArgument},
      {{t, t + 3, t, t + 4, 0, 0, nullptr}, false, kSlErrBadArgument},
      {{nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}, false, kSlErrBadArgument},
      {{t, t + 4, t + 1, t + 3, 0, 0, nullptr}, true, kSlOk},
      {{t, t, t, t, 0, 0, nullptr}, true, kSlOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chain->beginRun(c.request, c.reorder), c.expected) << (c.request.rangeBegin - t);
  // An empty run ends at once.
  int32_t consumed, count;
  SlResult error;
  EXPECT_EQ(chain->nextCluster(&consumed, &count, &error), 0);
  EXPECT_EQ(error, kSlOk);
}

std::u16string runText(const SlShaperChain& chain, bool rangeOnly) {
  const SlShaperRun& run = chain.run();
  const uint16_t* b = rangeOnly ? run.rangeBegin : run.textBegin;
  const uint16_t* e = rangeOnly ? run.rangeEnd : run.textEnd;
  return std::u16string(b, e);
}

TEST(SlShaperChain, CaseChangeMovesTheRangeMarkers) {
  struct Case {
    std::u16string text;
    int32_t rangeBegin, rangeEnd;
    int32_t mode;
    std::u16string changed;
    std::u16string range;
  };
  const std::vector<Case> cases = {
      {u"stra\u00DFe", 4, 5, kSlCaseUpper, u"STRASSE", u"SS"},
      {u"stra\u00DFe", 5, 6, kSlCaseUpper, u"STRASSE", u"E"},
      {u"\u0130x", 1, 2, kSlCaseLower, u"i\u0307x", u"x"},
      {u"ab\U00010428c", 2, 4, kSlCaseUpper, u"AB\U00010400C", u"\U00010400"},
      {u"\uFB00a", 0, 1, kSlCaseUpper, u"FFA", u"FF"},
      {u"abc", 0, 3, kSlCaseLower, u"abc", u"abc"},
      {u"", 0, 0, kSlCaseUpper, u"", u""},
  };
  auto chain = makeChain(0);
  for (const Case& c : cases) {
    std::vector<uint16_t> text = units(c.text);
    static const uint16_t none = 0;
    const uint16_t* t = text.empty() ? &none : text.data();
    SlShaperRunRequest request{t, t + text.size(), t + c.rangeBegin, t + c.rangeEnd,
                               0, c.mode,          nullptr};
    ASSERT_EQ(chain->beginRun(request, false), kSlOk);
    EXPECT_EQ(runText(*chain, false), c.changed);
    EXPECT_EQ(runText(*chain, true), c.range);
    // The clusters cover exactly the moved range.
    int32_t consumed, count, total = 0;
    SlResult error;
    while (chain->nextCluster(&consumed, &count, &error)) total += consumed;
    EXPECT_EQ(total, static_cast<int32_t>(c.range.size()));
  }
}

TEST(SlShaperChain, ReorderingReversesClustersAndMirrors) {
  struct Case {
    std::u16string text;
    int32_t rangeBegin, rangeEnd;
    std::u16string reversed;
    std::u16string range;
  };
  const std::vector<Case> cases = {
      {u"ab\u0301c", 0, 4, u"cb\u0301a", u"cb\u0301a"},
      {u"(a]", 0, 3, u"[a)", u"[a)"},
      {u"a\U0001D400b", 0, 4, u"b\U0001D400a", u"b\U0001D400a"},
      // A leading mark becomes its spacing form; later marks keep their order.
      {u"\u0301ab", 0, 3, u"ba\u00B4", u"ba\u00B4"},
      {u"\u0308\u0301a", 0, 3, u"a\u00A8\u0301", u"a\u00A8\u0301"},
      {u"\u05D1\u05B8\u05D2\u05B0\u05B8", 0, 5, u"\u05D2\u05B0\u05B8\u05D1\u05B8",
       u"\u05D2\u05B0\u05B8\u05D1\u05B8"},
      // The markers move with their clusters, and widen to whole clusters.
      {u"abc", 1, 2, u"cba", u"b"},
      {u"abc", 0, 1, u"cba", u"a"},
      {u"abc", 3, 3, u"cba", u""},
      {u"ab\u0301c", 2, 4, u"cb\u0301a", u"cb\u0301"},
      {u"ab\u0301c", 0, 2, u"cb\u0301a", u"b\u0301a"},
  };
  auto chain = makeChain(0);
  for (const Case& c : cases) {
    std::vector<uint16_t> text = units(c.text);
    const uint16_t* t = text.data();
    SlShaperRunRequest request{t, t + text.size(), t + c.rangeBegin, t + c.rangeEnd, 0, 0, nullptr};
    ASSERT_EQ(chain->beginRun(request, true), kSlOk);
    EXPECT_EQ(runText(*chain, false), c.reversed);
    EXPECT_EQ(runText(*chain, true), c.range);
    EXPECT_EQ(chain->run().rightToLeft, 1);
  }
  // Text already in visual order flips back; case change and reordering combine.
  std::vector<uint16_t> text = units(u"a(b");
  const uint16_t* t = text.data();
  SlShaperRunRequest request{t, t + 3, t, t + 3, kSlShaperRunVisualOrder, kSlCaseUpper, nullptr};
  ASSERT_EQ(chain->beginRun(request, true), kSlOk);
  EXPECT_EQ(runText(*chain, false), u"B)A");
  EXPECT_EQ(chain->run().rightToLeft, 0);
}

TEST(SlShaperChain, ReorderedArabicJoinsInVisualOrder) {
  // Reversed into visual order, the letters still take their logical forms.
  auto chain = makeChain(kArabic);
  const auto logical = shape(chain.get(), u"\u0628\u0644\u0627\u0628\u064E\u0628");
  const auto visual = shape(chain.get(), u"\u0628\u0644\u0627\u0628\u064E\u0628", true);
  // The ligature is a logical-order rule: compare the letters around it.
  ASSERT_EQ(logical.size(), 4u);
  EXPECT_EQ(codePoints(logical),
            (std::vector<Cps>{{0xFE91}, {0xFEFC}, {0xFE91, 0x064E}, {0xFE90}}));
  ASSERT_GE(visual.size(), 2u);
  EXPECT_EQ(visual.front().codePoints, (Cps{0xFE90}));
  EXPECT_EQ(visual[1].codePoints, (Cps{0xFE91, 0x064E}));
}

}  // namespace
