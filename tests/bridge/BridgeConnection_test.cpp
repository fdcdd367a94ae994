// The ring I/O of BridgeConnection against a stalled peer: a ring that makes no progress is
// given 20 attempts with growing sleeps (about a second) and then ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "bridge/include/BridgeConnection.h"
#include "bridge/include/Fifo.h"
#include "tests/bridge/BridgeProcess.h"

namespace {

constexpr uint32_t kPartSize = 0x1000;
constexpr int32_t kBridgeId = 0x3c;

// A native-side Fifo over private memory (nobody else attaches: the peer is stalled).
struct StalledRings {
  StalledRings() : memory(kPartSize), fifo(true, kBridgeId, getpid(), memory.data(), kPartSize) {}
  std::vector<uint8_t> memory;
  Fifo fifo;
};

void readFromEmptyRing(StalledRings& rings) { BridgeConnection::readFifo(&rings.fifo, 100); }

void writeIntoFullRing(StalledRings& rings) {
  std::vector<uint8_t> bytes(2 * kPartSize, 0x33);
  size_t first = BridgeConnection::writeFifoNonBlocking(&rings.fifo, bytes.data(), 0, bytes.size());
  BridgeConnection::writeFifoBlocking(&rings.fifo, bytes.data(), first, bytes.size() - first);
}

TEST(BridgeConnectionDeathTest, StalledRingEndsTheProcessAfterItsBackOff) {
  bridgetest::DeviceRoot root;
  struct Case {
    void (*run)(StalledRings&);
    const char* text;
  };
  for (const Case& c :
       {Case{readFromEmptyRing, "Failed to read from fifo\\.(.|\n)*readFifo"},
        Case{writeIntoFullRing, "failed to write to fifo\\.(.|\n)*writeFifoBlocking"}}) {
    // Made here, so that this process closes and removes the semaphores the dying one used.
    StalledRings rings;
    auto start = std::chrono::steady_clock::now();
    EXPECT_DEATH(c.run(rings), c.text);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // 1 + 2 + 4 + 8 + 16 + 32 + 14 x 64 ms of sleep before giving up.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
  }
}

}  // namespace
