// Unicode character properties of the text library (Unicode 5.2.0).
//
// The library carries its own character database in read-only generated tables
// (SlUnicodeTables.h); these functions are the only readers. The collator, the break iterator,
// the shapers and the layout ask them for categories, case mappings, combining classes,
// decomposition and composition, folding, bidirectional classes, mirroring and scripts.
//
// Every function is pure and reentrant: no state, no locks. Only slNormalize and slStringPrep
// allocate (a growing buffer through the library allocator, released before they return).
#pragma once

#include <cstdint>

#include "src/base/sl_error.h"

// One-bit general categories.
enum : uint32_t {
  kSlCatLu = 1u << 0,
  kSlCatLl = 1u << 1,
  kSlCatLt = 1u << 2,
  kSlCatLm = 1u << 3,
  kSlCatLo = 1u << 4,
  kSlCatMn = 1u << 5,
  kSlCatMc = 1u << 6,
  kSlCatMe = 1u << 7,
  kSlCatNd = 1u << 8,
  kSlCatNl = 1u << 9,
  kSlCatNo = 1u << 10,
  kSlCatZs = 1u << 11,
  kSlCatZl = 1u << 12,
  kSlCatZp = 1u << 13,
  kSlCatCc = 1u << 14,
  kSlCatCf = 1u << 15,
  kSlCatCs = 1u << 16,
  kSlCatCo = 1u << 17,
  kSlCatCn = 1u << 18,
  kSlCatPc = 1u << 19,
  kSlCatPd = 1u << 20,
  kSlCatPs = 1u << 21,
  kSlCatPe = 1u << 22,
  kSlCatPi = 1u << 23,
  kSlCatPf = 1u << 24,
  kSlCatPo = 1u << 25,
  kSlCatSm = 1u << 26,
  kSlCatSc = 1u << 27,
  kSlCatSk = 1u << 28,
  kSlCatSo = 1u << 29,
};

// One-bit bidirectional classes, in Unicode's order.
enum : uint32_t {
  kSlBidiL = 0x1,
  kSlBidiLRE = 0x2,
  kSlBidiLRO = 0x4,
  kSlBidiR = 0x8,
  kSlBidiAL = 0x10,
  kSlBidiRLE = 0x20,
  kSlBidiRLO = 0x40,
  kSlBidiPDF = 0x80,
  kSlBidiEN = 0x100,
  kSlBidiES = 0x200,
  kSlBidiET = 0x400,
  kSlBidiAN = 0x800,
  kSlBidiCS = 0x1000,
  kSlBidiNSM = 0x2000,
  kSlBidiBN = 0x4000,
  kSlBidiB = 0x8000,
  kSlBidiS = 0x10000,
  kSlBidiWS = 0x20000,
  kSlBidiON = 0x40000,
};

// Script numbers (the others follow from 35 up to 92; see kSlScriptCodes).
enum : int32_t {
  kSlScriptLatin = 0,
  kSlScriptGreek = 1,
  kSlScriptCyrillic = 2,
  kSlScriptArmenian = 3,
  kSlScriptHebrew = 4,
  kSlScriptArabic = 5,
  kSlScriptSyriac = 6,
  kSlScriptThaana = 7,
  kSlScriptDevanagari = 8,
  kSlScriptBengali = 9,
  kSlScriptGurmukhi = 10,
  kSlScriptGujarati = 11,
  kSlScriptOriya = 12,
  kSlScriptTamil = 13,
  kSlScriptTelugu = 14,
  kSlScriptKannada = 15,
  kSlScriptMalayalam = 16,
  kSlScriptSinhala = 17,
  kSlScriptThai = 18,
  kSlScriptLao = 19,
  kSlScriptTibetan = 20,
  kSlScriptMyanmar = 21,
  kSlScriptGeorgian = 22,
  kSlScriptHangul = 23,
  kSlScriptEthiopic = 24,
  kSlScriptKhmer = 25,
  kSlScriptMongolian = 26,
  kSlScriptHiragana = 27,
  kSlScriptKatakana = 28,
  kSlScriptBopomofo = 29,
  kSlScriptHan = 30,
  kSlScriptNone = 31,
  kSlScriptCommon = 32,
  kSlScriptInherited = 33,
  kSlScriptCherokee = 34,
};

// Normalisation forms.
enum : int32_t { kSlNfd = 0, kSlNfc = 1, kSlNfkd = 2, kSlNfkc = 3 };

// slFoldChar flags.
enum : int32_t {
  kSlFoldDropMarks = 0x01,
  kSlFoldLatinLetters = 0x02,
  kSlFoldLowerCase = 0x04,
  kSlFoldCanonical = 0x08,
  kSlFoldFullwidth = 0x10,
  kSlFoldCompatibility = 0x20,
};
constexpr int32_t kSlFoldMax = 18;

// Category, simple case mappings and combining class. Code points without data (and from
// U+10FFFE up) give Cn, themselves as mappings and class 0.
void slGetCharProperties(int32_t codePoint, uint32_t* category, int32_t* lower, int32_t* upper,
                         int32_t* title, int32_t* combiningClass);
uint32_t slCharCategory(int32_t codePoint);
int32_t slIsSpace(int32_t codePoint);
int32_t slIsVisible(int32_t codePoint);
int32_t slToUpper(int32_t codePoint);
int32_t slToLower(int32_t codePoint);
int32_t slToTitle(int32_t codePoint);
int32_t slCombiningClass(int32_t codePoint);

// One level of decomposition into `output` (at most `capacity` code points; *count is the full
// length). Returns 0 when there is none (the output holds the code point), 1 for a canonical
// decomposition (and Hangul syllables), 2 for a compatibility one when allowed.
int32_t slDecomposeChar(int32_t codePoint, int32_t* output, int32_t capacity, int32_t* count,
                        bool allowCompatibility);

// Full decomposition and folding of one code point (kSlFold* flags) into at most kSlFoldMax
// code points; returns 1 when the result differs from the input.
int32_t slFoldChar(int32_t codePoint, int32_t flags, int32_t* output, int32_t capacity,
                   int32_t* count);
// The collator's decomposition hook: canonical decomposition into at most 8 code points.
int32_t slCollationDecompose(int32_t codePoint, int32_t* output, int32_t* count);

// Canonical composition of the first two code points of `pair` (three for Hangul L V T).
// Returns 1 with the composite and the number consumed, else 0.
int32_t slComposePair(const int32_t* pair, int32_t length, int32_t* composite, int32_t* consumed);
// Composes the starter at codePoints[0] with what follows it by canonical composition: marks
// that are not blocked, and following starters that compose with it directly. *consumed is
// the number of input code points used, *produced the full output length (at most `capacity`
// written). A leading mark is copied with the marks that follow it.
void slComposeSequence(const int32_t* codePoints, int32_t count, int32_t* consumed, int32_t* output,
                       int32_t capacity, int32_t* produced);
// The normalisation forms kSlNfd, kSlNfc, kSlNfkd, kSlNfkc. At most `capacity` written;
// *produced is the full length. 1 when the working buffer cannot grow, 2 for a bad form.
SlResult slNormalize(int32_t form, const int32_t* codePoints, int32_t count, int32_t* output,
                     int32_t capacity, int32_t* produced);

// 3 upper, 1 lower, 2 title, 0 none.
int32_t slCaseKind(int32_t codePoint);
// 1 Greek punctuation that keeps a word together, 2 other Greek punctuation, 3 Greek letters.
int32_t slGreekCaseClass(int32_t codePoint);
uint32_t slBidiClass(int32_t codePoint);

// String preparation: drops the code points that map to nothing, case-folds, normalises to
// NFKC and checks the result: 32 prohibited, 33 unassigned (option bit 0), 34 mixed
// directions, 35 a right-to-left string that does not start and end right-to-left; 1 out of
// memory. At most `capacity` written; *produced is the full length.
SlResult slStringPrep(const int32_t* codePoints, int32_t count, int32_t* output, int32_t capacity,
                      int32_t* produced, int32_t options);

int32_t slMirroredChar(int32_t codePoint);
int32_t slMirroredCharOrQuote(int32_t codePoint);
int32_t slSpacingForm(int32_t codePoint);
int32_t slCombiningFormOfSpacing(int32_t codePoint);

int32_t slCharScript(int32_t codePoint);
uint32_t slScriptBit(int32_t codePoint);
int32_t slIsArabicDevanagariGurmukhi(int32_t codePoint);
// 0 outside Arabic, Devanagari, Bengali and Gurmukhi; otherwise 1, plus 2 for a combining mark
// and 4 for a character that joins to the following one, inside the shaping ranges.
int32_t slScriptShapingFlags(int32_t codePoint, uint32_t scriptBit);
