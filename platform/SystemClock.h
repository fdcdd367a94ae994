// The device's system clocks as the kd system layer reads them: a 32-bit tick counter with its
// rate, the time of day, and the processor time of the process.
//
// On a host the tick counter counts microseconds of the monotonic clock (rate 1 MHz) and wraps
// at 2^32, as the device's counter does. Processor time is in 1/100 s in a signed 32-bit word,
// the width of the device's clock value.
//
// Tests replace any of the four functions with setSystemClock; a null field keeps the real one.
// The hooks are read atomically at every call, so a replacement may be installed while other
// threads read the clocks; the record it points to must outlive its installation.
#pragma once

#include <cstdint>

namespace platform {

uint32_t tickCount();
uint32_t ticksPerSecond();
// Seconds and microseconds since 1970. 0 on success, else a device error number (both outputs
// are then left alone).
int timeOfDay(int64_t* seconds, int32_t* microseconds);
int32_t processorTimeCentiseconds();

struct SystemClock {
  uint32_t (*tickCount)();
  uint32_t (*ticksPerSecond)();
  int (*timeOfDay)(int64_t* seconds, int32_t* microseconds);
  int32_t (*processorTimeCentiseconds)();
};

// Installs replacements (null restores every real clock).
void setSystemClock(const SystemClock* clock);

}  // namespace platform
