// Conversions, Turkish upper case and folded comparison over a 1M-unit mixed text, against ICU.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/text/SlText.h"
#include "src/text/SlUtf16String.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Compares four text operations with their ICU counterparts, all on data derived from mixedText().
// mixedUtf8() and lowerText() are made from it with the library's own conversion and lower-casing,
// and each text is built once on first use and then shared by both sides. Output buffers are
// allocated before the timed loops. All rates are per UTF-16 unit of the mixed text, including
// those of the benchmarks that read UTF-8.
constexpr int32_t kUnits = 1 << 20;

void appendUtf16(int32_t c, std::vector<uint16_t>* text) {
  // Supplementary code points need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
  // bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
  if (c >= 0x10000) {
    text->push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
    text->push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    text->push_back(static_cast<uint16_t>(c));
  }
}

// Mostly ASCII words, with Latin-1, Greek, Cyrillic, CJK and supplementary characters.
const std::vector<uint16_t>& mixedText() {
  static std::vector<uint16_t> text = [] {
    std::vector<uint16_t> t;
    std::mt19937 random(1);
    // A step adds one or two units, so stopping two short keeps the result below kUnits: it ends
    // at kUnits - 2 or kUnits - 1.
    while (t.size() < static_cast<size_t>(kUnits) - 2) {
      uint32_t kind = random() % 100;
      int32_t c;
      // The thresholds are cumulative percentages of code points: 60 ASCII letters, 10 spaces, 8
      // Latin-1, 8 Cyrillic, 4 Greek, 8 CJK and 2 supplementary.
      if (kind < 60) {
        c = 'a' + static_cast<int32_t>(random() % 26);
        // One letter in five becomes upper case; 32 is the distance between the ASCII cases.
        if (random() % 5 == 0) c -= 32;
      } else if (kind < 70) {
        c = ' ';
      } else if (kind < 78) {
        // Covers U+00C0 to U+00FE, which includes U+00DF, a letter whose full upper case is the
        // two letters SS.
        c = 0xC0 + static_cast<int32_t>(random() % 0x3F);
      } else if (kind < 86) {
        c = 0x410 + static_cast<int32_t>(random() % 0x40);
      } else if (kind < 90) {
        c = 0x391 + static_cast<int32_t>(random() % 0x18);
      } else if (kind < 98) {
        c = 0x4E00 + static_cast<int32_t>(random() % 0x5000);
      } else {
        c = 0x1F600 + static_cast<int32_t>(random() % 0x40);
      }
      appendUtf16(c, &t);
    }
    return t;
  }();
  return text;
}

const std::vector<uint8_t>& mixedUtf8() {
  static std::vector<uint8_t> bytes = [] {
    const auto& t = mixedText();
    // The first call has no buffer and only yields the byte count; the second fills a vector of
    // exactly that size.
    int32_t n = slUtf16ToUtf8(t.data(), static_cast<int32_t>(t.size()), nullptr, 0, nullptr);
    std::vector<uint8_t> b(static_cast<size_t>(n));
    slUtf16ToUtf8(t.data(), static_cast<int32_t>(t.size()), b.data(), n, nullptr);
    return b;
  }();
  return bytes;
}

void perUnit(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mixedText().size()));
}

void ToUtf8Ours(benchmark::State& state) {
  const auto& t = mixedText();
  // Three bytes per unit is the worst case: a single unit encodes to at most three bytes, and a
  // surrogate pair to four for its two units.
  std::vector<uint8_t> out(t.size() * 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(slUtf16ToUtf8(t.data(), static_cast<int32_t>(t.size()), out.data(),
                                           static_cast<int32_t>(out.size()), nullptr));
  }
  perUnit(state);
}

void ToUtf8Icu(benchmark::State& state) {
  const auto& t = mixedText();
  std::vector<char> out(t.size() * 3);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n,
                reinterpret_cast<const UChar*>(t.data()), static_cast<int32_t>(t.size()), &status);
    benchmark::DoNotOptimize(n);
  }
  perUnit(state);
}

void FromUtf8Ours(benchmark::State& state) {
  const auto& b = mixedUtf8();
  // One unit per byte is enough, since even a four-byte sequence decodes to only two units.
  std::vector<uint16_t> out(b.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(slUtf8ToUtf16(b.data(), static_cast<int32_t>(b.size()), out.data(),
                                           static_cast<int32_t>(out.size()), nullptr));
  }
  perUnit(state);
}

void FromUtf8Icu(benchmark::State& state) {
  const auto& b = mixedUtf8();
  std::vector<UChar> out(b.size());
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n,
                  reinterpret_cast<const char*>(b.data()), static_cast<int32_t>(b.size()), &status);
    benchmark::DoNotOptimize(n);
  }
  perUnit(state);
}

void UpperTrOurs(benchmark::State& state) {
  const auto& t = mixedText();
  SlUtf16String s;
  for (auto _ : state) {
    // Refilling the string makes every iteration convert the original mixed-case text. The copy is
    // inside the measured time, so the ICU side has to make one too.
    s.assign(t.data(), static_cast<int32_t>(t.size()));
    benchmark::DoNotOptimize(s.changeCase(kSlCaseUpper, slLanguageCode('t', 'r')));
  }
  perUnit(state);
}

void UpperTrIcu(benchmark::State& state) {
  const auto& t = mixedText();
  std::vector<UChar> copy(t.size());
  // Leaves room for growth, because full upper-casing can produce more units than it reads.
  std::vector<UChar> out(t.size() * 3);
  for (auto _ : state) {
    // The same copy of the input that ours makes.
    memcpy(copy.data(), t.data(), t.size() * 2);
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(u_strToUpper(out.data(), static_cast<int32_t>(out.size()), copy.data(),
                                          static_cast<int32_t>(copy.size()), "tr", &status));
  }
  perUnit(state);
}

const std::vector<uint16_t>& lowerText() {
  static std::vector<uint16_t> lower = [] {
    // Simple lower case of every code point, so that folding finds them all equal.
    const auto& t = mixedText();
    std::vector<uint16_t> out;
    for (const uint16_t* p = t.data(); p < t.data() + t.size();) {
      int32_t c;
      // The decoder advances p past the code point it read, by one or two units, which is why the
      // loop header has no increment.
      slDecodeUtf16(&p, t.data() + t.size(), &c);
      c = slToLower(c);
      appendUtf16(c, &out);
    }
    return out;
  }();
  return lower;
}

void FoldCompareOurs(benchmark::State& state) {
  const auto& a = mixedText();
  const auto& b = lowerText();
  for (auto _ : state) {
    // The two texts differ in case but are equal once folded, so the comparison cannot stop at an
    // early difference and has to go through the whole text.
    benchmark::DoNotOptimize(
        slCompareText(a.data(), a.data() + a.size(), 2, b.data(), b.data() + b.size(), 2, true));
  }
  perUnit(state);
}

void FoldCompareIcu(benchmark::State& state) {
  const auto& a = mixedText();
  const auto& b = lowerText();
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(
        u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                         reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                         U_FOLD_CASE_DEFAULT, &status));
  }
  perUnit(state);
}

}  // namespace

int main(int argc, char** argv) {
  // The texts are larger than the context's budget.
  static SlHeapAllocator heap;
  // Must come before runInterleaved, since the texts are first built inside the benchmarks.
  slSetAllocator(&heap);
  // Ours is named first in each pair, so the cost is our time over ICU's: 0.5 would mean ours took
  // half as long.
  const std::vector<benchpairs::Pair> pairs = benchpairs::interleavePairs(
      3,
      {{"Utf16ToUtf8/ours", "Utf16ToUtf8/u_strToUTF8", ToUtf8Ours, ToUtf8Icu},
       {"Utf8ToUtf16/ours", "Utf8ToUtf16/u_strFromUTF8", FromUtf8Ours, FromUtf8Icu},
       {"UpperTr/ours", "UpperTr/u_strToUpper", UpperTrOurs, UpperTrIcu},
       {"FoldCompare/ours", "FoldCompare/u_strCaseCompare", FoldCompareOurs, FoldCompareIcu}},
      benchpairs::Reading::kCost);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
