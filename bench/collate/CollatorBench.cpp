// Comparisons of random strings per tailoring, against ICU's collator on the same strings.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/src/collate/CollateTestHooks.h"

namespace {

struct Lang {
    int number;
    const char* locale;
};
const Lang kLangs[] = {{0, "root"}, {3, "es"}, {13, "cs"}, {14, "hu"}, {1, "zh"}};

std::vector<std::u16string> randomStrings(int n) {
    const std::u16string alphabet = u"abcdeghilnorsz\u00E1\u010D\u00F1 ";
    std::mt19937 rng(42);
    std::vector<std::u16string> out;
    for (int i = 0; i < n; ++i) {
        std::u16string s;
        for (size_t j = 0, len = 4 + rng() % 12; j < len; ++j) s += alphabet[rng() % alphabet.size()];
        out.push_back(s);
    }
    return out;
}

void BM_Collator(benchmark::State& state) {
    const Lang& lang = kLangs[state.range(0)];
    auto strings = randomStrings(256);
    collatetest::Collator c(1, lang.number);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.compare(strings[i % 256], strings[(i + 1) % 256]));
        ++i;
    }
    state.SetLabel(lang.locale);
}

void BM_Icu(benchmark::State& state) {
    const Lang& lang = kLangs[state.range(0)];
    auto strings = randomStrings(256);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(lang.locale), status));
    c->setStrength(icu::Collator::PRIMARY);
    c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, status);
    size_t i = 0;
    for (auto _ : state) {
        const auto& a = strings[i % 256];
        const auto& b = strings[(i + 1) % 256];
        benchmark::DoNotOptimize(c->compare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                            reinterpret_cast<const UChar*>(b.data()), int32_t(b.size())));
        ++i;
    }
    state.SetLabel(lang.locale);
}

}  // namespace

BENCHMARK(BM_Collator)->DenseRange(0, 4);
BENCHMARK(BM_Icu)->DenseRange(0, 4);
