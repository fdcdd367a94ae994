/*
 * Reads the host's clocks in whole milliseconds and suspends the calling thread; only the
 * monotonic reading goes through a replaceable function pointer, so the wall clock and the sleeps
 * keep to real time even while a fake is installed.
 */
#include "platform/Clock.h"

#include <sched.h>
#include <time.h>
#include <atomic>

namespace platform {
namespace {

std::atomic<MonotonicClockFn> gClock{nullptr};

uint64_t realMonotonicMs() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return ~uint64_t{0};
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t monotonicTimeMs() {
  MonotonicClockFn fn = gClock.load(std::memory_order_acquire);
  return fn != nullptr ? fn() : realMonotonicMs();
}

void setMonotonicClock(MonotonicClockFn clock) { gClock.store(clock, std::memory_order_release); }

uint64_t wallClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void threadYield() { sched_yield(); }

void threadSleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal interrupts nanosleep it writes the time still left back into ts, so a retry
  // sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void threadSleepUs(uint32_t us) {
  struct timespec ts;
  ts.tv_sec = us / 1000000u;
  ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
