// Walking every boundary of 10 KB of English prose, per break type, against ICU's ubrk over the
// same text. Times are per UTF-16 unit of the text; the ratio line reads as a cost (ours / ICU).
#include <unicode/ubrk.h>

#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/text/SlBreakIterator.h"

namespace {

// Times four kinds of text boundary, each as an ours/ubrk pair that main registers and
// runInterleaved runs and compares. Both sides walk the same text, built once by englishText() and
// kept for the whole process. Each opens its iterator before the timed loop, so only rewinding and
// stepping are measured. The integer type passed from main selects our break kind, ICU's kind and
// the printed name, so those orders must agree.
constexpr size_t kUnits = 10 * 1024;

// Paragraphs of ordinary prose: words, punctuation, numbers, quotes, a few line ends.
const std::vector<uint16_t>& englishText() {
  static const std::vector<uint16_t> text = [] {
    const char* paragraphs[] = {
        "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
        "the age of foolishness. We had everything before us; we had nothing before us. ",
        "Mr. Lorry's journey was a long one: 3.5 days by coach, and another 12 hours by the "
        "packet. \"Is that so?\" he asked. She didn't answer, and he didn't press her. ",
        "The bank's clerks (there were 27 of them) worked from eight until six, and the rooms "
        "were dark even at noon. Nobody complained; it had always been so.\n",
        "Prices rose by 4% in the spring. A loaf cost $0.12, then $0.15 - a scandal, people "
        "said, although they paid it all the same. By autumn the mood had turned again.\n",
    };
    std::string bytes;
    // Whole paragraphs are added in rotation until the target is reached; the resize then trims
    // the excess, so the text may end mid-sentence.
    for (size_t i = 0; bytes.size() < kUnits; ++i) bytes += paragraphs[i % 4];
    bytes.resize(kUnits);
    // Widening each byte to one unit is valid UTF-16 only while the paragraphs stay pure ASCII.
    return std::vector<uint16_t>(bytes.begin(), bytes.end());
  }();
  return text;
}

void perUnit(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(englishText().size()));
}

void Ours(benchmark::State& state, int type) {
  const auto& text = englishText();
  int error = 0;
  SlBreakIteratorHandle* it =
      slCreateBreakIterator(&error, type, text.data(), static_cast<int32_t>(text.size()));
  for (auto _ : state) {
    int32_t count = 0;
    // The previous iteration left the iterator at the end, so without this rewind later iterations
    // would count nothing.
    it->first();
    while (it->next() != kSlBreakDone) ++count;
    benchmark::DoNotOptimize(count);
  }
  delete it;
  perUnit(state);
}

void Icu(benchmark::State& state, int type) {
  // Indexed by type in the same order as kNames in main: 2, for example, is UBRK_LINE here and
  // "Lines" there.
  static const UBreakIteratorType kTypes[] = {UBRK_CHARACTER, UBRK_WORD, UBRK_LINE, UBRK_SENTENCE};
  const auto& text = englishText();
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(kTypes[type], "en", reinterpret_cast<const UChar*>(text.data()),
                                 static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    state.SkipWithError(u_errorName(status));
    return;
  }
  for (auto _ : state) {
    int32_t count = 0;
    ubrk_first(it);
    while (ubrk_next(it) != UBRK_DONE) ++count;
    benchmark::DoNotOptimize(count);
  }
  ubrk_close(it);
  perUnit(state);
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kNames[] = {"Clusters", "Words", "Lines", "Sentences"};
  std::vector<benchpairs::Pair> pairs;
  for (int type = 0; type < 4; ++type) {
    std::string oursName = std::string("Break") + kNames[type] + "/ours";
    std::string icuName = std::string("Break") + kNames[type] + "/ubrk";
    pairs.push_back({oursName, icuName, benchpairs::Reading::kCost});
    // Alternating the two sides over five rounds spreads slow drifts in machine speed over both.
    for (int round = 0; round < 5; ++round) {
      benchmark::RegisterBenchmark(oursName.c_str(), Ours, type)->MinTime(0.1)->UseRealTime();
      benchmark::RegisterBenchmark(icuName.c_str(), Icu, type)->MinTime(0.1)->UseRealTime();
    }
  }
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
