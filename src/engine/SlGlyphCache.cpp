/*
 * Finds or makes the font instance for a description, effects and colours, and stores glyph images
 * under that instance's id. A caller first gets an instance from instanceFor, then looks a glyph
 * up, and on a miss hands the new image to insert, which pins the instance through it. Because of
 * these pins, glyphs are dropped before instances wherever everything is emptied. The generation
 * counter tells holders of instance pointers that theirs may be gone.
 */
#include "src/engine/SlGlyphCache.h"

#include <cstddef>
#include <cstring>

namespace {

// Where the hashed map finds an entry's two key words, from the entry's SlHashValue address.
int32_t keyOffset() {
  // Measured once on a throwaway entry, since the map reads the key as raw words and the base
  // class's place in the entry is up to the compiler.
  static const int32_t offset = [] {
    SlGlyphEntry probe({0, 0, 0}, nullptr);
    const auto* base = reinterpret_cast<const unsigned char*>(static_cast<SlHashValue*>(&probe));
    const int32_t o =
        static_cast<int32_t>(reinterpret_cast<const unsigned char*>(&probe.key) - base);
    probe.image = nullptr;
    return o;
  }();
  return offset;
}

}  // namespace

// Both ranges include their ends: 0x2009 and 0x200f count, 0x2010 (a hyphen) does not, and neither
// do tab and newline.
bool slIsEffectlessSpace(int32_t c) {
  return c == 0x20 || c == 0xa0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202f);
}

SlFontInstance::SlFontInstance(const SlFontDescription& description, uint32_t effects,
                               const SlEffectColours& colours, uint32_t id)
    : description_(description), effects_(effects), id_(id) {
  // keyEquals compares the key's colours with these two fields, so they must hold the effect
  // colours and not the face's.
  description_.instance.colour = colours.first;
  description_.instance.backgroundColour = colours.second;
}

SlFontInstance::~SlFontInstance() {
  if (contexts_ == nullptr) return;
  for (int32_t i = 0; i < contexts_->count(); ++i) delete (*contexts_)[i].context;
  delete contexts_;
}

int32_t SlFontInstance::keyEquals(const void* key) const {
  const auto* k = static_cast<const SlFontInstanceKey*>(key);
  const SlFontInstancePart& own = description_.instance;
  if (k->effects != effects_ || k->colours.first != own.colour ||
      k->colours.second != own.backgroundColour) {
    return 0;
  }
  // The face's colours are left out: they decide no glyph but through the key's colours.
  const SlFontDescription& d = *k->description;
  if (d.instance.colour == own.colour && d.instance.backgroundColour == own.backgroundColour)
    return SlFontDescription::equals(description_, d);
  // The face's colours differ from the stored ones, so a whole comparison would fail. With key
  // colours 0, a red and a blue font both get here and match the same instance if all else is
  // equal.
  if (d.style != description_.style || d.coverage != description_.coverage ||
      d.family.length() != description_.family.length() ||
      (d.family.length() > 0 &&
       std::memcmp(d.family.data(), description_.family.data(),
                   sizeof(uint16_t) * static_cast<size_t>(d.family.length())) != 0)) {
    return 0;
  }
  SlFontInstancePart part = d.instance;  // a plain copy: it holds no count on the extra record
  part.colour = own.colour;
  part.backgroundColour = own.backgroundColour;
  return slInstanceEquals(part, own) ? 1 : 0;
}

SlFaceContext* SlFontInstance::context(const SlFontFace* face) const {
  if (contexts_ == nullptr) return nullptr;
  for (int32_t i = 0; i < contexts_->count(); ++i)
    if ((*contexts_)[i].face == face) return (*contexts_)[i].context;
  return nullptr;
}

SlResult SlFontInstance::setContext(const SlFontFace* face, SlFaceContext* context) {
  if (contexts_ != nullptr) {
    for (int32_t i = 0; i < contexts_->count(); ++i) {
      ContextEntry& entry = (*contexts_)[i];
      if (entry.face != face) continue;
      // Storing the same context again must not destroy it.
      if (entry.context != context) delete entry.context;
      if (context != nullptr) {
        entry.context = context;
      } else {
        contexts_->remove(i, 1);
      }
      return kSlOk;
    }
  }
  if (context == nullptr) return kSlOk;
  if (contexts_ == nullptr) {
    contexts_ = new SlArrayOf<ContextEntry>(4);
    if (contexts_ == nullptr) {
      delete context;
      return kSlErrNoMemory;
    }
  }
  // The context is owned from the call on, even on failure, so the caller must not delete it after
  // an error.
  if (SlResult r = contexts_->push({face, context})) {
    delete context;
    return r;
  }
  return kSlOk;
}

SlGlyphCache* SlGlyphCache::create(SlResult* error) {
  // The hashed key is 8 bytes, code and instanceId. The variant is not part of it, which is why
  // mapFor sends only variant 0 to this map.
  auto* cache = new SlGlyphCache();
  if (cache == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = cache->glyphs.setBuckets(kBuckets, keyOffset(), 8);
  if (*error != kSlOk) {
    delete cache;
    return nullptr;
  }
  return cache;
}

SlGlyphCache::~SlGlyphCache() {
  // Glyphs pin their instances: they go first.
  glyphs.clear();
  variantGlyphs.clear();
  instances.clear();
}

SlResult SlGlyphCache::insert(SlHashMap* map, const SlGlyphKey& key, SlFontInstance* instance,
                              SlGlyphImage* image) {
  image->code = static_cast<int32_t>(key.code);
  image->variant = key.variant;
  image->setInstance(instance);
  auto* entry = new SlGlyphEntry(key, image);
  if (entry == nullptr) {
    delete image;
    return kSlErrNoMemory;
  }
  // Deleting the entry deletes its image too, so after any error the caller's image pointer is
  // dead.
  if (SlResult r = map->insert(entry)) {
    delete entry;
    return r;
  }
  // Both maps count against one limit, but only the map just added to gives way. With a limit of
  // 229376, 200000 plain and 40000 variant bytes leave 10624 to evict. The sum is taken in 64 bits
  // so that it cannot overflow.
  const int64_t excess =
      static_cast<int64_t>(glyphs.bytesInUse()) + variantGlyphs.bytesInUse() - glyphLimit;
  if (excess > 0) map->evict(excess > INT32_MAX ? INT32_MAX : static_cast<int32_t>(excess));
  return kSlOk;
}

SlFontInstance* SlGlyphCache::instanceFor(SlResult* error, const SlFontDescription& description,
                                          uint32_t effects, const SlEffectColours& colours) {
  const SlFontInstanceKey key = {&description, effects, colours};
  if (SlHashValue* hit = instances.find(&key)) {
    *error = kSlOk;
    return static_cast<SlFontInstance*>(hit);
  }
  auto* instance = new SlFontInstance(description, effects, colours, nextInstanceId);
  if (instance == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // Ids move on even if the insertion below fails, and clear does not reset them, so a new
  // instance does not pick up glyphs keyed by an earlier one's id.
  ++nextInstanceId;
  const int32_t before = instances.count();
  // Evicting makes room only among unpinned instances; the caller pins the new one at once.
  if ((*error = instances.insert(instance)) != kSlOk) {
    delete instance;
    return nullptr;
  }
  // A plain insertion raises the count by one. If 5 instances are still 5 or fewer afterwards, at
  // least one was evicted, and remembered pointers may be stale.
  if (instances.count() <= before) ++generation;
  return instance;
}

void SlGlyphCache::clear() {
  glyphs.clear();
  variantGlyphs.clear();
  instances.clear();
  ++generation;
}

int32_t SlGlyphCache::evictInstances() {
  const int32_t before = instances.count();
  instances.evict(INT32_MAX);
  const int32_t gone = before - instances.count();
  if (gone > 0) ++generation;
  return gone;
}

int32_t SlGlyphCache::removeGlyphs(bool (*drop)(const SlGlyphImage* glyph)) {
  int32_t removed = 0;
  SlListNode* node = glyphs.list().tail();
  while (node != nullptr) {
    // The list is circular, so the head marks the end of the walk. This test and the step to the
    // previous node come before the removal, which may free the node and change the head.
    const bool last = node == glyphs.list().head();
    SlListNode* toward = node->previous;
    if (drop(static_cast<SlGlyphEntry*>(node->value)->image)) {
      glyphs.removeNode(node);
      ++removed;
    }
    if (last) break;
    node = toward;
  }
  return removed;
}

void SlGlyphCache::setSizes(int32_t instanceBytes, int32_t glyphBytes, int32_t variantBytes) {
  instances.setCapacity(instanceBytes);
  glyphs.setCapacity(glyphBytes);
  variantGlyphs.setCapacity(variantBytes);
  // Until this is first called, the two maps share a single kGlyphBytes.
  glyphLimit = glyphBytes + variantBytes;
}

namespace {

// Goes once round the circular list without a lookup, so the order of use stays as it was.
template <typename Match>
bool walk(const SlHashMap& map, Match match) {
  SlListNode* node = map.list().head();
  if (node == nullptr) return false;
  do {
    if (match(node->value)) return true;
    node = node->next;
  } while (node != map.list().head());
  return false;
}

}  // namespace

bool SlGlyphCache::holdsInstance(const SlFontInstance* instance) const {
  return walk(instances, [&](SlHashValue* v) { return v == instance; });
}

bool SlGlyphCache::holdsGlyph(const SlGlyphImage* glyph) const {
  // Only the address is compared; the glyph passed in is not read, so a pointer that may be stale
  // can be asked about.
  auto match = [&](SlHashValue* v) { return static_cast<SlGlyphEntry*>(v)->image == glyph; };
  return walk(glyphs, match) || walk(variantGlyphs, match);
}
