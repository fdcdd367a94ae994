// Glyph images: the cached, drawable form of one glyph. Faces make them, the engine's glyph
// cache owns them (and destroys them through the virtual destructor), layout positions and draws
// them through a drawing context, and the glyph effects replace their bitmaps.
//
// Kinds: a bitmap glyph (owns one SlBitmap), a rectangle glyph (no data), an outline glyph
// (owns one SlPointPath) and a layered glyph (owns a list of layer bitmaps). An image holds one
// pin on the font instance it was made for, through SlInstancePin, and drops it when destroyed.
//
// size() answers the bytes the glyph cache charges for the image. The charges are the device's
// and are kept as constants on every build, so that the cache evicts in the same order on a
// 64-bit host as on the device. No locks: images belong to their engine's thread.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlFixed.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlPath.h"

class SlFontFace;
class SlDrawingContext;
class SlEngineRaster;

// Cache charges (bytes) of the device's image records.
constexpr int32_t kSlGlyphImageCharge = 72;
constexpr int32_t kSlGlyphLayoutMetricsCharge = 20;  // 92 with layout metrics
constexpr int32_t kSlGlyphBitmapCharge = 20;         // plus the bitmap's bytes
constexpr int32_t kSlGlyphOutlineCharge = 40;        // plus points and contours
constexpr int32_t kSlGlyphOutlinePointCharge = 16;
constexpr int32_t kSlGlyphOutlineContourCharge = 4;

// Image flags.
constexpr uint16_t kSlGlyphFromFallback = 1;
constexpr uint16_t kSlGlyphMissingBox = 2;
constexpr uint16_t kSlGlyphKernAsRight = 4;
constexpr uint16_t kSlGlyphKernAsLeft = 8;
constexpr uint16_t kSlGlyphKernByFace = 0x10;

// What an image pins: the engine's font instance implements it.
class SlInstancePin {
 public:
  virtual void pin() = 0;
  virtual void unpin() = 0;

 protected:
  ~SlInstancePin() = default;
};

// Left bearing and top in pixels relative to the pen, the advance in 16.16, width and height in
// pixels.
struct SlGlyphMetrics {
  int32_t left;
  int32_t top;
  SlFixed advance;
  int32_t width;
  int32_t height;
};

struct SlBitmapGlyph;

struct SlGlyphImage : public SlObject {
  // `layout` (or null) is copied; the three face metrics are read from `face` (zeros without).
  // `*error` is 1 when the layout metrics cannot be allocated (the image keeps none).
  SlGlyphImage(SlResult* error, SlFontFace* face, const SlGlyphMetrics& metrics,
               const SlGlyphMetrics* layout, uint32_t style);
  virtual ~SlGlyphImage();
  SlGlyphImage(const SlGlyphImage&) = delete;
  SlGlyphImage& operator=(const SlGlyphImage&) = delete;

  virtual int32_t size() const;
  virtual int32_t pinCount() const { return 0; }
  bool keyEquals(int32_t keyCode, const SlInstancePin* keyInstance, uint32_t keyVariant) const {
    return code == keyCode && instance == keyInstance && variant == keyVariant;
  }
  SlGlyphImage* chainLink() const { return link; }
  // Draws with the pen at (x, y) pixels.
  virtual SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) = 0;
  virtual SlFixed kernWithPrevious(const SlGlyphImage* previous) { return 0; }
  virtual SlFixed kernWithNext(const SlGlyphImage* next) { return 0; }
  virtual const SlBitmap* pixels() const { return nullptr; }
  virtual SlBitmapGlyph* effectTarget() { return nullptr; }
  virtual int32_t query() const { return 0; }

  // Moves the pin to `pinned` (or none).
  void setInstance(SlInstancePin* pinned);

  SlFontFace* face;
  int32_t code = -1;
  SlInstancePin* instance = nullptr;
  uint32_t variant = 0;
  SlGlyphMetrics metrics;
  SlGlyphMetrics* layoutMetrics = nullptr;  // owned
  int16_t ascentLeading = 0;                // ascent + leading
  int16_t leadingDescent = 0;               // leading below + descent
  int32_t underline = 0;                    // underline position
  uint16_t flags = 0;
  uint32_t style;
  SlGlyphImage* link = nullptr;
};

// `bitmap` is taken over (a bitmap without rows is freed at once and the glyph keeps none).
struct SlBitmapGlyph : public SlGlyphImage {
  SlBitmapGlyph(SlResult* error, SlFontFace* face, const SlGlyphMetrics& metrics,
                const SlGlyphMetrics* layout, uint32_t style, SlBitmap* bitmap);
  ~SlBitmapGlyph() override;
  int32_t size() const override;
  SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) override;
  const SlBitmap* pixels() const override { return bitmap; }
  SlBitmapGlyph* effectTarget() override { return this; }

  // Installs `replacement` (taken over) in place of the bitmap; see the implementation for how
  // the metrics follow.
  void replaceBitmap(SlBitmap* replacement, bool growAdvance, int32_t shift);
  // A new bitmap (the caller owns it) for an effect: the glyph's size plus the extras.
  SlBitmap* makeEffectBitmap(SlResult* error, int32_t extraWidth, int32_t extraHeight, bool hollow,
                             bool colour) const;

  SlBitmap* bitmap = nullptr;
};

struct SlRectGlyph : public SlGlyphImage {
  using SlGlyphImage::SlGlyphImage;
  SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) override;
};

// `outline` (26.6) is taken over.
struct SlOutlineGlyph : public SlGlyphImage {
  SlOutlineGlyph(SlResult* error, SlFontFace* face, const SlGlyphMetrics& metrics,
                 const SlGlyphMetrics* layout, uint32_t style, SlPointPath* outline);
  ~SlOutlineGlyph() override;
  int32_t size() const override;
  SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) override;

  SlPointPath* outline;
};

// Layer kinds as drawn.
constexpr int32_t kSlLayerMask = 1;    // drawn with the context's colour
constexpr int32_t kSlLayerImage = 2;   // a colour image
constexpr int32_t kSlLayerTinted = 3;  // drawn with the context's effect colour

struct SlGlyphLayer {
  SlBitmap* bitmap;
  int32_t x;  // offset from the glyph's left and top, pixels
  int32_t y;
  int32_t kind;
};

// A layer of a glyph style, for renderLayers.
constexpr int32_t kSlStyleFill = 0;
constexpr int32_t kSlStyleStroke = 1;
constexpr int32_t kSlStyleGlow = 2;
struct SlGlyphStyleLayer {
  int32_t kind;     // kSlStyleFill, kSlStyleStroke or kSlStyleGlow
  uint32_t colour;  // internal form; 0 draws with the context's colour (coloured layers: ARGB)
  bool coloured;    // fill layers: an ARGB layer of `colour`, else an 8-bit mask
  SlFixed width;    // stroke: pen width (16.16 pixels); glow: radius (16.16 pixels)
  bool tinted;      // drawn with the context's effect colour
};

// Glow layers are made by the glyph effects; until they install this hook a glow layer gives 4.
// The hook receives the 8-bit mask of the filled outline and answers a new layer bitmap and its
// offset from the mask's top-left.
using SlGlowHook = SlResult (*)(const SlBitmap& mask, uint32_t colour, SlFixed radius,
                                SlBitmap** layer, SlPoint* offset);
void slSetGlowHook(SlGlowHook hook);

struct SlLayeredGlyph : public SlGlyphImage {
  SlLayeredGlyph(SlResult* error, SlFontFace* face, const SlGlyphMetrics& metrics,
                 const SlGlyphMetrics* layout, uint32_t style);
  ~SlLayeredGlyph() override;
  int32_t size() const override;
  SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) override;

  // Makes a layer bitmap (format, width, height) at offset (x, y) and appends it.
  SlResult addLayer(uint32_t format, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t kind);
  // Renders the 26.6 `outline` (pen at the origin) into one layer per style entry; every layer
  // is placed relative to the glyph's left and top, which are set from the first fill layer's
  // box (or the union of the layers).
  SlResult renderLayers(SlEngineRaster* engine, const SlGlyphStyleLayer* styles, int32_t count,
                        const SlPath& outline);

  SlArrayOf<SlGlyphLayer> layers{4};
};
