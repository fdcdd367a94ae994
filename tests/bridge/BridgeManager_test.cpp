/*
 * Checks how BridgeManager places its bridges in one System V shared memory segment, and that
 * misuse ends the process. The layout cases register bridges, lock the manager and then ask for
 * offsets and addresses, in that order. They also inspect the segment from outside through shmget
 * and shmctl. The key depends only on the process id, so cases in one process share it and have to
 * remove the segment between them.
 */
#include "bridge/include/BridgeManager.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

// The key of this process's segment, spelled out as the stand-in contract gives it.
key_t ownKey() { return static_cast<key_t>(0x4D000000 | (getpid() & 0x00FFFFFF)); }

// Removes this process's segment as the virtual machine's side would once it has attached.
void removeSegment() {
  // Size 0 without IPC_CREAT only looks up an existing segment, so nothing happens when there is
  // none. A removed segment lives on until its last attachment goes.
  int id = shmget(ownKey(), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// A death test's child has a process id (and so a segment) of its own; the crash hook removes
// it before the process ends.
void removeSegmentOnCrash(void*) { removeSegment(); }

class BridgeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { removeSegment(); }
  void TearDown() override {
    removeSegment();
    setLogLevel(0);
  }
};

// It has no base class: registerBridge takes the id and the part size from these two getters.
// Other tests pass both directly, with a null bridge.
struct FakeBridge {
  int32_t id;
  uint32_t size;
  int32_t getBridgeId() const { return id; }
  uint32_t requiredSegmentSize() const { return size; }
};

TEST_F(BridgeManagerTest, LayoutsForOneTwoAndThreeBridges) {
  struct LayoutCase {
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> offsets;
    uint32_t segment;
  };
  // In these cases a part starts at the next multiple of 0x1000, so 0x4001 puts its successor at
  // 0x5000, and the segment is rounded up to a multiple of 0x100000: three parts of 0x80000 make
  // 0x180000 and get 0x200000.
  const LayoutCase cases[] = {
      {{0x80000}, {0}, 0x100000},
      {{0x80000, 0x80000}, {0, 0x80000}, 0x100000},
      {{0x80000, 0x80000, 0x80000}, {0, 0x80000, 0x100000}, 0x200000},
      {{0x4001, 0x80000}, {0, 0x5000}, 0x100000},
      {{0x100000}, {0}, 0x100000},
  };
  for (const LayoutCase& c : cases) {
    BridgeManager manager;
    std::vector<FakeBridge> bridges;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // The bridges are all added before an address is taken, since a growing vector moves its
      // elements.
      bridges.push_back({static_cast<int32_t>(20 + i), c.sizes[i]});
    }
    for (size_t i = 0; i < bridges.size(); ++i) {
      EXPECT_EQ(manager.registerBridge(&bridges[i]), static_cast<int>(i + 1));
    }
    manager.lockBridgeManager();
    ASSERT_EQ(manager.getShmemSize(), c.segment);
    uint8_t* base = manager.getBridgeMemoryAddress(20);
    ASSERT_NE(base, nullptr);
    for (size_t i = 0; i < bridges.size(); ++i) {
      EXPECT_EQ(manager.getOffset(bridges[i].id), c.offsets[i]);
      EXPECT_EQ(manager.getSegmentSize(bridges[i].id), c.sizes[i]);
      EXPECT_EQ(manager.getBridgeMemoryAddress(bridges[i].id), base + c.offsets[i]);
    }
    // The whole segment is there: the last byte of the last part can be written.
    base[c.offsets.back() + c.sizes.back() - 1] = 0x5A;

    int id = shmget(ownKey(), 0, 0);
    ASSERT_GE(id, 0) << "the segment is found under the key derived from the process id";
    struct shmid_ds info;
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, c.segment);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(info.shm_nattch, 1u);

    // The last bridge to go detaches the segment.
    for (const FakeBridge& b : bridges) manager.unregisterBridge(b.id);
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, 0u);
    // The next case uses the same key, and shmget would refuse a larger size for a segment that
    // still exists.
    removeSegment();
  }
}

TEST_F(BridgeManagerTest, LockingLogsAndHappensOnce) {
  setLogLevel(3);
  qjtest::LogCapture capture;
  BridgeManager manager;
  manager.registerBridge(nullptr, 11, 0x80000);
  manager.lockBridgeManager();
  uint8_t* address = manager.getBridgeMemoryAddress(11);
  manager.lockBridgeManager();
  EXPECT_EQ(manager.getBridgeMemoryAddress(11), address);
  // One pair of lines for two lock calls shows that the second did not attach again. The logged
  // 524288 is the part's 0x80000, not the rounded segment size.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "BridgeManager::registerBridge attaching to shmem of size 524288",
                                 "BridgeManager::registerBridge attached to shmem"}));
  EXPECT_EQ(BridgeManager::getInstance(), BridgeManager::getInstance());
}

// Each misuse ends the process with its own text and crash line.
TEST_F(BridgeManagerTest, MisuseIsFatal) {
  struct MisuseCase {
    const char* name;
    void (*misuse)(BridgeManager*);
    std::string pattern;
  };
  // Four backslashes in the source match one in the output, and the leading group lets other lines
  // stand between the message and the crash line.
  const std::string crash = "(.|\n)*QJNSL Crashed @ bridge\\\\src\\\\BridgeManager, ";
  // The calls before the last one in a case are valid, so that only the last can end the process.
  // In the first case 2 is a new id and 0x80000 a good size, which leaves the lock as the reason.
  const MisuseCase cases[] = {
      {"register after lock",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x80000);
         m->lockBridgeManager();
         m->registerBridge(nullptr, 2, 0x80000);
       },
       "BridgeManager::registerBridge bridgeManager already locked" + crash + "48, registerBridge"},
      {"too small", [](BridgeManager* m) { m->registerBridge(nullptr, 1, 0x3fff); },
       "BridgeManager::registerBridge m_segmentSize is too small" + crash + "53, registerBridge"},
      {"same id twice",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x4000);
         m->registerBridge(nullptr, 1, 0x4000);
       },
       "BridgeManager::registerBridge bridge type already registered" + crash +
           "58, registerBridge"},
      {"lock with no bridge", [](BridgeManager* m) { m->lockBridgeManager(); },
       "BridgeManager::lockBridgeManager : no bridges registered" + crash +
           "83, lockBridgeManager"},
      {"size before lock",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x4000);
         m->getShmemSize();
       },
       "BridgeManager::getShmemSize : shmem not allocated" + crash + "105, getShmemSize"},
      {"address before lock",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x4000);
         m->getBridgeMemoryAddress(1);
       },
       "BridgeManager::getBridgeMemoryAddress : memory is not valid until BridgeManager is "
       "locked" +
           crash + "113, getBridgeMemoryAddress"},
      {"part size of an unknown bridge",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x4000);
         m->lockBridgeManager();
         m->getSegmentSize(2);
       },
       "BridgeManager::getSegmentSize bridge type not found" + crash + "136, getSegmentSize"},
      {"offset before lock",
       [](BridgeManager* m) {
         m->registerBridge(nullptr, 1, 0x4000);
         m->getOffset(1);
       },
       "BridgeManager::getOffset : offset is not valid until bridgemanager is locked" + crash +
           "145, getOffset"},
  };
  for (const MisuseCase& c : cases) {
    // The statement runs in a child process, which must die by SIGHUP: an ordinary exit fails the
    // case. The hook is set before the misuse, since nothing after the crash can clean up.
    EXPECT_EXIT(
        {
          setCrashHook(&removeSegmentOnCrash, nullptr);
          BridgeManager manager;
          c.misuse(&manager);
        },
        ::testing::KilledBySignal(SIGHUP), c.pattern)
        << c.name;
    removeSegment();
  }
}

}  // namespace
