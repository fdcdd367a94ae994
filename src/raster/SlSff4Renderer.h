// Draws the glyphs of the sff4 stroke face: the fitted centre lines are stroked with the round
// pen by the library's round-pen stroker (FreeType's stroker, on the engine raster's FreeType
// library, takes the few lines it refuses) and rendered into an 8-bit mask by FreeType's smooth
// renderer (render mode 2, requantised to 4 bits in mode 4) or into a 1-bit mask by the
// library's polygon filler (other modes), placed in the character's cell. Pens
// that are not round are swept by the engine raster's own stroking; styles that draw outlines get a
// path glyph of the stroke outline. Glyphs of characters with hints keep their hint table with the
// image.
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
#include "src/raster/SlRoundPenStroker.h"

struct FT_StrokerRec_;

// Instance bit of styles that draw outlines: such glyphs are path glyphs of the stroke outline.
constexpr uint32_t kSlSff4OutlineStyle = 0x8000;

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
  ~SlSff4RasterRenderer() override;
  SlSff4RasterRenderer(const SlSff4RasterRenderer&) = delete;
  SlSff4RasterRenderer& operator=(const SlSff4RasterRenderer&) = delete;
  SlGlyphImage* render(SlResult* error, SlSff4Face* face, const SlSff4Glyph& glyph) override;

  // The stroked mask of a glyph in `format` (7 or 0); `origin` receives the pixel of the mask's
  // top-left corner in the glyph's y-down pixel frame (x right, y down from the em's top).
  SlBitmap* strokeMask(SlResult* error, const SlSff4Glyph& glyph, uint32_t format, SlPoint* origin);

 private:
  // Round pens: one stroker for every glyph, the centre lines moved into the mask's frame first.
  SlGlyphImage* renderOutline(SlResult* error, SlSff4Face* face, const SlSff4Glyph& glyph);
  // Other pens and outline glyphs: each contour stroked by the engine's pen (y down, the em's
  // top at 0).
  SlPointPath* strokePath(SlResult* error, const SlSff4Glyph& glyph);
  SlBitmap* strokeRound(SlResult* error, const SlSff4Glyph& glyph, uint32_t format,
                        SlPoint* origin);
  // FreeType's stroker on the centre lines moved by `shift`: false with `error` set on failure.
  bool strokeWithFreeType(SlResult* error, const SlGlyphOutline& o, int32_t radius, SlPoint shift,
                          FT_Outline* stroked);

  SlEngineRaster* raster_;
  SlRoundPenStroker pen_;
  SlPointPath path_;
  SlPointPath stroke_;
  FT_StrokerRec_* stroker_ = nullptr;
  int32_t strokerRadius_ = -1;
  // Reused outline storage: the centre lines and the stroke FreeType exports.
  SlArrayOf<SlPoint> linePoints_{0};
  SlArrayOf<char> lineTags_{0};
  SlArrayOf<int16_t> lineEnds_{0};
  // FreeType's vectors, two longs each.
  SlArrayOf<long> widePoints_{0};    // NOLINT(runtime/int)
  SlArrayOf<long> strokePoints_{0};  // NOLINT(runtime/int)
  SlArrayOf<char> strokeTags_{0};
  SlArrayOf<int16_t> strokeEnds_{0};
};

// The sff4 provider drawing through `raster` (not owned; it must outlive the provider).
SlFontProvider* slCreateSff4RasterProvider(SlResult* error, SlEngineRaster* raster);
