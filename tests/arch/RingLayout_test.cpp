// The ring headers in the shared segment are read and written by two processes that need not be
// built alike: the virtual machine on the device is a 32-bit program that keeps its own address
// of the ring data in a header's first word, and this process keeps something else there on a
// 64-bit host. Whatever the other side left in that word, the header must be taken.
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/include/Fifo.h"

namespace {

constexpr int32_t kBridgeId = 0x6d;
constexpr uint32_t kPartSize = 0x400;

void unlinkSemaphores() {
  for (const char* suffix : {"O2I", "I2O"}) {
    char name[96];
    std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(kBridgeId),
                  static_cast<int>(getpid()), suffix);
    sem_unlink(name);
  }
}

void putWord(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

TEST(RingLayoutTest, TheOtherSidesBufferWordIsIgnored) {
  const uint32_t kStored[] = {0, 0xdeadbeefu, 0x40001000u, 0xffffffffu};
  for (uint32_t stored : kStored) {
    SCOPED_TRACE("stored word " + std::to_string(stored));
    unlinkSemaphores();
    std::vector<uint8_t> part(kPartSize, 0);
    Fifo native(true, kBridgeId, getpid(), part.data(), kPartSize);
    ASSERT_TRUE(native.isInitialized());
    Fifo vm(false, kBridgeId, getpid(), part.data(), kPartSize);
    ASSERT_TRUE(vm.isInitialized());

    const uint8_t out[] = {1, 2, 3, 4, 5};
    uint8_t in[8] = {};
    size_t moved = 0;
    // Ring A: native -> virtual machine.
    ASSERT_EQ(native.write(out, 0, sizeof out, &moved), Fifo::kOk);
    ASSERT_EQ(moved, sizeof out);
    putWord(part.data() + Fifo::kRingAHeaderOffset, stored);
    ASSERT_EQ(vm.read(in, 0, sizeof in, &moved), Fifo::kOk);
    ASSERT_EQ(moved, sizeof out);
    EXPECT_EQ(std::memcmp(in, out, sizeof out), 0);
    // Ring B: virtual machine -> native.
    ASSERT_EQ(vm.write(out, 1, 4, &moved), Fifo::kOk);
    ASSERT_EQ(moved, 4u);
    putWord(part.data() + Fifo::kRingBHeaderOffset, stored);
    ASSERT_EQ(native.read(in, 0, sizeof in, &moved), Fifo::kOk);
    ASSERT_EQ(moved, 4u);
    EXPECT_EQ(std::memcmp(in, out + 1, 4), 0);
  }
  unlinkSemaphores();
}

}  // namespace
