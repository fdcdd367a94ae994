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

inline int32_t slFastLower(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].lower : slToLower(c);
}
inline int32_t slFastUpper(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].upper : slToUpper(c);
}
inline int32_t slFastTitle(int32_t c) {
  return c >= 0 && c < kSlSimpleCaseLimit ? slSimpleCaseTable()[c].title : slToTitle(c);
}
