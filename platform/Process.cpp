/*
 * Ends the process on a fatal error and enlarges the device's stack sizes for the host.
 */
#include "platform/Process.h"

#include <pthread.h>
#include <unistd.h>
#include <climits>
#include <csignal>

#include "platform/NamedSemaphore.h"

namespace platform {

void processAbort() {
  // Comes first because an unhandled SIGHUP ends the process inside raise.
  semaphoreUnlinkOpened();
  ::raise(SIGHUP);
  ::_exit(1);
}

size_t hostStackSize(size_t deviceBytes) {
  size_t bytes = deviceBytes;
  if (sizeof(void*) > 4) bytes *= 4;
#if defined(QJ_SANITIZED)
  bytes *= 8;
#endif
  if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
  return bytes;
}

}  // namespace platform
