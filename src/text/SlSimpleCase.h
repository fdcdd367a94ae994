// Simple case mappings of the first 0x500 code points (Latin, Greek, Cyrillic) in one flat table,
// for the text layer's hot loops: the property services search their tables, which costs more
// than these loops themselves. Built from slToLower, slToUpper and slToTitle on first use
// (thread-safe static initialisation); read-only afterwards.
#pragma once

#include <cstdint>

#include "src/unicode/SlUnicode.h"

struct SlSimpleCase {
  uint16_t lower;
  uint16_t upper;
  uint16_t title;
};
constexpr int32_t kSlSimpleCaseLimit = 0x500;

const SlSimpleCase* slSimpleCaseTable();

// Whether `c` and `d` (both below U+D800) have the same simple lower case. ASCII pairs are
// settled without the table; `*table` is fetched on first need.
inline bool slSameLowerBmp(int32_t c, int32_t d, const SlSimpleCase** table) {
  if ((c | d) < 0x80) {
    if (static_cast<uint32_t>(c - 'A') < 26u) c += 32;
    if (static_cast<uint32_t>(d - 'A') < 26u) d += 32;
    return c == d;
  }
  if (*table == nullptr) *table = slSimpleCaseTable();
  c = c < kSlSimpleCaseLimit ? (*table)[c].lower : slToLower(c);
  d = d < kSlSimpleCaseLimit ? (*table)[d].lower : slToLower(d);
  return c == d;
}

inline int32_t slFastLower(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].lower : slToLower(c);
}
inline int32_t slFastUpper(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].upper : slToUpper(c);
}
inline int32_t slFastTitle(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].title : slToTitle(c);
}
