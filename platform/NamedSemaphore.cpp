#include "platform/NamedSemaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>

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

// The names this process opened, for semaphoreUnlinkOpened. A slot is free (0), being written or
// cleared (1) or holds a name (2); the abort reads it without a lock. A process opens a few
// semaphores (a bridge has two); one beyond the slots is simply not removed on abort. A child
// made by fork inherits the slots, but not the names: only the opener's abort removes them.
constexpr int kOpenedSlots = 8;
struct OpenedName {
  std::atomic<int> state{0};
  pid_t opener;
  char host[kNameBytes];
};
OpenedName gOpened[kOpenedSlots];

void noteOpened(const char* host) {
  for (OpenedName& slot : gOpened) {
    if (slot.state.load(std::memory_order_acquire) == 2 && std::strcmp(slot.host, host) == 0) {
      return;
    }
  }
  for (OpenedName& slot : gOpened) {
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      std::strcpy(slot.host, host);
      slot.opener = getpid();
      slot.state.store(2, std::memory_order_release);
      return;
    }
  }
}

void noteUnlinked(const char* host) {
  for (OpenedName& slot : gOpened) {
    int expected = 2;
    if (slot.state.load(std::memory_order_acquire) == 2 && std::strcmp(slot.host, host) == 0 &&
        slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      slot.state.store(0, std::memory_order_release);
    }
  }
}

}  // namespace

NamedSemaphore* semaphoreOpen(const char* deviceName, unsigned initialValue) {
  char name[kNameBytes];
  if (!hostSemaphoreName(deviceName, name, sizeof name)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  sem_t* s = ::sem_open(name, O_CREAT, static_cast<mode_t>(0600), initialValue);
  if (s == SEM_FAILED) return nullptr;
  noteOpened(name);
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
  noteUnlinked(name);
  return ::sem_unlink(name);
}

void semaphoreUnlinkOpened() {
  pid_t self = getpid();
  for (OpenedName& slot : gOpened) {
    if (slot.state.load(std::memory_order_acquire) == 2 && slot.opener == self) {
      ::sem_unlink(slot.host);
    }
  }
}

}  // namespace platform
