// SlFont: the library's font object. A font description, the face the engine chose for it
// (re-chosen when the installed fonts change), the glyph-cache instance it last used and a
// decoration word. The API's font objects and the engine's internal font wrap it.
//
// Every change of the description, size, style bits or colours takes a new font id from the
// engine, so that caches keyed by the id see a new font. A font does not own its engine or its
// face; it holds no pin between calls. One thread at a time (the engine's).
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/engine/SlGlyphCache.h"
#include "src/fonts/SlFontDescription.h"
#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlTextEngine.h"
#include "src/text/SlUtf16String.h"

// The public form of a description.
struct SlFontRecord {
  int32_t weight;
  uint32_t style;
  int32_t size;
  uint16_t family[32];  // zero-padded
  SlMatrix transform;
};

class SlFont : public SlObject {
 public:
  static constexpr int32_t kMinSize = 1;
  static constexpr int32_t kMaxSize = 511;
  static constexpr int32_t kFamilyUnits = 32;

  explicit SlFont(SlTextEngine* engine);
  SlFont(SlTextEngine* engine, const SlFontDescription& description);
  // A default description with `family` (cut to 32 units), `size` and `style`.
  SlFont(SlTextEngine* engine, const SlUtf16StringView& family, int32_t size, uint32_t style);
  ~SlFont() = default;
  SlFont(const SlFont&) = delete;
  SlFont& operator=(const SlFont&) = delete;

  bool equals(const SlFont& other) const;

  // A change gives a new font id and drops the selected face.
  SlResult setDescription(const SlFontDescription& description);
  const SlFontDescription& description() const { return description_; }
  void getDescription(SlFontRecord* out) const;
  // The record of the selected face; without one a default record and 0x52450004.
  SlResult getFaceDescription(SlFontRecord* out);
  // The selected face's family, or empty without a face.
  SlResult familyName(SlUtf16String* out);

  void setWeight(int32_t weight);
  int32_t weight() const;
  void setStyle(uint32_t style);
  uint32_t style() const { return description_.style; }
  // Kept within 1..511.
  void setSize(int32_t size);
  int32_t size() const { return description_.instance.size; }
  void setScale(SlFixed scale);
  SlFixed scale() const { return description_.instance.verticalFactor; }
  // Style and effect bits (effect code in bits 8..13, synthetic bold 0x80; 0x8000 for faces
  // that depend on the engine's parameter mode).
  void setStyleBits(uint32_t bits);
  uint32_t styleBits() const { return styleBits_; }
  void setColours(uint32_t colour, uint32_t background);
  void setTransform(const SlMatrix& transform);

  void setDecorations(uint32_t word) { decorations_ = word; }
  uint32_t decorations() const { return decorations_; }

  // Twelve metric words (m0 the pixel size, m1 ascent, m3 descent); without a face m0 = size,
  // m1 = size - size / 4, m3 = size / 4 (and the face error).
  SlResult getMetrics(int32_t metrics[12]);

  // The glyph of `code` (a code point, or bit 31 with a face index in bits 16..30 and a glyph
  // index below), owned by the engine's cache; fallback level 0 the face only, 1 fallback faces,
  // 2 and above also the missing-glyph box. With `resolve` the face is chosen again when the
  // fonts changed.
  SlGlyphImage* getGlyph(SlResult* error, int32_t code, int32_t fallbackLevel, uint16_t variantHigh,
                         uint16_t variantLow, bool resolve);
  // What getGlyph(error, code, 2, 0, 0, false) answers when that glyph is already in the cache
  // for the instance this font last used: the same image, made the most recently used the same
  // way. Null when only getGlyph can tell (not cached, no instance yet, a variant map).
  SlGlyphImage* cachedGlyph(int32_t code) {
    if (instance_ == nullptr || face_ == nullptr) return nullptr;
    SlGlyphCache* cache = instanceCache_;
    if (instanceGeneration_ != cache->generation) return nullptr;
    SlHashMap* map = cache->mapFor(0, face_->direction());
    if (map != &cache->glyphs) return nullptr;
    // At level 2 every glyph qualifies, fallback and missing-glyph boxes included.
    return cache->find(map, {static_cast<uint32_t>(code), instanceId_, 0});
  }
  // getGlyph's five words (left, top, advance 16.16, width, height); zeros on failure.
  SlResult glyphMetrics(int32_t code, int32_t fallbackLevel, int32_t words[5]);

  // The selected face, choosing it when none is chosen or the fonts changed; null with
  // 0x52450004 (0x5245000a without an engine).
  SlFontFace* resolveFace(SlResult* error);
  SlFontFace* face() const { return face_; }
  SlTextEngine* engine() const { return engine_; }
  uint32_t id() const { return id_; }
  // The instance remembered from the last lookup (for the consistency checks), or null.
  SlFontInstance* cachedInstance() const { return instance_; }

 private:
  void changed(bool dropFace);

  SlTextEngine* engine_;
  SlFontDescription description_;
  uint32_t styleBits_ = 0;
  uint32_t id_ = 0;
  SlFontFace* face_ = nullptr;
  uint32_t faceGeneration_ = 0;
  SlFontInstance* instance_ = nullptr;
  uint32_t instanceGeneration_ = 0;
  // Copies taken with instance_ (valid while it is set), read by cachedGlyph without going
  // through the engine and the instance.
  uint32_t instanceId_ = 0;
  SlGlyphCache* instanceCache_ = nullptr;
  uint32_t decorations_ = 0;
};
