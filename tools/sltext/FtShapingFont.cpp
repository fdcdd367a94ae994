// The harness's FreeType-backed shaping font.
#include "tools/sltext/FtShapingFont.h"

#include FT_ADVANCES_H

#include "src/freetype/SlFtSystem.h"
#include "src/harfbuzz/SlHbShaper.h"

// Each step runs only if the one before succeeded, and failures meet at one exit that deletes the
// half-built font. The destructor therefore has to cope with members that are still null.
SlFtShapingFont* SlFtShapingFont::open(SlResult* error, const char* path, int32_t pixelSize,
                                       uint32_t coverage, uint32_t faceId) {
  auto* font = new SlFtShapingFont();
  if (font == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The provider reaches the face and the binding through this pointer.
  font->provider_.owner = font;
  font->pixelSize_ = pixelSize;
  *error = slCreateFreeTypeLibrary(&font->library_, &font->memory_);
  if (*error == kSlOk && (FT_New_Face(font->library_, path, 0, &font->face_) != 0 ||
                          FT_Set_Pixel_Sizes(font->face_, 0, static_cast<FT_UInt>(pixelSize)) != 0))
    *error = kSlErrNotFound;
  if (*error == kSlOk)
    font->hbFont_ = SlHbFont::bind(error, nullptr, font->face_, faceId, coverage);
  if (*error != kSlOk) {
    delete font;
    return nullptr;
  }
  return font;
}

// The binding uses the face and the face belongs to the library, so they are released in that
// order.
SlFtShapingFont::~SlFtShapingFont() {
  delete hbFont_;
  if (face_ != nullptr) FT_Done_Face(face_);
  slDestroyFreeTypeLibrary(library_, memory_);
}

// Index 0 is FreeType's missing glyph, so null means that this font does not cover the character.
// The fallback level is ignored, as there is only one face.
SlShaperProvider* SlFtShapingFont::shaperFor(int32_t codePoint, int32_t) {
  return FT_Get_Char_Index(face_, static_cast<FT_ULong>(codePoint)) != 0 ? &provider_ : nullptr;
}

// The scales are the pixel size in 16.16: size 12 gives 786432.
void SlFtShapingFont::shapingSize(SlShapingSize* size) {
  *size = {pixelSize_, kSlFixedOne, 1, pixelSize_ << 16, pixelSize_ << 16};
}

// FreeType measures in 26.6 with y up. The box returned here is in pixels with y down, so a glyph
// rising 10 pixels above the baseline has top -10, and its bottom is height minus bearing.
SlResult SlFtShapingFont::glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) {
  if (FT_Load_Glyph(face_, glyph & 0xFFFF, FT_LOAD_NO_HINTING) != 0) return kSlErrNotFound;
  const FT_Glyph_Metrics& m = face_->glyph->metrics;
  metrics->left = m.horiBearingX / 64.0;
  metrics->top = -m.horiBearingY / 64.0;
  metrics->right = (m.horiBearingX + m.width) / 64.0;
  metrics->bottom = (m.height - m.horiBearingY) / 64.0;
  metrics->advance = m.horiAdvance / 64.0;
  return kSlOk;
}

uint32_t SlFtShapingFont::glyphIndex(uint32_t codePoint) {
  return FT_Get_Char_Index(face_, codePoint);
}

// The whole key indexes the cache, but only its low 16 bits name the glyph. The advance is 16.16,
// so 12.5 pixels is stored as 819200. Failures are not cached and are tried again on the next
// call.
SlResult SlFtShapingFont::glyphAdvance(uint32_t glyphKey, int32_t* advance) {
  auto it = advances_.find(glyphKey);
  if (it == advances_.end()) {
    FT_Fixed a = 0;
    if (FT_Get_Advance(face_, glyphKey & 0xFFFF, FT_LOAD_NO_HINTING, &a) != 0)
      return kSlErrNotFound;
    it = advances_.emplace(glyphKey, static_cast<int32_t>(a)).first;
  }
  *advance = it->second;
  return kSlOk;
}

void SlFtShapingFont::lineMetrics(SlLineMetrics* metrics) {
  const FT_Size_Metrics& m = face_->size->metrics;
  *metrics = {pixelSize_, m.ascender / 64.0, -m.descender / 64.0, m.ascender / 64.0,
              -m.descender / 64.0};
}

// A binding alone is not enough; it must also have a HarfBuzz face.
int32_t SlFtShapingFont::Provider::canShape() {
  return owner->hbFont_ != nullptr && owner->hbFont_->hbFace() != nullptr;
}

SlShaperStage* SlFtShapingFont::Provider::createShaperRun(SlResult* error,
                                                          const SlShapingStretch& stretch,
                                                          SlShapingFont* font) {
  *error = kSlOk;
  if (owner->hbFont_ == nullptr) return nullptr;
  SlShaperStage* shaper = owner->hbFont_->createShaperRun(error, stretch, font);
  if (shaper != nullptr) {
    // Only shapers that were really made are counted, which keeps `live` in balance with
    // destroyShaperRun.
    ++live;
    ++made;
  }
  return shaper;
}

// Null is accepted and leaves the count alone. Other shapers must come from createShaperRun, since
// they go back to the same binding.
void SlFtShapingFont::Provider::destroyShaperRun(SlShaperStage* shaper) {
  if (shaper == nullptr) return;
  --live;
  owner->hbFont_->destroyShaperRun(shaper);
}

int32_t SlFtShapingFont::Provider::covers(int32_t codePoint) {
  return FT_Get_Char_Index(owner->face_, static_cast<FT_ULong>(codePoint)) != 0;
}
