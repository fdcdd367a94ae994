// The script stages of the shaping chain, and the tables they share with their tests.
//
// Each factory returns a new stage (delete through SlShaperStage), or null when memory fails.
// A stage keeps only its pending alternative cluster; it is used by one chain at a time.
#pragma once

#include <cstdint>

#include "src/text/SlShaper.h"

// Kana and CJK: ideographs alone, Latin, Greek, Cyrillic, Armenian and Hebrew-block letters by
// the Latin rules (with a precomposed or decomposed alternative), kana with their voicing marks
// composed.
SlShaperStage* slCreateKanaStage();
// Arabic joining forms, lam-alef ligatures and marks on their letters.
SlShaperStage* slCreateArabicStage();
// Hebrew letters with their points.
SlShaperStage* slCreateHebrewStage();
// Thai consonants with their vowels and tone marks, for fonts without OpenType Thai rules.
SlShaperStage* slCreateThaiStage();
// Every character with the Latin combining marks after it.
SlShaperStage* slCreateDefaultStage();

// Placement code of the Latin combining mark U+0300 + index (index 0..111).
constexpr int32_t kSlLatinMarkCount = 112;
extern const uint16_t kSlLatinMarkPlacement[kSlLatinMarkCount];

// Joining forms {initial, medial, final} of the Arabic letters (SlArabicFormsTable.cpp,
// generated): U+0621..U+064A at 3 x (letter - 0x621), the lam-alef ligatures U+FEF5, U+FEF7,
// U+FEF9, U+FEFB at 126, 129, 132, 135, and U+0671..U+06D3 at 3 x (letter - 0x643).
constexpr int32_t kSlArabicFormCount = 3 * (0x6D3 - 0x643 + 1);
extern const uint16_t kSlArabicForms[kSlArabicFormCount];

// The Thai class of a code point (0 for everything outside the consonants and marks).
int32_t slThaiClass(int32_t codePoint);
