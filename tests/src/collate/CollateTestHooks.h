// Collator hooks for the tests: canonical decomposition and combining classes from ICU, memory
// from the heap with a count of live blocks.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "src/collate/CollationBlobs.h"
#include "src/collate/SlCollator.h"

namespace collatetest {

// The static local of an inline function is one object for the whole program, so test files that
// include this header share the count.
inline std::atomic<int>& liveBlocks() {
  static std::atomic<int> n{0};
  return n;
}
inline void* countedAllocate(size_t size) {
  ++liveBlocks();
  return std::malloc(size);
}
// Releasing null leaves the count alone, since no live block goes away.
inline void countedRelease(void* block) {
  if (block) --liveBlocks();
  std::free(block);
}
// Returns the full number of code points even when it exceeds capacity, while writing no more than
// capacity of them. U+01D6 gives u, U+0308 and U+0304, so with room for two it writes two and
// returns 3. A character without a decomposition yields itself, which needs room for one.
inline int icuDecompose(int32_t cp, int32_t* out, int capacity) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString d;
  if (U_FAILURE(status) || !nfd->getDecomposition(cp, d)) {
    out[0] = cp;
    return 1;
  }
  icu::UnicodeString full = nfd->normalize(d, status);
  int n = 0;
  // Steps by code point, so a surrogate pair counts as one entry.
  for (int32_t i = 0; i < full.length(); i = full.moveIndex32(i, 1)) {
    if (n < capacity) out[n] = full.char32At(i);
    ++n;
  }
  return n;
}
inline int icuClass(int32_t cp) { return u_getCombiningClass(cp); }

// The tables are static because the returned pointer, and the allocator pointer inside it, must
// stay valid after the call.
inline const SlCollatorHooks* icuHooks() {
  static const SlCollatorAllocator alloc = {countedAllocate, countedRelease};
  static const SlCollatorHooks hooks = {&alloc, icuDecompose, icuClass, kCollationBlob_root};
  return &hooks;
}

// Copies the units out, because the buffer belongs to the local ICU string and ends with it.
inline std::u16string utf16(const std::string& utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), size_t(s.length()));
}

// The library's own hooks with the counting allocator.
inline const SlCollatorHooks* libraryHooks() {
  static const SlCollatorAllocator alloc = {countedAllocate, countedRelease};
  static const SlCollatorHooks hooks = {&alloc, slDefaultCollatorHooks()->decompose,
                                        slDefaultCollatorHooks()->combiningClass,
                                        kCollationBlob_root};
  return &hooks;
}

// A collator (the library's Unicode services unless other hooks are given); deleted at scope
// end.
struct Collator {
  Collator(int strength, int language, uint32_t options = 0, uint32_t mask = 0,
           const SlCollatorHooks* hooks = libraryHooks()) {
    handle = slCreateCollatorWithHooks(&error, strength, language, options, mask, hooks);
  }
  ~Collator() { delete handle; }
  int compare(const std::u16string& a, const std::u16string& b) {
    // 99 is no ordinary comparison result, so it shows up if the call reports an error without
    // storing one.
    int result = 99;
    lastError =
        handle->compare(&result, reinterpret_cast<const uint16_t*>(a.data()), int32_t(a.size()),
                        reinterpret_cast<const uint16_t*>(b.data()), int32_t(b.size()));
    return result;
  }
  int compare8(const std::string& a, const std::string& b) { return compare(utf16(a), utf16(b)); }
  SlCollatorHandle* handle = nullptr;
  int error = -1;
  int lastError = 0;
};

// Reduces a result to -1, 0 or 1, so that collators can be compared by direction alone.
inline int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace collatetest
