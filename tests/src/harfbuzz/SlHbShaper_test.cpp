// The shaping contract and the HarfBuzz shaper: the host hooks, the font callbacks, which faces
// get a shaping face, itemising, the too-small-arrays path, SARA AM after a tone mark, and the
// clusters against HarfBuzz's own shaping over FreeType (hb_ft) in this process.
#include <gtest/gtest.h>
#include <hb-ft.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/harfbuzz/SlHbFont.h"
#include "src/harfbuzz/SlHbInterface.h"
#include "src/harfbuzz/SlHbShaper.h"
#include "src/text/SlOpenTypeStage.h"
#include "src/unicode/SlUnicode.h"
#include "tools/sltext/FtShapingFont.h"

namespace {

const char* kNoto = "/usr/share/fonts/truetype/noto/";
std::string noto(const char* name) { return std::string(kNoto) + name; }
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Opens one harness font for the length of a test. The default coverage claims the shaped scripts,
// and a test can pass other bits to get a font that claims none of them.
struct FontHolder {
  explicit FontHolder(const std::string& path, int32_t px = 16,
                      uint32_t coverage = kSlHbScriptBits) {
    SlResult error = kSlOk;
    font = SlFtShapingFont::open(&error, path.c_str(), px, coverage);
    // A constructor can't use the ASSERT macros, since they return a value-less result, so a
    // failed open is reported here and the tests go on with what they got.
    EXPECT_EQ(error, kSlOk) << path;
  }
  ~FontHolder() { delete font; }
  SlFtShapingFont* font = nullptr;
};

// ---- Host hooks ---------------------------------------------------------------------------------

TEST(HbHostHooks, AllocFreeAndRealloc) {
  // The error starts at 1 to show that the call clears it: a request for 0 bytes gives null
  // without being a failure.
  HB_Error error = 1;
  EXPECT_EQ(_hb_alloc(0, &error), nullptr);
  EXPECT_EQ(error, kHbOk);
  auto* block = static_cast<uint8_t*>(_hb_alloc(64, &error));
  ASSERT_NE(block, nullptr);
  // New memory must arrive as zeros. The loop after it fills the block with its own indices, which
  // the check after the growth reads back.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
  // Smaller: the same block.
  EXPECT_EQ(_hb_realloc(block, 64, 16, &error), block);
  EXPECT_EQ(error, kHbOk);
  // Larger: a new block holding the old bytes.
  auto* grown = static_cast<uint8_t*>(_hb_realloc(block, 64, 4096, &error));
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, block);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(grown[i], i);
  _hb_free(grown);
  // Freeing null must be accepted.
  _hb_free(nullptr);
}

TEST(HbHostHooks, FailuresAnswerDeadAndKeepTheOldBlock) {
  // With 256 bytes in the budget the block of 100 fits and the requests for 1000 are refused. The
  // allocator is set for the whole process, so the block is freed while the budget is still
  // current and the previous one is put back at the end.
  SlBudgetAllocator budget(256);
  SlAllocator* previous = slSetAllocator(&budget);
  HB_Error error = 0;
  auto* block = static_cast<uint8_t*>(_hb_alloc(100, &error));
  ASSERT_NE(block, nullptr);
  // The last byte of the block is marked, so that its value after the refused realloc shows the
  // old block was neither freed nor changed.
  block[99] = 7;
  EXPECT_EQ(_hb_alloc(1000, &error), nullptr);
  EXPECT_EQ(error, kHbErrNoMemory);
  error = 0;
  EXPECT_EQ(_hb_realloc(block, 100, 1000, &error), nullptr);
  EXPECT_EQ(error, kHbErrNoMemory);
  EXPECT_EQ(block[99], 7);
  _hb_free(block);
  EXPECT_EQ(budget.bytesInUse(), 0);
  slSetAllocator(previous);
}

// The contract's category number of every assigned BMP and SMP code point of Unicode 5.2,
// against ICU's general category.
TEST(HbHostHooks, CategoriesMatchIcuForUnicode52) {
  // The contract numbers the categories in an order of its own, marks first and letters from 15,
  // so ICU's values are translated one by one. The -1 for an unknown type equals no category
  // number and would count as a difference.
  auto expected = [](UChar32 c) {
    switch (u_charType(c)) {
      case U_NON_SPACING_MARK:
        return 1;
      case U_COMBINING_SPACING_MARK:
        return 2;
      case U_ENCLOSING_MARK:
        return 3;
      case U_DECIMAL_DIGIT_NUMBER:
        return 4;
      case U_LETTER_NUMBER:
        return 5;
      case U_OTHER_NUMBER:
        return 6;
      case U_SPACE_SEPARATOR:
        return 7;
      case U_LINE_SEPARATOR:
        return 8;
      case U_PARAGRAPH_SEPARATOR:
        return 9;
      case U_CONTROL_CHAR:
        return 10;
      case U_FORMAT_CHAR:
        return 11;
      case U_SURROGATE:
        return 12;
      case U_PRIVATE_USE_CHAR:
        return 13;
      case U_UNASSIGNED:
        return 14;
      case U_UPPERCASE_LETTER:
        return 15;
      case U_LOWERCASE_LETTER:
        return 16;
      case U_TITLECASE_LETTER:
        return 17;
      case U_MODIFIER_LETTER:
        return 18;
      case U_OTHER_LETTER:
        return 19;
      case U_CONNECTOR_PUNCTUATION:
        return 20;
      case U_DASH_PUNCTUATION:
        return 21;
      case U_START_PUNCTUATION:
        return 22;
      case U_END_PUNCTUATION:
        return 23;
      case U_INITIAL_PUNCTUATION:
        return 24;
      case U_FINAL_PUNCTUATION:
        return 25;
      case U_OTHER_PUNCTUATION:
        return 26;
      case U_MATH_SYMBOL:
        return 27;
      case U_CURRENCY_SYMBOL:
        return 28;
      case U_MODIFIER_SYMBOL:
        return 29;
      case U_OTHER_SYMBOL:
        return 30;
      default:
        return -1;
    }
  };
  int32_t compared = 0, differing = 0;
  for (UChar32 c = 0; c < 0x20000; ++c) {
    UVersionInfo age;
    u_charAge(c, age);
    // age holds the version that introduced the character, major number first. Version 5.2 passes,
    // while 5.3 or 6.0 would be skipped because the library's data has no such characters.
    if (u_charType(c) == U_UNASSIGNED || age[0] > 5 || (age[0] == 5 && age[1] > 2)) continue;
    ++compared;
    const int32_t ours = HB_GetUnicodeCharCategory(static_cast<uint32_t>(c));
    // Some characters changed category after 5.2 (Georgian Mkhedruli to Ll, Cherokee to Lu,
    // U+00AA and U+00BA to Lo, U+00A7 and U+00B6 to Po, ...): 197 of them.
    if (ours != expected(c)) ++differing;
    // Both start at -1, which shows that the combined call writes both values. They must equal the
    // answers of the two single calls.
    int32_t category = -1, ccc = -1;
    HB_GetUnicodeCharProperties(static_cast<uint32_t>(c), &category, &ccc);
    ASSERT_EQ(category, ours);
    ASSERT_EQ(ccc, HB_GetUnicodeCharCombiningClass(static_cast<uint32_t>(c)));
  }
  // This guards the filter above: if it skipped nearly everything, the check on differences would
  // pass without having compared much.
  EXPECT_GT(compared, 60000);
  // The bound works in one direction, so an ICU with fewer changed categories passes as well.
  EXPECT_LE(differing, 197);
  // A few fixed values are checked without ICU. This Georgian letter is one that newer data calls
  // lowercase, so it would show if the tables had moved away from 5.2.
  EXPECT_EQ(HB_GetUnicodeCharCategory(0x10D0), 19);  // Lo in 5.2
  EXPECT_EQ(HB_GetUnicodeCharCategory('A'), 15);
  EXPECT_EQ(HB_GetUnicodeCharCategory(0x0301), 1);
  EXPECT_EQ(HB_GetUnicodeCharCategory(0x093F), 2);
  // The argument is a category mask, and a number exists for exactly one category. No bit at all
  // and two bits together both give 0.
  EXPECT_EQ(slHbCategoryNumber(0), 0);
  EXPECT_EQ(slHbCategoryNumber(kSlCatLu | kSlCatLl), 0);
}

TEST(HbHostHooks, ClassesMirroringAndCodecs) {
  EXPECT_EQ(HB_GetUnicodeCharCombiningClass(0x0301), 230);
  EXPECT_EQ(HB_GetUnicodeCharCombiningClass(0x094D), 9);
  // A character with a mirror image gives its partner, and one without gives itself.
  EXPECT_EQ(HB_GetMirroredChar('('), ')');
  EXPECT_EQ(HB_GetMirroredChar('a'), 'a');
  EXPECT_EQ(HB_GetGraphemeClass('a'), 0);
  EXPECT_EQ(HB_GetWordClass('a'), 0);
  EXPECT_EQ(HB_GetSentenceClass('a'), 0);
  EXPECT_EQ(HB_GetLineBreakClass('a'), 26);
  // The start values 5 and 6 are still there after the call, so this hook leaves its outputs
  // untouched. A caller must not expect it to fill them.
  int32_t g = 5, lb = 6;
  HB_GetGraphemeAndLineBreakClass('a', &g, &lb);
  EXPECT_EQ(g, 5);
  EXPECT_EQ(lb, 6);
  // No outside library is resolved and no codec is offered; the answer in both cases is null.
  EXPECT_EQ(HB_Library_Resolve("libthai", "th_brk"), nullptr);
  EXPECT_EQ(HB_TextCodecForMib(2259), nullptr);
  uint32_t length = 9;
  EXPECT_EQ(HB_TextCodec_ConvertFromUnicode(nullptr, nullptr, 0, &length), nullptr);
}

// ---- Faces and callbacks
// --------------------------------------------------------------------------

TEST(HbFont, OnlySfntFacesWithLayoutTablesGetAShapingFace) {
  {
    FontHolder f(kDejaVu);
    ASSERT_NE(f.font->hbFont(), nullptr);
    ASSERT_NE(f.font->hbFont()->hbFace(), nullptr);
    const HB_FaceInfo info = HB_GetFaceInfo(f.font->hbFont()->hbFace());
    EXPECT_TRUE(info.hasGsub && info.hasGpos);
    // The tag is 0x80000000 with 1 shifted up by 16, so the harness face has id 1. The other tests
    // in this file rely on this value when they split a glyph from its tag.
    EXPECT_EQ(f.font->hbFont()->glyphTag(), 0x80010000u);
    EXPECT_NE(f.font->provider()->canShape(), 0);
  }
  {
    // A Type 1 face: a binding, but no shaping face and no shaper.
    FontHolder f(kType1);
    ASSERT_NE(f.font->hbFont(), nullptr);
    EXPECT_EQ(f.font->hbFont()->hbFace(), nullptr);
    EXPECT_EQ(f.font->provider()->canShape(), 0);
    uint32_t length = 0;
    // The face has no sfnt tables, so even a request for the length alone, with a null buffer,
    // gives an error and not a length of 0.
    EXPECT_EQ(SlHbFont::loadTable(f.font->hbFont(), HB_TAG('h', 'e', 'a', 'd'), nullptr, &length),
              kHbErrNoTable);
    const uint16_t text[] = {'a'};
    SlShapingStretch s = {text, text, text + 1, text + 1};
    SlShapingSize size;
    f.font->shapingSize(&size);
    // Starting from 9 shows that the result is written. A null shaper with kSlOk tells the caller
    // to go on without shaping.
    SlResult error = 9;
    EXPECT_EQ(SlHbShaper::create(&error, s, size, f.font->hbFont(), f.font), nullptr);
    EXPECT_EQ(error, kSlOk);
  }
  {
    // An sfnt without GDEF, GSUB and GPOS: a binding without a shaping face.
    FontHolder f("/usr/share/fonts/truetype/nanum/NanumGothic.ttf");
    ASSERT_NE(f.font->hbFont(), nullptr);
    EXPECT_EQ(f.font->hbFont()->hbFace(), nullptr);
    uint32_t length = 0;
    // A null buffer asks for the length alone. Table access works here although there is no
    // shaping face, and a 'head' table has 54 bytes.
    EXPECT_EQ(SlHbFont::loadTable(f.font->hbFont(), HB_TAG('h', 'e', 'a', 'd'), nullptr, &length),
              kHbOk);
    EXPECT_EQ(length, 54u);
  }
  {
    // Coverage without the shaped scripts: no binding at all.
    FontHolder f(kDejaVu, 16, 0x3);
    EXPECT_EQ(f.font->hbFont(), nullptr);
  }
}

TEST(HbFont, PointInOutline) {
  FontHolder f(kDejaVu);
  FT_Face face = f.font->ftFace();
  const FT_UInt glyph = FT_Get_Char_Index(face, 'o');
  // Without this flag FreeType could load an embedded bitmap, which has no outline points to
  // compare.
  ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP), 0);
  const uint32_t n = static_cast<uint32_t>(face->glyph->outline.n_points);
  // The point is copied, not referenced, because the next glyph loaded into this face overwrites
  // the slot it came from.
  const FT_Vector last = face->glyph->outline.points[n - 1];
  // The callbacks get nothing but the font record, so they reach the library's font and the
  // harness through the binding in its last field. The binding must live as long as the record is
  // in use.
  SlHbFontBinding binding = {f.font->hbFont(), f.font};
  HB_FontRec record = {&SlHbFontClass::kClass, 16, 16, 0, 0, &binding};
  HB_Fixed x = 0, y = 0;
  uint32_t count = 0;
  EXPECT_EQ(SlHbFontClass::getPointInOutline(&record, glyph, 0, n - 1, &x, &y, &count), kHbOk);
  EXPECT_EQ(count, n);
  EXPECT_EQ(x, last.x);
  EXPECT_EQ(y, last.y);
  // Points run from 0 to n - 1, so n is the first index that must be refused.
  EXPECT_EQ(SlHbFontClass::getPointInOutline(&record, glyph, 0, n, &x, &y, &count), kHbErrBadPoint);
  // A glyph without points answers 0 with a count of 0; a glyph FreeType refuses, its error.
  EXPECT_EQ(
      SlHbFontClass::getPointInOutline(&record, FT_Get_Char_Index(face, ' '), 0, 0, &x, &y, &count),
      kHbOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SlHbFontClass::getPointInOutline(&record, 0xFFFF, 0, 0, &x, &y, &count),
            FT_Err_Invalid_Argument);
}

TEST(HbFont, GlyphsAdvancesAndRendering) {
  FontHolder f(kDejaVu);
  SlHbFontBinding binding = {f.font->hbFont(), f.font};
  HB_FontRec record = {&SlHbFontClass::kClass, 16, 16, 0, 0, &binding};
  const HB_UChar16 text[] = {'A', 0xD835, 0xDC00, 'b'};  // A, U+1D400, b
  HB_Glyph glyphs[4] = {};
  // The text has 4 units but needs just 3 glyphs, and a capacity of 3 is still refused: room is
  // measured against the UTF-16 units, not against the glyphs that come out.
  uint32_t count = 3;
  EXPECT_EQ(SlHbFontClass::convertStringToGlyphIndices(&record, text, 4, glyphs, &count, 0), 0);
  // The count is capacity on the way in and number of glyphs on the way out, so it is set again
  // before the second call.
  count = 4;
  ASSERT_EQ(SlHbFontClass::convertStringToGlyphIndices(&record, text, 4, glyphs, &count, 0), 1);
  // The surrogate pair becomes one glyph, so 'b' is at index 2 although it is unit 3 of the text.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(glyphs[0], FT_Get_Char_Index(f.font->ftFace(), 'A'));
  EXPECT_EQ(glyphs[2], FT_Get_Char_Index(f.font->ftFace(), 'b'));
  HB_Fixed advances[2];
  SlHbFontClass::getGlyphAdvances(&record, glyphs, 1, advances, 0);
  int32_t advance = 0;
  ASSERT_EQ(f.font->glyphAdvance(0x80010000u | glyphs[0], &advance), kSlOk);
  // The harness gives the advance in 16.16 and the callback in 26.6. Adding 512 before the shift
  // by 10 rounds to the nearest unit: one pixel is 65536, and (65536 + 512) >> 10 is 64.
  EXPECT_EQ(advances[0], (advance + 512) >> 10);
  EXPECT_EQ(SlHbFontClass::canRender(&record, text, 1), 1);
  // One character without a glyph is enough to make the whole string unrenderable.
  const HB_UChar16 missing[] = {'a', 0xE000};
  EXPECT_EQ(SlHbFontClass::canRender(&record, missing, 2), 0);
  // The fields start with values other than 0, so the zero width read afterwards was written by
  // the callback.
  HB_GlyphMetrics m = {1, 2, 3, 4, 5, 6};
  SlHbFontClass::getGlyphMetrics(&record, glyphs[0], &m);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(SlHbFontClass::getFontMetric(&record, HB_FontAscent), 0);
}

// ---- Shaping against hb_ft ----------------------------------------------------------------------

struct Cluster {
  uint32_t start;  // UTF-16 offset
  std::vector<uint32_t> glyphs;
  std::vector<int32_t> dx, dy;  // 26.6, y down
};

// Decodes the UTF-8 literals of the tests. It does not check its input, so the text must be well
// formed and end with a zero byte.
std::u16string fromUtf8(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    // The lead byte tells how many bytes follow, and the mask below strips its marker bits. For E0
    // A4 A8 two bytes follow: 0, then 0x24, then 0x24 << 6 | 0x28, which is 0x928.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    while (extra-- > 0) c = (c << 6) | (*p++ & 0x3F);
    // Code points beyond the BMP become a surrogate pair. U+1D400 leaves 0xD400 after the
    // subtraction, which gives 0xD835 and 0xDC00.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// Every cluster of the text, through SlHbShaper::takeCluster from the start to the end.
std::vector<Cluster> shapeOurs(SlFtShapingFont* font, const std::u16string& text, SlResult* error) {
  // Run and stretch both cover the whole text, so every position from the start to the end can be
  // asked for.
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  const SlShapingStretch s = {b, b, b + text.size(), b + text.size()};
  SlShaperRun run = {b, b + text.size(), b, b + text.size(), 0, 0, nullptr, nullptr};
  SlShapingSize size;
  font->shapingSize(&size);
  std::vector<Cluster> out;
  SlHbShaper* shaper = SlHbShaper::create(error, s, size, font->hbFont(), font);
  // An empty list is returned and the reason stays in error, which the caller has to check.
  if (shaper == nullptr) return out;
  const uint16_t* p = b;
  while (p < b + text.size()) {
    SlGlyphCluster c;
    const uint16_t* before = p;
    // A declined position ends the walk early. The list is then too short, and the comparison of
    // sizes reports it.
    if (!shaper->takeCluster(&p, run, &c, error)) break;
    EXPECT_GT(p, before);
    // The start is taken from the cursor before the call, since takeCluster moves it to the end of
    // the cluster.
    Cluster k{static_cast<uint32_t>(before - b), {}, {}, {}};
    for (int32_t i = 0; i < c.count; ++i) {
      // Each glyph must carry the tag of face 1 in its upper half. The lower half alone is kept,
      // because HarfBuzz's own glyphs have no tag.
      EXPECT_EQ(c.codePoints[i] & 0xFFFF0000u, 0x80010000u);
      EXPECT_EQ(c.placements[i].code, kSlPlaceAbove);
      EXPECT_EQ(c.placements[i].absolute, 1u);
      k.glyphs.push_back(c.codePoints[i] & 0xFFFF);
      k.dx.push_back(static_cast<int32_t>(c.placements[i].dx));
      k.dy.push_back(static_cast<int32_t>(c.placements[i].dy));
    }
    out.push_back(k);
  }
  delete shaper;
  return out;
}

// HarfBuzz's own shaping of [from, to) with FreeType's font functions, grouped by cluster.
std::vector<Cluster> shapeOracle(FT_Face face, const std::u16string& text, uint32_t from,
                                 uint32_t to) {
  // The font takes its scale from the size currently set on the face, so the face must already
  // have its pixel size. It also holds a reference to the face, which hb_font_destroy gives back.
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text is passed along with the range. HarfBuzz then sees the characters around the
  // item, and its cluster values are offsets in the whole text, directly comparable with our
  // starts.
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()),
                      static_cast<int>(text.size()), from, static_cast<int>(to - from));
  // Script and direction are taken from the text itself, so the oracle does not depend on the
  // script our shaper chose.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  std::vector<Cluster> out;
  for (unsigned i = 0; i < n; ++i) {
    // Neighbouring glyphs with the same cluster value belong together; a new value opens a new
    // entry.
    if (out.empty() || out.back().start != info[i].cluster)
      out.push_back({info[i].cluster, {}, {}, {}});
    out.back().glyphs.push_back(info[i].codepoint);
    out.back().dx.push_back(pos[i].x_offset);
    // HarfBuzz's offsets grow upwards and the library's downwards, so the sign changes here.
    out.back().dy.push_back(-pos[i].y_offset);
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return out;
}

// The oracle shapes each of our items on its own (items are cut by script).
std::vector<Cluster> shapeOracleByItems(SlFtShapingFont* font, const std::u16string& text) {
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  const SlShapingStretch s = {b, b, b + text.size(), b + text.size()};
  SlShapingSize size;
  font->shapingSize(&size);
  SlResult error;
  // This shaper serves just for the item borders; its own glyphs are ignored. If its borders were
  // wrong, the comparison with the text shaped as one buffer could still show it.
  SlHbShaper* shaper = SlHbShaper::create(&error, s, size, font->hbFont(), font);
  std::vector<Cluster> out;
  // The loop ends at the first result other than kSlOk, which is kSlErrNotFound once the stretch
  // is used up.
  while (shaper->shapeNextItem() == kSlOk) {
    auto part = shapeOracle(font->ftFace(), text, shaper->itemStart(), shaper->itemEnd());
    out.insert(out.end(), part.begin(), part.end());
  }
  delete shaper;
  return out;
}

void expectSameClusters(const std::vector<Cluster>& ours, const std::vector<Cluster>& oracle,
                        const std::string& label) {
  // These sizes and those of the glyph lists are asserted, because the loops index both sides with
  // one counter. A failed ASSERT leaves this function, but the calling test goes on.
  ASSERT_EQ(ours.size(), oracle.size()) << label;
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].start, oracle[i].start) << label << " cluster " << i;
    ASSERT_EQ(ours[i].glyphs, oracle[i].glyphs) << label << " cluster " << i;
    for (size_t g = 0; g < ours[i].glyphs.size(); ++g) {
      // The offsets are in 26.6, so 64 allows a difference of one pixel, while the glyphs
      // themselves must be equal.
      EXPECT_NEAR(ours[i].dx[g], oracle[i].dx[g], 64) << label << " cluster " << i;
      EXPECT_NEAR(ours[i].dy[g], oracle[i].dy[g], 64) << label << " cluster " << i;
    }
  }
}

TEST(HbShaper, ClustersMatchHarfBuzzOverFreeType) {
  struct Case {
    const char* font;
    const char* text;
  };
  // The texts contain conjuncts, a reph before a consonant, Tamil vowels written on both sides of
  // their consonant, Sinhala joined with ZERO WIDTH JOINER, and Thai tone marks before SARA AM.
  // These are places where glyphs are reordered or merged.
  const Case kCases[] = {
      {"NotoSansDevanagari-Regular.ttf", "नमस्ते दुनिया, हिन्दी में क्षत्रिय श्रृंखला र्क"},
      {"NotoSansBengali-Regular.ttf", "আমার সোনার বাংলা ক্ষ্ম র্কি"},
      {"NotoSansTamil-Regular.ttf", "வணக்கம் தமிழ் ஸ்ரீ கொ கோ"},
      {"NotoSansSinhala-Regular.ttf",
       "ආයුබෝවන් ශ්‍රී ලංකා ක්‍ෂ"},
      {"NotoSansThai-Regular.ttf", "สวัสดีครับ ภาษาไทย น้ำ ก่ำ ที่"},
  };
  for (const Case& c : kCases) {
    FontHolder f(noto(c.font));
    ASSERT_NE(f.font, nullptr);
    const std::u16string text = fromUtf8(c.text);
    SlResult error = kSlOk;
    const auto ours = shapeOurs(f.font, text, &error);
    EXPECT_EQ(error, kSlOk);
    expectSameClusters(ours, shapeOracleByItems(f.font, text), c.font);
    // Shaped as one buffer, the oracle cuts the same clusters here.
    expectSameClusters(ours, shapeOracle(f.font->ftFace(), text, 0, text.size()),
                       std::string(c.font) + " whole");
  }
}

TEST(HbShaper, DevanagariAndLatinAreTwoItemsAndMarksStayWithTheirBase) {
  FontHolder f(kDejaVu);
  // The cases below rely on this: U+0951 has no script of its own, so in the second text it stays
  // with the Devanagari letter before it.
  ASSERT_EQ(slCharScript(0x0951), kSlScriptInherited);
  struct Case {
    std::u16string text;
    // The ends are UTF-16 offsets, and an item starts where the one before ended. In the second
    // text a, b and the accent fill 0 to 3 as Common, the letter and its mark 3 to 5, and x the
    // last unit. Latin counts as Common here.
    std::vector<std::pair<uint32_t, HB_Script>> items;  // end, script
  };
  const Case kCases[] = {
      {u"\u0928\u092E\u0938abc", {{3, HB_Script_Devanagari}, {6, HB_Script_Common}}},
      {u"ab\u0301\u0928\u0951x",
       {{3, HB_Script_Common}, {5, HB_Script_Devanagari}, {6, HB_Script_Common}}},
      {u"\u0301\u0928", {{2, HB_Script_Devanagari}}},  // a leading mark joins what follows
      {u"\u0301\u0302", {{2, HB_Script_Common}}},      // inherited alone is common
      {u"\u0E01\u0E32\u0E1A", {{3, HB_Script_Thai}}},
  };
  for (const Case& c : kCases) {
    const auto* b = reinterpret_cast<const uint16_t*>(c.text.data());
    const SlShapingStretch s = {b, b, b + c.text.size(), b + c.text.size()};
    SlShapingSize size;
    f.font->shapingSize(&size);
    SlResult error;
    SlHbShaper* shaper = SlHbShaper::create(&error, s, size, f.font->hbFont(), f.font);
    ASSERT_NE(shaper, nullptr);
    for (const auto& item : c.items) {
      ASSERT_EQ(shaper->shapeNextItem(), kSlOk);
      EXPECT_EQ(shaper->itemEnd(), item.first);
      EXPECT_EQ(shaper->itemScript(), item.second);
    }
    // After the last item a further call must say that nothing is left, which is how callers end
    // their loops.
    EXPECT_EQ(shaper->shapeNextItem(), kSlErrNotFound);
    delete shaper;
  }
}

TEST(HbShaper, TooSmallArraysAreRetriedWithTheCountAsked) {
  FontHolder f(noto("NotoSansDevanagari-Regular.ttf"));
  const std::u16string text = fromUtf8("क्षत्रिय श्रृंखला");
  SlResult error = kSlOk;
  const auto normal = shapeOurs(f.font, text, &error);
  ASSERT_EQ(error, kSlOk);
  // Room for one glyph makes the first attempt too small for nearly any item, so the retry path
  // runs through the ordinary takeCluster walk.
  SlHbShaper::setInitialCapacityForTesting(1);
  const auto retried = shapeOurs(f.font, text, &error);
  // The capacity is shared by all shapers, so it goes back to 0 before any check could end the
  // test and leave it set for the next one.
  SlHbShaper::setInitialCapacityForTesting(0);
  EXPECT_EQ(error, kSlOk);
  expectSameClusters(retried, normal, "retried");

  // The contract itself: false with the count needed, then success with that count.
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  SlHbFontBinding binding = {f.font->hbFont(), f.font};
  // Unlike the records above, this one is used for real shaping, so it needs scales: the pixel
  // size times the font's scale factor.
  HB_FontRec record = {&SlHbFontClass::kClass,
                       16,
                       16,
                       16 * f.font->hbFont()->scaleFactor(),
                       16 * f.font->hbFont()->scaleFactor(),
                       &binding};
  std::vector<HB_Glyph> glyphs(64);
  std::vector<HB_GlyphAttributes> attributes(64);
  std::vector<HB_Fixed> advances(64);
  std::vector<HB_FixedPoint> offsets(64);
  std::vector<uint16_t> log(64);
  // The item is the first word, 8 units long. Its glyph count claims room for 1, although the
  // arrays hold 64, so the first call has to refuse.
  HB_ShaperItem item = {b,
                        8,
                        {0, 8, HB_Script_Devanagari, 0},
                        &record,
                        f.font->hbFont()->hbFace(),
                        1,
                        glyphs.data(),
                        attributes.data(),
                        advances.data(),
                        offsets.data(),
                        log.data()};
  EXPECT_FALSE(HB_ShapeItem(&item));
  // The refusal has replaced the count with the number needed. The second call takes that same
  // field as its capacity, so nothing is set in between.
  const uint32_t needed = item.num_glyphs;
  EXPECT_GT(needed, 1u);
  EXPECT_TRUE(HB_ShapeItem(&item));
  EXPECT_EQ(item.num_glyphs, needed);
  // The first glyph of an item must open a cluster; otherwise the glyphs could not be divided from
  // the start.
  EXPECT_NE(attributes[0] & kHbAttrClusterStart, 0u);
}

TEST(HbShaper, GlyphBlockBeyond32BitSizesIsRefused) {
  FontHolder f(noto("NotoSansDevanagari-Regular.ttf"));
  const std::u16string text = fromUtf8("नमस्ते");
  // Even 2 bytes per glyph would come to 0x1FFFFFFE0 bytes, more than 32 bits can hold. The shaper
  // must answer with kSlErrNoMemory and not go on with a wrapped size.
  SlHbShaper::setInitialCapacityForTesting(0xFFFFFFF0u);
  SlResult error = kSlOk;
  const auto clusters = shapeOurs(f.font, text, &error);
  SlHbShaper::setInitialCapacityForTesting(0);
  EXPECT_EQ(error, kSlErrNoMemory);
  EXPECT_TRUE(clusters.empty());
}

TEST(HbShaper, SaraAmAfterAToneMark) {
  FontHolder f(noto("NotoSansThai-Regular.ttf"));
  struct Case {
    const char* text;
    // Offsets in UTF-16 units at which the items must end. In the second text the first syllable
    // takes units 0 and 1, so the first item ends at 2 and the consonant, tone and SARA AM follow
    // as 2 to 5.
    std::vector<uint32_t> itemEnds;
  };
  const Case kCases[] = {
      {"ก่ำ", {3}},       // first syllable: shaped from the four code points
      {"นาก่ำ", {2, 5}},  // later syllable: the item ends before its consonant
      {"ก่ำนา", {3, 5}},
      {"กำ", {2}},  // no tone mark: as it stands
  };
  for (const Case& c : kCases) {
    const std::u16string text = fromUtf8(c.text);
    const auto* b = reinterpret_cast<const uint16_t*>(text.data());
    const SlShapingStretch s = {b, b, b + text.size(), b + text.size()};
    SlShapingSize size;
    f.font->shapingSize(&size);
    SlResult error;
    SlHbShaper* shaper = SlHbShaper::create(&error, s, size, f.font->hbFont(), f.font);
    for (uint32_t end : c.itemEnds) {
      ASSERT_EQ(shaper->shapeNextItem(), kSlOk) << c.text;
      EXPECT_EQ(shaper->itemEnd(), end) << c.text;
    }
    delete shaper;
    const auto ours = shapeOurs(f.font, text, &error);
    // The tone and SARA AM belong to the consonant's cluster, with NIKHAHIT before the tone.
    expectSameClusters(ours, shapeOracle(f.font->ftFace(), text, 0, text.size()), c.text);
  }
}

TEST(HbShaper, PositionsOutsideTheStretchAndRestarts) {
  FontHolder f(noto("NotoSansDevanagari-Regular.ttf"));
  const std::u16string text = fromUtf8("नमस्ते दुनिया");
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  // The stretch covers units 1 to 5 of the first word: ma, sa, virama, ta and a vowel sign. The
  // run covers the whole text, so positions outside the stretch can be asked for.
  const SlShapingStretch s = {b + 1, b + 1, b + 6, b + 6};
  SlShaperRun run = {b, b + text.size(), b, b + text.size(), 0, 0, nullptr, nullptr};
  SlShapingSize size;
  f.font->shapingSize(&size);
  SlResult error;
  SlHbShaper* shaper = SlHbShaper::create(&error, s, size, f.font->hbFont(), f.font);
  SlGlyphCluster c;
  const uint16_t* p = b;
  EXPECT_EQ(shaper->takeCluster(&p, run, &c, &error), 0);
  // The end of the stretch is exclusive, so unit 6 is already outside, just like unit 0 before its
  // start.
  p = b + 6;
  EXPECT_EQ(shaper->takeCluster(&p, run, &c, &error), 0);
  // Forward to the last cluster, then back to the first: items are shaped again.
  p = b + 4;
  ASSERT_EQ(shaper->takeCluster(&p, run, &c, &error), 1);
  // The cluster of ta and its vowel sign takes units 4 and 5, so the cursor moves on by two.
  EXPECT_EQ(p, b + 6);
  p = b + 1;
  ASSERT_EQ(shaper->takeCluster(&p, run, &c, &error), 1);
  EXPECT_EQ(p, b + 2);
  // Inside a cluster (the virama after sa, the first units taken elsewhere): declined, so
  // that no unit is consumed without its glyphs.
  p = b + 3;
  EXPECT_EQ(shaper->takeCluster(&p, run, &c, &error), 0);
  EXPECT_EQ(error, kSlOk);
  // A declined call leaves the cursor where it was, so that another stage can take the text from
  // the same unit.
  EXPECT_EQ(p, b + 3);
  delete shaper;
}

// The stage over a real face: words become stretches, spaces are left to the chain.
TEST(HbShaper, StageShapesDevanagariWordsThroughTheFace) {
  FontHolder f(noto("NotoSansDevanagari-Regular.ttf"));
  const std::u16string text = fromUtf8("नमस्ते दुनिया");
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  SlShaperRun run = {b, b + text.size(), b, b + text.size(), 0, 0, nullptr, nullptr};
  SlOpenTypeStage stage(f.font);
  std::vector<uint32_t> glyphs;
  const uint16_t* p = b;
  int32_t declined = 0;
  while (p < b + text.size()) {
    SlGlyphCluster c;
    SlResult error;
    // The loop plays the part of the chain: what the stage declines is mapped through the font's
    // character map, one unit at a time. The error must still be kSlOk, since declining is not a
    // failure.
    if (!stage.takeCluster(&p, run, &c, &error)) {
      ASSERT_EQ(error, kSlOk);
      ++declined;
      glyphs.push_back(FT_Get_Char_Index(f.font->ftFace(), *p));
      ++p;
      continue;
    }
    // The tag is removed so that these glyphs can be compared with the plain indices of the
    // oracle.
    for (int32_t i = 0; i < c.count; ++i) glyphs.push_back(c.codePoints[i] & 0xFFFF);
  }
  EXPECT_EQ(declined, 1);
  // There are two words and two shapers, so a shaper is kept for all the clusters of its word and
  // not made anew for each one.
  EXPECT_EQ(f.font->shapersMade(), 2);
  std::vector<uint32_t> expected;
  for (const Cluster& k : shapeOracle(f.font->ftFace(), text, 0, text.size()))
    expected.insert(expected.end(), k.glyphs.begin(), k.glyphs.end());
  EXPECT_EQ(glyphs, expected);
}

}  // namespace

namespace {

// The stage in a shaping chain with its run callback: words come back as tagged glyphs in the
// clusters HarfBuzz cuts, spaces from the chain's own stages, and no shaper outlives the run.
TEST(HbShaper, StageInAChainWithItsRunCallback) {
  FontHolder f(noto("NotoSansDevanagari-Regular.ttf"));
  SlResult error = kSlOk;
  SlShaperChain* chain = slCreateShaperChain(&error, 0);
  ASSERT_NE(chain, nullptr);
  SlOpenTypeStage stage(f.font);
  SlShapingRunCallback callback(&stage);
  // At index 0 the stage stands in front of the chain's own stages and gets the text first.
  ASSERT_EQ(chain->insertStage(0, &stage, false), kSlOk);
  const std::u16string text = fromUtf8("नमस्ते दुनिया");
  const auto* b = reinterpret_cast<const uint16_t*>(text.data());
  const SlShaperRunRequest request = {b, b + text.size(), b, b + text.size(), 0, 0, &callback};
  ASSERT_EQ(chain->beginRun(request, false), kSlOk);
  std::vector<uint32_t> starts;
  std::vector<uint32_t> glyphs;
  // The chain reports how many units a cluster consumed, not where it began, so the starts are
  // summed up here.
  uint32_t at = 0;
  int32_t consumed, alternatives;
  while (chain->nextCluster(&consumed, &alternatives, &error)) {
    const SlGlyphCluster& c = chain->cluster();
    starts.push_back(at);
    for (int32_t i = 0; i < c.count; ++i) {
      // The top bit tells the two kinds apart. Tagged values hold a glyph index in the low 16
      // bits; values from the chain's own stages, such as the space, are still characters and go
      // through the character map.
      if (c.codePoints[i] & 0x80000000u)
        glyphs.push_back(c.codePoints[i] & 0xFFFF);
      else
        glyphs.push_back(FT_Get_Char_Index(f.font->ftFace(), c.codePoints[i]));
    }
    at += static_cast<uint32_t>(consumed);
  }
  EXPECT_EQ(error, kSlOk);
  // The consumed units add up to the whole text, so nothing was skipped or taken twice.
  EXPECT_EQ(at, text.size());
  std::vector<uint32_t> expectedStarts, expectedGlyphs;
  for (const Cluster& k : shapeOracle(f.font->ftFace(), text, 0, text.size())) {
    expectedStarts.push_back(k.start);
    expectedGlyphs.insert(expectedGlyphs.end(), k.glyphs.begin(), k.glyphs.end());
  }
  EXPECT_EQ(starts, expectedStarts);
  EXPECT_EQ(glyphs, expectedGlyphs);
  EXPECT_EQ(f.font->shapersMade(), 2);
  // This is checked while chain and stage still exist, so it is the end of the run that gave the
  // shapers back, not a destructor.
  EXPECT_EQ(f.font->liveShapers(), 0);
  // The stage is a local of this test, so it is taken out before the chain is deleted.
  ASSERT_EQ(chain->removeStage(&stage), kSlOk);
  delete chain;
}

}  // namespace

namespace {

// Seeded random text of Devanagari, Thai, Latin, marks, joiners and surrogate pairs: every
// cluster consumes at least one unit and holds 1 to 12 glyphs, and the walk reaches the end.
TEST(HbShaper, RandomTextIsCutIntoWholeClusters) {
  FontHolder deva(noto("NotoSansDevanagari-Regular.ttf"));
  FontHolder thai(noto("NotoSansThai-Regular.ttf"));
  const char16_t kPool[] = {0x0915, 0x094D, 0x0937, 0x093F, 0x0902, 0x0930, 0x0947, 0x0951,
                            0x0E01, 0x0E48, 0x0E33, 0x0E32, 0x0E4D, 0x0E31, 0x0E49, 0x0E38,
                            'a',    'e',    0x0301, 0x0308, ' ',    0x200D, 0x200C, 0x0300};
  uint32_t seed = 12345;
  // A fixed generator with a fixed seed gives the same texts on every run. The upper 16 bits are
  // used because the low bits of such a generator repeat after short periods.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 600; ++round) {
    std::u16string text;
    const uint32_t length = 1 + next() % 24;
    while (text.size() < length) {
      // About one draw in 16 adds a whole surrogate pair, U+1D400 to U+1D41F. The pair is not
      // split, so a text can end one unit beyond the chosen length, at most 25 units.
      if (next() % 16 == 0) {
        text += char16_t(0xD835);
        text += char16_t(0xDC00 + next() % 32);
      } else {
        text += kPool[next() % (sizeof kPool / sizeof kPool[0])];
      }
    }
    // The fonts alternate whatever the text holds, so each also meets characters of the other's
    // script.
    SlFtShapingFont* font = round % 2 ? thai.font : deva.font;
    SlResult error = kSlOk;
    const auto* b = reinterpret_cast<const uint16_t*>(text.data());
    const SlShapingStretch s = {b, b, b + text.size(), b + text.size()};
    const SlShaperRun run = {b, b + text.size(), b, b + text.size(), 0, 0, nullptr, nullptr};
    SlShapingSize size;
    font->shapingSize(&size);
    SlHbShaper* shaper = SlHbShaper::create(&error, s, size, font->hbFont(), font);
    ASSERT_NE(shaper, nullptr);
    const uint16_t* p = b;
    while (p < b + text.size()) {
      SlGlyphCluster c;
      const uint16_t* before = p;
      // The shaper covers the whole text and the cursor stands at the end of the previous cluster,
      // so no position may be declined here.
      ASSERT_EQ(shaper->takeCluster(&p, run, &c, &error), 1) << round;
      // A cluster without units would keep this loop at the same place for ever.
      ASSERT_GT(p, before);
      ASSERT_LE(p, b + text.size());
      ASSERT_GE(c.count, 1);
      ASSERT_LE(c.count, kSlClusterMax);
    }
    delete shaper;
  }
}

}  // namespace
