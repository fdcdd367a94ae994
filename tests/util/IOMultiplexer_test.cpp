/*
 * Drives IOMultiplexer with a scripted poll and a fake clock, so time-outs, retries and delivery
 * order are tested without real descriptors or waiting. A typical test queues poll results, calls
 * processNextMessage() once and compares the recorded time-outs and delivered descriptors. The
 * fixture installs the script before each test and removes it afterwards. Fatal errors are checked
 * in death tests, whose code runs in a child process and cannot disturb the other tests.
 */
#include "util/IOMultiplexer.h"

#include <unistd.h>

#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Poll.h"
#include "tests/support/FakeClock.h"
#include "util/QJNSLTimer.h"

namespace {

using qjtest::FakeClock;

// A scripted poll: records every call's time-out and answers from a queue of results. A result
// of -1 sets errno to `failErrno`. Ready descriptors get POLLIN.
struct ScriptedPoll {
  std::vector<int> timeouts;
  std::vector<int> results;
  int failErrno = EINTR;
  FakeClock* clock = nullptr;  // advanced by the time-out on a time-out result
};
// The poll hook is a plain function without a context argument, so it finds its script here. It
// must be set before the first poll.
ScriptedPoll* gScript = nullptr;

int scriptedPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  gScript->timeouts.push_back(timeoutMs);
  int result = 0;
  // An empty queue answers 0, as if nothing were ready.
  if (!gScript->results.empty()) {
    result = gScript->results.front();
    gScript->results.erase(gScript->results.begin());
  }
  if (result < 0) {
    errno = gScript->failErrno;
    return -1;
  }
  // Moves the clock as a real wait would, so a timer due in 100 ms is due when poll returns.
  // Time-outs of 0 and -1 move nothing.
  if (result == 0 && timeoutMs > 0 && gScript->clock != nullptr) gScript->clock->advance(timeoutMs);
  for (nfds_t i = 0; i < count && static_cast<int>(i) < result; ++i) fds[i].revents = POLLIN;
  return result;
}

class FakeObject : public MuxedObject {
 public:
  FakeObject(int f, std::vector<int>* order) : order_(order) { fd = f; }
  int prepareForPoll(bool& allowIdle, bool& allowTimers, bool& workDone) override {
    // The flags are shared by all objects of a pass, so this only ever clears allowTimers and only
    // ever sets workDone. Writing the other value could undo another object's answer.
    if (blockTimers) allowTimers = false;
    if (doWork) workDone = true;
    return events;
  }
  void handlePollEvents(short revents) override { order_->push_back(fd); }
  int events = POLLIN;
  bool doWork = false;
  bool blockTimers = false;

 private:
  std::vector<int>* order_;
};

class MultiplexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &script;
    script.clock = &clock;
    platform::setPollFunction(scriptedPoll);
  }
  void TearDown() override {
    platform::setPollFunction(nullptr);
    gScript = nullptr;
  }
  FakeClock clock{50000};
  ScriptedPoll script;
  IOMultiplexer mux;
  std::vector<int> delivered;
};

int gTimerFired = 0;
void countTimer(Timer*, void*) { ++gTimerFired; }

TEST_F(MultiplexerTest, StaticInstanceExists) { EXPECT_NE(IOMultiplexer::instance(), nullptr); }

TEST_F(MultiplexerTest, WorkDoneReturnsWithoutPolling) {
  FakeObject a(5, &delivered);
  a.doWork = true;
  mux.registerMuxed(&a);
  mux.processNextMessage();
  EXPECT_TRUE(script.timeouts.empty());
  mux.deregisterMuxed(&a);
}

TEST_F(MultiplexerTest, DeregisteringFindsTheObjectAfterItsFdChanged) {
  FakeObject a(5, &delivered);
  FakeObject b(6, &delivered);
  mux.registerMuxed(&a);
  mux.registerMuxed(&b);
  a.fd = -1;  // closed since it registered
  b.fd = 5;   // now names the descriptor under which `a` registered
  // A search by the current descriptor would find the entry of `a` here, since b.fd is now 5. The
  // entry has to be found by the object itself.
  mux.deregisterMuxed(&b);
  mux.deregisterMuxed(&a);
  // Both entries are gone: the same descriptors register again.
  a.fd = 5;
  b.fd = 6;
  mux.registerMuxed(&a);
  mux.registerMuxed(&b);
  mux.deregisterMuxed(&a);
  mux.deregisterMuxed(&b);
}

TEST_F(MultiplexerTest, BlockingPollTimeoutFollowsTimers) {
  FakeObject a(5, &delivered);
  mux.registerMuxed(&a);

  // No timers: waits for ever.
  script.results = {0, 1};
  mux.processNextMessage();
  // The first poll does not wait. Only when it finds nothing does a second one block, here with -1
  // because no timer limits it.
  EXPECT_EQ(script.timeouts, (std::vector<int>{0, -1}));

  // A timer due in 100 ms: waits at most 100 ms, then runs it.
  gTimerFired = 0;
  Timer t(countTimer, nullptr);
  t.start(100);
  script.timeouts.clear();
  // The second 0 is a time-out: the scripted poll moves the clock by 100 ms, and the timer runs
  // within the same call.
  script.results = {0, 0};
  mux.processNextMessage();
  EXPECT_EQ(script.timeouts, (std::vector<int>{0, 100}));
  EXPECT_EQ(gTimerFired, 1);

  // Due in 30 hours: capped at 18 hours.
  t.start(30u * 3600u * 1000u);
  script.timeouts.clear();
  script.results = {0, 1};
  mux.processNextMessage();
  // 30 hours are 108000000 ms, and the cap is 18 * 3600 * 1000 = 64800000 ms.
  EXPECT_EQ(script.timeouts, (std::vector<int>{0, 64800000}));
  t.stop();
  mux.deregisterMuxed(&a);
}

TEST_F(MultiplexerTest, TryAgainIsRetriedWithFreshTimeout) {
  FakeObject a(5, &delivered);
  mux.registerMuxed(&a);
  Timer t(countTimer, nullptr);
  t.start(100);
  // The first poll finds nothing, the blocking one fails with EINTR and the retry finds the
  // descriptor ready.
  script.results = {0, -1, 1};
  // Each clock read moves time by 10 ms: the retried poll gets a smaller time-out.
  clock.setStepPerRead(10);
  mux.processNextMessage();
  clock.setStepPerRead(0);
  ASSERT_EQ(script.timeouts.size(), 3u);
  EXPECT_EQ(script.timeouts[0], 0);
  // Only the order is checked, because the exact values depend on how often the clock is read
  // between the polls.
  EXPECT_LT(script.timeouts[2], script.timeouts[1]);
  EXPECT_EQ(delivered, (std::vector<int>{5}));
  t.stop();
  mux.deregisterMuxed(&a);
}

TEST_F(MultiplexerTest, BlockedTimersDoNotRunOrBoundThePoll) {
  FakeObject a(5, &delivered);
  a.blockTimers = true;
  mux.registerMuxed(&a);
  gTimerFired = 0;
  Timer t(countTimer, nullptr);
  // The timer is due at once, so it would run, and would keep the poll from blocking, if the
  // object did not forbid timers.
  t.start(0);
  script.results = {0, 1};
  mux.processNextMessage();
  EXPECT_EQ(script.timeouts, (std::vector<int>{0, -1}));
  EXPECT_EQ(gTimerFired, 0);
  t.stop();
  mux.deregisterMuxed(&a);
}

TEST_F(MultiplexerTest, EventsAreDeliveredInAscendingFdOrder) {
  FakeObject c(9, &delivered), a(3, &delivered), b(6, &delivered);
  mux.registerMuxed(&c);
  mux.registerMuxed(&a);
  mux.registerMuxed(&b);
  // All three are ready in the first poll, so no blocking poll follows. They registered as 9, 3,
  // 6, so the ascending order cannot come from registration.
  script.results = {3};
  mux.processNextMessage();
  EXPECT_EQ(delivered, (std::vector<int>{3, 6, 9}));
  for (FakeObject* o : {&a, &b, &c}) mux.deregisterMuxed(o);
}

struct CountingIdle : IdleHandler {
  int passes = 0, runs = 0;
  void beginPass() override { ++passes; }
  bool hasIdleWork() override { return true; }
  void runIdleWork() override { ++runs; }
};

TEST_F(MultiplexerTest, IdleWorkRunsWhenNothingIsReady) {
  CountingIdle idle;
  mux.setIdleHandler(&idle);
  mux.processNextMessage();  // nothing registered: idle work, no poll
  EXPECT_EQ(idle.passes, 1);
  EXPECT_EQ(idle.runs, 1);
  EXPECT_TRUE(script.timeouts.empty());
  // The handler is a local variable while mux belongs to the fixture and outlives it, so it must
  // be detached first.
  mux.setIdleHandler(nullptr);
}

// Has no set-up of its own, so a function that needs a scripted poll installs it itself.
// GoogleTest runs suites whose names end in DeathTest before the others.
class MultiplexerDeathTest : public ::testing::Test {};

void registerTwice() {
  std::vector<int> sink;
  IOMultiplexer m;
  FakeObject a(4, &sink);
  FakeObject b(4, &sink);
  m.registerMuxed(&a);
  m.registerMuxed(&b);
}

void registerFive() {
  std::vector<int> sink;
  IOMultiplexer m;
  std::vector<FakeObject> objects;
  // Registration waits for a second loop because a growing vector moves its elements, and the
  // multiplexer is given their addresses.
  for (int fd = 1; fd <= 5; ++fd) objects.emplace_back(fd, &sink);
  for (FakeObject& o : objects) m.registerMuxed(&o);
}

void deregisterUnknown() {
  std::vector<int> sink;
  IOMultiplexer m;
  FakeObject a(1, &sink);
  m.deregisterMuxed(&a);
}

void pollFailsWithBadFd() {
  static ScriptedPoll s;
  // The poll that does not wait finds nothing, then the blocking one fails. EBADF is 9 on Linux,
  // the number the expected message contains.
  s.results = {0, -1};
  s.failErrno = EBADF;
  gScript = &s;
  platform::setPollFunction(scriptedPoll);
  std::vector<int> sink;
  IOMultiplexer m;
  FakeObject a(1, &sink);
  m.registerMuxed(&a);
  m.processNextMessage();
}

TEST_F(MultiplexerDeathTest, RegistrationLimits) {
  // The patterns include the module, number and function of the crash text, so changing any of
  // these breaks the test. The middle part allows other output between the message and the crash
  // line.
  EXPECT_EXIT(registerTwice(), ::testing::KilledBySignal(SIGHUP),
              "fd 4 already registered\n(.|\n)*QJNSL Crashed @ util\\\\IOMultiplexer, 37, "
              "registerMuxed");
  EXPECT_EXIT(registerFive(), ::testing::KilledBySignal(SIGHUP),
              "max number of muxed objects registered\n(.|\n)*QJNSL Crashed @ "
              "util\\\\IOMultiplexer, 42, registerMuxed");
  EXPECT_EXIT(deregisterUnknown(), ::testing::KilledBySignal(SIGHUP),
              "fd 1 is not registered\n(.|\n)*QJNSL Crashed @ util\\\\IOMultiplexer, 55, "
              "deregisterMuxed");
}

TEST_F(MultiplexerDeathTest, OtherPollErrorsAreFatal) {
  EXPECT_EXIT(pollFailsWithBadFd(), ::testing::KilledBySignal(SIGHUP),
              "poll\\(\\) error: 9\n(.|\n)*QJNSL Crashed @ util\\\\IOMultiplexer, 133, "
              "processNextMessage");
}

}  // namespace
