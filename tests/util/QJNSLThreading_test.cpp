/*
 * Tests the pthread wrappers: scoped locking, condition signals, the main-thread record and the
 * fatal unlock error. The first three tests hand a helper thread a pointer to locals on the test's
 * stack, so they must join it before those locals go away. The failing unlock ends the process and
 * therefore runs in a death test.
 */
#include "util/QJNSLThreading.h"

#include <atomic>
#include <csignal>

#include <gtest/gtest.h>

#include "tests/support/Sanitizers.h"
#include "util/Log.h"

namespace {

bool lockedExactlyOnceAfterEarlyReturn(Mutex* m, bool early) {
  MutexLock lock(m);
  if (early) return true;
  return false;
}

TEST(ThreadingTest, MutexLockUnlocksOnEveryExit) {
  Mutex m;
  initializeMutex(&m);
  lockedExactlyOnceAfterEarlyReturn(&m, true);
  lockedExactlyOnceAfterEarlyReturn(&m, false);
  // Held by nobody now: another thread can take it at once.
  std::atomic<bool> took{false};
  struct Arg {
    Mutex* m;
    std::atomic<bool>* took;
  } arg{&m, &took};
  pthread_t t = createLayerThread(
      [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        // A trylock reports a leaked lock as a failure where a plain lock would hang. It runs on
        // another thread because a recursive mutex would let its owner in again.
        if (pthread_mutex_trylock(a->m) == 0) {
          a->took->store(true);
          pthread_mutex_unlock(a->m);
        }
        return nullptr;
      },
      &arg);
  pthread_join(t, nullptr);
  EXPECT_TRUE(took.load());
  destroyMutex(&m);
}

TEST(ThreadingTest, SignalWithoutWaiterIsNotRemembered) {
  ConditionVariable cv;
  cv.signal();  // nobody waits: lost
  std::atomic<int> stage{0};
  struct Arg {
    ConditionVariable* cv;
    std::atomic<int>* stage;
  } arg{&cv, &stage};
  // Taken before the thread exists: otherwise its signal could come before the wait, be lost, and
  // leave this test blocked.
  lockMutex(&cv.mutex);
  pthread_t t = createLayerThread(
      [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        lockMutex(&a->cv->mutex);  // acquired only once the waiter sleeps
        a->stage->store(1);
        a->cv->signal();
        unlockMutex(&a->cv->mutex);
        return nullptr;
      },
      &arg);
  cv.wait();  // would return at once if the first signal had been kept; here it needs stage 1
  EXPECT_EQ(stage.load(), 1);
  unlockMutex(&cv.mutex);
  pthread_join(t, nullptr);
}

TEST(ThreadingTest, MainThreadRecord) {
  recordMainThread();
  EXPECT_TRUE(isMainThread());
  // Starts true so that a thread that never stored its answer fails the check.
  std::atomic<bool> onMain{true};
  pthread_t t = createLayerThread(
      [](void* p) -> void* {
        static_cast<std::atomic<bool>*>(p)->store(isMainThread());
        return nullptr;
      },
      &onMain);
  pthread_join(t, nullptr);
  EXPECT_FALSE(onMain.load());
}

TEST(ThreadingDeathTest, FailingUnlockIsFatalWithItsCode) {
  if (qjtest::kThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer reports the bad unlock itself";
  // EPERM is 1, the number in the expected text; [0-9]+ keeps the pattern independent of where the
  // wrapper's check stands in its source.
  EXPECT_EXIT(
      {
        Mutex m;
        initializeMutex(&m);
        unlockMutex(&m);  // not held: the platform answers EPERM
      },
      ::testing::KilledBySignal(SIGHUP),
      "pthread_mutex_unlock returned an error: 1\n(.|\n)*QJNSL Crashed @ "
      "util\\\\QJNSLThreading, [0-9]+, unlockMutex");
}

}  // namespace
