// Pairs of benchmarks measured in one process run, interleaved (A, B, A, B, ...), on wall-clock
// time, with a ratio line per pair computed from the medians of the rounds.
//
// A program registers each round's runs in the order they should run (Google Benchmark runs them
// in registration order), gives every run of one variant the same name, and hands its pairs to
// runInterleaved(), which runs everything with a reporter that keeps each run's time per
// iteration. The reporter is used from the benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchpairs {

// How a pair's ratio reads.
enum class Reading {
  kCost,  // ours' time / the reference's time: below 1 means ours is cheaper
  kRate,  // ours' operations per second / the reference's: above 1 means ours is faster
};

struct Pair {
  std::string ours;
  std::string reference;
  Reading reading;
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the ratio lines start their lines in a pipe or a file.
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
  }

  // The median time per iteration of a variant, or 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks and prints `ratio <ours> vs <reference> x.xx` per pair.
inline int runInterleaved(int* argc, char** argv, const std::vector<Pair>& pairs) {
  benchmark::Initialize(argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Pair& p : pairs) {
    double ours = reporter.median(p.ours);
    double reference = reporter.median(p.reference);
    if (ours <= 0 || reference <= 0) continue;
    double ratio = p.reading == Reading::kCost ? ours / reference : reference / ours;
    std::printf("ratio %s vs %s %.2f\n", p.ours.c_str(), p.reference.c_str(), ratio);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace benchpairs
