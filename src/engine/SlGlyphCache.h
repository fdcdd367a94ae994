// The engine's glyph cache: font instances (what a face was asked to render at) and the glyph
// images made for them, in three most-recently-used maps with byte budgets.
//
// - instances: SlFontInstance values, looked up by their whole description and the glyph
//   effect bits they are rendered with (effects are applied as glyphs enter the cache, and the
//   face's description does not hold them); the description's colours count only through the
//   key's colours, which are the font's when its effect code paints in them and 0 otherwise, so
//   fonts that differ in nothing but unused colours share one instance;
// - glyphs: the hashed map (3167 buckets) of plain glyphs, keyed by two 32-bit words {code,
//   instance id} (the id, never the address, so the key is the same on every build);
// - variantGlyphs: glyphs with a variant word, or from a face with a general transform, looked
//   up by {code, instance id, variant}.
// Every glyph pins its instance, so an instance is evicted only after all its glyphs. Charges
// are the device's record sizes (instances 180 bytes, glyph images 72/92 plus data), constants
// on every build.
//
// `generation` changes whenever an instance may have gone, which invalidates the instance
// that fonts remember. `busy` counts the layout passes in progress: nothing is purged while it
// is above 0 (SlBusyScope raises it for a scope). The cache belongs to its engine's thread.
#pragma once

#include <cstdint>

#include "src/base/SlHashMap.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/engine/SlGlyphEffects.h"
#include "src/fonts/SlFontDescription.h"
#include "src/raster/SlGlyphImage.h"

class SlFontFace;

// A face's per-instance context (faces whose glyphs depend on the glyphs before them).
class SlFaceContext : public SlObject {
 public:
  virtual ~SlFaceContext() = default;
};

// What an instance is looked up by.
struct SlFontInstanceKey {
  const SlFontDescription* description;  // the face's; its colours are not compared
  uint32_t effects;                      // the effect code and the synthetic bold bit
  SlEffectColours colours;               // what the effects paint with; 0 when they use none
};

class SlFontInstance final : public SlHashValue, public SlInstancePin {
 public:
  static constexpr int32_t kCharge = 180;

  // The stored description carries `colours` in place of the face's colours.
  SlFontInstance(const SlFontDescription& description, uint32_t effects,
                 const SlEffectColours& colours, uint32_t id);
  ~SlFontInstance() override;

  int32_t size() const override { return kCharge; }
  int32_t pinCount() const override { return pins_; }
  // `key` is a const SlFontInstanceKey*.
  int32_t keyEquals(const void* key) const override;
  SlListNode** chainLink() override { return nullptr; }
  void pin() override { ++pins_; }
  void unpin() override { --pins_; }

  uint32_t id() const { return id_; }
  const SlFontDescription& description() const { return description_; }
  uint32_t effects() const { return effects_; }
  // The context of `face` (null when none yet).
  SlFaceContext* context(const SlFontFace* face) const;
  // Stores `context` for `face` (replacing and destroying the old one; null removes it).
  SlResult setContext(const SlFontFace* face, SlFaceContext* context);

 private:
  struct ContextEntry {
    const SlFontFace* face;
    SlFaceContext* context;
  };
  int32_t pins_ = 0;
  SlFontDescription description_;
  SlArrayOf<ContextEntry>* contexts_ = nullptr;  // owns the contexts
  uint32_t effects_;
  uint32_t id_;
};

// The key words of a cached glyph.
struct SlGlyphKey {
  uint32_t code;
  uint32_t instanceId;
  uint32_t variant;
};

// A cached glyph: its key words where the hashed map reads them, its bucket chain word and the
// image it owns.
class SlGlyphEntry final : public SlHashValue {
 public:
  SlGlyphEntry(const SlGlyphKey& k, SlGlyphImage* image) : key(k), image(image) {}
  ~SlGlyphEntry() override { delete image; }
  int32_t size() const override { return image->size(); }
  int32_t pinCount() const override { return image->pinCount(); }
  int32_t keyEquals(const void* other) const override {
    const auto* k = static_cast<const SlGlyphKey*>(other);
    return key.code == k->code && key.instanceId == k->instanceId && key.variant == k->variant;
  }
  SlListNode** chainLink() override { return &chain; }

  SlGlyphKey key;
  SlListNode* chain = nullptr;
  SlGlyphImage* image;
};

class SlGlyphCache : public SlObject {
 public:
  static constexpr int32_t kInstanceBytes = 0x8000;
  static constexpr int32_t kGlyphBytes = 0x38000;
  static constexpr int32_t kMinimumGlyphs = 48;
  static constexpr int32_t kBuckets = 3167;

  static SlGlyphCache* create(SlResult* error);
  ~SlGlyphCache();
  SlGlyphCache(const SlGlyphCache&) = delete;
  SlGlyphCache& operator=(const SlGlyphCache&) = delete;

  // The map a glyph of this variant from a face of this orientation lives in.
  SlHashMap* mapFor(uint32_t variant, int32_t orientation) {
    return variant == 0 && orientation != 4 ? &glyphs : &variantGlyphs;
  }
  // The cached glyph (made the most recently used), or null.
  SlGlyphImage* find(SlHashMap* map, const SlGlyphKey& key) {
    SlHashValue* hit;
    if (map == &glyphs) {
      const uint32_t words[2] = {key.code, key.instanceId};
      hit = glyphs.findPair(words);
    } else {
      hit = map->find(&key);
    }
    return hit == nullptr ? nullptr : static_cast<SlGlyphEntry*>(hit)->image;
  }
  // Takes `image` over under `key` (the image's code and variant are set; it pins `instance`),
  // then trims both glyph maps together to the combined limit from `map`. 1 when memory fails
  // (the image is then destroyed).
  SlResult insert(SlHashMap* map, const SlGlyphKey& key, SlFontInstance* instance,
                  SlGlyphImage* image);
  // The instance of `description` whose glyphs carry the effect bits `effects` painted in
  // `colours`, made and inserted when missing; null with *error.
  SlFontInstance* instanceFor(SlResult* error, const SlFontDescription& description,
                              uint32_t effects, const SlEffectColours& colours);
  // Empties the three maps and moves the generation on.
  void clear();
  // Evicts every unpinned instance; moves the generation on when one went. The count gone.
  int32_t evictInstances();
  // Removes from the hashed map every glyph for which `drop` answers true, coldest first.
  int32_t removeGlyphs(bool (*drop)(const SlGlyphImage* glyph));
  void setSizes(int32_t instanceBytes, int32_t glyphBytes, int32_t variantBytes);
  bool holdsInstance(const SlFontInstance* instance) const;
  bool holdsGlyph(const SlGlyphImage* glyph) const;

  SlHashMap instances{kInstanceBytes, 0, true};
  uint32_t generation = 0;
  SlHashMap glyphs{kGlyphBytes, kMinimumGlyphs, true};
  SlHashMap variantGlyphs{kGlyphBytes, kMinimumGlyphs, true};
  int32_t busy = 0;
  uint32_t nextInstanceId = 1;
  // Bytes both glyph maps together may hold: the last setCacheSize's share of the glyphs.
  int32_t glyphLimit = kGlyphBytes;

 private:
  SlGlyphCache() = default;
};

// Marks a layout pass: raises `busy` for the scope and lowers it on every way out.
class SlBusyScope {
 public:
  explicit SlBusyScope(SlGlyphCache* cache) : cache_(cache) {
    if (cache_ != nullptr) ++cache_->busy;
  }
  ~SlBusyScope() {
    if (cache_ != nullptr) --cache_->busy;
  }
  SlBusyScope(const SlBusyScope&) = delete;
  SlBusyScope& operator=(const SlBusyScope&) = delete;

 private:
  SlGlyphCache* cache_;
};

// True for the characters that never get effects (and that faces synthesise as spaces).
bool slIsEffectlessSpace(int32_t code);
