// A FreeType-backed shaping font for the harness, the tests and the benchmarks: one outline
// face at one pixel size, standing in for the text engine's font object (glyph lookup through
// FreeType's character map, unhinted advances kept in a cache keyed like the engine's glyph
// cache) and for an outline face's shaping slots (an SlHbFont behind canShape,
// createShaperRun and destroyShaperRun).
//
// Ownership: the font owns its FreeType library and face and its binding. One thread at a time.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <unordered_map>

#include "src/harfbuzz/SlHbFont.h"
#include "src/text/SlOpenTypeStage.h"

class SlFtShapingFont : public SlShapingFont {
 public:
  // `coverage` is the script coverage the binding sees (kSlHbScriptBits: shape whatever the
  // face holds). Null with the error when the file cannot be opened.
  static SlFtShapingFont* open(SlResult* error, const char* path, int32_t pixelSize,
                               uint32_t coverage = kSlHbScriptBits, uint32_t faceId = 1);
  ~SlFtShapingFont() override;

  SlShaperProvider* shaperFor(int32_t codePoint, int32_t fallbackLevel) override;
  void shapingSize(SlShapingSize* size) override;
  SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) override;
  uint32_t glyphIndex(uint32_t codePoint) override;
  SlResult glyphAdvance(uint32_t glyphKey, int32_t* advance) override;
  void lineMetrics(SlLineMetrics* metrics) override;

  FT_Face ftFace() const { return face_; }
  SlHbFont* hbFont() const { return hbFont_; }
  SlShaperProvider* provider() { return &provider_; }
  // Shapers the provider has made and not yet destroyed.
  int32_t liveShapers() const { return provider_.live; }
  int32_t shapersMade() const { return provider_.made; }

 private:
  class Provider : public SlShaperProvider {
   public:
    int32_t canShape() override;
    SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                   SlShapingFont* font) override;
    void destroyShaperRun(SlShaperStage* shaper) override;
    int32_t covers(int32_t codePoint) override;
    SlFtShapingFont* owner = nullptr;
    int32_t live = 0;
    int32_t made = 0;
  };

  SlFtShapingFont() = default;
  FT_Library library_ = nullptr;
  FT_Memory memory_ = nullptr;
  FT_Face face_ = nullptr;
  int32_t pixelSize_ = 0;
  SlHbFont* hbFont_ = nullptr;
  Provider provider_;
  std::unordered_map<uint32_t, int32_t> advances_;
};
