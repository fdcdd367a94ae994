// The text engine. The font manager and the faces see only its first part (the font manager,
// the face and instance counters, the font-missing hook and the shaping binder); the engine
// area (src/engine) builds the rest: the glyph cache, the effect handlers, the rasterisers, the
// shaper and the settings, and defines every operation declared here (src/engine/SlTextEngine.h
// is what callers include).
//
// An engine made by SlTextEngine::create owns everything it points at and releases it when
// destroyed. A default-constructed engine (the faces' own tests) owns nothing. One engine is
// used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlFaceShaping.h"

class SlFontManager;
class SlFontDescription;
class SlFontFace;
class SlFontFile;
class SlFontProvider;
struct SlFontSource;
class SlTextEngine;
class SlGlyphCache;
class SlGlyphEffects;
class SlGlowKernel;
class SlFontInstance;
class SlFont;
class SlFaceFallback;
class SlEngineBudget;
struct SlFallbackRecords;
class SlEngineRaster;
class SlShaperChain;
class SlUtf16String;
class SlPath;
struct SlBitmap;
struct SlGlyphImage;
struct SlPoint;
struct FT_LibraryRec_;

// Called by face selection at most once per selection when no installed face matched the
// requested family; it may install fonts, which the selection then scans.
using SlFontMissingHook = void (*)(SlTextEngine* engine, const SlFontDescription& request);

// The four integers of setParameters.
struct SlTextSettings {
  int32_t value[4];
};

class SlTextEngine : public SlObject {
 public:
  // Error of a font object without an engine.
  static constexpr SlResult kNoEngine = 0x5245000a;
  // Error of a font for which no face could be selected.
  static constexpr SlResult kNoFace = 0x52450004;
  // Error of a purge refused while a layout pass runs.
  static constexpr SlResult kBusy = 37;

  SlTextEngine() = default;
  ~SlTextEngine() {
    if (release_ != nullptr) release_(this);
  }
  SlTextEngine(const SlTextEngine&) = delete;
  SlTextEngine& operator=(const SlTextEngine&) = delete;

  // --- What the font layer reads.
  SlFontManager* fontManager = nullptr;  // owned by the engine when made by create
  uint32_t nextFaceId = 1;
  uint32_t nextInstanceId = 1;
  SlFontMissingHook fontMissingHook = nullptr;
  // Binds outline faces to OpenType shaping as they are opened; none: faces do not shape.
  SlFaceShapingBinder shapingBinder = nullptr;

  // --- The engine (src/engine).
  // A whole engine (null with *error: 1 for memory, else the failing part's code).
  static SlTextEngine* create(SlResult* error);
  // An engine whose parts, fonts and glyphs live in their own heap budget of `bytes`: the
  // budget is the library's current allocator while the engine lives (src/engine/SlEngineBudget.h).
  static SlTextEngine* createWithBudget(SlResult* error, int32_t bytes);
  SlEngineBudget* budget() const { return budget_; }
  // Builds the parts in order, stopping at the first failure (the destructor releases what
  // was built).
  SlResult initialize();

  // Fonts. addFont and removeFont empty the glyph cache first unless a layout pass runs.
  SlResult addFont(const SlFontSource* source, SlFontFile** handle, const SlUtf16String* family,
                   bool hidden, uint32_t styleValue, uint32_t styleMask, uint32_t hintingWord);
  SlResult removeFont(SlFontFile* handle);
  SlResult removeFontFile(SlFontFile* handle);  // without the purge
  uint32_t fontGeneration() const;
  SlFontFace* selectFace(const SlFontDescription& request, int32_t codePoint, int32_t exact);
  SlResult purgeFonts();
  void releaseFaceCaches();
  // A provider over the entry a plug-in module exports; 3 when the module has none.
  SlResult addPluginProvider(const SlUtf16String& moduleName, SlFontProvider** handle);
  bool holdsInstance(const SlFontInstance* instance) const;
  bool holdsGlyph(const SlGlyphImage* glyph) const;
  // The fallback record the engine keeps for `face` (made on first use), or null for memory.
  SlFaceFallback* fallbackFor(SlFontFace* face);

  // Glyphs.
  // The cached glyph of {code, instance, variant}, rendered on a miss; null with *error. A miss
  // applies `style` to the faces under `fontId` (a face's instance slot holds font ids only) and
  // paints coloured effects in the colours of `style`.
  SlGlyphImage* findGlyph(SlResult* error, SlFontFace* face, int32_t code, uint16_t variantHigh,
                          uint16_t variantLow, SlFontInstance* instance,
                          const SlFontDescription& style, uint32_t fontId, uint32_t styleWord,
                          uint32_t fallbackMask);
  // Advance and bounds of the font's glyph (five words: left, top, advance 16.16, width,
  // height); zeros and the error when it cannot be had.
  SlResult glyphMetrics(SlFont* font, int32_t code, int32_t fallbackLevel, int32_t words[5]);
  SlResult applyEffects(SlFixed pixelSize, SlGlyphImage* glyph, uint32_t wanted, uint32_t* applied);
  // Format 0 targets through the polygon filler, format 7 through the outline rasteriser,
  // others 0x5245000c.
  SlResult renderPath(const SlPath& path, SlBitmap* target, uint32_t flags, const SlPoint* offset);
  SlResult renderPathSmooth(const SlPath& path, SlBitmap* target, uint32_t flags,
                            const SlPoint* offset);

  // Cache control.
  SlResult purgeGlyphCache();
  SlResult purgeCaches();
  int32_t shrinkGlyphCache(int32_t bytes, bool hashed);
  int32_t shrinkGlyphCache(int32_t bytes) { return shrinkGlyphCache(bytes, true); }
  void setCacheSize(int32_t totalBytes);
  int32_t glyphCount() const;
  SlResult purgeParameterGlyphs();
  int32_t setParameterMode(int32_t value);
  int32_t parameterMode() const { return parameterMode_; }
  SlResult setParameters(int32_t a, int32_t b, int32_t c, int32_t d);
  const SlTextSettings* settings() const { return settings_; }

  // Settings: each returns the previous value; 0x110000 or more stores 0xffff.
  int32_t setMissingGlyphChar(int32_t code);
  int32_t setEllipsisChar(int32_t code);
  int32_t setMaskChar(int32_t code);
  int32_t missingGlyphChar() const { return missingGlyphChar_; }
  int32_t ellipsisChar() const { return ellipsisChar_; }
  int32_t maskChar() const { return maskChar_; }
  uint32_t takeFontId() { return nextFontId_++; }

  // The pen (the raster half holds it).
  SlResult setPenTransform(const SlMatrix& matrix);
  void resetPen();
  int32_t penWidth() const;
  int32_t penHeight() const;
  int32_t scaleX(int32_t value) const;
  int32_t scaleY(int32_t value) const;

  // Parts.
  SlGlyphCache* glyphCache() const { return cache_; }
  SlGlyphEffects* effects() const { return effects_; }
  SlGlowKernel* glowKernel() const { return glowKernel_; }
  SlEngineRaster* raster() const { return raster_; }
  SlShaperChain* shaper() const { return shaper_; }
  SlFont* textRenderer() const { return renderer_; }
  FT_LibraryRec_* outlineLibrary() const { return outlineLibrary_; }

 private:
  static void releaseParts(SlTextEngine* engine);
  // findGlyph's miss: renders, applies the effects and caches the glyph.
  SlGlyphImage* renderIntoCache(SlResult* error, SlFontFace* face, int32_t code, uint32_t variant,
                                SlFontInstance* instance, const SlFontDescription& style,
                                uint32_t fontId, uint32_t styleWord, uint32_t fallbackMask);

  void (*release_)(SlTextEngine*) = nullptr;
  SlGlyphCache* cache_ = nullptr;
  SlFixed scaleX_ = kSlFixedOne;
  SlFixed scaleY_ = kSlFixedOne;
  SlMatrix penMatrix_;
  int32_t missingGlyphChar_ = 0xffff;
  int32_t ellipsisChar_ = 0x2026;
  int32_t maskChar_ = 42;
  uint32_t nextFontId_ = 1;
  SlFont* renderer_ = nullptr;
  int32_t parameterMode_ = 0;
  SlEngineRaster* raster_ = nullptr;  // pen, paths, work pool, filler and outline rasteriser
  FT_LibraryRec_* outlineLibrary_ = nullptr;
  SlShaperChain* shaper_ = nullptr;
  SlGlyphEffects* effects_ = nullptr;
  SlGlowKernel* glowKernel_ = nullptr;
  SlTextSettings* settings_ = nullptr;
  SlFallbackRecords* fallbacks_ = nullptr;
  SlEngineBudget* budget_ = nullptr;  // released after every part
};
