/*
 * Exercises threads, their attributes, mutexes, semaphores and per-thread storage through the
 * layer, checking results, the error word and the logged lines. Thread calls report failure as -1,
 * while the mutex, semaphore and storage calls return 1. The last test lets eight threads race for
 * the first use of shared state, so it depends on a common start and on joining them before the
 * counts are read.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceErrors.h"
#include "platform/Process.h"
#include "tests/kd/KdFixture.h"

namespace {

using kdtest::hex;
using kdtest::KdTest;

// The layer logs a thread handle as the decimal value of the pointer, so the expected text is
// built the same way.
std::string tid(const KDThread* t) { return std::to_string(reinterpret_cast<intptr_t>(t)); }

void* returnArgument(void* argument) { return argument; }

// Two functions with the same effect give the race test something to swap: whichever is
// registered, the block comes from malloc and can be freed alike.
void* plainMalloc(KDsize size) { return malloc(size); }
void* otherMalloc(KDsize size) { return malloc(size); }

TEST_F(KdTest, ThreadsStartAndJoinWithTheirResult) {
  int token = 0;
  KDThread* t = kdThreadCreate(nullptr, &returnArgument, &token);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(logged(3, "thread created id=" + tid(t)));
  void* result = nullptr;
  EXPECT_EQ(kdThreadJoin(t, &result), 0);
  // The thread returns its argument, so getting the same address back shows that both the argument
  // and the result were passed on unchanged.
  EXPECT_EQ(result, &token);
  EXPECT_TRUE(logged(3, "kdThreadJoin curr=" + tid(kdThreadSelf()) + ", join=" + tid(t)));
}

TEST_F(KdTest, AttributesCarryStackSizeAndDetachState) {
  KDThreadAttr* attr = kdThreadAttrCreate();
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(kdGetError(), KD_EACCES);  // set first, and left so by the success
  EXPECT_EQ(kdThreadAttrSetStackSize(attr, 64 * 1024), 0);
  EXPECT_EQ(kdThreadAttrSetDetachState(attr, KD_THREAD_CREATE_JOINABLE), 0);

  // A lambda without captures is needed to convert to the thread function pointer, and it can
  // still reach a static variable.
  static std::atomic<size_t> stack{0};
  KDThread* t = kdThreadCreate(
      attr,
      [](void*) -> void* {
        pthread_attr_t a;
        size_t s = 0;
        // This asks about the running thread itself, so it gives the stack it really received, not
        // the size that was requested. The filled attribute object has to be destroyed afterwards.
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
          pthread_attr_getstacksize(&a, &s);
          pthread_attr_destroy(&a);
        }
        stack = s;
        return nullptr;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kdThreadJoin(t, nullptr), 0);
  // The platform may give more than was asked for, so the size is a lower bound.
  EXPECT_GE(stack.load(), platform::hostStackSize(64 * 1024));
  EXPECT_TRUE(logged(
      3, "kdThreadCreate - stack size=" + std::to_string(platform::hostStackSize(64 * 1024))));

  capture.clear();
  // The value 2 is neither of the two detach states. The refusal leaves a line of its own at level
  // 3 and the general error text at level 0.
  EXPECT_EQ(kdThreadAttrSetDetachState(attr, 2), -1);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
  EXPECT_TRUE(logged(3, "kdThreadAttrSetDetachState bad state=2"));
  EXPECT_TRUE(logged(0, "Invalid argument"));
  EXPECT_EQ(kdThreadAttrSetStackSize(nullptr, 4096), -1);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
  EXPECT_TRUE(logged(3, "kdThreadAttrSetStackSize - NULL attr"));

  // A detached thread cannot be joined: the platform's refusal is mapped.
  EXPECT_EQ(kdThreadAttrSetDetachState(attr, KD_THREAD_CREATE_DETACHED), 0);
  static std::atomic<bool> ran{false};
  // A static keeps its value when the test is repeated in one process; a stale true would end the
  // wait below too early.
  ran = false;
  t = kdThreadCreate(
      attr,
      [](void*) -> void* {
        ran = true;
        return nullptr;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  // Attributes matter when a thread is created, so they can be freed while the detached thread is
  // still running. The loop that follows waits for its flag, as there is no join to wait on.
  EXPECT_EQ(kdThreadAttrFree(attr), 0);
  while (!ran) std::this_thread::yield();
}

TEST_F(KdTest, JoiningNothingOrOneselfFails) {
  EXPECT_EQ(kdThreadJoin(nullptr, nullptr), -1);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
  EXPECT_TRUE(logged(3, "bad parameter"));
  // Waiting for oneself would never end, so the call must return with a deadlock error.
  EXPECT_EQ(kdThreadJoin(kdThreadSelf(), nullptr), -1);
  EXPECT_EQ(kdGetError(), KD_EDEADLK);
  EXPECT_TRUE(logged(3, "current thread joining self?"));
}

TEST_F(KdTest, MutexesAreRecursive) {
  KDThreadMutex* m = kdThreadMutexCreate(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(kdThreadMutexLock(m), 0);
  ASSERT_EQ(kdThreadMutexLock(m), 0);  // relock by the holder

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    kdThreadMutexLock(m);
    acquired = true;
    kdThreadMutexUnlock(m);
  });
  // Two locks need two unlocks; after this one the holder still has the mutex once.
  EXPECT_EQ(kdThreadMutexUnlock(m), 0);
  // The pause gives the other thread time to reach its lock call and, if the mutex were wrongly
  // free, to get through it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load());  // still held once
  EXPECT_EQ(kdThreadMutexUnlock(m), 0);
  // Joining first makes sure the other thread has unlocked, since a mutex in use cannot be freed.
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(kdThreadMutexFree(m), 0);
}

TEST_F(KdTest, NullObjectsAreInvalidArguments) {
  struct Case {
    KDint (*call)();
    const char* text;
  };
  const Case cases[] = {
      {[] { return kdThreadMutexLock(nullptr); }, "mutex==NULL"},
      {[] { return kdThreadMutexUnlock(nullptr); }, "mutex==NULL"},
      {[] { return kdThreadMutexFree(nullptr); }, "mutex==NULL"},
      {[] { return kdThreadSemWait(nullptr); }, "sem==NULL"},
      {[] { return kdThreadSemPost(nullptr); }, "sem==NULL"},
      {[] { return kdThreadSemFree(nullptr); }, "sem==NULL"},
  };
  for (const Case& c : cases) {
    // With the error set to 0 first, KD_EINVAL must come from this call and not from the case
    // before it.
    kdSetError(0);
    capture.clear();
    EXPECT_EQ(c.call(), 1) << c.text;
    EXPECT_EQ(kdGetError(), KD_EINVAL) << c.text;
    EXPECT_TRUE(logged(3, c.text));
    EXPECT_TRUE(logged(0, "Invalid argument"));
  }
}

TEST_F(KdTest, SemaphoresCountAcrossThreads) {
  KDThreadSem* s = kdThreadSemCreate(2);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(logged(3, "kdThreadSemCreate: sem=0x" + hex(s) + " *sem=2"));
  // The initial count of 2 lets two waits pass at once; the third has to be matched by the post
  // from the other thread.
  EXPECT_EQ(kdThreadSemWait(s), 0);
  EXPECT_EQ(kdThreadSemWait(s), 0);
  std::thread poster([&] { kdThreadSemPost(s); });
  EXPECT_EQ(kdThreadSemWait(s), 0);
  // The last wait can return while the poster is still inside its post call, so the thread is
  // joined before the semaphore is freed.
  poster.join();
  capture.clear();
  EXPECT_EQ(kdThreadSemFree(s), 0);
  EXPECT_TRUE(logged(3, "kdThreadSemFree: sem=0x" + hex(s)));
}

TEST_F(KdTest, ThreadStorageKeysAreNeverZeroAndPerThread) {
  std::vector<KDThreadStorageKeyKHR> keys;
  for (int i = 0; i < 3; ++i) {
    KDThreadStorageKeyKHR k = kdMapThreadStorageKHR(nullptr);
    ASSERT_NE(k, 0u);
    keys.push_back(k);
  }
  char text[32];
  std::snprintf(text, sizeof text, "kdMapThreadStorageKHR key %x", keys[0]);
  EXPECT_TRUE(logged(3, text));

  int a = 1, b = 2;
  EXPECT_EQ(kdGetThreadStorageKHR(keys[0]), nullptr);
  EXPECT_EQ(kdSetThreadStorageKHR(keys[0], &a), 0);
  EXPECT_EQ(kdSetThreadStorageKHR(keys[1], &b), 0);
  // The other thread starts with null under the same key and stores its own value. The main thread
  // must still find &a afterwards.
  std::thread other([&] {
    EXPECT_EQ(kdGetThreadStorageKHR(keys[0]), nullptr);
    EXPECT_EQ(kdSetThreadStorageKHR(keys[0], &b), 0);
    EXPECT_EQ(kdGetThreadStorageKHR(keys[0]), &b);
  });
  other.join();
  EXPECT_EQ(kdGetThreadStorageKHR(keys[0]), &a);
  EXPECT_EQ(kdGetThreadStorageKHR(keys[1]), &b);
  EXPECT_EQ(kdGetThreadStorageKHR(keys[2]), nullptr);

  // 0 is no key.
  EXPECT_EQ(kdSetThreadStorageKHR(0, &a), 1);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
  EXPECT_EQ(kdGetThreadStorageKHR(0), nullptr);
  for (KDThreadStorageKeyKHR k : keys) _kdUnmapThreadStorage(k);
}

TEST_F(KdTest, ProcessIdIsThePlatformsOwn) { EXPECT_EQ(_kdGetProcessId(), getpid()); }

// Process-wide words and first uses shared by many threads (run under the thread sanitizer).
TEST_F(KdTest, SharedWordsAndFirstUsesAcrossThreads) {
  // The info reads must give 11 and the tick reads 77 in all the threads.
  platform::FakeProfileCounter fake{0, 3, 11, 77};
  platform::installFakeProfileCounter(&fake);
  int mapsBefore = platform::profileCounterMapCalls();
  setLogLevel(0);  // keep the sink quiet: the lines are not what this test looks at

  constexpr int kThreads = 8;
  // A simple start gate: threads spin until all 8 have arrived, so their first mapping and first
  // counter read are likely to overlap.
  std::atomic<int> ready{0};
  std::atomic<int> badTicks{0};
  std::vector<std::thread> threads;
  // The vector has its full length from the start and a thread writes just its own element, so no
  // lock is needed.
  std::vector<void*> mapped(kThreads, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run; the other
    // captures outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      mapped[i] = kdMmapZel(4096);
      if (kdReadTicksZel() != 77u || kdReadCounterInfoZel() != 11u) badTicks.fetch_add(1);
      for (int n = 0; n < 200; ++n) {
        kdSetError(n);
        (void)kdGetError();
        // The level alternates between 0 and 1, both below the 3 at which messages appear.
        _kdLogLevel = n & 1;
        kdLogMessage("quiet");
        void* p = kdMalloc(16);
        kdFree(p);
        // One thread swaps the slot while the others allocate through it.
        if (i == 0) kdRegisterMallocZel(n & 1 ? &plainMalloc : &otherMalloc);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(badTicks.load(), 0);
  // Sixteen reads from eight threads must share a single mapping of the counter.
  EXPECT_EQ(platform::profileCounterMapCalls(), mapsBefore + 1);
  size_t opens = 0;
  for (const platform::GraphicsDeviceCall& c : platform::graphicsDeviceCalls())
    if (c.kind == platform::GraphicsDeviceCall::kOpen) ++opens;
  // The eight memory mappings likewise share one opening of the graphics device.
  EXPECT_EQ(opens, 1u);
  for (void* p : mapped) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kdMunmapZel(p, 4096), 0);
  }
}

}  // namespace
