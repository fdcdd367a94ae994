// Comparisons per tailoring against ICU's collator on the same string pairs, primary strength with
// variable elements shifted on both sides. Half of the pairs are random strings, half share a
// random prefix of 2 to 9 characters (as neighbours in a sorted index do), so that both the
// first-difference path and the long walk are measured.
//
// Each tailoring's two collators run interleaved, round by round, on wall-clock time. The ratio
// lines read as rates: our comparisons per second / ICU's, so above 1 means ours is faster.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "tests/src/collate/CollateTestHooks.h"

namespace {

constexpr int kRounds = 7;
constexpr size_t kPairs = 512;

struct Lang {
  int number;
  const char* locale;
};
const Lang kLangs[] = {{0, "root"}, {3, "es"}, {13, "cs"}, {14, "hu"}, {1, "zh"}};

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

const Pairs& stringPairs() {
  static const Pairs pairs = [] {
    const std::u16string alphabet = u"abcdeghilnorsz\u00E1\u010D\u00F1 ";
    std::mt19937 rng(42);
    auto word = [&](size_t length) {
      std::u16string s;
      for (size_t j = 0; j < length; ++j) s += alphabet[rng() % alphabet.size()];
      return s;
    };
    Pairs out;
    // The second string of a pair is drawn first (the order the first runs had).
    for (size_t i = 0; i < kPairs / 2; ++i) {
      std::u16string b = word(4 + rng() % 12);
      std::u16string a = word(4 + rng() % 12);
      out.emplace_back(a, b);
    }
    for (size_t i = 0; i < kPairs / 2; ++i) {
      std::u16string prefix = word(2 + rng() % 8);
      std::u16string b = prefix + word(1 + rng() % 6);
      std::u16string a = prefix + word(1 + rng() % 6);
      out.emplace_back(a, b);
    }
    return out;
  }();
  return pairs;
}

void ours(benchmark::State& state, const Lang* lang) {
  const Pairs& pairs = stringPairs();
  collatetest::Collator c(1, lang->number);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ % kPairs];
    benchmark::DoNotOptimize(c.compare(p.first, p.second));
  }
  state.SetItemsProcessed(state.iterations());
}

void reference(benchmark::State& state, const Lang* lang) {
  const Pairs& pairs = stringPairs();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(
      icu::Collator::createInstance(icu::Locale(lang->locale), status));
  c->setStrength(icu::Collator::PRIMARY);
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, status);
  if (U_FAILURE(status)) state.SkipWithError("no ICU collator");
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ % kPairs];
    benchmark::DoNotOptimize(
        c->compare(reinterpret_cast<const UChar*>(p.first.data()), int32_t(p.first.size()),
                   reinterpret_cast<const UChar*>(p.second.data()), int32_t(p.second.size())));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchpairs::Pair> pairs;
  for (const Lang& lang : kLangs) {
    std::string oursName = std::string("Collator/") + lang.locale;
    std::string icuName = std::string("ICU/") + lang.locale;
    pairs.push_back({oursName, icuName, benchpairs::Reading::kRate});
    for (int round = 0; round < kRounds; ++round) {
      benchmark::RegisterBenchmark(oursName.c_str(), ours, &lang)->MinTime(0.1)->UseRealTime();
      benchmark::RegisterBenchmark(icuName.c_str(), reference, &lang)->MinTime(0.1)->UseRealTime();
    }
  }
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
