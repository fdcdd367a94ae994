#include "util/QJNSLTimer.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"

namespace {

using qjtest::FakeClock;

// Records the order in which timers fire.
struct FireLog {
  std::vector<std::string> order;
};

struct Named {
  FireLog* log;
  const char* name;
};

void record(Timer*, void* data) {
  auto* n = static_cast<Named*>(data);
  n->log->order.push_back(n->name);
}

class TimerTest : public ::testing::Test {
 protected:
  FakeClock clock{10000};
  TimerRegistry* registry = TimerRegistry::instance();
  FireLog log;
};

TEST_F(TimerTest, FiresInDueOrderThenIdOrder) {
  Named a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  Timer ta(record, &a), tb(record, &b), tc(record, &c);
  tc.start(50);
  ta.start(10);
  tb.start(10);  // same due time as a, later id
  clock.advance(100);
  EXPECT_TRUE(registry->runDueTimers());
  EXPECT_EQ(log.order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(registry->hasTimers());
}

TEST_F(TimerTest, EqualDueTimesAfterIdWrapKeepAllocationOrder) {
  registry->setIdCounterForTest(0xFFFFFFFDu);
  Named a{&log, "a"}, b{&log, "b"};
  Timer ta(record, &a), tb(record, &b);
  ta.start(5);
  EXPECT_EQ(ta.id(), 0xFFFFFFFEu);
  tb.start(5);
  EXPECT_EQ(tb.id(), 0xFFFFFFFFu);
  Named c{&log, "c"};
  Timer tc(record, &c);
  tc.start(5);
  EXPECT_EQ(tc.id(), 1u);  // 0 is never given out
  clock.advance(5);
  registry->runDueTimers();
  EXPECT_EQ(log.order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TimerTest, IdAllocationSkipsIdsInUse) {
  registry->setIdCounterForTest(0);
  Timer t1(record, nullptr), t2(record, nullptr), t3(record, nullptr);
  t1.start(100);  // id 1
  t2.start(100);  // id 2
  registry->setIdCounterForTest(0xFFFFFFFFu);
  t3.start(100);  // wraps to 1, 1 and 2 in use
  EXPECT_EQ(t3.id(), 3u);
}

TEST_F(TimerTest, ZeroDelayFiresOnNextPassNotInsideStart) {
  Named a{&log, "a"};
  Timer ta(record, &a);
  ta.start(0);
  EXPECT_TRUE(log.order.empty());
  EXPECT_TRUE(registry->runDueTimers());
  EXPECT_EQ(log.order.size(), 1u);
}

struct Restarter {
  int fired = 0;
  uint32_t again;
};

void restart(Timer* t, void* data) {
  auto* r = static_cast<Restarter*>(data);
  if (++r->fired < 5) t->start(r->again);
}

TEST_F(TimerTest, RestartingCallbackRespectsDueTimeAndBudget) {
  Restarter later{0, 10};
  Timer t(restart, &later);
  t.start(0);
  registry->runDueTimers();
  EXPECT_EQ(later.fired, 1);  // restarted 10 ms ahead: not due in this pass
  EXPECT_TRUE(t.isScheduled());
  t.stop();

  // Restarted with 0 ms it is due again at once; each clock read costs 10 ms, so the 30 ms
  // budget ends the pass after a few firings.
  Restarter now{0, 0};
  Timer u(restart, &now);
  u.start(0);
  clock.setStepPerRead(10);
  registry->runDueTimers();
  clock.setStepPerRead(0);
  EXPECT_GE(now.fired, 2);
  EXPECT_LT(now.fired, 5);
  u.stop();
}

TEST_F(TimerTest, ShortenTable) {
  struct Case {
    uint32_t dueIn, shortenBy;
    uint64_t expectIn;
  };
  for (Case c : {Case{400, 1000, 0}, Case{5000, 1000, 4000}, Case{1000, 1000, 0}}) {
    Timer t(record, nullptr);
    t.start(c.dueIn);
    t.shorten(c.shortenBy);
    EXPECT_EQ(registry->timeToNextTimer(), c.expectIn) << c.dueIn << " - " << c.shortenBy;
    t.stop();
  }
  Timer idle(record, nullptr);
  idle.shorten(10);
  EXPECT_FALSE(idle.isScheduled());
}

TEST_F(TimerTest, StopUnscheduledDoesNothing) {
  Timer t(record, nullptr);
  t.stop();
  EXPECT_FALSE(t.isScheduled());
}

int gSelfDeleteFired = 0;
void countFire(Timer*, void*) { ++gSelfDeleteFired; }

TEST_F(TimerTest, SelfDeletingTimers) {
  // Leak checkers in the sanitizer build verify that both are freed.
  gSelfDeleteFired = 0;
  Timer* fires = Timer::createSelfDeleted(countFire, nullptr);
  fires->start(0);
  registry->runDueTimers();
  EXPECT_EQ(gSelfDeleteFired, 1);

  Timer* cancelled = Timer::createSelfDeleted(countFire, nullptr);
  cancelled->start(0);
  cancelled->cancel();
  registry->runDueTimers();
  EXPECT_EQ(gSelfDeleteFired, 1);
  EXPECT_FALSE(registry->hasTimers());

  // A callback that cancels its own timer leaves the freeing to the end of the firing (the
  // address sanitizer build sees the timer used after it was freed).
  Timer* cancelsItself = Timer::createSelfDeleted(
      [](Timer* t, void*) {
        ++gSelfDeleteFired;
        t->cancel();
      },
      nullptr);
  cancelsItself->start(0);
  registry->runDueTimers();
  EXPECT_EQ(gSelfDeleteFired, 2);
  EXPECT_FALSE(registry->hasTimers());

  // An ordinary timer may be destroyed by its own callback: firing touches it no more.
  Timer* owned = new Timer(
      [](Timer* t, void*) {
        ++gSelfDeleteFired;
        delete t;
      },
      nullptr);
  owned->start(0);
  registry->runDueTimers();
  EXPECT_EQ(gSelfDeleteFired, 3);
  EXPECT_FALSE(registry->hasTimers());
}

TEST(TimerDeathTest, StoppingFromAnotherThreadIsFatal) {
  EXPECT_EXIT(
      {
        static Timer t(record, nullptr);
        t.start(1000);
        pthread_t thread;
        pthread_create(
            &thread, nullptr,
            [](void*) -> void* {
              t.stop();
              return nullptr;
            },
            nullptr);
        pthread_join(thread, nullptr);
      },
      ::testing::KilledBySignal(SIGHUP), "QJNSL Crashed @ util\\\\QJNSLTimer, 125, removeTimer");
}

}  // namespace
