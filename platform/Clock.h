// Clocks of the device: the monotonic millisecond clock and the calling thread's yield and sleep.
//
// Tests replace the monotonic clock with a fake so that long time-outs, budgets and wrap-around
// can be tested without waiting.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock.
uint64_t monotonicTimeMs();

// Replaces the monotonic clock for the whole process; null restores the real clock.
using MonotonicClockFn = uint64_t (*)();
void setMonotonicClock(MonotonicClockFn clock);

// Milliseconds of wall-clock time since the epoch of the host.
uint64_t wallClockMs();

void threadYield();
void threadSleepMs(uint32_t ms);
void threadSleepUs(uint32_t us);

}  // namespace platform
