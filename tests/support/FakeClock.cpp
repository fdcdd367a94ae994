/*
 * Feeds the platform clock from static counters, so all instances share one time and only one
 * should live at once.
 */
#include "tests/support/FakeClock.h"

#include "platform/Clock.h"

namespace qjtest {

std::atomic<uint64_t> FakeClock::now_{0};
std::atomic<uint64_t> FakeClock::step_{0};

FakeClock::FakeClock(uint64_t startMs) {
  now_.store(startMs);
  step_.store(0);
  platform::setMonotonicClock(&FakeClock::read);
}

FakeClock::~FakeClock() { platform::setMonotonicClock(nullptr); }

// Returns the time before the step: from 1000 with step 10, reads give 1000, then 1010.
uint64_t FakeClock::read() { return now_.fetch_add(step_.load()); }

}  // namespace qjtest
