/*
 * Checks two time sources: a profile counter that can be mapped only while a fake is installed,
 * and the system clock with its replaceable functions. Both replacements are global to the
 * process, so a test that installs one puts the default back by passing null at its end. The
 * counter is read through a pointer into a block the caller supplies, while the clock is read
 * through function calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Clock.h"
#include "platform/ProfileCounter.h"
#include "platform/SystemClock.h"

namespace {

TEST(ProfileCounter, NotSupportedUntilAFakeIsInstalled) {
  // 1024 words of 4 bytes fill exactly one aligned 4096-byte page.
  alignas(4096) static uint32_t block[1024];
  volatile uint32_t* counter = nullptr;
  uint32_t info = 0;
  platform::installFakeProfileCounter(nullptr);
  EXPECT_EQ(platform::MMCounterMap(block, &counter, &info), platform::kCounterNotSupported);
  EXPECT_FALSE(platform::setFakeProfileCounterValue(1));

  // In order: the result of the map call, the word index of the counter in the block, the info
  // value, and the counter's first value.
  platform::FakeProfileCounter fake{0, 5, 0xABCD, 9};
  platform::installFakeProfileCounter(&fake);
  ASSERT_EQ(platform::MMCounterMap(block, &counter, &info), 0);
  EXPECT_EQ(counter, block + 5);
  EXPECT_EQ(info, 0xABCDu);
  EXPECT_EQ(*counter, 9u);
  // Setting the value writes to the mapped word, so it is seen in the block as well as through the
  // counter pointer.
  EXPECT_TRUE(platform::setFakeProfileCounterValue(10));
  EXPECT_EQ(block[5], 10u);

  fake.result = 13;
  platform::installFakeProfileCounter(&fake);
  EXPECT_EQ(platform::MMCounterMap(block, &counter, &info), 13);
  platform::installFakeProfileCounter(nullptr);
}

// The tick counter counts microseconds of the monotonic clock.
TEST(SystemClock, TicksFollowTheMonotonicClockAtOneMegahertz) {
  EXPECT_EQ(platform::ticksPerSecond(), 1000000u);
  uint64_t startMs = platform::monotonicTimeMs();
  uint32_t start = platform::tickCount();
  platform::threadSleepMs(30);
  uint32_t elapsed = platform::tickCount() - start;  // modulo 2^32, as the device's counter
  uint64_t elapsedMs = platform::monotonicTimeMs() - startMs;
  // The sleep is 30 ms; the lower bound leaves 1 ms for rounding.
  EXPECT_GE(elapsed, 29000u);
  // The millisecond readings are taken outside the tick readings, and 2 ms are added for their
  // truncation: with 30 ms measured, the limit is 32000 ticks.
  EXPECT_LE(elapsed, (elapsedMs + 2) * 1000);
}

TEST(SystemClock, ReplacementsAreFieldByField) {
  // Only the rate is replaced; a null field keeps the real function.
  static const platform::SystemClock onlyRate{nullptr, [] { return 32768u; }, nullptr, nullptr};
  platform::setSystemClock(&onlyRate);
  EXPECT_EQ(platform::ticksPerSecond(), 32768u);
  int64_t seconds = 0;
  int32_t microseconds = -1;
  EXPECT_EQ(platform::timeOfDay(&seconds, &microseconds), 0);  // still the real one
  // A low bound that wall-clock seconds since 1970 pass, but a count since startup would not.
  EXPECT_GT(seconds, 1500000000);
  EXPECT_GE(microseconds, 0);
  EXPECT_LT(microseconds, 1000000);
  EXPECT_GE(platform::processorTimeCentiseconds(), 0);
  platform::setSystemClock(nullptr);
  EXPECT_EQ(platform::ticksPerSecond(), 1000000u);
}

}  // namespace
