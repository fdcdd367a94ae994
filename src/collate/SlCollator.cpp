// The collator: element lookup, the decomposing and reordering reader, the element iterator
// with its recorded list, comparison level by level with the shared-prefix path, and matching.
//
// Elements are 32-bit words read big-endian from the blobs: primary in bits 31..16, secondary
// 15..7, tertiary 6..2, variable bit 1, last-of-list bit 0. A word whose top 12 bits are 0xFFE is
// an expansion reference, 0xFFF a contraction reference.
#include "src/collate/SlCollator.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "src/collate/CollationBlobs.h"

namespace {

constexpr int kEnd = 8;
constexpr int kBadContraction = 31;
constexpr int32_t kNoCodePoint = -1;
constexpr int kInlineRecords = 32;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The low 20 bits of a reference are an index in its own blob: 0xFFE00012 is the expansion list
// that starts 0x12 words, or 0x48 bytes, after expansionOffset.
bool isExpansion(uint32_t e) { return (e >> 20) == 0xFFE; }
bool isContraction(uint32_t e) { return (e >> 20) == 0xFFF; }
// Thai and Lao vowels that are written before their consonant but sort after it. The reader swaps
// such a pair, so a restart must not fall between the two.
bool isPrevowel(int32_t cp) {
  return (cp >= 0x0E40 && cp <= 0x0E44) || (cp >= 0x0EC0 && cp <= 0x0EC4);
}

void* heapAllocate(size_t size) { return std::malloc(size); }
void heapRelease(void* block) { std::free(block); }
const SlCollatorAllocator kHeapAllocator = {heapAllocate, heapRelease};

int noDecomposition(int32_t codePoint, int32_t* out, int capacity) {
  if (capacity > 0) out[0] = codePoint;
  return 1;
}
int classZero(int32_t) { return 0; }

// The tertiary exchange of upper case first: 2..6 <-> 8..12.
uint32_t upperFirst(uint32_t e) {
  // The tertiary weight is five bits wide. For 0x1009 it is 2, becomes 8, and the word becomes
  // 0x1021; weights outside the two ranges stay as they are, so the exchange undoes itself when
  // applied twice.
  uint32_t t = (e >> 2) & 0x1F;
  if (t >= 2 && t <= 6) {
    t += 6;
  } else if (t >= 8 && t <= 12) {
    t -= 6;
  } else {
    return e;
  }
  return (e & ~uint32_t(0x7C)) | (t << 2);
}

// Blob configuration of each language number; null root means no table.
struct LanguageBlobs {
  const unsigned char* const* tailoring;
  uint32_t preset;
};
const LanguageBlobs* languageBlobs(int language) {
  static const LanguageBlobs kTable[22] = {
      {nullptr, 0},                                     // 0 root
      {&kCollationBlob_zh, 0},                          // 1 pinyin
      {nullptr, kCollateBackwardSecondary},             // 2 French
      {&kCollationBlob_es, 0},                          // 3
      {nullptr, 0xFFFFFFFF},                            // 4 none
      {nullptr, 0xFFFFFFFF},                            // 5 none
      {&kCollationBlob_tr, 0},                          // 6
      {&kCollationBlob_ca, kCollateBackwardSecondary},  // 7
      {&kCollationBlob_af, 0},                          // 8
      {nullptr, 0xFFFFFFFF},                            // 9
      {nullptr, 0xFFFFFFFF},                            // 10
      {nullptr, 0xFFFFFFFF},                            // 11
      {nullptr, 0xFFFFFFFF},                            // 12
      {&kCollationBlob_cs, 0},                          // 13
      {&kCollationBlob_hu, 0},                          // 14
      {&kCollationBlob_pl, 0},                          // 15
      {nullptr, 0xFFFFFFFF},                            // 16
      {&kCollationBlob_ro, 0},                          // 17
      {&kCollationBlob_hr, 0},                          // 18
      {&kCollationBlob_sq, 0},                          // 19
      {&kCollationBlob_sk, 0},                          // 20
      {&kCollationBlob_sl, 0},                          // 21
  };
  // A preset of all ones marks a language number without data. Like a number out of range it gives
  // null, which the factory reports as error 3.
  if (language < 0 || language >= 22 || kTable[language].preset == 0xFFFFFFFF) return nullptr;
  return &kTable[language];
}

}  // namespace

// Reads the big-endian header into `table`. The table is zeroed first, so after a refused or null
// blob its `blob` is null and its longest contraction 0. The constructor relies on that for a
// language without tailoring, and lookup skips such a table.
int parseCollationBlob(SlCollationTable* table, const uint8_t* blob) {
  std::memset(table, 0, sizeof(*table));
  if (!blob || std::memcmp(blob, "coll", 4) != 0) return 4;
  uint16_t version = be16(blob + 4);
  uint16_t minor = be16(blob + 6);
  if (version > 4 || (version == 4 && minor != 0) || be16(blob + 8) != 0x0600) return 4;
  table->blob = blob;
  table->language = be32(blob + 10);
  table->entryOffset = be32(blob + 14);
  table->entryCount = be32(blob + 18);
  table->directFirst = be32(blob + 26);
  table->directEnd = be32(blob + 30);
  table->directOffset = table->directFirst < table->directEnd ? be32(blob + 22) : 0;
  table->expansionOffset = be32(blob + 34);
  table->contractionOffset = be32(blob + 38);
  table->longestContraction = be16(blob + 42);
  return 0;
}

int collationBlobForLanguage(int language, SlCollationConfig* config) {
  const LanguageBlobs* blobs = languageBlobs(language);
  if (!blobs) return 3;
  config->root = kCollationBlob_root;
  config->tailoring = blobs->tailoring ? *blobs->tailoring : nullptr;
  config->optionPreset = blobs->preset;
  return 0;
}

// --- The collator's tables and cache ---------------------------------------------------------

SlCollator::SlCollator(const uint8_t* rootBlob, const uint8_t* tailoringBlob, uint32_t options,
                       int strength, const SlCollatorHooks* hooks)
    : options_(options), strength_(strength) {
  // The hooks are copied, so the caller's structure may go away afterwards, but the allocator it
  // points to must outlive the collator. Missing entries are filled in here so that the later code
  // calls them without a test.
  const SlCollatorHooks* defaults = slDefaultCollatorHooks();
  hooks_ = hooks ? *hooks : *defaults;
  if (!hooks_.allocator) hooks_.allocator = &kHeapAllocator;
  if (!hooks_.decompose) hooks_.decompose = noDecomposition;
  if (!hooks_.combiningClass) hooks_.combiningClass = classZero;
  if (!rootBlob) rootBlob = hooks_.rootBlob;
  parseCollationBlob(&root_, rootBlob);
  parseCollationBlob(&tailoring_, tailoringBlob);
  for (CacheSlot& slot : cache_) slot = {0, nullptr};
  // A zeroed slot 0 would name code point 0, which belongs there. Code point 1 belongs to slot 1,
  // so it cannot match in slot 0.
  cache_[0].codePoint = 1;
  std::memset(scratchElement_, 0, sizeof(scratchElement_));
  std::memset(unitFlags_, 0, sizeof(unitFlags_));
  if (strength_ == 1) std::memset(unitWeights_, 0xFF, sizeof(unitWeights_));
  poolUsed_ = 0;
}

// Finds the element list of a code point: tailoring before root, within each the direct range
// before the sorted entries, and computed weights when neither has it. The result points into a
// blob or into `synth`, which must hold 8 bytes and live as long as the result is read.
// `cacheable` is true for blob entries alone.
const uint8_t* SlCollator::lookup(int32_t codePoint, bool* cacheable, uint8_t* synth) const {
  for (const SlCollationTable* t : {&tailoring_, &root_}) {
    if (!t->blob) continue;
    if (t->directOffset && uint32_t(codePoint) >= t->directFirst &&
        uint32_t(codePoint) < t->directEnd) {
      uint16_t primary =
          be16(t->blob + t->directOffset + 2 * (uint32_t(codePoint) - t->directFirst));
      if (primary != 0xFFFF) {
        // Primary 0x1234 becomes 0x12341009: secondary 0x20, tertiary 2, not variable, and the
        // last of its list.
        putBe32(synth, (uint32_t(primary) << 16) | 0x1009);
        *cacheable = false;
        return synth;
      }
    }
    // Entries are 8 bytes, a code point and one word, in ascending code-point order. The word
    // after an entry's own belongs to the next entry, so a list longer than one element has to be
    // stored as an expansion reference.
    uint32_t lo = 0, hi = t->entryCount;
    const uint8_t* entries = t->blob + t->entryOffset;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      uint32_t cp = be32(entries + 8 * mid);
      if (cp == uint32_t(codePoint)) {
        *cacheable = true;
        return entries + 8 * mid + 4;
      }
      if (cp < uint32_t(codePoint)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  // Implicit weights, in code-point order within each base.
  uint32_t cp = uint32_t(codePoint);
  uint32_t base = 0xFBC0;
  if ((cp >= 0x4E00 && cp <= 0x9CFB) || (cp >= 0xF900 && cp <= 0xFAD9) ||
      (cp >= 0x2F800 && cp <= 0x2FA1D)) {
    base = 0xFB40;
  } else if ((cp >= 0x3400 && cp <= 0x4DB5) || (cp >= 0x20000 && cp <= 0x2B81F)) {
    base = 0xFB80;
  }
  // Two words carry the code point: U+4E00 gives 0xFB401008 and 0xCE000001, U+20000 gives
  // 0xFB841008 and 0x80000001. The first lacks the last-of-list bit so that the second follows.
  // The Han bases are the lower ones, so these characters sort before other unlisted code points.
  putBe32(synth, ((base + (cp >> 15)) << 16) | 0x1008);
  putBe32(synth + 4, (((cp & 0x7FFF) | 0x8000) << 16) | 0x0001);
  *cacheable = false;
  return synth;
}

// A direct-mapped cache indexed by the low 8 bits: U+0041 and U+0141 displace each other.
// Comparisons write it, the pool and the tables of units without a lock, so a collator serves one
// thread at a time.
const uint8_t* SlCollator::cachedElements(int32_t codePoint, uint8_t* synth) {
  CacheSlot& slot = cache_[uint32_t(codePoint) & 0xFF];
  if (slot.codePoint == codePoint && slot.elements) return slot.elements;
  bool cacheable = false;
  const uint8_t* elements = lookup(codePoint, &cacheable, synth);
  // The space loses its variable bit here. The changed word lives in a member, where the cached
  // pointer stays valid; references are left out because their low bits are an index.
  if (codePoint == 0x20 && (options_ & kCollateSpaceNotVariable) && cacheable &&
      !isContraction(be32(elements)) && !isExpansion(be32(elements))) {
    putBe32(scratchElement_, be32(elements) & ~uint32_t(2));
    elements = scratchElement_;
  }
  // A synthesized list lies in the caller's buffer and would dangle in the cache.
  if (cacheable) slot = {codePoint, elements};
  return elements;
}

// A reference counts from the offsets of its own blob, so the blob is found by the address the
// word was read from. Words in a synthesized buffer belong to neither and must be ruled out by the
// caller first.
const SlCollationTable* SlCollator::tableOf(const uint8_t* element) const {
  // The blob with the greatest start at or below the element holds it.
  const SlCollationTable* best = &root_;
  if (tailoring_.blob && element >= tailoring_.blob &&
      (!root_.blob || element < root_.blob || tailoring_.blob > root_.blob)) {
    best = &tailoring_;
  }
  return best;
}

bool SlCollator::startsContraction(int32_t codePoint) {
  uint8_t synth[8];
  return isContraction(be32(cachedElements(codePoint, synth)));
}

// --- The table of units ----------------------------------------------------------------------

uint16_t SlCollator::fillUnitFlags(int32_t unit) {
  if (unit >= 0 && unit < kTableUnits) return unitFlags_[unit] = computeUnitFlags(unit, true);
  return computeUnitFlags(unit, false);
}

// Appends the words to the pool and packs their place into one slot, the start shifted left by 4
// and the count in the low 4 bits: 3 words at 20 give 0x143. A count above 15 or a full pool is
// refused; the caller then leaves its flag unset and the unit goes the general way.
bool SlCollator::pooled(const uint32_t* words, int count, uint32_t* slot) {
  if (count > 15 || poolUsed_ + count > kPoolWords) return false;
  std::memcpy(pool_ + poolUsed_, words, size_t(count) * sizeof(uint32_t));
  *slot = (uint32_t(poolUsed_) << 4) | uint32_t(count);
  poolUsed_ += count;
  return true;
}

// The tests here are the ones the general path makes (the restart's contraction and mark tests,
// the reader's decomposition, classes and prevowels, the element lists), answered once per value.
// `all` false: the restart tests only (values beyond the table).
uint16_t SlCollator::computeUnitFlags(int32_t unit, bool all) {
  uint16_t flags = kUnitKnown;
  const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
  int32_t cps[8];
  int n = unit >= 0xC0 ? hooks_.decompose(unit, cps, 8) : 0;
  bool contracts = false;
  if (unit < 0xC0 || (!surrogate && n <= 0)) {
    contracts = startsContraction(unit);
  } else if (surrogate) {
    contracts = true;
  } else {
    for (int i = 0; i < n && i < 8; ++i) contracts = contracts || startsContraction(cps[i]);
  }
  if (contracts) flags |= kUnitMayContract;
  if (unit >= 0xC0) {
    int32_t first = n > 0 ? cps[0] : unit;
    if (first >= 0x300 && hooks_.combiningClass(first) != 0) flags |= kUnitMarkFirst;
  }
  // Returning without one of the reading flags is how a unit is handed to the general path:
  // fastPoint gives kFallback for it. Surrogates need pairing and prevowels need the swap with the
  // next consonant, which the fast walk does not do.
  if (surrogate || !all || isPrevowel(unit)) return flags;

  // What the reader gives for the unit: its own code point, or its decomposition, which must
  // be a starter and marks in canonical order (the order the reader would leave).
  if (unit < 0xC0 || n <= 0 || (n == 1 && cps[0] == unit)) {
    int cc = unit < 0x300 ? 0 : hooks_.combiningClass(unit);
    flags |= cc == 0 ? kUnitPlain : kUnitMark;
  } else {
    if (n > 6 || (flags & kUnitMarkFirst)) return flags;
    int previousClass = 0;
    uint32_t points[8];
    for (int i = 0; i < n; ++i) {
      int cc = cps[i] < 0x300 ? 0 : hooks_.combiningClass(cps[i]);
      if ((i > 0 && (cc == 0 || cc < previousClass)) || isPrevowel(cps[i])) return flags;
      previousClass = cc;
      points[i] = uint32_t(cps[i]);
    }
    // Its own code point never reaches the element lookup: the slot takes the points.
    if (pooled(points, n, &unitElement_[unit])) flags |= kUnitDecomposed;
    return flags;
  }

  // The code point's elements.
  uint8_t synth[8];
  const uint8_t* list = cachedElements(unit, synth);
  const bool synthesized = list >= synth && list < synth + sizeof(synth);
  if (!synthesized && isContraction(be32(list))) {
    const SlCollationTable* t = tableOf(list);
    // The slot of a contraction start: bit 20 tells tailoring from root, the low 20 bits are the
    // record's index in that blob. continuesContraction and unitWeights read it back.
    unitElement_[unit] = (t == &tailoring_ ? 1u << 20 : 0u) | (be32(list) & 0xFFFFF);
    return flags | kPointContracts;
  }
  uint32_t words[16];
  int used = 0;
  for (;;) {
    uint32_t e = be32(list);
    if (!synthesized && isExpansion(e)) {
      const SlCollationTable* t = tableOf(list);
      list = t->blob + t->expansionOffset + 4 * (e & 0xFFFFF);
      continue;
    }
    // A contraction inside the list depends on the text after the unit, and a list without an end
    // in 16 words is too long to keep. Both leave the unit without a point flag, so fastElement
    // falls back.
    if ((!synthesized && isContraction(e)) || used == 16) return flags;
    words[used++] = e;
    if (e & 1) break;
    list += 4;
  }
  if (used == 1) {
    unitElement_[unit] = words[0];
    return flags | kPointSimple;
  }
  if (pooled(words, used, &unitElement_[unit])) flags |= kPointPooled;
  return flags;
}

// --- The normalising reader ------------------------------------------------------------------

struct CodePointRecord {
  // A code point with the source position of the character it came from. The parts of one
  // decomposition share that position and differ in `index`, which is how a match can begin or end
  // inside a character.
  int32_t codePoint;
  int32_t position;
  int32_t index;  // position inside the character's decomposition
};

// Turns source units into code points in canonical order. readRaw takes a character,
// readDecomposed hands out its decomposition point by point, and next gathers points up to the
// following starter, sorts the marks and gives them out singly. `raw` skips the gathering and
// sorting.
class SlNormalizingReader {
 public:
  SlNormalizingReader(SlCharSource* source, const SlCollator* collator, bool raw)
      : source_(source), collator_(collator), raw_(raw) {}

  int reset(int32_t position) {
    decCount_ = decIndex_ = 0;
    reorderCount_ = reorderIndex_ = 0;
    havePending_ = false;
    return source_->setPosition(position);
  }

  int next(CodePointRecord* out) {
    if (reorderIndex_ < reorderCount_) {
      *out = reorder_[reorderIndex_++];
      return 0;
    }
    reorderIndex_ = reorderCount_ = 0;
    // With both buffers empty and a character below 0xC0, no mark can be waiting to be sorted and
    // the character is given at once. Others are kept in pending_, where readDecomposed picks them
    // up.
    if (decIndex_ >= decCount_ && !havePending_) {
      CodePointRecord r;
      int rc = readRaw(&r, true);
      if (rc) return rc;
      if (r.codePoint < 0xC0) {
        *out = r;
        return 0;
      }
      pending_ = r;
      havePending_ = true;
    }
    if (raw_) return readDecomposed(out);
    int classes[8];
    // A starter ends the run and is given after the marks gathered before it. For U+00E9 and then
    // x, the first call gives e, the second gathers the accent and x and gives the accent, and the
    // third takes x from the buffer. The limit of 7 leaves the eighth place for the swap below.
    while (reorderCount_ < 7) {
      CodePointRecord r;
      int rc = readDecomposed(&r);
      if (rc == kEnd) break;
      if (rc) return rc;
      int cc = r.codePoint < 0x300 ? 0 : collator_->hooks_.combiningClass(r.codePoint);
      reorder_[reorderCount_] = r;
      classes[reorderCount_++] = cc;
      if (cc == 0) break;
    }
    if (reorderCount_ == 0) return kEnd;
    CodePointRecord& last = reorder_[reorderCount_ - 1];
    // A prevowel changes places with the code point after it: U+0E40 U+0E01 is given as U+0E01
    // U+0E40. The prevowel has to be copied up first, because `last` refers to the place that the
    // new record then takes.
    if (classes[reorderCount_ - 1] == 0 && isPrevowel(last.codePoint)) {
      CodePointRecord r;
      int rc = readDecomposed(&r);
      if (rc == 0) {
        reorder_[reorderCount_] = last;
        classes[reorderCount_] = 0;
        reorder_[reorderCount_ - 1] = r;
        classes[reorderCount_ - 1] = 0;
        ++reorderCount_;
      } else if (rc != kEnd) {
        return rc;
      }
    }
    // A stable sort of the marks by class; class-0 entries never move. Two held marks are
    // sorted too, so that a pair of marks at the end of the text is in canonical order.
    for (bool swapped = true; swapped && reorderCount_ >= 2;) {
      swapped = false;
      for (int i = 1; i < reorderCount_; ++i) {
        if (classes[i] != 0 && classes[i] < classes[i - 1]) {
          std::swap(classes[i], classes[i - 1]);
          std::swap(reorder_[i], reorder_[i - 1]);
          swapped = true;
        }
      }
    }
    *out = reorder_[reorderIndex_++];
    return 0;
  }

 private:
  int readUnit(uint16_t* unit) { return source_->next(unit); }

  // One character of the source. Only the read that starts a run (both buffers empty) pairs
  // surrogates; the reads that continue a run through decomposition and reordering take single
  // units, as the indexes built on the device were.
  int readRaw(CodePointRecord* out, bool pairSurrogates) {
    out->position = source_->position();
    out->index = 0;
    uint16_t unit;
    int rc = readUnit(&unit);
    if (rc) return rc;
    out->codePoint = unit;
    if (pairSurrogates && unit >= 0xD800 && unit <= 0xDBFF) {
      int32_t back = source_->position();
      uint16_t low;
      rc = readUnit(&low);
      if (rc == 0 && low >= 0xDC00 && low <= 0xDFFF) {
        out->codePoint = ((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
      } else {
        // A high surrogate without its low half is given as 0xFFFF. The unit read in vain is put
        // back unless the text ended, so it is still read as a character of its own.
        if (rc == 0)
          source_->setPosition(back);
        else if (rc != kEnd)
          return rc;
        out->codePoint = 0xFFFF;
      }
    }
    return 0;
  }

  int readDecomposed(CodePointRecord* out) {
    if (decIndex_ < decCount_) {
      out->codePoint = dec_[decIndex_];
      out->position = decPosition_;
      out->index = decIndex_++;
      return 0;
    }
    CodePointRecord r;
    if (havePending_) {
      r = pending_;
      havePending_ = false;
    } else {
      int rc = readRaw(&r, false);
      if (rc) return rc;
    }
    if (r.codePoint < 0xC0) {
      *out = r;
      return 0;
    }
    // The hook may report a count above the 8 places of dec_, which is cut, or none, which makes
    // the character stand for itself.
    int n = collator_->hooks_.decompose(r.codePoint, dec_, 8);
    if (n <= 0) {
      dec_[0] = r.codePoint;
      n = 1;
    }
    decCount_ = n > 8 ? 8 : n;
    decIndex_ = 0;
    decPosition_ = r.position;
    out->codePoint = dec_[decIndex_];
    out->position = decPosition_;
    out->index = decIndex_++;
    return 0;
  }

  SlCharSource* source_;
  const SlCollator* collator_;
  bool raw_;
  CodePointRecord pending_{};
  bool havePending_ = false;
  int32_t dec_[8];
  int decIndex_ = 0;
  int decCount_ = 0;
  int32_t decPosition_ = 0;
  CodePointRecord reorder_[8];
  int reorderIndex_ = 0;
  int reorderCount_ = 0;
};

// --- The element iterator --------------------------------------------------------------------

class SlCollationElementIterator {
 public:
  // An element kept for the later levels and for matching. `position` and `index` are those of the
  // code point that began its list, and `start` is true for the first element of that list.
  struct Recorded {
    uint32_t element;
    int32_t position;
    int32_t index;
    bool start;
  };

  // The source's position at construction becomes the start that level 5 returns to, so the source
  // has to be placed first. Recording is needed from strength 2 on, because the later levels
  // replay what level 1 recorded.
  SlCollationElementIterator(SlCollator* collator, SlCharSource* source, int strength, bool record)
      : collator_(collator),
        source_(source),
        reader_(source, collator, false),
        start_(source->position()),
        strength_(strength),
        recording_(record || strength >= 2) {
    uint32_t options = collator->options_;
    variable_ = options & kCollateVariableMask;
    backward_ = options & kCollateBackwardSecondary;
    upperFirst_ = (options & kCollateUpperFirst) && strength >= 3;
    mask_ = strength == 1 ? 0xFFFF0000u : strength == 2 ? 0xFFFFFF80u : 0xFFFFFFFEu;
  }
  ~SlCollationElementIterator() {
    if (heap_) collator_->hooks_.allocator->release(heap_);
  }
  SlCollationElementIterator(const SlCollationElementIterator&) = delete;
  SlCollationElementIterator& operator=(const SlCollationElementIterator&) = delete;

  // The next nonzero weight of the level: 0, kEnd, or an error.
  int nextWeight(int level, int32_t* weight) {
    // Levels are asked for in rising order, each to its end: level 1 reads the text and fills the
    // records, and levels 2 to 4 see just what it recorded.
    if (level != level_) beginLevel(level);
    for (;;) {
      if (level == 1) {
        uint32_t w;
        int rc = nextPrimary(&w);
        if (rc) return rc;
        if (w) {
          *weight = int32_t(w);
          return 0;
        }
      } else if (level <= 4) {
        if (replay_ >= count_) return kEnd;
        int32_t i = (level == 2 && backward_) ? count_ - 1 - replay_ : replay_;
        ++replay_;
        uint32_t e = at(i).element;
        // Level 4 reads the upper half, where nextPrimary has put a fourth-level weight for
        // variable settings 0 and 3; for the others it is still the primary.
        uint32_t w = level == 2 ? (e & 0xFF80) : level == 3 ? (e & 0x7C) : (e >> 16);
        if (w) {
          *weight = int32_t(w);
          return 0;
        }
      } else {
        CodePointRecord r;
        // Level 5 compares the code points themselves, read again from the start. The added bit 30
        // keeps U+0000 from looking like a weight of zero.
        int rc = reader_.next(&r);
        if (rc) return rc;
        *weight = int32_t(uint32_t(r.codePoint) | 0x40000000u);
        return 0;
      }
    }
  }

  // Runs level 1 to the end, recording every element (match mode).
  int recordAll() {
    uint32_t w;
    int rc;
    while ((rc = nextPrimary(&w)) == 0) {
    }
    return rc == kEnd ? 0 : rc;
  }

  int32_t count() const { return count_; }
  const Recorded& at(int32_t i) const {
    return i < kInlineRecords ? inline_[i] : heap_[i - kInlineRecords];
  }
  int32_t position() const { return source_->position(); }

 private:
  void beginLevel(int level) {
    level_ = level;
    replay_ = 0;
    if (level == 5) reader_.reset(start_);
  }

  int readCodePoint(CodePointRecord* out) {
    if (pending_.codePoint != kNoCodePoint) {
      *out = pending_;
      pending_.codePoint = kNoCodePoint;
      return 0;
    }
    return reader_.next(out);
  }

  // Gives one element of the current list, or reads a code point and looks up its list. A
  // reference does not count as an element: it replaces the list and the loop goes round, so
  // references may lead to further references.
  int nextElement(uint32_t* element, bool* charStart) {
    for (;;) {
      if (list_) {
        uint32_t e = be32(list_);
        // Synthesized elements are never references, even when an implicit second
        // element (code points whose low 15 bits are 0x7FE0 and up) looks like one.
        bool synthesized = list_ >= synth_ && list_ < synth_ + sizeof(synth_);
        if (!synthesized && isExpansion(e)) {
          const SlCollationTable* t = collator_->tableOf(list_);
          list_ = t->blob + t->expansionOffset + 4 * (e & 0xFFFFF);
          continue;
        }
        if (!synthesized && isContraction(e)) {
          const SlCollationTable* t = collator_->tableOf(list_);
          // A contraction record is a count, a default word, and then pairs of code point and
          // word. With i = 1 the code point is at rec + 16 and the word at rec + 20.
          const uint8_t* rec = t->blob + t->contractionOffset + 8 * (e & 0xFFFFF);
          uint32_t n = be32(rec);
          const uint8_t* def = rec + 4;
          // A default that is again a contraction would look at the code point just rejected, so
          // such a table is refused.
          if (isContraction(be32(def))) return kBadContraction;
          CodePointRecord next;
          int rc = readCodePoint(&next);
          if (rc == kEnd) {
            list_ = def;
            continue;
          }
          if (rc) return rc;
          const uint8_t* found = nullptr;
          for (uint32_t i = 0; i < n; ++i) {
            if (be32(rec + 8 + 8 * i) == uint32_t(next.codePoint)) {
              found = rec + 12 + 8 * i;
              break;
            }
          }
          if (found) {
            // The word found may be a contraction again, which is how sequences of three and more
            // code points are matched.
            list_ = found;
          } else {
            // The code point did not continue the contraction and still has to give its own
            // elements; readCodePoint returns it before reading further. One place is enough, as
            // that call has just emptied it.
            pending_ = next;
            list_ = def;
          }
          continue;
        }
        list_ = (e & 1) ? nullptr : list_ + 4;
        *charStart = firstOfCharacter_;
        firstOfCharacter_ = false;
        *element = e;
        return 0;
      }
      // current_ keeps the code point that began the list, so elements of a contraction are
      // recorded at its first character.
      int rc = readCodePoint(&current_);
      if (rc) return rc;
      firstOfCharacter_ = true;
      list_ = collator_->cachedElements(current_.codePoint, synth_);
    }
  }

  int nextPrimary(uint32_t* weight) {
    for (;;) {
      uint32_t e;
      bool start;
      int rc = nextElement(&e, &start);
      if (rc) return rc;
      uint32_t primary = e >> 16;
      // An element without a primary keeps the state of the one before it, so an accent after an
      // ignorable space is ignored together with the space.
      if (primary) inVariable_ = (e & 2) != 0;
      uint32_t w = primary;
      switch (variable_) {
        case 1:
          // Setting 1 drops variable elements entirely: they get no record and so count at no
          // level.
          if (inVariable_) continue;
          break;
        case 0:
        case 3:
          if (inVariable_) {
            // Settings 0 and 3 hide variable elements from levels 1 to 3. From strength 4 on their
            // primary moves into the fourth-level place, alone in the word, so that levels 2 and 3
            // find nothing there.
            e = (strength_ >= 4 && primary) ? (primary << 16) : 0;
            w = 0;
          } else if (strength_ >= 4 && primary) {
            // Other elements share one fourth weight, the highest, 0xFFFF, under setting 0 and the
            // lowest, 1, under setting 3, which puts variable elements before or after them.
            e = (e & 0xFFFF) | (variable_ == 0 ? 0xFFFF0000u : 0x00010000u);
          }
          break;
        default:
          break;
      }
      if (upperFirst_) e = upperFirst(e);
      if (recording_) {
        uint32_t masked = e & mask_;
        if (masked) {
          rc = append({masked, current_.position, current_.index, start});
          if (rc) return rc;
        }
      }
      *weight = w;
      return 0;
    }
  }

  int append(const Recorded& r) {
    if (count_ < kInlineRecords) {
      inline_[count_++] = r;
      return 0;
    }
    int32_t h = count_ - kInlineRecords;
    if (h >= heapCapacity_) {
      // The first block takes 64 records. When it is full count_ is 96, and the next one takes
      // 192.
      int32_t capacity = heapCapacity_ ? 2 * count_ : 2 * kInlineRecords;
      auto* grown = static_cast<Recorded*>(
          collator_->hooks_.allocator->allocate(size_t(capacity) * sizeof(Recorded)));
      if (!grown) return 1;
      if (heap_) {
        std::memcpy(grown, heap_, size_t(h) * sizeof(Recorded));
        collator_->hooks_.allocator->release(heap_);
      }
      heap_ = grown;
      heapCapacity_ = capacity;
    }
    heap_[h] = r;
    ++count_;
    return 0;
  }

  SlCollator* collator_;
  SlCharSource* source_;
  SlNormalizingReader reader_;
  int32_t start_;
  int level_ = 1;
  int strength_;
  bool recording_;
  uint32_t variable_;
  bool backward_;
  bool upperFirst_;
  uint32_t mask_;
  bool inVariable_ = false;
  bool firstOfCharacter_ = false;
  const uint8_t* list_ = nullptr;
  CodePointRecord current_{0, 0, 0};
  CodePointRecord pending_{kNoCodePoint, 0, 0};
  uint8_t synth_[8];
  Recorded inline_[kInlineRecords];
  Recorded* heap_ = nullptr;
  int32_t count_ = 0;
  int32_t heapCapacity_ = 0;
  int32_t replay_ = 0;
};

// --- Comparison ------------------------------------------------------------------------------

namespace {

int readUnitAt(SlCharSource* s, int32_t position, int32_t* unit) {
  uint16_t u;
  if (s->setPosition(position) != 0 || s->next(&u) != 0) return kEnd;
  *unit = u;
  return 0;
}

}  // namespace

// Gives -2 or 2 when a weight decides, -1 or 1 when one text runs out of weights first, and 0 for
// equal texts or after an error, which goes into `error`. The shared beginning is skipped first;
// the iterators then weigh the rest from a point where neither a character nor a contraction is
// cut.
int SlCollator::compare(int* error, SlCharSource* a, SlCharSource* b) {
  *error = 0;
  uint32_t k = root_.longestContraction > tailoring_.longestContraction
                   ? root_.longestContraction
                   : tailoring_.longestContraction;
  if (k < 2) k = 0;
  int32_t startA = a->position(), startB = b->position();

  // The rings remember 8 reads. A longer contraction would reach beyond them, so the texts are
  // then weighed from the start.
  if (k <= 8) {
    int32_t ringA[8] = {0};
    int32_t unitsA[8] = {0};
    uint32_t reads = 0;
    int32_t ua, ub;
    for (;;) {
      ringA[reads % 8] = a->position();
      uint16_t x, y;
      int ra = a->next(&x), rb = b->next(&y);
      if (ra && ra != kEnd) return *error = ra, 0;
      if (rb && rb != kEnd) return *error = rb, 0;
      // The end counts as a unit of -1, unequal to a real one. Reaching it on both sides at once
      // means identical texts.
      ua = ra ? -1 : x;
      ub = rb ? -1 : y;
      unitsA[reads % 8] = ua;
      ++reads;
      if (ua == -1 && ub == -1) return 0;
      if (ua != ub) break;
    }
    uint32_t diff = reads - 1;
    // A unit within k-1 reads before the difference that may start a contraction could
    // join the differing unit: then neither the shortcut nor a restart between them is
    // sound, and the comparison restarts before that unit.
    bool contractionNear = false;
    for (uint32_t j = 1; k && j < k && j <= diff; ++j) {
      if (mayContract(unitsA[(diff - j) % 8])) {
        contractionNear = true;
        break;
      }
    }
    if (!contractionNear && ua > 0 && ub > 0 && cache_[ua & 0xFF].codePoint == ua &&
        cache_[ub & 0xFF].codePoint == ub && cache_[ua & 0xFF].elements &&
        cache_[ub & 0xFF].elements) {
      uint32_t ea = be32(cache_[ua & 0xFF].elements);
      uint32_t eb = be32(cache_[ub & 0xFF].elements);
      // As a signed number a primary of 0x8000 and above is negative, and so is a reference, whose
      // upper bits are 0xFFE or 0xFFF. Neither passes the test for a positive value, and the
      // iterators decide.
      int32_t pa = (ea & 2) ? 0 : int32_t(ea & 0xFFFF0000u);
      int32_t pb = (eb & 2) ? 0 : int32_t(eb & 0xFFFF0000u);
      if (pa > 0 && pb > 0 && pa != pb) return pa < pb ? -2 : 2;
    }
    // Restart k reads before the difference, further back while the restart would split a
    // character from its marks, a prevowel from its consonant, or a possible contraction.
    int32_t back = diff >= k ? ringA[(diff - k) % 8] : startA;
    // With k = 8 and diff = 10, slot 2 would hold the position of read 2, but read 10 has replaced
    // it.
    if (diff >= k && diff - k + 8 <= diff) back = startA;  // ring overwritten: start over
    if ((options_ & kCollateBackwardSecondary) && strength_ >= 2) back = startA;
    while (back > startA) {
      int32_t u, prev;
      bool safe = true;
      if (readUnitAt(a, back, &u) || readUnitAt(a, back - 1, &prev)) {
        back = startA;
        break;
      }
      if (isPrevowel(prev) || (u >= 0xDC00 && u <= 0xDFFF)) {
        safe = false;
      }
      // A contraction started up to k - 1 units earlier could run across the restart, so the whole
      // stretch before it is tested again at each step back.
      for (uint32_t j = 1; safe && k && j < k && int32_t(j) <= back - startA; ++j) {
        int32_t before;
        if (readUnitAt(a, back - int32_t(j), &before) == 0 && mayContract(before)) {
          safe = false;
        }
      }
      if (safe && u >= 0xC0 && startsWithMark(u)) safe = false;
      if (safe) break;
      --back;
    }
    int32_t offset = back - startA;
    startA = back;
    startB = startB + offset;
  }
  // The scans above moved the sources. The iterators take their start from the current position,
  // so this has to come before they are made.
  if (a->setPosition(startA) || b->setPosition(startB)) return *error = 20, 0;

  SlCollationElementIterator ia(this, a, strength_, false);
  SlCollationElementIterator ib(this, b, strength_, false);
  // A level is looked at when the levels before it found no difference. The replay of levels 2 to
  // 4 needs the first level read to its end on both sides, which the break below ensures.
  for (int level = 1; level <= strength_; ++level) {
    for (;;) {
      int32_t wa = 0, wb = 0;
      int ra = ia.nextWeight(level, &wa);
      int rb = ib.nextWeight(level, &wb);
      if (ra && ra != kEnd) return *error = ra, 0;
      if (rb && rb != kEnd) return *error = rb, 0;
      if (ra == kEnd && rb == kEnd) break;
      if (ra == kEnd) return -1;
      if (rb == kEnd) return 1;
      if (wa != wb) return wa < wb ? -2 : 2;
    }
  }
  return 0;
}

// --- The fast path of unit arrays ------------------------------------------------------------
//
// The walk mirrors the reader and the element iterator (nextElement, nextPrimary) over units the
// table knows; kFallback means the general path must decide. No reordering is needed where a
// mark or a decomposed unit is never followed by a unit that begins with a mark.

namespace {

constexpr int kFallback = -1;
constexpr int kFastRecords = 64;

}  // namespace

// Where one text stands in the walk. What was begun is finished first: pooled elements, then the
// blob list, then a code point read ahead, then the rest of a decomposition, and last the next
// unit.
struct SlCollator::FastText {
  const uint16_t* units;
  int32_t length;
  int32_t next;            // the next unit to read
  const uint32_t* points;  // code points of a decomposition still to give
  int32_t pointsLeft;
  int32_t pending;         // a code point read ahead by a contraction, or kNoCodePoint
  const uint32_t* pooled;  // elements of a pooled code point still to give
  int32_t pooledLeft;
  const uint8_t* list;  // a blob list still to give (inside a contraction), or null
  bool inVariable;
  uint32_t heldWeight;  // the second weight of a unit at strength 1, or 0
  int32_t count;        // recorded elements (strength 2 and up)
  uint32_t recorded[kFastRecords];

  bool idle() const {
    return pending == kNoCodePoint && pointsLeft == 0 && pooledLeft == 0 && list == nullptr;
  }

  void start(const uint16_t* text, int32_t textLength, int32_t from) {
    units = text;
    length = textLength;
    next = from;
    points = nullptr;
    pointsLeft = 0;
    pending = kNoCodePoint;
    pooled = nullptr;
    pooledLeft = 0;
    list = nullptr;
    inVariable = false;
    heldWeight = 0;
    count = 0;
  }
};

inline int SlCollator::fastPoint(FastText* w, int32_t* codePoint) {
  if (w->pending != kNoCodePoint) {
    *codePoint = w->pending;
    w->pending = kNoCodePoint;
    return 0;
  }
  if (w->pointsLeft > 0) {
    --w->pointsLeft;
    *codePoint = int32_t(*w->points++);
    return 0;
  }
  if (w->next >= w->length) return kEnd;
  int32_t u = w->units[w->next];
  if (u >= kTableUnits) return kFallback;
  uint16_t flags = unitFlags(u);
  if (flags & kUnitPlain) {
    ++w->next;
    *codePoint = u;
    return 0;
  }
  if (!(flags & (kUnitMark | kUnitDecomposed))) return kFallback;
  // Marks that follow would be sorted with this unit's.
  if (w->next + 1 < w->length && (unitFlags(w->units[w->next + 1]) & kUnitMarkFirst)) {
    return kFallback;
  }
  ++w->next;
  if (flags & kUnitMark) {
    *codePoint = u;
    return 0;
  }
  // The slot 0x143 means 3 points from pool_[20]; the first is given now, which leaves 2.
  w->points = pool_ + (unitElement_[u] >> 4);
  w->pointsLeft = int32_t(unitElement_[u] & 15) - 1;
  *codePoint = int32_t(*w->points++);
  return 0;
}

inline int SlCollator::fastElement(FastText* w, uint32_t* element) {
  for (;;) {
    if (w->pooledLeft > 0) {
      --w->pooledLeft;
      *element = *w->pooled++;
      return 0;
    }
    if (w->list) {
      uint32_t e = be32(w->list);
      if (isExpansion(e)) {
        const SlCollationTable* t = tableOf(w->list);
        w->list = t->blob + t->expansionOffset + 4 * (e & 0xFFFFF);
        continue;
      }
      if (isContraction(e)) {
        const SlCollationTable* t = tableOf(w->list);
        const uint8_t* rec = t->blob + t->contractionOffset + 8 * (e & 0xFFFFF);
        uint32_t n = be32(rec);
        const uint8_t* def = rec + 4;
        if (isContraction(be32(def))) return kFallback;  // the general path reports it
        int32_t v;
        int rc = fastPoint(w, &v);
        if (rc == kEnd) {
          w->list = def;
          continue;
        }
        if (rc) return rc;
        const uint8_t* found = nullptr;
        for (uint32_t i = 0; i < n; ++i) {
          if (be32(rec + 8 + 8 * i) == uint32_t(v)) {
            found = rec + 12 + 8 * i;
            break;
          }
        }
        if (found) {
          w->list = found;
        } else {
          w->pending = v;
          w->list = def;
        }
        continue;
      }
      w->list = (e & 1) ? nullptr : w->list + 4;
      *element = e;
      return 0;
    }
    int32_t cp;
    int rc = fastPoint(w, &cp);
    if (rc) return rc;
    if (cp >= kTableUnits) return kFallback;
    uint16_t flags = unitFlags(cp);
    if (flags & kPointSimple) {
      *element = unitElement_[cp];
      return 0;
    }
    if (flags & kPointPooled) {
      w->pooled = pool_ + (unitElement_[cp] >> 4);
      w->pooledLeft = int32_t(unitElement_[cp] & 15);
      continue;
    }
    if (!(flags & kPointContracts)) return kFallback;
    uint8_t synth[8];
    // The list outlives `synth`, which is fine because kPointContracts is set for blob words alone
    // and cachedElements then returns the blob's address.
    w->list = cachedElements(cp, synth);
  }
}

// Follows nextPrimary step for step, recording included. A change to one has to be made in the
// other, or the fast and the general path would order texts differently.
int SlCollator::fastPrimary(FastText* w, uint32_t* weight) {
  const uint32_t variable = options_ & kCollateVariableMask;
  for (;;) {
    uint32_t e;
    int rc = fastElement(w, &e);
    if (rc) return rc;
    uint32_t primary = e >> 16;
    if (primary) w->inVariable = (e & 2) != 0;
    uint32_t result = primary;
    switch (variable) {
      case 1:
        if (w->inVariable) continue;
        break;
      case 0:
      case 3:
        if (w->inVariable) {
          e = (strength_ >= 4 && primary) ? (primary << 16) : 0;
          result = 0;
        } else if (strength_ >= 4 && primary) {
          e = (e & 0xFFFF) | (variable == 0 ? 0xFFFF0000u : 0x00010000u);
        }
        break;
      default:
        break;
    }
    if (strength_ >= 2) {
      if ((options_ & kCollateUpperFirst) && strength_ >= 3) e = upperFirst(e);
      uint32_t masked = e & (strength_ == 2 ? 0xFFFFFF80u : 0xFFFFFFFEu);
      if (masked) {
        // The records have a fixed size and no heap; a text with more of them is compared again by
        // the general path.
        if (w->count == kFastRecords) return kFallback;
        w->recorded[w->count++] = masked;
      }
    }
    *weight = result;
    return 0;
  }
}

// At strength 1 a nonzero weight depends on its element alone (a variable primary weighs nothing
// unless variables are not ignorable), so a unit whose elements are known, and which no
// contraction reaches, has its weights precomputed: none, one or two of them.
// The weights of a blob list added to `weights`, of which `found` are there already.
uint32_t SlCollator::listWeights(const uint8_t* list, int* found, uint32_t weights) {
  const bool ignoreVariable = (options_ & kCollateVariableMask) != 2;
  for (;;) {
    uint32_t e = be32(list);
    if (isExpansion(e)) {
      const SlCollationTable* t = tableOf(list);
      list = t->blob + t->expansionOffset + 4 * (e & 0xFFFFF);
      continue;
    }
    if (isContraction(e)) return kWeightsUnknown;
    uint32_t primary = e >> 16;
    if (primary && !((e & 2) && ignoreVariable)) {
      // Two weights share the result, the first in the low half: 0x1234 and then 0x0456 give
      // 0x04561234. A third has no room and makes the unit unknown.
      if (*found == 2) return kWeightsUnknown;
      weights |= primary << (16 * (*found)++);
    }
    if (e & 1) return weights;
    list += 4;
  }
}

[[gnu::always_inline]] inline const uint8_t* SlCollator::continuesContraction(int32_t start,
                                                                              int32_t unit) {
  // `start` must have kPointContracts, as its slot is read as a table bit and an index. The result
  // is the list that applies when `unit` comes next, or null.
  uint32_t slot = unitElement_[start];
  const SlCollationTable* t = (slot >> 20) ? &tailoring_ : &root_;
  const uint8_t* rec = t->blob + t->contractionOffset + 8 * (slot & 0xFFFFF);
  uint32_t n = be32(rec);
  for (uint32_t i = 0; i < n; ++i) {
    if (be32(rec + 8 + 8 * i) == uint32_t(unit)) return rec + 12 + 8 * i;
  }
  return nullptr;
}

uint32_t SlCollator::unitWeights(int32_t unit) {
  uint16_t flags = unitFlags(unit);
  // A contraction start gets the weights of its default list. They hold as long as the next code
  // point does not continue it, and kUnitDefaultWeights tells the callers to check that with
  // aloneAt.
  if ((flags & (kUnitPlain | kPointContracts)) == (kUnitPlain | kPointContracts)) {
    uint32_t slot = unitElement_[unit];
    const SlCollationTable* t = (slot >> 20) ? &tailoring_ : &root_;
    const uint8_t* rec = t->blob + t->contractionOffset + 8 * (slot & 0xFFFFF);
    int found = 0;
    uint32_t weights = listWeights(rec + 4, &found, 0);
    if (weights == kWeightsUnknown) return weights;
    unitFlags_[unit] |= kUnitDefaultWeights;
    // The units that may continue it are marked, so that the others pass without a search.
    for (uint32_t i = 0, n = be32(rec); i < n; ++i) {
      uint32_t next = be32(rec + 8 + 8 * i);
      if (next < uint32_t(kTableUnits)) {
        // unitFlags runs first so that the mark is added to a complete entry. The mark says that
        // the unit continues some contraction, not which one, so a marked unit is still looked up
        // in the record.
        unitFlags_[next] = unitFlags(int32_t(next)) | kUnitContinues;
      }
    }
    return weights;
  }
  // A decomposition whose starter begins a contraction that the decomposition's own next code
  // point continues or not: the text after it is not read.
  int consumed = 0;
  uint32_t weights = 0;
  int found = 0;
  if (flags & kUnitMayContract) {
    if (!(flags & kUnitDecomposed) || (unitElement_[unit] & 15) < 2) return kWeightsUnknown;
    const uint32_t* points = pool_ + (unitElement_[unit] >> 4);
    int32_t starter = int32_t(points[0]);
    if (starter >= kTableUnits || !(unitFlags(starter) & kPointContracts)) {
      return kWeightsUnknown;
    }
    uint32_t slot = unitElement_[starter];
    const SlCollationTable* t = (slot >> 20) ? &tailoring_ : &root_;
    const uint8_t* rec = t->blob + t->contractionOffset + 8 * (slot & 0xFFFFF);
    uint32_t n = be32(rec);
    const uint8_t* list = rec + 4;
    // The list found replaces the first point, or the first two when they form a contraction. The
    // loop further down adds the remaining points to the same `found` and `weights`.
    consumed = 1;
    for (uint32_t i = 0; i < n; ++i) {
      if (be32(rec + 8 + 8 * i) == points[1]) {
        list = rec + 12 + 8 * i;
        consumed = 2;
        break;
      }
    }
    weights = listWeights(list, &found, 0);
    if (weights == kWeightsUnknown) return weights;
  }
  const uint32_t* points;
  uint32_t single;
  int count;
  if (flags & (kUnitPlain | kUnitMark)) {
    single = uint32_t(unit);
    points = &single;
    count = 1;
  } else if (flags & kUnitDecomposed) {
    points = pool_ + (unitElement_[unit] >> 4);
    count = int(unitElement_[unit] & 15);
  } else {
    return kWeightsUnknown;
  }
  const bool ignoreVariable = (options_ & kCollateVariableMask) != 2;
  for (int i = consumed; i < count; ++i) {
    int32_t cp = int32_t(points[i]);
    if (cp >= kTableUnits) return kWeightsUnknown;
    uint16_t f = unitFlags(cp);
    const uint32_t* elements;
    int n;
    if (f & kPointSimple) {
      elements = &unitElement_[cp];
      n = 1;
    } else if (f & kPointPooled) {
      elements = pool_ + (unitElement_[cp] >> 4);
      n = int(unitElement_[cp] & 15);
    } else {
      return kWeightsUnknown;
    }
    for (int j = 0; j < n; ++j) {
      uint32_t primary = elements[j] >> 16;
      if (!primary || ((elements[j] & 2) && ignoreVariable)) continue;
      if (found == 2) return kWeightsUnknown;
      weights |= primary << (16 * found++);
    }
  }
  return weights;
}

// Whether a contraction that may start within k-1 units before `diff` (strength 1) could reach
// the differing units: its start continues with them, or it continues inside the shared units
// with a contraction of three or more.
[[gnu::always_inline]] inline bool SlCollator::contractionCrosses(const uint16_t* a,
                                                                  int32_t lengthA,
                                                                  const uint16_t* b,
                                                                  int32_t lengthB, int32_t diff,
                                                                  uint32_t k) {
  for (uint32_t j = 1; j < k && int32_t(j) <= diff; ++j) {
    int32_t at = diff - int32_t(j);
    int32_t u = a[at];
    if (u >= kTableUnits) return true;
    uint16_t flags = unitFlags(u);
    if (!(flags & kUnitMayContract)) continue;
    if (unitWeights_[u] == kWeightsUnfilled) unitWeights_[u] = unitWeights(u);
    // unitWeights may just have added kUnitDefaultWeights, so the flags are read again.
    flags = unitFlags_[u];
    if ((flags & kUnitDecomposed) && unitWeights_[u] != kWeightsUnknown) {
      // Its contraction ends inside its decomposition; only marks after it could join.
      if ((at + 1 < lengthA && (unitFlags(a[at + 1]) & kUnitMarkFirst)) ||
          (at + 1 == diff && at + 1 < lengthB && (unitFlags(b[at + 1]) & kUnitMarkFirst))) {
        return true;
      }
      continue;
    }
    if (!(flags & kUnitDefaultWeights)) return true;
    // The start stands right before the difference, so its next unit is a different one in each
    // text and both are checked.
    if (at + 1 == diff) {
      if (!aloneAt(a, lengthA, at, flags) || !aloneAt(b, lengthB, at, flags)) return true;
      continue;
    }
    int32_t v = a[at + 1];
    uint16_t after = unitFlags(v);
    if (!(after & (kUnitPlain | kUnitDecomposed)) || v >= kTableUnits) return true;
    int32_t next = (after & kUnitDecomposed) ? int32_t(pool_[unitElement_[v] >> 4]) : v;
    if (next < kTableUnits && !(unitFlags(next) & kUnitContinues)) continue;
    const uint8_t* list = continuesContraction(u, next);
    // A contraction that ends here lies within the shared units and weighs the same on both sides.
    // A list that is a contraction again could go on into the differing units.
    if (list && isContraction(be32(list))) return true;
  }
  return false;
}

[[gnu::always_inline]] inline uint32_t SlCollator::knownWeights(const uint16_t* units,
                                                                int32_t length, int32_t at) {
  int32_t u = units[at];
  uint32_t weights = unitWeights_[u];
  if (weights == kWeightsUnfilled) weights = unitWeights_[u] = unitWeights(u);
  if (weights == kWeightsUnknown) return weights;
  uint16_t flags = unitFlags_[u];
  // The mark may have to be sorted with marks before it, so its place in the order is not settled
  // by this unit.
  if (flags & kUnitMarkFirst) return kWeightsUnknown;
  if (!(flags & (kUnitMark | kUnitDecomposed | kUnitDefaultWeights))) return weights;
  return aloneAt(units, length, at, flags) ? weights : kWeightsUnknown;
}

// Whether the unit at `at` keeps its weights with the unit after it: marks that follow would be
// sorted with a mark's or a decomposition's, and a contraction's start must not be continued
// (by a code point the reader gives as it is; anything else is left to the walk).
[[gnu::always_inline]] inline bool SlCollator::aloneAt(const uint16_t* units, int32_t length,
                                                       int32_t at, uint16_t flags) {
  if (at + 1 >= length) return true;
  uint16_t after = unitFlags(units[at + 1]);
  if (flags & kUnitDefaultWeights) {
    if ((after & kUnitDecomposed) && units[at + 1] < kTableUnits) {
      // The contraction would look at the decomposition's starter.
      int32_t starter = int32_t(pool_[unitElement_[units[at + 1]] >> 4]);
      if (starter < kTableUnits && !(unitFlags(starter) & kUnitContinues)) return true;
      return continuesContraction(units[at], starter) == nullptr;
    }
    if (!(after & kUnitPlain)) return false;
    return units[at + 1] < kTableUnits && !(after & kUnitContinues)
               ? true
               : continuesContraction(units[at], units[at + 1]) == nullptr;
  }
  return !(flags & (kUnitMark | kUnitDecomposed)) || !(after & kUnitMarkFirst);
}

[[gnu::always_inline]] inline int SlCollator::fastWeight(FastText* w, uint32_t* weight) {
  if (w->heldWeight) {
    *weight = w->heldWeight;
    w->heldWeight = 0;
    return 0;
  }
  for (;;) {
    // Units with known weights are taken in one step here. The walk below handles what stops this
    // loop, for one element, and the loop gets its turn again once nothing is left over.
    if (strength_ == 1 && w->idle()) {
      while (w->next < w->length) {
        int32_t u = w->units[w->next];
        if (u >= kTableUnits) break;
        uint32_t weights = unitWeights_[u];
        if (weights == kWeightsUnfilled) weights = unitWeights_[u] = unitWeights(u);
        if (weights == kWeightsUnknown) break;
        uint16_t flags = unitFlags_[u];
        if (flags & (kUnitMark | kUnitDecomposed | kUnitDefaultWeights)) {
          if (!aloneAt(w->units, w->length, w->next, flags)) {
            // A two-unit contraction whose list is known.
            if (!(flags & kUnitDefaultWeights)) break;
            // aloneAt is true at the end of the text, so a next unit exists.
            int32_t v = w->units[w->next + 1];
            const uint8_t* list =
                (unitFlags(v) & kUnitPlain) ? continuesContraction(u, v) : nullptr;
            int found = 0;
            if (!list || (weights = listWeights(list, &found, 0)) == kWeightsUnknown) {
              break;
            }
            // The second unit of the contraction is used up as well; the increment below accounts
            // for the other one.
            ++w->next;
          }
        }
        ++w->next;
        // A unit that weighs nothing is passed over. Otherwise 0x04561234 gives 0x1234 now and
        // holds 0x0456 for the next call.
        if (!weights) continue;
        *weight = weights & 0xFFFF;
        w->heldWeight = weights >> 16;
        return 0;
      }
    }
    int rc = fastPrimary(w, weight);
    if (rc || *weight) return rc;
  }
}

int SlCollator::generalCompare(int* error, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                               int32_t lengthB) {
  SlCharSource sa(a, lengthA);
  SlCharSource sb(b, lengthB);
  return compare(error, &sa, &sb);
}

// Orders two unit arrays with the results of compare. It tries the differing units first, then
// walks both texts from a restart point through the table of units, and turns to generalCompare as
// soon as either side meets something the table cannot answer.
int SlCollator::compareUnits(int* error, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                             int32_t lengthB) {
  *error = 0;
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  uint32_t k = root_.longestContraction > tailoring_.longestContraction
                   ? root_.longestContraction
                   : tailoring_.longestContraction;
  if (k < 2) k = 0;
  if (strength_ > 4 || k >= 8) return generalCompare(error, a, lengthA, b, lengthB);

  // The shared prefix, read once.
  int32_t shorter = lengthA < lengthB ? lengthA : lengthB;
  int32_t diff = 0;
  while (diff < shorter && a[diff] == b[diff]) ++diff;
  if (diff == lengthA && diff == lengthB) return 0;
  int32_t ua = diff < lengthA ? a[diff] : -1;
  int32_t ub = diff < lengthB ? b[diff] : -1;

  if (strength_ == 1) {
    // Everything before the differing units weighs the same on both sides; when neither
    // differing unit is reached by a contraction or a reordering and both weigh something,
    // their first weights decide.
    if (ua >= 0 && ub >= 0 && ua < kTableUnits && ub < kTableUnits &&
        !contractionCrosses(a, lengthA, b, lengthB, diff, k)) {
      uint32_t wa = knownWeights(a, lengthA, diff);
      uint32_t wb = knownWeights(b, lengthB, diff);
      // Both first weights have to be nonzero and different. With a zero, a later unit would
      // decide; with equal ones, the second weights or the rest of the text.
      if (wa != kWeightsUnknown && wb != kWeightsUnknown && (wa & 0xFFFF) && (wb & 0xFFFF) &&
          (wa & 0xFFFF) != (wb & 0xFFFF)) {
        return (wa & 0xFFFF) < (wb & 0xFFFF) ? -2 : 2;
      }
    }
  } else {
    // As compare(): the differing units alone decide when no contraction may reach them.
    bool contractionNear = false;
    for (uint32_t j = 1; k && j < k && int32_t(j) <= diff; ++j) {
      if (mayContract(a[diff - int32_t(j)])) {
        contractionNear = true;
        break;
      }
    }
    constexpr uint16_t kOneElement = kUnitPlain | kPointSimple;
    // The unit must be read as itself and have exactly one element, since the slot is used as that
    // element; for other units it is an index.
    if (!contractionNear && ua > 0 && ub > 0 && ua < kTableUnits && ub < kTableUnits &&
        (unitFlags(ua) & kOneElement) == kOneElement &&
        (unitFlags(ub) & kOneElement) == kOneElement) {
      uint32_t ea = unitElement_[ua];
      uint32_t eb = unitElement_[ub];
      int32_t pa = (ea & 2) ? 0 : int32_t(ea & 0xFFFF0000u);
      int32_t pb = (eb & 2) ? 0 : int32_t(eb & 0xFFFF0000u);
      if (pa > 0 && pb > 0 && pa != pb) return pa < pb ? -2 : 2;
    }
  }
  int32_t back = diff >= int32_t(k) ? diff - int32_t(k) : 0;
  if ((options_ & kCollateBackwardSecondary) && strength_ >= 2) back = 0;
  while (back > 0) {
    // When `a` is a prefix of `b` and k is 0, `back` equals lengthA and there is no unit to test,
    // so the walk starts at the beginning.
    if (back >= lengthA) {
      back = 0;
      break;
    }
    int32_t u = a[back];
    bool safe = !isPrevowel(a[back - 1]) && !(u >= 0xDC00 && u <= 0xDFFF);
    for (uint32_t j = 1; safe && k && j < k && int32_t(j) <= back; ++j) {
      if (mayContract(a[back - int32_t(j)])) safe = false;
    }
    if (safe && u >= 0xC0 && startsWithMark(u)) safe = false;
    if (safe) break;
    --back;
  }

  // The recorded elements are written before they are read: left uninitialised.
  FastText ta, tb;
  ta.start(a, lengthA, back);
  tb.start(b, lengthB, back);
  for (;;) {
    uint32_t wa = 0, wb = 0;
    int ra = fastWeight(&ta, &wa);
    if (ra == kFallback) return generalCompare(error, a, lengthA, b, lengthB);
    int rb = fastWeight(&tb, &wb);
    if (rb == kFallback) return generalCompare(error, a, lengthA, b, lengthB);
    if (ra == kEnd && rb == kEnd) break;
    if (ra == kEnd) return -1;
    if (rb == kEnd) return 1;
    if (wa != wb) return wa < wb ? -2 : 2;
  }
  const bool backward = options_ & kCollateBackwardSecondary;
  for (int level = 2; level <= strength_; ++level) {
    int32_t replayA = 0, replayB = 0;
    auto next = [&](const FastText& t, int32_t* replay, int32_t* weight) {
      while (*replay < t.count) {
        int32_t i = (level == 2 && backward) ? t.count - 1 - *replay : *replay;
        ++*replay;
        uint32_t e = t.recorded[i];
        uint32_t w = level == 2 ? (e & 0xFF80) : level == 3 ? (e & 0x7C) : (e >> 16);
        if (w) {
          *weight = int32_t(w);
          return true;
        }
      }
      return false;
    };
    for (;;) {
      int32_t wa = 0, wb = 0;
      bool ha = next(ta, &replayA, &wa);
      bool hb = next(tb, &replayB, &wb);
      if (!ha && !hb) break;
      if (!ha) return -1;
      if (!hb) return 1;
      if (wa != wb) return wa < wb ? -2 : 2;
    }
  }
  return 0;
}

// --- Matching --------------------------------------------------------------------------------

int SlCollator::match(SlMatchResult* result, SlCharSource* text, SlCharSource* pattern) {
  // Both texts are turned into arrays of items first, and the pattern is then looked for in the
  // text by comparing items. The result gives source positions, taken from the items.
  int32_t textStart = text->position();
  int level = strength_ >= 4 ? 5 : 1;
  SlCollationElementIterator ip(this, pattern, strength_ >= 4 ? 3 : strength_, true);
  SlCollationElementIterator it(this, text, strength_ >= 4 ? 3 : strength_, true);

  // Elements (or, at strength 4 and 5, code points) with where they came from.
  struct Item {
    uint32_t value;
    int32_t position;
    int32_t index;
    bool start;
  };
  auto collect = [&](SlCollationElementIterator& iter, SlCharSource* src, Item** items,
                     int32_t* n) -> int {
    *items = nullptr;
    *n = 0;
    int32_t cap = 0;
    auto push = [&](const Item& item) -> int {
      if (*n == cap) {
        int32_t grown = cap ? 2 * cap : 32;
        auto* p = static_cast<Item*>(hooks_.allocator->allocate(size_t(grown) * sizeof(Item)));
        if (!p) return 1;
        if (*items) {
          std::memcpy(p, *items, size_t(*n) * sizeof(Item));
          hooks_.allocator->release(*items);
        }
        *items = p;
        cap = grown;
      }
      (*items)[(*n)++] = item;
      return 0;
    };
    if (level == 5) {
      SlNormalizingReader reader(src, this, false);
      CodePointRecord r;
      int rc;
      while ((rc = reader.next(&r)) == 0) {
        if (push({uint32_t(r.codePoint) | 0x40000000u, r.position, r.index, r.index == 0}))
          return 1;
      }
      return rc == kEnd ? 0 : rc;
    }
    int rc = iter.recordAll();
    if (rc) return rc;
    for (int32_t i = 0; i < iter.count(); ++i) {
      const auto& r = iter.at(i);
      if (push({r.element, r.position, r.index, r.start})) return 1;
    }
    return 0;
  };

  Item* pat = nullptr;
  Item* txt = nullptr;
  int32_t np = 0, nt = 0;
  int rc = collect(ip, pattern, &pat, &np);
  if (rc == 0) rc = collect(it, text, &txt, &nt);
  if (rc == 0) {
    rc = 3;
    // A pattern without items, because it is empty or consists of ignorable characters, matches at
    // the start with no length.
    if (np == 0) {
      *result = {textStart, 0, textStart, 0};
      rc = 0;
    }
    int32_t textEnd = text->length();
    // `target` is one past the last text item of the window, and the items are compared from the
    // last to the first.
    for (int32_t target = np; rc == 3 && target <= nt;) {
      int32_t first = target - np;
      int32_t i = np - 1;
      while (i >= 0 && pat[i].value == txt[first + i].value) --i;
      if (i < 0) {
        // The match ends where the next item begins, so characters without items after it are
        // included. After the last item it ends with the text.
        int32_t endPos = first + np < nt ? txt[first + np].position : textEnd;
        int32_t endIdx = first + np < nt ? txt[first + np].index : 0;
        // Both ends must fall on the first element of a character, so that a match does not begin
        // at an accent or cut a decomposition.
        bool startOk = txt[first].start && txt[first].index == 0;
        bool endOk = first + np >= nt || (txt[first + np].start && endIdx == 0);
        if (!(options_ & kCollateMatchCharacterStarts) || (startOk && endOk)) {
          *result = {txt[first].position, txt[first].index, endPos, endIdx};
          rc = 0;
          break;
        }
        ++target;
        continue;
      }
      uint32_t e = txt[first + i].value;
      int32_t j = i - 1;
      while (j >= 0 && pat[j].value != e) --j;
      // The window moves until the mismatched text item meets its nearest equal further left in
      // the pattern. With pattern 1 2 3 over 5 1 3, the mismatch is 1 at i = 1, found at j = 0,
      // and the move is 1. An item that does not occur there gives j = -1 and a move past it. As j
      // is below i, the window advances each time.
      target += i - j;
    }
  }
  if (pat) hooks_.allocator->release(pat);
  if (txt) hooks_.allocator->release(txt);
  return rc;
}

// --- The handle and the factory --------------------------------------------------------------

namespace {

// Every handle carries the allocator that made it in front of the object, so that it is freed
// through the same one. The header takes the room of one pointer, rounded up to the handle's
// alignment (4 bytes on the device).
constexpr size_t kHandleHeader = (sizeof(void*) + alignof(SlCollatorHandle) - 1) /
                                 alignof(SlCollatorHandle) * alignof(SlCollatorHandle);

const SlCollatorAllocator** handleHeader(void* handle) {
  return reinterpret_cast<const SlCollatorAllocator**>(static_cast<char*>(handle) - kHandleHeader);
}

int32_t unitLength(const uint16_t* s, int32_t length) {
  // A negative length asks for the count up to the terminating zero, or gives 0 for a null
  // pointer. Other lengths are taken as they are.
  if (length >= 0 || !s) return length < 0 ? 0 : length;
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

int SlCollatorHandle::compare(int* result, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                              int32_t lengthB) {
  int error = 0;
  *result = collator.compareUnits(&error, a, unitLength(a, lengthA), b, unitLength(b, lengthB));
  return error;
}

int SlCollatorHandle::match(int32_t* startPosition, int32_t* startIndex, int32_t* endPosition,
                            int32_t* endIndex, const uint16_t* text, int32_t textLength,
                            const uint16_t* pattern, int32_t patternLength) {
  SlCharSource st(text, unitLength(text, textLength));
  SlCharSource sp(pattern, unitLength(pattern, patternLength));
  SlMatchResult r{0, 0, 0, 0};
  int rc = collator.match(&r, &st, &sp);
  // The caller's variables are written on success alone; after an error or no match they keep
  // their values.
  if (rc == 0) {
    *startPosition = r.startPosition;
    *startIndex = r.startIndex;
    *endPosition = r.endPosition;
    *endIndex = r.endIndex;
  }
  return rc;
}

void SlCollatorHandle::operator delete(void* block) {
  if (!block) return;
  // The object is already destroyed, but its allocator pointer lies before it and can still be
  // read. The header is where the block begins, so releasing it frees header and handle together.
  const SlCollatorAllocator** header = handleHeader(block);
  (*header)->release(header);
}

SlCollatorHandle* slCreateCollatorWithHooks(int* error, int strength, int language,
                                            uint32_t options, uint32_t mask,
                                            const SlCollatorHooks* hooks) {
  if (strength < 1 || strength > 5) {
    *error = 2;
    return nullptr;
  }
  SlCollationConfig config{};
  if (int rc = collationBlobForLanguage(language, &config)) {
    *error = rc;
    return nullptr;
  }
  // Bits in the mask come from `options`, the others from the language's preset; a mask of 0
  // leaves the preset as it is. French with mask and options both kCollateUpperFirst gets upper
  // case first and keeps its backward secondaries.
  uint32_t applied =
      mask ? ((options & mask) | (config.optionPreset & ~mask)) : config.optionPreset;
  const SlCollatorHooks* h = hooks ? hooks : slDefaultCollatorHooks();
  const SlCollatorAllocator* allocator = h->allocator ? h->allocator : &kHeapAllocator;
  void* block = allocator->allocate(kHandleHeader + sizeof(SlCollatorHandle));
  if (!block) {
    *error = 1;
    return nullptr;
  }
  void* place = static_cast<char*>(block) + kHandleHeader;
  *handleHeader(place) = allocator;
  auto* handle = new (place) SlCollatorHandle(config, applied, strength, h);
  *error = 0;
  return handle;
}

SlCollatorHandle* slCreateCollator(int* error, int strength, int language, uint32_t options,
                                   uint32_t mask) {
  return slCreateCollatorWithHooks(error, strength, language, options, mask, nullptr);
}
