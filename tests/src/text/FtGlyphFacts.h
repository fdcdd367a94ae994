// Glyph facts of a FreeType face at a pixel size, for the shaping tests (the text engine
// provides the library's own).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "src/text/SlShaper.h"

// Loads the first face of a font file through FreeType and answers the shaper's metric questions
// from it. The constructor opens library and face, so a failed load shows only in ok(), which
// callers check before lineMetrics(), as that reads the face directly. Glyph queries share the
// face's single glyph slot, each load overwriting the last. Loading is unhinted.
class FtGlyphFacts : public SlGlyphFacts {
 public:
  FtGlyphFacts(const char* path, int32_t pixels) : pixels_(pixels) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, path, 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  }
  ~FtGlyphFacts() override {
    // The face goes first, because closing the library also destroys its remaining faces.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  bool ok() const { return face_ != nullptr; }
  FT_Face face() const { return face_; }

  SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) override {
    const FT_UInt index = glyphIndex(glyph);
    if (index == 0) return kSlErrNotFound;
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING) != 0) return kSlErrNotFound;
    const FT_Glyph_Metrics& m = face_->glyph->metrics;
    metrics->left = m.horiBearingX / 64.0;
    // FreeType's y grows upward and the result's downward: bearing 640 and height 768, in 1/64
    // pixels, give top -10 and bottom 2.
    metrics->top = -m.horiBearingY / 64.0;
    metrics->right = metrics->left + m.width / 64.0;
    metrics->bottom = metrics->top + m.height / 64.0;
    metrics->advance = m.horiAdvance / 64.0;
    return kSlOk;
  }
  uint32_t glyphIndex(uint32_t codePoint) override {
    return face_ == nullptr ? 0 : FT_Get_Char_Index(face_, codePoint);
  }
  SlResult glyphAdvance(uint32_t glyphKey, int32_t* advance) override {
    // The low 16 bits are used directly as a glyph index, without a character lookup. The shift
    // turns 26.6 into 16.16: 640 (10 pixels) becomes 655360.
    if (FT_Load_Glyph(face_, glyphKey & 0xFFFF, FT_LOAD_NO_HINTING) != 0) return kSlErrNotFound;
    *advance = static_cast<int32_t>(face_->glyph->metrics.horiAdvance << 10);
    return kSlOk;
  }
  void lineMetrics(SlLineMetrics* metrics) override {
    const FT_Size_Metrics& m = face_->size->metrics;
    metrics->size = pixels_;
    metrics->ascent = m.ascender / 64.0;
    metrics->descent = -m.descender / 64.0;
    metrics->first = -m.ascender / 64.0;
    metrics->second = -m.descender / 64.0;
  }

 private:
  int32_t pixels_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};
