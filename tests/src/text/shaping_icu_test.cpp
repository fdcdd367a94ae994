// The shaping stages against ICU: Arabic joining against u_shapeArabic, right-to-left
// reordering against ubidi_writeReverse, kana composition against NFC.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ushape.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/text/SlShaper.h"
#include "src/unicode/SlUnicode.h"
#include "tests/src/text/ShapingTestUtil.h"

namespace {

std::unique_ptr<SlShaperChain> makeChain(uint32_t mask) {
  SlResult error = -1;
  SlShaperChain* chain = slCreateShaperChain(&error, mask);
  EXPECT_EQ(error, kSlOk);
  return std::unique_ptr<SlShaperChain>(chain);
}

std::u16string toU16(const std::vector<uint32_t>& codePoints) {
  std::u16string out;
  for (uint32_t c : codePoints) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string hex(const std::u16string& s) {
  std::string out;
  char buffer[8];
  for (char16_t c : s) {
    snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

// Letters only: ICU writes marks as marks, spaces or isolated mark forms depending on their
// neighbours, which is none of the joining; spaces go too.
std::u16string lettersOnly(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == 0x20 || (c >= 0x064B && c <= 0x0652) || (c >= 0xFE70 && c <= 0xFE7F)) continue;
    out += c;
  }
  return out;
}

// ICU's shaping with the isolated presentation forms written as their letters (the stage keeps
// an isolated letter as it is), except the isolated noon and the lam-alef ligatures, which the
// stage writes as presentation forms too.
std::u16string icuShape(const std::u16string& text) {
  std::vector<UChar> out(text.size() * 2 + 8);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_shapeArabic(
      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), out.data(),
      static_cast<int32_t>(out.size()),
      U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::u16string result;
  for (int32_t i = 0; i < n; ++i) {
    const UChar32 c = out[i];
    const bool ligature = c == 0xFEF5 || c == 0xFEF7 || c == 0xFEF9 || c == 0xFEFB;
    if (c != 0xFEE5 && !ligature &&
        u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_ISOLATED) {
      icu::UnicodeString letter;
      nfkc->normalize(icu::UnicodeString(c), letter, status);
      result += static_cast<char16_t>(letter.charAt(0));
    } else {
      result += static_cast<char16_t>(c);
    }
  }
  return lettersOnly(result);
}

TEST(SlShaperArabicIcu, JoiningMatchesShapeArabic) {
  // Letters of Arabic and Persian (dual- and right-joining, non-joining hamza, tatweel), the
  // lam-alef pairs, marks, and a few non-letters between words.
  const std::vector<char16_t> letters = {
      0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B,
      0x062C, 0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636,
      0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643, 0x0644, 0x0645, 0x0646,
      0x0647, 0x0648, 0x064A, 0x067E, 0x0686, 0x0698, 0x06A9, 0x06AF, 0x06CC, 0x0644, 0x0644};
  const std::vector<char16_t> marks = {0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x0652};
  const std::vector<char16_t> others = {0x0020, 0x060C, 0x0661};
  std::mt19937 random(20);
  auto chain = makeChain(1u << kSlScriptArabic);
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::u16string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = random() % 10;
      if (pick < 7) {
        text += letters[random() % letters.size()];
        if (text.back() == 0x0644 && random() % 2)
          text += u"\u0622\u0623\u0625\u0627"[random() % 4];
      } else if (pick < 9 && !text.empty()) {
        text += marks[random() % marks.size()];
      } else {
        text += others[random() % others.size()];
      }
    }
    // A mark at the start has no base: ICU leaves it, the stage writes its spacing form.
    if (text[0] >= 0x064B && text[0] <= 0x0652) text[0] = 0x0628;
    const std::u16string ours = lettersOnly(toU16(flatten(shape(chain.get(), text))));
    EXPECT_EQ(hex(ours), hex(icuShape(text))) << "text " << hex(text);
    ++compared;
  }
  EXPECT_EQ(compared, 400);
}

TEST(SlShaperReorderIcu, MatchesWriteReverseWithMirroringAndMarks) {
  // Letters, Hebrew points, Latin marks, mirrored brackets and a supplementary letter; no text
  // starts with a mark (the chain then writes its spacing form, which ICU does not).
  const std::vector<std::u16string> pieces = {
      u"a",      u"b",      u"\u05D0", u"\u05E9", u"\u05B8", u"\u05BC",     u"\u0301",
      u"\u0323", u"(",      u")",      u"[",      u"}",      u"<",          u"\u00AB",
      u"\u2039", u"\u0628", u"\u064E", u" ",      u"1",      u"\U0001D400", u"\u2264",
  };
  std::mt19937 random(31);
  auto chain = makeChain(0);
  for (int round = 0; round < 300; ++round) {
    std::u16string text = u"x";
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    std::vector<UChar> expected(text.size() + 4);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ubidi_writeReverse(reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), expected.data(),
                                         static_cast<int32_t>(expected.size()),
                                         UBIDI_DO_MIRRORING | UBIDI_KEEP_BASE_COMBINING, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<uint16_t> u = units(text);
    SlShaperRunRequest request{u.data(), u.data() + u.size(), u.data(), u.data() + u.size(), 0, 0,
                               nullptr};
    ASSERT_EQ(chain->beginRun(request, true), kSlOk);
    const SlShaperRun& run = chain->run();
    EXPECT_EQ(hex(std::u16string(run.textBegin, run.textEnd)),
              hex(std::u16string(expected.begin(), expected.begin() + n)))
        << "text " << hex(text);
    chain->endRun();
  }
}

TEST(SlShaperKanaIcu, VoicingMatchesNfc) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  auto chain = makeChain(1u << kSlScriptHan);
  int composed = 0;
  for (char16_t kana = 0x3041; kana <= 0x30FF; ++kana) {
    if (kana == 0x3099 || kana == 0x309A) continue;
    for (char16_t mark : {char16_t(0x3099), char16_t(0x309A)}) {
      const std::u16string text{kana, mark};
      icu::UnicodeString normal;
      nfc->normalize(icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), 2), normal,
                     status);
      const auto clusters = shape(chain.get(), text);
      ASSERT_FALSE(clusters.empty());
      if (normal.length() == 1) {
        ++composed;
        ASSERT_EQ(clusters.size(), 1u) << std::hex << kana;
        EXPECT_EQ(clusters[0].codePoints, (std::vector<uint32_t>{uint32_t(normal.charAt(0))}))
            << std::hex << kana;
        EXPECT_EQ(clusters[0].alternative, (std::vector<uint32_t>{kana, mark}));
        EXPECT_EQ(clusters[0].consumed, 2);
      } else {
        EXPECT_EQ(clusters[0].codePoints, (std::vector<uint32_t>{kana})) << std::hex << kana;
        EXPECT_TRUE(clusters[0].alternative.empty());
        EXPECT_EQ(clusters[0].consumed, 1);
      }
    }
  }
  EXPECT_GT(composed, 40);
}

}  // namespace
