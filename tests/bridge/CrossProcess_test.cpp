// The shared segment, its rings and semaphores across a real process boundary: another process
// finds the segment and the semaphores by their names alone, as the virtual machine does, and
// bytes go both ways through rings that wrap many times.

#include <semaphore.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/include/BridgeManager.h"
#include "bridge/include/Fifo.h"
#include "tests/bridge/EchoPattern.h"

extern char** environ;

namespace {

constexpr int32_t kBridgeId = 0x3e;
constexpr uint32_t kPartSize = 0x8000;

key_t ownKey() { return static_cast<key_t>(0x4D000000 | (getpid() & 0x00FFFFFF)); }

void removeStale() {
  int id = shmget(ownKey(), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  for (const char* suffix : {"O2I", "I2O"}) {
    char name[96];
    std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(kBridgeId),
                  static_cast<int>(getpid()), suffix);
    sem_unlink(name);
  }
}

TEST(CrossProcessTest, BytesCrossBothWaysWithWrapAround) {
  removeStale();
  BridgeManager manager;
  // The bridge under test has the second part, so that the other side must use the offset.
  manager.registerBridge(nullptr, kBridgeId - 1, kPartSize);
  manager.registerBridge(nullptr, kBridgeId, kPartSize);
  manager.lockBridgeManager();
  uint32_t offset = manager.getOffset(kBridgeId);
  ASSERT_EQ(offset, kPartSize);
  Fifo fifo(true, kBridgeId, getpid(), manager.getBridgeMemoryAddress(kBridgeId),
            manager.getSegmentSize(kBridgeId));
  ASSERT_TRUE(fifo.isInitialized());
  const size_t total = fifo.getRingSize() * 6 + 123;

  std::vector<std::string> args;
  // In an emulated build the host cannot run the other side's program by itself.
  const char* emulator = std::getenv("QJ_TEST_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') args = {emulator, "-L", "/"};
  for (const std::string& a :
       {std::string(VMSIDE_PATH), std::to_string(getpid()), std::to_string(kBridgeId),
        std::to_string(offset), std::to_string(kPartSize), std::to_string(total)}) {
    args.push_back(a);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  std::vector<uint8_t> out(total);
  for (size_t i = 0; i < total; ++i) out[i] = echoPatternByte(i);
  std::vector<uint8_t> in(total);
  size_t sent = 0, received = 0;
  int status = 0;
  bool exited = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (received < total && std::chrono::steady_clock::now() < deadline) {
    size_t wrote = 0, got = 0;
    if (sent < total) {
      ASSERT_EQ(fifo.write(out.data(), sent, total - sent, &wrote), Fifo::kOk);
      sent += wrote;
    }
    ASSERT_EQ(fifo.read(in.data(), received, total - received, &got), Fifo::kOk);
    received += got;
    if (wrote == 0 && got == 0) {
      if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
      if (exited) break;
      usleep(100);
    }
  }
  if (!exited) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other side failed (see VmSide.cpp for the codes)";
  ASSERT_EQ(received, total);
  for (size_t i = 0; i < total; ++i) {
    ASSERT_EQ(in[i], static_cast<uint8_t>(out[i] ^ 0xA5)) << "byte " << i;
  }
  // The other side marked the segment for removal: it is gone once this side detaches.
  EXPECT_LT(shmget(ownKey(), 0, 0), 0);
}

}  // namespace
