// The OpenType stage over a scripted face: what it declines, how far a stretch and its context
// reach, when a stretch's shaper is made and handed back, and the composed alternative of a
// letter with one mark. The scripted shaper cuts a base and the marks after it into one
// cluster with a glyph per unit, so every decision seen here is the stage's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/text/SlOpenTypeStage.h"

namespace {

bool isMark(uint16_t c) { return (c >= 0x300 && c <= 0x36F) || (c >= 0x93C && c <= 0x94D); }

class ScriptedShaper : public SlShaperStage {
 public:
  explicit ScriptedShaper(const SlShapingStretch& s) : stretch(s) {}
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult* error) override {
    const uint16_t* p = *position;
    if (p < stretch.begin || p >= stretch.contextEnd) return 0;
    *cluster = {};
    do {
      cluster->codePoints[cluster->count] = 0x80010000u | *p;
      cluster->placements[cluster->count].code = kSlPlaceAbove;
      ++cluster->count;
      ++p;
    } while (p < stretch.contextEnd && isMark(*p) && cluster->count < kSlClusterMax);
    *position = p;
    return 1;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }
  SlShapingStretch stretch;
};

// A face that shapes and covers everything but U+FFFD; creation can be made to fail.
class ScriptedProvider : public SlShaperProvider {
 public:
  int32_t canShape() override { return shapes; }
  SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                 SlShapingFont*) override {
    *error = failWith;
    if (failWith != kSlOk) return nullptr;
    stretches.push_back(stretch);
    ++live;
    return new ScriptedShaper(stretch);
  }
  void destroyShaperRun(SlShaperStage* shaper) override {
    --live;
    delete shaper;
  }
  int32_t covers(int32_t c) override { return c != 0xFFFD; }
  int32_t shapes = 1;
  SlResult failWith = kSlOk;
  int32_t live = 0;
  std::vector<SlShapingStretch> stretches;
};

class ScriptedFont : public SlShapingFont {
 public:
  SlShaperProvider* shaperFor(int32_t, int32_t level) override {
    lastLevel = level;
    return hasFace ? &provider : nullptr;
  }
  void shapingSize(SlShapingSize* size) override {
    *size = {16, kSlFixedOne, 1, 16 << 16, 16 << 16};
  }
  SlResult glyphMetrics(uint32_t, SlShapingGlyphMetrics*) override { return kSlErrNotFound; }
  uint32_t glyphIndex(uint32_t) override { return 0; }
  SlResult glyphAdvance(uint32_t, int32_t*) override { return kSlErrNotFound; }
  void lineMetrics(SlLineMetrics* m) override { *m = {}; }
  ScriptedProvider provider;
  bool hasFace = true;
  int32_t lastLevel = -1;
};

struct StageFixture {
  explicit StageFixture(const std::u16string& t) : text(t) {
    base = reinterpret_cast<const uint16_t*>(text.data());
    run = {base, base + text.size(), base, base + text.size(), 0, 0, nullptr, nullptr};
  }
  const uint16_t* at(size_t i) const { return base + i; }
  size_t offset(const uint16_t* p) const { return static_cast<size_t>(p - base); }
  std::u16string text;
  const uint16_t* base;
  SlShaperRun run;
  ScriptedFont font;
  SlOpenTypeStage stage{&font};
};

TEST(OpenTypeStage, DeclinesRightToLeftTextAndSpacesWithoutAskingTheFont) {
  const char16_t kDeclined[] = {0x05D0, 0x0627, 0x07C0, 0xFB50, 0xFDFF, 0xFE70, 0xFEFE, 0x0020,
                                0x00A0, 0x1680, 0x3000, 0x2000, 0x200D, 0x2028, 0x202F};
  for (char16_t c : kDeclined) {
    StageFixture f(std::u16string(1, c) + std::u16string(u"a"));
    const uint16_t* p = f.at(0);
    SlGlyphCluster cluster = {};
    SlResult error = 99;
    EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 0) << std::hex << int(c);
    EXPECT_EQ(error, kSlOk);
    EXPECT_EQ(p, f.at(0));
    EXPECT_EQ(f.font.lastLevel, -1) << "the font was asked for U+" << std::hex << int(c);
  }
  // Just outside the ranges the stage takes.
  for (char16_t c : {char16_t(0x058F), char16_t(0x0800), char16_t(0xFEFF), char16_t(0x2030)}) {
    StageFixture f(std::u16string(1, c));
    const uint16_t* p = f.at(0);
    SlGlyphCluster cluster;
    SlResult error;
    EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1) << std::hex << int(c);
    EXPECT_EQ(f.font.lastLevel, 2);
  }
}

TEST(OpenTypeStage, DeclinesWithoutAFaceThatShapes) {
  StageFixture f(u"\u0915\u093F");
  SlGlyphCluster cluster;
  SlResult error;
  const uint16_t* p = f.at(0);
  f.font.hasFace = false;
  EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 0);
  f.font.hasFace = true;
  f.font.provider.shapes = 0;
  EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 0);
  EXPECT_EQ(error, kSlOk);
  EXPECT_TRUE(f.font.provider.stretches.empty());
}

TEST(OpenTypeStage, ShaperCreationErrorIsReturnedWithoutACluster) {
  StageFixture f(u"\u0915");
  f.font.provider.failWith = kSlErrNoMemory;
  SlGlyphCluster cluster;
  SlResult error;
  const uint16_t* p = f.at(0);
  EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 0);
  EXPECT_EQ(error, kSlErrNoMemory);
  EXPECT_EQ(p, f.at(0));
  EXPECT_EQ(f.stage.shaper(), nullptr);
}

TEST(OpenTypeStage, ASpaceEndsTheStretchAndTheNextWordGetsANewShaper) {
  StageFixture f(u"\u0928\u092E\u0938\u094D \u0926\u0941");
  SlGlyphCluster cluster;
  SlResult error;
  const uint16_t* p = f.at(0);
  ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
  ASSERT_EQ(f.font.provider.stretches.size(), 1u);
  const SlShapingStretch first = f.font.provider.stretches[0];
  EXPECT_EQ(f.offset(first.begin), 0u);
  EXPECT_EQ(f.offset(first.end), 4u);
  EXPECT_EQ(f.offset(first.contextEnd), 7u);  // the space and the next word are context
  while (p < f.at(4)) ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
  EXPECT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 0);  // the space
  ++p;                                                             // another stage takes it
  ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
  ASSERT_EQ(f.font.provider.stretches.size(), 2u);
  EXPECT_EQ(f.font.provider.live, 1);
  const SlShapingStretch second = f.font.provider.stretches[1];
  EXPECT_EQ(f.offset(second.begin), 0u);  // leading context reaches back over the space
  EXPECT_EQ(f.offset(second.start), 5u);
  EXPECT_EQ(f.offset(second.end), 7u);
}

TEST(OpenTypeStage, ContextReachesAtMostEightCharactersAndStaysInsideTheText) {
  // 20 letters; the stage starts at 10. Context: 8 each side.
  std::u16string letters;
  for (int i = 0; i < 20; ++i) letters += char16_t(0x0915 + i);
  struct Case {
    size_t textBegin, textEnd, position;
    size_t begin, end, contextEnd;
  };
  const Case kCases[] = {
      {0, 20, 10, 2, 20, 20},  // 8 back; the stretch runs to the text end
      {5, 20, 10, 5, 20, 20},  // not before the run's text
      {0, 14, 12, 4, 14, 14},
  };
  for (const Case& c : kCases) {
    StageFixture f(letters);
    f.run.textBegin = f.at(c.textBegin);
    f.run.textEnd = f.at(c.textEnd);
    f.run.rangeBegin = f.run.textBegin;
    f.run.rangeEnd = f.run.textEnd;
    SlGlyphCluster cluster;
    SlResult error;
    const uint16_t* p = f.at(c.position);
    ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
    const SlShapingStretch& s = f.font.provider.stretches.at(0);
    EXPECT_EQ(f.offset(s.begin), c.begin);
    EXPECT_EQ(f.offset(s.start), c.position);
    EXPECT_EQ(f.offset(s.end), c.end);
    EXPECT_EQ(f.offset(s.contextEnd), c.contextEnd);
  }
  // A refused character ends the stretch; the trailing context is at most 8 covered
  // characters after a space, never past the refused one.
  {
    StageFixture f(u"\u0915\u0916 \u0917\u0918\u0919\u091A\u091B\u091C\u091D\u091E\u091F\u0920");
    SlGlyphCluster cluster;
    SlResult error;
    const uint16_t* p = f.at(0);
    ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
    const SlShapingStretch& s = f.font.provider.stretches.at(0);
    EXPECT_EQ(f.offset(s.end), 2u);
    EXPECT_EQ(f.offset(s.contextEnd), 10u);
  }
  {
    StageFixture f(u"\u0915\u0916\uFFFD\u0917");
    SlGlyphCluster cluster;
    SlResult error;
    const uint16_t* p = f.at(1);
    ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
    const SlShapingStretch& s = f.font.provider.stretches.at(0);
    EXPECT_EQ(f.offset(s.begin), 0u);
    EXPECT_EQ(f.offset(s.end), 2u);
    EXPECT_EQ(f.offset(s.contextEnd), 2u);
  }
  {
    // Right-to-left characters bound the leading context as well.
    StageFixture f(u"\u0915\u05D0\u0916\u0917");
    SlGlyphCluster cluster;
    SlResult error;
    const uint16_t* p = f.at(3);
    ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
    EXPECT_EQ(f.offset(f.font.provider.stretches.at(0).begin), 2u);
  }
}

TEST(OpenTypeStage, LetterAndMarkAsTwoGlyphsComeBackComposed) {
  struct Case {
    std::u16string text;
    uint32_t composed;  // 0: the shaped cluster itself
  };
  const Case kCases[] = {
      {u"e\u0301", 0xE9},    {u"A\u030A", 0xC5},
      {u"i\u0308", 0xEF},    {u"q\u0301", 0},  // no composition
      {u"\u0915\u093C", 0},                    // not an ASCII letter (it would compose)
      {u"e\u0301\u0323", 0},                   // three units
  };
  for (const Case& c : kCases) {
    StageFixture f(c.text);
    SlGlyphCluster cluster, alternative;
    SlResult error;
    const uint16_t* p = f.at(0);
    ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
    EXPECT_EQ(f.offset(p), c.text.size());
    if (c.composed != 0) {
      ASSERT_EQ(cluster.count, 1);
      EXPECT_EQ(cluster.codePoints[0], c.composed);
      EXPECT_EQ(cluster.placements[0].code, kSlPlaceAbove);
      ASSERT_EQ(f.stage.alternative(&alternative), 1);
      ASSERT_EQ(alternative.count, 2);
      EXPECT_EQ(alternative.codePoints[0], 0x80010000u | c.text[0]);
      EXPECT_EQ(alternative.codePoints[1], 0x80010000u | c.text[1]);
    } else {
      EXPECT_EQ(cluster.count, static_cast<int32_t>(c.text.size()));
      EXPECT_EQ(f.stage.alternative(&alternative), 0);
    }
  }
}

TEST(OpenTypeStage, RunCallbackEndsTheShaperAtBothEndsOfARun) {
  StageFixture f(u"\u0915\u0916");
  SlShapingRunCallback callback(&f.stage);
  EXPECT_EQ(callback.query(), 1);
  void* token = nullptr;
  ASSERT_EQ(callback.begin(&token), kSlOk);
  SlGlyphCluster cluster;
  SlResult error;
  const uint16_t* p = f.at(0);
  ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
  EXPECT_EQ(f.font.provider.live, 1);
  // A new run starts a new stretch even at a position the old one covered.
  ASSERT_EQ(callback.begin(&token), kSlOk);
  EXPECT_EQ(f.font.provider.live, 0);
  p = f.at(1);
  ASSERT_EQ(f.stage.takeCluster(&p, f.run, &cluster, &error), 1);
  EXPECT_EQ(f.font.provider.stretches.size(), 2u);
  callback.end(token);
  EXPECT_EQ(f.font.provider.live, 0);
  EXPECT_EQ(f.stage.shaper(), nullptr);
  // The destructor hands back a shaper that is still held.
  {
    SlOpenTypeStage stage(&f.font);
    p = f.at(0);
    ASSERT_EQ(stage.takeCluster(&p, f.run, &cluster, &error), 1);
    EXPECT_EQ(f.font.provider.live, 1);
  }
  EXPECT_EQ(f.font.provider.live, 0);
}

}  // namespace
