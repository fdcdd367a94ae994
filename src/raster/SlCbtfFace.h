// The cbtf bitmap-font face, its font file, its provider and its glyph images.
//
// The face reads its file through SlCbtfFont (src/fonts) and makes bitmap glyphs from the
// strike chosen for the applied instance. It is not scalable: the font manager picks the strike
// nearest to a request through adjustInstance, and only the parameter mode (instance bit 0x8000)
// scales the chosen strike (metrics here, the bitmap through the matrix the image keeps).
//
// The face owns its SlCbtfFont and, for palette fonts, the 256-colour table whose registry
// handle its glyph bitmaps carry; glyph images must not outlive the face (the engine drops its
// glyphs before it removes a font). The provider has no state. No locks: one thread at a time.
#pragma once

#include <cstdint>

#include "src/fonts/SlCbtfFont.h"
#include "src/fonts/SlFontFace.h"
#include "src/raster/SlGlyphImage.h"

class SlCbtfFace;

// A cbtf glyph: its glyph index, the kerning record it carries (image flag 4) and, for a scaled
// strike, the face's scale matrix.
struct SlCbtfGlyph : public SlBitmapGlyph {
  SlCbtfGlyph(SlResult* error, SlCbtfFace* face, const SlGlyphMetrics& metrics, uint32_t style,
              SlBitmap* bitmap);
  // The adjustment (16.16) of this glyph followed by `next`, from this glyph's kerning record.
  SlFixed kernWithNext(const SlGlyphImage* next) override;

  SlCbtfFace* cbtfFace;
  int32_t glyphIndex = -1;
  int32_t kerningOffset = -1;  // from the kerning section, or -1
  bool hasMatrix = false;
  double matrix[4] = {1, 0, 0, 1};  // xx, yx, xy, yy
};

class SlCbtfFace : public SlFontFace {
 public:
  ~SlCbtfFace() override;

  SlResult prepareInstance(SlTextEngine* engine) override;
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine* engine, int32_t codePoint,
                            uint32_t flags) override;
  int32_t hasGlyph(int32_t codePoint) override { return glyphIndex(codePoint) != -1; }
  void purge() override { font_.dropChunk(); }
  void adjustInstance(const SlFontInstancePart& request, SlFontInstancePart* out) override;
  void mapSize(int32_t size, int32_t* emSize, int32_t* extra) override;
  int32_t glyphIndex(int32_t codePoint) override { return font_.glyphIndex(codePoint); }

  // The kerning (16.16) between two glyphs of this face, the first carrying `kerningOffset`.
  SlFixed kerning(int32_t kerningOffset, int32_t following);

  SlCbtfFont& font() { return font_; }
  int32_t strikeIndex() const { return strike_; }
  bool scaled() const { return scaled_; }
  bool emboldened() const { return embolden_; }
  bool matrixIsIdentity() const { return identity_; }
  const double* matrix() const { return matrix_; }

 private:
  friend SlCbtfFace* readCbtfFace(SlResult* error, SlTextEngine* engine, SlStream* stream);
  SlCbtfFace(SlTextEngine* engine, SlStream* stream) : SlFontFace(engine), font_(stream) {}
  SlResult load();

  SlCbtfFont font_;
  uint32_t paletteHandle_ = 0;
  int32_t strike_ = 0;
  double matrix_[4] = {1, 0, 0, 1};
  bool identity_ = true;
  bool scaled_ = false;
  bool embolden_ = false;
};

// Reads one face from the stream (which outlives it): 0x52450000 for other data; see
// SlCbtfFont::load for the other codes.
SlCbtfFace* readCbtfFace(SlResult* error, SlTextEngine* engine, SlStream* stream);

class SlCbtfFontFile : public SlFontFile {};

class SlCbtfProvider : public SlFontProvider {
 public:
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override;
};

// A provider for SlFontManager::addProvider (null with 1 when memory runs out).
SlFontProvider* slCreateCbtfProvider(SlResult* error);
