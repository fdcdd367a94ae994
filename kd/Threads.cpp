// Threads, recursive mutexes, semaphores and thread storage over the platform's POSIX threads.
//
// Every platform failure is passed to _kdSetOsError as a device error number
// (platform::deviceError); the invalid-argument cases pass the device's number for it.
// The objects carry no state of the layer: the platform call does all the locking.
#include "platform/Threads.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kd/KdInternal.h"
#include "platform/DeviceErrors.h"
#include "platform/Process.h"
#include "util/Log.h"

// Wraps POSIX threads, mutexes, semaphores and thread storage in KD handles. Attributes, mutexes
// and semaphores are blocks from kdMalloc that the matching free function destroys and releases,
// while a thread handle is the platform's thread id itself and a storage key is the platform key
// shifted by one. Attribute and thread calls that return a status give -1 on failure, whereas
// mutex, semaphore and storage calls give 1. Details of a failure travel through the last error,
// which all threads share.
struct KDThreadAttr {
  pthread_attr_t attr;
};

// The attribute object lives beside the mutex for its whole life and is destroyed with it in
// kdThreadMutexFree.
struct KDThreadMutex {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attr;
};

struct KDThreadSem {
  sem_t sem;
};

namespace {

// Takes a host error number, which pthread calls return and semaphore calls leave in errno. It is
// turned into a device number first, then looked up for its KD code; a nonzero device number
// without an entry becomes KD_EINVAL.
void setOsError(int hostErrno) { _kdSetOsError(platform::deviceError(hostErrno)); }

void invalidArgument() { _kdSetOsError(platform::kDevErrInvalidArgument); }

// The id is stored in the pointer value, so a handle owns no memory and must never be dereferenced
// or freed. threadOf reverses the cast.
KDThread* threadHandle(pthread_t thread) {
  return reinterpret_cast<KDThread*>(static_cast<uintptr_t>(thread));
}

pthread_t threadOf(const KDThread* thread) {
  return static_cast<pthread_t>(reinterpret_cast<uintptr_t>(thread));
}

intptr_t threadNumber(const KDThread* thread) { return reinterpret_cast<intptr_t>(thread); }

// Storage keys are handed out as the platform key + 1, so that 0 is never a valid key.
bool platformKey(KDThreadStorageKeyKHR key, pthread_key_t* out) {
  // On failure out is left unwritten, so callers must test the result before using it. Handed key
  // 1 gives platform key 0.
  if (key == 0) return false;
  *out = static_cast<pthread_key_t>(key - 1);
  return true;
}

}  // namespace

extern "C" {

KDThreadAttr* kdThreadAttrCreate(void) {
  // Preset for the pthread_attr_init failure below, which sets no code of its own. It also remains
  // after success, so the returned pointer and not the last error tells the outcome.
  kdSetError(KD_EACCES);
  auto* attr = static_cast<KDThreadAttr*>(kdMalloc(sizeof(KDThreadAttr)));
  if (attr == nullptr) {
    logMessage(3, "kdThreadAttrCreate out of memory!");
    kdSetError(KD_ENOMEM);
    return nullptr;
  }
  int rc = pthread_attr_init(&attr->attr);
  if (rc != 0) {
    logMessage(3, "kdThreadAttrCreate attr failed: %u", static_cast<unsigned>(rc));
    kdFree(attr);
    return nullptr;
  }
  return attr;
}

KDint kdThreadAttrFree(KDThreadAttr* attr) {
  if (attr != nullptr) {
    pthread_attr_destroy(&attr->attr);
    kdFree(attr);
  }
  return 0;
}

// The state is checked before the pointer, so a bad state is logged even when attr is null too.
// Nothing is changed in either case.
KDint kdThreadAttrSetDetachState(KDThreadAttr* attr, KDint detachState) {
  if (detachState != KD_THREAD_CREATE_JOINABLE && detachState != KD_THREAD_CREATE_DETACHED) {
    logMessage(3, "kdThreadAttrSetDetachState bad state=%d", detachState);
    invalidArgument();
    return -1;
  }
  if (attr == nullptr) {
    invalidArgument();
    return -1;
  }
  int rc = pthread_attr_setdetachstate(&attr->attr, detachState == KD_THREAD_CREATE_DETACHED
                                                        ? PTHREAD_CREATE_DETACHED
                                                        : PTHREAD_CREATE_JOINABLE);
  if (rc != 0) {
    setOsError(rc);
    return -1;
  }
  return 0;
}

KDint kdThreadAttrSetStackSize(KDThreadAttr* attr, KDsize stackSize) {
  kdSetError(KD_EACCES);
  if (attr == nullptr) {
    logMessage(3, "kdThreadAttrSetStackSize - NULL attr");
    invalidArgument();
    return -1;
  }
  // The requested size goes through hostStackSize first, so the size logged by kdThreadCreate may
  // differ from the one passed here.
  int rc = pthread_attr_setstacksize(&attr->attr, platform::hostStackSize(stackSize));
  if (rc != 0) {
    setOsError(rc);
    return -1;
  }
  return 0;
}

// Without attr a local default set is built for this one call; with attr the caller's set is only
// read and stays the caller's to free.
KDThread* kdThreadCreate(const KDThreadAttr* attr, void* (*startRoutine)(void*), void* argument) {
  pthread_attr_t defaults;
  const pthread_attr_t* use = nullptr;
  if (attr != nullptr) {
    size_t stack = 0;
    pthread_attr_getstacksize(&attr->attr, &stack);
    logMessage(3, "kdThreadCreate - stack size=%zd", static_cast<ssize_t>(stack));
    use = &attr->attr;
  } else {
    int rc = pthread_attr_init(&defaults);
    if (rc != 0) {
      logMessage(3, "kdThreadCreate attr failed: %u", static_cast<unsigned>(rc));
      return nullptr;
    }
    use = &defaults;
  }
  pthread_t thread;
  int rc = pthread_create(&thread, use, startRoutine, argument);
  // pthread_create no longer needs the attributes once it returns, so the local set is destroyed
  // before the result is examined, on success and failure alike.
  if (attr == nullptr) pthread_attr_destroy(&defaults);
  if (rc != 0) {
    logMessage(3, "kdThreadCreate create failed: %u", static_cast<unsigned>(rc));
    setOsError(rc);
    return nullptr;
  }
  KDThread* handle = threadHandle(thread);
  logMessage(3, "thread created id=" KD_TID_D, threadNumber(handle));
  return handle;
}

KDThread* kdThreadSelf(void) { return threadHandle(pthread_self()); }

KDint kdThreadJoin(KDThread* thread, void** result) {
  KDThread* self = kdThreadSelf();
  logMessage(3, "kdThreadJoin curr=" KD_TID_D ", join=" KD_TID_D, threadNumber(self),
             threadNumber(thread));
  if (thread == nullptr) {
    logMessage(3, "bad parameter");
    // Sets the KD code directly, so the device error text is not logged as it would be through
    // invalidArgument.
    kdSetError(KD_EINVAL);
    return -1;
  }
  // Caught before pthread_join, since a thread waiting for its own end could never continue.
  if (pthread_equal(threadOf(thread), pthread_self())) {
    logMessage(3, "current thread joining self?");
    kdSetError(KD_EDEADLK);
    return -1;
  }
  // A successful join ends the life of the id. The handle must not be used again, because the
  // platform may give the same value to a later thread.
  int rc = pthread_join(threadOf(thread), result);
  if (rc != 0) {
    logMessage(3, "kdThreadJoin failed: %u", static_cast<unsigned>(rc));
    setOsError(rc);
    return -1;
  }
  logMessage(3, "kdThreadJoin success: " KD_TID_U, static_cast<uintptr_t>(threadNumber(thread)));
  return 0;
}

// The mutex is made recursive: its owner may lock it again and must unlock it as many times, so
// three locks need three unlocks. Each failing step undoes only what the earlier steps set up,
// then releases the block.
KDThreadMutex* kdThreadMutexCreate(const void* mutexAttr) {
  auto* m = static_cast<KDThreadMutex*>(kdMalloc(sizeof(KDThreadMutex)));
  if (m == nullptr) {
    logMessage(3, "kdThreadMutexCreate failed");
    kdSetError(KD_ENOMEM);
    return nullptr;
  }
  std::memset(m, 0, sizeof *m);
  if (pthread_mutexattr_init(&m->attr) != 0) {
    logMessage(3, "kdThreadMutexCreate pthread_mutexattr_init failed");
    kdFree(m);
    return nullptr;
  }
  if (pthread_mutexattr_settype(&m->attr,
                                platform::hostMutexKind(platform::kDeviceMutexRecursive)) != 0) {
    logMessage(3, "kdThreadMutexCreate pthread_mutexattr_settype failed");
    pthread_mutexattr_destroy(&m->attr);
    kdFree(m);
    return nullptr;
  }
  if (pthread_mutex_init(&m->mutex, &m->attr) != 0) {
    logMessage(3, "kdThreadMutexCreate pthread_mutex_init failed");
    pthread_mutexattr_destroy(&m->attr);
    kdFree(m);
    return nullptr;
  }
  return m;
}

KDint kdThreadMutexFree(KDThreadMutex* mutex) {
  if (mutex == nullptr) {
    logMessage(3, "mutex==NULL");
    invalidArgument();
    return 1;
  }
  // A mutex that cannot be destroyed (still held) is not freed: its holder still uses it.
  int rc = pthread_mutex_destroy(&mutex->mutex);
  if (rc != 0) {
    setOsError(rc);
    return 1;
  }
  rc = pthread_mutexattr_destroy(&mutex->attr);
  // The block is released before rc is examined, so the mutex is gone even if destroying its
  // attributes makes this call return 1.
  kdFree(mutex);
  if (rc != 0) {
    setOsError(rc);
    return 1;
  }
  return 0;
}

KDint kdThreadMutexLock(KDThreadMutex* mutex) {
  if (mutex == nullptr) {
    logMessage(3, "mutex==NULL");
    invalidArgument();
    return 1;
  }
  int rc = pthread_mutex_lock(&mutex->mutex);
  if (rc != 0) {
    setOsError(rc);
    return 1;
  }
  return 0;
}

KDint kdThreadMutexUnlock(KDThreadMutex* mutex) {
  if (mutex == nullptr) {
    logMessage(3, "mutex==NULL");
    invalidArgument();
    return 1;
  }
  int rc = pthread_mutex_unlock(&mutex->mutex);
  if (rc != 0) {
    setOsError(rc);
    return 1;
  }
  return 0;
}

KDThreadSem* kdThreadSemCreate(KDuint value) {
  auto* s = static_cast<KDThreadSem*>(kdMalloc(sizeof(KDThreadSem)));
  if (s == nullptr) {
    logMessage(3, "kdThreadSemCreate : out of memory (%d bytes)",
               static_cast<int>(sizeof(KDThreadSem)));
    _kdSetOsError(platform::kDevErrOutOfMemory);
    return nullptr;
  }
  // The 0 keeps the semaphore private to the threads of this process.
  if (sem_init(&s->sem, 0, value) != 0) {
    // errno is read before kdFree, which could overwrite it.
    setOsError(errno);
    kdFree(s);
    return nullptr;
  }
  int current = 0;
  sem_getvalue(&s->sem, &current);
  logMessage(3, "kdThreadSemCreate: sem=0x" KD_PTR_X08 " *sem=%d", kd::ptrValue(s), current);
  return s;
}

KDint kdThreadSemFree(KDThreadSem* sem) {
  logMessage(3, "kdThreadSemFree: sem=0x" KD_PTR_X08, kd::ptrValue(sem));
  if (sem == nullptr) {
    logMessage(3, "sem==NULL");
    invalidArgument();
    return 1;
  }
  // If the destroy fails the block is kept, so the handle still points at valid memory.
  if (sem_destroy(&sem->sem) != 0) {
    setOsError(errno);
    return 1;
  }
  kdFree(sem);
  return 0;
}

KDint kdThreadSemWait(KDThreadSem* sem) {
  if (sem == nullptr) {
    logMessage(3, "sem==NULL");
    invalidArgument();
    return 1;
  }
  // A failed wait, including one interrupted by a signal handler, has not taken a unit from the
  // semaphore. The caller must not go on as if it had.
  if (sem_wait(&sem->sem) != 0) {
    setOsError(errno);
    return 1;
  }
  return 0;
}

KDint kdThreadSemPost(KDThreadSem* sem) {
  if (sem == nullptr) {
    logMessage(3, "sem==NULL");
    invalidArgument();
    return 1;
  }
  if (sem_post(&sem->sem) != 0) {
    setOsError(errno);
    return 1;
  }
  return 0;
}

KDThreadStorageKeyKHR kdMapThreadStorageKHR(const void* id) {
  pthread_key_t key;
  // No destructor is registered, so a value still stored when its thread ends is not released by
  // the platform; whoever stored it must free it.
  int rc = pthread_key_create(&key, nullptr);
  if (rc != 0) {
    setOsError(rc);
    return 0;
  }
  // The platform's first key is 0, the failure value of this call: hand out key + 1.
  KDThreadStorageKeyKHR handed = static_cast<KDThreadStorageKeyKHR>(key) + 1;
  logMessage(3, "kdMapThreadStorageKHR key %x", handed);
  return handed;
}

// The value is stored for the calling thread only; other threads keep their own value under the
// same key.
KDint kdSetThreadStorageKHR(KDThreadStorageKeyKHR key, void* value) {
  pthread_key_t k;
  if (!platformKey(key, &k)) {
    invalidArgument();
    return 1;
  }
  int rc = pthread_setspecific(k, value);
  if (rc != 0) {
    setOsError(rc);
    return 1;
  }
  return 0;
}

void* kdGetThreadStorageKHR(KDThreadStorageKeyKHR key) {
  pthread_key_t k;
  // Null stands both for key 0 and for a thread that has stored nothing, and the last error is not
  // set to tell them apart.
  if (!platformKey(key, &k)) return nullptr;
  return pthread_getspecific(k);
}

void _kdUnmapThreadStorage(KDThreadStorageKeyKHR key) {
  pthread_key_t k;
  if (!platformKey(key, &k)) {
    invalidArgument();
    return;
  }
  // Deleting the key frees none of the values stored under it. The platform may reuse the key, so
  // an old copy of it could later reach another user's slot.
  int rc = pthread_key_delete(k);
  if (rc != 0) setOsError(rc);
}

KDint _kdGetProcessId(void) { return static_cast<KDint>(getpid()); }

void _kdAbortWithMessage(const KDchar* text) {
  // Logged before the abort so that the message is not lost. The fixed format keeps percent signs
  // in text from being interpreted, and null becomes an empty message.
  logMessage(0, "%s", text != nullptr ? text : "");
  platform::processAbort();
}

}  // extern "C"
