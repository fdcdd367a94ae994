/*
 * Answers questions about single code points (category, case, combining class, script, mirror) and
 * builds folding, normalization and string preparation on top of them. Case, category and
 * combining class come from lookup, which decodes one packed 16-bit value; decompositions are
 * spelled out from a shared pool of UTF-16 units. slFoldChar decomposes and folds one code point,
 * normalizeInto runs it over a whole text, reorders the marks and recomposes, and slStringPrep
 * adds mapping before that and refusals after it. The tables are read by binary or linear search
 * and never written, so no state is kept between calls.
 */
#include "src/unicode/SlUnicode.h"

#include <cstring>

#include "src/base/SlArray.h"
#include "src/unicode/SlUnicodeTables.h"

namespace {

// Hangul syllables are computed, not looked up: syllable = 0xAC00 + (L * 21 + V) * 28 + T, and 19
// * 21 * 28 = 11172 of them end exactly at U+D7A3.
constexpr int32_t kHangulFirst = 0xAC00;
constexpr int32_t kHangulLast = 0xD7A3;
// kJamoT is one below the first trailing consonant, so that index 0 can mean "no trailing
// consonant"; this is also why there are 28 values and not 27.
constexpr int32_t kJamoL = 0x1100, kJamoV = 0x1161, kJamoT = 0x11A7;
constexpr int32_t kJamoLCount = 19, kJamoVCount = 21, kJamoTCount = 28;
constexpr int32_t kJamoNCount = kJamoVCount * kJamoTCount;  // 588

bool inRange(int32_t c, int32_t first, int32_t last) { return c >= first && c <= last; }

// ---------------------------------------------------------------------------------------------
// Property table.

struct Properties {
  // A single bit (1u << number), so that callers can test several categories with one mask, as
  // slIsVisible does.
  uint32_t category;
  // Mappings are full code points, not deltas; a code point without a mapping holds itself here.
  int32_t lower, upper, title, combiningClass;
};

// Sign extension of the low 14 bits: flipping the sign bit and subtracting it again maps 0x3FFF to
// 0x1FFF - 0x2000 = -1, and 0x0001 to 1. The range is -8192..8191; signed6 does the same for
// -32..31.
int32_t signed14(uint32_t v) { return static_cast<int32_t>((v & 0x3FFF) ^ 0x2000) - 0x2000; }
int32_t signed6(uint32_t v) { return static_cast<int32_t>((v & 0x3F) ^ 0x20) - 0x20; }

// Carries the case mappings whose distance the record could not give; lookup comes here when the
// stored delta is 0. An unlisted code point maps to itself.
int32_t exceptionMapping(const SlCodePointPair* list, int32_t n, int32_t c) {
  for (int32_t i = 0; i < n; ++i) {
    if (list[i].from == c) return list[i].to;
  }
  return c;
}

// Records hold just an exclusive end, each one starting where the previous one stops, so the
// search finds the first record whose end lies above c. The table must stay sorted and c must not
// be negative.
uint16_t propertyValue(int32_t c) {
  int32_t low = 0, high = kSlPropertyRecordCount - 1;
  // The value is built in the layout lookup decodes: 18 in bits 9 and up gives top nibble 2,
  // category number 18 and combining class 0.
  if (c >= kSlPropertyTable[high].end) return 18 << 9;  // Cn
  while (low < high) {
    const int32_t mid = (low + high) / 2;
    if (kSlPropertyTable[mid].end <= c)
      low = mid + 1;
    else
      high = mid;
  }
  return kSlPropertyTable[low].value;
}

// The top four bits of the value select its layout. Fields a layout does not carry keep the
// defaults set here: the code point itself for the mappings and 0 for the combining class.
Properties lookup(int32_t c) {
  Properties p{kSlCatCn, c, c, c, 0};
  if (c < 0 || c >= 0x10FFFE) return p;
  const uint32_t v = propertyValue(c);
  switch (v >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3: {
      const uint32_t d = (v >> 9) & 0x1F;
      // Numbers 30 and 31 are not categories but mark runs in which upper and lower case
      // alternate. The low bit tells the parity of the capitals: with 30 an even c is uppercase
      // and maps to c + 1, an odd c is lowercase and maps to c - 1; with 31 the roles swap.
      if (d >= 30) {
        if (static_cast<uint32_t>(c & 1) == (d & 1)) {
          p.category = kSlCatLu;
          p.lower = c + 1;
        } else {
          p.category = kSlCatLl;
          p.upper = p.title = c - 1;
        }
      } else {
        p.category = 1u << d;
        p.combiningClass = static_cast<int32_t>(v & 0xFF);
      }
      break;
    }
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: {
      p.category = kSlCatLl;
      // A delta of 0 would mean "maps to itself", so it is used as the sign to ask the exception
      // list, which also returns c itself when nothing is listed.
      const int32_t delta = signed14(v);
      p.upper = p.title =
          delta != 0 ? c + delta : exceptionMapping(kSlLowerExceptions, kSlLowerExceptionCount, c);
      break;
    }
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB: {
      p.category = kSlCatLu;
      const int32_t delta = signed14(v);
      p.lower =
          delta != 0 ? c + delta : exceptionMapping(kSlUpperExceptions, kSlUpperExceptionCount, c);
      break;
    }
    // The last three layouts pack two signed 6-bit deltas, bits 6..11 and bits 0..5, for letters
    // with distinct upper, lower and title forms; a target can lie at most 32 below or 31 above c.
    case 0xD:
      p.category = kSlCatLl;
      p.title = c + signed6(v >> 6);
      p.upper = c + signed6(v);
      break;
    case 0xE:
      p.category = kSlCatLu;
      p.title = c + signed6(v >> 6);
      p.lower = c + signed6(v);
      break;
    // For a titlecase letter the high delta leads to the lowercase form and the low one to the
    // uppercase form; title stays c.
    default:  // 0xC, 0xF
      p.category = kSlCatLt;
      p.lower = c + signed6(v >> 6);
      p.upper = c + signed6(v);
      break;
  }
  // Case pairs outside the letters, which the record format cannot carry: Roman numerals,
  // circled letters and the iota subscript.
  if (p.category == kSlCatNl) {
    if (inRange(c, 0x2160, 0x216F))
      p.lower = c + 16;
    else if (inRange(c, 0x2170, 0x217F))
      p.upper = p.title = c - 16;
  } else if (p.category == kSlCatSo) {
    if (inRange(c, 0x24B6, 0x24CF))
      p.lower = c + 26;
    else if (inRange(c, 0x24D0, 0x24E9))
      p.upper = p.title = c - 26;
  } else if (c == 0x0345) {
    p.upper = p.title = 0x0399;
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Decomposition and composition.

int32_t poolCodePoints(uint32_t info, int32_t* output, int32_t capacity) {
  // The info word holds the pool offset in bits 0..15, the length in bits 16..23 and a
  // compatibility mark above. The length counts code points, not units, so a surrogate pair moves
  // the unit pointer by two in one round.
  const int32_t length = static_cast<int32_t>((info >> 16) & 0xFF);
  const uint16_t* units = kSlDecompositionPool + (info & 0xFFFF);
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    int32_t c = *units++;
    // Example: D835 DC00 gives (0x35 << 10) + 0 + 0x10000 = U+1D400.
    if (c >= 0xD800 && c <= 0xDBFF) c = ((c - 0xD800) << 10) + (*units++ - 0xDC00) + 0x10000;
    if (n < capacity) output[n] = c;
    // Counting goes on past the capacity, so the result is the full length and may exceed what was
    // written.
    ++n;
  }
  return n;
}

// Needs the records sorted by code point; null means the code point has no table decomposition.
// Hangul syllables are handled by the callers' arithmetic before this search.
const SlDecompositionRecord* findDecomposition(int32_t c) {
  int32_t low = 0, high = kSlDecompositionCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (kSlDecompositions[mid].codePoint < c)
      low = mid + 1;
    else if (kSlDecompositions[mid].codePoint > c)
      high = mid - 1;
    else
      return &kSlDecompositions[mid];
  }
  return nullptr;
}

// Excluded composites decompose canonically but must not be formed again, or composed text would
// not be in its normal form.
bool isExcluded(int32_t composite) {
  int32_t low = 0, high = kSlCompositionExclusionCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (kSlCompositionExclusions[mid] < composite)
      low = mid + 1;
    else if (kSlCompositionExclusions[mid] > composite)
      high = mid - 1;
    else
      return true;
  }
  return false;
}

// The primary composite of two code points, or -1.
int32_t composeTwo(int32_t first, int32_t second) {
  // Leading consonant plus vowel: U+1112 U+1161 has L = 18 and V = 0, giving 0xAC00 + 18 * 21 * 28
  // = U+D558.
  if (inRange(first, kJamoL, kJamoL + kJamoLCount - 1) &&
      inRange(second, kJamoV, kJamoV + kJamoVCount - 1)) {
    return kHangulFirst + ((first - kJamoL) * kJamoVCount + (second - kJamoV)) * kJamoTCount;
  }
  // The remainder test admits a syllable that has no trailing consonant yet; without it a second
  // one would run into the next syllable block. U+D558 + U+11AB adds 4 and gives U+D55C.
  if (inRange(first, kHangulFirst, kHangulLast) && (first - kHangulFirst) % kJamoTCount == 0 &&
      inRange(second, kJamoT + 1, kJamoT + kJamoTCount - 1)) {
    return first + (second - kJamoT);
  }
  int32_t low = 0, high = kSlCompositionCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    // kSlCompositions lists indexes into the decomposition records, ordered by the pair they
    // decompose to, so the pair is decoded from the pool at each probe. A listed record must have
    // at least two code points, since both parts are compared.
    const SlDecompositionRecord& record = kSlDecompositions[kSlCompositions[mid]];
    int32_t parts[2];
    poolCodePoints(record.info, parts, 2);
    if (parts[0] < first || (parts[0] == first && parts[1] < second)) {
      low = mid + 1;
    } else if (parts[0] > first || parts[1] > second) {
      high = mid - 1;
    } else {
      return isExcluded(record.codePoint) ? -1 : record.codePoint;
    }
  }
  return -1;
}

// Code points accepted here skip the table search altogether. The second range stops at U+ABFF,
// just before the Hangul syllables, which must still reach their arithmetic.
bool noDecompositionShortcut(int32_t c) {
  return c <= 0x9F || (c >= 0x3400 && c <= 0xABFF && c != 0xA770);
}

// ---------------------------------------------------------------------------------------------
// Folding.

struct FoldPair {
  // Pairs are searched by `from`, and for quotation marks and spacing forms also backwards by
  // `to`.
  int32_t from, to;
};

// Latin letters with a stroke or bar, folded to their base letter.
constexpr FoldPair kLatinLetters[] = {
    {0x00D0, 'D'}, {0x00D8, 'O'}, {0x00F0, 'd'}, {0x00F8, 'o'}, {0x0110, 'D'}, {0x0111, 'd'},
    {0x0126, 'H'}, {0x0127, 'h'}, {0x013F, 'L'}, {0x0140, 'l'}, {0x0141, 'L'}, {0x0142, 'l'},
};

// The narrow forms of U+FFE0..U+FFE6.
constexpr int32_t kNarrowSigns[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};

// The block U+FF01..U+FF5E mirrors ASCII 0x21..0x7E in order, so U+FF21 becomes 0x41, 'A'.
int32_t narrowForm(int32_t c) {
  if (inRange(c, 0xFF01, 0xFF5E)) return c - 0xFF01 + 0x21;
  if (c == 0xFF5F) return 0x2985;
  if (c == 0xFF60) return 0x2986;
  if (inRange(c, 0xFFE0, 0xFFE6)) return kNarrowSigns[c - 0xFFE0];
  return c;
}

// Appends the folded form of one code point; returns the number of code points written.
int32_t foldOne(int32_t c, int32_t flags, int32_t* out) {
  // Narrowing comes first so that the later steps see the plain letter: U+FF21 becomes 'A' here
  // and 'a' in the next branch.
  if (c > 0xBF && (flags & kSlFoldFullwidth)) c = narrowForm(c);
  if (c <= 0xBF) {
    if ((flags & kSlFoldLowerCase) && inRange(c, 'A', 'Z')) c += 0x20;
    out[0] = c;
    return 1;
  }
  // Tested before the general lowercase mapping, which would keep the stroke. The base letter is
  // lowercased here in turn: U+0141 gives 'L', or 'l' when lowercase is asked for.
  if (flags & kSlFoldLatinLetters) {
    for (const FoldPair& pair : kLatinLetters) {
      if (pair.from == c) {
        int32_t base = pair.to;
        if ((flags & kSlFoldLowerCase) && inRange(base, 'A', 'Z')) base += 0x20;
        out[0] = base;
        return 1;
      }
    }
  }
  if (flags & kSlFoldLowerCase) {
    // Forms that a one-to-one mapping cannot give. Two of them write two code points, so `out`
    // must have room for two.
    switch (c) {
      case 0x00DF:
        out[0] = 's';
        out[1] = 's';
        return 2;
      case 0x0149:
        out[0] = 0x02BC;
        out[1] = 'n';
        return 2;
      case 0x017F:
        out[0] = 's';
        return 1;
      case 0x03C2:
        out[0] = 0x03C3;
        return 1;
      default:
        out[0] = slToLower(c);
        return 1;
    }
  }
  out[0] = c;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Scripts, mirroring, spacing forms.

struct PrivateScript {
  // Inclusive end; a range starts right after the previous entry's end. Entries must stay in
  // ascending order, because slCharScript takes the first whose end is not below c.
  uint16_t last;
  uint16_t script;
};

// The product fonts' private glyphs in U+E000..U+F8FF, by script.
constexpr PrivateScript kPrivateScripts[] = {
    {0xEEB7, kSlScriptHan},        {0xF09B, kSlScriptTelugu},     {0xF1EA, kSlScriptKannada},
    {0xF233, kSlScriptMalayalam},  {0xF2A2, kSlScriptOriya},      {0xF302, kSlScriptTamil},
    {0xF318, kSlScriptHan},        {0xF31C, kSlScriptTamil},      {0xF34B, kSlScriptHan},
    {0xF39F, kSlScriptBengali},    {0xF575, kSlScriptHan},        {0xF671, kSlScriptBengali},
    {0xF693, kSlScriptDevanagari}, {0xF6BF, kSlScriptHan},        {0xF6FF, kSlScriptDevanagari},
    {0xF700, kSlScriptThai},       {0xF70E, kSlScriptHan},        {0xF70F, kSlScriptThai},
    {0xF7EE, kSlScriptHan},        {0xF816, kSlScriptDevanagari}, {0xF848, kSlScriptHan},
    {0xF84B, kSlScriptDevanagari}, {0xF8DE, kSlScriptGujarati},   {0xF8E6, kSlScriptGurmukhi},
    {0xF8E8, kSlScriptCommon},     {0xF8EA, kSlScriptHan},        {0xF8EB, kSlScriptCommon},
    {0xF8FF, kSlScriptHan},
};

// Quotation marks, mirrored in both directions.
constexpr FoldPair kQuotePairs[] = {
    {0x003F, 0x00BF}, {0x2018, 0x2019}, {0x201A, 0x201B}, {0x201C, 0x201D},
    {0x201E, 0x201F}, {0x275B, 0x275C}, {0x275D, 0x275E}, {0x301D, 0x301E},
};

// Combining marks and their spacing forms.
constexpr FoldPair kSpacingForms[] = {
    {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0302, 0x005E}, {0x0303, 0x007E}, {0x0304, 0x00AF},
    {0x0305, 0x00AF}, {0x0306, 0x02D8}, {0x0307, 0x02D9}, {0x0308, 0x00A8}, {0x0309, 0x02C0},
    {0x030A, 0x02DA}, {0x030B, 0x02DD}, {0x030C, 0x02C7}, {0x030D, 0x02C8}, {0x0310, 0x0901},
    {0x0312, 0x02BB}, {0x0313, 0x02BC}, {0x0314, 0x02BD}, {0x0315, 0x02BC}, {0x064B, 0xFE70},
    {0x064C, 0xFE72}, {0x064D, 0xFE74}, {0x064E, 0xFE76}, {0x064F, 0xFE78}, {0x0650, 0xFE7A},
    {0x0651, 0xFE7C}, {0x0652, 0xFE7E},
};
static_assert(sizeof kSpacingForms / sizeof kSpacingForms[0] == 27, "27 spacing forms");

struct Range {
  // Both ends belong to the range.
  int32_t first, last;
};

// Code points string preparation refuses.
constexpr Range kProhibited[] = {
    {0x0080, 0x00A0},   {0x0340, 0x0341},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2063},   {0x206A, 0x206F},   {0x2FF0, 0x2FFB},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFF},
    {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF},
    {0x4FFFE, 0x4FFFF}, {0x5FFFE, 0x5FFFF}, {0x6FFFE, 0x6FFFF}, {0x7FFFE, 0x7FFFF},
    {0x8FFFE, 0x8FFFF}, {0x9FFFE, 0x9FFFF}, {0xAFFFE, 0xAFFFF}, {0xBFFFE, 0xBFFFF},
    {0xCFFFE, 0xCFFFF}, {0xDFFFE, 0xDFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};
// slStringPrep passes the literal 32 as the table size, so a changed number of ranges must stop
// the build here.
static_assert(sizeof kProhibited / sizeof kProhibited[0] == 32, "32 prohibited ranges");

bool inRanges(const Range* ranges, int32_t n, int32_t c) {
  for (int32_t i = 0; i < n; ++i) {
    if (c >= ranges[i].first && c <= ranges[i].last) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void slGetCharProperties(int32_t codePoint, uint32_t* category, int32_t* lower, int32_t* upper,
                         int32_t* title, int32_t* combiningClass) {
  const Properties p = lookup(codePoint);
  // A caller may pass null for the values it does not need.
  if (category) *category = p.category;
  if (lower) *lower = p.lower;
  if (upper) *upper = p.upper;
  if (title) *title = p.title;
  if (combiningClass) *combiningClass = p.combiningClass;
}

uint32_t slCharCategory(int32_t codePoint) { return lookup(codePoint).category; }

int32_t slIsSpace(int32_t c) {
  // A fixed list rather than a category test: it takes in the control characters tab, line feed,
  // form feed and carriage return, while U+000B and U+200B give 0.
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return 1;
    default:
      return inRange(c, 0x2000, 0x200A) ? 1 : 0;
  }
}

int32_t slIsVisible(int32_t c) {
  if (c <= 0x1F || inRange(c, 0x80, 0x9F) || c == 0xAD) return 0;
  if (c < 0x06DD) return 1;
  // Blanks and unassigned code points are not in this mask and count as visible.
  const uint32_t invisible = kSlCatZl | kSlCatZp | kSlCatCc | kSlCatCf | kSlCatCs;
  return (slCharCategory(c) & invisible) ? 0 : 1;
}

int32_t slToUpper(int32_t c) {
  if (c < 0x80) return inRange(c, 'a', 'z') ? c - 0x20 : c;
  return lookup(c).upper;
}

int32_t slToLower(int32_t c) {
  if (c < 0x80) return inRange(c, 'A', 'Z') ? c + 0x20 : c;
  return lookup(c).lower;
}

int32_t slToTitle(int32_t c) {
  if (c < 0x80) return inRange(c, 'a', 'z') ? c - 0x20 : c;
  return lookup(c).title;
}

int32_t slCombiningClass(int32_t c) {
  // No code point below U+0300 is a combining mark, so Latin text avoids the table search.
  if (c < 0x300) return 0;
  return lookup(c).combiningClass;
}

// Performs one step, not the full decomposition: a part may decompose further, and slFoldChar
// repeats the call for that. Returns 0 for none, 1 for canonical, 2 for compatibility; the count
// is the full length even when the capacity cut the output.
int32_t slDecomposeChar(int32_t c, int32_t* output, int32_t capacity, int32_t* count,
                        bool allowCompatibility) {
  // Even without a decomposition the output is usable: the code point itself, with count 1.
  auto none = [&] {
    if (capacity > 0) output[0] = c;
    *count = 1;
    return 0;
  };
  if (c < 0 || c > 0x10FFFF || noDecompositionShortcut(c)) return none();
  if (inRange(c, kHangulFirst, kHangulLast)) {
    // Example: U+D55C has s = 10588, so L = 10588 / 588 = 18 (U+1112), the rest 4 gives V = 0
    // (U+1161) and T = 4 (U+11AB).
    const int32_t s = c - kHangulFirst;
    const int32_t parts[3] = {kJamoL + s / kJamoNCount, kJamoV + (s % kJamoNCount) / kJamoTCount,
                              kJamoT + s % kJamoTCount};
    // A remainder of 0 means the syllable has no trailing consonant, and U+11A7 must not be
    // written.
    const int32_t n = s % kJamoTCount != 0 ? 3 : 2;
    for (int32_t i = 0; i < n && i < capacity; ++i) output[i] = parts[i];
    *count = n;
    return 1;
  }
  const SlDecompositionRecord* record = findDecomposition(c);
  if (record == nullptr) return none();
  // A nonzero top byte marks a compatibility mapping, which is refused as a whole unless the
  // caller allows it.
  const bool compatibility = (record->info >> 24) != 0;
  if (compatibility && !allowCompatibility) return none();
  *count = poolCodePoints(record->info, output, capacity);
  return compatibility ? 2 : 1;
}

// Works in three stages: decompose fully into `held`, fold each part into `folded`, then strip
// trailing marks if asked. The return value tells whether the result differs from c.
int32_t slFoldChar(int32_t c, int32_t flags, int32_t* output, int32_t capacity, int32_t* count) {
  int32_t held[kSlFoldMax];
  int32_t n = 1;
  held[0] = c;

  // Code points in U+0400..U+0DFF stay precomposed unless a decomposition flag is set; outside
  // that range canonical decomposition happens whatever the flags say.
  const bool decomposes =
      c >= 0xA0 && !noDecompositionShortcut(c) &&
      (!inRange(c, 0x0400, 0x0DFF) || (flags & (kSlFoldCanonical | kSlFoldCompatibility)) != 0);
  if (decomposes) {
    const bool compatibility = (flags & kSlFoldCompatibility) != 0;
    // Decompose each position until it is final, keeping at most kSlFoldMax code points.
    for (int32_t i = 0; i < n;) {
      // After a replacement i stays put, so the new first part is tried again: U+01D5 becomes
      // U+00DC U+0304, then U+0055 U+0308 U+0304.
      int32_t parts[kSlFoldMax];
      int32_t length = 0;
      // An expansion that would not fit is not applied at all and the code point stays as it is.
      // Because n is at least 1, this also rejects a length beyond `parts`, so the copy below
      // never reads past it.
      if (slDecomposeChar(held[i], parts, kSlFoldMax, &length, compatibility) == 0 ||
          n - 1 + length > kSlFoldMax) {
        ++i;
        continue;
      }
      // The tail is moved before the parts are written, since they would overwrite it; the regions
      // overlap, hence memmove.
      std::memmove(held + i + length, held + i + 1,
                   sizeof(int32_t) * static_cast<size_t>(n - i - 1));
      std::memcpy(held + i, parts, sizeof(int32_t) * static_cast<size_t>(length));
      n += length - 1;
    }
  }

  // Twice the limit, because foldOne may turn each held code point into two; the excess is cut
  // afterwards.
  int32_t folded[kSlFoldMax * 2];
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) m += foldOne(held[i], flags, folded + m);
  if (m > kSlFoldMax) m = kSlFoldMax;
  // Marks are removed from the end backwards, stopping at the first other code point. A lone mark
  // such as U+0301 therefore folds to nothing, with count 0 and return value 1.
  if (flags & kSlFoldDropMarks) {
    while (m > 0 && inRange(folded[m - 1], 0x0300, 0x036F)) --m;
  }

  for (int32_t i = 0; i < m && i < capacity; ++i) output[i] = folded[i];
  *count = m;
  return (m != 1 || folded[0] != c) ? 1 : 0;
}

int32_t slCollationDecompose(int32_t codePoint, int32_t* output, int32_t* count) {
  // The caller's output must hold eight code points, the capacity passed here.
  return slFoldChar(codePoint, kSlFoldCanonical, output, 8, count);
}

int32_t slComposePair(const int32_t* pair, int32_t length, int32_t* composite, int32_t* consumed) {
  if (length < 2) return 0;
  const int32_t first = composeTwo(pair[0], pair[1]);
  // On a 0 return neither the composite nor the consumed count is written.
  if (first < 0) return 0;
  *composite = first;
  *consumed = 2;
  // Hangul L V T: a third code point in U+11A8..U+11C2 is the trailing consonant. U+11A7 is a
  // vowel of its own since Unicode 5.2 and is left in place.
  if (inRange(pair[0], kJamoL, kJamoL + kJamoLCount - 1) && length >= 3 &&
      inRange(pair[2], kJamoT + 1, kJamoT + kJamoTCount - 1)) {
    *composite += pair[2] - kJamoT;
    *consumed = 3;
  }
  return 1;
}

// Composes one sequence, a starter with what follows it, and reports how much input it used;
// normalizeInto calls it again from there. With a positive count at least one code point is
// consumed, so such a loop always advances.
void slComposeSequence(const int32_t* codePoints, int32_t count, int32_t* consumed, int32_t* output,
                       int32_t capacity, int32_t* produced) {
  int32_t n = 0;
  auto put = [&](int32_t c) {
    if (n < capacity) output[n] = c;
    // Counts even when the output is full, so `produced` can exceed the capacity.
    ++n;
  };
  if (count <= 0) {
    *consumed = 0;
    *produced = 0;
    return;
  }
  int32_t i = 1;
  if (slCombiningClass(codePoints[0]) != 0) {
    // A leading mark has no starter to compose with: copy it with the marks after it.
    put(codePoints[0]);
    while (i < count && slCombiningClass(codePoints[i]) != 0) put(codePoints[i++]);
    *consumed = i;
    *produced = n;
    return;
  }

  // The starter may absorb later code points, so the marks it does not absorb are kept aside
  // (in the output after the starter's slot) until the sequence ends.
  int32_t starter = codePoints[0];
  put(starter);
  int32_t lastClass = 0;  // class of the last mark left uncomposed, 0 when none
  bool marksHeld = false;
  for (; i < count; ++i) {
    const int32_t c = codePoints[i];
    const int32_t cls = slCombiningClass(c);
    // A mark cannot reach the starter past a held mark of the same or a higher class. In 'a'
    // U+0305 U+0301 both have class 230: the first does not compose and is held, so the second is
    // kept too instead of forming U+00E1. A starter, class 0, is likewise blocked by any held
    // mark.
    const bool blocked = marksHeld && (lastClass == 0 || lastClass >= cls);
    if (!blocked) {
      const int32_t composite = composeTwo(starter, c);
      if (composite >= 0) {
        starter = composite;
        // The starter's slot is rewritten in place and the absorbed code point is not put out,
        // which is why the output never outgrows the input.
        if (capacity > 0) output[0] = starter;
        continue;
      }
    }
    if (cls == 0) break;  // a starter that does not compose begins the next sequence
    put(c);
    marksHeld = true;
    lastClass = cls;
  }
  *consumed = i;
  *produced = n;
}

namespace {

// Puts runs of marks into canonical order (a stable sort by combining class).
void canonicalOrder(int32_t* cps, int32_t n) {
  // An insertion sort in which starters do not move and marks cannot cross them, as class 0 always
  // ends the inner loop. U+0302 (230) before U+0323 (220) is swapped.
  for (int32_t i = 1; i < n; ++i) {
    const int32_t c = cps[i];
    const int32_t cls = slCombiningClass(c);
    if (cls == 0) continue;
    int32_t j = i;
    while (j > 0) {
      const int32_t before = slCombiningClass(cps[j - 1]);
      // Equal classes stop the shift: marks of one class must keep their order, because it carries
      // meaning.
      if (before <= cls) break;
      cps[j] = cps[j - 1];
      --j;
    }
    cps[j] = c;
  }
}

// Copies the first `capacity` code points of the working buffer to the caller.
void deliver(const SlArrayOf<int32_t>& buffer, int32_t* output, int32_t capacity,
             int32_t* produced) {
  // The caller gets the full count even when the output was too small, and can so tell that it was
  // cut.
  const int32_t n = buffer.count();
  for (int32_t i = 0; i < n && i < capacity; ++i) output[i] = buffer[i];
  *produced = n;
}

// Expects an empty `result`, as both callers pass. The input is decomposed completely before
// anything is composed, so both composed forms start from the same ordered sequence.
SlResult normalizeInto(int32_t form, const int32_t* codePoints, int32_t count,
                       SlArrayOf<int32_t>& result) {
  if (form < kSlNfd || form > kSlNfkc) return kSlErrBadArgument;
  if (count < 0) return kSlErrBadArgument;
  const int32_t flags =
      (form == kSlNfkd || form == kSlNfkc) ? kSlFoldCompatibility : kSlFoldCanonical;
  SlArrayOf<int32_t> decomposed(64);
  for (int32_t i = 0; i < count; ++i) {
    int32_t parts[kSlFoldMax];
    int32_t n = 0;
    // With just a decomposition flag set, foldOne changes nothing, so slFoldChar acts here as a
    // plain full decomposition.
    slFoldChar(codePoints[i], flags, parts, kSlFoldMax, &n);
    if (decomposed.insert(parts, decomposed.count(), n) != kSlOk) return kSlErrNoMemory;
  }
  // Has to run over the whole buffer: the marks one code point decomposes into may need to change
  // places with marks that followed it in the input.
  canonicalOrder(decomposed.items(), decomposed.count());
  if (form == kSlNfd || form == kSlNfkd) {
    return result.insert(decomposed.items(), 0, decomposed.count()) == kSlOk ? kSlOk
                                                                             : kSlErrNoMemory;
  }
  // Composition never lengthens a sequence, so each sequence fits in what it consumed.
  int32_t position = 0;
  const int32_t total = decomposed.count();
  SlArrayOf<int32_t> piece(16);
  while (position < total) {
    int32_t consumed = 0, produced = 0;
    const int32_t remaining = total - position;
    // Room for all that remains is made first, so the composed piece is never cut and `produced`
    // is its true length.
    if (piece.capacity() < remaining && piece.reserve(remaining - piece.capacity()) != kSlOk)
      return kSlErrNoMemory;
    slComposeSequence(decomposed.items() + position, remaining, &consumed, piece.items(),
                      piece.capacity(), &produced);
    if (result.insert(piece.items(), result.count(), produced) != kSlOk) return kSlErrNoMemory;
    position += consumed;
  }
  return kSlOk;
}

}  // namespace

SlResult slNormalize(int32_t form, const int32_t* codePoints, int32_t count, int32_t* output,
                     int32_t capacity, int32_t* produced) {
  SlArrayOf<int32_t> result(64);
  // The result is built apart from the caller's memory and copied out at the end, so `output` may
  // be the same array as `codePoints`, and it is left untouched on failure.
  const SlResult status = normalizeInto(form, codePoints, count, result);
  if (status != kSlOk) {
    *produced = 0;
    return status;
  }
  deliver(result, output, capacity, produced);
  return kSlOk;
}

int32_t slCaseKind(int32_t c) {
  // Returns 1 for lowercase, 2 for titlecase, 3 for uppercase and 0 for no case. The ranges up
  // front answer common text without the property table; U+00D7 and U+00F7, the signs amid the
  // Latin letters, give 0.
  if (c < 0xFF) {
    if (inRange(c, 'A', 'Z') || inRange(c, 0xC0, 0xD6) || inRange(c, 0xD8, 0xDE)) return 3;
    if (inRange(c, 'a', 'z') || (inRange(c, 0xDF, 0xFE) && c != 0xF7)) return 1;
    return 0;
  }
  if (inRange(c, 0x2000, 0x20FF) || inRange(c, 0x3000, 0xFAFF)) return 0;
  if (c < 0x045F) {
    if (inRange(c, 0x0391, 0x03AB) || inRange(c, 0x0400, 0x042F)) return 3;
    if (c == 0xFF || inRange(c, 0x03AC, 0x03CE) || inRange(c, 0x0430, 0x045E)) return 1;
  }
  switch (slCharCategory(c)) {
    case kSlCatLu:
      return 3;
    case kSlCatLl:
      return 1;
    case kSlCatLt:
      return 2;
    default:
      return 0;
  }
}

int32_t slGreekCaseClass(int32_t c) {
  if (c == 0x0374 || c == 0x0375 || c == 0x037E || c == 0x0387) return 2;
  if (c == 0x037A || c == 0x0386 || inRange(c, 0x0388, 0x03FF) || inRange(c, 0x1F00, 0x1FBC) ||
      inRange(c, 0x1FC2, 0x1FCC) || inRange(c, 0x1FD0, 0x1FDC) || inRange(c, 0x1FE0, 0x1FEC) ||
      inRange(c, 0x1FF0, 0x1FFC)) {
    return 3;
  }
  // Comes after the letter ranges because U+1FBD..U+1FFF spans several of them: U+1FC2 has already
  // returned 3, while U+1FC1 falls through to 1.
  if (c == 0x0027 || c == 0x00B7 || c == 0x2019 || c == 0x2027 || c == 0x0384 || c == 0x0385 ||
      inRange(c, 0x1FBD, 0x1FFF)) {
    return 1;
  }
  return 0;
}

uint32_t slBidiClass(int32_t c) {
  int32_t low = 0, high = kSlBidiRecordCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    // Here `end` is exclusive and `first` inclusive, and gaps between records are allowed; a code
    // point in a gap gets kSlBidiON.
    if (kSlBidiTable[mid].end <= c)
      low = mid + 1;
    else if (kSlBidiTable[mid].first > c)
      high = mid - 1;
    else
      return static_cast<uint32_t>(kSlBidiTable[mid].bidiClass);
  }
  return kSlBidiON;
}

namespace {

// Null means that the code point is kept as it is by the mapping step of slStringPrep.
const SlFoldRecord* findFolding(int32_t c) {
  int32_t low = 0, high = kSlCaseFoldCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (kSlCaseFolding[mid].codePoint < c)
      low = mid + 1;
    else if (kSlCaseFolding[mid].codePoint > c)
      high = mid - 1;
    else
      return &kSlCaseFolding[mid];
  }
  return nullptr;
}

bool isUnassigned32(int32_t c) {
  int32_t low = 0, high = kSlUnassignedRangeCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    // Unlike the property and bidi tables, these ranges include their last code point.
    if (kSlUnassignedRanges[mid].last < c)
      low = mid + 1;
    else if (kSlUnassignedRanges[mid].first > c)
      high = mid - 1;
    else
      return true;
  }
  return false;
}

bool isDropped(int32_t c) {
  for (int32_t dropped : kSlStringPrepDropped) {
    if (dropped == c) return true;
  }
  return false;
}

}  // namespace

// The order of the steps matters: drop and map, normalize to NFKC, then check. The checks must see
// the final text, since mapping and normalization can both bring in new code points. On an error
// `produced` stays 0 and the output is not written.
SlResult slStringPrep(const int32_t* codePoints, int32_t count, int32_t* output, int32_t capacity,
                      int32_t* produced, int32_t options) {
  *produced = 0;
  if (count < 0) return kSlErrBadArgument;
  SlArrayOf<int32_t> mapped(64);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = codePoints[i];
    if (isDropped(c)) continue;
    int32_t parts[kSlFoldMax];
    int32_t n = 1;
    parts[0] = c;
    if (const SlFoldRecord* fold = findFolding(c))
      n = poolCodePoints(fold->info, parts, kSlFoldMax);
    if (mapped.insert(parts, mapped.count(), n) != kSlOk) return kSlErrNoMemory;
  }
  SlArrayOf<int32_t> normalized(64);
  // Relies on kSlOk being zero: any other status ends the call.
  if (SlResult status = normalizeInto(kSlNfkc, mapped.items(), mapped.count(), normalized))
    return status;

  bool hasL = false, hasR = false;
  const int32_t n = normalized.count();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = normalized[i];
    // Everything above U+EFFFD is refused by the comparison, which covers the last two planes
    // without table entries.
    if (c > 0xEFFFD || inRanges(kProhibited, 32, c)) return kSlErrProhibited;
    // Bit 0 of the options makes unassigned code points an error; without it they pass.
    if ((options & 1) && isUnassigned32(c)) return kSlErrUnassigned;
    const uint32_t bidi = slBidiClass(c);
    if (bidi == kSlBidiL) hasL = true;
    if (bidi == kSlBidiR || bidi == kSlBidiAL) hasR = true;
  }
  if (hasL && hasR) return kSlErrBidiMixed;
  // Right-to-left text must begin and end with a right-to-left character: U+05D0 followed by '1'
  // fails. An empty text has hasR false, so the first and last elements are not read.
  if (hasR) {
    auto rtl = [](int32_t c) {
      const uint32_t bidi = slBidiClass(c);
      return bidi == kSlBidiR || bidi == kSlBidiAL;
    };
    if (!rtl(normalized[0]) || !rtl(normalized[n - 1])) return kSlErrBidiEnds;
  }
  deliver(normalized, output, capacity, produced);
  return kSlOk;
}

int32_t slMirroredChar(int32_t c) {
  // The pairs are sorted; code points outside the listed span are their own mirror.
  if (c < kSlMirrorPairs[0].codePoint || c > kSlMirrorPairs[kSlMirrorPairCount - 1].codePoint)
    return c;
  int32_t low = 0, high = kSlMirrorPairCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (kSlMirrorPairs[mid].codePoint < c)
      low = mid + 1;
    else if (kSlMirrorPairs[mid].codePoint > c)
      high = mid - 1;
    else
      return kSlMirrorPairs[mid].mirrored;
  }
  return c;
}

int32_t slMirroredCharOrQuote(int32_t c) {
  // Quotation marks are tried first and in both directions, U+201C to U+201D and back; other code
  // points go to the mirror table.
  for (const FoldPair& pair : kQuotePairs) {
    if (pair.from == c) return pair.to;
    if (pair.to == c) return pair.from;
  }
  return slMirroredChar(c);
}

int32_t slSpacingForm(int32_t c) {
  if (!inRange(c, 0x0300, 0x0315) && !inRange(c, 0x064B, 0x0652)) return c;
  for (const FoldPair& pair : kSpacingForms) {
    if (pair.from == c) return pair.to;
  }
  return c;
}

int32_t slCombiningFormOfSpacing(int32_t c) {
  if (!inRange(c, 0x005E, 0x02BC) && c < 0xFE70) return c;
  // The first match wins where two marks share a spacing form: U+00AF gives U+0304, not U+0305,
  // and U+02BC gives U+0313, not U+0315.
  for (const FoldPair& pair : kSpacingForms) {
    if (pair.to == c) return pair.from;
  }
  return c;
}

int32_t slCharScript(int32_t c) {
  if (c < 0 || c >= 0xE01F0) return kSlScriptNone;
  if (inRange(c, 0xE000, 0xF8FF)) {
    // The last entry ends at U+F8FF, so a private code point always returns from this loop and
    // never reaches the general table.
    for (const PrivateScript& range : kPrivateScripts) {
      if (c <= range.last) return range.script;
    }
  }
  int32_t low = 0, high = kSlScriptRecordCount - 1;
  // Same search over exclusive ends as in propertyValue, but without a test past the table's end:
  // a code point beyond the last record would get that record's script, so the bound checked at
  // the top must match the table.
  while (low < high) {
    const int32_t mid = (low + high) / 2;
    if (kSlScriptTable[mid].end <= c)
      low = mid + 1;
    else
      high = mid;
  }
  return kSlScriptTable[low].script;
}

uint32_t slScriptBit(int32_t c) {
  const int32_t script = slCharScript(c);
  // Scripts numbered above 30 share the top bit, so this bit does not identify a single script.
  return script <= 30 ? 1u << script : 0x80000000u;
}

int32_t slIsArabicDevanagariGurmukhi(int32_t c) {
  const int32_t script = slCharScript(c);
  return (script == kSlScriptArabic || script == kSlScriptDevanagari || script == kSlScriptGurmukhi)
             ? 1
             : 0;
}

int32_t slScriptShapingFlags(int32_t c, uint32_t scriptBit) {
  // A caller that already knows the bit passes it and saves the script search; 0 asks for it to be
  // computed.
  if (scriptBit == 0) scriptBit = slScriptBit(c);
  const uint32_t shaped = (1u << kSlScriptArabic) | (1u << kSlScriptDevanagari) |
                          (1u << kSlScriptBengali) | (1u << kSlScriptGurmukhi);
  if ((scriptBit & shaped) == 0) return 0;
  for (int32_t r = 0; r < kSlShapingRangeCount; ++r) {
    const SlShapingRange& range = kSlShapingRanges[r];
    if (c < range.first || c > range.last) continue;
    // Bitmaps count from the range's first code point, 32 to a word: offset 37 is bit 5 of word 1.
    const int32_t i = c - range.first;
    int32_t flags = 1;
    if (range.firstBitmap[i >> 5] & (1u << (i & 31))) flags |= 2;
    if (range.secondBitmap[i >> 5] & (1u << (i & 31))) flags |= 4;
    return flags;
  }
  // The script is shaped but no range covers the code point, so neither bitmap flag applies.
  return 1;
}
