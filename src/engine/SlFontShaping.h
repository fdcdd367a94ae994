// The shaping font of an SlFont: what the shaping stages ask of the font in use (the face that
// renders a character, the size, glyph indices, advances and metrics), answered from the
// engine's glyph cache. Glyph keys with bit 31 are direct references {face id, glyph index}.
//
// Holds the font, not owning it; lives for a layout pass. One thread at a time.
#pragma once

#include <cstdint>

#include "src/engine/SlFont.h"
#include "src/text/SlOpenTypeStage.h"

class SlFontShaping final : public SlShapingFont {
 public:
  explicit SlFontShaping(SlFont* font) : font_(font) {}

  SlShaperProvider* shaperFor(int32_t codePoint, int32_t fallbackLevel) override;
  void shapingSize(SlShapingSize* size) override;
  SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) override;
  uint32_t glyphIndex(uint32_t codePoint) override;
  SlResult glyphAdvance(uint32_t glyphKey, int32_t* advance) override;
  void lineMetrics(SlLineMetrics* metrics) override;

  SlFont* font() const { return font_; }
  void setFont(SlFont* font) { font_ = font; }

 private:
  SlFont* font_;
};
