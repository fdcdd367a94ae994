// Round trips through the bridge, read beside their floor.
//
// The benchmark process plays the virtual machine (vmstub); a forked child is the native side
// with a threaded bridge of four request workers, its main thread running the multiplexer. One
// request travels stand-in -> channel -> bridge worker -> wake-up pipe -> main thread -> request
// worker -> reply. The floor is a bare SOCK_SEQPACKET ping-pong of one 28-byte packet between
// the same two processes (an echo thread in the child). The two run interleaved on wall-clock
// time and print their ratio line (bench/common/InterleavedPairs.h).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "bridge/include/DataList.h"
#include "bridge/include/ThreadedBridge.h"
#include "platform/Channel.h"
#include "util/IOMultiplexer.h"
#include "vmstub/VmBridge.h"

namespace {

constexpr uint16_t kEcho = 300;
constexpr uint64_t kBenchKind = 0x42454e4348425231ull;  // "BENCHBR1"

class EchoBridge : public ThreadedBridge {
 public:
  EchoBridge() : ThreadedBridge(0x2b, 4) {}
  uint64_t getServiceId() override { return kBenchKind; }
  void onClose() override { closed = true; }
  void handleSyncRequest(uint16_t, DataListReader& reader, DataListWriter& writer) override {
    int32_t n = reader.readInt();
    std::vector<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0);
    if (!bytes.empty()) reader.memoryCopy(bytes.data(), bytes.size());
    writer.writeInt(n);
    if (!bytes.empty()) writer.writeBytes(bytes.data(), bytes.size());
  }
  volatile bool closed = false;
};

int runNativeSide(int pingFd) {
  std::thread echo([pingFd] {
    char packet[28];
    for (;;) {
      ssize_t n = ::read(pingFd, packet, sizeof packet);
      if (n <= 0 || ::write(pingFd, packet, static_cast<size_t>(n)) != n) return;
    }
  });
  echo.detach();
  EchoBridge* bridge = new EchoBridge;  // lives until the process ends, as a service's does
  if (!bridge->connect(10000)) return 1;
  IOMultiplexer* mux = IOMultiplexer::instance();
  mux->registerMuxed(bridge);
  while (!bridge->closed) mux->processNextMessage();
  return 0;
}

std::unique_ptr<vmstub::VmBridge> gVm;
int gPingFd = -1;

std::vector<uint8_t> echoPayload(size_t n) {
  std::vector<uint8_t> payload(4 + n);
  for (int b = 0; b < 4; ++b) payload[b] = static_cast<uint8_t>(n >> (8 * b));
  for (size_t i = 0; i < n; ++i) payload[4 + i] = static_cast<uint8_t>(i * 31);
  return payload;
}

void BM_SeqpacketPingPong(benchmark::State& state) {
  char packet[28] = {1, 2, 3};
  for (auto _ : state) {
    if (::write(gPingFd, packet, sizeof packet) != 28 ||
        ::read(gPingFd, packet, sizeof packet) != 28) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
}

// `bytes` echoed each way (16 travel inline, 65536 through both rings).
void bridgeRequestReply(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> payload = echoPayload(bytes);
  vmstub::Message reply;
  for (auto _ : state) {
    if (!gVm->call(kEcho, payload, &reply) || reply.payload.size() < 4) {
      state.SkipWithError(gVm->error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qj_bench_bridge_XXXXXX";
  std::string root = ::mkdtemp(pattern);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  vmstub::Listener listener;
  int pair[2];
  if (!listener.listen() || ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
    std::perror("bench_bridge: set-up");
    return 1;
  }
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pair[0]);
    ::_exit(runNativeSide(pair[1]));
  }
  ::close(pair[1]);
  gPingFd = pair[0];
  gVm = listener.accept(10000);
  if (!gVm || !gVm->handshake(kBenchKind, 10000)) {
    std::fprintf(stderr, "bench_bridge: no bridge: %s\n", gVm ? gVm->error().c_str() : "");
    ::kill(child, SIGKILL);
    return 1;
  }
  auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
  const int rounds = benchpairs::rounds(5);
  benchpairs::interleave(
      rounds, {{"RequestReply/16", [](benchmark::State& s) { bridgeRequestReply(s, 16); }, us},
               {"SeqpacketPingPong", BM_SeqpacketPingPong, us}});
  benchpairs::interleave(rounds, {{"RequestReply/65536",
                                   [](benchmark::State& s) { bridgeRequestReply(s, 65536); }, us}});
  benchpairs::runInterleaved(
      &argc, argv, {{"RequestReply/16", "SeqpacketPingPong", benchpairs::Reading::kCost}});
  gVm->sendClose();
  vmstub::Message m;
  while (gVm->receive(&m, 5000)) {
  }
  ::close(gPingFd);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string command = "rm -rf '" + root + "'";
  if (std::system(command.c_str()) != 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
