// Benchmarks read beside their reference, in one process run.
//
// Each group of benchmarks is registered `rounds` times in turn (A, B, A, B, ...), all on wall
// clock time, so that a busy neighbour or a frequency change hits both sides alike. After the
// run, the median per-item time of every name is taken over its rounds and each declared ratio
// is printed as a line
//
//   ratio <A> vs <B> x.xx
//
// (A's time over B's; B may be a sum of several names, written B1+B2). A benchmark that counts
// items (SetItemsProcessed) is measured per item, any other per iteration. A ratio whose names
// did not run (filtered out, or failed) prints n/a.
//
// The rounds default to 5; BENCH_ROUNDS in the environment overrides it. Single-threaded use
// from main() only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_pairs {

struct Entry {
  std::string name;
  std::function<void(benchmark::State&)> body;
  // Extra settings (unit, iterations); UseRealTime is always applied.
  std::function<void(benchmark::internal::Benchmark*)> configure;
};

inline int rounds() {
  const char* text = std::getenv("BENCH_ROUNDS");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

// Registers the entries of one group `rounds()` times, interleaved.
inline void interleave(const std::vector<Entry>& group) {
  int n = rounds();
  for (int round = 0; round < n; ++round) {
    for (const Entry& entry : group) {
      benchmark::internal::Benchmark* b =
          benchmark::RegisterBenchmark(entry.name.c_str(), entry.body)->UseRealTime();
      if (entry.configure) entry.configure(b);
    }
  }
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0)
        seconds = 1.0 / items->second.value;
      samples_[baseName(run.run_name.str())].push_back(seconds);
    }
  }

  // The name as registered, without the settings the library appends to it.
  static std::string baseName(std::string name) {
    for (const char* setting : {"/iterations:", "/real_time"}) {
      size_t at = name.find(setting);
      if (at == std::string::npos) continue;
      size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }

  // The median over the rounds; negative when the name never ran.
  double median(const std::string& name) const {
    auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty()) return -1;
    std::vector<double> v = found->second;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

struct Ratio {
  std::string a;
  std::vector<std::string> b;  // summed
};

// Runs everything registered and prints the ratio lines. Returns the process status.
inline int runAndReport(const std::vector<Ratio>& ratios) {
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout.flush();
  for (const Ratio& r : ratios) {
    double a = reporter.median(r.a);
    double b = 0;
    std::string names;
    for (const std::string& part : r.b) {
      double m = reporter.median(part);
      b = (m < 0 || b < 0) ? -1 : b + m;
      names += (names.empty() ? "" : "+") + part;
    }
    if (a < 0 || b <= 0) {
      std::printf("ratio %s vs %s n/a\n", r.a.c_str(), names.c_str());
    } else {
      std::printf("ratio %s vs %s %.2f\n", r.a.c_str(), names.c_str(), a / b);
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace bench_pairs
