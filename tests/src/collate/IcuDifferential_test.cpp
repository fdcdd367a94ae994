// Per tailoring, the collator's order against ICU's collator at the same strength with
// shifted variable handling, over random strings from each language's alphabet.
#include <gtest/gtest.h>
#include <unicode/coll.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/src/collate/CollateTestHooks.h"

using collatetest::Collator;
using collatetest::sign;

namespace {

// One row per tailoring: number selects the collator under test, locale the ICU collator it is
// held against, and name labels the test and its failures.
struct Language {
  const char* name;
  int number;
  const char* locale;
  const char* alphabet;  // UTF-8; each code point (or listed unit) is one pick
};

// Letters on which the tables and CLDR agree at the primary and secondary levels.
const Language kLanguages[] = {
    {"root", 0, "root", "abcdhnoz\xC3\xA1\xC3\xA9 -"},
    {"spanish", 3, "es", "acnoz\xC3\xB1\xC3\xA1"},
    {"turkish", 6, "tr", "cghiosuz\xC3\xA7\xC4\x9F\xC4\xB1\xC3\xB6\xC5\x9F\xC3\xBC"},
    {"czech", 13, "cs", "achiorsz\xC4\x8D\xC5\x99\xC5\xA1\xC5\xBE"},
    {"hungarian", 14, "hu", "cdgnosyz\xC3\xB6\xC3\xBC"},
    {"polish", 15, "pl",
     "acelnosz\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBA\xC5\xBC"},
    {"romanian", 17, "ro", "abist\xC4\x83\xC3\xA2\xC3\xAE\xC8\x99\xC8\x9B"},
    {"croatian", 18, "hr", "cdjlnsz\xC4\x8D\xC4\x87\xC4\x91\xC5\xA1\xC5\xBE"},
    {"albanian", 19, "sq", "cdeghlnrstxz\xC3\xA7\xC3\xAB"},
    {"slovak", 20, "sk", "achorsz\xC3\xA4\xC4\x8D\xC3\xB4\xC5\x99\xC5\xA1\xC5\xBE"},
    {"slovenian", 21, "sl", "cdsz\xC4\x8D\xC4\x87\xC5\xA1\xC5\xBE"},
    // ICU puts the ideographs before Latin letters; among themselves both follow pinyin.
    {"pinyin", 1, "zh", "\xE4\xB8\x80\xE9\x98\xBF\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\xAD"},
};

// Splits by UTF-16 unit, which equals splitting by character as long as the alphabets stay within
// the Basic Multilingual Plane; a supplementary character would fall apart into two surrogates.
std::vector<std::u16string> pieces(const char* utf8) {
  std::u16string s = collatetest::utf16(utf8);
  std::vector<std::u16string> out;
  for (char16_t c : s) out.push_back(std::u16string(1, c));
  return out;
}

std::string utf8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size())).toUTF8String(out);
  return out;
}

class IcuDifferential : public testing::TestWithParam<Language> {};

// ICU serves as the reference for the library's collator, which in turn is the reference for the
// same collator running on ICU's normalisation data. A failure of the second check alone therefore
// points at the hooks and not at the tables.
TEST_P(IcuDifferential, SameOrderAsIcu) {
  const Language& lang = GetParam();
  for (int strength = 1; strength <= 2; ++strength) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> icu(
        icu::Collator::createInstance(icu::Locale(lang.locale), status));
    ASSERT_TRUE(U_SUCCESS(status));
    icu->setStrength(strength == 1 ? icu::Collator::PRIMARY : icu::Collator::SECONDARY);
    // Shifted handling makes spaces and hyphens ignorable at these two strengths, which matters
    // for the root alphabet, as it contains both.
    icu->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, status);
    if (lang.number == 2) icu->setAttribute(UCOL_FRENCH_COLLATION, UCOL_ON, status);
    // With the library's Unicode services, then with ICU's normalisation data as hooks.
    Collator ours(strength, lang.number);
    Collator withIcuHooks(strength, lang.number, 0, 0, collatetest::icuHooks());
    ASSERT_NE(ours.handle, nullptr);
    std::vector<std::u16string> alphabet = pieces(lang.alphabet);
    // The seed depends only on the language, so a failure repeats on the next run; Czech, number
    // 13, uses 790. The generator restarts for each strength, so both strengths see the same
    // pairs.
    std::mt19937 rng(777 + lang.number);
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i) {
      std::u16string a, b;
      // Strings of one to five letters from a small alphabet often share a prefix or differ only
      // in accents. The length is drawn once, before the letters.
      for (size_t j = 0, n = 1 + rng() % 5; j < n; ++j) a += alphabet[rng() % alphabet.size()];
      for (size_t j = 0, n = 1 + rng() % 5; j < n; ++j) b += alphabet[rng() % alphabet.size()];
      int expected = icu->compare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                  reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()));
      int got = sign(ours.compare(a, b));
      EXPECT_EQ(sign(withIcuHooks.compare(a, b)), got);
      // The counter moves only on a disagreement, and the first five are printed. With seven
      // mismatches, five pairs are listed and the check after the loop reports 7.
      if (got != expected && ++mismatches <= 5) {
        ADD_FAILURE() << lang.name << " strength " << strength << ": " << utf8(a) << " vs "
                      << utf8(b) << " ours " << got << " icu " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << lang.name << " strength " << strength;
  }
}

// GoogleTest builds test names from the returned string, so each row's name must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Tailorings, IcuDifferential, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& i) { return i.param.name; });

}  // namespace
