// Pairs of benchmarks measured in one process run, interleaved (A, B, A, B, ...), on wall-clock
// time, with a ratio line per pair computed from the medians of the rounds.
//
// A program registers each round's runs in the order they should run (Google Benchmark runs them
// in registration order; interleave() does it for a group of variants), gives every run of one
// variant the same name, and hands its pairs to
// runInterleaved(), which runs everything with a reporter that keeps each run's time per
// iteration (and per item, where the run counts items). A pair's reference may be a sum of
// variants, written "B1+B2": its time is the sum of their medians. The reporter is used from the
// benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchpairs {

// How a pair's ratio reads.
enum class Reading {
  kCost,  // ours' time / the reference's time: below 1 means ours is cheaper
  kRate,  // ours' operations per second / the reference's: above 1 means ours is faster
  // ours' time per item / the reference's, for variants that do different amounts of work per
  // iteration; a variant that counts no items is taken per iteration
  kItemCost,
};

struct Pair {
  std::string ours;
  std::string reference;
  Reading reading;
};

// `fallback` rounds unless BENCH_ROUNDS in the environment names another positive count.
inline int rounds(int fallback) {
  const char* text = std::getenv("BENCH_ROUNDS");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}

// One variant of a round: its name, its body and any settings beyond wall-clock time (unit,
// iterations).
struct Variant {
  std::string name;
  std::function<void(benchmark::State&)> body;
  std::function<void(benchmark::internal::Benchmark*)> configure;
};

// Registers the variants of `group` `rounds` times in turn, each on wall-clock time.
inline void interleave(int rounds, const std::vector<Variant>& group) {
  for (int round = 0; round < rounds; ++round) {
    for (const Variant& v : group) {
      benchmark::internal::Benchmark* b =
          benchmark::RegisterBenchmark(v.name.c_str(), v.body)->UseRealTime();
      if (v.configure) v.configure(b);
    }
  }
}

// A pair given by its variants' names and bodies.
struct VariantPair {
  std::string ours;
  std::string reference;
  std::function<void(benchmark::State&)> oursBody;
  std::function<void(benchmark::State&)> referenceBody;
};

// Registers `rounds` rounds of every pair's two variants in turn (ours, reference, the next pair's
// ours, ...), on wall-clock time in `unit`, and returns the pairs to read as `reading`.
inline std::vector<Pair> interleavePairs(int rounds, const std::vector<VariantPair>& pairs,
                                         Reading reading,
                                         benchmark::TimeUnit unit = benchmark::kNanosecond) {
  auto inUnit = [unit](benchmark::internal::Benchmark* b) { b->Unit(unit); };
  std::vector<Variant> group;
  std::vector<Pair> read;
  for (const VariantPair& p : pairs) {
    group.push_back({p.ours, p.oursBody, inUnit});
    group.push_back({p.reference, p.referenceBody, inUnit});
    read.push_back({p.ours, p.reference, reading});
  }
  interleave(rounds, group);
  return read;
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the ratio lines start their lines in a pipe or a file.
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      times_[run.run_name.function_name].push_back(seconds);
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0)
        seconds = 1.0 / items->second.value;
      itemTimes_[run.run_name.function_name].push_back(seconds);
    }
  }

  // The median time per iteration of a variant in seconds, or 0 when it did not run.
  double median(const std::string& name) const { return medianOf(times_, name); }
  // The same per item for a variant that counts items, else per iteration.
  double itemMedian(const std::string& name) const { return medianOf(itemTimes_, name); }

 private:
  using Samples = std::map<std::string, std::vector<double>>;

  static double medianOf(const Samples& samples, const std::string& name) {
    auto it = samples.find(name);
    if (it == samples.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  Samples times_;
  Samples itemTimes_;
};

// The time of one side of a pair: the sum over its "+"-separated variants, or 0 when any of them
// did not run.
inline double sideTime(const MedianReporter& reporter, const std::string& side, bool perItem) {
  double sum = 0;
  for (size_t begin = 0;;) {
    size_t end = side.find('+', begin);
    std::string name = side.substr(begin, end == std::string::npos ? end : end - begin);
    double t = perItem ? reporter.itemMedian(name) : reporter.median(name);
    if (t <= 0) return 0;
    sum += t;
    if (end == std::string::npos) return sum;
    begin = end + 1;
  }
}

// Prints `ratio <ours> vs <reference> x.xx` for `p`; false, and nothing printed, when any of its
// variants did not run.
inline bool printRatio(const MedianReporter& reporter, const Pair& p) {
  bool perItem = p.reading == Reading::kItemCost;
  double ours = sideTime(reporter, p.ours, perItem);
  double reference = sideTime(reporter, p.reference, perItem);
  if (ours <= 0 || reference <= 0) return false;
  double ratio = p.reading == Reading::kRate ? reference / ours : ours / reference;
  std::printf("ratio %s vs %s %.2f\n", p.ours.c_str(), p.reference.c_str(), ratio);
  return true;
}

// Runs the registered benchmarks (the caller has called benchmark::Initialize) and prints the
// ratio line of every pair whose variants all ran. `reporter`, when given, is the one to run
// with, so that the caller can print more from its medians afterwards.
inline void runPairs(const std::vector<Pair>& pairs, MedianReporter* reporter = nullptr) {
  MedianReporter own;
  if (reporter == nullptr) reporter = &own;
  benchmark::RunSpecifiedBenchmarks(reporter);
  std::fflush(stdout);
  for (const Pair& p : pairs) printRatio(*reporter, p);
  std::fflush(stdout);
}

// Initializes the library from the command line, runs the registered benchmarks and prints the
// ratio lines. An argument the library does not know ends the program with status 1 before any
// run, so that a mistyped flag is not taken for a run with the defaults.
inline int runInterleaved(int* argc, char** argv, const std::vector<Pair>& pairs,
                          MedianReporter* reporter = nullptr) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return 1;
  runPairs(pairs, reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchpairs
