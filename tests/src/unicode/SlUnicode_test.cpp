/*
 * Checks the character functions against tables of chosen code points, from single properties and
 * case mapping up to whole-string normalisation and string preparation. The tests walk their rows,
 * call the function under test and name the code point or input on a mismatch, so one run can show
 * several bad rows. Results that are sequences go through hex() before the comparison, which makes
 * a failure readable. Checks outside the tables cover output buffers that are too short, the
 * longest expansion and an unknown normalisation form.
 */
#include "src/unicode/SlUnicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CodePoints = std::vector<int32_t>;

// Writes at least four digits for each code point with single spaces between them, so {0x41,
// 0x10400} gives "0041 10400". An empty sequence gives an empty string, which lets a row expect no
// output.
std::string hex(const CodePoints& cps) {
  std::string text;
  char buffer[16];
  for (int32_t c : cps) {
    snprintf(buffer, sizeof buffer, "%s%04X", text.empty() ? "" : " ", static_cast<unsigned>(c));
    text += buffer;
  }
  return text;
}

TEST(SlUnicode, PropertyRows) {
  struct Row {
    int32_t c;
    uint32_t category;
    int32_t lower, upper, title, combiningClass;
  };
  // Title case differs from upper case only in the rows U+01C4 to U+01C6, where U+01C5 is the
  // title form of all three. Some mappings go one way: U+212A lowers to U+006B but is its own
  // upper case. Characters without a mapping, surrogates and unassigned code points return
  // themselves.
  const Row rows[] = {
      {0x0020, kSlCatZs, 0x0020, 0x0020, 0x0020, 0},
      {0x0030, kSlCatNd, 0x0030, 0x0030, 0x0030, 0},
      {0x0041, kSlCatLu, 0x0061, 0x0041, 0x0041, 0},
      {0x0061, kSlCatLl, 0x0061, 0x0041, 0x0041, 0},
      {0x0300, kSlCatMn, 0x0300, 0x0300, 0x0300, 230},
      {0x0301, kSlCatMn, 0x0301, 0x0301, 0x0301, 230},
      {0x0327, kSlCatMn, 0x0327, 0x0327, 0x0327, 202},
      {0x05B0, kSlCatMn, 0x05B0, 0x05B0, 0x05B0, 10},
      {0x064B, kSlCatMn, 0x064B, 0x064B, 0x064B, 27},
      {0x0E48, kSlCatMn, 0x0E48, 0x0E48, 0x0E48, 107},
      {0x3099, kSlCatMn, 0x3099, 0x3099, 0x3099, 8},
      {0x0100, kSlCatLu, 0x0101, 0x0100, 0x0100, 0},
      {0x0101, kSlCatLl, 0x0101, 0x0100, 0x0100, 0},
      {0x4E00, kSlCatLo, 0x4E00, 0x4E00, 0x4E00, 0},
      {0xD800, kSlCatCs, 0xD800, 0xD800, 0xD800, 0},
      {0xE000, kSlCatCo, 0xE000, 0xE000, 0xE000, 0},
      {0x10FFFE, kSlCatCn, 0x10FFFE, 0x10FFFE, 0x10FFFE, 0},
      {0x0378, kSlCatCn, 0x0378, 0x0378, 0x0378, 0},
      {0x01C4, kSlCatLu, 0x01C6, 0x01C4, 0x01C5, 0},
      {0x01C5, kSlCatLt, 0x01C6, 0x01C4, 0x01C5, 0},
      {0x01C6, kSlCatLl, 0x01C6, 0x01C4, 0x01C5, 0},
      {0x0250, kSlCatLl, 0x0250, 0x2C6F, 0x2C6F, 0},
      {0x2C6F, kSlCatLu, 0x0250, 0x2C6F, 0x2C6F, 0},
      {0x212A, kSlCatLu, 0x006B, 0x212A, 0x212A, 0},
      {0x0138, kSlCatLl, 0x0138, 0x0138, 0x0138, 0},
      {0x1F88, kSlCatLt, 0x1F80, 0x1F88, 0x1F88, 0},
      {0x2160, kSlCatNl, 0x2170, 0x2160, 0x2160, 0},
      {0x2170, kSlCatNl, 0x2170, 0x2160, 0x2160, 0},
      {0x24B6, kSlCatSo, 0x24D0, 0x24B6, 0x24B6, 0},
      {0x24E9, kSlCatSo, 0x24E9, 0x24CF, 0x24CF, 0},
      {0x0345, kSlCatMn, 0x0345, 0x0399, 0x0399, 240},
      {0x10400, kSlCatLu, 0x10428, 0x10400, 0x10400, 0},
      {0x1D165, kSlCatMc, 0x1D165, 0x1D165, 0x1D165, 216},
  };
  for (const Row& row : rows) {
    // The outputs start unset, so the function has to fill all of them even for the unassigned
    // U+0378 and the surrogate U+D800.
    uint32_t category;
    int32_t lower, upper, title, cls;
    slGetCharProperties(row.c, &category, &lower, &upper, &title, &cls);
    EXPECT_EQ(category, row.category) << std::hex << row.c;
    EXPECT_EQ(lower, row.lower) << std::hex << row.c;
    EXPECT_EQ(upper, row.upper) << std::hex << row.c;
    EXPECT_EQ(title, row.title) << std::hex << row.c;
    EXPECT_EQ(cls, row.combiningClass) << std::hex << row.c;
    // The single-value functions have to agree with the combined lookup, so both are held to the
    // same row.
    EXPECT_EQ(slToLower(row.c), row.lower) << std::hex << row.c;
    EXPECT_EQ(slToUpper(row.c), row.upper) << std::hex << row.c;
    EXPECT_EQ(slToTitle(row.c), row.title) << std::hex << row.c;
    EXPECT_EQ(slCombiningClass(row.c), row.combiningClass) << std::hex << row.c;
  }
}

TEST(SlUnicode, SpaceVisibleAndCaseKinds) {
  const int32_t spaces[] = {0x09,   0x0A,   0x0C,   0x0D,   0x20,   0xA0,   0x1680, 0x180E,
                            0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (int32_t c : spaces) EXPECT_EQ(slIsSpace(c), 1) << std::hex << c;
  // U+000B and U+0085 count as white space in the Unicode standard but not here, and neither does
  // the zero-width U+200B.
  for (int32_t c : {0x0B, 0x85, 0x200B, 0x41}) EXPECT_EQ(slIsSpace(c), 0) << std::hex << c;

  // The general category alone does not decide visibility: U+0600 and U+06DD are both format
  // characters, yet the first counts as visible and the second does not.
  const int32_t visible[][2] = {{0x1F, 0},   {0x20, 1},   {0x85, 0},   {0xAD, 0},   {0xA0, 1},
                                {0x0600, 1}, {0x06DD, 0}, {0x200B, 0}, {0x2028, 0}, {0x2029, 0},
                                {0xD800, 0}, {0x4E00, 1}, {0xFEFF, 0}};
  for (const auto& row : visible) EXPECT_EQ(slIsVisible(row[0]), row[1]) << std::hex << row[0];

  // The kinds are 3 for upper, 2 for title, 1 for lower and 0 for no case. Having a case mapping
  // is not enough: U+2160 lowers to U+2170 in PropertyRows but has kind 0. Nor is a mapping
  // needed: U+2102 has no lower case form but has kind 3.
  const int32_t kinds[][2] = {{'A', 3},    {'z', 1},    {0xD7, 0},   {0xF7, 0},   {0xDF, 1},
                              {0xFF, 1},   {0x0391, 3}, {0x03AC, 1}, {0x0430, 1}, {0x0410, 3},
                              {0x01C5, 2}, {0x2160, 0}, {0x20AC, 0}, {0x2102, 3}, {0x3042, 0},
                              {0x1E00, 3}, {0xFF21, 3}, {0x0031, 0}};
  for (const auto& row : kinds) EXPECT_EQ(slCaseKind(row[0]), row[1]) << std::hex << row[0];

  // In these rows class 3 marks Greek letters, 1 apostrophes and free-standing accents, 2 Greek
  // punctuation and the numeral sign, and 0 a character outside Greek. The neighbours U+1FBC and
  // U+1FBD show that a block range alone cannot give the answer.
  const int32_t greek[][2] = {{0x0027, 1}, {0x00B7, 1}, {0x2019, 1}, {0x0385, 1}, {0x0374, 2},
                              {0x037E, 2}, {0x0387, 2}, {0x037A, 3}, {0x0386, 3}, {0x03B1, 3},
                              {0x1F00, 3}, {0x1FBC, 3}, {0x1FBD, 1}, {0x1FC0, 1}, {0x1FCC, 3},
                              {0x1FFD, 1}, {0x0041, 0}};
  for (const auto& row : greek) EXPECT_EQ(slGreekCaseClass(row[0]), row[1]) << std::hex << row[0];
}

TEST(SlUnicode, DecomposeRows) {
  struct Row {
    int32_t c;
    bool compatibility;
    // 1 stands for a canonical decomposition, 2 for a compatibility one and 0 for none. With 0 the
    // output still holds the character itself, so a caller can append it without a special case.
    int32_t result;
    CodePoints expected;
  };
  // Hangul syllables decompose by arithmetic. U+D7A3 is syllable 11171, which is 18 * 588 + 20 *
  // 28 + 27, giving U+1100 + 18, U+1161 + 20 and U+11A7 + 27. For U+AC00 the last remainder is 0,
  // so there is no third code point.
  const Row rows[] = {
      {0xAC01, false, 1, {0x1100, 0x1161, 0x11A8}},
      {0xAC00, false, 1, {0x1100, 0x1161}},
      {0xD7A3, false, 1, {0x1112, 0x1175, 0x11C2}},
      {0x00E9, false, 1, {0x0065, 0x0301}},
      {0x1E09, false, 1, {0x00E7, 0x0301}},  // one level only
      {0xFB01, true, 2, {0x0066, 0x0069}},
      {0xFB01, false, 0, {0xFB01}},
      {0x0041, true, 0, {0x0041}},
      {0x4E00, true, 0, {0x4E00}},
      {0xA770, true, 2, {0xA76F}},  // the one decomposition among the CJK and Yi blocks
      {0x1D15E, false, 1, {0x1D157, 0x1D165}},
      {0x2F800, false, 1, {0x4E3D}},
      {0x110000, true, 0, {0x110000}},
  };
  for (const Row& row : rows) {
    int32_t out[8] = {};
    int32_t count = 0;
    EXPECT_EQ(slDecomposeChar(row.c, out, 8, &count, row.compatibility), row.result)
        << std::hex << row.c;
    EXPECT_EQ(hex(CodePoints(out, out + count)), hex(row.expected)) << std::hex << row.c;
  }
  // A short output gets what fits; the count is the full length.
  int32_t one[1];
  int32_t count = 0;
  EXPECT_EQ(slDecomposeChar(0xAC01, one, 1, &count, false), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(one[0], 0x1100);
}

TEST(SlUnicode, FoldRows) {
  struct Row {
    int32_t c;
    // As the rows show, 0x01 drops marks, 0x02 removes strokes (U+0141 to L), 0x04 folds case,
    // 0x08 decomposes canonically, 0x10 replaces full-width and half-width forms and 0x20 expands
    // compatibility characters. They combine: U+00C5 with 0x01 | 0x04 | 0x08 splits into A and
    // U+030A, loses the mark and ends as a.
    int32_t flags;
    int32_t result;
    CodePoints expected;
  };
  const Row rows[] = {
      {0x00C5, 0x01 | 0x08, 1, {'A'}},
      {0x00C5, 0x01 | 0x08 | 0x04, 1, {'a'}},
      {0x00C5, 0x08, 1, {'A', 0x030A}},
      {0xFFE6, 0x10, 1, {0x20A9}},
      {0xFF5F, 0x10, 1, {0x2985}},
      {0xFF21, 0x10 | 0x04, 1, {'a'}},
      {0x00DF, 0x04, 1, {'s', 's'}},
      {0x0149, 0x04, 1, {0x02BC, 'n'}},
      {0x017F, 0x04, 1, {'s'}},
      {0x03C2, 0x04, 1, {0x03C3}},
      {0x0391, 0x04, 1, {0x03B1}},
      {0x0141, 0x02, 1, {'L'}},
      {0x0141, 0x02 | 0x04, 1, {'l'}},
      {0x00D0, 0x02 | 0x04, 1, {'d'}},
      {0x0041, 0x04, 1, {'a'}},
      {0x0041, 0x00, 0, {'A'}},
      {0x0301, 0x01, 1, {}},
      {0x0419, 0x01, 0, {0x0419}},  // Cyrillic decomposes only when asked
      {0x0419, 0x01 | 0x08, 1, {0x0418}},
      {0x1E09, 0x08, 1, {'c', 0x0327, 0x0301}},
      {0x1E09, 0x01 | 0x08, 1, {'c'}},
      {0x00BD, 0x08, 0, {0x00BD}},
      {0x00BD, 0x20, 1, {'1', 0x2044, '2'}},
      {0x4E00, 0x3F, 0, {0x4E00}},
  };
  for (const Row& row : rows) {
    int32_t out[kSlFoldMax] = {};
    // Zero is a real answer here, since U+0301 with 0x01 folds to nothing and still returns 1.
    // Starting from -1 keeps a count that was never written from passing as that empty result.
    int32_t count = -1;
    EXPECT_EQ(slFoldChar(row.c, row.flags, out, kSlFoldMax, &count), row.result)
        << std::hex << row.c << " flags " << row.flags;
    EXPECT_EQ(hex(CodePoints(out, out + count)), hex(row.expected))
        << std::hex << row.c << " flags " << row.flags;
  }
  int32_t out[kSlFoldMax];
  int32_t count = 0;
  // A buffer for folding has to hold at least these 18 code points, so kSlFoldMax must not drop
  // below 18.
  EXPECT_EQ(slFoldChar(0xFDFA, 0x20, out, kSlFoldMax, &count), 1);
  EXPECT_EQ(count, 18);
  // This call takes no buffer size, so the caller must bring enough room. It decomposes to the
  // end: U+1E09 gives U+00E7 U+0301, and U+00E7 splits again into c and U+0327, where
  // slDecomposeChar stops after one level.
  EXPECT_EQ(slCollationDecompose(0x1E09, out, &count), 1);
  EXPECT_EQ(hex(CodePoints(out, out + count)), "0063 0327 0301");
}

TEST(SlUnicode, ComposePairRows) {
  struct Row {
    CodePoints input;
    // consumed tells the caller how far to move on: 3 for a full Hangul triple, 2 for a pair and 0
    // when nothing composes.
    int32_t result, composite, consumed;
  };
  // A Hangul syllable without a final consonant can still take one: U+AC00 + (U+11A8 - U+11A7)
  // gives U+AC01. The offset for U+11A7 itself would be 0, so it is left unconsumed.
  const Row rows[] = {
      {{0x1100, 0x1161, 0x11A8}, 1, 0xAC01, 3},
      {{0x1100, 0x1161, 0x11A7}, 1, 0xAC00, 2},  // U+11A7 is a vowel, not a consonant
      {{0x1100, 0x1161}, 1, 0xAC00, 2},
      {{0xAC00, 0x11A8}, 1, 0xAC01, 2},
      {{0x0065, 0x0301}, 1, 0x00E9, 2},
      {{0x09C7, 0x09BE}, 1, 0x09CB, 2},
      {{0x0915, 0x093C}, 0, 0, 0},  // U+0958 is excluded
      {{0x2ADD, 0x0338}, 0, 0, 0},  // U+2ADC is excluded after composition
      {{0x1D157, 0x1D165}, 0, 0, 0},
      {{0x0065, 0x0065}, 0, 0, 0},
      {{0x0065}, 0, 0, 0},
  };
  for (const Row& row : rows) {
    // Both start at 0, which is also what the rows without a composite expect, so those rows pass
    // whether the function writes zeros or leaves the outputs alone.
    int32_t composite = 0, consumed = 0;
    EXPECT_EQ(slComposePair(row.input.data(), static_cast<int32_t>(row.input.size()), &composite,
                            &consumed),
              row.result)
        << hex(row.input);
    EXPECT_EQ(composite, row.composite) << hex(row.input);
    EXPECT_EQ(consumed, row.consumed) << hex(row.input);
  }
}

TEST(SlUnicode, ComposeSequenceStopsAtTheNextStarter) {
  // U+0041 and U+0323 make U+1EA0, which takes U+0302 to become U+1EAC. The starter U+0042 ends
  // the sequence after three code points, and U+0301 is left for the call that begins there.
  const int32_t input[] = {0x0041, 0x0323, 0x0302, 0x0042, 0x0301};
  int32_t out[8];
  int32_t consumed = 0, produced = 0;
  slComposeSequence(input, 5, &consumed, out, 8, &produced);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(hex(CodePoints(out, out + produced)), "1EAC");
  // With no starter in front the marks have nothing to join, so they are copied as they are up to
  // U+0041. The caller still moves forward by two.
  const int32_t marks[] = {0x0301, 0x0302, 0x0041};
  slComposeSequence(marks, 3, &consumed, out, 8, &produced);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(hex(CodePoints(out, out + produced)), "0301 0302");
}

TEST(SlUnicode, NormalizeRows) {
  struct Row {
    int32_t form;
    CodePoints input;
    CodePoints expected;
  };
  // U+2ADC, U+0958, U+1D15E and U+0F73 are excluded from composition, so even NFC leaves them
  // decomposed. Marks are sorted by combining class before composing: in a U+0301 U+0327 the
  // cedilla (202) moves before the acute (230). It forms no composite with a and, having the lower
  // class, does not block the acute, so NFC gives U+00E1 U+0327. U+1E9B U+0323 keeps its long s in
  // NFC, while NFKC first turns that into s and can then reach U+1E69.
  const Row rows[] = {
      {kSlNfc, {'e', 0x0301}, {0x00E9}},
      {kSlNfd, {0x00E9}, {'e', 0x0301}},
      {kSlNfc, {0x09C7, 0x09BE}, {0x09CB}},
      {kSlNfc, {0x09CB}, {0x09CB}},
      {kSlNfd, {0x09CB}, {0x09C7, 0x09BE}},
      {kSlNfc, {0x2ADC}, {0x2ADD, 0x0338}},
      {kSlNfc, {0x0958}, {0x0915, 0x093C}},
      {kSlNfc, {0x1D15E}, {0x1D157, 0x1D165}},
      {kSlNfc, {0x0F73}, {0x0F71, 0x0F72}},
      {kSlNfd, {'a', 0x0301, 0x0327}, {'a', 0x0327, 0x0301}},
      {kSlNfc, {'a', 0x0301, 0x0327}, {0x00E1, 0x0327}},
      {kSlNfc, {'A', 0x030A, 0x0301}, {0x01FA}},
      {kSlNfc, {0x0041, 0x0323, 0x0302}, {0x1EAC}},
      {kSlNfc, {0xAC00, 0x11A8}, {0xAC01}},
      {kSlNfc, {0x1100, 0x1161, 0x11A8, 'x'}, {0xAC01, 'x'}},
      {kSlNfkc, {0xFB01}, {'f', 'i'}},
      {kSlNfkd, {0x00BD}, {'1', 0x2044, '2'}},
      {kSlNfkc, {0x1E9B, 0x0323}, {0x1E69}},
      {kSlNfc, {0x1E9B, 0x0323}, {0x1E9B, 0x0323}},
      {kSlNfd, {0x1E9B, 0x0323}, {0x017F, 0x0323, 0x0307}},
      {kSlNfc, {0x0301, 'e'}, {0x0301, 'e'}},
      {kSlNfc, {}, {}},
  };
  for (const Row& row : rows) {
    int32_t out[32];
    int32_t produced = -1;
    // A failure has to end the test here: produced could still be -1, and the range built from it
    // below would end before it starts.
    ASSERT_EQ(slNormalize(row.form, row.input.data(), static_cast<int32_t>(row.input.size()), out,
                          32, &produced),
              kSlOk);
    EXPECT_EQ(hex(CodePoints(out, out + produced)), hex(row.expected))
        << "form " << row.form << " of " << hex(row.input);
  }
  int32_t small[1];
  int32_t produced = 0;
  const int32_t text[] = {0x00BD};
  // A short buffer is not an error: the call returns kSlOk, stores what fits and reports the full
  // length of 3. Callers must compare produced with their capacity before they read the output.
  ASSERT_EQ(slNormalize(kSlNfkd, text, 1, small, 1, &produced), kSlOk);
  EXPECT_EQ(produced, 3);
  EXPECT_EQ(small[0], '1');
  EXPECT_EQ(slNormalize(7, text, 1, small, 1, &produced), kSlErrBadArgument);
}

TEST(SlUnicode, ScriptBidiMirrorAndSpacingRows) {
  // Private-use code points get a script too: U+F700 counts as Thai, U+F8E7 as common, and U+E000
  // and U+F8FF as Han. Unassigned U+0378 and U+E01F0, and U+F0000 in plane 15, have none.
  const int32_t scripts[][2] = {
      {0x0E01, kSlScriptThai},
      {0x0020, kSlScriptCommon},
      {0xF700, kSlScriptThai},
      {0x0041, kSlScriptLatin},
      {0x4E00, kSlScriptHan},
      {0xAC00, kSlScriptHangul},
      {0x1100, kSlScriptHangul},
      {0x0300, kSlScriptInherited},
      {0x13A0, kSlScriptCherokee},
      {0x1680, 36},
      {0x16A0, 37},
      {0xA000, 38},
      {0x0378, kSlScriptNone},
      {0xE01F0, kSlScriptNone},
      {0xE000, kSlScriptHan},
      {0xF8E7, kSlScriptCommon},
      {0xF8FF, kSlScriptHan},
      {0xF0000, kSlScriptNone},
  };
  for (const auto& row : scripts) EXPECT_EQ(slCharScript(row[0]), row[1]) << std::hex << row[0];
  // A script becomes one bit of a 32-bit mask: Latin is bit 0, Han bit 30 and the inherited U+0300
  // bit 31. The mask has to stay unsigned for that top bit.
  EXPECT_EQ(slScriptBit(0x0041), 1u);
  EXPECT_EQ(slScriptBit(0x4E00), 1u << 30);
  EXPECT_EQ(slScriptBit(0x0300), 0x80000000u);
  EXPECT_EQ(slIsArabicDevanagariGurmukhi(0x0627), 1);
  EXPECT_EQ(slIsArabicDevanagariGurmukhi(0x0A15), 1);
  // Bengali lies between Devanagari and Gurmukhi in the code space, so one range check over both
  // would wrongly accept U+0995.
  EXPECT_EQ(slIsArabicDevanagariGurmukhi(0x0995), 0);

  // Unassigned code points and values above U+10FFFF fall back to ON, so a caller needs no range
  // check first.
  const uint32_t bidi[][2] = {{0x0627, kSlBidiAL}, {0x0041, kSlBidiL},    {0x05D0, kSlBidiR},
                              {0x0030, kSlBidiEN}, {0x202A, kSlBidiLRE},  {0x0300, kSlBidiNSM},
                              {0x0378, kSlBidiON}, {0x110000, kSlBidiON}, {0x0021, kSlBidiON},
                              {0x000A, kSlBidiB},  {0x0020, kSlBidiWS}};
  for (const auto& row : bidi)
    EXPECT_EQ(slBidiClass(static_cast<int32_t>(row[0])), row[1]) << std::hex << row[0];

  const int32_t mirrors[][2] = {
      {0x0028, 0x0029}, {0x0029, 0x0028}, {0x00AB, 0x00BB}, {0x2039, 0x203A}, {0x3008, 0x3009},
      {0xFF62, 0xFF63}, {0x27E8, 0x27E9}, {0x2983, 0x2984}, {0x0041, 0x0041}, {0x2018, 0x2018}};
  for (const auto& row : mirrors) EXPECT_EQ(slMirroredChar(row[0]), row[1]) << std::hex << row[0];
  // This variant also swaps quotation and question marks. U+2018 stays itself in the plain lookup
  // above but becomes U+2019 here, while brackets still mirror as before.
  const int32_t quotes[][2] = {{0x2018, 0x2019}, {0x2019, 0x2018}, {0x003F, 0x00BF},
                               {0x00BF, 0x003F}, {0x301E, 0x301D}, {0x0028, 0x0029}};
  for (const auto& row : quotes)
    EXPECT_EQ(slMirroredCharOrQuote(row[0]), row[1]) << std::hex << row[0];

  const int32_t spacing[][2] = {{0x0301, 0x00B4}, {0x0312, 0x02BB}, {0x0310, 0x0901},
                                {0x064B, 0xFE70}, {0x0652, 0xFE7E}, {0x0316, 0x0316},
                                {0x0041, 0x0041}};
  for (const auto& row : spacing) EXPECT_EQ(slSpacingForm(row[0]), row[1]) << std::hex << row[0];
  // This is not the exact inverse of slSpacingForm: U+0310 gives U+0901 there, but U+0901 stays
  // U+0901 here. Characters without a counterpart return themselves in both directions.
  const int32_t combining[][2] = {{0x00B4, 0x0301}, {0x0060, 0x0300}, {0xFE70, 0x064B},
                                  {0x00AF, 0x0304}, {0x02BC, 0x0313}, {0x0901, 0x0901},
                                  {0x0041, 0x0041}};
  for (const auto& row : combining)
    EXPECT_EQ(slCombiningFormOfSpacing(row[0]), row[1]) << std::hex << row[0];
}

TEST(SlUnicode, ShapingFlagRows) {
  // The columns are the code point, a mask of scripts and the expected flags: 1 for shaped, 2 for
  // a mark, 4 for joining to the next character. A mask can override the character's own script,
  // as U+0915 gives 1 with mask 0 but 0 when only the Thai bit is set.
  const int32_t rows[][3] = {
      {0x0041, 0, 0},                         // Latin: not shaped
      {0x0627, 0, 1},                         // Arabic outside the ranges
      {0x0640, 1 << kSlScriptArabic, 1 | 4},  // tatweel (a common character) joins both ways
      {0x093F, 0, 1 | 2},                     // a Devanagari vowel sign is a mark
      {0x0915, 0, 1},
      {0xFEF3, 0, 1 | 4},  // an initial form joins to what follows
      {0xFEF2, 0, 1},      // a final form does not
      {0x0915, static_cast<int32_t>(1u << kSlScriptThai), 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(slScriptShapingFlags(row[0], static_cast<uint32_t>(row[1])), row[2])
        << std::hex << row[0];
}

TEST(SlUnicode, StringPrepRows) {
  struct Row {
    CodePoints input;
    // Option 1 makes unassigned code points an error. U+0221 was not yet assigned in Unicode 3.2,
    // the version stringprep is defined on, so it fails with 1 and passes unchanged with 0.
    int32_t options;
    SlResult result;
    CodePoints expected;
  };
  // Mapping comes before the checks: U+00AD, U+200B and U+FE0F vanish, and U+2163 becomes i v.
  // Text with a right-to-left letter may hold no left-to-right letter and must begin and end
  // right-to-left, so U+05D0 1 fails, but adding U+05D1 at the end makes it valid.
  const Row rows[] = {
      {{'A', 'b', 'C'}, 0, kSlOk, {'a', 'b', 'c'}},
      {{'a', 0x00AD, 'b', 0x200B, 0xFE0F}, 0, kSlOk, {'a', 'b'}},
      {{0x00DF}, 0, kSlOk, {'s', 's'}},
      {{0x2163}, 0, kSlOk, {'i', 'v'}},
      {{0x0041, 0x030A}, 0, kSlOk, {0x00E5}},
      {{'a', 0x0080}, 0, kSlErrProhibited, {}},
      {{0xE0001}, 0, kSlErrProhibited, {}},
      {{0xF0000}, 0, kSlErrProhibited, {}},
      {{0x1FFFE}, 0, kSlErrProhibited, {}},
      {{0x0221}, 1, kSlErrUnassigned, {}},
      {{0x0221}, 0, kSlOk, {0x0221}},
      {{0x05D0, 'a'}, 0, kSlErrBidiMixed, {}},
      {{0x05D0, '1'}, 0, kSlErrBidiEnds, {}},
      {{0x05D0, '1', 0x05D1}, 0, kSlOk, {0x05D0, '1', 0x05D1}},
  };
  for (const Row& row : rows) {
    int32_t out[32];
    int32_t produced = -1;
    EXPECT_EQ(slStringPrep(row.input.data(), static_cast<int32_t>(row.input.size()), out, 32,
                           &produced, row.options),
              row.result)
        << hex(row.input);
    // After an error the output is not compared, since produced may still be -1.
    if (row.result == kSlOk) {
      EXPECT_EQ(hex(CodePoints(out, out + produced)), hex(row.expected)) << hex(row.input);
    }
  }
}

}  // namespace
