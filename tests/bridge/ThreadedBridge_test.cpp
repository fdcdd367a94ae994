// The threaded bridge end to end: the child's main thread only dispatches, four request workers
// run the hooks and post the replies.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/include/DataList.h"
#include "bridge/include/ThreadedBridge.h"
#include "platform/Clock.h"
#include "tests/bridge/BridgeProcess.h"
#include "tests/bridge/TestBridges.h"
#include "vmstub/VmBridge.h"

namespace bridgetest {
namespace {

using vmstub::Message;

// kBlock requests wait until the child's main thread releases their tag.
class PoolBridge : public ThreadedBridge {
 public:
  PoolBridge() : ThreadedBridge(kTestBridgeId, 4) {}
  uint64_t getServiceId() override { return kTestServiceKind; }
  void onClose() override { closed.store(true); }

  void handleSyncRequest(uint16_t type, DataListReader& reader, DataListWriter& writer) override {
    if (type == kBlock) {
      int32_t tag = reader.readInt();
      {
        std::unique_lock<std::mutex> hold(mutex);
        startedTags.push_back(tag);
        changed.notify_all();
        changed.wait(hold, [&] { return released.count(tag) != 0; });
      }
      writer.writeInt(tag);
      writer.writeInt(ThreadedBridge::currentWorkerSlot());
    } else if (type == kEcho) {
      int32_t n = reader.readInt();
      std::vector<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0);
      if (!bytes.empty()) reader.memoryCopy(bytes.data(), bytes.size());
      writer.writeInt(n);
      if (!bytes.empty()) writer.writeBytes(bytes.data(), bytes.size());
    }
  }
  void handleAsyncRequest(uint16_t type, DataListReader&) override {
    asyncSeen.fetch_add(1);
    if (type == kNested) {
      // Wakes the main thread until the bridge has closed, and a while after.
      while (!closed.load()) wakeUp();
      for (int i = 0; i < 2000; ++i) wakeUp();
    }
  }

  size_t started() {
    std::lock_guard<std::mutex> hold(mutex);
    return startedTags.size();
  }
  void release(int32_t tag) {
    std::lock_guard<std::mutex> hold(mutex);
    released.insert(tag);
    changed.notify_all();
  }
  // Dispatches queued datagrams until `done` holds or the bridge is closed.
  template <typename Done>
  bool dispatchUntil(Done done, int timeoutMs = 10000) {
    uint64_t deadline = platform::monotonicTimeMs() + static_cast<uint64_t>(timeoutMs);
    while (!done()) {
      if (closed.load() || platform::monotonicTimeMs() > deadline) return false;
      if (!processOneQueued()) platform::threadSleepMs(1);
    }
    return true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> startedTags;
  std::set<int32_t> released;
  std::atomic<bool> closed{false};
  std::atomic<int> asyncSeen{0};
};

class ThreadedBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener.listen()); }

  // Collects n replies, keyed by tag, with the worker slot that ran each.
  std::map<int32_t, int32_t> slotsByTag(vmstub::VmBridge& vm, size_t n) {
    std::map<int32_t, int32_t> slots;
    for (size_t i = 0; i < n; ++i) {
      Message m;
      if (!vm.receive(&m, 10000)) break;
      EXPECT_TRUE(m.isReply());
      EXPECT_EQ(m.type(), kBlock);
      slots[intAt(m.payload, 0)] = intAt(m.payload, 4);
    }
    return slots;
  }

  DeviceRoot root;
  vmstub::Listener listener;
};

TEST_F(ThreadedBridgeTest, FifthRequestWaitsForTheFirstWorkerToFinish) {
  BridgeProcess child([] {
    PoolBridge bridge;
    bridge.release(5);  // the fifth request returns at once when it runs
    CHILD_CHECK(bridge.connect(5000));
    // started() first: once four requests run, the request queue can only grow, so the two reads
    // agree (read the other way round, a stale count of one could stand for the fourth request).
    CHILD_CHECK(bridge.dispatchUntil(
        [&] { return bridge.started() == 4 && bridge.queuedRequestCount() == 1; }));
    platform::threadSleepMs(50);
    CHILD_CHECK(bridge.started() == 4 && bridge.queuedRequestCount() == 1);
    bridge.release(2);
    CHILD_CHECK(bridge.dispatchUntil([&] { return bridge.started() == 5; }));
    for (int32_t tag : {1, 3, 4}) bridge.release(tag);
    CHILD_CHECK(bridge.dispatchUntil([&] { return false; }, 20000) || bridge.closed.load());
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  for (int32_t tag = 1; tag <= 5; ++tag) ASSERT_NE(vm->sendRequest(kBlock, intsPayload({tag})), 0);
  std::map<int32_t, int32_t> slots = slotsByTag(*vm, 5);
  ASSERT_EQ(slots.size(), 5u);
  std::set<int32_t> firstFour{slots[1], slots[2], slots[3], slots[4]};
  EXPECT_EQ(firstFour, (std::set<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(slots[5], slots[2]);
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(ThreadedBridgeTest, IdlePoolWakesTheFirstWaitingWorker) {
  BridgeProcess child([] {
    PoolBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    for (int i = 0; i < 5000 && bridge.idleWorkerCount() < 4; ++i) platform::threadSleepMs(1);
    CHILD_CHECK(bridge.idleWorkerCount() == 4);
    // One request at a time: each must go to the first slot that is still waiting.
    for (size_t k = 1; k <= 4; ++k) {
      // Wait for the next request without dispatching anything, so that exactly one is handed
      // to the pool in this round.
      for (int i = 0; i < 10000 && bridge.peekQueuedType() != kBlock; ++i)
        platform::threadSleepMs(1);
      CHILD_CHECK(bridge.peekQueuedType() == kBlock);
      CHILD_CHECK(bridge.processOneQueued());
      for (int i = 0; i < 5000 && bridge.started() < k; ++i) platform::threadSleepMs(1);
      CHILD_CHECK(bridge.started() == k);
      CHILD_CHECK(bridge.idleWorkerCount() == static_cast<int>(4 - k));  // exactly one woke
    }
    for (int32_t tag = 1; tag <= 4; ++tag) bridge.release(tag);
    CHILD_CHECK(bridge.dispatchUntil([&] { return false; }, 20000) || bridge.closed.load());
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  for (int32_t tag = 1; tag <= 4; ++tag) ASSERT_NE(vm->sendRequest(kBlock, intsPayload({tag})), 0);
  std::map<int32_t, int32_t> slots = slotsByTag(*vm, 4);
  EXPECT_EQ(slots, (std::map<int32_t, int32_t>{{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(ThreadedBridgeTest, AsyncRequestsGetNoDatagramAndIdZeroGetsAFlaglessAnswer) {
  BridgeProcess child([] {
    PoolBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    CHILD_CHECK(bridge.dispatchUntil([&] { return false; }, 20000) || bridge.closed.load());
    CHILD_CHECK(bridge.asyncSeen.load() == 2);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  std::vector<uint8_t> small = echoPayload(pattern(8));
  std::vector<uint8_t> large = echoPayload(pattern(5000));
  ASSERT_TRUE(vm->sendAsync(kEmpty, small));
  ASSERT_TRUE(vm->sendAsync(kEmpty, large));
  ASSERT_TRUE(vm->send(vmstub::kFlagSynchronous | vmstub::kFlagRequest, kEcho, 0, small.data(),
                       small.size()));
  Message echo;
  ASSERT_TRUE(vm->call(kEcho, large, &echo));
  EXPECT_EQ(echo.payload, large);
  Message m;
  ASSERT_TRUE(vm->receive(&m, 10000)) << vm->error();
  EXPECT_EQ(m.type(), kEcho);
  EXPECT_EQ(m.header.flags(), 0);
  EXPECT_EQ(m.id(), 0);
  // Nothing else comes: the asynchronous requests were answered by nobody.
  EXPECT_FALSE(vm->receive(&m, 300));
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(ThreadedBridgeTest, WorkerWakingTheMainThreadWhileItClosesIsSafe) {
  // A wake-up written while close() releases the pipe would go to whatever the descriptor
  // number names next; the thread sanitizer build sees an unguarded write end.
  BridgeProcess child([] {
    PoolBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    bridge.dispatchUntil([&] { return false; }, 20000);
    CHILD_CHECK(bridge.closed.load());
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  ASSERT_TRUE(vm->sendAsync(kNested, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(ThreadedBridgeTest, ReplyFromTheVirtualMachineIsFatal) {
  BridgeProcess child([] {
    PoolBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    bridge.dispatchUntil([&] { return false; }, 20000);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  ASSERT_TRUE(vm->send(vmstub::kFlagSynchronous, kEcho, 5, nullptr, 0));
  EXPECT_EQ(child.wait(), 128 + SIGHUP) << child.log();
  // The process ended without closing its bridge: its semaphores are left to remove.
  for (const char* suffix : {"O2I", "I2O"}) {
    sem_unlink(vmstub::SharedRings::semaphoreName(kTestBridgeId, child.pid(), suffix).c_str());
  }
  std::string log = child.log();
  EXPECT_NE(log.find("Threaded Bridge was not designed to handle ump-->jvm sync messaging"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("QJNSL Crashed @ bridge\\src\\ThreadedBridge, 33, handleNonSystemDatagram"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace bridgetest
