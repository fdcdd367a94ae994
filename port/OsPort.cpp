// The driver's OS interface over the system layer (kd) and the platform's threads.
//
// Mutexes are the platform's recursive kind (the device's kind 2), allocated with kdMalloc; the
// handle is the mutex's address. The three sync-block slots are atomic pointers; a slot's block
// is made under g_slotCreate so that two first lockers make one. Each block also keeps who holds
// it and how deeply (written only by the holder, under the block's mutex), which lets
// os_syncblock_release_all release the caller's own hold and wait for anybody else's instead of
// unlocking a mutex it does not own.
#include "port/OsPort.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "kd/kd.h"
#include "platform/DeviceErrors.h"  // kDevErrInvalidArgument
#include "platform/Threads.h"
#include "util/Log.h"

// Wraps the system allocator, the C string calls, pthread mutexes, keys and threads, and the wall
// clock as C functions that keep little state of their own. Handles and timers come from kdMalloc,
// so they go back through kdFree. The shared state is the three sync-block slots: the first
// os_syncblock_lock on a slot builds its block through slotBlock, later locks and unlocks reuse
// it, and os_syncblock_release_all empties the slots, after which a new lock builds a fresh block.
// Timers run in the order create, start, stop, and hold their whole state in the caller's OsTimer.
struct OsMutex {
  pthread_mutex_t mutex;
};

struct OsThread {
  pthread_t thread;
};

namespace {

constexpr int kInvalid = platform::kDevErrInvalidArgument;

// Returns -1 when the attribute cannot be prepared, otherwise pthread_mutex_init's own result. The
// attribute is only needed during the init call, so it is destroyed on every path once it exists.
int initRecursive(pthread_mutex_t* mutex, bool logFailures) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    if (logFailures) logMessage(0, "Failed to initialize mutex attribute!");
    return -1;
  }
  if (pthread_mutexattr_settype(&attr, platform::hostMutexKind(platform::kDeviceMutexRecursive)) !=
      0) {
    if (logFailures) logMessage(0, "Failed to set attribute type for mutex!");
    pthread_mutexattr_destroy(&attr);
    return -1;
  }
  int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// The holder is atomic because threads that do not own the mutex also compare it with their own
// id. Relaxed order is enough for that: a thread can only find its own id there if it stored it
// itself.
struct SyncBlock {
  OsMutex* mutex;
  std::atomic<int32_t> holder{0};  // kernel thread id, 0 when free
  int32_t depth = 0;               // guarded by mutex
};

std::atomic<SyncBlock*> g_slots[3];
std::mutex g_slotCreate;
std::mutex g_releaseAll;

// Finds a slot's block and, if asked to create, builds it on first use. Null means the slot has no
// block yet, or that an allocation failed. The index is not checked here, so callers must pass 0
// to 2.
SyncBlock* slotBlock(uint32_t index, bool create) {
  SyncBlock* b = g_slots[index].load(std::memory_order_acquire);
  if (b != nullptr || !create) return b;
  std::lock_guard<std::mutex> lock(g_slotCreate);
  // Another thread may have filled the slot while this one waited for the lock, so it is read
  // again. The lock already orders this read, hence relaxed.
  b = g_slots[index].load(std::memory_order_relaxed);
  if (b != nullptr) return b;
  OsMutex* m = os_mutex_create();
  if (m == nullptr) return nullptr;
  b = new (std::nothrow) SyncBlock;
  if (b == nullptr) {
    os_mutex_free(m);
    return nullptr;
  }
  b->mutex = m;
  // Published last, with release order, so a thread that sees the pointer through the acquire load
  // above also sees its mutex field set.
  g_slots[index].store(b, std::memory_order_release);
  return b;
}

// The 0 in the format attribute says there are no arguments to check here, since they arrive as a
// va_list. The result is a constant 0, not a character count.
int logVf(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
int logVf(const char* format, va_list arguments) {
  logMessageV(0, format, arguments);
  return 0;
}

}  // namespace

extern "C" {

void* os_malloc(size_t size) { return kdMalloc(size); }

void* os_calloc(size_t count, size_t size) {
  // Dividing avoids the overflow it tests for: with a 32-bit size_t, 0x40000001 elements of 4
  // bytes would wrap to 4 bytes, but the limit is 0x3FFFFFFF, so null is returned. The zero test
  // keeps the division valid.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = kdMalloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

void* os_realloc(void* pointer, size_t size) { return kdRealloc(pointer, size); }
void os_free(void* pointer) { kdFree(pointer); }

void* os_memset(void* s, int c, size_t n) { return memset(s, c, n); }
void* os_memcpy(void* destination, const void* source, size_t n) {
  return memcpy(destination, source, n);
}
int os_memcmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
char* os_strcpy(char* destination, const char* source) { return strcpy(destination, source); }
// As with strncpy, a source of n or more characters leaves the destination without a terminator.
char* os_strncpy(char* destination, const char* source, size_t n) {
  return strncpy(destination, source, n);
}
char* os_strcat(char* destination, const char* source) { return strcat(destination, source); }
char* os_strncat(char* destination, const char* source, size_t n) {
  return strncat(destination, source, n);
}
int os_strcmp(const char* a, const char* b) { return strcmp(a, b); }
int os_strncmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
size_t os_strlen(const char* s) { return strlen(s); }
int os_atoi(const char* s) { return atoi(s); }
unsigned long os_strtoul(const char* s, char** end, int base) { return strtoul(s, end, base); }

int os_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logVf(format, arguments);
  va_end(arguments);
  return 0;
}

int os_log_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int rc = logVf(format, arguments);
  va_end(arguments);
  return rc;
}

int os_print(const char* text) {
  logMessage(0, "%s", text != nullptr ? text : "");
  return 0;
}

int os_fprintf(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int rc = vfprintf(stream, format, arguments);
  va_end(arguments);
  return rc;
}

char* os_fgets(char* buffer, int size, FILE* stream) { return fgets(buffer, size, stream); }

// A failed condition is only logged; the driver carries on after it.
void graphics_os_assert_hook(int condition) {
  if (condition == 0) logMessage(0, "<GPU DRIVER> graphics_os_assert_hook: os_assert_hook");
}

// Every failure returns null after undoing the steps already taken, so no attribute or memory is
// left behind.
OsMutex* os_mutex_create(void) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    logMessage(0, "Failed to initialize mutex attribute!");
    return nullptr;
  }
  if (pthread_mutexattr_settype(&attr, platform::hostMutexKind(platform::kDeviceMutexRecursive)) !=
      0) {
    logMessage(0, "Failed to set attribute type for mutex!");
    pthread_mutexattr_destroy(&attr);
    return nullptr;
  }
  auto* m = static_cast<OsMutex*>(kdMalloc(sizeof(OsMutex)));
  if (m == nullptr) {
    logMessage(0, "Failed to allocate memory for mutex structure!");
    pthread_mutexattr_destroy(&attr);
    return nullptr;
  }
  int rc = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    logMessage(0, "Failed to create mutex!");
    kdFree(m);
    return nullptr;
  }
  return m;
}

// The memory is released only if the destroy succeeds; after any other result the handle still
// exists and still belongs to the caller.
int os_mutex_free(OsMutex* mutex) {
  if (mutex == nullptr) return kInvalid;
  int rc = pthread_mutex_destroy(&mutex->mutex);
  if (rc == 0) kdFree(mutex);
  return rc;
}

int os_mutex_lock(OsMutex* mutex) {
  if (mutex == nullptr) return kInvalid;
  return pthread_mutex_lock(&mutex->mutex);
}

int os_mutex_unlock(OsMutex* mutex) {
  if (mutex == nullptr) return kInvalid;
  return pthread_mutex_unlock(&mutex->mutex);
}

// Works in the caller's storage and allocates no handle. Whatever the cause of a failure, the
// answer is kInvalid.
int os_lock_init(void* storage) {
  if (storage == nullptr) return kInvalid;
  return initRecursive(static_cast<pthread_mutex_t*>(storage), false) == 0 ? 0 : kInvalid;
}

OsMutex* os_lock_create(void* argument) { return os_mutex_create(); }
int os_lock_free(OsMutex* mutex) { return os_mutex_free(mutex); }
int os_lock_release(OsMutex* mutex) { return os_mutex_unlock(mutex); }

int os_lock_timedwait(OsMutex* mutex, uint32_t milliseconds) {
  if (mutex == nullptr) return kInvalid;
  // The deadline counts from the whole seconds of the wall clock, as the driver expects.
  struct timespec deadline;
  // 2500 ms becomes 2 whole seconds plus 500000000 ns, so the nanosecond part stays below one
  // billion, as pthread_mutex_timedlock requires.
  deadline.tv_sec = time(nullptr) + static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return pthread_mutex_timedlock(&mutex->mutex, &deadline);
}

// No destructor is registered, so a value still stored when its thread ends is not freed by the
// key.
int32_t os_tls_alloc(void) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return -1;
  return static_cast<int32_t>(key);
}
int os_tls_free(int32_t key) { return pthread_key_delete(static_cast<pthread_key_t>(key)); }
void* os_tls_read(int32_t key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }
int os_tls_write(int32_t key, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void os_sleep(uint32_t milliseconds) {
  // Widened before multiplying: 5000000 ms is 5000000000 microseconds, which does not fit in 32
  // bits.
  std::this_thread::sleep_for(std::chrono::microseconds(uint64_t{milliseconds} * 1000));
}

int32_t os_thread_getid(void) { return platform::kernelThreadId(); }
int32_t os_get_thread_id(void) { return platform::kernelThreadId(); }
int32_t os_get_process_id(void) { return platform::kernelThreadId(); }

OsThread* os_thread_create(void* (*entry)(void*), void* argument) {
  auto* t = static_cast<OsThread*>(kdMalloc(sizeof(OsThread)));
  if (t == nullptr) {
    logMessage(0, "Failed to allocate memory for new thread!");
    return nullptr;
  }
  // The record is allocated before the thread starts, so running out of memory starts nothing, and
  // a failed start gives the record back.
  if (pthread_create(&t->thread, nullptr, entry, argument) != 0) {
    kdFree(t);
    return nullptr;
  }
  return t;
}

// The handle becomes the thread's exit value, which a pthread_join on it would receive.
void os_thread_exit(OsThread* handle) { pthread_exit(handle); }

int64_t os_get_time(void) { return static_cast<int64_t>(time(nullptr)); }
uint32_t os_get_trace_mask(void) { return 0; }
const char* os_get_process_name(void) { return "test_apps"; }
int os_unsupported_query(void* record) { return -1; }

int os_syncblock_lock(uint32_t index) {
  if (index > 2) {
    os_printf("a_index is out of bounds!");
    return -1;
  }
  SyncBlock* b = slotBlock(index, true);
  if (b == nullptr) return -1;
  int rc = os_mutex_lock(b->mutex);
  // Holder and depth change only once the mutex is owned. A nested lock stores the same id again
  // and raises the depth, for example from 1 to 2.
  if (rc == 0) {
    b->holder.store(platform::kernelThreadId(), std::memory_order_relaxed);
    ++b->depth;
  }
  return rc;
}

int os_syncblock_unlock(uint32_t index) {
  if (index > 2) {
    os_printf("a_index is out of bounds!");
    return -1;
  }
  SyncBlock* b = slotBlock(index, false);
  if (b == nullptr) return -1;
  // After two locks the first unlock lowers the depth to 1 and keeps the holder; the second
  // reaches 0 and clears it. This must happen before the mutex is released, because the next owner
  // writes both fields. A thread that is not the holder leaves them alone and gets the mutex's own
  // error.
  if (b->holder.load(std::memory_order_relaxed) == platform::kernelThreadId() && --b->depth == 0) {
    b->holder.store(0, std::memory_order_relaxed);
  }
  return os_mutex_unlock(b->mutex);
}

int os_syncblock_release_all(void) {
  // First the caller's own holds go back, as often as they were taken: a release_all running on
  // another thread may be waiting for them.
  const int32_t self = platform::kernelThreadId();
  for (auto& slot : g_slots) {
    SyncBlock* b = slot.load(std::memory_order_acquire);
    if (b == nullptr || b->holder.load(std::memory_order_relaxed) != self) continue;
    // The depth is copied and both fields are cleared while the mutex is still held; after the
    // last unlock they belong to the next locker. A depth of 2 gives two unlocks.
    int32_t depth = b->depth;
    b->depth = 0;
    b->holder.store(0, std::memory_order_relaxed);
    while (depth-- > 0) os_mutex_unlock(b->mutex);
  }
  // Then, one release at a time, each slot waits for whoever else holds it (the holder unlocks
  // through the slot, so the slot is forgotten only after that), and its mutex is destroyed.
  std::lock_guard<std::mutex> serial(g_releaseAll);
  int result = 0;
  for (auto& slot : g_slots) {
    SyncBlock* b = slot.load(std::memory_order_acquire);
    if (b == nullptr) continue;
    os_mutex_lock(b->mutex);
    slot.store(nullptr, std::memory_order_release);
    // Unlocked before the destroy, since destroying a locked mutex is undefined in POSIX.
    os_mutex_unlock(b->mutex);
    int rc = os_mutex_free(b->mutex);
    result |= rc;
    // A mutex that cannot be destroyed is in use again (a locker that found the slot before it
    // was forgotten): it stays allocated with its block rather than be freed under that thread.
    if (rc == 0) delete b;
  }
  return result;
}

int os_profiler_start(uint32_t flags) { return 0; }
int os_profiler_is_enabled(void) { return 0; }
int os_profiler_write(void* buffer) { return 0; }
int os_profiler_stop(int value) { return value; }

// At time 1000, a delay of 5 and a length of 10 give a window from 1005 to 1015. The zeroed
// allocation starts nesting, the running flag and all accumulators at 0.
OsTimer* os_timer_create(uint32_t id, int64_t delay, int64_t length) {
  if (id > 99) return nullptr;
  auto* t = static_cast<OsTimer*>(os_calloc(1, sizeof(OsTimer)));
  if (t == nullptr) return nullptr;
  t->windowStart = os_get_time() + delay;
  t->windowEnd = t->windowStart + length;
  t->id = static_cast<int32_t>(id);
  return t;
}

int32_t os_timer_start(OsTimer* timer) {
  if (timer == nullptr) return 0;
  int64_t now = os_get_time();
  // Only the outermost start inside the window, both ends included, begins a measurement. It
  // overwrites windowStart with the current time, which os_timer_stop subtracts later; nested
  // starts only count.
  if (timer->nesting == 0 && timer->windowStart <= now && now <= timer->windowEnd) {
    timer->windowStart = now;
    timer->running = 1;
  }
  return ++timer->nesting;
}

int64_t os_timer_stop(OsTimer* timer, uint32_t slot) {
  if (timer == nullptr || timer->running == 0) return 0;
  // With starts at 1007 and 1008, the first stop returns the remaining depth, 1. A second stop at
  // 1012 adds 5 seconds to the slot and returns 1012, the current time.
  if (timer->nesting > 0 && --timer->nesting != 0) return timer->nesting;
  int64_t now = os_get_time();
  // A slot of 100 or more adds nothing, yet the measurement still ends.
  if (slot < 100) timer->accumulated[slot] += now - timer->windowStart;
  timer->running = 0;
  return now;
}

int drv_time_get(void) {
  logMessage(0, "Unsupported function: %s", "drv_time_get");
  return 0;
}
void* drv_fopen(const char* path, const char* mode) {
  logMessage(0, "Unsupported function: %s", "drv_fopen");
  return nullptr;
}
int drv_fclose(void* file) {
  logMessage(0, "Unsupported function: %s", "drv_fclose");
  return -1;
}

}  // extern "C"
