// Conversions, decoding of malformed UTF-8, mixed-width comparison, parsing, hashing and the
// UTF-16 string's storage rules.
#include "src/text/SlText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "src/text/SlUtf16String.h"

namespace {

// Feeds literal inputs to the text functions and the UTF-16 string and compares the answers with
// exact values. The decoding tests call the decoder repeatedly on one advancing pointer, so they
// check how much input a call consumed as well as what it returned. Conversions return the amount
// written and report the input used through an out parameter. The helper here turns a char16_t
// literal into uint16_t units and stops at the first zero, so a text with an embedded zero can't
// go through it.
std::vector<uint16_t> u16(const char16_t* s) {
  std::vector<uint16_t> v;
  for (; *s; ++s) v.push_back(static_cast<uint16_t>(*s));
  return v;
}

// codePoints and errors run in parallel: entry i of both describes the i-th decode call. The loop
// takes its count from codePoints, so errors must be at least as long.
struct Utf8Case {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> codePoints;  // -8: error 8 ends the text
  std::vector<SlResult> errors;
};

TEST(SlDecodeUtf8, MalformedInputIsRefusedWithoutReadingPastTheEnd) {
  const std::vector<Utf8Case> cases = {
      {{0x41, 0xC3, 0xA9}, {0x41, 0xE9}, {0, 0}},
      {{0xC0, 0x80}, {0xFFFF}, {27}},              // overlong NUL
      {{0xE0, 0x80, 0xAF}, {0xFFFF}, {27}},        // overlong '/'
      {{0xF0, 0x80, 0x80, 0xAF}, {0xFFFF}, {27}},  // overlong '/'
      {{0xED, 0xA0, 0x80}, {0xFFFF}, {27}},        // surrogate
      {{0xED, 0xBF, 0xBF}, {0xFFFF}, {27}},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, {0xFFFF}, {27}},  // above U+10FFFF
      {{0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}, {0}},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, {0xFFFF}, {27}},  // five-byte form
      {{0x85, 0x80, 0x2F}, {0xFFFF, 0x2F}, {27, 0}},     // stray continuation, not U+0140
      {{0xBF}, {0xFFFF}, {27}},
      {{0xE2, 0x41}, {0xFFFF, 0x41}, {27, 0}},  // bad continuation keeps the next byte
      {{0xE2, 0x82}, {-1}, {8}},                // cut at the end
      {{0xF0, 0x9F, 0x98}, {-1}, {8}},
      {{}, {-1}, {8}},
  };
  for (const auto& t : cases) {
    const uint8_t* p = t.bytes.data();
    const uint8_t* end = p + t.bytes.size();
    for (size_t i = 0; i < t.codePoints.size(); ++i) {
      int32_t c = 0;
      SlResult rc = slDecodeUtf8(&p, end, &c);
      EXPECT_EQ(rc, t.errors[i]) << "case " << &t - cases.data() << " item " << i;
      EXPECT_EQ(c, t.codePoints[i]) << "case " << &t - cases.data() << " item " << i;
      EXPECT_LE(p, end);
    }
    // One more call must report the end, which proves that a bad sequence was consumed whole: C0
    // 80 yields one 0xFFFF with error 27 and leaves nothing, while E2 41 gives up E2 alone and
    // then decodes 0x41.
    int32_t c;
    EXPECT_EQ(slDecodeUtf8(&p, end, &c), kSlErrEndOfData) << "case " << &t - cases.data();
  }
}

TEST(SlDecodeUtf16, PairsCombineAndLoneSurrogatesPass) {
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The first lone D800 must not swallow
  // the 0x41 after it, and the last one must come out as itself before the end is reported.
  const uint16_t text[] = {0xD83D, 0xDE00, 0xDC00, 0xD800, 0x41, 0xD800};
  const uint16_t* p = text;
  const uint16_t* end = text + 6;
  std::vector<int32_t> got;
  int32_t c;
  while (slDecodeUtf16(&p, end, &c) == 0) got.push_back(c);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(got, (std::vector<int32_t>{0x1F600, 0xDC00, 0xD800, 0x41, 0xD800}));
}

TEST(SlConversions, StopBeforeACharacterThatDoesNotFit) {
  auto text = u16(u"a\u00e9\u20ac\U0001F600");  // 1 + 2 + 3 + 4 bytes
  int32_t used = -1;
  // A null buffer with capacity 0 measures the full 10 bytes, whereas capacity 0 with a real
  // buffer in the loop below returns 0.
  EXPECT_EQ(slUtf16ToUtf8(text.data(), 5, nullptr, 0, &used), 10);
  EXPECT_EQ(used, 5);
  uint8_t out[16];
  for (int32_t capacity : {0, 1, 2, 3, 5, 6, 9, 10}) {
    int32_t n = slUtf16ToUtf8(text.data(), 5, out, capacity, &used);
    static const int32_t kBytes[] = {0, 1, 3, 6, 10};
    static const int32_t kUnits[] = {0, 1, 2, 3, 5};
    // k is the number of whole characters that fit. Capacity 9 gives k = 3: six bytes from three
    // units, since the fourth character would need bytes 7 to 10. kUnits then jumps from 3 to 5
    // because that character is a surrogate pair.
    int32_t k = capacity >= 10 ? 4 : capacity >= 6 ? 3 : capacity >= 3 ? 2 : capacity >= 1 ? 1 : 0;
    EXPECT_EQ(n, kBytes[k]) << capacity;
    EXPECT_EQ(used, kUnits[k]) << capacity;
  }
  const uint8_t utf8[] = {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'};
  uint16_t units[4];
  EXPECT_EQ(slUtf8ToUtf16(utf8, 6, units, 2, &used), 1);  // the pair does not fit
  EXPECT_EQ(used, 1);
  EXPECT_EQ(slUtf8ToUtf16(utf8, 6, units, 4, &used), 4);
  EXPECT_EQ(units[1], 0xD83D);
  EXPECT_EQ(units[2], 0xDE00);
  // A cut final sequence is not converted.
  EXPECT_EQ(slUtf8ToUtf16(utf8, 4, units, 4, &used), 1);
  // F0 9F 98 stays unused, so a caller can join it with the bytes that follow and convert again.
  EXPECT_EQ(used, 1);
}

TEST(SlCompareText, MixedWidthsAndFolding) {
  const char* a8 = "abc";
  auto abcd = u16(u"abcd");
  const int32_t ABC32[] = {'A', 'B', 'C'};
  // The side that runs out counts as -1, so "abc" against "abcd" gives -1 - 100 = -101, and
  // swapping the operands flips the sign. The number after each pair of pointers is the unit width
  // in bytes.
  EXPECT_EQ(slCompareText(a8, a8 + 3, 1, abcd.data(), abcd.data() + 4, 2, false), -1 - 'd');
  EXPECT_EQ(slCompareText(abcd.data(), abcd.data() + 4, 2, a8, a8 + 3, 1, false), 'd' + 1);
  EXPECT_EQ(slCompareText(ABC32, ABC32 + 3, 4, a8, a8 + 3, 1, true), 0);
  EXPECT_EQ(slCompareText(ABC32, ABC32 + 3, 4, a8, a8 + 3, 1, false), 'A' - 'a');
  EXPECT_EQ(slCompareText(a8, a8 + 3, 1, a8, a8 + 3, 1, false), 0);
  // Beyond the BMP, after the fast path: U+10400 folds to U+10428.
  auto deseret = u16(u"X\U00010400");
  const int32_t lower32[] = {'x', 0x10428};
  EXPECT_EQ(slCompareText(deseret.data(), deseret.data() + 3, 2, lower32, lower32 + 2, 4, true), 0);
  const char* utf8 = "\xC3\x89t\xC3\xA9";  // Été
  auto ete = u16(u"\u00e9t\u00c9");
  EXPECT_EQ(slCompareText(utf8, utf8 + strlen(utf8), 1, ete.data(), ete.data() + 3, 2, true), 0);
  SlUtf16StringView view(ete.data(), 3);
  EXPECT_EQ(view.compareUtf8(utf8, true), 0);
  // The first two characters match and the third decides: 0xC9 - 0x7A = 79, a difference of code
  // points and not of UTF-8 bytes.
  EXPECT_EQ(view.compareUtf8("\xC3\xA9tz", false), 0xC9 - 0x7A);
}

TEST(SlParseInt, RadixSignBlanksAndWrapping) {
  struct Case {
    const char16_t* text;
    int32_t radix;
    int32_t value;
  } cases[] = {
      {u"  42x", 10, 42},
      {u"-17", 10, -17},
      {u"+ff", 16, 255},
      {u"FF", 16, 255},
      {u"z", 36, 35},
      {u"19", 8, 1},
      {u"12", 1, 0},
      {u"", 10, 0},
      {u"- 5", 10, 0},
      {u"2147483647", 10, 2147483647},
      {u"-2147483648", 10, INT32_MIN},
      {u"4294967297", 10, 1},  // wraps, no overflow
  };
  // Parsing stops at the first unit that is no digit of the radix, so "19" in radix 8 gives 1 and
  // "- 5" gives 0. 4294967297 is 2^32 + 1, of which the low 32 bits remain.
  for (const auto& c : cases) {
    auto v = u16(c.text);
    EXPECT_EQ(slParseInt(v.data(), static_cast<int32_t>(v.size()), c.radix), c.value);
  }
}

TEST(SlHashBytes, FoldsTheTopNibble) {
  EXPECT_EQ(slHashBytes("", 0), 0u);
  EXPECT_EQ(slHashBytes("a", 1), 0x61u);
  // Reference values of the ELF hash.
  EXPECT_EQ(slHashBytes("printf", 6), 0x077905a6u);
  EXPECT_EQ(slHashBytes("exit", 4), 0x0006cf04u);
  // The names above stay below 2^28, so this is the text that reaches the fold: after its seventh
  // letter the sum is 0x6789abc7, whose top nibble 6 is mixed into the low bits and cleared.
  EXPECT_EQ(slHashBytes("abcdefghijklmnop", 16), 0x0bb9a310u);
}

TEST(SlUtf16String, CopyOnWriteAndStripBlanks) {
  SlUtf16String a;
  ASSERT_EQ(a.assignAscii("  family  "), 0);
  SlUtf16String b(a);
  EXPECT_EQ(a.sharedCount(), 2);
  EXPECT_EQ(a.data(), b.data());
  // The second argument is an end, not a count: units 2 to 7 hold "family" and go, and the two
  // trailing blanks stay.
  ASSERT_EQ(b.replace(2, 8, "font", 4, 1), 0);
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(a.sharedCount(), 1);
  EXPECT_EQ(a.view().compareUtf8("  family  ", false), 0);
  EXPECT_EQ(b.view().compareUtf8("  font  ", false), 0);
  SlUtf16StringView v = a.view();
  v.stripBlanks(true, false);
  EXPECT_EQ(v.compareUtf8("family  ", false), 0);
  v.stripBlanks(false, true);
  EXPECT_EQ(v.compareUtf8("family", false), 0);
  EXPECT_EQ(a.replace(3, 2, "x", 1, 1), kSlErrBadArgument);
  EXPECT_EQ(a.replace(0, 0, "x", 1, 3), kSlErrUnitWidth);
}

TEST(SlUtf16String, WideUnitsBecomePairsAndCutsNeverSplitThem) {
  SlUtf16String s;
  const int32_t wide[] = {'a', 0x1F600, 'b'};
  ASSERT_EQ(s.replace(0, 0, wide, 3, 4), 0);
  ASSERT_EQ(s.length(), 4);
  EXPECT_EQ(s.data()[1], 0xD83D);
  EXPECT_EQ(s.data()[2], 0xDE00);
  const int32_t tooBig[] = {0x110000};
  EXPECT_EQ(s.replace(0, 0, tooBig, 1, 4), kSlErrCodePointRange);
  EXPECT_EQ(s.length(), 4);
  const int32_t lastAccepted[] = {0x10FFFE};
  const int32_t refused[] = {0x10FFFF};
  EXPECT_EQ(s.appendCodePoints(refused, 1), kSlErrCodePointRange);
  // The refused call before this one left the length at 4, so the pair added here brings it to 6.
  EXPECT_EQ(s.appendCodePoints(lastAccepted, 1), 0);
  EXPECT_EQ(s.length(), 6);

  uint16_t storage[3];
  SlUtf16String fixed(storage, 3);
  const int32_t two[] = {'x', 0x10000, 'y'};
  // 'x' and the pair D800 DC00 fill the three units and 'y' is left out. Truncation is reported,
  // yet what fitted stays in the string.
  EXPECT_EQ(fixed.replace(0, 0, two, 3, 4), kSlErrTruncated);
  EXPECT_EQ(fixed.length(), 3);
  EXPECT_EQ(storage[2], 0xDC00);
  EXPECT_EQ(fixed.assignAscii("ab"), 0);
  const uint16_t pair[] = {0xD800, 0xDC00};
  EXPECT_EQ(fixed.append(pair, 2), kSlErrTruncated);  // one unit of room: the pair stays whole
  EXPECT_EQ(fixed.length(), 2);
  const uint8_t utf8[] = {0xE2, 0x82, 0xAC, 'z'};
  EXPECT_EQ(fixed.appendUtf8(utf8, 4), kSlErrTruncated);
  EXPECT_EQ(fixed.length(), 3);
  EXPECT_EQ(storage[2], 0x20AC);
}

TEST(SlUtf16String, AppendUtf8AndPathCopy) {
  SlUtf16String s;
  const uint8_t bytes[] = {'/', 0x85, 0x80, 'f', 0xE2, 0x82};
  // 85 80 becomes a single 0xFFFF, and the cut E2 82 at the end is dropped without an error, so
  // six bytes make three units.
  ASSERT_EQ(s.appendUtf8(bytes, 6), 0);
  ASSERT_EQ(s.length(), 3);
  EXPECT_EQ(s.data()[1], 0xFFFF);
  char* path = slUtf16ToUtf8String(s.view());
  ASSERT_NE(path, nullptr);
  // The literal is in two pieces because a hex escape takes in every hex digit after it, and 'f'
  // would be read as part of \xBF.
  EXPECT_STREQ(path,
               "/\xEF\xBF\xBF"
               "f");
  slFree(path);
}

// The case change's own rules (the comparison with ICU is in SlCaseIcu_test.cpp).
TEST(SlUtf16String, ChangeCaseRules) {
  const uint16_t none = 0;
  const uint16_t tr = slLanguageCode('t', 'r');
  const uint16_t lt = slLanguageCode('l', 't');
  struct Case {
    const char16_t* in;
    // As the rows show, 1 lowers and 3 raises the text, 2 raises word starts and lowers the rest,
    // 4 raises word starts and leaves the rest alone, and 5 changes nothing but still succeeds.
    int32_t mode;
    uint16_t language;
    const char16_t* out;
  } cases[] = {
      {u"stra\u00dfe", 3, none, u"STRASSE"},
      {u"I", 1, tr, u"\u0131"},
      {u"i", 3, tr, u"\u0130"},
      {u"\u0130", 1, tr, u"i"},
      {u"\u0130", 1, none, u"i\u0307"},
      {u"I\u0301", 1, lt, u"i\u0307\u0301"},
      {u"I\u0301", 1, none, u"i\u0301"},
      {u"\u00cc", 1, lt, u"i\u0307\u0300"},
      {u"\u00d7\u00f7", 3, none, u"\u00d7\u00f7"},  // no case: unchanged
      {u"\u00d7\u00f7", 1, none, u"\u00d7\u00f7"},
      {u"\u00ff", 3, none, u"\u0178"},
      {u"\u03a3\u0391\u03a3 \u03a3", 1, none, u"\u03c3\u03b1\u03c2 \u03c2"},
      {u"\u03a3\u0391\u03a3'\u0391", 1, none, u"\u03c3\u03b1\u03c3'\u03b1"},
      {u"hello wORLD  x", 2, none, u"Hello World  X"},
      {u"hello wORLD", 4, none, u"Hello WORLD"},
      {u"\u01c6a dza", 2, none, u"\u01c5a Dza"},
      {u"\ufb01ne", 2, none, u"Fine"},
      {u"\U00010428x", 3, none, u"\U00010400X"},
      {u"abc", 5, none, u"abc"},
  };
  for (const auto& c : cases) {
    SlUtf16String s;
    auto in = u16(c.in);
    ASSERT_EQ(s.assign(in.data(), static_cast<int32_t>(in.size())), 0);
    ASSERT_EQ(s.changeCase(c.mode, c.language), 0);
    auto want = u16(c.out);
    // Whole vectors are compared because a change can alter the length: the sharp s becomes two
    // units, so six units turn into seven.
    EXPECT_EQ(std::vector<uint16_t>(s.data(), s.data() + s.length()), want)
        << "case " << &c - cases;
  }
}

}  // namespace
