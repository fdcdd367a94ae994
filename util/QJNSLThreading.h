// Mutexes, condition variables and threads of the native service layer.
//
// Thin wrappers over POSIX threads that turn every error into a logged fatal crash, so that no
// caller checks a lock result. Mutexes are the platform's default kind (recursive on the device;
// the layer itself never relocks a mutex it holds).
#pragma once

#include <pthread.h>

using Mutex = pthread_mutex_t;

void initializeMutex(Mutex* mutex);
void lockMutex(Mutex* mutex);
void unlockMutex(Mutex* mutex);
void destroyMutex(Mutex* mutex);

// Scoped lock: locks on construction, unlocks on destruction.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { lockMutex(mutex_); }
  ~MutexLock() { unlockMutex(mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mutex_;
};

// A condition variable that owns its mutex. Callers hold `mutex` around wait() and around the
// state the waiters test. wait() does not loop: one wake-up is one event, and a signal that
// nobody waits for is not remembered.
class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Requires: `mutex` is held by the caller. Returns with it held again.
  void wait();
  void signal();

  Mutex mutex;

 private:
  pthread_cond_t condition_;
};

// Every thread the layer starts: explicit attributes with a 64 KB stack that the platform
// allocates. Failures are fatal.
constexpr size_t kLayerThreadStackBytes = 0x10000;
using ThreadEntry = void* (*)(void*);

// Where a starter reports a thread that cannot start: its own source unit, its line for each
// step (attribute init, stack size, creation) and its function name; the crash goes through
// fatalAssert, so an installed crash hook runs. logsText false: no text before the crash line.
struct ThreadStartSite {
  const char* unit;
  int lines[3];
  const char* function;
  bool logsText;
};

// Without a site, failures are reported as the threading unit's own (fatalCrash).
pthread_t createLayerThread(ThreadEntry entry, void* argument,
                            const ThreadStartSite* site = nullptr);

// Record of the main thread, offered to services.
void recordMainThread();
pthread_t getMainThread();
bool isMainThread();
