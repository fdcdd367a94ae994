// Per tailoring, the collator's primary order against Perl's Unicode::Collate::Locale, which
// keeps the traditional Catalan order (ll after l) that ICU no longer follows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/src/collate/CollateTestHooks.h"

using collatetest::Collator;
using collatetest::sign;

namespace {

// The number picks our tailoring and the locale picks Perl's, so both must name the same language.
// Strings are drawn from the UTF-8 alphabet by UTF-16 unit, so a character above U+FFFF would be
// split.
struct Language {
  const char* name;
  int number;
  const char* locale;
  const char* alphabet;
};

const Language kLanguages[] = {
    {"catalan", 7, "ca", "achlLoz\xC2\xB7"},
    {"afrikaans", 8, "af", "mnoz\xC5\x89"},
    {"spanish", 3, "es", "anoz\xC3\xB1"},
    {"czech", 13, "cs", "achiz\xC4\x8D\xC5\x99"},
    {"hungarian", 14, "hu", "cdsyz\xC3\xB6\xC5\x91"},
    {"croatian", 18, "hr", "djlnz\xC5\xBE\xC4\x91"},
    {"albanian", 19, "sq", "dhlrx\xC3\xAB"},
    {"turkish", 6, "tr", "hiIo\xC4\xB1\xC4\xB0"},
};

std::string utf8(const std::u16string& s) {
  std::string out;
  icu::UnicodeString(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size())).toUTF8String(out);
  return out;
}

TEST(PerlDifferential, PrimaryOrderOfEveryTailoring) {
  struct Pair {
    const Language* lang;
    std::u16string a, b;
  };
  std::vector<Pair> pairs;
  // The fixed seed gives the same pairs on each run, so a mismatch can be reproduced.
  std::mt19937 rng(2024);
  for (const Language& lang : kLanguages) {
    std::u16string alphabet = collatetest::utf16(lang.alphabet);
    for (int i = 0; i < 400; ++i) {
      std::u16string a, b;
      // The length, 1 to 5, is drawn once, in the loop's initialiser, so no string is empty.
      for (size_t j = 0, n = 1 + rng() % 5; j < n; ++j) a += alphabet[rng() % alphabet.size()];
      for (size_t j = 0, n = 1 + rng() % 5; j < n; ++j) b += alphabet[rng() % alphabet.size()];
      pairs.push_back({&lang, a, b});
    }
  }
  std::string input = std::string(QJ_BINARY_DIR) + "/tests/src/collate/perl_pairs.txt";
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before perl
    // reads it.
    std::ofstream out(input, std::ios::binary);
    for (const Pair& p : pairs) {
      out << p.lang->locale << "\t1\t" << utf8(p.a) << "\t" << utf8(p.b) << "\n";
    }
  }
  std::string cmd =
      "perl " + std::string(QJ_SOURCE_DIR) + "/tests/src/collate/perl_compare.pl < " + input;
  FILE* perl = popen(cmd.c_str(), "r");
  ASSERT_NE(perl, nullptr);
  std::vector<int> expected;
  char line[32];
  while (fgets(line, sizeof line, perl)) expected.push_back(std::atoi(line));
  // A perl that cannot start or a script that fails gives a nonzero status here.
  ASSERT_EQ(pclose(perl), 0);
  // One answer per pair keeps expected[i] below in range and in step with pairs[i].
  ASSERT_EQ(expected.size(), pairs.size());

  int mismatches = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    Collator ours(1, pairs[i].lang->number);
    int got = sign(ours.compare(pairs[i].a, pairs[i].b));
    // Mismatches past the tenth are counted but not printed; the check after the loop reports the
    // total.
    if (got != expected[i] && ++mismatches <= 10) {
      ADD_FAILURE() << pairs[i].lang->name << ": " << utf8(pairs[i].a) << " vs " << utf8(pairs[i].b)
                    << " ours " << got << " perl " << expected[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
