// The binding of an outline face to the shaping contract (SlHbFont) and the font callbacks the
// shaping engine calls (SlHbFontClass).
//
// An SlHbFont exists only for faces whose script coverage includes one of the scripts that need
// shaping (Devanagari to Thai); it keeps a shaping face only for sfnt faces with at least one of
// GDEF, GSUB and GPOS. Glyph indices and advances come from the text engine through the
// SlGlyphFacts of the shaper in use (its glyph cache, keyed by the font's glyph tag or-ed with
// the glyph index); outline points and sfnt tables come from FreeType.
//
// Ownership: the binding owns its shaping face; the FreeType face and the library face are the
// owner's (the outline face), which destroys the binding before them. One thread at a time.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlFaceShaping.h"
#include "src/harfbuzz/SlHbInterface.h"
#include "src/text/SlShaper.h"

class SlFontFace;

// Script coverage bits of the scripts shaped through layout tables (Devanagari to Thai).
constexpr uint32_t kSlHbScriptBits = 0x7FF00;

class SlHbFont : public SlFaceShaping {
 public:
  // The binding of `ftFace` (the face `face` with id `faceId` and script coverage `coverage`),
  // or null: without error when the coverage holds none of kSlHbScriptBits; 1 when memory fails.
  static SlHbFont* bind(SlResult* error, SlFontFace* face, FT_Face ftFace, uint32_t faceId,
                        uint32_t coverage);
  ~SlHbFont() override;
  SlHbFont(const SlHbFont&) = delete;
  SlHbFont& operator=(const SlHbFont&) = delete;

  // The face's shaping slots: a shaper per stretch (SlHbShaper) at the font's size.
  int32_t canShape() override { return hbFace_ != nullptr; }
  SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                 SlShapingFont* font) override;
  void destroyShaperRun(SlShaperStage* shaper) override;

  // Glyph entries of clusters are tag | glyph index.
  uint32_t glyphTag() const { return tag_; }
  SlFontFace* face() const { return face_; }
  FT_Face ftFace() const { return ftFace_; }
  // The shaping face, or null when the face has no usable layout tables.
  HB_Face hbFace() const { return hbFace_; }
  // 16.16 factor from font units to 26.6 at one pixel per em.
  int32_t scaleFactor() const { return scaleFactor_; }

  // The table loader handed to HB_NewFace (font: the SlHbFont).
  static HB_Error loadTable(void* font, HB_Tag tag, uint8_t* buffer, uint32_t* length);

 private:
  SlHbFont() = default;
  uint32_t tag_ = 0;
  SlFontFace* face_ = nullptr;
  FT_Face ftFace_ = nullptr;
  HB_Face hbFace_ = nullptr;
  int32_t scaleFactor_ = 0;
};

// The engine's shaping binder (SlTextEngine::shapingBinder): an SlHbFont for the face, by its
// id and script coverage.
SlFaceShaping* slHbBindFace(SlResult* error, SlFontFace* face, FT_FaceRec_* ftFace);

// What a font record's user data points at while a shaper is in use.
struct SlHbFontBinding {
  SlHbFont* font;
  SlGlyphFacts* facts;
};

// The six callbacks, in the font class's order.
class SlHbFontClass {
 public:
  static HB_Bool convertStringToGlyphIndices(HB_Font font, const HB_UChar16* string,
                                             uint32_t length, HB_Glyph* glyphs, uint32_t* count,
                                             HB_Bool rightToLeft);
  static void getGlyphAdvances(HB_Font font, const HB_Glyph* glyphs, uint32_t count,
                               HB_Fixed* advances, int32_t flags);
  static HB_Bool canRender(HB_Font font, const HB_UChar16* string, uint32_t length);
  static HB_Error getPointInOutline(HB_Font font, HB_Glyph glyph, int32_t flags, uint32_t point,
                                    HB_Fixed* x, HB_Fixed* y, uint32_t* pointCount);
  static void getGlyphMetrics(HB_Font font, HB_Glyph glyph, HB_GlyphMetrics* metrics);
  static HB_Fixed getFontMetric(HB_Font font, HB_FontMetric metric);

  // The class record handed to the shaping engine.
  static const HB_FontClass kClass;
};
