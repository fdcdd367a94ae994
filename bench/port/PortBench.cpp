// The driver port's costs beside their floors, interleaved in rounds on wall-clock time:
// - command 11 with four buffers through the shim and the fake kernel device, beside the same
//   device-control call on a record packed once (the shim's own cost is the difference), and one
//   real ioctl on a pipe (what a kernel round trip costs here);
// - os_mutex_lock + os_mutex_unlock beside a bare recursive pthread pair;
// - os_tls_read beside pthread_getspecific.
// Each pair prints "ratio <ours> vs <reference> x.xx" from the medians of the rounds, and the
// difference in nanoseconds per call.
//
// Built twice: bench_port links the port statically into this program; bench_port_shared
// (QJ_PORT_BENCH_SHARED) calls the mutex and thread-storage entries the way the vendor's drivers
// call them, from another module through its PLT into libqjgfx, which carries the port (the
// command pairs need the test device root and are left out there).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "port/OsPort.h"

#if !QJ_PORT_BENCH_SHARED
#include <sys/ioctl.h>

#include "platform/FakeKgdDevice.h"
#include "platform/GraphicsDevice.h"
#include "port/Kgd.h"
#include "tests/support/DeviceRoot.h"
#define QJ_PORT_BENCH_PREFIX ""
#else
#define QJ_PORT_BENCH_PREFIX "shared_"
#endif

namespace {

constexpr int kRounds = 5;

OsMutex* g_osMutex;
pthread_mutex_t g_pthreadMutex;
int32_t g_osKey;
pthread_key_t g_pthreadKey;

#if !QJ_PORT_BENCH_SHARED
int g_fd = -1;  // the shim's descriptor, learned from the fake device's open record
uint32_t g_buffers[12] = {0x1000, 0x40, 1, 0x2000, 0x80, 1, 0x3000, 0xC0, 1, 0x4000, 0x100, 1};
int g_pipe[2];

// The fake device for each run, answering without keeping a call log (a log growing inside the
// timed loop would time the log).
std::unique_ptr<platform::FakeKgdDevice> freshDevice() {
  platform::resetGraphicsDevice();
  platform::setGraphicsDeviceControlRecording(false);
  auto d = std::make_unique<platform::FakeKgdDevice>();
  d->setRecording(false);
  platform::FakeKgdDevice::Reply reply;
  reply.words = {{132, 77}};
  d->script(11, reply);
  return d;
}

void Issue4(benchmark::State& state) {
  auto device = freshDevice();
  uint32_t timestamp = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ioctl_kgd_cmdstream_issueibcmds(1, 2, g_buffers, 4, &timestamp, 0));
  }
}

void DevctlPrepacked(benchmark::State& state) {
  auto device = freshDevice();
  alignas(4) uint32_t record[37] = {};
  record[0] = 1;
  record[1] = 2;
  std::memcpy(record + 2, g_buffers, sizeof g_buffers);
  record[32] = 4;
  for (auto _ : state) {
    uint32_t size = sizeof record;
    benchmark::DoNotOptimize(ioctl_driver_devctl(g_fd, 11, record, size, record, &size));
    benchmark::ClobberMemory();
  }
}

void PipeIoctl(benchmark::State& state) {
  for (auto _ : state) {
    int n = 0;
    benchmark::DoNotOptimize(ioctl(g_pipe[0], FIONREAD, &n));
  }
}
#endif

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
#if !QJ_PORT_BENCH_SHARED
    {"ioctl_kgd_cmdstream_issueibcmds", Issue4, "ioctl_driver_devctl_prepacked", DevctlPrepacked},
    {"ioctl_kgd_cmdstream_issueibcmds", Issue4, "pipe_ioctl", PipeIoctl},
#endif
    {QJ_PORT_BENCH_PREFIX "os_mutex_lock_unlock", OsMutexPair, "pthread_recursive_lock_unlock",
     PthreadRecursivePair},
    {QJ_PORT_BENCH_PREFIX "os_tls_read", OsTlsRead, "pthread_getspecific", PthreadGetspecific},
};

}  // namespace

int main(int argc, char** argv) {
#if !QJ_PORT_BENCH_SHARED
  qjtest::DeviceRoot root;
  {
    auto device = freshDevice();
    unsigned char handle[20];
    if (do_ioctl_kgd_driver_enter(0, handle) != 0) {
      std::fprintf(stderr, "bench_port: the fake device did not open\n");
      return 1;
    }
    for (const auto& c : platform::graphicsDeviceCalls())
      if (c.kind == platform::GraphicsDeviceCall::kOpen) g_fd = c.descriptor;
  }
  if (pipe(g_pipe) != 0) return 1;
#endif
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

  // A variant that stands in two pairs runs once a round.
  std::vector<benchpairs::Variant> round;
  std::vector<benchpairs::Pair> pairs;
  auto ns = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kNanosecond); };
  for (const PairSpec& p : kPairs) {
    pairs.push_back({p.ours, p.reference, benchpairs::Reading::kCost});
    for (auto [name, fn] :
         {std::make_pair(p.ours, p.oursFn), std::make_pair(p.reference, p.referenceFn)}) {
      auto same = [name = name](const benchpairs::Variant& v) { return v.name == name; };
      if (std::none_of(round.begin(), round.end(), same)) round.push_back({name, fn, ns});
    }
  }
  benchpairs::interleave(kRounds, round);
  benchpairs::MedianReporter reporter;
  if (benchpairs::runInterleaved(&argc, argv, pairs, &reporter) != 0) return 1;
  for (const benchpairs::Pair& p : pairs) {
    const double ours = reporter.median(p.ours), reference = reporter.median(p.reference);
    if (ours <= 0 || reference <= 0) continue;
    std::printf("difference %s - %s %.1f ns per call\n", p.ours.c_str(), p.reference.c_str(),
                (ours - reference) * 1e9);
  }
  return 0;
}
