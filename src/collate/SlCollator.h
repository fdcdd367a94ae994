// The collator: compares UTF-16 strings and finds patterns in texts by the multi-level order of a
// language, from the built-in root table and one tailoring ('coll' blobs, see CollationBlobs.h).
//
// A collator is immutable after construction except for its element cache and its table of units,
// which it fills while it compares: one collator serves one thread at a time; distinct collators
// are independent.
//
// Comparisons of unit arrays take a fast path while every unit they reach below U+0800 needs no
// decomposition, is no mark, starts no contraction and has one element (looked up once per
// collator); any other unit sends the comparison through the general path from the start, which
// decides the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/unicode/SlCharSource.h"

// The parsed header of one blob. A blob that fails the checks gives the all-zero table, which
// takes part in no lookup.
struct SlCollationTable {
  const uint8_t* blob;
  uint32_t language;
  uint32_t entryOffset;
  uint32_t entryCount;
  uint32_t directOffset;  // 0 when the direct range is empty
  uint32_t directFirst;
  uint32_t directEnd;
  uint32_t expansionOffset;
  uint32_t contractionOffset;
  uint32_t longestContraction;
};

// Checks the tag, the version pair and the 0x0600 word; 0, or 4 for a null or refused blob
// (the table is then all zeros).
int parseCollationBlob(SlCollationTable* table, const uint8_t* blob);

struct SlCollationConfig {
  const uint8_t* root;
  const uint8_t* tailoring;  // null: the root alone
  uint32_t optionPreset;
};

// 0, or 3 when the language number has no table.
int collationBlobForLanguage(int language, SlCollationConfig* config);

// Option bits.
enum : uint32_t {
  kCollateVariableMask = 0x3,  // 0 shifted, 1 blanked, 2 not ignorable, 3 shifted, quaternary 1
  kCollateBackwardSecondary = 0x4,
  kCollateUpperFirst = 0x8,
  kCollateSpaceNotVariable = 0x10,
  kCollateMatchCharacterStarts = 0x20,
};

// The collator's hooks into the library: memory for the recorded-element lists, canonical
// decomposition of one code point (into at most `capacity` code points; returns the count) and
// the combining class. A null hook falls back to the default (library allocator; no
// decomposition; class 0).
struct SlCollatorAllocator {
  void* (*allocate)(size_t size);
  void (*release)(void* block);
};
using SlDecomposeHook = int (*)(int32_t codePoint, int32_t* out, int capacity);
using SlCombiningClassHook = int (*)(int32_t codePoint);

struct SlCollatorHooks {
  const SlCollatorAllocator* allocator;
  SlDecomposeHook decompose;
  SlCombiningClassHook combiningClass;
  const uint8_t* rootBlob;  // used when the root table is unset
};

// The hooks the library installs: its allocator, its decomposition and its combining classes.
const SlCollatorHooks* slDefaultCollatorHooks();

struct SlMatchResult {
  int32_t startPosition;
  int32_t startIndex;
  int32_t endPosition;
  int32_t endIndex;
};

class SlCollator {
 public:
  SlCollator(const uint8_t* rootBlob, const uint8_t* tailoringBlob, uint32_t options, int strength,
             const SlCollatorHooks* hooks);

  // Result 0 equal, -1 `a` ends first while equal so far, 1 `b` ends first, -2 `a` sorts
  // before `b` by a weight, 2 after. An error (reported through `error`) gives 0.
  int compare(int* error, SlCharSource* a, SlCharSource* b);

  // compare() for two arrays of units, through the fast path where it applies.
  int compareUnits(int* error, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                   int32_t lengthB);

  // 0 found, 3 not found, or an error.
  int match(SlMatchResult* result, SlCharSource* text, SlCharSource* pattern);

  uint32_t options() const { return options_; }
  int strength() const { return strength_; }

  struct CacheSlot {
    int32_t codePoint;
    const uint8_t* elements;
  };

 private:
  friend class SlCollationElementIterator;
  friend class SlNormalizingReader;

  // The element list of one code point: a pointer to big-endian elements (in a blob, in the
  // collator's scratch or in `synth`), or null when the code point has implicit weights.
  const uint8_t* lookup(int32_t codePoint, bool* cacheable, uint8_t* synth) const;
  const uint8_t* cachedElements(int32_t codePoint, uint8_t* synth);
  const SlCollationTable* tableOf(const uint8_t* element) const;
  bool startsContraction(int32_t unit);

  // What the comparison needs to know of a unit, and of the code point of the same value; the
  // table below holds it for values under kTableUnits from their first use.
  enum : uint16_t {
    kUnitKnown = 1,
    kUnitMayContract = 2,  // it, or a code point of its decomposition, starts a contraction
    kUnitMarkFirst = 4,    // its decomposition begins with a mark: no restart before it
    // What the reader gives for the unit.
    kUnitPlain = 8,        // the unit's own code point, of class 0
    kUnitMark = 16,        // the unit's own code point, a mark
    kUnitDecomposed = 32,  // its decomposition: a starter and marks in canonical order
                           // (in the pool: unitElement_ is start << 4 | count; the code
                           // point of a decomposed unit's value is never read)
    // The code point's element list.
    kPointSimple = 64,          // one element (unitElement_)
    kPointPooled = 128,         // several, expansions followed (unitElement_: start << 4 | count)
    kPointContracts = 256,      // a contraction in a blob (unitElement_: table << 20 | record)
    kUnitDefaultWeights = 512,  // a plain unit that starts a contraction: its weights
                                // (strength 1) are those of the contraction's default
    kUnitContinues = 1024,      // continues the contraction of a unit with default weights
  };
  static constexpr int kTableUnits = 0x800;
  static constexpr int kPoolWords = 1024;
  uint16_t unitFlags(int32_t unit) {
    if (uint32_t(unit) < uint32_t(kTableUnits) && unitFlags_[unit]) return unitFlags_[unit];
    return fillUnitFlags(unit);
  }
  uint16_t fillUnitFlags(int32_t unit);
  uint16_t computeUnitFlags(int32_t unit, bool all);
  bool pooled(const uint32_t* words, int count, uint32_t* slot);
  bool mayContract(int32_t unit) { return unitFlags(unit) & kUnitMayContract; }
  bool startsWithMark(int32_t unit) { return unitFlags(unit) & kUnitMarkFirst; }
  // The fast path's walk over one text (SlCollator.cpp).
  struct FastText;
  int fastPoint(FastText* text, int32_t* codePoint);
  int fastElement(FastText* text, uint32_t* element);
  int fastPrimary(FastText* text, uint32_t* weight);
  int fastWeight(FastText* text, uint32_t* weight);  // the next nonzero weight of level 1
  // Two 16-bit weights, the first in the low half; 0 for none.
  static constexpr uint32_t kWeightsUnfilled = 0xFFFFFFFF;
  static constexpr uint32_t kWeightsUnknown = 0xFFFFFFFE;  // not precomputed: walk the elements
  uint32_t unitWeights(int32_t unit);
  uint32_t listWeights(const uint8_t* list, int* found, uint32_t weights);
  // The list of the contraction that `unit` makes with `start` (a unit with default weights),
  // or null.
  const uint8_t* continuesContraction(int32_t start, int32_t unit);
  bool aloneAt(const uint16_t* units, int32_t length, int32_t at, uint16_t flags);
  bool contractionCrosses(const uint16_t* a, int32_t lengthA, const uint16_t* b, int32_t lengthB,
                          int32_t diff, uint32_t k);
  // The weights of the unit at `at` (below kTableUnits) where they do not depend on the units
  // around it (strength 1), else kWeightsUnknown.
  uint32_t knownWeights(const uint16_t* units, int32_t length, int32_t at);
  int generalCompare(int* error, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                     int32_t lengthB);

  SlCollationTable root_;
  SlCollationTable tailoring_;
  uint32_t options_;
  int strength_;
  SlCollatorHooks hooks_;
  CacheSlot cache_[256];
  uint8_t scratchElement_[4];
  uint16_t unitFlags_[kTableUnits];
  uint32_t unitElement_[kTableUnits];
  uint32_t unitWeights_[kTableUnits];  // at strength 1 only
  uint32_t pool_[kPoolWords];          // elements of pooled code points, decompositions of units
  int32_t poolUsed_;
};

// The object that slCreateCollator returns.
class SlCollatorHandle {
 public:
  SlCollatorHandle(const SlCollationConfig& config, uint32_t options, int strength,
                   const SlCollatorHooks* hooks)
      : collator(config.root, config.tailoring, options, strength, hooks) {}
  virtual ~SlCollatorHandle() = default;

  // A negative length means the string ends at its first zero unit.
  virtual int compare(int* result, const uint16_t* a, int32_t lengthA, const uint16_t* b,
                      int32_t lengthB);
  virtual int match(int32_t* startPosition, int32_t* startIndex, int32_t* endPosition,
                    int32_t* endIndex, const uint16_t* text, int32_t textLength,
                    const uint16_t* pattern, int32_t patternLength);

  // The handle is freed through the allocator that made it.
  static void operator delete(void* block);

  SlCollator collator;
};

// Strength 1..5 (else error 2); language number (error 3 without a table); options applied as
// (options & mask) | (preset & ~mask) when the mask is nonzero. Error 1 when memory runs out.
// The caller owns the handle and deletes it.
SlCollatorHandle* slCreateCollator(int* error, int strength, int language, uint32_t options,
                                   uint32_t mask);
// The same with explicit hooks (tests, or a library with its own Unicode services).
SlCollatorHandle* slCreateCollatorWithHooks(int* error, int strength, int language,
                                            uint32_t options, uint32_t mask,
                                            const SlCollatorHooks* hooks);
