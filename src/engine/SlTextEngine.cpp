// The text engine's operations: building and releasing its parts, the font forwards, the glyph
// lookup through the cache, cache control and the settings.
#include "src/engine/SlTextEngine.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "src/text/SlShaper.h"

#include "src/engine/SlEngineBudget.h"
#include "src/engine/SlGlyphEffect.h"
#include "src/fonts/SlHangulHinter.h"
#include "src/fonts/SlModuleLoader.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/harfbuzz/SlHbFont.h"
#include "src/raster/SlCbtfFace.h"
#include "src/raster/SlGlyphFetch.h"
#include "src/raster/SlSff4Renderer.h"

// One fallback record per face that was asked for a glyph, kept until the fonts change.
struct SlFallbackRecords : public SlObject {
  // Keyed by the face's id. The records own the fallback objects, and clear frees them.
  struct Record {
    uint32_t faceId;
    SlFaceFallback* fallback;
  };
  ~SlFallbackRecords() { clear(); }
  void clear() {
    for (int32_t i = 0; i < records.count(); ++i) delete records[i].fallback;
    records.remove(0, records.count());
  }
  SlArrayOf<Record> records{8};
};

namespace {

// Answered by the path drawing calls when the target bitmap has a format they do not draw into.
constexpr SlResult kBadTarget = 0x5245000c;
// The style bit that marks faces whose glyphs depend on the engine's parameters;
// purgeParameterGlyphs selects by it.
constexpr uint32_t kParameterStyle = 0x8000;

// Anything outside Unicode's range becomes 0xffff: -1 and 0x110000 both do, while 0x10ffff is
// kept.
int32_t clampChar(int32_t code) { return code < 0 || code >= 0x110000 ? 0xffff : code; }

// A provider over a plug-in module's entry; the module goes with the provider.
class PluginProvider final : public SlFontProvider {
 public:
  using Entry = SlFontFile* (*)(SlResult* error, SlTextEngine* engine, SlStream* stream);
  // Takes over the module. The entry points into the module's code, so the module has to stay
  // loaded as long as the provider can be called.
  PluginProvider(Entry entry, SlModuleStub* module) : entry_(entry), module_(module) {}
  ~PluginProvider() override { delete module_; }
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override {
    return entry_(error, engine, stream);
  }

 private:
  Entry entry_;
  SlModuleStub* module_;
};

}  // namespace

SlTextEngine* SlTextEngine::create(SlResult* error) {
  auto* engine = new SlTextEngine();
  if (engine == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = engine->initialize();
  if (*error != kSlOk) {
    delete engine;
    return nullptr;
  }
  return engine;
}

SlTextEngine* SlTextEngine::createWithBudget(SlResult* error, int32_t bytes) {
  // The engine record comes from under every budget, so that it outlives its own budget and any
  // other engine's that is current now.
  SlAllocator* current = slSetAllocator(SlEngineBudget::base());
  auto* engine = new SlTextEngine();
  // The caller's allocator is put back before the result is tested, so the failure path leaves it
  // in place too.
  slSetAllocator(current);
  if (engine == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // Set here as well as in initialize, because the engine may be deleted below before initialize
  // has run.
  engine->release_ = &SlTextEngine::releaseParts;
  // The budget is installed before initialize builds the parts, and releaseParts takes it away
  // only after those parts are freed.
  if ((engine->budget_ = SlEngineBudget::install(bytes)) == nullptr) {
    delete engine;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = engine->initialize();
  if (*error != kSlOk) {
    delete engine;
    return nullptr;
  }
  return engine;
}

// Builds the parts in the order they need each other. Each goes into its member as soon as it
// exists, so a return half way leaves it where releaseParts finds it. A create call that gives
// null without an error is reported as out of memory.
SlResult SlTextEngine::initialize() {
  release_ = &SlTextEngine::releaseParts;
  shapingBinder = slHbBindFace;
  if ((renderer_ = new SlFont(this)) == nullptr) return kSlErrNoMemory;
  if ((settings_ = new SlTextSettings{{0, 0, 0, 0}}) == nullptr) return kSlErrNoMemory;
  SlResult r = kSlOk;
  if ((fontManager = SlFontManager::create(&r)) == nullptr) return r ? r : kSlErrNoMemory;
  if ((cache_ = SlGlyphCache::create(&r)) == nullptr) return r ? r : kSlErrNoMemory;
  // The filler and the outline rasteriser share the raster half's work memory.
  if ((raster_ = SlEngineRaster::create(&r, nullptr)) == nullptr) return r ? r : kSlErrNoMemory;
  if ((shaper_ = slCreateShaperChain(&r, 0xffffffffu)) == nullptr) return r ? r : kSlErrNoMemory;
  if ((effects_ = new SlGlyphEffects()) == nullptr) return kSlErrNoMemory;
  // No handler and no error is a valid outcome: the registry stays empty and start-up goes on.
  // Only an error ends it.
  if (SlGlyphEffectHandler* standard = slCreateStandardEffectHandler(&r)) {
    if ((r = effects_->add(standard)) != kSlOk) return r;
  } else if (r != kSlOk) {
    return r;
  }
  // The glow kernel the standard handler keeps between glyphs; glow layers of layered glyphs
  // are made by the same effect code.
  if ((glowKernel_ = new SlGlowKernel()) == nullptr) return kSlErrNoMemory;
  slSetGlowHook(slGlowLayer);
  // Glyph outline fitting hands Hangul syllables (fitting flag 0x800000) to the hinter.
  slInstallHangulHinter();
  if ((fallbacks_ = new SlFallbackRecords()) == nullptr) return kSlErrNoMemory;

  // This provider is made over the raster half, which must therefore exist already.
  SlFontProvider* sff4 = slCreateSff4RasterProvider(&r, raster_);
  if (sff4 == nullptr) return r ? r : kSlErrNoMemory;
  SlFontProvider* handle = nullptr;
  if ((r = fontManager->addProvider(sff4, &handle)) != kSlOk) return r;
  SlOutlineFontProvider* outline = SlOutlineFontProvider::create(&r);
  if (outline == nullptr) return r ? r : kSlErrNoMemory;
  // Kept so that the rasteriser can share the provider's FreeType library. It is cleared again
  // when the manager does not accept the provider, and the rasteriser gets it only after that step
  // has succeeded.
  outlineLibrary_ = reinterpret_cast<FT_LibraryRec_*>(outline->library());
  if ((r = fontManager->addProvider(outline, &handle)) != kSlOk) {
    outlineLibrary_ = nullptr;
    return r;
  }
  raster_->setFreetype(outlineLibrary_);
  SlFontProvider* cbtf = slCreateCbtfProvider(&r);
  if (cbtf == nullptr) return r ? r : kSlErrNoMemory;
  if ((r = fontManager->addProvider(cbtf, &handle)) != kSlOk) return r;
  resetPen();
  // resetPen returns no result, so its success is read from the pen's outline: any count other
  // than 8 points is taken as a memory failure.
  if (raster_->penPath().pointCount() != 8) return kSlErrNoMemory;
  return kSlOk;
}

void SlTextEngine::releaseParts(SlTextEngine* e) {
  // Glyphs refer to faces and fallback records to faces: both go before the fonts.
  delete e->cache_;
  delete e->fallbacks_;
  delete e->fontManager;
  // Goes after the font manager, because the manager's providers include one built over the raster
  // half.
  delete e->raster_;
  delete e->shaper_;
  delete e->effects_;
  delete e->glowKernel_;
  delete e->settings_;
  delete e->renderer_;
  // Cleared pointers let the members that test for a missing cache or missing records answer
  // sensibly after the release.
  e->cache_ = nullptr;
  e->fallbacks_ = nullptr;
  e->fontManager = nullptr;
  e->raster_ = nullptr;
  e->shaper_ = nullptr;
  e->effects_ = nullptr;
  e->glowKernel_ = nullptr;
  e->settings_ = nullptr;
  e->renderer_ = nullptr;
  // Last, when the parts allocated under the budget have been freed.
  SlEngineBudget::uninstall(e->budget_);
  e->budget_ = nullptr;
}

// --- Fonts.

SlResult SlTextEngine::addFont(const SlFontSource* source, SlFontFile** handle,
                               const SlUtf16String* family, bool hidden, uint32_t styleValue,
                               uint32_t styleMask, uint32_t hintingWord) {
  // Cached glyphs were chosen from the old set of fonts, so they are dropped before the set
  // changes. During a layout pass they stay, since the pass may still be using them.
  if (cache_ != nullptr && cache_->busy == 0) cache_->clear();
  return fontManager->addFont(this, source, handle, family, hidden, styleValue, styleMask,
                              hintingWord);
}

// The cache is emptied first because its glyphs refer to faces of the file about to go.
// removeFontFile does the rest and leaves the glyph cache alone.
SlResult SlTextEngine::removeFont(SlFontFile* handle) {
  if (cache_ != nullptr && cache_->busy == 0) cache_->clear();
  return removeFontFile(handle);
}

SlResult SlTextEngine::removeFontFile(SlFontFile* handle) {
  // The fallback records may name the file's faces.
  if (fallbacks_ != nullptr) fallbacks_->clear();
  return fontManager->removeFont(handle);
}

uint32_t SlTextEngine::fontGeneration() const { return fontManager->generation(); }

SlFontFace* SlTextEngine::selectFace(const SlFontDescription& request, int32_t codePoint,
                                     int32_t exact) {
  return fontManager->selectFace(this, request, codePoint, exact);
}

// A failing font does not stop the others from being purged; the first error is the one returned.
// Results of 0, 5 and 3 give 5.
SlResult SlTextEngine::purgeFonts() {
  SlResult first = kSlOk;
  for (int32_t i = 0; i < fontManager->fontCount(); ++i) {
    const SlResult r = fontManager->font(i)->purge();
    if (first == kSlOk) first = r;
  }
  return first;
}

void SlTextEngine::releaseFaceCaches() {
  for (int32_t i = 0; i < fontManager->fontCount(); ++i) fontManager->font(i)->releaseCaches();
}

SlResult SlTextEngine::addPluginProvider(const SlUtf16String& moduleName, SlFontProvider** handle) {
  SlResult r = kSlOk;
  SlModuleStub* module = slLoadModule(&r, moduleName.view());
  if (module == nullptr) return r ? r : kSlErrNoMemory;
  auto entry = reinterpret_cast<PluginProvider::Entry>(module->entryPoint("openFont"));
  // Tested before a provider is made, since openFont calls the entry without a check.
  if (entry == nullptr) {
    // A module without a provider entry gives no provider rather than one that calls nothing.
    delete module;
    return kSlErrNotFound;
  }
  // From here on the provider owns the module, so the module is deleted separately only if the
  // provider could not be made.
  auto* provider = new PluginProvider(entry, module);
  if (provider == nullptr) {
    delete module;
    return kSlErrNoMemory;
  }
  return fontManager->addProvider(provider, handle);
}

bool SlTextEngine::holdsInstance(const SlFontInstance* instance) const {
  return cache_ != nullptr && cache_->holdsInstance(instance);
}

bool SlTextEngine::holdsGlyph(const SlGlyphImage* glyph) const {
  return cache_ != nullptr && cache_->holdsGlyph(glyph);
}

// Finds the face's record by a linear search and creates it on first request. The record stays the
// engine's and is freed when a font file is removed, so callers must not keep it past that. Null
// means that memory failed or that the records do not exist.
SlFaceFallback* SlTextEngine::fallbackFor(SlFontFace* face) {
  if (fallbacks_ == nullptr) return nullptr;
  for (int32_t i = 0; i < fallbacks_->records.count(); ++i)
    if (fallbacks_->records[i].faceId == face->id()) return fallbacks_->records[i].fallback;
  auto* fallback = new SlFaceFallback();
  if (fallback == nullptr) return nullptr;
  // Without a place in the list nobody would own the new object, so it is deleted.
  if (fallbacks_->records.push({face->id(), fallback}) != kSlOk) {
    delete fallback;
    return nullptr;
  }
  return fallback;
}

// --- Glyphs.

SlGlyphImage* SlTextEngine::findGlyph(SlResult* error, SlFontFace* face, int32_t code,
                                      uint16_t variantHigh, uint16_t variantLow,
                                      SlFontInstance* instance, const SlFontDescription& style,
                                      uint32_t fontId, uint32_t styleWord, uint32_t fallbackMask) {
  // Both halves go into one word: high 0x0001 and low 0x0020 give 0x00010020. This word takes part
  // in choosing the map and in the key.
  const uint32_t variant = static_cast<uint32_t>(variantHigh) << 16 | variantLow;
  SlHashMap* map = cache_->mapFor(variant, face->direction());
  const SlGlyphKey key = {static_cast<uint32_t>(code), instance->id(), variant};
  if (SlGlyphImage* hit = cache_->find(map, key)) {
    // An earlier call may have cached this glyph while allowing a fallback or a missing-glyph box.
    // The mask says which of the two this caller accepts: a fallback glyph with mask 0 gives error
    // 3, although it stays cached for callers that allow it.
    if ((hit->flags & (kSlGlyphFromFallback | kSlGlyphMissingBox) & ~fallbackMask) != 0) {
      *error = 3;
      return nullptr;
    }
    *error = kSlOk;
    return hit;
  }
  return renderIntoCache(error, face, code, variant, instance, style, fontId, styleWord,
                         fallbackMask);
}

// Renders, applies the effects and only then inserts, so a cached glyph already carries its
// effects. It does not look for an existing entry; findGlyph has done that before calling. The map
// and key are worked out exactly as there, and the two must stay in step.
SlGlyphImage* SlTextEngine::renderIntoCache(SlResult* error, SlFontFace* face, int32_t code,
                                            uint32_t variant, SlFontInstance* instance,
                                            const SlFontDescription& style, uint32_t fontId,
                                            uint32_t styleWord, uint32_t fallbackMask) {
  SlHashMap* map = cache_->mapFor(variant, face->direction());
  const SlGlyphKey key = {static_cast<uint32_t>(code), instance->id(), variant};
  SlGlyphImage* image = nullptr;
  // A code with the top bit set names its face in bits 16 to 30: 0x80050041 asks face 5, and the
  // whole code is passed on to it. Such codes bypass the fallback search, so the mask plays no
  // part.
  if (static_cast<uint32_t>(code) & 0x80000000u) {
    SlFontFace* byId = fontManager->faceById((static_cast<uint32_t>(code) >> 16) & 0x7fff);
    if (byId == nullptr) {
      *error = 3;
      return nullptr;
    }
    // The face must be set to this style before it renders. In the other branch the style goes to
    // the fallback call instead.
    if ((*error = byId->setInstance(this, style, fontId)) != kSlOk) return nullptr;
    image = byId->renderGlyph(error, this, code, 0);
  } else {
    SlFaceFallback* fallback = fallbackFor(face);
    if (fallback == nullptr) {
      *error = kSlErrNoMemory;
      return nullptr;
    }
    image = slFaceGetGlyphWithFallback(error, this, face, fallback, style, fontId, code, 0,
                                       fallbackMask);
  }
  if (image == nullptr) {
    // A missing image without a reason becomes error 3, so that null always comes with an error.
    if (*error == kSlOk) *error = 3;
    return nullptr;
  }
  const uint32_t wanted = styleWord & kSlEffectBits;
  // Spaces without effects are left alone, and so are images without a face, since the effect code
  // needs the face's pixel size.
  if (wanted != 0 && !slIsEffectlessSpace(code) && image->face != nullptr) {
    uint32_t applied = 0;
    // The face holds the colours of whichever font applied its instance last; the glyph is
    // this font's.
    const SlEffectColours colours = {style.instance.colour, style.instance.backgroundColour};
    *error = effects_->apply(this, image->face->pixelSizeY(), image, wanted, &applied, &colours);
    if (*error != kSlOk) {
      // The image is not in the cache yet, so it is still ours to free.
      delete image;
      return nullptr;
    }
  }
  // Stored under the instance that was asked for, even when a fallback face drew the image, so
  // that the same request hits next time.
  if ((*error = cache_->insert(map, key, instance, image)) != kSlOk) return nullptr;
  return image;
}

SlResult SlTextEngine::glyphMetrics(SlFont* font, int32_t code, int32_t fallbackLevel,
                                    int32_t words[5]) {
  return font->glyphMetrics(code, fallbackLevel, words);
}

SlResult SlTextEngine::applyEffects(SlFixed pixelSize, SlGlyphImage* glyph, uint32_t wanted,
                                    uint32_t* applied) {
  return effects_->apply(this, pixelSize, glyph, wanted, applied);
}

// Accepts 1-bit and 8-bit masks. The flags argument is ignored.
SlResult SlTextEngine::renderPath(const SlPath& path, SlBitmap* target, uint32_t,
                                  const SlPoint* offset) {
  if (target->format != kSlFormatMask1 && target->format != kSlFormatMask8) return kBadTarget;
  return raster_->renderPath(path, target, offset);
}

SlResult SlTextEngine::renderPathSmooth(const SlPath& path, SlBitmap* target, uint32_t flags,
                                        const SlPoint* offset) {
  // The narrower format test is the only difference from renderPath: a 1-bit mask is refused here.
  if (target->format != kSlFormatMask8) return kBadTarget;
  return renderPath(path, target, flags, offset);
}

// --- Cache control.

SlResult SlTextEngine::purgeGlyphCache() {
  // Layout passes hold pointers to cached glyphs while the cache is busy, so the request is
  // refused and the caller can try again later.
  if (cache_->busy > 0) return kBusy;
  cache_->clear();
  return kSlOk;
}

// Unlike purgeGlyphCache, this does not fail when the cache is busy: it skips the glyphs, still
// releases the caches of the faces, and answers success.
SlResult SlTextEngine::purgeCaches() {
  if (cache_->busy == 0) cache_->clear();
  releaseFaceCaches();
  return kSlOk;
}

int32_t SlTextEngine::shrinkGlyphCache(int32_t bytes, bool hashed) {
  // Glyphs go first, as evicting them can leave instances without users for the next call to
  // remove. The result covers the glyphs alone, from the one map chosen by `hashed`.
  const int32_t freed = (hashed ? cache_->glyphs : cache_->variantGlyphs).evict(bytes);
  cache_->evictInstances();
  return freed;
}

void SlTextEngine::setCacheSize(int32_t total) {
  // One fifteenth goes to instances and the rest is halved between the two glyph maps. The last
  // share is found by subtraction, so nothing is lost to rounding: 1001 gives 66, 467 and 468.
  const int32_t instances = total / 15;
  const int32_t rest = total - instances;
  cache_->setSizes(instances, rest / 2, rest - rest / 2);
}

// Counts the main map; glyphs kept in the variant map are not included.
int32_t SlTextEngine::glyphCount() const { return cache_->glyphs.count(); }

SlResult SlTextEngine::purgeParameterGlyphs() {
  if (cache_->busy > 0) return kBusy;
  // Glyphs without a face cannot carry the style bit and are kept. Instances are evicted
  // afterwards, once these glyphs no longer use them.
  cache_->removeGlyphs([](const SlGlyphImage* glyph) {
    return glyph->face != nullptr && (glyph->face->description().style & kParameterStyle) != 0;
  });
  cache_->evictInstances();
  return kSlOk;
}

// Returns the previous mode for modes 0 and 1: going from 0 to 1 gives 1 ^ 1 = 0, and setting the
// same mode again gives that mode without purging anything.
int32_t SlTextEngine::setParameterMode(int32_t value) {
  if (value == parameterMode_) return value;
  purgeParameterGlyphs();
  parameterMode_ = value;
  return value ^ 1;
}

SlResult SlTextEngine::setParameters(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Comes before the new values are stored, so that glyphs rendered under the old ones are made
  // again on the next request.
  purgeParameterGlyphs();
  *settings_ = {{a, b, c, d}};
  return kSlOk;
}

// --- Settings.

int32_t SlTextEngine::setMissingGlyphChar(int32_t code) {
  // Returns the character that was set before, so a caller can put it back later. The two setters
  // below work the same way.
  return std::exchange(missingGlyphChar_, clampChar(code));
}
int32_t SlTextEngine::setEllipsisChar(int32_t code) {
  return std::exchange(ellipsisChar_, clampChar(code));
}
int32_t SlTextEngine::setMaskChar(int32_t code) {
  return std::exchange(maskChar_, clampChar(code));
}

SlResult SlTextEngine::setPenTransform(const SlMatrix& matrix) {
  // An unchanged matrix returns at once and spares the rasteriser from setting up its pen again.
  if (matrix.equals(penMatrix_)) return kSlOk;
  penMatrix_ = matrix;
  raster_->setPenTransform(matrix);
  return kSlOk;
}

void SlTextEngine::resetPen() { raster_->resetPen(); }

namespace {
// Multiplies by a 16.16 factor in 64 bits, so the product cannot overflow, and rounds to the
// nearest integer with halves going up. With a scale of 0x8000, one half, 3 gives 2 and -3 gives
// -1.
int32_t scaled(int32_t v, SlFixed scale) {
  return static_cast<int32_t>((static_cast<int64_t>(v) * scale + 0x8000) >> 16);
}
}  // namespace

// The pen's size is read from the rasteriser at each call and scaled on the way out, so a changed
// pen or scale shows at once.
int32_t SlTextEngine::penWidth() const { return scaled(raster_->pen().width, scaleX_); }
int32_t SlTextEngine::penHeight() const { return scaled(raster_->pen().height, scaleY_); }
int32_t SlTextEngine::scaleX(int32_t value) const { return scaled(value, scaleX_); }
int32_t SlTextEngine::scaleY(int32_t value) const { return scaled(value, scaleY_); }
