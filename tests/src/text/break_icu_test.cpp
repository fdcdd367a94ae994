// The break iterator against ICU's ubrk on multilingual text.
//
// The texts are prose in the scripts the tables cover (Latin with accents, Greek, Cyrillic,
// Hebrew, Arabic, Devanagari, CJK, kana, Hangul) with punctuation, numbers and combining marks.
// They leave out what ICU decides by newer rules or by its dictionaries and what the iterator's
// tables decide on their own (the break test files' list in data/break_disagreements.txt covers
// those): Thai-family text for words and lines, emoji, CR and NEL, and a space before a mark.
// Where a text still disagrees, kKnown holds it with the reason.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <set>
#include <string>
#include <vector>

#include "src/text/SlBreakIterator.h"

namespace {

std::vector<uint16_t> utf16(const std::u32string& text) {
  std::vector<uint16_t> out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  return out;
}

std::vector<int32_t> ours(int type, const std::vector<uint16_t>& text) {
  int error = 0;
  SlBreakIteratorHandle* it =
      slCreateBreakIterator(&error, type, text.data(), static_cast<int32_t>(text.size()));
  std::vector<int32_t> out;
  if (!it) return out;
  it->first();
  for (int32_t b = it->next(); b != kSlBreakDone; b = it->next()) out.push_back(b);
  delete it;
  return out;
}

std::vector<int32_t> icu(int type, const std::vector<uint16_t>& text) {
  static const UBreakIteratorType kTypes[] = {UBRK_CHARACTER, UBRK_WORD, UBRK_LINE, UBRK_SENTENCE};
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(kTypes[type], "en", reinterpret_cast<const UChar*>(text.data()),
                                 static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::vector<int32_t> out;
  if (!it) return out;
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) out.push_back(b);
  ubrk_close(it);
  return out;
}

const std::u32string kTexts[] = {
    U"The quick brown fox can't jump over 3.14 lazy dogs. It costs $4,500 (about 20%). Why?",
    U"Élan vital, naïve café: the résumé's coöperation. Déjà vu!",
    U"e\u0301te\u0301 a\u0300 l\u2019e\u0301cole; gar\u00E7on\u0327s.",
    U"Die Straße ist 12,5 km lang. Über Nacht kam der Schnee.",
    U"Η γρήγορη καφέ αλεπού. Πηδάει πάνω από τον σκύλο.",
    U"Съешь же ещё этих мягких французских булок, да выпей чаю. Конец.",
    U"שלום עולם. זהו מבחן של טקסט.",
    U"مرحبا بالعالم. هذا اختبار للنص.",
    U"यह एक परीक्षण है। हिन्दी पाठ।",
    U"这是一个测试。我们在这里写中文！",
    U"カタカナとひらがなのテスト。東京タワー",
    U"한국어 문장입니다. 두 번째 문장.",
    U"\u1100\u1161\u11A8\u1100\u1161 \uAC00\uAC01",
    U"Mr. Smith went to Washington. He said \"Hello.\" Then left.",
    U"Line one.\nLine two!\u2029Para three?",
    U"foo_bar baz-qux a/b c:d e'f 1,000.5 x.y",
    U"a\U00010400b \U00020000\U00020001 c",
};

struct Known {
  int type;
  int text;
  const char* why;
};

// Disagreements that remain, with their reasons.
const Known kKnown[] = {
    {0, 8, "ICU keeps a virama with the consonant after it (its own rule; GB9c since 15.1)"},
    {1, 9, "ICU finds Chinese words with its dictionary; the tables make each ideograph a word"},
    {1, 10, "ICU finds Japanese words with its dictionary"},
    {1, 15, "CLDR's root word rules take ':' out of MidLetter; 5.2 has it there"},
};

bool known(int type, int text) {
  for (const Known& k : kKnown) {
    if (k.type == type && k.text == text) return true;
  }
  return false;
}

TEST(BreakIcu, MultilingualText) {
  for (int type = 0; type < 4; ++type) {
    for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
      std::vector<uint16_t> text = utf16(kTexts[i]);
      if (known(type, static_cast<int>(i))) {
        EXPECT_NE(ours(type, text), icu(type, text)) << "agrees now: type " << type << " " << i;
        continue;
      }
      EXPECT_EQ(ours(type, text), icu(type, text)) << "type " << type << " text " << i;
    }
  }
}

}  // namespace
