/*
 * Answers font requests by deriving a face and a glyph-cache instance from the stored description
 * on demand. The setters here only write the request and go through changed(), which takes a new
 * id and drops what no longer fits; the next metrics or glyph call derives it again. The
 * remembered face is checked against the engine's font generation and the instance against the
 * cache's generation, because either pointer can go stale without a setter being called. A face
 * must receive the request through setInstance before its metrics are read or an instance is made
 * from it.
 */
#include "src/engine/SlFont.h"

#include <algorithm>
#include <cstring>

#include "src/engine/SlGlyphEffects.h"
#include "src/engine/SlTextEngine.h"

namespace {

// Zero and negative sizes become 1, and 600 becomes 511.
int32_t clampSize(int32_t size) {
  return std::min(std::max(size, SlFont::kMinSize), SlFont::kMaxSize);
}

}  // namespace

SlFont::SlFont(SlTextEngine* engine) : engine_(engine) {
  if (engine_ != nullptr) id_ = engine_->takeFontId();
}

SlFont::SlFont(SlTextEngine* engine, const SlFontDescription& description)
    : engine_(engine), description_(description) {
  description_.instance.size = clampSize(description_.instance.size);
  if (engine_ != nullptr) id_ = engine_->takeFontId();
}

SlFont::SlFont(SlTextEngine* engine, const SlUtf16StringView& family, int32_t size, uint32_t style)
    : engine_(engine) {
  description_.family.assign(family.data(), std::min(family.length(), kFamilyUnits));
  description_.instance.size = clampSize(size);
  description_.style = style;
  if (engine_ != nullptr) id_ = engine_->takeFontId();
}

// Ids, faces and engines take no part, so two fonts with different ids can be equal. Decorations
// do count, although setting them takes no new id.
bool SlFont::equals(const SlFont& other) const {
  return decorations_ == other.decorations_ && styleBits_ == other.styleBits_ &&
         SlFontDescription::equals(description_, other.description_);
}

// The instance is dropped on every change because it was made from the old request. A face that is
// kept gets the new request, under the new id, at the next setInstance. Without an engine the id
// stays 0.
void SlFont::changed(bool dropFace) {
  if (engine_ != nullptr) id_ = engine_->takeFontId();
  instance_ = nullptr;
  if (dropFace) face_ = nullptr;
}

SlResult SlFont::setDescription(const SlFontDescription& description) {
  description_ = description;
  description_.instance.size = clampSize(description_.instance.size);
  changed(true);
  return kSlOk;
}

namespace {

void fillRecord(const SlFontDescription& d, SlFontRecord* out) {
  *out = SlFontRecord{};
  out->weight = static_cast<int32_t>(d.style & kSlStyleWeight);
  out->style = d.style;
  out->size = d.instance.size;
  // A family of 32 units fills the array and leaves no terminating zero, so readers must stop at
  // the array's end.
  const int32_t n = std::min(d.family.length(), SlFont::kFamilyUnits);
  if (n > 0) std::memcpy(out->family, d.family.data(), sizeof(uint16_t) * static_cast<size_t>(n));
  out->transform = d.instance.transform;
}

}  // namespace

void SlFont::getDescription(SlFontRecord* out) const { fillRecord(description_, out); }

SlResult SlFont::getFaceDescription(SlFontRecord* out) {
  SlResult error = kSlOk;
  SlFontFace* face = resolveFace(&error);
  if (face == nullptr) {
    fillRecord(SlFontDescription(), out);
    // This code is returned even where resolveFace reported kNoEngine.
    return SlTextEngine::kNoFace;
  }
  fillRecord(face->description(), out);
  return kSlOk;
}

// A missing face is not an error here; only the assignment can fail.
SlResult SlFont::familyName(SlUtf16String* out) {
  SlResult error = kSlOk;
  SlFontFace* face = resolveFace(&error);
  if (face == nullptr) {
    out->clear();
    return kSlOk;
  }
  return out->assign(face->description().family);
}

void SlFont::setWeight(int32_t weight) {
  slSetWeightByte(&description_.style, weight);
  changed(false);
}

int32_t SlFont::weight() const { return static_cast<int32_t>(description_.style & kSlStyleWeight); }

void SlFont::setStyle(uint32_t style) {
  description_.style = style;
  changed(false);
}

void SlFont::setSize(int32_t size) {
  description_.instance.size = clampSize(size);
  // A scalable face takes the new size through setInstance, while a face without that flag has to
  // be chosen again for it.
  changed(face_ != nullptr && (face_->flags() & kSlFaceScalable) == 0);
}

void SlFont::setScale(SlFixed scale) {
  description_.instance.verticalFactor = scale;
  changed(false);
}

void SlFont::setStyleBits(uint32_t bits) {
  styleBits_ = bits;
  changed(face_ != nullptr && (face_->flags() & kSlFaceScalable) == 0);
}

void SlFont::setColours(uint32_t colour, uint32_t background) {
  description_.instance.colour = colour;
  description_.instance.backgroundColour = background;
  changed(false);
}

void SlFont::setTransform(const SlMatrix& transform) {
  description_.instance.transform = transform;
  changed(false);
}

SlFontFace* SlFont::resolveFace(SlResult* error) {
  if (engine_ == nullptr) {
    *error = SlTextEngine::kNoEngine;
    return nullptr;
  }
  const uint32_t generation = engine_->fontGeneration();
  if (face_ == nullptr || faceGeneration_ != generation) {
    face_ = engine_->selectFace(description_, 0, 0);
    // The generation was read before the choice, so fonts changing during selectFace cause another
    // choice next time. A null face is not remembered as an answer: each call tries again.
    faceGeneration_ = generation;
    instance_ = nullptr;
  }
  *error = face_ == nullptr ? SlTextEngine::kNoFace : kSlOk;
  return face_;
}

SlResult SlFont::getMetrics(int32_t metrics[12]) {
  SlResult error = kSlOk;
  SlFontFace* face = resolveFace(&error);
  if (face == nullptr || (error = face->setInstance(engine_, description_, id_)) != kSlOk) {
    const int32_t size = description_.instance.size;
    std::memset(metrics, 0, sizeof(int32_t) * 12);
    metrics[kSlMetricPixelSize] = size;
    // Subtracting the descent keeps the sum equal to the size despite rounding: size 17 gives
    // descent 4 and ascent 13.
    metrics[kSlMetricAscent] = size - size / 4;
    metrics[kSlMetricDescent] = size / 4;
    return error;
  }
  std::memcpy(metrics, face->metricWords(), sizeof(int32_t) * 12);
  return kSlOk;
}

SlGlyphImage* SlFont::getGlyph(SlResult* error, int32_t code, int32_t fallbackLevel,
                               uint16_t variantHigh, uint16_t variantLow, bool resolve) {
  if (engine_ == nullptr) {
    *error = SlTextEngine::kNoEngine;
    return nullptr;
  }
  // Without `resolve` a face already chosen is used even if the fonts changed since.
  SlFontFace* face = resolve || face_ == nullptr ? resolveFace(error) : face_;
  if (face == nullptr) {
    *error = SlTextEngine::kNoFace;
    return nullptr;
  }
  // The mask holds the kinds of substitute the caller accepts: none at level 0, both at level 2
  // and above.
  const uint32_t mask = fallbackLevel == 0 ? 0 : fallbackLevel == 1 ? 1 : 3;
  SlGlyphCache* cache = engine_->glyphCache();
  const uint32_t variant = static_cast<uint32_t>(variantHigh) << 16 | variantLow;
  if (instance_ != nullptr && instanceGeneration_ == cache->generation) {
    // The hit of ordinary text, without the call: the same answer findGlyph gives.
    SlHashMap* map = cache->mapFor(variant, face->direction());
    if (SlGlyphImage* hit =
            cache->find(map, {static_cast<uint32_t>(code), instance_->id(), variant})) {
      // The key does not hold the fallback level, so an image cached by a more permissive call can
      // turn up here and must be refused.
      if ((hit->flags & (kSlGlyphFromFallback | kSlGlyphMissingBox) & ~mask) != 0) {
        *error = kSlErrNotFound;
        return nullptr;
      }
      *error = kSlOk;
      return hit;
    }
  }
  bool purged = false;
  for (;;) {
    if (instance_ == nullptr || instanceGeneration_ != cache->generation) {
      // The instance is keyed by what the face makes of this font's request; rendering applies
      // the request again itself.
      if ((*error = face->setInstance(engine_, description_, id_)) != kSlOk) return nullptr;
      // The effects are applied as glyphs enter the cache, so fonts that differ in them only,
      // or in the colours they paint in, must not share glyphs.
      const uint32_t effects = styleBits_ & kSlEffectBits;
      SlEffectColours colours = {0, 0};
      if (slEffectUsesColours(effects))
        colours = {description_.instance.colour, description_.instance.backgroundColour};
      instance_ = cache->instanceFor(error, face->description(), effects, colours);
      if (instance_ == nullptr) return nullptr;
      instanceGeneration_ = cache->generation;
      instanceId_ = instance_->id();
      instanceCache_ = cache;
    }
    SlFontInstance* instance = instance_;
    // The pin lasts only for this call, and is released before the result is looked at so that no
    // exit leaves it behind.
    instance->pin();
    SlGlyphImage* glyph = engine_->findGlyph(error, face, code, variantHigh, variantLow, instance,
                                             description_, id_, styleBits_, mask);
    instance->unpin();
    if (glyph != nullptr || *error != kSlErrNoMemory) return glyph;
    // With no pass holding glyphs the whole cache can go, but only once per call; a second
    // shortage is returned as kSlErrNoMemory.
    if (cache->busy == 0) {
      if (purged) return nullptr;
      purged = true;
      cache->clear();
      engine_->releaseFaceCaches();
      instance_ = nullptr;
      continue;
    }
    // A pass is drawing with the glyphs it holds: make room only among the others.
    instance->pin();
    // Rounds the 16.16 size up, so 12.5 becomes 13. The request grows with the glyph's area: 13
    // gives 338, raised to 512, and 20 gives 800. The 64-bit product is capped before it is
    // narrowed.
    const int32_t n = (face->pixelSizeY() + 0xffff) >> 16;
    const int64_t wanted = std::max<int64_t>(512, 2 * static_cast<int64_t>(n) * n);
    const int32_t freed = cache->mapFor(variant, face->direction())
                              ->evict(static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX)));
    const int32_t gone = cache->evictInstances();
    instance->unpin();
    // Retrying makes sense only if something was freed; otherwise the memory error from findGlyph
    // stands.
    if (freed == 0 && gone == 0) return nullptr;
    *error = kSlOk;
  }
}

SlResult SlFont::glyphMetrics(int32_t code, int32_t fallbackLevel, int32_t words[5]) {
  SlResult error = kSlOk;
  SlGlyphImage* glyph = getGlyph(&error, code, fallbackLevel, 0, 0, true);
  if (glyph == nullptr) {
    std::memset(words, 0, sizeof(int32_t) * 5);
    return error;
  }
  words[0] = glyph->metrics.left;
  words[1] = glyph->metrics.top;
  words[2] = glyph->metrics.advance;
  words[3] = glyph->metrics.width;
  words[4] = glyph->metrics.height;
  return kSlOk;
}
