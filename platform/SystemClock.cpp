/*
 * Each public clock function asks pick which function to call: the field of the installed record
 * when it is set, otherwise the host reading defined here. The one piece of shared state is an
 * atomic pointer to that record, which is looked up again at every call.
 */
#include "platform/SystemClock.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/DeviceErrors.h"

namespace platform {
namespace {

std::atomic<const SystemClock*> gClock{nullptr};

uint32_t realTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is built in 64 bits and then cut to its low 32, so the count wraps evenly: 4295 s is
  // 4,295,000,000 us and reads as 32,704.
  uint64_t us =
      static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  return static_cast<uint32_t>(us);
}

uint32_t realTicksPerSecond() { return 1000000u; }

int realTimeOfDay(int64_t* seconds, int32_t* microseconds) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return deviceError(errno);
  *seconds = static_cast<int64_t>(tv.tv_sec);
  *microseconds = static_cast<int32_t>(tv.tv_usec);
  return 0;
}

int32_t realProcessorTime() {
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return -1;
  // Seconds give 100 units each and 10,000,000 ns give one: 2 s and 350,000,000 ns become 200 + 35
  // = 235.
  uint64_t cs =
      static_cast<uint64_t>(ts.tv_sec) * 100u + static_cast<uint64_t>(ts.tv_nsec) / 10000000u;
  return static_cast<int32_t>(static_cast<uint32_t>(cs));
}

template <typename Fn>
Fn pick(Fn SystemClock::*field, Fn real) {
  // The acquire pairs with the release in setSystemClock, so a thread that sees the record also
  // sees the fields written before it was installed.
  const SystemClock* clock = gClock.load(std::memory_order_acquire);
  if (clock != nullptr && clock->*field != nullptr) return clock->*field;
  return real;
}

}  // namespace

uint32_t tickCount() { return pick(&SystemClock::tickCount, &realTickCount)(); }

uint32_t ticksPerSecond() { return pick(&SystemClock::ticksPerSecond, &realTicksPerSecond)(); }

int timeOfDay(int64_t* seconds, int32_t* microseconds) {
  return pick(&SystemClock::timeOfDay, &realTimeOfDay)(seconds, microseconds);
}

int32_t processorTimeCentiseconds() {
  return pick(&SystemClock::processorTimeCentiseconds, &realProcessorTime)();
}

void setSystemClock(const SystemClock* clock) { gClock.store(clock, std::memory_order_release); }

}  // namespace platform
