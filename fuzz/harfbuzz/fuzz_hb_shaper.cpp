// Arbitrary UTF-16 text (mostly Devanagari, Thai, Latin and marks, with raw units and lone
// surrogates) through SlHbShaper over three installed faces, from a position the input picks:
// every cluster consumes at least one unit, stays inside the text and holds 1 to 12 glyphs;
// only a unit inside a cluster that began before the first position asked for is declined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/freetype/SlFtSystem.h"
#include "src/harfbuzz/SlHbShaper.h"
#include FT_ADVANCES_H

namespace {

// One face at 16 px: glyph indices from FreeType's map, unhinted advances.
class Facts : public SlGlyphFacts {
 public:
  explicit Facts(const char* path) {
    SlResult e;
    if (slCreateFreeTypeLibrary(&library_, &memory_) != kSlOk ||
        FT_New_Face(library_, path, 0, &face_) != 0 || FT_Set_Pixel_Sizes(face_, 0, 16) != 0)
      abort();
    font_ = SlHbFont::bind(&e, nullptr, face_, 1, kSlHbScriptBits);
    if (font_ == nullptr || font_->hbFace() == nullptr) abort();
  }
  SlResult glyphMetrics(uint32_t, SlShapingGlyphMetrics*) override { return kSlErrNotFound; }
  uint32_t glyphIndex(uint32_t codePoint) override { return FT_Get_Char_Index(face_, codePoint); }
  SlResult glyphAdvance(uint32_t key, int32_t* advance) override {
    FT_Fixed a = 0;
    if (FT_Get_Advance(face_, key & 0xFFFF, FT_LOAD_NO_HINTING, &a) != 0) return kSlErrNotFound;
    *advance = static_cast<int32_t>(a);
    return kSlOk;
  }
  void lineMetrics(SlLineMetrics* metrics) override { *metrics = {16, 12, 4, 12, 4}; }
  SlHbFont* font() const { return font_; }

 private:
  FT_Library library_ = nullptr;
  FT_Memory memory_ = nullptr;
  FT_Face face_ = nullptr;
  SlHbFont* font_ = nullptr;
};

Facts* facts(int i) {
  static Facts* all[3] = {};
  static const char* kPaths[3] = {
      "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  if (all[i] == nullptr) all[i] = new Facts(kPaths[i]);
  return all[i];
}

uint16_t unitOf(uint8_t a, uint8_t b) {
  switch (a >> 5) {
    case 0:
    case 1:
      return static_cast<uint16_t>(0x0900 + b % 0x80);
    case 2:
    case 3:
      return static_cast<uint16_t>(0x0E00 + b % 0x80);
    case 4:
      return static_cast<uint16_t>(0x0300 + b % 0x70);
    case 5:
      return static_cast<uint16_t>(0x20 + b % 0x60);
    case 6:
      return static_cast<uint16_t>(0x2000 + b % 0x30);
    default:
      return static_cast<uint16_t>((a << 8 | b) & 0xFFFF);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Facts* f = facts(data[0] % 3);
  std::vector<uint16_t> text;
  for (size_t i = 2; i + 1 < size && text.size() < 256; i += 2)
    text.push_back(unitOf(data[i], data[i + 1]));
  if (text.empty()) return 0;
  const uint16_t* b = text.data();
  const uint16_t* end = b + text.size();
  const SlShapingStretch stretch = {b, b, end, end};
  const SlShaperRun run = {b, end, b, end, 0, 0, nullptr, nullptr};
  const SlShapingSize shapingSize = {16, kSlFixedOne, 1, 16 << 16, 16 << 16};
  SlResult error = kSlOk;
  SlHbShaper* shaper = SlHbShaper::create(&error, stretch, shapingSize, f->font(), f);
  if (shaper == nullptr) abort();
  const uint16_t* p = b + data[1] % text.size();
  bool took = false;
  while (p < end) {
    SlGlyphCluster c;
    const uint16_t* before = p;
    if (!shaper->takeCluster(&p, run, &c, &error)) {
      // Declined only inside a cluster that began before the first position; the chain's
      // other stages would take the unit.
      if (error != kSlOk || p != before || took) abort();
      ++p;
      continue;
    }
    if (p <= before || p > end || c.count < 1 || c.count > kSlClusterMax) abort();
    took = true;
  }
  delete shaper;
  return 0;
}
