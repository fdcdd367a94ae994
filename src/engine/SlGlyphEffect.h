// The standard glyph effects: halos and outlines, shadow masks, engraving, embossing, glow and
// synthetic bold, applied once to a glyph's bitmap when the glyph enters the engine's cache; the
// glow layers of layered glyphs; and the staircase smoothing of 1-bit glyph bitmaps.
//
// The effect code of a style word is (style & kSlEffectCodeMask); bit kSlEffectBold asks for
// synthetic bold on top. Colour glyph bitmaps are never changed. Sub-pixel glyph bitmaps are
// worked on at three samples a pixel and converted back at the end.
//
// SlGlowKernel is the glow-kernel cache that the text engine owns (one per engine; not shared
// between threads). Every function here allocates its work buffers through the library context
// and frees them before it returns; a failure (1) leaves the glyph as it was.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/engine/SlGlyphEffects.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlGlyphImage.h"

// Effect codes (style & kSlEffectCodeMask).
constexpr uint32_t kSlEffectHollow = 0x100;       // outline only
constexpr uint32_t kSlEffectHaloGrey = 0x200;     // glyph over a grey halo
constexpr uint32_t kSlEffectHaloColours = 0x300;  // the face's two colours
constexpr uint32_t kSlEffectShadowUp = 0x400;     // halo plus glyph moved up and left
constexpr uint32_t kSlEffectShadowDown = 0x500;   // moved down and right
constexpr uint32_t kSlEffectEngrave = 0x600;
constexpr uint32_t kSlEffectEngraveColours = 0x700;
constexpr uint32_t kSlEffectEmboss = 0x800;
constexpr uint32_t kSlEffectEmbossColours = 0x900;
constexpr uint32_t kSlEffectGlowFirst = 0xa00;    // k = 1..8
constexpr uint32_t kSlEffectGlowMargin = 0x1200;  // k = 1..8 with a margin
constexpr uint32_t kSlEffectGlowLast = 0x1900;

constexpr int32_t kSlGlowMaxRadius = 100;

// The last glow kernel made, reused while its radius and intensity stay the same.
class SlGlowKernel : public SlObject {
 public:
  SlGlowKernel() = default;
  ~SlGlowKernel();
  SlGlowKernel(const SlGlowKernel&) = delete;
  SlGlowKernel& operator=(const SlGlowKernel&) = delete;

  // The (2r + 1) x (2r + 1) 8-bit kernel (rows of 2r + 1 bytes) for radius 1..100 (else 4) and
  // intensity 1..255; null with *error 1 when memory fails. Valid until the next call.
  const uint8_t* get(SlResult* error, int32_t radius, int32_t intensity);
  int32_t radius() const { return radius_; }

 private:
  uint8_t* kernel_ = nullptr;
  int32_t radius_ = 0;
  int32_t intensity_ = 0;
};

// Effect parameters, all in pixels, from the face's pixel size (16.16).
int32_t slHaloRadius(SlFixed size);
int32_t slGlowRadius(SlFixed size, int32_t k);
int32_t slEngraveDepth(SlFixed size);
int32_t slBoldWidth(SlFixed size);
// The left margin of a halo or glow of `radius` and the width it adds, for a glyph of `width`
// pixels with left bearing `left` whose character has the given slScriptShapingFlags: marks
// (2) get no margin (or their overhang to the left), letters joining the next one (4) no halo on
// their right.
void slHaloMargins(int32_t radius, int32_t shapingFlags, int32_t left, int32_t width,
                   int32_t* margin, int32_t* extraWidth);
// k of a glow code (1..8), 0 for other codes.
int32_t slGlowStrength(uint32_t code);

// The standard handler's work on `glyph` (its effect target; none, or a colour bitmap, does
// nothing): the effect of (wanted & kSlEffectCodeMask), then bold when wanted. *applied gets the
// bits done. A glow whose radius exceeds 100 keeps the glyph without the glow and counts as done
// (the glyph would otherwise be dropped and the text vanish). The coloured codes paint in
// `colours`, or without them in the colours of the glyph's face. Memory: 1, glyph unchanged.
SlResult slApplyStandardEffect(SlGlowKernel* kernels, SlFixed size, SlGlyphImage* glyph,
                               uint32_t wanted, uint32_t* applied,
                               const SlEffectColours* colours = nullptr);

// The glow layer of a layered glyph (the hook of SlLayeredGlyph::renderLayers): the glow of the
// 8-bit `mask` with radius `radius` (16.16, rounded; 1..100 else 4), in `colour` (internal form:
// an ARGB layer of format 63 with the colour's opacity as intensity) or, for colour 0, as an 8-bit
// mask drawn with the context's colour. *offset is the layer's place relative to the mask.
SlResult slGlowLayer(const SlBitmap& mask, uint32_t colour, SlFixed radius, SlBitmap** layer,
                     SlPoint* offset);

// Fills the inner corners of diagonal steps of a 1-bit glyph bitmap (format 0) by four 4 x 4
// templates in four orientations. Other formats and bitmaps wider than 32 pixels are left alone.
SlResult slSmoothStaircase(SlBitmap* bitmap);
