#include "platform/NamedSemaphore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

namespace platform {

bool hostSemaphoreName(const char* deviceName, char* out, size_t size) {
  size_t length = std::strlen(deviceName);
  if (length + 1 > size) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = deviceName[i];
    out[i] = (c == '/' && i > 0) ? '.' : c;
  }
  out[length] = '\0';
  return true;
}

namespace {

// Host names are short; the device's names are far below this.
constexpr size_t kNameBytes = 256;

}  // namespace

NamedSemaphore* semaphoreOpen(const char* deviceName, unsigned initialValue) {
  char name[kNameBytes];
  if (!hostSemaphoreName(deviceName, name, sizeof name)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  sem_t* s = ::sem_open(name, O_CREAT, static_cast<mode_t>(0600), initialValue);
  if (s == SEM_FAILED) return nullptr;
  return reinterpret_cast<NamedSemaphore*>(s);
}

int semaphoreTryWait(NamedSemaphore* semaphore) {
  return ::sem_trywait(reinterpret_cast<sem_t*>(semaphore));
}

int semaphorePost(NamedSemaphore* semaphore) {
  return ::sem_post(reinterpret_cast<sem_t*>(semaphore));
}

int semaphoreClose(NamedSemaphore* semaphore) {
  return ::sem_close(reinterpret_cast<sem_t*>(semaphore));
}

int semaphoreUnlink(const char* deviceName) {
  char name[kNameBytes];
  if (!hostSemaphoreName(deviceName, name, sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return ::sem_unlink(name);
}

}  // namespace platform
