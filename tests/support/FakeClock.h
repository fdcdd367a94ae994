// Replaces the monotonic clock with one the test moves by hand.
#pragma once

#include <atomic>
#include <cstdint>

namespace qjtest {

class FakeClock {
 public:
  explicit FakeClock(uint64_t startMs = 1000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void set(uint64_t ms) { now_.store(ms); }
  void advance(uint64_t ms) { now_.fetch_add(ms); }
  uint64_t now() const { return now_.load(); }

  // Every read of the clock also advances it by this much (0 by default): lets a test model
  // callbacks that take time.
  void setStepPerRead(uint64_t ms) { step_.store(ms); }

 private:
  static uint64_t read();
  static std::atomic<uint64_t> now_;
  static std::atomic<uint64_t> step_;
};

}  // namespace qjtest
