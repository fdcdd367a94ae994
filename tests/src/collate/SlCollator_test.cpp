// The collator's behaviour on the cases that matter: level order, tailorings, surrogates,
// implicit weights, the factory's refusals, matching, the blob parser, and the cache.
#include "src/collate/SlCollator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/src/collate/CollateTestHooks.h"

using collatetest::Collator;
using collatetest::sign;
using collatetest::utf16;

namespace {

struct OrderCase {
  const char* name;
  int strength;
  int language;
  uint32_t options;
  const char* a;
  const char* b;
  int expected;  // the collator's own result: -2, -1, 0, 1, 2
};

const OrderCase kOrderCases[] = {
    {"EmptyEqual", 3, 0, 0, "", "", 0},
    {"AEndsLast", 3, 0, 0, "a", "", 1},
    {"BEndsLast", 3, 0, 0, "", "a", -1},
    {"HyphenIgnoredShifted", 1, 0, 0, "a-b", "ab", 0},
    {"CaseIgnoredPrimary", 1, 0, 0, "a", "A", 0},
    {"AccentIgnoredPrimary", 1, 0, 0, "a", "\xC3\xA1", 0},
    {"CaseAtTertiary", 3, 0, 0, "a", "A", -2},
    {"BLaterThanA", 1, 0, 0, "b", "a", 2},
    {"RootEnyeWithN", 1, 0, 0, "\xC3\xB1", "nz", -1},
    {"SpanishEnyeAfterN", 1, 3, 0, "\xC3\xB1", "nzzz", 2},
    {"SpanishEnyeBeforeO", 1, 3, 0, "\xC3\xB1zz", "o", -2},
    {"FrenchCoteCote", 2, 2, 0, "cote", "c\xC3\xB4te", -2},
    {"FrenchCoteCoteAcute", 2, 2, 0, "c\xC3\xB4te", "cot\xC3\xA9", -2},
    {"FrenchCoteAcuteBoth", 2, 2, 0, "cot\xC3\xA9", "c\xC3\xB4t\xC3\xA9", -2},
    {"CzechChAfterH", 1, 13, 0, "ch", "hz", 2},
    {"CzechChBeforeI", 1, 13, 0, "ch", "i", -2},
    {"CzechCaronAfterC", 1, 13, 0, "\xC4\x8D", "cz", 2},
    {"TurkishDotlessBeforeI", 1, 6, 0, "\xC4\xB1", "i", -2},
    {"TurkishCapitalIIsDotless", 1, 6, 0, "I", "\xC4\xB1", 0},
    {"TurkishDottedCapital", 1, 6, 0, "\xC4\xB0", "i", 0},
    {"HungarianDzsAfterDz", 1, 14, 0, "dzs", "dzz", 2},
    {"HungarianDoubledSz", 1, 14, 0, "ssz", "szsz", 0},
    {"PolishLStroke", 1, 15, 0, "\xC5\x82", "lz", 2},
    {"CatalanLlAfterL", 1, 7, 0, "ll", "lz", 2},
    {"CatalanMiddleDotLl", 1, 7, 0, "l\xC2\xB7l", "ll", 0},
    {"CroatianDzCaron", 1, 18, 0, "d\xC5\xBE", "dz", 2},
    {"CroatianLjLetter", 1, 18, 0, "\xC7\x89", "lj", 0},
    {"RootPinyinIsImplicit", 1, 0, 0, "\xE4\xB8\x80", "\xE9\xBE\xA5", -2},
    {"PinyinYiAfterA", 1, 1, 0, "\xE4\xB8\x80", "\xE9\x98\xBF", 2},
    {"VariableNotIgnorable", 1, 0, 2, "a-b", "ab", -2},
    {"BlankedIgnoresHyphen", 3, 0, 1, "a-b", "ab", 0},
    {"ShiftedQuaternary", 4, 0, 0, "a-b", "ab", -2},
    {"UpperFirst", 3, 0, 8, "A", "a", -2},
    {"IdenticalLevel", 5, 0, 0, "a", "a", 0},
    // Two marks at the end of the text are put in canonical order like longer runs.
    {"TwoMarksAtEndReordered", 3, 0, 0, "a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81", 0},
    // Backward secondary: the shared prefix ("a" and two controls that weigh nothing) still
    // takes part, so b without an accent sorts first by the prefix's own secondary.
    {"FrenchPrefixCounts", 2, 2, 0,
     "a\x01\x01"
     "b",
     "a\x01\x01\xCC\x81"
     "b",
     -2},
    // A contraction that starts before the first differing unit (Czech ch) decides.
    {"CzechChBeforeDifference", 1, 13, 0, "ach", "acz", 2},
    {"HungarianDzsBeforeDifference", 1, 14, 0, "adzsa", "adzza", 2},
};

class OrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, Compares) {
  const OrderCase& c = GetParam();
  Collator coll(c.strength, c.language, c.options, c.options ? 0xFFFFFFFF : 0);
  ASSERT_NE(coll.handle, nullptr);
  EXPECT_EQ(coll.compare8(c.a, c.b), c.expected);
  EXPECT_EQ(coll.lastError, 0);
  // The mirrored comparison gives the negated result.
  EXPECT_EQ(coll.compare8(c.b, c.a), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderTest, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& i) { return i.param.name; });

TEST(Collator, UnpairedHighSurrogateComparesAsFFFF) {
  Collator coll(3, 0);
  std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  std::u16string ffff = {u'a', char16_t(0xFFFF), u'b'};
  EXPECT_EQ(coll.compare(lone, ffff), 0);
  // A proper pair is one supplementary code point with implicit weights above U+FFFF.
  std::u16string pair = {u'a', char16_t(0xD800), char16_t(0xDC00)};
  EXPECT_EQ(sign(coll.compare(ffff, pair)), -1);
}

// A surrogate pair is one character only where a run of characters starts. After a character
// that decomposes ("é" is e + U+0301), the run goes on with single units: the high surrogate is a
// character of its own, and the low one starts the next run alone.
TEST(Collator, SurrogatesPairOnlyWhereARunStarts) {
  Collator coll(1, 0);
  std::u16string emoji = {char16_t(0xE9), char16_t(0xD83D), char16_t(0xDE00)};
  std::u16string replacement = {char16_t(0xE9), char16_t(0xFFFD)};
  // U+D83D weighs below U+FFFD; paired, U+1F600 would weigh above it.
  EXPECT_EQ(coll.compare(emoji, replacement), -2);
  EXPECT_EQ(coll.compare(replacement, emoji), 2);
  // Where a run starts, the pair is one supplementary character, after U+FFFF.
  std::u16string first = {char16_t(0xD83D), char16_t(0xDE00)};
  std::u16string ffff = {char16_t(0xFFFF)};
  EXPECT_EQ(sign(coll.compare(ffff, first)), -1);
  EXPECT_EQ(coll.lastError, 0);
}

TEST(Collator, ImplicitBasesUnderRoot) {
  Collator coll(1, 0);
  // U+9CFB is in the first base, U+9CFC already in the last one, after U+3400's base.
  EXPECT_EQ(coll.compare(u"\u9CFB", u"\u3400"), -2);
  EXPECT_EQ(coll.compare(u"\u9CFC", u"\u3400"), 2);
}

TEST(Collator, PinyinOrdersTheDirectRange) {
  Collator coll(1, 1);
  // 阿 (a) < 一 (yi) < 龥 (yu) in pinyin, whatever their code points.
  EXPECT_EQ(coll.compare(u"\u963F", u"\u4E00"), -2);
  EXPECT_EQ(coll.compare(u"\u4E00", u"\u9FA5"), -2);
}

TEST(Collator, FactoryRefusals) {
  struct Case {
    int strength;
    int language;
    int error;
  } cases[] = {{0, 0, 2}, {6, 0, 2}, {1, 4, 3}, {1, 16, 3}, {1, 22, 3}, {1, -1, 3}, {1, 21, 0}};
  for (const Case& c : cases) {
    int error = -1;
    SlCollatorHandle* h = slCreateCollator(&error, c.strength, c.language, 0, 0);
    EXPECT_EQ(error, c.error) << c.strength << " " << c.language;
    EXPECT_EQ(h != nullptr, c.error == 0);
    delete h;
  }
}

TEST(Collator, OptionsUnderMask) {
  int error = 0;
  // French keeps its backward secondary under a zero mask, loses it under a mask that covers it.
  SlCollatorHandle* kept = slCreateCollator(&error, 2, 2, 0, 0);
  SlCollatorHandle* cleared = slCreateCollator(&error, 2, 2, 0, kCollateBackwardSecondary);
  ASSERT_TRUE(kept && cleared);
  EXPECT_EQ(kept->collator.options(), kCollateBackwardSecondary);
  EXPECT_EQ(cleared->collator.options(), 0u);
  delete kept;
  delete cleared;
}

TEST(Collator, NegativeLengthEndsAtZero) {
  Collator coll(3, 0);
  int result = 9;
  const uint16_t a[] = {'a', 'b', 0, 'z'};
  const uint16_t b[] = {'a', 'b'};
  EXPECT_EQ(coll.handle->compare(&result, a, -1, b, 2), 0);
  EXPECT_EQ(result, 0);
}

TEST(Collator, LongStringsUseTheHeapList) {
  Collator coll(3, 0);
  std::u16string a(200, u'x'), b(200, u'x');
  b[0] = u'X';
  int before = collatetest::liveBlocks();
  EXPECT_EQ(coll.compare(a, b), -2);
  EXPECT_EQ(collatetest::liveBlocks(), before);
}

TEST(Collator, MatchFindsPatterns) {
  Collator coll(1, 0);
  int32_t sp = -1, si = -1, ep = -1, ei = -1;
  std::u16string text = u"Hello World";
  const auto* t = reinterpret_cast<const uint16_t*>(text.data());
  std::u16string empty;
  EXPECT_EQ(coll.handle->match(&sp, &si, &ep, &ei, t, int32_t(text.size()),
                               reinterpret_cast<const uint16_t*>(empty.data()), 0),
            0);
  EXPECT_EQ(sp, 0);
  EXPECT_EQ(ep, 0);
  std::u16string world = u"WORLD";
  EXPECT_EQ(coll.handle->match(&sp, &si, &ep, &ei, t, int32_t(text.size()),
                               reinterpret_cast<const uint16_t*>(world.data()), 5),
            0);
  EXPECT_EQ(sp, 6);
  EXPECT_EQ(ep, 11);
  std::u16string missing = u"xyz";
  EXPECT_EQ(coll.handle->match(&sp, &si, &ep, &ei, t, int32_t(text.size()),
                               reinterpret_cast<const uint16_t*>(missing.data()), 3),
            3);
}

// The blob parser refuses what is not a version-4 'coll' blob of this format; the refused
// table is all zeros and the collator falls through to the root or to implicit weights.
TEST(CollationBlob, ParserRefusals) {
  std::vector<uint8_t> good(kCollationBlob_es, kCollationBlob_es + 92);
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    bool accepted;
  } cases[] = {
      {"intact", 0, 'c', true},    {"tag", 0, 'C', false},    {"version5", 5, 5, false},
      {"version3", 5, 3, true},    {"minorOn4", 7, 1, false}, {"word0x0601", 9, 1, false},
      {"word0x0700", 8, 7, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = good;
    blob[c.offset] = c.value;
    SlCollationTable t;
    int rc = parseCollationBlob(&t, blob.data());
    EXPECT_EQ(rc == 0, c.accepted) << c.name;
    EXPECT_EQ(t.blob != nullptr, c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(t.entryCount, 0u) << c.name;
    }
  }
  // Below version 4 the minor version is not looked at.
  std::vector<uint8_t> old = good;
  old[5] = 3;
  old[7] = 9;
  SlCollationTable t;
  EXPECT_EQ(parseCollationBlob(&t, old.data()), 0);
  EXPECT_NE(parseCollationBlob(&t, nullptr), 0);
  EXPECT_EQ(t.blob, nullptr);

  // A refused tailoring leaves the root's order.
  std::vector<uint8_t> bad = good;
  bad[0] = 'x';
  SlCollator c(kCollationBlob_root, bad.data(), 0, 1, collatetest::icuHooks());
  SlCharSource a(reinterpret_cast<const uint16_t*>(u"\u00F1"), 1);
  SlCharSource b(reinterpret_cast<const uint16_t*>(u"nz"), 2);
  int error = 0;
  EXPECT_EQ(c.compare(&error, &a, &b), -1);
}

TEST(CollationBlob, HeaderOfEveryBuiltInTable) {
  struct Case {
    const unsigned char* blob;
    const char* code;
    uint32_t entries;
    uint32_t longest;
  } cases[] = {
      {kCollationBlob_root, "\0\0", 491, 2}, {kCollationBlob_zh, "zh", 657, 3},
      {kCollationBlob_es, "es", 2, 2},       {kCollationBlob_tr, "tr", 12, 2},
      {kCollationBlob_ca, "ca", 4, 3},       {kCollationBlob_af, "af", 1, 1},
      {kCollationBlob_cs, "cs", 8, 2},       {kCollationBlob_hu, "hu", 20, 4},
      {kCollationBlob_pl, "pl", 16, 2},      {kCollationBlob_ro, "ro", 8, 2},
      {kCollationBlob_hr, "hr", 23, 3},      {kCollationBlob_sq, "sq", 22, 2},
      {kCollationBlob_sk, "sk", 12, 2},      {kCollationBlob_sl, "sl", 8, 2},
  };
  for (const Case& c : cases) {
    SlCollationTable t;
    ASSERT_EQ(parseCollationBlob(&t, c.blob), 0);
    EXPECT_EQ(t.language >> 16, uint32_t((uint8_t(c.code[0]) << 8) | uint8_t(c.code[1])));
    EXPECT_EQ(t.entryOffset, 44u);
    EXPECT_EQ(t.entryCount, c.entries);
    EXPECT_EQ(t.longestContraction, c.longest);
  }
  SlCollationTable zh;
  parseCollationBlob(&zh, kCollationBlob_zh);
  EXPECT_EQ(zh.directFirst, 0x4E00u);
  EXPECT_EQ(zh.directEnd, 0x9FA6u);
}

// A comparison's result never depends on what the element cache holds: the shortcut on cached
// first primaries must not skip a contraction that begins before the differing unit.
TEST(CollatorCache, CzechChIsHonouredWithAWarmCache) {
  Collator coll(1, 13);
  EXPECT_EQ(coll.compare(u"h", u"x"), -2);  // caches h and x
  EXPECT_EQ(coll.compare(u"ach", u"acx"), 2);
  // z is itself a contraction starter (z with caron) and never takes the shortcut.
  EXPECT_EQ(coll.compare(u"ach", u"acz"), 2);
  Collator cold(1, 13);
  EXPECT_EQ(cold.compare(u"ach", u"acx"), 2);
}

TEST(CollatorCache, ColdAndWarmAgreeOnRandomStrings) {
  const int languages[] = {0, 1, 2, 3, 6, 7, 8, 13, 14, 15, 17, 18, 19, 20, 21};
  const std::u16string alphabet =
      u"aAbcCdDeEghHiIlLnNosSzZy\u00B7\u0301\u0303\u030C\u0308\u00F1\u010D\u4E00\u963F -";
  std::mt19937 rng(12345);
  for (int language : languages) {
    for (int strength = 1; strength <= 3; ++strength) {
      Collator warm(strength, language);
      for (int i = 0; i < 300; ++i) {
        std::u16string a, b;
        size_t la = rng() % 6, lb = rng() % 6;
        for (size_t j = 0; j < la; ++j) a += alphabet[rng() % alphabet.size()];
        b = a.substr(0, rng() % (a.size() + 1));
        for (size_t j = 0; j < lb; ++j) b += alphabet[rng() % alphabet.size()];
        Collator cold(strength, language);
        ASSERT_EQ(warm.compare(a, b), cold.compare(a, b))
            << "language " << language << " strength " << strength << " case " << i;
      }
    }
  }
}

}  // namespace

namespace {

int gAllowedAllocations = 0;
void* limitedAllocate(size_t size) {
  if (gAllowedAllocations-- <= 0) return nullptr;
  return std::malloc(size);
}
void limitedRelease(void* block) { std::free(block); }

TEST(CollatorMemory, FailuresAreReported) {
  static const SlCollatorAllocator alloc = {limitedAllocate, limitedRelease};
  SlCollatorHooks hooks = *collatetest::libraryHooks();
  hooks.allocator = &alloc;

  gAllowedAllocations = 0;
  int error = 0;
  EXPECT_EQ(slCreateCollatorWithHooks(&error, 3, 0, 0, 0, &hooks), nullptr);
  EXPECT_EQ(error, 1);

  // The handle is made, then the recorded list of a long string cannot grow: error 1, result 0.
  gAllowedAllocations = 1;
  SlCollatorHandle* h = slCreateCollatorWithHooks(&error, 3, 0, 0, 0, &hooks);
  ASSERT_NE(h, nullptr);
  // They differ in case at the first unit, so level 1 records all 100 elements of each.
  std::u16string a(100, u'x'), b(100, u'x');
  b[0] = u'X';
  int result = 7;
  EXPECT_EQ(h->compare(&result, reinterpret_cast<const uint16_t*>(a.data()), 100,
                       reinterpret_cast<const uint16_t*>(b.data()), 100),
            1);
  EXPECT_EQ(result, 0);
  delete h;
}

}  // namespace

namespace {

struct MatchCase {
  const char* name;
  int strength;
  uint32_t options;
  const char* text;
  const char* pattern;
  int rc;
  int32_t start, startIndex, end, endIndex;
};

const MatchCase kMatchCases[] = {
    {"Plain", 1, 0, "Hello World", "world", 0, 6, 0, 11, 0},
    // The end is where the next recorded element begins: the ignored space belongs to the match.
    {"AccentIgnoredAtPrimary", 1, 0, "r\xC3\xA9sum\xC3\xA9 here", "resume", 0, 0, 0, 7, 0},
    {"AccentCountsAtSecondary", 2, 0, "resume r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9", 0, 7,
     0, 13, 0},
    {"PunctuationIgnored", 1, 0, "a-b-c", "abc", 0, 0, 0, 5, 0},
    {"NotFound", 1, 0, "abc", "abd", 3, 0, 0, 0, 0},
    {"PatternLongerThanText", 1, 0, "ab", "abc", 3, 0, 0, 0, 0},
    // Inside a decomposed character the match ends in the middle (index 1, the accent)...
    {"EndsInsideCharacter", 2, 0, "\xC3\xA9", "e", 0, 0, 0, 0, 1},
    // ...which option bit 5 refuses.
    {"CharacterStartsRequired", 2, 0x20, "\xC3\xA9", "e", 3, 0, 0, 0, 0},
    {"IdenticalLevelCodePoints", 5, 0, "abcabC", "bC", 0, 4, 0, 6, 0},
};

class MatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, Finds) {
  const MatchCase& c = GetParam();
  Collator coll(c.strength, 0, c.options, c.options ? 0xFFFFFFFF : 0);
  std::u16string text = utf16(c.text), pattern = utf16(c.pattern);
  int32_t sp = -1, si = -1, ep = -1, ei = -1;
  int rc = coll.handle->match(
      &sp, &si, &ep, &ei, reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()),
      reinterpret_cast<const uint16_t*>(pattern.data()), int32_t(pattern.size()));
  EXPECT_EQ(rc, c.rc);
  if (rc == 0) {
    EXPECT_EQ(sp, c.start);
    EXPECT_EQ(si, c.startIndex);
    EXPECT_EQ(ep, c.end);
    EXPECT_EQ(ei, c.endIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchTest, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& i) { return i.param.name; });

}  // namespace

namespace {

// A contraction record whose default is itself a contraction reference is corrupt: the
// comparison reports 31 and gives 0.
TEST(CollationBlob, ContractionDefaultMayNotBeAContraction) {
  std::vector<uint8_t> es(kCollationBlob_es, kCollationBlob_es + 92);
  SlCollationTable t;
  ASSERT_EQ(parseCollationBlob(&t, es.data()), 0);
  // The first record (for N) starts the contraction area: {count, default, pairs}.
  uint8_t* def = es.data() + t.contractionOffset + 4;
  def[0] = 0xFF;
  def[1] = 0xF0;
  def[2] = 0x00;
  def[3] = 0x00;
  SlCollator c(kCollationBlob_root, es.data(), 0, 1, collatetest::libraryHooks());
  SlCharSource a(reinterpret_cast<const uint16_t*>(u"Na"), 2);
  SlCharSource b(reinterpret_cast<const uint16_t*>(u"Nb"), 2);
  int error = 0;
  EXPECT_EQ(c.compare(&error, &a, &b), 0);
  EXPECT_EQ(error, 31);
}

}  // namespace

namespace {

// Sources that start inside their buffers compare from there, never from the buffer's start.
TEST(Collator, SourcesStartWhereTheyStand) {
  SlCollator c(kCollationBlob_root, kCollationBlob_cs, 0, 3, collatetest::libraryHooks());
  const std::u16string bufA = u"zzach", bufB = u"acx";
  SlCharSource a(reinterpret_cast<const uint16_t*>(bufA.data()), int32_t(bufA.size()));
  SlCharSource b(reinterpret_cast<const uint16_t*>(bufB.data()), int32_t(bufB.size()));
  ASSERT_EQ(a.setPosition(2), 0);
  int error = 0;
  EXPECT_EQ(c.compare(&error, &a, &b), 2);  // "ach" after "acx": ch follows h
  EXPECT_EQ(error, 0);
  // A difference at the first unit.
  const std::u16string bufC = u"zzb", bufD = u"a";
  SlCharSource cc(reinterpret_cast<const uint16_t*>(bufC.data()), int32_t(bufC.size()));
  SlCharSource d(reinterpret_cast<const uint16_t*>(bufD.data()), int32_t(bufD.size()));
  ASSERT_EQ(cc.setPosition(2), 0);
  EXPECT_EQ(c.compare(&error, &cc, &d), 2);
  EXPECT_EQ(error, 0);
}

}  // namespace
