// The text engine and its glyph cache: building, settings, cache sizes and purges, lookups
// through the maps with their fallback masks, effects, eviction and a budget engine.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlContext.h"
#include "src/engine/SlEngineBudget.h"
#include "src/engine/SlFontShaping.h"
#include "src/engine/SlTextEngine.h"
#include "tests/src/engine/EngineTestUtil.h"

namespace {

struct EngineDeleter {
  void operator()(SlTextEngine* e) const { delete e; }
};
using Engine = std::unique_ptr<SlTextEngine, EngineDeleter>;

Engine makeEngine() {
  SlResult error = 9;
  Engine engine(SlTextEngine::create(&error));
  EXPECT_EQ(error, kSlOk);
  return engine;
}

TEST(TextEngine, CreateBuildsEveryPartAndBindsShaping) {
  Engine engine = makeEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(engine->fontManager, nullptr);
  EXPECT_NE(engine->glyphCache(), nullptr);
  EXPECT_NE(engine->raster(), nullptr);
  EXPECT_NE(engine->shaper(), nullptr);
  EXPECT_NE(engine->effects(), nullptr);
  EXPECT_NE(engine->textRenderer(), nullptr);
  EXPECT_NE(engine->outlineLibrary(), nullptr);
  EXPECT_EQ(engine->raster()->freetype(), engine->outlineLibrary());
  EXPECT_NE(engine->shapingBinder, nullptr);
  EXPECT_EQ(engine->raster()->penPath().pointCount(), 8);
  EXPECT_EQ(engine->glyphCache()->glyphs.bucketCount(), 3167);
  EXPECT_EQ(engine->glyphCache()->glyphs.capacity(), 0x38000);
  EXPECT_EQ(engine->glyphCache()->variantGlyphs.capacity(), 0x38000);
  EXPECT_EQ(engine->glyphCache()->instances.capacity(), 0x8000);
  EXPECT_EQ(engine->missingGlyphChar(), 0xffff);
  EXPECT_EQ(engine->ellipsisChar(), 0x2026);
  EXPECT_EQ(engine->maskChar(), 42);
  const SlTextSettings* s = engine->settings();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value[0] | s->value[1] | s->value[2] | s->value[3], 0);
}

TEST(TextEngine, ProvidersOpenEachFormatInOrder) {
  // The outline provider comes after sff4: a TrueType file is not sff4 and still opens.
  Engine engine = makeEngine();
  SlFontFile* file = addFontFile(engine.get(), kDejaVu);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(engine->fontManager->fontCount(), 1);
  EXPECT_EQ(engine->removeFont(file), kSlOk);
  EXPECT_EQ(engine->fontManager->fontCount(), 0);
}

TEST(TextEngine, SettingsStoreNoneAboveTheCodeSpace) {
  Engine engine = makeEngine();
  struct Case {
    int32_t (SlTextEngine::*set)(int32_t);
    int32_t initial;
  };
  const Case cases[] = {{&SlTextEngine::setMissingGlyphChar, 0xffff},
                        {&SlTextEngine::setEllipsisChar, 0x2026},
                        {&SlTextEngine::setMaskChar, 42}};
  for (const Case& c : cases) {
    SlTextEngine& e = *engine;
    EXPECT_EQ((e.*c.set)(0x25cf), c.initial);
    EXPECT_EQ((e.*c.set)(0x110000), 0x25cf);
    EXPECT_EQ((e.*c.set)(0x10ffff), 0xffff);
    EXPECT_EQ((e.*c.set)(-1), 0x10ffff);
    EXPECT_EQ((e.*c.set)(0x41), 0xffff);
  }
}

TEST(TextEngine, SetCacheSizeSplitsTheBudgetAndMovesTheCombinedLimit) {
  Engine engine = makeEngine();
  SlGlyphCache* cache = engine->glyphCache();
  EXPECT_EQ(cache->glyphLimit, 0x38000);
  struct Case {
    int32_t total, instances, glyphs, variants;
  };
  const Case cases[] = {{300, 20, 140, 140},
                        {301, 20, 140, 141},
                        {0x100000, 0x100000 / 15, (0x100000 - 0x100000 / 15) / 2,
                         0x100000 - 0x100000 / 15 - (0x100000 - 0x100000 / 15) / 2}};
  for (const Case& c : cases) {
    engine->setCacheSize(c.total);
    EXPECT_EQ(cache->instances.capacity(), c.instances) << c.total;
    EXPECT_EQ(cache->glyphs.capacity(), c.glyphs) << c.total;
    EXPECT_EQ(cache->variantGlyphs.capacity(), c.variants) << c.total;
    EXPECT_EQ(cache->glyphLimit, c.glyphs + c.variants) << c.total;
  }
}

TEST(TextEngine, ParameterModeAnswersTheFlippedValueOnAChange) {
  Engine engine = makeEngine();
  EXPECT_EQ(engine->setParameterMode(0), 0);
  EXPECT_EQ(engine->setParameterMode(1), 0);
  EXPECT_EQ(engine->parameterMode(), 1);
  EXPECT_EQ(engine->setParameterMode(1), 1);
  EXPECT_EQ(engine->setParameters(1, 2, 3, 4), kSlOk);
  EXPECT_EQ(engine->settings()->value[3], 4);
}

TEST(TextEngine, PluginProviderWithoutEntryFails) {
  Engine engine = makeEngine();
  SlUtf16String name;
  name.assignAscii("fontplugin");
  SlFontProvider* handle = nullptr;
  EXPECT_EQ(engine->addPluginProvider(name, &handle), kSlErrNotFound);
  EXPECT_EQ(handle, nullptr);
}

TEST(TextEngine, RenderPathChoosesTheRasteriserByFormat) {
  Engine engine = makeEngine();
  SlPointPath path;
  ASSERT_EQ(path.startContour(0, 0, 1), kSlOk);
  ASSERT_EQ(path.appendRawPoint(8 * 64, 0, 1), kSlOk);
  ASSERT_EQ(path.appendRawPoint(8 * 64, 8 * 64, 1), kSlOk);
  SlResult error = kSlOk;
  for (uint32_t format : {kSlFormatMask1, kSlFormatMask8}) {
    SlBitmap* mask = slCreateBitmap(&error, format, 8, 8, 0, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(engine->renderPath(path, mask, 0, nullptr), kSlOk) << format;
    slDestroyBitmap(mask);
  }
  SlBitmap* argb = slCreateBitmap(&error, 63, 8, 8, 0, nullptr);
  ASSERT_NE(argb, nullptr);
  EXPECT_EQ(engine->renderPath(path, argb, 0, nullptr), 0x5245000c);
  slDestroyBitmap(argb);
}

class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = makeEngine();
    ASSERT_NE(engine_, nullptr);
    latin_ = addFontFile(engine_.get(), kDejaVu);
    cjk_ = addFontFile(engine_.get(), kZenHei);
    font_ = std::make_unique<SlFont>(engine_.get(), familyRequest("DejaVu Sans", 16));
  }
  SlGlyphImage* glyph(int32_t code, int32_t level, SlResult* error) {
    return font_->getGlyph(error, code, level, 0, 0, true);
  }

  Engine engine_;
  SlFontFile* latin_ = nullptr;
  SlFontFile* cjk_ = nullptr;
  std::unique_ptr<SlFont> font_;
};

TEST_F(GlyphCacheTest, AHitIsTheSameImageAndMovesNothing) {
  SlResult error = 9;
  SlGlyphImage* a = glyph('A', 2, &error);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(error, kSlOk);
  EXPECT_EQ(engine_->glyphCount(), 1);
  EXPECT_TRUE(engine_->holdsGlyph(a));
  EXPECT_TRUE(engine_->holdsInstance(font_->cachedInstance()));
  EXPECT_EQ(glyph('A', 0, &error), a);
  EXPECT_EQ(engine_->glyphCount(), 1);
  EXPECT_EQ(a->code, 'A');
  // The image pins its instance: the instance survives eviction while the glyph is cached.
  EXPECT_EQ(engine_->glyphCache()->evictInstances(), 0);
  EXPECT_EQ(font_->cachedInstance()->pinCount(), 1);
}

TEST_F(GlyphCacheTest, GlyphMetricsMatchFreeTypeAdvances) {
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, kDejaVu, 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 16), 0);
  SlFontShaping shaping(font_.get());
  for (uint32_t c : {'A', 'W', 'i', 'g', '.'}) {
    ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_DEFAULT), 0);
    const int32_t expected = static_cast<int32_t>(face->glyph->advance.x);  // 26.6
    int32_t words[5];
    ASSERT_EQ(font_->glyphMetrics(static_cast<int32_t>(c), 2, words), kSlOk);
    EXPECT_NEAR(words[2] / 1024.0, expected, 1.0) << c;
    // By glyph reference through the shaping font: the same advance.
    const uint32_t index = shaping.glyphIndex(c);
    ASSERT_EQ(index, FT_Get_Char_Index(face, c));
    int32_t advance = 0;
    const uint32_t tag = 0x80000000u | ((font_->face()->id() & 0x7fff) << 16);
    ASSERT_EQ(shaping.glyphAdvance(tag | index, &advance), kSlOk) << c;
    EXPECT_EQ(advance, words[2]) << c;
  }
  int32_t words[5] = {1, 1, 1, 1, 1};
  SlFont orphan(nullptr);
  EXPECT_EQ(orphan.glyphMetrics('A', 2, words), 0x5245000a);
  EXPECT_EQ(words[0] | words[1] | words[2] | words[3] | words[4], 0);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST_F(GlyphCacheTest, CjkInALatinFontFallsBackAndLevelZeroThenRefuses) {
  SlResult error = 9;
  SlGlyphImage* han = glyph(0x4e2d, 2, &error);
  ASSERT_NE(han, nullptr) << error;
  EXPECT_NE(han->flags & kSlGlyphFromFallback, 0);
  EXPECT_EQ(han->face->description().family.view().compareUtf8("WenQuanYi Zen Hei", true), 0);
  EXPECT_NE(han->face, font_->face());
  // Cached from a fallback face: level 0 excludes it.
  EXPECT_EQ(glyph(0x4e2d, 0, &error), nullptr);
  EXPECT_EQ(error, 3);
  // Level 1 allows fallback faces, so the cached glyph is returned.
  EXPECT_EQ(glyph(0x4e2d, 1, &error), han);
  // A character no face has: the box at level 2 only.
  EXPECT_EQ(glyph(0xe000, 1, &error), nullptr);
  EXPECT_EQ(error, 3);
  SlGlyphImage* box = glyph(0xe000, 2, &error);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box->flags & kSlGlyphMissingBox, 0);
  EXPECT_EQ(glyph(0xe000, 1, &error), nullptr);
  EXPECT_EQ(error, 3);
}

TEST_F(GlyphCacheTest, BusyPassesKeepTheCacheAndEveryPurgeWaits) {
  SlResult error;
  SlGlyphImage* a = glyph('A', 2, &error);
  ASSERT_NE(a, nullptr);
  {
    SlBusyScope pass(engine_->glyphCache());
    EXPECT_EQ(engine_->purgeGlyphCache(), 37);
    EXPECT_EQ(engine_->purgeParameterGlyphs(), 37);
    EXPECT_EQ(engine_->purgeCaches(), kSlOk);
    SlFontFile* again = addFontFile(engine_.get(), kDejaVu);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(engine_->glyphCount(), 1);
    EXPECT_TRUE(engine_->holdsGlyph(a));
  }
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
  const uint32_t generation = engine_->glyphCache()->generation;
  EXPECT_EQ(engine_->purgeGlyphCache(), kSlOk);
  EXPECT_EQ(engine_->glyphCount(), 0);
  EXPECT_EQ(engine_->glyphCache()->instances.count(), 0);
  EXPECT_NE(engine_->glyphCache()->generation, generation);
  // The font notices the new generation and makes a new instance.
  EXPECT_NE(glyph('A', 2, &error), nullptr);
  EXPECT_EQ(engine_->glyphCache()->instances.count(), 1);
}

TEST_F(GlyphCacheTest, EvictionKeepsFortyEightGlyphsEvenOverBudget) {
  engine_->setCacheSize(1500);
  SlResult error;
  for (int32_t c = 0x21; c < 0x21 + 120; ++c) ASSERT_NE(glyph(c, 2, &error), nullptr) << c;
  EXPECT_EQ(engine_->glyphCount(), 48);
  EXPECT_GT(engine_->glyphCache()->glyphs.bytesInUse(), engine_->glyphCache()->glyphLimit);
  // The most recent glyphs stay.
  EXPECT_NE(engine_->glyphCache()->find(&engine_->glyphCache()->glyphs,
                                        {0x21 + 119, font_->cachedInstance()->id(), 0}),
            nullptr);
}

TEST_F(GlyphCacheTest, TheCombinedLimitFollowsSetCacheSize) {
  // Above the default limit: the maps may now hold more than 0x38000 bytes together.
  engine_->setCacheSize(0x100000);
  SlFont big(engine_.get(), familyRequest("DejaVu Sans", 180));
  SlResult error;
  for (int32_t c = 0x41; c < 0x41 + 52; ++c)
    ASSERT_NE(big.getGlyph(&error, c, 2, 0, 0, true), nullptr);
  SlGlyphCache* cache = engine_->glyphCache();
  const int32_t bytes = cache->glyphs.bytesInUse() + cache->variantGlyphs.bytesInUse();
  EXPECT_LE(bytes, cache->glyphLimit);
  EXPECT_GT(bytes, 0x38000);  // more than the limit before any setCacheSize
  EXPECT_EQ(engine_->glyphCount(), 52);
  int32_t freed = engine_->shrinkGlyphCache(1);
  EXPECT_GT(freed, 0);
  EXPECT_EQ(engine_->glyphCount(), 51);
}

TEST_F(GlyphCacheTest, VariantsGoToTheVariantMap) {
  SlResult error;
  SlGlyphImage* plain = font_->getGlyph(&error, 'B', 2, 0, 0, true);
  SlGlyphImage* shifted = font_->getGlyph(&error, 'B', 2, 0, 32, true);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(shifted, nullptr);
  EXPECT_NE(plain, shifted);
  EXPECT_EQ(shifted->variant, 32u);
  EXPECT_EQ(engine_->glyphCache()->glyphs.count(), 1);
  EXPECT_EQ(engine_->glyphCache()->variantGlyphs.count(), 1);
  EXPECT_EQ(font_->getGlyph(&error, 'B', 2, 0, 32, true), shifted);
}

TEST_F(GlyphCacheTest, GlyphByReferenceToAMissingFaceIsRefused) {
  SlResult error;
  EXPECT_EQ(glyph(static_cast<int32_t>(0x80000000u | (0x7ff0u << 16) | 36), 2, &error), nullptr);
  EXPECT_EQ(error, 3);
}

// Counts the calls and what it was asked for.
class CountingHandler : public SlGlyphEffectHandler {
 public:
  CountingHandler(int32_t* calls, uint32_t takes, SlResult answer)
      : calls_(calls), takes_(takes), answer_(answer) {}
  SlResult apply(SlTextEngine*, SlFixed, SlGlyphImage*, uint32_t wanted, uint32_t* applied,
                 const SlEffectColours*) override {
    ++*calls_;
    *applied = wanted & takes_;
    return answer_;
  }

 private:
  int32_t* calls_;
  uint32_t takes_;
  SlResult answer_;
};

TEST_F(GlyphCacheTest, SpacesNeverReachTheEffectHandlers) {
  int32_t calls = 0;
  ASSERT_EQ(engine_->effects()->add(new CountingHandler(&calls, ~0u, kSlOk)), kSlOk);
  // A code the standard handler (the first entry) has no effect for reaches the next handler.
  font_->setStyleBits(0x3f00);
  SlResult error;
  for (int32_t space : {0x20, 0xa0, 0x3000, 0x2009, 0x202f})
    ASSERT_NE(glyph(space, 2, &error), nullptr) << space;
  EXPECT_EQ(calls, 0);
  ASSERT_NE(glyph('A', 2, &error), nullptr);
  EXPECT_EQ(calls, 1);
  // A plain font asks for nothing.
  font_->setStyleBits(0);
  ASSERT_NE(glyph('C', 2, &error), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(GlyphCacheTest, AFailingEffectLeavesNoGlyph) {
  int32_t calls = 0;
  ASSERT_EQ(engine_->effects()->add(new CountingHandler(&calls, 0, 4)), kSlOk);
  font_->setStyleBits(0x3f00);
  SlResult error = kSlOk;
  EXPECT_EQ(glyph('A', 2, &error), nullptr);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(engine_->glyphCount(), 0);
}

// The metrics words of a glyph, which tell sizes apart.
std::vector<int32_t> shapeOf(const SlGlyphImage* g) {
  return {g->metrics.left, g->metrics.top, g->metrics.advance, g->metrics.width, g->metrics.height};
}

// Two fonts on one face at different sizes, asked in turn: the face applies each font's request
// whenever the id it is given changes, and only then. Between purges the instances are made
// again under new ids while the fonts keep theirs, so over the rounds an instance id meets each
// font id; a face that held both kinds in one slot took a font's request for one it had applied
// already and drew it at the other font's size.
TEST_F(GlyphCacheTest, AFaceSwitchedBetweenFontsRendersEachFontsGlyphs) {
  const int32_t chars[] = {'a', 'W', '8'};
  const int32_t sizes[] = {22, 13};
  std::vector<int32_t> expected[2][3];
  for (int f = 0; f < 2; ++f) {
    Engine fresh = makeEngine();
    ASSERT_NE(addFontFile(fresh.get(), kDejaVu), nullptr);
    SlFont font(fresh.get(), familyRequest("DejaVu Sans", sizes[f]));
    for (int c = 0; c < 3; ++c) {
      SlResult error = -1;
      SlGlyphImage* g = font.getGlyph(&error, chars[c], 2, 0, 0, true);
      ASSERT_NE(g, nullptr);
      expected[f][c] = shapeOf(g);
    }
  }
  SlFont a(engine_.get(), familyRequest("DejaVu Sans", sizes[0]));
  SlFont b(engine_.get(), familyRequest("DejaVu Sans", sizes[1]));
  SlFont* fonts[2] = {&a, &b};
  SlFont other(engine_.get(), familyRequest("DejaVu Sans", 17));
  SlResult error = -1;
  for (int round = 0; round < 48; ++round) {
    ASSERT_EQ(engine_->purgeGlyphCache(), kSlOk);
    // Every other round one more instance, so that the instance ids take both parities.
    if (round % 2 == 1) {
      ASSERT_NE(other.getGlyph(&error, 'q', 2, 0, 0, true), nullptr);
    }
    ASSERT_NE(a.getGlyph(&error, 'x', 2, 0, 0, true), nullptr);
    ASSERT_NE(b.getGlyph(&error, 'y', 2, 0, 0, true), nullptr);
    for (int c = 0; c < 3; ++c) {
      for (int f = 0; f < 2; ++f) {
        SlGlyphImage* g = fonts[f]->getGlyph(&error, chars[c], 2, 0, 0, true);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(shapeOf(g), expected[f][c])
            << "round " << round << " font " << f << " char " << chars[c];
        EXPECT_EQ(g->face->instanceId(), fonts[f]->id());
      }
    }
  }
  // The same id is skipped, whatever the request: the id names what was applied.
  SlFontFace* face = a.face();
  ASSERT_EQ(face, b.face());
  ASSERT_NE(a.getGlyph(&error, 'z', 2, 0, 0, true), nullptr);
  const SlFixed size = face->pixelSizeY();
  EXPECT_EQ(face->setInstance(engine_.get(), b.description(), a.id()), kSlOk);
  EXPECT_EQ(face->pixelSizeY(), size);
  EXPECT_EQ(face->setInstance(engine_.get(), b.description(), b.id()), kSlOk);
  EXPECT_EQ(face->pixelSizeY(), sizes[1] << 16);
  EXPECT_EQ(face->instanceId(), b.id());
}

// CJK text in two Latin fonts of different sizes, asked in turn, falls back to the same face for
// both: each font's fallback glyphs come at its own size, not at the first font's.
TEST_F(GlyphCacheTest, FallbackGlyphsComeAtEachFontsOwnSize) {
  const int32_t chars[] = {0x4e2d, 0x6587};
  const int32_t sizes[] = {22, 13};
  std::vector<int32_t> expected[2][2];
  for (int f = 0; f < 2; ++f) {
    Engine fresh = makeEngine();
    ASSERT_NE(addFontFile(fresh.get(), kDejaVu), nullptr);
    ASSERT_NE(addFontFile(fresh.get(), kZenHei), nullptr);
    SlFont font(fresh.get(), familyRequest("DejaVu Sans", sizes[f]));
    for (int c = 0; c < 2; ++c) {
      SlResult error = -1;
      SlGlyphImage* g = font.getGlyph(&error, chars[c], 2, 0, 0, true);
      ASSERT_NE(g, nullptr);
      expected[f][c] = shapeOf(g);
    }
  }
  ASSERT_NE(expected[0][0], expected[1][0]);
  SlFont a(engine_.get(), familyRequest("DejaVu Sans", sizes[0]));
  SlFont b(engine_.get(), familyRequest("DejaVu Sans", sizes[1]));
  SlFont* fonts[2] = {&a, &b};
  for (int c = 0; c < 2; ++c) {
    for (int f = 0; f < 2; ++f) {
      SlResult error = -1;
      SlGlyphImage* g = fonts[f]->getGlyph(&error, chars[c], 2, 0, 0, true);
      ASSERT_NE(g, nullptr);
      EXPECT_NE(g->flags & kSlGlyphFromFallback, 0);
      EXPECT_EQ(shapeOf(g), expected[f][c]) << "font " << f << " char " << chars[c];
    }
  }
}

TEST(GlyphEffects, ApplyAsksEachHandlerForWhatIsStillWanted) {
  struct Case {
    uint32_t wanted;
    uint32_t firstTakes, secondTakes;
    SlResult firstAnswer;
    int32_t firstCalls, secondCalls;
    uint32_t applied;
    SlResult result;
  };
  const Case cases[] = {
      {0, ~0u, ~0u, kSlOk, 0, 0, 0, kSlOk},            // nothing wanted: nobody asked
      {0x180, 0x100, ~0u, kSlOk, 1, 1, 0x180, kSlOk},  // the second takes the rest
      {0x180, ~0u, ~0u, kSlOk, 1, 0, 0x180, kSlOk},    // nothing left for the second
      {0x180, 0x80, ~0u, 4, 1, 0, 0x80, 4},            // an error stops the walk
  };
  for (const Case& c : cases) {
    int32_t first = 0, second = 0;
    SlGlyphEffects effects;
    ASSERT_EQ(effects.add(new CountingHandler(&first, c.firstTakes, c.firstAnswer)), kSlOk);
    ASSERT_EQ(effects.add(new CountingHandler(&second, c.secondTakes, kSlOk)), kSlOk);
    uint32_t applied = 0xdead;
    EXPECT_EQ(effects.apply(nullptr, 16 << 16, nullptr, c.wanted, &applied), c.result);
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(first, c.firstCalls);
    EXPECT_EQ(second, c.secondCalls);
  }
  SlGlyphEffects effects;
  EXPECT_EQ(effects.add(nullptr), kSlErrNoMemory);
  EXPECT_EQ(effects.count(), 0);
}

// Engines that live in a budget: every lookup succeeds by evicting, and nothing leaks.
TEST(BudgetEngine, FiveThousandDistinctCjkGlyphsStayWithinTheBudget) {
  constexpr int32_t kBudget = 3 << 20;
  SlAllocator* outer = slCurrentAllocator();
  const int32_t outerBytes = slContext()->bytesInUse();
  {
    SlResult error = 9;
    Engine engine(SlTextEngine::createWithBudget(&error, kBudget));
    ASSERT_NE(engine, nullptr) << error;
    SlEngineBudget* budget = engine->budget();
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(slCurrentAllocator(), budget);
    EXPECT_EQ(budget->below(), outer);
    engine->setCacheSize(0x20000);
    ASSERT_NE(addFontFile(engine.get(), kDejaVu), nullptr);
    ASSERT_NE(addFontFile(engine.get(), kZenHei), nullptr);
    SlFont font(engine.get(), familyRequest("DejaVu Sans", 16));
    int32_t failures = 0, fallbacks = 0;
    for (int32_t i = 0; i < 5000; ++i) {
      SlGlyphImage* g = font.getGlyph(&error, 0x4e00 + i, 2, 0, 0, true);
      if (g == nullptr) {
        ++failures;
        continue;
      }
      if (g->flags & kSlGlyphFromFallback) ++fallbacks;
      SlGlyphCache* cache = engine->glyphCache();
      ASSERT_LE(cache->glyphs.bytesInUse() + cache->variantGlyphs.bytesInUse(), cache->glyphLimit)
          << i;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fallbacks, 5000);
    EXPECT_LE(budget->peak(), kBudget);
    EXPECT_GT(budget->bytesInUse(), 0);
  }
  EXPECT_EQ(slCurrentAllocator(), outer);
  EXPECT_EQ(slContext()->bytesInUse(), outerBytes);
}

TEST(BudgetEngine, EnginesDestroyedOutOfOrderUnlinkTheirBudgets) {
  SlAllocator* outer = slCurrentAllocator();
  SlResult error = 9;
  SlTextEngine* first = SlTextEngine::createWithBudget(&error, 1 << 20);
  ASSERT_NE(first, nullptr) << error;
  SlTextEngine* second = SlTextEngine::createWithBudget(&error, 1 << 20);
  ASSERT_NE(second, nullptr) << error;
  SlEngineBudget* top = second->budget();
  EXPECT_EQ(top->below(), first->budget());
  // The first goes while the second's budget is current: the second now rests on the outer
  // allocator and stays current.
  delete first;
  EXPECT_EQ(slCurrentAllocator(), top);
  EXPECT_EQ(top->below(), outer);
  {
    SlFont font(second, familyRequest("DejaVu Sans", 16));
    ASSERT_NE(addFontFile(second, kDejaVu), nullptr);
    EXPECT_NE(font.getGlyph(&error, 'A', 2, 0, 0, true), nullptr);
  }
  delete second;
  EXPECT_EQ(slCurrentAllocator(), outer);
  // In order of making, the other way round.
  first = SlTextEngine::createWithBudget(&error, 1 << 20);
  second = SlTextEngine::createWithBudget(&error, 1 << 20);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  delete second;
  EXPECT_EQ(slCurrentAllocator(), first->budget());
  delete first;
  EXPECT_EQ(slCurrentAllocator(), outer);
}

}  // namespace

namespace {

// The heap, failing the n-th allocation after it is armed (once).
class OneFailure : public SlAllocator {
 public:
  explicit OneFailure(SlAllocator* heap) : heap_(heap) {}
  void arm(int32_t n) { countdown_ = n; }
  bool fired() const { return countdown_ == 0; }
  void* allocate(size_t size) override {
    if (countdown_ > 0 && --countdown_ == 0) return nullptr;
    return heap_->allocate(size);
  }
  void free(void* block) override { heap_->free(block); }

 private:
  SlAllocator* heap_;
  int32_t countdown_ = -1;
};

TEST_F(GlyphCacheTest, OutOfMemoryIsRetriedOnceAfterAPurge) {
  // Blocks remember the allocator that made them: it outlives the engine that frees them.
  static OneFailure failing(slContext());
  SlAllocator* previous = slSetAllocator(&failing);
  SlResult error;
  ASSERT_NE(glyph('a', 2, &error), nullptr);
  int32_t retried = 0;
  for (int32_t n = 1; n < 40; ++n) {
    failing.arm(n);
    const uint32_t generation = engine_->glyphCache()->generation;
    SlGlyphImage* g = glyph('b' + n % 20, 2, &error);
    if (!failing.fired()) break;  // the lookup needed fewer allocations
    // A memory failure is absorbed by one purge-and-retry and never reported. (Failures that
    // FreeType meets while reading through the stream come back as other errors, which end the
    // lookup as the face reported them.)
    EXPECT_NE(error, kSlErrNoMemory) << n;
    if (g == nullptr) continue;
    if (engine_->glyphCache()->generation != generation) ++retried;
    EXPECT_TRUE(engine_->holdsGlyph(g)) << n;
  }
  EXPECT_GT(retried, 0);
  slSetAllocator(previous);
}

TEST_F(GlyphCacheTest, OutOfMemoryInABusyPassEvictsOnlyWhatThePassDoesNotHold) {
  // Blocks remember the allocator that made them: it outlives the engine that frees them.
  static OneFailure failing(slContext());
  SlResult error;
  // Another font's glyphs, more than the 48 that eviction keeps: a pass may evict them.
  SlFont other(engine_.get(), familyRequest("DejaVu Sans", 30));
  int32_t evicted = 0;
  for (int32_t n = 1; n < 40; ++n) {
    for (int32_t c = 0x21; c < 0x7f; ++c)
      ASSERT_NE(other.getGlyph(&error, c, 2, 0, 0, true), nullptr);
    SlAllocator* previous = slSetAllocator(&failing);
    SlBusyScope pass(engine_->glyphCache());
    const int32_t before = engine_->glyphCount();
    failing.arm(n);
    SlGlyphImage* g = glyph(0x100 + n, 2, &error);
    const bool fired = failing.fired();
    failing.arm(-1);
    slSetAllocator(previous);
    if (!fired) break;
    EXPECT_NE(error, kSlErrNoMemory) << n;
    if (g != nullptr && engine_->glyphCount() < before + 1) ++evicted;
    EXPECT_EQ(engine_->glyphCache()->busy, 1);
  }
  EXPECT_GT(evicted, 0);
  // With nothing that may go the failure is reported, and the pass still ends.
  engine_->purgeGlyphCache();
  SlAllocator* previous = slSetAllocator(&failing);
  for (int32_t n = 1; n < 40; ++n) {
    SlBusyScope pass(engine_->glyphCache());
    failing.arm(n);
    SlGlyphImage* g = glyph(0x200 + n, 2, &error);
    const bool fired = failing.fired();
    failing.arm(-1);
    if (!fired) break;
    if (g == nullptr && error == kSlErrNoMemory) {
      SUCCEED();
      break;
    }
  }
  slSetAllocator(previous);
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
}

}  // namespace
