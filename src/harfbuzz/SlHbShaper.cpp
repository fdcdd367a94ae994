// Itemising, shaping into the glyph block and cutting the result into clusters.
#include "src/harfbuzz/SlHbShaper.h"

#include <cstring>

#include "src/unicode/SlUnicode.h"

namespace {

// Read by shapeItem in each shaper: a non-zero value replaces the estimate of three glyphs per
// text unit, and 0 keeps that estimate.
uint32_t testInitialCapacity = 0;

// The glyph block for n glyphs: glyphs, attributes and advances (4 bytes each), offsets (8) and
// the log clusters (2 per unit, rounded up to 4 bytes). Sizes stay within 32 bits on every build.
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFu;
// HB_ShapeItem names the count it needs, so one retry suffices; more means a broken answer.
constexpr int32_t kMaxRetries = 2;

constexpr uint32_t kThaiSaraAm = 0x0E33;
constexpr uint32_t kThaiNikhahit = 0x0E4D;
constexpr uint32_t kThaiSaraAa = 0x0E32;

bool isThaiTone(uint16_t u) { return u >= 0x0E48 && u <= 0x0E4B; }

// The library's script number as the contract's.
HB_Script contractScript(int32_t script) {
  // Script numbers 1 to 23 are taken as equal on both sides and pass through by cast. Others need
  // a case below; one without a case is shaped as Common.
  if (script >= 1 && script <= 23) return static_cast<HB_Script>(script);
  switch (script) {
    case kSlScriptKhmer:
      return HB_Script_Khmer;
    case kSlScriptInherited:
      return HB_Script_Inherited;
    case 36:  // Ogham
      return HB_Script_Ogham;
    case 37:  // Runic
      return HB_Script_Runic;
    default:
      return HB_Script_Common;
  }
}

// Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600 and two units. A lone
// surrogate, or a high one at the end of the text, comes back as itself with one unit, so a caller
// that adds *units moves forward and stays within length.
uint32_t codePointAt(const uint16_t* text, uint32_t length, uint32_t i, uint32_t* units) {
  const uint32_t u = text[i];
  if (u >= 0xD800 && u < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
      text[i + 1] < 0xE000) {
    *units = 2;
    return 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  *units = 1;
  return u;
}

}  // namespace

void SlHbShaper::setInitialCapacityForTesting(uint32_t capacity) { testInitialCapacity = capacity; }

SlHbShaper* SlHbShaper::create(SlResult* error, const SlShapingStretch& stretch,
                               const SlShapingSize& size, SlHbFont* font, SlGlyphFacts* facts) {
  *error = kSlOk;
  if (font == nullptr || font->hbFace() == nullptr) return nullptr;
  auto* shaper = new SlHbShaper();
  if (shaper == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  shaper->tag_ = font->glyphTag();
  shaper->text_ = stretch.begin;
  shaper->length_ = static_cast<uint32_t>(stretch.contextEnd - stretch.begin);
  shaper->binding_ = {font, facts};

  int32_t xPpem = size.size, yPpem = size.size;
  if (size.scale != kSlFixedOne || !size.fixedSize) {
    // Rounds a 16.16 size to the nearest whole pixel: 12.5 is 0xC8000, plus 0x8000 gives 0xD0000,
    // hence 13. The scales below are built from the rounded value, not from the fractional size.
    xPpem = (size.pixelSizeX + 0x8000) >> 16;
    yPpem = (size.pixelSizeY + 0x8000) >> 16;
  }
  HB_FontRec& record = shaper->record_;
  record.klass = &SlHbFontClass::kClass;
  record.x_ppem = static_cast<uint16_t>(xPpem);
  record.y_ppem = static_cast<uint16_t>(yPpem);
  record.x_scale = xPpem * font->scaleFactor();
  record.y_scale = yPpem * font->scaleFactor();
  // userData points at binding_ and item_.font at record_, both inside this object, so a shaper
  // has to stay at its address; a plain copy would still point into the old one.
  record.userData = &shaper->binding_;

  shaper->item_.string = shaper->text_;
  shaper->item_.stringLength = shaper->length_;
  shaper->item_.font = &shaper->record_;
  shaper->item_.face = font->hbFace();
  return shaper;
}

// The five arrays of item_ are slices of this one block and are not freed on their own.
SlHbShaper::~SlHbShaper() { slFree(block_); }

// Provides the arrays for one shaping call. A block that is large enough is reused at its full
// capacity, so callers must read capacity_ afterwards instead of assuming the size they asked for.
// Example: 5 glyphs and 5 units need 5 * 20 + 12 = 112 bytes.
SlResult SlHbShaper::reserve(uint32_t capacity, uint32_t logCount) {
  if (logCount < capacity) logCount = capacity;
  const uint64_t logBytes = (static_cast<uint64_t>(logCount) * 2 + 3) & ~uint64_t{3};
  const uint64_t bytes = static_cast<uint64_t>(capacity) * 20 + logBytes;
  if (bytes > kMaxBlockBytes || bytes > SIZE_MAX) return kSlErrNoMemory;
  if (capacity > capacity_ || logCount > logCapacity_) {
    void* block = slMalloc(static_cast<size_t>(bytes));
    if (block == nullptr) return kSlErrNoMemory;
    // The old block goes only after the new one exists, so a failed allocation leaves the array
    // pointers in item_ valid.
    slFree(block_);
    block_ = block;
    capacity_ = capacity;
    logCapacity_ = logCount;
  }
  const uint32_t n = capacity_;
  auto* base = static_cast<uint8_t*>(block_);
  // A reused block still holds the previous item's or attempt's results, so all of it is cleared,
  // not just the requested part.
  std::memset(
      base, 0,
      static_cast<size_t>(n) * 20 + ((static_cast<size_t>(logCapacity_) * 2 + 3) & ~size_t{3}));
  item_.glyphs = reinterpret_cast<HB_Glyph*>(base);
  item_.attributes = reinterpret_cast<HB_GlyphAttributes*>(base + static_cast<size_t>(n) * 4);
  item_.advances = reinterpret_cast<HB_Fixed*>(base + static_cast<size_t>(n) * 8);
  item_.offsets = reinterpret_cast<HB_FixedPoint*>(base + static_cast<size_t>(n) * 12);
  item_.log_clusters = reinterpret_cast<uint16_t*>(base + static_cast<size_t>(n) * 20);
  return kSlOk;
}

SlResult SlHbShaper::shapeItem() {
  const uint32_t length = item_.item.length;
  // The 64-bit product cannot wrap, which lets the check in the loop catch a capacity beyond 32
  // bits.
  uint64_t capacity = testInitialCapacity != 0 ? testInitialCapacity : 3ull * length;
  if (capacity == 0) capacity = 1;
  for (int32_t attempt = 0;; ++attempt) {
    if (capacity > 0xFFFFFFFFu) return kSlErrNoMemory;
    const SlResult rc = reserve(static_cast<uint32_t>(capacity), length);
    if (rc != kSlOk) return rc;
    // num_glyphs carries the room in and the glyph count out, so it has to be set again before
    // each attempt.
    item_.num_glyphs = capacity_;
    if (HB_ShapeItem(&item_)) return kSlOk;
    const uint32_t needed = item_.num_glyphs;
    // If the reported count already fits, the failure was not about room and a larger block would
    // not help.
    if (needed <= capacity_ || attempt == kMaxRetries) return kSlErrNoMemory;
    capacity = needed;
  }
}

// Cuts the next item and normally shapes it. The start comes from itemEnd_ while shaped_ is set,
// otherwise from the start of the stretch, so clearing shaped_ is how a caller rewinds.
SlResult SlHbShaper::shapeNextItem(uint32_t skipUntil) {
  const uint32_t s = shaped_ ? itemEnd_ : 0;
  if (s >= length_) return kSlErrNotFound;
  // Inherited code points join the item; any other script change ends it.
  HB_Script script = HB_Script_Inherited;
  uint32_t e = s;
  while (e < length_) {
    uint32_t units;
    const HB_Script cs =
        contractScript(slCharScript(static_cast<int32_t>(codePointAt(text_, length_, e, &units))));
    if (cs != HB_Script_Inherited) {
      if (script == HB_Script_Inherited)
        script = cs;
      else if (cs != script)
        break;
    }
    e += units;
  }
  if (script == HB_Script_Inherited) script = HB_Script_Common;

  item_.string = text_;
  item_.stringLength = length_;
  bool substituted = false;
  if (script == HB_Script_Thai && e - s > 2) {
    // SARA AM after a tone mark: the first such syllable is shaped from consonant, NIKHAHIT,
    // tone, SARA AA; when it is not the item's first syllable the item ends before it.
    for (uint32_t k = s + 1; k < e; ++k) {
      // With a tone as the item's first unit there is no consonant to rebuild the syllable from,
      // and the search stops with the item unchanged.
      if (text_[k] != kThaiSaraAm || !isThaiTone(text_[k - 1])) continue;
      if (k < s + 2) break;
      const uint32_t consonant = k - 2;
      if (consonant == s) {
        substitute_[0] = text_[s];
        substitute_[1] = static_cast<uint16_t>(kThaiNikhahit);
        substitute_[2] = text_[k - 1];
        substitute_[3] = static_cast<uint16_t>(kThaiSaraAa);
        item_.string = substitute_;
        item_.stringLength = 4;
        e = s + 3;
        substituted = true;
      } else {
        // Example: for s = 0 and SARA AM at 7 the consonant is at 5, so this item is [0, 5). The
        // next call starts at 5, finds the consonant at its start, substitutes and covers [5, 8).
        e = consonant;
      }
      break;
    }
  }
  // Tested after the Thai cut, so item boundaries are the same whether an item is skipped or
  // shaped. The stretch's last item is shaped in any case.
  if (e <= skipUntil && e < length_) {
    // An item wholly before the position asked for is cut but not shaped.
    itemStart_ = s;
    itemEnd_ = e;
    shaped_ = true;
    return kSlOk;
  }
  // A substituted item is addressed within the four-unit buffer, while itemStart_ and itemEnd_
  // keep offsets into the real text.
  item_.item.pos = substituted ? 0 : s;
  item_.item.length = substituted ? 4 : e - s;
  item_.item.script = script;
  item_.item.bidiLevel = 0;
  // Shaping overwrites the arrays, so the old item stops being valid here. If it fails, the flag
  // stays clear and the next call begins again at the start of the stretch.
  shaped_ = false;
  const SlResult rc = shapeItem();
  if (rc != kSlOk) return rc;
  if (substituted) {
    // Four units were shaped but the text has three. Giving these three one cluster makes
    // takeCluster hand out all the glyphs for them together.
    for (uint32_t i = 0; i < 3; ++i) item_.log_clusters[i] = 0;
  }
  itemStart_ = s;
  itemEnd_ = e;
  shaped_ = true;
  return kSlOk;
}

// Finds the item holding *position, shaping forward as needed, then uses log_clusters to map the
// text unit to its glyph range. *position moves only when a cluster is returned.
int32_t SlHbShaper::takeCluster(const uint16_t** position, const SlShaperRun& run,
                                SlGlyphCluster* cluster, SlResult* error) {
  *error = kSlOk;
  if (*position < text_ || *position >= text_ + length_) return 0;
  uint32_t p = static_cast<uint32_t>(*position - text_);
  // Items are found only by walking forward, so an earlier position restarts the walk from the
  // beginning of the stretch.
  if (shaped_ && p < itemStart_) {
    shaped_ = false;
    itemStart_ = itemEnd_ = 0;
  }
  for (;;) {
    while (!shaped_ || p >= itemEnd_) {
      const SlResult rc = shapeNextItem(p);
      if (rc == kSlErrNotFound) return 0;
      if (rc != kSlOk) {
        *error = rc;
        return 0;
      }
    }
    const uint16_t* log = item_.log_clusters;
    const uint32_t n = itemEnd_ - itemStart_;
    const uint32_t i = p - itemStart_;
    // A position inside a cluster (its first units were taken by another stage) is declined:
    // skipping to the next cluster would consume these units without glyphs.
    if (i > 0 && log[i] == log[i - 1]) return 0;
    const uint32_t first = log[i];
    uint32_t j = i + 1;
    while (j < n && log[j] == first) ++j;
    const uint32_t glyphs = item_.num_glyphs;
    // Example: clusters 0, 0, 1 with three glyphs. At unit 0 the cluster covers two units and
    // glyph 0; at unit 2 no later cluster exists, so it runs to the glyph count and takes glyphs 1
    // and 2.
    const uint32_t next = j < n && log[j] > first ? log[j] : glyphs;
    if (first >= glyphs) return 0;
    uint32_t count = next - first;
    if (count > static_cast<uint32_t>(kSlClusterMax)) count = kSlClusterMax;
    cluster->count = static_cast<int32_t>(count);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t g = first + k;
      cluster->codePoints[k] = tag_ | (item_.glyphs[g] & 0xFFFF);
      cluster->placements[k] = {kSlPlaceAbove, static_cast<double>(item_.offsets[g].x),
                                static_cast<double>(item_.offsets[g].y), 1};
    }
    *position = text_ + itemStart_ + j;
    return 1;
  }
}
