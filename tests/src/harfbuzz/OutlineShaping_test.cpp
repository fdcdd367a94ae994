// The outline face's shaping slots: an engine with the HarfBuzz binder gives faces that cover
// a shaped script a binding, and their shapers cut the same clusters as the harness's font.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/fonts/SlStream.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/harfbuzz/SlHbFont.h"
#include "src/harfbuzz/SlHbShaper.h"
#include "tools/sltext/FtShapingFont.h"

namespace {

const char* kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Holds a font file open with the provider and the stream it depends on.
struct Opened {
  Opened(SlTextEngine* engine, const char* path) {
    SlResult e;
    provider = SlOutlineFontProvider::create(&e);
    stream = slCreateFileStream(&e, path, 5000, true, nullptr);
    file = provider->openFont(&e, engine, stream);
    EXPECT_NE(file, nullptr) << path << " " << e;
  }
  ~Opened() {
    // The file was opened by the provider on the stream, so it is deleted before both.
    delete file;
    delete stream;
    delete provider;
  }
  // The cast relies on the file coming from the outline provider.
  SlOutlineFace* face() const { return static_cast<SlOutlineFace*>(file->face(0)); }
  SlOutlineFontProvider* provider = nullptr;
  SlStream* stream = nullptr;
  SlFontFile* file = nullptr;
};

TEST(OutlineShaping, FacesOfShapedScriptsGetABindingThroughTheEnginesBinder) {
  SlTextEngine engine;
  engine.shapingBinder = slHbBindFace;
  {
    Opened o(&engine, kDevanagari);
    ASSERT_NE(o.face()->shaping(), nullptr);
    EXPECT_NE(o.face()->canShape(), 0);
    // The top bit marks a glyph, the face id sits from bit 16 up, and the low 16 bits stay free
    // for the glyph index. Id 3 would give 0x80030000.
    EXPECT_EQ(static_cast<SlHbFont*>(o.face()->shaping())->glyphTag(),
              0x80000000u | (o.face()->id() << 16));
  }
  {
    // Latin, Greek, Cyrillic, Hebrew and Arabic, but none of the scripts shaped here.
    Opened o(&engine, kDejaVu);
    EXPECT_EQ(o.face()->shaping(), nullptr);
    EXPECT_EQ(o.face()->canShape(), 0);
  }
  // The same font through an engine without a binder gets no binding, so the binding above came
  // from the binder and not from the font alone.
  SlTextEngine plain;
  Opened o(&plain, kDevanagari);
  EXPECT_EQ(o.face()->shaping(), nullptr);
  EXPECT_EQ(o.face()->canShape(), 0);
  // The 9 shows that the call writes the result: null with kSlOk means there is nothing to shape,
  // not a failure.
  SlResult e = 9;
  const uint16_t text[] = {0x0915};
  EXPECT_EQ(o.face()->createShaperRun(&e, {text, text, text + 1, text + 1}, nullptr), nullptr);
  EXPECT_EQ(e, kSlOk);
}

TEST(OutlineShaping, ShapersOfTheFaceMatchTheHarnessFont) {
  SlTextEngine engine;
  engine.shapingBinder = slHbBindFace;
  Opened o(&engine, kDevanagari);
  SlOutlineFace* face = o.face();
  ASSERT_NE(face->canShape(), 0);
  SlResult e;
  // This opens the font file a second time, so the two shapers work on separate faces at 16
  // pixels.
  std::unique_ptr<SlFtShapingFont> facts(SlFtShapingFont::open(&e, kDevanagari, 16));
  ASSERT_NE(facts, nullptr);
  // The face's FreeType face is at the size the points are asked at.
  ASSERT_EQ(FT_Set_Pixel_Sizes(face->ftFace(), 0, 16), 0);
  const std::u16string words = u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F";
  const auto* b = reinterpret_cast<const uint16_t*>(words.data());
  const SlShapingStretch s = {b, b, b + words.size(), b + words.size()};
  const SlShaperRun run = {b, b + words.size(), b, b + words.size(), 0, 0, nullptr, nullptr};
  SlShaperStage* ours = face->createShaperRun(&e, s, facts.get());
  SlShaperStage* harness = facts->provider()->createShaperRun(&e, s, facts.get());
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(harness, nullptr);
  // Each shaper moves its own cursor, and the two must agree after every cluster.
  const uint16_t* p = b;
  const uint16_t* q = b;
  int32_t clusters = 0;
  while (p < b + words.size()) {
    SlGlyphCluster a, c;
    ASSERT_EQ(ours->takeCluster(&p, run, &a, &e), 1);
    ASSERT_EQ(harness->takeCluster(&q, run, &c, &e), 1);
    ASSERT_EQ(p, q);
    ASSERT_EQ(a.count, c.count);
    for (int32_t i = 0; i < a.count; ++i) {
      // The upper halves carry the tags of two different faces, so the glyph indices are compared
      // without them.
      EXPECT_EQ(a.codePoints[i] & 0xFFFF, c.codePoints[i] & 0xFFFF);
      EXPECT_EQ(a.codePoints[i] >> 16, 0x8000u | face->id());
    }
    ++clusters;
  }
  // One cluster for the whole text would also match itself; at least two show that the text is
  // really cut.
  EXPECT_GE(clusters, 2);
  // Each shaper goes back to the provider that made it.
  face->destroyShaperRun(ours);
  facts->provider()->destroyShaperRun(harness);
}

}  // namespace
