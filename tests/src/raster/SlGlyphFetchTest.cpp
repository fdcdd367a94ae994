// The glyph fetch of a face over faces installed in a font manager: the ring, the synthesised
// spaces and their advances, fallback by script and style class, CJK punctuation as the CJK
// script, the last fallback face, and the missing-glyph box.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "src/fonts/SlFontManager.h"
#include "src/raster/SlGlyphFetch.h"

namespace {

// Installs small synthetic faces in a real font manager and checks which of them answers a glyph
// request. A spec is queued by the fixture, popped by the provider while the manager opens a
// one-byte source, and turned into a face whose coverage is just the listed ranges. Tests then ask
// for characters directly or with fallback and read the glyph's face, flags and metrics, plus the
// face's render count, to see who was asked and who answered. The fallback table lives in the
// fixture, so entries made by one fetch are there for the next one in the same test.
struct FaceSpec {
  std::string family;
  uint32_t style;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  uint32_t flags;
};

// Faces that render a rectangle glyph for each character they cover; renders are counted.
class TestFace : public SlFontFace {
 public:
  TestFace(SlTextEngine* engine, const FaceSpec& spec) : SlFontFace(engine), spec_(spec) {
    description_.family.assignAscii(spec.family.c_str());
    description_.style = spec.style;
    flags_ = spec.flags;
  }
  SlResult prepareInstance(SlTextEngine*) override {
    // The 16.16 size is rounded to whole pixels by adding one half first, so 24.5 becomes 25.
    const int32_t px = (pixelSizeY() + 0x8000) >> 16;
    metrics_[kSlMetricPixelSize] = px;
    // Integer division truncates: at 24 pixels the ascent is 19, the descent 4 and the space
    // advance 6. The space tests build their expected numbers on that 6.
    metrics_[kSlMetricAscent] = px * 4 / 5;
    metrics_[kSlMetricDescent] = px / 5;
    metrics_[kSlMetricSpaceAdvance] = px / 4;
    setLeading(0, 0, false);
    return kSlOk;
  }
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine*, int32_t c, uint32_t) override {
    // Counted before the coverage check, so a refused request also counts; tests can therefore
    // prove that a face was not asked at all.
    ++renders;
    if (!hasGlyph(c)) {
      *error = kSlErrNotFound;
      return nullptr;
    }
    const int32_t px = metrics_[kSlMetricPixelSize];
    // The metrics run left, top, advance, width, height. At 24 pixels the box starts 24 above the
    // baseline, advances 24 pixels in 16.16 and is 12 wide and 24 high.
    SlGlyphImage* g = new SlRectGlyph(error, this, {0, -px, px << 16, px / 2, px}, nullptr, 0);
    g->code = c;
    return g;
  }
  // Both ends of a range belong to it; a face without ranges covers nothing.
  int32_t hasGlyph(int32_t c) override {
    for (const auto& r : spec_.ranges)
      if (c >= r.first && c <= r.second) return 1;
    return 0;
  }
  void purge() override {}
  int32_t renders = 0;

 private:
  FaceSpec spec_;
};

// Carries specs from add() to TestProvider::openFont, which is handed only a stream and could not
// learn otherwise which face to build. First in, first out, one entry per opened font.
std::deque<FaceSpec> gPending;

class TestProvider : public SlFontProvider {
 public:
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream*) override {
    // With nothing queued the data is declined as a foreign format instead of yielding a face.
    if (gPending.empty()) {
      *error = kSlErrNotThisFormat;
      return nullptr;
    }
    auto* file = new SlFontFile();
    file->addFace(new TestFace(engine, gPending.front()));
    // Popped only after the face has been built, because the constructor receives a reference to
    // the queue's front and copies it into spec_.
    gPending.pop_front();
    *error = kSlOk;
    return file;
  }
};

class GlyphFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult rc;
    manager_ = SlFontManager::create(&rc);
    ASSERT_NE(manager_, nullptr);
    engine_.fontManager = manager_;
    ASSERT_EQ(manager_->addProvider(new TestProvider(), nullptr), kSlOk);
  }
  void TearDown() override { delete manager_; }

  // Queues the spec, then has the manager open a dummy source so that TestProvider consumes it.
  // The single byte is never parsed.
  TestFace* add(const FaceSpec& spec) {
    gPending.push_back(spec);
    static const uint8_t data[] = {0};
    SlFontSource source{};
    source.kind = kSlSourceMemory;
    source.data = data;
    source.size = 1;
    source.copy = 1;
    SlFontFile* font = nullptr;
    EXPECT_EQ(manager_->addFont(&engine_, &source, &font, nullptr, false, 0, 0, 0), kSlOk);
    // The cast holds because TestProvider puts one TestFace into each file, at index 0.
    return static_cast<TestFace*>(font->face(0));
  }
  SlFontDescription request(const char* family, int32_t size, uint32_t style = 0) {
    SlFontDescription d;
    d.family.assignAscii(family);
    d.style = style;
    d.instance.size = size;
    return d;
  }
  using Glyph = std::unique_ptr<SlGlyphImage>;
  // Passes the shared fallback_ to every call, so lookups build on earlier ones. The caller owns
  // the returned glyph, which is null on failure.
  Glyph fetch(SlFontFace* face, const SlFontDescription& r, int32_t c, uint32_t fallbackFlags,
              SlResult* error) {
    // One instance id per size, as the engine gives them.
    return Glyph(slFaceGetGlyphWithFallback(error, &engine_, face, &fallback_, r,
                                            1000 + static_cast<uint32_t>(r.instance.size), c, 0,
                                            fallbackFlags));
  }

  SlTextEngine engine_;
  SlFontManager* manager_ = nullptr;
  // GoogleTest builds a new fixture for each test, so the table starts out fresh there.
  SlFaceFallback fallback_;
};

TEST_F(GlyphFetch, SynthesisedSpaces) {
  // Covers A to Z only, so none of the spaces below can come from the face's own glyphs.
  TestFace* face = add({"Latin", 0, {{0x41, 0x5a}}, 0});
  TestFace* fixed = add({"Mono", kSlStyleFixedPitch, {{0x41, 0x5a}}, 0});
  const SlFontDescription r = request("Latin", 24);
  const SlFontDescription m = request("Mono", 24);
  // Advances are 16.16. For the proportional face they are shares of the 24-pixel em: U+2004 is a
  // third, 8, U+2006 a sixth, 4, and U+2002 a half, 12. The fixed-pitch face gives its 6-pixel
  // space in every case, even for the zero-width U+200B.
  struct Case {
    int32_t c;
    SlFixed advance;
    SlFixed fixedAdvance;
  };
  // Space advance 24 / 4 = 6 pixels; em 24 pixels.
  const Case cases[] = {
      {0x20, 6 << 16, 6 << 16},    {0xa0, 6 << 16, 6 << 16},    {0x3000, 24 << 16, 6 << 16},
      {0x2001, 24 << 16, 6 << 16}, {0x2003, 24 << 16, 6 << 16}, {0x2004, 8 << 16, 6 << 16},
      {0x2005, 6 << 16, 6 << 16},  {0x2006, 4 << 16, 6 << 16},  {0x2009, 4 << 16, 6 << 16},
      {0x2002, 12 << 16, 6 << 16}, {0x1680, 12 << 16, 6 << 16}, {0x200b, 0, 6 << 16},
      {0x202f, 12 << 16, 6 << 16}, {0x2028, 0, 6 << 16}};
  for (const Case& k : cases) {
    SlResult error = -1;
    Glyph g(slFaceGetGlyph(&error, &engine_, face, r, 1, k.c, 0));
    ASSERT_NE(g, nullptr) << std::hex << k.c;
    EXPECT_EQ(g->metrics.advance, k.advance) << std::hex << k.c;
    EXPECT_EQ(g->metrics.width, 0);
    Glyph f(slFaceGetGlyph(&error, &engine_, fixed, m, 2, k.c, 0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->metrics.advance, k.fixedAdvance) << std::hex << k.c;
  }
  // Other characters the face lacks are not synthesised.
  SlResult error = -1;
  EXPECT_EQ(Glyph(slFaceGetGlyph(&error, &engine_, face, r, 1, 0x2030, 0)), nullptr);
  EXPECT_EQ(error, kSlErrNotFound);
  // With flag 2 the face is not asked for U+0020 at all.
  TestFace* always = add({"Always", 0, {{0x20, 0x5a}}, kSlFaceSynthesiseSpace});
  // This face does cover U+0020, so an unchanged count can only come from the flag, not from
  // missing coverage.
  const int32_t before = always->renders;
  Glyph s(slFaceGetGlyph(&error, &engine_, always, request("Always", 24), 3, 0x20, 0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(always->renders, before);
  Glyph a(slFaceGetGlyph(&error, &engine_, always, request("Always", 24), 3, 0x21, 0));
  // U+0021 is rendered normally, which shows that the flag affects the space and does not silence
  // the face.
  EXPECT_EQ(always->renders, before + 1);
}

TEST_F(GlyphFetch, RingOrder) {
  // Two faces of one family and style form a ring: the first is asked first, the other only
  // for what it has.
  TestFace* a = add({"Ring", 0, {{0x41, 0x4d}}, 0});
  // Covers everything the first face has and more. U+0042 is in both, so its answer reveals the
  // order, while U+0058 is only here.
  TestFace* b = add({"Ring", 0, {{0x41, 0x5a}}, 0});
  ASSERT_EQ(a->ringNext(), b);
  SlResult error = -1;
  Glyph g(slFaceGetGlyph(&error, &engine_, a, request("Ring", 16), 1, 0x42, 0));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->face, a);
  Glyph h(slFaceGetGlyph(&error, &engine_, a, request("Ring", 16), 1, 0x58, 0));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->face, b);
  // Refusals count too, so 1 means this face was not even tried for U+0042. The check stands
  // before the U+03B1 request, which may ask it again.
  EXPECT_EQ(b->renders, 1);
  Glyph none(slFaceGetGlyph(&error, &engine_, a, request("Ring", 16), 1, 0x3b1, 0));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(error, kSlErrNotFound);
}

TEST_F(GlyphFetch, FallbackByScriptAndStyleClass) {
  // The three coverages are disjoint, so the face of a glyph tells unambiguously who answered.
  TestFace* latin = add({"Latin", 0, {{0x20, 0x7e}}, 0});
  TestFace* greek = add({"Greek", 0, {{0x370, 0x3ff}}, 0});
  TestFace* cjk = add({"Cjk", 0, {{0x3000, 0x303f}, {0x4e00, 0x9fff}, {0xff01, 0xff60}}, 0});
  const SlFontDescription r = request("Latin", 20);
  SlResult error = -1;
  // Level 0 (no fallback) fails; with fallback faces the Greek face answers.
  EXPECT_EQ(fetch(latin, r, 0x3b1, 0, &error), nullptr);
  EXPECT_EQ(error, kSlErrNotFound);
  Glyph g = fetch(latin, r, 0x3b1, kSlFallbackFaces, &error);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->face, greek);
  EXPECT_EQ(g->flags & kSlGlyphFromFallback, kSlGlyphFromFallback);
  // Asserted rather than expected, because the next line reads entry 0.
  ASSERT_EQ(fallback_.table.count(), 1);
  EXPECT_EQ(fallback_.table[0].face, greek);
  // The table answers the script again without selecting.
  Glyph again = fetch(latin, r, 0x3b2, kSlFallbackFaces, &error);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->face, greek);
  EXPECT_EQ(fallback_.table.count(), 1);
  // CJK punctuation looks faces up by the CJK bit.
  EXPECT_EQ(slFallbackScripts(0x3001), kSlCoverageCjk);
  EXPECT_EQ(slFallbackScripts(0xff0c), kSlCoverageCjk);
  // U+FFE5 lies outside the Cjk face's ranges, so only its script bits are checked, not a fetch.
  EXPECT_EQ(slFallbackScripts(0xffe5), kSlCoverageCjk);
  Glyph comma = fetch(latin, r, 0x3001, kSlFallbackFaces, &error);
  ASSERT_NE(comma, nullptr);
  EXPECT_EQ(comma->face, cjk);
  // Another style class makes its own table entry.
  const SlFontDescription bold = request("Latin", 20, 0x400);
  Glyph styled = fetch(latin, bold, 0x3b3, kSlFallbackFaces, &error);
  ASSERT_NE(styled, nullptr);
  bool classed = false;
  // Scans the whole table, since the CJK lookup may have added entries and the position of the new
  // one is not part of the contract.
  for (int32_t i = 0; i < fallback_.table.count(); ++i)
    classed |= fallback_.table[i].face == greek && (fallback_.table[i].styleClass & 0x400) != 0;
  EXPECT_TRUE(classed);
}

TEST_F(GlyphFetch, MissingGlyphBox) {
  // The only installed face lacks U+10400, so fallback has nothing to find and the box is the last
  // resort.
  TestFace* latin = add({"Latin", 0, {{0x20, 0x7e}}, 0});
  struct Case {
    int32_t size;
    int32_t g;
    int32_t width;
  };
  // The box height and advance are half the size, rounded down but at least 1: 31 gives 15 and
  // size 1 still gives 1. The inked width is slightly less at larger sizes, 14 of 15 and 18 of 20.
  const Case cases[] = {{1, 1, 1}, {2, 1, 1}, {31, 15, 14}, {40, 20, 18}};
  for (const Case& k : cases) {
    SlResult error = -1;
    Glyph box = fetch(latin, request("Latin", k.size), 0x10400,
                      kSlFallbackFaces | kSlFallbackMissingBox, &error);
    ASSERT_NE(box, nullptr) << k.size;
    EXPECT_EQ(box->flags & kSlGlyphMissingBox, kSlGlyphMissingBox);
    // With top at -g and a height of g, the box stands exactly on the baseline.
    EXPECT_EQ(box->metrics.top, -k.g) << k.size;
    EXPECT_EQ(box->metrics.advance, k.g << 16);
    EXPECT_EQ(box->metrics.width, k.width);
    EXPECT_EQ(box->metrics.height, k.g);
  }
  // Without the box flag: error 3.
  SlResult error = -1;
  EXPECT_EQ(fetch(latin, request("Latin", 12), 0x10400, kSlFallbackFaces, &error), nullptr);
  EXPECT_EQ(error, kSlErrNotFound);
}

}  // namespace
