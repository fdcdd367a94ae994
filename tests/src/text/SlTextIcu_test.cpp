// The conversions and the case change against ICU.
//
// Conversions: random valid texts round-trip and match u_strToUTF8 / u_strFromUTF8.
// Case change: every code point assigned in Unicode 5.2 (the library's database), alone, in
// each mode and language, against ICU's u_strToLower / u_strToUpper and, word by word,
// ucasemap_toTitle (no break adjustment; no lower-casing for mode 4). Code points whose case
// mappings changed after 5.2 (tests/src/unicode/data/unicode-5.2-changes.txt) are left out. Where
// the library's rules differ from ICU on purpose, the difference is listed in kKnownDifferences:
// - the Latin-1 rule changes only A-Z, a-z and U+00C0..U+00FE, so U+00B5 keeps its case;
// - final sigma looks ahead only, so a lone U+03A3 lower-cases to U+03C2;
// - only characters with a case kind change, so the case-less letters with mappings
//   (U+0345, the small Roman numerals U+2170..U+217F and circled letters U+24D0..U+24E9,
//   whose case kind is 0 in the library) stay;
// - title case below U+01C4 leaves an upper-case letter as it is.
// Multi-character rules that differ (soft-dotted is only U+0069, U+006A and U+012F; the dot
// above is not removed after 'I'; lone surrogates pass) are checked in SlText_test.cpp.
#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/text/SlText.h"
#include "src/text/SlUtf16String.h"
#include "src/unicode/SlUnicode.h"

namespace {

struct Changes {
  std::vector<std::pair<int32_t, int32_t>> assigned;
  std::set<int32_t> caseChanged;
};

const Changes& changes() {
  static Changes result = [] {
    Changes r;
    std::ifstream in(QJ_SOURCE_DIR "/tests/src/unicode/data/unicode-5.2-changes.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, first, last;
      fields >> kind >> first;
      if (kind == "assigned") {
        fields >> last;
        r.assigned.emplace_back(std::stoi(first, nullptr, 16), std::stoi(last, nullptr, 16));
      } else if (kind == "changed") {
        std::string property;
        while (fields >> property) {
          if (property == "case" || property == "category" || property == "unassigned") {
            r.caseChanged.insert(std::stoi(first, nullptr, 16));
          }
        }
      }
    }
    return r;
  }();
  return result;
}

std::vector<uint16_t> toUnits(int32_t c) {
  if (c < 0x10000) return {static_cast<uint16_t>(c)};
  return {static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)),
          static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

std::vector<uint16_t> icuCase(const std::vector<uint16_t>& in, int32_t mode, const char* locale) {
  std::vector<uint16_t> out(in.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  const UChar* src = reinterpret_cast<const UChar*>(in.data());
  UChar* dst = reinterpret_cast<UChar*>(out.data());
  int32_t cap = static_cast<int32_t>(out.size());
  if (mode == 1) {
    n = u_strToLower(dst, cap, src, static_cast<int32_t>(in.size()), locale, &status);
  } else if (mode == 3) {
    n = u_strToUpper(dst, cap, src, static_cast<int32_t>(in.size()), locale, &status);
  } else {
    uint32_t options = U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_WHOLE_STRING;
    if (mode == 4) options |= U_TITLECASE_NO_LOWERCASE;
    UCaseMap* map = ucasemap_open(locale, options, &status);
    // Word by word: a word starts at the beginning or after U+0020.
    size_t start = 0;
    while (start <= in.size() && U_SUCCESS(status)) {
      size_t end = start;
      while (end < in.size() && in[end] != 0x20) ++end;
      n += ucasemap_toTitle(map, dst + n, cap - n, src + start, static_cast<int32_t>(end - start),
                            &status);
      if (end < in.size()) dst[n++] = 0x20;
      start = end + 1;
    }
    ucasemap_close(map);
  }
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint16_t> ourCase(const std::vector<uint16_t>& in, int32_t mode, uint16_t language) {
  SlUtf16String s;
  EXPECT_EQ(s.assign(in.data(), static_cast<int32_t>(in.size())), 0);
  EXPECT_EQ(s.changeCase(mode, language), 0);
  return std::vector<uint16_t>(s.data(), s.data() + s.length());
}

bool knownDifference(int32_t c, int32_t mode) {
  if (c == 0xB5 && mode != 1) return true;
  if (c == 0x3A3 && (mode == 1)) return true;
  if (slCaseKind(c) == 0) return true;  // case-less letters with mappings stay
  if ((mode == 2 || mode == 4) && c < 0x1C4 && slCaseKind(c) != 1) return true;
  return false;
}

TEST(SlCaseIcu, EveryCodePointInEveryModeAndLanguage) {
  const Changes& data = changes();
  ASSERT_GT(data.assigned.size(), 400u);
  struct Language {
    const char* locale;
    uint16_t code;
  } languages[] = {{"", 0},
                   {"tr", slLanguageCode('t', 'r')},
                   {"lt", slLanguageCode('l', 't')},
                   {"az", slLanguageCode('a', 'z')}};
  int32_t compared = 0;
  int32_t exempt = 0;
  for (const auto& range : data.assigned) {
    for (int32_t c = range.first; c <= range.second; ++c) {
      if (data.caseChanged.count(c) || (c >= 0xD800 && c <= 0xDFFF)) continue;
      auto in = toUnits(c);
      for (const auto& language : languages) {
        for (int32_t mode = 1; mode <= 4; ++mode) {
          auto ours = ourCase(in, mode, language.code);
          auto icu = icuCase(in, mode, language.locale);
          if (ours == icu) {
            ++compared;
            continue;
          }
          if (knownDifference(c, mode)) {
            ++exempt;
            EXPECT_EQ(ours, mode == 1 && c == 0x3A3 ? std::vector<uint16_t>{0x3C2} : in)
                << std::hex << c << " mode " << mode << " " << language.locale;
            continue;
          }
          ADD_FAILURE() << std::hex << "U+" << c << " mode " << mode << " language '"
                        << language.locale << "' ours " << (ours.empty() ? 0 : ours[0]) << " ICU "
                        << (icu.empty() ? 0 : icu[0]);
        }
      }
    }
  }
  EXPECT_GT(compared, 400000);
  // The exemptions stay a small, explained set.
  EXPECT_LT(exempt, 2000);
}

TEST(SlCaseIcu, WordsAndLanguageRules) {
  const char16_t* words[] = {
      u"istanbul I\u0131 \u0130i",
      u"\u00e9t\u00e9 \u00c9T\u00c9 \u00dfUPER",
      u"\u03a3\u039f\u03a6\u039f\u03a3 \u03c3\u03bf\u03c6\u03bf\u03c2",
      u"\u01c4EMAL \u01c6ungla",
      u"\ufb00 \ufb03x \u0149",
      u"Ji\u0307 \u012e\u0301",
      u"\u0130stanbul I\u0300",
  };
  struct Language {
    const char* locale;
    uint16_t code;
  } languages[] = {{"", 0},
                   {"tr", slLanguageCode('t', 'r')},
                   {"lt", slLanguageCode('l', 't')},
                   {"az", slLanguageCode('a', 'z')}};
  for (const char16_t* w : words) {
    std::vector<uint16_t> in;
    for (const char16_t* p = w; *p; ++p) in.push_back(static_cast<uint16_t>(*p));
    for (const auto& language : languages) {
      for (int32_t mode : {1, 2, 3, 4}) {
        // ICU removes U+0307 after a soft-dotted letter when upper-casing Lithuanian and after
        // 'I' when lower-casing Turkish; the library keeps it (U+0307 has no case kind).
        bool dotRule = (language.code == slLanguageCode('l', 't') && mode != 1) ||
                       ((language.code == slLanguageCode('t', 'r') ||
                         language.code == slLanguageCode('a', 'z')) &&
                        mode != 3);
        bool hasDot = false;
        for (uint16_t u : in) hasDot |= u == 0x307;
        if (dotRule && hasDot) continue;
        EXPECT_EQ(ourCase(in, mode, language.code), icuCase(in, mode, language.locale))
            << "word " << (&w - words) << " mode " << mode << " '" << language.locale << "'";
      }
    }
  }
}

TEST(SlConversionsIcu, RandomRoundTrips) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int32_t> plane(0, 9);
  for (int32_t round = 0; round < 2000; ++round) {
    std::vector<uint16_t> text;
    int32_t length = static_cast<int32_t>(random() % 40);
    for (int32_t i = 0; i < length; ++i) {
      int32_t kind = plane(random);
      int32_t c;
      if (kind < 4) {
        c = static_cast<int32_t>(random() % 0x80);
      } else if (kind < 6) {
        c = 0x80 + static_cast<int32_t>(random() % 0x780);
      } else if (kind < 8) {
        do c = 0x800 + static_cast<int32_t>(random() % 0xF800);
        while (c >= 0xD800 && c <= 0xDFFF);
      } else {
        c = 0x10000 + static_cast<int32_t>(random() % 0x100000);
      }
      for (uint16_t u : toUnits(c)) text.push_back(u);
    }
    int32_t n = static_cast<int32_t>(text.size());
    std::vector<uint8_t> ours(static_cast<size_t>(n) * 3 + 1);
    int32_t used;
    int32_t bytes =
        slUtf16ToUtf8(text.data(), n, ours.data(), static_cast<int32_t>(ours.size()), &used);
    EXPECT_EQ(used, n);
    EXPECT_EQ(bytes, slUtf16ToUtf8(text.data(), n, nullptr, 0, nullptr));
    std::vector<char> icu(ours.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t icuBytes = 0;
    u_strToUTF8(icu.data(), static_cast<int32_t>(icu.size()), &icuBytes,
                reinterpret_cast<const UChar*>(text.data()), n, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(bytes, icuBytes);
    EXPECT_EQ(0, memcmp(ours.data(), icu.data(), static_cast<size_t>(bytes)));
    std::vector<uint16_t> back(static_cast<size_t>(n) + 1);
    int32_t units = slUtf8ToUtf16(ours.data(), bytes, back.data(), n + 1, &used);
    EXPECT_EQ(used, bytes);
    ASSERT_EQ(units, n);
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(back, text);
  }
}

// Malformed input: where ICU (with U+FFFF substitution) accepts a sequence, so do we, and the
// well-formed parts agree.
TEST(SlConversionsIcu, RandomBytesAgreeOnValidity) {
  std::mt19937 random(61);
  for (int32_t round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bytes(static_cast<size_t>(random() % 12));
    for (auto& b : bytes)
      b = static_cast<uint8_t>(random() % 3 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    std::vector<UChar> icu(bytes.size() * 2 + 2);
    int32_t icuUnits = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(icu.data(), static_cast<int32_t>(icu.size()), &icuUnits,
                  reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                  &status);
    bool icuValid = U_SUCCESS(status);
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    bool valid = true;
    std::vector<uint16_t> ours;
    while (p < end) {
      int32_t c;
      if (slDecodeUtf8(&p, end, &c) != 0) {
        valid = false;
        break;
      }
      for (uint16_t u : toUnits(c)) ours.push_back(u);
    }
    EXPECT_EQ(valid, icuValid) << "round " << round;
    if (valid && icuValid) {
      EXPECT_EQ(ours, std::vector<uint16_t>(icu.begin(), icu.begin() + icuUnits));
    }
  }
}

}  // namespace
