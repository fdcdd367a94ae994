/*
 * Runs one-shot timers from a registry that each thread gets through a pthread key, so nothing is
 * locked and a timer must be stopped on the thread that started it. The registry holds a map from
 * id to timer and a heap of ids ordered by due time. Each id in the heap must also be in the map,
 * because the heap's comparator looks it up there. runDueTimers takes a timer out of both before
 * its callback runs, so the callback may restart it.
 */
#include "util/QJNSLTimer.h"

#include <algorithm>
#include <new>

#include "platform/Clock.h"
#include "util/CrashLines.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "util\\QJNSLTimer";
constexpr uint64_t kPassBudgetMs = 30;

pthread_key_t gRegistryKey;
pthread_once_t gRegistryKeyOnce = PTHREAD_ONCE_INIT;

void createRegistryKey() { pthread_key_create(&gRegistryKey, nullptr); }

// Heap comparator for the std heap algorithms: true when `a` belongs below `b`, i.e. `b` fires
// first. Ids are looked up in the calling thread's map.
bool heapBelow(uint32_t a, uint32_t b);

}  // namespace

// Timers with equal due times fire in order of their ids, also across the wrap: from 0xffffffff to
// 2 the difference is 3, so 0xffffffff goes first.
bool timerFiresBefore(const Timer& a, const Timer& b) {
  if (a.dueTime() != b.dueTime()) return a.dueTime() < b.dueTime();
  // b is later than a when (b - a) mod 2^32 is below 0x7fffffff.
  return a.id() != b.id() && static_cast<uint32_t>(b.id() - a.id()) < 0x7fffffffu;
}

// The std heap keeps its largest element in front, so the swapped arguments make the earliest
// timer the largest.
bool timerHeapLess(uint32_t a, uint32_t b) {
  const auto& map = TimerRegistry::instance()->map_;
  return timerFiresBefore(*map.at(b), *map.at(a));
}

namespace {
bool heapBelow(uint32_t a, uint32_t b) { return timerHeapLess(a, b); }
}  // namespace

// ---- Timer ----

Timer::Timer(Callback callback, void* data) : callback_(callback), data_(data) {}

Timer::~Timer() {
  stop();
  data_ = nullptr;
}

Timer* Timer::createSelfDeleted(Callback callback, void* data) {
  Timer* timer = new (std::nothrow) Timer(callback, data);
  if (timer == nullptr) {
    logMessage(0, "Out of memory");
    fatalCrash(kUnit, crash_line::kTimerOutOfMemory, "createSelfDeleted");
  }
  timer->selfDelete_ = true;
  return timer;
}

void Timer::start(uint32_t ms) { startAt(platform::monotonicTimeMs() + ms); }

void Timer::startAt(uint64_t due) {
  // The due time is the heap's sort key and must not change while the timer is in the heap.
  if (isScheduled()) stop();
  due_ = due;
  TimerRegistry::instance()->addTimer(this);
}

void Timer::stop() {
  if (id_ == 0) return;
  TimerRegistry::instance()->removeTimer(this);
}

void Timer::cancel() {
  stop();
  // During its own callback a self-deleting timer is left for fire() to delete; otherwise it is
  // gone on return.
  if (selfDelete_ && !firing_) delete this;
}

void Timer::shorten(uint32_t ms) {
  if (!isScheduled()) return;
  uint64_t now = platform::monotonicTimeMs();
  if (due_ <= now) return;
  uint64_t remaining = due_ - now;
  // With 500 ms left, shortening by 200 leaves 300 and by 600 makes it due now; the comparison
  // keeps the unsigned subtraction from wrapping.
  startAt(ms >= remaining ? now : now + (remaining - ms));
}

void Timer::fire() {
  // Nothing touches a timer that is not self-deleting once its callback runs: the callback may
  // destroy it.
  bool selfDelete = selfDelete_;
  if (selfDelete) firing_ = true;
  callback_(this, data_);
  // The destructor stops the timer, so a restart made in the callback does not survive.
  if (selfDelete) delete this;
}

// ---- TimerRegistry ----

TimerRegistry* TimerRegistry::instance() {
  pthread_once(&gRegistryKeyOnce, createRegistryKey);
  auto* registry = static_cast<TimerRegistry*>(pthread_getspecific(gRegistryKey));
  if (registry == nullptr) {
    registry = new (std::nothrow) TimerRegistry();
    if (registry == nullptr) {
      logMessage(0, "Out of memory");
      fatalCrash(kUnit, crash_line::kTimerRegistryOutOfMemory, "instance");
    }
    pthread_setspecific(gRegistryKey, registry);
  }
  return registry;
}

uint32_t TimerRegistry::allocateTimerId(Timer* timer) {
  auto next = [this] {
    ++counter_;
    if (counter_ == 0) {
      counter_ = 1;
      return true;  // wrapped
    }
    return false;
  };
  next();
  const uint32_t start = counter_;
  // The iterator moves in step with the counter, so taken ids are skipped in one walk: with 7 and
  // 8 in use, 7 becomes 9. A result of 0 means a full circle found no free id.
  auto it = map_.lower_bound(counter_);
  while (it != map_.end() && it->first == counter_) {
    if (next()) {
      it = map_.begin();
    } else {
      ++it;
    }
    if (counter_ == start) return 0;
  }
  map_.emplace(counter_, timer);
  return counter_;
}

void TimerRegistry::addTimer(Timer* timer) {
  timer->id_ = allocateTimerId(timer);
  timer->owner_ = pthread_self();
  heap_.ids.push_back(timer->id_);
  std::push_heap(heap_.ids.begin(), heap_.ids.end(), heapBelow);
}

void TimerRegistry::removeTimer(Timer* timer) {
  if (!pthread_equal(timer->owner_, pthread_self())) {
    fatalCrash(kUnit, crash_line::kTimerStoppedByAnotherThread, "removeTimer");
  }
  removeFromTimerHeap(timer->id_);
  map_.erase(timer->id_);
  timer->id_ = 0;
}

void TimerRegistry::removeFromTimerHeap(uint32_t id) {
  auto it = std::find(heap_.ids.begin(), heap_.ids.end(), id);
  if (it == heap_.ids.end()) return;
  heap_.ids.erase(it);
  // Erasing from the middle shifts the ids behind it and can break the heap order, so the heap is
  // rebuilt.
  std::make_heap(heap_.ids.begin(), heap_.ids.end(), heapBelow);
}

// Requires a non-empty heap, and so does timeToNextTimer, which calls it.
Timer* TimerRegistry::earliestTimer() const { return map_.at(heap_.ids.front()); }

uint64_t TimerRegistry::timeToNextTimer() const {
  uint64_t now = platform::monotonicTimeMs();
  uint64_t due = earliestTimer()->dueTime();
  return due > now ? due - now : 0;
}

bool TimerRegistry::runDueTimers() {
  if (heap_.ids.empty()) return false;
  const uint64_t start = platform::monotonicTimeMs();
  uint64_t now = start;
  bool fired = false;
  for (;;) {
    Timer* timer = earliestTimer();
    if (timer->dueTime() > now) return fired;
    removeTimer(timer);
    timer->fire();
    fired = true;
    if (heap_.ids.empty()) return true;
    now = platform::monotonicTimeMs();
    // Checked after firing, so a due timer runs in any case. Without the limit, a timer that keeps
    // restarting itself with 0 ms could hold up the descriptors.
    if (now - start >= kPassBudgetMs) return true;
  }
}
