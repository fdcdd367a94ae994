// The Thai stage against HarfBuzz's fallback shaping on Garuda without its layout tables (the
// font carries the descender-less YO YING and THO THAN at U+F70F and U+F700), and cluster
// layout over real glyph boxes.
#include <gtest/gtest.h>
#include <hb.h>

#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include <memory>
#include <string>
#include <vector>

#include "src/text/SlShaper.h"
#include "src/text/SlShaperStages.h"
#include "src/unicode/SlUnicode.h"
#include "tests/src/text/FtGlyphFacts.h"
#include "tests/src/text/ShapingTestUtil.h"

namespace {

// Made at build time by strip_layout_tables.py.
const char* const kGaruda = QJ_BINARY_DIR "/tests/src/text/garuda-nolayout.ttf";
// This path is outside the build tree, so the Latin test stops at its `facts.ok()` assertion on a
// machine without the font.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The caller owns the returned chain. The mask holds one bit per script, built as 1u << script,
// and may be 0. The error starts at -1 so that a factory which never writes it fails the check.
std::unique_ptr<SlShaperChain> makeChain(uint32_t mask) {
  SlResult error = -1;
  SlShaperChain* chain = slCreateShaperChain(&error, mask);
  EXPECT_EQ(error, kSlOk);
  return std::unique_ptr<SlShaperChain>(chain);
}

// One shaped glyph: its index in the font, and the UTF-16 offset of the text it came from, which
// HarfBuzz lowers to the smallest offset when it merges clusters.
struct HbGlyph {
  uint32_t glyph;
  uint32_t cluster;
};

class HbShaper {
 public:
  explicit HbShaper(const char* path) {
    hb_blob_t* blob = hb_blob_create_from_file(path);
    face_ = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so this only gives up the local one.
    hb_blob_destroy(blob);
    font_ = hb_font_create(face_);
  }
  ~HbShaper() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
  }
  // HarfBuzz reports no error for an unreadable file: it yields an empty blob and then a face with
  // zero glyphs. This count is therefore the check that the font was loaded.
  bool hasGlyphs() const { return hb_face_get_glyph_count(face_) > 0; }
  std::vector<HbGlyph> shape(const std::u16string& text) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()),
                        static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // The script selects HarfBuzz's Thai shaping, and a direction must be set before hb_shape
    // runs. Left to right also keeps the output in text order, so it can be compared index by
    // index.
    hb_buffer_set_script(buffer, HB_SCRIPT_THAI);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_language(buffer, hb_language_from_string("th", -1));
    hb_shape(font_, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    std::vector<HbGlyph> out;
    // After hb_shape the codepoint field holds a glyph index, no longer a character.
    for (unsigned i = 0; i < count; ++i) out.push_back({info[i].codepoint, info[i].cluster});
    hb_buffer_destroy(buffer);
    return out;
  }

 private:
  hb_face_t* face_;
  hb_font_t* font_;
};

// The range also spans characters that are not marks; the class filter drops them. Class 1 is what
// the test below takes as a consonant, so classes from 2 up are kept.
std::vector<char16_t> thaiMarks() {
  std::vector<char16_t> marks;
  for (char16_t c = 0x0E31; c <= 0x0E4E; ++c) {
    if (slThaiClass(c) >= 2) marks.push_back(c);
  }
  return marks;
}

TEST(SlShaperThaiFont, BasesMatchHarfBuzzFallback) {
  FtGlyphFacts facts(kGaruda, 16);
  ASSERT_TRUE(facts.ok()) << kGaruda;
  // The stripped font has lost its layout tables but keeps the variants.
  FT_ULong length = 0;
  // With a null buffer and zero length FreeType only looks the table up, and a nonzero error means
  // it is absent. A GSUB table would let HarfBuzz substitute by the font's rules instead of its
  // fallback.
  EXPECT_NE(FT_Load_Sfnt_Table(facts.face(), FT_MAKE_TAG('G', 'S', 'U', 'B'), 0, nullptr, &length),
            0);
  // If a variant were missing, its index would be 0 and the comparison below would prove nothing.
  ASSERT_NE(facts.glyphIndex(0xF700), 0u);
  ASSERT_NE(facts.glyphIndex(0xF70F), 0u);
  HbShaper hb(kGaruda);
  ASSERT_TRUE(hb.hasGlyphs());
  auto chain = makeChain(1u << kSlScriptThai);
  int variants = 0;
  for (char16_t consonant = 0x0E01; consonant <= 0x0E2E; ++consonant) {
    if (slThaiClass(consonant) != 1) continue;
    for (char16_t mark : thaiMarks()) {
      const std::u16string text{consonant, mark};
      const auto clusters = shape(chain.get(), text);
      ASSERT_FALSE(clusters.empty());
      const auto glyphs = hb.shape(text);
      ASSERT_FALSE(glyphs.empty());
      // Only the base glyph is compared, because the choice of variant shows there; the marks that
      // follow are not checked.
      const uint32_t ours = facts.glyphIndex(clusters[0].codePoints[0]);
      EXPECT_EQ(ours, glyphs[0].glyph) << std::hex << consonant << " " << mark;
      // For example, U+0E0D with U+0E38 below it becomes U+F70F and is counted. The total shows
      // that substitution really took place.
      if (clusters[0].codePoints[0] >= 0xF700) ++variants;
      // Where both make one cluster, it holds both characters.
      if (clusters.size() == 1) {
        EXPECT_EQ(glyphs.back().cluster, 0u) << std::hex << consonant << " " << mark;
      }
    }
  }
  EXPECT_EQ(variants, 2 * 3);  // two consonants, three below vowels
}

// SARA AM splits into NIKHAHIT and SARA AA, with NIKHAHIT moved before a tone mark: 0E01 0E48 0E33
// becomes 0E01 0E4D 0E48 0E32. Comparing whole glyph lists checks both the split and the order.
TEST(SlShaperThaiFont, SaraAmOrderMatchesHarfBuzz) {
  FtGlyphFacts facts(kGaruda, 16);
  ASSERT_TRUE(facts.ok());
  HbShaper hb(kGaruda);
  auto chain = makeChain(1u << kSlScriptThai);
  // Consonants without an ascender, where HarfBuzz keeps the nominal glyphs of the marks.
  for (char16_t consonant : {u'\u0E01', u'\u0E02', u'\u0E19', u'\u0E21', u'\u0E2D'}) {
    for (const std::u16string& tail :
         {std::u16string(u"\u0E33"), std::u16string(u"\u0E48\u0E33"),
          std::u16string(u"\u0E49\u0E33"), std::u16string(u"\u0E4B\u0E33")}) {
      const std::u16string text = std::u16string(1, consonant) + tail;
      const auto clusters = shape(chain.get(), text);
      ASSERT_EQ(clusters.size(), 1u) << std::hex << consonant;
      std::vector<uint32_t> ours;
      for (uint32_t c : clusters[0].codePoints) ours.push_back(facts.glyphIndex(c));
      std::vector<uint32_t> theirs;
      for (const HbGlyph& g : hb.shape(text)) theirs.push_back(g.glyph);
      EXPECT_EQ(ours, theirs) << std::hex << consonant << " " << tail.size();
    }
  }
}

// The comparisons are strict, so boxes that merely share an edge do not overlap. Top is the
// smaller value, as y grows downwards.
bool overlap(const SlClusterBox& a, const SlClusterBox& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Metrics are relative to the glyph's origin, so adding the pen position gives the box in cluster
// coordinates.
SlClusterBox glyphBox(FtGlyphFacts& facts, uint32_t glyph, double x, double y) {
  SlShapingGlyphMetrics m{};
  EXPECT_EQ(facts.glyphMetrics(glyph, &m), kSlOk);
  return SlClusterBox{x + m.left, y + m.top, x + m.right, y + m.bottom};
}

TEST(SlShaperThaiFont, StackedMarksDoNotCollide) {
  FtGlyphFacts facts(kGaruda, 24);
  ASSERT_TRUE(facts.ok());
  auto chain = makeChain(1u << kSlScriptThai);
  for (const std::u16string& text :
       {std::u16string(u"\u0E01\u0E34\u0E48"), std::u16string(u"\u0E1B\u0E34\u0E48"),
        std::u16string(u"\u0E01\u0E38\u0E48"), std::u16string(u"\u0E2A\u0E35\u0E49"),
        std::u16string(u"\u0E01\u0E48\u0E33")}) {
    const auto clusters = shape(chain.get(), text);
    ASSERT_EQ(clusters.size(), 1u);
    SlGlyphCluster cluster{};
    cluster.count = static_cast<int32_t>(clusters[0].codePoints.size());
    for (int32_t i = 0; i < cluster.count; ++i) {
      cluster.codePoints[i] = clusters[0].codePoints[i];
      cluster.placements[i] = clusters[0].placements[i];
    }
    SlClusterLayout layout;
    ASSERT_EQ(slLayoutCluster(cluster, facts, &layout), kSlOk);
    std::vector<SlClusterBox> marks;
    // Index 0 is the base, so the collision check is among the later glyphs only, each pair once.
    for (int32_t i = 1; i < layout.count; ++i) {
      if (cluster.placements[i].code == kSlPlaceAbove) continue;
      marks.push_back(glyphBox(facts, cluster.codePoints[i], layout.x[i], layout.y[i]));
    }
    for (size_t i = 0; i < marks.size(); ++i) {
      for (size_t j = i + 1; j < marks.size(); ++j)
        EXPECT_FALSE(overlap(marks[i], marks[j])) << std::hex << text[1];
    }
    // The advance is the consonant's (and SARA AA's): marks do not advance.
    SlShapingGlyphMetrics base;
    ASSERT_EQ(facts.glyphMetrics(cluster.codePoints[0], &base), kSlOk);
    if (text.back() != 0x0E33) {
      EXPECT_DOUBLE_EQ(layout.advance, base.advance);
    }
  }
}

TEST(SlShaperLatinFont, AccentSitsAboveItsLetter) {
  FtGlyphFacts facts(kDejaVu, 20);
  ASSERT_TRUE(facts.ok());
  auto chain = makeChain(0);
  for (const std::u16string& text :
       {std::u16string(u"e\u0301"), std::u16string(u"A\u030A"), std::u16string(u"o\u0323")}) {
    const auto clusters = shape(chain.get(), text);
    ASSERT_EQ(clusters.size(), 1u);
    SlGlyphCluster cluster{};
    // Each text is a letter and one mark, and the chain is expected to leave them as two code
    // points in one cluster.
    cluster.count = 2;
    for (int32_t i = 0; i < 2; ++i) {
      cluster.codePoints[i] = clusters[0].codePoints[i];
      cluster.placements[i] = clusters[0].placements[i];
    }
    SlClusterLayout layout;
    ASSERT_EQ(slLayoutCluster(cluster, facts, &layout), kSlOk);
    const SlClusterBox letter = glyphBox(facts, cluster.codePoints[0], 0, 0);
    const SlClusterBox mark = glyphBox(facts, cluster.codePoints[1], layout.x[1], layout.y[1]);
    // This is integer division: 25 / 10 gives 2, not 2.5. The 20 is the size passed to the facts
    // above and must change with it.
    const double gap = (20 + 5) / 10;
    // The expected edge depends on the code the chain chose. Above, the gap is subtracted from the
    // letter's top; below, it is added to its bottom. An unlisted code fails instead of passing
    // unchecked.
    switch (cluster.placements[1].code) {
      case kSlPlaceAboveCentre:
        EXPECT_DOUBLE_EQ(mark.bottom, letter.top - gap);
        break;
      case kSlPlaceTouchAboveCentre:
        EXPECT_DOUBLE_EQ(mark.bottom, letter.top);
        break;
      case kSlPlaceBelowCentre:
        EXPECT_DOUBLE_EQ(mark.top, letter.bottom + gap);
        break;
      default:
        ADD_FAILURE() << cluster.placements[1].code;
    }
    // All three accepted codes centre the mark, so this holds whichever case ran; the tolerance
    // absorbs rounding from the halving.
    EXPECT_NEAR((mark.left + mark.right) / 2, (letter.left + letter.right) / 2, 1e-9);
    EXPECT_FALSE(overlap(mark, letter));
  }
}

}  // namespace
