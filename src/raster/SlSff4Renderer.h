// Draws the glyphs of the sff4 stroke face: the fitted centre lines are stroked with the round
// pen (FreeType's stroker through the engine's raster half) and rendered into an 8-bit (render
// mode 2), 4-bit (mode 4) or 1-bit mask, placed in the character's cell. Glyphs of characters
// with hints keep their hint table with the image.
//
// The renderer uses the engine raster it was made with (one thread at a time, as the engine);
// the provider made by slCreateSff4RasterProvider owns its renderer.
#pragma once

#include <cstdint>

#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlSff4Face.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"

// Cache charges of a stroke glyph: the record, then per hint pair and single, and the table.
constexpr int32_t kSlSff4GlyphCharge = 80;
constexpr int32_t kSlSff4HintPairCharge = 6;
constexpr int32_t kSlSff4HintSingleCharge = 4;
constexpr int32_t kSlSff4HintTableCharge = 4;

struct SlSff4BitmapGlyph : public SlBitmapGlyph {
  using SlBitmapGlyph::SlBitmapGlyph;
  ~SlSff4BitmapGlyph() override { slFree(hints); }
  int32_t size() const override;

  uint16_t* hints = nullptr;  // owned copy of the hint table, or null
  int32_t hintWords = 0;
};

class SlSff4RasterRenderer : public SlSff4Renderer {
 public:
  explicit SlSff4RasterRenderer(SlEngineRaster* raster) : raster_(raster) {}
  SlGlyphImage* render(SlResult* error, SlSff4Face* face, const SlSff4Glyph& glyph) override;

  // The stroke outline of a glyph (26.6, y down; the caller owns it).
  SlPointPath* strokePath(SlResult* error, const SlSff4Glyph& glyph);
  // The stroked mask of a glyph in `format` (7 or 0); `origin` receives the pixel of the mask's
  // top-left corner in the glyph's y-down pixel frame (x right, y down from the em's top).
  SlBitmap* strokeMask(SlResult* error, const SlSff4Glyph& glyph, uint32_t format, SlPoint* origin);

 private:
  SlEngineRaster* raster_;
  SlPointPath path_;
};

// The sff4 provider drawing through `raster` (not owned; it must outlive the provider).
SlFontProvider* slCreateSff4RasterProvider(SlResult* error, SlEngineRaster* raster);
