// The driver's OS interface: null handles, recursive locks, texts as data, overflow-safe
// zeroed allocation, sync-block bounds, the unsupported symbols, timers and the fixed answers.
#define GL_GLEXT_PROTOTYPES 1
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kd/KdTesting.h"
#include "kd/kd.h"
#include "platform/Threads.h"
#include "port/OsPort.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

// Resets the system layer before and after each test. AMutexWithoutMemoryIsLoggedAndNull registers
// an allocator and doesn't take it back itself, so it relies on the reset at the end.
class OsPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kd::resetForTesting();
    setLogLevel(3);
    capture.clear();
  }
  void TearDown() override {
    kd::resetForTesting();
    setLogLevel(0);
  }
  std::vector<qjtest::LogLine> lines() const { return capture.lines(); }
  // The level-0 lines only (the system layer traces its own failures at level 3).
  std::vector<qjtest::LogLine> errors() const {
    std::vector<qjtest::LogLine> e;
    for (const auto& l : capture.lines())
      if (l.level == 0) e.push_back(l);
    return e;
  }
  qjtest::LogCapture capture;
};

TEST_F(OsPortTest, NullHandlesAreInvalidArguments) {
  EXPECT_EQ(os_mutex_lock(nullptr), 34);
  EXPECT_EQ(os_mutex_unlock(nullptr), 34);
  EXPECT_EQ(os_mutex_free(nullptr), 34);
  EXPECT_EQ(os_lock_release(nullptr), 34);
  EXPECT_EQ(os_lock_free(nullptr), 34);
  EXPECT_EQ(os_lock_timedwait(nullptr, 10), 34);
  EXPECT_EQ(os_lock_init(nullptr), 34);
  // The return value is the whole report: even at level 3, where traces get through, a null handle
  // logs nothing.
  EXPECT_TRUE(lines().empty());
}

// Three holds need three releases: two locks and the timed wait each add one, and os_lock_release
// takes one back just as os_mutex_unlock does. The free comes only after the last.
TEST_F(OsPortTest, MutexesAreRecursiveAndFreedWhenReleased) {
  OsMutex* m = os_mutex_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os_mutex_lock(m), 0);
  EXPECT_EQ(os_mutex_lock(m), 0);
  EXPECT_EQ(os_lock_timedwait(m, 0), 0);  // the holder gets it again at once
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_EQ(os_lock_release(m), 0);
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_EQ(os_mutex_free(m), 0);

  // Here the caller owns the storage and os_lock_init only prepares it. Locking twice with plain
  // pthread calls proves the mutex recursive, as a normal one would block the second time. Both
  // holds go back before the destroy, which POSIX leaves undefined on a locked mutex.
  pthread_mutex_t storage;
  EXPECT_EQ(os_lock_init(&storage), 0);
  EXPECT_EQ(pthread_mutex_lock(&storage), 0);
  EXPECT_EQ(pthread_mutex_lock(&storage), 0);
  pthread_mutex_unlock(&storage);
  pthread_mutex_unlock(&storage);
  pthread_mutex_destroy(&storage);
}

void* failingMalloc(KDsize) { return nullptr; }

TEST_F(OsPortTest, AMutexWithoutMemoryIsLoggedAndNull) {
  ASSERT_EQ(kdRegisterMallocZel(&failingMalloc), 0);
  EXPECT_EQ(os_mutex_create(), nullptr);
  EXPECT_EQ(errors(),
            (std::vector<qjtest::LogLine>{{0, "Failed to allocate memory for mutex structure!"}}));
  capture.clear();
  EXPECT_EQ(os_thread_create([](void*) -> void* { return nullptr; }, nullptr), nullptr);
  EXPECT_EQ(errors(),
            (std::vector<qjtest::LogLine>{{0, "Failed to allocate memory for new thread!"}}));
}

TEST_F(OsPortTest, PrintedTextIsDataAndFormatsAreFormatted) {
  // Treated as a format, this text would make the formatter fetch arguments nobody passed, and %n
  // would write through one of them. It has to come out character for character, whereas os_printf
  // and os_log_printf do format.
  EXPECT_EQ(os_print("call %n%s%x 100%"), 0);
  EXPECT_EQ(os_printf("value %d", 42), 0);
  EXPECT_EQ(os_log_printf("%s-%u", "x", 7u), 0);
  // Two calls but one expected line: the argument decides whether the hook logs.
  graphics_os_assert_hook(1);
  graphics_os_assert_hook(0);
  EXPECT_EQ(lines(), (std::vector<qjtest::LogLine>{
                         {0, "call %n%s%x 100%"},
                         {0, "value 42"},
                         {0, "x-7"},
                         {0, "<GPU DRIVER> graphics_os_assert_hook: os_assert_hook"}}));
}

TEST_F(OsPortTest, ZeroedAllocationRefusesAProductThatWraps) {
  struct Case {
    size_t count, size;
    bool fits;
  };
  // With a 64-bit size_t, SIZE_MAX / 4 + 1 is 2^62, and times 4 it wraps to 0; the last row does
  // the same with 2^32 squared. SIZE_MAX times 2 wraps to SIZE_MAX - 1, which still looks large.
  // The wrapped product alone therefore doesn't show what happened.
  const Case cases[] = {
      {3, 5, true},
      {0, 9, true},  // kdMalloc(0): null, as the system layer answers for size 0
      {SIZE_MAX, 2, false},
      {2, SIZE_MAX, false},
      {SIZE_MAX / 4 + 1, 4, false},
      {size_t{1} << (sizeof(size_t) * 4), size_t{1} << (sizeof(size_t) * 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
    auto* p = static_cast<unsigned char*>(os_calloc(c.count, c.size));
    // A count of 0 doesn't wrap yet also gives null, so null alone doesn't tell a caller that the
    // product was too large.
    if (!c.fits || c.count == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.count * c.size; ++i) EXPECT_EQ(p[i], 0);
    os_free(p);
  }
}

TEST_F(OsPortTest, SyncBlockIndexesAboveTwoAndUnmadeSlotsAreRefused) {
  EXPECT_EQ(os_syncblock_lock(3), -1);
  EXPECT_EQ(os_syncblock_unlock(3), -1);
  // The largest unsigned value would turn into -1 in a signed comparison and slip under an upper
  // bound.
  EXPECT_EQ(os_syncblock_lock(UINT32_MAX), -1);
  EXPECT_EQ(lines(), (std::vector<qjtest::LogLine>{{0, "a_index is out of bounds!"},
                                                   {0, "a_index is out of bounds!"},
                                                   {0, "a_index is out of bounds!"}}));
  // Slots outlive a test, so they are dropped first to be sure that slot 1 doesn't exist.
  // Unlocking it is then refused until a lock makes it, two holds take two unlocks, and the second
  // release makes it unknown again.
  EXPECT_EQ(os_syncblock_release_all(), 0);
  EXPECT_EQ(os_syncblock_unlock(1), -1);
  EXPECT_EQ(os_syncblock_lock(1), 0);
  EXPECT_EQ(os_syncblock_lock(1), 0);
  EXPECT_EQ(os_syncblock_unlock(1), 0);
  EXPECT_EQ(os_syncblock_unlock(1), 0);
  EXPECT_EQ(os_syncblock_release_all(), 0);
  EXPECT_EQ(os_syncblock_unlock(1), -1);
}

TEST_F(OsPortTest, UnsupportedSymbolsLogTheirNameAndAnswerTheirValue) {
  GLuint ids[2] = {0, 0};
  GLint iv[4] = {};
  GLfloat fv[4] = {};
  GLfixed xv[4] = {};
  // One row per symbol. The name must be spelled as the symbol is, since the expected log line is
  // built from it. Void functions return a constant 0 from their lambda, so for them only the log
  // line is really tested.
  struct Case {
    const char* name;
    std::function<long()> call;
    long expected;
  };
  const Case cases[] = {
      {"glBindFramebufferOES",
       [&] {
         glBindFramebufferOES(1, 2);
         return 0L;
       },
       0},
      {"glBindRenderbufferOES",
       [&] {
         glBindRenderbufferOES(1, 2);
         return 0L;
       },
       0},
      {"glBlendEquationOES",
       [&] {
         glBlendEquationOES(1);
         return 0L;
       },
       0},
      {"glBlendEquationSeparateOES",
       [&] {
         glBlendEquationSeparateOES(1, 2);
         return 0L;
       },
       0},
      {"glBlendFuncSeparateOES",
       [&] {
         glBlendFuncSeparateOES(1, 2, 3, 4);
         return 0L;
       },
       0},
      {"glCheckFramebufferStatusOES", [&] { return (long)glCheckFramebufferStatusOES(1); }, 0},
      {"glDeleteFramebuffersOES",
       [&] {
         glDeleteFramebuffersOES(2, ids);
         return 0L;
       },
       0},
      {"glDeleteRenderbuffersOES",
       [&] {
         glDeleteRenderbuffersOES(2, ids);
         return 0L;
       },
       0},
      {"glFramebufferRenderbufferOES",
       [&] {
         glFramebufferRenderbufferOES(1, 2, 3, 4);
         return 0L;
       },
       0},
      {"glFramebufferTexture2DOES",
       [&] {
         glFramebufferTexture2DOES(1, 2, 3, 4, 5);
         return 0L;
       },
       0},
      {"glGenFramebuffersOES",
       [&] {
         glGenFramebuffersOES(2, ids);
         return 0L;
       },
       0},
      {"glGenRenderbuffersOES",
       [&] {
         glGenRenderbuffersOES(2, ids);
         return 0L;
       },
       0},
      {"glGenerateMipmapOES",
       [&] {
         glGenerateMipmapOES(1);
         return 0L;
       },
       0},
      {"glGetFramebufferAttachmentParameterivOES",
       [&] {
         glGetFramebufferAttachmentParameterivOES(1, 2, 3, iv);
         return 0L;
       },
       0},
      {"glGetRenderbufferParameterivOES",
       [&] {
         glGetRenderbufferParameterivOES(1, 2, iv);
         return 0L;
       },
       0},
      {"glGetTexGenfvOES",
       [&] {
         glGetTexGenfvOES(1, 2, fv);
         return 0L;
       },
       0},
      {"glGetTexGenivOES",
       [&] {
         glGetTexGenivOES(1, 2, iv);
         return 0L;
       },
       0},
      {"glGetTexGenxvOES",
       [&] {
         glGetTexGenxvOES(1, 2, xv);
         return 0L;
       },
       0},
      {"glIsFramebufferOES", [&] { return (long)glIsFramebufferOES(1); }, 0},
      {"glIsRenderbufferOES", [&] { return (long)glIsRenderbufferOES(1); }, 0},
      {"glPointSizePointerOES",
       [&] {
         glPointSizePointerOES(1, 2, fv);
         return 0L;
       },
       0},
      {"glRenderbufferStorageOES",
       [&] {
         glRenderbufferStorageOES(1, 2, 3, 4);
         return 0L;
       },
       0},
      {"glTexGenfOES",
       [&] {
         glTexGenfOES(1, 2, 3.0f);
         return 0L;
       },
       0},
      {"glTexGenfvOES",
       [&] {
         glTexGenfvOES(1, 2, fv);
         return 0L;
       },
       0},
      {"glTexGeniOES",
       [&] {
         glTexGeniOES(1, 2, 3);
         return 0L;
       },
       0},
      {"glTexGenivOES",
       [&] {
         glTexGenivOES(1, 2, iv);
         return 0L;
       },
       0},
      {"glTexGenxOES",
       [&] {
         glTexGenxOES(1, 2, 3);
         return 0L;
       },
       0},
      {"glTexGenxvOES",
       [&] {
         glTexGenxvOES(1, 2, xv);
         return 0L;
       },
       0},
      {"drv_time_get", [&] { return (long)drv_time_get(); }, 0},
      {"drv_fopen", [&] { return (long)(drv_fopen("a", "r") != nullptr); }, 0},
      {"drv_fclose", [&] { return (long)drv_fclose(nullptr); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(lines(),
              (std::vector<qjtest::LogLine>{{0, std::string("Unsupported function: ") + c.name}}));
  }
}

TEST_F(OsPortTest, FixedAnswers) {
  EXPECT_STREQ(os_get_process_name(), "test_apps");
  EXPECT_EQ(os_get_trace_mask(), 0u);
  EXPECT_EQ(os_unsupported_query(nullptr), -1);
  EXPECT_EQ(os_profiler_start(5), 0);
  EXPECT_EQ(os_profiler_is_enabled(), 0);
  EXPECT_EQ(os_profiler_write(nullptr), 0);
  EXPECT_EQ(os_profiler_stop(-9), -9);
  EXPECT_EQ(os_thread_getid(), platform::kernelThreadId());
  EXPECT_EQ(os_get_process_id(), os_get_thread_id());
  // The two clock reads may straddle the turn of a second, so a difference of one is allowed.
  EXPECT_LE(os_get_time() - static_cast<int64_t>(time(nullptr)), 1);
}

TEST_F(OsPortTest, ThreadStorageIsPerThread) {
  int32_t key = os_tls_alloc();
  ASSERT_GE(key, 0);
  int mine = 1;
  EXPECT_EQ(os_tls_write(key, &mine), 0);
  // Starting from a non-null value makes the null below prove that the thread really read the key.
  // The thread is joined in the same statement that starts it, so seen is not read while it is
  // being written.
  void* seen = &mine;
  std::thread([&] { seen = os_tls_read(key); }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(os_tls_read(key), &mine);
  EXPECT_EQ(os_tls_free(key), 0);
}

TEST_F(OsPortTest, ThreadsRunTheirEntryWithTheArgument) {
  std::atomic<int> ran{0};
  OsThread* t = os_thread_create(
      [](void* a) -> void* {
        static_cast<std::atomic<int>*>(a)->store(5);
        return nullptr;
      },
      &ran);
  // The loop below waits for the store in place of a join. It also keeps ran alive until the
  // thread has finished with it, as the entry touches it just once.
  ASSERT_NE(t, nullptr);
  while (ran.load() == 0) std::this_thread::yield();
  EXPECT_EQ(ran.load(), 5);
  // The handle belongs to the caller and goes back through kdFree, as the timers below do.
  kdFree(t);
}

TEST_F(OsPortTest, TimersNestAndAccumulateWhenTheOutermostStops) {
  // Id 100 is refused while 99 is accepted, so the limit lies between them.
  EXPECT_EQ(os_timer_create(100, 0, 10), nullptr);
  OsTimer* t = os_timer_create(99, 0, 100);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 99);
  EXPECT_EQ(t->windowEnd - t->windowStart, 100);
  EXPECT_EQ(os_timer_stop(t, 0), 0);  // never started
  // os_timer_start answers the nesting depth. Only the stop that brings it back to 0 adds to the
  // slot named by its second argument, and that stop answers the current time instead of a depth.
  EXPECT_EQ(os_timer_start(t), 1);
  EXPECT_EQ(t->running, 1);
  // Moving the start back stands in for waiting. With a shift of three seconds the slot must read
  // 3, or 4 if the clock turned over a second during the test.
  t->windowStart -= 3;  // started three seconds ago
  EXPECT_EQ(os_timer_start(t), 2);
  EXPECT_EQ(os_timer_stop(t, 4), 1);  // inner stop: nothing accumulated
  EXPECT_EQ(t->accumulated[4], 0);
  int64_t now = os_timer_stop(t, 4);
  EXPECT_LE(now - os_get_time(), 1);
  EXPECT_GE(t->accumulated[4], 3);
  EXPECT_LE(t->accumulated[4], 4);
  EXPECT_EQ(t->running, 0);
  EXPECT_EQ(os_timer_stop(t, 4), 0);
  kdFree(t);

  OsTimer* later = os_timer_create(1, 1000, 10);  // its window is still ahead
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(os_timer_start(later), 1);
  // Starting ahead of the window answers depth 1 but leaves running at 0, so the matching stop
  // answers 0 and not a time.
  EXPECT_EQ(later->running, 0);
  EXPECT_EQ(os_timer_stop(later, 0), 0);
  kdFree(later);
  EXPECT_EQ(os_timer_start(nullptr), 0);
  EXPECT_EQ(os_timer_stop(nullptr, 0), 0);
}

TEST_F(OsPortTest, StringsAndMemoryAreTheStandardOnes) {
  char buffer[16];
  os_strcpy(buffer, "ab");
  os_strcat(buffer, "cd");
  // Two characters of "efgh" are taken and strncat adds the terminator itself, so six characters
  // and the null fit the 16 bytes.
  os_strncat(buffer, "efgh", 2);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(os_strlen(buffer), 6u);
  EXPECT_EQ(os_strncmp(buffer, "abcX", 3), 0);
  EXPECT_LT(os_strcmp("a", "b"), 0);
  EXPECT_EQ(os_atoi("-12"), -12);
  EXPECT_EQ(os_strtoul("ff", nullptr, 16), 255ul);
  os_memset(buffer, 'x', 3);
  EXPECT_EQ(os_memcmp(buffer, "xxxdef", 6), 0);
}

}  // namespace
