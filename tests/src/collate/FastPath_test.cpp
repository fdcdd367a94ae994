// The comparison of unit arrays (its fast path through the collator's table of units) against
// the general path over character sources, on random pairs of strings for every tailoring,
// strength and option set: contractions, expansions, precomposed and decomposed accents (first
// letters too), marks in and out of canonical order, leading and inner spaces, prevowels,
// supplementary characters and lone surrogates. Pairs often share a prefix, so that the restart
// before the first difference is exercised. One run uses a fixed seed, one a seed taken from the
// clock (printed, to repeat a failure).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/src/collate/CollateTestHooks.h"

namespace {

// Pieces the strings are made of; several units each where one character is meant.
const std::vector<std::u16string>& pieces() {
  static const std::vector<std::u16string> kPieces = {
      u"a",      u"b",      u"c",      u"d",      u"e",      u"g",          u"h",
      u"i",      u"l",      u"n",      u"o",      u"r",      u"s",          u"t",
      u"u",      u"y",      u"z",      u"A",      u"C",      u"L",          u"S",
      u"Z",      u"ch",     u"cs",     u"dz",     u"dzs",    u"gy",         u"ll",
      u"ly",     u"ny",     u"sz",     u"zs",     u"rr",     u"\u00E1",     u"\u010D",
      u"\u00F1", u"\u00E9", u"\u00FC", u"\u01D6", u"\u00C5", u"\u00F8",     u"\u00E6",
      u"\u00DF", u"\u0153", u"\u0161", u"\u017E", u"\u0151", u"\u0142",     u"\u0301",
      u"\u0308", u"\u030C", u"\u0323", u"\u0303", u"\u0327", u" ",          u"  ",
      u"-",      u".",      u"'",      u"1",      u"2",      u"\u00A0",     u"\u0E40\u0E01",
      u"\u0E01", u"\u4E00", u"\u554A", u"\u963F", u"\u3400", u"\U0001D400", u"\U00020000",
      u"\xD800", u"\xDC00", u"\u03B1", u"\u03AC", u"\u0439", u"\u0418",     u"\uAC00",
      u"\u1E00", u"\u212B",
  };
  return kPieces;
}

std::u16string randomText(std::mt19937& random, int maxPieces) {
  std::u16string s;
  int n = int(random() % uint32_t(maxPieces + 1));
  for (int i = 0; i < n; ++i) s += pieces()[random() % pieces().size()];
  return s;
}

// A partner for `a`: often `a` changed in one place, so that the two share a prefix.
std::u16string partner(std::mt19937& random, const std::u16string& a) {
  std::u16string b = a;
  size_t at = a.empty() ? 0 : random() % (a.size() + 1);
  switch (random() % 7) {
    case 0:
      return randomText(random, 10);
    case 1:
      return b;
    case 2:
      return b.insert(at, pieces()[random() % pieces().size()]);
    case 3:
      return at < b.size() ? b.erase(at, 1 + random() % 2) : b;
    case 4:
      return b.substr(0, at);
    case 5:
      return b + randomText(random, 3);
    default:
      if (at < b.size()) b[at] = pieces()[random() % pieces().size()][0];
      return b;
  }
}

struct Options {
  const char* what;
  uint32_t options;
  uint32_t mask;
};
const Options kOptionSets[] = {
    {"preset", 0, 0},
    {"shifted", 0, 0xFFFFFFFF},
    {"blanked", 1, 0xFFFFFFFF},
    {"not ignorable", 2, 0xFFFFFFFF},
    {"shifted, quaternary 1", 3, 0xFFFFFFFF},
    {"backward secondary", kCollateBackwardSecondary, 0xFFFFFFFF},
    {"upper first", kCollateUpperFirst | 2, 0xFFFFFFFF},
    {"space not variable", kCollateSpaceNotVariable, 0xFFFFFFFF},
};

int general(SlCollatorHandle* h, const std::u16string& a, const std::u16string& b, int* error) {
  SlCharSource sa(reinterpret_cast<const uint16_t*>(a.data()), int32_t(a.size()));
  SlCharSource sb(reinterpret_cast<const uint16_t*>(b.data()), int32_t(b.size()));
  return h->collator.compare(error, &sa, &sb);
}

int fast(SlCollatorHandle* h, const std::u16string& a, const std::u16string& b, int* error) {
  int result = 99;
  *error = h->compare(&result, reinterpret_cast<const uint16_t*>(a.data()), int32_t(a.size()),
                      reinterpret_cast<const uint16_t*>(b.data()), int32_t(b.size()));
  return result;
}

std::string hexUnits(const std::u16string& s) {
  std::string out;
  char buffer[8];
  for (char16_t u : s) {
    std::snprintf(buffer, sizeof(buffer), "%04X ", unsigned(u));
    out += buffer;
  }
  return out;
}

void runSeed(uint32_t seed) {
  std::mt19937 random(seed);
  const SlCollatorHooks* hookSets[] = {collatetest::libraryHooks(), collatetest::icuHooks()};
  int compared = 0;
  for (int language = 0; language < 22; ++language) {
    SlCollationConfig config{};
    if (collationBlobForLanguage(language, &config) != 0) continue;
    for (int strength = 1; strength <= 5; ++strength) {
      for (const Options& o : kOptionSets) {
        const SlCollatorHooks* hooks = hookSets[random() % 2];
        int error = 0;
        // One collator compares fast first, the other through the general path first:
        // neither the table nor the element cache may change an answer.
        SlCollatorHandle* warm =
            slCreateCollatorWithHooks(&error, strength, language, o.options, o.mask, hooks);
        SlCollatorHandle* cold =
            slCreateCollatorWithHooks(&error, strength, language, o.options, o.mask, hooks);
        ASSERT_TRUE(warm && cold);
        for (int i = 0; i < 120; ++i) {
          std::u16string a = randomText(random, 8);
          std::u16string b = partner(random, a);
          if (random() % 2) std::swap(a, b);
          int e1 = 0, e2 = 0, e3 = 0, e4 = 0;
          int f1 = fast(warm, a, b, &e1);
          int g1 = general(warm, a, b, &e2);
          int g2 = general(cold, a, b, &e3);
          int f2 = fast(cold, a, b, &e4);
          if (f1 != g1 || g1 != g2 || f2 != g1 || e1 != e2 || e3 != e4 || e1 != e3) {
            ADD_FAILURE() << "seed " << seed << " language " << language << " strength " << strength
                          << " options " << o.what << "\n  a: " << hexUnits(a)
                          << "\n  b: " << hexUnits(b) << "\n  fast " << f1 << "/" << f2
                          << " general " << g1 << "/" << g2 << " errors " << e1 << e2 << e3 << e4;
            delete warm;
            delete cold;
            return;
          }
          ++compared;
        }
        delete warm;
        delete cold;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(CollatorFastPath, MatchesTheGeneralPathWithAFixedSeed) { runSeed(20261226u); }

TEST(CollatorFastPath, MatchesTheGeneralPathWithASeedOfThisRun) {
  uint32_t seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("collator fast path: seed of this run %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  runSeed(seed);
}

}  // namespace
