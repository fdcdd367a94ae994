// Character classes of the public interface over the Unicode tables, and the metrics a line needs
// for a language (the faces that would draw the language's scripts, merged). Stateless apart
// from the fonts the metrics look at.
#include <cstdint>

#include "src/api/SlGraphicsEngine.h"
#include "src/engine/SlTextEngine.h"
#include "src/fonts/SlFontFace.h"
#include "src/unicode/SlUnicode.h"

uint32_t slCharBidiClass(int32_t c) { return slBidiClass(c); }

// Asks for the decomposition with no output buffer and capacity 0. The answer is the return value
// alone, and the count is thrown away.
int32_t slCharHasDecomposition(int32_t c) {
  int32_t count = 0;
  return slDecomposeChar(c, nullptr, 0, &count, true);
}

uint32_t slCharType(int32_t c) { return slCharCategory(c); }

int32_t slCharIsWhitespace(int32_t c) {
  // These are control characters, which the category test below would not report as separators, so
  // they are listed by code point.
  if ((c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f) || c == 0x85) return 1;
  return (slCharCategory(c) & 0x3800) != 0 ? 1 : 0;
}

// slCharCategory yields a bit mask, so a class of several categories is tested with one AND; here
// it is the five lowest bits.
int32_t slCharIsLetter(int32_t c) { return (slCharCategory(c) & 0x1f) != 0 ? 1 : 0; }
int32_t slCharIsVisible(int32_t c) { return slIsVisible(c); }
// Upper and lower are two separate kinds of slCaseKind, so a character of another kind answers 0
// to both questions.
int32_t slCharIsUpper(int32_t c) { return slCaseKind(c) == 3 ? 1 : 0; }
int32_t slCharIsLower(int32_t c) { return slCaseKind(c) == 1 ? 1 : 0; }
int32_t slCharIsPunctuation(int32_t c) { return (slCharCategory(c) & 0x3f80000) != 0 ? 1 : 0; }
int32_t slCharIsDigit(int32_t c) { return slCharCategory(c) == 0x100 ? 1 : 0; }
int32_t slCharToLower(int32_t c) { return slToLower(c); }
int32_t slCharToUpper(int32_t c) { return slToUpper(c); }
int32_t slCharToTitle(int32_t c) { return slToTitle(c); }

// Returns the first folded character, or c itself when the folding reports none, so a caller gets
// a usable character either way.
int32_t slCharFold(int32_t c) {
  int32_t out[kSlFoldMax];
  int32_t count = 0;
  slFoldChar(c, kSlFoldLowerCase, out, 1, &count);
  return count > 0 ? out[0] : c;
}

int32_t slCharMirror(int32_t c) { return slMirroredChar(c); }
int32_t slCharCombiningClass(int32_t c) { return slCombiningClass(c); }

namespace {

// One language: its scripts as a set in which bit n stands for script n, and the style class to
// ask for. A style class of 0 leaves the font's own class in place.
struct LanguageScripts {
  uint32_t tag;
  uint32_t scripts;
  uint32_t styleClass;
};

// The script number must lie in 0..31, as a wider shift of a 32-bit value is undefined.
constexpr uint32_t bit(int32_t script) { return 1u << script; }

constexpr LanguageScripts kLanguages[] = {
    {slLanguageTag('a', 'm'), bit(kSlScriptEthiopic), 0},
    {slLanguageTag('t', 'i'), bit(kSlScriptEthiopic), 0},
    {slLanguageTag('a', 'r'), bit(kSlScriptArabic), 0},
    {slLanguageTag('f', 'a'), bit(kSlScriptArabic), 0},
    {slLanguageTag('p', 's'), bit(kSlScriptArabic), 0},
    {slLanguageTag('u', 'r'), bit(kSlScriptArabic), 0},
    {slLanguageTag('b', 'e'), bit(kSlScriptCyrillic), 0},
    {slLanguageTag('b', 'g'), bit(kSlScriptCyrillic), 0},
    {slLanguageTag('r', 'u'), bit(kSlScriptCyrillic), 0},
    {slLanguageTag('s', 'r'), bit(kSlScriptCyrillic), 0},
    {slLanguageTag('u', 'k'), bit(kSlScriptCyrillic), 0},
    {slLanguageTag('b', 'n'), bit(kSlScriptBengali), 0},
    {slLanguageTag('b', 'o'), bit(kSlScriptTibetan), 0},
    {slLanguageTag('e', 'l'), bit(kSlScriptGreek), 0},
    {slLanguageTag('g', 'u'), bit(kSlScriptGujarati), 0},
    {slLanguageTag('h', 'e'), bit(kSlScriptHebrew), 0},
    {slLanguageTag('h', 'i'), bit(kSlScriptDevanagari), 0},
    {slLanguageTag('m', 'r'), bit(kSlScriptDevanagari), 0},
    {slLanguageTag('n', 'e'), bit(kSlScriptDevanagari), 0},
    {slLanguageTag('s', 'a'), bit(kSlScriptDevanagari), 0},
    {slLanguageTag('h', 'y'), bit(kSlScriptArmenian), 0},
    {slLanguageTag('j', 'a'), bit(kSlScriptHan) | bit(kSlScriptHiragana) | bit(kSlScriptKatakana),
     4},
    {slLanguageTag('k', 'a'), bit(kSlScriptGeorgian), 0},
    {slLanguageTag('k', 'm'), bit(kSlScriptKhmer), 0},
    {slLanguageTag('k', 'n'), bit(kSlScriptKannada), 0},
    {slLanguageTag('k', 'o'), bit(kSlScriptHan) | bit(kSlScriptHangul), 8},
    {slLanguageTag('l', 'o'), bit(kSlScriptLao), 0},
    {slLanguageTag('m', 'l'), bit(kSlScriptMalayalam), 0},
    {slLanguageTag('m', 'n'), bit(kSlScriptMongolian), 0},
    {slLanguageTag('m', 'y'), bit(kSlScriptMyanmar), 0},
    {slLanguageTag('o', 'r'), bit(kSlScriptOriya), 0},
    {slLanguageTag('p', 'a'), bit(kSlScriptGurmukhi), 0},
    {slLanguageTag('s', 'd'), bit(kSlScriptArabic) | bit(kSlScriptDevanagari), 0},
    {slLanguageTag('s', 'i'), bit(kSlScriptSinhala), 0},
    {slLanguageTag('t', 'a'), bit(kSlScriptTamil), 0},
    {slLanguageTag('t', 'e'), bit(kSlScriptTelugu), 0},
    {slLanguageTag('t', 'h'), bit(kSlScriptThai), 0},
    {slLanguageTag('z', 'h'), bit(kSlScriptHan), 0},
    {slLanguageTag('z', 'h', 'C', 'N'), bit(kSlScriptHan), 2},
    {slLanguageTag('z', 'h', 'H', 'K'), bit(kSlScriptHan), 1},
    {slLanguageTag('z', 'h', 'T', 'W'), bit(kSlScriptHan), 1},
};

// Tries the exact tag, then the tag with its low 16 bits cleared. A 'zh' tag with a region that
// has no row thus gets the plain 'zh' row. The retry has no low bits left, so the recursion goes
// one level deep at most. Null means that neither form is listed.
const LanguageScripts* findLanguage(uint32_t tag) {
  for (const LanguageScripts& l : kLanguages) {
    if (l.tag == tag) return &l;
  }
  if ((tag & 0xffff) != 0) return findLanguage(tag & 0xffff0000u);
  return nullptr;
}

}  // namespace

// Merges the metrics of one face per script into `out`. The result is copied at the very end, so
// an error on the way leaves twelve zeros. A font that resolves to no face also gives zeros, but
// with kSlOk.
SlResult slLanguageMetrics(SlFont* font, uint32_t language, int32_t out[12]) {
  SlMetricRecord merged;
  slClearMetrics(&merged);
  for (int i = 0; i < 12; ++i) out[i] = 0;
  SlResult error = kSlOk;
  if (font->resolveFace(&error) == nullptr) return kSlOk;
  SlTextEngine* engine = font->engine();
  SlFontDescription copy = font->description();
  // Script 0 is added whatever the font covers. The set is taken now because copy.coverage is
  // overwritten in the loop.
  uint32_t scripts = copy.coverage | 1u;
  if (const LanguageScripts* l = findLanguage(language)) {
    scripts |= l->scripts;
    // The class replaces the old bits rather than joining them: the 'ja' row's 4 becomes 4 << 10 =
    // 0x1000.
    if (l->styleClass != 0) copy.style = (copy.style & ~kSlStyleClass) | l->styleClass << 10;
  }
  for (int32_t b = 0; b < 32; ++b) {
    if ((scripts & (1u << b)) == 0) continue;
    // Narrowing the coverage to a single script lets selectFace choose a face for that script by
    // itself, instead of one for the whole set.
    copy.coverage = 1u << b;
    SlFontFace* face = engine->selectFace(copy, 0, 0);
    // A script for which no face is found adds nothing to the merge and is not an error.
    if (face == nullptr) continue;
    // The same new id goes to setInstance and copyMetrics, so the metrics are read for the
    // instance that was just set.
    const uint32_t id = engine->takeFontId();
    SlResult r = face->setInstance(engine, copy, id);
    if (r != kSlOk) return r;
    SlMetricRecord m;
    slClearMetrics(&m);
    r = face->copyMetrics(engine, copy, id, &m, nullptr);
    if (r != kSlOk) return r;
    slMergeMetrics(&merged, m);
  }
  for (int i = 0; i < 12; ++i) out[i] = merged.field[i];
  return kSlOk;
}
