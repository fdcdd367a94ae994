// The driver port's mutex and thread-storage entries called the way the vendor's drivers call
// them: from another module, through its PLT, into libqjgfx, which carries the port. Each beside
// the bare pthread call made from this program, interleaved in rounds on wall-clock time; prints
// "ratio <ours> vs <reference> x.xx" from the medians of the rounds and the difference per call.
// bench_port measures the same entries linked statically into the program.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "port/OsPort.h"

namespace {

constexpr int kRounds = 5;

OsMutex* g_osMutex;
pthread_mutex_t g_pthreadMutex;
int32_t g_osKey;
pthread_key_t g_pthreadKey;

void OsMutexPair(benchmark::State& state) {
  for (auto _ : state) {
    os_mutex_lock(g_osMutex);
    os_mutex_unlock(g_osMutex);
  }
}

void PthreadRecursivePair(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g_pthreadMutex);
    pthread_mutex_unlock(&g_pthreadMutex);
  }
}

void OsTlsRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(os_tls_read(g_osKey));
}

void PthreadGetspecific(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pthread_getspecific(g_pthreadKey));
}

struct PairSpec {
  const char* ours;
  void (*oursFn)(benchmark::State&);
  const char* reference;
  void (*referenceFn)(benchmark::State&);
};

const PairSpec kPairs[] = {
    {"shared_os_mutex_lock_unlock", OsMutexPair, "pthread_recursive_lock_unlock",
     PthreadRecursivePair},
    {"shared_os_tls_read", OsTlsRead, "pthread_getspecific", PthreadGetspecific},
};

class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      times_[name.substr(0, name.find('/'))].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) {
    std::vector<double> v = times_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  g_osMutex = os_mutex_create();
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_pthreadMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  g_osKey = os_tls_alloc();
  pthread_key_create(&g_pthreadKey, nullptr);
  static int value = 1;
  os_tls_write(g_osKey, &value);
  pthread_setspecific(g_pthreadKey, &value);

  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    for (const PairSpec& p : kPairs) {
      benchmark::RegisterBenchmark((std::string(p.ours) + suffix).c_str(), p.oursFn)
          ->UseRealTime()
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark((std::string(p.reference) + suffix).c_str(), p.referenceFn)
          ->UseRealTime()
          ->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const PairSpec& p : kPairs) {
    const double ours = collector.median(p.ours), reference = collector.median(p.reference);
    if (ours <= 0 || reference <= 0) continue;
    std::printf("ratio %s vs %s %.2f\n", p.ours, p.reference, ours / reference);
    std::printf("difference %s - %s %.1f ns per call\n", p.ours, p.reference, ours - reference);
  }
  return 0;
}
