/*
 * Thin wrappers over pthread and the kernel that let code written for the device's mutex kinds and
 * thread ids run on the host.
 */
#include "platform/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int initDefaultMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attributes);
  // Reached whether or not the mutex was made; rc keeps the earlier error.
  pthread_mutexattr_destroy(&attributes);
  return rc;
}

int hostMutexKind(int deviceKind) {
  return deviceKind == kDeviceMutexRecursive ? PTHREAD_MUTEX_RECURSIVE : -1;
}

int32_t kernelThreadId() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

}  // namespace platform
