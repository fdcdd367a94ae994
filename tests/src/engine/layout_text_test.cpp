// The text layout over real faces: advances against FreeType's rounded advances plus kerning
// (DejaVu Sans), hit tests, cuts and limits, rotated text against a rotation built from doubles,
// the missing-glyph box, mirrored brackets, tabs and the busy count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <gtest/gtest.h>

#include "src/engine/SlGlyphCache.h"
#include "src/engine/SlTextEngine.h"
#include "src/engine/SlTextLayout.h"
#include "src/fonts/SlStream.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlGlyphImage.h"
#include "src/raster/SlPath.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint16_t> u16(const char16_t* s) {
  std::vector<uint16_t> v;
  for (; *s != 0; ++s) v.push_back(*s);
  return v;
}

class LayoutText : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult e = kSlOk;
    engine_ = SlTextEngine::create(&e);
    ASSERT_NE(engine_, nullptr) << e;
    SlUtf16String path;
    path.appendUtf8(reinterpret_cast<const uint8_t*>(kDejaVu),
                    static_cast<int32_t>(strlen(kDejaVu)));
    SlFontSource source{};
    source.kind = kSlSourcePath;
    source.path = &path;
    SlFontFile* file = nullptr;
    ASSERT_EQ(engine_->addFont(&source, &file, nullptr, false, 0, 0, 0), kSlOk);
    ASSERT_EQ(FT_Init_FreeType(&ft_), 0);
    ASSERT_EQ(FT_New_Face(ft_, kDejaVu, 0, &face_), 0);
  }
  void TearDown() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(ft_);
    delete engine_;
  }

  SlFont* font(int32_t size) {
    SlUtf16String family;
    family.assignAscii("DejaVu Sans");
    fonts_.emplace_back(
        new SlFont(engine_, SlUtf16StringView(family.data(), family.length()), size, 0));
    return fonts_.back().get();
  }

  // FreeType's advance of the text in pixels: every advance rounded to a pixel, plus kerning.
  int32_t freetypeWidth(const std::vector<uint16_t>& text, int32_t size, bool kern) {
    FT_Set_Pixel_Sizes(face_, size, size);
    int64_t width = 0;
    FT_UInt previous = 0;
    for (uint16_t c : text) {
      const FT_UInt index = FT_Get_Char_Index(face_, c);
      if (kern && previous != 0 && index != 0) {
        FT_Vector k;
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &k);
        width += k.x;
      }
      FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT);
      width += (face_->glyph->advance.x + 32) & ~63;
      previous = index;
    }
    return static_cast<int32_t>((width + 32) >> 6);
  }

  SlTextEngine* engine_ = nullptr;
  FT_Library ft_ = nullptr;
  FT_Face face_ = nullptr;
  std::vector<std::unique_ptr<SlFont>> fonts_;
};

SlUtf16StringView view(const std::vector<uint16_t>& v) {
  return SlUtf16StringView(v.data(), static_cast<int32_t>(v.size()));
}

SlTextLayoutOptions ltr() {
  SlTextLayoutOptions o;
  o.direction = kSlDirLeftToRight;
  return o;
}

TEST_F(LayoutText, MeasureEqualsFreeTypeAdvancesPlusKerning) {
  const char16_t* texts[] = {u"Hello, World!", u"AVATAR Tower", u"To Yo Wa LT", u"fi ffl 0123",
                             u"The quick brown fox jumps over the lazy dog."};
  for (int32_t size : {12, 16, 24}) {
    SlFont* f = font(size);
    for (const char16_t* t : texts) {
      const std::vector<uint16_t> text = u16(t);
      SlResult e = -1;
      SlTextMetrics m;
      const int32_t width = SlTextLayout::measureText(&e, f, view(text), ltr(), &m);
      ASSERT_EQ(e, kSlOk);
      EXPECT_EQ(width, freetypeWidth(text, size, true)) << size << " " << text.size();
      EXPECT_EQ(m.fitChars, static_cast<int32_t>(text.size()));
      EXPECT_EQ(m.fitAdvanceX, width);
      // Without kerning: the plain sum.
      SlTextLayoutExtras extras;
      extras.kerning = 0;
      SlTextLayoutOptions o = ltr();
      o.extras = &extras;
      EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), o, nullptr),
                freetypeWidth(text, size, false));
    }
  }
}

TEST_F(LayoutText, EmptyTextDirectionThreeAndSpacing) {
  SlFont* f = font(16);
  SlResult e = -1;
  SlTextMetrics m;
  std::memset(&m, 0x5a, sizeof(m));
  EXPECT_EQ(SlTextLayout::layoutText(&e, nullptr, f, SlUtf16StringView(nullptr, 0), {0, 0}, nullptr,
                                     &m, 0, nullptr),
            0);
  EXPECT_EQ(e, kSlOk);
  EXPECT_EQ(m.fitChars, 0);
  EXPECT_EQ(m.totalAdvance, 0);
  const std::vector<uint16_t> text = u16(u"abc");
  SlTextLayoutOptions unspecified;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), unspecified, nullptr), 0);
  EXPECT_EQ(e, kSlErrUnsupported);
  EXPECT_EQ(SlTextLayout::hitTestText(&e, f, view(text), 5, 0, unspecified), 0);
  EXPECT_EQ(e, kSlErrUnsupported);
  // Spacing is added after every cluster (16.16).
  const int32_t plain = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  SlTextLayoutOptions spaced = ltr();
  spaced.spacing = 2 * kSlFixedOne;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), spaced, nullptr), plain + 6);
  // Tracking mode 1 adds to it.
  SlTextLayoutExtras extras;
  extras.trackingMode = kSlTrackFixed;
  extras.tracking = kSlFixedOne;
  spaced.extras = &extras;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), spaced, nullptr), plain + 9);
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
}

TEST_F(LayoutText, HitTestsAreMonotonicForEveryMode) {
  SlFont* f = font(16);
  const std::vector<uint16_t> text = u16(u"Wavy lines, AV.");
  SlResult e;
  const int32_t width = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t direction : {0, 1}) {
    for (int32_t mode = 0; mode <= 4; ++mode) {
      SlTextLayoutOptions o = ltr();
      o.direction = direction;
      int32_t last = direction == 1 ? length : 0;
      for (int32_t x = -10; x <= width + 10; ++x) {
        const int32_t at = SlTextLayout::hitTestText(&e, f, view(text), x, mode, o);
        ASSERT_EQ(e, kSlOk);
        ASSERT_GE(at, 0);
        ASSERT_LE(at, length);
        if (direction == 1) {
          EXPECT_LE(at, last) << "mode " << mode << " x " << x;
        } else {
          EXPECT_GE(at, last) << "mode " << mode << " x " << x;
        }
        last = at;
      }
      // Beyond the text: the whole text lies before x.
      EXPECT_EQ(SlTextLayout::hitTestText(&e, f, view(text), width + 10, mode, o),
                direction == 1 ? 0 : length);
    }
  }
  // Mode 0 answers the boundary before x, mode 2 the one after, inside the first glyph.
  SlTextLayoutOptions o = ltr();
  EXPECT_EQ(SlTextLayout::hitTestText(&e, f, view(text), 2, 0, o), 0);
  EXPECT_EQ(SlTextLayout::hitTestText(&e, f, view(text), 2, 2, o), 1);
}

TEST_F(LayoutText, LimitsCutBetweenClusters) {
  SlFont* f = font(16);
  const std::vector<uint16_t> text = u16(u"abcdefghij");
  SlResult e;
  SlTextMetrics whole;
  SlTextLayout::measureText(&e, f, view(text), ltr(), &whole);
  SlTextLayoutOptions o = ltr();
  o.charLimit = 4;
  SlTextMetrics m;
  const int32_t four = SlTextLayout::measureText(&e, f, view(text), o, &m);
  EXPECT_EQ(m.fitChars, 4);
  EXPECT_EQ(four, freetypeWidth(u16(u"abcd"), 16, true));
  // A window [2, 5).
  o = ltr();
  o.start = 2;
  o.end = 5;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), o, &m),
            freetypeWidth(u16(u"cde"), 16, true));
  EXPECT_EQ(m.fitChars, 3);
  // A width limit stops before the cluster that crosses it; its end is the straddling advance.
  o = ltr();
  o.widthLimit = four;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), o, &m), four);
  EXPECT_EQ(m.fitChars, 4);
  EXPECT_EQ(m.consumedChars, 5);
  EXPECT_EQ(m.lastAdvanceX, freetypeWidth(u16(u"abcde"), 16, true));
}

TEST_F(LayoutText, TruncationThroughTheEngineEndsWithTheEllipsis) {
  SlFont* f = font(16);
  const std::vector<uint16_t> text = u16(u"A rather long line of text");
  SlResult e;
  const int32_t whole = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  for (int32_t mode = 1; mode <= 5; ++mode) {
    SlTextLayoutOptions o = ltr();
    o.mode = mode;
    o.widthLimit = whole / 2;
    SlTextMetrics m;
    const int32_t width = SlTextLayout::measureText(&e, f, view(text), o, &m);
    ASSERT_EQ(e, kSlOk) << mode;
    // Cut to the limit (modes 4 and 5 add their ellipsis and stop at the limit too).
    EXPECT_LE(width, whole / 2) << mode;
    EXPECT_GT(width, whole / 4) << mode;
  }
  // Right alignment: the ink ends at the width limit.
  SlTextLayoutOptions o = ltr();
  o.mode = kSlAlignRight;
  o.widthLimit = whole + 40;
  SlTextMetrics m;
  SlTextLayout::measureText(&e, f, view(text), o, &m);
  EXPECT_EQ(m.endX, whole + 40);
}

TEST_F(LayoutText, TabsStopEvery24PixelsAndTheObserverSeesEveryCluster) {
  SlFont* f = font(16);
  SlResult e;
  const std::vector<uint16_t> text = u16(u"a\tb\t\tc");
  struct Observer : SlTextRunObserver {
    void begin(SlPoint origin) override { began = origin; }
    void cluster(const SlTextClusterReport& r) override {
      if (r.final) {
        finalAdvance = r.advance.x;
      } else {
        pens.push_back(r.penX64);
        offsets.push_back(r.offset);
      }
    }
    SlPoint began = {-1, -1};
    std::vector<int32_t> pens;
    std::vector<int32_t> offsets;
    int32_t finalAdvance = -1;
  } observer;
  const int32_t width =
      SlTextLayout::layoutText(&e, nullptr, f, view(text), {5, 7}, nullptr, nullptr, 0, &observer);
  ASSERT_EQ(e, kSlOk);
  const int32_t c = freetypeWidth(u16(u"c"), 16, false);
  EXPECT_EQ(width, 72 + c);
  EXPECT_EQ(observer.finalAdvance, width);
  EXPECT_EQ(observer.began.x, 5);
  EXPECT_EQ(observer.began.y, 7);
  const int32_t a = freetypeWidth(u16(u"a"), 16, false);
  const int32_t b = freetypeWidth(u16(u"b"), 16, false);
  const std::vector<int32_t> pens = {0, a * 64, 24 * 64, (24 + b) * 64, 48 * 64, 72 * 64};
  EXPECT_EQ(observer.pens, pens);
  EXPECT_EQ(observer.offsets, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(LayoutText, RotatedTextFollowsARotationBuiltFromDoubles) {
  SlFont* f = font(16);
  SlResult e;
  const std::vector<uint16_t> text = u16(u"Rotate me");
  const int32_t width = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  for (double degrees : {64.0, 30.0, 200.0, -64.0}) {
    SlTextLayoutExtras extras;
    extras.rotation = static_cast<SlFixed>(std::lround(degrees * 65536));
    SlTextLayoutOptions o = ltr();
    o.extras = &extras;
    SlTextMetrics m;
    SlTextLayout::measureText(&e, f, view(text), o, &m);
    ASSERT_EQ(e, kSlOk);
    const double r = degrees * M_PI / 180;
    // The pen ends at the unrotated advance turned by the angle (y down: counter-clockwise).
    EXPECT_NEAR(m.fitAdvanceX, width * std::cos(r), 2.5) << degrees;
    EXPECT_NEAR(m.fitAdvanceY, -width * std::sin(r), 2.5) << degrees;
    // The font's transform is back to the identity after the pass.
    EXPECT_TRUE(f->description().instance.transform.identity);
  }
}

TEST_F(LayoutText, MissingGlyphBoxAndMirroredBrackets) {
  SlFont* f = font(16);
  SlResult e;
  // U+E000 (private use) is in no installed face; the box is half the pixel size wide.
  const std::vector<uint16_t> missing = {0xe000};
  SlTextMetrics m;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(missing), ltr(), &m), 8);
  EXPECT_EQ(e, kSlOk);
  EXPECT_EQ(m.inkTop, -8);
  // Right to left: "(a)" is laid out backwards with the brackets mirrored, so the glyph
  // sequence is ")a(" mirrored back into "(a)" visually: same advance as the left-to-right text.
  const std::vector<uint16_t> brackets = u16(u"(a)");
  SlTextLayoutOptions rtl = ltr();
  rtl.direction = kSlDirRightToLeft;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(brackets), rtl, nullptr),
            freetypeWidth(u16(u"(a)"), 16, true));
}

}  // namespace

namespace {

// Devanagari goes through the font's OpenType shaping first: the advance is HarfBuzz's, glyph
// by glyph rounded to pixels.
TEST(LayoutShaped, DevanagariAdvanceIsHarfBuzzs) {
  constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
  SlResult e = kSlOk;
  std::unique_ptr<SlTextEngine> engine(SlTextEngine::create(&e));
  ASSERT_NE(engine, nullptr);
  SlUtf16String path;
  path.appendUtf8(reinterpret_cast<const uint8_t*>(kNoto), static_cast<int32_t>(strlen(kNoto)));
  SlFontSource source{};
  source.kind = kSlSourcePath;
  source.path = &path;
  SlFontFile* file = nullptr;
  ASSERT_EQ(engine->addFont(&source, &file, nullptr, false, 0, 0, 0), kSlOk);
  SlUtf16String family;
  family.assignAscii("Noto Sans Devanagari");
  SlFont font(engine.get(), SlUtf16StringView(family.data(), family.length()), 24, 0);
  const std::vector<uint16_t> text = u16(u"\u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u093f");

  FT_Library ft;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(ft, kNoto, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 24, 24);
  hb_font_t* hb = hb_ft_font_create_referenced(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, text.data(), static_cast<int>(text.size()), 0,
                      static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, nullptr);
  int32_t expected = 0;
  std::vector<int32_t> hbGlyphs;
  for (unsigned i = 0; i < count; ++i) {
    expected += (positions[i].x_advance + 32) >> 6;
    hbGlyphs.push_back(static_cast<int32_t>(infos[i].codepoint));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(hb);
  FT_Done_Face(face);
  FT_Done_FreeType(ft);

  SlTextLayoutOptions o;
  o.direction = kSlDirLeftToRight;
  SlTextMetrics m;
  const int32_t width = SlTextLayout::measureText(&e, &font, view(text), o, &m);
  ASSERT_EQ(e, kSlOk);
  EXPECT_NEAR(width, expected, 2);
  EXPECT_EQ(m.fitChars, static_cast<int32_t>(text.size()));
  EXPECT_EQ(engine->glyphCache()->busy, 0);

  // The observer names the shaped glyphs as HarfBuzz does.
  struct Glyphs : SlTextRunObserver {
    void begin(SlPoint) override {}
    void cluster(const SlTextClusterReport& r) override {
      for (int32_t i = 0; i < r.glyphs; ++i) indexes.push_back(r.glyphIndexes[i]);
    }
    std::vector<int32_t> indexes;
  } glyphs;
  SlTextLayout::layoutText(&e, nullptr, &font, view(text), {0, 0}, &o, nullptr, 0, &glyphs);
  ASSERT_EQ(e, kSlOk);
  EXPECT_EQ(glyphs.indexes, hbGlyphs);
}

}  // namespace

namespace {

TEST_F(LayoutText, TextToPathCollectsOutlinesAndRestoresTheEffectCode) {
  SlFont* f = font(16);
  const std::vector<uint16_t> text = u16(u"Hi");
  const uint32_t flags = f->description().instance.renderFlags;
  SlResult e = -1;
  SlMatrix identity;
  std::unique_ptr<SlPointPath> path(SlTextLayout::drawTextToPath(f, view(text), identity, &e));
  ASSERT_EQ(e, kSlOk);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(f->description().instance.renderFlags, flags);
  // 'H' has one contour and 'i' two; every point lies within the text's box (26.6).
  EXPECT_EQ(path->contourCount(), 3);
  const int32_t width = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  for (int32_t c = 0; c < path->contourCount(); ++c) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    path->contour(c, &p, &end);
    for (; p < end; ++p) {
      EXPECT_GE(p->x, -64);
      EXPECT_LE(p->x, (width + 1) * 64);
      EXPECT_LE(p->y, 64);
      EXPECT_GE(p->y, -17 * 64);
    }
  }
  // The transform maps the collected path: doubled, the extent doubles.
  SlMatrix twice;
  twice.set(2 * kSlFixedOne, 0, 0, 2 * kSlFixedOne, 0, 0);
  std::unique_ptr<SlPointPath> big(SlTextLayout::drawTextToPath(f, view(text), twice, &e));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->points()[0].x, 2 * path->points()[0].x);
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
}

}  // namespace

namespace {

// Records every glyph mask drawn into it.
class MaskRecorder final : public SlDrawingContext {
 public:
  struct Mask {
    SlPoint at;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
  };
  explicit MaskRecorder(SlEngineRaster* raster) : SlDrawingContext(raster) {}
  int32_t backend() override { return 0; }
  void sync() override {}
  SlResult drawMask(const SlBitmap& bitmap, SlPoint point) override {
    Mask m = {point, bitmap.width, bitmap.height, {}};
    // Coverage as 8 bits a pixel (4-bit masks pack two pixels a byte, the first high).
    for (int32_t y = 0; y < bitmap.height; ++y) {
      const uint8_t* row = bitmap.pixels + y * bitmap.stride;
      for (int32_t x = 0; x < bitmap.width; ++x) {
        if (bitmap.format == kSlFormatMask4) {
          m.pixels.push_back(x % 2 == 0 ? row[x / 2] & 0xf0 : (row[x / 2] << 4) & 0xf0);
        } else {
          m.pixels.push_back(row[x]);
        }
      }
    }
    masks.push_back(std::move(m));
    return kSlOk;
  }
  SlResult fillRect(const SlRect& rect, bool) override {
    rects.push_back(rect);
    return kSlOk;
  }
  SlResult drawPath(const SlPath& path, int32_t, bool, bool, const SlPoint*) override {
    ++paths;
    return kSlOk;
  }
  std::vector<Mask> masks;
  std::vector<SlRect> rects;
  int32_t paths = 0;  // outlines and lines that are not axis-aligned rectangles
};

// Every glyph is drawn as FreeType renders it, at the pen FreeType's rounded advances and
// kerning give, at 12, 16 and 24 pixels.
TEST_F(LayoutText, GlyphsAreDrawnAsFreeTypeRendersThemWhereItsAdvancesPutThem) {
  const std::vector<uint16_t> text = u16(u"AVery Wavy, Tidy text.");
  // The oracle face lives in the engine's FreeType library, which carries its settings.
  FT_Face face_ = nullptr;
  ASSERT_EQ(
      FT_New_Face(reinterpret_cast<FT_Library>(engine_->outlineLibrary()), kDejaVu, 0, &face_), 0);
  struct Done {
    FT_Face face;
    ~Done() { FT_Done_Face(face); }
  } done{face_};
  for (int32_t size : {12, 16, 24}) {
    SlFont* f = font(size);
    MaskRecorder recorder(engine_->raster());
    SlResult e = -1;
    const SlPoint origin = {10, 40};
    SlTextLayoutOptions o = ltr();
    SlTextLayout::layoutText(&e, &recorder, f, view(text), origin, &o, nullptr, 0, nullptr);
    ASSERT_EQ(e, kSlOk);
    FT_Set_Pixel_Sizes(face_, size, size);
    int64_t pen = 0;  // 26.6
    FT_UInt previous = 0;
    size_t drawn = 0;
    for (uint16_t c : text) {
      const FT_UInt index = FT_Get_Char_Index(face_, c);
      if (previous != 0) {
        FT_Vector k;
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &k);
        pen += k.x;
      }
      previous = index;
      ASSERT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP), 0);
      const int64_t advance = (face_->glyph->advance.x + 32) & ~63;
      ASSERT_EQ(FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL), 0);
      // The face keeps the ink box of FreeType's bitmap, at 4 bits a pixel.
      const FT_Bitmap& b = face_->glyph->bitmap;
      int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
      for (int32_t y = 0; y < static_cast<int32_t>(b.rows); ++y) {
        for (int32_t x = 0; x < static_cast<int32_t>(b.width); ++x) {
          if (b.buffer[y * b.pitch + x] < kSlOutlineCropLevel) continue;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
      if (x1 >= 0) {
        ASSERT_LT(drawn, recorder.masks.size()) << size;
        const MaskRecorder::Mask& m = recorder.masks[drawn++];
        EXPECT_EQ(m.at.x, origin.x + ((pen + 32) >> 6) + face_->glyph->bitmap_left + x0)
            << size << " " << c;
        EXPECT_EQ(m.at.y, origin.y - face_->glyph->bitmap_top + y0) << size << " " << c;
        ASSERT_EQ(m.width, x1 - x0 + 1) << size << " " << c;
        ASSERT_EQ(m.height, y1 - y0 + 1) << size << " " << c;
        std::vector<uint8_t> expected;
        for (int32_t y = y0; y <= y1; ++y) {
          for (int32_t x = x0; x <= x1; ++x) expected.push_back(b.buffer[y * b.pitch + x] & 0xf0);
        }
        EXPECT_EQ(m.pixels, expected) << size << " " << c;
      }
      pen += advance;
    }
    EXPECT_EQ(drawn, recorder.masks.size());
  }
}

// Underline and strike-through join the drawing (solid lines are filled rectangles) and the
// ink box; a missing glyph draws its box outline.
TEST_F(LayoutText, DecorationsAndTheMissingGlyphOutline) {
  SlFont* f = font(16);
  MaskRecorder recorder(engine_->raster());
  SlResult e;
  const std::vector<uint16_t> text = u16(u"under");
  SlTextMetrics plain;
  SlTextLayout::measureText(&e, f, view(text), ltr(), &plain);
  SlTextMetrics m;
  SlTextLayoutOptions o = ltr();
  const int32_t width =
      SlTextLayout::layoutText(&e, &recorder, f, view(text), {0, 20}, &o, &m, 0x000101, nullptr);
  ASSERT_EQ(e, kSlOk);
  ASSERT_EQ(recorder.rects.size(), 2u);
  for (const SlRect& r : recorder.rects) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, width);
  }
  EXPECT_GT(recorder.rects[0].top, 20);  // the underline below the baseline
  EXPECT_LT(recorder.rects[1].top, 20);  // the strike-through above it
  EXPECT_GE(m.inkBottom, plain.inkBottom);
  // Decorations off through the options flag.
  MaskRecorder quiet(engine_->raster());
  o.decorations = 0;
  SlTextLayout::layoutText(&e, &quiet, f, view(text), {0, 20}, &o, nullptr, 0x000101, nullptr);
  EXPECT_TRUE(quiet.rects.empty());
  // The box of a missing glyph: four edges of an 8 x 8 square, its right edge one pixel in.
  MaskRecorder boxes(engine_->raster());
  const std::vector<uint16_t> missing = {0xe000};
  SlTextLayout::layoutText(&e, &boxes, f, view(missing), {0, 20}, &o, nullptr, 0, nullptr);
  ASSERT_FALSE(boxes.rects.empty());
  EXPECT_EQ(boxes.rects[0].left, 0);
  EXPECT_LE(boxes.rects[0].right, 8);
  EXPECT_GE(boxes.rects[0].top, 12);
  EXPECT_EQ(boxes.rects.back().bottom, 20);
}

}  // namespace

namespace {

TEST(LayoutNoFace, AnEngineWithoutFontsAnswersNoFaceAndStaysIdle) {
  SlResult e = kSlOk;
  std::unique_ptr<SlTextEngine> engine(SlTextEngine::create(&e));
  ASSERT_NE(engine, nullptr);
  SlUtf16String family;
  family.assignAscii("Nothing");
  SlFont font(engine.get(), SlUtf16StringView(family.data(), family.length()), 16, 0);
  const std::vector<uint16_t> text = u16(u"abc");
  SlTextLayoutExtras extras;
  extras.rotation = 30 << 16;
  SlTextLayoutOptions o;
  o.direction = kSlDirLeftToRight;
  o.extras = &extras;
  SlTextMetrics m;
  EXPECT_EQ(SlTextLayout::measureText(&e, &font, view(text), o, &m), 0);
  EXPECT_EQ(e, kSlErrNoFace);
  EXPECT_EQ(m.fitChars, 0);
  EXPECT_EQ(engine->glyphCache()->busy, 0);
  EXPECT_TRUE(font.description().instance.transform.identity);
}

}  // namespace

TEST_F(LayoutText, BaselineShiftMovesTheInk) {
  SlFont* f = font(16);
  SlResult e;
  const std::vector<uint16_t> text = u16(u"Hx");
  int32_t metrics[12];
  f->getMetrics(metrics);
  SlTextMetrics plain;
  SlTextLayout::measureText(&e, f, view(text), ltr(), &plain);
  SlTextLayoutExtras extras;
  extras.baselineShift = 2;  // the ascent: the text hangs below the origin
  SlTextLayoutOptions o = ltr();
  o.extras = &extras;
  MaskRecorder shifted(engine_->raster());
  MaskRecorder unshifted(engine_->raster());
  SlTextLayout::layoutText(&e, &shifted, f, view(text), {0, 0}, &o, nullptr, 0, nullptr);
  SlTextLayout::layoutText(&e, &unshifted, f, view(text), {0, 0}, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(shifted.masks.size(), unshifted.masks.size());
  ASSERT_FALSE(shifted.masks.empty());
  for (size_t i = 0; i < shifted.masks.size(); ++i) {
    EXPECT_EQ(shifted.masks[i].at.x, unshifted.masks[i].at.x);
    EXPECT_EQ(shifted.masks[i].at.y, unshifted.masks[i].at.y + metrics[1]);
  }
}

// Along a path: glyphs sit on a horizontal leg, then turn down the vertical one; reversed, the
// walk starts from the path's end.
TEST_F(LayoutText, GlyphsFollowAPathAroundItsCorner) {
  SlFont* f = font(16);
  SlPointPath path;  // 26.6: (10, 50) -> (110, 50) -> (110, 250)
  ASSERT_EQ(path.startContour(10 * 64, 50 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(path.appendRawPoint(110 * 64, 50 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(path.appendRawPoint(110 * 64, 250 * 64, kSlTagOn), kSlOk);
  const std::vector<uint16_t> text = u16(u"mmmmmmmmmmmm");  // 12 x 16 px: past the corner
  SlTextLayoutExtras extras;
  extras.path = &path;
  SlTextLayoutOptions o = ltr();
  o.extras = &extras;
  SlResult e;
  MaskRecorder recorder(engine_->raster());
  SlTextLayout::layoutText(&e, &recorder, f, view(text), {0, 0}, &o, nullptr, 0, nullptr);
  ASSERT_EQ(e, kSlOk);
  ASSERT_EQ(recorder.masks.size(), text.size());
  const MaskRecorder::Mask& first = recorder.masks.front();
  const MaskRecorder::Mask& last = recorder.masks.back();
  // On the first leg the glyphs stand on y = 50 and move right.
  EXPECT_NEAR(first.at.y + first.height, 50, 2);
  EXPECT_GE(first.at.x, 10);
  EXPECT_EQ(recorder.masks[1].at.x - first.at.x, freetypeWidth(u16(u"m"), 16, false));
  // Past the corner they run down the vertical leg, turned: taller than wide, right of x = 96.
  EXPECT_GT(last.height, last.width);
  EXPECT_GT(last.at.y, 60);
  EXPECT_GT(last.at.x, 90);
  EXPECT_TRUE(f->description().instance.transform.identity);

  // Reversed, the first glyph starts at the path's far end and walks up.
  extras.pathReverse = 1;
  MaskRecorder reversed(engine_->raster());
  SlTextLayout::layoutText(&e, &reversed, f, view(text), {0, 0}, &o, nullptr, 0, nullptr);
  ASSERT_EQ(e, kSlOk);
  ASSERT_FALSE(reversed.masks.empty());
  EXPECT_GT(reversed.masks.front().at.y, 200);
  EXPECT_LT(reversed.masks[1].at.y, reversed.masks.front().at.y);
  // The start offset moves the first glyph along.
  extras.pathReverse = 0;
  extras.pathOffset = 40 * kSlFixedOne;
  MaskRecorder offset(engine_->raster());
  SlTextLayout::layoutText(&e, &offset, f, view(text), {0, 0}, &o, nullptr, 0, nullptr);
  ASSERT_FALSE(offset.masks.empty());
  EXPECT_NEAR(offset.masks.front().at.x - first.at.x, 40, 1);
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
}

// Decorations follow each straight stretch: along the corner path the underline of the
// horizontal leg is a filled rectangle, the vertical leg's a stroked line; rotated text draws
// its underline along the turned baseline.
TEST_F(LayoutText, DecorationsFollowEachStraightStretch) {
  SlFont* f = font(16);
  SlPointPath path;
  ASSERT_EQ(path.startContour(10 * 64, 50 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(path.appendRawPoint(110 * 64, 50 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(path.appendRawPoint(110 * 64, 250 * 64, kSlTagOn), kSlOk);
  const std::vector<uint16_t> text = u16(u"mmmmmmmmmmmm");
  SlTextLayoutExtras extras;
  extras.path = &path;
  SlTextLayoutOptions o = ltr();
  o.extras = &extras;
  SlResult e;
  MaskRecorder along(engine_->raster());
  SlTextLayout::layoutText(&e, &along, f, view(text), {0, 0}, &o, nullptr, 1, nullptr);
  ASSERT_EQ(e, kSlOk);
  ASSERT_EQ(along.rects.size(), 1u);
  EXPECT_EQ(along.paths, 1);
  EXPECT_GE(along.rects[0].left, 10);
  EXPECT_LE(along.rects[0].right, 111);
  EXPECT_GT(along.rects[0].top, 50);

  SlTextLayoutExtras turned;
  turned.rotation = 90 << 16;
  o.extras = &turned;
  MaskRecorder rotated(engine_->raster());
  SlTextMetrics m;
  SlTextLayout::layoutText(&e, &rotated, f, view(text), {0, 0}, &o, &m, 1, nullptr);
  ASSERT_EQ(e, kSlOk);
  EXPECT_TRUE(rotated.rects.empty());
  EXPECT_EQ(rotated.paths, 1);
  EXPECT_LT(m.fitAdvanceY, -100);  // the text runs up the screen
}

// Password mode draws every cluster as the mask character; modes 4 and 5 add the ellipsis
// before or after the text; control characters and the soft hyphen take no room unless shown.
TEST_F(LayoutText, MaskEllipsisAndInvisibleCharacters) {
  SlFont* f = font(16);
  SlResult e;
  const std::vector<uint16_t> text = u16(u"secret");
  SlTextLayoutOptions o = ltr();
  o.password = 1;
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(text), o, nullptr),
            freetypeWidth(u16(u"******"), 16, true));
  const std::vector<uint16_t> ellipsis = {0x2026};
  const int32_t dots = freetypeWidth(ellipsis, 16, false);
  const int32_t plain = SlTextLayout::measureText(&e, f, view(text), ltr(), nullptr);
  for (int32_t mode : {4, 5}) {
    o = ltr();
    o.mode = mode;
    SlTextMetrics m;
    EXPECT_NEAR(SlTextLayout::measureText(&e, f, view(text), o, &m), plain + dots, 1) << mode;
    EXPECT_EQ(m.fitChars, static_cast<int32_t>(text.size())) << mode;
  }
  const std::vector<uint16_t> hidden = u16(u"a\u00adb\u0001c");
  EXPECT_EQ(SlTextLayout::measureText(&e, f, view(hidden), ltr(), nullptr),
            freetypeWidth(u16(u"abc"), 16, true));
}

// Plain and shaped lookups report the face's glyph index of their character, as FreeType maps
// it (U+4E00, which no face has here, the face's missing glyph 0).
TEST_F(LayoutText, TheObserverReportsEveryGlyphsIndex) {
  SlFont* f = font(16);
  const std::vector<uint16_t> text = u16(u"Hi, W\u00e9rld \u20ac\u4e00\u0416!");
  struct Glyphs : SlTextRunObserver {
    void begin(SlPoint) override {}
    void cluster(const SlTextClusterReport& r) override {
      if (r.final) return;
      offsets.push_back(r.offset);
      for (int32_t i = 0; i < r.glyphs; ++i) {
        faces.push_back(r.faceIds[i]);
        indexes.push_back(r.glyphIndexes[i]);
      }
    }
    std::vector<int32_t> offsets, indexes;
    std::vector<uint32_t> faces;
  } seen;
  SlResult e;
  SlTextLayout::layoutText(&e, nullptr, f, view(text), {0, 0}, nullptr, nullptr, 0, &seen);
  ASSERT_EQ(e, kSlOk);
  ASSERT_EQ(seen.offsets.size(), text.size());
  ASSERT_EQ(seen.indexes.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint16_t c = text[static_cast<size_t>(seen.offsets[i])];
    EXPECT_EQ(seen.indexes[i], static_cast<int32_t>(FT_Get_Char_Index(face_, c))) << std::hex << c;
    EXPECT_NE(seen.faces[i], 0u) << std::hex << c;
  }
}

// Along a straight path a kerned pair stands where the plain layout puts it: the kerning that
// moves the pen moves the glyph's centre on the path too.
TEST_F(LayoutText, KerningMovesGlyphsAlongAPath) {
  SlFont* f = font(24);
  const std::vector<uint16_t> text = u16(u"AVATAR To");
  FT_Set_Pixel_Sizes(face_, 24, 24);
  FT_Vector k;
  FT_Get_Kerning(face_, FT_Get_Char_Index(face_, 'A'), FT_Get_Char_Index(face_, 'V'),
                 FT_KERNING_DEFAULT, &k);
  ASSERT_LE(k.x, -64);  // a pixel or more
  SlResult e;
  MaskRecorder plain(engine_->raster());
  SlTextLayout::layoutText(&e, &plain, f, view(text), {30, 40}, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(e, kSlOk);
  SlPointPath path;  // from (10, 40) to the right, the text 20 pixels on
  ASSERT_EQ(path.startContour(10 * 64, 40 * 64, kSlTagOn), kSlOk);
  ASSERT_EQ(path.appendRawPoint(600 * 64, 40 * 64, kSlTagOn), kSlOk);
  SlTextLayoutExtras extras;
  extras.path = &path;
  extras.pathOffset = 20 * kSlFixedOne;
  SlTextLayoutOptions o = ltr();
  o.extras = &extras;
  MaskRecorder along(engine_->raster());
  SlTextLayout::layoutText(&e, &along, f, view(text), {0, 0}, &o, nullptr, 0, nullptr);
  ASSERT_EQ(e, kSlOk);
  ASSERT_EQ(along.masks.size(), plain.masks.size());
  for (size_t i = 0; i < plain.masks.size(); ++i) {
    EXPECT_EQ(along.masks[i].at.x, plain.masks[i].at.x) << i;
    EXPECT_EQ(along.masks[i].at.y, plain.masks[i].at.y) << i;
  }
}

// The run's list of tab advances: the n-th tab takes the n-th value while the list lasts, later
// tabs stop every 24 pixels; spacing follows every cluster, tabs included.
TEST_F(LayoutText, TabAdvancesFromTheRunsList) {
  SlFont* f = font(16);
  const int32_t a = freetypeWidth(u16(u"a"), 16, false);
  ASSERT_LT(a, 12);
  const std::vector<uint16_t> text = u16(u"a\t\ta\t");
  struct Case {
    const char* name;
    std::vector<int32_t> list;
    SlFixed spacing;
    std::vector<int32_t> pens;  // pixels, before each cluster
  };
  auto stop = [](int32_t x) { return x + 24 - x % 24; };  // the next 24-pixel stop
  const Case cases[] = {
      {"no list", {}, 0, {0, a, stop(a), stop(stop(a)), stop(stop(a)) + a}},
      {"the whole list", {10, 30, 5}, 0, {0, a, a + 10, a + 40, 2 * a + 40}},
      {"shorter than the run", {7}, 0, {0, a, a + 7, stop(a + 7), stop(a + 7) + a}},
      {"zeros stay put", {0, 0}, 0, {0, a, a, a, 2 * a}},
      {"with spacing", {10}, 2 << 16, {0, a + 2, a + 14, stop(a + 14) + 2, stop(a + 14) + a + 4}},
  };
  for (const Case& c : cases) {
    struct Pens : SlTextRunObserver {
      void begin(SlPoint) override {}
      void cluster(const SlTextClusterReport& r) override {
        if (!r.final) pens.push_back(r.penX64 / 64);
      }
      std::vector<int32_t> pens;
    } seen;
    SlTextLayoutExtras extras;
    extras.tabAdvances = c.list.empty() ? nullptr : c.list.data();
    extras.tabCount = static_cast<int32_t>(c.list.size());
    SlTextLayoutOptions o = ltr();
    o.extras = &extras;
    o.spacing = c.spacing;
    SlResult e;
    SlTextLayout::layoutText(&e, nullptr, f, view(text), {0, 0}, &o, nullptr, 0, &seen);
    ASSERT_EQ(e, kSlOk) << c.name;
    EXPECT_EQ(seen.pens, c.pens) << c.name;
  }
}

// Bit 0 of the metrics flags: set when the context's clip (or the target's edge) cut a glyph or
// a decoration line of the pass, clear when all of it fitted, never set by a measuring pass.
TEST_F(LayoutText, MetricsFlagTheClipCuttingTheDrawing) {
  SlFont* f = font(16);
  SlResult e = kSlOk;
  std::unique_ptr<SlBitmap, void (*)(SlBitmap*)> target(
      slCreateBitmap(&e, kSlFormatArgb, 120, 40, 0, nullptr), slDestroyBitmap);
  ASSERT_NE(target, nullptr);
  struct Case {
    const char* name;
    const char16_t* text;
    SlRect clip;
    SlPoint origin;
    uint32_t decorations;
    bool clipped;
  };
  const SlRect none = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const Case cases[] = {
      {"inside", u"Hello", none, {10, 20}, 0, false},
      {"inside a clip", u"Hello", {5, 2, 100, 38}, {10, 20}, 0, false},
      {"across the clip's right edge", u"Hello", {0, 0, 30, 40}, {10, 20}, 0, true},
      {"across the clip's top edge", u"Hello", {0, 12, 120, 40}, {10, 20}, 0, true},
      {"across the target's edge", u"Hello", none, {100, 20}, 0, true},
      {"above the target", u"Hello", none, {10, 2}, 0, true},
      {"spaces with an underline cut", u"    ", {0, 0, 20, 40}, {10, 20}, 1, true},
      {"spaces without underline", u"    ", {0, 0, 20, 40}, {10, 20}, 0, false},
  };
  for (const Case& c : cases) {
    SlBitmapContext context(engine_->raster(), target.get(), nullptr);
    context.setColor(0);
    context.setClip({0, c.clip});
    SlTextMetrics m;
    const std::vector<uint16_t> text = u16(c.text);
    const SlTextLayoutOptions o = ltr();
    SlTextLayout::layoutText(&e, &context, f, view(text), c.origin, &o, &m, c.decorations, nullptr);
    ASSERT_EQ(e, kSlOk) << c.name;
    EXPECT_EQ(m.flags & kSlMetricsClipped, c.clipped ? kSlMetricsClipped : 0) << c.name;
    // A pass that fits after one that was cut reports no cut.
    context.setClip({0, none});
    SlTextLayout::layoutText(&e, &context, f, view(u16(u"i")), {60, 20}, &o, &m, 0, nullptr);
    EXPECT_EQ(m.flags, 0) << c.name;
    // Measuring the same text never does.
    SlTextLayout::measureText(&e, f, view(text), o, &m);
    EXPECT_EQ(m.flags, 0) << c.name;
  }
}

// Plain characters take a short way through the layout. Every case is laid out that way and the
// general way, asked for the metrics, the observer's reports, both or neither, and drawn: the
// glyphs drawn (where, and their pixels), the rectangles, the advance, the error, the metrics
// and the reports must be the same.
TEST_F(LayoutText, PlainClustersLayOutAsTheGeneralWayDoes) {
  struct Recorder : SlTextRunObserver {
    void begin(SlPoint origin) override { words.push_back({origin.x, origin.y}); }
    void cluster(const SlTextClusterReport& r) override {
      std::vector<int64_t> w = {r.advance.x, r.advance.y,  r.ink.left,  r.ink.top,
                                r.ink.right, r.ink.bottom, r.consumed,  r.descent,
                                r.lineFlag,  r.offset,     r.chars,     r.glyphs,
                                r.penX64,    r.penY64,     r.advance64, r.final};
      int32_t ascentBits;
      static_assert(sizeof r.ascent == sizeof ascentBits);
      std::memcpy(&ascentBits, &r.ascent, sizeof ascentBits);
      w.push_back(ascentBits);
      for (int32_t i = 0; i < r.glyphs; ++i) {
        w.push_back(r.faceIds[i]);
        w.push_back(r.glyphIndexes[i]);
      }
      words.push_back(std::move(w));
    }
    std::vector<std::vector<int64_t>> words;
  };
  struct Outcome {
    int32_t advance;
    SlResult error;
    std::vector<MaskRecorder::Mask> masks;
    std::vector<SlRect> rects;
    SlTextMetrics metrics;
    std::vector<std::vector<int64_t>> reports;
    std::vector<uint32_t> recent;  // the glyph cache's keys, most recently used first
  };
  SlTextLayoutExtras noKerning;
  noKerning.kerning = 0;
  SlTextLayoutExtras advanceCut;
  advanceCut.advanceOnlyCut = 1;
  SlTextLayoutExtras rotated;
  rotated.rotation = 30 * kSlFixedOne;
  SlTextLayoutExtras tracked;
  tracked.tracking = 3 * kSlFixedOne;
  tracked.trackingMode = kSlTrackFixed;
  struct Case {
    const char* name;
    const char16_t* text;
    void (*options)(SlTextLayoutOptions*);
    const SlTextLayoutExtras* extras;
    uint32_t decorations;
  };
  auto none = [](SlTextLayoutOptions*) {};
  const Case cases[] = {
      {"the benchmark's line", u"Quick brown fox jumps over the lazy dog 1,234,567,890 TIMES.",
       none, nullptr, 0},
      {"kerned pairs, underlined", u"AVATAR To Yo Wa LT", none, nullptr, 1},
      {"kerning off", u"AVATAR To Yo", none, &noKerning, 0},
      {"tabs, soft hyphens, controls", u"a\tb\u00adc\u0001d\u0085e\u00a0f", none, nullptr, 0},
      {"controls shown", u"a\u0001b\u0085c\td", [](SlTextLayoutOptions* o) { o->showControls = 1; },
       nullptr, 0},
      {"missing glyphs (no face has them)", u"a\u4e00b\ue000c", none, nullptr, 0},
      {"a shaped stretch between plain ones", u"ab\u0915\u093f\u0928cd", none, nullptr, 0},
      {"a surrogate pair and marks", u"a\U0001F600be\u0301f", none, nullptr, 0},
      {"spacing and tracking", u"Tracked text",
       [](SlTextLayoutOptions* o) { o->spacing = 0x28000; }, &tracked, 0},
      {"width limit by ink", u"Width limited line of text",
       [](SlTextLayoutOptions* o) { o->widthLimit = 61; }, nullptr, 0},
      {"width limit by advance", u"Width limited line of text",
       [](SlTextLayoutOptions* o) { o->widthLimit = 61; }, &advanceCut, 0},
      {"character limit, start and end", u"0123456789abcdef",
       [](SlTextLayoutOptions* o) {
         o->charLimit = 9;
         o->start = 2;
         o->end = 14;
       },
       nullptr, 0},
      {"end ellipsis", u"A line that does not fit",
       [](SlTextLayoutOptions* o) {
         o->widthLimit = 70;
         o->mode = kSlTruncEndEllipsis;
       },
       nullptr, 0},
      {"ellipsis after, centred", u"Short",
       [](SlTextLayoutOptions* o) { o->mode = kSlEllipsisAfter | kSlAlignCentre; }, nullptr, 0},
      {"password", u"secret", [](SlTextLayoutOptions* o) { o->password = 1; }, nullptr, 0},
      {"right to left", u"(a) bc", [](SlTextLayoutOptions* o) { o->direction = kSlDirRightToLeft; },
       nullptr, 0},
      {"no shaper", u"ab\u0915\u093fcd", [](SlTextLayoutOptions* o) { o->shaping = 0; }, nullptr,
       0},
      {"rotated", u"Turned text", none, &rotated, 0},
  };
  SlFont* f = font(16);
  auto lay = [&](const Case& c, bool plain, bool withMetrics, bool withObserver,
                 int32_t widthLimit = 0) {
    SlTextLayout::setPlainClusters(plain);
    SlTextLayoutOptions o = ltr();
    c.options(&o);
    if (widthLimit != 0) o.widthLimit = widthLimit;
    o.extras = c.extras;
    MaskRecorder recorder(engine_->raster());
    Recorder observer;
    Outcome out = {};
    std::memset(&out.metrics, 0, sizeof out.metrics);
    const std::vector<uint16_t> text = u16(c.text);
    out.advance = SlTextLayout::layoutText(&out.error, &recorder, f, view(text), {20, 30}, &o,
                                           withMetrics ? &out.metrics : nullptr, c.decorations,
                                           withObserver ? &observer : nullptr);
    SlTextLayout::setPlainClusters(true);
    out.masks = std::move(recorder.masks);
    out.rects = std::move(recorder.rects);
    out.reports = std::move(observer.words);
    const SlList& list = engine_->glyphCache()->glyphs.list();
    const SlListNode* node = list.head();
    for (int32_t i = 0; i < list.count(); ++i, node = node->next) {
      const auto* entry = static_cast<const SlGlyphEntry*>(node->value);
      out.recent.push_back(entry->key.code);
      out.recent.push_back(entry->key.instanceId);
    }
    return out;
  };
  for (const Case& c : cases) {
    for (int32_t asked = 0; asked < 4; ++asked) {
      const bool withMetrics = (asked & 1) != 0, withObserver = (asked & 2) != 0;
      const Outcome general = lay(c, false, withMetrics, withObserver);
      const Outcome plain = lay(c, true, withMetrics, withObserver);
      SCOPED_TRACE(std::string(c.name) + (withMetrics ? ", metrics" : "") +
                   (withObserver ? ", observer" : ""));
      ASSERT_EQ(general.error, kSlOk);
      EXPECT_EQ(plain.error, general.error);
      EXPECT_EQ(plain.advance, general.advance);
      ASSERT_EQ(plain.masks.size(), general.masks.size());
      for (size_t i = 0; i < plain.masks.size(); ++i) {
        EXPECT_EQ(plain.masks[i].at.x, general.masks[i].at.x) << i;
        EXPECT_EQ(plain.masks[i].at.y, general.masks[i].at.y) << i;
        EXPECT_EQ(plain.masks[i].pixels, general.masks[i].pixels) << i;
      }
      ASSERT_EQ(plain.rects.size(), general.rects.size());
      for (size_t i = 0; i < plain.rects.size(); ++i) {
        EXPECT_TRUE(std::memcmp(&plain.rects[i], &general.rects[i], sizeof(SlRect)) == 0) << i;
      }
      EXPECT_TRUE(std::memcmp(&plain.metrics, &general.metrics, sizeof(SlTextMetrics)) == 0);
      EXPECT_EQ(plain.reports, general.reports);
      // Every glyph used became the most recently used, in the same order.
      EXPECT_EQ(plain.recent, general.recent);
      // What is drawn does not depend on what else is asked.
      const Outcome bare = lay(c, true, false, false);
      EXPECT_EQ(bare.advance, general.advance);
      EXPECT_EQ(bare.masks.size(), general.masks.size());
      EXPECT_EQ(bare.rects.size(), general.rects.size());
    }
  }
  // Cuts at every width: by the ink box (which the tight spacing pushes past the pen) and by
  // the advance alone.
  auto tight = [](SlTextLayoutOptions* o) { o->spacing = -4 * kSlFixedOne; };
  const Case cuts[] = {{"ink cut", u"Wide WAVE text", tight, nullptr, 0},
                       {"advance cut", u"Wide WAVE text", tight, &advanceCut, 0}};
  for (const Case& c : cuts) {
    for (int32_t limit = 1; limit < 110; ++limit) {
      for (int32_t asked = 0; asked < 2; ++asked) {
        const Outcome general = lay(c, false, asked != 0, false, limit);
        const Outcome plain = lay(c, true, asked != 0, false, limit);
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(limit));
        EXPECT_EQ(plain.advance, general.advance);
        EXPECT_EQ(plain.masks.size(), general.masks.size());
        EXPECT_TRUE(std::memcmp(&plain.metrics, &general.metrics, sizeof(SlTextMetrics)) == 0);
      }
    }
  }
}
