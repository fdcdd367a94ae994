/*
 * Drives the layer's time functions from a clock made of static values, then compares calendar
 * conversion with the C library. Tests set the Fake fields, and the layer reads them through the
 * function table that the fixture installs. One test returns to the real clocks, and the calendar
 * test changes the process's time zone and restores it at its end.
 */
#include <cstdlib>
#include <ctime>

#include "tests/kd/KdFixture.h"

namespace {

using kdtest::KdTest;

// A clock whose every value the test sets.
struct Fake {
  // The clock table holds plain function pointers with no object argument, so the values they
  // return have to be static.
  static uint32_t ticks, rate;
  static int64_t seconds;
  static int32_t microseconds, centiseconds;
  static int todError;
  static uint32_t tickCount() { return ticks; }
  static uint32_t ticksPerSecond() { return rate; }
  static int timeOfDay(int64_t* s, int32_t* us) {
    // On an error the outputs are left unwritten, so the caller has to go by the returned code.
    if (todError != 0) return todError;
    *s = seconds;
    *us = microseconds;
    return 0;
  }
  static int32_t processorTime() { return centiseconds; }
  static constexpr platform::SystemClock kClock{&tickCount, &ticksPerSecond, &timeOfDay,
                                                &processorTime};
};
uint32_t Fake::ticks, Fake::rate;
int64_t Fake::seconds;
int32_t Fake::microseconds, Fake::centiseconds;
int Fake::todError;

class KdTimeTest : public KdTest {
 protected:
  void SetUp() override {
    // The base set-up selects the default clock, so the fake must be installed after it.
    KdTest::SetUp();
    Fake::ticks = 0;
    Fake::rate = 1000000;
    Fake::seconds = 0;
    Fake::microseconds = 0;
    Fake::centiseconds = 0;
    Fake::todError = 0;
    platform::setSystemClock(&Fake::kClock);
  }
};

TEST_F(KdTimeTest, UptimeAndUstFormTheirProductsIn64Bits) {
  struct Case {
    uint32_t ticks, rate;
    uint32_t uptimeMs;
    uint64_t ustNs;
  };
  // Uptime is ticks x 1000 / rate and UST is ticks x 1000000000 / rate, both rounded down: 1 tick
  // at rate 3 gives 333 ms and 333333333 ns. The largest tick count times 1000000000 is about
  // 4.29e18, which still fits in 64 bits.
  const Case cases[] = {
      {0, 1000000, 0, 0},
      {5000, 1000000, 5, 5000000},
      // 4.3 s at 1 MHz: ticks x 1000 no longer fits in 32 bits.
      {4300000, 1000000, 4300, 4300000000ull},
      {0xFFFFFFFFu, 1000000, 4294967, 4294967295000ull},
      {0xFFFFFFFFu, 32768, 131071999, 131071999969482ull},
      {1, 3, 333, 333333333},
  };
  for (const Case& c : cases) {
    Fake::ticks = c.ticks;
    Fake::rate = c.rate;
    EXPECT_EQ(kdGetUptime(), c.uptimeMs) << c.ticks << " / " << c.rate;
    EXPECT_EQ(kdGetTimeUST(), c.ustNs) << c.ticks << " / " << c.rate;
  }
  Fake::ticks = 0xFFFFFFFFu;
  Fake::rate = 1000000;
  capture.clear();
  kdGetTimeUST();
  // The value is logged as two 32-bit halves. 4294967295000 is 1000 x 2^32 - 1000, so the high
  // half is 999, or 3E7, and the low half is 2^32 - 1000, or FFFFFC18.
  EXPECT_TRUE(logged(3, "kdGetTimeUST 0x000003E7 FFFFFC18"));
}

TEST_F(KdTimeTest, ARateOfZeroGivesZero) {
  Fake::ticks = 123456;
  // The rate is the divisor, so 0 has to be caught before the division.
  Fake::rate = 0;
  EXPECT_EQ(kdGetUptime(), 0u);
  EXPECT_EQ(kdGetTimeUST(), 0u);
  EXPECT_TRUE(logged(3, "kdGetTimeUST: gettickspersecond returned zero"));
}

TEST_F(KdTimeTest, UptimeWrapsWithTheTickCounter) {
  Fake::ticks = 0xFFFFFFFFu;
  uint32_t before = kdGetUptime();
  Fake::ticks = 999;  // the counter wrapped 1000 ticks later
  EXPECT_EQ(before, 4294967u);
  // 999 ticks at 1 MHz are 0.999 ms, rounded down to 0. Uptime therefore falls back from 4294967
  // when the counter wraps, about every 71.6 minutes at this rate.
  EXPECT_EQ(kdGetUptime(), 0u);
  Fake::ticks = 1000;
  EXPECT_EQ(kdGetUptime(), 1u);
}

TEST_F(KdTimeTest, WallClockAndProcessorTime) {
  Fake::seconds = 2000000000;
  Fake::microseconds = 999999;
  // Seconds x 1000000 plus the microseconds: 2000000000 and 999999 join without a carry.
  EXPECT_EQ(kdGetTime(), 2000000000999999ull);
  EXPECT_TRUE(logged(3, "kdGetTime 0x00071AFD 499C423F usec"));
  KDtime stored = 0;
  EXPECT_EQ(kdTime(&stored), 2000000000);
  EXPECT_EQ(stored, 2000000000);
  // The result is also returned, so the pointer to store it in may be null.
  EXPECT_EQ(kdTime(nullptr), 2000000000);

  Fake::todError = 34;
  EXPECT_EQ(kdGetTime(), 0u);

  Fake::centiseconds = 150;
  // One hundredth of a second is 10000 microseconds, so 150 gives 1500000. The largest input below
  // gives a product far beyond 32 bits.
  EXPECT_EQ(kdGetCPUtime(), 1500000u);
  Fake::centiseconds = 0x7FFFFFFF;
  EXPECT_EQ(kdGetCPUtime(), 21474836470000ull);
}

TEST_F(KdTimeTest, RealClocksRun) {
  platform::setSystemClock(nullptr);
  // 1500000000 seconds falls in July 2017, a lower bound that a correctly set machine is past.
  EXPECT_GT(kdGetTime(), 1500000000ull * 1000000);
  EXPECT_GT(kdTime(nullptr), 1500000000);
  // A 32-bit count of microseconds: below 2^32 x 1000 ns.
  EXPECT_LT(kdGetTimeUST(), (uint64_t{1} << 32) * 1000u);
}

// Compares the eight calendar fields that the test relies on; the daylight saving flag is not
// among them.
bool sameFields(const KDTm& k, const struct tm& t) {
  return k.tm_sec == t.tm_sec && k.tm_min == t.tm_min && k.tm_hour == t.tm_hour &&
         k.tm_mday == t.tm_mday && k.tm_mon == t.tm_mon && k.tm_year == t.tm_year &&
         k.tm_wday == t.tm_wday && k.tm_yday == t.tm_yday;
}

TEST_F(KdTimeTest, BrokenDownTimesMatchTheCLibrary) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // localtime_r need not read TZ again by itself, so the new zone is loaded explicitly. CET-1
  // means one hour east of UTC, with summer time from the last Sunday of March to the last Sunday
  // of October.
  tzset();
  // The two March values are one second apart: local time goes from 01:59:59 to 03:00:00.
  // 1729990800 is the moment summer time ends, -1 lies before 1970, and the last two are the
  // limits of a signed 32-bit time.
  const KDtime times[] = {0,
                          -1,
                          951782400 /* 2000-02-29 */,
                          1711846799,
                          1711846800 /* CEST begins */,
                          1729990800,
                          2147483647,
                          -2147483647 - 1};
  for (KDtime t : times) {
    time_t host = static_cast<time_t>(t);
    struct tm expected;
    KDTm out;
    ASSERT_NE(gmtime_r(&host, &expected), nullptr);
    ASSERT_EQ(kdGmtime_r(&t, &out), &out) << t;
    EXPECT_TRUE(sameFields(out, expected)) << "gm " << t;
    ASSERT_NE(localtime_r(&host, &expected), nullptr);
    ASSERT_EQ(kdLocaltime_r(&t, &out), &out) << t;
    EXPECT_TRUE(sameFields(out, expected)) << "local " << t;
  }
  // The environment belongs to the whole process, so later tests would otherwise run in this zone.
  unsetenv("TZ");
  tzset();
}

TEST_F(KdTimeTest, TimesBeyondThePlatformsTimeAreRefused) {
  // 2^40 seconds needs more than 32 bits but lies near the year 36800, which a broken-down time
  // can hold.
  KDtime far = KDtime{1} << 40;
  KDTm out;
  if (sizeof(time_t) == 4) {
    EXPECT_EQ(kdGmtime_r(&far, &out), nullptr);
    EXPECT_TRUE(logged(3, "_kdPosixTmToKDTm: Invalid parameters"));
  } else {
    time_t host = static_cast<time_t>(far);
    struct tm expected;
    ASSERT_NE(gmtime_r(&host, &expected), nullptr);
    ASSERT_EQ(kdGmtime_r(&far, &out), &out);
    EXPECT_TRUE(sameFields(out, expected));
  }
  // A year that does not fit the broken-down record fails in the C library on every build.
  KDtime huge = KDtime{1} << 62;
  EXPECT_EQ(kdLocaltime_r(&huge, &out), nullptr);
  EXPECT_TRUE(logged(3, "_kdPosixTmToKDTm: Invalid parameters"));
}

TEST_F(KdTimeTest, NullArgumentsAreRefused) {
  KDtime t = 0;
  KDTm out;
  EXPECT_EQ(kdGmtime_r(nullptr, &out), nullptr);
  EXPECT_EQ(kdGmtime_r(&t, nullptr), nullptr);
  EXPECT_TRUE(logged(3, "kdGmtime_r: invalid parameters"));
  EXPECT_EQ(kdLocaltime_r(nullptr, &out), nullptr);
  EXPECT_EQ(kdLocaltime_r(&t, nullptr), nullptr);
  EXPECT_TRUE(logged(3, "kdLocaltime_r: invalid parameters"));
}

}  // namespace
