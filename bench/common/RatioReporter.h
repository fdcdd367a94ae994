// Prints "ratio <ours> vs <ref> x.xx" after a benchmark run for every pair registered with
// SL_BENCH_PAIR: the mean real time per iteration of ours over the reference's. Pairs are
// registered in alternating rounds (ours, reference, ours, reference, ...) so that both sides
// see the same load of a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace slbench {

struct Pair {
  std::string ours;
  std::string reference;
};

inline std::vector<Pair>& pairs() {
  static std::vector<Pair> list;
  return list;
}

// Registers `rounds` alternating runs of both functions under "<name>/<ours>" and
// "<name>/<reference>".
template <typename Ours, typename Reference>
void registerPair(const std::string& name, const std::string& oursLabel, Ours ours,
                  const std::string& referenceLabel, Reference reference, int rounds = 3) {
  std::string a = name + "/" + oursLabel;
  std::string b = name + "/" + referenceLabel;
  pairs().push_back({a, b});
  for (int i = 0; i < rounds; ++i) {
    benchmark::RegisterBenchmark(a.c_str(), ours)->UseRealTime();
    benchmark::RegisterBenchmark(b.c_str(), reference)->UseRealTime();
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      auto& entry = times_[run.benchmark_name()];
      entry.first += run.real_accumulated_time / static_cast<double>(run.iterations);
      entry.second += 1;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : pairs()) {
      auto a = times_.find(p.ours + "/real_time");
      auto b = times_.find(p.reference + "/real_time");
      if (a == times_.end() || b == times_.end()) continue;
      double ta = a->second.first / a->second.second;
      double tb = b->second.first / b->second.second;
      printf("ratio %s vs %s %.2f\n", p.ours.c_str(), p.reference.c_str(), ta / tb);
    }
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
};

inline int runAll(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace slbench
