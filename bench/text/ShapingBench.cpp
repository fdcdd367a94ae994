// The shaping chain over Arabic text against ICU's u_shapeArabic: both turn logical-order
// letters into their joining forms (the chain also cuts clusters and places marks).
#include <unicode/ushape.h>

#include <random>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/text/SlShaper.h"

namespace {

// Shapes one shared text with the chain and with u_shapeArabic, in alternating rounds.
// arabicText() builds that text on first use, and main installs the heap allocator before any
// benchmark runs. Each side allocates its output before timing and reports its rate per input
// unit, so the rates stay comparable even when the output lengths differ.
constexpr int kRounds = 9;

// About 4,000 units of words of three to eight letters, a fifth of them with a vowel mark.
const std::vector<uint16_t>& arabicText() {
  static std::vector<uint16_t> text = [] {
    const uint16_t letters[] = {0x0627, 0x0628, 0x062A, 0x062C, 0x062D, 0x062F, 0x0631,
                                0x0633, 0x0639, 0x0641, 0x0642, 0x0643, 0x0644, 0x0645,
                                0x0646, 0x0647, 0x0648, 0x064A, 0x0629, 0x0621};
    std::vector<uint16_t> t;
    // The fixed seed, with plain remainders instead of library distributions, gives the same text
    // on every run and platform.
    std::mt19937 random(5);
    // The size is checked only between words. A last word started at 3,999 units can add 8
    // letters, 8 marks and a space, ending at 4,016.
    while (t.size() < 4000) {
      const int length = 3 + static_cast<int>(random() % 6);
      for (int i = 0; i < length; ++i) {
        t.push_back(letters[random() % (sizeof letters / sizeof letters[0])]);
        if (random() % 5 == 0) t.push_back(static_cast<uint16_t>(0x064E + random() % 3));
      }
      t.push_back(0x0020);
    }
    return t;
  }();
  return text;
}

void chainOurs(benchmark::State& state) {
  const std::vector<uint16_t>& text = arabicText();
  SlResult error = 0;
  SlShaperChain* chain = slCreateShaperChain(&error, 0xFFFFFFFFu);
  if (chain == nullptr) {
    state.SkipWithError("no chain");
    return;
  }
  std::vector<uint32_t> out(text.size() * 2);
  const SlShaperRunRequest request{
      text.data(), text.data() + text.size(), text.data(), text.data() + text.size(), 0, 0,
      nullptr};
  for (auto _ : state) {
    // The chain is created once and restarted here, so its construction stays out of the measured
    // time.
    chain->beginRun(request, false);
    int32_t consumed = 0, alternatives = 0;
    size_t n = 0;
    while (chain->nextCluster(&consumed, &alternatives, &error)) {
      const SlGlyphCluster& cluster = chain->cluster();
      // Flattening the clusters into one buffer leaves a contiguous result, as ICU's call does.
      for (int32_t i = 0; i < cluster.count; ++i) out[n++] = cluster.codePoints[i];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(n);
  }
  delete chain;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void shapeArabicIcu(benchmark::State& state) {
  const std::vector<uint16_t>& text = arabicText();
  std::vector<UChar> out(text.size() * 2);
  for (auto _ : state) {
    // Reset each time because ICU functions return at once when handed a failed status.
    UErrorCode status = U_ZERO_ERROR;
    // The grow/shrink option lets the length change: a lam followed by an alef, both in the letter
    // table, becomes a single ligature.
    const int32_t n = u_shapeArabic(
        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), out.data(),
        static_cast<int32_t>(out.size()),
        U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK,
        &status);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  static SlHeapAllocator heap;
  slSetAllocator(&heap);
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("ShapingChainArabic", chainOurs)->UseRealTime();
    benchmark::RegisterBenchmark("IcuShapeArabic", shapeArabicIcu)->UseRealTime();
  }
  return benchpairs::runInterleaved(
      &argc, argv, {{"ShapingChainArabic", "IcuShapeArabic", benchpairs::Reading::kCost}});
}
