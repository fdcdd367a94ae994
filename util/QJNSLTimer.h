// One-shot millisecond timers that belong to the thread that schedules them.
//
// Each thread that uses timers has its own TimerRegistry, found through a thread-specific key and
// never destroyed. The registry does not own timers: its id map and heap hold ids and pointers.
// Only the owning thread may start, stop or fire a timer; stopping from another thread is fatal.
// Nothing here is locked.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <vector>

class Timer {
 public:
  using Callback = void (*)(Timer* timer, void* data);

  Timer(Callback callback, void* data);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // A heap-allocated timer that frees itself after it fires or is cancelled.
  static Timer* createSelfDeleted(Callback callback, void* data);

  // (Re)schedules the timer `ms` milliseconds from now on the calling thread.
  void start(uint32_t ms);
  // Unschedules; nothing when not scheduled. Fatal from a thread that did not schedule it.
  void stop();
  // stop(), then frees a self-deleting timer (inside its own callback: once the callback has
  // returned).
  void cancel();
  bool isScheduled() const { return id_ != 0; }
  // Brings a scheduled, not yet due timer `ms` milliseconds closer (to now at the earliest).
  void shorten(uint32_t ms);
  // Runs the callback; a self-deleting timer frees itself afterwards.
  void fire();

  uint32_t id() const { return id_; }
  uint64_t dueTime() const { return due_; }

 private:
  friend class TimerRegistry;
  void startAt(uint64_t due);

  uint32_t id_ = 0;
  Callback callback_;
  void* data_;
  uint64_t due_ = 0;
  bool selfDelete_ = false;
  bool firing_ = false;  // a self-deleting timer inside fire(): only fire() frees it
  pthread_t owner_{};
};

// Binary heap of timer ids, earliest first. Ids are resolved through the calling thread's
// registry.
class TimerHeap {
 public:
  virtual ~TimerHeap() = default;
  std::vector<uint32_t> ids;
};

class TimerRegistry {
 public:
  // The calling thread's registry, created on first use.
  static TimerRegistry* instance();

  void addTimer(Timer* timer);
  void removeTimer(Timer* timer);

  bool hasTimers() const { return !heap_.ids.empty(); }
  // Requires: hasTimers().
  Timer* earliestTimer() const;
  // Milliseconds from now to the earliest due time; 0 when it is due. Requires: hasTimers().
  uint64_t timeToNextTimer() const;
  // Fires due timers for at most about 30 ms; returns whether any fired.
  bool runDueTimers();

  // Exposed for tests of the id sequence.
  uint32_t idCounter() const { return counter_; }
  void setIdCounterForTest(uint32_t value) { counter_ = value; }

 private:
  friend bool timerHeapLess(uint32_t a, uint32_t b);
  uint32_t allocateTimerId(Timer* timer);
  void removeFromTimerHeap(uint32_t id);

  std::map<uint32_t, Timer*> map_;
  uint32_t counter_ = 0;
  TimerHeap heap_;
};

// Fires-before order: smaller due time first; equal due times by allocation order of the ids,
// compared with wrap-around.
bool timerFiresBefore(const Timer& a, const Timer& b);
