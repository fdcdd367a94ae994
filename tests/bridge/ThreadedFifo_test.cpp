// The native side's threads on one Fifo: a sender writes ring A while the bridge worker reads
// ring B, as they do in a running bridge; a third thread plays the other side over the same
// part and echoes ring A into ring B. Run under the thread sanitizer, this checks that the
// semaphores alone order every access to the shared headers and data.

#include "bridge/include/Fifo.h"

#include <semaphore.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bridge/EchoPattern.h"

namespace {

constexpr int32_t kBridgeId = 0x4f;
constexpr uint32_t kPartSize = 0x1000;

TEST(ThreadedFifoTest, SenderAndWorkerRunAtOnce) {
  for (const char* suffix : {"O2I", "I2O"}) {
    char name[96];
    std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(kBridgeId),
                  static_cast<int>(getpid()), suffix);
    sem_unlink(name);
  }
  std::vector<uint8_t> part(kPartSize);
  Fifo native(true, kBridgeId, getpid(), part.data(), kPartSize);
  ASSERT_TRUE(native.isInitialized());
  Fifo remote(false, kBridgeId, getpid(), part.data(), kPartSize);
  ASSERT_TRUE(remote.isInitialized());

  const size_t total = native.getRingSize() * 40 + 17;
  std::vector<uint8_t> out(total);
  for (size_t i = 0; i < total; ++i) out[i] = echoPatternByte(i);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

  int senderCode = 0;
  std::thread sender([&] {
    for (size_t sent = 0; sent < total && !late();) {
      size_t moved = 0;
      senderCode = native.write(out.data(), sent, total - sent, &moved);
      if (senderCode != Fifo::kOk) return;
      sent += moved;
      if (moved == 0) std::this_thread::yield();
    }
  });
  int echoCode = 0;
  std::thread echo([&] {
    std::vector<uint8_t> chunk(700);
    for (size_t echoed = 0; echoed < total && !late();) {
      size_t got = 0;
      echoCode = remote.read(chunk.data(), 0, chunk.size(), &got);
      if (echoCode != Fifo::kOk) return;
      for (size_t written = 0; written < got && !late();) {
        size_t moved = 0;
        echoCode = remote.write(chunk.data(), written, got - written, &moved);
        if (echoCode != Fifo::kOk) return;
        written += moved;
        if (moved == 0) std::this_thread::yield();
      }
      echoed += got;
      if (got == 0) std::this_thread::yield();
    }
  });

  std::vector<uint8_t> in(total);
  size_t received = 0;
  while (received < total && !late()) {
    size_t got = 0;
    ASSERT_EQ(native.read(in.data(), received, total - received, &got), Fifo::kOk);
    received += got;
    if (got == 0) std::this_thread::yield();
  }
  sender.join();
  echo.join();
  EXPECT_EQ(senderCode, Fifo::kOk);
  EXPECT_EQ(echoCode, Fifo::kOk);
  ASSERT_EQ(received, total);
  EXPECT_EQ(in, out);
}

}  // namespace
