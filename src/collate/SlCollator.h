// The collator: compares UTF-16 strings and finds patterns in texts by the multi-level order of a
// language, from the built-in root table and one tailoring ('coll' blobs, see CollationBlobs.h).
//
// A collator is immutable after construction except for its element cache, which it fills while
// it compares: one collator serves one thread at a time; distinct collators are independent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/collate/SlCharSource.h"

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
    kCollateVariableMask = 0x3,   // 0 shifted, 1 blanked, 2 not ignorable, 3 shifted, quaternary 1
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
    SlCollator(const uint8_t* rootBlob, const uint8_t* tailoringBlob, uint32_t options,
               int strength, const SlCollatorHooks* hooks);

    // Result 0 equal, -1 `a` ends first while equal so far, 1 `b` ends first, -2 `a` sorts
    // before `b` by a weight, 2 after. An error (reported through `error`) gives 0.
    int compare(int* error, SlCharSource* a, SlCharSource* b);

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

    SlCollationTable root_;
    SlCollationTable tailoring_;
    uint32_t options_;
    int strength_;
    SlCollatorHooks hooks_;
    CacheSlot cache_[256];
    uint8_t scratchElement_[4];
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
