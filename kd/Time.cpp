// Time from the platform's clocks (platform/SystemClock.h): the tick counter and its rate, the
// time of day and the processor time. Every product is formed in 64 bits: the device's tick
// count, seconds and processor time are 32-bit words whose products overflow 32 bits.
#include <ctime>

#include "kd/KdInternal.h"
#include "platform/SystemClock.h"
#include "util/Log.h"

namespace {

KDTm* toKdTm(const struct tm& in, KDTm* out) {
  out->tm_sec = in.tm_sec;
  out->tm_min = in.tm_min;
  out->tm_hour = in.tm_hour;
  out->tm_mday = in.tm_mday;
  out->tm_mon = in.tm_mon;
  out->tm_year = in.tm_year;
  out->tm_wday = in.tm_wday;
  out->tm_yday = in.tm_yday;
  return out;
}

// Converts with localtime_r or gmtime_r. A time the platform's time_t cannot hold (a 32-bit
// time_t beyond 2038) is a conversion failure, never a silently truncated time.
KDTm* convert(const KDtime* timep, KDTm* result, struct tm* (*fn)(const time_t*, struct tm*)) {
  time_t t = static_cast<time_t>(*timep);
  struct tm broken;
  if (static_cast<KDtime>(t) != *timep || fn(&t, &broken) == nullptr) {
    logMessage(3, "_kdPosixTmToKDTm: Invalid parameters");
    return nullptr;
  }
  return toKdTm(broken, result);
}

}  // namespace

extern "C" {

KDtime kdTime(KDtime* timep) {
  int64_t seconds = 0;
  int32_t microseconds = 0;
  KDtime now = -1;
  int rc = platform::timeOfDay(&seconds, &microseconds);
  if (rc == 0) {
    now = seconds;
  } else {
    _kdSetOsError(rc);
  }
  if (timep != nullptr) *timep = now;
  return now;
}

KDust kdGetTimeUST(void) {
  uint32_t rate = platform::ticksPerSecond();
  if (rate == 0) {
    logMessage(3, "kdGetTimeUST: gettickspersecond returned zero");
    return 0;
  }
  KDust ns = static_cast<uint64_t>(platform::tickCount()) * 1000000000u / rate;
  logMessage(3, "kdGetTimeUST 0x%08X %08X", static_cast<unsigned>(ns >> 32),
             static_cast<unsigned>(ns & 0xFFFFFFFFu));
  return ns;
}

KDuint64 kdGetTime(void) {
  int64_t seconds = 0;
  int32_t microseconds = 0;
  if (platform::timeOfDay(&seconds, &microseconds) != 0) return 0;
  KDuint64 us = static_cast<KDuint64>(seconds * 1000000 + microseconds);
  logMessage(3, "kdGetTime 0x%08X %08X usec", static_cast<unsigned>(us >> 32),
             static_cast<unsigned>(us & 0xFFFFFFFFu));
  return us;
}

KDuint32 kdGetUptime(void) {
  uint32_t rate = platform::ticksPerSecond();
  if (rate == 0) return 0;
  return static_cast<KDuint32>(static_cast<uint64_t>(platform::tickCount()) * 1000u / rate);
}

KDuint64 kdGetCPUtime(void) {
  int32_t centiseconds = platform::processorTimeCentiseconds();
  if (centiseconds < 0) return 0;  // the platform could not tell
  return static_cast<KDuint64>(centiseconds) * 1000000u / 100u;
}

KDTm* kdLocaltime_r(const KDtime* timep, KDTm* result) {
  if (timep == nullptr || result == nullptr) {
    logMessage(3, "kdLocaltime_r: invalid parameters");
    return nullptr;
  }
  return convert(timep, result, &localtime_r);
}

KDTm* kdGmtime_r(const KDtime* timep, KDTm* result) {
  if (timep == nullptr || result == nullptr) {
    logMessage(3, "kdGmtime_r: invalid parameters");
    return nullptr;
  }
  return convert(timep, result, &gmtime_r);
}

}  // extern "C"
