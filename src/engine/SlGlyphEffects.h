// The registry of glyph-effect handlers. Effects (halo, outline, shadows, engraving, embossing,
// glow, synthetic bold) are applied once, when a glyph enters the glyph cache; the engine asks
// the registry with the bits the font's style wants and the face did not already apply.
//
// The registry owns its handlers. One thread at a time (the engine's).
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlFixed.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlTextEngine;
struct SlGlyphImage;

// Style word bits that select effects.
constexpr uint32_t kSlEffectCodeMask = 0x3f00;
constexpr uint32_t kSlEffectBold = 0x80;
constexpr uint32_t kSlEffectBits = kSlEffectCodeMask | kSlEffectBold;

// The two colours the coloured codes paint with (the library's internal form, alpha inverted).
struct SlEffectColours {
  uint32_t first;
  uint32_t second;
};

// True when the effect code of `bits` paints in the font's colours (the coloured halo, engrave
// and emboss), so that glyphs made for it depend on them.
inline bool slEffectUsesColours(uint32_t bits) {
  const uint32_t code = bits & kSlEffectCodeMask;
  return code == 0x300 || code == 0x700 || code == 0x900;
}

class SlGlyphEffectHandler : public SlObject {
 public:
  virtual ~SlGlyphEffectHandler() = default;
  // Applies what it can of `wanted` to `glyph` (pixel size in 16.16) and reports the bits it
  // applied in *applied. `colours` are the asking font's; null takes the glyph face's.
  virtual SlResult apply(SlTextEngine* engine, SlFixed pixelSize, SlGlyphImage* glyph,
                         uint32_t wanted, uint32_t* applied, const SlEffectColours* colours) = 0;
};

class SlGlyphEffects : public SlObject {
 public:
  SlGlyphEffects() = default;
  ~SlGlyphEffects();
  SlGlyphEffects(const SlGlyphEffects&) = delete;
  SlGlyphEffects& operator=(const SlGlyphEffects&) = delete;

  // Appends (the registry owns it from now on); 1 for a null handler or when memory fails (the
  // handler is then deleted).
  SlResult add(SlGlyphEffectHandler* handler);
  // Asks each handler in order with the bits still wanted; *applied is the OR of what they
  // applied. Stops at the first error or when nothing is wanted; no wanted bits: 0. `colours`
  // as for the handlers.
  SlResult apply(SlTextEngine* engine, SlFixed pixelSize, SlGlyphImage* glyph, uint32_t wanted,
                 uint32_t* applied, const SlEffectColours* colours = nullptr);
  int32_t count() const { return handlers_.count(); }
  SlGlyphEffectHandler* handler(int32_t i) const { return handlers_[i]; }

 private:
  SlArrayOf<SlGlyphEffectHandler*> handlers_{4};
  bool ownsHandlers_ = true;
};

// The standard handler the engine installs at initialisation: null with *error 0 while the
// library has none.
SlGlyphEffectHandler* slCreateStandardEffectHandler(SlResult* error);
