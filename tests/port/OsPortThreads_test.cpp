// The OS interface across threads: timed waits on a held lock, the first lock of a sync-block
// slot from many threads at once, and os_syncblock_release_all with each slot held by another
// thread, by the caller, or by nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kd/KdTesting.h"
#include "kd/kd.h"
#include "platform/DeviceErrors.h"
#include "port/OsPort.h"

namespace {

using Clock = std::chrono::steady_clock;

class OsPortThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kd::resetForTesting();
    os_syncblock_release_all();
  }
  void TearDown() override {
    os_syncblock_release_all();
    kd::resetForTesting();
  }
};

// Holds a lock on another thread until released.
class Holder {
 public:
  template <typename Lock, typename Unlock>
  Holder(Lock lock, Unlock unlock)
      : thread_([this, lock, unlock] {
          lock();
          held_ = true;
          while (!release_) std::this_thread::yield();
          unlock();
        }) {
    while (!held_) std::this_thread::yield();
  }
  void release() { release_ = true; }
  ~Holder() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST_F(OsPortThreadsTest, ATimedWaitOnAHeldLockGivesUpWithinItsSecondAndAHalf) {
  OsMutex* m = os_mutex_create();
  ASSERT_NE(m, nullptr);
  {
    Holder holder([m] { os_mutex_lock(m); }, [m] { os_mutex_unlock(m); });
    auto start = Clock::now();
    EXPECT_EQ(os_lock_timedwait(m, 1500), ETIMEDOUT);
    double waited = std::chrono::duration<double>(Clock::now() - start).count();
    // The deadline counts from time(), which reads the coarse wall clock (up to a tick behind).
    EXPECT_GE(waited, 0.49);
    EXPECT_LE(waited, 1.6);
  }
  EXPECT_EQ(os_lock_timedwait(m, 1500), 0);
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_EQ(os_mutex_free(m), 0);
}

std::atomic<int> g_mallocs{0};
void* countingMalloc(KDsize size) {
  g_mallocs.fetch_add(1);
  return malloc(size);
}

TEST_F(OsPortThreadsTest, EightFirstLockersOfASlotMakeOneMutex) {
  ASSERT_EQ(kdRegisterMallocZel(&countingMalloc), 0);
  g_mallocs = 0;
  std::atomic<bool> go{false};
  long counter = 0;  // guarded by the slot: the thread sanitizer sees any second mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(os_syncblock_lock(2), 0);
        ++counter;
        ASSERT_EQ(os_syncblock_unlock(2), 0);
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 1600);
  EXPECT_EQ(g_mallocs.load(), 1);
}

TEST_F(OsPortThreadsTest, ReleaseAllWaitsForAnotherThreadsHoldOnEverySlot) {
  for (uint32_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    std::atomic<bool> released{false};
    Holder holder([slot] { os_syncblock_lock(slot); },
                  [slot, &released] {
                    released = true;
                    os_syncblock_unlock(slot);
                  });
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      holder.release();
    });
    EXPECT_EQ(os_syncblock_release_all(), 0);
    EXPECT_TRUE(released.load());  // not before the holder gave it back
    later.join();
  }
}

TEST_F(OsPortThreadsTest, ReleaseAllGivesBackTheCallersOwnHoldAndLeavesFreeSlotsFree) {
  ASSERT_EQ(os_syncblock_lock(1), 0);
  ASSERT_EQ(os_syncblock_lock(1), 0);
  ASSERT_EQ(os_syncblock_lock(0), 0);
  ASSERT_EQ(os_syncblock_lock(2), 0);
  ASSERT_EQ(os_syncblock_unlock(2), 0);  // slot 2 exists, held by nobody
  EXPECT_EQ(os_syncblock_release_all(), 0);
  // Every slot is fresh: another thread locks each at once.
  std::thread([] {
    for (uint32_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(os_syncblock_lock(slot), 0);
      EXPECT_EQ(os_syncblock_unlock(slot), 0);
    }
  }).join();
  EXPECT_EQ(os_syncblock_release_all(), 0);
}

TEST_F(OsPortThreadsTest, TwoReleasesAtOnceWhileOneCallerHoldsASlotBothFinish) {
  ASSERT_EQ(os_syncblock_lock(1), 0);
  std::atomic<bool> otherDone{false};
  std::thread other([&] {
    EXPECT_EQ(os_syncblock_release_all(), 0);  // waits for this thread's hold on slot 1
    otherDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(os_syncblock_release_all(), 0);  // gives its own hold back first
  other.join();
  EXPECT_TRUE(otherDone.load());
}

}  // namespace
